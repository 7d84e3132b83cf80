# Tests of signdesk and of the shared program helpers. Qt runs on the offscreen
# platform. The window tests share the settings file of the build tree's install
# folder, so they run one at a time.
set(SD_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)

orvo_add_test(NAME appcommon_test
  SOURCES ${SD_TESTS}/AppCommonTest.cpp
  LIBS orvo_appcommon)

# The program with scripted prompts (boxes logged to a file and answered OK), for
# the tests that run it as a process.
add_executable(signdesk_scripted ${SD_TESTS}/ScriptedMain.cpp)
target_link_libraries(signdesk_scripted PRIVATE signdesk_core)
orvo_target_warnings(signdesk_scripted)

# sd_test(name SOURCES ... [OWN_MAIN] [LOCK] [LABELS ...]): a test program of signdesk_core.
function(sd_test name)
  cmake_parse_arguments(S "OWN_MAIN;LOCK" "" "SOURCES;LABELS" ${ARGN})
  add_executable(${name} ${S_SOURCES})
  orvo_target_warnings(${name})
  target_link_libraries(${name} PRIVATE signdesk_core GTest::gtest)
  if(NOT S_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${SD_TESTS})
  target_compile_definitions(${name} PRIVATE SIGNDESK_PROGRAM="$<TARGET_FILE:signdesk_scripted>"
    SIGNDESK_SHARE_DIR="${ORVO_SHARE_DIR}")
  orvo_test_environment(${name})
  add_dependencies(${name} signdesk signdesk_scripted)
  set(props TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  if(S_LOCK)
    list(APPEND props RESOURCE_LOCK signdesk_share)
  endif()
  if(S_LABELS)
    list(APPEND props LABELS "${S_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

sd_test(signdesk_commandline_test SOURCES ${SD_TESTS}/CommandLineTest.cpp LOCK)
sd_test(signdesk_settings_test SOURCES ${SD_TESTS}/StartSettingsTest.cpp OWN_MAIN)

find_package(Qt6 REQUIRED COMPONENTS Test)
sd_test(signdesk_window_test SOURCES ${SD_TESTS}/WindowTest.cpp LOCK)
target_link_libraries(signdesk_window_test PRIVATE Qt6::Test)

sd_test(signdesk_verification_test SOURCES ${SD_TESTS}/VerificationRunTest.cpp LOCK)

sd_test(signdesk_pin_test SOURCES ${SD_TESTS}/PinTest.cpp)
target_link_libraries(signdesk_pin_test PRIVATE Qt6::Test)

# The card session on SoftHSM2 and on libkvcrypto's forwarding test module.
sd_test(signdesk_card_test SOURCES ${SD_TESTS}/CardSessionTest.cpp LABELS peer)
target_include_directories(signdesk_card_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_card_test PRIVATE
  KV_TEST_FWD_MODULE="$<TARGET_FILE:kvtest_fwd>"
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_card_test kvtest_fwd orvo_test_pki)

sd_test(signdesk_certchoice_test SOURCES ${SD_TESTS}/CertificateChoiceTest.cpp)
add_dependencies(signdesk_certchoice_test orvo_test_pki)

# Batch signing as a process on a SoftHSM2 token, with the test CAs in the
# verification library's CA list of the install folder.
sd_test(signdesk_batch_peer_test SOURCES ${SD_TESTS}/BatchSignPeerTest.cpp LOCK LABELS peer)
target_include_directories(signdesk_batch_peer_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_batch_peer_test PRIVATE
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_batch_peer_test orvo_test_pki)

# Co-signing, countersigning and the multiple-signing loop on a SoftHSM2 token.
sd_test(signdesk_multisign_peer_test SOURCES ${SD_TESTS}/MultiSignPeerTest.cpp LABELS peer)
target_include_directories(signdesk_multisign_peer_test PRIVATE ${CMAKE_SOURCE_DIR}/kvcrypto/tests)
target_compile_definitions(signdesk_multisign_peer_test PRIVATE
  KV_TEST_CERTS="${CMAKE_BINARY_DIR}/kvcrypto/certs"
  KV_TEST_SOFTHSM_SCRIPT="${CMAKE_SOURCE_DIR}/tests/peers/softhsm-token.sh")
add_dependencies(signdesk_multisign_peer_test orvo_test_pki)

# Folder signing of 1,000 files beside an openssl loop (Release build, not in ctest).
orvo_add_benchmark(NAME signdesk_multisign_benchmark SOURCES ${SD_TESTS}/multisign_benchmark.cpp LIBS signdesk_core)
if(TARGET signdesk_multisign_benchmark)
  target_compile_definitions(signdesk_multisign_benchmark PRIVATE SD_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The batch signing program on 1 KiB and 200 MiB: time and peak memory (Release, not in ctest).
orvo_add_benchmark(NAME signdesk_sign_memory_benchmark SOURCES ${SD_TESTS}/sign_memory_benchmark.cpp LIBS signdesk_core)
if(TARGET signdesk_sign_memory_benchmark)
  target_compile_definitions(signdesk_sign_memory_benchmark PRIVATE SD_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SIGNDESK_SHARE_DIR="${ORVO_SHARE_DIR}")
endif()
