# Tests of libkvcrypto. Unit tests run on their own; the peer tests start SoftHSM2
# tokens (and, for the reader tests, a private pcscd with the vpcd driver and
# virtual cards of their own) and carry the label `peer`.
set(KV_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# Test PKCS#11 modules: a forwarding module over SoftHSM2, and a library without
# C_GetFunctionList.
add_library(kvtest_fwd MODULE ${KV_TESTS}/FwdModule.cpp)
target_include_directories(kvtest_fwd PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/prover/pkcs11)
target_link_libraries(kvtest_fwd PRIVATE ${CMAKE_DL_LIBS})
orvo_target_warnings(kvtest_fwd)
add_library(kvtest_noentry MODULE ${KV_TESTS}/NoEntryModule.cpp)
orvo_target_warnings(kvtest_noentry)

# Certificates the shared test PKI does not have.
set(KV_TEST_CERTS ${CMAKE_CURRENT_BINARY_DIR}/certs)
add_custom_command(
  OUTPUT ${KV_TEST_CERTS}/.stamp
  COMMAND bash ${KV_TESTS}/make-kv-certs.sh ${KV_TEST_CERTS}
  DEPENDS ${KV_TESTS}/make-kv-certs.sh
  COMMENT "Making the certificate-field test certificates"
  VERBATIM)
add_custom_target(kvcrypto_test_certs ALL DEPENDS ${KV_TEST_CERTS}/.stamp)

set(KV_TEST_DEFINITIONS
  KV_TEST_CERTS="${KV_TEST_CERTS}"
  KV_TEST_FWD_MODULE="$<TARGET_FILE:kvtest_fwd>"
  KV_TEST_NOENTRY_MODULE="$<TARGET_FILE:kvtest_noentry>"
  KV_TEST_VCARD="${KV_TESTS}/vcard.py"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")

orvo_add_test(NAME kvcrypto_unit_test
  SOURCES ${KV_TESTS}/state_test.cpp ${KV_TESTS}/atr_table_test.cpp ${KV_TESTS}/cert_fields_test.cpp
          ${KV_TESTS}/utility_test.cpp ${KV_TESTS}/session_errors_test.cpp
  LIBS kvcrypto_objects)
target_compile_definitions(kvcrypto_unit_test PRIVATE ${KV_TEST_DEFINITIONS})
add_dependencies(kvcrypto_unit_test kvtest_fwd kvtest_noentry kvcrypto_test_certs)

# A peer test program: built against the shared library, its cases listed one by
# one; extra gtest_discover_tests properties after PROPERTIES.
function(kv_peer_test name)
  cmake_parse_arguments(K "" "" "SOURCES;PROPERTIES;EMULATOR" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  orvo_target_warnings(${name})
  target_link_libraries(${name} PRIVATE kvcrypto GTest::gtest GTest::gtest_main)
  orvo_test_environment(${name})
  target_compile_definitions(${name} PRIVATE ${KV_TEST_DEFINITIONS})
  add_dependencies(${name} orvo_test_pki kvtest_fwd kvtest_noentry kvcrypto_test_certs)
  if(K_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${K_EMULATOR}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS peer TIMEOUT 120 ${K_PROPERTIES})
endfunction()

kv_peer_test(kvcrypto_softhsm_test SOURCES ${KV_TESTS}/softhsm_test.cpp)
# pcscd is one per machine: the reader tests run one at a time, each beside its own
# daemon in a private mount namespace.
kv_peer_test(kvcrypto_pcsc_test SOURCES ${KV_TESTS}/pcsc_test.cpp
  EMULATOR bash ${CMAKE_SOURCE_DIR}/tests/peers/pcsc-session.sh
  PROPERTIES RESOURCE_LOCK pcscd)
