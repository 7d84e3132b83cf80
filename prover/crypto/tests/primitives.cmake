# Tests of the crypto primitives against openssl.
set(CRYPTO_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
orvo_add_test(NAME crypto_digest_test SOURCES ${CRYPTO_TEST_DIR}/digest_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME crypto_cipher_test SOURCES ${CRYPTO_TEST_DIR}/cipher_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME crypto_key_test SOURCES ${CRYPTO_TEST_DIR}/key_test.cpp LIBS proVer TIMEOUT 60)
orvo_add_test(NAME crypto_mac_test SOURCES ${CRYPTO_TEST_DIR}/mac_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME crypto_pbe_test SOURCES ${CRYPTO_TEST_DIR}/pbe_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME crypto_rsa_test SOURCES ${CRYPTO_TEST_DIR}/rsa_test.cpp LIBS proVer TIMEOUT 180)
# Release build with -DORVO_BENCHMARKS=ON; not part of ctest.
orvo_add_benchmark(NAME digest_benchmark SOURCES ${CRYPTO_TEST_DIR}/digest_benchmark.cpp LIBS proVer OpenSSL::Crypto)
# Seeds: an RSA key (PKCS#1 private and public, SubjectPublicKeyInfo), a
# DigestInfo, a DES key in the library's form and a PKCS#12 3DES identifier
# followed by 16 bytes of ciphertext.
orvo_add_fuzzer(NAME key_decode_fuzzer SOURCES ${CRYPTO_TEST_DIR}/key_decode_fuzzer.cpp LIBS proVer
  CORPUS ${CRYPTO_TEST_DIR}/corpus/key_decode)
