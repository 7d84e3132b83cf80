// Distinguished names: subjects made by `openssl req -subj` in the string
// types its masks choose, re-encoded byte for byte and printed in the forms
// that `openssl x509 -nameopt` also prints; text parsing, comparisons and the
// raw values of unknown types.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Attribute.h"
#include "Buffer.h"
#include "Name.h"
#include "OID.h"
#include "values_support.h"

using namespace valuestest;

namespace {

// OIDS, SHORT and LONG run in parallel: entry i of each stands for the same attribute type, and N
// is the count handed over with them. A new type needs an entry at the same place in all three and
// a larger N.
const char* const OIDS[] = {"2.5.4.6", "2.5.4.10", "2.5.4.11", "2.5.4.3", "2.5.4.5", "2.5.4.46",
                            "1.2.840.113549.1.9.1", "0.9.2342.19200300.100.1.25", "2.5.4.42", "2.5.4.4",
                            "2.5.4.7", "2.5.4.8"};
// These labels and those in LONG are spelled as openssl prints them, because the tests compare
// whole output strings.
const char* const SHORT[] = {"C", "O", "OU", "CN", "serialNumber", "dnQualifier", "emailAddress", "DC", "GN", "SN",
                             "L", "ST"};
const char* const LONG[] = {"countryName", "organizationName", "organizationalUnitName", "commonName", "serialNumber",
                            "dnQualifier", "emailAddress", "domainComponent", "givenName", "surname",
                            "localityName", "stateOrProvinceName"};
const int N = 12;

// LC_ALL and LC_CTYPE take precedence over LANG, so they have to go before LANG has an effect. The
// change holds for the whole process and for the openssl commands started afterwards.
void utf8Locale() {
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", "C.UTF-8", 1);
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// A self-signed certificate with the given subject; its DER.
Bytes certificateWith(const orvotest::TempDir& dir, const std::string& subject, const std::string& mask, bool multi) {
  std::string cnf = dir.file("req.cnf");
  // The dn section stays empty because the subject comes from the command line; the string mask is
  // the one setting that varies.
  orvotest::writeFile(cnf, "[req]\ndistinguished_name=dn\nstring_mask=" + mask + "\n[dn]\n");
  std::string out = dir.file("c.der");
  // -utf8 makes openssl read the subject as UTF-8. -multivalue-rdn lets '+' join attributes into
  // one RDN, and is passed only for the rows that need it.
  orvotest::CommandResult r = orvotest::run(
      "openssl req -new -x509 -key " + shellQuote(orvotest::pki("signer.key")) + " -config " + shellQuote(cnf) +
          " -utf8 " + (multi ? "-multivalue-rdn " : "") + "-subj " + shellQuote(subject) +
          " -days 1 -outform DER -out " + shellQuote(out),
      true);
  // An exception ends the test at once. The ASSERT macros cannot be used here, since they need a
  // function that returns void.
  if (r.status != 0) throw std::runtime_error("openssl req failed: " + r.output);
  return orvotest::readFile(out);
}

// Steps over one element.
void skip(Buffer& b) {
  // The size covers the element's header and its content, and peeking leaves the read position
  // alone, so adding the two lands on the next element.
  unsigned int size = 0;
  ASSERT_TRUE(AttributeValue::peekElementSize(&b, &size));
  b.setReadPos(b.getReadPos() + size);
}

// The subject Name's DER inside a certificate.
Bytes subjectOf(const Bytes& cert) {
  auto b = bufferOf(cert);
  unsigned int len = 0;
  // Reading a sequence header steps into it: after these two calls the position is at the first
  // field of the TBSCertificate.
  EXPECT_TRUE(b->readASN1Sequence(&len));  // Certificate
  EXPECT_TRUE(b->readASN1Sequence(&len));  // TBSCertificate
  // The version is an optional field with the context tag 0xA0. When it is absent, the first
  // element is already the serial number and must be counted among the four below.
  if (b->peekByte() == 0xA0) skip(*b);     // version
  for (int i = 0; i < 4; ++i) skip(*b);   // serial, signature, issuer, validity
  unsigned int size = 0;
  EXPECT_TRUE(AttributeValue::peekElementSize(b.get(), &size));
  // The position is still at the Name's own header, so the copy begins with its 0x30 and can be
  // decoded by itself.
  unsigned int at = b->getReadPos();
  return Bytes(cert.begin() + at, cert.begin() + at + size);
}

std::string opensslSubject(const Bytes& cert, const std::string& nameopt) {
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("c.der"), cert);
  orvotest::CommandResult r = orvotest::run("openssl x509 -inform DER -in " + shellQuote(dir.file("c.der")) +
                                            " -noout -subject -nameopt " + nameopt);
  EXPECT_EQ(0, r.status);
  std::string s = r.output;
  // Eight is the length of "subject=". In the multiline form a line break follows it, which leaves
  // an empty first line for multilineAsOurs to pass over.
  if (s.rfind("subject=", 0) == 0) s = s.substr(8);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// openssl's multiline form ("    longName   = value", several joined by " + ")
// turned into our labelled lines ("\tlabel: value\n").
std::string multilineAsOurs(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line = line.substr(start);
    size_t pos = 0;
    while (pos < line.size()) {
      // The separator is three characters long, hence the step of 3. A value that itself holds " +
      // " would be cut in two, so the subjects used with this function must not contain it.
      size_t plus = line.find(" + ", pos);
      std::string entry = line.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
      pos = plus == std::string::npos ? line.size() : plus + 3;
      // openssl pads the long name with blanks up to the '=' column. The first " = " ends the key,
      // and the blanks left on it are trimmed next: "commonName      = Anna" becomes
      // "\tcommonName: Anna\n".
      size_t eq = entry.find(" = ");
      std::string key = entry.substr(0, eq);
      key = key.substr(0, key.find_last_not_of(' ') + 1);
      out += "\t" + key + ": " + entry.substr(eq + 3) + "\n";
    }
  }
  return out;
}

// Besides the decoding itself, the read position is checked to have reached the end of the input.
// The caller gets the object even when an expectation fails.
std::unique_ptr<Name> decode(const Bytes& der) {
  std::unique_ptr<Name> n(new Name);
  auto in = bufferOf(der);
  EXPECT_TRUE(n->unwrapASN1(in.get())) << hex(der);
  EXPECT_EQ(der.size(), in->getReadPos());
  return n;
}

// Gives one tag per attribute, with multi-valued RDNs flattened in order. The getters with a
// leading underscore hand out pointers into the name, which are not deleted here; the sequence is
// null for a name without RDNs.
std::vector<int> tagsOf(const Name& n) {
  std::vector<int> tags;
  RelativeDistinguishedNameList* l = n._getRDNSequence();
  for (int i = 0; l && i < l->getCount(); ++i) {
    RelativeDistinguishedName* r = l->_getRelativeDistinguishedName(i);
    for (int k = 0; k < r->getCount(); ++k) tags.push_back(r->_getAttributeTypeAndValue(k)->getValueType());
  }
  return tags;
}

std::string join(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

// The escapes are UTF-8 for accented Latin letters, which T61String can hold. The Greek and
// Japanese text of GREEK does not fit there, so the same default mask gives BMPString for it.
const std::string LATIN = "/C=IT/O=Orvo Test/CN=Citt\xC3\xA0 di Prova/serialNumber=TINIT-RSSMRA80A01H501U"
                          "/dnQualifier=2026/emailAddress=a@b.it/DC=org/GN=Jos\xC3\xA9/SN=Rossi/L=Roma/ST=RM";
const std::string GREEK = "/C=GR/O=\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1/CN=\xE6\x97\xA5\xE6\x9C\xAC";

}  // namespace

TEST(Name, OpensslSubjectsDecodePrintAndReencode) {
  utf8Locale();
  struct Case {
    std::string subject;
    const char* mask;
    bool multi;
    const char* tags;  // value tags as read
  };
  // The tags are 12 UTF8String, 19 PrintableString, 20 T61String, 22 IA5String and 30 BMPString.
  // Country, serialNumber and dnQualifier stay 19, and emailAddress and DC stay 22, under every
  // mask; the mask decides on the others.
  const Case cases[] = {
      {LATIN, "utf8only", false, "19,12,12,19,19,22,22,12,12,12,12"},
      {LATIN, "default", false, "19,19,20,19,19,22,22,20,19,19,19"},
      {LATIN, "pkix", false, "19,19,30,19,19,22,22,30,19,19,19"},
      {GREEK, "default", false, "19,30,30"},
      {GREEK, "utf8only", false, "19,12,12"},
      {"/C=IT/O=Orvo+OU=Test/CN=Anna+serialNumber=TINIT-1/OU=A, b", "utf8only", true, "19,12,12,12,19,12"},
      {"/C=IT/O=Orvo+OU=Citt\xC3\xA0/CN=x", "pkix", true, "19,19,30,19"},
  };
  orvotest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + " with string_mask=" + c.mask);
    Bytes cert = certificateWith(dir, c.subject, c.mask, c.multi);
    Bytes der = subjectOf(cert);
    std::unique_ptr<Name> n = decode(der);
    EXPECT_EQ(c.tags, join(tagsOf(*n)));
    EXPECT_EQ(hex(der), hex(encode(*n))) << "re-encoded byte for byte";
    std::unique_ptr<Name> copy(n->clone());
    EXPECT_EQ(hex(der), hex(encode(*copy)));
    EXPECT_TRUE(copy->isEqual(n.get()));

    // openssl prints multi-valued RDNs with '+', we print one entry per attribute.
    std::string theirs = opensslSubject(cert, "sep_comma_plus,sname,utf8");
    // Replaces each '+' in the line, so it relies on no subject in the table having a '+' inside a
    // value.
    for (auto& ch : theirs) {
      if (ch == '+') ch = ',';
    }
    // multiline switches on escaping of bytes above 127; -esc_msb switches it off again, so that
    // the UTF-8 text comes out as it is.
    std::string theirLines = multilineAsOurs(opensslSubject(cert, "multiline,utf8,-esc_msb"));
    // Searching the joined text is enough: the other tags in the table are 12, 19, 22 and 30, and
    // the commas keep "20" from arising across two of them.
    bool t61 = std::string(c.tags).find("20") != std::string::npos;
    if (!t61) {
      // T61String keeps its bytes as read in these forms; openssl converts them.
      EXPECT_EQ(theirs, str(n->getShortUTF8String(OIDS, SHORT, N)));
      EXPECT_EQ(theirs, str(n->getPrintableShortString(OIDS, SHORT, N)));
      EXPECT_EQ(theirLines, str(n->getUTF8String(OIDS, LONG, N)));
      EXPECT_EQ(theirLines, str(n->getPrintableString(OIDS, LONG, N)));
    }
    // Changes the name in place, so it has to follow the checks on the name as read. From here on
    // the T61String rows can be compared with openssl too.
    n->toUTF8();
    EXPECT_EQ(theirs, str(n->getShortUTF8String(OIDS, SHORT, N))) << "after toUTF8";
    EXPECT_EQ(theirLines, str(n->getUTF8String(OIDS, LONG, N))) << "after toUTF8";
  }
}

// toUTF8 turns the PrintableString/T61String/BMPString forms into exactly
// the bytes openssl writes with string_mask=utf8only.
TEST(Name, CanonicalStringTypesMatchUtf8Only) {
  orvotest::TempDir dir;
  for (const std::string& subject : {LATIN, GREEK}) {
    std::unique_ptr<Name> utf8 = decode(subjectOf(certificateWith(dir, subject, "utf8only", false)));
    Bytes utf8Der = encode(*utf8);
    for (const char* mask : {"default", "pkix"}) {
      SCOPED_TRACE(subject + " " + mask);
      std::unique_ptr<Name> other = decode(subjectOf(certificateWith(dir, subject, mask, false)));
      // Makes sure that the two masks really led to different string types; otherwise the equality
      // after toUTF8 would prove nothing.
      EXPECT_FALSE(other->isEqual(utf8.get())) << "string types differ before toUTF8";
      other->toUTF8();
      EXPECT_TRUE(other->isEqual(utf8.get()));
      EXPECT_EQ(hex(utf8Der), hex(encode(*other)));
    }
  }
}

TEST(Name, ParsesTextAsOpensslBuildsIt) {
  const char* const keys[] = {"CN", "O", "C", "serialNumber", "emailAddress", "DC", "OU"};
  const char* const oids[] = {"2.5.4.3", "2.5.4.10", "2.5.4.6", "2.5.4.5", "1.2.840.113549.1.9.1",
                              "0.9.2342.19200300.100.1.25", "2.5.4.11"};
  orvotest::TempDir dir;
  // One text with several rules in it: "o" finds the key "O", the line break and tab after a comma
  // are dropped, an empty piece between commas is passed over, and the unknown key X is left out.
  Name n("C=IT,o=Orvo Test,\n\tCN=Citt\xC3\xA0,serialNumber=TINIT-1,,emailAddress=a@b.it,DC=org,X=skip",
         12, oids, keys, 7);
  // The name above asks for tag 12 throughout, yet country and serialNumber must come out as
  // PrintableString and the mail address and DC as IA5String for the bytes to agree.
  Bytes expected = subjectOf(certificateWith(
      dir, "/C=IT/O=Orvo Test/CN=Citt\xC3\xA0/serialNumber=TINIT-1/emailAddress=a@b.it/DC=org", "utf8only", false));
  EXPECT_EQ(hex(expected), hex(encode(n)));

  // The count 3 limits the lookup to the first three keys. The RDNs keep the order of the text,
  // and the country gets 19 although 12 was asked for.
  Name simple("CN=A,O=B,C=IT", 12, oids, keys, 3);
  EXPECT_EQ("12,12,19", join(tagsOf(simple)));
  EXPECT_EQ("CN=A,O=B,C=IT", str(simple.getPrintableShortString(oids, keys, 3)));

  struct Case { const char* text; bool ok; const char* shortForm; };
  const Case cases[] = {
      {"cn=A", true, "CN=A"},
      {"CN =A,O=B", true, "O=B"},          // "CN " is not a key
      {"X=1,Y=2", false, ""},              // no key known: no RDN sequence
      {"CN=A,junk,O=B", false, ""},        // a piece without '=' ends parsing
      {"CN= A ", true, "CN= A "},          // blanks after '=' belong to the value
      {"", false, ""},
  };
  for (const Case& c : cases) {
    Name parsed(c.text, 12, oids, keys, 7);
    EXPECT_EQ(c.ok, parsed.hasRDNSequence()) << c.text;
    EXPECT_EQ(c.shortForm, str(parsed.getPrintableShortString(oids, keys, 7))) << c.text;
    // The same text goes through setValue on a name that already has content. The verdict must
    // match the constructor's, and a refused text must leave the old RDNs in place.
    Name kept("CN=old", 12, oids, keys, 7);
    EXPECT_EQ(c.ok, kept.setValue(c.text, 12, oids, keys, 7)) << c.text;
    if (!c.ok) {
      EXPECT_EQ("CN=old", str(kept.getPrintableShortString(oids, keys, 7))) << "unchanged after " << c.text;
    }
  }
  Name none("X=1", 12, oids, keys, 7);
  EXPECT_EQ("30 00", hex(encode(none))) << "a name without RDNs encodes as an empty sequence";
  std::unique_ptr<Name> noneCopy(none.clone());
  EXPECT_FALSE(noneCopy->hasRDNSequence());

  // Keys are put in capitals up to the first '=', so "Ou=x=y" keeps its value "x=y". Empty pieces
  // disappear, and a piece without '=' is taken as a key as a whole.
  EXPECT_EQ("CN=a b,OU=x=y,NOEQ", str(Name::toCanonicalForm("cn=a b,,Ou=x=y,noeq")));
  EXPECT_EQ("", str(Name::toCanonicalForm("")));

  RelativeDistinguishedName rdn;
  // No tables are passed here, so the keys come from those the class knows itself. The attributes
  // stay in text order, O, CN, C, and their 12, 13 and 11 bytes add up to the 0x24 of the SET.
  rdn.addRDN("o=Org,cn=Name,zz=skip,c=IT");
  ASSERT_EQ(3, rdn.getCount());
  EXPECT_EQ("31 24 30 0A 06 03 55 04 0A 13 03 4F 72 67 30 0B 06 03 55 04 03 13 04 4E 61 6D 65 "
            "30 09 06 03 55 04 06 13 02 49 54",
            hex(encode(rdn)));
}

TEST(Name, Comparisons) {
  const char* const keys[] = {"CN", "C", "O"};
  const char* const oids[] = {"2.5.4.3", "2.5.4.6", "2.5.4.10"};
  // tagA and tagB are the string types asked for. equal is the result of isEqual and wildcard that
  // of isEqualWithWildcard, in which a '%' in the pattern stands for one character.
  struct Case { const char* a; unsigned char tagA; const char* b; unsigned char tagB; bool equal; bool wildcard; };
  const Case cases[] = {
      {"CN=ABC", 19, "CN=abc", 19, true, true},     // PrintableString ignores ASCII case
      {"CN=ABC", 12, "CN=abc", 12, false, false},   // UTF8String does not
      {"CN=ABC", 20, "CN=abc", 20, false, false},
      {"C=IT", 12, "C=IT", 12, true, true},         // country is PrintableString either way
      {"CN=IT", 19, "CN=IT", 12, false, false},     // different string types
      {"CN=A%C", 19, "CN=ABC", 19, false, true},
      {"CN=A%C", 19, "CN=ABD", 19, false, false},
      {"CN=AB%", 19, "CN=AB", 19, false, true},     // pattern cut where the value ends
      {"CN=A%C", 12, "CN=ABC", 12, false, true},
      {"CN=A%C", 12, "CN=ABCD", 12, false, false},  // wide strings need equal lengths
      {"CN=A,O=B", 12, "CN=A", 12, false, false},
      {"CN=A,O=B", 12, "O=B,CN=A", 12, false, false},  // order matters
  };
  for (const Case& c : cases) {
    Name a(c.a, c.tagA, oids, keys, 3), b(c.b, c.tagB, oids, keys, 3);
    EXPECT_EQ(c.equal, a.isEqual(&b)) << c.a << " (" << int(c.tagA) << ") vs " << c.b << " (" << int(c.tagB) << ")";
    // The object called is the pattern and the argument is the value, so swapping the two changes
    // the question.
    EXPECT_EQ(c.wildcard, a.isEqualWithWildcard(&b)) << c.a << " as pattern vs " << c.b;
  }
  Name ptext("CN=IT", 19, oids, keys, 3), utext("CN=IT", 12, oids, keys, 3);
  ptext.toUTF8();
  EXPECT_TRUE(ptext.isEqual(&utext)) << "after toUTF8 both are UTF8String";
  // A country in a UTF8String becomes the PrintableString of its text, whole.
  std::unique_ptr<Name> country = decode(unhex("30 0D 31 0B 30 09 06 03 55 04 06 0C 02 49 54"));
  // "IT" takes two bytes in either type, so only the tag changes, from 0C to 13, and the lengths
  // around it stay right.
  country->toUTF8();
  EXPECT_EQ("30 0D 31 0B 30 09 06 03 55 04 06 13 02 49 54", hex(encode(*country)));
  Name it("C=IT", 12, oids, keys, 3);
  EXPECT_TRUE(country->isEqual(&it));

  Name forward("C=IT,O=Org,CN=Me", 12, oids, keys, 3);
  // reverse returns a new name owned by the caller and leaves forward as it was, which the
  // comparison with the twice reversed name relies on.
  std::unique_ptr<Name> rev(forward.reverse());
  EXPECT_EQ("CN=Me,O=Org,C=IT", str(rev->getPrintableShortString(oids, keys, 3)));
  std::unique_ptr<Name> twice(rev->reverse());
  EXPECT_TRUE(twice->isEqual(&forward));

  // getAttributeValue hands over an object that the caller has to delete, or null when the name
  // has no such type.
  std::unique_ptr<AttributeTypeAndValue> o(forward.getAttributeValue("2.5.4.10"));
  ASSERT_NE(nullptr, o);
  EXPECT_EQ("Org", str(o->getUTF8String()));
  EXPECT_EQ(nullptr, forward.getAttributeValue("2.5.4.11"));
  EXPECT_EQ("Me", str(forward.getUTF8Value("2.5.4.3")));
  EXPECT_EQ("<null>", str(forward.getPrintableValue("2.5.4.11")));
}

// Values of types the name does not know are kept as raw elements, sized from
// the header as read.
TEST(Name, RawValuesKeepTheirBytes) {
  struct Case { const char* value; const char* utf8; };
  const Case cases[] = {
      {"02 01 05", "#020105"},
      {"02 81 01 05", "#02810105"},                 // non-minimal length: all four bytes
      {"30 80 02 01 05 00 00", "#30800201050000"},  // indefinite
      {"05 00", "#0500"},
      {"03 02 04 F0", "#f0"},                        // BIT STRING: its bits
  };
  for (const Case& c : cases) {
    Bytes value = unhex(c.value);
    Bytes atv = unhex("06 03 2A 03 04");
    atv.insert(atv.end(), value.begin(), value.end());
    // The headers are put on from the inside out, each size taken before its two bytes are
    // inserted. For "05 00" the contents are 7, 9 and 11 bytes. A single length byte is enough
    // only while the content stays below 128.
    atv.insert(atv.begin(), {0x30, static_cast<unsigned char>(atv.size())});
    Bytes name = atv;
    name.insert(name.begin(), {0x31, static_cast<unsigned char>(name.size())});
    name.insert(name.begin(), {0x30, static_cast<unsigned char>(name.size())});
    std::unique_ptr<Name> n = decode(name);
    EXPECT_EQ(hex(name), hex(encode(*n))) << c.value;
    EXPECT_EQ(c.utf8, str(n->getUTF8Value("1.2.3.4"))) << c.value;
    EXPECT_EQ("?\?=" + std::string(c.utf8), str(n->getShortUTF8String(OIDS, SHORT, N)));
    EXPECT_EQ("?\?=", str(n->getPrintableShortString(OIDS, SHORT, N))) << "no printable form";
    EXPECT_EQ("    1.2.3.4: (null)\n", str(n->getPrintableString()));
    EXPECT_EQ("<oid value = \"1.2.3.4\">\n\t" + std::string(c.utf8) + "\n</oid>\n",
              str(n->getXMLRepresentation(OIDS, SHORT, N)));
    EXPECT_EQ("", str(n->getXMLAttributesRepresentation(OIDS, SHORT, N)));
    std::unique_ptr<Name> other = decode(name);
    // The test for "03" at the start picks out the BIT STRING row, whose value is read as bits and
    // compares equal; the others are kept raw and differ even from a name decoded from the same
    // bytes.
    EXPECT_EQ(std::string(c.value).rfind("03", 0) == 0, n->isEqual(other.get())) << "raw values never compare equal";
  }
}

TEST(Name, XmlForms) {
  const char* const keys[] = {"CN", "OU", "O"};
  const char* const oids[] = {"2.5.4.3", "2.5.4.11", "2.5.4.10"};
  // An XML element cannot have two attributes of the same name, so the second OU becomes OU1 in
  // the attribute form, while the element form repeats the tag. Only the XML forms escape the
  // special characters; the labelled lines keep them.
  Name n("O=A & B,OU=one,OU=<two>,CN=say \"hi\"", 12, oids, keys, 3);
  EXPECT_EQ("       O=\"A &amp; B\"\n\n       OU=\"one\"\n\n       OU1=\"&lt;two&gt;\"\n\n"
            "       CN=\"say &quot;hi&quot;\"\n\n",
            str(n.getXMLAttributesRepresentation(oids, keys, 3)));
  EXPECT_EQ("<O>\n\tA &amp; B\n</O>\n<OU>\n\tone\n</OU>\n<OU>\n\t&lt;two&gt;\n</OU>\n<CN>\n\tsay &quot;hi&quot;\n</CN>\n",
            str(n.getXMLRepresentation(oids, keys, 3)));
  EXPECT_EQ("\tO: A & B\n\tOU: one\n\tOU: <two>\n\tCN: say \"hi\"\n", str(n.getUTF8String(oids, keys, 3)));
  EXPECT_EQ("    2.5.4.10: A & B\n    2.5.4.11: one\n    2.5.4.11: <two>\n    2.5.4.3: say \"hi\"\n",
            str(n.getUTF8String()));
}

TEST(Name, BadInputFails) {
  // The two rows with 84 7F FF FF FF announce 2147483647 bytes with only a few behind them, so a
  // length has to be measured against what is left of the input.
  const char* cases[] = {
      "",
      "31 00",                                        // SET where the SEQUENCE belongs
      "30 05 31 03 30 01",                            // truncated
      "30 80 31 80 00 00 00 00",                      // indefinite forms are not read
      "30 09 31 07 30 05 04 03 55 04 03",             // type is not an OID
      "30 0B 31 09 30 07 06 03 55 04 03 13 05",        // value cut short
      "30 0B 31 09 30 07 06 03 55 04 03 03 00",        // BIT STRING without its count
      "30 0B 31 09 30 08 06 03 55 04 03 13 01 41",     // an attribute overruns its RDN
      "30 84 7F FF FF FF 31 00",
      "30 0D 31 0B 30 09 06 03 55 04 03 02 84 7F FF FF FF",
  };
  for (const char* c : cases) {
    Name n;
    auto in = bufferOf(unhex(c));
    EXPECT_FALSE(n.unwrapASN1(in.get())) << c;
  }
  // An attribute type of more than 64 arcs is read with the OID's error flag
  // set: the name decodes and equals only a name of the same type bytes.
  Bytes oid = {0x06, 70, 0x2A};
  // 0x2A holds the first two arcs, 1.2, and each 0x01 is one more, which makes 71 arcs in 70
  // bytes.
  oid.insert(oid.end(), 69, 0x01);
  Bytes atv = oid;
  atv.insert(atv.end(), {0x13, 0x01, 0x41});
  // The contents are 75, 77 and 79 bytes long, so one length byte is enough for each header.
  atv.insert(atv.begin(), {0x30, static_cast<unsigned char>(atv.size())});
  atv.insert(atv.begin(), {0x31, static_cast<unsigned char>(atv.size())});
  atv.insert(atv.begin(), {0x30, static_cast<unsigned char>(atv.size())});
  std::unique_ptr<Name> longType = decode(atv);
  std::unique_ptr<Name> same(longType->clone());
  EXPECT_TRUE(longType->isEqual(same.get()));
  Bytes otherAtv = atv;
  // Behind this byte only the value's three bytes 13 01 41 follow. The arc lies beyond the 64 that
  // the OID reports, so the names can differ only if the type's bytes are compared.
  otherAtv[otherAtv.size() - 4] = 0x02;  // the type's last arc
  std::unique_ptr<Name> otherType = decode(otherAtv);
  EXPECT_FALSE(longType->isEqual(otherType.get()));
  std::unique_ptr<AttributeTypeAndValue> first(longType->_getRDNSequence()->_getRelativeDistinguishedName(0)
                                                   ->getAttributeTypeAndValue(0));
  EXPECT_EQ(64, first->_getType()->getLength());
  EXPECT_NE(0, first->_getType()->getError());

  // The third RDN is malformed: the first two stay.
  RelativeDistinguishedNameList l;
  // Both complete RDNs take 11 bytes and the third 8, which gives the 0x1E of the sequence. The
  // third attribute ends after its type and has no value.
  auto in = bufferOf(unhex("30 1E 31 09 30 07 06 03 55 04 03 13 00 31 09 30 07 06 03 55 04 0A 13 00 "
                           "31 06 30 04 06 02 55 04"));
  EXPECT_FALSE(l.unwrapASN1(in.get()));
  EXPECT_EQ(2, l.getCount());
}
