// Linked into every test program: the environment the tests rely on, set before
// main (so child processes inherit it too), and the sanitizer settings, compiled
// in so that they hold however the program is started (ctest, by hand, a debugger).
#include <cstdlib>

#ifndef ORVO_TEST_PKI_DIR
#error "ORVO_TEST_PKI_DIR must be defined by the build"
#endif

extern "C" {
// Used only when the program is built with the sanitizers; harmless otherwise.
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0";
}
__attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "suppressions=" ORVO_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
}

namespace {
struct TestEnvironment {
  TestEnvironment() {
    // Values set from outside (a developer's shell) win.
    setenv("ORVO_TEST_PKI", ORVO_TEST_PKI_DIR, 0);
    setenv("ORVO_BUILD_DIR", ORVO_TEST_BUILD_DIR, 0);
    setenv("ORVO_SOURCE_DIR", ORVO_TEST_SOURCE_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
};
const TestEnvironment environment;
}  // namespace
