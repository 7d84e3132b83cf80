// Pieces of the verifier's benchmarks: the test PKI's files, shell steps that
// must succeed, and the size of the large inputs (ORVO_BENCH_MIB, else the
// benchmark's own default).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "text_support.h"

namespace vbench {

inline std::string pki(const char* f) { return std::string(ORVO_BENCH_PKI_DIR) + "/" + f; }

// Runs a shell step of the set-up; a failing one ends the program.
inline void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(2);
  }
}

inline unsigned long largeMiB(unsigned long fallback = 200) {
  const char* v = std::getenv("ORVO_BENCH_MIB");
  return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

}  // namespace vbench
