#include "LDAPSession.h"

#include "Buffer.h"
#include "LDAPMessage.h"
#include "Logger.h"
#include "Transport.h"

namespace {
// Every message is received in two reads: its first bytes (enough for any
// SEQUENCE header), then the rest.
const unsigned int kFirstRead = 10;
const char kFirstFailed[] = "ricezione dell'inizio del messaggio LDAP non riuscita da";
const char kRestFailed[] = "ricezione del resto del messaggio LDAP non riuscita da";
const char kTooLong[] = "messaggio LDAP di lunghezza non accettabile da";
}  // namespace

LDAPSession::LDAPSession() : session(), maxMessage(DEFAULT_MAX_MESSAGE) {}
LDAPSession::LDAPSession(Buffer* b) : session(b), maxMessage(DEFAULT_MAX_MESSAGE) {}
LDAPSession::LDAPSession(const char* host) : session(host), maxMessage(DEFAULT_MAX_MESSAGE) {}
LDAPSession::LDAPSession(Buffer* b, const char* host) : session(b, host), maxMessage(DEFAULT_MAX_MESSAGE) {}
LDAPSession::LDAPSession(const char* host, unsigned short port)
    : session(host, port), maxMessage(DEFAULT_MAX_MESSAGE) {}
LDAPSession::LDAPSession(Buffer* b, const char* host, unsigned short port)
    : session(b, host, port), maxMessage(DEFAULT_MAX_MESSAGE) {}
LDAPSession::LDAPSession(const char* host, unsigned short port, int size)
    : session(host, port, size), maxMessage(DEFAULT_MAX_MESSAGE) {}
LDAPSession::LDAPSession(Buffer* b, const char* host, unsigned short port, int size)
    : session(b, host, port, size), maxMessage(DEFAULT_MAX_MESSAGE) {}
LDAPSession::~LDAPSession() {}

void LDAPSession::logFailure(const char* text) {
  if (Logger* l = session._getLogger()) l->print(3, "%.3d %s %s", 4, text, session.getHost());
}

bool LDAPSession::sendLDAPMessage(const LDAPMessage* m) {
  Buffer* b = session._getBuffer();
  b->rewind();
  unsigned int n = m->getWrapLength(b);
  if (n > b->getMaxSize()) b->enlarge(n + 10);
  m->wrapASN1(b);
  return session._getTransport()->Send(b, b->getWritePos()) == 0;
}

LDAPMessage* LDAPSession::receiveLDAPMessage() {
  Buffer* b = session._getBuffer();
  Transport* t = session._getTransport();
  b->rewind();
  if (b->getMaxSize() < kFirstRead) b->enlarge(kFirstRead);
  if (t->Receive(b, kFirstRead) != 0) {
    logFailure(kFirstFailed);
    return nullptr;
  }
  // The message's whole length from its header, in 64 bits: a four-byte length
  // near 4 GiB must neither wrap nor size the buffer.
  unsigned char tag = 0;
  unsigned int len = 0;
  unsigned char ok = b->readASN1Header(&tag, &len);
  unsigned long long total = static_cast<unsigned long long>(b->getReadPos()) + len;
  b->setReadPos(0);
  if (!ok || total > maxMessage) {
    logFailure(kTooLong);
    return nullptr;
  }
  if (total < kFirstRead) {
    // The first read already took bytes beyond this message.
    logFailure(kRestFailed);
    return nullptr;
  }
  // The rest comes into storage that grows with it: a header announcing a
  // large message sizes nothing before the bytes are there.
  unsigned int rest = static_cast<unsigned int>(total) - kFirstRead;
  if (rest > 0 && t->receiveGrowing(b, rest) != 0) {
    logFailure(kRestFailed);
    return nullptr;
  }
  LDAPMessage* m = new LDAPMessage();
  if (!m->unwrapASN1(b)) {
    delete m;
    return nullptr;
  }
  return m;
}
