// A shared library that loads like a PKCS#11 module but has no C_GetFunctionList.
extern "C" __attribute__((visibility("default"))) int kvtest_not_a_module() { return 42; }
