# Tests of the certificate, CRL, extension and OCSP structures. Beside the
# shared test PKI they use a few certificates and CRLs of their own
# (make-x509-fixtures.sh); the OCSP peer test runs `openssl ocsp` as responder.
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  set(X509_FIXTURES ${CMAKE_BINARY_DIR}/x509-fixtures)
  set(x509_fixture_script ${CMAKE_CURRENT_LIST_DIR}/make-x509-fixtures.sh)
  add_custom_command(
    OUTPUT ${X509_FIXTURES}/.stamp
    COMMAND bash ${x509_fixture_script} ${X509_FIXTURES}
    DEPENDS ${x509_fixture_script}
    COMMENT "Making the X.509 test fixtures"
    VERBATIM)
  add_custom_target(x509_fixtures ALL DEPENDS ${X509_FIXTURES}/.stamp)
endif()

function(x509_test name)
  cmake_parse_arguments(X "" "" "LABELS" ${ARGN})
  orvo_add_test(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
    LIBS proVer OpenSSL::Crypto
    LABELS ${X_LABELS})
  if(TARGET ${name})
    add_dependencies(${name} x509_fixtures)
    target_compile_definitions(${name} PRIVATE X509_FIXTURES_DIR="${X509_FIXTURES}")
  endif()
endfunction()

x509_test(x509_cert_test)
x509_test(x509_crafted_test)
x509_test(x509_crl_test)
x509_test(x509_extensions_test)
x509_test(x509_ocsp_test)
x509_test(x509_ocsp_peer_test LABELS peer)

foreach(target cert crl ocsp)
  orvo_add_fuzzer(NAME x509_${target}_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/x509_${target}_fuzzer.cpp
    LIBS proVer
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/x509_${target})
endforeach()

orvo_add_benchmark(NAME x509_crl_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x509_crl_benchmark.cpp
  LIBS proVer OpenSSL::Crypto)
