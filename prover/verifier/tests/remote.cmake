# The remote verification client against a stand-in server that speaks the
# length-framed XML (tests/peers/verify_server.py).
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  orvo_add_test(NAME test_remote_client
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_remote_client.cpp
    LIBS proVer
    LABELS peer TIMEOUT 120)
  # The signer envelopes of make-signer-fixtures.sh (signer.cmake).
  add_dependencies(test_remote_client signer_fixtures)
  target_compile_definitions(test_remote_client PRIVATE
    VERIFY_SERVER_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/verify_server.py"
    SIGNER_FIXTURES_DIR="${CMAKE_BINARY_DIR}/signer-fixtures")
endif()
