// Small text helpers of the verifier's tests and benchmarks: a file's text, how
// often a text occurs, and the writable char* the library's C interface takes.
#pragma once

#include <string>

#include "TestSupport.h"

namespace vtest {

inline std::string readText(const std::string& path) {
  orvotest::Bytes b = orvotest::readFile(path);
  return std::string(b.begin(), b.end());
}

inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline char* c(const std::string& s) { return const_cast<char*>(s.c_str()); }

}  // namespace vtest
