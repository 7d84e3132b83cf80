// RSA public key, PKCS#1 RSAPublicKey: SEQUENCE { modulus, publicExponent }.
// The numbers are read keeping redundant leading bytes, so a key read from a
// certificate encodes back to the same bytes.
#pragma once

#include "BigInteger.h"
#include "Key.h"

class RSAPublicKey : public Key {
 public:
  RSAPublicKey();
  RSAPublicKey(BigInteger modulus, BigInteger exponent);

  BigInteger getModulus() const { return modulus; }
  BigInteger getExp() const { return exponent; }
  const BigInteger& _getModulus() const { return modulus; }
  const BigInteger& _getExp() const { return exponent; }
  void setModulus(const unsigned char* bytes, unsigned int n);
  void setExp(const unsigned char* bytes, unsigned int n);
  unsigned int getModulusLen() const;
  unsigned int getExpLen() const;

  Key* clone() const override;
  unsigned char isBEREncoded() const override;
  void wrapASN1(Buffer* b) const override;
  unsigned int getWrapLength(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

 private:
  BigInteger exponent;
  BigInteger modulus;
};
