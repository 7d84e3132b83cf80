// RC2 key (RFC 2268): key bytes, effective key bits and an optional 8-byte IV.
#pragma once

#include "Key.h"

class RandomGenerator;

class RC2Key : public Key {
 public:
  RC2Key() = default;
  ~RC2Key() override;

  void setKey(const unsigned char* key, unsigned int len);  // null clears
  unsigned char* getKey() const override;                   // copy or null
  unsigned int getKeyLen() const override { return keyLen; }
  void setEffectiveKeyBits(int bits) { effectiveBits = bits; }
  int getEffectiveKeyBits() const { return effectiveBits; }
  void setIV(const unsigned char* iv);  // 8 bytes; null clears
  unsigned char* getIV() const;         // copy or null
  // A new random key of count bytes; the IV is dropped.
  void generate(RandomGenerator* g, unsigned long count);
  Key* clone() const override;

 private:
  unsigned char* key = nullptr;
  unsigned int keyLen = 0;
  int effectiveBits = 0;
  unsigned char* iv = nullptr;
};
