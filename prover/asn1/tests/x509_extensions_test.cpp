// Extension values: key identifiers, basic constraints, access descriptions,
// distribution points, issuing distribution points, certificate policies and
// QC statements, from the byte-level cases and from certificates and CRLs made
// by openssl (their fields compared with `openssl x509 -text`).
#include <gtest/gtest.h>

#include <string>

#include "AuthorityKeyIdentifier.h"
#include "Buffer.h"
#include "Certificate.h"
#include "CertificateList.h"
#include "CertificatePolicies.h"
#include "DistributionPoint.h"
#include "Extension.h"
#include "GeneralName.h"
#include "Name.h"
#include "QCStatement.h"
#include "x509_test_support.h"

using namespace x509test;
using orvotest::hex;
using orvotest::pki;
using orvotest::readFile;
using orvotest::run;
using orvotest::unhex;

namespace {

// Decodes hex into a new T; the result of the decoder in *ok.
template <class T>
T* decode(const std::string& h, unsigned char* ok) {
  Bytes der = unhex(h);
  Buffer in;
  load(in, der);
  // The object is handed back even when decoding fails, so the caller owns it either way and has
  // to delete it. *ok decides whether its fields mean anything.
  T* t = new T;
  *ok = t->unwrapASN1(&in);
  return t;
}

// Decodes, checks the result and that the value re-encodes to the same bytes.
template <class T>
void roundTrip(const std::string& h) {
  // Puts the hex of the failing case into each failure message, since the tests call this helper
  // many times in a row.
  SCOPED_TRACE(h);
  unsigned char ok = 0;
  T* t = decode<T>(h, &ok);
  EXPECT_TRUE(ok);
  if (ok) {
    EXPECT_EQ(hex(encode(*t)), hex(unhex(h)));
  }
  // The clone is taken outside the check on ok, so copying and deleting also run on an object left
  // half filled by a failed read. Only the byte comparison needs a successful decode.
  T* copy = t->clone();
  if (ok) {
    EXPECT_EQ(hex(encode(*copy)), hex(unhex(h)));
  }
  delete copy;
  delete t;
}

template <class T>
void refused(const std::string& h) {
  SCOPED_TRACE(h);
  unsigned char ok = 1;
  // The rejected object is deleted at once, which also exercises its destructor on whatever the
  // decoder had stored before it gave up.
  delete decode<T>(h, &ok);
  EXPECT_FALSE(ok);
}

// The value of extension id in a certificate or CRL file, decoded as T.
template <class T>
T* fromCertificate(const std::string& path, const char* id) {
  Buffer in;
  load(in, readFile(path));
  Certificate cert;
  // A null result covers several causes: the file does not decode as a certificate, the extension
  // is absent, or its value does not decode as T. Callers therefore test the pointer with
  // ASSERT_NE before using it.
  if (!cert.unwrapASN1(&in)) return nullptr;
  const Extension* e = cert._getCertInfo()->_getExtensions()->_findExtension(id);
  if (!e) return nullptr;
  Buffer v;
  v.fromByteArray(e->_getExtnValue(), e->getVlen());
  T* t = new T;
  // The decoder can succeed and still leave bytes behind, so the read position must equal the
  // value's length. A 10-byte value whose outer SEQUENCE ends after 8 bytes gives null here.
  if (!t->unwrapASN1(&v) || v.getReadPos() != e->getVlen()) {
    delete t;
    return nullptr;
  }
  return t;
}

// Callers pass the .pem file that goes with the .der file they decode. The comparisons only mean
// something while both hold the same certificate.
std::string text(const std::string& path) { return run("openssl x509 -noout -text -in " + path).output; }

}  // namespace

TEST(AuthorityKeyIdentifier, Cases) {
  // Twenty key identifier bytes under tag [0]: 0x14 is 20, and the outer 0x16 is 22, the 20 bytes
  // plus their two-byte header.
  std::string id20 = "30 16 80 14 " + hex(Bytes(20, 0xAB));
  roundTrip<AuthorityKeyIdentifier>(id20);
  unsigned char ok = 0;
  AuthorityKeyIdentifier* a = decode<AuthorityKeyIdentifier>(id20, &ok);
  EXPECT_EQ(a->getKeyLength(), 20u);
  EXPECT_EQ(a->getAuthorityCertIssuer(), nullptr);
  delete a;
  // Issuer without its serial.
  refused<AuthorityKeyIdentifier>("30 07 A1 05 86 03 61 62 63");
  // With serial 7 under [2] the issuer has its partner and the value is accepted: 7 bytes of
  // issuer and 3 of serial make the length 0A. The empty SEQUENCE after it shows that all the
  // fields may be left out together.
  roundTrip<AuthorityKeyIdentifier>("30 0A A1 05 86 03 61 62 63 82 01 07");
  roundTrip<AuthorityKeyIdentifier>("30 00");

  // keyid plus issuer and serial, as openssl writes with issuer:always.
  AuthorityKeyIdentifier* aki = fromCertificate<AuthorityKeyIdentifier>(fixture("san.der"), "2.5.29.35");
  ASSERT_NE(aki, nullptr);
  std::string t = text(fixture("san.pem"));
  // The colon separator copies the way openssl prints a key identifier, so the string can be
  // searched for in its text unchanged.
  std::string ours = hex(aki->_getKeyIdentifier(), aki->getKeyLength(), ":");
  EXPECT_NE(t.find(ours), std::string::npos) << ours << " not in\n" << t;
  EXPECT_EQ(owned(aki->printAuthorityCertSerialNumber(16)), "7FAB01");
  GeneralNameList* issuer = aki->getAuthorityCertIssuer();
  ASSERT_NE(issuer, nullptr);
  // 0xA4 is the constructed context tag [4], a directoryName. The list came from a getter without
  // a leading underscore and is deleted below; pointers from the underscore getters are not
  // deleted in these tests.
  EXPECT_EQ(issuer->_getGeneralName(0)->getChoice(), 0xA4);
  delete issuer;
  delete aki;
}

TEST(BasicConstraintsSyntax, Cases) {
  struct Case {
    const char* der;
    unsigned char ca;
    int pathLen;
  };
  // An absent path length must stay distinct from a length of 0, hence the NO_PATH_LENGTH marker.
  // The last case carries a path length without the cA flag: cA falls back to 0 and the 5 is still
  // read.
  const Case cases[] = {{"30 03 01 01 FF", 0xFF, BasicConstraintsSyntax::NO_PATH_LENGTH},
                        {"30 06 01 01 FF 02 01 00", 0xFF, 0},
                        {"30 00", 0, BasicConstraintsSyntax::NO_PATH_LENGTH},
                        {"30 03 02 01 05", 0, 5}};
  for (const Case& c : cases) {
    roundTrip<BasicConstraintsSyntax>(c.der);
    unsigned char ok = 0;
    BasicConstraintsSyntax* b = decode<BasicConstraintsSyntax>(c.der, &ok);
    EXPECT_EQ(b->getCA(), c.ca) << c.der;
    EXPECT_EQ(b->getPathLenConstraint(), c.pathLen) << c.der;
    delete b;
  }
  // FALSE is the default of cA, and DER omits default values, so a new object with no path length
  // encodes as an empty SEQUENCE.
  BasicConstraintsSyntax defaults;
  EXPECT_EQ(hex(encode(defaults)), "30 00");
  BasicConstraintsSyntax* ca = fromCertificate<BasicConstraintsSyntax>(pki("ca.der"), "2.5.29.19");
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->getCA(), 0xFF);
  // Zero here is a limit that is present in the certificate: no further CA may follow below this
  // one.
  EXPECT_EQ(ca->getPathLenConstraint(), 0);
  delete ca;
  BasicConstraintsSyntax* x = fromCertificate<BasicConstraintsSyntax>(fixture("xca.der"), "2.5.29.19");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->getPathLenConstraint(), 1);
  delete x;
}

TEST(AuthorityInfoAccessSyntax, OcspAndCaIssuersFromTheSigner) {
  AuthorityInfoAccessSyntax* aia = fromCertificate<AuthorityInfoAccessSyntax>(pki("signer.der"), "1.3.6.1.5.5.7.1.1");
  ASSERT_NE(aia, nullptr);
  ASSERT_EQ(aia->getCount(), 2);
  EXPECT_TRUE(aia->isEqual(0, AccessDescription::OCSP));
  EXPECT_TRUE(aia->isEqual(1, AccessDescription::CA_ISSUERS));
  const GeneralName* where = aia->_getAccessDescription(0)->_getAccessLocation();
  // 0x86 is the primitive tag [6], a URI. The choice is asserted first because the text is read
  // from the same name on the next line.
  ASSERT_EQ(where->getChoice(), 0x86);
  EXPECT_EQ(std::string(where->_getText()), "http://127.0.0.1/ocsp");
  delete aia;
  roundTrip<AccessDescription>("30 00");
  roundTrip<AccessDescription>("30 0A 06 03 2B 06 01 86 03 61 62 63");
}

TEST(DistributionPoint, Cases) {
  // Three wrappers around one URI: A0 07 is the distributionPoint field, A0 05 the fullName choice
  // inside it, and 86 03 the name "abc".
  roundTrip<DistributionPoint>("30 09 A0 07 A0 05 86 03 61 62 63");
  unsigned char ok = 0;
  DistributionPoint* d = decode<DistributionPoint>("30 09 A0 07 A0 05 86 03 61 62 63", &ok);
  EXPECT_EQ(d->getReasons(), DistributionPoint::NO_REASONS);
  delete d;
  DistributionPoint r;
  // Reason bit 0 is the top bit of the 32-bit mask, so this value sets bits 1 and 2. The byte 60
  // is 0110 0000 in binary; its five trailing zeros become the unused-bits count 05.
  r.setReasons(0x60000000);
  EXPECT_EQ(hex(encode(r)), "30 04 81 02 05 60");
  r.setReasons(0x00800000);  // aACompromise, bit 8
  // Bit 8 is the first bit of the second byte, so the zero first byte has to be written too. In 80
  // the low seven bits are unused, hence 07.
  EXPECT_EQ(hex(encode(r)), "30 05 81 03 07 00 80");
  // An empty mask is still written, as a BIT STRING holding just its unused-bits count. That
  // differs from NO_REASONS, the value read when the field is absent.
  r.setReasons(0);
  EXPECT_EQ(hex(encode(r)), "30 03 81 01 00");
  // Reading also takes the mask with an unused-bits count of 00, though setReasons above led to 05
  // for the same bits. Only the value is compared, not a re-encoding.
  DistributionPoint* one = decode<DistributionPoint>("30 04 81 02 00 60", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(one->getReasons(), 0x60000000u);
  delete one;
  // A reasons BIT STRING longer than the four reason bytes is refused.
  refused<DistributionPoint>("30 08 81 06 00 60 00 00 00 01");
  // Four mask bytes are the most that fit. The last bit is set, so there are no trailing zeros to
  // drop and the count 00 comes back unchanged.
  roundTrip<DistributionPoint>("30 07 81 05 00 60 00 00 01");
  // The name is a choice between [0], the full name, and [1], the name relative to the issuer, so
  // tag [2] matches neither.
  refused<DistributionPointName>("A2 00");
}

TEST(DistributionPoint, HttpAndLdapPointsAsOpensslPrintsThem) {
  // openssl writes each URI of the CA's points as a point of its own.
  DistributionPointList* http = fromCertificate<DistributionPointList>(fixture("xca.der"), "2.5.29.31");
  ASSERT_NE(http, nullptr);
  ASSERT_EQ(http->getCount(), 2);
  std::string t = text(fixture("xca.pem"));
  for (int i = 0; i < 2; ++i) {
    const GeneralNameList* names = http->_getDistributionPoint(i)->_getDPName()->_getFullName();
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->getCount(), 1);
    std::string uri = names->_getGeneralName(0)->_getText();
    // The newline in the search string pins the end of the URI, so one that is merely the start of
    // a longer printed URI does not match.
    EXPECT_NE(t.find("URI:" + uri + "\n"), std::string::npos) << uri;
  }
  // rfind with position 0 can only match at the very start, which makes this a starts-with test.
  EXPECT_EQ(std::string(http->_getDistributionPoint(1)->_getDPName()->_getFullName()->_getGeneralName(0)->_getText())
                .rfind("ldap://", 0),
            0u);
  delete http;

  DistributionPointList* ldap = fromCertificate<DistributionPointList>(fixture("ldapdp.der"), "2.5.29.31");
  ASSERT_NE(ldap, nullptr);
  ASSERT_EQ(ldap->getCount(), 2);
  // This point, its full name, its issuer list and the directory name below are each fetched
  // through getters without an underscore, and each is deleted separately.
  DistributionPoint* first = ldap->getDistributionPoint(0);
  GeneralNameList* full = first->_getDPName()->getFullName();
  ASSERT_EQ(full->getCount(), 2);
  EXPECT_EQ(std::string(full->_getGeneralName(0)->_getText()),
            "ldap://127.0.0.1:389/cn=X%20CA%2Co=Orvo%2Cc=IT?certificateRevocationList;binary");
  EXPECT_EQ(full->_getGeneralName(1)->getChoice(), 0xA4);
  delete full;
  // keyCompromise, cACompromise, superseded: bits 1, 2 and 4.
  EXPECT_EQ(first->getReasons(), 0x68000000u);
  GeneralNameList* issuer = first->getCRLIssuer();
  ASSERT_NE(issuer, nullptr);
  Name* n = issuer->_getGeneralName(0)->getDirectoryName();
  EXPECT_EQ(owned(n->getPrintableValue("2.5.4.3")), "X CA");
  delete n;
  delete issuer;
  delete first;
  // The second point uses the other choice, a name relative to the CRL issuer, here with a single
  // attribute.
  RelativeDistinguishedName* rdn = ldap->_getDistributionPoint(1)->_getDPName()->getNameRelativeToCRLIssuer();
  ASSERT_NE(rdn, nullptr);
  EXPECT_EQ(rdn->getCount(), 1);
  delete rdn;
  delete ldap;
}

TEST(IssuingDistPointSyntax, Cases) {
  roundTrip<IssuingDistPointSyntax>("30 03 81 01 FF");
  roundTrip<IssuingDistPointSyntax>("30 00");
  // An unexpected [6] after [5] is left unread; an unexpected tag in place of
  // [5] fails.
  unsigned char ok = 0;
  delete decode<IssuingDistPointSyntax>("30 06 85 01 FF 86 01 00", &ok);
  EXPECT_TRUE(ok);
  refused<IssuingDistPointSyntax>("30 06 81 01 FF 86 01 00");
  IssuingDistPointSyntax idp;
  // Reasons are passed here as raw mask bytes with a byte count, not as the 32-bit word
  // DistributionPoint takes. The encoder works out the unused-bits count itself: 60 ends in five
  // zero bits, giving 05 60.
  unsigned char bits[] = {0x60};
  idp.setOnlySomeReasons(bits, 1);
  EXPECT_EQ(hex(encode(idp)), "30 04 83 02 05 60");

  // The extended CRL's point as openssl wrote it.
  Buffer in;
  load(in, readFile(fixture("ext.crl.der")));
  CertificateList crl;
  ASSERT_TRUE(crl.unwrapASN1(&in));
  const Extension* e = crl._getCertListInfo()->_getCrlExtensions()->_findExtension("2.5.29.28");
  ASSERT_NE(e, nullptr);
  Buffer v;
  v.fromByteArray(e->_getExtnValue(), e->getVlen());
  IssuingDistPointSyntax real;
  ASSERT_TRUE(real.unwrapASN1(&v));
  const GeneralNameList* full = real._getDistributionPoint()->_getFullName();
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(std::string(full->_getGeneralName(0)->_getText()), "http://127.0.0.1/x.crl");
  // The length counts mask bytes only. The leading unused-bits byte of the BIT STRING is not part
  // of it, so the first byte returned is already 60.
  EXPECT_EQ(real.getOnlySomeReasonsLen(), 1u);
  unsigned char* some = real.getOnlySomeReasons();
  EXPECT_EQ(some[0], 0x60);
  delete[] some;
  EXPECT_EQ(hex(encode(real)), hex(e->_getExtnValue(), e->getVlen()));
}

TEST(CertificatePolicies, Cases) {
  roundTrip<PolicyInformation>("30 06 06 04 2B 06 01 04");
  unsigned char ok = 0;
  // A qualifier is told apart by its own tag: 16, an IA5String, is a CPS URI, while 30, a
  // SEQUENCE, is a user notice.
  Qualifier* cps = decode<Qualifier>("16 03 61 62 63", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(owned(cps->getCpsUri()), "abc");
  delete cps;
  Qualifier* notice = decode<Qualifier>("30 05 0C 03 61 62 63", &ok);
  EXPECT_TRUE(ok);
  ASSERT_NE(notice->_getUserNotice(), nullptr);
  EXPECT_EQ(notice->_getUserNotice()->getExplicitTextTag(), 0x0C);
  EXPECT_EQ(notice->_getUserNotice()->getExplicitTextLen(), 3u);
  delete notice;
  UserNotice u;
  u.setExplicitTextUTF8("abc");
  // The terminating zero is counted when the text is set from a C string: "abc" gives 4 and is
  // encoded as 61 62 63 00. The decoded notice above has length 3 for the same letters, so code
  // comparing lengths must know where the text came from.
  EXPECT_EQ(u.getExplicitTextLen(), 4u);
  EXPECT_EQ(hex(encode(u)), "30 06 0C 04 61 62 63 00");
  roundTrip<UserNotice>("30 05 16 03 61 62 63");
  // The organization "A" as a VisibleString takes 3 bytes and the list of the numbers 1 and 2
  // takes 8, which makes 0B.
  roundTrip<NoticeReference>("30 0B 1A 01 41 30 06 02 01 01 02 01 02");
  NoticeReference* ref = decode<NoticeReference>("30 0B 1A 01 41 30 06 02 01 01 02 01 02", &ok);
  ASSERT_EQ(ref->getNoticeNumberCount(), 2);
  // Indexes start at zero, so index 1 is the second number.
  EXPECT_EQ(ref->getNoticeNumber(1), 2);
  UserNotice withRef;
  withRef.setNoticeReference(ref);
  UserNotice plain;
  // Neither notice has an explicit text; the notice reference alone makes them differ.
  EXPECT_FALSE(withRef.isTextEqual(&plain));
  EXPECT_TRUE(plain.isTextEqual(&plain));
  delete ref;
}

TEST(CertificatePolicies, PoliciesWithCpsAndUserNoticeAsOpensslPrintsThem) {
  PolicyInformationList* list = fromCertificate<PolicyInformationList>(fixture("policies.der"), "2.5.29.32");
  ASSERT_NE(list, nullptr);
  std::string t = text(fixture("policies.pem"));
  ASSERT_EQ(list->getCount(), 3);
  for (int i = 0; i < 3; ++i) {
    std::string id = owned(list->_getPolicyInformation(i)->getPolicyIdentifier());
    // The newline stops an identifier from matching as the beginning of a longer one.
    EXPECT_NE(t.find("Policy: " + id + "\n"), std::string::npos) << id;
  }
  const PolicyQualifierInfoList* q = list->_getPolicyInformation(1)->_getPolicyQualifier();
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->getCount(), 2);
  EXPECT_TRUE(q->isEqual(0, PolicyQualifierInfo::CPS));
  EXPECT_EQ(owned(q->_getPolicyQualifierInfo(0)->_getQualifier()->getCpsUri()), after(t, "CPS: "));
  EXPECT_TRUE(q->isEqual(1, PolicyQualifierInfo::USER_NOTICE));
  const UserNotice* n = q->_getPolicyQualifierInfo(1)->_getQualifier()->_getUserNotice();
  ASSERT_NE(n, nullptr);
  // The string is built from pointer and length, so the comparison does not depend on a
  // terminating zero after the decoded text.
  std::string explicitText(reinterpret_cast<const char*>(n->_getExplicitText()), n->getExplicitTextLen());
  EXPECT_EQ(explicitText, after(t, "Explicit Text: "));
  const NoticeReference* ref = n->_getNoticeReference();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->getNoticeNumberCount(), 3);
  unsigned char* org = ref->getOrganization();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(org), ref->getOrganizationLen()), after(t, "Organization: "));
  EXPECT_EQ(ref->getOrganizationTag(), 0x16);  // ia5org
  delete[] org;
  // The third policy's notice covers the other string type: its text is a UTF8String, tag 0C.
  const UserNotice* utf8 =
      list->_getPolicyInformation(2)->_getPolicyQualifier()->_getPolicyQualifierInfo(0)->_getQualifier()
          ->_getUserNotice();
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(utf8->getExplicitTextTag(), 0x0C);
  delete list;
}

TEST(QCStatement, Cases) {
  roundTrip<QCStatement>("30 08 06 06 04 00 8E 46 01 01");
  unsigned char ok = 0;
  QCStatement* ret = decode<QCStatement>("30 0B 06 06 04 00 8E 46 01 03 02 01 14", &ok);
  ASSERT_TRUE(ok);
  // getStatementInfo returns an untyped pointer whose real type follows from the statement's
  // identifier: an int for the one ending 01 03, a MonetaryValue for 01 02. The caller must cast
  // to that type before deleting, since a void pointer cannot be deleted properly.
  int* years = static_cast<int*>(ret->getStatementInfo());
  ASSERT_NE(years, nullptr);
  EXPECT_EQ(*years, 20);
  delete years;
  delete ret;
  roundTrip<QCStatement>("30 15 06 06 04 00 8E 46 01 02 30 0B 13 03 45 55 52 02 01 01 02 01 04");
  // The limit is amount times ten to the exponent: 1 and 4 stand for 10000 EUR.
  QCStatement* lim = decode<QCStatement>("30 15 06 06 04 00 8E 46 01 02 30 0B 13 03 45 55 52 02 01 01 02 01 04", &ok);
  MonetaryValue* m = static_cast<MonetaryValue*>(lim->getStatementInfo());
  ASSERT_NE(m, nullptr);
  ISO4217CurrencyCode* cur = m->getCurrency();
  EXPECT_EQ(owned(cur->getAlphabetic()), "EUR");
  EXPECT_EQ(m->getAmount(), 1);
  EXPECT_EQ(m->getExponent(), 4);
  delete cur;
  delete m;
  delete lim;
  // A currency may also be given as a number: 03 D2 is 3 * 256 + 210 = 978. The alphabetic form is
  // then null.
  ISO4217CurrencyCode* num = decode<ISO4217CurrencyCode>("02 02 03 D2", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(num->getNumeric(), 978);
  EXPECT_EQ(num->getAlphabetic(), nullptr);
  delete num;
  // The statement ending 01 04 takes no information, so the INTEGER after its identifier makes the
  // read fail. The next line wraps the same bytes in a list to show that one bad statement fails
  // the whole list.
  refused<QCStatement>("30 0B 06 06 04 00 8E 46 01 04 02 01 14");
  refused<QCStatements>("30 0D 30 0B 06 06 04 00 8E 46 01 04 02 01 14");
  QCStatement* other = decode<QCStatement>("30 08 06 06 04 00 8E 46 01 06", &ok);
  EXPECT_TRUE(ok);
  // A statement made of its identifier alone decodes, and its missing information is reported as
  // null.
  EXPECT_EQ(other->getStatementInfo(), nullptr);
  delete other;
}

TEST(QCStatement, StatementsOfTheQualifiedCertificates) {
  QCStatements* all = fromCertificate<QCStatements>(fixture("policies.der"), "1.3.6.1.5.5.7.1.3");
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->getCount(), 5);
  // isEqual takes the position in the list first, so these checks also fix the order of the
  // statements in the certificate.
  EXPECT_TRUE(all->isEqual(3, QCStatement::LIMIT_VALUE));
  EXPECT_TRUE(all->isEqual(4, QCStatement::SEMANTICS_V1));
  SemanticsInformation* s = static_cast<SemanticsInformation*>(all->_getQCStatement(4)->getStatementInfo());
  ASSERT_NE(s, nullptr);
  // The information is present, but its optional identifier is not. A null here is a normal result
  // that callers have to expect.
  EXPECT_EQ(s->getSemanticsIdentifier(), nullptr);
  delete s;
  delete all;
}
