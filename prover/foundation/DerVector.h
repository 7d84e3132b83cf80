// Library-internal helpers of the ASN.1 value types (not part of the API): the
// bounds of a content within the bytes a Buffer holds, and the Vectors of owned
// elements behind the SET and SEQUENCE OF classes.
#pragma once

#include "Buffer.h"
#include "Vector.h"

namespace dervec {

// Where the bytes present end: the write position, or the buffer's size when
// smaller.
inline unsigned int limitOf(Buffer* b) {
  return b->getMaxSize() < b->getWritePos() ? b->getMaxSize() : b->getWritePos();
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

// Elements of a SET or SEQUENCE whose header has just been read: up to the end
// of a definite content, or up to the end-of-contents pair of an indefinite one.
template <class T>
unsigned char readElements(Vector& v, Buffer* b, unsigned int len, unsigned char definite) {
  unsigned int end = 0;
  if (definite && !contentEnd(b, len, &end)) return 0;
  for (;;) {
    if (definite) {
      if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
    } else {
      if (b->getReadPos() >= limitOf(b)) return 0;
      if (b->peekByte() == 0) return b->readEOC();
    }
    T* e = new T;
    if (!e->unwrapASN1(b)) {
      delete e;
      return 0;
    }
    append(v, e);
  }
}

}  // namespace dervec
