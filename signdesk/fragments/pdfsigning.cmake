# PDF signing in signdesk: the page view on Poppler-Qt6, the placement dialog and
# the workflow over libqzpdfsign (its reader gives the CropBox origin of a page).
if(TARGET signdesk_core)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(POPPLER_QT6 REQUIRED IMPORTED_TARGET GLOBAL poppler-qt6)
  set(sdpdf_dir ${CMAKE_SOURCE_DIR}/signdesk/pdf)
  target_sources(signdesk_core PRIVATE
    ${sdpdf_dir}/PdfCoords.cpp
    ${sdpdf_dir}/PageView.cpp
    ${sdpdf_dir}/PdfPlacementDialog.cpp
    ${sdpdf_dir}/PdfSigning.cpp)
  target_link_libraries(signdesk_core PUBLIC qzpdfsign PRIVATE qzpdfsign_core PkgConfig::POPPLER_QT6)

  # The coordinate table, the page view against Poppler's drawing, the placement
  # dialog (QTest), and the workflow on a SoftHSM2 token checked with pdfsig,
  # qpdf and the time-stamping service of the test peers.
  if(ORVO_TESTS AND NOT ORVO_FUZZ)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
    set(SD_TESTS ${CMAKE_SOURCE_DIR}/signdesk/tests)
    sd_test(signdesk_pdf_test SOURCES ${sdpdf_dir}/tests/pdf_signing_test.cpp OWN_MAIN LOCK LABELS peer)
    target_link_libraries(signdesk_pdf_test PRIVATE Qt6::Test OpenSSL::Crypto)
    target_include_directories(signdesk_pdf_test PRIVATE ${SD_TESTS} ${CMAKE_SOURCE_DIR}/kvcrypto/tests
      ${CMAKE_SOURCE_DIR}/qzpadeslib/tests)
    target_compile_definitions(signdesk_pdf_test PRIVATE
      KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
      KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
    add_dependencies(signdesk_pdf_test orvo_test_pki)
  endif()
endif()

# The workflow on the PDF library's 200 MB benchmark file against pdfsig.
if(TARGET signdesk_core AND ORVO_BENCHMARKS)
  orvo_add_benchmark(NAME signdesk_pdf_bench SOURCES ${sdpdf_dir}/tests/pdf_signing_benchmark.cpp
    LIBS signdesk_core)
  target_compile_definitions(signdesk_pdf_bench PRIVATE SIGNDESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
