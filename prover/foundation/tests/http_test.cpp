// HTTP transfers against a scripted Python server, tinyproxy with Basic
// authorization and `openssl ocsp` as the responder.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "Buffer.h"
#include "BufferBytes.h"
#include "HTTP.h"
#include "Transport.h"
#include "transport_peers.h"

using orvotest::Bytes;
using orvotest::bytesOf;

namespace {

// Checks the HTTP client's results, bodies and outgoing requests against live local peers: a
// scripted server that logs requests, raw listener threads, tinyproxy and an openssl OCSP
// responder. Tests on the HttpPeer fixture fetch or send ca.der and often read the server's log as
// well, since a right body alone does not show which requests were made. The client's settings are
// shared by the whole process, so the fixture resets them around its tests, and tests outside it
// must restore what they change. A peer has to be listening before the client call, and peer
// threads are joined before their test ends.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The search resumes one character after a hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Settings are process-wide; each test starts and ends with none.
class HttpPeer : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test shares this server object
  // with another.
  peers::HttpServer server;
  Bytes der = orvotest::readFile(orvotest::pki("ca.der"));
  void SetUp() override {
    HTTP::setTimeout(5);
    HTTP::setVersion(1);
    HTTP::setAuthorization(nullptr, nullptr);
    HTTP::setProxy(nullptr, 0, nullptr, nullptr);
  }
  void TearDown() override {
    // SetUp clears the credentials and the proxy but also sets a timeout of 5, so the -1 has to
    // come after it.
    SetUp();
    HTTP::setTimeout(-1);
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") { return server.url(path, host); }
};

}  // namespace

TEST_F(HttpPeer, GetFollowsRedirectsAndLinks) {
  struct {
    const char* path;
    bool ok;
    const char* request;  // a request the server must have seen
  } cases[] = {
      {"/der", true, "GET /der"},
      {"/b64", true, "GET /b64"},                   // Base64 text body, decoded
      {"/redirect", true, "GET /der"},              // 302 with Location
      {"/redirect200", true, "GET /der"},           // Location with status 200
      {"/dir", true, "GET /dir/ca.crl"},            // relative HTML link
      {"/abs", true, "GET /x.crl"},                 // absolute-path HTML link
      {"/hops/9", true, "GET /hops/0"},             // ten redirects
      {"/hops/10", false, "GET /hops/1"},           // eleven: stopped
      {"/mailto", false, "GET /mailto"},
      {"/nothing", false, "GET /nothing"},          // 404
      {"/secret", false, "GET /secret"},            // 401 without credentials
      {"/notb64", false, "GET /notb64"},
      {"/huge", false, "GET /huge"},                // announces ~2 GiB: refused
      {"/short", false, "GET /short"},              // DER cut short
  };
  for (auto& c : cases) {
    Buffer got;
    bool ok = HTTP::getDER(url(c.path).c_str(), &got);
    EXPECT_EQ(c.ok, ok) << c.path;
    if (c.ok && ok) {
      EXPECT_TRUE(der == bytesOf(got)) << c.path << ": body differs from ca.der";
    }
    // The added blank ends the path. Without it "GET /hops/1" would already match the first
    // request, "GET /hops/10", and prove nothing about the redirects.
    EXPECT_NE(std::string::npos, server.log().find(std::string(c.request) + " ")) << c.path << "\n" << server.log();
  }
}

TEST_F(HttpPeer, RedirectLoopStops) {
  Buffer got;
  EXPECT_FALSE(HTTP::getDER(url("/loop").c_str(), &got));
  // One original request plus one for each redirect allowed; the exact count catches a client that
  // stops too early as well as one that stops too late.
  EXPECT_EQ(1 + HTTP::MAX_REDIRECTS, count(server.log(), "GET /loop ")) << server.log();
}

TEST_F(HttpPeer, LastModified) {
  char* t = HTTP::getTimeStamp(url("/der").c_str(), nullptr);
  EXPECT_STREQ("tue, 22 oct 2013 10:15:00 gmt", t);
  // The caller owns the returned text and releases it with delete[].
  delete[] t;
  t = HTTP::getTimeStamp(url("/nolm").c_str(), nullptr);
  // A reply without a date is told apart from a failed one: /nolm yields a stamp one second after
  // the Unix epoch, /nothing yields null.
  EXPECT_STREQ("thu, 01 jan 1970 00:00:01 gmt", t);
  delete[] t;
  EXPECT_EQ(nullptr, HTTP::getTimeStamp(url("/nothing").c_str(), nullptr));
  Buffer got;
  char* when = nullptr;
  ASSERT_TRUE(HTTP::getDERAndTimeStamp(url("/redirect").c_str(), &got, &when));
  EXPECT_STREQ("tue, 22 oct 2013 10:15:00 gmt", when);
  delete[] when;
  // A non-null start value makes the check below prove that the failing call itself cleared the
  // pointer. It points to no object and must not be deleted.
  when = reinterpret_cast<char*>(1);
  EXPECT_FALSE(HTTP::getDERAndTimeStamp(url("/nothing").c_str(), &got, &when));
  EXPECT_EQ(nullptr, when);
}

TEST_F(HttpPeer, CredentialsStayWithTheirHost) {
  ASSERT_EQ(0xFF, HTTP::setAuthorization("alice", "s3cret"));
  Buffer got;
  EXPECT_TRUE(HTTP::getDER(url("/secret").c_str(), &got));
  EXPECT_TRUE(HTTP::getDER(url("/tosecret-samehost").c_str(), &got));
  // Redirected to another host name: no Authorization line there, so 401.
  EXPECT_FALSE(HTTP::getDER(url("/tosecret-otherhost").c_str(), &got));
  std::string log = server.log();
  // The first request did carry credentials, so their absence from the last one is due to the
  // change of host.
  EXPECT_NE(std::string::npos, log.find("GET /tosecret-otherhost auth=Basic ")) << log;
  // The pattern is tied to the end of the log, so it picks the request made after the redirect and
  // not the earlier /secret requests, which were sent with credentials.
  std::regex lastSecret("GET /secret auth=(\\S+)\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, lastSecret)) << log;
  EXPECT_EQ("-", m[1].str()) << "credentials were sent to the other host";
}

TEST_F(HttpPeer, ContentLengthEndsAKeepAliveBody) {
  // With the fixture's 5 seconds, a read that ran into the timeout could still finish under the
  // 6-second limit below; 30 seconds makes such a wait show.
  HTTP::setTimeout(30);
  auto start = std::chrono::steady_clock::now();
  Buffer got;
  EXPECT_TRUE(HTTP::getDER(url("/b64-keepalive").c_str(), &got));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(der == bytesOf(got));
  EXPECT_LT(seconds, 6.0) << "the read waited for the server to close instead of stopping at Content-Length";
}

TEST_F(HttpPeer, ControlBytesNeverReachTheServer) {
  Buffer got;
  // %0d%0a stands for CR LF, which, if decoded into the request, would start a header line of its
  // own.
  EXPECT_FALSE(HTTP::getDER(url("/der%0d%0aX-Injected:%20yes").c_str(), &got));
  EXPECT_EQ(10, HTTP::postDER(url("/echo%0aX: y").c_str(), "application/ocsp-request", der.data(),
                              static_cast<unsigned>(der.size()), nullptr));
  // Both URLs contain a capital X, so finding none in the log shows that neither request arrived,
  // in whatever form.
  EXPECT_EQ(std::string::npos, server.log().find("X")) << server.log();
}

TEST_F(HttpPeer, PostAndPut) {
  Buffer resp;
  EXPECT_EQ(200, HTTP::postDER(url("/echo?q=1").c_str(), "application/ocsp-request", der.data(),
                               static_cast<unsigned>(der.size()), &resp));
  EXPECT_TRUE(der == bytesOf(resp)) << "the echoed DER body";
  // The log is searched for the first 64 bytes in lower-case hex, so ca.der must be at least that
  // long; the echo above covers the whole body.
  EXPECT_NE(std::string::npos, server.log().find("POST /echo?q=1 auth=- ctype=application/ocsp-request body=" +
                                                 lower(orvotest::hex(Bytes(der.begin(), der.begin() + 64), ""))))
      << server.log();
  // 301 is followed, 302 and 404 are returned.
  EXPECT_EQ(200, HTTP::postDER(url("/moved").c_str(), "application/ocsp-request", der.data(),
                               static_cast<unsigned>(der.size()), &resp));
  EXPECT_TRUE(der == bytesOf(resp));
  EXPECT_EQ(302, HTTP::postDER(url("/found").c_str(), der.data(), static_cast<unsigned>(der.size())));
  EXPECT_EQ(404, HTTP::postDER(url("/nothing").c_str(), der.data(), static_cast<unsigned>(der.size())));
  EXPECT_EQ(200, HTTP::postDER(url("/html").c_str(), "text/plain", der.data(), 4, &resp));
  EXPECT_EQ(200, HTTP::putDER(url("/echo").c_str(), "application/pkix-crl", der.data(),
                              static_cast<unsigned>(der.size())));
  EXPECT_NE(std::string::npos, server.log().find("PUT /echo auth=- ctype=application/pkix-crl"));
  // Results below 100 cannot be mistaken for an HTTP status: 10 is expected for a URL that is
  // refused, 11 when no reply could be had. Names under .invalid are reserved and do not resolve.
  EXPECT_EQ(10, HTTP::postDER("ftp://127.0.0.1/x", der.data(), 1));
  EXPECT_EQ(11, HTTP::postDER(url("/x", "no-such-host.invalid").c_str(), der.data(), 1));
}

TEST_F(HttpPeer, UploadSendsTheAnnouncedLength) {
  // The cast gives both list elements the type const char*; a bare nullptr would keep the compiler
  // from deducing the list's type.
  for (const char* file : {static_cast<const char*>(nullptr), "/var/crl/ca.crl"}) {
    EXPECT_EQ(200, HTTP::uploadDER(url("/upload").c_str(), "crlfile", der.data(), static_cast<unsigned>(der.size()),
                                   "path", file));
    int expected = HTTP::getRFC1867Len("crlfile", static_cast<unsigned>(der.size()), "path", file);
    // The hex is ASCII for --signaCRL and CR LF, the delimiter line that opens a multipart body
    // with this boundary.
    EXPECT_NE(std::string::npos,
              server.log().find("ctype=multipart/form-data; boundary=signaCRL body=2d2d7369676e6143524c0d0a"))
        << server.log();
    EXPECT_NE(std::string::npos, server.log().find(" len=" + std::to_string(expected) + "\n")) << server.log();
  }
}

TEST(HttpVersion11, ExpectContinueAndKeepAlive) {
  peers::HttpServer server(true);
  Bytes der = orvotest::readFile(orvotest::pki("ca.der"));
  HTTP::setTimeout(5);
  HTTP::setVersion(2);
  Buffer resp;
  EXPECT_EQ(200, HTTP::postDER(server.url("/echo").c_str(), "application/ocsp-request", der.data(),
                               static_cast<unsigned>(der.size()), &resp));
  EXPECT_TRUE(der == bytesOf(resp)) << "body sent after 100 Continue and echoed";
  Buffer got;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(HTTP::getDER(server.url("/redirect").c_str(), &got));
  EXPECT_TRUE(der == bytesOf(got));
  // The limit lies below the 5-second timeout, so a read that ended only by timing out fails here.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.0)
      << "an HTTP/1.1 server keeps the connection: the DER length ends the read";
  // This test does not use the fixture, so it has to put the shared settings back itself.
  HTTP::setVersion(1);
  HTTP::setTimeout(-1);
}

TEST(HttpScripted, NoHeaderLineIsEleven) {
  orvotest::Listener l;
  std::thread peer([&] {
    int s = l.acceptOne();
    // The peer sends nothing. The pause of 0.1 seconds gives the client time to send its request,
    // so the close comes while it waits for a status line.
    usleep(100000);
    close(s);
  });
  HTTP::setTimeout(5);
  unsigned char d[1] = {0x30};
  EXPECT_EQ(11, HTTP::postDER(("http://127.0.0.1:" + std::to_string(l.port()) + "/").c_str(), d, 1));
  // The thread uses the listener by reference, and destroying a std::thread that is still joinable
  // ends the process, so the join must come first.
  peer.join();
  HTTP::setTimeout(-1);
}

TEST(HttpScripted, EndlessHeaderIsCutOff) {
  orvotest::Listener l;
  std::thread peer([&] {
    int s = l.acceptOne();
    peers::writeAll(s, "HTTP/1.0 200 OK\r\n");
    std::string junk(1000, 'x');
    // About 101,000 bytes of header lines (100 times 1,010) and no blank line, so the header block
    // never ends properly.
    for (int i = 0; i < 100; ++i) peers::writeAll(s, "X-Junk: " + junk + "\r\n");
    close(s);
  });
  HTTP::setTimeout(5);
  Buffer got;
  EXPECT_FALSE(HTTP::getDER(("http://127.0.0.1:" + std::to_string(l.port()) + "/").c_str(), &got));
  peer.join();
  HTTP::setTimeout(-1);
}

TEST_F(HttpPeer, ThroughTinyproxyWithBasicAuth) {
  orvotest::TempDir dir;
  int port = orvotest::freePort();
  orvotest::writeFile(dir.file("tinyproxy.conf"), "Port " + std::to_string(port) +
                                                      "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 10\n"
                                                      "BasicAuth puser ppass\nLogLevel Info\nMaxClients 10\n");
  orvotest::Process proxy({"tinyproxy", "-d", "-c", dir.file("tinyproxy.conf")}, dir.file("tinyproxy.log"));
  // The proxy starts as a separate process, so the test waits for its port before sending anything
  // through it.
  orvotest::waitForPort(port, "tinyproxy");

  ASSERT_EQ(0xFF, HTTP::setProxy("127.0.0.1", port, "puser", "ppass"));
  Buffer got;
  // The log is read only on failure, because GoogleTest evaluates the streamed message only then.
  EXPECT_TRUE(HTTP::getDER(url("/redirect").c_str(), &got)) << orvotest::run("cat " + dir.file("tinyproxy.log")).output;
  EXPECT_TRUE(der == bytesOf(got));
  Buffer resp;
  EXPECT_EQ(200, HTTP::postDER(url("/moved").c_str(), "application/ocsp-request", der.data(),
                               static_cast<unsigned>(der.size()), &resp));
  EXPECT_TRUE(der == bytesOf(resp));
  // One POST to /moved and one to /echo add up to 2; a body sent again would raise the sum.
  EXPECT_EQ(2, count(server.log(), "POST /moved ") + count(server.log(), "POST /echo ")) << server.log();

  // tinyproxy answers a wrong password with 401 (a missing one with 407).
  ASSERT_EQ(0xFF, HTTP::setProxy("127.0.0.1", port, "puser", "wrong"));
  EXPECT_FALSE(HTTP::getDER(url("/der").c_str(), &got));
  EXPECT_EQ(401, HTTP::postDER(url("/echo").c_str(), der.data(), static_cast<unsigned>(der.size())));
  ASSERT_EQ(0xFF, HTTP::setProxy("127.0.0.1", port, nullptr, nullptr));
  EXPECT_EQ(407, HTTP::postDER(url("/echo").c_str(), der.data(), static_cast<unsigned>(der.size())));
}

TEST(HttpOcsp, OpensslResponderAnswersADerPost) {
  orvotest::TempDir dir;
  std::string pki = orvotest::pki();
  // Given no responder address, openssl only builds the request and writes it to req.der; the HTTP
  // client under test does the sending.
  auto r = orvotest::run("cd '" + dir.path() + "' && openssl ocsp -issuer '" + pki + "/ca.pem' -cert '" + pki +
                             "/signer.pem' -no_nonce -reqout req.der",
                         true);
  ASSERT_EQ(0, r.status) << r.output;
  Bytes req = orvotest::readFile(dir.file("req.der"));
  int port = orvotest::freePort();
  orvotest::Process ocsp({"openssl", "ocsp", "-index", pki + "/index.txt", "-port", std::to_string(port), "-rsigner",
                       pki + "/ocsp.pem", "-rkey", pki + "/ocsp.key", "-CA", pki + "/ca.pem", "-nmin", "5",
                       "-ignore_err"},
                      dir.file("ocsp.log"));
  // Readiness is read from the log, so no trial connection reaches the responder before the real
  // request.
  peers::waitForLog(dir.file("ocsp.log"), "waiting for OCSP client connections", "openssl ocsp");
  HTTP::setTimeout(10);
  Buffer resp;
  int status = HTTP::postDER(("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), "application/ocsp-request",
                             req.data(), static_cast<unsigned>(req.size()), &resp);
  // Restored before the checks, so the setting does not leak into later tests whatever their
  // outcome.
  HTTP::setTimeout(-1);
  EXPECT_EQ(200, status);
  orvotest::writeFile(dir.file("resp.der"), bytesOf(resp));
  r = orvotest::run("openssl ocsp -respin '" + dir.file("resp.der") + "' -resp_text -noverify", true);
  // The response status only says that the responder answered; the certificate's own state is a
  // separate field, checked next. With -noverify the signature is not part of this test.
  EXPECT_NE(std::string::npos, r.output.find("OCSP Response Status: successful")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Cert Status: good")) << r.output;
}
