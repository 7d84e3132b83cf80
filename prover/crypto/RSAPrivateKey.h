// RSA private key, PKCS#1 RSAPrivateKey (two-prime form), with key generation
// and the private-key operation by the Chinese remainder theorem.
#pragma once

#include <memory>
#include <mutex>

#include "BigInteger.h"
#include "Key.h"

class RandomGenerator;
class RSAPublicKey;

class RSAPrivateKey : public Key {
 public:
  RSAPrivateKey();
  // Modulus, public exponent, private exponent, prime 1, prime 2, exponent 1,
  // exponent 2, coefficient.
  RSAPrivateKey(BigInteger n, BigInteger e, BigInteger d, BigInteger p, BigInteger q, BigInteger dp, BigInteger dq,
                BigInteger qinv);

  int getVersion() const { return version; }
  BigInteger getModulus() const { return modulus; }
  BigInteger getPublExp() const { return publicExponent; }
  const BigInteger& _getModulus() const { return modulus; }
  const BigInteger& _getPublExp() const { return publicExponent; }
  BigInteger getPrivExp() const { return privateExponent; }
  BigInteger getPrime1() const { return prime1; }
  BigInteger getPrime2() const { return prime2; }
  BigInteger getExponent1() const { return exponent1; }
  BigInteger getExponent2() const { return exponent2; }
  BigInteger getCoefficient() const { return coefficient; }
  unsigned int getModulusLen() const;
  unsigned int getPublExpLen() const;
  unsigned int getPrivExpLen() const;
  unsigned int getPrime1Len() const;
  unsigned int getPrime2Len() const;
  unsigned int getExponent1Len() const;
  unsigned int getExponent2Len() const;
  unsigned int getCoefficientLen() const;

  // New public key with copies of the modulus and the public exponent.
  RSAPublicKey* extractPublicKey() const;

  // A new key of size bytes (two primes of (size + 1) / 2 bytes rounded up to
  // whole 64-bit words); the public exponent as big-endian bytes, as a number,
  // or 65537. Leaves the key unchanged when the generator gives no randomness.
  void generateNewKey(int size, const unsigned char* exponent, unsigned long exponentLen, RandomGenerator* g);
  void generateNewKey(int size, unsigned long exponent, RandomGenerator* g);
  void generateNewKey(int size, RandomGenerator* g);

  // x^d mod n by Garner's CRT from the primes and CRT numbers; 0 when the key
  // lacks them. The exponentiations run in constant time under Montgomery
  // set-ups made on first use and kept with the key; when the key's numbers
  // agree with each other, x is blinded, which leaves the result unchanged. One
  // key may serve several threads at a time.
  BigInteger pow_mod(BigInteger x) const;

  void wrapASN1(Buffer* b) const override;
  unsigned int getWrapLength(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  // The eight numbers as INTEGERs, without SEQUENCE header or version (the body
  // that the "RSA PRIVATE KEY" file writer wraps).
  void wrapPEM(Buffer* b) const override;
  unsigned int getPEMLength(Buffer* b) const override;
  unsigned char unwrapPEM(Buffer* b) override;

 private:
  struct Precomputed;
  std::shared_ptr<const Precomputed> precomputed() const;
  // The numbers changed: the set-ups are made again on the next use.
  void forgetPrecomputed();
  unsigned int contentLength(Buffer* b) const;
  BigInteger* number(int i);
  const BigInteger* number(int i) const;

  int version = 0;
  BigInteger modulus;
  BigInteger publicExponent;
  BigInteger privateExponent;
  BigInteger prime1;
  BigInteger prime2;
  BigInteger exponent1;
  BigInteger exponent2;
  BigInteger coefficient;
  mutable std::mutex precomputedLock;
  mutable std::shared_ptr<const Precomputed> precomputedValues;
};
