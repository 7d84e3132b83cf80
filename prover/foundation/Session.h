// What a request/response client over one TCP connection needs: the server's
// host and port, a Transport it owns, a work Buffer (owned or borrowed) into which
// messages are encoded and received, and an optional Logger it does not own.
#pragma once

class Buffer;
class Logger;
class Transport;

class Session {
 public:
  static const unsigned int HOST_FIELD = 128;  // at most 127 characters

  Session();
  explicit Session(Buffer* b);
  explicit Session(const char* host);
  Session(Buffer* b, const char* host);
  Session(const char* host, unsigned short port);
  Session(Buffer* b, const char* host, unsigned short port);
  Session(const char* host, unsigned short port, int size);
  Session(Buffer* b, const char* host, unsigned short port, int size);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void useBuffer(Buffer* b);
  void useLogger(Logger* l) { logger = l; }
  bool initSession();
  bool initSession(const char* host);
  void closeSession();
  void setTimeout(long seconds);
  long getTimeout() const;

  const char* getHost() const { return host; }
  unsigned short getPort() const { return port; }
  Transport* _getTransport() { return transport; }
  Buffer* _getBuffer() { return buffer; }
  Logger* _getLogger() { return logger; }

 protected:
  unsigned char borrowed;  // 0: the session owns the buffer, 0xFF: the caller does
  char host[HOST_FIELD];
  unsigned short port;
  Transport* transport;
  Buffer* buffer;
  Logger* logger;

 private:
  void setUp(Buffer* b, const char* h, unsigned short p, unsigned int size);
  void setHost(const char* h);
};
