/*
 * Keeps a connection and its message buffer ready for a client. The constructors funnel into
 * setUp, initSession rewinds the buffer and connects, and closeSession rewinds again and closes,
 * after which initSession can connect anew. The Transport is deleted with the session, the buffer
 * only when the session made it.
 */
#include "Session.h"

#include <cstring>

#include "Buffer.h"
#include "Transport.h"

void Session::setHost(const char* h) {
  host[0] = 0;
  // A host that does not fit its field is not stored: the session then has no
  // host and initSession does not connect (never a cut name that reaches
  // another server).
  if (h && strlen(h) < HOST_FIELD) strcpy(host, h);
}

// A given buffer is used as it is and size is then ignored; without one a buffer of size is
// created and owned.
void Session::setUp(Buffer* b, const char* h, unsigned short p, unsigned int size) {
  setHost(h);
  port = p;
  transport = new Transport();
  logger = nullptr;
  if (b) {
    buffer = b;
    borrowed = 0xFF;
  } else {
    buffer = new Buffer(size);
    borrowed = 0;
  }
}

Session::Session() { setUp(nullptr, nullptr, 0, 4096); }
Session::Session(Buffer* b) { setUp(b, nullptr, 0, 4096); }
Session::Session(const char* h) { setUp(nullptr, h, 0, 4096); }
Session::Session(Buffer* b, const char* h) { setUp(b, h, 0, 4096); }
Session::Session(const char* h, unsigned short p) { setUp(nullptr, h, p, 4096); }
Session::Session(Buffer* b, const char* h, unsigned short p) { setUp(b, h, p, 4096); }
Session::Session(const char* h, unsigned short p, int size) {
  setUp(nullptr, h, p, size > 0 ? static_cast<unsigned>(size) : 4096);
}
Session::Session(Buffer* b, const char* h, unsigned short p, int) { setUp(b, h, p, 4096); }

Session::~Session() {
  delete transport;
  if (!borrowed) delete buffer;
}

void Session::useBuffer(Buffer* b) {
  if (!b) return;
  if (!borrowed) delete buffer;
  buffer = b;
  borrowed = 0xFF;
}

// The result is the transport's state, not Connect's code: with a connection already open, Connect
// refuses and the old connection still counts as success.
bool Session::initSession() {
  buffer->rewind();
  if (host[0]) transport->Connect(host, port);
  return transport->isConnected();
}

bool Session::initSession(const char* h) {
  setHost(h);
  buffer->rewind();
  if (host[0]) transport->Connect(host, port);
  return transport->isConnected();
}

void Session::closeSession() {
  buffer->rewind();
  transport->shutdownConnect();
}

void Session::setTimeout(long seconds) { transport->setTimeout(seconds); }
long Session::getTimeout() const { return transport->getTimeout(); }
