// Library-internal helpers of the ASN.1 value types (not part of the API): the
// bounds of a content within the bytes a Buffer holds, byte and text copies, and
// the Vectors of owned elements behind the SET and SEQUENCE OF classes. The
// X.509 and CMS codecs (X509Codec.h, CMSCodec.h) build on these.
#pragma once

#include <cstring>
#include <vector>

#include "Buffer.h"
#include "Vector.h"

namespace dervec {

// Where the bytes present end: the write position, or the buffer's size when
// smaller.
inline unsigned int limitOf(Buffer* b) {
  return b->getMaxSize() < b->getWritePos() ? b->getMaxSize() : b->getWritePos();
}

// Bytes of written content left from the read position.
inline unsigned int available(Buffer* b) {
  unsigned int limit = limitOf(b);
  unsigned int pos = b->getReadPos();
  return pos < limit ? limit - pos : 0;
}

// Reads a definite-length header whose content lies inside the bytes present;
// gives its tag and the position after its content. Crafted lengths that reach
// past the input are refused here, before any element is read.
inline unsigned char readDefinite(Buffer* b, unsigned char* tag, unsigned int* end) {
  unsigned char t = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&t, &len, &definite) || !definite) return 0;
  if (len > available(b)) return 0;
  if (tag) *tag = t;
  *end = b->getReadPos() + len;
  return 1;
}

// The same with a required tag byte.
inline unsigned char readDefinite(Buffer* b, unsigned char tag, unsigned int* end) {
  unsigned char t = 0;
  return readDefinite(b, &t, end) && t == tag ? 1 : 0;
}

// The whole definite element at the read position, header included, carrying
// tag and lying within the bytes present; the read position moves past it.
inline bool readWholeElement(Buffer* b, unsigned char tag, std::vector<unsigned char>* out) {
  const unsigned int start = b->getReadPos();
  unsigned int end = 0;
  if (!readDefinite(b, tag, &end)) return false;
  out->resize(end - start);
  b->setReadPos(start);
  return b->readBytes(out->data(), end - start) != 0;
}

// Where the next element starts: the read position, past the 0x00 bytes that
// the header readers pass over before a tag.
inline unsigned int tagStart(Buffer* b) {
  unsigned int at = b->getReadPos(), limit = limitOf(b);
  while (at < limit && b->peekByte(at - b->getReadPos()) == 0) ++at;
  return at;
}

// The bytes [from, to) of the content, as a copy (empty when they are not all
// there); the read position stays.
inline std::vector<unsigned char> bytesOf(Buffer* b, unsigned int from, unsigned int to) {
  std::vector<unsigned char> out;
  if (from > to || to > limitOf(b)) return out;
  out.resize(to - from);
  unsigned int saved = b->getReadPos();
  b->setReadPos(from);
  if (!b->readBytes(out.data(), to - from)) out.clear();
  b->setReadPos(saved);
  return out;
}

// The tag of the next element without moving (false when no header is there).
inline unsigned char peekTag(Buffer* b, unsigned char* tag) {
  unsigned int len = 0;
  return b->peekASN1Header(tag, &len);
}

inline char* copyText(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s);
  char* c = new char[n + 1];
  std::memcpy(c, s, n + 1);
  return c;
}

inline unsigned char* copyBytes(const unsigned char* p, unsigned int n) {
  if (!p) return nullptr;
  unsigned char* c = new unsigned char[n ? n : 1];
  if (n) std::memcpy(c, p, n);
  return c;
}

// n bytes of text (0x00 bytes included) and a terminator.
inline char* copyText(const char* s, unsigned int n) {
  if (!s) return nullptr;
  char* c = new char[static_cast<size_t>(n) + 1];
  if (n) std::memcpy(c, s, n);
  c[n] = 0;
  return c;
}

// True when n bytes of text hold a 0x00 byte: such a text cannot be handed out
// as a C string, which would end there and name another value.
inline bool holdsZero(const char* s, unsigned int n) { return s && n && std::memchr(s, 0, n) != nullptr; }

// Text under the tag as a new zero-terminated copy and its length, that of the
// content, so that a 0x00 byte inside the text is kept and seen (the Buffer's
// text readers give the copy only). A NULL in place of the text gives null and
// 0, as the Buffer's text reader does.
inline unsigned char readTextAndLength(Buffer* b, unsigned char tag, char** text, unsigned int* len) {
  *text = nullptr;
  *len = 0;
  unsigned char t = 0, definite = 0;
  unsigned int n = 0;
  if (!b->peekASN1Header(&t, &n, &definite)) return 0;
  if (!b->readASN1(text, tag)) return 0;
  if (*text) *len = n;
  return 1;
}

// For a field held only as a C string: the text under the tag, refused (false,
// no text) when it holds a 0x00 byte, since the C string would drop the rest.
inline unsigned char readWholeText(Buffer* b, unsigned char tag, char** text) {
  unsigned int n = 0;
  if (!readTextAndLength(b, tag, text, &n)) return 0;
  if (!holdsZero(*text, n)) return 1;
  delete[] *text;
  *text = nullptr;
  return 0;
}

// True when a content of len bytes starting at the read position lies within
// the bytes present; gives its end.
inline bool contentEnd(Buffer* b, unsigned int len, unsigned int* end) {
  unsigned int limit = limitOf(b);
  unsigned int pos = b->getReadPos();
  if (pos > limit || len > limit - pos) return false;
  *end = pos + len;
  return true;
}

// A clone of an optional member (null for null).
template <class T>
T* cloneOf(const T* p) {
  return p ? p->clone() : nullptr;
}

// Sets an owned member to a clone of value (null for null); the old one is
// deleted after the clone is made, so value may be the member itself.
template <class T>
void replace(T*& member, const T* value) {
  T* c = cloneOf(value);
  delete member;
  member = c;
}

template <class T>
T* at(const Vector& v, int i) {
  return reinterpret_cast<T*>(v.elementAt(i));
}

template <class T>
void append(Vector& v, T* e) {
  v.addElement(reinterpret_cast<char*>(e));
}

template <class T>
void releaseAll(Vector& v) {
  for (int i = 0; i < v.getCount(); ++i) delete at<T>(v, i);
}

template <class T>
void copyAll(const Vector& from, Vector& to) {
  for (int i = 0; i < from.getCount(); ++i) append(to, at<T>(from, i)->clone());
}

template <class T>
unsigned int sumLengths(const Vector& v, Buffer* b) {
  unsigned int n = 0;
  for (int i = 0; i < v.getCount(); ++i) n += at<T>(v, i)->getWrapLength(b);
  return n;
}

// The elements under one header of the given tag.
template <class T>
void writeAll(const Vector& v, unsigned char tag, Buffer* b) {
  b->writeASN1Header(tag, sumLengths<T>(v, b));
  for (int i = 0; i < v.getCount(); ++i) at<T>(v, i)->wrapASN1(b);
}

// The owned-element list of the object pattern over a Vector: elements are
// clones of what callers add, getters hand out clones, the list deletes them.
// The codecs extend it with their own readers.
template <class T>
struct OwnedList {
  static T* at(const Vector& v, int i) { return dervec::at<T>(v, i); }
  static void clear(Vector& v) {
    for (int i = 0; i < v.getCount(); ++i) delete at(v, i);
    while (v.getCount()) v.removeElement();
  }
  static void add(Vector& v, const T* e) {
    if (e) append(v, e->clone());
  }
  static void adopt(Vector& v, T* e) { append(v, e); }
  static T* get(const Vector& v, int i) {
    T* e = at(v, i);
    return e ? e->clone() : nullptr;
  }
  static void copy(const Vector& from, Vector& to) {
    for (int i = 0; i < from.getCount(); ++i) add(to, at(from, i));
  }
  static unsigned int contentLength(const Vector& v, Buffer* b) {
    unsigned int n = 0;
    for (int i = 0; i < v.getCount(); ++i)
      if (at(v, i)) n += at(v, i)->getWrapLength(b);
    return n;
  }
  static unsigned int length(const Vector& v, Buffer* b) {
    unsigned int n = contentLength(v, b);
    return n + b->lenASN1Header(0x30, n);
  }
  static void write(const Vector& v, unsigned char tag, Buffer* b) {
    b->writeASN1Header(tag, contentLength(v, b));
    for (int i = 0; i < v.getCount(); ++i)
      if (at(v, i)) at(v, i)->wrapASN1(b);
  }
};

// Most elements one set of an envelope is read with (its signers, its
// certificates, its CRLs, a signer's attributes, the values of one attribute):
// none has a use for more, and each decoded element costs far more memory than
// its bytes. A set past it is refused; reached() then tells the caller why
// (until reset()).
class SetLimit {
 public:
  static const int LIMIT = 1000;
  static bool reached() { return flag(); }
  static void reset() { flag() = false; }
  static void mark() { flag() = true; }
  // Counts one more element of a set being read: false (and reached() from then
  // on) once the set has more than LIMIT.
  static bool admit(int& count) {
    if (++count <= LIMIT) return true;
    mark();
    return false;
  }

 private:
  static bool& flag() {
    static thread_local bool f = false;
    return f;
  }
};

// Elements of a SET or SEQUENCE whose header has just been read: up to the end
// of a definite content, or up to the end-of-contents pair of an indefinite one.
// bounded: more than SetLimit::LIMIT elements are refused.
template <class T>
unsigned char readElements(Vector& v, Buffer* b, unsigned int len, unsigned char definite, bool bounded = false) {
  unsigned int end = 0;
  if (definite && !contentEnd(b, len, &end)) return 0;
  int count = 0;
  for (;;) {
    if (definite) {
      if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
    } else {
      if (b->getReadPos() >= limitOf(b)) return 0;
      if (b->peekByte() == 0) return b->readEOC();
    }
    if (bounded && !SetLimit::admit(count)) return 0;
    T* e = new T;
    if (!e->unwrapASN1(b)) {
      delete e;
      return 0;
    }
    append(v, e);
  }
}

}  // namespace dervec
