/*
 * Holds the parameters that go with an algorithm and turns them to and from ASN.1, one class for
 * each form behind the common interface of AlgorithmParameter. Byte strings are copied on the way
 * in and out, and nested identifiers are cloned, so callers own what the getters return.
 * getWrapLength and wrapASN1 of a class must count and write the same parts, because a SEQUENCE
 * header states its length before the content. Decoding replaces members one by one, so after a
 * result of 0 an object can hold a mix of old and new values.
 */
#include "AlgorithmParameter.h"

#include <cstring>
#include <vector>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "DerVector.h"

namespace {

// Null stays null, while an empty but non-null source gives a one-byte array. That keeps an empty
// value distinct from an absent one. The caller frees the result with delete[].
unsigned char* copyBytes(const unsigned char* src, unsigned int n) {
  if (!src) return nullptr;
  unsigned char* out = new unsigned char[n ? n : 1];
  if (n) std::memcpy(out, src, n);
  return out;
}

// The copy is made before the old array is freed, so src may point into dst itself. A null src
// clears the value and forces the length to 0, whatever n says.
void replaceBytes(unsigned char*& dst, unsigned int& dstLen, const unsigned char* src, unsigned int n) {
  unsigned char* copy = copyBytes(src, n);
  delete[] dst;
  dst = copy;
  dstLen = src ? n : 0;
}

// Reads an OCTET STRING (or NULL, read as no bytes) into dst, replacing it.
unsigned char readOctets(Buffer* b, unsigned char*& dst, unsigned int& dstLen) {
  unsigned char* data = nullptr;
  unsigned int len = 0;
  // Reads into locals first, so dst never receives a partial result. The old bytes are dropped
  // even when the read fails, which leaves dst null and its length 0.
  unsigned char ok = b->readASN1(&data, &len);
  delete[] dst;
  dst = ok ? data : nullptr;
  dstLen = ok && data ? len : 0;
  if (!ok) delete[] data;
  return ok;
}

}  // namespace

// ---- base ----

AlgorithmParameter::~AlgorithmParameter() = default;
// The base stands for no parameters: it writes nothing, counts 0 bytes, cannot be cloned and
// refuses every decode. A caller of clone() through the base has to expect null.
AlgorithmParameter* AlgorithmParameter::clone() const { return nullptr; }
void AlgorithmParameter::wrapASN1(Buffer*) const {}
unsigned char AlgorithmParameter::unwrapASN1(Buffer*) { return 0; }
unsigned int AlgorithmParameter::getWrapLength(Buffer*) const { return 0; }

// ---- DESParameter ----

DESParameter::~DESParameter() { delete[] iv; }

AlgorithmParameter* DESParameter::clone() const {
  DESParameter* p = new DESParameter;
  p->setSalt(iv, ivLen);
  // The encoding form is part of the state; without this line a copy could encode differently from
  // its source.
  p->bareIV = bareIV;
  return p;
}

// Reads exactly 8 bytes, the DES block size, so a non-null s must have that many. Other lengths
// need the two-argument form.
void DESParameter::setSalt(const unsigned char* s) { setSalt(s, 8); }
void DESParameter::setSalt(const unsigned char* s, unsigned int n) { replaceBytes(iv, ivLen, s, n); }
unsigned char* DESParameter::getSalt() const { return copyBytes(iv, ivLen); }

// An 8-byte IV takes 10 bytes as a bare OCTET STRING (tag, length, 8 bytes) and 12 inside a
// SEQUENCE.
unsigned int DESParameter::getWrapLength(Buffer* b) const {
  return bareIV ? b->lenASN1(iv, ivLen) : b->lenASN1Sequence(b->lenASN1(iv, ivLen));
}

void DESParameter::wrapASN1(Buffer* b) const {
  if (!bareIV) b->writeASN1Sequence(b->lenASN1(iv, ivLen));
  b->writeASN1(iv, ivLen);
}

unsigned char DESParameter::unwrapASN1(Buffer* b) {
  // The IV as this library writes it, inside a SEQUENCE; and the bare OCTET STRING of
  // RFC 3370, which every other CMS producer writes for the CBC ciphers.
  bareIV = b->peekByte() == 0x04;
  // bareIV was set from the next tag without consuming it, and it also steers later writes, so a
  // decoded parameter is encoded again in the form it came in.
  if (bareIV) return readOctets(b, iv, ivLen);
  unsigned int len = 0;
  if (!b->readASN1Sequence(&len)) return 0;
  return readOctets(b, iv, ivLen);
}

// ---- PBEParameter ----

PBEParameter::~PBEParameter() { delete[] salt; }

AlgorithmParameter* PBEParameter::clone() const {
  PBEParameter* p = new PBEParameter;
  p->setSalt(salt, saltLen);
  p->count = count;
  return p;
}

void PBEParameter::setSalt(const unsigned char* s) { setSalt(s, 8); }
void PBEParameter::setSalt(const unsigned char* s, unsigned int n) { replaceBytes(salt, saltLen, s, n); }
unsigned char* PBEParameter::getSalt() const { return copyBytes(salt, saltLen); }

unsigned int PBEParameter::getWrapLength(Buffer* b) const {
  // With an 8-byte salt and count 1000 the parts take 10 and 4 bytes, so the content is 14 and the
  // whole element 16.
  return b->lenASN1Sequence(b->lenASN1(salt, saltLen) + b->lenASN1(count));
}

void PBEParameter::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(b->lenASN1(salt, saltLen) + b->lenASN1(count));
  b->writeASN1(salt, saltLen);
  b->writeASN1(count);
}

unsigned char PBEParameter::unwrapASN1(Buffer* b) {
  unsigned int len = 0;
  if (!b->readASN1Sequence(&len)) return 0;
  // The salt is replaced before the count is read, so a bad count leaves the new salt beside the
  // old count.
  if (!readOctets(b, salt, saltLen)) return 0;
  return b->readASN1(&count);
}

// ---- PBMParameter ----

PBMParameter::~PBMParameter() {
  delete[] salt;
  delete owf;
  delete mac;
}

AlgorithmParameter* PBMParameter::clone() const {
  PBMParameter* p = new PBMParameter;
  p->setSalt(salt, saltLen);
  p->setOwf(owf);
  p->iterationCount = iterationCount;
  p->setMac(mac);
  return p;
}

void PBMParameter::setSalt(const unsigned char* s, unsigned int n) { replaceBytes(salt, saltLen, s, n); }
unsigned char* PBMParameter::getSalt() const { return copyBytes(salt, saltLen); }

void PBMParameter::setOwf(const char* oid) {
  delete owf;
  owf = oid ? new AlgorithmIdentifier(oid) : nullptr;
}
// The clone is taken before the old identifier is deleted, so passing the object's own owf is
// harmless. Null clears it. setMac works the same way.
void PBMParameter::setOwf(const AlgorithmIdentifier* a) {
  AlgorithmIdentifier* copy = a ? a->clone() : nullptr;
  delete owf;
  owf = copy;
}
AlgorithmIdentifier* PBMParameter::getOwf() const { return owf ? owf->clone() : nullptr; }

void PBMParameter::setMac(const char* oid) {
  delete mac;
  mac = oid ? new AlgorithmIdentifier(oid) : nullptr;
}
void PBMParameter::setMac(const AlgorithmIdentifier* a) {
  AlgorithmIdentifier* copy = a ? a->clone() : nullptr;
  delete mac;
  mac = copy;
}
AlgorithmIdentifier* PBMParameter::getMac() const { return mac ? mac->clone() : nullptr; }

// Gives the content length of the SEQUENCE at the read position and puts the position back, so a
// decode can still follow. A result of 0 means either an empty SEQUENCE or none that could be
// read.
unsigned int PBMParameter::peekLen(Buffer* b) {
  unsigned int pos = b->getReadPos();
  unsigned int len = 0;
  if (!b->readASN1Sequence(&len)) len = 0;
  b->setReadPos(pos);
  return len;
}

unsigned int PBMParameter::getWrapLength(Buffer* b) const {
  unsigned int n = b->lenASN1(salt, saltLen) + b->lenASN1(iterationCount);
  if (owf) n += owf->getWrapLength(b);
  if (mac) n += mac->getWrapLength(b);
  return b->lenASN1Sequence(n);
}

// The parts follow the field order of PBMParameter in RFC 4210: salt, owf, iterationCount, mac. An
// identifier that is null is left out of both the sum and the output; the two conditions have to
// stay in step or the header length would be wrong.
void PBMParameter::wrapASN1(Buffer* b) const {
  unsigned int n = b->lenASN1(salt, saltLen) + b->lenASN1(iterationCount);
  if (owf) n += owf->getWrapLength(b);
  if (mac) n += mac->getWrapLength(b);
  b->writeASN1Sequence(n);
  b->writeASN1(salt, saltLen);
  if (owf) owf->wrapASN1(b);
  b->writeASN1(iterationCount);
  if (mac) mac->wrapASN1(b);
}

// Both identifiers are required on reading. Each is decoded into a new object that takes the
// member's place at once, so a failure can leave it partly filled; the destructor still frees it.
unsigned char PBMParameter::unwrapASN1(Buffer* b) {
  unsigned int len = 0;
  if (!b->readASN1Sequence(&len)) return 0;
  if (!readOctets(b, salt, saltLen)) return 0;
  delete owf;
  owf = new AlgorithmIdentifier;
  if (!owf->unwrapASN1(b)) return 0;
  if (!b->readASN1(&iterationCount)) return 0;
  delete mac;
  mac = new AlgorithmIdentifier;
  return mac->unwrapASN1(b);
}

// ---- RSAParameter ----

RSAParameter::~RSAParameter() = default;
// The parameter is a bare INTEGER holding keyLen, with no SEQUENCE around it.
AlgorithmParameter* RSAParameter::clone() const { return new RSAParameter(keyLen); }
unsigned int RSAParameter::getWrapLength(Buffer* b) const { return b->lenASN1(keyLen); }
void RSAParameter::wrapASN1(Buffer* b) const { b->writeASN1(keyLen); }
unsigned char RSAParameter::unwrapASN1(Buffer* b) { return b->readASN1(&keyLen); }

// ---- RSASSAPSSParameter ----

RSASSAPSSParameter::~RSASSAPSSParameter() { delete[] der; }

AlgorithmParameter* RSASSAPSSParameter::clone() const {
  RSASSAPSSParameter* p = new RSASSAPSSParameter;
  replaceBytes(p->der, p->derLen, der, derLen);
  return p;
}

// The parameters are kept as the encoded element and written back byte for byte, so nothing is
// lost or normalised between reading and writing. Without any, nothing is written and the length
// is 0.
void RSASSAPSSParameter::wrapASN1(Buffer* b) const {
  if (der) b->writeBytes(der, derLen);
}

unsigned int RSASSAPSSParameter::getWrapLength(Buffer*) const { return der ? derLen : 0; }

// One definite SEQUENCE that lies within the bytes present, taken whole.
unsigned char RSASSAPSSParameter::unwrapASN1(Buffer* b) {
  std::vector<unsigned char> bytes;
  // The element is gathered in a local vector first, so a refused input leaves the earlier der as
  // it was.
  if (!dervec::readWholeElement(b, 0x30, &bytes)) return 0;
  replaceBytes(der, derLen, bytes.data(), static_cast<unsigned int>(bytes.size()));
  return 1;
}
