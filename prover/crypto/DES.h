// DES (FIPS 46-3) and triple DES in ECB, CBC and 8-bit CFB.
//
// Modes: 1 DES-ECB, 2 DES-CBC, 3 DES-CFB-8 (DESKey); 5, 6, 7 two-key EDE ECB,
// CBC and layered CFB-8 (DES2Key); 8, 9, 10 the same with three keys (DES3Key).
// 0, 4 and values above 10 have no algorithm: encode and decode give null.
// The layered CFB-8 modes run three whole CFB-8 passes over the buffer (E K1,
// D K2, E K3), which is not triple-DES CFB-8: stored data depend on it.
#pragma once

#include "Cipher.h"

class DES : public Cipher {
 public:
  static const unsigned char ECB = 1, CBC = 2, CFB8 = 3;
  static const unsigned char EDE2_ECB = 5, EDE2_CBC = 6, EDE2_CFB8 = 7;
  static const unsigned char EDE3_ECB = 8, EDE3_CBC = 9, EDE3_CFB8 = 10;

  DES();
  ~DES() override;

  void initDecode(Key* key, unsigned char mode) override;
  void initEncode(Key* key, unsigned char mode) override;
  // Null for a mode without an algorithm, a key of the wrong class or length,
  // or an ECB/CBC input whose length is not a multiple of 8.
  unsigned char* encode(const unsigned char* data, unsigned long len) override;
  unsigned char* decode(const unsigned char* data, unsigned long len) override;
  unsigned long getOutLength(unsigned long len) override { return len; }

 private:
  void schedule(int set, const unsigned char* key);
  void dropSchedules();
  void blockEncrypt(int set, const unsigned char* in, unsigned char* out) const;
  void blockDecrypt(int set, const unsigned char* in, unsigned char* out) const;
  unsigned char* run(const unsigned char* data, unsigned long len, bool encrypting) const;
  void cfb8(int set, bool encrypting, unsigned char* buf, unsigned long len) const;

  // Sixteen 48-bit round subkeys per key, 6 bytes each, in encryption order.
  unsigned char* subkeys[3][16];
  unsigned char iv[8];
  bool ready = false;
};
