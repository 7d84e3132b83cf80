// Shared decoding helpers of the certificate, CRL, extension and OCSP
// structures: bounded headers and the owned-element list of the object pattern.
// Internal to the library (not installed).
#pragma once

#include <cstring>

#include "Buffer.h"
#include "Vector.h"

namespace x509codec {

// Bytes of written content left from the read position.
inline unsigned int available(Buffer* b) {
  unsigned int limit = b->getMaxSize() < b->getWritePos() ? b->getMaxSize() : b->getWritePos();
  unsigned int pos = b->getReadPos();
  return pos < limit ? limit - pos : 0;
}

// Reads a definite-length header whose content lies inside the bytes present;
// gives its tag and the position after its content. Crafted lengths that reach
// past the input are refused here, before any element is read.
inline unsigned char readHeader(Buffer* b, unsigned char* tag, unsigned int* end) {
  unsigned char t = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&t, &len, &definite) || !definite) return 0;
  if (len > available(b)) return 0;
  if (tag) *tag = t;
  *end = b->getReadPos() + len;
  return 1;
}

// The same with a required tag byte.
inline unsigned char readHeader(Buffer* b, unsigned char tag, unsigned int* end) {
  unsigned char t = 0;
  return readHeader(b, &t, end) && t == tag ? 1 : 0;
}

// The tag of the next element, or false when no header can be read there.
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

// The owned-element list of the object pattern over a Vector: elements are
// clones of what callers add, getters hand out clones, the list deletes them.
template <class T>
struct List {
  static T* at(const Vector& v, int i) { return reinterpret_cast<T*>(v.elementAt(i)); }
  static void clear(Vector& v) {
    for (int i = 0; i < v.getCount(); ++i) delete at(v, i);
    while (v.getCount()) v.removeElement();
  }
  static void add(Vector& v, const T* e) {
    if (e) v.addElement(reinterpret_cast<char*>(e->clone()));
  }
  static void adopt(Vector& v, T* e) { v.addElement(reinterpret_cast<char*>(e)); }
  static T* get(const Vector& v, int i) {
    T* e = at(v, i);
    return e ? e->clone() : nullptr;
  }
  static unsigned char del(Vector& v, int i) {
    T* e = at(v, i);
    if (i < 0 || i >= v.getCount()) return 0;
    delete e;
    return v.removeElementAt(i);
  }
  static unsigned char substitute(Vector& v, int i, const T* e) {
    if (i < 0 || i >= v.getCount() || !e) return 0;
    delete at(v, i);
    return v.setElementAt(reinterpret_cast<char*>(e->clone()), i);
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
  static void write(const Vector& v, unsigned char tag, Buffer* b) {
    b->writeASN1Header(tag, contentLength(v, b));
    for (int i = 0; i < v.getCount(); ++i)
      if (at(v, i)) at(v, i)->wrapASN1(b);
  }
  static unsigned int length(const Vector& v, Buffer* b) {
    unsigned int n = contentLength(v, b);
    return n + b->lenASN1Header(0x30, n);
  }
  // Elements until the end; one that fails (or runs past the end) is deleted and
  // the read is false, the elements before it stay.
  static unsigned char readElements(Vector& v, Buffer* b, unsigned int end) {
    while (b->getReadPos() < end) {
      T* e = new T;
      if (!e->unwrapASN1(b) || b->getReadPos() > end) {
        delete e;
        return 0;
      }
      adopt(v, e);
    }
    return 1;
  }
  static unsigned char read(Vector& v, unsigned char tag, Buffer* b) {
    unsigned int end = 0;
    if (!readHeader(b, tag, &end)) return 0;
    return readElements(v, b, end);
  }
};

}  // namespace x509codec
