/*
 * Stores one to three 8-byte DES key parts and an IV, and creates, copies, tests and serialises
 * them. The three public classes only fix the key type and part count; the shared base does the
 * work by looping over its parts. Each part and the IV is a separate heap array owned by the
 * object, and null until assign, generate, unwrapASN1 or copyInto fills it. Getters hand out
 * copies that the caller must release.
 */
#include "DESKey.h"

#include <cstring>

#include "Buffer.h"
#include "RandomGenerator.h"

namespace {

// The four weak and twelve semi-weak DES keys (FIPS PUB 74), odd parity.
const unsigned char WEAK_KEYS[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1}};

struct ParityTable {
  unsigned char t[256];
  ParityTable() {
    for (int b = 0; b < 256; ++b) {
      // The low bit is ignored and recomputed so that the byte has an odd number of ones: 0x00
      // becomes 0x01, 0x03 becomes 0x02 and 0xFF becomes 0xFE.
      const int high = b & 0xFE;
      t[b] = static_cast<unsigned char>(high | (__builtin_popcount(high) % 2 == 0 ? 1 : 0));
    }
  }
};
const ParityTable PARITY;

// Passes null through, so an unset part or IV stays unset in a copy.
unsigned char* copy8(const unsigned char* p) {
  if (!p) return nullptr;
  unsigned char* c = new unsigned char[8];
  std::memcpy(c, p, 8);
  return c;
}

const unsigned char ZERO8[8] = {0};

}  // namespace

// keyType is set in the body because it is inherited, and a derived constructor cannot name it in
// its initialiser list.
DESKeyFamily::DESKeyFamily(unsigned char type, int n) : parts(n) { keyType = type; }

DESKeyFamily::~DESKeyFamily() {
  for (auto& p : part) {
    if (p) std::memset(p, 0, 8);
    delete[] p;
  }
  delete[] iv;
}

void DESKeyFamily::applyOddParity(unsigned char* p) {
  for (int i = 0; i < 8; ++i) p[i] = PARITY.t[p[i]];
}

// Compares whole bytes, parity bits included, so the key must already have odd parity: eight zero
// bytes are not matched, although with parity set they become the first entry. Null counts as not
// weak.
unsigned char DESKeyFamily::isWeak(const unsigned char* p) {
  if (!p) return 0;
  for (const auto& w : WEAK_KEYS)
    if (std::memcmp(p, w, 8) == 0) return 0xFF;
  return 0;
}

// key must hold 8 bytes per part and must not point into this object, whose old arrays are
// released before the copy.
void DESKeyFamily::assign(const unsigned char* key, const unsigned char* ivBytes) {
  for (int i = 0; i < parts; ++i) {
    delete[] part[i];
    part[i] = copy8(key + 8 * i);
    applyOddParity(part[i]);
  }
  delete[] iv;
  iv = copy8(ivBytes ? ivBytes : ZERO8);
}

// Overwrites the target's pointers without releasing them, so other must be newly built with at
// least as many parts, as in the clone methods.
void DESKeyFamily::copyInto(DESKeyFamily* other) const {
  for (int i = 0; i < parts; ++i) other->part[i] = copy8(part[i]);
  other->iv = copy8(iv);
}

unsigned char* DESKeyFamily::partCopy(int i) const { return copy8(part[i]); }

void DESKeyFamily::partParity(int i) {
  if (part[i]) applyOddParity(part[i]);
}

unsigned char DESKeyFamily::partWeak(int i) const { return isWeak(part[i]); }

// Gives null unless every part is set, so a caller never receives a partly filled key.
unsigned char* DESKeyFamily::getKey() const {
  for (int i = 0; i < parts; ++i)
    if (!part[i]) return nullptr;
  unsigned char* k = new unsigned char[8 * parts];
  for (int i = 0; i < parts; ++i) std::memcpy(k + 8 * i, part[i], 8);
  return k;
}

unsigned int DESKeyFamily::getKeyLen() const { return 8u * static_cast<unsigned int>(parts); }

unsigned char* DESKeyFamily::getIv() const { return copy8(iv); }

unsigned char DESKeyFamily::getIv(int i) const { return (iv && i >= 0 && i < 8) ? iv[i] : 0; }

unsigned char DESKeyFamily::checkWeakKey() const {
  for (int i = 0; i < parts; ++i)
    if (partWeak(i)) return 0xFF;
  return 0;
}

// Replaces the IV and all parts. The order of the draws matters with a repeatable generator:
// changing it would give different keys from the same stream.
void DESKeyFamily::generate(RandomGenerator* g) {
  delete[] iv;
  iv = new unsigned char[8]();
  g->random(iv, 8);
  for (int i = 0; i < parts; ++i) {
    delete[] part[i];
    part[i] = new unsigned char[8]();
    do {
      g->random(part[i], 8);
      // Parity comes before the weak test because the table lists only odd-parity forms.
      applyOddParity(part[i]);
    } while (isWeak(part[i]));
  }
}

unsigned int DESKeyFamily::contentLength(Buffer* b) const {
  // The extra one is the IV. In DER an 8-byte bit string takes 11 bytes, so three parts and an IV
  // make 44, the sequence 46 and the outer bit string 49.
  return static_cast<unsigned int>(parts + 1) * b->lenASN1BitString(8);
}

unsigned int DESKeyFamily::getWrapLength(Buffer* b) const {
  return b->lenASN1BitString(b->lenASN1Sequence(contentLength(b)));
}

void DESKeyFamily::wrapASN1(Buffer* b) const {
  const unsigned int content = contentLength(b);
  // Headers precede their content, so the lengths are worked out from the inside first: the outer
  // header covers the whole sequence, the inner one only its elements.
  b->writeASN1BitStringHeader(b->lenASN1Sequence(content), 0);
  b->writeASN1Sequence(content);
  // An unset part is written as zeros, which keeps the element count and sizes that unwrapASN1
  // insists on.
  for (int i = 0; i < parts; ++i) b->writeASN1BitString(part[i] ? part[i] : ZERO8, 8, 0);
  b->writeASN1BitString(iv ? iv : ZERO8, 8, 0);
}

// Gives 0xFF on success and 0 on failure. Parts are kept exactly as read, with no parity
// adjustment, and those read before a failure have already replaced the old ones.
unsigned char DESKeyFamily::unwrapASN1(Buffer* b) {
  unsigned int len;
  unsigned char unused;
  if (!b->readASN1BitStringHeader(&len, &unused)) return 0;
  if (!b->readASN1Sequence(&len)) return 0;
  // Every part and the IV must hold exactly 8 bytes: the ciphers read 8 per part.
  for (int i = 0; i <= parts; ++i) {
    unsigned char* bytes = nullptr;
    unsigned int n = 0;
    if (!b->readASN1BitString(&bytes, &n, &unused) || n != 8) {
      delete[] bytes;
      return 0;
    }
    // The element after the last part is the IV. The slot takes over the array that was read, so
    // it is not freed here.
    unsigned char*& slot = i < parts ? part[i] : iv;
    delete[] slot;
    slot = bytes;
  }
  return 0xFF;
}

// The type and the count must agree, since DES::initEncode relies on the type to know how many
// bytes getKey returns.
DESKey::DESKey() : DESKeyFamily(DES_SINGLE, 1) {}
DESKey::DESKey(const unsigned char* key, const unsigned char* ivBytes) : DESKeyFamily(DES_SINGLE, 1) {
  assign(key, ivBytes);
}
DESKey::DESKey(const unsigned char* key) : DESKeyFamily(DES_SINGLE, 1) { assign(key, nullptr); }
Key* DESKey::clone() const {
  // Starts from an empty key, as copyInto requires; the caller owns the result.
  DESKey* k = new DESKey();
  copyInto(k);
  return k;
}

DES2Key::DES2Key() : DESKeyFamily(DES_TWO_KEY, 2) {}
DES2Key::DES2Key(const unsigned char* key, const unsigned char* ivBytes) : DESKeyFamily(DES_TWO_KEY, 2) {
  assign(key, ivBytes);
}
DES2Key::DES2Key(const unsigned char* key) : DESKeyFamily(DES_TWO_KEY, 2) { assign(key, nullptr); }
Key* DES2Key::clone() const {
  DES2Key* k = new DES2Key();
  copyInto(k);
  return k;
}

DES3Key::DES3Key() : DESKeyFamily(DES_THREE_KEY, 3) {}
DES3Key::DES3Key(const unsigned char* key, const unsigned char* ivBytes) : DESKeyFamily(DES_THREE_KEY, 3) {
  assign(key, ivBytes);
}
DES3Key::DES3Key(const unsigned char* key) : DESKeyFamily(DES_THREE_KEY, 3) { assign(key, nullptr); }
Key* DES3Key::clone() const {
  DES3Key* k = new DES3Key();
  copyInto(k);
  return k;
}
