# LDAP messages, operations, filters and attributes; the peer tests run a
# private slapd (tests/peers/slapd-peer.sh).
orvo_add_test(NAME test_ldap_messages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ldap_messages.cpp
  LIBS proVer)
orvo_add_test(NAME test_ldap_filter
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ldap_filter.cpp
  LIBS proVer)
orvo_add_test(NAME test_ldap_peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ldap_peer.cpp
  LIBS proVer
  LABELS peer)
# The peer script's folder, also when the test environment lacks ORVO_SOURCE_DIR.
if(TARGET test_ldap_peer)
  target_compile_definitions(test_ldap_peer PRIVATE LDAP_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
orvo_add_test(NAME test_ldap_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ldap_session.cpp
  LIBS proVer)
orvo_add_fuzzer(NAME fuzz_ldap
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ldap.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/ldap)
orvo_add_fuzzer(NAME fuzz_ldap_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ldap_session.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/ldap_session)
if(TARGET fuzz_ldap_session)
  # The socketpair feed shared with the transport fuzz targets.
  target_include_directories(fuzz_ldap_session PRIVATE ${CMAKE_SOURCE_DIR}/prover/foundation/tests)
endif()
