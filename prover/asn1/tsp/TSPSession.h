// RFC 3161 time-stamp client over a plain TCP connection (the socket-based
// transport of RFC 3161, section 3.3): each message travels in a frame of a
// 4-byte big-endian length (the bytes that follow, flag included), a one-byte
// flag (0x00, a TSA message, when sending; not looked at when receiving) and
// the DER TimeStampReq or TimeStampResp. The connection and the work buffer
// belong to an embedded client Session.
#pragma once

#include "Session.h"

class TimeStampReq;
class TimeStampResp;

class TSPSession {
 public:
  // Largest message accepted from a peer unless set otherwise: the frame's
  // length decides how far the work buffer grows, so a peer must not be able
  // to make it grow without bound. A response with the TSA's whole chain stays
  // far below it.
  static const unsigned int DEFAULT_MAX_MESSAGE = 1024u * 1024;
  static const unsigned int FRAME_HEADER = 5;  // length and flag

  TSPSession();
  explicit TSPSession(const char* host);
  TSPSession(const char* host, unsigned short port);
  TSPSession(const char* host, unsigned short port, int size);
  ~TSPSession();
  TSPSession(const TSPSession&) = delete;
  TSPSession& operator=(const TSPSession&) = delete;

  // Connection control of the embedded session.
  bool initSession() { return session.initSession(); }
  bool initSession(const char* host) { return session.initSession(host); }
  void closeSession() { session.closeSession(); }
  void setTimeout(long seconds) { session.setTimeout(seconds); }
  long getTimeout() const { return session.getTimeout(); }
  Session* _getSession() { return &session; }

  // True when the whole frame was sent.
  bool sendTSPRequest(const TimeStampReq* request);
  // A new response that the caller deletes, or null: the frame did not arrive
  // whole (peer closed, time-out), its length was 0 or above the limit, or the
  // message does not decode. The connection stays as it was.
  TimeStampResp* receiveTSPResponse();

  // The limit on the length of a received message (flag not counted).
  void setMaxMessageLength(unsigned int n) { maxMessage = n; }
  unsigned int getMaxMessageLength() const { return maxMessage; }

 private:
  Session session;
  unsigned int maxMessage;
};
