/*
 * Keeps the key bytes and the IV as private heap copies: setters copy in, getters return new
 * arrays that the caller releases with delete[], and clone goes through the same setters, so no
 * two objects share memory. Key bytes are zeroed before their array is freed.
 */
#include "RC2Key.h"

#include <cstring>

#include "RandomGenerator.h"

RC2Key::~RC2Key() {
  if (key) std::memset(key, 0, keyLen);
  delete[] key;
  delete[] iv;
}

void RC2Key::setKey(const unsigned char* k, unsigned int len) {
  if (key) std::memset(key, 0, keyLen);
  delete[] key;
  key = nullptr;
  keyLen = 0;
  if (!k) return;
  // A length of 0 still allocates a byte, so an empty key stays distinct from a cleared one, for
  // which getKey gives null.
  key = new unsigned char[len ? len : 1];
  std::memcpy(key, k, len);
  keyLen = len;
}

unsigned char* RC2Key::getKey() const {
  if (!key) return nullptr;
  unsigned char* c = new unsigned char[keyLen ? keyLen : 1];
  std::memcpy(c, key, keyLen);
  return c;
}

void RC2Key::setIV(const unsigned char* v) {
  delete[] iv;
  iv = nullptr;
  if (!v) return;
  iv = new unsigned char[8];
  std::memcpy(iv, v, 8);
}

unsigned char* RC2Key::getIV() const {
  if (!iv) return nullptr;
  unsigned char* c = new unsigned char[8];
  std::memcpy(c, iv, 8);
  return c;
}

void RC2Key::generate(RandomGenerator* g, unsigned long count) {
  setKey(nullptr, 0);
  delete[] iv;
  iv = nullptr;
  key = new unsigned char[count ? count : 1]();
  keyLen = static_cast<unsigned int>(count);
  g->random(key, keyLen);
}

Key* RC2Key::clone() const {
  RC2Key* k = new RC2Key();
  k->keyType = keyType;
  k->setKey(key, keyLen);
  k->effectiveBits = effectiveBits;
  k->setIV(iv);
  return k;
}
