# The remote verification client against a stand-in server that speaks the
# length-framed XML (tests/peers/verify_server.py).
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  orvo_add_test(NAME test_remote_client
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_remote_client.cpp
    LIBS proVer
    LABELS peer TIMEOUT 120)
  target_compile_definitions(test_remote_client PRIVATE
    VERIFY_SERVER_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/verify_server.py")
endif()
