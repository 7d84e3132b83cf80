// The .m7m and .tsd containers: their bytes as written, and real readers of
// them (Python's email package for the MIME file, openssl asn1parse and
// `openssl ts -verify` for the RFC 5544 file), with stamps from the test
// time-stamping service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DerBlocks.h"
#include "FileDigest.h"
#include "HttpsClient.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "TimeStampClient.h"
#include "TsContainers.h"
#include "kvcrypto.h"
#include "tsa_peers.h"

using orvotest::Bytes;

namespace {

::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new orvotest::QtTestApp("kvcrypto_container_test"));

// Made unsigned so that codes such as 0x90000019u compare without mixing signs.
unsigned long lastCode() { return static_cast<unsigned long>(kvLastErrno()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One service and one directory serve the whole suite. Tests must therefore use file names of
// their own, and must read lastBody() straight after the call they check, before another request
// replaces it.
class KvContainerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because the service is given a path inside it; teardown deletes
    // the service before the directory for the same reason.
    dir_ = new orvotest::TempDir;
    tsa_ = new tsapeer::TsaService(dir_->file("tsa"));
  }
  static void TearDownTestSuite() {
    delete tsa_;
    delete dir_;
  }
  void SetUp() override {
    // Checked here: a failed suite set-up would only show as skipped tests.
    ASSERT_GT(tsa_->port(), 0) << "the time-stamping service did not start:\n" << tsa_->log();
    // The library keeps these settings itself instead of taking them with each call, so they are
    // set again before every test. The anchors are the test PKI's chain.
    kvSetHttpsTrustAnchors(orvotest::pki("chain.pem").c_str());
    kvSetHttpsTimeout(0);
  }

  // A stamp of the file's SHA-256 from the service, as its base64 reply text.
  std::string stampOf(const std::string& file) {
    // kvMarkFile is not told the size of this buffer; it reports the reply's length through the
    // last argument.
    char reply[4096] = {0};
    long length = 0;
    EXPECT_EQ(kvMarkFile(tsa_->url().c_str(), file.c_str(), "good", "secret", "", "", "", "", reply, &length), 0)
        << reply;
    return std::string(reply, static_cast<size_t>(length));
  }

  // -token_in tells openssl that the file is a bare token and not a whole time-stamp reply.
  // -untrusted offers the service's certificate, for tokens that carry none. The caller looks for
  // "Verification: OK" in the returned text.
  std::string verifyToken(const std::string& token, const std::string& data) {
    return orvotest::run("openssl ts -verify -token_in -in '" + token + "' -data '" + data + "' -CAfile '" +
                             orvotest::pki("chain.pem") + "' -untrusted '" + orvotest::pki("tsa.pem") + "'",
                         true)
        .output;
  }

  // The token inside a .tsd, found by walking its DER.
  std::string tokenOfTsd(const std::string& tsd) {
    Bytes der = orvotest::readFile(tsd);
    unsigned char tag;
    size_t h, len;
    const unsigned char* p = der.data();
    size_t left = der.size();
    // Goes inside an element: on "30 07" it moves 2 bytes and sets left to 7. Whatever follows the
    // element is forgotten, which suits a walk that never climbs back up.
    auto enter = [&](unsigned char want) {
      EXPECT_TRUE(derReadHeader(p, left, &tag, &h, &len) && tag == want) << "tag " << int(want);
      p += h;
      left = len;
    };
    // Steps over a whole element: "02 01 01" has a 2-byte header and 1 byte of contents, so p
    // moves 3 bytes and left falls by 3.
    auto skip = [&]() {
      EXPECT_TRUE(derReadHeader(p, left, &tag, &h, &len));
      p += h + len;
      left -= h + len;
    };
    // The order of the steps follows the nesting of the .tsd: outer content info, its [0] wrapper,
    // the time-stamped data, then the [0] evidence and the first entry in it.
    enter(0x30);
    skip();  // contentType
    enter(0xA0);
    enter(0x30);
    skip();  // version
    skip();  // content
    enter(0xA0);
    enter(0x30);
    // The same name on every call, so a returned token must be used before the next one is
    // extracted.
    std::string token = dir_->file("token.der");
    // Everything left in the evidence entry is taken as the token, its own header included. That
    // holds as long as no revocation list follows it there.
    orvotest::writeFile(token, Bytes(p, p + left));
    return token;
  }

  static orvotest::TempDir* dir_;
  static tsapeer::TsaService* tsa_;
};

orvotest::TempDir* KvContainerTest::dir_ = nullptr;
tsapeer::TsaService* KvContainerTest::tsa_ = nullptr;

}  // namespace

TEST(KvMime, BytesAsWritten) {
  orvotest::TempDir dir;
  // The spaces show that the path goes into the headers whole and quoted, directories included.
  std::string envelope = dir.file("my folder/signed doc.p7m");
  orvotest::run("mkdir -p '" + dir.file("my folder") + "'");
  // The CR LF, zero and 0xFF bytes would be changed or cut by any text handling on the way to the
  // file.
  Bytes der = {0x30, 0x03, 0x02, 0x01, 0x00, 0x0D, 0x0A, 0x00, 0xFF};
  orvotest::writeFile(envelope, der);
  const char reply[] = "TUlJ\0QUFB";  // a zero byte inside: exactly replyLength bytes go out
  std::string out = dir.file("out.m7m");
  // The last argument changes only the label of the envelope part. With true the header says
  // base64, yet the envelope's bytes are written raw, as the expected text shows.
  ASSERT_EQ(kvMakeMIME(out.c_str(), envelope.c_str(), reply, 9, "BOUND", true), 0);
  std::string expected =
      "Mime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BOUND\"\r\n\r\n--BOUND\r\n"
      "Content-Type: application/pkcs7-mime; smime-type=signed-data; name=\"" + envelope + "\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"" + envelope + "\"\r\n"
      "Content-Description: Signed envelope\r\n\r\n" + text(der) +
      "\r\n--BOUND\r\nContent-Type: application/timestamp-reply; name=\"" + envelope + ".tsr\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"" + envelope + ".tsr\"\r\n"
      "Content-Description: time-stamp response\r\n\r\n" + std::string(reply, 9) + "\r\n--BOUND--\r\n";
  EXPECT_EQ(text(orvotest::readFile(out)), expected);
  size_t headLength = expected.find(text(der));
  // 261 characters of fixed text, the five-letter boundary twice (in the header and in its first
  // delimiter), and the envelope's path twice, as name and as filename.
  EXPECT_EQ(headLength, 261 + 2 * 5 + 2 * envelope.size());

  ASSERT_EQ(kvMakeMIME(out.c_str(), envelope.c_str(), reply, 4, "B", false), 0);
  EXPECT_NE(text(orvotest::readFile(out)).find("Content-Transfer-Encoding: binary\r\n"), std::string::npos);

  // A missing envelope must be noticed before the output is touched, so the older file keeps its
  // text.
  orvotest::writeFile(out, std::string("older"));
  EXPECT_EQ(kvMakeMIME(out.c_str(), dir.file("none.p7m").c_str(), reply, 4, "B", false), -1);
  EXPECT_EQ(lastCode(), 0x90000019u);
  EXPECT_EQ(text(orvotest::readFile(out)), "older");
  EXPECT_EQ(kvMakeMIME(dir.file("no/such/dir/x.m7m").c_str(), envelope.c_str(), reply, 4, "B", false), -1);
  // An output that cannot be created has its own code, one above that of the unreadable envelope.
  EXPECT_EQ(lastCode(), 0x9000001Au);
}

TEST_F(KvContainerTest, TsdStructureAndToken) {
  // One size for each length form tried: 100 fits in a single byte, 200 is above 127 and needs 81
  // C8, and 70000 is 0x011170 and needs three bytes.
  struct Case {
    size_t size;
    const char* octetHeader;
  } cases[] = {{100, "04 64"}, {200, "04 81 C8"}, {70000, "04 83 01 11 70"}};
  for (const Case& c : cases) {
    std::string content = dir_->file("content-" + std::to_string(c.size));
    Bytes data(c.size);
    // The pattern makes the first four bytes 07 26 45 64, distinct enough to find in the hex dump
    // below.
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
    orvotest::writeFile(content, data);
    std::string reply = stampOf(content);
    std::string tsd = content + ".tsd";
    ASSERT_EQ(kvMakeTSD(tsd.c_str(), content.c_str(), reply.c_str()), 0) << lastCode();
    Bytes der = orvotest::readFile(tsd);
    std::string all = orvotest::hex(der);
    EXPECT_NE(all.find("06 0B 2A 86 48 86 F7 0D 01 09 10 01 1F A0"), std::string::npos);
    // The content must follow the version number directly, so no optional field may stand between
    // them.
    EXPECT_NE(all.find(std::string("02 01 01 ") + c.octetHeader + " " + orvotest::hex(Bytes(data.begin(), data.begin() + 4))),
              std::string::npos)
        << c.size;
    std::string parsed = orvotest::run("openssl asn1parse -inform DER -i -in '" + tsd + "'", true).output;
    EXPECT_NE(parsed.find("1.2.840.113549.1.9.16.1.31"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("id-smime-ct-TSTInfo"), std::string::npos) << "the token's TSTInfo inside";
    EXPECT_EQ(parsed.find("error"), std::string::npos) << parsed;
    // The token is checked against the original file, so it must be the stamp of exactly these
    // bytes.
    EXPECT_NE(verifyToken(tokenOfTsd(tsd), content).find("Verification: OK"), std::string::npos);
  }
}

TEST_F(KvContainerTest, TsdFailures) {
  std::string content = dir_->file("c.txt");
  orvotest::writeFile(content, std::string("contenuto"));
  std::string reply = stampOf(content);
  std::string out = dir_->file("c.tsd");
  EXPECT_EQ(kvMakeTSD(out.c_str(), content.c_str(), "questo non e' base64"), -1);
  // Text that is not base64 and an empty content file share this code; valid base64 that is no
  // time-stamp reply gets another one.
  EXPECT_EQ(lastCode(), 0x9000001Fu);
  std::string empty = dir_->file("empty.txt");
  orvotest::writeFile(empty, std::string());
  EXPECT_EQ(kvMakeTSD(out.c_str(), empty.c_str(), reply.c_str()), -1);
  EXPECT_EQ(lastCode(), 0x9000001Fu);
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "no output for an empty content file";
  // Base64 that is not a TimeStampResp.
  EXPECT_EQ(kvMakeTSD(out.c_str(), content.c_str(), "MAMCAQA=\n"), -1);
  EXPECT_EQ(lastCode(), 0x9000006Bu);
}

TEST_F(KvContainerTest, MarkAttachedTsdWithTheAskedDigest) {
  std::string content = dir_->file("doc.pdf");
  orvotest::writeFile(content, std::string("%PDF-1.4 finto documento\n"));
  // The kind is accepted in capitals and small letters. The digest is recognised by its length in
  // hex, two characters a byte: 20 bytes for SHA-1, 32 for SHA-256.
  struct Case {
    const char* kind;
    const char* digest;
    size_t hexLength;
  } cases[] = {{"TSD", "SHA1", 40}, {"tsd", "SHA256", 64}};
  for (const Case& c : cases) {
    std::string out = content + "." + c.digest + ".tsd";
    char reply[4096] = {0};
    ASSERT_EQ(kvMarkAttached(content.c_str(), out.c_str(), c.kind, c.digest, tsa_->url().c_str(), "good", "secret",
                             "", "", "", "", reply, 4096, "b", false),
              0)
        << lastCode() << " " << reply;
    std::string body = tsa_->lastBody();
    // "fHASH=" is 6 characters long, so at is the first hex digit and the next "&" ends the value.
    size_t at = body.find("fHASH=") + 6;
    EXPECT_EQ(body.find('&', at) - at, c.hexLength) << body;
    EXPECT_NE(verifyToken(tokenOfTsd(out), content).find("Verification: OK"), std::string::npos);
    EXPECT_GT(std::strlen(reply), 100u) << "the reply stays in the caller's buffer";
  }
  // The caller's capacity: a reply with the service's certificates (over 4095
  // characters) comes back whole in a 16 KiB buffer.
  {
    // Unlike kvMarkFile, kvMarkAttached is given the buffer's capacity, so the larger size has to
    // be passed along with the larger buffer.
    std::vector<char> big(16384, 0);
    std::string out = content + ".withcerts.tsd";
    ASSERT_EQ(kvMarkAttached(content.c_str(), out.c_str(), "TSD", "SHA256", tsa_->url().c_str(), "withcerts", "secret",
                             "", "", "", "", big.data(), static_cast<long>(big.size()), "b", false),
              0)
        << lastCode();
    // More than 4095 characters and a terminator would not fit in the 4096 bytes used above.
    EXPECT_GT(std::strlen(big.data()), 4095u);
    EXPECT_NE(verifyToken(tokenOfTsd(out), content).find("Verification: OK"), std::string::npos);
  }
  char reply[4096] = {0};
  std::string out = content + ".bad.tsd";
  EXPECT_EQ(kvMarkAttached(content.c_str(), out.c_str(), "TSD", "SHA256", tsa_->url().c_str(), "bad", "secret", "",
                           "", "", "", reply, 4096, "b", false),
            -1);
  EXPECT_EQ(lastCode(), 0x90000069u);
  // A refused stamp must leave no container behind.
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  EXPECT_EQ(kvMarkAttached(content.c_str(), out.c_str(), "P7M", "SHA256", tsa_->url().c_str(), "good", "secret", "",
                           "", "", "", reply, 4096, "b", false),
            -1);
  // A kind that is neither .tsd nor .m7m is rejected with the code for an unknown option.
  EXPECT_EQ(lastCode(), 0x90000021u);
}

TEST_F(KvContainerTest, M7mParsesWithPythonEmail) {
  std::string envelope = dir_->file("firmato.p7m");
  // Copied into the test's directory because the envelope's path becomes part of the container's
  // headers.
  orvotest::run("cp '" + orvotest::pki("signed-attached.p7m") + "' '" + envelope + "'");
  struct Case {
    const char* kind;  // null: kvMarkFileMIME (SHA-1)
    const char* digest;
    size_t hexLength;
    const char* opensslDigest;
  } cases[] = {{nullptr, nullptr, 40, "-sha1"}, {"m7m", "SHA256", 64, "-sha256"}};
  for (const Case& c : cases) {
    std::string out = dir_->file(std::string("firmato.") + (c.kind ? "attached" : "mime") + ".m7m");
    int rc;
    if (c.kind) {
      char reply[4096];
      rc = kvMarkAttached(envelope.c_str(), out.c_str(), c.kind, c.digest, tsa_->url().c_str(), "good", "secret", "",
                          "", "", "", reply, 4096, "----=_Part_0", false);
    } else {
      // With false the envelope part is labelled binary, so Python hands its raw bytes back
      // unchanged. The reply part must still say base64, or part2.der would hold text that openssl
      // cannot read.
      rc = kvMarkFileMIME(tsa_->url().c_str(), envelope.c_str(), out.c_str(), "good", "secret", "", "", "", "",
                          "----=_Part_0", false);
    }
    ASSERT_EQ(rc, 0) << lastCode();
    std::string body = tsa_->lastBody();
    size_t at = body.find("fHASH=") + 6;
    EXPECT_EQ(body.find('&', at) - at, c.hexLength) << "the asked digest: " << body;
    // Python's email package splits it into the envelope and the reply.
    std::string script =
        "import email,sys\n"
        "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
        "p=m.get_payload()\n"
        "assert m.is_multipart() and len(p)==2, len(p)\n"
        "assert p[0].get_content_type()=='application/pkcs7-mime'\n"
        "assert p[1].get_content_type()=='application/timestamp-reply'\n"
        "open(sys.argv[2],'wb').write(p[0].get_payload(decode=True))\n"
        "open(sys.argv[3],'wb').write(p[1].get_payload(decode=True))\n";
    orvotest::writeFile(dir_->file("split.py"), script);
    orvotest::CommandResult r = orvotest::run("/usr/bin/python3 '" + dir_->file("split.py") + "' '" + out + "' '" +
                                                  dir_->file("part1") + "' '" + dir_->file("part2.der") + "'",
                                              true);
    // Stops here on failure, since part1 and part2.der may still be there from the round before
    // and would be compared by mistake.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(orvotest::readFile(dir_->file("part1")), orvotest::readFile(envelope));
    // No -token_in this time: the second part is the complete reply, not just the token.
    std::string verify = orvotest::run("openssl ts -verify -in '" + dir_->file("part2.der") + "' -data '" + envelope +
                                           "' -CAfile '" + orvotest::pki("chain.pem") + "' -untrusted '" +
                                           orvotest::pki("tsa.pem") + "'",
                                       true)
                             .output;
    EXPECT_NE(verify.find("Verification: OK"), std::string::npos) << verify;
  }
  std::string out = dir_->file("never.m7m");
  EXPECT_EQ(kvMarkFileMIME(tsa_->url().c_str(), envelope.c_str(), out.c_str(), "bad", "secret", "", "", "", "", "b",
                           false),
            -1);
  // The same refusal reads differently by entry point: kvMarkFileMIME leaves the decimal code
  // 4300, kvMarkAttached leaves 0x90000069.
  EXPECT_EQ(lastCode(), 4300u);
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}
