/*
 * Stores the modulus and public exponent, converts them to and from ASN.1, and raises numbers to
 * the exponent. pow_mod gets its Montgomery set-up from montgomery(), which builds it under a lock
 * on first use; setModulus and unwrapASN1 drop it before they touch the modulus.
 */
#include "RSAPublicKey.h"

#include "Buffer.h"

RSAPublicKey::RSAPublicKey() { keyType = RSA_PUBLIC; }

RSAPublicKey::RSAPublicKey(BigInteger n, BigInteger e) : exponent(e), modulus(n) { keyType = RSA_PUBLIC; }

void RSAPublicKey::setModulus(const unsigned char* bytes, unsigned int n) {
  forgetMontgomery();
  modulus.set(bytes, static_cast<int>(n));
}

// The cached set-up depends on the modulus alone, so a new exponent leaves it valid.
void RSAPublicKey::setExp(const unsigned char* bytes, unsigned int n) { exponent.set(bytes, static_cast<int>(n)); }

unsigned int RSAPublicKey::getModulusLen() const { return static_cast<unsigned int>(modulus.size()); }

unsigned int RSAPublicKey::getExpLen() const { return static_cast<unsigned int>(exponent.size()); }

// The copy starts without a set-up and builds its own on first use.
Key* RSAPublicKey::clone() const { return new RSAPublicKey(modulus, exponent); }

unsigned char RSAPublicKey::isBEREncoded() const { return modulus.isBEREncoded() & exponent.isBEREncoded(); }

unsigned int RSAPublicKey::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(modulus.lenASN1(b) + exponent.lenASN1(b));
}

void RSAPublicKey::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(modulus.lenASN1(b) + exponent.lenASN1(b));
  modulus.writeASN1(b);
  exponent.writeASN1(b);
}

unsigned char RSAPublicKey::unwrapASN1(Buffer* b) {
  forgetMontgomery();
  unsigned int len;
  if (!b->readASN1Sequence(&len)) return 0;
  if (!modulus.readASN1NoBER(b)) return 0;
  return exponent.readASN1NoBER(b) ? 0xFF : 0;
}

std::shared_ptr<const Montgomery> RSAPublicKey::montgomery() const {
  // Holding the lock during construction makes simultaneous first callers share one set-up.
  std::lock_guard<std::mutex> hold(montgomeryLock);
  if (!montgomeryValue) montgomeryValue = std::make_shared<const Montgomery>(modulus);
  return montgomeryValue;
}

void RSAPublicKey::forgetMontgomery() {
  std::lock_guard<std::mutex> hold(montgomeryLock);
  montgomeryValue.reset();
}

BigInteger RSAPublicKey::pow_mod(const BigInteger& x) const {
  BigInteger y;
  montgomery()->powm(y, x, exponent);
  return y;
}
