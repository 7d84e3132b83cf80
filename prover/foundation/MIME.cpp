#include "MIME.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "Buffer.h"
#include "FileRead.h"

namespace {
const int IN_BLOCK = 1 << 16;
const unsigned int PENDING_BLOCK = 1 << 16;

const char* skipSpaces(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

const char* findNoCase(const char* text, const char* what) {
  size_t n = strlen(what);
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, what, n) == 0) return p;
  return nullptr;
}
}  // namespace

MIME::MIME()
    : markerLen(0), fd(-1), readPEM(0), inBuf(new unsigned char[IN_BLOCK]), inLen(0), inPos(0), inBase(0),
      fileSize(0), pending(new unsigned char[PENDING_BLOCK + 8]), pendingLen(0), lastWasLF(false), closed(false),
      bodyStart(0), rawLength(0), beforeLast(0), lastByte(0), sink(RAW), bodyLimit(0), out(nullptr),
      reserveIn(nullptr) {
  memset(lines, 0, sizeof lines);
  version[0] = 0;
  marker[0] = 0;
}

MIME::~MIME() {
  if (fd >= 0) close(fd);
  delete[] inBuf;
  delete[] pending;
}

bool MIME::fill() {
  if (fd < 0) return false;
  ssize_t r;
  do {
    r = read(fd, inBuf, IN_BLOCK);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  inBase += static_cast<unsigned long long>(inLen);
  inLen = static_cast<int>(r);
  inPos = 0;
  return true;
}

int MIME::next() {
  if (inPos >= inLen && !fill()) return -1;
  return inBuf[inPos++];
}

// Bytes of the file not yet taken by the reader (read ahead or not).
unsigned long long MIME::bytesLeft() {
  unsigned long long taken = inBase + static_cast<unsigned long long>(inPos);
  return taken < fileSize ? fileSize - taken : 0;
}

bool MIME::readMIMELine(int slot) {
  char* line = lines[slot];
  int n = 0;
  int c = next();
  if (c < 0) {
    line[0] = 0;
    return false;
  }
  // An over-long line keeps its first 2047 characters; the rest is passed over.
  while (c >= 0 && c != '\n') {
    if (n < LINE_SIZE - 1) line[n++] = static_cast<char>(c);
    c = next();
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  line[n] = 0;
  return true;
}

void MIME::readHeaders() {
  memset(lines, 0, sizeof lines);
  for (int i = 0; i < HEADER_LINES; ++i) {
    readMIMELine(i);
    if (!lines[i][0]) break;
  }
}

void MIME::setFile(const char* path) {
  if (fd >= 0) close(fd);
  fd = -1;
  inLen = inPos = 0;
  inBase = 0;
  version[0] = 0;
  marker[0] = 0;
  markerLen = 0;
  readPEM = 0;
  closed = false;
  fileSize = 0;
  memset(lines, 0, sizeof lines);
  if (!path) return;
  fd = fileread::openRegular(path);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0) fileSize = static_cast<unsigned long long>(st.st_size);
  readHeaders();
  for (int i = 0; i < HEADER_LINES && lines[i][0]; ++i) {
    const char* line = lines[i];
    if (strncasecmp(line, "Mime-Version:", 13) == 0) {
      const char* v = skipSpaces(line + 13);
      if (strlen(v) < static_cast<size_t>(VERSION_SIZE)) strcpy(version, v);  // a longer one is not kept
    } else if (strncasecmp(line, "Content-Type:", 13) == 0) {
      const char* b = findNoCase(line, "boundary=");
      if (!b && i + 1 < HEADER_LINES) b = findNoCase(skipSpaces(lines[i + 1]), "boundary=");  // folded
      if (!b) continue;
      b += 9;
      const char* end;
      if (*b == '"') {
        ++b;
        end = strchr(b, '"');
        if (!end) end = b + strlen(b);
      } else {
        end = b + strlen(b);
        while (end > b && (end[-1] == ' ' || end[-1] == '\t')) --end;
      }
      size_t n = static_cast<size_t>(end - b);
      // The marker field holds 72 bytes: a boundary that does not fit is an
      // error (no boundary, so no part is found), never an overflow.
      if (n == 0 || n + 3 > static_cast<size_t>(MARKER_SIZE)) {
        marker[0] = 0;
        markerLen = 0;
        continue;
      }
      marker[0] = marker[1] = '-';
      memcpy(marker + 2, b, n);
      marker[n + 2] = 0;
      markerLen = static_cast<int>(n + 2);
    }
  }
}

// The preamble before the first boundary may hold any lines, empty ones
// included (mail libraries write a line of text and a blank line there): lines
// are passed over up to a boundary line or the end of the file. Each line is
// read into line 0 (an over-long one keeps its head only), never held whole.
bool MIME::seekAttachment() {
  if (markerLen == 0 || closed) return false;
  for (;;) {
    if (strncmp(lines[0], marker, static_cast<size_t>(markerLen)) == 0) {
      readHeaders();
      return true;
    }
    if (!readMIMELine(0)) return false;
  }
}

char* MIME::getHeader(const char* name) {
  size_t n = strlen(name);
  for (int i = 0; i < HEADER_LINES; ++i)
    if (lines[i][0] && strncasecmp(lines[i], name, n) == 0) return lines[i];
  return nullptr;
}

bool MIME::isPEMEncoded() {
  char* h = getHeader("Content-Transfer-Encoding");
  if (!h) return false;
  for (char* p = h + strlen("Content-Transfer-Encoding"); *p; ++p)
    *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return strstr(h, "base64") != nullptr;
}

void MIME::flushPending(unsigned int keep) {
  if (pendingLen <= keep) return;
  unsigned int n = pendingLen - keep;
  (*out)(pending, n);
  memmove(pending, pending + n, keep);
  pendingLen = keep;
}

void MIME::append(unsigned char c) { appendBlock(&c, 1); }

// Room for the whole part at once in the buffer that takes it, from what is
// left of the file (a part cannot be longer, nor decode to more than three
// quarters of it): the bytes available bound the storage, never a length the
// input states.
void MIME::reserveBody() {
  if (!reserveIn) return;
  unsigned long long body = sink == BASE64 ? Base64::Decoder::room(bodyLimit) : bodyLimit;
  unsigned long long want = reserveIn->getWritePos() + body;
  if (want < 0xFFFFFFFFull) reserveIn->enlarge(static_cast<unsigned int>(want));
}

// Body bytes into the sink. Raw bytes gather in the pending block, whose last
// two stay there until the part ends; decoded bytes gather there as well.
void MIME::appendBlock(const unsigned char* p, unsigned int n) {
  if (n == 0) return;
  lastWasLF = p[n - 1] == '\n';
  beforeLast = n >= 2 ? p[n - 2] : lastByte;
  lastByte = p[n - 1];
  rawLength += n;
  if (sink == UNDECIDED) {
    // Base64 text of a DER SEQUENCE begins with 'M'.
    sink = p[0] == 'M' ? BASE64 : RAW;
    if (sink == BASE64) readPEM = 0xFF;
    reserveBody();
  }
  if (sink == BASE64) {
    const unsigned int piece = PENDING_BLOCK / 2;
    while (n > 0) {
      unsigned int k = n < piece ? n : piece;
      if (pendingLen + Base64::Decoder::room(k) > PENDING_BLOCK) flushPending(0);
      pendingLen += decoder.feed(p, k, pending + pendingLen);
      p += k;
      n -= k;
    }
    return;
  }
  while (n > 0) {
    if (pendingLen >= PENDING_BLOCK) flushPending(2);
    unsigned int k = PENDING_BLOCK - pendingLen;
    if (k > n) k = n;
    memcpy(pending + pendingLen, p, k);
    pendingLen += k;
    p += k;
    n -= k;
  }
}

bool MIME::readBoundaryLine(Buffer* b) {
  if (!b) return false;
  Output o = [b](const unsigned char* p, unsigned int n) { b->writeBytes(p, n); };
  const Output* saved = out;
  out = &o;
  pendingLen = 0;
  bool r = boundaryLine();
  flushPending(0);
  out = saved;
  return r;
}

// Called after a '-' at the start of a line: true when a boundary line ends the
// part there; otherwise the bytes read are data and have been appended.
bool MIME::boundaryLine() {
  char* scratch = lines[0];
  int n = 0;
  scratch[n++] = '-';
  auto giveBack = [&](int extra) {
    appendBlock(reinterpret_cast<const unsigned char*>(scratch), static_cast<unsigned int>(n));
    if (extra >= 0) append(static_cast<unsigned char>(extra));
  };
  while (n < markerLen) {
    int c = next();
    if (c < 0) {
      giveBack(-1);
      return false;
    }
    if (c != marker[n]) {
      giveBack(c);
      return false;
    }
    scratch[n++] = static_cast<char>(c);
  }
  scratch[n] = 0;
  // After the marker: blanks are passed over; "--" closes the multipart; a single
  // dash is passed over and the byte after it examined instead; a line end ends
  // the part; anything else makes the marker and what followed it data again.
  std::string after;
  int c = next();
  for (;;) {
    while (c == ' ' || c == '\t') {
      after += static_cast<char>(c);
      c = next();
    }
    if (c < 0) return true;  // the end of the file right after the marker
    if (c == '-') {
      after += '-';
      c = next();
      if (c == '-') {
        closed = true;
        lines[0][0] = 0;
        return true;
      }
      continue;
    }
    if (c == '\n') return true;
    if (c == '\r') {
      int d = next();
      if (d == '\n' || d < 0) return true;
      after += '\r';
      c = d;
    }
    giveBack(-1);
    appendBlock(reinterpret_cast<const unsigned char*>(after.data()), static_cast<unsigned int>(after.size()));
    append(static_cast<unsigned char>(c));
    return false;
  }
}

// The body of the current part into the sink, up to its boundary line or the
// end of the file. Bytes are taken a line at a time; only a '-' that starts a
// line needs a closer look.
bool MIME::readBody() {
  pendingLen = 0;
  lastWasLF = true;  // the body starts a line
  rawLength = 0;
  beforeLast = lastByte = 0;
  bodyStart = inBase + static_cast<unsigned long long>(inPos);
  bool atBoundary = false;
  for (;;) {
    if (inPos >= inLen && !fill()) break;
    if (markerLen > 0 && lastWasLF && inBuf[inPos] == '-') {
      ++inPos;
      if (boundaryLine()) {
        atBoundary = true;
        break;
      }
      continue;
    }
    const unsigned char* p = inBuf + inPos;
    unsigned int n = static_cast<unsigned int>(inLen - inPos);
    if (markerLen > 0) {
      const void* lf = memchr(p, '\n', n);
      if (lf) n = static_cast<unsigned int>(static_cast<const unsigned char*>(lf) - p) + 1;
    }
    inPos += static_cast<int>(n);
    appendBlock(p, n);
  }
  if (atBoundary && rawLength > 0) {
    // The line break before the boundary belongs to the boundary (decoding
    // passes over line breaks anyway).
    --rawLength;
    if (rawLength > 0 && beforeLast == '\r') --rawLength;
    if (sink == RAW && pendingLen > 0 && pending[pendingLen - 1] == '\n') {
      --pendingLen;
      if (pendingLen > 0 && pending[pendingLen - 1] == '\r') --pendingLen;
    }
  }
  flushPending(0);
  if (!atBoundary) lines[0][0] = 0;  // the end of the file: no further part
  return atBoundary;
}

void MIME::readAttachment(Buffer* b) {
  if (!b) return;
  unsigned int start = b->getWritePos();
  Output o = [b](const unsigned char* p, unsigned int n) { b->writeBytes(p, n); };
  out = &o;
  // Room for the whole part in one go (it cannot be longer than what is left
  // of the file).
  reserveIn = b;
  bodyLimit = bytesLeft();
  bool declared = isPEMEncoded();
  readPEM = declared ? 0xFF : 0;
  sink = RAW;
  reserveBody();
  readBody();
  out = nullptr;
  reserveIn = nullptr;
  if (!declared && b->getWritePos() > start) {
    // Base64 text of a DER SEQUENCE begins with 'M'.
    unsigned int save = b->getReadPos();
    b->setReadPos(start);
    if (b->peekByte() == 'M') readPEM = 0xFF;
    b->setReadPos(save);
  }
}

bool MIME::readPart(Sink first, Extent* where) {
  decoder = Base64::Decoder();
  bodyLimit = bytesLeft();
  bool declared = isPEMEncoded();
  readPEM = declared ? 0xFF : 0;
  sink = first;
  if (sink == BASE64) reserveBody();
  readBody();
  if (where) {
    where->offset = bodyStart;
    where->length = rawLength;
    where->decoded = sink == BASE64;
  }
  return sink != BASE64 || decoder.ok();
}

bool MIME::streamAttachment(const Output& o, Extent* where) {
  out = &o;
  reserveIn = nullptr;
  bool ok = readPart(UNDECIDED, where);
  out = nullptr;
  return ok;
}

bool MIME::readDecodedAttachment(Buffer* b) {
  if (!b) return false;
  unsigned int start = b->getWritePos();
  Output o = [b](const unsigned char* p, unsigned int n) { b->writeBytes(p, n); };
  out = &o;
  reserveIn = b;
  // The read-PEM rule: declared base64 decodes; otherwise the first byte decides.
  bool ok = readPart(isPEMEncoded() ? BASE64 : UNDECIDED, nullptr);
  out = nullptr;
  reserveIn = nullptr;
  if (ok) return true;
  // Malformed text: nothing of the part stays.
  unsigned int end = b->getWritePos();
  unsigned char blank[4096];
  memset(blank, Buffer::SENTINEL, sizeof blank);
  b->setWritePos(start);
  for (unsigned int at = start; at < end;) {
    unsigned int k = end - at < sizeof blank ? end - at : static_cast<unsigned int>(sizeof blank);
    b->writeBytes(blank, k);
    at += k;
  }
  b->setWritePos(start);
  return false;
}
