// The HTTPS client and the time-stamping service client against a real HTTPS
// service (tests/peers/tsa_service.py with a certificate from the test CA) and a
// real tinyproxy; stamps are checked with `openssl ts -verify`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileDigest.h"
#include "HttpsClient.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "TimeStampClient.h"
#include "kvcrypto.h"
#include "tsa_peers.h"

using orvotest::Bytes;

namespace {

::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new orvotest::QtTestApp("kvcrypto_tsa_https_test"));

// The cast gives the expectations one unsigned type to compare with literals such as 0x90000020u
// and 4300u.
unsigned long lastCode() { return static_cast<unsigned long>(kvLastErrno()); }

// One time-stamping service and one temporary directory serve the whole suite, while the document,
// the reply buffer and the client's settings are put back before each test. Changes made to the
// service itself, such as its password, outlive a test and must be undone by the test that makes
// them.
class KvTsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orvotest::TempDir;
    // The service is given a path inside dir_, so the directory has to exist first;
    // TearDownTestSuite deletes the two in the opposite order for the same reason.
    tsa_ = new tsapeer::TsaService(dir_->file("tsa"));
  }
  static void TearDownTestSuite() {
    delete tsa_;
    delete dir_;
    tsa_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Checked here: a failed suite set-up would only show as skipped tests.
    ASSERT_GT(tsa_->port(), 0) << "the time-stamping service did not start:\n" << tsa_->log();
    // Trust anchors, time-out and STAGE belong to the process, not to the fixture object. Tests
    // change them freely, for instance to null anchors or 1500, and rely on this reset instead of
    // restoring them.
    kvSetHttpsTrustAnchors(orvotest::pki("chain.pem").c_str());
    kvSetHttpsTimeout(0);
    unsetenv("STAGE");
    doc_ = dir_->file("doc.txt");
    orvotest::writeFile(doc_, std::string("Documento da marcare\r\ncon due righe.\n"));
    std::memset(reply_, 0, sizeof reply_);
    // A test that calls the library without mark() hands this -1 over as the capacity.
    // ReplyCapacityComesFromTheCaller checks that with -1 nothing is written past 4096 bytes,
    // which is the size of reply_.
    replyLen_ = -1;
  }

  // Stamps doc_ at the shared service and leaves text and length in reply_ and replyLen_. The
  // length is an in-out value that the call overwrites, so the capacity is set anew each time.
  int mark(const char* user, const char* password = "secret", const char* proxyHost = "",
           const char* proxyUser = "", const char* proxyPassword = "", const char* proxyPort = "") {
    replyLen_ = sizeof reply_;  // the buffer's capacity goes in
    return kvMarkFile(tsa_->url().c_str(), doc_.c_str(), user, password, proxyHost, proxyUser, proxyPassword,
                      proxyPort, reply_, &replyLen_);
  }

  // The reply text as a .tsr file, checked by `openssl ts -verify`.
  std::string verifyReply(const std::string& data, bool isDigest = false) {
    // The file names are fixed, so each call overwrites the files of the one before.
    std::string tsr = dir_->file("reply.tsr");
    // Call this only after a successful stamp: replyLen_ must be the text's length here, since a
    // leftover -1 would turn into a huge size_t and make the string constructor throw.
    orvotest::writeFile(tsr, std::string(reply_, static_cast<size_t>(replyLen_)));
    std::string der = dir_->file("reply.der");
    orvotest::run("openssl base64 -d -in '" + tsr + "' -out '" + der + "'");
    // With isDigest the data is the hex digest itself; otherwise it is the path of the stamped
    // file, which openssl hashes on its own.
    std::string what = isDigest ? "-digest " + data : "-data '" + data + "'";
    // The TSA's certificate is passed as -untrusted because an ordinary stamp does not carry it;
    // only the "withcerts" user gets the chain inside the token.
    return orvotest::run("openssl ts -verify -in '" + der + "' " + what + " -CAfile '" + orvotest::pki("chain.pem") +
                             "' -untrusted '" + orvotest::pki("tsa.pem") + "'",
                         true)
        .output;
  }

  static orvotest::TempDir* dir_;
  static tsapeer::TsaService* tsa_;
  std::string doc_;
  char reply_[4096];
  long replyLen_ = -1;
};

orvotest::TempDir* KvTsaTest::dir_ = nullptr;
tsapeer::TsaService* KvTsaTest::tsa_ = nullptr;

std::string sha256Hex(const std::string& path) {
  // Room for the 64 hex digits of a SHA-256 digest and the closing zero.
  char out[65] = {0};
  // A path with a null buffer hashes the file; a null path with a buffer and its length hashes
  // memory, as the buffer tests do.
  kvDigest(path.c_str(), nullptr, 0, "SHA256", out, "HEX");
  return out;
}

}  // namespace

// The first argument decides what null credentials do: with true, fUSER and fPSW are still written
// with nothing after the equals sign; with false, both fields are left out.
TEST(KvTimeStampForm, FieldsOrderAndEncoding) {
  EXPECT_EQ(kvsign::timeStampForm(true, "CONTA-MARCA", "mario", "0000000000000000000000000000000000000000", "pw"),
            "fTIPO=CONTA-MARCA&fUSER=mario&fHASH=0000000000000000000000000000000000000000&fSERIAL_NUMBER=0&fPSW=pw");
  EXPECT_EQ(kvsign::timeStampForm(true, "HASH-MARCA", nullptr, "ab", nullptr),
            "fTIPO=HASH-MARCA&fUSER=&fHASH=ab&fSERIAL_NUMBER=0&fPSW=");
  EXPECT_EQ(kvsign::timeStampForm(false, "HASH-MARCA", nullptr, "ab", nullptr),
            "fTIPO=HASH-MARCA&fHASH=ab&fSERIAL_NUMBER=0");
  EXPECT_EQ(kvsign::timeStampForm(false, "HASH-MARCA", "", "ab", ""),
            "fTIPO=HASH-MARCA&fUSER=&fHASH=ab&fSERIAL_NUMBER=0&fPSW=");
  // "&", "=", "%", "+" and blanks in an account cannot change the form.
  EXPECT_EQ(kvsign::timeStampForm(true, "HASH-MARCA", "a b", "ab", "p&s=w%+"),
            "fTIPO=HASH-MARCA&fUSER=a%20b&fHASH=ab&fSERIAL_NUMBER=0&fPSW=p%26s%3Dw%25%2B");
}

TEST(KvTimeStampForm, ServiceReplyCodes) {
  struct Case {
    const char* reply;
    bool hasErrno;
    // The service's number is raised by 3000, so 1300 becomes 4300 and 1100 becomes 4100. The
    // third and fourth rows show that ERRNO can be found, giving true, while the last code stays
    // as it was.
    unsigned long code;  // expected afterwards; 0x90000020 means left unchanged
  } cases[] = {{"ERRNO=1300\nDESCR=Errori nei parametri", true, 4300},
               {"ERRNO= 1100 DESCR=x", true, 4100},
               {"ERRNO=12 and nothing else", true, 0x90000020},
               {"DESCR=first ERRNO=1200", true, 0x90000020},
               {"MIIB...base64", false, 0x90000020}};
  for (const Case& c : cases) {
    char scratch[65];
    // Without this known failure, the 4300 or 4100 of an earlier row would still stand and "left
    // unchanged" could not be checked.
    kvDigest(nullptr, "a", 1, "no such digest", scratch, "HEX");  // leaves 0x90000020
    EXPECT_EQ(kvsign::examineServiceReply(c.reply), c.hasErrno) << c.reply;
    EXPECT_EQ(lastCode(), c.code) << c.reply;
  }
}

TEST_F(KvTsaTest, FileStampVerifiesAndFormIsAsSent) {
  ASSERT_EQ(mark("good"), 0) << reply_;
  // The length that comes back counts the characters without the closing zero.
  EXPECT_EQ(replyLen_, static_cast<long>(std::strlen(reply_)));
  EXPECT_NE(verifyReply(doc_).find("Verification: OK"), std::string::npos) << verifyReply(doc_);
  EXPECT_EQ(tsa_->lastBody(),
            "fTIPO=HASH-MARCA&fUSER=good&fHASH=" + sha256Hex(doc_) + "&fSERIAL_NUMBER=0&fPSW=secret");
  // The URL's own port and path, the form content type.
  EXPECT_EQ(tsa_->lastPath(), "/tsa/servlet\napplication/x-www-form-urlencoded\n");
}

TEST_F(KvTsaTest, HashStampOfABufferWithZeroBytes) {
  // The length is passed as 5 because strlen would stop at the inner zero and see just "ab"; a
  // stamp over those two bytes would fail the digest check below.
  const char data[] = "ab\0cd";
  ASSERT_EQ(kvMarkHash(tsa_->url().c_str(), data, 5, "good", "secret", "", "", "", "", reply_, &replyLen_), 0)
      << reply_;
  char digest[65] = {0};
  kvDigest(nullptr, data, 5, "SHA256", digest, "HEX");
  EXPECT_NE(verifyReply(digest, true).find("Verification: OK"), std::string::npos);
}

TEST_F(KvTsaTest, PasswordWithFormCharactersArrivesWhole) {
  tsa_->setPassword("p&ss=w%rd+ x");
  int rc = mark("good", "p&ss=w%rd+ x");
  // The password is put back before the assertion, since a failing ASSERT leaves the test at once
  // and the shared service would keep the odd password for the tests that follow.
  tsa_->setPassword("secret");
  ASSERT_EQ(rc, 0) << reply_;
  // Blank becomes %20 and plus becomes %2B: a bare plus would be read as a blank by a form
  // decoder, and a bare ampersand would end the field after "p".
  EXPECT_NE(tsa_->lastBody().find("&fPSW=p%26ss%3Dw%25rd%2B%20x"), std::string::npos) << tsa_->lastBody();
}

TEST_F(KvTsaTest, CreditReply) {
  char credit[255];
  // A length of 0 going in does not mean an empty buffer: the whole text of 43 characters still
  // comes back.
  long length = 0;
  ASSERT_EQ(kvGetMarksAvailibility(tsa_->url().c_str(), "good", "secret", "", "", "", "", credit, &length), 0);
  EXPECT_STREQ(credit, "Marche disponibili: 42\nMarche consumate: 8\n");
  EXPECT_EQ(length, static_cast<long>(std::strlen(credit)));
  EXPECT_EQ(tsa_->lastBody(),
            "fTIPO=CONTA-MARCA&fUSER=good&fHASH=0000000000000000000000000000000000000000&fSERIAL_NUMBER=0&fPSW=secret");
}

TEST_F(KvTsaTest, RepliesThatAreNotAStamp) {
  // The user name selects how the test service answers, so each row needs no other set-up.
  struct Case {
    const char* user;
    unsigned long code;
    const char* replyHas;
  } cases[] = {
      {"bad", 4300, "DESCR=Errori nei parametri"},       // the service's number is kept
      {"http500e", 4100, "DESCR=Errori di configurazione"},  // also behind an error status
      {"http500", 0x9000004A, "Internal Server Error"},  // an error page is never a stamp
      {"notb64", 0x9000006B, "base64"},
      {"reject", 0x90000069, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mark(c.user), -1) << c.user;
    EXPECT_EQ(lastCode(), c.code) << c.user << ": " << reply_;
    EXPECT_NE(std::string(reply_).find(c.replyHas), std::string::npos) << c.user << ": " << reply_;
  }
  char credit[255];
  long length = 0;
  // The credit call reports a refused account through the same mapped code as the stamp call does
  // for "bad".
  EXPECT_EQ(kvGetMarksAvailibility(tsa_->url().c_str(), "good", "wrong", "", "", "", "", credit, &length), -1);
  EXPECT_EQ(lastCode(), 4300u);
}

TEST_F(KvTsaTest, ReplyLongerThanTheBufferIsRefused) {
  // With the TSA's chain in the token the base64 reply passes 4096 bytes.
  EXPECT_EQ(mark("withcerts"), -1);
  EXPECT_EQ(lastCode(), 0x9000003Du);
  // A refused reply leaves length 0 and an empty text, so a caller cannot take a cut-off stamp for
  // a whole one.
  EXPECT_EQ(replyLen_, 0);
  EXPECT_EQ(reply_[0], '\0');
}

TEST_F(KvTsaTest, UntrustedServerIsRefusedWhateverStage) {
  kvSetHttpsTrustAnchors(nullptr);  // the system's CAs do not know the test CA
  for (const char* stage : {"", "SV", "ts", "PROD"}) {
    if (*stage) setenv("STAGE", stage, 1);
    EXPECT_EQ(mark("good"), -1) << "STAGE=" << stage;
    // The chain ends in a root the client does not know: the text names it.
    EXPECT_EQ(std::string(reply_).rfind("https error: Non è possibile confermare l'identità del computer HOST: \n"
                                        "Organization Orvo Test OrganizationalUnitName Certification Common Name "
                                        "Orvo Test Root CA Country IT Locality  State or Province  Not valid before ",
                                        0),
              0u)
        << "STAGE=" << stage << ": " << reply_;
    // Here the reply buffer carries the explanation and its length, unlike a time-out or a failed
    // connection, which leave the length at 0.
    EXPECT_EQ(replyLen_, static_cast<long>(std::strlen(reply_)));
  }
  unsetenv("STAGE");
}

TEST_F(KvTsaTest, SelfSignedServerIsRefused) {
  tsapeer::TsaService other(dir_->file("tsa-self"), true);
  ASSERT_GT(other.port(), 0);
  // mark() is tied to the shared service, so a call to another URL has to set the capacity itself.
  replyLen_ = sizeof reply_;
  EXPECT_EQ(kvMarkFile(other.url().c_str(), doc_.c_str(), "good", "secret", "", "", "", "", reply_, &replyLen_), -1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the text is left open.
  EXPECT_EQ(std::string(reply_).rfind("https error: ", 0), 0u) << reply_;
}

TEST_F(KvTsaTest, StalledServerEndsAtTheTimeOut) {
  kvSetHttpsTimeout(1500);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mark("stall"), -1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0) << "the call must end at the time-out";
  // The time-out is in milliseconds, so 1500 means 1.5 seconds. The lower bound, with a little
  // slack, proves that the call waited and did not fail at once for another reason.
  EXPECT_GE(seconds, 1.4);
  EXPECT_EQ(replyLen_, 0);
  EXPECT_STREQ(reply_, "");
}

TEST_F(KvTsaTest, NothingListening) {
  std::string url = "https://127.0.0.1:" + std::to_string(orvotest::freePort()) + "/tsa";
  replyLen_ = sizeof reply_;
  EXPECT_EQ(kvMarkFile(url.c_str(), doc_.c_str(), "good", "secret", "", "", "", "", reply_, &replyLen_), -1);
  EXPECT_EQ(replyLen_, 0);
  // A code of its own, and a text naming what failed and where; never the
  // generic text of code 0.
  EXPECT_EQ(lastCode(), 0x90000070u);
  EXPECT_STREQ(kvGetErrDescr(), "Servizio non raggiungibile: connessione non riuscita (127.0.0.1)");
  replyLen_ = sizeof reply_;
  // The .invalid domain is reserved and never resolves, so the call fails at the name lookup.
  EXPECT_EQ(kvMarkFile("https://tsa.nowhere.invalid/tsa", doc_.c_str(), "good", "secret", "", "", "", "", reply_,
                       &replyLen_),
            -1);
  EXPECT_EQ(lastCode(), 0x9000006Fu);
  EXPECT_STREQ(kvGetErrDescr(), "Servizio non raggiungibile: host sconosciuto (tsa.nowhere.invalid)");
  replyLen_ = sizeof reply_;
  EXPECT_EQ(kvMarkFile(tsa_->url().c_str(), dir_->file("missing").c_str(), "good", "secret", "", "", "", "", reply_,
                       &replyLen_),
            -1);
  EXPECT_EQ(lastCode(), 0x90000008u);
}

TEST_F(KvTsaTest, HandshakeThatNeverComesEndsAtTheTimeOut) {
  // A listener that takes connections (kernel backlog) and never speaks TLS.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0 from the zeroed structure, so the kernel picks a free one, and getsockname
  // below reads back which.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes connections for a listening socket without accept, so the client gets
  // past the TCP connect and is left waiting in the TLS handshake.
  ASSERT_EQ(listen(s, 4), 0);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/tsa";
  kvSetHttpsTimeout(1000);
  auto start = std::chrono::steady_clock::now();
  replyLen_ = sizeof reply_;
  EXPECT_EQ(kvMarkFile(url.c_str(), doc_.c_str(), "good", "secret", "", "", "", "", reply_, &replyLen_), -1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(s);
  EXPECT_LT(seconds, 8.0);
  EXPECT_EQ(replyLen_, 0);
}

TEST_F(KvTsaTest, ThroughTinyproxyWithBasicAuth) {
  tsapeer::Tinyproxy proxy(dir_->path(), tsa_->port(), "proxyuser", "proxypw");
  ASSERT_TRUE(orvotest::accepts(proxy.port()));
  std::string port = std::to_string(proxy.port());
  ASSERT_EQ(mark("good", "secret", "127.0.0.1", "proxyuser", "proxypw", port.c_str()), 0) << reply_;
  EXPECT_NE(verifyReply(doc_).find("Verification: OK"), std::string::npos);
  // The same proxy has just let the right password through, so this failure comes from the
  // credentials and not from the route.
  EXPECT_EQ(mark("good", "secret", "127.0.0.1", "proxyuser", "wrong", port.c_str()), -1);
  // A proxy host without a user is still the way out: this proxy then refuses.
  EXPECT_EQ(mark("good", "secret", "127.0.0.1", "", "", port.c_str()), -1);

  std::string out = dir_->file("via-proxy.bin");
  EXPECT_EQ(kvGet(tsa_->url("/file.bin").c_str(), "127.0.0.1", "proxyuser", "proxypw", port.c_str(), out.c_str()), 0);
  EXPECT_EQ(orvotest::readFile(out).size(), 256u * 64u);
}

TEST_F(KvTsaTest, DownloadIntoAFile) {
  std::string out = dir_->file("file.bin");
  ASSERT_EQ(kvGet(tsa_->url("/file.bin").c_str(), "", "", "", "", out.c_str()), 0);
  Bytes got = orvotest::readFile(out);
  ASSERT_EQ(got.size(), 256u * 64u);
  // The file repeats the values 0 to 255 sixty-four times, so byte 257 must be 1. A lost, doubled
  // or translated byte, zero and line ends included, shows at its position.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i % 256) << "byte " << i;

  // Known content goes in first to prove that a failed download leaves an existing target file
  // untouched.
  orvotest::writeFile(out, std::string("previous"));
  EXPECT_EQ(kvGet(tsa_->url("/missing").c_str(), "", "", "", "", out.c_str()), -1);  // 404
  Bytes kept = orvotest::readFile(out);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "previous");
  kvSetHttpsTrustAnchors(nullptr);
  EXPECT_EQ(kvGet(tsa_->url("/file.bin").c_str(), "", "", "", "", out.c_str()), -1);  // untrusted
}

TEST_F(KvTsaTest, RawExchangeHandsBackErrorPages) {
  char page[4096];
  long length = 0;
  std::string body = "fTIPO=HASH-MARCA&fUSER=http500&fHASH=00&fSERIAL_NUMBER=0&fPSW=x";
  // The result is -1 for the error status, yet the page's body is still delivered for the caller
  // to read.
  EXPECT_EQ(kvHTTPS("POST", tsa_->url().c_str(), nullptr, nullptr, body.c_str(), "", "", "", "", page, &length), -1);
  EXPECT_NE(std::string(page).find("Internal Server Error"), std::string::npos);
  body = "fTIPO=CONTA-MARCA&fUSER=good&fHASH=00&fSERIAL_NUMBER=0&fPSW=secret";
  length = sizeof page;
  EXPECT_EQ(kvHTTPS("POST", tsa_->url().c_str(), nullptr, nullptr, body.c_str(), "", "", "", "", page, &length), 0);
  EXPECT_EQ(length, static_cast<long>(std::strlen(page)));
}

TEST_F(KvTsaTest, ReplyCapacityComesFromTheCaller) {
  // A stamp whose token carries the TSA's certificates is longer than 4095
  // characters: it fits a 16 KiB buffer, and a 4096-byte one is refused with
  // nothing written past it.
  std::vector<char> big(16384, '\x5A');
  long length = static_cast<long>(big.size());
  ASSERT_EQ(kvMarkFile(tsa_->url().c_str(), doc_.c_str(), "withcerts", "secret", "", "", "", "", big.data(), &length),
            0)
      << lastCode();
  EXPECT_GT(length, 4095);
  EXPECT_EQ(length, static_cast<long>(std::strlen(big.data())));
  orvotest::writeFile(dir_->file("big.tsr"), std::string(big.data(), static_cast<size_t>(length)));
  // No -untrusted file is given here: the token brings the TSA's certificates itself. The && keeps
  // a failed decode from being followed by a verification.
  std::string out = orvotest::run("openssl base64 -d -in '" + dir_->file("big.tsr") + "' -out '" +
                                      dir_->file("big.der") + "' && openssl ts -verify -in '" + dir_->file("big.der") +
                                      "' -data '" + doc_ + "' -CAfile '" + orvotest::pki("chain.pem") + "'",
                                  true)
                        .output;
  EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;

  std::vector<char> small(8192, '\x5A');
  // Capacities of 0 and -1 are held to the same 4096 bytes as the explicit one. The buffer is
  // twice that size so that an overrun lands in memory the test owns and can inspect.
  for (long capacity : {0L, -1L, 4096L}) {
    length = capacity;
    EXPECT_EQ(kvMarkFile(tsa_->url().c_str(), doc_.c_str(), "withcerts", "secret", "", "", "", "", small.data(),
                         &length),
              -1)
        << capacity;
    EXPECT_EQ(lastCode(), 0x9000003Du) << capacity;
    for (size_t i = 4096; i < small.size(); ++i) ASSERT_EQ(small[i], '\x5A') << "written past 4096 bytes";
  }
  // The raw exchange and the counts take the capacity the same way.
  std::string body = "fTIPO=CONTA-MARCA&fUSER=good&fHASH=00&fSERIAL_NUMBER=0&fPSW=secret";
  char page[64];
  std::memset(page, 0x5A, sizeof page);
  length = 10;
  // The raw exchange fails when the reply does not fit, whereas the counts call below succeeds
  // with a shortened text.
  EXPECT_EQ(kvHTTPS("POST", tsa_->url().c_str(), nullptr, nullptr, body.c_str(), "", "", "", "", page, &length), -1);
  for (size_t i = 10; i < sizeof page; ++i) ASSERT_EQ(page[i], 0x5A);
  char credit[64];
  std::memset(credit, 0x5A, sizeof credit);
  length = 10;
  EXPECT_EQ(kvGetMarksAvailibility(tsa_->url().c_str(), "good", "secret", "", "", "", "", credit, &length), 0);
  // Ten bytes hold nine characters and the closing zero, which is why the text ends after "Marche
  // di".
  EXPECT_EQ(std::string(credit), "Marche di") << "cut at the caller's capacity";
  for (size_t i = 10; i < sizeof credit; ++i) ASSERT_EQ(credit[i], 0x5A);
}
