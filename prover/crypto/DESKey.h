// DES and triple-DES keys: 8-byte parts with odd parity, an 8-byte IV, random
// generation without weak keys, and the library's own DER form
// BIT STRING { SEQUENCE { BIT STRING part, ..., BIT STRING iv } }.
#pragma once

#include "Key.h"

class RandomGenerator;

// Shared machinery of the three DES key classes; parts is 1, 2 or 3.
class DESKeyFamily : public Key {
 public:
  ~DESKeyFamily() override;

  unsigned char* getKey() const override;        // the parts one after another
  unsigned int getKeyLen() const override;       // 8 per part
  void wrapASN1(Buffer* b) const override;
  unsigned int getWrapLength(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  unsigned char* getIv() const;                  // new 8-byte copy, or null
  unsigned char getIv(int i) const;              // 0 without an IV or out of range
  // True (all bits set) when any part is one of the weak or semi-weak keys.
  unsigned char checkWeakKey() const;
  // IV first, then each part in turn until it is not weak.
  void generate(RandomGenerator* g);

  // Odd parity on an 8-byte array; weak-key test of an 8-byte array.
  static void applyOddParity(unsigned char* part);
  static unsigned char isWeak(const unsigned char* part);

 protected:
  DESKeyFamily(unsigned char type, int parts);
  // Copies 8 bytes per part from key (parity set) and 8 IV bytes (null: a zero IV).
  void assign(const unsigned char* key, const unsigned char* iv);
  void copyInto(DESKeyFamily* other) const;
  unsigned char* partCopy(int i) const;
  void partParity(int i);
  unsigned char partWeak(int i) const;

  int parts;
  unsigned char* part[3] = {nullptr, nullptr, nullptr};
  unsigned char* iv = nullptr;

 private:
  unsigned int contentLength(Buffer* b) const;
};

class DESKey : public DESKeyFamily {
 public:
  DESKey();
  DESKey(const unsigned char* key, const unsigned char* iv);
  explicit DESKey(const unsigned char* key);
  Key* clone() const override;
  void setOddParity() { partParity(0); }
};

class DES2Key : public DESKeyFamily {
 public:
  DES2Key();
  DES2Key(const unsigned char* key, const unsigned char* iv);  // 16 key bytes
  explicit DES2Key(const unsigned char* key);
  Key* clone() const override;
  unsigned char* getKey1() const { return partCopy(0); }
  unsigned char* getKey2() const { return partCopy(1); }
  void setOddParityKey1() { partParity(0); }
  void setOddParityKey2() { partParity(1); }
  unsigned char checkWeakKey1() const { return partWeak(0); }
  unsigned char checkWeakKey2() const { return partWeak(1); }
};

class DES3Key : public DESKeyFamily {
 public:
  DES3Key();
  DES3Key(const unsigned char* key, const unsigned char* iv);  // 24 key bytes
  explicit DES3Key(const unsigned char* key);
  Key* clone() const override;
  unsigned char* getKey1() const { return partCopy(0); }
  unsigned char* getKey2() const { return partCopy(1); }
  unsigned char* getKey3() const { return partCopy(2); }
  void setOddParityKey1() { partParity(0); }
  void setOddParityKey2() { partParity(1); }
  void setOddParityKey3() { partParity(2); }
  unsigned char checkWeakKey1() const { return partWeak(0); }
  unsigned char checkWeakKey2() const { return partWeak(1); }
  unsigned char checkWeakKey3() const { return partWeak(2); }
};
