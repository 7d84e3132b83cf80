// LDAP v3 client transport: sends one encoded LDAPMessage over the TCP
// connection of an embedded client Session and receives one message back,
// framing it by its outer SEQUENCE header. It keeps no LDAP state: the caller
// builds each message, chooses its ID and reads the responses in the order the
// server sends them.
#pragma once

#include "Session.h"

class Buffer;
class LDAPMessage;

class LDAPSession {
 public:
  // Largest message accepted from a peer unless set otherwise: the work buffer
  // grows with the bytes of a message as they come, up to its header's length,
  // so a peer must not be able to make it grow without bound. Large CRLs stay
  // well below it.
  static const unsigned int DEFAULT_MAX_MESSAGE = 64u * 1024 * 1024;

  LDAPSession();
  explicit LDAPSession(Buffer* b);
  explicit LDAPSession(const char* host);
  LDAPSession(Buffer* b, const char* host);
  LDAPSession(const char* host, unsigned short port);
  LDAPSession(Buffer* b, const char* host, unsigned short port);
  LDAPSession(const char* host, unsigned short port, int size);
  LDAPSession(Buffer* b, const char* host, unsigned short port, int size);
  ~LDAPSession();
  LDAPSession(const LDAPSession&) = delete;
  LDAPSession& operator=(const LDAPSession&) = delete;

  // Connection control of the embedded session.
  bool initSession() { return session.initSession(); }
  void closeSession() { session.closeSession(); }
  void setTimeout(long seconds) { session.setTimeout(seconds); }
  void useLogger(Logger* l) { session.useLogger(l); }
  Session* _getSession() { return &session; }

  // True when the whole encoded message was handed to the transport.
  bool sendLDAPMessage(const LDAPMessage* m);
  // A new decoded message that the caller deletes, or null (receive failure,
  // a message longer than the limit, or one that does not decode).
  LDAPMessage* receiveLDAPMessage();

  void setMaxMessageLength(unsigned int n) { maxMessage = n; }
  unsigned int getMaxMessageLength() const { return maxMessage; }

 private:
  void logFailure(const char* text);

  Session session;
  unsigned int maxMessage;
};
