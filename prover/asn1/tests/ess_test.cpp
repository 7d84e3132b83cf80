// ESS signing-certificate attributes from openssl's CAdES envelopes and
// time-stamp tokens: the certificate hash equals `openssl dgst` of the
// certificate, the issuer serial names it; the standard SEQUENCE OF
// PolicyInformation of signingCertificate is read (as is the single
// PolicyInformation older writers put there).
#include <gtest/gtest.h>

#include <memory>

#include "AlgorithmIdentifier.h"
#include "Attribute.h"
#include "Certificate.h"
#include "CertificatePolicies.h"
#include "GeneralName.h"
#include "SignedData.h"
#include "SigningCertificate.h"
#include "TSTInfo.h"
#include "TimeStampResp.h"
#include "cms_test_support.h"

using namespace cmstest;
using orvotest::hex;
using orvotest::unhex;

namespace {

// Copies the encoding of the first value of the signed attribute oid. A missing attribute, value
// set or first value gives an empty result, so callers test empty() before they decode it. The
// bytes are a copy and may outlive the signer.
Bytes attributeValue(const SignerInfoBase* si, const char* oid) {
  const Attribute* a = si->_findSignedAttribute(oid);
  if (!a || !a->_getValues() || !a->_getValues()->_getAttrValue(0)) return {};
  const AttributeValue* v = a->_getValues()->_getAttrValue(0);
  return Bytes(v->_getValue(), v->_getValue() + v->getValueLen());
}

// `openssl dgst -HASH` of a certificate file, as lower-case hex.
std::string opensslDigest(const char* hash, const std::string& derFile) {
  // With -r openssl prints the digest, a space and then the file name, so the text before the
  // first space is the digest. runOk records a failed command but goes on, and the caller then
  // compares whatever was printed.
  std::string out = runOk("openssl dgst -" + std::string(hash) + " -r " + derFile);
  return out.substr(0, out.find(' '));
}

// openssl prints lower-case digits, so the library's side is folded before the two are compared.
// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Builds one DER element with the shortest length form: 32 bytes of content get the length 20, 200
// bytes get 81 C8 and 300 bytes get 82 01 2C. Two length bytes are the limit, so content must stay
// below 65536 bytes.
Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes r{tag};
  size_t n = content.size();
  if (n >= 0x100) {
    r.push_back(0x82);
    r.push_back(static_cast<unsigned char>(n >> 8));
  } else if (n >= 0x80) {
    r.push_back(0x81);
  }
  // The low length byte is common to all three forms; the branches above only add what goes before
  // it.
  r.push_back(static_cast<unsigned char>(n));
  r.insert(r.end(), content.begin(), content.end());
  return r;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// EXPECT is used here because ASSERT works only in functions returning void, so a certificate that
// fails to decode is reported while the function goes on.
BigInteger serialOf(const char* der) {
  InputBuffer in(orvotest::readFile(orvotest::pki(der)));
  Certificate c;
  EXPECT_TRUE(c.unwrapASN1(in.get()));
  return c._getCertInfo()->getSerial();
}

// Gives null when the content is not CMS signed data or has no signer list. The callers do not
// free the result and keep the token alive while they use it.
const SignerInfo* tokenSigner(const ContentInfo* token) {
  const CMSSignedData* sd = dynamic_cast<const CMSSignedData*>(token->_getContent());
  return sd && sd->_getSignerInfos() ? sd->_getSignerInfos()->_getSignerInfo(0) : nullptr;
}

}  // namespace

// Decodes the attribute on its own, apart from the envelope. The 15 extra bytes of the new
// encoding are 30 0D, the 11 bytes of the SHA-256 identifier and 05 00; the sum holds while the
// enclosing lengths keep their size.
TEST(EssAttributes, CadesSigningCertificateV2MatchesTheSigner) {
  Bytes input = readFixture("cms-cades.p7m");
  InputBuffer in(input);
  ContentInfo ci;
  ASSERT_EQ(ci.unwrapASN1(in.get()), 1);
  PKCS7SignedData* sd = dynamic_cast<PKCS7SignedData*>(ci._getContent());
  ASSERT_NE(sd, nullptr);
  Bytes value = attributeValue(sd->_getSignerInfos()->_getSignerInfo(0), "1.2.840.113549.1.9.16.2.47");
  ASSERT_FALSE(value.empty()) << "signingCertificateV2 among the signed attributes";
  InputBuffer vb(value);
  SigningCertificateV2 sc;
  ASSERT_EQ(sc.unwrapASN1(vb.get()), 1);
  // openssl leaves out the DEFAULT SHA-256 algorithm; it is written out again.
  EXPECT_EQ(encode(sc).size(), value.size() + 15);
  ASSERT_EQ(sc._getCerts()->getCount(), 1);
  const ESSCertIDV2* id = sc._getCerts()->_getESSCertIDV2(0);
  // The name comes back as an array the caller owns, hence the array form of unique_ptr.
  std::unique_ptr<char[]> alg(id->getHashAlgorithmName());
  EXPECT_STREQ(alg.get(), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(lower(hex(id->_getCertHash(), id->getHashLen(), "")),
            opensslDigest("sha256", orvotest::pki("signer.der")));
  ASSERT_NE(id->_getIssuerSerial(), nullptr);
  EXPECT_EQ(BigInteger::cmp(id->_getIssuerSerial()->getSerialNumber(), serialOf("signer.der")), 0);
  EXPECT_EQ(sc.getPolicies(), nullptr);
}

// The SHA-1 reply carries the older attribute and the SHA-256 reply the V2 one, so each row names
// the attribute to look for along with the hash openssl must compute.
TEST(EssAttributes, TimeStampTokensCarryTheTsaCertificateHash) {
  struct Reply {
    const char* file;
    const char* attribute;
    const char* hash;
  } replies[] = {
      {"tsr-sha256.tsr", "1.2.840.113549.1.9.16.2.47", "sha256"},
      {"tsr-sha1.tsr", "1.2.840.113549.1.9.16.2.12", "sha1"},
  };
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.file);
    InputBuffer in(readFixture(r.file));
    TimeStampResp resp;
    ASSERT_EQ(resp.unwrapASN1(in.get()), 1);
    const SignerInfo* si = tokenSigner(resp._getTimeStampToken());
    ASSERT_NE(si, nullptr);
    Bytes value = attributeValue(si, r.attribute);
    ASSERT_FALSE(value.empty());
    InputBuffer vb(value);
    const unsigned char* hash = nullptr;
    unsigned int len = 0;
    // Both owners live outside the branches because hash points into the decoded object; declared
    // inside, they would free it before the comparison below.
    std::unique_ptr<SigningCertificate> v1;
    std::unique_ptr<SigningCertificateV2> v2;
    if (std::string(r.hash) == "sha1") {
      v1.reset(new SigningCertificate);
      ASSERT_EQ(v1->unwrapASN1(vb.get()), 1);
      // Only the older form is compared byte for byte: V2 writes out a default algorithm that the
      // input may have left out.
      EXPECT_EQ(hex(encode(*v1)), hex(value));
      hash = v1->_getCerts()->_getESSCertID(0)->_getCertHash();
      len = v1->_getCerts()->_getESSCertID(0)->getHashLen();
    } else {
      v2.reset(new SigningCertificateV2);
      ASSERT_EQ(v2->unwrapASN1(vb.get()), 1);
      hash = v2->_getCerts()->_getESSCertIDV2(0)->_getCertHash();
      len = v2->_getCerts()->_getESSCertIDV2(0)->getHashLen();
    }
    EXPECT_EQ(lower(hex(hash, len, "")), opensslDigest(r.hash, orvotest::pki("tsa.der")));
  }
}

TEST(EssAttributes, SigningCertificatePoliciesInBothForms) {
  ESSCertID id;
  Bytes hash(20, 0x42);
  id.setCertHash(hash.data(), 20);
  ESSCertIDList list(&id);
  PolicyInformationList policies;
  PolicyInformation p1("1.2.3.4"), p2("1.2.3.5");
  policies.addPolicyInformation(&p1);
  policies.addPolicyInformation(&p2);
  Bytes certs = encode(list);
  // RFC 2634: policies SEQUENCE OF PolicyInformation. Its decoding used to
  // fail, since a single PolicyInformation was expected there.
  Bytes standard = tlv(0x30, cat({certs, encode(policies)}));
  InputBuffer in(standard);
  SigningCertificate sc;
  ASSERT_EQ(sc.unwrapASN1(in.get()), 1) << hex(standard, "");
  // getPolicyList and getPolicies both give objects the caller must free; the second gives just
  // the first policy of the list.
  std::unique_ptr<PolicyInformationList> all(sc.getPolicyList());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->getCount(), 2);
  std::unique_ptr<PolicyInformation> first(sc.getPolicies());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isEqual("1.2.3.4"));
  EXPECT_EQ(hex(encode(sc)), hex(standard));

  // The single PolicyInformation of older writers is still read and written
  // back as it was.
  Bytes legacy = tlv(0x30, cat({certs, encode(p2)}));
  InputBuffer lin(legacy);
  SigningCertificate old;
  ASSERT_EQ(old.unwrapASN1(lin.get()), 1);
  std::unique_ptr<PolicyInformation> only(old.getPolicies());
  ASSERT_NE(only, nullptr);
  EXPECT_TRUE(only->isEqual("1.2.3.5"));
  // A lone policy is also reported as a list of one, so callers can use getPolicyList for both
  // forms.
  EXPECT_EQ(std::unique_ptr<PolicyInformationList>(old.getPolicyList())->getCount(), 1);
  EXPECT_EQ(hex(encode(old)), hex(legacy));

  // Something else in place of the policies fails.
  InputBuffer bad(tlv(0x30, cat({certs, unhex("3003020101")})));
  // The bytes are a SEQUENCE holding the INTEGER 1. A policy list would start with an inner
  // SEQUENCE and a single policy with an object identifier, so neither reading fits.
  SigningCertificate rejected;
  EXPECT_EQ(rejected.unwrapASN1(bad.get()), 0);
}

TEST(EssAttributes, CertIdentifierDefaultsAndIssuerSerial) {
  Bytes h(32, 0x7E);
  Bytes bare = tlv(0x30, tlv(0x04, h));
  InputBuffer in(bare);
  ESSCertIDV2 id;
  ASSERT_EQ(id.unwrapASN1(in.get()), 1);
  std::unique_ptr<char[]> name(id.getHashAlgorithmName());
  EXPECT_STREQ(name.get(), "2.16.840.1.101.3.4.2.1") << "SHA-256 by default";
  EXPECT_EQ(id.getHashLen(), 32u);
  EXPECT_EQ(id._getIssuerSerial(), nullptr);
  EXPECT_GT(encode(id).size(), bare.size()) << "the default algorithm is written out";
  // Decoding moved the read position to the end. It goes back to the header so that peekLen can
  // read the length 22, which is 34: the hash element of 2 + 32 bytes without the outer header.
  in->setReadPos(0);
  EXPECT_EQ(ESSCertID::peekLen(in.get()), 34u);

  InputBuffer ca(orvotest::readFile(orvotest::pki("ca.der")));
  Certificate c;
  ASSERT_TRUE(c.unwrapASN1(ca.get()));
  GeneralName g;
  g.setDirectoryName(c._getCertInfo()->_getSubject());
  GeneralNameList names(&g);
  // The serial number is the INTEGER 04 D2, which is 4 * 256 + 210 = 1234 and is printed so below.
  // Radix 8 gives null instead of text.
  Bytes issuerSerial = tlv(0x30, cat({encode(names), unhex("020204D2")}));
  Bytes withSerial = tlv(0x30, cat({tlv(0x04, Bytes(20, 0x01)), issuerSerial}));
  InputBuffer sin(withSerial);
  ESSCertID v1;
  ASSERT_EQ(v1.unwrapASN1(sin.get()), 1);
  std::unique_ptr<char[]> serial(v1._getIssuerSerial()->printSerialNumber(10));
  EXPECT_STREQ(serial.get(), "1234");
  EXPECT_EQ(v1._getIssuerSerial()->printSerialNumber(8), nullptr);
  EXPECT_EQ(hex(encode(v1)), hex(withSerial));

  // An empty list still writes its header: 30 00 inside the outer 30 02. Asking it for an element
  // gives null.
  ESSCertIDV2List empty;
  EXPECT_EQ(empty.getESSCertIDV2(0), nullptr);
  SigningCertificateV2 none;
  none.setCerts(&empty);
  EXPECT_EQ(hex(encode(none), ""), "30023000");
}
