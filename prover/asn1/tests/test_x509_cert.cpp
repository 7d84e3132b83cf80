// Certificates, extensions and general names against real certificates made by
// openssl: byte-identical re-encoding, the digest of the signed part (checked by
// OpenSSL's own signature verification), the printed fields against
// `openssl x509 -text`, and the malformed-input paths.
#include <gtest/gtest.h>

#include <ctime>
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
#include "Signature.h"
#include "X500Time.h"
#include "x509_test_support.h"

using namespace x509test;
using orvotest::hex;
using orvotest::pki;
using orvotest::readFile;
using orvotest::run;
using orvotest::unhex;

namespace {

// A certificate and the one whose key signed it; for a self-signed certificate both paths are the
// same.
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

// Turns the date openssl prints into seconds since 1970, or -1 if it does not parse. timegm reads
// the fields as UTC, where mktime would shift them by the machine's time zone. "Jan  2 00:00:00
// 1970 GMT" gives 86400.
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
    // Byte identity matters because the signature covers the encoded bytes: a certificate written
    // back in another form would no longer verify.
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
    // Plain unwrapASN1 leaves the digest null, so code that wants to verify a signature has to
    // read with unwrapASN1AndDigest.
    load(plain, der);
    Certificate again;
    ASSERT_TRUE(again.unwrapASN1(&plain));
    EXPECT_EQ(again._getTBSDigest(), nullptr);
  }
}

TEST(Certificate, PrintedFieldsAgreeWithOpenssl) {
  for (const CertCase& c : allCertificates()) {
    SCOPED_TRACE(c.path);
    std::string text = run("openssl x509 -inform DER -noout -text -in " + c.path).output;
    // The serial and the dates are asked for separately because these options print each on a line
    // of its own, in a form that can be compared directly; -text lays the serial out differently.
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

    // openssl prints "Version: 3 (0x2)"; the first character is the one-based number that our text
    // shows as well.
    std::string version = after(text, "Version: ").substr(0, 1);
    // rfind with position 0 can match at the start alone, so this also checks that the version is
    // the first line.
    EXPECT_EQ(printed.rfind("Versione: " + version + "\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("N.ro seriale: " + serial + "\n"), std::string::npos) << printed;
    EXPECT_EQ(tbs->_getValidity()->_getNotBefore()->getClockValue(), opensslTime(start));
    EXPECT_EQ(tbs->_getValidity()->_getNotAfter()->getClockValue(), opensslTime(end));
    // From "2048 bit)" the cut at the blank leaves "2048".
    std::string bits = after(text, "Public-Key: (");
    bits = bits.substr(0, bits.find(' '));
    EXPECT_NE(printed.find("Lunghezza della chiave: " + bits + " bits\n"), std::string::npos) << printed;
    std::string alg = dotted(after(text, "Signature Algorithm: "));
    EXPECT_NE(printed.find("Algoritmo di firma utilizzato: \n    " + alg + "\n"), std::string::npos) << printed;
    // Every value of the subject's one-line form shows in our text.
    std::string subject = after(text, "Subject: ");
    // Walks the "name = value, name = value" line. For "C = IT, CN = ab" eq is 1 and comma 6, so
    // the value is the 6 - 1 - 3 = 2 characters from 4, "IT", and the search goes on at 8. The
    // last value has no comma after it and runs to the end of the string.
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
  // getCertInfo gives a copy that the caller deletes, unlike _getCertInfo, whose pointer stays
  // with the certificate. setCertInfo keeps a copy of its own, so tbs can be deleted right after
  // it.
  CertificateInfo* tbs = cert.getCertInfo();
  tbs->setSerial(4242UL);
  cert.setCertInfo(tbs);
  delete tbs;
  // The old digest would let the changed certificate verify.
  EXPECT_EQ(cert._getTBSDigest(), nullptr);
  // A clone must not bring the dropped digest back.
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
  // An absent version field means the default 0, which is version 1. getExplicitVersion remembers
  // whether the field was there, as the number alone cannot tell the two encodings apart and both
  // must be written back as they were read.
  EXPECT_EQ(cert._getCertInfo()->getVersion(), 0);
  EXPECT_FALSE(cert._getCertInfo()->getExplicitVersion());
  EXPECT_EQ(cert._getCertInfo()->_getExtensions(), nullptr);
  EXPECT_EQ(hex(encode(cert)), hex(der));

  // The same TBS with the version spelt out as A0 03 02 01 00.
  size_t outerEnd = 0, tbsEnd = 0;
  // content gives the inside of an element and sets the offset just after it. tbsEnd therefore
  // marks where the signature algorithm and the signature value begin; they are carried over
  // unchanged.
  Bytes outer = content(der, &outerEnd);
  Bytes tbsContent = content(outer, &tbsEnd);
  Bytes explicitTbs = unhex("A0 03 02 01 00");
  explicitTbs.insert(explicitTbs.end(), tbsContent.begin(), tbsContent.end());
  Bytes rest(outer.begin() + static_cast<long>(tbsEnd), outer.end());
  // The five added bytes change the length of both the TBS and the outer sequence, so both headers
  // are built anew. The signature no longer fits this certificate, but reading does not check it.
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
  // Two four-byte headers (30 82 and two length bytes) put the version field at offset 8 and its
  // value at 12. The assertion stops the test if the certificate is laid out differently, before
  // the wrong byte is changed.
  ASSERT_EQ(hex(Bytes(odd.begin() + 8, odd.begin() + 13)), "A0 03 02 01 02");
  // As a signed byte 0x82 is 130 - 256 = -126.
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
  // 0x82 says that two length bytes follow, which makes index 3 the low one.
  ASSERT_EQ(longer[1], 0x82);
  longer[3] = static_cast<unsigned char>(longer[3] + 1);
  Buffer in;
  load(in, longer);
  Certificate cert;
  EXPECT_FALSE(cert.unwrapASN1(&in));
  // Another outer tag.
  Bytes wrongTag = der;
  // 0x31 is a SET where a certificate needs the SEQUENCE tag 0x30; the content is untouched, so
  // the tag alone must cause the refusal.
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

TEST(CertList, TaggedListOfTwoCertificates) {
  Bytes a = readFile(pki("root.der")), b = readFile(pki("ca.der"));
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  // The list's own tag is replaced by A0, so the certificates follow it directly with no SEQUENCE
  // header between.
  Bytes tagged = tlv(0xA0, both);
  Buffer in;
  load(in, tagged);
  CertList list;
  ASSERT_TRUE(list.unwrapASN1(0xA0, &in));
  ASSERT_EQ(list.getCount(), 2);
  Buffer out;
  list.wrapASN1(0xA0, &out);
  EXPECT_EQ(hex(written(out)), hex(tagged));
  // getCertificate returns a copy for the caller to delete, and null for an index past the end, as
  // the check on index 2 shows.
  Certificate* second = list.getCertificate(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(hex(encode(*second)), hex(b));
  delete second;
  EXPECT_EQ(list.getCertificate(2), nullptr);

  // With another tag than the one asked for, the read fails and the list stays empty.
  tagged[0] = 0xA1;
  Buffer in2;
  load(in2, tagged);
  CertList wrong;
  EXPECT_FALSE(wrong.unwrapASN1(0xA0, &in2));
  EXPECT_EQ(wrong.getCount(), 0);
}

// ---------------------------------------------------------------- extensions

TEST(Extension, EncodingCases) {
  // critical holds the byte as read, 0xFF or 0 when the field is absent. A value of null (a NULL
  // element, 05 00, in place of the octet string) differs from "" (an octet string of length 0):
  // each has to be written back in its own form.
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
    // An id that is not known is shown in dotted form. 2.5.29.15.1 still gets the name keyUsage
    // although it is one arc longer than that extension's id, so the name must not be used to
    // identify an extension.
    EXPECT_EQ(owned(e.getExtnName()), c.name);
    EXPECT_EQ(hex(encode(e)), hex(der));
  }
}

TEST(ExtensionList, TaggedEmptyListAndElementThatFails) {
  Buffer in;
  // An empty list under the right tag is a success with count 0; the same empty list under A0 is a
  // failure. The count alone does not tell them apart, the return value does.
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
  // The second element has an id and nothing after it. The first one, already read, stays in the
  // list after the failure, so a caller must not take a count above 0 as success.
  EXPECT_FALSE(l3.unwrapASN1(&in3));
  EXPECT_EQ(l3.getCount(), 1);
  // Copies in and out are independent of the list.
  Extension e;
  e.setExtnId("2.5.29.19");
  e.setCritical();
  l.addExtension(&e);
  // Changes e after it was added; the list's entry remains critical because addExtension stored a
  // copy.
  e.setNotCritical();
  EXPECT_TRUE(l._getExtension(0)->getCritical());
  EXPECT_TRUE(l.isEqual(0, "2.5.29.19"));
  // Both underscore accessors point at the list's own element, so the addresses are equal and
  // nothing is to be deleted.
  EXPECT_EQ(l._findExtension("2.5.29.19"), l._getExtension(0));
  EXPECT_TRUE(l.delExtension(0));
  EXPECT_EQ(l.getCount(), 0);
}

// ---------------------------------------------------------------- general names

TEST(GeneralName, EncodingCases) {
  // choice is the tag byte of the name as read. 0, which a name has before anything is set, marks
  // the input here that must be refused.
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
    // A0 0F announces 15 bytes, but the string inside takes 2 + 12 = 14.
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
    // Encoding the clone checks that each kind of name copies its content in full, not just its
    // choice.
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
  // An accessor for a kind other than the one held gives null, so callers can probe without
  // looking at getChoice first.
  EXPECT_EQ(dir.getRfc822Name(), nullptr);
  Name* n = dir.getDirectoryName();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(owned(n->getPrintableValue("2.5.4.3")), "ab");
  delete n;

  GeneralName uri;
  // The setter escapes the blank, =, %, ~ and bytes above 7F and leaves the other punctuation here
  // as it is. Since % itself becomes %25, text that is already escaped would be escaped twice: %20
  // would turn into %2520.
  uri.setUniformResourceIdentifier("http://h/a b=c%d\xE9~#$-_.+!*'(),;/?:@&");
  EXPECT_EQ(owned(uri.getUniformResourceIdentifier()), "http://h/a%20b%3Dc%25d%E9%7E%23$-_.+!*'(),;/?:@&");
  EXPECT_EQ(uri.getChoice(), 0x86);

  // A GUID other name keeps the text up to its first zero byte.
  Buffer in2;
  // The three content bytes 41 00 42 shrink to 41, and the enclosing lengths follow: 05 becomes 03
  // and 12 becomes 10. This kind of name therefore does not re-encode to the bytes that were read.
  load(in2, unhex("A0 12 06 09 2B 06 01 04 01 82 37 19 01 A0 05 04 03 41 00 42"));
  GeneralName guid;
  ASSERT_TRUE(guid.unwrapASN1(&in2));
  EXPECT_EQ(hex(encode(guid)), "A0 10 06 09 2B 06 01 04 01 82 37 19 01 A0 03 04 01 41");

  // An EDI party name without its name assigner copies without one.
  Buffer in3;
  load(in3, unhex("30 05 81 03 61 62 63"));
  EDIPartyName edi;
  ASSERT_TRUE(edi.unwrapASN1(&in3));
  EDIPartyName* ediCopy = edi.clone();
  // The name assigner is optional; an empty string in its place would make the copy encode a field
  // that the original lacks.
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
  // The read position has not moved, so after a failure on an unknown tag the caller can still
  // read the element in another way.
  EXPECT_EQ(in4.getReadPos(), 0u);

  // The last name of a list running past the list's end.
  Buffer in5;
  // The length 06 covers the first name, 5 bytes, and one byte of the second. The rest of the
  // second name is present in the buffer, so a check against the buffer's end would not notice;
  // the list's own end has to be compared.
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
  // The extension's value is itself an encoded list of names, so it goes into a buffer of its own
  // to be read.
  v.fromByteArray(san->_getExtnValue(), san->getVlen());
  GeneralNameList names;
  ASSERT_TRUE(names.unwrapASN1(&v));
  ASSERT_EQ(names.getCount(), 10);
  std::vector<unsigned char> choices;
  for (int i = 0; i < names.getCount(); ++i) choices.push_back(names._getGeneralName(i)->getChoice());
  EXPECT_EQ(hex(choices), "81 82 82 86 87 87 88 A4 A0 A0");
  EXPECT_EQ(owned(names._getGeneralName(0)->getRfc822Name()), "mario.rossi@example.it");
  // The = signs show that escaping belongs to the setter: a URI read from a certificate comes back
  // as it stands there.
  EXPECT_EQ(owned(names._getGeneralName(3)->getUniformResourceIdentifier()), "http://www.example.it/path?a=1&b=2");
  EXPECT_EQ(names._getGeneralName(5)->getIPAddressLen(), 16);
  EXPECT_EQ(owned(names._getGeneralName(6)->getRegisteredID()), "1.2.3.4.5");
  OtherName* upn = names._getGeneralName(8)->getOtherName();
  ASSERT_NE(upn, nullptr);
  // The cast is unchecked and relies on this entry holding a UTF-8 string. The value is a copy
  // separate from upn, so both are deleted.
  UTF8* text = static_cast<UTF8*>(upn->getValue());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(owned(text->getValue()), "mario@example.it");
  delete text;
  delete upn;
  Buffer out;
  names.wrapASN1(&out);
  // The ten names together must give back the extension's exact bytes, in the same order.
  EXPECT_EQ(hex(written(out)), hex(san->_getExtnValue(), san->getVlen()));
}
