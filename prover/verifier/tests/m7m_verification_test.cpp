// The .m7m container through the document verifier: a container written by
// the card library's writer whose envelope part is Base64 text, stamped over
// that text (and python.m7m, stamped over the envelope's DER) with the real
// checks, beside openssl ts; malformed containers with the codes they get; and
// an allocation that fails while a container, an envelope or a time stamp is
// verified, which ends in the report's 5183, never in an abort (injected, and
// under a real memory limit where the build has no address sanitizer).
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "TsContainers.h"
#include "offline_test_support.h"
#include "report_status_support.h"
#include "verifier_test_support.h"

using orvotest::TempDir;
using namespace vtest;

namespace {

std::string pki(const std::string& name) { return std::string(ORVO_TEST_PKI_DIR) + "/" + name; }

void sh(const std::string& command) {
  orvotest::CommandResult r = orvotest::run("set -e; export OPENSSL_CONF=/dev/null; " + command, true);
  ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
}

// A time-stamp reply by the test TSA over file, as base64 text.
std::string stampOver(const TempDir& dir, const std::string& file) {
  sh("cd '" + dir.path() + "' && sed -e \"s|^serial = .*|serial = " + dir.path() + "/tsaserial|\" '" +
     pki("tsa.cnf") + "' > tsa.cnf && echo 01 > tsaserial && openssl ts -query -data '" + file +
     "' -sha256 -cert -out q.tsq && openssl ts -reply -config tsa.cnf -queryfile q.tsq -out r.tsr 2>/dev/null");
  return base64File(dir.file("r.tsr"));
}

std::string apiReport(const TempDir& dir, const std::string& input) {
  std::string out = dir.file("report.xml");
  setOutput(c(out));
  verifyDocument(c(input), nullptr, false);
  return readText(out);
}

class M7MVerification : public OfflineVerifierTest {};

}  // namespace

TEST_F(M7MVerification, StampOverTheTextAndOverTheEnvelope) {
  // kvMakeMIME with the flag copies the Base64 envelope file as it is; the
  // stamp covers that text. python.m7m's stamp covers the envelope's DER.
  std::string text = fixture("attached-b64.p7m");
  std::string reply = stampOver(dir, text);
  std::string m7m = dir.file("text.m7m");
  ASSERT_EQ(kvMakeMIME(m7m.c_str(), text.c_str(), reply.c_str(), static_cast<long>(reply.size()), "orvo-1", true), 0);
  orvotest::CommandResult peer =
      orvotest::run("openssl ts -verify -in '" + dir.file("r.tsr") + "' -data '" + text + "' -CAfile '" +
                        pki("chain.pem") + "' -untrusted '" + pki("tsa.pem") + "'",
                    true);
  EXPECT_EQ(peer.status, 0) << peer.output;
  for (const std::string& input : {m7m, fixture("python.m7m")}) {
    SCOPED_TRACE(input);
    std::string r = apiReport(dir, input);
    EXPECT_EQ(verdicts(r, "timeStamp"), std::vector<std::string>({"OK"})) << r;
    EXPECT_EQ(verdicts(r, "signer"), std::vector<std::string>({"OK"})) << r;
  }
  // A stamp over other text is refused (the imprint is checked, not skipped).
  std::string other = stampOver(dir, fixture("doc.txt"));
  ASSERT_EQ(kvMakeMIME(m7m.c_str(), text.c_str(), other.c_str(), static_cast<long>(other.size()), "orvo-1", true), 0);
  std::string r = apiReport(dir, m7m);
  EXPECT_EQ(verdicts(r, "timeStamp"), std::vector<std::string>({"KO"})) << r;
}

namespace {

// python.m7m's text with what edit does to it.
std::string edited(const TempDir& dir, const std::string& name, void (*edit)(std::string&)) {
  std::string t = readText(fixture("python.m7m"));
  edit(t);
  std::string path = dir.file(name);
  orvotest::writeFile(path, t);
  return path;
}

}  // namespace

TEST(M7MContainers, MalformedContainersKeepTheirCodes) {
  struct Case {
    const char* name;
    void (*edit)(std::string&);
    unsigned long code;  // the envelope's refusal, after the stamp's
    const char* text;
  } cases[] = {
      // A Base64 group left open in the middle of the envelope's text.
      {"truncated-b64.m7m", [](std::string& t) { t.erase(t.find("\nMII") + 40, 1); }, 5123,
       "Il file non contiene una busta PKCS#7"},
      // The envelope's text cut, and the file with it.
      {"cut.m7m", [](std::string& t) { t.resize(t.find("\nMII") + 200); }, 5123,
       "Il file non contiene una busta PKCS#7"},
      // No boundary named: no part is found.
      {"no-boundary.m7m", [](std::string& t) {
         size_t b = t.find("boundary=");
         t.erase(b, t.find('\n', b) - b);
       },
       5123, "Il file non contiene una busta PKCS#7"},
      // The boundary lines do not match the one named.
      {"other-boundary.m7m", [](std::string& t) {
         size_t b = t.find("boundary=\"") + 10;
         t.insert(b, "x");
       },
       5123, "Il file non contiene una busta PKCS#7"},
  };
  Device d;
  TempDir dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DocVerifier v(&d.device, nullptr);
    Outcome o = verify(v, edited(dir, k.name, k.edit), nullptr, false, dir);
    EXPECT_EQ(o.check, "");
    EXPECT_EQ(o.code, k.code) << o.text;
    EXPECT_NE(o.text.find(std::string("<errorMessage>") + k.text + "</errorMessage>"), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("<status>OK</status>"), std::string::npos) << o.text;
    EXPECT_EQ(verdicts(o.text, "timeStamp"), std::vector<std::string>({"KO"})) << o.text;
  }
}


TEST(M7MContainers, AFailedAllocationIsReported) {
  Device d;
  TempDir dir;
  struct Case {
    const char* input;
    const char* document;
    bool stamp, signer;
  } cases[] = {{"python.m7m", nullptr, true, false},
               {"python.m7m", nullptr, false, true},
               {"attached.p7m", nullptr, false, true},
               {"doc.tsr", "doc.txt", true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.input) + (k.stamp ? " stamp" : " signer"));
    StarvedVerifier v(&d.device, nullptr);
    v.starveStamp = k.stamp;
    v.starveSigner = k.signer;
    std::string document = k.document ? fixture(k.document) : "";
    Outcome o = verify(v, fixture(k.input), k.document ? document.c_str() : nullptr, false, dir);
    EXPECT_EQ(o.check, "");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.code, 5183u);
    EXPECT_NE(o.text.find("<errorMessage>Memoria virtuale esaurita</errorMessage>"), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("<status>OK</status>"), std::string::npos) << o.text;
    // The same verifier goes on as before with the next file.
    v.starveStamp = v.starveSigner = false;
    v.calls.clear();
    o = verify(v, fixture("python.m7m"), nullptr, false, dir);
    EXPECT_EQ(o.result, 1) << o.text;
    EXPECT_EQ(v.calls, std::vector<std::string>({"TSR-", "PKCS7"}));
    EXPECT_EQ(o.text.find("Memoria virtuale esaurita"), std::string::npos) << o.text;
  }
}

// The address sanitizer ends the process on a failed allocation instead of
// throwing: the test is built only without it (the test command runs it in a
// Release build of its own).
#ifndef ORVO_TEST_ASAN
TEST_F(M7MVerification, UnderAMemoryLimit) {
  // A 64 MiB envelope as Base64 text in its container, verified in a child
  // whose address space cannot hold the decoded envelope.
  std::string text = dir.file("big-b64.p7m");
  sh("head -c 64M /dev/zero | openssl cms -sign -binary -nodetach -md sha256 -signer '" + pki("signer.pem") +
     "' -inkey '" + pki("signer.key") + "' -outform DER | openssl base64 > '" + text + "'");
  std::string reply = base64File(fixture("attached.p7m.tsr"));
  std::string m7m = dir.file("big.m7m");
  ASSERT_EQ(kvMakeMIME(m7m.c_str(), text.c_str(), reply.c_str(), static_cast<long>(reply.size()), "orvo-1", true), 0);
  std::string out = dir.file("limited.xml");
  ASSERT_EQ(verifyInLimitedChild(m7m, "", 32ull << 20, out), 0) << "the child's exit status, or minus its signal";
  std::string r = readText(out);
  EXPECT_NE(r.find("<errorMessage>Memoria virtuale esaurita</errorMessage>"), std::string::npos) << r;
  // Without the limit the same file is read through.
  r = apiReport(dir, m7m);
  EXPECT_EQ(r.find("Memoria virtuale esaurita"), std::string::npos) << r;
  EXPECT_EQ(verdicts(r, "signer"), std::vector<std::string>({"OK"})) << r;
}
#endif
