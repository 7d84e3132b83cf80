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
  for (int i = 0; i < 3000; ++i) {
    unsigned char c = static_cast<unsigned char>(i * 7 + 3);
    if (c != '\n' && c != '\r') tsr.push_back(c);
  }
  orvotest::writeFile(dir.file("tsr"), tsr);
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
    EXPECT_EQ(0xFF, mime.getReadPEM()) << ends;
    std::string b64 = text(first);
    unsigned int n = 0;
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
  }
}

TEST(MimeReader, BoundaryRules) {
  struct {
    const char* name;
    std::string file;
    std::vector<std::string> parts;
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
       {},
       {}},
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
    EXPECT_FALSE(mime.seekAttachment()) << c.name << ": no further part";
  }
  MIME none;
  none.setFile(dir.file("missing").c_str());
  EXPECT_FALSE(none.seekAttachment());
}
