# Envelope sources of libkvcrypto: the token certificate by key identifier,
# parallel signatures and countersignatures on an existing envelope, CAdES-T,
# backup envelopes and the legacy PKCS#7/PKCS#12 routines.
if(TARGET kvcrypto)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

  set(kvenv_dir ${CMAKE_SOURCE_DIR}/kvcrypto)
  target_sources(kvcrypto PRIVATE
    ${kvenv_dir}/BerReader.cpp
    ${kvenv_dir}/GiveMeCert.cpp
    ${kvenv_dir}/CmsEnvelope.cpp
    ${kvenv_dir}/CadesAddSign.cpp
    ${kvenv_dir}/CadesT.cpp
    ${kvenv_dir}/Backup.cpp
    ${kvenv_dir}/LegacyPkcs7.cpp)

  if(ORVO_TESTS AND NOT ORVO_FUZZ)
    set(kvenv_tests ${kvenv_dir}/tests)
    orvo_add_test(NAME kvcrypto_envelope_test
      SOURCES ${kvenv_tests}/envelope_softhsm_test.cpp
      LIBS kvcrypto Qt6::Network OpenSSL::Crypto
      LABELS peer TIMEOUT 300)
    orvo_add_test(NAME kvcrypto_backup_test
      SOURCES ${kvenv_tests}/backup_softhsm_test.cpp
      LIBS kvcrypto OpenSSL::Crypto
      LABELS peer TIMEOUT 300)
    # The library's own software token is one of the backup test's tokens.
    target_compile_definitions(kvcrypto_backup_test PRIVATE KV_TEST_PROVER_MODULE="$<TARGET_FILE:proVer>")
    target_include_directories(kvcrypto_backup_test PRIVATE ${CMAKE_SOURCE_DIR}/prover/pkcs11)
    add_dependencies(kvcrypto_backup_test proVer)
    orvo_add_test(NAME kvcrypto_envelope_reader_test
      SOURCES ${kvenv_tests}/envelope_reader_test.cpp
      LIBS kvcrypto OpenSSL::Crypto)
    orvo_add_test(NAME kvcrypto_legacy_pkcs7_test
      SOURCES ${kvenv_tests}/legacy_pkcs7_test.cpp
      LIBS kvcrypto OpenSSL::Crypto
      LABELS peer TIMEOUT 120)
    foreach(t kvcrypto_envelope_test kvcrypto_backup_test)
      target_compile_definitions(${t} PRIVATE KVSIGN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endforeach()
  endif()
  if(ORVO_BENCHMARKS)
    orvo_add_benchmark(NAME kvcrypto_envelope_benchmark
      SOURCES ${kvenv_dir}/tests/envelope_benchmark.cpp
      LIBS kvcrypto OpenSSL::Crypto)
    target_compile_definitions(kvcrypto_envelope_benchmark PRIVATE KVSIGN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
endif()
