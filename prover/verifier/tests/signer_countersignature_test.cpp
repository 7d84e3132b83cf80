// Countersignatures nested to any depth, through the API with the test root
// and CA trusted and no revocation sources: chains that
// make-countersignature-chains.sh writes at test time, each level checked by
// the script itself with python3-cryptography (openssl's command line checks
// no countersignature; `openssl cms -verify` judges the signer). Every
// verification runs in a worker thread with a small stack, as a desktop
// program's worker may have: the depth of a chain must not need a deeper
// native stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ProVer.h"
#include "TestSupport.h"
#include "offline_test_support.h"
#include "report_status_support.h"
#include "text_support.h"

namespace {

using vtest::c;
using vtest::readText;

const char* const kPastTheLimit = "KO: Busta crittografica non conforme alla normativa vigente";  // 5228
const size_t kSmallStack = 256 * 1024;

std::string pki(const std::string& name) { return std::string(ORVO_TEST_PKI_DIR) + "/" + name; }

struct Job {
  std::string input, report;
};

void* verifyJob(void* p) {
  Job* job = static_cast<Job*>(p);
  setOutput(c(job->report));
  setFlatOutput(0);
  verifyDocument(c(job->input), nullptr, false);
  return nullptr;
}

class Countersignatures : public vtest::OfflineVerifierTest {
 protected:
  std::string chains = dir.path() + "/chains";
  std::map<std::string, std::vector<std::string>> script;  // the script's verdict on each level

  void make(const std::vector<std::string>& specs) {
    std::string command = "bash '" + std::string(CHAIN_SCRIPT) + "' '" + pki("") + "' '" + chains + "'";
    for (const std::string& s : specs) command += " " + s;
    orvotest::CommandResult r = orvotest::run(command, true);
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream in(chains + "/verdicts.txt");
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string name, verdict;
      words >> name;
      while (words >> verdict) script[name].push_back(verdict);
    }
  }
  std::string input(const std::string& spec) const { return chains + "/chain-" + spec + ".p7m"; }

  // The report of the file's verification in a thread with a 256 KiB stack.
  std::string verifyInSmallThread(const std::string& path) {
    Job job{path, dir.file("report.xml")};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    EXPECT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
    pthread_t thread;
    EXPECT_EQ(pthread_create(&thread, &attr, verifyJob, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return readText(job.report);
  }

  static bool openssl(const std::string& path) {
    return orvotest::run("OPENSSL_CONF=/dev/null openssl cms -verify -binary -inform DER -in '" + path +
                             "' -CAfile '" + pki("chain.pem") + "' -out /dev/null >/dev/null 2>&1",
                         true)
               .status == 0;
  }
};

}  // namespace

// Chains of each depth up to the limit on countersigners in an envelope
// (1,000) verify level by level as the script judges them, each level's
// element inside the one it countersigns; the level that does not fit gets
// the limit's code, never a failed signature. k: the signer and every level
// named by key identifier (a version 3 envelope).
TEST_F(Countersignatures, ChainsAreFollowedToTheLimitBesideTheScript) {
  const int limit = 1000;
  const std::vector<std::string> specs = {"24", "25", "30", "100", "1000", "1001", "25k", "1001k"};
  make(specs);
  for (const std::string& spec : specs) {
    SCOPED_TRACE("chain " + spec);
    const int depth = std::stoi(spec);
    EXPECT_TRUE(openssl(input(spec))) << "openssl's verdict on the signer";
    const std::vector<std::string>& theirs = script["chain-" + spec + ".p7m"];
    ASSERT_EQ(theirs.size(), static_cast<size_t>(depth));
    std::string report = verifyInSmallThread(input(spec));
    ASSERT_NE(report.find("</proVer>"), std::string::npos) << report.substr(0, 2000);
    EXPECT_EQ(vtest::statuses(report, "signer"), std::vector<std::string>{"OK"});
    std::vector<vtest::ElementStatus> got = vtest::elementStatuses(report, "countersigner");
    ASSERT_EQ(got.size(), static_cast<size_t>(depth <= limit ? depth : limit + 1));
    for (size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE("level " + std::to_string(k + 1));
      EXPECT_EQ(got[k].depth, static_cast<int>(k + 1)) << "inside the level it countersigns";
      if (k < static_cast<size_t>(limit)) {
        EXPECT_EQ(got[k].status, theirs[k]);
        if (got[k].status != theirs[k]) break;
      } else {
        EXPECT_EQ(theirs[k], "OK");
        EXPECT_EQ(got[k].status, kPastTheLimit);
      }
    }
    if (depth > limit) {
      EXPECT_EQ(getErrorCode(), 5228u);
    }
  }
}

// A signer whose own signature does not verify is refused for it and its
// countersigners (good ones, over the signature value as it stands) are
// still examined, each in its element, as after every other refusal.
TEST_F(Countersignatures, ARefusedSignatureKeepsItsCountersigners) {
  make({"2f"});
  EXPECT_FALSE(openssl(input("2f")));
  std::string report = verifyInSmallThread(input("2f"));
  EXPECT_EQ(vtest::statuses(report, "signer"), std::vector<std::string>{"KO: Firma non verificata"});  // 5200
  EXPECT_EQ(vtest::statuses(report, "countersigner"), script["chain-2f.p7m"]);
  EXPECT_EQ(script["chain-2f.p7m"], std::vector<std::string>(2, "OK"));
}
