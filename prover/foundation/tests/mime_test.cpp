// The MIME multipart reader on files written by Python's email package and on
// small hand-made files that show the boundary rules.
#include <gtest/gtest.h>

#include "Base64.h"
#include "Buffer.h"
#include "BufferBytes.h"
#include "MIME.h"
#include "TestSupport.h"

using orvotest::Bytes;
using orvotest::bytesOf;

namespace {

std::string text(Buffer& b) {
  Bytes c = bytesOf(b);
  return std::string(c.begin(), c.end());
}

// An .m7m-style container: a signed file as base64 and a time-stamp response as
// raw binary, written with LF or CR LF line ends.
const char* kWriter = R"PY(
import sys
from email import policy, encoders
from email.generator import BytesGenerator
from email.mime.multipart import MIMEMultipart
from email.mime.application import MIMEApplication
signed, tsr, out, linesep = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), sys.argv[3], sys.argv[4]
msg = MIMEMultipart()
p1 = MIMEApplication(signed, 'pkcs7-mime', name='doc.p7m')
p2 = MIMEApplication(tsr, 'timestamp-reply', _encoder=encoders.encode_noop, name='doc.tsr')
p2['Content-Transfer-Encoding'] = 'binary'
msg.attach(p1)
msg.attach(p2)
pol = policy.default.clone(linesep='\r\n' if linesep == 'crlf' else '\n')
with open(out, 'wb') as f:
    BytesGenerator(f, policy=pol).flatten(msg)
)PY";

}  // namespace

TEST(MimeReader, ReadsFilesWrittenByPython) {
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("w.py"), std::string(kWriter));
  Bytes signedData = orvotest::readFile(orvotest::pki("signed-attached.p7m"));
  // Binary time-stamp stand-in without line breaks (the generator would
  // rewrite them); every other byte value occurs.
  Bytes tsr;
  // Seven is odd, so i * 7 + 3 runs through all 256 byte values before it repeats, and 3000 rounds
  // pass over them more than eleven times. The first byte is 0x03 and not 'M'; a part that begins
  // with 'M' is taken for Base64 text even when it is not declared so.
  for (int i = 0; i < 3000; ++i) {
    unsigned char c = static_cast<unsigned char>(i * 7 + 3);
    if (c != '\n' && c != '\r') tsr.push_back(c);
  }
  orvotest::writeFile(dir.file("tsr"), tsr);
  // The line end goes into the container's name, so each round writes its own file from the same
  // script and the same two inputs.
  for (const char* ends : {"lf", "crlf"}) {
    std::string m7m = dir.file(std::string("doc-") + ends + ".m7m");
    auto r = orvotest::run("/usr/bin/python3 " + dir.file("w.py") + " " + orvotest::pki("signed-attached.p7m") +
                               " " + dir.file("tsr") + " " + m7m + " " + ends,
                           true);
    ASSERT_EQ(0, r.status) << r.output;
    MIME mime;
    mime.setFile(m7m.c_str());
    EXPECT_STREQ("1.0", mime.getVersion()) << ends;
    ASSERT_TRUE(mime.seekAttachment()) << ends;
    Buffer first;
    mime.readAttachment(&first);
    // MIMEApplication encodes with Base64 unless it is given another encoder, so the first part is
    // declared base64 and the flag is 0xFF. The second part is declared binary and gives 0.
    EXPECT_EQ(0xFF, mime.getReadPEM()) << ends;
    std::string b64 = text(first);
    unsigned int n = 0;
    // This overload returns a new array, released below with delete[], and puts the decoded length
    // in n. The ASSERT on the pointer comes before the comparison because a null result has no
    // bytes to compare.
    unsigned char* decoded = Base64::decode(b64.c_str(), static_cast<unsigned>(b64.size()), &n);
    ASSERT_NE(nullptr, decoded);
    EXPECT_TRUE(signedData == Bytes(decoded, decoded + n)) << ends << ": first part";
    delete[] decoded;

    ASSERT_TRUE(mime.seekAttachment()) << ends;
    Buffer second;
    mime.readAttachment(&second);
    EXPECT_EQ(0, mime.getReadPEM()) << ends;
    EXPECT_TRUE(tsr == bytesOf(second)) << ends << ": second part, " << bytesOf(second).size() << " bytes";
    EXPECT_FALSE(mime.seekAttachment()) << ends << ": after the closing boundary";

    // Decoded as it is read: the envelope's bytes, and the binary part as it
    // stands.
    MIME decoding;
    // The first reader already stands behind the last part, so the decoded reading needs a new
    // MIME on the same path.
    decoding.setFile(m7m.c_str());
    ASSERT_TRUE(decoding.seekAttachment()) << ends;
    Buffer envelope;
    EXPECT_TRUE(decoding.readDecodedAttachment(&envelope)) << ends;
    EXPECT_EQ(0xFF, decoding.getReadPEM()) << ends;
    EXPECT_TRUE(signedData == bytesOf(envelope)) << ends << ": first part decoded";
    ASSERT_TRUE(decoding.seekAttachment()) << ends;
    Buffer reply;
    EXPECT_TRUE(decoding.readDecodedAttachment(&reply)) << ends;
    EXPECT_EQ(0, decoding.getReadPEM()) << ends;
    EXPECT_TRUE(tsr == bytesOf(reply)) << ends << ": second part";
    EXPECT_FALSE(decoding.seekAttachment()) << ends;
  }
}

namespace {

// Base64 of data in lines of lineLength characters (0: one line) ending in eol.
std::string base64Lines(const Bytes& data, size_t lineLength, const std::string& eol) {
  // data() of an empty vector may be null, so the encoder gets the address of this byte together
  // with a length of 0.
  static const unsigned char none = 0;
  char* t = Base64::encode(data.empty() ? &none : data.data(), static_cast<unsigned int>(data.size()));
  std::string all(t), out;
  delete[] t;
  if (lineLength == 0) return all + eol;
  // substr cuts the last line short when the text is no multiple of lineLength. Eleven bytes give
  // 16 characters, which at lineLength 4 make four full lines. Empty data gives no line at all,
  // not even an eol.
  for (size_t i = 0; i < all.size(); i += lineLength) out += all.substr(i, lineLength) + eol;
  return out;
}

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  // Without the shifted term the sequence would repeat every 256 bytes, and a block that was lost
  // or read twice could go unnoticed. i >> 7 changes every 128 bytes, so equal low bytes of i give
  // different values further on.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 167 + seed) ^ (i >> 7));
  return b;
}

// What the two-step reading gives: the part's text by readAttachment, then the
// strict decoder over it when the part is Base64 text.
struct TwoStep {
  // The strict decoder's verdict, or true for a part that is not Base64 text; false as well when
  // the file has no part.
  bool ok;
  Bytes bytes;
  // 0xFF when the part was taken for Base64 text and 0 otherwise, to be compared with getReadPEM
  // of the reader under test.
  unsigned char pem;
};
TwoStep twoStep(const std::string& path) {
  MIME mime;
  mime.setFile(path.c_str());
  if (!mime.seekAttachment()) return {false, {}, 0};
  Buffer b;
  mime.readAttachment(&b);
  Bytes text = bytesOf(b);
  if (!mime.getReadPEM()) return {true, text, 0};
  unsigned int n = static_cast<unsigned int>(text.size());
  std::string work(text.begin(), text.end());
  // Decodes in place, which works because decoded data is shorter than its text. n goes in as the
  // text length and comes back as the decoded length. An empty part declared as base64 arrives
  // here with n at 0 and has to count as well formed, since its row expects ok.
  bool ok = Base64::decode(work.data(), reinterpret_cast<unsigned char*>(&work[0]), &n) != 0;
  return {ok, ok ? Bytes(work.begin(), work.begin() + n) : Bytes(), 0xFF};
}

}  // namespace

TEST(MimeReader, DecodesBase64AsItReads) {
  // readDecodedAttachment gives what reading the text and then decoding it
  // strictly gives, for line ends, line lengths, padding and malformed text,
  // after what the buffer held; a malformed part leaves nothing, and the reader
  // stays in step for the next part.
  const Bytes big = pattern(200000, 1);  // larger than the reader's blocks
  // The first three bytes 30 82 01 encode as "MIIB", so the text begins with 'M' and is taken for
  // Base64 without a declaration.
  const Bytes der = {0x30, 0x82, 0x01, 0x00, 0x04, 0x05, 'h', 'e', 'l', 'l', 'o'};
  const std::string declared = "Content-Transfer-Encoding: base64\n";
  // The padding rows follow from the length modulo three: 100 bytes leave one over and end in
  // "==", 101 leave two and end in "=", 102 come out even. In the undeclared text, "--abcd text"
  // starts like the boundary but goes on with another character, so it belongs to the part.
  struct Case {
    const char* name;
    std::string headers;
    std::string body;  // the line break before the boundary included
    bool ok;
    Bytes decoded;     // checked when ok
  } cases[] = {
      {"64 columns, LF", declared, base64Lines(big, 64, "\n"), true, big},
      {"76 columns, CR LF", declared, base64Lines(big, 76, "\r\n"), true, big},
      {"one line", declared, base64Lines(big, 0, "\n"), true, big},
      {"one character a line", declared, base64Lines(pattern(300, 2), 1, "\r\n"), true, pattern(300, 2)},
      {"padding ==", declared, base64Lines(pattern(100, 3), 64, "\n"), true, pattern(100, 3)},
      {"padding =", declared, base64Lines(pattern(101, 3), 64, "\n"), true, pattern(101, 3)},
      {"no padding", declared, base64Lines(pattern(102, 3), 64, "\n"), true, pattern(102, 3)},
      {"empty part", declared, "", true, {}},
      {"undeclared, begins with M", "", base64Lines(der, 4, "\n"), true, der},
      {"undeclared text", "", "plain\n--abcd text\nend\n", true, Bytes({'p', 'l', 'a', 'i', 'n', '\n', '-', '-',
                                                                       'a', 'b', 'c', 'd', ' ', 't', 'e', 'x', 't',
                                                                       '\n', 'e', 'n', 'd'})},
      {"a single '='", declared, "TQ=\n", false, {}},
      {"'=' in the second place", declared, "T===\n", false, {}},
      {"'=' after a whole group", declared, "QUJD=\n", false, {}},
      {"'=' pair split by a line break", declared, "TQ=\n=\n", false, {}},
      {"group left open", declared, "QUJDR\n", false, {}},
      {"padded groups that drop a byte", declared, "TQ==TQ==\n", false, {}},
      {"malformed far into the part", declared, base64Lines(big, 64, "\n") + "QQ=\n" + base64Lines(big, 64, "\n"),
       false, {}},
      {"invalid characters skipped", declared, "TW\x01" "Fu\r\n", true, Bytes({'M', 'a', 'n'})},
  };
  orvotest::TempDir dir;
  // Bytes already in the buffer before the read. They show that a decoded part is appended, and
  // that a malformed part takes back what it added and nothing more.
  const Bytes prefix = {0xEE, 0xEF};
  for (const Case& c : cases) {
    std::string path = dir.file("f");
    // Each case gets a second part behind the tested one, so the reader's position after a success
    // or a failure can be checked.
    orvotest::writeFile(path, "Content-Type: multipart/mixed; boundary=abc\n\n--abc\n" + c.headers + "\n" + c.body +
                                  "--abc\n\nnext part\n--abc--\n");
    TwoStep reference = twoStep(path);
    MIME mime;
    mime.setFile(path.c_str());
    ASSERT_TRUE(mime.seekAttachment()) << c.name;
    Buffer b;
    b.writeBytes(prefix.data(), static_cast<unsigned int>(prefix.size()));
    bool ok = mime.readDecodedAttachment(&b);
    EXPECT_EQ(ok, c.ok) << c.name;
    // The result is held against the table and against the two-step reading, so a wrong
    // expectation in the table shows up apart from a difference between the two ways of reading.
    EXPECT_EQ(ok, reference.ok) << c.name << ": the two-step reading disagrees";
    EXPECT_EQ(mime.getReadPEM(), reference.pem) << c.name;
    Bytes got = bytesOf(b);
    if (c.ok) {
      Bytes expect = prefix;
      expect.insert(expect.end(), c.decoded.begin(), c.decoded.end());
      EXPECT_EQ(got.size(), expect.size()) << c.name;
      EXPECT_TRUE(got == expect) << c.name;
      // The 2 is the length of prefix and has to change with it; the reference holds the part
      // alone.
      EXPECT_TRUE(Bytes(got.begin() + 2, got.end()) == reference.bytes) << c.name << ": the two-step reading disagrees";
    } else {
      EXPECT_TRUE(got == prefix) << c.name << ": " << got.size() << " bytes";
      // With the read position moved to the end of the written bytes, the next eight peeks must
      // each give 1. Decoded bytes left behind the write position by the failed part would show
      // here.
      b.setReadPos(b.getWritePos());
      for (unsigned int k = 0; k < 8; ++k) EXPECT_EQ(b.peekByte(k), 1) << c.name << ": byte " << k;
    }
    // A malformed part has to be read to its boundary all the same. In the row with the error in
    // the middle, thousands of good lines still follow the bad one.
    ASSERT_TRUE(mime.seekAttachment()) << c.name << ": the next part";
    Buffer next;
    EXPECT_TRUE(mime.readDecodedAttachment(&next)) << c.name;
    EXPECT_EQ(text(next), "next part") << c.name;
    EXPECT_FALSE(mime.seekAttachment()) << c.name;
  }
}

TEST(MimeReader, BoundaryRules) {
  // Each row is one whole file. The limit on the boundary lies between two rows: 69 characters are
  // accepted, and with 70 no part is found.
  struct {
    const char* name;
    std::string file;
    // The expected texts in file order, without the line break before the boundary:
    // "body\r\n--abc" gives "body". With no closing boundary the part runs to the end of the file.
    // An empty list means that the first seek already fails.
    std::vector<std::string> parts;
    // One flag for each entry of parts. "MIIBdata" has 0xFF without a declaration because it
    // begins with 'M', and "QUJD" has it because BASE64 is matched without regard to case.
    std::vector<int> pem;
  } cases[] = {
      {"quoted", "Content-Type: multipart/mixed; boundary=\"abc\"\n\n--abc\n\nbody\n--abc--\n", {"body"}, {0}},
      {"unquoted", "Content-Type: multipart/mixed; boundary=abc\n\n--abc\n\nbody\n--abc--\n", {"body"}, {0}},
      {"folded", "Content-Type: multipart/mixed;\n boundary=\"abc\"\n\n--abc\n\nbody\n--abc--\n", {"body"}, {0}},
      {"marker prefix is data",
       "Content-Type: multipart/mixed; boundary=abc\n\n--abc\n\nline\n--abcd more\nend\n--abc--\n",
       {"line\n--abcd more\nend"},
       {0}},
      {"crlf before boundary", "Content-Type: multipart/mixed; boundary=abc\r\n\r\n--abc\r\n\r\nbody\r\n--abc--\r\n",
       {"body"},
       {0}},
      {"two parts, base64 flags",
       "Content-Type: multipart/mixed; boundary=abc\n\n--abc\nContent-Transfer-Encoding: BASE64\n\nQUJD\n"
       "--abc\n\nMIIBdata\n--abc--\n",
       {"QUJD", "MIIBdata"},
       {0xFF, 0xFF}},
      {"blank before first boundary", "Content-Type: multipart/mixed; boundary=abc\n\n\n--abc\n\nbody\n--abc--\n",
       {"body"},
       {0}},
      {"preamble with blank lines",
       "Content-Type: multipart/mixed; boundary=abc\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n"
       "\r\nmore text\r\n--abc\r\n\r\nbody\r\n--abc\r\n\r\nsecond\r\n--abc--\r\n\r\nepilogue\r\n",
       {"body", "second"},
       {0, 0}},
      {"preamble without a boundary line", "Content-Type: multipart/mixed; boundary=abc\n\ntext\n\n-abc\n\n", {}, {}},
      {"boundary too long", "Content-Type: multipart/mixed; boundary=" + std::string(70, 'b') + "\n\n--" +
                                std::string(70, 'b') + "\n\nbody\n",
       {},
       {}},
      {"longest boundary", "Content-Type: multipart/mixed; boundary=" + std::string(69, 'b') + "\n\n--" +
                               std::string(69, 'b') + "\n\nbody\n--" + std::string(69, 'b') + "--\n",
       {"body"},
       {0}},
      {"no closing boundary", "Content-Type: multipart/mixed; boundary=abc\n\n--abc\n\nbody\nrest", {"body\nrest"}, {0}},
      {"over-long header line", "Content-Type: multipart/mixed; boundary=abc\nX-Long: " + std::string(5000, 'x') +
                                    "\n\n--abc\n\nbody\n--abc--\n",
       {"body"},
       {0}},
  };
  orvotest::TempDir dir;
  for (auto& c : cases) {
    orvotest::writeFile(dir.file("f"), c.file);
    MIME mime;
    mime.setFile(dir.file("f").c_str());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      ASSERT_TRUE(mime.seekAttachment()) << c.name << ": part " << i;
      Buffer b;
      mime.readAttachment(&b);
      EXPECT_EQ(c.parts[i], text(b)) << c.name << ": part " << i;
      EXPECT_EQ(c.pem[i], mime.getReadPEM()) << c.name << ": part " << i;
    }
    // For the rows without parts this is the only check, and it is then the first seek on the
    // file.
    EXPECT_FALSE(mime.seekAttachment()) << c.name << ": no further part";
  }
  // setFile reports nothing to the test about a missing file; the failure shows in the first seek.
  MIME none;
  none.setFile(dir.file("missing").c_str());
  EXPECT_FALSE(none.seekAttachment());
}

TEST(MimeReader, StreamsPartsWithTheirPlaceInTheFile) {
  // streamAttachment hands on the part decoded when its text begins with 'M'
  // and as it stands otherwise (declared base64 or not), and tells where the
  // part lies in the file: that stretch is what readAttachment gives.
  const Bytes der = {0x30, 0x82, 0x01, 0x00, 0x04, 0x05, 'h', 'e', 'l', 'l', 'o'};
  const std::string derText(der.begin(), der.end());
  // 11 + 5000 bytes make 5011, one more than a multiple of three, so the text spans many lines and
  // ends in "==".
  Bytes big = der;  // begins like DER, so its text begins with 'M'
  const Bytes more = pattern(5000, 4);
  big.insert(big.end(), more.begin(), more.end());
  const std::string declared = "Content-Transfer-Encoding: base64\n";
  struct Case {
    const char* name;
    std::string headers, body, tail;  // tail: what follows the body
    // decoded is the expected Extent flag. It follows the first character of the text and not the
    // header: the malformed row has it set, while raw DER declared as base64 does not.
    bool ok, decoded;
    // Compared only when ok is true; what the callback received before an error is left open.
    Bytes out;
  } cases[] = {
      {"base64, LF", declared, base64Lines(big, 64, "\n"), "--abc--\n", true, true, big},
      {"base64, CR LF", declared, base64Lines(der, 64, "\r\n"), "--abc--\r\n", true, true, der},
      {"undeclared, begins with M", "", base64Lines(der, 4, "\n"), "--abc--\n", true, true, der},
      {"declared base64 holding DER", declared, derText + "\n", "--abc--\n", true, false, der},
      {"marker prefix kept", "", "line\n--abcd x\n", "--abc--\n", true, false,
       Bytes({'l', 'i', 'n', 'e', '\n', '-', '-', 'a', 'b', 'c', 'd', ' ', 'x'})},
      {"no closing boundary", declared, "MIIB\nMIIB", "", true, true, Bytes({0x30, 0x82, 0x01, 0x30, 0x82, 0x01})},
      {"malformed text", declared, "MQ=\n", "--abc--\n", false, true, {}},
  };
  orvotest::TempDir dir;
  for (const Case& c : cases) {
    // The head ends with the blank line after the part's headers, so its size is the offset at
    // which the body begins.
    std::string head = "Content-Type: multipart/mixed; boundary=abc\n\n--abc\n" + c.headers + "\n";
    std::string file = head + c.body + c.tail;
    std::string path = dir.file("f");
    orvotest::writeFile(path, file);
    MIME mime;
    mime.setFile(path.c_str());
    ASSERT_TRUE(mime.seekAttachment()) << c.name;
    // Directly after the seek, everything behind the part's headers is still unread, the closing
    // boundary included. In the malformed row that is 4 bytes of body and 8 of tail, 12 in all.
    EXPECT_EQ(mime.bytesLeft(), file.size() - head.size()) << c.name;
    Bytes got;
    MIME::Extent where;
    // The callback copies each stretch to the end of got, so the result is the same whether the
    // part comes in one call or in many.
    bool ok = mime.streamAttachment([&](const unsigned char* p, unsigned int n) { got.insert(got.end(), p, p + n); },
                                    &where);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(where.decoded, c.decoded) << c.name;
    if (c.ok) {
      EXPECT_TRUE(got == c.out) << c.name << ": " << got.size() << " bytes";
    }
    // A second reader gives the part's text as it stands, the measure for the flag and for the
    // extent.
    MIME plain;
    plain.setFile(path.c_str());
    ASSERT_TRUE(plain.seekAttachment()) << c.name;
    Buffer b;
    plain.readAttachment(&b);
    EXPECT_EQ(mime.getReadPEM(), plain.getReadPEM()) << c.name;
    EXPECT_EQ(where.offset, head.size()) << c.name;
    // substr throws when the offset lies beyond the end, and would quietly shorten a length that
    // is too large, so the range is checked first. The extent covers the text in the file and not
    // the decoded bytes, also for the malformed row.
    ASSERT_LE(where.offset + where.length, file.size()) << c.name;
    EXPECT_EQ(file.substr(where.offset, where.length), text(b)) << c.name;
    EXPECT_FALSE(mime.seekAttachment()) << c.name;
  }
}
