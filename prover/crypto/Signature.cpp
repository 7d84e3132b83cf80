/*
 * Holds the signature value in a heap array the object owns: setting and reading copy the bytes,
 * while decoding a BIT STRING takes over the array the buffer hands out.
 */
#include "Signature.h"

#include <cstring>

#include "Buffer.h"

Signature::Signature(const unsigned char* bytes, unsigned int len) { setSign(bytes, len); }

Signature::~Signature() { delete[] sign; }

Signature* Signature::clone() const { return new Signature(sign, length); }

void Signature::setSign(const unsigned char* bytes, unsigned int len) {
  delete[] sign;
  sign = nullptr;
  length = 0;
  if (!bytes) return;
  // One byte is allocated even for length 0, so an empty value given by pointer stays distinct
  // from null, which leaves sign null.
  sign = new unsigned char[len ? len : 1];
  std::memcpy(sign, bytes, len);
  length = len;
}

unsigned char* Signature::getSign() const {
  if (!sign) return nullptr;
  unsigned char* c = new unsigned char[length ? length : 1];
  std::memcpy(c, sign, length);
  return c;
}

unsigned int Signature::getWrapLength(Buffer* b) const { return b->lenASN1BitString(length); }

void Signature::wrapASN1(Buffer* b) const {
  b->writeASN1BitStringHeader(length, 0);
  if (length) b->writeBytes(sign, length);
}

unsigned char Signature::unwrapASN1(Buffer* b) {
  unsigned char* bytes = nullptr;
  unsigned int len = 0;
  unsigned char unused = 0;
  if (!b->readASN1BitString(&bytes, &len, &unused)) {
    delete[] bytes;
    return 0;
  }
  // The old value goes only after a successful read, so a failed decode leaves the object
  // unchanged.
  delete[] sign;
  sign = bytes;
  length = bytes ? len : 0;
  return 0xFF;
}
