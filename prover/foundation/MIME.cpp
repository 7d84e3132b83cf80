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
    : markerLen(0), fd(-1), readPEM(0), inBuf(new unsigned char[IN_BLOCK]), inLen(0), inPos(0), fileSize(0),
      pending(new unsigned char[PENDING_BLOCK + 8]), pendingLen(0), lastWasLF(false), closed(false) {
  memset(lines, 0, sizeof lines);
  version[0] = 0;
  marker[0] = 0;
}

MIME::~MIME() {
  if (fd >= 0) close(fd);
  delete[] inBuf;
  delete[] pending;
}

int MIME::next() {
  if (inPos >= inLen) {
    if (fd < 0) return -1;
    ssize_t r;
    do {
      r = read(fd, inBuf, IN_BLOCK);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return -1;
    inLen = static_cast<int>(r);
    inPos = 0;
  }
  return inBuf[inPos++];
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
  version[0] = 0;
  marker[0] = 0;
  markerLen = 0;
  readPEM = 0;
  closed = false;
  fileSize = 0;
  memset(lines, 0, sizeof lines);
  if (!path) return;
  fd = open(path, O_RDONLY);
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

bool MIME::seekAttachment() {
  if (markerLen == 0 || closed) return false;
  while (lines[0][0]) {
    if (strncmp(lines[0], marker, static_cast<size_t>(markerLen)) == 0) {
      readHeaders();
      return true;
    }
    if (!readMIMELine(0)) return false;
  }
  return false;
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

void MIME::flushPending(Buffer* b, unsigned int keep) {
  if (pendingLen <= keep) return;
  unsigned int n = pendingLen - keep;
  b->writeBytes(pending, n);
  memmove(pending, pending + n, keep);
  pendingLen = keep;
}

void MIME::append(Buffer* b, unsigned char c) {
  pending[pendingLen++] = c;
  lastWasLF = c == '\n';
  if (pendingLen >= PENDING_BLOCK) flushPending(b, 2);
}

// Called after a '-' at the start of a line: true when a boundary line ends the
// part there; otherwise the bytes read are data and have been appended.
bool MIME::readBoundaryLine(Buffer* b) {
  char* scratch = lines[0];
  int n = 0;
  scratch[n++] = '-';
  auto giveBack = [&](int extra) {
    for (int i = 0; i < n; ++i) append(b, static_cast<unsigned char>(scratch[i]));
    if (extra >= 0) append(b, static_cast<unsigned char>(extra));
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
    for (char a : after) append(b, static_cast<unsigned char>(a));
    append(b, static_cast<unsigned char>(c));
    return false;
  }
}

void MIME::readAttachment(Buffer* b) {
  if (!b) return;
  // Room for the whole part in one go (it cannot be longer than the file).
  unsigned long long want = b->getWritePos() + fileSize;
  if (want < 0xFFFFFFFFull) b->enlarge(static_cast<unsigned int>(want));
  unsigned int start = b->getWritePos();
  bool declared = isPEMEncoded();
  readPEM = declared ? 0xFF : 0;
  pendingLen = 0;
  lastWasLF = true;  // the body starts a line
  bool atBoundary = false;
  for (;;) {
    int c = next();
    if (c < 0) break;
    if (c == '-' && lastWasLF && markerLen > 0) {
      if (readBoundaryLine(b)) {
        atBoundary = true;
        break;
      }
      continue;
    }
    append(b, static_cast<unsigned char>(c));
  }
  if (atBoundary) {
    // The line break before the boundary belongs to the boundary.
    if (pendingLen > 0 && pending[pendingLen - 1] == '\n') {
      --pendingLen;
      if (pendingLen > 0 && pending[pendingLen - 1] == '\r') --pendingLen;
    }
  }
  flushPending(b, 0);
  if (!atBoundary) lines[0][0] = 0;  // the end of the file: no further part
  if (!declared && b->getWritePos() > start) {
    // Base64 text of a DER SEQUENCE begins with 'M'.
    unsigned int save = b->getReadPos();
    b->setReadPos(start);
    if (b->peekByte() == 'M') readPEM = 0xFF;
    b->setReadPos(save);
  }
}
