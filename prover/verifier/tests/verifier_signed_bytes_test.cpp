// Signatures and hashes over the bytes as received, and containers that bound
// their contents: envelopes that openssl signs with the shared test PKI and
// make-flip-inputs.sh changes in one place each (a length and the unused-bits
// byte inside the signer certificate's key, the SignerInfo's signature
// algorithm, the eContent
// length past its container, the digestAlgorithms OID, the SignerInfo
// version, a field of a root or CA copy in the certificate set that no check
// uses) or extends with identifiers that do not fit an OID (a UUID arc, a
// type of 200 arcs), each beside the verdict of `openssl cms -verify`; then
// every truncation and a few hundred single-byte flips of the same envelope,
// and a flip of every byte of the certificate sets of three envelopes (two
// signers, a three-certificate chain, detached), where a VALID of ours that
// openssl refuses is a failure.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ProVer.h"
#include "TestSupport.h"
#include "offline_test_support.h"
#include "text_support.h"

namespace {

using vtest::c;
using vtest::readText;

std::string pki(const std::string& name) { return std::string(ORVO_TEST_PKI_DIR) + "/" + name; }

// What one verification concluded: VALID when every status in the report is
// OK, else the first error message (or "KO").
struct Verdict {
  bool valid = false;
  std::string message;
};

Verdict verdictOf(const std::string& report) {
  Verdict v;
  v.valid = report.find("<status>OK</status>") != std::string::npos &&
            report.find("<status>KO</status>") == std::string::npos;
  size_t m = report.find("<errorMessage>");
  v.message = m == std::string::npos ? (v.valid ? "OK" : "KO")
                                     : report.substr(m + 14, report.find('<', m + 14) - m - 14);
  return v;
}

class SignedBytes : public vtest::OfflineVerifierTest {
 protected:
  std::string inputs = dir.path() + "/inputs";
  void SetUp() override {
    vtest::OfflineVerifierTest::SetUp();
    orvotest::CommandResult r =
        orvotest::run("bash '" + std::string(FLIP_SCRIPT) + "' '" + pki("") + "' '" + inputs + "'", true);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  std::string input(const std::string& name) const { return inputs + "/" + name; }
  Verdict verify(const std::string& path, const std::string& document = "") {
    std::string report = dir.file("report.xml");
    setOutput(c(report));
    setFlatOutput(0);
    verifyDocument(c(path), document.empty() ? nullptr : c(document), false);
    return verdictOf(readText(report));
  }
  // openssl's verdict on the same file: true when it verifies.
  static bool openssl(const std::string& path, const std::string& document = "") {
    return orvotest::run("OPENSSL_CONF=/dev/null openssl cms -verify -binary -inform DER -in '" + path +
                             "' -CAfile '" + pki("chain.pem") + "' -out /dev/null" +
                             (document.empty() ? "" : " -content '" + document + "'") + " >/dev/null 2>&1",
                         true)
               .status == 0;
  }
};

}  // namespace

TEST_F(SignedBytes, EachChangeBesideOpenssl) {
  const struct {
    const char* file;
    bool valid;           // our verdict
    const char* message;  // our first error message ("OK" when valid)
    bool peer;            // what openssl is expected to say
  } rows[] = {
      {"base.p7m", true, "OK", true},
      // The certificate's bytes changed: its key no longer decodes within its
      // BIT STRING, whatever a re-encoding would give.
      {"key-length.p7m", false, "Certificato del Firmatario non conforme allo standard X.509", false},
      // A byte that a re-encoding of the certificate gives back as it was:
      // the ESS hash, and without it the CA's signature, are over the bytes
      // received.
      {"key-bits.p7m", false, "L'attributo SigningCertificateV2 non identifica il firmatario", false},
      {"key-bits-plain.p7m", false, "Certificato del Firmatario non verificato", false},
      {"plain.p7m", true, "OK", true},
      {"sig-alg.p7m", false, "Algoritmo di digest non implementato", false},
      {"econtent-length.p7m", false, "Il file non contiene una busta PKCS#7", false},
      // The digest table holds an entry per declared algorithm and SHA-256
      // always, so a signer digesting with SHA-256 verifies whatever else the
      // set declares; openssl refuses an algorithm it cannot make.
      {"digest-algs.p7m", true, "OK", false},
      // No rule binds the SignerInfo version; openssl takes any value.
      {"signer-version.p7m", true, "OK", true},
      {"uuid-unsigned.p7m", true, "OK", true},
      {"uuid-signed.p7m", true, "OK", true},
      {"arcs-200.p7m", true, "OK", true},
      // Every certificate of the set decodes as the signer's does, used by a
      // check or not (the trusted root and CA come from the CA list): one
      // that does not is a set that does not decode.
      {"chain.p7m", true, "OK", true},
      {"root-name-tag.p7m", false, "Certificato del Firmatario non conforme allo standard X.509", false},
      {"root-utf8.p7m", false, "Certificato del Firmatario non conforme allo standard X.509", false},
      {"root-value-length.p7m", false, "Certificato del Firmatario non conforme allo standard X.509", false},
      {"root-key-tag.p7m", false, "Certificato del Firmatario non conforme allo standard X.509", false},
      {"root-key-bits.p7m", false, "Certificato del Firmatario non conforme allo standard X.509", false},
      {"root-null-params.p7m", false, "Certificato del Firmatario non conforme allo standard X.509", false},
      {"ca-extension-tag.p7m", false, "Certificato del Firmatario non conforme allo standard X.509", false},
  };
  for (const auto& r : rows) {
    Verdict ours = verify(input(r.file));
    bool peer = openssl(input(r.file));
    EXPECT_EQ(ours.valid, r.valid) << r.file << ": " << ours.message;
    EXPECT_EQ(ours.message, r.message) << r.file;
    EXPECT_EQ(peer, r.peer) << r.file << ": openssl's verdict";
  }
}

TEST_F(SignedBytes, TruncationsAndFlipsAreNeverValidWhereOpensslRefuses) {
  orvotest::Bytes base = orvotest::readFile(input("base.p7m"));
  ASSERT_GT(base.size(), 1000u);
  // The digestAlgorithms SET of the SignedData: a flip there makes an
  // algorithm the digest table computes no digest for, and the signer's
  // SHA-256 digest is in the table in every case (see above).
  const unsigned char kAlgs[] = {0x31, 0x0d, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86,
                                 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  size_t algsAt = std::string(base.begin(), base.end()).find(std::string(kAlgs, kAlgs + sizeof kAlgs));
  ASSERT_NE(algsAt, std::string::npos);
  const std::string path = dir.file("changed.p7m");
  int refusedByBoth = 0, differences = 0;
  auto check = [&](const orvotest::Bytes& bytes, const std::string& what, size_t at) {
    orvotest::writeFile(path, bytes);
    Verdict ours = verify(path);
    if (!ours.valid) {
      ++refusedByBoth;
      return;
    }
    if (openssl(path)) return;
    bool deliberate = at >= algsAt + 6 && at < algsAt + 15;  // the OID's content bytes
    if (deliberate) {
      ++differences;
      return;
    }
    ADD_FAILURE() << what << ": VALID for us, refused by openssl";
  };
  for (size_t n = 0; n < base.size(); ++n)
    check(orvotest::Bytes(base.begin(), base.begin() + static_cast<long>(n)), "truncated to " + std::to_string(n),
          base.size());
  const size_t flips = 300;
  for (size_t i = 0; i < flips; ++i) {
    size_t at = i * base.size() / flips;
    orvotest::Bytes changed = base;
    changed[at] = static_cast<unsigned char>(changed[at] ^ (1u << (i % 8)));
    check(changed, "byte " + std::to_string(at) + " flipped to " + std::to_string(changed[at]), at);
  }
  EXPECT_GT(refusedByBoth, static_cast<int>(base.size()));
  RecordProperty("deliberate_differences", differences);
}

// Every byte of the certificate set of three envelopes flipped in turn (one
// bit, as above): a change that openssl cannot read is never VALID for us.
TEST_F(SignedBytes, CertificateSetFlipsAreNeverValidWhereOpensslRefuses) {
  const std::string path = dir.file("changed.p7m");
  std::ifstream sets(input("certsets.txt"));
  int envelopes = 0;
  for (std::string name; sets >> name;) {
    size_t from = 0, to = 0;
    sets >> from >> to;
    SCOPED_TRACE(name);
    ++envelopes;
    const std::string document = name == "detached.p7s" ? input("doc.txt") : "";
    orvotest::Bytes base = orvotest::readFile(input(name));
    ASSERT_TRUE(from < to && to <= base.size());
    ASSERT_TRUE(verify(input(name), document).valid);
    for (size_t at = from; at < to; ++at) {
      orvotest::Bytes changed = base;
      changed[at] = static_cast<unsigned char>(changed[at] ^ (1u << (at % 8)));
      orvotest::writeFile(path, changed);
      Verdict ours = verify(path, document);
      if (ours.valid && !openssl(path, document))
        ADD_FAILURE() << "byte " << at << " flipped to " << static_cast<int>(changed[at])
                      << ": VALID for us, refused by openssl";
    }
  }
  EXPECT_EQ(envelopes, 3);
}
