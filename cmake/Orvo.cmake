# Build rules shared by every component of the suite.

set(ORVO_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(ORVO_WERROR)
  list(APPEND ORVO_WARNINGS -Werror)
endif()

if(ORVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ORVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVO_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Our own targets get the warnings; outside headers are included as system headers.
function(orvo_target_warnings target)
  target_compile_options(${target} PRIVATE ${ORVO_WARNINGS})
endfunction()

# The environment every test program sees is compiled into it
# (tests/support/TestEnvironment.cpp): where the test PKI lies, where the source
# and build trees are, Qt's offscreen platform, and the sanitizer settings.
set(ORVO_TEST_PKI ${CMAKE_BINARY_DIR}/pki)
set(ORVO_TEST_ENV_SOURCE ${CMAKE_SOURCE_DIR}/tests/support/TestEnvironment.cpp)
set(ORVO_TEST_ENV_DEFINITIONS
  ORVO_TEST_PKI_DIR="${ORVO_TEST_PKI}"
  ORVO_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
  ORVO_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  ORVO_LSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/.ci/lsan.supp")

# orvo_test_environment(target): gives a test program of its own making the same
# environment as orvo_add_test's.
function(orvo_test_environment target)
  target_sources(${target} PRIVATE ${ORVO_TEST_ENV_SOURCE})
  target_compile_definitions(${target} PRIVATE ${ORVO_TEST_ENV_DEFINITIONS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endfunction()

# orvo_add_test(NAME n SOURCES s... [LIBS l...] [LABELS peer ...] [TIMEOUT secs])
# One GoogleTest program; its cases are listed by CTest one by one.
function(orvo_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ORVO_TESTS OR ORVO_FUZZ)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  orvo_target_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_dependencies(${T_NAME} orvo_test_pki)
  orvo_test_environment(${T_NAME})
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # A test named Child* is the child process another test of the file starts
  # (under faketime, for instance): it is left out of the test list.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST TEST_FILTER "-*.Child*" PROPERTIES ${props})
endfunction()

# orvo_add_fuzzer(NAME n SOURCES s... LIBS l... CORPUS dir)
# A libFuzzer target, built only in the ORVO_FUZZ configuration; .ci runs it for
# a short fixed time on its seed corpus.
function(orvo_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVO_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_property(GLOBAL APPEND PROPERTY ORVO_FUZZERS "${F_NAME}|${F_CORPUS}")
endfunction()

# orvo_add_benchmark(NAME n SOURCES s... LIBS l...)
# A Google Benchmark program, built with ORVO_BENCHMARKS whether the tests are
# built or not (the test PKI and the test support headers are there either way);
# the fuzz build, which builds only libproVer and the fuzz targets, has none.
# Callers set further properties under if(TARGET n).
function(orvo_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVO_BENCHMARKS OR ORVO_FUZZ)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(${B_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endfunction()

# The test PKI (roots, intermediates, signers, TSA, OCSP signer, CRLs and
# signed samples), made once per build by openssl.
function(orvo_make_test_pki)
  set(script ${CMAKE_SOURCE_DIR}/tests/pki/make-pki.sh)
  add_custom_command(
    OUTPUT ${ORVO_TEST_PKI}/.stamp
    COMMAND bash ${script} ${ORVO_TEST_PKI}
    DEPENDS ${script}
    COMMENT "Making the test PKI"
    VERBATIM)
  add_custom_target(orvo_test_pki ALL DEPENDS ${ORVO_TEST_PKI}/.stamp)
endfunction()
