# Tests of signdesk and of the shared program helpers. Qt runs on the offscreen
# platform. The window tests share the settings file of the build tree's install
# folder, so they run one at a time.
set(SD_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)

orvo_add_test(NAME appcommon_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/common/tests/app_common_test.cpp
  LIBS orvo_appcommon)
target_include_directories(appcommon_test PRIVATE ${SD_TESTS})

# Qt's Italian catalogue through the loader every program calls.
orvo_add_test(NAME italian_translations_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/common/tests/italian_translations_test.cpp
  LIBS orvo_appcommon)

# The program with scripted prompts (boxes logged to a file and answered OK), for
# the tests that run it as a process.
add_executable(signdesk_scripted ${SD_TESTS}/ScriptedMain.cpp)
target_link_libraries(signdesk_scripted PRIVATE signdesk_core)
orvo_target_warnings(signdesk_scripted)

# sd_test(name SOURCES ... [OWN_MAIN] [LOCK] [PCSC] [LABELS ...]): a test program of
# signdesk_core; PCSC runs it beside a private pcscd (tests/peers/pcsc-session.sh).
function(sd_test name)
  cmake_parse_arguments(S "OWN_MAIN;LOCK;PCSC" "" "SOURCES;LABELS" ${ARGN})
  add_executable(${name} ${S_SOURCES})
  orvo_target_warnings(${name})
  target_link_libraries(${name} PRIVATE signdesk_core GTest::gtest)
  if(NOT S_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${SD_TESTS})
  target_compile_definitions(${name} PRIVATE SIGNDESK_PROGRAM="$<TARGET_FILE:signdesk_scripted>"
    SIGNDESK_REAL_PROGRAM="$<TARGET_FILE:signdesk>" SIGNDESK_SHARE_DIR="${ORVO_SHARE_DIR}")
  orvo_test_environment(${name})
  add_dependencies(${name} signdesk signdesk_scripted)
  set(props TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  # One lock each: the share folder's settings file, or the one pcscd.
  if(S_PCSC)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "bash;${CMAKE_SOURCE_DIR}/tests/peers/pcsc-session.sh")
    list(APPEND props RESOURCE_LOCK pcscd)
  elseif(S_LOCK)
    list(APPEND props RESOURCE_LOCK signdesk_share)
  endif()
  if(S_LABELS)
    list(APPEND props LABELS "${S_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

sd_test(signdesk_commandline_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/command_line_test.cpp LOCK)
sd_test(signdesk_settings_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/start_settings_test.cpp OWN_MAIN)

find_package(Qt6 REQUIRED COMPONENTS Test)
sd_test(signdesk_window_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/window_test.cpp LOCK)
target_link_libraries(signdesk_window_test PRIVATE Qt6::Test)

sd_test(signdesk_verification_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/views/tests/verification_run_test.cpp LOCK)

sd_test(signdesk_pin_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/common/tests/pin_test.cpp)
target_link_libraries(signdesk_pin_test PRIVATE Qt6::Test)

# The card session on SoftHSM2 and on libkvcrypto's forwarding test module.
sd_test(signdesk_card_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signing/tests/card_session_test.cpp LABELS peer)
target_include_directories(signdesk_card_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_card_test PRIVATE
  KV_TEST_FWD_MODULE="$<TARGET_FILE:kvtest_fwd>"
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_card_test kvtest_fwd orvo_test_pki)

sd_test(signdesk_certchoice_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signing/tests/certificate_choice_test.cpp)
add_dependencies(signdesk_certchoice_test orvo_test_pki)

# Batch signing as a process on a SoftHSM2 token, with the test CAs in the
# verification library's CA list of the install folder.
sd_test(signdesk_batch_peer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/batch_sign_peer_test.cpp LOCK LABELS peer)
target_include_directories(signdesk_batch_peer_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_batch_peer_test PRIVATE
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_batch_peer_test orvo_test_pki)

# Co-signing, countersigning and the multiple-signing loop on a SoftHSM2 token.
sd_test(signdesk_multisign_peer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signing/tests/multi_sign_peer_test.cpp LABELS peer)
target_include_directories(signdesk_multisign_peer_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_multisign_peer_test PRIVATE
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_multisign_peer_test orvo_test_pki)

# The workflows' dialogs driven as a user drives them: awareness notice,
# multiple-signing selection and result, the countersigning chooser.
sd_test(signdesk_dialogs_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signing/tests/dialogs_test.cpp)
target_link_libraries(signdesk_dialogs_test PRIVATE Qt6::Test)

# The window's card workflows on a SoftHSM2 token: countersigning a chosen
# signer, multiple signing in one session, the awareness step.
sd_test(signdesk_window_peer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/window_peer_test.cpp LOCK LABELS peer)
target_link_libraries(signdesk_window_peer_test PRIVATE Qt6::Test)
target_include_directories(signdesk_window_peer_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_window_peer_test PRIVATE
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_window_peer_test orvo_test_pki)

# The verification views without the library: the report reader over hand-written
# reports, the result-table rules and tables, the outline text and tree model.
sd_test(signdesk_views_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/views/tests/report_reader_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/views/tests/result_tables_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/views/tests/tree_model_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/views/tests/outline_view_test.cpp)
target_link_libraries(signdesk_views_test PRIVATE Qt6::Test)
add_dependencies(signdesk_views_test orvo_test_pki)

# The verification views over real reports of the verification library, on
# envelopes and time stamps made with openssl from the test PKI and by the card
# library on a SoftHSM2 token (faketime, tinyproxy, the time-stamping service).
sd_test(signdesk_views_peer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/views/tests/views_peer_test.cpp LOCK LABELS peer)
target_link_libraries(signdesk_views_peer_test PRIVATE Qt6::Test)
target_compile_definitions(signdesk_views_peer_test PRIVATE SD_SIGNER_FIXTURES="${CMAKE_BINARY_DIR}/signer-fixtures"
  KVSIGN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
target_include_directories(signdesk_views_peer_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
add_dependencies(signdesk_views_peer_test orvo_test_pki signer_fixtures)

# Time stamps against the test time-stamping service, tinyproxy and a SoftHSM2 token.
sd_test(signdesk_timestamp_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/timestamps/tests/time_stamp_test.cpp LOCK LABELS peer)
target_link_libraries(signdesk_timestamp_test PRIVATE Qt6::Test Qt6::Network OpenSSL::Crypto)
target_include_directories(signdesk_timestamp_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_timestamp_test PRIVATE KVSIGN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_timestamp_test orvo_test_pki)

# The desktop tests start outside programs (Xvfb, openbox, xdotool, import):
# labelled peer like the servers' tests.
# The program under Xvfb: a screenshot of its main window, kept in the build tree.
sd_test(signdesk_screenshot_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/screenshot_test.cpp LOCK LABELS peer)
target_compile_definitions(signdesk_screenshot_test PRIVATE
  SIGNDESK_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
# The program started on a file and closed, a bounded number of times, on Xvfb
# with and without openbox (skipped without them).
sd_test(signdesk_start_close_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/start_close_test.cpp LOCK)
add_dependencies(signdesk_start_close_test signer_fixtures)
if(TARGET pdfsig_fixtures)
  add_dependencies(signdesk_start_close_test pdfsig_fixtures)
endif()
# The dialogs on Xvfb with a window manager and the desktop's fonts: texts whole,
# screenshots kept in the build tree; the result table of an envelope
# countersigned on a SoftHSM2 token, verified against the install folder's CA list.
sd_test(signdesk_desktop_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests/desktop_test.cpp OWN_MAIN LOCK
  LABELS peer)
target_link_libraries(signdesk_desktop_test PRIVATE Qt6::Test OpenSSL::Crypto)
target_include_directories(signdesk_desktop_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_desktop_test PRIVATE
  SIGNDESK_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots"
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_desktop_test orvo_test_pki)

# Reader mode: the card session over a virtual card whose ATR the staged ATR
# table maps to the forwarding module over SoftHSM2, beside a private pcscd.
sd_test(signdesk_reader_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signing/tests/reader_session_test.cpp PCSC LABELS peer)
target_include_directories(signdesk_reader_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_reader_test PRIVATE
  KV_TEST_FWD_MODULE="$<TARGET_FILE:kvtest_fwd>"
  KV_TEST_VCARD="${CMAKE_SOURCE_DIR}/kvcrypto/tests/vcard.py"
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_reader_test kvtest_fwd orvo_test_pki)

# The actions on the result tables (certificate details, PKCS#7 note, verification
# at a date, revocation re-check) over the recording double of the pv calls.
sd_test(signdesk_view_actions_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/views/tests/view_actions_test.cpp LOCK)

# The coordinate table, the page view against Poppler's drawing, the placement
# dialog (QTest), and the PDF workflow on a SoftHSM2 token checked with pdfsig,
# qpdf and the time-stamping service of the test peers.
sd_test(signdesk_pdf_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pdf/tests/pdf_signing_test.cpp OWN_MAIN LOCK LABELS peer)
target_link_libraries(signdesk_pdf_test PRIVATE Qt6::Test OpenSSL::Crypto)
target_include_directories(signdesk_pdf_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/kvcrypto/tests
  ${CMAKE_SOURCE_DIR}/qzpadeslib/tests)
target_compile_definitions(signdesk_pdf_test PRIVATE
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_pdf_test orvo_test_pki)
