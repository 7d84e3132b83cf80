// CMS and PKCS#7 envelopes made by openssl: decoding (copying and zero-copy),
// byte-identical re-encoding, the signed-attribute bytes a verifier digests
// (checked against the signer's key with OpenSSL, compared with `openssl cms
// -verify`), signer identifiers, certificate sets, the content dispatch and
// its failures, digested and encrypted data, attribute certificates.
#include <gtest/gtest.h>

#include <memory>

#include "AlgorithmIdentifier.h"
#include "CMSCodec.h"
#include "Attribute.h"
#include "AttributeCertificate.h"
#include "AttributeCertificateV1.h"
#include "Certificate.h"
#include "CertificateList.h"
#include "CertificateSet.h"
#include "ContentInfo.h"
#include "CryptoDevice.h"
#include "SecureBuffer.h"
#include "Signature.h"
#include "DigestedData.h"
#include "EncryptedData.h"
#include "ExtendedCertificate.h"
#include "Extension.h"
#include "GeneralName.h"
#include "Name.h"
#include "OID.h"
#include "DigestInfo.h"
#include "SignedData.h"
#include "cms_test_support.h"
#include "test_x509_device.h"

using namespace cmstest;
using orvotest::hex;
using orvotest::unhex;

namespace {

// The whole OID element of 1.2.840.113549.1.7.1 (data), tag and length included: 06, 09, then nine
// bytes, 11 in all. Because the header is there, it can be joined to other elements without going
// through tlv.
const char* const DATA_OID_DER = "06092A864886F70D010701";

// One row of expectations for an envelope in the fixtures. The envelope test picks its half by
// pkcs7, and takes the remaining fields as what both decoders must report.
struct Envelope {
  const char* file;
  bool pkcs7;        // PKCS7SignedData (version 1) rather than CMSSignedData
  // Version of the signed data as a whole. The signer infos have a version of their own, which the
  // test derives from this one.
  int version;
  int signers;
  // When false the envelope has no content, so the data has to be given separately to openssl and
  // to the signature checks.
  bool attached;
  bool der;          // definite-length DER: re-encoding is byte-identical
  // When false the signature is over the content itself. When true it is over the encoded
  // attributes.
  bool signedAttrs;
};

// openssl writes version 1 whenever the signers are named by issuer and
// serial number and the content is data: such an envelope is read as PKCS#7
// signed data, which has the same layout.
const Envelope ENVELOPES[] = {
    {"cms-attached.p7m", true, 1, 1, true, true, true},
    {"cms-detached.p7s", true, 1, 1, false, true, true},
    {"cms-stream.p7m", true, 1, 1, true, false, true},
    {"cms-cades.p7m", true, 1, 1, true, true, true},
    {"cms-two-signers.p7m", true, 1, 2, true, true, true},
    {"cms-keyid.p7m", false, 3, 1, true, true, true},
    {"cms-noattr.p7m", true, 1, 1, true, true, false},
    {"pkcs7-smime.p7m", true, 1, 1, true, true, true},
    {"cms-bad-sig.p7m", true, 1, 1, true, true, true},
};

// openssl's own verdict on the envelope's signatures.
bool opensslAccepts(const Envelope& e) {
  // The verdict is not written into the table but asked of openssl, so a damaged envelope needs no
  // special row: both sides must refuse it. The -binary option keeps openssl from translating line
  // ends, which would change the digested bytes.
  std::string cmd = "openssl cms -verify -binary -inform DER -in " + fixture(e.file) + " -CAfile " +
                    orvotest::pki("chain.pem") + " -out /dev/null";
  // A detached envelope holds a signature without its data, so openssl cannot compute the digest
  // unless the file is named here.
  if (!e.attached) cmd += " -content " + orvotest::pki("data.txt");
  // Without this, openssl also demands that the signer's certificate is fit for S/MIME signing.
  // The verdict would then depend on key usage as well as on the signature and the chain.
  cmd += " -purpose any";
  return orvotest::run(cmd, true).status == 0;
}

// The certificate is encoded again from the decoded object, not cut from the input. OpenSSL
// therefore works on what the Certificate class writes, and a wrong re-encoding shows up as a
// failed signature check.
Bytes certificateBytes(const Certificate* c) { return encode(*c); }

// Finds the signer's certificate in the set by its identifier and checks the
// signature over the signed attributes (or over the content without them).
template <class Info, class CertSource, class Identifies>
bool signatureVerifies(const Info* si, const CertSource* certs, const Bytes& content, Identifies identifies) {
  // A null set is taken as an empty one. The first certificate that the signer identifier names
  // decides the result, and later ones are not tried.
  for (int i = 0; certs && i < certs->getCount(); ++i) {
    const Certificate* c = certs->_getCertificate(i);
    // The set can give null for an index, since an attribute certificate or another format takes
    // up a place in it without being an X.509 certificate.
    if (!c || !identifies(si, c)) continue;
    std::unique_ptr<char[]> digestOid(si->_getDigestAlgorithm()->getAlgorithm());
    unsigned int len = 0;
    // CMS signs the attributes under the universal SET tag 0x31, while in the envelope they stand
    // under [0]. The bytes therefore have to come from this getter and cannot be a slice of the
    // input. A null result means there are no signed attributes, and then the content is what was
    // signed.
    std::unique_ptr<unsigned char[]> attrs(si->getSignedAttrsEncoding(&len));
    Bytes signedBytes = attrs ? Bytes(attrs.get(), attrs.get() + len) : content;
    return opensslVerify(certificateBytes(c), digestOid.get(), signedBytes.data(), signedBytes.size(),
                         si->_getSignatureValue(), si->getSignatureValueLen());
  }
  // A signer whose certificate is not in the set counts as not verified.
  return false;
}

// The same check through the crypto device: SignerInfo::checkSignature with
// the public key of the certificate the signer identifier names.
template <class Info, class CertSource, class Identifies>
bool deviceVerifies(CryptoDevice* device, const Info* si, const CertSource* certs, const Bytes& content,
                    Identifies identifies) {
  // Same search as in signatureVerifies, so that both checks settle on the same certificate and
  // their results can be compared with the same openssl verdict.
  for (int i = 0; certs && i < certs->getCount(); ++i) {
    const Certificate* c = certs->_getCertificate(i);
    if (!c || !identifies(si, c)) continue;
    std::unique_ptr<KeyInfo> key(c->_getCertInfo()->getSubjectPubKey());
    // This form is given the content, so it can be used with and without signed attributes. Its
    // result is the one returned to the test.
    unsigned char ok = si->checkSignature(device, key.get(), content.data(), static_cast<unsigned int>(content.size()));
    // Without signed attributes the plain form has nothing to check.
    bool attributes = si->_findSignedAttribute("1.2.840.113549.1.9.3") != nullptr;
    // With a contentType attribute the form without content must agree with the one above. Without
    // attributes it must return 0 even for a good signature, because it was given no bytes that
    // the signature covers.
    EXPECT_EQ(si->checkSignature(device, key.get()), attributes ? ok : 0);
    return ok != 0;
  }
  return false;
}

}  // namespace

// Each envelope is decoded twice, by copying and by zero-copy, and both results go through the
// same expectations. The signatures are then checked with OpenSSL and through the device, and both
// must match the verdict of the openssl command.
TEST(CmsEnvelopes, OpensslEnvelopesDecodeReencodeAndVerifyAsOpensslSays) {
  devicex509::OwnDevice device;
  Bytes data = orvotest::readFile(orvotest::pki("data.txt"));
  for (const Envelope& e : ENVELOPES) {
    SCOPED_TRACE(e.file);
    Bytes input = readFixture(e.file);
    for (bool zeroCopy : {false, true}) {
      SCOPED_TRACE(zeroCopy ? "zero-copy" : "copying");
      // Declared before ci on purpose: after a zero-copy read ci holds pointers into this buffer,
      // and C++ destroys locals in reverse order, so ci goes first.
      InputBuffer in(input);
      ContentInfo ci;
      // The result has three values. Comparing with 1 matters, since 2 (stopped at the
      // certificates) is also nonzero and would pass a plain truth test.
      ASSERT_EQ(zeroCopy ? ci._unwrapASN1(in.get()) : ci.unwrapASN1(in.get()), 1);
      EXPECT_EQ(in->getReadPos(), input.size()) << "the whole envelope is read";
      EXPECT_TRUE(ci.isEqual(ContentInfo::SIGNED_DATA));
      // wrapASN1 writes definite lengths, so an envelope streamed with indefinite lengths cannot
      // come back byte for byte and is left out of this comparison.
      if (e.der) {
        EXPECT_EQ(hex(encode(ci)), hex(input)) << "re-encoding differs from the input";
      }
      if (e.pkcs7) {
        PKCS7SignedData* sd = dynamic_cast<PKCS7SignedData*>(ci._getContent());
        ASSERT_NE(sd, nullptr) << "expected PKCS7SignedData";
        EXPECT_EQ(sd->getVersion(), e.version);
        ASSERT_NE(sd->_getSignerInfos(), nullptr);
        ASSERT_EQ(sd->_getSignerInfos()->getCount(), e.signers);
        ASSERT_NE(sd->_getContentInfo(), nullptr);
        EXPECT_TRUE(sd->_getContentInfo()->isEqual(ContentInfo::DATA));
        // For a detached envelope the inner content is null, and dynamic_cast of null gives null,
        // so the else branch below can test the same pointer.
        PlainData* pd = dynamic_cast<PlainData*>(sd->_getContentInfo()->_getContent());
        if (e.attached) {
          ASSERT_NE(pd, nullptr);
          EXPECT_EQ(Bytes(pd->_getData(), pd->_getData() + pd->getDataLength()), data);
          // A streamed envelope holds a constructed OCTET STRING, which has
          // to be joined into an owned copy.
          EXPECT_EQ(in.inside(pd->_getData(), pd->getDataLength()), zeroCopy && e.der);
          EXPECT_EQ(pd->isBorrowed() != 0, zeroCopy && e.der);
        } else {
          EXPECT_EQ(pd, nullptr);
        }
        // The verdict is for the envelope as a whole, yet it is compared with each signer below.
        // That works while the signers of a row are all good or all bad. A row that mixes them
        // would need an expectation for each signer, as openssl refuses the envelope when one of
        // them fails.
        bool accepted = opensslAccepts(e);
        for (int i = 0; i < e.signers; ++i) {
          const PKCS7SignerInfo* si = sd->_getSignerInfos()->_getSignerInfo(i);
          EXPECT_EQ(si->getVersion(), 1);
          EXPECT_EQ(si->_getAuthenticatedAttrs() != nullptr, e.signedAttrs);
          // A PKCS#7 signer info names its certificate by issuer and serial number, with no key
          // identifier as an alternative, so this is the whole test of identity.
          auto byIssuerSerial = [](const PKCS7SignerInfo* s, const Certificate* c) {
            return s->_getIssuerAndSerialNumber()->isEqual(c);
          };
          bool ok = signatureVerifies(si, sd->_getCertificates(), data, byIssuerSerial);
          EXPECT_EQ(ok, accepted) << "signer " << i;
          EXPECT_EQ(deviceVerifies(device.get(), si, sd->_getCertificates(), data, byIssuerSerial), accepted)
              << "signer " << i << " through the device, " << devicex509::lastError(device.get());
        }
        // The PKCS#7 half ends here; what follows is for CMSSignedData and would fail its cast.
        continue;
      }
      // Of the rows in ENVELOPES, cms-keyid.p7m is the one that comes this far. The content here
      // is the EncapsulatedContentInfo itself and not a PlainData object below it.
      CMSSignedData* sd = dynamic_cast<CMSSignedData*>(ci._getContent());
      ASSERT_NE(sd, nullptr) << "expected CMSSignedData";
      EXPECT_EQ(sd->getVersion(), e.version);
      EncapsulatedContentInfo* eci = sd->_getEncapContentInfo();
      ASSERT_NE(eci, nullptr);
      EXPECT_TRUE(eci->isEqual(ContentInfo::DATA));
      if (e.attached) {
        ASSERT_NE(eci->_getEContent(), nullptr);
        EXPECT_EQ(Bytes(eci->_getEContent(), eci->_getEContent() + eci->getEContentLength()), data);
        // A streamed envelope holds a constructed OCTET STRING, which has to
        // be joined into an owned copy.
        EXPECT_EQ(in.inside(eci->_getEContent(), eci->getEContentLength()), zeroCopy && e.der);
        EXPECT_EQ(eci->isBorrowed() != 0, zeroCopy && e.der);
      } else {
        EXPECT_EQ(eci->_getEContent(), nullptr);
        EXPECT_EQ(eci->getEContentLength(), 0u);
      }
      ASSERT_NE(sd->_getSignerInfos(), nullptr);
      ASSERT_EQ(sd->_getSignerInfos()->getCount(), e.signers);
      bool accepted = opensslAccepts(e);
      for (int i = 0; i < e.signers; ++i) {
        const SignerInfo* si = sd->_getSignerInfos()->_getSignerInfo(i);
        // The signer version follows the kind of identifier: 3 for a key identifier, 1 for issuer
        // and serial number. The test takes envelope version 3 to mean a key identifier, which
        // holds for the present table. CMS also allows version 3 with version 1 signers when the
        // content is not plain data, so such a row would need a field of its own.
        EXPECT_EQ(si->getVersion(), e.version == 3 ? 3 : 1);
        EXPECT_EQ(si->_getSignedAttrs() != nullptr, e.signedAttrs);
        if (e.version == 3) {
          // Twenty bytes is the length of a SHA-1 value, the usual way to form a subject key
          // identifier. The other alternative of the identifier must then be null, as the two
          // exclude each other.
          EXPECT_EQ(si->_getSid()->getSubjectKeyIdentifierLen(), 20u);
          EXPECT_EQ(si->_getSid()->_getIssuerAndSerialNumber(), nullptr);
        }
        auto bySid = [](const SignerInfo* s, const Certificate* c) { return s->_getSid()->identifies(c); };
        bool ok = signatureVerifies(si, sd->_getCertificates(), data, bySid);
        EXPECT_EQ(ok, accepted) << "signer " << i;
        EXPECT_EQ(deviceVerifies(device.get(), si, sd->_getCertificates(), data, bySid), accepted)
            << "signer " << i << " through the device, " << devicex509::lastError(device.get());
      }
    }
  }
}

TEST(CmsEnvelopes, CombinedSignatureAlgorithmAndAttributes) {
  Bytes input = readFixture("cms-keyid.p7m");
  InputBuffer in(input);
  ContentInfo ci;
  ASSERT_EQ(ci.unwrapASN1(in.get()), 1);
  CMSSignedData* sd = dynamic_cast<CMSSignedData*>(ci._getContent());
  ASSERT_NE(sd, nullptr);
  const SignerInfo* si = sd->_getSignerInfos()->_getSignerInfo(0);
  std::unique_ptr<AlgorithmIdentifier> alg(si->getCombinedSignatureAlgorithm());
  ASSERT_NE(alg, nullptr);
  std::unique_ptr<char[]> name(alg->getAlgorithm());
  // This OID is sha256WithRSAEncryption, one name for digest and key algorithm together. The
  // signer info keeps the digest algorithm in a separate field, and the getter has to put the two
  // together.
  EXPECT_STREQ(name.get(), "1.2.840.113549.1.1.11");
  EXPECT_NE(si->_findSignedAttribute("1.2.840.113549.1.9.3"), nullptr) << "contentType";
  EXPECT_NE(si->_findSignedAttribute("1.2.840.113549.1.9.4"), nullptr) << "messageDigest";
  EXPECT_EQ(si->_findSignedAttribute("1.2.3.4"), nullptr);
  // Without a device or key the check reports failure instead of guessing.
  EXPECT_EQ(si->checkSignature(nullptr, nullptr), 0);
  // The signer's certificate is found by its identifier; another one is not.
  const CertificateSet* certs = sd->_getCertificates();
  ASSERT_NE(certs, nullptr);
  Bytes auth = orvotest::readFile(orvotest::pki("auth.der"));
  InputBuffer ab(auth);
  Certificate other;
  ASSERT_TRUE(other.unwrapASN1(ab.get()));
  // The key identifier matches the first certificate of the set and not the one read from
  // auth.der. Both directions are needed: an identifies() that always agreed would pass the first
  // line and make the certificate search in the helpers above meaningless.
  EXPECT_TRUE(si->_getSid()->identifies(certs->_getCertificate(0)));
  EXPECT_FALSE(si->_getSid()->identifies(&other));
}

TEST(CmsEnvelopes, PeekVersionAndCloneSharesBorrowedContent) {
  Bytes input = readFixture("cms-keyid.p7m");
  InputBuffer in(input);
  in->setReadPos(15 + 4);  // the SignedData SEQUENCE inside the [0]
  // The offset above is counted by hand: 4 bytes of SEQUENCE header (30 82 and two length bytes)
  // plus 11 of OID make 15, and the [0] header takes 4 more, giving 19. It holds while both
  // lengths need two bytes, that is for a fixture between 256 and 65535 bytes.
  EXPECT_EQ(SignedData::peekVersion(in.get()), 3);
  // Peeking must leave the position alone, because the reader chosen by the version starts again
  // at the same SEQUENCE.
  EXPECT_EQ(in->getReadPos(), 19u);
  in->setReadPos(0);
  ContentInfo ci;
  ASSERT_EQ(ci._unwrapASN1(in.get()), 1);
  std::unique_ptr<ContentInfo> copy(ci.clone());
  CMSSignedData* a = dynamic_cast<CMSSignedData*>(ci._getContent());
  CMSSignedData* b = dynamic_cast<CMSSignedData*>(copy->_getContent());
  ASSERT_TRUE(a && b);
  // Equal pointers show that the clone did not copy the borrowed content. It follows that the
  // input buffer must outlive the clone as well as the original.
  EXPECT_EQ(a->_getEncapContentInfo()->_getEContent(), b->_getEncapContentInfo()->_getEContent());
  std::unique_ptr<unsigned char[]> own(b->_getEncapContentInfo()->getEContent());
  EXPECT_FALSE(in.inside(own.get(), 1)) << "a copying getter returns an independent copy";
  EXPECT_EQ(hex(encode(*copy)), hex(input));

  Buffer notSeq;
  notSeq.fromByteArray(unhex("020101").data(), 3);
  // The bytes are an INTEGER where a SEQUENCE should begin. The answer is -1, which cannot be
  // mistaken for version 0.
  EXPECT_EQ(SignedData::peekVersion(&notSeq), -1);
}

// ---------------------------------------------------------------- content dispatch

namespace {

// Builds one DER element with the shortest length form. A content of 200 bytes gets 81 C8, one of
// 300 bytes gets 82 01 2C. Two length bytes are the longest form written, so the content must stay
// at or below 65535 bytes, and the tag is a single byte.
Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes r{tag};
  size_t n = content.size();
  if (n < 0x80) {
    r.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    r.push_back(0x81);
    r.push_back(static_cast<unsigned char>(n));
  } else {
    r.push_back(0x82);
    r.push_back(static_cast<unsigned char>(n >> 8));
    r.push_back(static_cast<unsigned char>(n));
  }
  r.insert(r.end(), content.begin(), content.end());
  return r;
}

// Joins the parts in the order given. An empty part adds nothing, which is how signedData leaves
// out an optional field.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// The type is a complete OID element in hex and the content a complete element too. The [0] tag is
// explicit, so it wraps the content's own header and does not replace it.
Bytes contentInfo(const char* typeHex, const Bytes& content) {
  return tlv(0x30, cat({unhex(typeHex), tlv(0xA0, content)}));
}

// A minimal signed data: version, no digest algorithms, data content, the
// given fields after it, no signer infos.
Bytes signedData(int version, const Bytes& certificates) {
  // The version is written as one byte, so it must stay below 128. The third part is an
  // encapsulated content with a type and no data. With version 3 and no further fields the lengths
  // are 3 + 2 + 13 + 2 = 20, so the result starts with 30 14. The certificates argument is
  // inserted as it stands, and the tests also pass a [1] crls field through it.
  return tlv(0x30, cat({unhex("0201") , Bytes{static_cast<unsigned char>(version)}, unhex("3100"),
                        tlv(0x30, unhex(DATA_OID_DER)), certificates, unhex("3100")}));
}

const char* const SIGNED_OID = "06092A864886F70D010702";
const char* const DIGESTED_OID = "06092A864886F70D010705";

}  // namespace

TEST(CmsContentInfo, DataInBothLengthForms) {
  ContentInfo ci(ContentInfo::DATA);
  PlainData pd;
  pd.setData(reinterpret_cast<const unsigned char*>("abc"), 3);
  ci.setContent(&pd);
  // From the inside out: the OCTET STRING takes 5 bytes, [0] adds 2 to make 7, and with the 11
  // bytes of OID the SEQUENCE holds 18, written as 12 in hex.
  EXPECT_EQ(hex(encode(ci), ""), "301206092A864886F70D010701A0050403616263");
  Buffer b;
  unsigned int n = ci.getIndefiniteWrapLength(&b);
  ci.wrapIndefiniteASN1(&b);
  EXPECT_EQ(n, b.getWritePos());
  unsigned char* out = nullptr;
  unsigned int len = 0;
  b.toByteArray(&out, &len);
  // Length byte 80 opens the SEQUENCE and the [0], and each is closed by two zero bytes, hence
  // four at the end. The OCTET STRING inside keeps its definite length. The total is 2 + 11 + 2 +
  // 5 + 4 = 24 bytes.
  EXPECT_EQ(hex(out, len, ""), "308006092A864886F70D010701A080040361626300000000");
  delete[] out;
  for (const char* form : {"301206092A864886F70D010701A0050403616263",
                           "308006092A864886F70D010701A080040361626300000000"}) {
    InputBuffer in(unhex(form));
    ContentInfo back;
    ASSERT_EQ(back.unwrapASN1(in.get()), 1) << form;
    PlainData* d = dynamic_cast<PlainData*>(back._getContent());
    ASSERT_NE(d, nullptr) << form;
    EXPECT_EQ(hex(d->_getData(), d->getDataLength(), ""), "616263") << form;
    // The position must lie behind the closing markers. A reader that stopped after the data would
    // leave zero bytes for whoever reads the buffer next.
    EXPECT_EQ(in->getReadPos(), unhex(form).size()) << form;
  }
}

// Runs small hand-made envelopes through both decoders. The content type selects the family and
// the version selects the class within it: for signed data, 1 gives the PKCS#7 form, 3 and 4 the
// CMS form, and 2 and 5 are refused. Digested data is refused with 1 and 3, as its two layouts use
// 0 and 2.
TEST(CmsContentInfo, DispatchAndItsFailures) {
  Bytes cert = orvotest::readFile(orvotest::pki("signer.der"));
  struct Case {
    const char* what;
    Bytes input;
    // 1 for a complete read, 0 for a refusal, 2 when the read stopped at the certificates field.
    // The SET wrapped in an explicit [0] shows the difference between the generations: the CMS
    // reader accepts it, the PKCS#7 reader stops with 2.
    unsigned char result;
  } cases[] = {
      {"type only, definite", unhex("300B06092A864886F70D010702"), 1},
      {"type only, indefinite", unhex("308006092A864886F70D0107020000"), 1},
      {"signed data version 2", contentInfo(SIGNED_OID, signedData(2, {})), 0},
      {"signed data version 5", contentInfo(SIGNED_OID, signedData(5, {})), 0},
      {"signed data version 3", contentInfo(SIGNED_OID, signedData(3, {})), 1},
      {"signed data version 4", contentInfo(SIGNED_OID, signedData(4, {})), 1},
      {"signed data not a SEQUENCE", contentInfo(SIGNED_OID, unhex("020103")), 0},
      {"digested data version 1", contentInfo(DIGESTED_OID, signedData(1, {})), 0},
      {"digested data version 3", contentInfo(DIGESTED_OID, signedData(3, {})), 0},
      {"enveloped data", contentInfo("06092A864886F70D010703", unhex("3003020100")), 0},
      {"[1] in place of [0]",
       tlv(0x30, cat({unhex(DATA_OID_DER), tlv(0xA1, unhex("0403616263"))})), 0},
      {"length past the input", unhex("30FF06092A864886F70D010701"), 0},
      {"truncated", unhex("301206092A864886F70D010701A00504036162"), 0},
      // A certificates field that cannot be read stops the signed data with 2.
      {"CMS bad certificate", contentInfo(SIGNED_OID, signedData(3, tlv(0xA0, unhex("300100")))), 2},
      {"PKCS#7 bad certificate", contentInfo(SIGNED_OID, signedData(1, tlv(0xA0, unhex("300100")))), 2},
      {"CMS unknown certificate choice", contentInfo(SIGNED_OID, signedData(3, tlv(0xA0, unhex("A400")))), 2},
      {"indefinite envelope, bad certificate",
       cat({unhex("308006092A864886F70D010702A080"), signedData(3, tlv(0xA0, unhex("300100"))), unhex("00000000")}),
       2},
      {"CMS certificate", contentInfo(SIGNED_OID, signedData(3, tlv(0xA0, cert))), 1},
      {"CMS certificate in explicit [0] SET", contentInfo(SIGNED_OID, signedData(3, tlv(0xA0, tlv(0x31, cert)))),
       1},
      {"PKCS#7 certificate in explicit [0] SET",
       contentInfo(SIGNED_OID, signedData(1, tlv(0xA0, tlv(0x31, cert)))), 2},
  };
  for (const Case& c : cases) {
    for (bool zeroCopy : {false, true}) {
      InputBuffer in(c.input);
      ContentInfo ci;
      unsigned char r = zeroCopy ? ci._unwrapASN1(in.get()) : ci.unwrapASN1(in.get());
      // Copying and zero-copy reading differ in who owns the bytes and must never differ in what
      // they accept, so one expected value serves both.
      EXPECT_EQ(r, c.result) << c.what << (zeroCopy ? " (zero-copy)" : "") << ": " << hex(c.input, "");
    }
  }
}

TEST(CmsContentInfo, StoppedAtCertificatesKeepsWhatWasRead) {
  InputBuffer in(contentInfo(SIGNED_OID, signedData(3, tlv(0xA0, unhex("300100")))));
  ContentInfo ci;
  ASSERT_EQ(ci.unwrapASN1(in.get()), 2);
  CMSSignedData* sd = dynamic_cast<CMSSignedData*>(ci._getContent());
  ASSERT_NE(sd, nullptr);
  // The encapsulated content comes before the certificates in the encoding and so has been read.
  // The CRLs and signer infos come after them and stay null. A caller that goes on after a result
  // of 2 has to allow for these null pointers.
  EXPECT_NE(sd->_getEncapContentInfo(), nullptr);
  EXPECT_EQ(sd->_getSignerInfos(), nullptr);
  EXPECT_EQ(sd->_getCrls(), nullptr);

  // The explicit-wrapper form gives the same certificates as the standard one.
  Bytes cert = orvotest::readFile(orvotest::pki("signer.der"));
  InputBuffer a(contentInfo(SIGNED_OID, signedData(3, tlv(0xA0, cert))));
  InputBuffer b(contentInfo(SIGNED_OID, signedData(3, tlv(0xA0, tlv(0x31, cert)))));
  ContentInfo ca, cb;
  ASSERT_EQ(ca.unwrapASN1(a.get()), 1);
  ASSERT_EQ(cb.unwrapASN1(b.get()), 1);
  // The cast is used without a check because version 3 selects CMSSignedData. With version 1 it
  // would give null here.
  const CertificateSet* sa = dynamic_cast<CMSSignedData*>(ca._getContent())->_getCertificates();
  const CertificateSet* sb = dynamic_cast<CMSSignedData*>(cb._getContent())->_getCertificates();
  ASSERT_TRUE(sa && sb);
  ASSERT_EQ(sb->getCount(), 1);
  // Compared on encoded bytes, so the test does not depend on how the two objects were filled. The
  // next line ties both to the file, which rules out that they are equal but wrong.
  EXPECT_EQ(hex(encode(*sa->_getCertificate(0))), hex(encode(*sb->_getCertificate(0))));
  EXPECT_EQ(hex(encode(*sb->_getCertificate(0))), hex(cert));
}

TEST(CmsSets, OrderIndexesAndLengthForms) {
  Bytes root = orvotest::readFile(orvotest::pki("root.der"));
  Bytes ca = orvotest::readFile(orvotest::pki("ca.der"));
  Bytes signer = orvotest::readFile(orvotest::pki("signer.der"));
  CertificateSet set;
  // The order signer, root, ca is the one expected back. DER would sort a SET OF by its encoded
  // elements, but this set keeps the order it was given. Byte-identical re-encoding depends on
  // that whenever the writer of an envelope did not sort.
  for (const Bytes* der : {&signer, &root, &ca}) {
    InputBuffer in(*der);
    Certificate c;
    ASSERT_TRUE(c.unwrapASN1(in.get()));
    CertificateChoices choice;
    choice.setCertificate(&c);
    set.addCertificateChoices(&choice);
  }
  Bytes written = encode(set);
  EXPECT_EQ(hex(written), hex(tlv(0x31, cat({signer, root, ca})))) << "written in insertion order";
  // Three elements have indexes 0 to 2. An index equal to the count and a negative one both give
  // null, so a caller need not check the range first.
  EXPECT_EQ(set.getCertificateChoices(3), nullptr);
  EXPECT_EQ(set.getCertificateChoices(-1), nullptr);
  std::unique_ptr<CertificateChoices> first(set.getCertificateChoices(0));
  first->setCertificate(nullptr);
  EXPECT_NE(set._getCertificate(0), nullptr) << "a getter hands out an independent copy";

  // The tagged reader takes the indefinite form and stops after its marker.
  Bytes indefinite = cat({unhex("A080"), root, ca, unhex("0000"), unhex("05")});
  InputBuffer in(indefinite);
  CertificateSet read;
  ASSERT_EQ(read.unwrapASN1(0xA0, in.get()), 1);
  EXPECT_EQ(read.getCount(), 2);
  // The one byte left over is the 05 placed behind the end marker. It shows that the reader
  // consumes its two zero bytes and nothing beyond them.
  EXPECT_EQ(in->getReadPos(), indefinite.size() - 1);
  InputBuffer universal(written);
  CertificateSet wrongTag;
  // The set was written under 31, and the reader was asked for A0. The tag is compared and not
  // just skipped, so a field that is absent is not mistaken for the next one.
  EXPECT_EQ(wrongTag.unwrapASN1(0xA0, universal.get()), 0);

  // A third element that fails: the first two stay.
  InputBuffer bad(tlv(0x31, cat({root, ca, unhex("300100")})));
  CertificateSet partial;
  EXPECT_EQ(partial.unwrapASN1(bad.get()), 0);
  // The return value says the read failed, yet the set is not emptied. The count alone therefore
  // does not tell whether a set is complete.
  EXPECT_EQ(partial.getCount(), 2);

  CertificateSet empty;
  // An empty set still writes its header. Whoever wants an optional field left out must hold no
  // set at all, not an empty one.
  EXPECT_EQ(hex(encode(empty), ""), "3100");
  SignerInfoSet noSigners;
  EXPECT_EQ(hex(encode(noSigners), ""), "3100");
}

TEST(CmsSets, RevocationAndOtherChoices) {
  Bytes crl = orvotest::readFile(orvotest::pki("ca.crl.der"));
  Bytes other = unhex("A10806032A0304020105");  // [1] { 1.2.3.4, INTEGER 5 }
  InputBuffer in(tlv(0x31, cat({crl, other})));
  RevocationInfoChoiceSet set;
  ASSERT_EQ(set.unwrapASN1(in.get()), 1);
  ASSERT_EQ(set.getCount(), 2);
  // A CRL is a plain SEQUENCE and the other format stands under [1], so the first tag of each
  // element decides the alternative. For the first element the CRL must be set, for the second the
  // other format.
  EXPECT_NE(set._getRevocationInfoChoice(0)->_getCrl(), nullptr);
  std::unique_ptr<OtherRevocationInfoFormat> o(set._getRevocationInfoChoice(1)->getOther());
  ASSERT_NE(o, nullptr);
  std::unique_ptr<char[]> name(o->getOtherRevInfoFormatName());
  EXPECT_STREQ(name.get(), "1.2.3.4");
  EXPECT_EQ(hex(encode(set)), hex(tlv(0x31, cat({crl, other}))));

  InputBuffer a4(unhex("A4020500"));
  CertificateChoices unknown;
  // Tag A4 is [4], which is no alternative of this choice. An unknown tag is refused, not skipped,
  // and inside an envelope this becomes the result 2 of the dispatch table.
  EXPECT_EQ(unknown.unwrapASN1(a4.get()), 0);

  // A CMS signed data with a [1] crls field reads the CRL and goes on to the
  // signer infos.
  Bytes sd = tlv(0x30, cat({unhex("020103"), unhex("3100"), tlv(0x30, unhex(DATA_OID_DER)), tlv(0xA1, crl),
                            unhex("3100")}));
  InputBuffer sdIn(contentInfo(SIGNED_OID, sd));
  ContentInfo ci;
  ASSERT_EQ(ci.unwrapASN1(sdIn.get()), 1);
  CMSSignedData* s = dynamic_cast<CMSSignedData*>(ci._getContent());
  ASSERT_NE(s->_getCrls(), nullptr);
  EXPECT_EQ(s->_getCrls()->getCount(), 1);
  // The signer infos stand behind the CRLs, so having them shows that the reader left the [1]
  // field exactly at its end.
  ASSERT_NE(s->_getSignerInfos(), nullptr);
}

// The crls [1] set as BER writers put it, in the indefinite form, in both
// generations of signed data: read as the definite one, the signer infos after it.
TEST(CmsSets, CrlSetInTheIndefiniteForm) {
  Bytes crl = orvotest::readFile(orvotest::pki("ca.crl.der"));
  for (int version : {1, 3}) {
    SCOPED_TRACE(version);
    // Three forms of the field: definite with one CRL, indefinite with one CRL, and indefinite
    // with nothing between header and marker.
    for (const Bytes& field : {tlv(0xA1, crl), cat({unhex("A180"), crl, unhex("0000")}), unhex("A1800000")}) {
      InputBuffer in(contentInfo(SIGNED_OID, signedData(version, field)));
      ContentInfo ci;
      ASSERT_EQ(ci.unwrapASN1(in.get()), 1) << hex(field).substr(0, 8);
      // The empty form is A1 80 00 00, exactly 4 bytes, so any longer field of this list holds the
      // one CRL.
      const int want = field.size() > 4 ? 1 : 0;
      if (version == 1) {
        PKCS7SignedData* sd = dynamic_cast<PKCS7SignedData*>(ci._getContent());
        ASSERT_NE(sd, nullptr);
        ASSERT_NE(sd->_getCrls(), nullptr);
        EXPECT_EQ(sd->_getCrls()->getCount(), want);
        EXPECT_NE(sd->_getSignerInfos(), nullptr);
      } else {
        CMSSignedData* sd = dynamic_cast<CMSSignedData*>(ci._getContent());
        ASSERT_NE(sd, nullptr);
        // The set exists even when the field was empty. Null is thus kept for a field that was not
        // there at all, and the count tells the empty one apart.
        ASSERT_NE(sd->_getCrls(), nullptr);
        EXPECT_EQ(sd->_getCrls()->getCount(), want);
        EXPECT_NE(sd->_getSignerInfos(), nullptr);
      }
    }
    // Without its end-of-contents marker the set fails the envelope.
    InputBuffer cut(contentInfo(SIGNED_OID, signedData(version, cat({unhex("A180"), crl}))));
    ContentInfo ci;
    // The outer lengths are still right, so after the CRL the reader meets 31 00, the signer
    // infos, where it needs another CRL or two zero bytes. The result is 0 and not 2, since 2 is
    // kept for trouble in the certificates.
    EXPECT_EQ(ci.unwrapASN1(cut.get()), 0);
  }
}

// A certificate whose key the key table refuses (a P-256 key) is set aside
// by both certificate sets, in both length forms; the others are read. Any
// other certificate that fails still fails the set.
TEST(CmsSets, ForeignKeyCertificatesAreSetAside) {
  Bytes root = orvotest::readFile(orvotest::pki("root.der"));
  Bytes caDer = orvotest::readFile(orvotest::pki("ca.der"));
  Bytes ec = readFixture("ec.der");
  ForeignKeyCertificate id;
  ASSERT_TRUE(readForeignKeyCertificate(ec.data(), static_cast<unsigned int>(ec.size()), &id));
  // toString returns an owned array. The temporary unique_ptr lives until the end of the
  // statement, and std::string on the other side makes this a comparison of text and not of
  // addresses.
  EXPECT_EQ(std::unique_ptr<char[]>(id.serial.toString(16)).get(), std::string("4543"));
  InputBuffer caIn(caDer);
  Certificate ca;
  ASSERT_TRUE(ca.unwrapASN1(caIn.get()));
  ASSERT_NE(id.issuer, nullptr);
  // The issuer read from the refused certificate equals the subject of ca.der. Issuer, serial
  // number and key identifier are what a signer identifier can refer to, so they are available
  // even though no Certificate object could be made.
  EXPECT_TRUE(id.issuer->isEqual(ca._getCertInfo()->_getSubject()));
  EXPECT_EQ(id.keyIdentifier.size(), 20u);
  ForeignKeyCertificate other;
  EXPECT_FALSE(readForeignKeyCertificate(root.data(), static_cast<unsigned int>(root.size()), &other))
      << "an RSA key is in the table";
  // The EC certificate with its signature cut short, re-wrapped.
  Bytes body(ec.begin() + 4, ec.end() - 3);
  // Above, the 4 header bytes and the last 3 bytes were cut off. tlv now writes a length that fits
  // the shortened body, so the outer element is consistent and the fault lies inside: the
  // signature BIT STRING claims 3 bytes more than there are.
  Bytes broken = tlv(0x30, body);
  // An unknown key alone is not enough to be set aside; the rest of the certificate has to be
  // readable. Otherwise a damaged certificate could drop out of a set without the set failing.
  EXPECT_FALSE(readForeignKeyCertificate(broken.data(), static_cast<unsigned int>(broken.size()), &other));

  for (const Bytes& field : {tlv(0xA0, cat({root, ec, caDer})), cat({unhex("A080"), root, ec, caDer, unhex("0000")})}) {
    SCOPED_TRACE(hex(field).substr(0, 4));
    InputBuffer cmsIn(field), p7In(field);
    CertificateSet cms;
    ExtCertificatesAndCertificates p7;
    ASSERT_EQ(cms.unwrapASN1(0xA0, cmsIn.get()), 1);
    ASSERT_EQ(p7.unwrapASN1(0xA0, p7In.get()), 1);
    // The ordinary count and indexes leave the set-aside certificate out, so ca.der moves up to
    // index 1. The refused one is found through its own count and index.
    EXPECT_EQ(cms.getCount(), 2);
    EXPECT_EQ(p7.getCount(), 2);
    ASSERT_EQ(cms.getForeignKeyCount(), 1);
    ASSERT_EQ(p7.getForeignKeyCount(), 1);
    // Kept as its raw bytes, since there is no decoded form that could be written again.
    EXPECT_EQ(hex(cms._getForeignKey(0)), hex(ec));
    EXPECT_EQ(hex(p7._getForeignKey(0)), hex(ec));
    std::unique_ptr<CertificateSet> copy(cms.clone());
    EXPECT_EQ(copy->getForeignKeyCount(), 1);
    // As a consequence, an envelope holding such a certificate does not re-encode to its own
    // bytes.
    EXPECT_EQ(hex(encode(cms)), hex(tlv(0x31, cat({root, caDer})))) << "written back without it";
  }
  InputBuffer bad(tlv(0xA0, cat({root, broken})));
  CertificateSet refused;
  EXPECT_EQ(refused.unwrapASN1(0xA0, bad.get()), 0);
  // In signed data: the envelope decodes (1), not "certificates unreadable" (2).
  InputBuffer env(contentInfo(SIGNED_OID, signedData(1, tlv(0xA0, cat({ec, caDer})))));
  ContentInfo ci;
  // A foreign key must not turn into the result 2, because then the signer infos behind the
  // certificates would not be read and no signer of the envelope could be checked.
  EXPECT_EQ(ci.unwrapASN1(env.get()), 1);
  InputBuffer badEnv(contentInfo(SIGNED_OID, signedData(1, tlv(0xA0, cat({broken, caDer})))));
  ContentInfo bci;
  // The damaged certificate goes the ordinary way: the set fails, and the signed data reports that
  // it stopped at the certificates.
  EXPECT_EQ(bci.unwrapASN1(badEnv.get()), 2);
}

TEST(CmsSignerInfo, KeyIdentifierSidAndOptionalFields) {
  Bytes ski(20, 0x5A);
  Bytes body = cat({unhex("020103"), tlv(0x80, ski), unhex("300B0609608648016503040201"),
                    unhex("300D06092A864886F70D0101010500"), unhex("0403010203")});
  for (bool withUnsigned : {false, true}) {
    // The optional [1] field adds one commonName attribute: 5 bytes of OID and 6 of value set make
    // 11, the 0B of its header. There are no signed attributes in either pass, so the reader has
    // to tell the signature algorithm from a [0] field by the tag.
    Bytes input = withUnsigned ? tlv(0x30, cat({body, tlv(0xA1, unhex("300B0603550403310413026162"))}))
                               : tlv(0x30, body);
    InputBuffer in(input);
    SignerInfo si;
    ASSERT_EQ(si.unwrapASN1(in.get()), 1) << hex(input, "");
    EXPECT_EQ(si._getSid()->getSubjectKeyIdentifierLen(), 20u);
    // Tag 80 is the key identifier alternative. The issuer and serial number must be null, or a
    // caller could not tell which of the two names the signer.
    EXPECT_EQ(si._getSid()->_getIssuerAndSerialNumber(), nullptr);
    EXPECT_EQ(si._getUnsignedAttrs() != nullptr, withUnsigned);
    EXPECT_EQ(hex(encode(si)), hex(input));
  }
  // Skipping 4 hex digits passes over the two-byte SEQUENCE header and leaves the version element.
  // A fresh PKCS#7 signer info carries version 0 and a fresh CMS one, below, version 1, so code
  // that builds a PKCS#7 signer info has to set the version itself.
  EXPECT_EQ(hex(encode(PKCS7SignerInfo()), "").substr(4, 6), "020100");
  SignerInfo fresh;
  EXPECT_EQ(hex(encode(fresh), "").substr(4, 6), "020101");
}

// A countersignature attribute of more values than a set is read with: a
// plain read fails with the set limit; a read for a verdict
// (CountersignaturesUpToLimit) keeps the first SetLimit::LIMIT values, counts
// the others unread and reads on; any other set past the limit fails either
// way.
TEST(CmsSignerInfo, CountersignaturesPastTheLimitReadUpToItWhenAsked) {
  // Taken from the reader and not written as a number, so the rows follow when the limit changes.
  // The largest row needs 15 bytes for each unit of it (five values of 3 bytes), and tlv stops at
  // 65535, which leaves room for a limit of roughly 4360.
  const int limit = cmscodec::SetLimit::LIMIT;
  const Bytes countersignature = unhex("06092A864886F70D010906");
  const Bytes value = unhex("0401AB");
  // Builds a signer info whose unsigned attributes are the one under test and a commonName behind
  // it. The second one shows whether the reader, after leaving values unread, found the true end
  // of the first attribute. In the indefinite form that end is known only by walking over each
  // value to the marker.
  auto signerWith = [&](const Bytes& type, int values, bool indefinite) {
    Bytes all;
    for (int i = 0; i < values; ++i) all.insert(all.end(), value.begin(), value.end());
    Bytes set = indefinite ? cat({unhex("3180"), all, unhex("0000")}) : tlv(0x31, all);
    Bytes attr = indefinite ? cat({unhex("3080"), type, set, unhex("0000")}) : tlv(0x30, cat({type, set}));
    Bytes after = unhex("300B0603550403310413026162");  // a commonName attribute after it
    return tlv(0x30, cat({unhex("020101"), unhex("30053000020101"), unhex("300B0609608648016503040201"),
                          unhex("300D06092A864886F70D0101010500"), unhex("0403010203"),
                          tlv(0xA1, cat({attr, after}))}));
  };
  const struct {
    const char* what;
    Bytes type;
    int values;
    bool indefinite;
    bool plainReads;  // without CountersignaturesUpToLimit
    // Expected with a CountersignaturesUpToLimit object alive. It differs from plainReads only for
    // countersignatures past the limit; the last row shows that another attribute type gains
    // nothing from it.
    bool readsUpToLimit;
  } rows[] = {
      {"at the limit", countersignature, limit, false, true, true},
      {"one past it", countersignature, limit + 1, false, false, true},
      {"far past it", countersignature, 5 * limit, false, false, true},
      {"past it, indefinite", countersignature, limit + 1, true, false, true},
      {"another attribute past it", unhex("0603550403"), limit + 1, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const Bytes input = signerWith(r.type, r.values, r.indefinite);
    for (bool upToLimit : {false, true}) {
      SCOPED_TRACE(upToLimit ? "read for a verdict" : "plain read");
      // The mode is on for as long as the object lives, so it is made before the read and ends
      // with this pass of the loop, also when the pass leaves through continue.
      std::unique_ptr<CountersignaturesUpToLimit> scope(upToLimit ? new CountersignaturesUpToLimit : nullptr);
      // The flag is static and outlives a single read. Without the reset, a row that failed on the
      // limit would still show as reached in the next one.
      cmscodec::SetLimit::reset();
      InputBuffer in(input);
      PKCS7SignerInfo si;
      const bool reads = upToLimit ? r.readsUpToLimit : r.plainReads;
      ASSERT_EQ(si.unwrapASN1(in.get()), reads ? 1 : 0);
      if (!reads) {
        // Tells this failure from one caused by malformed input, which would also give 0.
        EXPECT_TRUE(cmscodec::SetLimit::reached());
        continue;
      }
      // Values left unread on request do not count as reaching the limit, so a caller learns of
      // them only from getUnreadCountersignatures.
      EXPECT_FALSE(cmscodec::SetLimit::reached());
      const AttributeSet* attrs = si._getUnauthenticatedAttrs();
      ASSERT_EQ(attrs->getCount(), 2);
      // The smaller of the two numbers. With 5 * limit values, limit are kept and 4 * limit are
      // reported as unread; at the limit exactly, nothing is unread.
      const int kept = r.values < limit ? r.values : limit;
      EXPECT_EQ(attrs->_getAttribute(0)->_getValues()->getCount(), kept);
      EXPECT_EQ(hex(encode(*attrs->_getAttribute(0)->_getValues()->_getAttrValue(kept - 1))), hex(value));
      EXPECT_EQ(si.getUnreadCountersignatures(), static_cast<unsigned int>(r.values - kept));
      EXPECT_TRUE(attrs->isEqual(1, "2.5.4.3"));
      std::unique_ptr<PKCS7SignerInfo> copy(si.clone());
      // The count belongs to the signer info and must survive cloning, or a copy would look as if
      // it held all countersignatures.
      EXPECT_EQ(copy->getUnreadCountersignatures(), si.getUnreadCountersignatures());
    }
  }
  // The scopes above have ended, so the mode must be off again. If it stayed on, later reads in
  // the same process would accept what a plain read refuses.
  EXPECT_FALSE(CountersignaturesUpToLimit::active());
}

// ---------------------------------------------------------------- digested and encrypted data

TEST(CmsOtherContents, DigestedDataFromOpenssl) {
  Bytes input = readFixture("digested.p7");
  Bytes data = orvotest::readFile(orvotest::pki("data.txt"));
  InputBuffer in(input);
  ContentInfo ci;
  ASSERT_EQ(ci._unwrapASN1(in.get()), 1);
  // openssl writes version 0 for data content: the PKCS#7 layout.
  PKCS7DigestedData* dd = dynamic_cast<PKCS7DigestedData*>(ci._getContent());
  ASSERT_NE(dd, nullptr);
  PlainData* pd = dynamic_cast<PlainData*>(dd->_getContentInfo()->_getContent());
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(Bytes(pd->_getData(), pd->_getData() + pd->getDataLength()), data);
  std::unique_ptr<unsigned char[]> d(dd->getDigest());
  // The digest is computed afresh from the data file, so the field is compared with the content it
  // stands for and not just with what was decoded.
  EXPECT_EQ(hex(d.get(), dd->getDigestLen()), hex(digest(EVP_sha256(), data)));
  EXPECT_EQ(hex(encode(ci)), hex(input));

  // A CMS digested data of version 2 round-trips byte for byte.
  CMSDigestedData cms(2);
  AlgorithmIdentifier sha256("2.16.840.1.101.3.4.2.1", 0);
  cms.setDigestAlgorithm(&sha256);
  // The type is that of time-stamp token information, not data. CMS uses version 2 of digested
  // data for content other than data, and this version also makes the reader below return
  // CMSDigestedData.
  EncapsulatedContentInfo eci("1.2.840.113549.1.9.16.1.4");
  eci.setEContent(data.data(), static_cast<unsigned int>(data.size()));
  cms.setEncapContentInfo(&eci);
  Bytes d32 = digest(EVP_sha256(), data);
  cms.setDigest(d32.data(), 32);
  // Cloned before the digest of the original is cleared. The clone goes into the envelope, so it
  // has to be independent of what happens to cms afterwards.
  std::unique_ptr<Content> copy(cms.clone());
  cms.setDigest(nullptr, 0);
  EXPECT_EQ(cms.getDigestLen(), 0u);
  ContentInfo wrapped(ContentInfo::DIGESTED_DATA);
  wrapped.setContent(copy.get());
  Bytes written = encode(wrapped);
  InputBuffer back(written);
  ContentInfo read;
  ASSERT_EQ(read.unwrapASN1(back.get()), 1);
  ASSERT_NE(dynamic_cast<CMSDigestedData*>(read._getContent()), nullptr);
  EXPECT_EQ(hex(encode(read)), hex(written));
  EXPECT_EQ(runOk("openssl cms -digest_verify -inform DER -in " + fixture("digested.p7") + " -out /dev/null")
                .find("Verification successful") != std::string::npos,
            true);
}

TEST(CmsOtherContents, EncryptedDataFromOpenssl) {
  Bytes input = readFixture("encrypted.p7");
  {
    // openssl writes the DES-EDE3-CBC IV as a bare OCTET STRING (RFC 3370).
    InputBuffer alg(Bytes(input.begin() + 33, input.begin() + 55));
    AlgorithmIdentifier a;
    // The slice above rests on short headers: 2 + 11 for the envelope and its type, 2 + 2 for [0]
    // and SEQUENCE, 3 for the version, 2 + 11 for the next SEQUENCE and its type, together 33. The
    // algorithm takes 22 bytes: a header of 2, an OID of 10 and the IV of 10. An envelope of 128
    // bytes or more would shift the offsets.
    ASSERT_TRUE(a.unwrapASN1(alg.get())) << "the DES-EDE3-CBC parameter reader refuses a bare OCTET STRING IV";
  }
  for (bool zeroCopy : {false, true}) {
    InputBuffer in(input);
    ContentInfo ci;
    ASSERT_EQ(zeroCopy ? ci._unwrapASN1(in.get()) : ci.unwrapASN1(in.get()), 1);
    EncryptedData* ed = dynamic_cast<EncryptedData*>(ci._getContent());
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->getVersion(), 0);
    const EncryptedContentInfo* eci = ed->_getEncryptedContentInfo();
    std::unique_ptr<char[]> alg(eci->_getEncryptionAlgorithm()->getAlgorithm());
    EXPECT_STREQ(alg.get(), "1.2.840.113549.3.7");
    // DES works on blocks of 8 bytes and CBC with padding fills the last one, so any other length
    // means that the content was cut at the wrong place.
    EXPECT_EQ(eci->getEncryptedContentLen() % 8, 0u);
    // The ciphertext is one primitive string, so the zero-copy reader can point into the input,
    // while the copying reader must not.
    EXPECT_EQ(in.inside(eci->_getEncryptedContent(), eci->getEncryptedContentLen()), zeroCopy);
    EXPECT_EQ(hex(encode(ci)), hex(input));
  }
}

TEST(CmsOtherContents, EncryptedContentForms) {
  // contentType data, algorithm 1.2.3 without parameters, then the content in
  // each accepted form.
  const std::string pre = "06092A864886F70D010701" "30040602" "2A03";
  struct Form {
    const char* content;
    const char* bytes;
    // Borrowing needs the content as one unbroken run of bytes in the input. Two pieces, such as
    // abc and de, have a header between them and must be joined in a new array, even by the
    // zero-copy reader.
    bool borrowed;
  } forms[] = {
      {"0403616263", "616263", true},
      {"8003616263", "616263", true},
      {"A0050403616263", "616263", true},
      {"A0800403616263040264650000", "6162636465", false},
      {"A009040361626304026465", "6162636465", false},
      {"A00A04036162630402646500", "", false},  // a stray byte inside the [0]
  };
  for (const Form& f : forms) {
    Bytes content = unhex(f.content);
    Bytes input2 = tlv(0x30, cat({unhex(pre), content}));
    for (bool zeroCopy : {false, true}) {
      InputBuffer in(input2);
      EncryptedContentInfo eci;
      unsigned char r = zeroCopy ? eci._unwrapASN1(in.get()) : eci.unwrapASN1(in.get());
      // A row without expected bytes is one that both readers must refuse. There is nothing
      // further to compare, so the pass ends here.
      if (!*f.bytes) {
        EXPECT_EQ(r, 0) << f.content;
        continue;
      }
      ASSERT_EQ(r, 1) << f.content;
      EXPECT_EQ(hex(eci._getEncryptedContent(), eci.getEncryptedContentLen(), ""), f.bytes) << f.content;
      EXPECT_EQ(eci.isBorrowed() != 0, zeroCopy && f.borrowed) << f.content;
    }
  }
  InputBuffer noContent(tlv(0x30, unhex(pre)));
  EncryptedContentInfo missing;
  EXPECT_EQ(missing.unwrapASN1(noContent.get()), 0) << "the encrypted content is required";
  InputBuffer universal(tlv(0x30, cat({unhex(pre), unhex("0403616263")})));
  EncryptedContentInfo u;
  ASSERT_EQ(u.unwrapASN1(universal.get()), 1);
  // The last 10 hex digits are the final 5 bytes. The content came in under tag 04 and goes out
  // under 80, the [0] that CMS prescribes. The reader is lenient and the writer is not, so such
  // input does not come back byte for byte.
  EXPECT_EQ(hex(encode(u), "").substr(hex(encode(u), "").size() - 10), "8003616263");
}

// ---------------------------------------------------------------- attribute certificates

namespace {

// GeneralNames of one directoryName: the subject of a test certificate.
GeneralNameList* directoryNames(const char* certificate) {
  InputBuffer in(orvotest::readFile(orvotest::pki(certificate)));
  Certificate c;
  EXPECT_TRUE(c.unwrapASN1(in.get()));
  GeneralName g;
  g.setDirectoryName(c._getCertInfo()->_getSubject());
  // The caller owns the list; the tests below hold it in a unique_ptr.
  return new GeneralNameList(&g);
}

}  // namespace

TEST(CmsAttributeCertificates, VersionTwoAndOneInsideSignedData) {
  std::unique_ptr<GeneralNameList> issuerNames(directoryNames("ca.der"));
  std::unique_ptr<GeneralNameList> holderNames(directoryNames("signer.der"));
  IssuerSerial base;
  base.setIssuer(issuerNames.get());
  base.setCertificateSerialNumber(1234UL);
  Holder holder;
  holder.setBaseCertificateID(&base);
  AttCertIssuer issuer;
  issuer.setIssuerName(issuerNames.get());
  AttCertValidity validity;
  validity.setNotBefore("20250101000000Z");
  // The fraction of a second is there to show that the time is kept as text. It must come back
  // below exactly as it was set.
  validity.setNotAfter("20301231235959.5Z");
  AttributeList attrs;
  for (const char* value : {"0C0461626364", "0C03616263"}) {
    Attribute a;
    a.setType("2.5.4.72");
    AttributeValue v;
    Bytes der = unhex(value);
    v.setValue(der.data(), static_cast<unsigned int>(der.size()));
    AttributeValueSet vs(&v);
    a.setValues(&vs);
    attrs.addAttribute(&a);
  }
  AttributeCertificateInfo info;
  info.setHolder(&holder);
  info.setIssuer(&issuer);
  AlgorithmIdentifier sig("1.2.840.113549.1.1.11");
  info.setSignature(&sig);
  info.setSerialNumber(77UL);
  info.setAttCertValidityPeriod(&validity);
  info.setAttributes(&attrs);
  Bytes infoDer = encode(info);
  // A signed form of it (with a made-up signature value) as it would arrive.
  Bytes acDer = tlv(0x30, cat({infoDer, encode(sig), unhex("0305000102030A")}));
  InputBuffer in(acDer);
  AttributeCertificate ac;
  // Reads and digests in one step. The digest algorithm is taken from the signature algorithm,
  // SHA-256 here, and no device is needed. The made-up signature does not matter, because reading
  // does not check it.
  ASSERT_TRUE(ac.unwrapASN1AndDigest(in.get()));
  EXPECT_EQ(hex(encode(ac)), hex(acDer));
  ASSERT_NE(ac._getDigest(), nullptr);
  EXPECT_EQ(hex(ac._getDigest()->_getDigest(), ac._getDigest()->getDigestLen()),
            hex(digest(EVP_sha256(), infoDer)))
      << "the digest of the info bytes as read";
  std::unique_ptr<AttributeCertificate> copy(ac.clone());
  // A clone does not inherit the digest of the bytes read. A signature check needs that digest, so
  // it has to be made on the object that was read.
  EXPECT_EQ(copy->_getDigest(), nullptr);
  std::unique_ptr<AttributeCertificateInfo> readInfo(ac.getAcInfo());
  // The field counts from 0: a stored 1 means version 2 of the attribute certificate.
  EXPECT_EQ(readInfo->getVersion(), 1);
  std::unique_ptr<AttCertValidity> v(readInfo->getAttCertValidityPeriod());
  std::unique_ptr<char[]> after(v->getNotAfter());
  EXPECT_STREQ(after.get(), "20301231235959.5Z");
  std::unique_ptr<Holder> h(readInfo->getHolder());
  EXPECT_EQ(std::unique_ptr<GeneralNameList>(h->getEntityName()), nullptr);
  std::unique_ptr<IssuerSerial> bc(h->getBaseCertificateID());
  std::unique_ptr<char[]> serial(bc->printCertificateSerialNumber(10));
  EXPECT_STREQ(serial.get(), "1234");

  // openssl reads the structure as well-formed DER.
  orvotest::TempDir tmp;
  orvotest::writeFile(tmp.path() + "/ac.der", acDer);
  runOk("openssl asn1parse -inform DER -in " + tmp.path() + "/ac.der");

  // Version 1: subject by name under an explicit [1], version left out.
  AttributeCertificateInfoV1 info1;
  info1.setSubjectName(holderNames.get());
  info1.setIssuer(issuerNames.get());
  info1.setSignature(&sig);
  info1.setSerialNumber(5UL);
  info1.setAttCertValidityPeriod(&validity);
  info1.setAttributes(&attrs);
  Bytes info1Der = encode(info1);
  // Finds the first byte of the content whatever the length form: with 82 and two length bytes the
  // index is 2 + 2 = 4, with a short length it is 2. A1 there shows that the version was not
  // written, as DER leaves out a field that has its default value.
  EXPECT_EQ(info1Der[2 + (info1Der[1] & 0x80 ? (info1Der[1] & 0x7F) : 0)], 0xA1) << hex(info1Der, "");
  Bytes ac1Der = tlv(0x30, cat({info1Der, encode(sig), unhex("030200FF")}));

  // Both inside the certificate set of a CMS signed data, beside an X.509
  // certificate: [2] and [1] alternatives.
  Bytes cert = orvotest::readFile(orvotest::pki("signer.der"));
  Bytes v2Tagged = acDer;
  // The alternatives are tagged implicitly, so the context tag replaces the SEQUENCE tag and the
  // length and content stay as they are. The same holds for A1 below.
  v2Tagged[0] = 0xA2;
  Bytes v1Tagged = ac1Der;
  v1Tagged[0] = 0xA1;
  Bytes envelope = contentInfo(SIGNED_OID, signedData(4, tlv(0xA0, cat({cert, v2Tagged, v1Tagged}))));
  InputBuffer env(envelope);
  ContentInfo ci;
  ASSERT_EQ(ci.unwrapASN1(env.get()), 1);
  const CertificateSet* set = dynamic_cast<CMSSignedData*>(ci._getContent())->_getCertificates();
  ASSERT_EQ(set->getCount(), 3);
  EXPECT_NE(set->_getCertificate(0), nullptr);
  // The index runs over all choices, and a place taken by an attribute certificate gives null
  // here. Loops over _getCertificate must allow for that, as the helpers at the top do.
  EXPECT_EQ(set->_getCertificate(1), nullptr);
  std::unique_ptr<AttributeCertificate> v2(set->_getCertificateChoices(1)->getV2AttrCert());
  ASSERT_NE(v2, nullptr);
  std::unique_ptr<AttributeCertificateV1> v1(set->_getCertificateChoices(2)->getV1AttrCert());
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1->_getAcInfo()->getVersion(), 0);
  std::unique_ptr<GeneralNameList> subject(v1->_getAcInfo()->getSubjectName());
  EXPECT_NE(subject, nullptr);
  EXPECT_EQ(std::unique_ptr<IssuerSerial>(v1->_getAcInfo()->getBaseCertificateID()), nullptr);
  // Also shows that each alternative is written back under its own tag and in its old place.
  EXPECT_EQ(hex(encode(ci)), hex(envelope));
}

TEST(CmsAttributeCertificates, IssuerFormsAndObjectDigestInfo) {
  std::unique_ptr<GeneralNameList> names(directoryNames("root.der"));
  AttCertIssuer v1;
  v1.setIssuer(names.get());
  Bytes v1Der = encode(v1);
  // setIssuer selects the version 1 form, bare general names that begin with 30. setIssuerName,
  // used in the test above, selects the version 2 form, which stands under [0].
  EXPECT_EQ(v1Der[0], 0x30);
  InputBuffer in(v1Der);
  AttCertIssuer back;
  ASSERT_EQ(back.unwrapASN1(in.get()), 1);
  EXPECT_EQ(hex(encode(back)), hex(v1Der));
  // V2Form whose issuerName is followed by an element tagged 0xA2.
  Bytes bad = tlv(0xA0, cat({encode(*names), unhex("A2020500")}));
  InputBuffer badIn(bad);
  AttCertIssuer rejected;
  // Behind the issuer name the standard allows [0] and [1]. An element under [2] is neither, and
  // it must not be passed over in silence.
  EXPECT_EQ(rejected.unwrapASN1(badIn.get()), 0);

  ObjectDigestInfo odi;
  // Type 2 stands for another kind of object, and it is the case in which the standard expects the
  // additional OID set on the next line.
  odi.setDigestedObjectType(2);
  odi.setOtherObjectTypeID("1.2.3.4.5");
  odi.setDigestAlgorithm("2.16.840.1.101.3.4.2.1");
  Bytes h(32, 0xAB);
  odi.setObjectDigest(h.data(), 32);
  Holder holder;
  holder.setObjectDigestInfo(&odi);
  std::unique_ptr<ObjectDigestInfo> got(holder.getObjectDigestInfo());
  std::unique_ptr<OID> other(got->getOtherObjectTypeID());
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->isEqual("1.2.3.4.5"));
  Bytes holderDer = encode(holder);
  InputBuffer hin(holderDer);
  Holder readHolder;
  ASSERT_EQ(readHolder.unwrapASN1(hin.get()), 1);
  EXPECT_EQ(hex(encode(readHolder)), hex(holderDer));

  // An issuer UID with 4 unused bits is kept as its bytes and written with 0.
  IssuerSerial is;
  is.setIssuer(names.get());
  Bytes withUid = tlv(0x30, cat({encode(*names), unhex("020101"), unhex("030204F0")}));
  InputBuffer uin(withUid);
  ASSERT_EQ(is.unwrapASN1(uin.get()), 1);
  // The first content byte of a BIT STRING is the number of unused bits and does not count. Of 04
  // F0, one byte remains.
  EXPECT_EQ(is.getIssuerUIDLen(), 1u);
  Bytes rewritten = encode(is);
  EXPECT_EQ(hex(Bytes(rewritten.end() - 4, rewritten.end()), ""), "030200F0");

  // A UTCTime in the validity fails.
  InputBuffer utc(unhex("301E170D3235303130313030303030305A170D3330303130313030303030305A"));
  AttCertValidity validity;
  // Attribute certificates use GeneralizedTime. The input is well formed, 2 times 15 bytes under a
  // length of 1E, so the tag 17 is the reason for the refusal.
  EXPECT_EQ(validity.unwrapASN1(utc.get()), 0);
}

TEST(CmsExtendedCertificates, ReadInPkcs7CertificateSet) {
  Bytes cert = orvotest::readFile(orvotest::pki("signer.der"));
  Bytes info = tlv(0x30, cat({unhex("020100"), cert, unhex("3100")}));
  Bytes sigAlg = unhex("300D06092A864886F70D01010B0500");
  Bytes ext = tlv(0xA0, cat({info, sigAlg, unhex("030300ABCD")}));
  // PKCS#7 signed data with an X.509 certificate and an extended one.
  Bytes envelope = contentInfo(SIGNED_OID, signedData(1, tlv(0xA0, cat({cert, ext}))));
  InputBuffer in(envelope);
  ContentInfo ci;
  ASSERT_EQ(ci.unwrapASN1(in.get()), 1);
  PKCS7SignedData* sd = dynamic_cast<PKCS7SignedData*>(ci._getContent());
  ASSERT_NE(sd, nullptr);
  const ExtCertificatesAndCertificates* set = sd->_getCertificates();
  ASSERT_EQ(set->getCount(), 2);
  EXPECT_NE(set->_getCertificate(0), nullptr);
  // PKCS#7 allows this old form beside X.509 certificates, under [0]. The index is that of the set
  // as a whole, and the certificate sits one level deeper, in the info.
  std::unique_ptr<ExtendedCertificate> e(set->_getExtCertificateOrCertificate(1)->getExtendedCertificate());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->_getExtendedCertificateInfo()->getVersion(), 0);
  EXPECT_EQ(hex(encode(*e->_getExtendedCertificateInfo()->_getCertificate())), hex(cert));
  EXPECT_EQ(hex(encode(*e->_getExtendedCertificateInfo())), hex(info));
  EXPECT_EQ(hex(encode(ci)), hex(envelope));

  Bytes plain = ext;
  // Inside the set the context tag stood in place of the SEQUENCE tag. On its own the structure
  // begins with 30, and the lengths need no change.
  plain[0] = 0x30;
  InputBuffer din(plain);
  ExtendedCertificate digested;
  ASSERT_EQ(digested.unwrapASN1AndDigest(din.get()), 1);
  ASSERT_NE(digested._getDigest(), nullptr);
  EXPECT_EQ(hex(digested._getDigest()->_getDigest(), digested._getDigest()->getDigestLen()),
            hex(digest(EVP_sha256(), info)));
  std::unique_ptr<ExtendedCertificate> copy(digested.clone());
  EXPECT_EQ(copy->_getDigest(), nullptr);
  // The clone has lost the digest, so the check ends with 0 before a device or a key comes into
  // play.
  EXPECT_EQ(copy->checkSignature(nullptr, nullptr), 0) << "no digest, no check";
}

TEST(CmsSignerInfo, Pkcs7SignerInfosInIndefiniteSet) {
  InputBuffer in(readFixture("cms-two-signers.p7m"));
  ContentInfo ci;
  ASSERT_EQ(ci.unwrapASN1(in.get()), 1);
  PKCS7SignedData* sd = dynamic_cast<PKCS7SignedData*>(ci._getContent());
  ASSERT_NE(sd, nullptr);
  Bytes infos;
  for (int i = 0; i < 2; ++i) {
    // Each signer info is encoded on its own, without the SET header, so that the elements can be
    // put under a header of another form.
    Bytes one = encode(*sd->_getSignerInfos()->_getSignerInfo(i));
    infos.insert(infos.end(), one.begin(), one.end());
  }
  // The same signed data with its signerInfos SET (and the envelope) in the
  // indefinite form.
  Bytes body = cat({unhex("020101"), encode(*sd->_getDigestAlgorithms()), encode(*sd->_getContentInfo()),
                    unhex("3180"), infos, unhex("0000")});
  // Three structures are opened with 80 before the body: the envelope, its [0] and the signed
  // data. The six zero bytes at the end close them in reverse order. The SET of signer infos has
  // its own marker inside the body.
  Bytes indefinite = cat({unhex("308006092A864886F70D010702A0803080"), body, unhex("000000000000")});
  InputBuffer ib(indefinite);
  ContentInfo read;
  ASSERT_EQ(read.unwrapASN1(ib.get()), 1) << hex(indefinite, "");
  EXPECT_EQ(ib->getReadPos(), indefinite.size());
  PKCS7SignedData* r = dynamic_cast<PKCS7SignedData*>(read._getContent());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->_getSignerInfos()->getCount(), 2);
  // Compared in the definite form, which both sets write whatever form they were read from.
  EXPECT_EQ(hex(encode(*r->_getSignerInfos())), hex(encode(*sd->_getSignerInfos())));
  // The CMS signer-info set reads the definite form only.
  InputBuffer cmsSet(cat({unhex("3180"), infos, unhex("0000")}));
  SignerInfoSet definiteOnly;
  // The bytes are the ones that the PKCS#7 set accepts, so the form of the length is what gets
  // refused. The result is 0, and a caller has to treat it as a failed read and not as an empty
  // set.
  EXPECT_EQ(definiteOnly.unwrapASN1(cmsSet.get()), 0);
}

namespace {

// A device that digests with OpenSSL's SHA-256 and signs with a fixed value,
// counting its calls: enough to see which bytes the digesting buffer hands it.
class CountingDevice : public CryptoDevice {
 public:
  CountingDevice() : CryptoDevice(nullptr) {}
  int signs = 0;
  // Holds the bytes of the last call only, which is enough as the test expects a single signature.
  Bytes signedBytes;
  DigestInfo* digest(const unsigned char* p, unsigned long n) override {
    Bytes d = cmstest::digest(EVP_sha256(), Bytes(p, p + n));
    DigestInfo* info = new DigestInfo;
    // A new[] array, because the DigestInfo adopts it together with the algorithm and d is gone
    // when the function returns.
    unsigned char* copy = new unsigned char[d.size()];
    std::memcpy(copy, d.data(), d.size());
    info->_adopt(new AlgorithmIdentifier("2.16.840.1.101.3.4.2.1"), copy, static_cast<unsigned int>(d.size()));
    return info;
  }
  Signature* sign(const unsigned char* p, unsigned long n) override {
    ++signs;
    signedBytes.assign(p, p + n);
    // A fixed value that could not come from a real key. When CA FE turns up in the structure, it
    // must have come from this device.
    const unsigned char value[] = {0xCA, 0xFE};
    return new Signature(value, 2);
  }
};

}  // namespace

TEST(CmsAttributeCertificates, DigestingBufferReadsAndSigns) {
  Bytes cert = orvotest::readFile(orvotest::pki("signer.der"));
  Bytes info = tlv(0x30, cat({unhex("020100"), cert, unhex("3100")}));
  Bytes der = tlv(0x30, cat({info, unhex("300D06092A864886F70D01010B0500"), unhex("030300ABCD")}));
  CountingDevice device;
  SecureBuffer in(&device);
  in.fromByteArray(der.data(), static_cast<unsigned int>(der.size()));
  ExtendedCertificate ext;
  // The plain reading call, yet a digest results: the buffer carries the device, and the structure
  // has it digest the info while reading. The AndDigest call of the earlier tests does without
  // such a buffer.
  ASSERT_EQ(ext.unwrapASN1(&in), 1);
  ASSERT_NE(ext._getDigest(), nullptr);
  EXPECT_EQ(hex(ext._getDigest()->_getDigest(), ext._getDigest()->getDigestLen()), hex(digest(EVP_sha256(), info)))
      << "the digest of exactly the info TLV";

  // An unsigned certificate is signed once over its info; a second write
  // keeps that signature.
  ExtendedCertificate fresh;
  fresh.setExtendedCertificateInfo(ext._getExtendedCertificateInfo());
  AlgorithmIdentifier alg("1.2.840.113549.1.1.11");
  fresh.setSignAlgorithm(&alg);
  SecureBuffer out(&device);
  // No signature has been set, so writing through a buffer with a device has the info signed on
  // the way. The algorithm must be set before, as it is written along with the signature.
  ASSERT_EQ(fresh.wrapASN1(&out), 1);
  EXPECT_EQ(device.signs, 1);
  EXPECT_EQ(hex(device.signedBytes), hex(info));
  SecureBuffer again(&device);
  ASSERT_EQ(fresh.wrapASN1(&again), 1);
  // Still one call. The signature from the first write was stored in the object, so a second copy
  // carries the same one and costs no further operation of the token.
  EXPECT_EQ(device.signs, 1);
  EXPECT_EQ(out.getWritePos(), again.getWritePos());
  std::unique_ptr<Signature> sig(fresh.getSign());
  EXPECT_EQ(hex(sig->_getSign(), sig->getLength(), ""), "CAFE");
}

// ---------------------------------------------------------------- signatures through the device

namespace {

// Signs the structure with the signer's key on the own token while writing it
// through a digesting buffer, checks the signature with OpenSSL over the info's
// encoding, reads it back through a digesting buffer and checks it through the
// device; a flipped signature byte, another key and a plain read (no digest)
// fail.
template <class T, class Info>
void signAndCheck(devicex509::OwnDevice& device, T& object, const Info& info) {
  AlgorithmIdentifier alg("1.2.840.113549.1.1.11");
  object.setSignatureAlgorithm(&alg);
  SecureBuffer out(device.get());
  // A failed ASSERT leaves only this helper, and the calling test goes on with its next structure.
  // The SCOPED_TRACE there tells which one it was.
  ASSERT_EQ(object.wrapASN1(&out), 1) << devicex509::lastError(device.get());
  unsigned char* p = nullptr;
  unsigned int n = 0;
  out.toByteArray(&p, &n);
  Bytes der(p, p + n);
  delete[] p;
  std::unique_ptr<Signature> sig(object.getSignature());
  ASSERT_NE(sig, nullptr);
  Bytes signer = orvotest::readFile(orvotest::pki("signer.der"));
  // The info comes as a separate argument and is encoded here independently. OpenSSL thus checks
  // what should have been signed, not what the buffer happened to collect.
  Bytes infoDer = encode(info);
  EXPECT_TRUE(opensslVerify(signer, "2.16.840.1.101.3.4.2.1", infoDer.data(), infoDer.size(), sig->_getSign(),
                            sig->getLength()));
  std::unique_ptr<KeyInfo> key = devicex509::keyOf(signer);
  std::unique_ptr<KeyInfo> other = devicex509::keyOf(orvotest::readFile(orvotest::pki("auth.der")));
  for (bool flipped : {false, true}) {
    Bytes input = der;
    // The last byte belongs to the signature, which ends the structure. The input still decodes
    // and the digest of the info is unchanged, so the failure below can only come from the
    // signature check.
    if (flipped) input.back() ^= 0x01;
    SecureBuffer in(device.get());
    in.fromByteArray(input.data(), static_cast<unsigned int>(input.size()));
    T back;
    ASSERT_EQ(back.unwrapASN1(&in), 1);
    ASSERT_NE(back._getDigest(), nullptr);
    EXPECT_EQ(hex(back._getDigest()->_getDigest(), back._getDigest()->getDigestLen()),
              hex(digest(EVP_sha256(), infoDer)));
    // Must succeed for the intact input and fail for the flipped one. Testing just one of them
    // would accept a check that gives a constant answer.
    EXPECT_EQ(back.checkSignature(device.get(), key.get()) != 0, !flipped) << devicex509::lastError(device.get());
    EXPECT_FALSE(back.checkSignature(device.get(), other.get()));
  }
  InputBuffer plainIn(der);
  T plain;
  ASSERT_EQ(plain.unwrapASN1(plainIn.get()), 1);
  // An ordinary buffer has no device to digest with. Key and signature are both good, and the
  // answer is still 0: whoever wants to check a signature has to read through a SecureBuffer or
  // with the AndDigest call.
  EXPECT_EQ(plain.checkSignature(device.get(), key.get()), 0) << "no digest, no check";
}

}  // namespace

TEST(CmsSignedStructures, AttributeAndExtendedCertificatesSignedAndCheckedOnTheDevice) {
  devicex509::OwnDevice device;
  // The key must belong to signer.der, since signAndCheck takes the public half from that
  // certificate.
  device.usePrivateKey(orvotest::pki("signer.key"));
  std::unique_ptr<GeneralNameList> issuerNames(directoryNames("signer.der"));
  std::unique_ptr<GeneralNameList> holderNames(directoryNames("auth.der"));
  AttCertValidity validity;
  validity.setNotBefore("20250101000000Z");
  validity.setNotAfter("20301231235959Z");
  AttributeList attrs;
  AlgorithmIdentifier sigAlg("1.2.840.113549.1.1.11");
  {
    SCOPED_TRACE("attribute certificate v2");
    Holder holder;
    holder.setEntityName(holderNames.get());
    AttCertIssuer issuer;
    issuer.setIssuerName(issuerNames.get());
    AttributeCertificateInfo info;
    info.setHolder(&holder);
    info.setIssuer(&issuer);
    // The same algorithm as the one signAndCheck sets on the outer structure. This inner copy is
    // part of the signed bytes, the outer one is not.
    info.setSignature(&sigAlg);
    info.setSerialNumber(91UL);
    info.setAttCertValidityPeriod(&validity);
    info.setAttributes(&attrs);
    AttributeCertificate ac;
    ac.setAcInfo(&info);
    signAndCheck(device, ac, info);
  }
  {
    SCOPED_TRACE("attribute certificate v1");
    AttributeCertificateInfoV1 info;
    info.setSubjectName(holderNames.get());
    info.setIssuer(issuerNames.get());
    info.setSignature(&sigAlg);
    info.setSerialNumber(92UL);
    info.setAttCertValidityPeriod(&validity);
    info.setAttributes(&attrs);
    AttributeCertificateV1 ac;
    ac.setAcInfo(&info);
    signAndCheck(device, ac, info);
  }
  {
    SCOPED_TRACE("extended certificate");
    InputBuffer cin(orvotest::readFile(orvotest::pki("auth.der")));
    Certificate cert;
    ASSERT_TRUE(cert.unwrapASN1(cin.get()));
    // An empty set, not a null pointer: the attributes are a required field of this structure, so
    // an empty SET has to be written.
    AttributeSet none;
    ExtendedCertificateInfo info;
    info.setCertificate(&cert);
    info.setAttributes(&none);
    ExtendedCertificate ext;
    ext.setExtendedCertificateInfo(&info);
    signAndCheck(device, ext, info);
  }
}

TEST(CmsSets, OtherCertificateFormatKeepsItsRawValue) {
  // [3] { 1.2.3.4, OCTET STRING AB CD, INTEGER 3 }: all after the OID is the
  // value; a bare OID has none.
  Bytes other = unhex("A30C06032A03040402ABCD020103");
  Bytes bare = unhex("A30506032A0304");
  InputBuffer in(tlv(0xA0, cat({other, bare})));
  CertificateSet certs;
  ASSERT_EQ(certs.unwrapASN1(0xA0, in.get()), 1);
  ASSERT_EQ(certs.getCount(), 2);
  std::unique_ptr<OtherCertificateFormat> o(certs._getCertificateChoices(0)->getOther());
  ASSERT_NE(o, nullptr);
  std::unique_ptr<char[]> name(o->getOtherCertFormatName());
  EXPECT_STREQ(name.get(), "1.2.3.4");
  std::unique_ptr<unsigned char[]> value(o->getOtherCert());
  // Of the 12 content bytes the OID takes 5, and the 7 that remain are two complete elements with
  // their headers. They are handed out unread, as their meaning depends on the OID.
  EXPECT_EQ(hex(value.get(), o->getOtherCertLen(), ""), "0402ABCD020103");
  std::unique_ptr<OtherCertificateFormat> b(certs._getCertificateChoices(1)->getOther());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getOtherCertLen(), 0u);
  // No value means a null pointer and a length of 0, so the element is written back without
  // anything behind the OID.
  EXPECT_EQ(std::unique_ptr<unsigned char[]>(b->getOtherCert()), nullptr);
  EXPECT_EQ(hex(encode(certs)), hex(tlv(0x31, cat({other, bare}))));

  // An OID that runs past the end its [3] header gives is refused.
  InputBuffer overrun(unhex("A30306032A0304"));
  OtherCertificateFormat f;
  // The header grants 3 bytes and the OID needs 5. The buffer does hold all 5, so the refusal
  // shows that the reader checks the limit of the element and not just the end of the input.
  EXPECT_EQ(f.unwrapASN1(0xA3, overrun.get()), 0);
}

TEST(CmsAttributeCertificates, IssuerUniqueIdAndExtensionsInBothVersions) {
  Bytes name = tlv(0x30, tlv(0x31, tlv(0x30, cat({unhex("0603550403"), unhex("0C0450726F76")}))));
  // A name inside general names stands under an explicit [4], because Name is a choice and cannot
  // be tagged implicitly. A4 therefore wraps the SEQUENCE.
  Bytes names = tlv(0x30, tlv(0xA4, name));
  Bytes sigAlg = unhex("300D06092A864886F70D01010B0500");
  Bytes validity = tlv(0x30, cat({tlv(0x18, unhex("32303235303130313030303030305A")),
                                   tlv(0x18, unhex("32303330303130313030303030305A"))}));
  Bytes attrs = tlv(0x30, tlv(0x30, cat({unhex("0603550448"), tlv(0x31, unhex("0C0461626364"))})));
  Bytes uid = unhex("0303000102");
  Bytes exts = unhex("300E300C0603551D380101FF04020500");
  // Here A1 takes the place of the SEQUENCE tag of the general names. In the version 1 info below,
  // A0 is explicit and the SEQUENCE tag stays inside it.
  Bytes holder = tlv(0x30, tlv(0xA1, tlv(0xA4, name)));
  Bytes v2 = tlv(0x30, cat({unhex("020101"), holder, names, sigAlg, unhex("020105"), validity, attrs, uid, exts}));
  Bytes v1 = tlv(0x30, cat({unhex("020101"), tlv(0xA0, tlv(0x30, cat({names, unhex("020204D2")}))), names, sigAlg,
                            unhex("020109"), validity, attrs, uid, exts}));
  {
    AttributeCertificateInfo info;
    for (int pass = 0; pass < 2; ++pass) {  // the second read replaces what the first one left
      InputBuffer in(v2);
      ASSERT_EQ(info.unwrapASN1(in.get()), 1) << "pass " << pass << ": " << hex(v2);
      // Two bytes of the BIT STRING 00 01 02, as the leading count of unused bits is left out.
      EXPECT_EQ(info.getIssuerUniqueIDLen(), 2u);
      std::unique_ptr<ExtensionList> e(info.getExtensions());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->getCount(), 1);
      // On the second pass this also shows that nothing was added twice: a list that kept its old
      // entries would give a longer encoding.
      EXPECT_EQ(hex(encode(info)), hex(v2));
    }
    std::unique_ptr<AttributeCertificateInfo> copy(info.clone());
    EXPECT_EQ(hex(encode(*copy)), hex(v2));
  }
  {
    AttributeCertificateInfoV1 info;
    for (int pass = 0; pass < 2; ++pass) {
      InputBuffer in(v1);
      ASSERT_EQ(info.unwrapASN1(in.get()), 1) << "pass " << pass << ": " << hex(v1);
      EXPECT_EQ(info.getIssuerIdLen(), 2u);
      EXPECT_EQ(info.getVersion(), 1);
      std::unique_ptr<ExtensionList> e(info.getExtensions());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->getCount(), 1);
      EXPECT_EQ(hex(encode(info)), hex(v1));
    }
    std::unique_ptr<AttributeCertificateInfoV1> copy(info.clone());
    EXPECT_EQ(hex(encode(*copy)), hex(v1));
    // Then one whose subject is a name, without the optional fields: nothing
    // of the first read stays.
    Bytes byName = tlv(0x30, cat({tlv(0xA1, names), names, sigAlg, unhex("020109"), validity, attrs}));
    InputBuffer nameIn(byName);
    // The same object is read a third time, now from input with fewer fields. Optional fields that
    // are absent have to be reset, as no element arrives to overwrite them.
    ASSERT_EQ(info.unwrapASN1(nameIn.get()), 1);
    EXPECT_EQ(std::unique_ptr<IssuerSerial>(info.getBaseCertificateID()), nullptr);
    EXPECT_EQ(info.getIssuerIdLen(), 0u);
    EXPECT_EQ(std::unique_ptr<ExtensionList>(info.getExtensions()), nullptr);
    // Covers the version too. The earlier reads left it at 1, and if it had not gone back to its
    // default, an additional 02 01 01 would be written here.
    EXPECT_EQ(hex(encode(info)), hex(byName));
  }
  // Without the extensions the info ends after the BIT STRING; an INTEGER in
  // their place is refused.
  Bytes noExts = tlv(0x30, cat({unhex("020101"), holder, names, sigAlg, unhex("020105"), validity, attrs, uid}));
  InputBuffer shortIn(noExts);
  AttributeCertificateInfo shortInfo;
  ASSERT_EQ(shortInfo.unwrapASN1(shortIn.get()), 1);
  EXPECT_EQ(std::unique_ptr<ExtensionList>(shortInfo.getExtensions()), nullptr);
  EXPECT_EQ(hex(encode(shortInfo)), hex(noExts));
  Bytes wrongTail = tlv(0x30, cat({unhex("020101"), holder, names, sigAlg, unhex("020105"), validity, attrs,
                                   unhex("020101")}));
  InputBuffer wrongIn(wrongTail);
  AttributeCertificateInfo wrongInfo;
  // An element left over inside the SEQUENCE fails the read. If it were ignored, re-encoding would
  // drop it and the digest of the info would no longer fit the signature.
  EXPECT_EQ(wrongInfo.unwrapASN1(wrongIn.get()), 0);
}
