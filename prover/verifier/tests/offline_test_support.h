// The verifier set up through its API for tests that need no network: the
// CA list and CRL cache in a scratch folder, the test root and CA trusted, no
// CRL or OCSP checks, the date rules off; the settings go back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ProVer.h"
#include "TestSupport.h"
#include "text_support.h"

namespace vtest {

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
