# Tests of the crypto device, the digesting buffer and the PKCS#8 structures.
set(DEVICE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  # A minimal PKCS#11 module loaded by path by the device tests.
  add_library(device_fake_module MODULE ${DEVICE_TEST_DIR}/device_fake_module.cpp)
  target_include_directories(device_fake_module PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../pkcs11
    ${CMAKE_CURRENT_LIST_DIR}/..)
  orvo_target_warnings(device_fake_module)
endif()
orvo_add_test(NAME crypto_device_test SOURCES ${DEVICE_TEST_DIR}/device_test.cpp LIBS proVer ${CMAKE_DL_LIBS}
  TIMEOUT 120)
if(TARGET crypto_device_test)
  add_dependencies(crypto_device_test device_fake_module)
  target_compile_definitions(crypto_device_test PRIVATE DEVICE_FAKE_MODULE="$<TARGET_FILE:device_fake_module>")
endif()
orvo_add_test(NAME crypto_device_peer_test SOURCES ${DEVICE_TEST_DIR}/device_peer_test.cpp LIBS proVer TIMEOUT 300
  LABELS peer)
orvo_add_test(NAME crypto_device_objects_test SOURCES ${DEVICE_TEST_DIR}/device_objects_test.cpp
  LIBS proVer OpenSSL::Crypto TIMEOUT 300 LABELS peer)
orvo_add_test(NAME crypto_pkcs8_test SOURCES ${DEVICE_TEST_DIR}/pkcs8_test.cpp LIBS proVer TIMEOUT 120 LABELS peer)
# Seeds: see pkcs8_fuzzer.cpp.
orvo_add_fuzzer(NAME pkcs8_fuzzer SOURCES ${DEVICE_TEST_DIR}/pkcs8_fuzzer.cpp LIBS proVer CORPUS ${DEVICE_TEST_DIR}/fuzz/pkcs8)
