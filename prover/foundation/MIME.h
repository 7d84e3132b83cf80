// Sequential reader of a MIME multipart file (RFC 2046): the top-level headers,
// the boundary named in Content-Type, then each part's headers and body. Used for
// time-stamped MIME containers (.m7m: a signed file and a time-stamp response).
#pragma once

#include "Base64.h"

class Buffer;

class MIME {
 public:
  static const int HEADER_LINES = 10;
  static const int LINE_SIZE = 2048;     // 2047 characters and the terminator
  static const int VERSION_SIZE = 80;
  static const int MARKER_SIZE = 72;     // "--" + boundary (at most 69) + terminator

  MIME();
  ~MIME();
  MIME(const MIME&) = delete;
  MIME& operator=(const MIME&) = delete;

  void setFile(const char* path);
  bool seekAttachment();
  void readAttachment(Buffer* b);  // appends the current part's body at the write position
  // readAttachment with Base64 decoded as it is read: the current part's body
  // is appended at the write position decoded when it is Base64 text (the
  // read-PEM rule: declared base64, or beginning with 'M') and as it stands
  // otherwise. The text is never kept whole: a large part costs its decoded
  // size. Decoding follows the strict rules of Buffer::decodePEM; false when
  // the text breaks them (the write position then stays where it was, and what
  // had been decoded reads as the sentinel). The read-PEM flag is set as by
  // readAttachment.
  bool readDecodedAttachment(Buffer* b);
  unsigned char getReadPEM() const { return readPEM; }
  const char* getVersion() const { return version; }
  const char* getMarker() const { return marker; }

  // helpers
  bool readMIMELine(int slot);  // false at the end of the file with nothing read
  void readHeaders();
  bool readBoundaryLine(Buffer* b);
  char* getHeader(const char* name);
  bool isPEMEncoded();

 private:
  char lines[HEADER_LINES][LINE_SIZE];
  char version[VERSION_SIZE];
  char marker[MARKER_SIZE];
  int markerLen;
  int fd;
  unsigned char readPEM;
  // Input is read in blocks, not one read() per byte.
  unsigned char* inBuf;
  int inLen;
  int inPos;
  unsigned long long fileSize;
  // Body bytes not yet in the caller's buffer (the last two are held back until
  // the part ends: a CR LF before the boundary is not part of the body).
  unsigned char* pending;
  unsigned int pendingLen;
  bool lastWasLF;
  bool closed;  // the closing boundary has been read

  // Where body bytes go: as they stand, through the Base64 decoder, or
  // undecided until the first byte tells (an undeclared part is Base64 when it
  // begins with 'M').
  enum Sink { RAW, BASE64, UNDECIDED };
  Sink sink;
  Base64::Decoder decoder;
  unsigned long long bodyLimit;  // bytes left in the file when the part began

  bool fill();  // the next block of input; false at the end
  int next();   // next byte, -1 at the end
  unsigned long long bytesLeft();
  void reserveBody(Buffer* b);
  void readBody(Buffer* b);
  void append(Buffer* b, unsigned char c);
  void appendBlock(Buffer* b, const unsigned char* p, unsigned int n);
  void flushPending(Buffer* b, unsigned int keep);
};
