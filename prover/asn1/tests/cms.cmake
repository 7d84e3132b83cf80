# Tests of the CMS, PKCS#7, time-stamp, ESS and time-stamped-data structures.
# Their envelopes, requests and responses are made by openssl from the shared
# test PKI (make-cms-fixtures.sh); signatures are checked through the crypto
# device on the library's own token and, beside it, with OpenSSL.
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  set(CMS_FIXTURES ${CMAKE_BINARY_DIR}/cms-fixtures)
  set(cms_fixture_script ${CMAKE_CURRENT_LIST_DIR}/make-cms-fixtures.sh)
  add_custom_command(
    OUTPUT ${CMS_FIXTURES}/.stamp
    COMMAND bash ${cms_fixture_script} ${ORVO_TEST_PKI} ${CMS_FIXTURES}
    DEPENDS ${cms_fixture_script} ${ORVO_TEST_PKI}/.stamp
    COMMENT "Making the CMS test fixtures"
    VERBATIM)
  add_custom_target(cms_fixtures ALL DEPENDS ${CMS_FIXTURES}/.stamp)
endif()

function(cms_test name)
  orvo_add_test(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
    LIBS proVer OpenSSL::Crypto)
  if(TARGET ${name})
    add_dependencies(${name} cms_fixtures)
    target_compile_definitions(${name} PRIVATE CMS_FIXTURES_DIR="${CMS_FIXTURES}")
  endif()
endfunction()

cms_test(cms_test)
cms_test(tsp_test)
cms_test(ess_test)
cms_test(tsd_test)

orvo_add_fuzzer(NAME cms_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cms_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/cms)
orvo_add_fuzzer(NAME tsp_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsp_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/tsp)
orvo_add_fuzzer(NAME tsd_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsd_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/tsd)

orvo_add_benchmark(NAME cms_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cms_benchmark.cpp
  LIBS proVer)
if(TARGET cms_benchmark)
  target_compile_definitions(cms_benchmark PRIVATE ORVO_BENCH_PKI_DIR="${ORVO_TEST_PKI}")
endif()
