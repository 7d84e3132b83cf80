// CRLs made by `openssl ca -gencrl` (empty v1, with reasons, with extensions,
// delta): decoding, byte-identical re-encoding, the digest of the signed part,
// signature checks through the crypto device against `openssl crl -CAfile`, a
// CRL signed here, and revoked / not-revoked answers against `openssl crl
// -text`.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "CertificateList.h"
#include "DigestInfo.h"
#include "Extension.h"
#include "Name.h"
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

struct CrlCase {
  std::string path;
  std::string issuer;
};

const std::vector<CrlCase>& crls() {
  static const std::vector<CrlCase> all = {
      {pki("ca.crl.der"), pki("ca.der")},           {pki("root.crl.der"), pki("root.der")},
      {fixture("empty.crl.der"), fixture("xca.der")}, {fixture("reasons.crl.der"), fixture("xca.der")},
      {fixture("ext.crl.der"), fixture("xca.der")},   {fixture("delta.crl.der"), fixture("xca.der")},
  };
  return all;
}

// The serials `openssl crl -text` lists as revoked.
std::set<std::string> opensslRevoked(const std::string& path) {
  std::istringstream text(run("openssl crl -inform DER -noout -text -in " + path).output);
  std::set<std::string> out;
  std::string line;
  while (std::getline(text, line)) {
    size_t at = line.find("Serial Number: ");
    if (at != std::string::npos) out.insert(line.substr(at + 15));
  }
  return out;
}

bool isRevoked(const CertificateListInfo* tbs, const std::string& serial) {
  RevokedCertificateList* list = tbs->_getRevokedCertificatesPointer();
  for (int i = 0; list && i < list->getCount(); ++i)
    if (owned(list->_getRevokedCertificatePointer(i)->printUserCertificate(16)) == serial) return true;
  return false;
}

std::vector<std::string> lines(const std::string& path) {
  Bytes bytes = readFile(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> out;
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) out.push_back(l);
  return out;
}

}  // namespace

TEST(CertificateList, RealCrlsReencodeAndTheirDigestVerifies) {
  for (const CrlCase& c : crls()) {
    SCOPED_TRACE(c.path);
    Bytes der = readFile(c.path);
    Buffer in;
    load(in, der);
    CertificateList crl;
    ASSERT_TRUE(crl.unwrapASN1AndDigest(&in));
    EXPECT_EQ(hex(encode(crl)), hex(der));
    std::string why;
    const Signature* sig = crl._getSign();
    ASSERT_NE(sig, nullptr);
    EXPECT_TRUE(opensslVerifies(readFile(c.issuer), crl._getTBSDigest(), sig->_getSign(), sig->getLength(), &why))
        << why;
    // The detached TBS encodes to the bytes the digest was made over.
    CertificateListInfo* tbs = crl._detachCertListInfo();
    ASSERT_NE(tbs, nullptr);
    EXPECT_EQ(crl._getCertListInfo(), nullptr);
    EXPECT_NE(crl._getTBSDigest(), nullptr);
    size_t end = 0;
    Bytes outer = content(der);
    content(outer, &end);
    EXPECT_EQ(hex(encode(*tbs)), hex(Bytes(outer.begin(), outer.begin() + static_cast<long>(end))));
    delete tbs;
  }
}

namespace {

// openssl crl's verdict on the CRL's signature with the issuer's certificate.
bool opensslCrlVerifies(const std::string& crlDer, const std::string& issuerDer, const orvotest::TempDir& dir) {
  std::string pem = dir.file("issuer.pem");
  run("openssl x509 -inform DER -in '" + issuerDer + "' -out '" + pem + "'");
  orvotest::CommandResult r =
      run("openssl crl -inform DER -noout -in '" + crlDer + "' -CAfile '" + pem + "' -no-CApath", true);
  return r.output.find("verify OK") != std::string::npos;
}

}  // namespace

// Read through a digesting buffer, every CRL's signature checks through the
// device against its issuer's key exactly when openssl crl -CAfile says so; a
// flipped signature byte fails both; the detached TBS gives the same answer.
TEST(CertificateList, CheckSignatureAgreesWithOpensslCrl) {
  devicex509::OwnDevice device;
  orvotest::TempDir dir;
  for (const CrlCase& c : crls()) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<KeyInfo> issuerKey = devicex509::keyOf(readFile(c.issuer));
    for (bool flipped : {false, true}) {
      SCOPED_TRACE(flipped ? "flipped signature byte" : "as made");
      Bytes der = readFile(c.path);
      if (flipped) der.back() ^= 0x01;
      std::string file = dir.file("crl.der");
      orvotest::writeFile(file, der);
      bool accepted = opensslCrlVerifies(file, c.issuer, dir);
      EXPECT_EQ(accepted, !flipped) << "openssl crl";
      SecureBuffer in(device.get());
      load(in, der);
      CertificateList crl;
      ASSERT_TRUE(crl.unwrapASN1(&in));
      ASSERT_NE(crl._getTBSDigest(), nullptr);
      // The OpenSSL check over the device's digest stays beside the device's own.
      std::string why;
      EXPECT_EQ(opensslVerifies(readFile(c.issuer), crl._getTBSDigest(), crl._getSign()->_getSign(),
                                crl._getSign()->getLength(), &why),
                accepted);
      EXPECT_EQ(crl.checkSignature(device.get(), issuerKey.get()) != 0, accepted)
          << devicex509::lastError(device.get());
      std::unique_ptr<CertificateListInfo> tbs(crl._detachCertListInfo());
      EXPECT_EQ(crl.checkSignature(device.get(), issuerKey.get()) != 0, accepted) << "digest kept after detaching";
      EXPECT_EQ(crl.checkSignature1(device.get(), tbs.get(), issuerKey.get()) != 0, accepted);
    }
  }
  // Read as a set through the digesting buffer, each CRL has its digest.
  Bytes a = readFile(pki("ca.crl.der")), b = readFile(pki("root.crl.der"));
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  SecureBuffer in(device.get());
  load(in, tlv(0xA1, both));
  CertificateRevocationLists set;
  ASSERT_TRUE(set.unwrapASN1(0xA1, &in));
  ASSERT_EQ(set.getCount(), 2);
  std::unique_ptr<KeyInfo> caKey = devicex509::keyOf(readFile(pki("ca.der")));
  std::unique_ptr<KeyInfo> rootKey = devicex509::keyOf(readFile(pki("root.der")));
  EXPECT_TRUE(set._getCertificateList(0)->checkSignature(device.get(), caKey.get()));
  EXPECT_TRUE(set._getCertificateList(1)->checkSignature(device.get(), rootKey.get()));
  EXPECT_FALSE(set._getCertificateList(1)->checkSignature(device.get(), caKey.get()));
}

// A CRL signed here with the CA's key on the own token passes openssl crl.
TEST(CertificateList, SignedHereIsAcceptedByOpensslCrl) {
  devicex509::OwnDevice device;
  device.usePrivateKey(pki("ca.key"));
  orvotest::TempDir dir;
  Buffer in;
  load(in, readFile(pki("ca.crl.der")));
  CertificateList model;
  ASSERT_TRUE(model.unwrapASN1(&in));
  CertificateList crl;
  std::unique_ptr<CertificateListInfo> tbs(model.getCertListInfo());
  RevokedCertificate entry;
  entry.setUserCertificate(0xABCDEFUL);
  entry.setRevocationDate(tbs->_getThisUpdate());
  std::unique_ptr<RevokedCertificateList> list(tbs->getRevokedCertificates());
  if (!list) list.reset(new RevokedCertificateList);
  list->addRevokedCertificate(&entry);
  tbs->setRevokedCertificates(list.get());
  crl.setCertListInfo(tbs.get());
  std::unique_ptr<AlgorithmIdentifier> alg(model.getSignAlgorithm());
  crl.setSignAlgorithm(alg.get());
  SecureBuffer out(device.get());
  ASSERT_TRUE(crl.wrapASN1(&out)) << devicex509::lastError(device.get());
  orvotest::writeFile(dir.file("made.crl"), written(out));
  EXPECT_TRUE(opensslCrlVerifies(dir.file("made.crl"), pki("ca.der"), dir));
  EXPECT_EQ(opensslRevoked(dir.file("made.crl")).count("ABCDEF"), 1u);
}

TEST(CertificateList, RevokedAnswersAgreeWithOpenssl) {
  std::vector<std::string> revoked = lines(fixture("revoked-serials.txt"));
  std::vector<std::string> good = lines(fixture("good-serials.txt"));
  ASSERT_EQ(revoked.size(), 4u);
  for (const CrlCase& c : crls()) {
    SCOPED_TRACE(c.path);
    std::set<std::string> theirs = opensslRevoked(c.path);
    Buffer in;
    load(in, readFile(c.path));
    CertificateList crl;
    ASSERT_TRUE(crl.unwrapASN1(&in));
    const CertificateListInfo* tbs = crl._getCertListInfo();
    std::set<std::string> ours;
    RevokedCertificateList* list = tbs->_getRevokedCertificatesPointer();
    for (int i = 0; list && i < list->getCount(); ++i)
      ours.insert(owned(list->_getRevokedCertificatePointer(i)->printUserCertificate(16)));
    EXPECT_EQ(ours, theirs);
    for (const std::string& s : revoked) EXPECT_EQ(isRevoked(tbs, s), theirs.count(s) == 1) << s;
    for (const std::string& s : good) EXPECT_FALSE(isRevoked(tbs, s)) << s;
  }
  // The shared PKI's revoked signer is on its CA's CRL.
  std::string serial = after(run("openssl x509 -noout -serial -in " + pki("revoked.pem")).output, "serial=");
  Buffer in;
  load(in, readFile(pki("ca.crl.der")));
  CertificateList crl;
  ASSERT_TRUE(crl.unwrapASN1(&in));
  EXPECT_TRUE(isRevoked(crl._getCertListInfo(), serial));
}

TEST(CertificateList, EmptyVersionOneCrlEndsAfterItsUpdateTimes) {
  // The TBS holds no entries and no extensions: its signature algorithm must not
  // be taken for the revoked list.
  Buffer in;
  load(in, readFile(fixture("empty.crl.der")));
  CertificateList crl;
  ASSERT_TRUE(crl.unwrapASN1(&in));
  const CertificateListInfo* tbs = crl._getCertListInfo();
  EXPECT_EQ(tbs->getVersion(), -1);
  EXPECT_NE(tbs->_getNextUpdate(), nullptr);
  EXPECT_EQ(tbs->_getRevokedCertificatesPointer(), nullptr);
  EXPECT_EQ(tbs->_getCrlExtensions(), nullptr);

  // Stored as the CRL cache does, a TBS without nextUpdate followed by a time:
  // that time is not the TBS's nextUpdate.
  CertificateListInfo bare;
  AlgorithmIdentifier* alg = tbs->getSignature();
  bare.setSignature(alg);
  delete alg;
  Name* issuer = tbs->getIssuer();
  bare.setIssuer(issuer);
  delete issuer;
  bare.setThisUpdate(tbs->_getThisUpdate());
  Buffer file;
  bare.wrapASN1(&file);
  X500Time later;
  later.setUTCValue("301231235959Z");
  later.wrapASN1(&file);
  CertificateListInfo back;
  ASSERT_TRUE(back.unwrapASN1(&file));
  EXPECT_EQ(back._getNextUpdate(), nullptr);
  X500Time next;
  ASSERT_TRUE(next.unwrapASN1(&file));
  EXPECT_EQ(std::string(next._getValue()), "301231235959Z");
}

TEST(CertificateList, EntriesWithReasonsAndCrlExtensions) {
  Buffer in;
  load(in, readFile(fixture("reasons.crl.der")));
  CertificateList crl;
  ASSERT_TRUE(crl.unwrapASN1(&in));
  const CertificateListInfo* tbs = crl._getCertListInfo();
  EXPECT_EQ(tbs->getVersion(), 1);
  RevokedCertificateList* list = tbs->_getRevokedCertificatesPointer();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->getCount(), 4);
  // reasonCode is an ENUMERATED inside the extension value.
  const char* reasons[] = {"0A 01 01", "0A 01 04", "0A 01 01", "0A 01 06"};
  for (int i = 0; i < 4; ++i) {
    const ExtensionList* e = list->_getRevokedCertificatePointer(i)->_getCrlEntryExtensions();
    ASSERT_NE(e, nullptr);
    const Extension* reason = e->_findExtension("2.5.29.21");
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(hex(reason->_getExtnValue(), reason->getVlen()), reasons[i]) << "entry " << i;
  }
  const Extension* invalidity = list->_getRevokedCertificatePointer(2)->_getCrlEntryExtensions()->_findExtension(
      "2.5.29.24");
  ASSERT_NE(invalidity, nullptr);
  Buffer v;
  v.fromByteArray(invalidity->_getExtnValue(), invalidity->getVlen());
  X500Time t;
  ASSERT_TRUE(t.unwrapASN1(&v));
  EXPECT_EQ(std::string(t._getValue()), "20250101120000Z");
  const ExtensionList* crlExt = tbs->_getCrlExtensions();
  ASSERT_NE(crlExt, nullptr);
  EXPECT_NE(crlExt->_findExtension("2.5.29.35"), nullptr);
  EXPECT_NE(crlExt->_findExtension("2.5.29.20"), nullptr);
  EXPECT_NE(crlExt->_findExtension("2.5.29.28"), nullptr);

  Buffer in2;
  load(in2, readFile(fixture("delta.crl.der")));
  CertificateList delta;
  ASSERT_TRUE(delta.unwrapASN1(&in2));
  const Extension* indicator = delta._getCertListInfo()->_getCrlExtensions()->_findExtension("2.5.29.27");
  ASSERT_NE(indicator, nullptr);
  EXPECT_TRUE(indicator->getCritical());
  EXPECT_EQ(owned(indicator->getExtnName()), "deltaCRLIndicator");
}

TEST(CertificateList, EdgeCases) {
  // A revoked entry without entry extensions.
  Bytes entry = unhex("30 13 02 02 01 00 17 0D 32 36 30 31 30 31 30 30 30 30 30 30 5A");
  Buffer in;
  load(in, entry);
  RevokedCertificate r;
  ASSERT_TRUE(r.unwrapASN1(&in));
  EXPECT_EQ(owned(r.printUserCertificate(10)), "256");
  EXPECT_EQ(r._getCrlEntryExtensions(), nullptr);
  EXPECT_EQ(hex(encode(r)), hex(entry));
  // An empty tagged CRL set.
  Buffer in2;
  load(in2, unhex("A1 00"));
  CertificateRevocationLists set;
  EXPECT_TRUE(set.unwrapASN1(0xA1, &in2));
  EXPECT_EQ(set.getCount(), 0);
  // A set of two CRLs, each with its digest.
  Bytes a = readFile(fixture("empty.crl.der")), b = readFile(pki("ca.crl.der"));
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  Bytes setDer = tlv(0x31, both);
  Buffer in3;
  load(in3, setDer);
  CertificateRevocationLists two;
  ASSERT_TRUE(two.unwrapASN1AndDigest(&in3));
  ASSERT_EQ(two.getCount(), 2);
  EXPECT_NE(two._getCertificateList(1)->_getTBSDigest(), nullptr);
  EXPECT_EQ(hex(encode(two)), hex(setDer));
  // Every proper prefix of a CRL fails.
  for (size_t n = 0; n < b.size(); n += 7) {
    Buffer cut;
    load(cut, Bytes(b.begin(), b.begin() + static_cast<long>(n)));
    CertificateList crl;
    EXPECT_FALSE(crl.unwrapASN1AndDigest(&cut)) << n;
  }
  // Replacing the TBS drops the digest.
  Buffer in4;
  load(in4, b);
  CertificateList crl;
  ASSERT_TRUE(crl.unwrapASN1AndDigest(&in4));
  CertificateListInfo* tbs = crl.getCertListInfo();
  crl.setCertListInfo(tbs);
  delete tbs;
  EXPECT_EQ(crl._getTBSDigest(), nullptr);
}

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const char* ENTRY_TIME = "17 0D 32 36 30 31 30 31 30 30 30 30 30 30 5A";

// An entry with serial s (one byte) and, when reason is given, a reasonCode.
Bytes revokedEntry(int s, int reason = -1) {
  Bytes body = cat({unhex("02 01"), Bytes{static_cast<unsigned char>(s)}, unhex(ENTRY_TIME)});
  if (reason >= 0)
    body = cat({body, unhex("30 0C 30 0A 06 03 55 1D 15 04 03 0A 01"), Bytes{static_cast<unsigned char>(reason)}});
  return tlv(0x30, body);
}

}  // namespace

// A decoded list holds its entries as bytes until they are asked for: what it
// gives out, writes back and copies must be what the object form would give,
// whatever is done to entries through their pointers.
TEST(CertificateList, RevokedEntriesReadOnDemandBehaveAsObjects) {
  Bytes first = revokedEntry(5, 1), third = revokedEntry(7, 6);
  Bytes secondDer = revokedEntry(6);
  // The second entry's header in a long form: its own encoding differs.
  Bytes secondBer = cat({unhex("30 81"), Bytes(secondDer.begin() + 1, secondDer.end())});
  Buffer in;
  load(in, tlv(0x30, cat({first, secondBer, third})));
  RevokedCertificateList list;
  ASSERT_TRUE(list.unwrapASN1(&in));
  ASSERT_EQ(list.getCount(), 3);
  EXPECT_EQ(hex(encode(list)), hex(tlv(0x30, cat({first, secondDer, third})))) << "written back as DER";
  EXPECT_EQ(list._getRevokedCertificatePointer(3), nullptr);
  EXPECT_EQ(list.getRevokedCertificate(-1), nullptr);

  RevokedCertificate* p0 = list._getRevokedCertificatePointer(0);
  ASSERT_NE(p0, nullptr);
  EXPECT_EQ(list._getRevokedCertificatePointer(0), p0) << "the same entry every time";
  EXPECT_EQ(owned(p0->printUserCertificate(10)), "5");
  std::unique_ptr<RevokedCertificate> copy(list.getRevokedCertificate(2));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(owned(copy->printUserCertificate(10)), "7");
  EXPECT_EQ(hex(encode(*copy)), hex(third));

  std::unique_ptr<RevokedCertificateList> before(list.clone());
  // A change made through the pointer is what gets written.
  list._getRevokedCertificatePointer(2)->setUserCertificate(0x42UL);
  EXPECT_EQ(hex(encode(list)), hex(tlv(0x30, cat({first, secondDer, revokedEntry(0x42, 6)}))));
  EXPECT_EQ(hex(encode(*before)), hex(tlv(0x30, cat({first, secondDer, third})))) << "the copy is its own";
  std::unique_ptr<RevokedCertificateList> after(list.clone());
  EXPECT_EQ(hex(encode(*after)), hex(encode(list)));

  // Adding an entry keeps the others as they stand.
  RevokedCertificate extra;
  Buffer e;
  load(e, revokedEntry(9));
  ASSERT_TRUE(extra.unwrapASN1(&e));
  list.addRevokedCertificate(&extra);
  ASSERT_EQ(list.getCount(), 4);
  EXPECT_EQ(hex(encode(list)), hex(tlv(0x30, cat({first, secondDer, revokedEntry(0x42, 6), revokedEntry(9)}))));
  EXPECT_EQ(owned(list._getRevokedCertificatePointer(0)->printUserCertificate(10)), "5");

  // A bad entry fails the read; the entries before it stay.
  Buffer bad;
  load(bad, tlv(0x30, cat({first, unhex("30 03 05 01 00"), third})));
  RevokedCertificateList partial;
  EXPECT_FALSE(partial.unwrapASN1(&bad));
  ASSERT_EQ(partial.getCount(), 1);
  EXPECT_EQ(hex(encode(partial)), hex(tlv(0x30, first)));
  // An empty list, and reading onto a list that already has entries.
  Buffer empty;
  load(empty, unhex("30 00"));
  RevokedCertificateList none;
  ASSERT_TRUE(none.unwrapASN1(&empty));
  EXPECT_EQ(none.getCount(), 0);
  EXPECT_EQ(hex(encode(none)), "30 00");
  Buffer more;
  load(more, tlv(0x30, third));
  ASSERT_TRUE(partial.unwrapASN1(&more));
  EXPECT_EQ(hex(encode(partial)), hex(tlv(0x30, cat({first, third}))));
}
