// The signer and time-stamp verdicts against openssl's on the same inputs
// (make-signer-fixtures.sh): with the date rules and revocation checks off and
// the test root and CA trusted, each signer's status in the report equals
// `openssl cms -verify` on the envelope, and each time stamp's status equals
// `openssl ts -verify`. Rows where this library is stricter than openssl give
// the library's code and say why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProVer.h"
#include "TestSupport.h"

using orvotest::TempDir;

namespace {

std::string fixture(const std::string& name) { return std::string(SIGNER_FIXTURES_DIR) + "/" + name; }
std::string pki(const std::string& name) { return std::string(ORVO_TEST_PKI_DIR) + "/" + name; }
char* c(const std::string& s) { return const_cast<char*>(s.c_str()); }

std::string readText(const std::string& path) {
  orvotest::Bytes b = orvotest::readFile(path);
  return std::string(b.begin(), b.end());
}

// The status of each element named parent (signer, timeStamp), in report
// order, with the reason of a refusal ("KO: text").
std::vector<std::string> statuses(const std::string& report, const std::string& parent) {
  std::vector<std::string> out;
  const std::string open = "<" + parent, close = "</" + parent + ">";
  for (size_t at = report.find(open); at != std::string::npos; at = report.find(open, at + 1)) {
    char after = at + open.size() < report.size() ? report[at + open.size()] : 0;
    if (after != ' ' && after != '>') continue;
    size_t end = report.find(close, at);
    if (end == std::string::npos) {
      out.push_back("?");
      break;
    }
    // The parent's own status is its last direct status: nested elements
    // (countersigners, signature time stamps) close before it.
    size_t s = report.rfind("<status>", end);
    if (s == std::string::npos || s < at) {
      out.push_back("?");
      continue;
    }
    std::string status = report.substr(s + 8, report.find('<', s + 8) - s - 8);
    // A refusal names its reason: the last message before the status.
    size_t m = report.rfind("<errorMessage>", s);
    if (status != "OK" && m != std::string::npos && m > at)
      status += ": " + report.substr(m + 14, report.find('<', m + 14) - m - 14);
    out.push_back(status);
  }
  return out;
}

std::string openssl(const std::string& args) {
  return orvotest::run("OPENSSL_CONF=/dev/null openssl " + args + " >/dev/null 2>&1", true).status == 0 ? "OK"
                                                                                                      : "KO";
}

class SignerPeer : public testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    ASSERT_TRUE(init(c(dir.path()), nullptr, 0));
    setCheckCRL(false);
    setCheckCRLTS(false);
    setCheckCACRL(false);
    setUseOCSP(false);
    setCheckJuly2011Constraint(0);
    skipAugust2010ConstraintCheck(true);
    ASSERT_TRUE(addCACert(c(pki("root.der"))));
    ASSERT_TRUE(addCACert(c(pki("ca.der"))));
  }
  void TearDown() override {
    setCheckJuly2011Constraint(2);
    skipAugust2010ConstraintCheck(false);
    setCheckCRL(true);
    setCheckCRLTS(true);
    setCheckCACRL(true);
  }
  std::string verify(const std::string& input, const char* document, unsigned char* result) {
    std::string report = dir.file("pvlog.xml");
    setOutput(c(report));
    setFlatOutput(0);
    std::string doc = document ? fixture(document) : "";
    *result = verifyDocument(c(fixture(input)), document ? c(doc) : nullptr, false);
    return readText(report);
  }
};

}  // namespace

TEST_F(SignerPeer, EnvelopesAgreeWithOpenssl) {
  struct Row {
    const char* input;
    const char* content;            // detached document
    std::vector<std::string> ours;  // each signer's status, in order
    bool stricter;                  // openssl accepts what this library refuses
  } rows[] = {
      {"default.p7m", nullptr, {"OK"}, false},
      {"cades.p7m", nullptr, {"OK"}, false},
      {"cades-sha1.p7m", nullptr, {"OK"}, false},
      {"keyid.p7m", nullptr, {"OK"}, false},
      {"detached.p7s", "doc.txt", {"OK"}, false},
      {"noattr.p7m", nullptr, {"OK"}, false},
      {"sha384.p7m", nullptr, {"OK"}, false},
      {"flipped-sig.p7m", nullptr, {"KO: Firma non verificata"}, false},                       // 5200
      {"wrong-md.p7m", nullptr, {"KO: Digest in authenticatedAttrs non corretto"}, false},     // 5186
      // openssl takes digitalSignature for signing; a signature here needs
      // nonRepudiation, which the authentication certificate lacks (5129).
      {"two.p7m", nullptr, {"OK", "KO: Chiave non abilitata alla firma"}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    std::string peer = openssl("cms -verify -binary -inform DER -in '" + fixture(r.input) + "'" +
                               (r.content ? " -content '" + fixture(r.content) + "'" : std::string()) +
                               " -CAfile '" + pki("chain.pem") + "' -out /dev/null");
    unsigned char result = 0;
    std::string text = verify(r.input, r.content, &result);
    std::vector<std::string> got = statuses(text, "signer");
    EXPECT_EQ(got, r.ours) << text;
    bool allOK = true;
    for (const std::string& s : r.ours) allOK = allOK && s == "OK";
    // openssl judges the envelope: OK when every signer verifies.
    EXPECT_EQ(peer, allOK || r.stricter ? "OK" : "KO") << "openssl's verdict";
  }
}

TEST_F(SignerPeer, TimeStampsAgreeWithOpenssl) {
  struct Row {
    const char* input;
    const char* peerArgs;
    const char* ours;
  } rows[] = {
      {"doc.tsr", "", "OK"},
      {"doc.tst", " -token_in", "OK"},
      {"doc-sha1.tsr", "", "OK"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    std::string peer = openssl("ts -verify" + std::string(r.peerArgs) + " -in '" + fixture(r.input) + "' -data '" +
                               fixture("doc.txt") + "' -CAfile '" + pki("chain.pem") + "'");
    unsigned char result = 0;
    std::string text = verify(r.input, "doc.txt", &result);
    std::vector<std::string> got = statuses(text, "timeStamp");
    ASSERT_FALSE(got.empty()) << text;
    EXPECT_EQ(got.back(), r.ours) << text;
    EXPECT_EQ(peer, r.ours);
  }
}

// With the date rules on, envelopes that openssl accepts are refused where the
// rules ask more: strong mode wants SHA-256 with signingCertificateV2, and a
// SHA-1 signature from a certificate issued after June 2011 is refused; a
// SHA-1 time stamp whose TSA certificate is younger than August 2010 too.
TEST_F(SignerPeer, DateRulesAreStricterThanOpenssl) {
  setCheckJuly2011Constraint(2);
  skipAugust2010ConstraintCheck(false);
  struct Row {
    const char* input;
    const char* document;
    const char* parent;
    const char* ours;
  } rows[] = {
      {"cades.p7m", nullptr, "signer", "OK"},
      {"default.p7m", nullptr, "signer", "KO: Busta crittografica non conforme alla normativa vigente"},  // 5228
      {"sha384.p7m", nullptr, "signer", "KO: Busta crittografica non conforme alla normativa vigente"},   // 5228
      {"cades-sha1.p7m", nullptr, "signer", "KO: Firma non valida in quanto apposta dopo il 30 giugno 2011"},  // 5223
      {"doc.tsr", "doc.txt", "timeStamp", "OK"},
      {"doc-sha1.tsr", "doc.txt", "timeStamp", "KO: Marca Temporale non conforme alle regole tecniche DigitPA"},  // 5225
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    unsigned char result = 0;
    std::string text = verify(r.input, r.document, &result);
    std::vector<std::string> got = statuses(text, r.parent);
    ASSERT_FALSE(got.empty()) << text;
    EXPECT_EQ(got.back(), r.ours);
  }
}
