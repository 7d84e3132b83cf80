# LDAP messages, operations, filters and attributes; the peer tests run a
# private slapd (tests/peers/slapd-peer.sh).
orvo_add_test(NAME ldap_messages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ldap_messages_test.cpp
  LIBS proVer)
orvo_add_test(NAME ldap_filter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ldap_filter_test.cpp
  LIBS proVer)
orvo_add_test(NAME ldap_peer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ldap_peer_test.cpp
  LIBS proVer
  LABELS peer)
# The peer script's folder, also when the test environment lacks ORVO_SOURCE_DIR.
if(TARGET ldap_peer_test)
  target_compile_definitions(ldap_peer_test PRIVATE LDAP_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
orvo_add_test(NAME ldap_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ldap_session_test.cpp
  LIBS proVer)
orvo_add_fuzzer(NAME ldap_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ldap_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/ldap)
orvo_add_fuzzer(NAME ldap_session_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ldap_session_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/ldap_session)
if(TARGET ldap_session_fuzzer)
  # The socketpair feed shared with the transport fuzz targets.
  target_include_directories(ldap_session_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/prover/foundation/tests)
endif()
