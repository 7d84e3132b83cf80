# Token certificates and the certificate list file, token information reports,
# the settings-password scrambler and the verification pass-through; from here
# on libkvcrypto links libproVer (verification calls and the trusted-CA test).
if(TARGET kvcrypto)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

  # The scrambler's key and initial vector (hexadecimal): one pair for every
  # program that stores or reads the settings passwords.
  set(ORVO_PWD_KEY "5e0b9a13c7d2f4086a1e3b5c9d07f2a48c6e1d3b5a7f9024" CACHE STRING
      "3DES key of the settings-password scrambler (48 hex digits)")
  set(ORVO_PWD_IV "7c3e9a15d2b0f846" CACHE STRING
      "Initial vector of the settings-password scrambler (16 hex digits)")
  if(NOT ORVO_PWD_KEY MATCHES "^[0-9a-fA-F]+$" OR NOT ORVO_PWD_IV MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "ORVO_PWD_KEY and ORVO_PWD_IV must be hexadecimal")
  endif()
  string(LENGTH "${ORVO_PWD_KEY}" kvpwd_key_len)
  string(LENGTH "${ORVO_PWD_IV}" kvpwd_iv_len)
  if(NOT kvpwd_key_len EQUAL 48 OR NOT kvpwd_iv_len EQUAL 16)
    message(FATAL_ERROR "ORVO_PWD_KEY needs 48 hex digits, ORVO_PWD_IV 16")
  endif()

  set(kvtok_dir ${CMAKE_SOURCE_DIR}/kvcrypto)
  target_sources(kvcrypto PRIVATE
    ${kvtok_dir}/TokenCerts.cpp
    ${kvtok_dir}/TokenInfo.cpp
    ${kvtok_dir}/PwdScrambler.cpp
    ${kvtok_dir}/PassThrough.cpp)
  set_source_files_properties(${kvtok_dir}/PwdScrambler.cpp TARGET_DIRECTORY kvcrypto PROPERTIES
    COMPILE_DEFINITIONS "KV_PWD_KEY=\"${ORVO_PWD_KEY}\";KV_PWD_IV=\"${ORVO_PWD_IV}\"")
  target_link_libraries(kvcrypto PUBLIC proVer PRIVATE OpenSSL::Crypto)

  if(ORVO_TESTS AND NOT ORVO_FUZZ)
    set(kvtok_tests ${kvtok_dir}/tests)
    orvo_add_test(NAME kvcrypto_scrambler_test
      SOURCES ${kvtok_tests}/scrambler_test.cpp
      LIBS kvcrypto Qt6::Core)
    target_compile_definitions(kvcrypto_scrambler_test PRIVATE
      KV_TEST_PWD_KEY="${ORVO_PWD_KEY}" KV_TEST_PWD_IV="${ORVO_PWD_IV}")
    # Token certificates, reports and the pass-through against SoftHSM2 tokens,
    # pkcs11-tool and openssl; the reader-mode order beside a private pcscd.
    kv_peer_test(kvcrypto_token_certs_test SOURCES ${kvtok_tests}/token_certs_test.cpp
      ${kvtok_tests}/token_info_test.cpp)
    kv_peer_test(kvcrypto_token_order_test SOURCES ${kvtok_tests}/token_order_test.cpp
      EMULATOR bash ${CMAKE_SOURCE_DIR}/tests/peers/pcsc-session.sh
      PROPERTIES RESOURCE_LOCK pcscd)
    target_compile_definitions(kvcrypto_token_order_test PRIVATE KV_TEST_VCARD="${kvtok_tests}/vcard.py")
    # The pass-through as a program calls it, on an envelope openssl made.
    kv_peer_test(kvcrypto_passthrough_test SOURCES ${kvtok_tests}/passthrough_test.cpp)
    target_compile_definitions(kvcrypto_passthrough_test PRIVATE
      VERIFY_SERVER_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/verify_server.py")
    foreach(t kvcrypto_token_certs_test kvcrypto_token_order_test)
      target_link_libraries(${t} PRIVATE OpenSSL::Crypto)
      target_compile_definitions(${t} PRIVATE
        KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
        KV_TEST_FWD_MODULE="$<TARGET_FILE:kvtest_fwd>"
        KV_TEST_NOENTRY_MODULE="$<TARGET_FILE:kvtest_noentry>"
        KV_TEST_PROVER_MODULE="$<TARGET_FILE:proVer>"
        KV_TEST_SANITIZED=$<BOOL:${ORVO_SANITIZE}>
        KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
    endforeach()
  endif()
endif()
