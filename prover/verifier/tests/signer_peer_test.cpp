// The signer and time-stamp verdicts against openssl's on the same inputs
// (make-signer-fixtures.sh): with the date rules and revocation checks off and
// the test root and CA trusted, each signer's status in the report equals
// `openssl cms -verify` on the envelope, and each time stamp's status equals
// `openssl ts -verify`. Rows where this library is stricter than openssl give
// the library's code and say why. Beside them: countersignatures (against the
// fixture script's own check), signature time stamps, bad input, CRL checks
// through the HTTP peer, and the date rules at their instants on the
// back-dated branch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ProVer.h"
#include "offline_test_support.h"
#include "report_status_support.h"
#include "TestSupport.h"
#include "text_support.h"
#include "trust_test_support.h"

using orvotest::TempDir;

namespace {

using vtest::c;
using vtest::readText;
using vtest::statuses;

std::string fixture(const std::string& name) { return std::string(SIGNER_FIXTURES_DIR) + "/" + name; }
std::string interop(const std::string& name) { return std::string(INTEROP_FIXTURES_DIR) + "/" + name; }
std::string pki(const std::string& name) { return std::string(ORVO_TEST_PKI_DIR) + "/" + name; }

// Where the element opened at `at` closes (the position of its end tag),
// counting nested elements of the same name.
size_t closeOf(const std::string& report, size_t at, const std::string& name) {
  const std::string open = "<" + name, close = "</" + name + ">";
  int depth = 1;
  size_t i = at + 1;
  while (true) {
    size_t o = report.find(open, i), c = report.find(close, i);
    if (c == std::string::npos) return std::string::npos;
    bool opens = o != std::string::npos && o < c && (report[o + open.size()] == ' ' || report[o + open.size()] == '>');
    if (o != std::string::npos && o < c && !opens) {
      i = o + 1;
      continue;
    }
    if (opens) {
      ++depth;
      i = o + 1;
    } else {
      if (--depth == 0) return c;
      i = c + 1;
    }
  }
}

std::string openssl(const std::string& args) {
  return orvotest::run("OPENSSL_CONF=/dev/null openssl " + args + " >/dev/null 2>&1", true).status == 0 ? "OK"
                                                                                                      : "KO";
}

// The offline set-up, with the back-dated test CAs trusted as well.
class SignerPeer : public vtest::OfflineVerifierTest {
 protected:
  void SetUp() override {
    vtest::OfflineVerifierTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(addCACert(c(fixture("bd/root.der"))));
    ASSERT_TRUE(addCACert(c(fixture("bd/ca.der"))));
  }
  void TearDown() override {
    setVerificationTime(nullptr);
    vtest::OfflineVerifierTest::TearDown();
  }
  std::string verify(const std::string& input, const char* document, unsigned char* result) {
    std::string report = dir.file("pvlog.xml");
    setOutput(c(report));
    setFlatOutput(0);
    std::string doc = document ? fixture(document) : "";
    std::string in = input[0] == '/' ? input : fixture(input);
    *result = verifyDocument(c(in), document ? c(doc) : nullptr, false);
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
    const char* peerArgs;           // more options of openssl's verify
  } rows[] = {
      {"default.p7m", nullptr, {"OK"}, false, nullptr},
      {"cades.p7m", nullptr, {"OK"}, false, nullptr},
      {"cades-sha1.p7m", nullptr, {"OK"}, false, nullptr},
      {"keyid.p7m", nullptr, {"OK"}, false, nullptr},
      {"detached.p7s", "doc.txt", {"OK"}, false, nullptr},
      {"noattr.p7m", nullptr, {"OK"}, false, nullptr},
      {"sha384.p7m", nullptr, {"OK"}, false, nullptr},
      {"flipped-sig.p7m", nullptr, {"KO: Firma non verificata"}, false, nullptr},                       // 5200
      {"wrong-md.p7m", nullptr, {"KO: Digest in authenticatedAttrs non corretto"}, false, nullptr},     // 5186
      // openssl takes digitalSignature for signing; a signature here needs
      // nonRepudiation, which the authentication certificate lacks (5129).
      {"two.p7m", nullptr, {"OK", "KO: Chiave non abilitata alla firma"}, true, nullptr},
      // Written over openssl's envelopes (the script's Python): the signer
      // under a countersignature or a signature time stamp, its certificate
      // after an attribute certificate of the set.
      {"countersigned.p7m", nullptr, {"OK"}, false, nullptr},
      {"keyid-countersigned.p7m", nullptr, {"OK"}, false, nullptr},
      {"sigstamp.p7m", nullptr, {"OK"}, false, nullptr},
      {"attrcert-first.p7m", nullptr, {"OK"}, false, " -cades"},
      {"many-certs.p7m", nullptr, {"OK"}, false, nullptr},  // 250 certificates, the signer's last
      {"ess-other.p7m", nullptr, {"KO: L'attributo SigningCertificateV2 non identifica il firmatario"}, false,
       " -cades"},  // 5213
      {"ess-uri.p7m", nullptr, {"KO: L'attributo SigningCertificateV2 non identifica il firmatario"}, false,
       " -cades"},  // 5213: the ESS issuer is no directoryName
      {"empty-md.p7m", nullptr, {"KO: Digest in authenticatedAttrs non corretto"}, false, nullptr},  // 5186
      // openssl checks no signature time stamp (its token is judged below).
      {"sigstamp-other.p7m", nullptr, {"KO: Marca Temporale non valida"}, true, nullptr},  // 5167
      // openssl reads no signingTime.
      {"bad-signingtime.p7m", nullptr, {"KO: Data firma con formato non corretto"}, true, nullptr},  // 5194
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    std::string peer = openssl("cms -verify -binary -inform DER -in '" + fixture(r.input) + "'" +
                               (r.content ? " -content '" + fixture(r.content) + "'" : std::string()) +
                               " -CAfile '" + pki("chain.pem") + "' -out /dev/null" +
                               (r.peerArgs ? r.peerArgs : ""));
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

// Envelopes in the forms other programs write (make-interop-fixtures.sh):
// BER lengths down to the CRL set and constructed content segments, EC
// certificates beside the RSA signer, an EC or RSA-PSS signer, and a
// certificate whose extended key usage is time stamping only. Each signer's
// status beside openssl's verdict on the envelope; an EC key stays refused
// (the key table knows RSA only) and RSA-PSS is outside the verified
// algorithms: those rows are stricter than openssl.
TEST_F(SignerPeer, OtherWritersFormsAgreeWithOpenssl) {
  const std::string ec = "KO: Certificato del Firmatario non conforme allo standard X.509";  // 5185
  struct Row {
    const char* input;
    std::vector<std::string> ours;  // each signer's status, in any order
    bool stricter;
  } rows[] = {
      {"cades.p7m", {"OK"}, false},
      {"crls.p7m", {"OK"}, false},
      {"crls-indef.p7m", {"OK"}, false},
      {"keyid-crls.p7m", {"OK"}, false},
      {"keyid-crls-indef.p7m", {"OK"}, false},
      {"nested-octets.p7m", {"OK"}, false},
      {"ec-unused.p7m", {"OK"}, false},
      {"ec-signer.p7m", {ec}, true},
      {"rsa-ec.p7m", {"OK", ec}, true},
      // The table's text for an algorithm the library does not implement.
      {"pss.p7m", {"KO: Algoritmo di digest non implementato"}, true},  // 5154
      {"tsa-signer.p7m", {"KO: Chiave non abilitata alla firma"}, false},  // 5129
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    std::string peer = openssl("cms -verify -binary -inform DER -in '" + interop(r.input) + "' -CAfile '" +
                               pki("chain.pem") + "' -out /dev/null");
    unsigned char result = 0;
    std::string text = verify(interop(r.input), nullptr, &result);
    // openssl writes the signer infos in the order of their DER encodings.
    std::vector<std::string> got = statuses(text, "signer"), want = r.ours;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << text;
    bool allOK = true;
    for (const std::string& s : r.ours) allOK = allOK && s == "OK";
    EXPECT_EQ(peer, allOK || r.stricter ? "OK" : "KO") << "openssl's verdict";
    EXPECT_EQ(text.find("Il file non contiene una busta PKCS#7"), std::string::npos) << text;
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

// Countersignatures (openssl's command line checks none: the fixture script
// checked its own with python3-cryptography, countersigners.txt): each
// countersigner agrees with the script, nests inside what it countersigns, and
// a failing one has its own status while its signer's stays the signer's.
TEST_F(SignerPeer, CountersignersAgreeWithTheScript) {
  std::map<std::string, std::vector<std::string>> script;
  std::ifstream in(fixture("countersigners.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name, verdict;
    words >> name;
    while (words >> verdict) script[name].push_back(verdict);
  }
  struct Row {
    const char* input;
    std::vector<std::string> countersigners;  // in report order
  } rows[] = {
      {"countersigned.p7m", {"OK"}},
      {"countersigned2.p7m", {"OK", "OK"}},
      {"countersigned-flipped.p7m", {"KO: Firma non verificata"}},  // 5200
      {"keyid-countersigned.p7m", {"OK"}},
      // Thirty levels, each countersigning the one before it: every one is
      // followed (signer_countersignature_test goes to the limit).
      {"countersigned-deep.p7m", std::vector<std::string>(30, "OK")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    unsigned char result = 0;
    std::string text = verify(r.input, nullptr, &result);
    EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"OK"}) << text;
    std::vector<std::string> got = statuses(text, "countersigner");
    EXPECT_EQ(got, r.countersigners) << text;
    std::vector<std::string> theirs;
    for (const std::string& g : got) theirs.push_back(g == "OK" ? "OK" : "KO");
    EXPECT_EQ(theirs, script[r.input]) << "the script's own check";
    // A countersigner lies inside the element of what it countersigns.
    size_t signer = text.find("<signer"), first = text.find("<countersigner");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, closeOf(text, signer, "signer"));
    if (got.size() == 2) {
      EXPECT_LT(text.find("<countersigner", first + 1), closeOf(text, first, "countersigner"));
    }
    if (r.countersigners.size() > 2) {
      std::vector<int> depths;
      for (const vtest::ElementStatus& e : vtest::elementStatuses(text, "countersigner")) depths.push_back(e.depth);
      std::vector<int> chain;
      for (size_t k = 1; k <= r.countersigners.size(); ++k) chain.push_back(static_cast<int>(k));
      EXPECT_EQ(depths, chain) << "each level inside the one before it";
    }
  }
}

// A countersignature that must not be followed: a value that is no SignerInfo
// is a failing countersigner.
TEST_F(SignerPeer, CountersignaturesThatAreNotFollowed) {
  unsigned char result = 0;
  std::string text = verify("countersigned-bad.p7m", nullptr, &result);
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"OK"}) << text;
  EXPECT_EQ(statuses(text, "countersigner"), std::vector<std::string>{"KO: Firma non verificata"}) << text;
  EXPECT_NE(text.find("</proVer>"), std::string::npos);
}

// Signature time stamps: the token inside the envelope is judged as
// `openssl ts -verify -token_in` judges it over the signature value.
TEST_F(SignerPeer, SignatureTimeStampsAgreeWithOpensslTs) {
  struct Row {
    const char* input;
    const char* token;
    const char* stamp;   // the signatureTimeStamp's status
    const char* signer;  // the signer's
  } rows[] = {
      {"sigstamp.p7m", "sigstamp.tst", "OK", "OK"},
      {"sigstamp-other.p7m", "sigstamp-other.tst", "KO: Marca Temporale non valida", "KO: Marca Temporale non valida"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    std::string peer = openssl("ts -verify -token_in -in '" + fixture(r.token) + "' -data '" + fixture("cades.sig") +
                               "' -CAfile '" + pki("chain.pem") + "'");
    unsigned char result = 0;
    std::string text = verify(r.input, nullptr, &result);
    EXPECT_EQ(statuses(text, "signatureTimeStamp"), std::vector<std::string>{r.stamp}) << text;
    EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{r.signer}) << text;
    EXPECT_EQ(peer, std::string(r.stamp) == "OK" ? "OK" : "KO");
    // The stamp's genTime is the signer's reference time: no verification
    // time is written for it.
    if (std::string(r.stamp) == "OK") {
      EXPECT_EQ(text.find("<verificationTime>"), std::string::npos) << text;
    }
  }
}

// Bad input: each broken form gets its code in the element it concerns and a
// whole report, never a crash.
TEST_F(SignerPeer, BadInputGetsItsCodeAndAWholeReport) {
  struct Row {
    const char* input;
    const char* element;
    std::vector<std::string> ours;
  } rows[] = {
      {"bad-sigstamp.p7m", "signatureTimeStamp", {"KO: Il file non contiene un TimeStamp Token"}},     // 5169
      {"bad-sigstamp.p7m", "signer", {"KO"}},
      {"empty-token.p7m", "signatureTimeStamp", {"KO: La busta PKCS#7 non contiene una Marca Temporale"}},  // 5168
      {"empty-token.p7m", "signer", {"KO: Marca Temporale non valida"}},
      {"empty-md.p7m", "signer", {"KO: Digest in authenticatedAttrs non corretto"}},                   // 5186
      {"ess-uri.p7m", "signer", {"KO: L'attributo SigningCertificateV2 non identifica il firmatario"}},  // 5213
      {"bad-signingtime.p7m", "signer", {"KO: Data firma con formato non corretto"}},                  // 5194
      {"truncated.p7m", "signer", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    unsigned char result = 0;
    std::string text = verify(r.input, nullptr, &result);
    EXPECT_EQ(statuses(text, r.element), r.ours) << text;
    EXPECT_NE(text.find("<proVer"), std::string::npos) << text;
    EXPECT_NE(text.find("</proVer>"), std::string::npos) << text;
  }
}

// A version 1 envelope over a content that is not id-data (a DigestedData in
// the PKCS#7 layout): no digest is declared for it, so the signer fails with
// 5220. openssl's cms reader cannot read this layout and its PKCS#7 reader
// digests no such content: both refuse it too.
TEST_F(SignerPeer, NonDataContentOfAVersion1Envelope) {
  unsigned char result = 0;
  std::string text = verify("nondata-v1.p7m", nullptr, &result);
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"KO: Algoritmo di digest non dichiarato"}) << text;
  EXPECT_EQ(openssl("smime -verify -binary -inform DER -in '" + fixture("nondata-v1.p7m") + "' -CAfile '" +
                    pki("chain.pem") + "' -out /dev/null"),
            "KO");
}

// With the revocation checks on, the signers' CRLs come from the HTTP peer
// (acting as the proxy of the distribution points) and each signer's status
// equals `openssl cms -verify -crl_check_all` with the CRLs in the CA file.
TEST_F(SignerPeer, CrlChecksAgreeWithOpenssl) {
  TempDir served;
  orvotest::writeFile(served.file("ca.der"), orvotest::readFile(pki("ca.der")));  // the peer's own sample
  ttest::HttpPeer peer(served.path());
  ASSERT_NE(peer.port(), 0);
  peer.serve(pki("trust/ca.crl"), "ca.crl");
  peer.serve(pki("trust/root.crl"), "root.crl");
  setHTTPProxy(c("127.0.0.1"), peer.port(), nullptr, nullptr);
  setCheckCRL(true);
  setCheckCACRL(true);
  struct Row {
    const char* input;
    const char* ours;
    const char* evidence;  // the element the CRL's answer writes
  } rows[] = {
      {"crl-ok.p7m", "OK", "<crlThisUpdate>"},
      {"cades.p7m", "OK", "<crlThisUpdate>"},
      {"crl-revoked.p7m", "KO: Certificato del Firmatario revocato", "<crlRevocationDate>"},  // 5128
      {"crl-hold.p7m", "KO: Certificato del Firmatario sospeso", "<crlHoldDate>"},            // 5161
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    std::string peerSays = openssl("cms -verify -crl_check_all -binary -inform DER -in '" + fixture(r.input) +
                                   "' -CAfile '" + fixture("crl-chain.pem") + "' -out /dev/null");
    unsigned char result = 0;
    std::string text = verify(r.input, nullptr, &result);
    EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{r.ours}) << text;
    EXPECT_NE(text.find(r.evidence), std::string::npos) << text;
    EXPECT_EQ(peerSays, std::string(r.ours) == "OK" ? "OK" : "KO");
  }
  EXPECT_GT(peer.requests("/file/ca.crl"), 0);
  setHTTPProxy(nullptr, 0, nullptr, nullptr);
}

// The date rules at their instants, end to end, on the back-dated branch
// (tokens made by openssl under faketime at each instant): SHA-1 time stamps
// around 2010-08-30 21:59:59Z, retention around 2004-04-27 21:59:59Z and
// 2004-12-03 23:00:00Z, SHA-1 signers around 2011-06-30 22:00:00Z (their
// certificate, their signature time stamp, a whole-file stamp, the
// verification time in weak mode), and expired signers stamped before their
// notAfter on either side of 2009-12-03 23:00:00Z. Every token itself is good
// for `openssl ts -verify` at its genTime.
TEST_F(SignerPeer, DateRulesAtTheirInstants) {
  struct Row {
    const char* input;
    const char* second;  // the document, or the whole-file stamp
    unsigned char july2011;
    const char* verificationTime;  // UTCTime text, or none
    const char* parent;
    const char* ours;
    const char* alsoInReport;
  } rows[] = {
      {"bd/sha1-0830-2159.tsr", "doc.txt", 0, nullptr, "timeStamp", "OK", nullptr},
      {"bd/sha1-0830-2200.tsr", "doc.txt", 0, nullptr, "timeStamp",
       "KO: Marca Temporale non conforme alle regole tecniche DigitPA", nullptr},  // 5225
      {"bd/ret-0427-2159.tsr", "doc.txt", 0, nullptr, "timeStamp",
       "KO: Marca Temporale senza obbligo di conservazione", nullptr},  // 5211
      {"bd/ret-0427-2200.tsr", "doc.txt", 0, "090427220000Z", "timeStamp", "OK", "<verificationTime>"},
      {"bd/ret-0427-2200.tsr", "doc.txt", 0, "090427220001Z", "timeStamp", "KO: Marca Temporale scaduta",
       "<verificationTime>"},  // 5210: 5 years
      {"bd/ret-1203-2259.tsr", "doc.txt", 0, "091203230000Z", "timeStamp", "KO: Marca Temporale scaduta",
       nullptr},  // 5 years
      {"bd/ret-1203-2300.tsr", "doc.txt", 0, "241203225959Z", "timeStamp", "OK", nullptr},  // 20 years
      {"bd/sha1-st2159.p7m", nullptr, 2, nullptr, "signer", "OK", nullptr},
      {"bd/sha1-st2200.p7m", nullptr, 2, nullptr, "signer",
       "KO: Firma non valida in quanto apposta dopo il 30 giugno 2011", nullptr},  // 5223
      {"bd/sha1-st2159.p7m", "bd/sha1-st2159-later.tsr", 2, nullptr, "signer",
       "KO: Firma non valida in quanto apposta dopo il 30 giugno 2011", nullptr},  // 5223: the whole file later
      {"bd/sha1.p7m", "bd/sha1-whole2159.tsr", 2, nullptr, "signer", "OK", nullptr},
      {"bd/sha1.p7m", nullptr, 2, "100101000000Z", "signer",
       "KO: Firma non valida in quanto basata sull'algoritmo SHA1", nullptr},  // 5224: strong mode
      {"bd/sha1.p7m", nullptr, 1, "110630215959Z", "signer", "OK", "<verificationTime>110630215959Z"},
      {"bd/sha1.p7m", nullptr, 1, "110630220000Z", "signer",
       "KO: Firma non valida in quanto basata sull'algoritmo SHA1", "<verificationTime>110630220000Z"},  // 5224
      {"bd/sha1-2011a.p7m", nullptr, 1, "110630215959Z", "signer", "OK", nullptr},
      {"bd/sha1-2011b.p7m", nullptr, 1, "110630215959Z", "signer",
       "KO: Firma non valida in quanto apposta dopo il 30 giugno 2011", nullptr},  // 5223: its certificate
      {"bd/sha1-2011b.p7m", nullptr, 0, nullptr, "signer", "OK", nullptr},
      {"bd/exp2009-st.p7m", nullptr, 2, nullptr, "signer",
       "KO: Stato del certificato alla data di firma non disponibile", nullptr},
      {"bd/exp2010-st.p7m", nullptr, 2, nullptr, "signer", "OK", "<certExpired>100630000000Z"},
  };
  skipAugust2010ConstraintCheck(false);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.input) + (r.verificationTime ? std::string(" at ") + r.verificationTime : ""));
    setCheckJuly2011Constraint(r.july2011);
    std::string vt = r.verificationTime ? r.verificationTime : "";
    setVerificationTime(r.verificationTime ? c(vt) : nullptr);
    unsigned char result = 0;
    std::string text = verify(r.input, r.second, &result);
    std::vector<std::string> got = statuses(text, r.parent);
    ASSERT_FALSE(got.empty()) << text;
    EXPECT_EQ(got.front(), r.ours) << text;
    if (r.alsoInReport) {
      EXPECT_NE(text.find(r.alsoInReport), std::string::npos) << r.alsoInReport << "\n" << text;
    }
  }
  setVerificationTime(nullptr);
  for (const char* t : {"sha1-0830-2159", "sha1-0830-2200", "ret-0427-2159", "ret-0427-2200", "ret-1203-2259",
                        "ret-1203-2300"}) {
    SCOPED_TRACE(t);
    std::string tsr = fixture(std::string("bd/") + t + ".tsr");
    std::string when = orvotest::run("OPENSSL_CONF=/dev/null openssl ts -reply -in '" + tsr +
                                     "' -text 2>/dev/null | sed -n 's/^Time stamp: //p'")
                           .output;
    std::string epoch = orvotest::run("TZ=UTC date -d '" + when.substr(0, when.size() - 1) + "' +%s").output;
    EXPECT_EQ(openssl("ts -verify -in '" + tsr + "' -data '" + fixture("doc.txt") + "' -CAfile '" +
                      fixture("bd/chain.pem") + "' -attime " + epoch),
              "OK");
  }
}

// The verifier itself on a fake clock (no verification time set, so the
// retention rule reads the current time): this test runs the next one in a
// child of this program under faketime with its clock stopped at each instant.
TEST_F(SignerPeer, RetentionReadsTheClockUnderFaketime) {
  ASSERT_EQ(orvotest::run("command -v faketime").status, 0) << "faketime is missing (scripts/setup.sh installs it)";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  struct Row {
    const char* now;
    const char* ours;
  } rows[] = {
      {"2009-04-27 22:00:00", "OK"},
      {"2009-04-27 22:00:01", "KO: Marca Temporale scaduta"},  // 5210
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.now);
    // libfaketime comes before the sanitizer's runtime in the preload order.
    orvotest::CommandResult child = orvotest::run(
        std::string("ORVO_FAKE_CLOCK_EXPECT='") + r.ours + "' ASAN_OPTIONS=verify_asan_link_order=0 TZ=UTC faketime -f '" +
            r.now + "' '" + self + "' --gtest_filter=SignerPeer.ChildOnTheFakeClock",
        true);
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
  }
}

// The child RetentionReadsTheClockUnderFaketime starts under faketime; not in
// the test list of its own.
TEST_F(SignerPeer, ChildOnTheFakeClock) {
  const char* expected = getenv("ORVO_FAKE_CLOCK_EXPECT");
  ASSERT_NE(expected, nullptr) << "run by RetentionReadsTheClockUnderFaketime with ORVO_FAKE_CLOCK_EXPECT";
  unsigned char result = 0;
  std::string text = verify("bd/ret-0427-2200.tsr", "doc.txt", &result);
  EXPECT_EQ(statuses(text, "timeStamp"), std::vector<std::string>{expected}) << text;
}
