// The verifier set up through its API for tests that need no network: the
// CA list and CRL cache in a scratch folder, the test root and CA trusted, no
// CRL or OCSP checks, the date rules off; the settings go back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ProVer.h"
#include "TestSupport.h"
#include "text_support.h"

// The address sanitizer ends a process on a failed allocation instead of
// throwing: the tests of a real memory limit are built only without it.
#if defined(__SANITIZE_ADDRESS__)
#define ORVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_TEST_ASAN 1
#endif
#endif

namespace vtest {

// The API's report on input (with second, none when empty) into out, made in a
// child whose address space may grow by extra bytes only: the child's exit
// status (3: the limit could not be set; 4: an exception left the library,
// where a program would end), or minus the signal that ended it.
inline int verifyInLimitedChild(const std::string& input, const std::string& second, unsigned long long extra,
                                const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long kib = 0;
    while (std::getline(status, line))
      if (line.compare(0, 7, "VmSize:") == 0) kib = std::strtoull(line.c_str() + 7, nullptr, 10);
    struct rlimit l;
    l.rlim_cur = l.rlim_max = static_cast<rlim_t>(kib * 1024 + extra);
    if (setrlimit(RLIMIT_AS, &l) != 0) _exit(3);
    setOutput(const_cast<char*>(out.c_str()));
    try {
      verifyDocument(const_cast<char*>(input.c_str()), second.empty() ? nullptr : const_cast<char*>(second.c_str()),
                     false);
    } catch (...) {
      _exit(4);
    }
    _exit(0);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1000;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}


class OfflineVerifierTest : public testing::Test {
 protected:
  orvotest::TempDir dir;
  std::string logFile = dir.file("LOGproVer.log");
  void SetUp() override {
    ASSERT_TRUE(init(c(dir.path()), c(logFile), 0));
    setCheckCRL(false);
    setCheckCRLTS(false);
    setCheckCACRL(false);
    setUseOCSP(false);
    setCheckJuly2011Constraint(0);
    skipAugust2010ConstraintCheck(true);
    ASSERT_TRUE(addCACert(c(std::string(ORVO_TEST_PKI_DIR) + "/root.der")));
    ASSERT_TRUE(addCACert(c(std::string(ORVO_TEST_PKI_DIR) + "/ca.der")));
  }
  void TearDown() override {
    setCheckJuly2011Constraint(2);
    skipAugust2010ConstraintCheck(false);
    setCheckCRL(true);
    setCheckCRLTS(true);
    setCheckCACRL(true);
  }
};

}  // namespace vtest
