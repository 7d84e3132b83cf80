#include "Buffer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Base64.h"
#include "FileRead.h"
#include "OID.h"

namespace {

const unsigned char TAG_BOOLEAN = 0x01;
const unsigned char TAG_INTEGER = 0x02;
const unsigned char TAG_BIT_STRING = 0x03;
const unsigned char TAG_OCTET_STRING = 0x04;
const unsigned char TAG_NULL = 0x05;
const unsigned char TAG_OID = 0x06;
const unsigned char TAG_ENUMERATED = 0x0A;
const unsigned char TAG_SEQUENCE = 0x30;
const unsigned char TAG_SET = 0x31;
const unsigned char TAG_CONSTRUCTED_OCTET_STRING = 0x24;

unsigned int pageSize() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<unsigned int>(p) : 4096u;
}

// write() of all n bytes, retried on EINTR; false on an error or a short write.
bool writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

ssize_t readSome(int fd, void* p, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Largest content fromFile takes (the positions are 32-bit).
const unsigned long FILE_LIMIT = UINT_MAX - Buffer::SLACK - Buffer::GROW_STEP;
// Most bytes asked of one read(): Linux moves at most 0x7ffff000 per call.
const size_t READ_BLOCK = 1UL << 30;
// Size of the probe that tells whether a file goes on past the storage.
const unsigned int PROBE_BLOCK = 1U << 14;

// read() until n bytes have come or the file ends, short reads continued; false
// on an error. *got receives the count read either way.
bool readFully(int fd, unsigned char* p, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    size_t piece = n - *got < READ_BLOCK ? n - *got : READ_BLOCK;
    ssize_t r = readSome(fd, p + *got, piece);
    if (r < 0) return false;
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return true;
}

// Whole-file lock, waiting for it (F_SETLKW from offset 0, length 0).
bool lockWholeFile(int fd, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  for (;;) {
    if (fcntl(fd, F_SETLKW, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// f(fd) on the file opened for reading; 0 when it cannot be opened or is not a
// regular file (a FIFO is refused at once, never waited on).
template <class F>
unsigned char withFileToRead(const char* path, F f) {
  if (!path) return 0;
  int fd = fileread::openRegular(path);
  if (fd < 0) return 0;
  unsigned char r = f(fd);
  ::close(fd);
  return r;
}

// f(fd) on the output writer's file (mode 0644); 0 when it cannot be opened,
// and when the file cannot take its name.
template <class F>
unsigned char withFileToWrite(const char* path, F f) {
  if (!path) return 0;
  AtomicFile out(path, 0644);
  if (!out.open()) return 0;
  unsigned char r = f(out.descriptor());
  if (r && !out.commit()) r = 0;
  return r;
}

unsigned int tagBytes(unsigned int tag) {
  if (tag <= 0xFF) return 1;
  if (tag <= 0xFFFF) return 2;
  if (tag <= 0xFFFFFF) return 3;
  return 4;
}

// Byte count of a minimal two's complement of v in at most maxBytes bytes: a
// top byte is dropped while more than one byte remains and its nine top bits
// are all 0 or all 1.
unsigned int integerBytes(long v, unsigned int maxBytes) {
  unsigned int n = maxBytes;
  while (n > 1) {
    // v fits in n - 1 bytes exactly when -2^(8(n-1)-1) <= v < 2^(8(n-1)-1).
    long limit = 1L << (8 * (n - 1) - 1);
    if (v >= -limit && v < limit) --n;
    else break;
  }
  return n;
}

// A value of one content byte: the tag, length 1, the byte.
void writeOneByte(Buffer* b, unsigned char tag, unsigned char v) {
  b->writeByte(tag);
  b->writeByte(1);
  b->writeByte(v);
}

// A header that must carry the given tag (the SEQUENCE and SET readers).
unsigned char readHeaderTagged(Buffer* b, unsigned char want, unsigned int* len, unsigned char* definite) {
  unsigned char tag = 0;
  unsigned char r = b->readASN1Header(&tag, len, definite);
  return r && tag == want ? 1 : 0;
}

// Copies a label taken from an armour line into the caller's buffer; false
// when it does not fit (terminator included).
bool storeLabel(char* label, const unsigned char* text, size_t n) {
  if (!label) return true;
  if (n >= Buffer::PEM_LABEL_SIZE) {
    label[0] = '\0';
    return false;
  }
  std::memcpy(label, text, n);
  label[n] = '\0';
  return true;
}

// The label of an armour line "-----BEGIN label-----": the text after
// "-----BEGIN " up to the next '-' (or the end of the line).
bool labelOfLine(const unsigned char* line, size_t n, char* label) {
  static const char begin[] = "-----BEGIN ";
  const size_t bl = sizeof begin - 1;
  if (n < bl || std::memcmp(line, begin, bl) != 0) return storeLabel(label, line, 0);
  size_t e = bl;
  while (e < n && line[e] != '-' && line[e] != '\r' && line[e] != '\n') ++e;
  return storeLabel(label, line + bl, e - bl);
}

}  // namespace

// ---------------------------------------------------------------- storage

unsigned char* Buffer::allocate(unsigned int n) {
  size_t total = static_cast<size_t>(n) + SLACK;
  unsigned char* block = new unsigned char[total];
  // Everything not yet written reads as the sentinel value, never as zeros:
  // 0x00 bytes are skipped before tags and 00 00 reads as end-of-contents.
  std::memset(block, SENTINEL, total);
  return block;
}

Buffer::Buffer() : data(nullptr), capacity(0), maxSize(0), readPos(0), writePos(0) {}

Buffer::Buffer(unsigned int size) : data(allocate(size)), capacity(size), maxSize(size), readPos(0), writePos(0) {}

Buffer::Buffer(Buffer* other) : data(nullptr), capacity(0), maxSize(0), readPos(0), writePos(0) {
  unsigned int size = other ? other->getMaxSize() : 0;
  data = allocate(size);
  capacity = maxSize = size;
}

Buffer::~Buffer() { delete[] data; }

void Buffer::enlarge(unsigned int n) {
  if (maxSize >= n) return;
  unsigned char* block = allocate(n);
  unsigned int keep = writePos;
  if (keep > capacity) keep = capacity;
  if (keep > n) keep = n;
  if (data && keep) std::memcpy(block, data, keep);
  delete[] data;
  data = block;
  capacity = maxSize = n;
  // Positions never point past the storage.
  if (writePos > capacity) writePos = capacity;
  if (readPos > capacity) readPos = capacity;
}

unsigned int Buffer::available() const {
  unsigned int end = writePos < maxSize ? writePos : maxSize;
  return readPos < end ? end - readPos : 0;
}

// ---------------------------------------------------------------- positions

void Buffer::rewind() {
  readPos = 0;
  writePos = 0;
  forgetEnclosing();
}

unsigned char Buffer::isEmpty() const { return readPos == writePos ? 1 : 0; }

unsigned char Buffer::isFull() const { return writePos >= maxSize ? 1 : 0; }

void Buffer::setMaxSize(unsigned int n) { maxSize = n < capacity ? n : capacity; }

void Buffer::setReadPos(unsigned int n) { readPos = n < maxSize ? n : maxSize; }

void Buffer::setWritePos(unsigned int n) {
  unsigned int to = n < maxSize ? n : maxSize;
  // Content given up is no longer what the remembered elements held.
  if (to < writePos) forgetEnclosing();
  writePos = to;
}

void Buffer::dumpPacket() {
  unsigned int end = writePos < capacity ? writePos : capacity;
  for (unsigned int i = readPos; i < end; ++i) std::printf("%d ", data[i]);
  std::printf("\n");
}

int Buffer::dumpPacket(const char* path) {
  if (!path) return -1;
  unsigned int end = writePos < capacity ? writePos : capacity;
  return AtomicFile::writeWhole(path, data, end, 0600) ? 0 : -1;
}

// ---------------------------------------------------------------- bytes

void Buffer::writeByte(unsigned char b) {
  if (writePos >= maxSize) enlarge(writePos + GROW_STEP);
  data[writePos++] = b;
}

unsigned char Buffer::readByte() {
  if (readPos >= maxSize) return SENTINEL;
  return data[readPos++];
}

unsigned char Buffer::peekByte() {
  if (readPos >= maxSize) return SENTINEL;
  return data[readPos];
}

unsigned char Buffer::peekByte(unsigned int k) {
  unsigned long at = static_cast<unsigned long>(readPos) + k;
  if (at >= maxSize) return SENTINEL;
  return data[at];
}

void Buffer::writeBytes(const unsigned char* src, unsigned int n) {
  if (!src || n == 0) return;
  if (static_cast<unsigned long>(writePos) + n > maxSize) {
    // The source may lie in our own storage, which growth releases.
    if (data && src >= data && src < data + capacity) {
      std::string copy(reinterpret_cast<const char*>(src), n);
      enlarge(writePos + n);
      std::memcpy(data + writePos, copy.data(), n);
      writePos += n;
      return;
    }
    enlarge(writePos + n);
  }
  std::memmove(data + writePos, src, n);
  writePos += n;
}

unsigned char Buffer::readBytes(unsigned char* dst, unsigned int n) {
  unsigned int left = readPos < maxSize ? maxSize - readPos : 0;
  unsigned int count = n < left ? n : left;
  if (count && dst) std::memcpy(dst, data + readPos, count);
  readPos += count;
  return count == n ? 1 : 0;
}

unsigned char* Buffer::readBytes(unsigned int n) {
  unsigned char* out = new unsigned char[n ? n : 1];
  std::memset(out, SENTINEL, n ? n : 1);
  readBytes(out, n);
  return out;
}

// ---------------------------------------------------------------- end of contents

void Buffer::writeEOC() {
  writeByte(0);
  writeByte(0);
}

unsigned char Buffer::readEOC() {
  if (readByte() != 0) return 0;
  return readByte() == 0 ? 1 : 0;
}

unsigned int Buffer::lenEOC() { return 2; }

// ---------------------------------------------------------------- headers

void Buffer::writeASN1Header(unsigned char tag) {
  writeByte(tag);
  writeByte(0x80);
}

unsigned char Buffer::readASN1Header(unsigned char* tag) {
  unsigned int tagPos = readPos;
  unsigned char t = readByte();
  unsigned char l = readByte();
  if (tag) *tag = t;
  clampReadPos();
  if (l != 0x80) return 0;
  return admitElement(tagPos, readPos, 0, false);
}

unsigned char Buffer::peekASN1Header(unsigned char* tag) {
  unsigned int saved = readPos;
  bool was = peeking;
  peeking = true;
  unsigned char r = readASN1Header(tag);
  peeking = was;
  readPos = saved;
  return r;
}

unsigned int Buffer::lenASN1Header(unsigned char) { return 2; }

void Buffer::writeASN1Header(unsigned char tag, unsigned int len) {
  writeByte(tag);
  writeASN1Length(len);
}

unsigned int Buffer::lenASN1Header(unsigned char, unsigned int len) { return 1 + lenASN1Length(len); }

unsigned char Buffer::readASN1Header(unsigned char* tag, unsigned int* len) {
  return readASN1Header(tag, len, nullptr);
}

unsigned char Buffer::readASN1Header(unsigned char* tag, unsigned int* len, unsigned char* definite) {
  unsigned char t;
  unsigned int tagPos;
  // 0x00 bytes before a tag are skipped: end-of-contents pairs closing
  // indefinite forms are passed over. At the limit readByte gives the
  // sentinel, so this stops.
  do {
    tagPos = readPos;
    t = readByte();
  } while (t == 0);
  if (tag) *tag = t;
  bool indefinite = peekByte() == 0x80;
  if (definite) *definite = indefinite ? 0 : 0xFF;
  unsigned int dummy;
  unsigned int* l = len ? len : &dummy;
  if (!readASN1Length(l)) return 0;
  return admitElement(tagPos, readPos, *l, !indefinite);
}

unsigned char Buffer::admitElement(unsigned int tagPos, unsigned int contentStart, unsigned int len, bool definite) {
  // The innermost remembered content that holds the tag; the others have been
  // left behind.
  while (!enclosing.empty()) {
    const Enclosing& e = enclosing.back();
    if (tagPos >= e.start && tagPos < e.end) break;
    enclosing.pop_back();
  }
  unsigned long end;
  if (definite) {
    end = static_cast<unsigned long>(contentStart) + len;
    // X.690 8.1.1: an element lies wholly inside the content that holds it.
    if (!enclosing.empty() && end > enclosing.back().end) return 0;
    if (end > UINT_MAX) end = UINT_MAX;
  } else {
    end = enclosing.empty() ? UINT_MAX : enclosing.back().end;
  }
  if (!peeking) enclosing.push_back({contentStart, static_cast<unsigned int>(end)});
  return 1;
}

unsigned char Buffer::peekASN1Header(unsigned char* tag, unsigned int* len) {
  return peekASN1Header(tag, len, nullptr);
}

unsigned char Buffer::peekASN1Header(unsigned char* tag, unsigned int* len, unsigned char* definite) {
  unsigned int saved = readPos;
  bool was = peeking;
  peeking = true;
  unsigned char r = readASN1Header(tag, len, definite);
  peeking = was;
  readPos = saved;
  return r;
}

// ---------------------------------------------------------------- lengths

void Buffer::writeASN1Length(unsigned int len) {
  unsigned int n = lenASN1Length(len) - 1;
  if (n == 0) {
    writeByte(static_cast<unsigned char>(len));
    return;
  }
  writeByte(static_cast<unsigned char>(0x80 | n));
  for (unsigned int i = n; i > 0; --i) writeByte(static_cast<unsigned char>(len >> (8 * (i - 1))));
}

unsigned int Buffer::lenASN1Length(unsigned int len) {
  if (len < 0x80) return 1;
  if (len <= 0xFF) return 2;
  if (len <= 0xFFFF) return 3;
  if (len <= 0xFFFFFF) return 4;
  return 5;
}

unsigned char Buffer::readASN1Length(unsigned int* len) {
  unsigned char b = readByte();
  if (b < 0x80) {
    *len = b;
    clampReadPos();
    return 1;
  }
  unsigned int n = b & 0x7F;
  if (n > 4) {
    *len = 0;
    clampReadPos();
    return 0;
  }
  unsigned int v = 0;
  for (unsigned int i = 0; i < n; ++i) v = (v << 8) | readByte();
  *len = v;  // the indefinite form (n = 0) reads as 0
  clampReadPos();
  return 1;
}

// ---------------------------------------------------------------- SEQUENCE and SET

void Buffer::writeASN1Sequence() { writeASN1Header(TAG_SEQUENCE); }

unsigned int Buffer::lenASN1Sequence() { return 2; }

unsigned char Buffer::readASN1Sequence() {
  unsigned char tag = 0;
  unsigned char r = readASN1Header(&tag);
  return r && tag == TAG_SEQUENCE ? 1 : 0;
}

void Buffer::writeASN1Sequence(unsigned int len) { writeASN1Header(TAG_SEQUENCE, len); }

unsigned int Buffer::lenASN1Sequence(unsigned int len) { return len + lenASN1Header(TAG_SEQUENCE, len); }

unsigned char Buffer::readASN1Sequence(unsigned int* len) { return readASN1Sequence(len, nullptr); }

unsigned char Buffer::readASN1Sequence(unsigned int* len, unsigned char* definite) {
  return readHeaderTagged(this, TAG_SEQUENCE, len, definite);
}

void Buffer::writeASN1Set(unsigned int len) { writeASN1Header(TAG_SET, len); }

unsigned int Buffer::lenASN1Set(unsigned int len) { return len + lenASN1Header(TAG_SET, len); }

unsigned char Buffer::readASN1Set(unsigned int* len) { return readASN1Set(len, nullptr); }

unsigned char Buffer::readASN1Set(unsigned int* len, unsigned char* definite) {
  return readHeaderTagged(this, TAG_SET, len, definite);
}

// ---------------------------------------------------------------- helpers of the value readers

void Buffer::skipContent(unsigned int n) {
  unsigned long to = static_cast<unsigned long>(readPos) + n;
  readPos = to < maxSize ? static_cast<unsigned int>(to) : maxSize;
}

// A content that runs past the written bytes cannot be present: it is not
// allocated for and the read fails, with the read position at the limit.
unsigned char Buffer::copyContent(unsigned char** out, unsigned int n, unsigned int extra) {
  *out = nullptr;
  if (n > available()) {
    skipContent(n);
    return 0;
  }
  unsigned char* copy = new unsigned char[static_cast<size_t>(n) + extra + (n + extra ? 0 : 1)];
  for (unsigned int i = 0; i < n; ++i) copy[i] = readByte();
  for (unsigned int i = 0; i < extra; ++i) copy[n + i] = 0;
  *out = copy;
  return 1;
}

// ---------------------------------------------------------------- BIT STRING

unsigned int Buffer::lenASN1BitString(unsigned int len) { return len + 1 + lenASN1Header(TAG_BIT_STRING, len + 1); }

void Buffer::writeASN1BitString(const unsigned char* data_, unsigned int len, unsigned char unusedBits) {
  writeASN1BitString(data_, len, unusedBits, TAG_BIT_STRING);
}

void Buffer::writeASN1BitString(const unsigned char* bits, unsigned int len, unsigned char unusedBits,
                                unsigned char tag) {
  // A BIT STRING without bits carries 0 unused bits (X.690 8.6.2.3), else
  // readers refuse it. Null data writes len zero bytes, so that the length
  // stays the one lenASN1BitString(len) gives; null data of length 0 is the
  // empty BIT STRING 03 01 00, which the readers give back as absent.
  if (len == 0) unusedBits = 0;
  writeByte(tag);
  writeASN1Length(len + 1);
  writeByte(unusedBits);
  if (bits) {
    writeBytes(bits, len);
  } else {
    for (unsigned int i = 0; i < len; ++i) writeByte(0);
  }
}

void Buffer::writeASN1BitStringHeader(unsigned int len, unsigned char unusedBits) {
  writeByte(TAG_BIT_STRING);
  writeASN1Length(len + 1);
  writeByte(unusedBits);
}

unsigned char Buffer::readASN1BitStringHeader(unsigned int* len, unsigned char* unusedBits) {
  unsigned char tag = 0;
  unsigned int l = 0;
  *len = 0;
  *unusedBits = 0;
  if (!readASN1Header(&tag, &l)) return 0;
  // Without the unused-bit byte the bit count would be -1.
  if (l == 0) return 0;
  *len = l - 1;
  *unusedBits = readByte();
  clampReadPos();
  return 1;
}

unsigned char Buffer::readBitString(unsigned char** out, unsigned int* len, unsigned char* unusedBits,
                                    unsigned char tag) {
  *out = nullptr;
  *len = 0;
  *unusedBits = 0;
  unsigned char t = 0, definite = 0;
  unsigned int l = 0;
  if (!readASN1Header(&t, &l, &definite) || !definite) return 0;
  if (t == TAG_NULL) return l == 0 ? 1 : 0;
  if (t != tag || l == 0) return 0;
  if (l > available()) {
    skipContent(l);
    return 0;
  }
  unsigned char ub = readByte();
  if (l == 1) return ub == 0 ? 1 : 0;
  if (ub > 7) {
    skipContent(l - 1);
    return 0;
  }
  unsigned char* bits = nullptr;
  if (!copyContent(&bits, l - 1, 0)) return 0;
  bits[l - 2] &= static_cast<unsigned char>(0xFF << ub);
  *out = bits;
  *len = l - 1;
  *unusedBits = ub;
  return 1;
}

unsigned char Buffer::readASN1BitString(unsigned char** out, unsigned int* len, unsigned char* unusedBits) {
  return readBitString(out, len, unusedBits, TAG_BIT_STRING);
}

unsigned char Buffer::readASN1BitString(unsigned char** out, unsigned int* len, unsigned char* unusedBits,
                                        unsigned char tag) {
  return readBitString(out, len, unusedBits, tag);
}

// ---------------------------------------------------------------- NULL

void Buffer::writeASN1() { writeNULL(TAG_NULL); }

unsigned int Buffer::lenASN1() { return 2; }

unsigned char Buffer::readASN1() { return readNULL(TAG_NULL); }

void Buffer::writeNULL() { writeNULL(TAG_NULL); }

unsigned int Buffer::lenNULL() { return 2; }

unsigned char Buffer::readNULL() { return readNULL(TAG_NULL); }

void Buffer::writeNULL(unsigned char tag) {
  writeByte(tag);
  writeByte(0);
}

unsigned char Buffer::readNULL(unsigned char tag) {
  unsigned char t = 0;
  unsigned int l = 0;
  if (!readASN1Header(&t, &l)) return 0;
  return t == tag && l == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- one-byte INTEGER, ENUMERATED, BOOLEAN

unsigned char Buffer::readOneByte(unsigned char tag, unsigned char* v) {
  unsigned char t = 0, definite = 0;
  unsigned int l = 0;
  if (!readASN1Header(&t, &l, &definite) || !definite) return 0;
  if (t != tag || l > 1) return 0;
  if (l == 0) {
    // An empty content reads as 0; the next element's byte is not taken.
    *v = 0;
    return 1;
  }
  if (available() < 1) {
    skipContent(1);
    return 0;
  }
  *v = readByte();
  return 1;
}

void Buffer::writeASN1(unsigned char v) { writeOneByte(this, TAG_INTEGER, v); }

unsigned int Buffer::lenASN1(unsigned char) { return 3; }

unsigned char Buffer::readASN1(unsigned char* v) { return readOneByte(TAG_INTEGER, v); }

void Buffer::writeASN1Enum(unsigned char v) { writeOneByte(this, TAG_ENUMERATED, v); }

unsigned int Buffer::lenASN1Enum(unsigned char) { return 3; }

unsigned char Buffer::readASN1Enum(unsigned char* v) { return readOneByte(TAG_ENUMERATED, v); }

void Buffer::writeBoolean(unsigned char v) { writeBoolean(v, TAG_BOOLEAN); }

unsigned int Buffer::lenBoolean() { return 3; }

unsigned char Buffer::readBoolean(unsigned char* v) { return readOneByte(TAG_BOOLEAN, v); }

void Buffer::writeBoolean(unsigned char v, unsigned char tag) { writeOneByte(this, tag, v); }

unsigned int Buffer::lenBoolean(unsigned char) { return 3; }

unsigned char Buffer::readBoolean(unsigned char* v, unsigned char tag) { return readOneByte(tag, v); }

// ---------------------------------------------------------------- OCTET STRING as bytes

void Buffer::writeASN1(const unsigned char* octets, unsigned int len) { writeASN1(octets, len, TAG_OCTET_STRING); }

unsigned int Buffer::lenASN1(const unsigned char* octets, unsigned int len) {
  return lenASN1(octets, len, TAG_OCTET_STRING);
}

void Buffer::writeASN1(const unsigned char* octets, unsigned int len, unsigned char tag) {
  if (!octets) {
    writeNULL(TAG_NULL);
    return;
  }
  writeASN1Header(tag, len);
  writeBytes(octets, len);
}

unsigned int Buffer::lenASN1(const unsigned char* octets, unsigned int len, unsigned char tag) {
  if (!octets) return 2;
  return len + lenASN1Header(tag, len);
}

unsigned char Buffer::readOctets(unsigned char** out, unsigned int* len, unsigned char tag, bool zeroCopy,
                                 bool constructedAllowed) {
  *out = nullptr;
  *len = 0;
  unsigned char t = 0, definite = 0;
  unsigned int l = 0;
  if (!readASN1Header(&t, &l, &definite)) return 0;
  if (t == TAG_NULL) return definite && l == 0 ? 1 : 0;
  if (constructedAllowed && t == TAG_CONSTRUCTED_OCTET_STRING) {
    if (!readConstructed(out, &l, definite)) return 0;
    *len = l;
    return zeroCopy ? 2 : 1;
  }
  if (t != tag || !definite) return 0;
  if (!zeroCopy) {
    if (!copyContent(out, l, 0)) return 0;
    *len = l;
    return 1;
  }
  // Never a pointer to bytes beyond the written content.
  if (l > available()) {
    skipContent(l);
    return 0;
  }
  *out = data ? data + readPos : nullptr;
  readPos += l;
  *len = l;
  return 1;
}

unsigned char Buffer::readASN1(unsigned char** out, unsigned int* len) {
  return readOctets(out, len, TAG_OCTET_STRING, false, true);
}

unsigned char Buffer::_readASN1(unsigned char** out, unsigned int* len) {
  return readOctets(out, len, TAG_OCTET_STRING, true, true);
}

unsigned char Buffer::readASN1(unsigned char** out, unsigned int* len, unsigned char tag) {
  return readOctets(out, len, tag, false, false);
}

unsigned char Buffer::_readASN1(unsigned char** out, unsigned int* len, unsigned char tag) {
  return readOctets(out, len, tag, true, false);
}

// BER lets a constructed string hold constructed segments in turn (X.690
// 8.7.3.2): the primitive segments are joined in order, at whatever depth they
// stand, each level ending at its length or at its end-of-contents marker.
// Nesting deeper than MAX_SEGMENT_DEPTH is refused.
unsigned char Buffer::readConstructed(unsigned char** out, unsigned int* len, unsigned char definite) {
  static const size_t MAX_SEGMENT_DEPTH = 16;
  *out = nullptr;
  unsigned int outer = *len;
  *len = 0;
  struct Level {
    unsigned char definite;
    unsigned long end;    // definite: where the level ends
    unsigned long limit;  // the nearest definite end at or above this level
  };
  const unsigned long noLimit = ~0ul;
  unsigned int room;
  std::vector<Level> open;
  if (definite) {
    if (outer > available()) {
      skipContent(outer);
      return 0;
    }
    unsigned long end = static_cast<unsigned long>(readPos) + outer;
    open.push_back({1, end, end});
    room = outer;
  } else {
    // The joined segments are never more than the bytes that are left.
    open.push_back({0, 0, noLimit});
    room = available();
  }
  std::unique_ptr<unsigned char[]> joined(new unsigned char[room ? room : 1]);
  unsigned int total = 0;
  while (!open.empty()) {
    const Level top = open.back();
    bool done = top.definite ? readPos >= top.end : available() == 0 || peekByte() == 0;
    if (done) {
      if (top.definite ? readPos != top.end : !readEOC()) return 0;
      open.pop_back();
      continue;
    }
    unsigned char t = 0, segDefinite = 0;
    unsigned int l = 0;
    if (!readASN1Header(&t, &l, &segDefinite)) return 0;
    if (t == TAG_CONSTRUCTED_OCTET_STRING) {
      if (open.size() >= MAX_SEGMENT_DEPTH) return 0;
      if (!segDefinite) {
        open.push_back({0, 0, top.limit});
        continue;
      }
      unsigned long end = static_cast<unsigned long>(readPos) + l;
      if (l > available() || end > top.limit) return 0;
      open.push_back({1, end, end});
      continue;
    }
    bool ok = t == TAG_OCTET_STRING && segDefinite && l <= available() && l <= room - total &&
              static_cast<unsigned long>(readPos) + l <= top.limit;
    if (!ok) return 0;
    std::memcpy(joined.get() + total, data + readPos, l);
    readPos += l;
    total += l;
  }
  *out = joined.release();
  *len = total;
  return 1;
}

// ---------------------------------------------------------------- text

void Buffer::writeASN1(const char* text) {
  if (!text) {
    writeNULL(TAG_NULL);
    return;
  }
  unsigned int n = static_cast<unsigned int>(std::strlen(text));
  writeASN1Header(TAG_OCTET_STRING, n);
  writeBytes(reinterpret_cast<const unsigned char*>(text), n);
}

unsigned int Buffer::lenASN1(const char* text) {
  if (!text) return 2;
  unsigned int n = static_cast<unsigned int>(std::strlen(text));
  return n + lenASN1Header(TAG_OCTET_STRING, n);
}

void Buffer::writeASN1(const char* text, unsigned int n) {
  if (!text) {
    writeNULL(TAG_NULL);
    return;
  }
  writeASN1Header(TAG_OCTET_STRING, n);
  writeBytes(reinterpret_cast<const unsigned char*>(text), n);
}

unsigned int Buffer::lenASN1(const char* text, unsigned int n) {
  if (!text) return 2;
  return n + lenASN1Header(TAG_OCTET_STRING, n);
}

void Buffer::writeASN1(const char* text, unsigned char tag) {
  if (!text) {
    // Under a tag an absent text is the empty element, not NULL.
    writeNULL(tag);
    return;
  }
  unsigned int n = static_cast<unsigned int>(std::strlen(text));
  writeASN1Header(tag, n);
  writeBytes(reinterpret_cast<const unsigned char*>(text), n);
}

unsigned int Buffer::lenASN1(const char* text, unsigned char tag) {
  if (!text) return 2;
  unsigned int n = static_cast<unsigned int>(std::strlen(text));
  return n + lenASN1Header(tag, n);
}

unsigned char Buffer::readText(char** text, unsigned int* len, unsigned char tag) {
  *text = nullptr;
  if (len) *len = 0;
  unsigned char t = 0, definite = 0;
  unsigned int l = 0;
  if (!readASN1Header(&t, &l, &definite) || !definite) return 0;
  if (t == TAG_NULL && tag != TAG_NULL) return l == 0 ? 1 : 0;
  if (t != tag) return 0;
  unsigned char* copy = nullptr;
  if (!copyContent(&copy, l, 1)) return 0;
  *text = reinterpret_cast<char*>(copy);
  if (len) *len = l;
  return 1;
}

unsigned char Buffer::readASN1(char** text) { return readText(text, nullptr, TAG_OCTET_STRING); }

unsigned char Buffer::readASN1(char** text, unsigned int* len) { return readText(text, len, TAG_OCTET_STRING); }

unsigned char Buffer::readASN1(char** text, unsigned char tag) { return readText(text, nullptr, tag); }

// ---------------------------------------------------------------- INTEGER

void Buffer::writeInteger(long v, unsigned int maxBytes, unsigned char tag) {
  unsigned int n = integerBytes(v, maxBytes);
  writeByte(tag);
  writeByte(static_cast<unsigned char>(n));
  unsigned long u = static_cast<unsigned long>(v);
  for (unsigned int i = n; i > 0; --i) writeByte(static_cast<unsigned char>(u >> (8 * (i - 1))));
}

unsigned int Buffer::lenInteger(long v, unsigned int maxBytes) { return 2 + integerBytes(v, maxBytes); }

unsigned char Buffer::readInteger(unsigned char tag, unsigned int maxBytes, long* v) {
  unsigned char t = 0, definite = 0;
  unsigned int l = 0;
  if (!readASN1Header(&t, &l, &definite) || !definite) return 0;
  // A wrong tag or an oversized value: the content is skipped. An empty
  // content (no byte at all) is not an INTEGER and is refused.
  if (t != tag || l > maxBytes || l == 0 || l > available()) {
    skipContent(l);
    return 0;
  }
  unsigned char first = readByte();
  unsigned long u = (first & 0x80) ? ~0UL : 0UL;
  u = (u << 8) | first;
  for (unsigned int i = 1; i < l; ++i) u = (u << 8) | readByte();
  *v = static_cast<long>(u);
  return 1;
}

void Buffer::writeASN1(int v) { writeInteger(v, 4, TAG_INTEGER); }

unsigned int Buffer::lenASN1(int v) { return lenInteger(v, 4); }

unsigned char Buffer::readASN1(int* v) { return readASN1(v, TAG_INTEGER); }

void Buffer::writeLong(long v) { writeInteger(v, 8, TAG_INTEGER); }

unsigned int Buffer::lenLong(long v) { return lenInteger(v, 8); }

unsigned char Buffer::readLong(long* v) { return readInteger(TAG_INTEGER, 8, v); }

void Buffer::writeLong(long v, unsigned char tag) { writeInteger(v, 8, tag); }

unsigned int Buffer::lenLong(long v, unsigned char) { return lenInteger(v, 8); }

unsigned char Buffer::readLong(long* v, unsigned char tag) { return readInteger(tag, 8, v); }

void Buffer::writeASN1(int v, unsigned char tag) { writeInteger(v, 4, tag); }

unsigned int Buffer::lenASN1(int v, unsigned char) { return lenInteger(v, 4); }

unsigned char Buffer::readASN1(int* v, unsigned char tag) {
  long wide = 0;
  if (!readInteger(tag, 4, &wide)) return 0;
  *v = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(wide)));
  return 1;
}

// ---------------------------------------------------------------- OBJECT IDENTIFIER

namespace {
unsigned int subidBytes(unsigned long v) {
  unsigned int n = 1;
  while (v >>= 7) ++n;
  return n;
}

unsigned long firstSubid(const OID* oid) {
  return 40UL * oid->getPos(0) + oid->getPos(1);
}

unsigned int oidContentLength(const OID* oid) {
  if (oid && !oid->_getAsRead().empty()) return static_cast<unsigned int>(oid->_getAsRead().size());
  if (!oid || oid->getLength() < 2) return 1;
  unsigned int n = subidBytes(firstSubid(oid));
  for (int i = 2; i < oid->getLength(); ++i) n += subidBytes(oid->getPos(i));
  return n;
}
}  // namespace

void Buffer::writeASN1(const OID* oid) { writeASN1(oid, TAG_OID); }

void Buffer::writeASN1(const OID* oid, unsigned char tag) {
  unsigned int content = oidContentLength(oid);
  writeASN1Header(tag, content);
  if (oid && !oid->_getAsRead().empty()) {
    // An identifier that did not fit goes back as it was read.
    writeBytes(oid->_getAsRead().data(), content);
    return;
  }
  if (!oid || oid->getLength() < 2) {
    writeByte(0);
    return;
  }
  int arcs = oid->getLength();
  for (int i = 1; i < arcs; ++i) {
    // Subidentifiers in base 128, most significant group first, bit 7 set on
    // every byte but the last (X.690 8.19).
    unsigned long v = i == 1 ? firstSubid(oid) : oid->getPos(i);
    unsigned int n = subidBytes(v);
    for (unsigned int k = n; k > 1; --k) writeByte(static_cast<unsigned char>(0x80 | ((v >> (7 * (k - 1))) & 0x7F)));
    writeByte(static_cast<unsigned char>(v & 0x7F));
  }
}

unsigned int Buffer::lenASN1(const OID* oid) {
  unsigned int content = oidContentLength(oid);
  return content + lenASN1Header(TAG_OID, content);
}

unsigned char Buffer::readASN1(OID* oid) { return readASN1(oid, TAG_OID); }

unsigned char Buffer::readASN1(OID* oid, unsigned char tag) {
  unsigned char t = 0, definite = 0;
  unsigned int l = 0;
  if (!readASN1Header(&t, &l, &definite) || !definite) return 0;
  if (t != tag) return 0;
  if (l > available()) {
    skipContent(l);
    return 0;
  }
  oid->clear();
  if (l == 0) {
    oid->setLength(1);  // the one-arc OID 0
    return 1;
  }
  int count = 0;
  bool first = true;
  // Each encoding names one identifier and no other (X.690 8.19.2): a
  // subidentifier with a leading 0x80 byte and one cut short by the end of
  // the content fail the read. An arc wider than 32 bits (a UUID arc under
  // 2.25) or a 65th arc does not fit: the identifier keeps the arcs before it
  // and its content bytes, with the error flag, and the read stays true; so
  // 2.5.4294967325.19 is never taken for 2.5.29.19. The first subidentifier
  // (40·a0 + a1) may exceed 32 bits by 80, so that 2.4294967295 fits.
  const unsigned long widest = 0xFFFFFFFFUL;
  unsigned long v = 0;
  bool lead = true, wide = false, fits = true;
  const unsigned int start = getReadPos();
  const unsigned int end = start + l;
  for (unsigned int i = 0; i < l; ++i) {
    unsigned char b = readByte();
    if ((lead && b == 0x80) || ((b & 0x80) && i + 1 == l)) {
      oid->clear();
      setReadPos(end);
      return 0;
    }
    if (!wide) {
      v = (v << 7) | (b & 0x7F);
      if (v > (first ? widest + 80 : widest)) wide = true;
    }
    lead = (b & 0x80) == 0;
    if (b & 0x80) continue;
    if (wide || count >= OID::MAX_ARCS) fits = false;
    if (fits) {
      if (first) {
        unsigned int a0 = v < 40 ? 0 : v < 80 ? 1 : 2;
        oid->setPos(0, a0);
        oid->setPos(1, static_cast<unsigned int>(v - 40UL * a0));
        count = 2;
      } else {
        oid->setPos(count, static_cast<unsigned int>(v));
        ++count;
      }
    }
    first = false;
    wide = false;
    v = 0;
  }
  oid->setLength(count);
  if (!fits) oid->keepAsRead(data + start, l);
  return 1;
}

// ---------------------------------------------------------------- raw TLV

void Buffer::writeTLV(unsigned int tag, unsigned int len, const unsigned char* bytes) {
  unsigned int n = tagBytes(tag);
  for (unsigned int i = n; i > 0; --i) writeByte(static_cast<unsigned char>(tag >> (8 * (i - 1))));
  writeASN1Length(len);
  if (bytes) writeBytes(bytes, len);
}

unsigned int Buffer::lenTLV(unsigned int tag, unsigned int len) { return len + lenTLVHeader(tag, len); }

unsigned int Buffer::lenTLVHeader(unsigned int tag, unsigned int len) { return tagBytes(tag) + lenASN1Length(len); }

// ---------------------------------------------------------------- byte arrays

void Buffer::fromByteArray(const unsigned char* src, unsigned int n) {
  if (!src) return;
  readPos = 0;
  writePos = 0;
  forgetEnclosing();
  writeBytes(src, n);
}

void Buffer::useByteArray(unsigned char* src, unsigned int n) {
  data = src;
  capacity = maxSize = writePos = n;
  readPos = 0;
  forgetEnclosing();
}

void Buffer::appendByteArray(const unsigned char* src, unsigned int n) { writeBytes(src, n); }

void Buffer::toByteArray(unsigned char** out, unsigned int* n) {
  unsigned int end = writePos < capacity ? writePos : capacity;
  unsigned char* copy = new unsigned char[end ? end : 1];
  if (end) std::memcpy(copy, data, end);
  *out = copy;
  *n = end;
}

void Buffer::toByteArray(unsigned char** out, unsigned long* n) {
  unsigned int count = 0;
  toByteArray(out, &count);
  *n = count;
}

// ---------------------------------------------------------------- files

// New storage of n bytes for fromFile, the first keep bytes copied from the old
// storage, which is released. Unlike allocate(), only the slack gets the
// sentinel here: fromFile reads into the rest at once and gives the sentinel
// to whatever it does not fill.
void Buffer::newFileBlock(unsigned int n, unsigned int keep) {
  unsigned char* block = new unsigned char[static_cast<size_t>(n) + SLACK];
  std::memset(block + n, SENTINEL, SLACK);
  if (data && keep) std::memcpy(block, data, keep);
  delete[] data;
  data = block;
  capacity = n;
}

unsigned char Buffer::fromFile(int fd) {
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  if (st.st_size > static_cast<off_t>(FILE_LIMIT)) return 0;
  // The size is what to expect, not a promise: the file may grow or shrink
  // while it is read, and a pipe or a socket has none.
  unsigned int size = static_cast<unsigned int>(st.st_size > 0 ? st.st_size : 0);
  unsigned int oldMax = maxSize;
  readPos = 0;
  writePos = 0;
  forgetEnclosing();
  // The content is replaced: a block too small is exchanged for one of the
  // file's size, nothing copied.
  if (size > capacity) newFileBlock(size, 0);
  bool ok = true;
  for (;;) {
    size_t got = 0;
    ok = readFully(fd, data + writePos, capacity - writePos, &got);
    writePos += static_cast<unsigned int>(got);
    if (!ok || writePos < capacity) break;  // an error, or the end of the file
    // The storage is full: a probe tells whether more follows.
    unsigned char probe[PROBE_BLOCK];
    ssize_t r = readSome(fd, probe, sizeof probe);
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    unsigned long need = static_cast<unsigned long>(writePos) + static_cast<unsigned long>(r);
    if (need > FILE_LIMIT) {
      ok = false;
      break;
    }
    // Grows by half at least, so that a pipe costs a few copies, not one per
    // block.
    unsigned long grown = static_cast<unsigned long>(capacity) + capacity / 2;
    if (grown < PROBE_BLOCK * 4UL) grown = PROBE_BLOCK * 4UL;
    if (grown < need) grown = need;
    if (grown > FILE_LIMIT) grown = FILE_LIMIT;
    newFileBlock(static_cast<unsigned int>(grown), writePos);
    std::memcpy(data + writePos, probe, static_cast<size_t>(r));
    writePos += static_cast<unsigned int>(r);
  }
  // Storage beyond the content reads as the sentinel, never as bytes of an
  // earlier content.
  if (capacity > writePos) std::memset(data + writePos, SENTINEL, capacity - writePos);
  unsigned int limit = oldMax > size ? oldMax : size;
  if (limit < writePos) limit = writePos;
  maxSize = limit < capacity ? limit : capacity;
  return ok ? 1 : 0;
}

unsigned char Buffer::fromFile(const char* path) {
  return withFileToRead(path, [this](int fd) { return fromFile(fd); });
}

unsigned char Buffer::fromLockedFile(const char* path) {
  if (!path) return 0;
  int fd = fileread::openRegular(path);
  if (fd < 0) return 0;
  if (!lockWholeFile(fd, F_RDLCK)) {
    ::close(fd);
    return 0;
  }
  unsigned char r = fromFile(fd);
  ::close(fd);  // releases the lock
  return r;
}

unsigned char Buffer::fromFile(int fd, int n) {
  if (fd < 0 || n < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < n) return 0;
  if (static_cast<unsigned long>(writePos) + static_cast<unsigned int>(n) > maxSize)
    enlarge(writePos + static_cast<unsigned int>(n));
  // Callers have read one byte to recognise the file; it belongs to the content.
  lseek(fd, -1, SEEK_CUR);
  size_t got = 0;
  bool ok = readFully(fd, data + writePos, static_cast<size_t>(n), &got);
  writePos += static_cast<unsigned int>(got);
  return ok && got == static_cast<size_t>(n) ? 1 : 0;
}

unsigned char Buffer::toFile(int fd) {
  if (fd < 0) return 0;
  unsigned int page = pageSize();
  unsigned int end = writePos < capacity ? writePos : capacity;
  readPos = 0;
  while (readPos < end) {
    unsigned int piece = end - readPos < page ? end - readPos : page;
    ssize_t w;
    do {
      w = ::write(fd, data + readPos, piece);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return 0;
    readPos += static_cast<unsigned int>(w);
    if (static_cast<unsigned int>(w) != piece) return 0;
  }
  return 1;
}

unsigned char Buffer::toFile(const char* path) {
  return withFileToWrite(path, [this](int fd) { return toFile(fd); });
}

unsigned char Buffer::toLockedFile(const char* path) {
  if (!path) return 0;
  AtomicFile out(path, 0644);
  if (!out.open()) return 0;
  unsigned char r = toFile(out.descriptor());
  // The new file takes the name only once the exclusive lock on the one it
  // replaces is held, so a reader holding the shared lock reads the earlier
  // file whole.
  int earlier = -1;
  if (r && !out.inPlace()) {
    const std::string name = AtomicFile::resolve(path);
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      earlier = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (earlier < 0 || !lockWholeFile(earlier, F_WRLCK)) r = 0;
    }
  }
  if (r && !out.commit()) r = 0;
  if (earlier >= 0) ::close(earlier);
  return r;
}

// ---------------------------------------------------------------- PEM

unsigned char Buffer::toPEMFile(int fd, const char* label) {
  if (fd < 0) return 0;
  if (label && std::strlen(label) >= PEM_LABEL_SIZE) return 0;
  unsigned int end = writePos < capacity ? writePos : capacity;
  char* text = Base64::encode(data, end);
  if (!text) return 0;
  std::string out;
  if (label) out.append("-----BEGIN ").append(label).append("-----\r\n");
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; i += 64) {
    out.append(text + i, n - i < 64 ? n - i : 64);
    out.append("\r\n");
  }
  if (label) out.append("-----END ").append(label).append("-----\r\n");
  delete[] text;
  return writeAll(fd, out.data(), out.size()) ? 1 : 0;
}

unsigned char Buffer::toPEMFile(const char* path, const char* label) {
  return withFileToWrite(path, [this, label](int fd) { return toPEMFile(fd, label); });
}

// Replaces the content with the lenient Base64 decoding of text[0, n), which
// lies in a separate array. The content is emptied when nothing decodes.
unsigned char Buffer::decodePEMText(const unsigned char* text, unsigned int n) {
  unsigned int decodedLen = 0;
  unsigned char* decoded = Base64::decode(reinterpret_cast<const char*>(text), n, &decodedLen);
  readPos = 0;
  writePos = 0;
  forgetEnclosing();
  if (!decoded) return 0;
  writeBytes(decoded, decodedLen);
  delete[] decoded;
  return 1;
}

unsigned char Buffer::fromPEMFile(int fd, char* label) {
  if (!fromFile(fd)) return 0;
  unsigned int end = writePos < capacity ? writePos : capacity;
  unsigned int i = 0;
  while (i < end && (data[i] == '\r' || data[i] == '\n')) ++i;
  unsigned int start = i;
  if (i < end && data[i] == '-') {
    unsigned int eol = i;
    while (eol < end && data[eol] != '\r' && data[eol] != '\n') ++eol;
    if (!labelOfLine(data + i, eol - i, label)) {
      rewind();
      return 0;
    }
    start = eol;
  } else if (label) {
    label[0] = '\0';
  }
  unsigned int stop = start;
  while (stop < end && data[stop] != '-') ++stop;
  // The decoded bytes are written over the text they come from: decode into a
  // separate array first.
  std::string text(reinterpret_cast<const char*>(data + start), stop - start);
  return decodePEMText(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

unsigned char Buffer::fromPEMFile(const char* path, char* label) {
  return withFileToRead(path, [this, label](int fd) { return fromPEMFile(fd, label); });
}

unsigned char Buffer::fromPEMFiles(int fd, char* label) {
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  if (st.st_size > static_cast<off_t>(UINT_MAX - SLACK - GROW_STEP)) return 0;
  unsigned int size = static_cast<unsigned int>(st.st_size > 0 ? st.st_size : 0);
  if (size > maxSize) enlarge(size);
  readPos = 0;
  writePos = 0;
  // One character at a time: the descriptor is left just after this block, so
  // the next call reads the next block of the same file.
  unsigned char c = 0;
  auto next = [&](unsigned char* ch) { return readSome(fd, ch, 1) == 1; };
  bool more;
  while ((more = next(&c)) && (c == '\r' || c == '\n')) {
  }
  if (!more || c == 0) return 0;
  std::string text;
  if (c == '-') {
    std::string line(1, '-');
    while ((more = next(&c)) && c != '\n') line.push_back(static_cast<char>(c));
    if (!labelOfLine(reinterpret_cast<const unsigned char*>(line.data()), line.size(), label)) return 0;
  } else {
    if (label) label[0] = '\0';
    text.push_back(static_cast<char>(c));
  }
  while (more && (more = next(&c))) {
    if (c == 0) break;
    if (c == '-') {
      while ((more = next(&c)) && c != '\n') {
      }
      break;
    }
    text.push_back(static_cast<char>(c));
  }
  if (text.empty()) return 0;
  return decodePEMText(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

unsigned char Buffer::fromPEMFiles(const char* path, char* label) {
  return withFileToRead(path, [this, label](int fd) { return fromPEMFiles(fd, label); });
}

unsigned char Buffer::decodePEM() {
  unsigned int end = writePos < capacity ? writePos : capacity;
  // 'M' is the first Base64 character of every text that encodes a byte 0x30.
  if (end == 0 || data[0] != 'M') return 0;
  readPos = 0;
  forgetEnclosing();
  unsigned int n = end;
  unsigned char ok = Base64::decode(reinterpret_cast<const char*>(data), data, &n);
  writePos = ok ? n : 0;
  // What is left of the text beyond the decoded bytes is no longer content.
  std::memset(data + writePos, SENTINEL, end - writePos);
  return ok ? 1 : 0;
}
