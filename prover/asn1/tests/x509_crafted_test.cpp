// Crafted values beside openssl, on the same bytes: object identifiers with an
// arc wider than 32 bits, and names and general names whose text holds a zero
// byte. The certificates are made with `openssl req` (a zero byte patched in
// where openssl would not write one) and read both by `openssl x509` /
// `asn1parse` / libcrypto and by us. What openssl shows as an unknown
// extension must never be our basicConstraints, and a common name
// "Mario Rossi\0x" must never show or compare as "Mario Rossi".
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "AttributeCertificate.h"
#include "Buffer.h"
#include "Certificate.h"
#include "CertificatePolicies.h"
#include "Extension.h"
#include "GeneralName.h"
#include "Name.h"
#include "OID.h"
#include "QCStatement.h"
#include "TimeStampReq.h"
#include "TimeStampResp.h"
#include "TimeStampedData.h"
#include "x509_test_support.h"

using namespace x509test;
using orvotest::hex;
using orvotest::readFile;
using orvotest::run;
using orvotest::unhex;

namespace {

// A self-signed certificate from `openssl req` (the test PKI's signer key, one
// day), DER.
Bytes opensslCertificate(orvotest::TempDir& tmp, const std::string& subject, const std::vector<std::string>& exts) {
  std::string cmd = "openssl req -x509 -new -key " + orvotest::pki("signer.key") + " -days 1 -outform DER -out " +
                    tmp.file("c.der") + " -subj '" + subject + "'";
  for (const std::string& e : exts) cmd += " -addext '" + e + "'";
  auto r = run(cmd, true);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output;
  return readFile(tmp.file("c.der"));
}

std::string opensslOn(orvotest::TempDir& tmp, const Bytes& der, const std::string& what) {
  orvotest::writeFile(tmp.file("in.der"), der);
  return run("openssl " + what + " -inform DER -in " + tmp.file("in.der"), true).output;
}

// The element on the `openssl asn1parse` line before the first line holding
// marker (the SEQUENCE that opens the marked element), cut from der.
Bytes elementBefore(const std::string& parsed, const std::string& marker, const Bytes& der) {
  size_t at = parsed.find(marker);
  if (at == std::string::npos) return {};
  size_t lineStart = parsed.rfind('\n', at);
  size_t prevStart = lineStart == std::string::npos || lineStart == 0 ? 0 : parsed.rfind('\n', lineStart - 1);
  std::string line = parsed.substr(prevStart == std::string::npos ? 0 : prevStart + 1);
  size_t offset = std::stoul(line);
  size_t hl = std::stoul(line.substr(line.find("hl=") + 3));
  size_t l = std::stoul(line.substr(line.find(" l=") + 3));
  return Bytes(der.begin() + static_cast<long>(offset), der.begin() + static_cast<long>(offset + hl + l));
}

void replaceAll(Bytes& b, const std::string& from, const Bytes& to) {
  for (size_t i = 0; i + from.size() <= b.size(); ++i) {
    if (std::equal(from.begin(), from.end(), b.begin() + static_cast<long>(i))) {
      b.erase(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + from.size()));
      b.insert(b.begin() + static_cast<long>(i), to.begin(), to.end());
    }
  }
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Name { RDN { type, value } } with the value's tag and content as given.
Bytes oneAttributeName(const Bytes& typeDer, unsigned char tag, const Bytes& value) {
  return tlv(0x30, tlv(0x31, tlv(0x30, concat({typeDer, tlv(tag, value)}))));
}

const Bytes CN_TYPE = unhex("06 03 55 04 03");

// libcrypto's view of a name: X509_NAME_cmp against another, and its
// RFC 2253 text.
struct OpensslName {
  X509_NAME* name = nullptr;
  explicit OpensslName(const Bytes& der) {
    const unsigned char* p = der.data();
    name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
  }
  ~OpensslName() { X509_NAME_free(name); }
  std::string text() const {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
  }
};

template <class T>
bool decodes(const std::string& der) {
  Buffer in;
  load(in, unhex(der));
  T value;
  return value.unwrapASN1(&in) != 0;
}

std::unique_ptr<Name> ourName(const Bytes& der, bool* read) {
  Buffer in;
  load(in, der);
  std::unique_ptr<Name> n(new Name);
  *read = n->unwrapASN1(&in) != 0;
  return n;
}

}  // namespace

TEST(CraftedValues, WideArcIsNoKnownExtension) {
  // Each identifier's low 32 bits per arc are those of the known extension
  // beside it. openssl shows the crafted one as unknown and the real one after
  // it; so do we: the identifier keeps its bytes, the certificate decodes
  // with both extensions, and a lookup of the known identifier gives the real
  // one (not critical), never the crafted one (critical).
  struct Row {
    const char* crafted;
    const char* value;  // DER of the crafted value
    const char* known;  // the identifier its cut arcs would give
    const char* knownName;
    const char* real;  // the real extension, added after it
    const char* realText;
  } rows[] = {
      {"2.5.4294967325.19", "30:03:01:01:ff", "2.5.29.19", "X509v3 Basic Constraints", "basicConstraints=CA:FALSE",
       "CA:FALSE"},
      {"2.5.29.4294967315", "30:03:01:01:ff", "2.5.29.19", "X509v3 Basic Constraints", "basicConstraints=CA:FALSE",
       "CA:FALSE"},
      {"1.3.6.1.5.5.7.1.4294967297", "30:00", "1.3.6.1.5.5.7.1.1", "Authority Information Access",
       "authorityInfoAccess=caIssuers;URI:http://ca.example.it/ca.der", "CA Issuers - URI:http://ca.example.it/ca.der"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.crafted);
    orvotest::TempDir tmp;
    Bytes der = opensslCertificate(tmp, "/CN=crafted",
                                   {std::string(r.crafted) + "=critical,DER:" + r.value, r.real});
    ASSERT_FALSE(der.empty());
    std::string text = opensslOn(tmp, der, "x509 -noout -text");
    EXPECT_NE(text.find(std::string(r.crafted) + ": critical"), std::string::npos) << text;
    EXPECT_NE(text.find(r.realText), std::string::npos) << text;
    std::string parsed = opensslOn(tmp, der, "asn1parse");
    ASSERT_NE(parsed.find(std::string("OBJECT            :") + r.crafted), std::string::npos) << parsed;

    Buffer in;
    load(in, der);
    Certificate cert;
    ASSERT_TRUE(cert.unwrapASN1(&in));
    const ExtensionList* inCert = cert._getCertInfo()->_getExtensions();
    ASSERT_NE(inCert, nullptr);
    const Extension* looked = inCert->_findExtension(r.known);
    ASSERT_NE(looked, nullptr);
    EXPECT_FALSE(looked->getCritical()) << "the crafted identifier was taken for " << r.known;

    // The two extensions alone, in the certificate's order: the list reads
    // both and finds the real one for the known identifier; so does the real
    // extension alone.
    Bytes crafted = elementBefore(parsed, std::string(":") + r.crafted, der);
    Bytes real = elementBefore(parsed, std::string(":") + r.knownName, der);
    ASSERT_FALSE(crafted.empty());
    ASSERT_FALSE(real.empty());
    Buffer both;
    load(both, tlv(0x30, concat({crafted, real})));
    ExtensionList list;
    EXPECT_TRUE(list.unwrapASN1(&both));
    ASSERT_EQ(list.getCount(), 2);
    ASSERT_NE(list._findExtension(r.known), nullptr);
    EXPECT_FALSE(list._findExtension(r.known)->getCritical());
    char* craftedId = list._getExtension(0)->getExtnId();
    EXPECT_STREQ(craftedId, r.crafted);
    delete[] craftedId;
    Buffer one;
    load(one, tlv(0x30, real));
    ExtensionList alone;
    ASSERT_TRUE(alone.unwrapASN1(&one));
    const Extension* found = alone._findExtension(r.known);
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->getCritical());
    EXPECT_EQ(owned(found->getExtnId()), r.known);
  }
}

TEST(CraftedValues, CommonNameWithZeroByteIsNotTheShorterName) {
  orvotest::TempDir tmp;
  Bytes made = opensslCertificate(tmp, "/CN=Mario RossiQx/O=Orvo", {});
  Bytes der = made;
  replaceAll(der, "Mario RossiQx", bytesOf(std::string("Mario Rossi\0x", 13)));
  ASSERT_NE(der, made);

  // openssl reads the whole value and shows the zero; the shorter name is
  // another name to it.
  std::string subject = opensslOn(tmp, der, "x509 -noout -subject -nameopt RFC2253");
  EXPECT_NE(subject.find("CN=Mario Rossi\\00x"), std::string::npos) << subject;
  EXPECT_NE(opensslOn(tmp, der, "asn1parse").find("l=  13 prim: UTF8STRING"), std::string::npos);

  Buffer in;
  load(in, der);
  Certificate cert;
  ASSERT_TRUE(cert.unwrapASN1(&in));
  EXPECT_EQ(hex(encode(cert)), hex(der)) << "the value is written back whole";
  const Name* ours = cert._getCertInfo()->_getSubject();
  EXPECT_EQ(owned(ours->getUTF8Value("2.5.4.3")), "(null)");
  EXPECT_EQ(owned(ours->getPrintableValue("2.5.4.3")), "(null)");
  EXPECT_EQ(owned(ours->getUTF8Value("2.5.4.10")), "Orvo");
  static const char* const OIDS[] = {"2.5.4.3", "2.5.4.10"};
  static const char* const KEYS[] = {"CN", "O"};
  for (const std::string& shown :
       {owned(ours->getPrintableShortString(OIDS, KEYS, 2)), owned(ours->getShortUTF8String(OIDS, KEYS, 2)),
        owned(ours->getPrintableString()), owned(ours->getXMLRepresentation(OIDS, KEYS, 2)),
        owned(cert.getPrintableString())})
    EXPECT_EQ(shown.find("Mario Rossi"), std::string::npos) << shown;

  // Compared with the name openssl made from "Mario Rossi": unequal for both.
  Name shorter("CN=Mario Rossi,O=Orvo", 12, OIDS, KEYS, 2);
  EXPECT_FALSE(ours->isEqual(&shorter));
  EXPECT_FALSE(shorter.isEqual(ours));
  EXPECT_FALSE(ours->isEqualWithWildcard(&shorter));
  std::unique_ptr<Name> a(ours->clone()), b(shorter.clone());
  a->toUTF8();
  b->toUTF8();
  EXPECT_FALSE(a->isEqual(b.get())) << "after the canonical string types";
  EXPECT_TRUE(ours->isEqual(cert._getCertInfo()->_getIssuer())) << "the same bytes are the same name";

  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(x, nullptr);
  X509_NAME* theirsShorter = X509_NAME_new();
  X509_NAME_add_entry_by_txt(theirsShorter, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Mario Rossi"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(theirsShorter, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Orvo"), -1, -1,
                             0);
  EXPECT_NE(X509_NAME_cmp(X509_get_subject_name(x), theirsShorter), 0);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  X509_NAME_free(theirsShorter);
  X509_free(x);
}

TEST(CraftedValues, NamesHoldingZeroInEveryStringType) {
  // One name per string type with a zero inside, and the same name cut at the
  // zero: libcrypto compares them unequal and prints the zero; so do we
  // compare them unequal, and we give no text for the crafted value.
  struct Row {
    unsigned char tag;
    const char* value;
    const char* cut;
  } rows[] = {
      {0x0C, "4D 61 72 69 6F 00 78", "4D 61 72 69 6F"},  // UTF8String
      {0x13, "4D 61 72 69 6F 00 78", "4D 61 72 69 6F"},  // PrintableString
      {0x14, "4D 61 72 69 6F 00 78", "4D 61 72 69 6F"},  // TeletexString
      {0x16, "4D 61 72 69 6F 00 78", "4D 61 72 69 6F"},  // IA5String
      {0x1E, "00 4D 00 00 00 78", "00 4D"},              // BMPString
      {0x1C, "00 00 00 4D 00 00 00 00 00 00 00 78", "00 00 00 4D"},  // UniversalString
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(hex(Bytes{r.tag}));
    Bytes crafted = oneAttributeName(CN_TYPE, r.tag, unhex(r.value));
    Bytes cut = oneAttributeName(CN_TYPE, r.tag, unhex(r.cut));
    OpensslName theirs(crafted), theirsCut(cut);
    ASSERT_NE(theirs.name, nullptr);
    ASSERT_NE(theirsCut.name, nullptr);
    EXPECT_NE(X509_NAME_cmp(theirs.name, theirsCut.name), 0);
    EXPECT_NE(theirs.text(), theirsCut.text());

    bool read = false, readCut = false, readAgain = false;
    std::unique_ptr<Name> ours = ourName(crafted, &read), oursCut = ourName(cut, &readCut),
                          again = ourName(crafted, &readAgain);
    ASSERT_TRUE(read && readCut && readAgain);
    EXPECT_EQ(hex(encode(*ours)), hex(crafted));
    std::unique_ptr<Name> copy(ours->clone());
    EXPECT_EQ(hex(encode(*copy)), hex(crafted));
    EXPECT_FALSE(ours->isEqual(oursCut.get()));
    EXPECT_FALSE(oursCut->isEqual(ours.get()));
    EXPECT_FALSE(oursCut->isEqualWithWildcard(ours.get()));
    EXPECT_TRUE(ours->isEqual(again.get()));
    EXPECT_EQ(X509_NAME_cmp(theirs.name, OpensslName(crafted).name), 0);
    const AttributeTypeAndValue* a = ours->_getRDNSequence()->_getRelativeDistinguishedName(0)->_getAttributeTypeAndValue(0);
    EXPECT_EQ(a->getValueType(), r.tag);
    EXPECT_TRUE(a->holdsZero());
    EXPECT_EQ(owned(a->getPrintable()), "(null)");
    EXPECT_EQ(owned(a->getUTF8String()), "(null)");
    unsigned int n = 0;
    delete[] a->getValue(&n);
    EXPECT_EQ(n, unhex(r.value).size()) << "every byte is given out";
    ours->toUTF8();
    EXPECT_EQ(hex(encode(*ours)), hex(crafted)) << "no canonical form cuts the value";
  }

  // An attribute type whose arc is 2^32 + 3: openssl names it by its arcs, so
  // do we; it is never a common name.
  Bytes wideType = oneAttributeName(unhex("06 07 55 04 90 80 80 80 03"), 0x0C, unhex("4D 61 72 69 6F"));
  OpensslName theirs(wideType);
  ASSERT_NE(theirs.name, nullptr);
  EXPECT_EQ(theirs.text().rfind("2.5.4.4294967299=", 0), 0u) << theirs.text();
  bool read = false, readCommon = false;
  std::unique_ptr<Name> wide = ourName(wideType, &read);
  std::unique_ptr<Name> common = ourName(oneAttributeName(CN_TYPE, 0x0C, unhex("4D 61 72 69 6F")), &readCommon);
  ASSERT_TRUE(read && readCommon);
  EXPECT_FALSE(wide->isEqual(common.get()));
  EXPECT_EQ(hex(encode(*wide)), hex(wideType));

  // The attribute pairs of the time-stamp messages keep such a text whole too.
  Bytes crafted = tlv(0x30, concat({CN_TYPE, tlv(0x13, unhex("4D 61 72 69 6F 00 78"))}));
  Bytes cut = tlv(0x30, concat({CN_TYPE, tlv(0x13, unhex("4D 61 72 69 6F"))}));
  Buffer in, inCut;
  load(in, crafted);
  load(inCut, cut);
  PKIAttributeTypeAndValue pair, pairCut;
  ASSERT_TRUE(pair.unwrapASN1(&in));
  ASSERT_TRUE(pairCut.unwrapASN1(&inCut));
  EXPECT_EQ(hex(encode(pair)), hex(crafted));
  EXPECT_FALSE(pair.isEqual(&pairCut));
  EXPECT_EQ(owned(pair.getPrintable()), "(null)");
  EXPECT_EQ(static_cast<char*>(pair.getValue()), nullptr);
  EXPECT_EQ(owned(pairCut.getPrintable()), "Mario");
}

TEST(CraftedValues, SubjectAltNameWithZeroByte) {
  // dNSName, rfc822Name and URI holding a zero byte. openssl refuses to print
  // them as names (it dumps the extension's bytes); we keep them whole and give
  // no text for them. The same names without the zero are the control.
  auto san = [](const std::vector<std::pair<unsigned char, std::string>>& names) {
    Bytes all;
    for (const auto& n : names) {
      Bytes t = tlv(n.first, bytesOf(n.second));
      all.insert(all.end(), t.begin(), t.end());
    }
    return tlv(0x30, all);
  };
  auto colons = [](const Bytes& b) {
    std::string s = hex(b, ":");
    return s;
  };
  const std::string dns("example.it\0.evil.test", 21), mail("mario@example.it\0x", 18), uri("http://a.it\0/x", 14);
  orvotest::TempDir tmp;
  for (bool zero : {true, false}) {
    SCOPED_TRACE(zero ? "with zero bytes" : "control");
    std::string d = zero ? dns : "example.it", m = zero ? mail : "mario@example.it", u = zero ? uri : "http://a.it";
    Bytes value = san({{0x82, d}, {0x81, m}, {0x86, u}});
    Bytes der = opensslCertificate(tmp, "/CN=san", {"2.5.29.17=DER:" + colons(value)});
    std::string shown = opensslOn(tmp, der, "x509 -noout -ext subjectAltName");
    EXPECT_EQ(shown.find("DNS:example.it") != std::string::npos, !zero) << shown;

    Buffer in;
    load(in, der);
    Certificate cert;
    ASSERT_TRUE(cert.unwrapASN1(&in));
    EXPECT_EQ(hex(encode(cert)), hex(der));
    const Extension* e = cert._getCertInfo()->_getExtensions()->_findExtension("2.5.29.17");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(hex(Bytes(e->_getExtnValue(), e->_getExtnValue() + e->getVlen())), hex(value));
    Buffer v;
    load(v, value);
    GeneralNameList names;
    ASSERT_TRUE(names.unwrapASN1(&v));
    ASSERT_EQ(names.getCount(), 3);
    EXPECT_EQ(hex(encode(names)), hex(value)) << "written back whole";
    EXPECT_EQ(owned(names._getGeneralName(0)->getDNSName()), zero ? "(null)" : d);
    EXPECT_EQ(owned(names._getGeneralName(1)->getRfc822Name()), zero ? "(null)" : m);
    EXPECT_EQ(owned(names._getGeneralName(2)->getUniformResourceIdentifier()), zero ? "(null)" : u);
    EXPECT_EQ(names._getGeneralName(0)->_getText() == nullptr, zero);
    EXPECT_EQ(names._getGeneralName(0)->getTextLen(), d.size());
    std::unique_ptr<GeneralNameList> copy(names.clone());
    EXPECT_EQ(hex(encode(*copy)), hex(value));
  }
}

TEST(CraftedValues, FieldsHeldAsCStringsRefuseZeroBytes) {
  // Texts that their classes hold only as C strings (a policy's CPS URI, a
  // currency code, free text of a time-stamp status, the file name and media
  // type of time-stamped data, the times of an attribute certificate): a zero
  // byte would cut them, so the element is refused. Each has its control.
  struct Row {
    const char* what;
    bool (*decode)(const std::string&);
    const char* withZero;
    const char* control;
  } rows[] = {
      {"cpsURI", decodes<Qualifier>, "16 03 61 00 62", "16 03 61 62 63"},
      {"currency", decodes<ISO4217CurrencyCode>, "13 03 45 00 52", "13 03 45 55 52"},
      {"PKIFreeText", decodes<PKIFreeText>, "30 0A 0C 03 61 62 63 0C 03 61 00 62", "30 0A 0C 03 61 62 63 0C 03 61 62 63"},
      {"fileName", decodes<MetaData>, "30 08 01 01 00 0C 03 61 00 62", "30 08 01 01 00 0C 03 61 62 63"},
      {"mediaType", decodes<MetaData>, "30 08 01 01 00 16 03 61 00 62", "30 08 01 01 00 16 03 61 2F 62"},
      {"attribute certificate times",
       decodes<AttCertValidity>,
       "30 23 18 10 32 30 30 38 30 31 30 31 31 32 30 30 30 30 5A 00 18 0F 32 30 30 39 30 31 30 31 31 32 30 30 30 30 5A",
       "30 22 18 0F 32 30 30 38 30 31 30 31 31 32 30 30 30 30 5A 18 0F 32 30 30 39 30 31 30 31 31 32 30 30 30 30 5A"},
  };
  for (const Row& r : rows) {
    EXPECT_FALSE(r.decode(r.withZero)) << r.what << ": " << r.withZero;
    EXPECT_TRUE(r.decode(r.control)) << r.what << ": " << r.control;
  }
}
