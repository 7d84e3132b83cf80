# Tests of the PDF reader and the PDF and XML signature checks, over fixtures
# that pdfsig, qpdf and xmlsec1 make from the shared test PKI
# (make-pdfxml-fixtures.sh), and the fuzz target of the PDF reader.
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  set(PDFXML_FIXTURES ${CMAKE_BINARY_DIR}/pdfxml-fixtures)
  set(pdfxml_fixture_script ${CMAKE_CURRENT_LIST_DIR}/make-pdfxml-fixtures.sh)
  add_custom_command(
    OUTPUT ${PDFXML_FIXTURES}/.stamp
    COMMAND bash ${pdfxml_fixture_script} ${ORVO_TEST_PKI} ${PDFXML_FIXTURES}
    DEPENDS ${pdfxml_fixture_script} ${ORVO_TEST_PKI}/.stamp
    COMMENT "Making the PDF and XML signature fixtures"
    VERBATIM)
  add_custom_target(pdfxml_fixtures ALL DEPENDS ${PDFXML_FIXTURES}/.stamp)
endif()

function(pdfxml_test name)
  orvo_add_test(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
    LIBS proVer OpenSSL::Crypto ZLIB::ZLIB
    ${ARGN})
  if(TARGET ${name})
    add_dependencies(${name} pdfxml_fixtures)
    target_compile_definitions(${name} PRIVATE PDFXML_FIXTURES_DIR="${PDFXML_FIXTURES}")
  endif()
endfunction()

pdfxml_test(pdf_reader_test)

# PDF signature verification against pdfsig and openssl (make-pdfsig-fixtures.sh).
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  set(PDFSIG_FIXTURES ${CMAKE_BINARY_DIR}/pdfsig-fixtures)
  set(pdfsig_fixture_script ${CMAKE_CURRENT_LIST_DIR}/make-pdfsig-fixtures.sh)
  add_custom_command(
    OUTPUT ${PDFSIG_FIXTURES}/.stamp
    COMMAND bash ${pdfsig_fixture_script} ${ORVO_TEST_PKI} ${PDFSIG_FIXTURES}
    DEPENDS ${pdfsig_fixture_script} ${CMAKE_CURRENT_LIST_DIR}/fixture-common.sh ${ORVO_TEST_PKI}/.stamp
    COMMENT "Making the PDF signature fixtures"
    VERBATIM)
  add_custom_target(pdfsig_fixtures ALL DEPENDS ${PDFSIG_FIXTURES}/.stamp)
endif()
orvo_add_test(NAME pdf_signature_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_signature_test.cpp
  LIBS proVer
  LABELS peer)
if(TARGET pdf_signature_test)
  add_dependencies(pdf_signature_test pdfsig_fixtures pdfxml_fixtures)
  target_compile_definitions(pdf_signature_test PRIVATE
    PDFSIG_FIXTURES_DIR="${PDFSIG_FIXTURES}"
    PDFXML_FIXTURES_DIR="${PDFXML_FIXTURES}"
    VERIFIER_SCHEMA="${CMAKE_CURRENT_LIST_DIR}/proVer.rng")
endif()
pdfxml_test(xml_reference_test)

orvo_add_fuzzer(NAME pdf_reader_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_reader_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/pdf)

orvo_add_fuzzer(NAME pdf_signature_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_signature_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/pdfsig)

# A large signed PDF verified beside `pdfsig -nocert` (Release, unsanitised).
orvo_add_benchmark(NAME pdf_signature_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_signature_benchmark.cpp
  LIBS proVer)
if(TARGET pdf_signature_benchmark)
  target_compile_definitions(pdf_signature_benchmark PRIVATE ORVO_BENCH_PKI_DIR="${ORVO_TEST_PKI}")
endif()

# XML signature verification against xmlsec1's verdicts on fixtures it signs
# from the shared test PKI (make-xmlsig-fixtures.sh), and its fuzz target.
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  set(XMLSIG_FIXTURES ${CMAKE_BINARY_DIR}/xmlsig-fixtures)
  set(xmlsig_fixture_script ${CMAKE_CURRENT_LIST_DIR}/make-xmlsig-fixtures.sh)
  add_custom_command(
    OUTPUT ${XMLSIG_FIXTURES}/.stamp
    COMMAND bash ${xmlsig_fixture_script} ${ORVO_TEST_PKI} ${XMLSIG_FIXTURES}
    DEPENDS ${xmlsig_fixture_script} ${CMAKE_CURRENT_LIST_DIR}/fixture-common.sh ${ORVO_TEST_PKI}/.stamp
    COMMENT "Making the XML signature fixtures"
    VERBATIM)
  add_custom_target(xmlsig_fixtures ALL DEPENDS ${XMLSIG_FIXTURES}/.stamp)
endif()
orvo_add_test(NAME xml_signature_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_signature_test.cpp
  LIBS proVer
  LABELS peer
  TIMEOUT 300)
if(TARGET xml_signature_test)
  add_dependencies(xml_signature_test xmlsig_fixtures)
  target_compile_definitions(xml_signature_test PRIVATE
    XMLSIG_FIXTURES_DIR="${XMLSIG_FIXTURES}"
    VERIFIER_FIXTURES_DIR="${CMAKE_BINARY_DIR}/verifier-fixtures"
    VERIFIER_SCHEMA="${CMAKE_CURRENT_LIST_DIR}/proVer.rng")
endif()

orvo_add_fuzzer(NAME xml_signature_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_signature_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/xmlsig)

# A large enveloped XML signature verified beside `xmlsec1 --verify` (Release, unsanitised).
orvo_add_benchmark(NAME xml_signature_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_signature_benchmark.cpp
  LIBS proVer)
if(TARGET xml_signature_benchmark)
  target_compile_definitions(xml_signature_benchmark PRIVATE ORVO_BENCH_PKI_DIR="${ORVO_TEST_PKI}")
endif()
