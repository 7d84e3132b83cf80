// Sequential reader of a MIME multipart file (RFC 2046): the top-level headers,
// the boundary named in Content-Type, then each part's headers and body. Used for
// time-stamped MIME containers (.m7m: a signed file and a time-stamp response).
#pragma once

#include <functional>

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

  // Body bytes handed on in pieces, in order.
  using Output = std::function<void(const unsigned char*, unsigned int)>;
  // Where the part just read lies in the file as it stands: the offset of its
  // first body byte and its length (the line break before the boundary not
  // counted), and whether it was handed on decoded.
  struct Extent {
    unsigned long long offset = 0;
    unsigned long long length = 0;
    bool decoded = false;
  };
  // The current part's body handed to out in pieces, never held whole: decoded
  // when its text begins with 'M' (Base64 text of a DER SEQUENCE), as it
  // stands otherwise (a part declared base64 that holds DER included). The
  // read-PEM flag is set as by readAttachment; *where (when given) receives
  // the part's extent. False when the Base64 text breaks the strict rules of
  // Buffer::decodePEM: what out received is then no content.
  bool streamAttachment(const Output& out, Extent* where = nullptr);
  // Bytes of the file not yet taken by the reader: the most that the part
  // about to be read can hold.
  unsigned long long bytesLeft();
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
  unsigned long long inBase;  // file offset of inBuf[0]
  unsigned long long fileSize;
  // Body bytes not yet in the caller's buffer (the last two are held back until
  // the part ends: a CR LF before the boundary is not part of the body).
  unsigned char* pending;
  unsigned int pendingLen;
  bool lastWasLF;
  bool closed;  // the closing boundary has been read
  // The part under way: its first byte's offset, the body bytes read as they
  // stand so far, and the byte before the last of them.
  unsigned long long bodyStart;
  unsigned long long rawLength;
  unsigned char beforeLast;
  unsigned char lastByte;

  // Where body bytes go: as they stand, through the Base64 decoder, or
  // undecided until the first byte tells (an undeclared part is Base64 when it
  // begins with 'M').
  enum Sink { RAW, BASE64, UNDECIDED };
  Sink sink;
  Base64::Decoder decoder;
  unsigned long long bodyLimit;  // bytes left in the file when the part began
  const Output* out;             // where the part under way goes
  Buffer* reserveIn;             // a buffer given room for the part once decided, or null

  bool fill();  // the next block of input; false at the end
  int next();   // next byte, -1 at the end
  void reserveBody();
  // The part's body into out; true when it ended at a boundary line.
  bool readBody();
  bool boundaryLine();
  void append(unsigned char c);
  void appendBlock(const unsigned char* p, unsigned int n);
  void flushPending(unsigned int keep);
  // readDecodedAttachment and streamAttachment: the body to out, decoded as
  // sink says; false when the Base64 text is malformed.
  bool readPart(Sink first, Extent* where);
};
