// SOCKS5 with username and password through a real microsocks on loopback.
#include <gtest/gtest.h>

#include "Buffer.h"
#include "HTTP.h"
#include "Transport.h"
#include "transport_peers.h"

namespace {

// The members are declared in the order they are needed: dir and port are initialised before proc,
// whose arguments use both. Destruction runs the other way, so proc goes before the folder that
// holds its log.
struct Microsocks {
  orvotest::TempDir dir;
  int port = orvotest::freePort();
  orvotest::Process proc;
  Microsocks()
      : proc({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "proxyuser", "-P", "proxy pass"},
             dir.file("microsocks.log")) {
    // Without this wait the first connection of a test could come before the proxy listens.
    orvotest::waitForPort(port, "microsocks");
  }
  std::string log() const { return orvotest::run("cat '" + dir.file("microsocks.log") + "'").output; }
};

// The proxy settings are process-wide: every test leaves them empty.
struct SocksSettings {
  SocksSettings(int port, const char* user, const char* password) {
    Transport::_setSOCKSServer("127.0.0.1", static_cast<unsigned short>(port), user, password);
    Transport::_clearNoSOCKS();  // loopback would otherwise be reached directly
  }
  // Runs on every way out of the scope, also when a failed ASSERT returns from the test early.
  ~SocksSettings() { Transport::_setSOCKSServer("", 0, nullptr, nullptr); }
};

}  // namespace

TEST(SocksPeer, HttpThroughMicrosocksWithPassword) {
  peers::HttpServer http;
  Microsocks socks;
  SocksSettings settings(socks.port, "proxyuser", "proxy pass");
  HTTP::setTimeout(5);

  // A dotted host (address type 1) and a name the proxy resolves (type 3).
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Buffer got;
    ASSERT_TRUE(HTTP::getDER(http.url("/der", host).c_str(), &got)) << "GET through the proxy to " << host;
    // toByteArray hands over an array the caller frees with delete[].
    unsigned char* bytes = nullptr;
    unsigned int n = 0;
    got.toByteArray(&bytes, &n);
    EXPECT_EQ(orvotest::readFile(orvotest::pki("ca.der")), orvotest::Bytes(bytes, bytes + n)) << host;
    delete[] bytes;
  }
  // The target's own log shows that the request arrived there.
  EXPECT_NE(std::string::npos, http.log().find("GET /der")) << http.log();

  Transport t;
  t.setTimeout(5);
  ASSERT_EQ(0, t.Connect("127.0.0.1", static_cast<unsigned short>(http.port)));
  char* peer = t.getPeer();
  EXPECT_STREQ("127.0.0.1", peer) << "the peer text is the proxy's address";
  delete[] peer;
  // The HTTP timeout is static too, so the 5 set above would carry over into later tests.
  HTTP::setTimeout(-1);
}

// Each case has its own block, so its settings are taken back before the next case sets others.
// The first two fail during the SOCKS handshake, so nothing has to listen on port 80. The third
// gets past the login and shows that Connect returns the proxy's reply code.
TEST(SocksPeer, WrongPasswordAndUnreachableTarget) {
  Microsocks socks;
  {
    SocksSettings settings(socks.port, "proxyuser", "wrong");
    Transport t;
    t.setTimeout(5);
    EXPECT_EQ(1, t.Connect("127.0.0.1", 80)) << "a refused login is 1";
    EXPECT_FALSE(t.isConnected());
  }
  {
    SocksSettings settings(socks.port, nullptr, nullptr);
    Transport t;
    t.setTimeout(5);
    EXPECT_EQ(1, t.Connect("127.0.0.1", 80)) << "the proxy wants a password: no acceptable method";
  }
  {
    SocksSettings settings(socks.port, "proxyuser", "proxy pass");
    Transport t;
    t.setTimeout(5);
    int closed = orvotest::freePort();
    EXPECT_EQ(5, t.Connect("127.0.0.1", static_cast<unsigned short>(closed)))
        << "reply code 5 (connection refused) for a closed port";
    EXPECT_FALSE(t.isConnected());
  }
}
