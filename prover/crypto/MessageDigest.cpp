/*
 * Hashes messages with six engines that share the buffering, padding and output helpers; each
 * supplies its block function, initial value, byte order and result length. update passes data to
 * absorb, which compresses full blocks and keeps the rest; final lets finish pad that rest, then
 * writes out the chaining value and wraps it with a copy of the algorithm in a new DigestInfo.
 * digest goes through whole instead and does not read the partial-block buffer. After final, call
 * reset before the next update: MD5 is left zeroed and the others still hold their last result.
 */
#include "MessageDigest.h"

#include <cstdint>
#include <cstring>

#include "AlgorithmIdentifier.h"
#include "DigestCore.h"
#include "DigestInfo.h"

namespace {

// Appends bytes to a partial block, compresses each full block, and takes the
// whole blocks of the input straight from the input.
template <typename W, typename F>
void absorb(W* st, unsigned char* buf, unsigned int& buffered, unsigned int bs, const unsigned char* p,
            unsigned long len, F compress) {
  if (!len || !p) return;
  // buffered stays below bs between calls. With bs = 64, 60 bytes waiting and 100 coming in, 4
  // complete the block, 64 are compressed straight from the input and 32 wait in buf.
  if (buffered) {
    const unsigned long take = len < bs - buffered ? len : bs - buffered;
    std::memcpy(buf + buffered, p, take);
    buffered += static_cast<unsigned int>(take);
    p += take;
    len -= take;
    // Still no full block: without this return the code below would set buffered to the zero bytes
    // left and lose the waiting ones.
    if (buffered < bs) return;
    compress(st, buf, 1);
    buffered = 0;
  }
  const unsigned long blocks = len / bs;
  if (blocks) compress(st, p, blocks);
  p += blocks * bs;
  len -= blocks * bs;
  std::memcpy(buf, p, len);
  buffered = static_cast<unsigned int>(len);
}

// Pads the last tailLen bytes of a message of totalBytes bytes (0x80, zeros, the
// bit length big- or little-endian in the last 8 bytes) and compresses them.
template <typename W, typename F>
void finish(W* st, const unsigned char* tail, unsigned int tailLen, unsigned long long totalBytes,
            unsigned int bs, bool bigEndian, F compress) {
  // Room for two blocks of the largest size, 128 bytes; tailLen must be below bs.
  unsigned char blk[256];
  std::memset(blk, 0, sizeof blk);
  if (tailLen) std::memcpy(blk, tail, tailLen);
  blk[tailLen] = 0x80;
  // SHA-384 and SHA-512 reserve 16 bytes for the length; the loop below writes the low 8, and the
  // upper 8 stay zero from the memset.
  const unsigned int lenField = bs == 128 ? 16 : 8;
  // A second block is added when the marker and the length no longer fit: with 64-byte blocks a
  // tail of 55 gives 55 + 1 + 8 = 64 and one block, a tail of 56 gives two.
  const unsigned int n = (tailLen + 1 + lenField <= bs) ? bs : 2 * bs;
  const unsigned long long bits = totalBytes * 8;
  for (int i = 0; i < 8; ++i) {
    if (bigEndian)
      blk[n - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    else
      blk[n - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  compress(st, blk, n / bs);
  std::memset(blk, 0, sizeof blk);
}

// One complete message from the chaining value st holds.
template <typename W, typename F>
void whole(W* st, const unsigned char* p, unsigned long len, unsigned int bs, bool bigEndian, F compress) {
  // Whole blocks are compressed in place and only the tail is copied; 150 bytes with bs = 64 give
  // 2 blocks and a tail of 22.
  const unsigned long blocks = p ? len / bs : 0;
  if (blocks) compress(st, p, blocks);
  const unsigned int tail = static_cast<unsigned int>(len - blocks * bs);
  finish(st, p ? p + blocks * bs : nullptr, p ? tail : 0, len, bs, bigEndian, compress);
}

// The word 0x67452301 becomes 67 45 23 01 in big-endian order (the SHA classes) and 01 23 45 67 in
// little-endian order (MD5, RIPEMD-160).
void out32(const unsigned int* st, int words, bool bigEndian, unsigned char* out) {
  for (int i = 0; i < words; ++i)
    for (int b = 0; b < 4; ++b)
      out[4 * i + b] = static_cast<unsigned char>(st[i] >> (bigEndian ? 24 - 8 * b : 8 * b));
}

void out64(const unsigned long long* st, int words, unsigned char* out) {
  for (int i = 0; i < words; ++i)
    for (int b = 0; b < 8; ++b) out[8 * i + b] = static_cast<unsigned char>(st[i] >> (56 - 8 * b));
}

auto md5c = [](unsigned int* s, const unsigned char* p, size_t n) { digestcore::md5Blocks(s, p, n); };
auto sha1c = [](unsigned int* s, const unsigned char* p, size_t n) { digestcore::sha1Blocks(s, p, n); };
auto sha256c = [](unsigned int* s, const unsigned char* p, size_t n) { digestcore::sha256Blocks(s, p, n); };
auto rmdc = [](unsigned int* s, const unsigned char* p, size_t n) { digestcore::ripemd160Blocks(s, p, n); };
auto sha512c = [](unsigned long long* s, const unsigned char* p, size_t n) {
  digestcore::sha512Blocks(reinterpret_cast<uint64_t*>(s), p, n);
};

const unsigned int IV_MD5[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
const unsigned int IV_SHA1[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
const unsigned int IV_SHA256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// SHA-384 runs the SHA-512 block function from its own initial value, so its result is not just a
// shortened SHA-512.
const unsigned long long IV_SHA384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                         0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                         0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
const unsigned long long IV_SHA512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                         0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                         0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

}  // namespace

// ---------------------------------------------------------------- base

MessageDigest::MessageDigest(unsigned char m, const char* oid) : mode(m), algorithm(new AlgorithmIdentifier(oid)) {}

MessageDigest::~MessageDigest() { delete algorithm; }

// Drops the algorithm. The engines' own reset methods do not call this one, so their algorithm
// survives and goes into their results.
void MessageDigest::reset() {
  delete algorithm;
  algorithm = nullptr;
}
void MessageDigest::update(const unsigned char*, unsigned long) {}
DigestInfo* MessageDigest::final() { return nullptr; }
DigestInfo* MessageDigest::digest(const unsigned char*, unsigned long) { return nullptr; }
unsigned int MessageDigest::getDigestLength() { return 0; }
void MessageDigest::setPassword(const unsigned char*, unsigned int) {}
void MessageDigest::setPassword(const unsigned char*, unsigned int, PBMParameter*) {}

AlgorithmIdentifier* MessageDigest::getAlgorithm() const { return algorithm ? algorithm->clone() : nullptr; }

// Modes 6 and 7 end in the default; for those engines ask the object, whose virtual
// getDigestLength() gives 48 or 64.
unsigned int MessageDigest::getDigestLength(unsigned char m) {
  switch (m) {
    case 2:
    case 12:
      return 16;
    case 3:
    case 4:
    case 13:
    case 14:
      return 20;
    case 5:
      return 32;
    default:
      return 0;
  }
}

unsigned int MessageDigest::getDigestLength(const char* oid) {
  if (!oid) return 0;
  if (!std::strcmp(oid, "1.2.840.113549.2.5")) return 16;
  if (!std::strcmp(oid, "1.3.36.3.2.1") || !std::strcmp(oid, "1.3.14.3.2.26")) return 20;
  if (!std::strcmp(oid, "2.16.840.1.101.3.4.2.1")) return 32;
  return 0;
}

DigestInfo* MessageDigest::result(const unsigned char* out, unsigned int n) const {
  unsigned char* bytes = new unsigned char[n];
  std::memcpy(bytes, out, n);
  DigestInfo* d = new DigestInfo();
  d->_adopt(algorithm ? algorithm->clone() : nullptr, bytes, n);
  return d;
}

// ---------------------------------------------------------------- MD5

MD5::MD5() : MessageDigest(2, "1.2.840.113549.2.5") { reset(); }

void MD5::reset() {
  std::memcpy(state, IV_MD5, sizeof state);
  bits = 0;
  std::memset(buffer, 0, sizeof buffer);
}

// After a result MD5 leaves an all-zero context, as the reference code does.
void MD5::clear() {
  std::memset(state, 0, sizeof state);
  bits = 0;
  std::memset(buffer, 0, sizeof buffer);
}

void MD5::update(const unsigned char* data, unsigned long len) {
  // MD5 keeps no separate fill count but derives it from the bit total: 800 bits are 100 bytes, of
  // which 36 wait in buffer. absorb changes only this local copy, so bits carries the count to the
  // next call.
  unsigned int buffered = static_cast<unsigned int>((bits / 8) % 64);
  absorb(state, buffer, buffered, 64, data, data ? len : 0, md5c);
  if (data) bits += static_cast<unsigned long long>(len) * 8;
}

DigestInfo* MD5::final() {
  const unsigned long long bytes = bits / 8;
  finish(state, buffer, static_cast<unsigned int>(bytes % 64), bytes, 64, false, md5c);
  unsigned char out[16];
  out32(state, 4, false, out);
  // out is filled before the context is wiped. The next update needs a reset first, since zeros
  // are not MD5's initial value.
  clear();
  return result(out, 16);
}

DigestInfo* MD5::digest(const unsigned char* data, unsigned long len) {
  reset();
  whole(state, data, len, 64, false, md5c);
  unsigned char out[16];
  out32(state, 4, false, out);
  clear();
  return result(out, 16);
}

// ---------------------------------------------------------------- SHA-1

SHA1::SHA1() : MessageDigest(3, "1.3.14.3.2.26") { reset(); }

void SHA1::reset() {
  std::memcpy(state, IV_SHA1, sizeof state);
  buffered = 0;
  total = 0;
}

void SHA1::update(const unsigned char* data, unsigned long len) {
  if (!data) return;
  absorb(state, buffer, buffered, 64, data, len, sha1c);
  total += len;
}

// state and total are kept, so an update without a reset would continue from this result with the
// earlier bytes still counted in the length.
DigestInfo* SHA1::final() {
  finish(state, buffer, buffered, total, 64, true, sha1c);
  buffered = 0;
  unsigned char out[20];
  out32(state, 5, true, out);
  return result(out, 20);
}

// Without a reset, a second digest call starts from the first result as its chaining value; for an
// independent hash call reset first, as HMAC does. Bytes waiting from update are left out.
DigestInfo* SHA1::digest(const unsigned char* data, unsigned long len) {
  whole(state, data, len, 64, true, sha1c);
  unsigned char out[20];
  out32(state, 5, true, out);
  return result(out, 20);
}

// ---------------------------------------------------------------- RIPEMD-160

RIPEMD160::RIPEMD160() : MessageDigest(4, "1.3.36.3.2.1") { reset(); }

void RIPEMD160::reset() {
  std::memcpy(state, IV_SHA1, sizeof state);  // same initial value as SHA-1
  buffered = 0;
  total = 0;
}

void RIPEMD160::update(const unsigned char* data, unsigned long len) {
  if (!data) return;
  absorb(state, buffer, buffered, 64, data, len, rmdc);
  total += len;
}

DigestInfo* RIPEMD160::final() {
  finish(state, buffer, buffered, total, 64, false, rmdc);
  buffered = 0;
  unsigned char out[20];
  out32(state, 5, false, out);
  return result(out, 20);
}

// The reset makes the result independent of earlier calls, unlike in the SHA classes, and discards
// an unfinished update sequence.
DigestInfo* RIPEMD160::digest(const unsigned char* data, unsigned long len) {
  reset();
  whole(state, data, len, 64, false, rmdc);
  unsigned char out[20];
  out32(state, 5, false, out);
  return result(out, 20);
}

// ---------------------------------------------------------------- SHA-256

SHA256::SHA256() : MessageDigest(5, "2.16.840.1.101.3.4.2.1") { reset(); }

void SHA256::reset() {
  std::memcpy(state, IV_SHA256, sizeof state);
  buffered = 0;
  total = 0;
}

void SHA256::update(const unsigned char* data, unsigned long len) {
  if (!data) return;
  absorb(state, buffer, buffered, 64, data, len, sha256c);
  total += len;
}

DigestInfo* SHA256::final() {
  finish(state, buffer, buffered, total, 64, true, sha256c);
  buffered = 0;
  unsigned char out[32];
  out32(state, 8, true, out);
  return result(out, 32);
}

DigestInfo* SHA256::digest(const unsigned char* data, unsigned long len) {
  whole(state, data, len, 64, true, sha256c);
  unsigned char out[32];
  out32(state, 8, true, out);
  return result(out, 32);
}

// ---------------------------------------------------------------- SHA-384, SHA-512

void SHA512Family::start(const unsigned long long* iv) {
  std::memcpy(state, iv, sizeof state);
  buffered = 0;
  total = 0;
}

void SHA512Family::update(const unsigned char* data, unsigned long len) {
  if (!data) return;
  absorb(state, buffer, buffered, 128, data, len, sha512c);
  total += len;
}

DigestInfo* SHA512Family::final() {
  finish(state, buffer, buffered, total, 128, true, sha512c);
  buffered = 0;
  unsigned char out[64];
  out64(state, 8, out);
  // out64 writes all 64 bytes, but the virtual getDigestLength() limits the copy: SHA-384 keeps
  // the first 48, six of the eight words.
  return result(out, getDigestLength());
}

DigestInfo* SHA512Family::digest(const unsigned char* data, unsigned long len) {
  whole(state, data, len, 128, true, sha512c);
  unsigned char out[64];
  out64(state, 8, out);
  return result(out, getDigestLength());
}

// Inside a constructor the call reaches the class's own reset, so the SHA-384 initial value is
// loaded once the base is built.
SHA384::SHA384() : SHA512Family(6, "2.16.840.1.101.3.4.2.2") { reset(); }
void SHA384::reset() { start(IV_SHA384); }

SHA512::SHA512() : SHA512Family(7, "2.16.840.1.101.3.4.2.3") { reset(); }
void SHA512::reset() { start(IV_SHA512); }
