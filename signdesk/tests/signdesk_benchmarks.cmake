# signdesk's benchmarks (Release build with -DORVO_BENCHMARKS=ON, not in ctest),
# defined whether the tests are built or not.

# Folder signing of 1,000 files beside an openssl loop (Release build, not in ctest).
orvo_add_benchmark(NAME signdesk_multisign_benchmark SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signing/tests/multisign_benchmark.cpp LIBS signdesk_core)
if(TARGET signdesk_multisign_benchmark)
  target_compile_definitions(signdesk_multisign_benchmark PRIVATE SD_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# The batch signing program on 1 KiB and 200 MiB: time and peak memory (Release, not in ctest).
orvo_add_benchmark(NAME signdesk_sign_memory_benchmark SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signing/tests/sign_memory_benchmark.cpp LIBS signdesk_core)
if(TARGET signdesk_sign_memory_benchmark)
  target_compile_definitions(signdesk_sign_memory_benchmark PRIVATE SD_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SIGNDESK_SHARE_DIR="${ORVO_SHARE_DIR}")
endif()

# The result tables of a 1,000-signature envelope beside a row-by-row fill under
# a live-resizing header (Release build, offscreen, not in ctest).
orvo_add_benchmark(NAME signdesk_views_benchmark SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/views/tests/views_benchmark.cpp LIBS signdesk_core)
if(TARGET signdesk_views_benchmark)
  target_compile_definitions(signdesk_views_benchmark PRIVATE SD_BENCH_PKI_DIR="${ORVO_TEST_PKI}"
    SD_BENCH_SHARE_DIR="${ORVO_SHARE_DIR}")
  add_dependencies(signdesk_views_benchmark orvo_test_pki)
endif()
