# Tests of the byte buffer and DER codec, Base64, OID and Vector, and the DER
# reader's fuzz target.
orvo_add_test(NAME foundation_codec_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/codec_buffer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codec_oid_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codec_base64_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codec_openssl_test.cpp
  LIBS proVer)

orvo_add_fuzzer(NAME der_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/der_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/der
  LIBS proVer)

# The output writer: replacing, failures, killed writers, a full file system.
orvo_add_test(NAME foundation_atomic_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/atomic_file_test.cpp LIBS proVer
  TIMEOUT 120)
