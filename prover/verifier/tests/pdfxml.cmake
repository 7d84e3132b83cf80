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

pdfxml_test(test_pdf_reader)
pdfxml_test(test_xml_reference)

orvo_add_fuzzer(NAME fuzz_pdf_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pdf_reader.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/pdf)
