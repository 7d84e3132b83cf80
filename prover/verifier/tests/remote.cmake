# The remote verification client against a stand-in server that speaks the
# length-framed XML (tests/peers/verify_server.py).
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  orvo_add_test(NAME remote_client_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_client_test.cpp
    LIBS proVer
    LABELS peer TIMEOUT 120)
  # The signer envelopes of make-signer-fixtures.sh (signer.cmake).
  add_dependencies(remote_client_test signer_fixtures)
  target_compile_definitions(remote_client_test PRIVATE
    VERIFY_SERVER_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/verify_server.py"
    SIGNER_FIXTURES_DIR="${CMAKE_BINARY_DIR}/signer-fixtures")
endif()
