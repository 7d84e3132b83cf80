// Helpers shared by the LDAP classes: owned texts and byte values, typed access
// to the pointer vectors of the lists, and the bounds checks of the decoders.
//
// LDAP comes from the network, so every decoder of the LDAP family checks that
// an element's announced length lies inside the bytes actually present (and
// inside its enclosing element) before it reads or allocates anything, and
// refuses the indefinite form, which RFC 4511 forbids. A list loop also stops
// when an element does not advance the read position.
#pragma once

#include "Buffer.h"
#include "DerVector.h"
#include "Vector.h"

namespace ldapber {

// New copy of a zero-terminated text (null for null).
char* dupText(const char* s);
// New copy of n bytes (null for null data).
unsigned char* dupBytes(const unsigned char* p, unsigned int n);
// Replaces an owned text by a copy of s (null: absent).
void setText(char*& member, const char* s);
// Replaces an owned byte value by a copy; null data makes it absent, length 0.
void setBytes(unsigned char*& member, unsigned int& len, const unsigned char* p, unsigned int n);
// The same from a text's bytes without the terminator.
void setBytes(unsigned char*& member, unsigned int& len, const char* text);

// Reads a definite-length header at the read position. expectTag 0 accepts any
// tag; otherwise the tag must match. The content must lie within limit (an
// absolute position, at most the write position). On success *end is the
// position after the content and *tag the tag read.
bool openElement(Buffer* b, unsigned char expectTag, unsigned int limit, unsigned int* end,
                 unsigned char* tag = nullptr);
// True when the element at the read position has a readable header whose
// content ends at or before limit; the read position is not moved.
bool fits(Buffer* b, unsigned int limit);
// The tag byte of the next element (0x00 bytes before it skipped), or 0 when
// nothing is left before limit.
unsigned char nextTag(Buffer* b, unsigned int limit);
// Upper bound for a decoder that has no enclosing element.
inline unsigned int contentEnd(Buffer* b) { return dervec::limitOf(b); }

// Bounded value reads: each checks fits() first.
bool readText(Buffer* b, unsigned int limit, char** text);
bool readText(Buffer* b, unsigned int limit, char** text, unsigned char tag);
bool readBytes(Buffer* b, unsigned int limit, unsigned char** data, unsigned int* len);
bool readBytes(Buffer* b, unsigned int limit, unsigned char** data, unsigned int* len, unsigned char tag);
bool readEnum(Buffer* b, unsigned int limit, unsigned char* v);
bool readInt(Buffer* b, unsigned int limit, int* v);
bool readSmallInt(Buffer* b, unsigned int limit, unsigned char* v);
bool readBool(Buffer* b, unsigned int limit, unsigned char* v);
bool readBool(Buffer* b, unsigned int limit, unsigned char* v, unsigned char tag);

// Ends an element: false when decoding ran past end; otherwise bytes of the
// element that were not read (extensions of a later protocol revision) are
// skipped.
bool closeElement(Buffer* b, unsigned int end);

// Concatenation of texts into a new array (for the text forms).
char* concat(const char* const* parts, int n);

// Typed view of a list's vector.
template <class T>
inline T* at(const Vector& v, int i) {
  return reinterpret_cast<T*>(v.elementAt(i));
}
template <class T>
inline void add(Vector& v, T* p) {
  v.addElement(reinterpret_cast<char*>(p));
}
// Deletes every element (as T) and empties the vector.
template <class T>
inline void clearAll(Vector& v) {
  for (int i = v.getCount() - 1; i >= 0; --i) {
    delete at<T>(v, i);
    v.removeElementAt(i);
  }
}
// Same for owned texts.
inline void clearTexts(Vector& v) {
  for (int i = v.getCount() - 1; i >= 0; --i) {
    delete[] at<char>(v, i);
    v.removeElementAt(i);
  }
}

// Summed encoded lengths of the elements (null slots skipped).
template <class T>
inline unsigned int sumLengths(const Vector& v, Buffer* b) {
  unsigned int n = 0;
  for (int i = 0; i < v.getCount(); ++i)
    if (T* e = at<T>(v, i)) n += e->getWrapLength(b);
  return n;
}
template <class T>
inline void writeAll(const Vector& v, Buffer* b) {
  for (int i = 0; i < v.getCount(); ++i)
    if (T* e = at<T>(v, i)) e->wrapASN1(b);
}
// Appends clones of every element of from to to (null slots stay null).
template <class T>
inline void cloneAll(const Vector& from, Vector& to) {
  for (int i = 0; i < from.getCount(); ++i) {
    T* e = at<T>(from, i);
    add(to, e ? e->clone() : static_cast<T*>(nullptr));
  }
}
// Reads elements of type T until end; a failing element (or one that reads
// nothing or runs past end) is released and the result is false; the elements
// read before it stay.
template <class T>
inline unsigned char readAll(Vector& v, Buffer* b, unsigned int end) {
  while (b->getReadPos() < end) {
    unsigned int before = b->getReadPos();
    T* e = new T();
    if (!e->unwrapASN1(b) || b->getReadPos() <= before || b->getReadPos() > end) {
      delete e;
      return 0;
    }
    add(v, e);
  }
  return 1;
}

}  // namespace ldapber
