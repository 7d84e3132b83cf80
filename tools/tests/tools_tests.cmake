# Tests of the utility programs. Qt runs on the offscreen platform; the peer tests
# drive SoftHSM2 tokens made by tests/peers/softhsm-token.sh and check them with
# pkcs11-tool.
find_package(Qt6 REQUIRED COMPONENTS Test)
set(TOOLS_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# tools_test(name SOURCES ... [LABELS ...] [PROPERTIES ...] [EMULATOR ...]): a GoogleTest
# program with its own main (it makes the QApplication); EMULATOR: a command its
# cases run under (tests/peers/pcsc-session.sh).
function(tools_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LABELS;PROPERTIES;EMULATOR" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orvo_target_warnings(${name})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE tools_frame Qt6::Test GTest::gtest)
  target_include_directories(${name} PRIVATE ${TOOLS_TESTS})
  add_dependencies(${name} orvo_test_pki)
  orvo_test_environment(${name})
  target_compile_definitions(${name} PRIVATE
    TOOLS_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh"
    TOOLS_TEST_FWD_MODULE="$<TARGET_FILE:kvtest_fwd>"
    TOOLS_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    TOOLS_TEST_SHARE_DIR="${ORVO_SHARE_DIR}")
  add_dependencies(${name} kvtest_fwd)
  if(T_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_EMULATOR}")
  endif()
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props} ${T_PROPERTIES})
endfunction()

tools_test(tools_frame_test SOURCES ${TOOLS_TESTS}/frame_test.cpp ${TOOLS_TESTS}/pin_checks_test.cpp
  ${TOOLS_TESTS}/ToolsTestMain.cpp)
tools_test(tools_softhsm_test SOURCES ${TOOLS_TESTS}/pin_softhsm_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp
  LABELS peer)
tools_test(tools_programs_test SOURCES ${TOOLS_TESTS}/programs_softhsm_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp
  LABELS peer PROPERTIES RESOURCE_LOCK signdesk_share)
target_link_libraries(tools_programs_test PRIVATE certview_core selfcheck_core)
tools_test(tools_pad_test SOURCES ${TOOLS_TESTS}/pad_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp)
tools_test(tools_box_test SOURCES ${TOOLS_TESTS}/box_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp LABELS peer)
target_link_libraries(tools_box_test PRIVATE openbox_core)

# The suite's own software token on a disk slot, made by the token's init tool.
if(TARGET token_init_tool)
  # pinFree's test copy as a process reads the installed settings file.
  tools_test(tools_lock_test SOURCES ${TOOLS_TESTS}/lock_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp LABELS peer
    PROPERTIES RESOURCE_LOCK signdesk_share)
  target_compile_definitions(tools_lock_test PRIVATE TOOLS_TEST_PROVER_MODULE="$<TARGET_FILE:proVer>"
    TOOLS_TEST_TOKEN_INIT="$<TARGET_FILE:token_init_tool>" TOOLS_TEST_SCRIPTED_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    TOOLS_TEST_SANITIZED=$<BOOL:${ORVO_SANITIZE}>)
  add_dependencies(tools_lock_test proVer token_init_tool pinFree_scripted)
endif()

# Test copies of the programs, their own main with the boxes logged, run as
# processes against the build tree's installed settings file (one lock with the
# other tests that use that file).
function(tools_scripted name main)
  add_executable(${name}_scripted ${main} ${TOOLS_TESTS}/ScriptedBoxes.cpp)
  target_link_libraries(${name}_scripted PRIVATE tools_frame ${ARGN})
  set_target_properties(${name}_scripted PROPERTIES AUTOMOC ON)
  orvo_target_warnings(${name}_scripted)
endfunction()
tools_scripted(pinSwap ${CMAKE_CURRENT_SOURCE_DIR}/pinswap/main.cpp)
tools_scripted(pukSwap ${CMAKE_CURRENT_SOURCE_DIR}/pukswap/main.cpp)
tools_scripted(pinFree ${CMAKE_CURRENT_SOURCE_DIR}/pinfree/main.cpp)
tools_scripted(certView ${CMAKE_CURRENT_SOURCE_DIR}/certview/main.cpp certview_core)
tools_scripted(cardmenu ${CMAKE_CURRENT_SOURCE_DIR}/cardmenu/main.cpp cardmenu_core)
tools_scripted(sealBox ${CMAKE_CURRENT_SOURCE_DIR}/sealbox/main.cpp box_core)
tools_test(tools_process_test SOURCES ${TOOLS_TESTS}/process_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp
  LABELS peer PROPERTIES RESOURCE_LOCK signdesk_share)
target_compile_definitions(tools_process_test PRIVATE TOOLS_TEST_SCRIPTED_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  TOOLS_TEST_RELEASE_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/cardmenu/tests/release_server.py")
add_dependencies(tools_process_test pinSwap_scripted pukSwap_scripted pinFree_scripted certView_scripted
  cardmenu_scripted sealBox_scripted)

# Every installed program as a process: the usage answer, and the end by SIGTERM,
# SIGINT and SIGHUP with its folders and files checked afterwards.
tools_test(tools_program_end_test SOURCES ${TOOLS_TESTS}/program_end_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp
  LABELS peer PROPERTIES RESOURCE_LOCK signdesk_share)
target_compile_definitions(tools_program_end_test PRIVATE TOOLS_TEST_SCRIPTED_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(tools_program_end_test signdesk cardmenu sealBox openBox certView pinSwap pukSwap pinFree selfCheck
  orvo-calist signer_fixtures)

# The compiled-in images: every path the sources name, the launcher's entries.
tools_test(tools_resources_test SOURCES ${TOOLS_TESTS}/resources_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp)
target_link_libraries(tools_resources_test PRIVATE cardmenu_core)
target_compile_definitions(tools_resources_test PRIVATE TOOLS_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tools")

# The PIN programs as processes in card mode and token mode beside a private
# pcscd with a virtual card, against the installed settings file and ATR table:
# run alone, as it needs both the one pcscd and the share folder's files.
tools_test(tools_card_test SOURCES ${TOOLS_TESTS}/card_mode_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp
  LABELS peer PROPERTIES RUN_SERIAL TRUE
  EMULATOR bash ${CMAKE_SOURCE_DIR}/tests/peers/pcsc-session.sh)
target_include_directories(tools_card_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(tools_card_test PRIVATE TOOLS_TEST_SCRIPTED_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  KV_TEST_VCARD="${CMAKE_SOURCE_DIR}/kvcrypto/tests/vcard.py")
add_dependencies(tools_card_test pinSwap_scripted pukSwap_scripted pinFree_scripted)

# Each program's window on Xvfb (fails without Xvfb or ImageMagick's import).
tools_test(tools_screenshot_test SOURCES ${TOOLS_TESTS}/screenshot_test.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp
  LABELS peer PROPERTIES RESOURCE_LOCK signdesk_share)
target_compile_definitions(tools_screenshot_test PRIVATE
  TOOLS_TEST_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots" TOOLS_TEST_SCRIPTED_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(tools_screenshot_test pinSwap pukSwap pinFree certView selfCheck sealBox openBox cardmenu)

# orvo-calist against CA certificates that openssl makes.
add_test(NAME calist_test COMMAND bash ${TOOLS_TESTS}/calist-test.sh $<TARGET_FILE:orvo-calist>)
set_tests_properties(calist_test PROPERTIES LABELS peer TIMEOUT 120)

# The manual pages of the programs as man and lexgrog read them.
add_test(NAME man_pages_test COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/man/tests/man_pages_test.sh
  ${CMAKE_SOURCE_DIR}/packaging/man)
set_tests_properties(man_pages_test PROPERTIES TIMEOUT 120)
