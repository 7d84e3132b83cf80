# Tests of the ASN.1 value types against openssl's encoders, date and real
# certificates and CMS signed attributes.
orvo_add_test(NAME biginteger_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/biginteger_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME values_time_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME values_strings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/values_strings_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME values_name_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/name_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME values_attribute_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/attribute_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME values_algorithm_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/algorithm_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME values_random_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/values_random_test.cpp LIBS proVer TIMEOUT 60)
orvo_add_fuzzer(NAME values_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/values_fuzzer.cpp LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/values)
