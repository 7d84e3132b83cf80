// The verification pass-through as a program uses it: pvInit_1, a CA added,
// the report destination, then pvVerifyDocument_1 on an envelope openssl made,
// with a folder for the content. The extracted content must be what openssl
// extracts, the report must name the file and its content, and the version text
// must come through.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "kvcrypto.h"

namespace {

using orvotest::pki;
using orvotest::readFile;
using orvotest::run;

std::string text(const orvotest::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(PassThrough, EnvelopeVerifiedWithItsContentExtracted) {
  orvotest::TempDir tmp;
  const std::string input = tmp.file("contratto.txt");
  static const char body[] = "Contratto di prova\n\x01\x02\0 bytes that must survive\n";
  orvotest::writeFile(input, std::string(body, sizeof body - 1));
  const std::string envelope = tmp.file("contratto.txt.p7m");
  ASSERT_EQ(run("openssl cms -sign -nodetach -binary -outform DER -md sha256 -in '" + input + "' -signer '" +
                pki("signer.pem") + "' -inkey '" + pki("signer.key") + "' -certfile '" + pki("ca.pem") +
                "' -out '" + envelope + "' 2>&1").status,
            0);
  const std::string byOpenssl = tmp.file("openssl.out");
  ASSERT_EQ(run("openssl cms -verify -noverify -binary -inform DER -in '" + envelope + "' -out '" + byOpenssl +
                "' 2>/dev/null").status,
            0);

  const std::string store = tmp.file("store");
  const std::string out = tmp.file("out");
  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  std::string log = tmp.file("proVer.log");
  ASSERT_NE(pvInit_1(const_cast<char*>(store.c_str()), const_cast<char*>(store.c_str()),
                     const_cast<char*>(log.c_str()), 4),
            0);
  std::string root = pki("root.pem");
  std::string ca = pki("ca.pem");
  pvAddCACert(const_cast<char*>(root.c_str()));
  pvAddCACert(const_cast<char*>(ca.c_str()));
  pvSetCheckCRL(false);
  pvSetUseOCSP(false);
  std::string report = tmp.file("pvlog.xml");
  pvSetOutput(const_cast<char*>(report.c_str()));
  std::string when = "261201120000Z";
  pvSetVerificationTime(const_cast<char*>(when.c_str()));

  pvVerifyDocument_1(const_cast<char*>(envelope.c_str()), const_cast<char*>(out.c_str()), true);

  const std::string content = out + "/contratto.txt";
  EXPECT_EQ(readFile(content), readFile(byOpenssl)) << content;
  EXPECT_EQ(readFile(content), readFile(input));
  const std::string xml = text(readFile(report));
  EXPECT_NE(xml.find("<signedData filename=\"" + envelope + "\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("content=\"" + content + "\""), std::string::npos) << xml;
  EXPECT_EQ(run("xmllint --noout '" + report + "'").status, 0) << xml;

  char version[256];
  std::memset(version, 0, sizeof version);
  EXPECT_EQ(pvGetVersion(version), version);
  EXPECT_GT(std::strlen(version), 0u);
}

}  // namespace
