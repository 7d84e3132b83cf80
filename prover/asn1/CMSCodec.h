// Shared decoding helpers of the CMS, PKCS#7, time-stamp, ESS and RFC 5544
// structures: headers in both length forms bounded by the bytes present, the
// end test of definite and indefinite contents, byte and text copies and
// owned-member replacement, the raw "other" formats, optional fields in a
// fixed order, and the owned-element sets of the object pattern. Internal to
// the library (not installed).
#pragma once

#include "BigInteger.h"
#include "DerVector.h"
#include "OID.h"

namespace cmscodec {

// Tag bytes of the text types, typed so that the text overloads of Buffer are
// chosen.
constexpr unsigned char TAG_UTF8 = 0x0C;
constexpr unsigned char TAG_IA5 = 0x16;
constexpr unsigned char TAG_GENERALIZED_TIME = 0x18;

using dervec::available;
using dervec::bytesOf;
using dervec::copyBytes;
using dervec::copyText;
using dervec::peekTag;
using dervec::tagStart;

// Where a constructed value ends: at a position (definite form) or at its
// end-of-contents marker (indefinite form).
struct Extent {
  unsigned char definite = 0xFF;
  unsigned int end = 0;
};

// Reads a header in either length form. A definite length that reaches past
// the bytes present is refused here, before anything inside it is read.
inline unsigned char readHeader(Buffer* b, unsigned char* tag, Extent* x) {
  unsigned char t = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&t, &len, &definite)) return 0;
  if (definite && len > available(b)) return 0;
  if (tag) *tag = t;
  x->definite = definite ? 0xFF : 0;
  x->end = definite ? b->getReadPos() + len : 0;
  return 1;
}

inline unsigned char readHeader(Buffer* b, unsigned char tag, Extent* x) {
  unsigned char t = 0;
  return readHeader(b, &t, x) && t == tag ? 1 : 0;
}

// Definite form only.
inline unsigned char readDefinite(Buffer* b, unsigned char tag, unsigned int* end) {
  return dervec::readDefinite(b, tag, end);
}

// True when the content of x has been read: the end position reached, or the
// end-of-contents marker next (also when the input has run out, so that a
// truncated indefinite value cannot keep a loop going).
inline bool atEnd(Buffer* b, const Extent& x) {
  if (x.definite) return b->getReadPos() >= x.end;
  return available(b) == 0 || b->peekByte() == 0;
}

// Closes x: nothing to do for the definite form, the end-of-contents marker
// for the indefinite one.
inline unsigned char close(Buffer* b, const Extent& x) {
  if (x.definite) return b->getReadPos() <= x.end ? 1 : 0;
  return b->readEOC();
}

// Closes x exactly: the definite content must end where its header said, the
// indefinite one at its end-of-contents marker.
inline unsigned char closeExact(Buffer* b, const Extent& x) {
  if (x.definite) return b->getReadPos() == x.end ? 1 : 0;
  return b->readEOC();
}

// The version INTEGER after the SEQUENCE header at the read position, which
// is put back; -1 when either read fails.
inline int peekVersion(Buffer* b) {
  unsigned int saved = b->getReadPos();
  unsigned int len = 0;
  int v = 0;
  if (!b->readASN1Sequence(&len)) return -1;
  if (!b->readASN1(&v)) return -1;
  b->setReadPos(saved);
  return v;
}

// The length in the header at the read position, without moving.
inline unsigned int peekLength(Buffer* b) {
  unsigned char t = 0;
  unsigned int len = 0;
  b->peekASN1Header(&t, &len);
  return len;
}

// Optional fields that must come in a fixed order: true when tag t may stand
// at this point (it comes at or after *next in order), which then moves past
// it.
inline bool takeInOrder(const unsigned char* order, int count, int* next, unsigned char t) {
  int at = *next;
  while (at < count && order[at] != t) ++at;
  if (at == count) return false;
  *next = at + 1;
  return true;
}

// A serial number as text in radix 10 or 16 (null for another radix).
inline char* printSerial(const BigInteger& serial, int radix) {
  if (radix != 10 && radix != 16) return nullptr;
  return serial.toString(radix);
}

// Owned byte and text members: the old value is released after the copy is
// made; a null source clears.
inline void replaceBytes(unsigned char*& member, unsigned int& len, const unsigned char* p, unsigned int n) {
  unsigned char* c = copyBytes(p, n);
  delete[] member;
  member = c;
  len = c ? n : 0;
}

inline void replaceText(char*& member, const char* t) {
  char* c = copyText(t);
  delete[] member;
  member = c;
}

// An owned member made anew from its text form (an OID or algorithm in dotted
// decimal); null clears.
template <class T>
void reset(T*& member, const char* text) {
  delete member;
  member = text ? new T(text) : nullptr;
}

// An owned member replaced by an empty one, for a reader to fill.
template <class T>
T* renew(T*& member) {
  delete member;
  member = new T;
  return member;
}

// SEQUENCE { type OBJECT IDENTIFIER, value ANY } with the value kept as the
// raw bytes after the OID and written back unchanged (the "other" formats of
// certificates, revocation information and evidence).
inline unsigned int typedRawLength(Buffer* b, const OID* type, const unsigned char* value, unsigned int len) {
  return (type ? b->lenASN1(type) : 0) + (value ? len : 0);
}

inline void writeTypedRaw(Buffer* b, unsigned char tag, const OID* type, const unsigned char* value,
                          unsigned int len) {
  b->writeASN1Header(tag, typedRawLength(b, type, value, len));
  if (type) b->writeASN1(type);
  if (value) b->writeBytes(value, len);
}

// Definite length form only; whatever follows the OID up to the end is the
// value (none when nothing does).
inline unsigned char readTypedRaw(Buffer* b, unsigned char tag, OID*& type, unsigned char*& value,
                                  unsigned int& len) {
  unsigned int end = 0;
  if (!readDefinite(b, tag, &end)) return 0;
  if (!b->readASN1(renew(type)) || b->getReadPos() > end) return 0;
  delete[] value;
  value = nullptr;
  len = 0;
  if (b->getReadPos() < end) {
    len = end - b->getReadPos();
    value = new unsigned char[len];
    if (!b->readBytes(value, len)) return 0;
  }
  return 1;
}

// Byte content that may be borrowed from a source buffer (zero-copy decoding)
// or owned. Copies of a holder share borrowed bytes and copy owned ones.
struct Bytes {
  unsigned char* data = nullptr;
  unsigned int length = 0;
  unsigned char borrowed = 0;

  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { clear(); }

  void clear() {
    if (!borrowed) delete[] data;
    data = nullptr;
    length = 0;
    borrowed = 0;
  }
  void set(const unsigned char* p, unsigned int n) {
    unsigned char* c = copyBytes(p, n);
    clear();
    data = c;
    length = c ? n : 0;
  }
  void copyFrom(const Bytes& o) {
    clear();
    if (o.borrowed) {
      data = o.data;
      borrowed = 1;
    } else {
      data = copyBytes(o.data, o.length);
    }
    length = o.length;
  }
  unsigned char* copy() const { return copyBytes(data, length); }
  // Reads an OCTET STRING (or a primitive of the given tag): copied, or with
  // zeroCopy a pointer into the buffer unless the buffer had to join a
  // constructed string, whose joined copy is then owned.
  unsigned char read(Buffer* b, bool zeroCopy, unsigned char tag = 0x04) {
    clear();
    unsigned char* p = nullptr;
    unsigned int n = 0;
    unsigned char r;
    if (tag == 0x04)
      r = zeroCopy ? b->_readASN1(&p, &n) : b->readASN1(&p, &n);
    else
      r = zeroCopy ? b->_readASN1(&p, &n, tag) : b->readASN1(&p, &n, tag);
    if (!r) {
      if (r == 0 && p && !zeroCopy) delete[] p;
      return 0;
    }
    data = p;
    length = p ? n : 0;
    borrowed = (zeroCopy && r == 1 && p) ? 1 : 0;
    return 1;
  }
};

// Bounds recursion through nested content infos (a signed data inside a
// signed data inside ...), so that crafted input cannot exhaust the stack.
class DepthGuard {
 public:
  static const int LIMIT = 24;
  DepthGuard() { ++depth(); }
  ~DepthGuard() { --depth(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool ok() const { return depth() <= LIMIT; }

 private:
  static int& depth() {
    static thread_local int d = 0;
    return d;
  }
};

using dervec::SetLimit;

// The owned-element set of the object pattern, with a reader of both length
// forms.
template <class T>
struct Set : dervec::OwnedList<T> {
  using dervec::OwnedList<T>::adopt;
  // Reads the header (which must carry tag) and the elements. With
  // bothForms the indefinite form is read up to its end-of-contents marker;
  // without, an indefinite header is refused. An element that fails is
  // deleted and the read is false; the elements before it stay. A set of more
  // than SetLimit::LIMIT elements is false as well.
  static unsigned char read(Vector& v, unsigned char tag, Buffer* b, bool bothForms) {
    Extent x;
    if (!readHeader(b, tag, &x)) return 0;
    if (!x.definite && !bothForms) return 0;
    int count = 0;
    while (!atEnd(b, x)) {
      if (!SetLimit::admit(count)) return 0;
      unsigned int before = b->getReadPos();
      T* e = new T;
      if (!e->unwrapASN1(b) || b->getReadPos() == before || (x.definite && b->getReadPos() > x.end)) {
        delete e;
        return 0;
      }
      adopt(v, e);
    }
    return closeExact(b, x);
  }
};

}  // namespace cmscodec
