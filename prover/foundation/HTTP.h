// A small HTTP/1.0 (optionally 1.1) client made of static members: each transfer
// opens its own Transport, performs one request (following redirects, at most
// MAX_REDIRECTS), and closes it. GET of DER objects with the server's
// Last-Modified time, POST/PUT of DER bodies, an RFC 1867 upload, and URL
// splitting and decoding. HTTPS has the same interface but no TLS: every HTTPS
// transfer fails at once without network activity.
#pragma once

class Buffer;
class Transport;

class HTTP {
 public:
  static const int HEADER_LINES = 31;     // lines of a header array; at most 30 are filled
  static const int LINE_SIZE = 80;        // bytes of a header line, terminator included
  static const int URL_SIZE = 256;        // a URL (also after joining a link): 255 characters
  static const int AUTH_SIZE = 80;        // an authorization line: 79 characters
  static const int SERVER_SIZE = 128;     // the proxy host: 127 characters
  static const int MAX_REDIRECTS = 10;    // redirects and HTML links followed per transfer
  // The largest body a server may announce or send (a DER length, a
  // Content-Length, or bytes up to the end of the connection).
  static const unsigned int MAX_BODY = 128u * 1024u * 1024u;
  static const unsigned int MAX_HEADER_BYTES = 65536;

  // settings
  static void setTimeout(int seconds) { timeout = seconds; }
  static void setVersion(unsigned char v) { version = v; }
  static char* createBasicAuthHeader(unsigned char proxy, const char* user, const char* password);
  static unsigned char setAuthorization(const char* user, const char* password);
  static unsigned char setProxy(const char* host, int port, const char* user, const char* password);

  // URL handling. Host and path are new texts (delete[]), the query points into
  // url at its '?'. Control bytes, raw or %-escaped (%0D is dropped as before),
  // make the URL unparseable.
  static bool parseURL(const char* url, unsigned char* scheme, char** host, int* port, char** path,
                       const char** query);
  static bool _parseURL(const char* url, char** host, int* port, char** path);
  static bool _parseURL(const char* url, char** host, int* port, char** path, const char** query);
  static char* cleanURL(const char* url);  // null when the text holds control bytes

  // transfers
  static char* getTimeStamp(const char* url, Buffer* work);
  static bool getDER(const char* url, Buffer* result);
  static bool getDERAndTimeStamp(const char* url, Buffer* result, char** timeText);
  static int postDER(const char* url, const char* contentType, const unsigned char* data, unsigned int len,
                     Buffer* response);
  static int postDER(const char* url, const unsigned char* data, unsigned int len);
  static int putDER(const char* url, const char* contentType, const unsigned char* data, unsigned int len);
  static int putDER(const char* url, const unsigned char* data, unsigned int len);
  static int uploadDER(const char* url, const char* formName, const unsigned char* data, unsigned int len,
                       const char* fieldName, const char* fileName);

  // engines
  static bool getURL(const char* url, char (*lines)[LINE_SIZE], Transport* t, Buffer* b);
  static int sendURL(const char* method, const char* contentType, const char* url, char (*lines)[LINE_SIZE],
                     Transport* t, const unsigned char* data, unsigned int len);
  static int uploadURL(const char* url, const char* formName, const unsigned char* data, unsigned int len,
                       const char* fieldName, const char* fileName, char (*lines)[LINE_SIZE], Transport* t);
  static int receiveHeaders(Transport* t, char (*lines)[LINE_SIZE], int max);
  static int getRFC1867Len(const char* formName, unsigned int len, const char* fieldName, const char* fileName);
  static int sendRFC1867(const char* formName, const unsigned char* data, unsigned int len, const char* fieldName,
                         const char* fileName, Transport* t);
  // Reads a DER (or Base64 text) body into b, as getDER does; false when the body
  // is missing, too long or (for text) not Base64 when strict.
  static bool readDERBody(Transport* t, char (*lines)[LINE_SIZE], Buffer* b, bool strict);

  static int timeout;
  static unsigned char version;
  static unsigned char useAuthorization;
  static char authHeader[AUTH_SIZE];
  static unsigned char proxyEnabled;
  static char proxyServer[SERVER_SIZE];
  static int proxyPort;
  static char proxyAuthHeader[AUTH_SIZE];
};

class HTTPS {
 public:
  static void setTimeout(int seconds) { timeout = seconds; }
  static void setVersion(unsigned char v) { version = v; }
  static unsigned char setProxy(const char* host, int port, const char* user, const char* password);
  static unsigned char setAuthorization(const char* user, const char* password);
  static char* getTimeStamp(const char* url, Buffer* work);
  static bool getDER(const char* url, Buffer* result);
  static bool getDERAndTimeStamp(const char* url, Buffer* result, char** timeText);
  static int postDER(const char* url, const char* contentType, const unsigned char* data, unsigned int len,
                     Buffer* response);
  static int postDER(const char* url, const unsigned char* data, unsigned int len);
  static int putDER(const char* url, const char* contentType, const unsigned char* data, unsigned int len);
  static int putDER(const char* url, const unsigned char* data, unsigned int len);
  static int uploadDER(const char* url, const char* formName, const unsigned char* data, unsigned int len,
                       const char* fieldName, const char* fileName);

  static int timeout;
  static unsigned char version;
  static unsigned char proxyEnabled;
  static char proxyServer[128];
  static int proxyPort;
  static unsigned char useProxyAuthorization;
  static char proxyLogin[128];
  static char proxyPasswd[128];
  static unsigned char useServerAuthorization;
  static char serverLogin[128];
  static char serverPasswd[128];
};
