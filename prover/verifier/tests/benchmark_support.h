// Pieces of the verifier's benchmarks: the test PKI's files, shell steps that
// must succeed, and the size of the large inputs (ORVO_BENCH_MIB, else the
// benchmark's own default).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchChild.h"
#include "BenchScratch.h"
#include "ProVer.h"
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

// The library set up in a child, offline: CA list and CRL cache in the scratch
// folder, no CRL or OCSP checks.
inline void startOffline() {
  init(vtest::c(orvobench::scratch().path()), nullptr, 2);
  setCheckCRL(false);
  setCheckCACRL(false);
  setCheckCRLTS(false);
  setUseOCSP(false);
}

// 1 when the report says "OK" for a signer and "KO" for none, so a run that did
// not verify is seen; 0 otherwise.
inline long reportSaysOK(const std::string& report) {
  std::ifstream f(report);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return text.find("<status>OK</status>") != std::string::npos && text.find("<status>KO</status>") == std::string::npos;
}

// One verification of file (with its detached document when named) against the
// test CAs (the July 2011 rule off unless kept); the report's verdict as
// reportSaysOK gives it (-1 when a CA is not taken).
inline long verifyWithTestCAs(const std::string& file, const std::string& reportName = "report.xml",
                              bool keepJuly2011Rule = false, const std::string& document = "") {
  startOffline();
  if (!keepJuly2011Rule) setCheckJuly2011Constraint(0);
  if (!addCACert(vtest::c(pki("root.der"))) || !addCACert(vtest::c(pki("ca.der")))) return -1;
  const std::string report = orvobench::scratch().path() + "/" + reportName;
  setOutput(vtest::c(report));
  verifyDocument(vtest::c(file), document.empty() ? nullptr : vtest::c(document), false);
  return reportSaysOK(report);
}

// One child run's figures: its time, peak memory (with the start and the growth
// when the child measured its start), and the input's size.
inline void report(benchmark::State& state, const orvobench::ChildRun& r, unsigned long fileBytes) {
  state.SetIterationTime(r.seconds);
  state.counters["peakRSS_MiB"] = r.peakMiB;
  if (r.startMiB >= 0) {
    state.counters["startRSS_MiB"] = r.startMiB;
    state.counters["growth_MiB"] = r.peakMiB - r.startMiB;
  }
  state.counters["file_MiB"] = fileBytes / 1048576.0;
}

}  // namespace vbench
