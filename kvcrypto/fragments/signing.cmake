# Signing, time-stamp and container sources of libkvcrypto: DER building blocks,
# file digests and base64, the HTTPS client, the time-stamping service client,
# the .m7m/.tsd containers, token hash signing and CAdES signing.
if(TARGET kvcrypto)
  find_package(Qt6 REQUIRED COMPONENTS Core Network)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

  set(kvsign_dir ${CMAKE_SOURCE_DIR}/kvcrypto)
  target_sources(kvcrypto PRIVATE
    ${kvsign_dir}/SignState.cpp
    ${kvsign_dir}/DerBlocks.cpp
    ${kvsign_dir}/FileDigest.cpp
    ${kvsign_dir}/HttpsClient.cpp
    ${kvsign_dir}/TimeStampClient.cpp
    ${kvsign_dir}/TsContainers.cpp
    ${kvsign_dir}/HashSign.cpp
    ${kvsign_dir}/CadesSign.cpp)
  target_link_libraries(kvcrypto PUBLIC Qt6::Network PRIVATE OpenSSL::Crypto)

  if(ORVO_TESTS AND NOT ORVO_FUZZ)
    set(kvsign_tests ${kvsign_dir}/tests)
    orvo_add_test(NAME kvcrypto_der_digest_test
      SOURCES ${kvsign_tests}/der_digest_test.cpp
      LIBS kvcrypto OpenSSL::Crypto)
    orvo_add_test(NAME kvcrypto_tsa_https_test
      SOURCES ${kvsign_tests}/tsa_https_test.cpp
      LIBS kvcrypto Qt6::Network OpenSSL::Crypto
      LABELS peer TIMEOUT 120)
    orvo_add_test(NAME kvcrypto_container_test
      SOURCES ${kvsign_tests}/container_test.cpp
      LIBS kvcrypto Qt6::Network OpenSSL::Crypto
      LABELS peer TIMEOUT 120)
    orvo_add_test(NAME kvcrypto_sign_softhsm_test
      SOURCES ${kvsign_tests}/sign_softhsm_test.cpp
      LIBS kvcrypto OpenSSL::Crypto
      LABELS peer TIMEOUT 120)
    # The peer scripts' folder, also when a test runs without the test environment.
    foreach(t kvcrypto_tsa_https_test kvcrypto_container_test kvcrypto_sign_softhsm_test)
      target_compile_definitions(${t} PRIVATE KVSIGN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endforeach()
  endif()
  if(ORVO_BENCHMARKS)
    orvo_add_benchmark(NAME kvcrypto_sign_benchmark
      SOURCES ${kvsign_dir}/tests/sign_benchmark.cpp
      LIBS kvcrypto OpenSSL::Crypto)
    target_include_directories(kvcrypto_sign_benchmark PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_compile_definitions(kvcrypto_sign_benchmark PRIVATE KVSIGN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
endif()
