#include "TSPSession.h"

#include "Buffer.h"
#include "TimeStampReq.h"
#include "TimeStampResp.h"
#include "Transport.h"

namespace {
const unsigned char kTsaMessage = 0x00;  // RFC 3161 tsaMsg flag
}  // namespace

TSPSession::TSPSession() : session(), maxMessage(DEFAULT_MAX_MESSAGE) {}
TSPSession::TSPSession(const char* host) : session(host), maxMessage(DEFAULT_MAX_MESSAGE) {}
TSPSession::TSPSession(const char* host, unsigned short port)
    : session(host, port), maxMessage(DEFAULT_MAX_MESSAGE) {}
TSPSession::TSPSession(const char* host, unsigned short port, int size)
    : session(host, port, size), maxMessage(DEFAULT_MAX_MESSAGE) {}
TSPSession::~TSPSession() {}

bool TSPSession::sendTSPRequest(const TimeStampReq* request) {
  if (!request) return false;
  Buffer* b = session._getBuffer();
  Transport* t = session._getTransport();
  b->rewind();
  unsigned int n = request->getWrapLength(b);
  if (n == 0 || n >= 0xFFFFFFFFu - FRAME_HEADER) return false;
  if (b->getMaxSize() < n) b->enlarge(n + FRAME_HEADER);
  request->wrapASN1(b);
  // The header must announce exactly what follows.
  if (b->getWritePos() != n) return false;
  unsigned int framed = n + 1;
  char header[FRAME_HEADER] = {static_cast<char>(framed >> 24), static_cast<char>(framed >> 16),
                               static_cast<char>(framed >> 8), static_cast<char>(framed),
                               static_cast<char>(kTsaMessage)};
  if (t->Send(header, FRAME_HEADER) != 0) return false;
  return t->Send(b, n) == 0;
}

TimeStampResp* TSPSession::receiveTSPResponse() {
  Buffer* b = session._getBuffer();
  Transport* t = session._getTransport();
  b->rewind();
  unsigned char header[FRAME_HEADER];
  if (t->Receive(reinterpret_cast<char*>(header), FRAME_HEADER) != 0) return nullptr;
  // header[4] is the flag: RFC 3161 answers a tsaMsg with finalMsgRep (0x05),
  // other servers with 0x00; the message decides, not the flag.
  unsigned int framed = (static_cast<unsigned int>(header[0]) << 24) | (static_cast<unsigned int>(header[1]) << 16) |
                        (static_cast<unsigned int>(header[2]) << 8) | header[3];
  // The length counts the flag: 0 would make the message 2^32 - 1 bytes long,
  // and a length near 2^32 would wrap the buffer size. Neither is read.
  if (framed < 2) return nullptr;
  unsigned int n = framed - 1;
  if (n > maxMessage || n > 0xFFFFFFFFu - FRAME_HEADER) return nullptr;
  // The storage follows the bytes that come, not the length announced.
  if (t->receiveGrowing(b, n) != 0) return nullptr;
  TimeStampResp* response = new TimeStampResp();
  if (!response->unwrapASN1(b)) {
    delete response;
    return nullptr;
  }
  return response;
}
