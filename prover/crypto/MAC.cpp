#include "MAC.h"

#include <cstring>

#include "Cipher.h"

void MAC::init(Key* key, unsigned int n) {
  macLen = n;
  if (cipher) cipher->initEncode(key, 2);
}

unsigned char* MAC::getMAC(const unsigned char* data, unsigned long len) {
  // With less than one block there is no cipher block to take the MAC from.
  if (!cipher || !data || len < 8 || macLen > 8) return nullptr;
  const unsigned long whole = len / 8 * 8;
  unsigned char* out = cipher->encode(data, whole);
  if (!out) return nullptr;
  unsigned char* mac = new unsigned char[macLen ? macLen : 1];
  std::memcpy(mac, out + whole - 8, macLen);
  delete[] out;
  return mac;
}
