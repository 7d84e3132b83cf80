/*
 * Encrypts and decrypts whole buffers with DES and triple DES. Initialisation checks that the key
 * suits the mode, expands each 8-byte part into sixteen subkeys and copies the IV; only then does
 * ready let run() work. run() copies the input and transforms the copy in place, block by block or
 * through byte-wise CFB passes, with desBlock doing the rounds. Neither direction changes the
 * subkeys or the IV, so one initialised object can serve both, and every call starts again from
 * the same IV.
 */
#include "DES.h"

#include <cstdint>
#include <cstring>

#include "DESKey.h"

namespace {

// FIPS 46-3 tables; bit 1 is the most significant bit of the first byte.
const unsigned char IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                              62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                              57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                              61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const unsigned char FP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                              38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                              36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                              34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
const unsigned char PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                               10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                               63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                               14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const unsigned char PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                               26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                               51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const unsigned char PERM[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const unsigned char SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const unsigned char SBOX[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3, 13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6, 15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3, 14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit i (1-based from the most significant end) of a value of width bits.
inline uint64_t bitOf(uint64_t v, int width, int i) { return (v >> (width - i)) & 1u; }

// Output bit i is the input bit that table[i] names, counted from 1 at the top. With IP the first
// entry is 58, so the top output bit is in >> (64 - 58), masked to one bit. inWidth must be the
// width the table was written for, since it sets where bit 1 lies.
uint64_t permute(uint64_t in, int inWidth, const unsigned char* table, int outWidth) {
  uint64_t out = 0;
  for (int i = 0; i < outWidth; ++i) out = (out << 1) | bitOf(in, inWidth, table[i]);
  return out;
}

// S-box i followed by the permutation P, for each 6-bit input.
struct SPTables {
  uint32_t sp[8][64];
  // Joins substitution and permutation in one lookup, so a round costs eight table reads instead
  // of a bit-by-bit permute.
  SPTables() {
    for (int s = 0; s < 8; ++s)
      for (int x = 0; x < 64; ++x) {
        // The outer two bits pick the row and the inner four the column. For x = 45 (101101) the
        // row is 3 and the column 6, so SBOX[0][54] = 1 is used.
        const int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
        // Puts the four output bits where box s belongs before PERM: box 0 in the top nibble, box
        // 7 in the lowest. The boxes therefore never share an output bit, and feistel can merge
        // them with XOR.
        const uint32_t pre = static_cast<uint32_t>(SBOX[s][16 * row + col]) << (28 - 4 * s);
        sp[s][x] = static_cast<uint32_t>(permute(pre, 32, PERM, 32));
      }
  }
};
const SPTables SP;

// Big-endian, so that bit 1 of the tables is the top bit of p[0]; store64 is the exact inverse.
inline uint64_t load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
inline void store64(uint64_t v, unsigned char* p) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
// The test for 0 is needed because shifting a 32-bit value by 32 is undefined.
inline uint32_t rol32(uint32_t x, int n) { return n ? (x << n) | (x >> (32 - n)) : x; }

// k holds one 48-bit subkey in 6 bytes, most significant first, as schedule() stores it.
inline uint32_t feistel(uint32_t r, const unsigned char* k) {
  const uint64_t kv = (uint64_t(k[0]) << 40) | (uint64_t(k[1]) << 32) | (uint64_t(k[2]) << 24) |
                      (uint64_t(k[3]) << 16) | (uint64_t(k[4]) << 8) | k[5];
  uint32_t out = 0;
  // For j = 0 the rotation is 31, which brings bit 32 in front of bits 1 to 5; for j = 1 it is 3,
  // giving bits 4 to 9. The shift by 26 keeps those six bits, and the subkey is consumed six bits
  // at a time from its top.
  for (int j = 0; j < 8; ++j) {
    // The expansion E takes bits 4j-1 .. 4j+4 of R (cyclically).
    const uint32_t chunk = rol32(r, (4 * j + 31) % 32) >> 26;
    out ^= SP.sp[j][(chunk ^ (kv >> (42 - 6 * j))) & 63];
  }
  return out;
}

// Decryption is the same network with the subkeys taken from 15 down to 0. The input is fully
// loaded before anything is stored, so in and out may be the same block, which run() relies on.
// All sixteen pointers must be set.
void desBlock(const unsigned char* const* keys, bool decrypt, const unsigned char* in, unsigned char* out) {
  const uint64_t x = permute(load64(in), 64, IP, 64);
  uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = r;
    r = l ^ feistel(r, keys[decrypt ? 15 - i : i]);
    l = t;
  }
  // The halves are joined with r on top, undoing the swap of the last round. Without this, running
  // the rounds again in reverse key order would not give back the input.
  const uint64_t pre = (uint64_t(r) << 32) | l;
  store64(permute(pre, 64, FP, 64), out);
}

}  // namespace

DES::DES() {
  // Null slots tell schedule() to allocate and dropSchedules() that there is nothing to clear.
  std::memset(subkeys, 0, sizeof subkeys);
  std::memset(iv, 0, sizeof iv);
}

DES::~DES() { dropSchedules(); }

void DES::dropSchedules() {
  for (auto& set : subkeys)
    for (auto& k : set) {
      if (k) std::memset(k, 0, 6);
      delete[] k;
      k = nullptr;
    }
}

// Reads exactly 8 key bytes. Slots already allocated are overwritten, so initialising again
// allocates nothing new for that set.
void DES::schedule(int set, const unsigned char* key) {
  // PC1 names no multiple of 8, so the lowest bit of each key byte, the parity bit, has no effect
  // on the subkeys.
  const uint64_t cd = permute(load64(key), 64, PC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF, d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (int i = 0; i < 16; ++i) {
    for (int s = 0; s < SHIFTS[i]; ++s) {
      // Rotates within 28 bits: the bit leaving the top returns at the bottom and the mask drops
      // what spills above. For c = 0x8000001 the result is 0x0000003.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t k = permute((uint64_t(c) << 28) | d, 56, PC2, 48);
    unsigned char*& slot = subkeys[set][i];
    if (!slot) slot = new unsigned char[6];
    for (int b = 0; b < 6; ++b) slot[b] = static_cast<unsigned char>(k >> (40 - 8 * b));
  }
}

void DES::initEncode(Key* key, unsigned char m) {
  mode = m;
  // Cleared before the checks, so a failed initialisation leaves encode and decode returning null
  // instead of using the previous key.
  ready = false;
  if (m == 0 || m == 4 || m > 10 || !key) return;
  // Modes 1 to 3 need one part, 5 to 7 two and 8 to 10 three; mode 4 has already been turned away.
  const int parts = m <= 3 ? 1 : (m <= 7 ? 2 : 3);
  const unsigned char wantType = parts == 1 ? Key::DES_SINGLE : (parts == 2 ? Key::DES_TWO_KEY : Key::DES_THREE_KEY);
  DESKeyFamily* k = dynamic_cast<DESKeyFamily*>(key);
  // The type must match the part count exactly, because the loop below reads 8 * parts bytes. A
  // DESKey in mode 8 would supply 8 bytes where 24 are read.
  if (!k || key->keyType != wantType) return;
  unsigned char* bytes = k->getKey();
  if (!bytes) return;
  for (int s = 0; s < parts; ++s) schedule(s, bytes + 8 * s);
  std::memset(bytes, 0, 8 * parts);
  delete[] bytes;
  // Only mode 1 skips the IV. Modes 5 and 8 load it too, but run() never mixes it into ECB blocks.
  // A key without an IV yields zeros here.
  if (m != 1)
    for (int i = 0; i < 8; ++i) iv[i] = k->getIv(i);
  ready = true;
}

// Both directions share one schedule; the choice between them is made by calling encode or decode.
void DES::initDecode(Key* key, unsigned char m) { initEncode(key, m); }

void DES::blockEncrypt(int set, const unsigned char* in, unsigned char* out) const {
  desBlock(subkeys[set], false, in, out);
}

void DES::blockDecrypt(int set, const unsigned char* in, unsigned char* out) const {
  desBlock(subkeys[set], true, in, out);
}

// Each byte costs one block encryption of the shift register, of which only ks[0] is used. The
// block cipher runs forwards in both directions, and the register is local, so each pass starts
// from the IV.
void DES::cfb8(int set, bool encrypting, unsigned char* buf, unsigned long len) const {
  unsigned char reg[8], ks[8];
  std::memcpy(reg, iv, 8);
  for (unsigned long i = 0; i < len; ++i) {
    blockEncrypt(set, reg, ks);
    const unsigned char in = buf[i];
    buf[i] = static_cast<unsigned char>(in ^ ks[0]);
    std::memmove(reg, reg + 1, 7);
    // The register must take in the ciphertext byte: the new value when encrypting, the original
    // one when decrypting. That is why in is saved before buf[i] is overwritten.
    reg[7] = encrypting ? buf[i] : in;
  }
}

unsigned char* DES::run(const unsigned char* data, unsigned long len, bool enc) const {
  if (!ready || (len && !data)) return nullptr;
  const bool cfb = mode == CFB8 || mode == EDE2_CFB8 || mode == EDE3_CFB8;
  // No padding is added: in ECB and CBC 16 bytes are two blocks and 12 are refused, while CFB-8
  // takes any length.
  if (!cfb && len % 8) return nullptr;
  // An empty input still gets a one-byte array, so null stays reserved for refusal. The caller
  // releases the array with delete[].
  unsigned char* out = new unsigned char[len ? len : 1];
  if (len) std::memcpy(out, data, len);
  const int last = (mode >= 8) ? 2 : 0;  // K3 in the three-key modes, else K1
  if (cfb) {
    if (mode == CFB8) {
      cfb8(0, enc, out, len);
    } else if (enc) {
      cfb8(0, true, out, len);
      cfb8(1, false, out, len);
      cfb8(last, true, out, len);
    } else {
      // Undoes the three encoding passes last to first, each with its direction flipped; any other
      // order would not restore the data.
      cfb8(last, false, out, len);
      cfb8(1, true, out, len);
      cfb8(0, false, out, len);
    }
    return out;
  }
  const bool single = mode == ECB || mode == CBC;
  const bool cbc = mode == CBC || mode == EDE2_CBC || mode == EDE3_CBC;
  unsigned char chain[8];
  std::memcpy(chain, iv, 8);
  for (unsigned long off = 0; off < len; off += 8) {
    unsigned char* blk = out + off;
    unsigned char saved[8];
    // CBC decryption needs this ciphertext block as the next chain value, and the in-place work
    // below destroys it.
    std::memcpy(saved, blk, 8);
    if (enc) {
      // Mixing in the chain comes before the cipher here but after it in decryption, and triple
      // DES chains once around all three steps, not around each.
      if (cbc)
        for (int i = 0; i < 8; ++i) blk[i] ^= chain[i];
      if (single) {
        blockEncrypt(0, blk, blk);
      } else {
        blockEncrypt(0, blk, blk);
        blockDecrypt(1, blk, blk);
        blockEncrypt(last, blk, blk);
      }
      if (cbc) std::memcpy(chain, blk, 8);
    } else {
      if (single) {
        blockDecrypt(0, blk, blk);
      } else {
        // Mirrors encoding: the last key first and the middle step reversed. In two-key modes last
        // is 0, so the first part serves at both ends.
        blockDecrypt(last, blk, blk);
        blockEncrypt(1, blk, blk);
        blockDecrypt(0, blk, blk);
      }
      if (cbc) {
        for (int i = 0; i < 8; ++i) blk[i] ^= chain[i];
        std::memcpy(chain, saved, 8);
      }
    }
  }
  return out;
}

unsigned char* DES::encode(const unsigned char* data, unsigned long len) { return run(data, len, true); }

unsigned char* DES::decode(const unsigned char* data, unsigned long len) { return run(data, len, false); }
