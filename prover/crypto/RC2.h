// RC2 (RFC 2268) in ECB and CBC. Mode 2 is CBC from the key's IV; every other
// mode is ECB. Only whole 8-byte blocks are processed; bytes of a trailing
// partial block come out as zero.
#pragma once

#include "Cipher.h"

// RFC 2268's permutation of the key expansion, and its table between effective
// key bits and the RC2 parameter version.
extern const unsigned char PITABLE[256];
extern const unsigned char EKBTABLE[256];

class RC2 : public Cipher {
 public:
  RC2() = default;
  ~RC2() override;

  // The key must be an RC2Key of 1 to 128 bytes with 1 to 1024 effective bits;
  // with any other key encode and decode give null.
  void initDecode(Key* key, unsigned char mode) override;
  void initEncode(Key* key, unsigned char mode) override;
  unsigned char* encode(const unsigned char* data, unsigned long len) override;
  unsigned char* decode(const unsigned char* data, unsigned long len) override;
  // Rounded up to a multiple of 8, although encode and decode return len bytes.
  unsigned long getOutLength(unsigned long len) override;

 private:
  void blockEncrypt(const unsigned char* in, unsigned char* out) const;
  void blockDecrypt(const unsigned char* in, unsigned char* out) const;
  unsigned char* run(const unsigned char* data, unsigned long len, bool encrypting) const;

  unsigned short expanded[64] = {0};
  unsigned char iv[8] = {0};
  bool ready = false;
};
