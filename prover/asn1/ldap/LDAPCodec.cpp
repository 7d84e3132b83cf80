/*
 * Implements the bounded BER reading and the copying of owned values on which the LDAP classes
 * rest. openElement is the central check: it reads a header and turns the announced length into an
 * absolute end position, and the read functions go through it by way of fits before they let the
 * Buffer decode a value. A constructed element is handled by openElement, then reads up to its
 * end, then closeElement. The positions are absolute offsets in the Buffer, whose read position is
 * the state these functions share.
 */
#include "LDAPCodec.h"

#include <cstring>

namespace ldapber {

char* dupText(const char* s) { return dervec::copyText(s); }

unsigned char* dupBytes(const unsigned char* p, unsigned int n) { return dervec::copyBytes(p, n); }

void setText(char*& member, const char* s) {
  // Copying before deleting allows s to point into the text being replaced.
  char* c = dupText(s);
  delete[] member;
  member = c;
}

void setBytes(unsigned char*& member, unsigned int& len, const unsigned char* p, unsigned int n) {
  unsigned char* c = dupBytes(p, n);
  delete[] member;
  member = c;
  // Keeps the pair consistent: a null pointer goes with length 0.
  len = c ? n : 0;
}

void setBytes(unsigned char*& member, unsigned int& len, const char* text) {
  setBytes(member, len, reinterpret_cast<const unsigned char*>(text),
           text ? static_cast<unsigned int>(std::strlen(text)) : 0);
}

// The smaller of the caller's limit and the end of the content present, so an oversized limit does
// no harm.
static unsigned int bound(Buffer* b, unsigned int limit) {
  unsigned int e = contentEnd(b);
  return limit < e ? limit : e;
}

bool openElement(Buffer* b, unsigned char expectTag, unsigned int limit, unsigned int* end, unsigned char* tagOut) {
  unsigned int lim = bound(b, limit);
  if (b->getReadPos() >= lim) return false;
  unsigned char tag = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&tag, &len, &definite)) return false;
  if (!definite) return false;  // RFC 4511 section 5.1: definite form only
  unsigned int pos = b->getReadPos();
  // Subtracting avoids the overflow that pos + len could have: with pos 10, lim 20 and len
  // 0xFFFFFFFF the sum would wrap to 9 and pass, while 20 - 10 = 10 rejects it. The first test
  // keeps the subtraction from going below zero.
  if (pos > lim || len > lim - pos) return false;
  if (expectTag && tag != expectTag) return false;
  *end = pos + len;
  if (tagOut) *tagOut = tag;
  return true;
}

bool fits(Buffer* b, unsigned int limit) {
  unsigned int pos = b->getReadPos();
  unsigned int end = 0;
  bool ok = openElement(b, 0, limit, &end);
  // The position is restored on success and failure alike, because the actual read parses the
  // header again.
  b->setReadPos(pos);
  return ok;
}

unsigned char nextTag(Buffer* b, unsigned int limit) {
  unsigned int lim = bound(b, limit);
  unsigned int pos = b->getReadPos();
  unsigned int k = 0;
  while (pos + k < lim && b->peekByte(k) == 0) ++k;
  if (pos + k >= lim) return 0;
  return b->peekByte(k);
}

bool readText(Buffer* b, unsigned int limit, char** text) {
  *text = nullptr;
  return fits(b, limit) && b->readASN1(text);
}

bool readText(Buffer* b, unsigned int limit, char** text, unsigned char tag) {
  *text = nullptr;
  return fits(b, limit) && b->readASN1(text, tag);
}

bool readBytes(Buffer* b, unsigned int limit, unsigned char** data, unsigned int* len) {
  *data = nullptr;
  *len = 0;
  return fits(b, limit) && b->readASN1(data, len);
}

bool readBytes(Buffer* b, unsigned int limit, unsigned char** data, unsigned int* len, unsigned char tag) {
  *data = nullptr;
  *len = 0;
  return fits(b, limit) && b->readASN1(data, len, tag);
}

bool readEnum(Buffer* b, unsigned int limit, unsigned char* v) { return fits(b, limit) && b->readASN1Enum(v); }

bool readInt(Buffer* b, unsigned int limit, int* v) { return fits(b, limit) && b->readASN1(v); }

bool readSmallInt(Buffer* b, unsigned int limit, unsigned char* v) { return fits(b, limit) && b->readASN1(v); }

bool readBool(Buffer* b, unsigned int limit, unsigned char* v) { return fits(b, limit) && b->readBoolean(v); }

bool readBool(Buffer* b, unsigned int limit, unsigned char* v, unsigned char tag) {
  return fits(b, limit) && b->readBoolean(v, tag);
}

bool closeElement(Buffer* b, unsigned int end) {
  // The test comes first, since setting the position to end would otherwise move it backwards and
  // hide the overrun.
  if (b->getReadPos() > end) return false;
  b->setReadPos(end);
  return true;
}

char* concat(const char* const* parts, int n) {
  size_t total = 0;
  for (int i = 0; i < n; ++i)
    if (parts[i]) total += std::strlen(parts[i]);
  // Null parts are skipped in both passes, so the size fits: "cn" and ";binary" give 2 + 7
  // characters plus the terminator, 10 bytes.
  char* out = new char[total + 1];
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    if (!parts[i]) continue;
    size_t l = std::strlen(parts[i]);
    std::memcpy(out + at, parts[i], l);
    at += l;
  }
  out[at] = 0;
  return out;
}

}  // namespace ldapber
