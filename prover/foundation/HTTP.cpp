/*
 * Fetches DER objects and their time stamps with GET, sends data with POST, PUT or a multipart
 * upload, and keeps proxy, login and version settings in static fields. getURL and sendRequest run
 * the exchange: split the URL, connect, send the request, read the header lines, and go round
 * again for a redirect. On success they leave a body that is not HTML unread, for readDERBody to
 * take from the same transport with the same header lines. Those lines are stored in lower case,
 * so text searched for in them must be lower case too. The HTTPS methods keep settings but
 * transfer nothing.
 */
#include "HTTP.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Base64.h"
#include "Buffer.h"
#include "Transport.h"

// -1 leaves the transport's own time-out in place; makeTransport applies other values.
int HTTP::timeout = -1;
// 1 selects HTTP/1.0, where a body follows its headers at once; other values select HTTP/1.1 and
// the 100-continue step of sendRequest.
unsigned char HTTP::version = 1;
unsigned char HTTP::useAuthorization = 0;
char HTTP::authHeader[HTTP::AUTH_SIZE];
unsigned char HTTP::proxyEnabled = 0;
char HTTP::proxyServer[HTTP::SERVER_SIZE];
int HTTP::proxyPort = 0;
char HTTP::proxyAuthHeader[HTTP::AUTH_SIZE];

namespace {

// Lower case like the received header lines, so a caller gets the same form with or without a
// Last-Modified line.
const char* const EPOCH_TEXT = "thu, 01 jan 1970 00:00:01 gmt";

char* newText(const std::string& s) {
  char* c = new char[s.size() + 1];
  memcpy(c, s.c_str(), s.size() + 1);
  return c;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' is a space, %XY a byte; an escaped carriage return is dropped. URLs come
// from certificates: a control byte, raw or escaped, would end up in the request
// line, so it makes the whole URL unusable.
bool decodeText(const char* p, const char* end, std::string& out) {
  out.clear();
  while (p < end) {
    char c = *p++;
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two digits make a byte: %2F gives 2 * 16 + 15 = 47, a '/'. A single digit gives at most
      // 15, so it is refused below as a control byte, except %D, which is dropped like %0D.
      int v = 0, digits = 0;
      while (digits < 2 && p < end && hexValue(*p) >= 0) {
        v = v * 16 + hexValue(*p++);
        ++digits;
      }
      if (digits == 0) return false;  // a '%' without digits would give a zero byte
      // Must stay ahead of the control test, which would refuse 0x0D.
      if (v == 0x0D) continue;
      if (isControl(static_cast<unsigned char>(v))) return false;
      out += static_cast<char>(v);
    } else {
      if (isControl(static_cast<unsigned char>(c))) return false;
      out += c;
    }
  }
  return true;
}

// query is not a copy: it is valid only while the text given to splitURL lives unchanged.
struct URLParts {
  unsigned char scheme = 0;
  std::string host;
  int port = 0;
  bool hasPath = false;
  std::string path;          // decoded
  const char* query = nullptr;  // into the parsed text, at its '?'
};

bool splitURL(const char* url, URLParts& u) {
  if (!url) return false;
  // The whole text is tested, not only the path, because the query, or the full URL when a proxy
  // is used, goes into the request line undecoded.
  for (const char* p = url; *p; ++p)
    if (isControl(static_cast<unsigned char>(*p))) return false;
  const char* p;
  if (strncmp(url, "http://", 7) == 0) {
    u.scheme = 1;
    u.port = 80;
    p = url + 7;
  } else if (strncmp(url, "ldap://", 7) == 0) {
    u.scheme = 2;
    u.port = 389;
    p = url + 7;
  } else if (strncmp(url, "https://", 8) == 0) {
    u.scheme = 3;
    u.port = 443;
    p = url + 8;
  } else {
    return false;
  }
  const char* slash = strchr(p, '/');
  const char* hostEnd = slash ? slash : p + strlen(p);
  // The search stops at the first slash, so a colon inside the path is not taken for a port.
  const char* colon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(hostEnd - p)));
  if (colon) {
    u.host.assign(p, colon);
    const char* d = colon + 1;
    // At most five digits keep port at 99999 or less, so it cannot overflow before the range test.
    if (d == hostEnd || hostEnd - d > 5) return false;
    int port = 0;
    for (; d < hostEnd; ++d) {
      if (*d < '0' || *d > '9') return false;
      port = port * 10 + (*d - '0');
    }
    if (port < 1 || port > 65535) return false;
    u.port = port;
  } else {
    u.host.assign(p, hostEnd);
  }
  if (u.host.empty()) return false;
  for (char c : u.host)
    if (c == ' ' || c == '@') return false;
  if (!slash) return true;
  u.hasPath = true;
  const char* start = u.scheme == 2 ? slash + 1 : slash;
  const char* q = strchr(slash, '?');
  const char* end = q ? q : slash + strlen(slash);
  if (start > end) start = end;
  u.query = q;
  return decodeText(start, end, u.path);
}

// The defaults stand when a line is absent. A length of -1 makes readBody go on to the end of the
// connection, which differs from an announced 0.
struct HeaderScan {
  int status = 200;
  bool html = false;
  long long length = -1;  // no Content-Length
  bool hasLocation = false;
  std::string location;
};

// Reads the status, the HTML mark, the length and a redirect target from the
// received header lines (lower-cased). With stopEarly the scan ends at the line
// where both an HTML mark and a non-zero length have been seen.
HeaderScan scanHeaders(char (*lines)[HTTP::LINE_SIZE], bool stopEarly) {
  HeaderScan s;
  for (int i = 0; i < HTTP::HEADER_LINES - 1 && lines[i][0]; ++i) {
    const char* line = lines[i];
    const char* p;
    if ((p = strstr(line, "http/1")) != nullptr) {
      const char* sp = strchr(p, ' ');
      if (sp) {
        while (*sp == ' ') ++sp;
        s.status = atoi(sp);
      }
    }
    if ((p = strstr(line, "content-type:")) != nullptr && strstr(p + 13, "text/html")) s.html = true;
    if ((p = strstr(line, "content-length:")) != nullptr) {
      p += 15;
      while (*p == ' ' || *p == '\t') ++p;
      long long v = 0;
      bool any = false;
      for (; *p >= '0' && *p <= '9'; ++p) {
        any = true;
        // Digits no longer count once v has passed 16 times the cap. That keeps v from
        // overflowing, and the value is still large enough for the readers to refuse it.
        if (v <= static_cast<long long>(HTTP::MAX_BODY) * 16) v = v * 10 + (*p - '0');
      }
      if (any) s.length = v;
    }
    if ((p = strstr(line, "location:")) != nullptr) {
      const char* rest = p + 9;
      const char* last = nullptr;
      for (const char* q = strstr(rest, "http:"); q; q = strstr(q + 1, "http:")) last = q;
      // A value without "http:", such as an https URL, is kept as sent without its outer blanks;
      // the callers' scheme test then refuses it.
      if (!last) {
        last = rest;
        while (*last == ' ' || *last == '\t') ++last;
      }
      s.hasLocation = true;
      s.location = last;
      while (!s.location.empty() && (s.location.back() == ' ' || s.location.back() == '\t')) s.location.pop_back();
    }
    // A Location line further down is then not seen, and getURL goes by the link inside the page
    // instead.
    if (stopEarly && s.html && s.length > 0) break;
  }
  return s;
}

std::string lastModified(char (*lines)[HTTP::LINE_SIZE]) {
  for (int i = 0; i < HTTP::HEADER_LINES - 1 && lines[i][0]; ++i) {
    const char* p = strstr(lines[i], "last-modified:");
    if (p) {
      p += 14;
      while (*p == ' ') ++p;
      return p;
    }
  }
  return EPOCH_TEXT;
}

// Appends the body to b: exactly length bytes when a length is known, else up to
// the end of the connection (or its time-out). False when the length passes the
// cap or the bytes do not all come. The storage grows with the bytes received,
// never to an announced length up front.
bool readBody(Transport* t, Buffer* b, long long length) {
  const unsigned int chunk = 16384;
  if (length >= 0) {
    // The sum is made in 64 bits, so the bytes already in b plus the announced length cannot wrap
    // below the cap.
    if (length > static_cast<long long>(HTTP::MAX_BODY) ||
        static_cast<unsigned long long>(b->getWritePos()) + static_cast<unsigned long long>(length) >
            HTTP::MAX_BODY)
      return false;
    return t->receiveGrowing(b, static_cast<unsigned int>(length)) == 0;
  }
  for (;;) {
    if (b->getWritePos() >= HTTP::MAX_BODY) return false;
    unsigned int need = b->getWritePos() + chunk;
    if (b->getMaxSize() < need) {
      // Doubling, so that a long body is not copied again for every chunk.
      unsigned long long doubled = 2ull * b->getMaxSize();
      // The cap plus one chunk is the ceiling because need cannot pass it: the loop goes on only
      // while the write position is below MAX_BODY.
      if (doubled > HTTP::MAX_BODY + chunk) doubled = HTTP::MAX_BODY + chunk;
      b->enlarge(doubled > need ? static_cast<unsigned int>(doubled) : need);
    }
    if (t->Receive(b, chunk) != 0) return true;  // the peer closed (or went quiet)
  }
}

std::string versionText() { return HTTP::version == 1 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n"; }

// Each line carries its own line end and the result may be empty, so callers append it as it is.
// The proxy's credentials go out on every hop.
std::string authLines(bool sameHost) {
  std::string s;
  if (HTTP::proxyEnabled && HTTP::proxyAuthHeader[0]) s += std::string(HTTP::proxyAuthHeader) + "\r\n";
  // The server's credentials go only to the host they were given for: a
  // redirect or link to another host gets none.
  if (sameHost && HTTP::useAuthorization && HTTP::authHeader[0]) s += std::string(HTTP::authHeader) + "\r\n";
  return s;
}

// With a proxy the URL's own host and port are not used here; the callers then put the full URL in
// the request line so that the proxy knows the target.
bool connectTo(Transport* t, const URLParts& u) {
  if (HTTP::proxyEnabled)
    t->Connect(HTTP::proxyServer, static_cast<unsigned short>(HTTP::proxyPort));
  else
    t->Connect(u.host.c_str(), static_cast<unsigned short>(u.port));
  return t->isConnected();
}

bool sameServer(const URLParts& a, const URLParts& b) {
  return strcasecmp(a.host.c_str(), b.host.c_str()) == 0 && a.port == b.port;
}

void makeTransport(Transport& t) {
  if (HTTP::timeout != -1) t.setTimeout(HTTP::timeout);
}

// POST, PUT and the upload share this: the request, a 301 redirect, the
// optional 100-continue step and the discarded HTML body.
int sendRequest(const char* method, const std::string& contentTypeLine, bool uploadTarget, const char* url,
                char (*lines)[HTTP::LINE_SIZE], Transport* t, unsigned long bodyLen,
                const std::function<int(Transport*)>& sendBody) {
  // The result is 10 for a URL that cannot be used, 11 when there is no connection or no reply,
  // and otherwise the HTTP status.
  if (!url || strlen(url) >= static_cast<size_t>(HTTP::URL_SIZE)) return 10;
  std::string current = url;
  URLParts first;
  for (int hop = 0;; ++hop) {
    URLParts u;
    if (!splitURL(current.c_str(), u) || u.scheme != 1) return 10;
    // Only host and port of this copy are used later; its query pointer goes stale once current is
    // assigned again.
    if (hop == 0) first = u;
    if (!connectTo(t, u)) return 11;
    std::string target;
    // The proxy needs the full URL. A direct server gets the path, or "/" without one, and then
    // the query unless this is an upload.
    if (HTTP::proxyEnabled)
      target = current;
    else if (uploadTarget)
      target = u.hasPath ? u.path : "/";
    else
      target = (u.hasPath ? u.path : "/") + (u.query ? u.query : "");
    std::string req = std::string(method) + " " + target + versionText();
    req += "User-Agent: Mozilla/4.0 (compatible)\r\n";
    req += "Host: " + u.host + "\r\n";
    req += "Accept: */*\r\n";
    req += contentTypeLine;
    req += "Content-Length: " + std::to_string(bodyLen) + "\r\n";
    if (HTTP::version != 1) req += "Expect: 100-continue\r\n";
    req += authLines(sameServer(u, first));
    req += "\r\n";
    t->Send(req.data(), static_cast<unsigned>(req.size()));
    // HTTP/1.0 has no waiting step, so the body must go out before the reply is read. HTTP/1.1 has
    // announced that it waits, and sends the body only after status 100.
    if (HTTP::version == 1 && bodyLen) sendBody(t);
    HTTP::receiveHeaders(t, lines, HTTP::HEADER_LINES - 1);
    if (!lines[0][0]) {
      t->shutdownConnect();
      return 11;
    }
    HeaderScan s = scanHeaders(lines, false);
    // The redirect repeats the same method, and the body may be sent again, so sendBody must be
    // callable more than once.
    if (s.status == 301 && s.hasLocation) {
      t->shutdownConnect();
      // hop starts at 0: with a limit of 3, the fourth request is the last, and a further redirect
      // is reported to the caller as 301.
      if (hop + 1 > HTTP::MAX_REDIRECTS || s.location.size() >= static_cast<size_t>(HTTP::URL_SIZE)) return 301;
      current = s.location;
      continue;
    }
    int status = s.status;
    if (status != 100 && status != 200 && status != 201 && status != 204) return status;
    if (HTTP::version != 1 && status == 100) {
      sendBody(t);
      // This overwrites the lines of the 100 reply, so the caller finds the headers of the final
      // answer in lines.
      HTTP::receiveHeaders(t, lines, HTTP::HEADER_LINES - 1);
      if (!lines[0][0]) {
        t->shutdownConnect();
        return 11;
      }
      const char* p = strstr(lines[0], "http/1");
      status = 200;
      if (p && (p = strchr(p, ' ')) != nullptr) status = atoi(p + 1);
    }
    HeaderScan last = scanHeaders(lines, true);
    if (last.html) {
      Buffer discard;
      // The outcome does not matter: the status is already known and the page is thrown away.
      readBody(t, &discard, last.length);
    }
    return status;
  }
}

// The RFC 1867 form body, around the data bytes.
void rfc1867Parts(const char* formName, unsigned int len, const char* fieldName, const char* fileName,
                  std::string& head, std::string& tail) {
  std::string form = formName ? formName : "";
  // This boundary also stands in the Content-type line of uploadURL and in the tail below, so all
  // of them must change together. A part opens with two extra hyphens, and the closing line has
  // two more at its end.
  head = "--signaCRL\r\n";
  if (fileName) {
    const char* base = strrchr(fileName, '/');
    head += "Content-disposition: form-data; name=\"" + form + "\";filename=\"" + (base ? base : fileName) +
            "\"\r\n";
  } else {
    head += "Content-disposition: form-data; name=\"" + form + "\";filename=\"crl.crl\"\r\n";
  }
  head += "Content-type: application/pkix-crl\r\n";
  head += "Content-length: " + std::to_string(len) + "\r\n";
  head += "Content-Transfer-Encoding: binary\r\n\r\n";
  tail.clear();
  // With a file name, a second part named by fieldName carries that name as given; otherwise the
  // data part stands alone.
  if (fileName) {
    tail += "\r\n--signaCRL\r\n";
    tail += std::string("Content-disposition: form-data; name=\"") + (fieldName ? fieldName : "") + "\"\r\n\r\n";
    tail += fileName;
  }
  tail += "\r\n--signaCRL--\r\n\r\n";
}

}  // namespace

// ---- settings ------------------------------------------------------------------

char* HTTP::createBasicAuthHeader(unsigned char proxy, const char* user, const char* password) {
  if (!user || !password) return nullptr;
  // User "a" with password "b" gives "a:b", which is "YTpi" in Base64. The finished line has no
  // line end, and the caller owns it.
  std::string pair = std::string(user) + ":" + password;
  char* b64 = Base64::encode(reinterpret_cast<const unsigned char*>(pair.data()), static_cast<unsigned>(pair.size()));
  if (!b64) return nullptr;
  std::string line = std::string(proxy ? "Proxy-Authorization: Basic " : "Authorization: Basic ") + b64;
  delete[] b64;
  return newText(line);
}

// Returns 0xFF when the credentials are stored and 0 when not; a null user or password therefore
// switches authorization off.
unsigned char HTTP::setAuthorization(const char* user, const char* password) {
  char* header = createBasicAuthHeader(0, user, password);
  // The header line has a field of its own: one that does not fit is refused.
  if (header && strlen(header) < static_cast<size_t>(AUTH_SIZE)) {
    strcpy(authHeader, header);
    useAuthorization = 0xFF;
  } else {
    authHeader[0] = 0;
    useAuthorization = 0;
  }
  delete[] header;
  return useAuthorization;
}

// The old settings are cleared first and proxyEnabled is set last, so a refused call leaves no
// proxy in force and later connections go straight to the server.
unsigned char HTTP::setProxy(const char* host, int port, const char* user, const char* password) {
  proxyServer[0] = 0;
  proxyPort = 0;
  proxyAuthHeader[0] = 0;
  proxyEnabled = 0;
  if (!host || port <= 0 || port > 65535 || strlen(host) >= static_cast<size_t>(SERVER_SIZE)) return 0;
  // A null header is no error here: without a user and password the proxy is used without a login.
  char* header = createBasicAuthHeader(1, user, password);
  if (header && strlen(header) >= static_cast<size_t>(AUTH_SIZE)) {
    delete[] header;
    return 0;
  }
  strcpy(proxyServer, host);
  proxyPort = port;
  if (header) strcpy(proxyAuthHeader, header);
  delete[] header;
  proxyEnabled = 0xFF;
  return proxyEnabled;
}

// ---- URLs ----------------------------------------------------------------------

bool HTTP::parseURL(const char* url, unsigned char* scheme, char** host, int* port, char** path,
                    const char** query) {
  // The pointers are nulled before parsing, so a caller may delete[] host and path even after a
  // failure.
  if (host) *host = nullptr;
  if (path) *path = nullptr;
  if (query) *query = nullptr;
  URLParts u;
  if (!splitURL(url, u)) return false;
  if (scheme) *scheme = u.scheme;
  if (host) *host = newText(u.host);
  if (port) *port = u.port;
  if (u.hasPath) {
    if (path) *path = newText(u.path);
    // Points into the caller's url, so it must not be deleted and lasts only as long as that text.
    if (query) *query = u.query;
  }
  return true;
}

bool HTTP::_parseURL(const char* url, char** host, int* port, char** path) {
  return parseURL(url, nullptr, host, port, path, nullptr);
}

bool HTTP::_parseURL(const char* url, char** host, int* port, char** path, const char** query) {
  return parseURL(url, nullptr, host, port, path, query);
}

// Decodes the text as a whole, without splitting it: "a+b%2Fc" gives "a b/c". The result is null
// when decodeText refuses the text.
char* HTTP::cleanURL(const char* url) {
  if (!url) return nullptr;
  std::string out;
  if (!decodeText(url, url + strlen(url), out)) return nullptr;
  return newText(out);
}

// ---- headers -------------------------------------------------------------------

int HTTP::receiveHeaders(Transport* t, char (*lines)[LINE_SIZE], int max) {
  // lines needs max + 1 slots: the extra one stays empty and ends the scans. Clearing them all
  // also removes what an earlier reply left.
  for (int i = 0; i <= max; ++i) memset(lines[i], 0, LINE_SIZE);
  int count = 0;
  char line[LINE_SIZE];
  int n = 0;
  bool continued = false;  // the last line was cut at the slot's size
  unsigned int total = 0;
  auto store = [&]() {
    // Lines beyond max are still read from the connection, because the body starts only after
    // them, but they are not kept.
    if (count < max) {
      memcpy(lines[count], line, static_cast<size_t>(n));
      lines[count][n] = 0;
      ++count;
    }
    n = 0;
  };
  for (;;) {
    char c;
    if (t->Receive(&c, 1) != 0) {
      // A line cut off by the end of the connection is kept. When nothing at all came, lines[0]
      // stays empty, which the callers take as no reply.
      if (n > 0) store();
      break;
    }
    // A peer that never ends its header block is cut off.
    if (++total > MAX_HEADER_BYTES) {
      // The callers test the first slot and not the count, so emptying it is what reports the
      // failure.
      memset(lines[0], 0, LINE_SIZE);
      return 0;
    }
    // Dropping it makes a line end the same way with or without a carriage return.
    if (c == '\r') continue;
    if (c == '\n') {
      if (n == 0) {
        // A line of exactly 79 characters is already stored when its line feed arrives, so n is 0
        // again. Without this flag that line feed would pass for the empty line, and the remaining
        // headers would be read as the body.
        if (continued) {
          continued = false;
          continue;
        }
        break;  // the empty line ends the block
      }
      store();
      continued = false;
      continue;
    }
    line[n++] = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // A longer line goes on in the next slot: 160 characters fill slots with 79, 79 and 2.
    if (n == LINE_SIZE - 1) {  // 79 characters and the terminator
      store();
      continued = true;
    } else {
      continued = false;
    }
  }
  return count;
}

// ---- GET -----------------------------------------------------------------------

bool HTTP::getURL(const char* url, char (*lines)[LINE_SIZE], Transport* t, Buffer*) {
  if (!url || strlen(url) >= static_cast<size_t>(URL_SIZE)) return false;
  std::string current = url;
  URLParts first;
  // Each pass is one request. A redirect and a link found in an HTML page both just set current
  // and go round again, so both count towards MAX_REDIRECTS.
  for (int hop = 0;; ++hop) {
    if (hop > MAX_REDIRECTS) return false;
    URLParts u;
    if (!splitURL(current.c_str(), u) || u.scheme != 1) return false;
    if (hop == 0) first = u;
    if (!connectTo(t, u)) return false;
    std::string req = "GET " + (proxyEnabled ? current : (u.hasPath ? u.path : std::string("/"))) + versionText();
    req += "User-Agent: Mozilla/4.0 (compatible)\r\n";
    req += "Accept: */*\r\n";
    req += "Host: " + u.host + "\r\n";
    req += "Connection: Keep-Alive\r\n";
    req += "Cache-control: no-cache\r\n";
    req += authLines(sameServer(u, first));
    req += "\r\n";
    t->Send(req.data(), static_cast<unsigned>(req.size()));
    receiveHeaders(t, lines, HEADER_LINES - 1);
    if (!lines[0][0]) {
      t->shutdownConnect();
      return false;
    }
    HeaderScan s = scanHeaders(lines, true);
    // Tested before the HTML branch, so the page that comes with such an error is not searched for
    // a link.
    if (s.status == 401 || s.status == 403 || s.status == 404 || s.status == 407) {
      t->shutdownConnect();
      return false;
    }
    if (s.hasLocation) {
      t->shutdownConnect();
      if (s.location.size() >= static_cast<size_t>(URL_SIZE)) return false;
      current = s.location;
      continue;
    }
    if (!s.html) return true;  // the body waits on the connection

    Buffer page;
    // The result is not tested: whatever part of the page arrived is searched, and a missing link
    // ends the attempt.
    readBody(t, &page, s.length);
    t->shutdownConnect();
    unsigned char* bytes = nullptr;
    unsigned int n = 0;
    page.toByteArray(&bytes, &n);
    std::string body(reinterpret_cast<char*>(bytes), n);
    delete[] bytes;
    size_t at = body.find("href=");
    if (at == std::string::npos) return false;
    // at + 5 steps past "href=". The link is what stands between the next two quote marks, of
    // either kind.
    size_t open = body.find_first_of("\"'", at + 5);
    if (open == std::string::npos) return false;
    size_t close = body.find_first_of("\"'", open + 1);
    if (close == std::string::npos) return false;
    std::string link = body.substr(open + 1, close - open - 1);
    if (link.compare(0, 7, "mailto:") == 0) return false;
    if (link.compare(0, 5, "http:") == 0) {
      current = link;
    } else if (!link.empty() && link[0] == '/') {
      size_t slash = current.find('/', 7);
      current = (slash == std::string::npos ? current : current.substr(0, slash)) + link;
    } else {
      current += "/" + link;
    }
    // The joined URL can be longer than the one checked on entry, so the limit is applied again.
    if (current.size() >= static_cast<size_t>(URL_SIZE)) return false;
  }
}

bool HTTP::readDERBody(Transport* t, char (*lines)[LINE_SIZE], Buffer* b, bool strict) {
  b->rewind();
  HeaderScan s = scanHeaders(lines, false);
  long long length = s.length;
  if (length > static_cast<long long>(MAX_BODY)) return false;
  // Sixteen bytes are enough to tell DER from text and to hold the longest header accepted below,
  // 2 + 4 bytes. A shorter announced body lowers the count, so the read does not wait for bytes
  // that will not come.
  unsigned int head = length >= 0 && length < 16 ? static_cast<unsigned int>(length) : 16;
  b->enlarge(head);
  t->Receive(b, head);
  unsigned int got = b->getWritePos();
  if (got >= 2 && b->peekByte(0) == 0x30 && b->peekByte(1) != 0x80) {
    // A DER SEQUENCE: its own header tells the total length.
    unsigned int first = b->peekByte(1);
    unsigned long long total;
    if (first < 0x80) {
      // Short form: 30 0A stands for 2 + 10 = 12 bytes in all.
      total = 2 + first;
    } else {
      // Long form: in 30 82 01 F4 the count is 2 and the content 0x01F4 = 500, so the total is 2 +
      // 2 + 500 = 504. More than four length bytes are refused, which keeps content within 32
      // bits.
      unsigned int count = first & 0x7F;
      if (count > 4 || got < 2 + count) return false;
      unsigned long long content = 0;
      for (unsigned int i = 0; i < count; ++i) content = (content << 8) | b->peekByte(2 + i);
      total = 2 + count + content;
    }
    // Announced by the peer: refused over the cap, and below it read as the
    // bytes come.
    if (total > MAX_BODY) return false;
    if (total > got) {
      if (t->receiveGrowing(b, static_cast<unsigned int>(total - got)) != 0) return false;
    } else {
      // The first piece already holds the whole element; bytes received after it are cut off.
      b->setWritePos(static_cast<unsigned int>(total));
    }
    return true;
  }
  // Base64 text: the rest of the body (Content-Length when given, which keeps a
  // Keep-Alive connection from stalling the read).
  if (length >= 0) {
    // The first piece is already in b and readBody appends, so only the remainder is asked for.
    if (length > got && !readBody(t, b, length - got)) return false;
  } else if (got == head) {
    // Reached only after a full first piece; a short one means that the connection has already
    // ended or gone quiet.
    if (!readBody(t, b, -1)) return false;
  }
  unsigned char* text = nullptr;
  unsigned int n = 0;
  b->toByteArray(&text, &n);
  unsigned int len = 0;
  unsigned char* decoded = n ? Base64::decode(reinterpret_cast<char*>(text), n, &len) : nullptr;
  delete[] text;
  if (!decoded || len == 0) {  // nothing decoded: not a Base64 body
    delete[] decoded;
    // Without strict, a body that is neither DER nor Base64 counts as read, and b is not rewound.
    // postDER uses this for its response.
    return !strict;
  }
  b->rewind();
  b->writeBytes(decoded, len);
  delete[] decoded;
  return true;
}

// Needs only the headers, so the body of the object itself is not read. The caller owns the
// returned text.
char* HTTP::getTimeStamp(const char* url, Buffer* work) {
  Transport t;
  makeTransport(t);
  char lines[HEADER_LINES][LINE_SIZE];
  if (!getURL(url, lines, &t, work)) return nullptr;
  return newText(lastModified(lines));
}

bool HTTP::getDER(const char* url, Buffer* result) {
  Transport t;
  makeTransport(t);
  char lines[HEADER_LINES][LINE_SIZE];
  // result is tested first, so no request goes out when there is nowhere to put the body.
  if (!result || !getURL(url, lines, &t, result)) return false;
  return readDERBody(&t, lines, result, true);
}

// The time text is made only after the body has been read, so it stays null on every failure.
bool HTTP::getDERAndTimeStamp(const char* url, Buffer* result, char** timeText) {
  if (timeText) *timeText = nullptr;
  Transport t;
  makeTransport(t);
  char lines[HEADER_LINES][LINE_SIZE];
  if (!result || !getURL(url, lines, &t, result)) return false;
  if (!readDERBody(&t, lines, result, true)) return false;
  if (timeText) *timeText = newText(lastModified(lines));
  return true;
}

// ---- POST, PUT, upload ---------------------------------------------------------

int HTTP::sendURL(const char* method, const char* contentType, const char* url, char (*lines)[LINE_SIZE],
                  Transport* t, const unsigned char* data, unsigned int len) {
  std::string ct = contentType ? std::string("Content-Type: ") + contentType + "\r\n" : std::string();
  // The two characters left out are the header's own line end. A line break inside contentType
  // would start another header line, so it is refused with code 10, like a bad URL.
  for (char c : ct.substr(0, ct.size() - (ct.empty() ? 0 : 2)))
    if (isControl(static_cast<unsigned char>(c))) return 10;
  return sendRequest(method, ct, false, url, lines, t, len, [data, len](Transport* tr) {
    return len ? tr->Send(reinterpret_cast<const char*>(data), len) : 0;
  });
}

int HTTP::postDER(const char* url, const char* contentType, const unsigned char* data, unsigned int len,
                  Buffer* response) {
  Transport t;
  makeTransport(t);
  char lines[HEADER_LINES][LINE_SIZE];
  int status = sendURL("POST", contentType, url, lines, &t, data, len);
  // For a refused URL lines was never filled, so it must not be scanned.
  if (status == 10 || status == 11) return status;
  // When the status was an accepted one, sendRequest has already read an HTML page off the
  // connection, which is why such a reply is passed over. A body that fails to decode does not
  // change the status returned.
  if (response && !scanHeaders(lines, true).html) readDERBody(&t, lines, response, false);
  return status;
}

int HTTP::postDER(const char* url, const unsigned char* data, unsigned int len) {
  return postDER(url, nullptr, data, len, nullptr);
}

int HTTP::putDER(const char* url, const char* contentType, const unsigned char* data, unsigned int len) {
  Transport t;
  makeTransport(t);
  char lines[HEADER_LINES][LINE_SIZE];
  return sendURL("PUT", contentType, url, lines, &t, data, len);
}

int HTTP::putDER(const char* url, const unsigned char* data, unsigned int len) {
  return putDER(url, nullptr, data, len);
}

// Builds the very parts that sendRFC1867 sends, so the announced Content-Length matches the body
// as long as both get the same arguments.
int HTTP::getRFC1867Len(const char* formName, unsigned int len, const char* fieldName, const char* fileName) {
  std::string head, tail;
  rfc1867Parts(formName, len, fieldName, fileName, head, tail);
  return static_cast<int>(head.size() + len + tail.size());
}

// Stops at the first Send that does not return 0 and gives back its code.
int HTTP::sendRFC1867(const char* formName, const unsigned char* data, unsigned int len, const char* fieldName,
                      const char* fileName, Transport* t) {
  std::string head, tail;
  rfc1867Parts(formName, len, fieldName, fileName, head, tail);
  int r = t->Send(head.data(), static_cast<unsigned>(head.size()));
  if (r == 0 && len) r = t->Send(reinterpret_cast<const char*>(data), len);
  if (r == 0) r = t->Send(tail.data(), static_cast<unsigned>(tail.size()));
  return r;
}

int HTTP::uploadURL(const char* url, const char* formName, const unsigned char* data, unsigned int len,
                    const char* fieldName, const char* fileName, char (*lines)[LINE_SIZE], Transport* t) {
  unsigned long bodyLen = static_cast<unsigned long>(getRFC1867Len(formName, len, fieldName, fileName));
  return sendRequest("POST", "Content-type: multipart/form-data; boundary=signaCRL\r\n", true, url, lines, t,
                     bodyLen, [=](Transport* tr) { return sendRFC1867(formName, data, len, fieldName, fileName, tr); });
}

int HTTP::uploadDER(const char* url, const char* formName, const unsigned char* data, unsigned int len,
                    const char* fieldName, const char* fileName) {
  Transport t;
  makeTransport(t);
  char lines[HEADER_LINES][LINE_SIZE];
  return uploadURL(url, formName, data, len, fieldName, fileName, lines, &t);
}

// ---- HTTPS: no TLS in this library ---------------------------------------------

int HTTPS::timeout = -1;
unsigned char HTTPS::version = 1;
unsigned char HTTPS::proxyEnabled = 0;
char HTTPS::proxyServer[128];
int HTTPS::proxyPort = 0;
unsigned char HTTPS::useProxyAuthorization = 0;
char HTTPS::proxyLogin[128];
char HTTPS::proxyPasswd[128];
unsigned char HTTPS::useServerAuthorization = 0;
char HTTPS::serverLogin[128];
char HTTPS::serverPasswd[128];

namespace {
// 128 is the size of the fields, so 127 characters and the terminator fit. The field is emptied
// first, so a refused text leaves nothing old behind.
bool storeField(char* field, const char* text) {
  field[0] = 0;
  if (!text || strlen(text) >= 128) return false;
  strcpy(field, text);
  return true;
}
}  // namespace

// Unlike in HTTP::setProxy, a login that does not fit is no failure: the proxy stays enabled and
// only its login is cleared.
unsigned char HTTPS::setProxy(const char* host, int port, const char* user, const char* password) {
  proxyEnabled = useProxyAuthorization = 0;
  proxyServer[0] = proxyLogin[0] = proxyPasswd[0] = 0;
  proxyPort = 0;
  if (!host || port <= 0 || !storeField(proxyServer, host)) return 0;
  proxyPort = port;
  proxyEnabled = 0xFF;
  if (user && password && storeField(proxyLogin, user) && storeField(proxyPasswd, password)) {
    useProxyAuthorization = 0xFF;
  } else {
    proxyLogin[0] = proxyPasswd[0] = 0;
  }
  return proxyEnabled;
}

// Both texts must fit; otherwise both fields are emptied, so that half a login is never kept.
unsigned char HTTPS::setAuthorization(const char* user, const char* password) {
  useServerAuthorization = 0;
  if (user && password && storeField(serverLogin, user) && storeField(serverPasswd, password)) {
    useServerAuthorization = 0xFF;
  } else {
    serverLogin[0] = serverPasswd[0] = 0;
  }
  return useServerAuthorization;
}

// The same text that HTTP::getTimeStamp gives when the server sends no Last-Modified line; the
// caller owns this copy too.
char* HTTPS::getTimeStamp(const char*, Buffer*) { return newText(EPOCH_TEXT); }
bool HTTPS::getDER(const char*, Buffer*) { return false; }
bool HTTPS::getDERAndTimeStamp(const char*, Buffer*, char**) { return false; }
// 11 is also what HTTP::postDER returns when it gets no connection, so callers can treat both
// alike.
int HTTPS::postDER(const char*, const char*, const unsigned char*, unsigned int, Buffer*) { return 11; }
int HTTPS::postDER(const char*, const unsigned char*, unsigned int) { return 11; }
int HTTPS::putDER(const char*, const char*, const unsigned char*, unsigned int) { return 11; }
int HTTPS::putDER(const char*, const unsigned char*, unsigned int) { return 11; }
int HTTPS::uploadDER(const char*, const char*, const unsigned char*, unsigned int, const char*, const char*) {
  return 11;
}
