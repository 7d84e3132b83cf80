// URL splitting and decoding, settings, the fixed HTTPS failures, and the body
// reader on replies fed through a socket pair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Buffer.h"
#include "BufferBytes.h"
#include "HTTP.h"
#include "Transport.h"
#include "transport_fuzzer_common.h"

namespace {
struct Parsed {
  bool ok;
  unsigned char scheme = 0;
  std::string host, path, query;
  int port = 0;
  bool hasPath = false;
};
Parsed parse(const char* url) {
  Parsed p;
  char* host = nullptr;
  char* path = nullptr;
  const char* query = nullptr;
  p.ok = HTTP::parseURL(url, &p.scheme, &host, &p.port, &path, &query);
  if (host) p.host = host;
  if (path) {
    p.path = path;
    p.hasPath = true;
  }
  if (query) p.query = query;
  delete[] host;
  delete[] path;
  return p;
}
}  // namespace

TEST(HttpUrl, SplitsAndDecodes) {
  struct {
    const char* url;
    unsigned char scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
  } cases[] = {
      {"http://host:8080/a%20b+c?x=1", 1, "host", 8080, "/a b c", "?x=1"},
      {"ldap://dir/cn=ca?certificateRevocationList", 2, "dir", 389, "cn=ca", "?certificateRevocationList"},
      {"https://secure.example/crl", 3, "secure.example", 443, "/crl", ""},
      {"http://host/dir+", 1, "host", 80, "/dir ", ""},
      {"http://host", 1, "host", 80, nullptr, ""},
      {"http://host/a%0d%0Db", 1, "host", 80, "/ab", ""},   // escaped CR is dropped, as before
      {"http://host/x:y", 1, "host", 80, "/x:y", ""},        // a colon in the path is no port
  };
  for (auto& c : cases) {
    Parsed p = parse(c.url);
    ASSERT_TRUE(p.ok) << c.url;
    EXPECT_EQ(c.scheme, p.scheme) << c.url;
    EXPECT_EQ(c.host, p.host) << c.url;
    EXPECT_EQ(c.port, p.port) << c.url;
    EXPECT_EQ(c.path != nullptr, p.hasPath) << c.url;
    if (c.path) {
      EXPECT_EQ(c.path, p.path) << c.url;
    }
    EXPECT_EQ(c.query, p.query) << c.url;
  }
}

TEST(HttpUrl, RefusesWhatWouldReachTheRequestLine) {
  const char* refused[] = {
      "ftp://host/x",
      "http://host/a%0aHost:%20evil",  // an escaped line feed
      "http://host/a%00b",             // a zero byte
      "http://host/a%",                // '%' without digits gives a zero byte
      "http://host/a\r\nX: y",         // raw control bytes
      "http://host/a%7f",
      "http://host/%41%4",             // one digit: the control byte 0x04
      "http://ho\tst/x",
      "http://:80/x",
      "http://host:99999/x",
      "http://host:/x",
      "http://user:pw@host/x",
      " http://host/x",
  };
  for (const char* url : refused) EXPECT_FALSE(parse(url).ok) << "accepted: " << url;
  EXPECT_EQ(nullptr, HTTP::cleanURL("http://h/a%0ab"));
  char* clean = HTTP::cleanURL("http://h/a%20b+c?x=%41");
  ASSERT_NE(nullptr, clean);
  EXPECT_STREQ("http://h/a b c?x=A", clean);
  delete[] clean;
}

TEST(HttpSettings, AuthorizationHeadersAndTheirFields) {
  char* h = HTTP::createBasicAuthHeader(0, "alice", "s3cret");
  EXPECT_STREQ("Authorization: Basic YWxpY2U6czNjcmV0", h);
  delete[] h;
  h = HTTP::createBasicAuthHeader(1, "u", "p");
  EXPECT_STREQ("Proxy-Authorization: Basic dTpw", h);
  delete[] h;
  EXPECT_EQ(nullptr, HTTP::createBasicAuthHeader(0, nullptr, "p"));

  EXPECT_EQ(0xFF, HTTP::setAuthorization("alice", "s3cret"));
  EXPECT_STREQ("Authorization: Basic YWxpY2U6czNjcmV0", HTTP::authHeader);
  std::string longPassword(60, 'p');  // the header would pass its 79 characters
  EXPECT_EQ(0, HTTP::setAuthorization("alice", longPassword.c_str()));
  EXPECT_STREQ("", HTTP::authHeader);
  EXPECT_EQ(0, HTTP::useAuthorization);

  EXPECT_EQ(0xFF, HTTP::setProxy("proxy", 3128, nullptr, nullptr));
  EXPECT_STREQ("", HTTP::proxyAuthHeader);
  EXPECT_EQ(0xFF, HTTP::setProxy("proxy", 3128, "u", "p"));
  EXPECT_STREQ("Proxy-Authorization: Basic dTpw", HTTP::proxyAuthHeader);
  EXPECT_EQ(0, HTTP::setProxy("proxy", 3128, "u", longPassword.c_str()));
  EXPECT_EQ(0, HTTP::proxyEnabled);
  EXPECT_EQ(0, HTTP::setProxy("proxy", 0, nullptr, nullptr));
  EXPECT_STREQ("", HTTP::proxyServer);
}

TEST(HttpSettings, UploadLengthMatchesTheFormula) {
  // 163 + form name + data + the "Content-length: %d\r\n" line without a file name;
  // 213 + form name, base, field name, file name, that line and data with one.
  std::string line = "Content-length: 1234\r\n";
  EXPECT_EQ(static_cast<int>(163 + 3 + 1234 + line.size()), HTTP::getRFC1867Len("crl", 1234, "f", nullptr));
  EXPECT_EQ(static_cast<int>(213 + 3 + strlen("/ca.crl") + 4 + strlen("/tmp/x/ca.crl") + line.size() + 1234),
            HTTP::getRFC1867Len("crl", 1234, "path", "/tmp/x/ca.crl"));
}

TEST(HttpsTest, FailsWithoutNetwork) {
  char* t = HTTPS::getTimeStamp("https://127.0.0.1:1/x", nullptr);
  EXPECT_STREQ("thu, 01 jan 1970 00:00:01 gmt", t);
  delete[] t;
  char* untouched = reinterpret_cast<char*>(0x1);
  EXPECT_FALSE(HTTPS::getDERAndTimeStamp("https://127.0.0.1:1/x", nullptr, &untouched));
  EXPECT_EQ(reinterpret_cast<char*>(0x1), untouched);
  unsigned char d[1] = {0};
  EXPECT_EQ(11, HTTPS::postDER("https://127.0.0.1:1/x", "application/ocsp-request", d, 1, nullptr));
  EXPECT_EQ(11, HTTPS::uploadDER("https://127.0.0.1:1/x", "f", d, 1, nullptr, nullptr));
  EXPECT_EQ(0xFF, HTTPS::setProxy("p", 8080, "u", "pw"));
  EXPECT_EQ(0xFF, HTTPS::useProxyAuthorization);
  EXPECT_EQ(0, HTTPS::setProxy(nullptr, 8080, "u", "pw"));
  EXPECT_EQ(0, HTTPS::useProxyAuthorization);
}

// Lengths a server announces (a DER header, Content-Length) bound the body only
// after its bytes come: a reply that announces up to the cap and sends a few
// bytes fails with a small buffer, one over the cap is refused unread.
TEST(HttpBody, AnnouncedLengthsDoNotSizeTheBody) {
  std::string big = "0\x83\x04\x93\xE0" + std::string(300000, 'x');  // a DER SEQUENCE of 300005 bytes
  struct Case {
    const char* what;
    std::string reply;
    bool ok;
    size_t bodyLen;
  } cases[] = {
      {"DER length just under the cap, 3 bytes sent",
       std::string("HTTP/1.0 200 OK\r\n\r\n0\x84\x07\xFF\xFF\xF0\x02\x01\x01", 28), false, 0},
      {"DER length over the cap", std::string("HTTP/1.0 200 OK\r\n\r\n0\x84\x08\x00\x00\x00\x02\x01\x01", 28),
       false, 0},
      {"Content-Length just under the cap, Base64 cut short",
       "HTTP/1.0 200 OK\r\nContent-Length: 134217000\r\n\r\nMIIBIjANBgkq", false, 0},
      {"Content-Length over the cap", "HTTP/1.0 200 OK\r\nContent-Length: 134217729\r\n\r\nMAMCAQE=", false, 0},
      {"a DER body of 300005 bytes", "HTTP/1.0 200 OK\r\n\r\n" + big, true, big.size()},
      {"Base64 by its Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nMAMCAQE=", true, 5},
  };
  for (const Case& c : cases) {
    FedTransport fed(reinterpret_cast<const uint8_t*>(c.reply.data()), c.reply.size());
    char lines[HTTP::HEADER_LINES][HTTP::LINE_SIZE];
    ASSERT_LT(0, HTTP::receiveHeaders(&fed.t, lines, HTTP::HEADER_LINES - 1)) << c.what;
    Buffer body;
    EXPECT_EQ(c.ok, HTTP::readDERBody(&fed.t, lines, &body, true)) << c.what;
    EXPECT_LE(body.getMaxSize(), 2 * c.reply.size() + Transport::RECEIVE_STEP) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(c.bodyLen, body.getWritePos()) << c.what;
    orvotest::Bytes got = orvotest::bytesOf(body);
    if (c.bodyLen == big.size()) {
      EXPECT_TRUE(std::string(got.begin(), got.end()) == big) << c.what;
    }
  }
}
