// OCSP request and response structures: the byte-level cases, requests read by
// `openssl ocsp -reqin -text`, and good, revoked and unknown responses that
// `openssl ocsp` (index mode, no network) made for our requests, their
// signatures checked through the crypto device; requests and responses signed
// here on the own token.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "AuthorityKeyIdentifier.h"
#include "Extension.h"
#include "GeneralName.h"
#include "SHA256.h"
#include "SecureBuffer.h"
#include "X500Time.h"
#include "test_x509_device.h"
#include "x509_ocsp_support.h"

using namespace x509test;
using orvotest::hex;
using orvotest::pki;
using orvotest::readFile;
using orvotest::run;
using orvotest::TempDir;
using orvotest::unhex;

namespace {

// The object comes back even when decoding fails, with the outcome only in ok, so a test can look
// at what a failed decode left behind, as the 0x81 status case does. The caller owns the result in
// both cases, which is why expected failures are written as delete decode<T>(...).
template <class T>
T* decode(const std::string& h, unsigned char* ok) {
  Bytes der = unhex(h);
  Buffer in;
  load(in, der);
  T* t = new T;
  *ok = t->unwrapASN1(&in);
  return t;
}

// The text feeds requestFor, which parses it as hexadecimal, and is also compared as a string with
// printSerialNumber(16), so both have to use the same digits and letter case.
std::string serialOf(const std::string& pem) {
  return after(run("openssl x509 -noout -serial -in " + pem).output, "serial=");
}

// With tag and length this is 17 bytes and the UTCTime form below 15. The lengths written by hand
// around them count on that: 11 for a wrapper holding only GEN, 0F for one holding only UTC.
// Changing either text to another length breaks those cases.
const std::string GEN = "18 0F 32 30 32 36 31 32 32 31 31 32 30 30 30 30 5A";  // 20261221120000Z
const std::string UTC = "17 0D 32 36 31 32 32 31 31 32 30 30 30 30 5A";

}  // namespace

TEST(OCSPResponse, StatusAndResponseBytesCases) {
  unsigned char ok = 0;
  // An ENUMERATED 1 and nothing after it: an error status comes without response bytes, so the
  // getter gives null and encoding must not add an empty [0].
  OCSPResponse* r = decode<OCSPResponse>("30 03 0A 01 01", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r->getResponseStatus(), 1);
  EXPECT_EQ(r->_getResponseBytes(), nullptr);
  EXPECT_EQ(hex(encode(*r)), "30 03 0A 01 01");
  delete r;
  // Status 0 followed by an element tagged [1]. The lengths add up (3 + 4 = 7), so the decoder has
  // to refuse it for its content, not for a truncated SEQUENCE.
  delete decode<OCSPResponse>("30 07 0A 01 00 A1 02 05 00", &ok);
  EXPECT_FALSE(ok);
}

// The status is a CHOICE told apart by its tag: 80 and 82 are the empty good and unknown forms,
// while revoked is the constructed A1 because it carries a time and perhaps a reason.
TEST(OCSPCertStatus, Cases) {
  unsigned char ok = 0;
  OCSPCertStatus* good = decode<OCSPCertStatus>("80 00", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(good->getStatus(), OCSPCertStatus::GOOD);
  delete good;
  OCSPCertStatus* unknown = decode<OCSPCertStatus>("82 00", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(unknown->getStatus(), OCSPCertStatus::UNKNOWN);
  delete unknown;
  // Tag number 1 in its primitive form, which cannot hold the revocation time. Decoding fails, yet
  // getStatus still gives the tag that was read, so a caller must look at the decode result before
  // the status.
  OCSPCertStatus* bad = decode<OCSPCertStatus>("81 00", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(bad->getStatus(), 0x81);
  delete bad;
  // 0x16 is 22: the 17 bytes of GEN plus the 5 of the reason, an ENUMERATED 1 inside an explicit
  // [0].
  std::string revoked = "A1 16 " + GEN + " A0 03 0A 01 01";
  OCSPCertStatus* rev = decode<OCSPCertStatus>(revoked, &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(rev->_getRevoked(), nullptr);
  EXPECT_EQ(rev->_getRevoked()->getCRLReason(), 1);
  EXPECT_EQ(hex(encode(*rev)), hex(unhex(revoked)));
  delete rev;
  // The same bytes with the reason under [1] instead of [0]; the length still fits, so only the
  // wrong tag can make it fail.
  delete decode<OCSPCertStatus>("A1 16 " + GEN + " A1 03 0A 01 01", &ok);
  EXPECT_FALSE(ok);
  // The status form takes a UTCTime too; the plain RevokedInfo does not.
  delete decode<OCSPCertStatus>("A1 0F " + UTC, &ok);
  EXPECT_TRUE(ok);
  delete decode<RevokedInfo>("30 0F " + UTC, &ok);
  EXPECT_FALSE(ok);
}

TEST(ResponseData, VersionResponderAndTimes) {
  // A ResponderID by key.
  ResponderID byKey;
  Bytes hash(20, 0x5A);
  byKey.setByKey(hash.data(), 20);
  // The key hash is an OCTET STRING inside an explicit [2], hence two headers: 04 14 for the 20
  // bytes, then A2 16 for those 22.
  EXPECT_EQ(hex(encode(byKey)), "A2 16 04 14 " + hex(hash));
  unsigned char ok = 0;
  // The by-name form, [1], around a Name with no parts: an empty SEQUENCE is accepted as a name.
  delete decode<ResponderID>("A1 02 30 00", &ok);
  EXPECT_TRUE(ok);

  // A SingleResponse with nextUpdate re-encodes; one whose thisUpdate is a
  // UTCTime does not decode.
  std::string certIdAndGood = "30 15 30 07 06 05 2B 0E 03 02 1A 04 02 01 02 04 02 03 04 02 02 01 05 80 00 ";
  // The content is CertID (23 bytes), good status (2), thisUpdate (17) and nextUpdate in its
  // explicit [0] (19), 61 bytes in all. The CertID's algorithm has no NULL parameters here, so the
  // comparison below also shows that encoding does not add them.
  Bytes good = tlv(0x30, unhex(certIdAndGood + GEN + " A0 11 " + GEN));
  Buffer gin;
  load(gin, good);
  SingleResponse s;
  ASSERT_TRUE(s.unwrapASN1(&gin));
  EXPECT_EQ(hex(encode(s)), hex(good));
  Buffer uin;
  load(uin, tlv(0x30, unhex(certIdAndGood + UTC)));
  SingleResponse utcResponse;
  EXPECT_FALSE(utcResponse.unwrapASN1(&uin));

  // ResponseData with and without the explicit version.
  std::string body = "A1 02 30 00 " + GEN + " 30 00";
  // Version 0 is the default, which an encoder could leave out. Both spellings have to survive
  // decoding and encoding, since a signature check that encodes the ResponseData anew would
  // otherwise hash other bytes than the responder signed.
  for (std::string version : {std::string(""), std::string("A0 03 02 01 00 ")}) {
    Bytes content = unhex(version + body);
    Bytes der = tlv(0x30, content);
    Buffer b;
    load(b, der);
    ResponseData d;
    ASSERT_TRUE(d.unwrapASN1(&b)) << hex(der);
    EXPECT_EQ(hex(encode(d)), hex(der));
  }
}

TEST(CrlID, Cases) {
  unsigned char ok = 0;
  CrlID* empty = decode<CrlID>("30 00", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(empty->getCrlUrl(), nullptr);
  // An absent number reads as zero, whereas the absent URL and time read as null, so a zero alone
  // does not show whether the element was there.
  EXPECT_TRUE(empty->getCrlNum().isZero());
  EXPECT_EQ(empty->getCrlTime(), nullptr);
  delete empty;
  delete decode<CrlID>("30 07 A0 05 16 03 61 62 63", &ok);
  EXPECT_FALSE(ok);
  // Every element is optional: a URL alone decodes.
  CrlID* url = decode<CrlID>("30 07 A0 05 04 03 61 62 63", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(owned(url->getCrlUrl()), "abc");
  delete url;
  // 0x1F is 31: 7 bytes for the URL, 5 for the number and 19 for the time, each in its own
  // explicit tag and in ascending order.
  std::string all = "30 1F A0 05 04 03 61 62 63 A1 03 02 01 07 A2 11 " + GEN;
  CrlID* full = decode<CrlID>(all, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(owned(full->printCrlNum(10)), "7");
  EXPECT_EQ(hex(encode(*full)), hex(unhex(all)));
  delete full;
  // The number comes before the URL here. Each element is well formed and the length is right (5 +
  // 5 = 10), so this pins down that optional elements are accepted only in their defined order.
  delete decode<CrlID>("30 0A A1 03 02 01 07 A0 03 04 01 61", &ok);
  EXPECT_FALSE(ok);
}

TEST(OCSPRequest, TheCheckersRequestLayout) {
  std::string serial = serialOf(pki("signer.pem"));
  Bytes req = requestFor(readFile(pki("ca.der")), serial);
  ASSERT_FALSE(req.empty());
  // 30 L 30 L 30 L 30 L 30 L 30 09 06 05 2B 0E 03 02 1A 05 00 04 14 .. 04 14 .. 02 ..
  Bytes l1 = content(req), l2 = content(l1), l3 = content(l2), l4 = content(l3), id = content(l4);
  // Each content() step removes one header, so these first bytes are, in turn, the tags of the
  // TBSRequest, the request list, the single Request and its CertID. The list comes first in the
  // TBSRequest only because version and requestor name are absent.
  EXPECT_EQ(req[0], 0x30);
  EXPECT_EQ(l1[0], 0x30);
  EXPECT_EQ(l2[0], 0x30);
  EXPECT_EQ(l3[0], 0x30);
  EXPECT_EQ(l4[0], 0x30);
  EXPECT_EQ(hex(Bytes(id.begin(), id.begin() + 11)), "30 09 06 05 2B 0E 03 02 1A 05 00");
  // Offsets within the CertID: the algorithm takes bytes 0 to 10, the name hash has its header at
  // 11 and its 20 bytes at 13 to 32, the key hash has its header at 33 and its bytes at 35 to 54,
  // and the serial's INTEGER starts at 55.
  EXPECT_EQ(id[11], 0x04);
  EXPECT_EQ(id[12], 0x14);
  EXPECT_EQ(id[33], 0x04);
  EXPECT_EQ(id[34], 0x14);
  EXPECT_EQ(id[55], 0x02);

  // openssl reads it, and its CertID is the one openssl makes itself.
  TempDir dir;
  orvotest::writeFile(dir.path() + "/ours.der", req);
  std::string text = run("openssl ocsp -reqin " + dir.path() + "/ours.der -req_text -noverify", true).output;
  EXPECT_NE(text.find("Serial Number: " + serial), std::string::npos) << text;
  // Without -no_nonce openssl may add a nonce extension, and the two files could then never be
  // equal byte for byte.
  run("openssl ocsp -issuer " + pki("ca.pem") + " -cert " + pki("signer.pem") + " -no_nonce -reqout " + dir.path() +
      "/theirs.der");
  EXPECT_EQ(hex(req), hex(readFile(dir.path() + "/theirs.der")));

  Buffer in;
  load(in, req);
  OCSPRequest back;
  ASSERT_TRUE(back.unwrapASN1AndDigest(&in));
  EXPECT_EQ(hex(encode(back)), hex(req));
  EXPECT_EQ(back.getOptionalSignature(), nullptr);
}

TEST(OCSPRequest, EdgeCases) {
  Bytes list = readFile(pki("ca.der"));
  OCSPCertID* id = certIdFor(list, "1000");
  ASSERT_NE(id, nullptr);
  Request r;
  r.setReqCert(id);
  RequestList requests(&r);

  // The explicit version A0 03 02 01 00 is kept.
  Buffer rb;
  requests.wrapASN1(&rb);
  // This local vector hides the helper function content() for the rest of the test, so the calls
  // further down have to spell out x509test::content.
  Bytes content = unhex("A0 03 02 01 00");
  Bytes reqs = written(rb);
  content.insert(content.end(), reqs.begin(), reqs.end());
  Bytes tbs = tlv(0x30, content);
  Buffer in;
  load(in, tbs);
  TBSRequest t;
  ASSERT_TRUE(t.unwrapASN1(&in));
  EXPECT_EQ(hex(encode(t)), hex(tbs));

  // A requestor name of the directory form.
  TBSRequest named;
  named.setRequestList(&requests);
  GeneralName g;
  Name n;
  Buffer nb;
  // A Name with one common name, "ab", 15 bytes long. That size gives the header expected below:
  // A4 0F for the directory form around the Name, then A1 11 for the requestor field around those
  // 17 bytes.
  load(nb, unhex("30 0D 31 0B 30 09 06 03 55 04 03 13 02 61 62"));
  ASSERT_TRUE(n.unwrapASN1(&nb));
  g.setDirectoryName(&n);
  named.setRequestorName(&g);
  Bytes namedDer = encode(named);
  Bytes inner = x509test::content(namedDer);
  EXPECT_EQ(hex(Bytes(inner.begin(), inner.begin() + 4)), "A1 11 A4 0F");
  Buffer in2;
  load(in2, namedDer);
  TBSRequest back;
  ASSERT_TRUE(back.unwrapASN1(&in2));
  // Getters without a leading underscore hand out objects the caller must delete, here both the
  // GeneralName and the Name taken from it; the underscore forms used elsewhere are not deleted.
  GeneralName* who = back.getRequestorName();
  ASSERT_NE(who, nullptr);
  Name* whoName = who->getDirectoryName();
  EXPECT_TRUE(whoName->isEqual(&n));
  delete whoName;
  delete who;

  // A Request followed inside its SEQUENCE by [1].
  Bytes idDer = encode(*id);
  Bytes bad = idDer;
  Bytes extra = unhex("A1 02 30 00");
  // The extra element sits inside the Request's SEQUENCE, whose length tlv() computes to cover it,
  // so the decoder meets a [1] where only the optional [0] extensions may follow the CertID.
  bad.insert(bad.end(), extra.begin(), extra.end());
  Buffer in3;
  load(in3, tlv(0x30, bad));
  Request wrong;
  EXPECT_FALSE(wrong.unwrapASN1(&in3));

  // Hashes of 20 then 16 bytes: both are 16 bytes long.
  OCSPCertID h;
  h.setHashAlgorithm("1.3.14.3.2.26");
  Bytes twenty(20, 1), sixteen(16, 2);
  // The two hashes share one length and the later setter decides it, so the first is written with
  // only 16 of its 20 bytes. The key hash header therefore starts at 11 + 2 + 16 = 29.
  h.setIssuerNameHash(twenty.data(), 20);
  h.setIssuerKeyHash(sixteen.data(), 16);
  h.setSerialNumber(5UL);
  Bytes hd = encode(h);
  Bytes hc = x509test::content(hd);
  EXPECT_EQ(hc[11], 0x04);
  EXPECT_EQ(hc[12], 16);
  EXPECT_EQ(hc[29], 0x04);
  EXPECT_EQ(hc[30], 16);
  delete id;
}

TEST(BasicOCSPResponse, GoodRevokedAndUnknownFromOpensslsResponder) {
  devicex509::OwnDevice device;
  std::unique_ptr<KeyInfo> responderKey = devicex509::keyOf(readFile(pki("ocsp.der")));
  std::unique_ptr<KeyInfo> caKey = devicex509::keyOf(readFile(pki("ca.der")));
  struct Case {
    std::string serial;
    unsigned char status;
  };
  // The first two serials belong to certificates of the test PKI; the last is a made-up number for
  // which the responder is expected to have no entry.
  const Case cases[] = {{serialOf(pki("signer.pem")), OCSPCertStatus::GOOD},
                        {serialOf(pki("revoked.pem")), OCSPCertStatus::REVOKED},
                        {"7A7A7A", OCSPCertStatus::UNKNOWN}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    orvotest::writeFile(dir.path() + "/req.der", requestFor(readFile(pki("ca.der")), c.serial));
    std::string out = run("openssl ocsp -index " + pki("index.txt") + " -CA " + pki("ca.pem") + " -rsigner " +
                              pki("ocsp.pem") + " -rkey " + pki("ocsp.key") + " -reqin " + dir.path() +
                              "/req.der -respout " + dir.path() + "/resp.der",
                          true)
                          .output;
    Bytes resp = readFile(dir.path() + "/resp.der");
    ASSERT_FALSE(resp.empty()) << out;
    Buffer in;
    load(in, resp);
    OCSPResponse r;
    ASSERT_TRUE(r.unwrapASN1(&in));
    EXPECT_EQ(r.getResponseStatus(), 0);
    EXPECT_EQ(hex(encode(r)), hex(resp));
    const ResponseBytes* bytes = r._getResponseBytes();
    ASSERT_NE(bytes, nullptr);
    ASSERT_TRUE(bytes->isEqual(ResponseBytes::BASIC));
    Buffer bin;
    // The response field holds the DER of a whole BasicOCSPResponse as plain octets, so it needs a
    // second Buffer and a second decoding pass.
    bin.fromByteArray(bytes->_getResponse(), bytes->getResponseLen());
    BasicOCSPResponse basic;
    ASSERT_TRUE(basic.unwrapASN1AndDigest(&bin));
    EXPECT_EQ(hex(encode(basic)), hex(bytes->_getResponse(), bytes->getResponseLen()));
    std::string why;
    EXPECT_TRUE(opensslVerifies(readFile(pki("ocsp.der")), basic._getTBSDigest(), basic._getSign(),
                                basic.getSignLen(), &why))
        << why;
    ASSERT_NE(basic._getCerts(), nullptr);
    EXPECT_GE(basic._getCerts()->getCount(), 1);
    // Through the device: the verifier's way (plain buffer, the ResponseData
    // encoded anew), through a digesting buffer (digest as read), with the
    // responder certificate the response carries; another key and a flipped
    // signature byte fail.
    Buffer plainIn;
    plainIn.fromByteArray(bytes->_getResponse(), bytes->getResponseLen());
    BasicOCSPResponse plain;
    ASSERT_TRUE(plain.unwrapASN1(&plainIn));
    EXPECT_TRUE(plain.checkSignature(device.get(), responderKey.get())) << devicex509::lastError(device.get());
    EXPECT_TRUE(plain.checkSignature1(device.get(), responderKey.get()));
    SecureBuffer sin(device.get());
    sin.fromByteArray(bytes->_getResponse(), bytes->getResponseLen());
    BasicOCSPResponse viaDevice;
    ASSERT_TRUE(viaDevice.unwrapASN1(&sin));
    ASSERT_NE(viaDevice._getTBSDigest(), nullptr);
    EXPECT_EQ(hex(viaDevice._getTBSDigest()->_getDigest(), viaDevice._getTBSDigest()->getDigestLen()),
              hex(basic._getTBSDigest()->_getDigest(), basic._getTBSDigest()->getDigestLen()));
    // The getter's copy goes to the unique_ptr. The key comes from the first certificate in the
    // response, so this check does not use the separately loaded ocsp.der.
    std::unique_ptr<KeyInfo> carried(basic._getCerts()->_getCertificate(0)->_getCertInfo()->getSubjectPubKey());
    EXPECT_TRUE(viaDevice.checkSignature(device.get(), carried.get()));
    EXPECT_FALSE(viaDevice.checkSignature(device.get(), caKey.get()));
    Bytes flipped(bytes->_getResponse(), bytes->_getResponse() + bytes->getResponseLen());
    // Counted from the end: the certificate SEQUENCE, the 4 header bytes of the explicit [0]
    // around it, then 10 more, which lands on the tenth byte from the end of the signature. The 4
    // holds while the certificates take 256 to 65535 bytes. Hitting the signature value leaves the
    // structure intact, so decoding still succeeds and only the check fails.
    size_t sigAt = flipped.size() - encode(*basic._getCerts()).size() - 4 - 10;
    flipped[sigAt] ^= 0x01;
    Buffer fin;
    load(fin, flipped);
    BasicOCSPResponse bad;
    ASSERT_TRUE(bad.unwrapASN1(&fin));
    EXPECT_FALSE(bad.checkSignature(device.get(), responderKey.get()));
    const SingleResponseList* singles = basic._getTbsResponseData()->_getResponses();
    ASSERT_EQ(singles->getCount(), 1);
    const SingleResponse* s = singles->_getSingleResponse(0);
    EXPECT_EQ(s->_getOCSPCertStatus()->getStatus(), c.status);
    EXPECT_EQ(owned(s->_getCertID()->printSerialNumber(16)), c.serial);
    if (c.status == OCSPCertStatus::REVOKED) {
      const RevokedInfo* info = s->_getOCSPCertStatus()->_getRevoked();
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->getCRLReason(), 1);  // keyCompromise
    }
  }
}

namespace {

// OpenSSL's check of an RSA signature over data with a DER certificate's key.
bool opensslVerifiesData(const Bytes& certDer, const EVP_MD* md, const Bytes& data, const unsigned char* sig,
                         unsigned int sigLen) {
  // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a separate variable.
  const unsigned char* p = certDer.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  EVP_PKEY* key = x ? X509_get_pubkey(x) : nullptr;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The && chain gives false when the certificate or its key could not be read, and the frees
  // below accept null. EVP_DigestVerify hashes the data itself, so callers pass the full signed
  // bytes, not a digest.
  bool ok = key && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig, sigLen, data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  X509_free(x);
  return ok;
}

}  // namespace

// A request signed here with the signer's key on the own token: openssl reads
// it, the signature checks with OpenSSL over its TBS, and read back through a
// digesting buffer its digest is that of the TBS bytes. A request without a
// signature part stays unsigned; a present signature is kept.
TEST(OCSPRequest, SignedWithTheDeviceOnWriting) {
  devicex509::OwnDevice device;
  device.usePrivateKey(pki("signer.key"));
  OCSPCertID* id = certIdFor(readFile(pki("ca.der")), serialOf(pki("signer.pem")));
  ASSERT_NE(id, nullptr);
  Request r;
  r.setReqCert(id);
  delete id;
  RequestList list(&r);
  TBSRequest tbs;
  tbs.setRequestList(&list);
  OCSPRequest unsignedReq;
  unsignedReq.setTbsRequest(&tbs);
  SecureBuffer plainOut(device.get());
  // A buffer with a device does not by itself cause signing: with no signature algorithm set, the
  // output must equal that of a plain buffer.
  ASSERT_TRUE(unsignedReq.wrapASN1(&plainOut));
  EXPECT_EQ(hex(written(plainOut)), hex(encode(unsignedReq)));

  OCSPRequest req;
  req.setTbsRequest(&tbs);
  AlgorithmIdentifier alg("1.2.840.113549.1.1.11");
  // The algorithm and certificates have to be set before wrapASN1, which makes the signature while
  // writing and keeps it in the object; that is why it can be fetched from req afterwards.
  req.setSignAlgorithm(&alg);
  CertList certs;
  Buffer cin;
  load(cin, readFile(pki("signer.der")));
  Certificate signer;
  ASSERT_TRUE(signer.unwrapASN1(&cin));
  certs.addCertificate(&signer);
  req.setCerts(&certs);
  SecureBuffer out(device.get());
  ASSERT_TRUE(req.wrapASN1(&out)) << devicex509::lastError(device.get());
  Bytes der = written(out);
  std::unique_ptr<OCSPSignature> sig(req.getOptionalSignature());
  ASSERT_NE(sig, nullptr);
  // 256 bytes is the signature size of a 2048-bit RSA key, so signer.key has to stay that size.
  ASSERT_EQ(sig->signature.getLength(), 256u);
  EXPECT_TRUE(opensslVerifiesData(readFile(pki("signer.der")), EVP_sha256(), encode(tbs), sig->signature._getSign(),
                                  sig->signature.getLength()));
  TempDir dir;
  orvotest::writeFile(dir.file("req.der"), der);
  std::string text = run("openssl ocsp -reqin " + dir.file("req.der") + " -req_text", true).output;
  EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << text;
  // Written again, the signature is the one made before.
  SecureBuffer again(device.get());
  ASSERT_TRUE(req.wrapASN1(&again));
  EXPECT_EQ(hex(written(again)), hex(der));

  SecureBuffer in(device.get());
  load(in, der);
  OCSPRequest back;
  ASSERT_TRUE(back.unwrapASN1(&in));
  ASSERT_NE(back._getTBSDigest(), nullptr);
  // The word class picks the type, because OpenSSL's headers also declare a function named SHA256.
  class SHA256 sha;
  Bytes tbsDer = encode(tbs);
  sha.reset();
  sha.update(tbsDer.data(), tbsDer.size());
  std::unique_ptr<DigestInfo> expected(sha.final());
  EXPECT_EQ(hex(back._getTBSDigest()->_getDigest(), back._getTBSDigest()->getDigestLen()),
            hex(expected->_getDigest(), expected->getDigestLen()));
}

// A basic response signed here (its ResponseData signed with the OCSP
// signer's key on the own token) is accepted by openssl ocsp -verify_other.
TEST(BasicOCSPResponse, SignedWithTheDeviceOnWriting) {
  devicex509::OwnDevice device;
  device.usePrivateKey(pki("ocsp.key"));
  TempDir dir;
  orvotest::writeFile(dir.file("req.der"), requestFor(readFile(pki("ca.der")), serialOf(pki("signer.pem"))));
  // openssl's answer serves only as a source of valid ResponseData and certificates; its signature
  // is not carried over, so the one checked below is made by this test's device.
  ASSERT_EQ(run("openssl ocsp -index " + pki("index.txt") + " -CA " + pki("ca.pem") + " -rsigner " + pki("ocsp.pem") +
                " -rkey " + pki("ocsp.key") + " -reqin " + dir.file("req.der") + " -respout " + dir.file("resp.der"))
                .status,
            0);
  Bytes resp = readFile(dir.file("resp.der"));
  Buffer in;
  load(in, resp);
  OCSPResponse r;
  ASSERT_TRUE(r.unwrapASN1(&in));
  Buffer bin;
  bin.fromByteArray(r._getResponseBytes()->_getResponse(), r._getResponseBytes()->getResponseLen());
  BasicOCSPResponse model;
  ASSERT_TRUE(model.unwrapASN1(&bin));
  BasicOCSPResponse mine;
  std::unique_ptr<ResponseData> data(model.getTbsResponseData());
  // The certificates copied from the model include the one for ocsp.key, the key loaded into the
  // device. openssl needs that match to find the signer when it checks the result.
  mine.setTbsResponseData(data.get());
  mine.setSignatureAlgorithm("1.2.840.113549.1.1.11");
  std::unique_ptr<CertList> certs(model.getCerts());
  mine.setCerts(certs.get());
  SecureBuffer out(device.get());
  ASSERT_TRUE(mine.wrapASN1(&out)) << devicex509::lastError(device.get());
  ASSERT_EQ(mine.getSignLen(), 256u);
  Bytes basicDer = written(out);
  ResponseBytes rb;
  rb.setResponseType(ResponseBytes::BASIC);
  // The signed bytes go in exactly as written to the buffer. The outer OCSPResponse has no
  // signature of its own, so plain encode() is enough for it.
  rb.setResponse(basicDer.data(), static_cast<unsigned int>(basicDer.size()));
  OCSPResponse wrapped;
  wrapped.setResponseStatus(0);
  wrapped.setResponseBytes(&rb);
  orvotest::writeFile(dir.file("mine.der"), encode(wrapped));
  // -no-CApath keeps the system's default certificate directory out, so the verdict rests on the
  // test's own chain.
  orvotest::CommandResult v = run("openssl ocsp -respin " + dir.file("mine.der") + " -CAfile " + pki("chain.pem") +
                                      " -no-CApath -resp_text",
                                  true);
  EXPECT_NE(v.output.find("Response verify OK"), std::string::npos) << v.output;
  std::unique_ptr<KeyInfo> responderKey = devicex509::keyOf(readFile(pki("ocsp.der")));
  // The object that did the writing must be able to check its own signature too, without being
  // decoded again first.
  EXPECT_TRUE(mine.checkSignature(device.get(), responderKey.get()));
}
