// Shared decoding helpers of the certificate, CRL, extension and OCSP
// structures: bounded headers and the owned-element list of the object pattern,
// on top of the common helpers of DerVector.h. Internal to the library (not
// installed).
#pragma once

#include "DerVector.h"
#include "OID.h"

namespace x509codec {

using dervec::available;
using dervec::copyBytes;
using dervec::copyText;
using dervec::peekTag;

// Reads a definite-length header whose content lies inside the bytes present
// (with or without a required tag); gives the position after its content.
inline unsigned char readHeader(Buffer* b, unsigned char* tag, unsigned int* end) {
  return dervec::readDefinite(b, tag, end);
}

inline unsigned char readHeader(Buffer* b, unsigned char tag, unsigned int* end) {
  return dervec::readDefinite(b, tag, end);
}

// The owned-element list with removal, substitution and definite-form reads.
template <class T>
struct List : dervec::OwnedList<T> {
  using Base = dervec::OwnedList<T>;
  using Base::adopt;
  using Base::at;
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

// SEQUENCE { id OBJECT IDENTIFIER OPTIONAL, value OPTIONAL } (access
// descriptions, QC semantics information): the content length, the writer, and
// the reader, which replaces the parts it finds.
template <class T>
unsigned int idAndValueLength(Buffer* b, const OID* id, const T* value) {
  return (id ? b->lenASN1(id) : 0) + (value ? value->getWrapLength(b) : 0);
}

template <class T>
void writeIdAndValue(Buffer* b, const OID* id, const T* value) {
  b->writeASN1Sequence(idAndValueLength(b, id, value));
  if (id) b->writeASN1(id);
  if (value) value->wrapASN1(b);
}

template <class T>
unsigned char readIdAndValue(Buffer* b, OID*& id, T*& value) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  if (b->getReadPos() >= end) return 1;
  unsigned char t = 0;
  if (!peekTag(b, &t)) return 0;
  if (t == 0x06) {
    delete id;
    id = new OID;
    if (!b->readASN1(id)) return 0;
    if (b->getReadPos() >= end) return 1;
  }
  delete value;
  value = new T;
  return value->unwrapASN1(b) && b->getReadPos() == end ? 1 : 0;
}

}  // namespace x509codec
