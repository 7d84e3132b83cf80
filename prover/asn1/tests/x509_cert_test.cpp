// Certificates, extensions and general names against real certificates made by
// openssl: byte-identical re-encoding, the digest of the signed part (checked by
// OpenSSL's own signature verification), signature checks through the crypto
// device against `openssl verify`, certificates signed here on the own token,
// the printed fields against `openssl x509 -text`, and the malformed-input
// paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "Certificate.h"
#include "DigestInfo.h"
#include "Extension.h"
#include "GeneralName.h"
#include "ISO10646.h"
#include "KeyInfo.h"
#include "Name.h"
#include "OID.h"
#include "SecureBuffer.h"
#include "Signature.h"
#include "X500Time.h"
#include "test_x509_device.h"
#include "x509_test_support.h"

using namespace x509test;
using orvotest::hex;
using orvotest::pki;
using orvotest::readFile;
using orvotest::run;
using orvotest::unhex;

namespace {

struct CertCase {
  std::string path;
  std::string issuer;
};

std::vector<CertCase> allCertificates() {
  return {
      {pki("root.der"), pki("root.der")},           {pki("ca.der"), pki("root.der")},
      {pki("signer.der"), pki("ca.der")},           {pki("auth.der"), pki("ca.der")},
      {pki("revoked.der"), pki("ca.der")},          {pki("tsa.der"), pki("ca.der")},
      {pki("ocsp.der"), pki("ca.der")},             {fixture("xca.der"), fixture("xca.der")},
      {fixture("v1.der"), fixture("xca.der")},      {fixture("san.der"), fixture("xca.der")},
      {fixture("ldapdp.der"), fixture("xca.der")},  {fixture("policies.der"), fixture("xca.der")},
      {fixture("big.der"), fixture("xca.der")},     {fixture("sha1.der"), fixture("xca.der")},
  };
}

long opensslTime(const std::string& text) {
  struct tm t = {};
  if (!strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &t)) return -1;
  return static_cast<long>(timegm(&t));
}

}  // namespace

TEST(Certificate, RealCertificatesReencodeAndTheirDigestVerifies) {
  for (const CertCase& c : allCertificates()) {
    SCOPED_TRACE(c.path);
    Bytes der = readFile(c.path);
    Buffer in;
    load(in, der);
    Certificate cert;
    ASSERT_TRUE(cert.unwrapASN1AndDigest(&in));
    EXPECT_EQ(hex(encode(cert)), hex(der)) << "re-encoding differs";
    EXPECT_TRUE(cert.isBEREncoded());
    // The digest was taken over the TBS bytes as read; OpenSSL checks the
    // certificate's signature against it with the issuer's key.
    const Signature* sig = cert._getSign();
    ASSERT_NE(sig, nullptr);
    std::string why;
    EXPECT_TRUE(opensslVerifies(readFile(c.issuer), cert._getTBSDigest(), sig->_getSign(), sig->getLength(), &why))
        << why;
    // The digest of a fresh encoding is the same one (DER input).
    Buffer plain;
    load(plain, der);
    Certificate again;
    ASSERT_TRUE(again.unwrapASN1(&plain));
    EXPECT_EQ(again._getTBSDigest(), nullptr);
  }
}

namespace {

// The DER file as PEM in the folder (openssl verify reads PEM).
std::string pemOf(const std::string& der, const orvotest::TempDir& dir, const std::string& name) {
  std::string out = dir.file(name + ".pem");
  orvotest::CommandResult r = run("openssl x509 -inform DER -in '" + der + "' -out '" + out + "'", true);
  if (r.status != 0) throw std::runtime_error("openssl x509: " + r.output);
  return out;
}

// openssl verify's verdict on the certificate's signature by its issuer alone
// (self-signed ones with their own signature checked). A verdict against
// something else (the xca fixture's name constraints, which the SAN fixture
// breaks on purpose) does not count against the signature.
bool opensslVerify(const std::string& certPem, const std::string& issuerPem) {
  orvotest::CommandResult r = run(
      "openssl verify -no-CApath -partial_chain -check_ss_sig -CAfile '" + issuerPem + "' '" + certPem + "'", true);
  return r.status == 0 || r.output.find("signature failure") == std::string::npos;
}

}  // namespace

// Through the device and the own token, read through a digesting buffer (the
// digest taken while decoding) and from a plain buffer (the TBS encoded anew),
// each certificate's signature holds exactly when openssl verify says so, and a
// flipped signature byte fails both.
TEST(Certificate, CheckSignatureAgreesWithOpensslVerify) {
  devicex509::OwnDevice device;
  orvotest::TempDir dir;
  int n = 0;
  for (const CertCase& c : allCertificates()) {
    SCOPED_TRACE(c.path);
    Bytes der = readFile(c.path);
    std::unique_ptr<KeyInfo> issuerKey = devicex509::keyOf(readFile(c.issuer));
    std::string name = std::to_string(n++);
    std::string issuerPem = pemOf(c.issuer, dir, name + "-issuer");
    for (bool flipped : {false, true}) {
      SCOPED_TRACE(flipped ? "flipped signature byte" : "as made");
      Bytes input = der;
      if (flipped) input.back() ^= 0x01;
      std::string file = dir.file(name + (flipped ? "-flipped.der" : ".der"));
      orvotest::writeFile(file, input);
      bool accepted = opensslVerify(pemOf(file, dir, name + (flipped ? "-flipped" : "")), issuerPem);
      EXPECT_EQ(accepted, !flipped) << "openssl verify";

      SecureBuffer in(device.get());
      load(in, input);
      Certificate cert;
      ASSERT_TRUE(cert.unwrapASN1(&in));
      ASSERT_NE(cert._getTBSDigest(), nullptr) << "no digest taken while decoding";
      EXPECT_EQ(hex(encode(cert)), hex(input));
      EXPECT_EQ(cert.checkSignature(device.get(), issuerKey.get()) != 0, accepted)
          << devicex509::lastError(device.get());
      EXPECT_EQ(cert.checkSignature1(device.get(), issuerKey.get()) != 0, accepted);

      Buffer plain;
      load(plain, input);
      Certificate again;
      ASSERT_TRUE(again.unwrapASN1(&plain));
      EXPECT_EQ(again.checkSignature(device.get(), issuerKey.get()) != 0, accepted) << "re-encoded TBS";
      ASSERT_NE(again._getTBSDigest(), nullptr);
      EXPECT_EQ(hex(again._getTBSDigest()->_getDigest(), again._getTBSDigest()->getDigestLen()),
                hex(cert._getTBSDigest()->_getDigest(), cert._getTBSDigest()->getDigestLen()))
          << "the device's digest and the re-encoding's";
    }
    // Another key is refused.
    std::unique_ptr<KeyInfo> other = devicex509::keyOf(readFile(pki("tsa.der")));
    SecureBuffer in(device.get());
    load(in, der);
    Certificate cert;
    ASSERT_TRUE(cert.unwrapASN1(&in));
    if (c.path != pki("tsa.der")) {
      EXPECT_FALSE(cert.checkSignature(device.get(), other.get()));
    }
  }
  // A changed TBS no longer verifies: the digest went with the old content.
  SecureBuffer in(device.get());
  load(in, readFile(pki("signer.der")));
  Certificate cert;
  ASSERT_TRUE(cert.unwrapASN1(&in));
  std::unique_ptr<KeyInfo> caKey = devicex509::keyOf(readFile(pki("ca.der")));
  ASSERT_TRUE(cert.checkSignature(device.get(), caKey.get()));
  std::unique_ptr<CertificateInfo> tbs(cert.getCertInfo());
  tbs->setSerial(4242UL);
  cert.setCertInfo(tbs.get());
  EXPECT_FALSE(cert.checkSignature(device.get(), caKey.get()));
  // An algorithm the device does not know is no signature check at all.
  Certificate odd;
  SecureBuffer in2(device.get());
  load(in2, readFile(pki("signer.der")));
  ASSERT_TRUE(odd.unwrapASN1(&in2));
  odd.setSignAlgorithm("1.2.840.10045.4.3.2");
  EXPECT_FALSE(odd.checkSignature(device.get(), caKey.get()));
}

// Certificates signed here, with the CA's key on the own token, are accepted
// by openssl verify with the test PKI's chain: written as PEM through the
// digesting buffer (signed on writing) and with the two-device writer.
TEST(Certificate, SignedHereIsAcceptedByOpensslVerify) {
  devicex509::OwnDevice device;
  device.usePrivateKey(pki("ca.key"));
  orvotest::TempDir dir;
  Bytes der = readFile(pki("auth.der"));
  Buffer in;
  load(in, der);
  Certificate model;
  ASSERT_TRUE(model.unwrapASN1(&in));
  std::unique_ptr<CertificateInfo> tbs(model.getCertInfo());
  tbs->setSerial(0x5EC0DEUL);
  tbs->setSignAlg("1.2.840.113549.1.1.11");

  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "writePEMFile" : "two devices");
    Certificate cert;
    cert.setCertInfo(tbs.get());
    cert.setSignAlgorithm("1.2.840.113549.1.1.11");
    std::string pem = dir.file("made" + std::to_string(way) + ".pem");
    if (way == 0) {
      int fd = open(pem.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      SecureBuffer work(device.get());
      EXPECT_TRUE(cert.writePEMFile(fd, &work)) << devicex509::lastError(device.get());
      close(fd);
    } else {
      device->setDigestAlgorithm("2.16.840.1.101.3.4.2.1");
      device->setSignAlgorithm("1.2.840.113549.1.1.11");
      Buffer out;
      ASSERT_TRUE(cert.wrapASN1(&out, device.get(), device.get())) << devicex509::lastError(device.get());
      orvotest::writeFile(dir.file("made.der"), written(out));
      ASSERT_EQ(run("openssl x509 -inform DER -in " + dir.file("made.der") + " -out " + pem).status, 0);
    }
    ASSERT_NE(cert._getSign(), nullptr);
    orvotest::CommandResult r = run("openssl verify -no-CApath -CAfile " + pki("chain.pem") + " " + pem, true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(run("openssl x509 -noout -serial -in " + pem).output.find("serial=5EC0DE"), std::string::npos);
    // Read back through the digesting buffer, it checks with the CA's key.
    int fd = open(pem.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    SecureBuffer work(device.get());
    Certificate back;
    EXPECT_TRUE(back.readPEMFile(fd, &work));
    close(fd);
    std::unique_ptr<KeyInfo> caKey = devicex509::keyOf(readFile(pki("ca.der")));
    EXPECT_TRUE(back.checkSignature(device.get(), caKey.get()));
  }

  // Without a signing key the writer fails and writes nothing.
  devicex509::OwnDevice keyless;
  keyless->_setPrivateKeyHandle(0);
  Certificate unsigned_;
  unsigned_.setCertInfo(tbs.get());
  unsigned_.setSignAlgorithm("1.2.840.113549.1.1.11");
  SecureBuffer work(keyless.get());
  EXPECT_FALSE(unsigned_.wrapASN1(&work));
  EXPECT_EQ(work.getWritePos(), 0u);
  EXPECT_EQ(unsigned_._getSign(), nullptr);
}

TEST(Certificate, PrintedFieldsAgreeWithOpenssl) {
  for (const CertCase& c : allCertificates()) {
    SCOPED_TRACE(c.path);
    std::string text = run("openssl x509 -inform DER -noout -text -in " + c.path).output;
    std::string serial = after(run("openssl x509 -inform DER -noout -serial -in " + c.path).output, "serial=");
    std::string start = after(run("openssl x509 -inform DER -noout -startdate -in " + c.path).output, "notBefore=");
    std::string end = after(run("openssl x509 -inform DER -noout -enddate -in " + c.path).output, "notAfter=");
    ASSERT_FALSE(text.empty());
    Buffer in;
    load(in, readFile(c.path));
    Certificate cert;
    ASSERT_TRUE(cert.unwrapASN1(&in));
    const CertificateInfo* tbs = cert._getCertInfo();
    std::string printed = owned(cert.getPrintableString());

    std::string version = after(text, "Version: ").substr(0, 1);
    EXPECT_EQ(printed.rfind("Versione: " + version + "\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("N.ro seriale: " + serial + "\n"), std::string::npos) << printed;
    EXPECT_EQ(tbs->_getValidity()->_getNotBefore()->getClockValue(), opensslTime(start));
    EXPECT_EQ(tbs->_getValidity()->_getNotAfter()->getClockValue(), opensslTime(end));
    std::string bits = after(text, "Public-Key: (");
    bits = bits.substr(0, bits.find(' '));
    EXPECT_NE(printed.find("Lunghezza della chiave: " + bits + " bits\n"), std::string::npos) << printed;
    std::string alg = dotted(after(text, "Signature Algorithm: "));
    EXPECT_NE(printed.find("Algoritmo di firma utilizzato: \n    " + alg + "\n"), std::string::npos) << printed;
    // Every value of the subject's one-line form shows in our text.
    std::string subject = after(text, "Subject: ");
    for (size_t at = 0; at < subject.size();) {
      size_t eq = subject.find(" = ", at);
      if (eq == std::string::npos) break;
      size_t comma = subject.find(", ", eq);
      std::string value = subject.substr(eq + 3, comma == std::string::npos ? std::string::npos : comma - eq - 3);
      EXPECT_NE(printed.find(value), std::string::npos) << "subject value " << value << " missing in\n" << printed;
      at = comma == std::string::npos ? subject.size() : comma + 2;
    }
  }
}

TEST(Certificate, SetCertInfoDropsTheCachedDigest) {
  Bytes der = readFile(pki("signer.der"));
  Buffer in;
  load(in, der);
  Certificate cert;
  ASSERT_TRUE(cert.unwrapASN1AndDigest(&in));
  ASSERT_NE(cert._getTBSDigest(), nullptr);
  CertificateInfo* tbs = cert.getCertInfo();
  tbs->setSerial(4242UL);
  cert.setCertInfo(tbs);
  delete tbs;
  // The old digest would let the changed certificate verify.
  EXPECT_EQ(cert._getTBSDigest(), nullptr);
  Certificate* copy = cert.clone();
  EXPECT_EQ(copy->_getTBSDigest(), nullptr);
  delete copy;
}

TEST(Certificate, VersionOneWithAndWithoutTheVersionField) {
  Bytes der = readFile(fixture("v1.der"));
  Buffer in;
  load(in, der);
  Certificate cert;
  ASSERT_TRUE(cert.unwrapASN1(&in));
  EXPECT_EQ(cert._getCertInfo()->getVersion(), 0);
  EXPECT_FALSE(cert._getCertInfo()->getExplicitVersion());
  EXPECT_EQ(cert._getCertInfo()->_getExtensions(), nullptr);
  EXPECT_EQ(hex(encode(cert)), hex(der));

  // The same TBS with the version spelt out as A0 03 02 01 00.
  size_t outerEnd = 0, tbsEnd = 0;
  Bytes outer = content(der, &outerEnd);
  Bytes tbsContent = content(outer, &tbsEnd);
  Bytes explicitTbs = unhex("A0 03 02 01 00");
  explicitTbs.insert(explicitTbs.end(), tbsContent.begin(), tbsContent.end());
  Bytes rest(outer.begin() + static_cast<long>(tbsEnd), outer.end());
  Bytes body = tlv(0x30, explicitTbs);
  body.insert(body.end(), rest.begin(), rest.end());
  Bytes spelt = tlv(0x30, body);
  Buffer in2;
  load(in2, spelt);
  Certificate cert2;
  ASSERT_TRUE(cert2.unwrapASN1(&in2));
  EXPECT_EQ(cert2._getCertInfo()->getVersion(), 0);
  EXPECT_TRUE(cert2._getCertInfo()->getExplicitVersion());
  EXPECT_EQ(hex(encode(cert2)), hex(spelt));
  EXPECT_EQ(owned(cert2.getPrintableString()).rfind("Versione: 1\n", 0), 0u);

  // A version number outside 0..2 (here -126) is kept and written back, not
  // dropped (which would turn the certificate into a v1 with extensions).
  Bytes odd = readFile(pki("ca.der"));
  ASSERT_EQ(hex(Bytes(odd.begin() + 8, odd.begin() + 13)), "A0 03 02 01 02");
  odd[12] = 0x82;
  Buffer in3;
  load(in3, odd);
  Certificate cert3;
  ASSERT_TRUE(cert3.unwrapASN1(&in3));
  EXPECT_EQ(cert3._getCertInfo()->getVersion(), -126);
  EXPECT_EQ(hex(encode(cert3)), hex(odd));
  EXPECT_EQ(owned(cert3.getPrintableString()).rfind("Versione: sconosciuta\n", 0), 0u);
}

TEST(Certificate, TruncatedWrongTagAndOversizedInputsFail) {
  Bytes der = readFile(pki("ca.der"));
  // Every proper prefix fails.
  for (size_t n = 0; n < der.size(); n += (n < 64 ? 1 : 17)) {
    Bytes cut(der.begin(), der.begin() + static_cast<long>(n));
    Buffer in;
    load(in, cut);
    Certificate cert;
    EXPECT_FALSE(cert.unwrapASN1AndDigest(&in)) << "prefix of " << n << " bytes";
  }
  // The outer length one byte longer than the data present.
  Bytes longer = der;
  ASSERT_EQ(longer[1], 0x82);
  longer[3] = static_cast<unsigned char>(longer[3] + 1);
  Buffer in;
  load(in, longer);
  Certificate cert;
  EXPECT_FALSE(cert.unwrapASN1(&in));
  // Another outer tag.
  Bytes wrongTag = der;
  wrongTag[0] = 0x31;
  Buffer in2;
  load(in2, wrongTag);
  Certificate cert2;
  EXPECT_FALSE(cert2.unwrapASN1(&in2));
  // A length of 4 GiB - 1.
  Bytes huge = unhex("30 84 FF FF FF FF 30 00");
  Buffer in3;
  load(in3, huge);
  Certificate cert3;
  EXPECT_FALSE(cert3.unwrapASN1(&in3));
}

// The strict reading an envelope's certificates get: every real certificate
// holds to it; one change in a field that the decoder passes over fails it,
// while the decoder, which other callers use, still reads the certificate.
TEST(Certificate, StrictReadingOfEveryField) {
  for (const CertCase& c : allCertificates()) {
    Bytes der = readFile(c.path);
    EXPECT_TRUE(isWellFormedCertificate(der.data(), static_cast<unsigned int>(der.size()))) << c.path;
    Buffer in;
    load(in, der);
    Certificate cert;
    ASSERT_TRUE(cert.unwrapASN1(&in)) << c.path;
    EXPECT_TRUE(cert.isWellFormed()) << c.path;
  }
  const Bytes root = readFile(pki("root.der"));
  const std::string text(root.begin(), root.end());
  const struct {
    const char* what;
    std::string after;  // the bytes (hex) just before the change
    std::string at;     // the bytes (hex) changed, from the first
    std::string to;
  } rows[] = {
      {"name value tag", "06 03 55 04 06", "13", "EE"},
      {"name value as a SET", "06 03 55 04 06", "13", "31"},
      {"UTF8String byte", "0C 09", "4F", "FF"},
      {"UTF8String overlong form", "0C 09", "4F 72", "C1 8F"},
      {"UTF8String surrogate", "0C 09", "4F 72 76", "ED A0 80"},
      {"name value shorter than its attribute", "06 03 55 04 0A 0C", "09", "05"},
      {"key BIT STRING tag", "01 01 05 00", "03 82", "A2 82"},
      {"key unused bits", "03 82 01 0F", "00", "08"},
      {"NULL parameters indefinite", "06 09 2A 86 48 86 F7 0D 01 01 0B 05", "00 03 82 01 01", "80 03 82 01 01"},
      {"extnValue tag", "06 03 55 1D 0F 01 01 FF", "04", "00"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes before = unhex(r.after), from = unhex(r.at), to = unhex(r.to);
    size_t at = text.find(std::string(before.begin(), before.end()) + std::string(from.begin(), from.end()));
    ASSERT_NE(at, std::string::npos);
    Bytes changed = root;
    std::copy(to.begin(), to.end(), changed.begin() + static_cast<long>(at + before.size()));
    EXPECT_FALSE(isWellFormedCertificate(changed.data(), static_cast<unsigned int>(changed.size())));
    Buffer in;
    load(in, changed);
    Certificate cert;
    EXPECT_TRUE(cert.unwrapASN1(&in)) << "the decoder passes over it";
    EXPECT_FALSE(cert.isWellFormed());
  }
  // Bytes after the certificate are not part of one.
  Bytes longer = root;
  longer.push_back(0);
  EXPECT_FALSE(isWellFormedCertificate(longer.data(), static_cast<unsigned int>(longer.size())));
}

TEST(CertList, TaggedListOfTwoCertificates) {
  Bytes a = readFile(pki("root.der")), b = readFile(pki("ca.der"));
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  Bytes tagged = tlv(0xA0, both);
  Buffer in;
  load(in, tagged);
  CertList list;
  ASSERT_TRUE(list.unwrapASN1(0xA0, &in));
  ASSERT_EQ(list.getCount(), 2);
  Buffer out;
  list.wrapASN1(0xA0, &out);
  EXPECT_EQ(hex(written(out)), hex(tagged));
  Certificate* second = list.getCertificate(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(hex(encode(*second)), hex(b));
  delete second;
  EXPECT_EQ(list.getCertificate(2), nullptr);

  tagged[0] = 0xA1;
  Buffer in2;
  load(in2, tagged);
  CertList wrong;
  EXPECT_FALSE(wrong.unwrapASN1(0xA0, &in2));
  EXPECT_EQ(wrong.getCount(), 0);
}

// ---------------------------------------------------------------- extensions

TEST(Extension, EncodingCases) {
  struct Case {
    const char* der;
    const char* id;
    unsigned char critical;
    const char* value;  // null: no value
    const char* name;
  };
  const Case cases[] = {
      {"30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 FF", "2.5.29.19", 0xFF, "30 03 01 01 FF", "basicConstraints"},
      {"30 0C 06 03 55 1D 0F 04 05 03 03 07 06 00", "2.5.29.15", 0, "03 03 07 06 00", "keyUsage"},
      {"30 07 06 03 55 1D 3C 05 00", "2.5.29.60", 0, nullptr, "expiredCertsOnCRL"},
      {"30 0C 06 08 2B 06 01 05 05 07 01 0C 04 00", "1.3.6.1.5.5.7.1.12", 0, "", "1.3.6.1.5.5.7.1.12"},
      {"30 0A 06 04 55 1D 0F 01 04 02 05 00", "2.5.29.15.1", 0, "05 00", "keyUsage"},
      {"30 0B 06 06 2B 06 01 05 05 07 04 01 00", "1.3.6.1.5.5.7", 0, "00", "1.3.6.1.5.5.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    Bytes der = unhex(c.der);
    Buffer in;
    load(in, der);
    Extension e;
    ASSERT_TRUE(e.unwrapASN1(&in));
    EXPECT_EQ(owned(e.getExtnId()), c.id);
    EXPECT_EQ(e.getCritical(), c.critical);
    if (c.value) {
      Bytes v = unhex(c.value);
      ASSERT_EQ(e.getVlen(), v.size());
      EXPECT_EQ(hex(e._getExtnValue(), e.getVlen()), hex(v));
    } else {
      EXPECT_EQ(e._getExtnValue(), nullptr);
    }
    EXPECT_EQ(owned(e.getExtnName()), c.name);
    EXPECT_EQ(hex(encode(e)), hex(der));
  }
}

TEST(ExtensionList, TaggedEmptyListAndElementThatFails) {
  Buffer in;
  load(in, unhex("A1 00"));
  ExtensionList l;
  EXPECT_TRUE(l.unwrapASN1(0xA1, &in));
  EXPECT_EQ(l.getCount(), 0);
  Buffer in2;
  load(in2, unhex("A0 00"));
  ExtensionList l2;
  EXPECT_FALSE(l2.unwrapASN1(0xA1, &in2));
  // The second of three elements is cut short inside the list.
  Buffer in3;
  load(in3, unhex("30 17 30 07 06 03 55 1D 3C 05 00 30 05 06 03 55 1D 0F 30 07 06 03 55 1D 13 05 00"));
  ExtensionList l3;
  EXPECT_FALSE(l3.unwrapASN1(&in3));
  EXPECT_EQ(l3.getCount(), 1);
  // Copies in and out are independent of the list.
  Extension e;
  e.setExtnId("2.5.29.19");
  e.setCritical();
  l.addExtension(&e);
  e.setNotCritical();
  EXPECT_TRUE(l._getExtension(0)->getCritical());
  EXPECT_TRUE(l.isEqual(0, "2.5.29.19"));
  EXPECT_EQ(l._findExtension("2.5.29.19"), l._getExtension(0));
  EXPECT_TRUE(l.delExtension(0));
  EXPECT_EQ(l.getCount(), 0);
}

// ---------------------------------------------------------------- general names

TEST(GeneralName, EncodingCases) {
  struct Case {
    const char* der;
    unsigned char choice;
  };
  const Case cases[] = {
      {"86 03 61 62 63", 0x86},
      {"81 05 61 40 62 2E 69", 0x81},
      {"82 06 61 2E 62 2E 69 74", 0x82},
      {"A3 03 61 62 63", 0xA3},
      {"A4 0F 30 0D 31 0B 30 09 06 03 55 04 03 13 02 61 62", 0xA4},
      {"A5 07 80 01 61 81 02 62 63", 0xA5},
      {"A5 05 81 03 61 62 63", 0xA5},
      {"87 04 C0 00 02 11", 0x87},
      {"88 04 2A 03 04 05", 0x88},
      {"A0 1D 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 0F 0C 0C 6D 61 72 69 6F 40 65 78 2E 69 74 00", 0},
      {"A0 0C 06 03 2A 03 04 A0 05 0C 03 61 62 63", 0xA0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    Bytes der = unhex(c.der);
    if (c.choice == 0) {
      // An other name whose [0] content is longer than its value: refused.
      Buffer in;
      load(in, der);
      GeneralName g;
      EXPECT_FALSE(g.unwrapASN1(&in));
      continue;
    }
    Buffer in;
    load(in, der);
    GeneralName g;
    ASSERT_TRUE(g.unwrapASN1(&in));
    EXPECT_EQ(g.getChoice(), c.choice);
    EXPECT_EQ(hex(encode(g)), hex(der));
    GeneralName* copy = g.clone();
    EXPECT_EQ(hex(encode(*copy)), hex(der));
    delete copy;
  }
}

TEST(GeneralName, AccessorsAndEdgeCases) {
  Buffer in;
  load(in, unhex("A4 0F 30 0D 31 0B 30 09 06 03 55 04 03 13 02 61 62"));
  GeneralName dir;
  ASSERT_TRUE(dir.unwrapASN1(&in));
  EXPECT_EQ(dir.getRfc822Name(), nullptr);
  Name* n = dir.getDirectoryName();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(owned(n->getPrintableValue("2.5.4.3")), "ab");
  delete n;

  GeneralName uri;
  uri.setUniformResourceIdentifier("http://h/a b=c%d\xE9~#$-_.+!*'(),;/?:@&");
  EXPECT_EQ(owned(uri.getUniformResourceIdentifier()), "http://h/a%20b%3Dc%25d%E9%7E%23$-_.+!*'(),;/?:@&");
  EXPECT_EQ(uri.getChoice(), 0x86);

  // A GUID other name keeps all its bytes, a zero byte among them; as it has
  // no C-string form then, its text is refused.
  Buffer in2;
  load(in2, unhex("A0 12 06 09 2B 06 01 04 01 82 37 19 01 A0 05 04 03 41 00 42"));
  GeneralName guid;
  ASSERT_TRUE(guid.unwrapASN1(&in2));
  EXPECT_EQ(hex(encode(guid)), "A0 12 06 09 2B 06 01 04 01 82 37 19 01 A0 05 04 03 41 00 42");
  std::unique_ptr<GeneralName> guidCopy(guid.clone());
  EXPECT_EQ(hex(encode(*guidCopy)), "A0 12 06 09 2B 06 01 04 01 82 37 19 01 A0 05 04 03 41 00 42");
  std::unique_ptr<OtherName> other(guid.getOtherName());
  EXPECT_EQ(static_cast<char*>(other->getValue()), nullptr);
  Buffer in2b;
  load(in2b, unhex("A0 12 06 09 2B 06 01 04 01 82 37 19 01 A0 05 04 03 41 42 43"));
  GeneralName plainGuid;
  ASSERT_TRUE(plainGuid.unwrapASN1(&in2b));
  std::unique_ptr<OtherName> plainOther(plainGuid.getOtherName());
  EXPECT_EQ(owned(static_cast<char*>(plainOther->getValue())), "ABC");

  // An EDI party name is held as C strings: one holding a zero byte is refused.
  for (const char* der : {"30 06 81 04 61 62 00 63", "30 08 80 02 61 00 81 02 62 63"}) {
    Buffer b;
    load(b, unhex(der));
    EDIPartyName e;
    EXPECT_FALSE(e.unwrapASN1(&b)) << der;
  }

  // An EDI party name without its name assigner copies without one.
  Buffer in3;
  load(in3, unhex("30 05 81 03 61 62 63"));
  EDIPartyName edi;
  ASSERT_TRUE(edi.unwrapASN1(&in3));
  EDIPartyName* ediCopy = edi.clone();
  EXPECT_EQ(ediCopy->getNameAssigner(), nullptr);
  EXPECT_EQ(owned(ediCopy->getPartyName()), "abc");
  delete ediCopy;

  // A new name has choice 0 and encodes to nothing; an unknown tag fails.
  GeneralName empty;
  EXPECT_EQ(empty.getWrapLength(&in), 0u);
  Buffer in4;
  load(in4, unhex("89 01 00"));
  GeneralName unknown;
  EXPECT_FALSE(unknown.unwrapASN1(&in4));
  EXPECT_EQ(in4.getReadPos(), 0u);

  // The last name of a list running past the list's end.
  Buffer in5;
  load(in5, unhex("30 06 86 03 61 62 63 86 03 64 65 66"));
  GeneralNameList list;
  EXPECT_FALSE(list.unwrapASN1(&in5));
  EXPECT_EQ(list.getCount(), 1);
}

TEST(GeneralName, SubjectAltNameInEveryFormOpensslWrites) {
  Bytes der = readFile(fixture("san.der"));
  Buffer in;
  load(in, der);
  Certificate cert;
  ASSERT_TRUE(cert.unwrapASN1(&in));
  const ExtensionList* exts = cert._getCertInfo()->_getExtensions();
  ASSERT_NE(exts, nullptr);
  const Extension* san = exts->_findExtension("2.5.29.17");
  ASSERT_NE(san, nullptr);
  Buffer v;
  v.fromByteArray(san->_getExtnValue(), san->getVlen());
  GeneralNameList names;
  ASSERT_TRUE(names.unwrapASN1(&v));
  ASSERT_EQ(names.getCount(), 10);
  std::vector<unsigned char> choices;
  for (int i = 0; i < names.getCount(); ++i) choices.push_back(names._getGeneralName(i)->getChoice());
  EXPECT_EQ(hex(choices), "81 82 82 86 87 87 88 A4 A0 A0");
  EXPECT_EQ(owned(names._getGeneralName(0)->getRfc822Name()), "mario.rossi@example.it");
  EXPECT_EQ(owned(names._getGeneralName(3)->getUniformResourceIdentifier()), "http://www.example.it/path?a=1&b=2");
  EXPECT_EQ(names._getGeneralName(5)->getIPAddressLen(), 16);
  EXPECT_EQ(owned(names._getGeneralName(6)->getRegisteredID()), "1.2.3.4.5");
  OtherName* upn = names._getGeneralName(8)->getOtherName();
  ASSERT_NE(upn, nullptr);
  UTF8* text = static_cast<UTF8*>(upn->getValue());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(owned(text->getValue()), "mario@example.it");
  delete text;
  delete upn;
  Buffer out;
  names.wrapASN1(&out);
  EXPECT_EQ(hex(written(out)), hex(san->_getExtnValue(), san->getVlen()));
}
