// The codec against OpenSSL: real certificates, CRLs and CMS (DER and BER) walk
// element by element exactly as `openssl asn1parse -i` shows them and re-encode
// byte-identically through the value codecs; values made by
// `openssl asn1parse -genconf` decode and encode to the same bytes; PEM written
// here is read by `openssl x509` and `openssl pkey`, and the reverse.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Buffer.h"
#include "BufferBytes.h"
#include "OID.h"
#include "TestSupport.h"
#include "codec_walk.h"

using codectest::Tlv;
using codectest::Walker;
using orvotest::Bytes;
using orvotest::bytesOf;

namespace {

// Callers start reading straight after load without calling setReadPos, so they rely on
// fromByteArray leaving the read position at the first byte.
void load(Buffer& b, const Bytes& bytes) { b.fromByteArray(bytes.data(), static_cast<unsigned int>(bytes.size())); }

// Single quotes keep spaces and `$` in a path literal for the shell; s itself must hold no single
// quote.
std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// ---------------------------------------------------------------- TLV walk against asn1parse

class CodecOpenSSLWalk : public ::testing::TestWithParam<const char*> {};

// Three steps, each relying on the one before: asn1parse gives the expected element list, Walker
// builds its own list while copying the input to w.out, then that copy is compared with the file.
// A wrong header shows up in the element loop, a wrong encoder only in the last step.
TEST_P(CodecOpenSSLWalk, MatchesAsn1parseAndReencodesIdentically) {
  const std::string path = orvotest::pki(GetParam());
  Bytes der = orvotest::readFile(path);
  ASSERT_FALSE(der.empty()) << path;

  auto parsed = orvotest::run("openssl asn1parse -i -inform DER -in " + shellQuote(path));
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  std::vector<Tlv> expected = codectest::parseAsn1parse(parsed.output);
  // Guards against a vacuous pass: if parseAsn1parse recognised next to nothing in the output, the
  // comparison below would prove little.
  ASSERT_GT(expected.size(), 10u) << parsed.output;

  Buffer in;
  load(in, der);
  Walker w(in);
  ASSERT_TRUE(w.walkAll()) << GetParam() << ": " << w.error;

  // Fatal on purpose, since the loop indexes w.elements by positions of expected and needs both
  // lists to be equally long.
  ASSERT_EQ(w.elements.size(), expected.size()) << GetParam();
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(w.elements[i], expected[i]) << GetParam() << " element " << i << ": asn1parse "
                                          << codectest::describe(expected[i]) << ", ours "
                                          << codectest::describe(w.elements[i]);

  Bytes again = bytesOf(w.out);
  ASSERT_EQ(again.size(), der.size()) << GetParam();
  // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ on the vectors would print
  // their bytes.
  EXPECT_TRUE(again == der) << GetParam() << ": re-encoding differs";
  // The walk went through the value codecs, not only raw copies.
  EXPECT_GT(w.use.oids, 0);
  // Sums, because a sample need not use every codec in a group; one use of any of them is enough.
  EXPECT_GT(w.use.integers + w.use.longs, 0);
  EXPECT_GT(w.use.nulls + w.use.bitStrings + w.use.octets + w.use.texts, 0);
}

INSTANTIATE_TEST_SUITE_P(Pki, CodecOpenSSLWalk,
                         ::testing::Values("root.der", "signer.der", "tsa.der", "ca.crl.der", "signed-attached.p7m",
                                           "signed-detached.p7s", "signed-stream.p7m", "signed-cades.p7m"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // googletest accepts only letters, digits and underscores in these
                           // names, so "ca.crl.der" becomes "ca_crl_der". Two samples must not
                           // differ in punctuation alone, or their names would collide.
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(CodecOpenSSL, StreamedCmsHasIndefiniteForms) {
  // The BER sample must really exercise the indefinite forms and the
  // constructed OCTET STRING joining.
  Bytes ber = orvotest::readFile(orvotest::pki("signed-stream.p7m"));
  // Fatal, because the next two checks index bytes 0 and 1. They expect a constructed SEQUENCE
  // (30) followed by the indefinite length byte (80).
  ASSERT_GE(ber.size(), 2u);
  EXPECT_EQ(ber[0], 0x30);
  EXPECT_EQ(ber[1], 0x80);
  Buffer in;
  load(in, ber);
  Walker w(in);
  ASSERT_TRUE(w.walkAll()) << w.error;
  int indefinite = 0;
  // 0 doubles as "none found". That works because element 0 is the outer SEQUENCE, whose tag is
  // 0x30, so a match has an index above 0.
  size_t constructedOctets = 0;
  for (size_t i = 0; i < w.elements.size(); ++i) {
    if (w.elements[i].length < 0) ++indefinite;
    // 0x24 is the OCTET STRING tag 0x04 with the constructed bit 0x20. Later matches overwrite
    // earlier ones, so the last one in the file is read below.
    if (w.elements[i].tag == 0x24) constructedOctets = i;
  }
  EXPECT_GE(indefinite, 3);
  ASSERT_GT(constructedOctets, 0u);

  // The encapsulated content read through _readASN1 is joined into one copy.
  Bytes doc = orvotest::readFile(orvotest::pki("data.txt"));
  // The walk has moved the read position on, so go back to the header of the chosen element before
  // reading it again.
  in.setReadPos(w.elements[constructedOctets].offset);
  unsigned char* p = nullptr;
  unsigned int n = 0;
  // Result 2 comes with a joined array that the caller frees with delete[]. A primitive value
  // gives 1, as in the kOctets case further down, where the pointer is not freed.
  ASSERT_EQ(in._readASN1(&p, &n), 2);
  EXPECT_EQ(Bytes(p, p + n), doc);
  delete[] p;
}

TEST(CodecOpenSSL, EveryTruncationFailsCleanly) {
  // DER (definite lengths) and BER (indefinite forms closed by 00 00): no prefix
  // walks as complete, and none reads out of bounds.
  for (const char* name : {"signer.der", "signed-stream.p7m"}) {
    Bytes der = orvotest::readFile(orvotest::pki(name));
    // Each cut up to 200 is tried, then one in seven, to limit the number of walks. The full size
    // is left out because the complete file does walk, as the parameterised test checks.
    for (size_t cut = 1; cut < der.size(); cut += (cut < 200 ? 1 : 7)) {
      Buffer in(static_cast<unsigned int>(der.size()));
      in.fromByteArray(der.data(), static_cast<unsigned int>(cut));
      Walker w(in);
      EXPECT_FALSE(w.walkAll()) << name << " cut at " << cut << " walked as complete";
    }
  }
}

// ---------------------------------------------------------------- values from asn1parse -genconf

namespace {

// Selects the reader and writer pair used for a row. kIntTooWide is a kLong row that the int
// reader must refuse first; kText and kImplicitText share one branch and differ only in the tag
// passed.
enum Kind { kInt, kLong, kIntTooWide, kBool, kNull, kOid, kBits, kOctets, kText, kImplicitText, kEnum, kOidList };

// A row fills only the fields its kind uses and leaves the rest 0 or empty. The switch in the test
// reads no others, so a new kind needs its fields noted here.
struct GenRow {
  std::string conf;  // the genconf text after "asn1="; extra sections follow a newline
  Kind kind;
  // The rows reach both ends of the 64-bit range, so this needs a platform where long has 64 bits.
  long number;           // kInt, kLong, kIntTooWide, kBool, kEnum
  std::string text;      // kOid (dotted), kText / kImplicitText (value)
  std::string hex;       // kBits (the bits), kOctets (hex of the content)
  unsigned int tag;      // kText, kImplicitText; kBits: unused bits
};

// n counts bytes, not characters: ("A5", 3) gives "A5A5A5". The reserve assumes two digits per
// byte.
std::string repeatHex(const char* byte, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) s += byte;
  return s;
}

// Values sit where an encoding changes size or sign handling: 127 is 02 01 7F, but 128 needs a
// leading zero, 02 02 00 80. For identifiers, 2.4294967215 makes the first subidentifier 80 +
// 4294967215 = 4294967295, the largest that fits 32 bits, while 2.4294967295 goes past it.
std::vector<GenRow> genRows() {
  // For bit lists the hex holds the bits from the top down: 0,1,5 is 1100 0100, or C4, and since
  // bit 5 is the last one used, 2 bits stay unused.
  std::vector<GenRow> rows = {
      {"INTEGER:0", kInt, 0, "", "", 0},
      {"INTEGER:127", kInt, 127, "", "", 0},
      {"INTEGER:128", kInt, 128, "", "", 0},
      {"INTEGER:256", kInt, 256, "", "", 0},
      {"INTEGER:-1", kInt, -1, "", "", 0},
      {"INTEGER:-128", kInt, -128, "", "", 0},
      {"INTEGER:-129", kInt, -129, "", "", 0},
      {"INTEGER:32767", kInt, 32767, "", "", 0},
      {"INTEGER:-32769", kInt, -32769, "", "", 0},
      {"INTEGER:2147483647", kInt, 2147483647L, "", "", 0},
      {"INTEGER:-2147483648", kInt, -2147483648L, "", "", 0},
      {"INTEGER:2147483648", kIntTooWide, 2147483648L, "", "", 0},
      {"INTEGER:4294967296", kLong, 4294967296L, "", "", 0},
      {"INTEGER:-4294967296", kLong, -4294967296L, "", "", 0},
      {"INTEGER:0x7FFFFFFFFFFFFFFF", kLong, 0x7FFFFFFFFFFFFFFFL, "", "", 0},
      {"INTEGER:-9223372036854775808", kLong, -0x7FFFFFFFFFFFFFFFL - 1, "", "", 0},
      {"BOOLEAN:TRUE", kBool, 0xFF, "", "", 0},
      {"BOOLEAN:FALSE", kBool, 0, "", "", 0},
      {"NULL", kNull, 0, "", "", 0},
      {"ENUMERATED:5", kEnum, 5, "", "", 0},
      {"OID:1.2.840.113549", kOid, 0, "1.2.840.113549", "", 0},
      {"OID:2.5.4.3", kOid, 0, "2.5.4.3", "", 0},
      {"OID:2.999.3", kOid, 0, "2.999.3", "", 0},
      {"OID:1.3.6.1.4.1.4294967295", kOid, 0, "1.3.6.1.4.1.4294967295", "", 0},
      {"OID:1.2.4294967295.4294967295.0.128.16383.16384", kOid, 0, "1.2.4294967295.4294967295.0.128.16383.16384", "", 0},
      {"OID:2.4294967215", kOid, 0, "2.4294967215", "", 0},
      {"OID:2.4294967295", kOid, 0, "2.4294967295", "", 0},
      {"OID:0.39", kOid, 0, "0.39", "", 0},
      {"OID:1.39.1", kOid, 0, "1.39.1", "", 0},
      {"FORMAT:BITLIST,BITSTRING:0,1,5", kBits, 0, "", "C4", 2},
      {"FORMAT:BITLIST,BITSTRING:0", kBits, 0, "", "80", 7},
      {"FORMAT:BITLIST,BITSTRING:15", kBits, 0, "", "0001", 0},
      {"FORMAT:HEX,BITSTRING:FFF0", kBits, 0, "", "FFF0", 0},
      {"OCTETSTRING:", kOctets, 0, "", "", 0},
      {"UTF8String:ciao", kText, 0, "ciao", "", 0x0C},
      {"IA5STRING:mario.rossi@example.it", kText, 0, "mario.rossi@example.it", "", 0x16},
      {"IMPLICIT:0,OCTETSTRING:abc", kImplicitText, 0, "abc", "", 0x80},
      {"IMPLICIT:3,IA5STRING:http://127.0.0.1/ca.crl", kImplicitText, 0, "http://127.0.0.1/ca.crl", "", 0x83},
      {"SEQUENCE:s\n[s]\na=OID:1.3.6.1.5.5.7.3.8\nb=OID:2.5.29.37\nc=OID:1.3.6.1.4.1.4294967295", kOidList, 0,
       "1.3.6.1.5.5.7.3.8 2.5.29.37 1.3.6.1.4.1.4294967295", "", 0},
      {"SEQUENCE:s\n[s]\n", kOidList, 0, "", "", 0},
  };
  // Long-form lengths: 0x81, 0x82 and 0x83 length bytes at their edges.
  for (size_t n : {1, 127, 128, 255, 256, 65535, 65536, 70000})
    rows.push_back({"FORMAT:HEX,OCTETSTRING:" + repeatHex("A5", n), kOctets, 0, "", repeatHex("A5", n), 0});
  return rows;
}

// Keeps the first line only and at most 48 characters of it, so that the 70000-byte row does not
// put 140000 hex digits in each message. Without a newline, find gives npos and substr takes the
// whole text.
std::string shortConf(const std::string& conf) {
  std::string s = conf.substr(0, conf.find('\n'));
  return s.size() > 48 ? s.substr(0, 48) + "..." : s;
}

}  // namespace

// Each row goes through openssl to DER, then through the reader for its kind, and the value is
// written to out. The length functions are checked against openssl's size in most branches, and
// the two checks after the switch hold for all kinds.
TEST(CodecOpenSSL, GenconfValuesDecodeAndEncodeToTheSameBytes) {
  orvotest::TempDir tmp;
  for (const GenRow& row : genRows()) {
    const std::string label = shortConf(row.conf);
    // The asn1 line must come first, in the default section; a row's own "[s]" line then opens the
    // section that its SEQUENCE:s refers to. Each row overwrites the same two files.
    orvotest::writeFile(tmp.file("gen.cnf"), "asn1=" + row.conf + "\n");
    auto r = orvotest::run("openssl asn1parse -genconf " + tmp.file("gen.cnf") + " -out " + tmp.file("gen.der") +
                               " -noout",
                           true);
    ASSERT_EQ(r.status, 0) << label << ": " << r.output;
    Bytes der = orvotest::readFile(tmp.file("gen.der"));

    Buffer in;
    load(in, der);
    Buffer out;
    switch (row.kind) {
      case kInt: {
        // No row has this value, so a read that returned true without storing anything would be
        // noticed.
        int v = 12345;
        ASSERT_TRUE(in.readASN1(&v)) << label;
        EXPECT_EQ(v, row.number) << label;
        out.writeASN1(v);
        EXPECT_EQ(out.lenASN1(v), der.size()) << label;
        long l = 0;
        // The first read has used up `in`, so the long reader gets its own buffer with the same
        // bytes.
        Buffer again;
        load(again, der);
        ASSERT_TRUE(again.readLong(&l)) << label;
        EXPECT_EQ(l, row.number) << label;
        break;
      }
      case kLong:
      case kIntTooWide: {
        if (row.kind == kIntTooWide) {
          int v = 0;
          EXPECT_FALSE(in.readASN1(&v)) << label << ": wider than 32 bits must fail";
          EXPECT_EQ(in.getReadPos(), der.size()) << label << ": the content is skipped";
          // The refused read still moved past the content, so rewind for the long reader to see
          // the same element.
          in.setReadPos(0);
        }
        long v = 0;
        ASSERT_TRUE(in.readLong(&v)) << label;
        EXPECT_EQ(v, row.number) << label;
        out.writeLong(v);
        EXPECT_EQ(out.lenLong(v), der.size()) << label;
        break;
      }
      case kBool: {
        // 7 is neither of the expected results. TRUE must come back as the content byte 0xFF, not
        // as 1.
        unsigned char v = 7;
        ASSERT_TRUE(in.readBoolean(&v)) << label;
        EXPECT_EQ(v, row.number) << label;
        out.writeBoolean(v);
        break;
      }
      case kEnum: {
        unsigned char v = 0;
        ASSERT_TRUE(in.readASN1Enum(&v)) << label;
        EXPECT_EQ(v, row.number) << label;
        out.writeASN1Enum(v);
        break;
      }
      case kNull:
        ASSERT_TRUE(in.readNULL()) << label;
        out.writeNULL();
        EXPECT_EQ(out.lenNULL(), der.size());
        break;
      case kOid: {
        OID oid;
        ASSERT_TRUE(in.readASN1(&oid)) << label;
        char* text = oid.getValue();
        EXPECT_EQ(std::string(text), row.text) << label;
        delete[] text;
        EXPECT_FALSE(oid.getError()) << label;
        // Encode an OID built from the text rather than the one just read, so the writer is tested
        // independently of what the reader kept.
        OID parsed(row.text.c_str());
        out.writeASN1(&parsed);
        EXPECT_EQ(out.lenASN1(&parsed), der.size()) << label;
        break;
      }
      case kBits: {
        unsigned char* bits = nullptr;
        unsigned int n = 0;
        unsigned char unused = 0;
        // n counts the bit bytes without the leading unused-bits byte: 03 02 02 C4 gives n = 1,
        // unused = 2. This is why lenASN1BitString needs only n.
        ASSERT_TRUE(in.readASN1BitString(&bits, &n, &unused)) << label;
        EXPECT_EQ(orvotest::hex(bits, n, ""), row.hex) << label;
        EXPECT_EQ(unused, row.tag) << label;
        out.writeASN1BitString(bits, n, unused);
        EXPECT_EQ(out.lenASN1BitString(n), der.size()) << label;
        delete[] bits;
        break;
      }
      case kOctets: {
        unsigned char* p = nullptr;
        unsigned int n = 0;
        ASSERT_EQ(in._readASN1(&p, &n), 1) << label;
        EXPECT_EQ(orvotest::hex(p, n, ""), row.hex) << label;
        out.writeASN1(p, n);
        EXPECT_EQ(out.lenASN1(p, n), der.size()) << label;
        break;
      }
      case kText:
      case kImplicitText: {
        char* text = nullptr;
        // The tag is the whole identifier byte and replaces the universal one: IMPLICIT:0 is read
        // with 0x80, not 0x04. The text is a new array, freed only after the writer and lenASN1
        // have used it.
        ASSERT_TRUE(in.readASN1(&text, static_cast<unsigned char>(row.tag))) << label;
        EXPECT_EQ(std::string(text), row.text) << label;
        out.writeASN1(text, static_cast<unsigned char>(row.tag));
        EXPECT_EQ(out.lenASN1(text, static_cast<unsigned char>(row.tag)), der.size()) << label;
        delete[] text;
        break;
      }
      case kOidList: {
        OIDList list;
        ASSERT_TRUE(list.unwrapASN1(&in)) << label;
        std::string joined;
        // An empty SEQUENCE never enters the loop and leaves joined empty, which is what its row
        // expects.
        for (int i = 0; i < list.getCount(); ++i) {
          char* t = list.getOID(i);
          joined += (i ? " " : "") + std::string(t);
          delete[] t;
        }
        EXPECT_EQ(joined, row.text) << label;
        list.wrapASN1(&out);
        EXPECT_EQ(list.getWrapLength(&out), der.size()) << label;
        break;
      }
    }
    EXPECT_EQ(in.getReadPos(), der.size()) << label << ": the value did not end where openssl's did";
    // Compared as hex text so that a failure shows both encodings.
    EXPECT_EQ(orvotest::hex(bytesOf(out)), orvotest::hex(der)) << label;
  }
}

// ---------------------------------------------------------------- identifiers beside asn1parse

TEST(CodecOpenSSL, ObjectIdentifiersReadAsAsn1parseReadsThemOrFail) {
  // Hand-made contents, some of which an older reader took for the identifier
  // of the second column. Whatever openssl names an identifier, we read the
  // same (an arc wider than 32 bits too, kept as read) or refuse a malformed
  // encoding; never another one.
  struct Row {
    const char* der;
    // Typically what is left when an arc is cut to 32 bits: 90 80 80 80 1D is 4294967325 = 2^32 +
    // 29, whose low 32 bits are 29. An empty string skips the lookalike checks.
    const char* lookalike;  // what the bytes must never read as
    // True also for arcs beyond 32 bits, which read successfully; false only for a leading 80 byte
    // or a last subidentifier cut short.
    bool fits;              // the encoding is valid
  } rows[] = {
      {"06 07 55 90 80 80 80 1D 13", "2.5.29.19", true},
      {"06 07 55 1D 90 80 80 80 13", "2.5.29.19", true},
      {"06 06 90 80 80 80 50 05", "2.0.5", true},
      {"06 0C 2B 06 01 05 05 07 01 90 80 80 80 01", "1.3.6.1.5.5.7.1.1", true},
      {"06 14 69 83 F0 9D A7 EB CF DE E0 C7 A1 A7 B2 C0 94 8C C8 F9 D7 76", "2.25", true},
      {"06 04 55 80 1D 13", "2.5.29.19", false},
      {"06 03 55 1D 93", "2.5.29.19", false},
      {"06 05 90 80 80 80 4F", "", true},
      {"06 0A 2B 06 01 04 01 8F FF FF FF 7F", "", true},
      {"06 03 88 37 03", "", true},
  };
  orvotest::TempDir tmp;
  for (const Row& r : rows) {
    Bytes der = orvotest::unhex(r.der);
    orvotest::writeFile(tmp.file("oid.der"), der);
    auto parsed = orvotest::run("openssl asn1parse -inform DER -in " + tmp.file("oid.der"), true);
    ASSERT_EQ(parsed.status, 0) << r.der << ": " << parsed.output;
    // Skip to the type name first, because the header fields before it contain colons too; the
    // value then runs from the next colon to the end of the line.
    std::string theirs = parsed.output.substr(parsed.output.find("OBJECT"));
    theirs = theirs.substr(theirs.find(':') + 1);
    theirs = theirs.substr(0, theirs.find_first_of("\r\n"));

    Buffer in;
    load(in, der);
    OID oid;
    bool read = in.readASN1(&oid) != 0;
    char* text = oid.getValue();
    std::string ours = read ? text : "(refused)";
    delete[] text;
    EXPECT_EQ(read, r.fits) << r.der << ": openssl " << theirs << ", ours " << ours;
    if (read) {
      // asn1parse prints a name instead of numbers for identifiers it knows, so a valid row added
      // here needs one that openssl has no name for.
      EXPECT_EQ(ours, theirs) << r.der;
    }
    if (*r.lookalike) {
      EXPECT_NE(theirs, r.lookalike) << r.der;
      // Checked after refused reads too: a failed read must not leave the lookalike in oid.
      EXPECT_FALSE(oid.isEqual(r.lookalike)) << r.der << ": openssl " << theirs;
    }
  }
}

// ---------------------------------------------------------------- PEM with openssl

TEST(CodecOpenSSL, PemWrittenHereIsReadByOpenssl) {
  orvotest::TempDir tmp;
  // Certificate.
  Bytes cert = orvotest::readFile(orvotest::pki("signer.der"));
  Buffer b;
  load(b, cert);
  ASSERT_TRUE(b.toPEMFile(tmp.file("cert.pem").c_str(), "CERTIFICATE"));
  auto r = orvotest::run("openssl x509 -in " + tmp.file("cert.pem") + " -outform DER -out " + tmp.file("cert.der"),
                         true);
  ASSERT_EQ(r.status, 0) << r.output;
  // The DER is compared, not the PEM text, so line wrapping does not matter.
  EXPECT_TRUE(orvotest::readFile(tmp.file("cert.der")) == cert);

  // Private key (PKCS#8).
  r = orvotest::run("openssl pkey -in " + orvotest::pki("signer.key") + " -outform DER -out " + tmp.file("key.der"),
                    true);
  ASSERT_EQ(r.status, 0) << r.output;
  // This DER, produced by openssl, is the reference: it is wrapped as PEM here, converted back by
  // openssl, and must come out unchanged.
  Bytes key = orvotest::readFile(tmp.file("key.der"));
  Buffer k;
  load(k, key);
  ASSERT_TRUE(k.toPEMFile(tmp.file("key.pem").c_str(), "PRIVATE KEY"));
  r = orvotest::run("openssl pkey -in " + tmp.file("key.pem") + " -outform DER -out " + tmp.file("key2.der"), true);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(orvotest::readFile(tmp.file("key2.der")) == key);
}

TEST(CodecOpenSSL, PemWrittenByOpensslIsReadHere) {
  // One label array serves all the calls below, so each label must be checked before the next
  // read.
  char label[Buffer::PEM_LABEL_SIZE];
  Buffer b;
  ASSERT_TRUE(b.fromPEMFile(orvotest::pki("signer.pem").c_str(), label));
  EXPECT_STREQ(label, "CERTIFICATE");
  EXPECT_TRUE(bytesOf(b) == orvotest::readFile(orvotest::pki("signer.der")));

  Buffer crl;
  ASSERT_TRUE(crl.fromPEMFile(orvotest::pki("ca.crl.pem").c_str(), label));
  EXPECT_STREQ(label, "X509 CRL");
  EXPECT_TRUE(bytesOf(crl) == orvotest::readFile(orvotest::pki("ca.crl.der")));

  // chain.pem holds two blocks: fromPEMFiles reads one per call.
  int fd = open(orvotest::pki("chain.pem").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Buffer first, second, third;
  ASSERT_TRUE(first.fromPEMFiles(fd, label));
  EXPECT_STREQ(label, "CERTIFICATE");
  EXPECT_TRUE(bytesOf(first) == orvotest::readFile(orvotest::pki("ca.der")));
  ASSERT_TRUE(second.fromPEMFiles(fd, label));
  EXPECT_TRUE(bytesOf(second) == orvotest::readFile(orvotest::pki("root.der")));
  // At the end of the file the call must report failure, which is how a caller looping over blocks
  // knows when to stop.
  EXPECT_FALSE(third.fromPEMFiles(fd, label)) << "no third block";
  close(fd);
}
