# Tests of the utility programs. Qt runs on the offscreen platform; the peer tests
# drive SoftHSM2 tokens made by tests/peers/softhsm-token.sh and check them with
# pkcs11-tool.
find_package(Qt6 REQUIRED COMPONENTS Test)
set(TOOLS_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# tools_test(name SOURCES ... [LABELS ...] [PROPERTIES ...]): a GoogleTest program
# with its own main (it makes the QApplication).
function(tools_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LABELS;PROPERTIES" ${ARGN})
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
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props} ${T_PROPERTIES})
endfunction()

tools_test(tools_frame_test SOURCES ${TOOLS_TESTS}/FrameTest.cpp ${TOOLS_TESTS}/PinChecksTest.cpp
  ${TOOLS_TESTS}/ToolsTestMain.cpp)
tools_test(tools_softhsm_test SOURCES ${TOOLS_TESTS}/PinSoftHsmTest.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp
  LABELS peer)
tools_test(tools_programs_test SOURCES ${TOOLS_TESTS}/ProgramsSoftHsmTest.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp
  LABELS peer)
target_link_libraries(tools_programs_test PRIVATE certview_core selfcheck_core)
tools_test(tools_pad_test SOURCES ${TOOLS_TESTS}/PadTest.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp)
tools_test(tools_box_test SOURCES ${TOOLS_TESTS}/BoxTest.cpp ${TOOLS_TESTS}/ToolsTestMain.cpp LABELS peer)
target_link_libraries(tools_box_test PRIVATE openbox_core)

# sealBox and openBox runs of 200 MiB beside openssl (Release build, not in ctest).
orvo_add_benchmark(NAME box_benchmark SOURCES ${TOOLS_TESTS}/box_benchmark.cpp LIBS box_core tools_frame)
if(TARGET box_benchmark)
  target_include_directories(box_benchmark PRIVATE ${TOOLS_TESTS})
  target_compile_definitions(box_benchmark PRIVATE BOX_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
