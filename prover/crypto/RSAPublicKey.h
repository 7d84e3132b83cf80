// RSA public key, PKCS#1 RSAPublicKey: SEQUENCE { modulus, publicExponent }.
// The numbers are read keeping redundant leading bytes, so a key read from a
// certificate encodes back to the same bytes.
#pragma once

#include <memory>
#include <mutex>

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

  // x^e mod n under the modulus's Montgomery set-up, made on first use and kept
  // with the key; the value of BigInteger::powm. One key may serve several
  // threads at a time.
  BigInteger pow_mod(const BigInteger& x) const;

  Key* clone() const override;
  unsigned char isBEREncoded() const override;
  void wrapASN1(Buffer* b) const override;
  unsigned int getWrapLength(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

 private:
  std::shared_ptr<const Montgomery> montgomery() const;
  void forgetMontgomery();

  BigInteger exponent;
  BigInteger modulus;
  mutable std::mutex montgomeryLock;
  mutable std::shared_ptr<const Montgomery> montgomeryValue;
};
