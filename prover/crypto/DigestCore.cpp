// Block functions of MD5 (RFC 1321), SHA-1 and SHA-2 (FIPS 180-4) and RIPEMD-160.
#include "DigestCore.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Gates the vector code, the SHA extension code and the CPU probing below. When it is undefined,
// cpuSimdLevel and cpuHasShaExtensions become stubs that report nothing available, and the
// dispatchers at the end compile down to the portable functions.
#define DIGESTCORE_X86 1
#endif

namespace digestcore {

namespace {

// n has to stay within 1..31: with n = 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The callers pass fixed amounts or entries of the RIPEMD shift tables, which lie in
// 5..15.
inline uint32_t rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// The same restriction as for the 32-bit rotations, here 1..63. The amounts used run from 1 to 61.
inline uint64_t ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// The copy through memcpy lets p have any alignment and avoids reading a char buffer through a
// uint32_t pointer. Compilers turn it into a plain load.
inline uint32_t load32le(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // x86 and the other targets of this suite are little-endian
}
// The bytes 61 62 63 64 load as 0x64636261 on a little-endian machine and the swap gives
// 0x61626364, the big-endian word that SHA-1 and SHA-256 work on. MD5 and RIPEMD-160 take the
// unswapped load instead.
inline uint32_t load32be(const unsigned char* p) { return __builtin_bswap32(load32le(p)); }
inline uint64_t load64be(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// ---------------------------------------------------------------- MD5

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A bitwise selection without a NOT: where a bit of z is 1, y ^ (x ^ y) leaves x, and where it is
// 0, y stays. MD5_F has the same form with x as the selector between y and z.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to three bare statements, so it must not stand as the body of an if or loop without
// braces. Instead of moving four registers along after a step, the next step passes the names
// rotated by one place; the register updated here then takes the part of b.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);   \
  (a) = rol32((a), (s));                 \
  (a) += (b);

// Runs the MD5 compression over whole 64-byte blocks and leaves the result in st. Padding and the
// length field are not added here, so the caller has to supply them as part of the blocks.
void md5Portable(uint32_t st[4], const unsigned char* p, size_t blocks) {
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  // With blocks equal to 0 the test fails at once and st is written back unchanged. The counter
  // wraps after the last test, but it is not read again.
  while (blocks--) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32le(p + 4 * i);
    // The values before the block are added back after the 64 steps. Without this addition the
    // steps could be run backwards from the result, and the next block would start from the wrong
    // chaining value.
    const uint32_t aa = a, bb = b, cc = c, dd = d;
    // Four groups of sixteen steps, each visiting the sixteen words once. The index for step i of
    // a group is i, then 5i + 1, 3i + 5 and 7i, modulo 16: the second group starts 1, 6, 11, 0.
    // Sixteen is a multiple of four, so the register names are back in place when the next group
    // starts.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

    a += aa;
    b += bb;
    c += cc;
    d += dd;
    p += 64;
  }
  // The chaining value stays in local variables between blocks and reaches st once, after the last
  // block.
  st[0] = a;
  st[1] = b;
  st[2] = c;
  st[3] = d;
}

// ---------------------------------------------------------------- SHA-1

void sha1Portable(uint32_t st[5], const unsigned char* p, size_t blocks) {
  // h0..h4 carry the chaining value from block to block, while a..e are the working copies that
  // the 80 rounds use up.
  uint32_t h0 = st[0], h1 = st[1], h2 = st[2], h3 = st[3], h4 = st[4];
  while (blocks--) {
    // Sixteen words are enough for the 80-word schedule, since a new word depends on nothing older
    // than sixteen places back. SHA1_W uses the array as a ring and overwrites the oldest entry.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load32be(p + 4 * i);
    uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;
// Modulo 16, the offsets 13, 8, 2 and 0 mean i-3, i-8, i-14 and i-16. For i = 16 the slots read
// are 13, 8, 2 and 0, and the result replaces slot 0. Because it stores its result, it must be
// evaluated once per round and in rising order of i.
#define SHA1_W(i) (w[(i)&15] = rol32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// The new first register is built in place in e and b is rotated in place, so no values move
// between registers. The caller passes the names shifted by one for the next round. The argument x
// appears once in the body, which matters because SHA1_W changes the ring.
#define SHA1_R(f, k, a, b, c, d, e, x)              \
  e += rol32(a, 5) + (f) + (k) + (x);               \
  b = rol32(b, 30);
// Selects c where b has a 1 bit and d where it has a 0 bit, with one operation less than the
// textbook (b & c) | (~b & d).
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: a result bit is 1 when at least two of the three inputs have it set. For b =
// 1, c = 0, d = 1 the left part is 0 and the right part is 1 & (1 | 0) = 1.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Five rounds are one full turn of the five register names, so consecutive uses can start from a,
// b, c, d, e again. X picks the word source: SHA1_WD for the message itself, SHA1_W for the
// expanded words.
#define SHA1_5(F, k, i, X)                          \
  SHA1_R(F(b, c, d), k, a, b, c, d, e, X(i))        \
  SHA1_R(F(a, b, c), k, e, a, b, c, d, X(i + 1))    \
  SHA1_R(F(e, a, b), k, d, e, a, b, c, X(i + 2))    \
  SHA1_R(F(d, e, a), k, c, d, e, a, b, X(i + 3))    \
  SHA1_R(F(c, d, e), k, b, c, d, e, a, X(i + 4))
// Reads a message word without touching the ring. Rounds 0 to 15 must use this form, as SHA1_W
// would replace words that have not been consumed yet.
#define SHA1_WD(i) w[i]
    // The round function and constant change every 20 rounds, but the word source changes after
    // round 15. That boundary falls inside a group of five, so rounds 15 to 19 are written out one
    // by one: round 15 still reads w[15], and round 16 is the first to expand.
    SHA1_5(SHA1_F1, 0x5a827999u, 0, SHA1_WD)
    SHA1_5(SHA1_F1, 0x5a827999u, 5, SHA1_WD)
    SHA1_5(SHA1_F1, 0x5a827999u, 10, SHA1_WD)
    SHA1_R(SHA1_F1(b, c, d), 0x5a827999u, a, b, c, d, e, w[15])
    SHA1_R(SHA1_F1(a, b, c), 0x5a827999u, e, a, b, c, d, SHA1_W(16))
    SHA1_R(SHA1_F1(e, a, b), 0x5a827999u, d, e, a, b, c, SHA1_W(17))
    SHA1_R(SHA1_F1(d, e, a), 0x5a827999u, c, d, e, a, b, SHA1_W(18))
    SHA1_R(SHA1_F1(c, d, e), 0x5a827999u, b, c, d, e, a, SHA1_W(19))
    SHA1_5(SHA1_F2, 0x6ed9eba1u, 20, SHA1_W)
    SHA1_5(SHA1_F2, 0x6ed9eba1u, 25, SHA1_W)
    SHA1_5(SHA1_F2, 0x6ed9eba1u, 30, SHA1_W)
    SHA1_5(SHA1_F2, 0x6ed9eba1u, 35, SHA1_W)
    SHA1_5(SHA1_F3, 0x8f1bbcdcu, 40, SHA1_W)
    SHA1_5(SHA1_F3, 0x8f1bbcdcu, 45, SHA1_W)
    SHA1_5(SHA1_F3, 0x8f1bbcdcu, 50, SHA1_W)
    SHA1_5(SHA1_F3, 0x8f1bbcdcu, 55, SHA1_W)
    SHA1_5(SHA1_F2, 0xca62c1d6u, 60, SHA1_W)
    SHA1_5(SHA1_F2, 0xca62c1d6u, 65, SHA1_W)
    SHA1_5(SHA1_F2, 0xca62c1d6u, 70, SHA1_W)
    SHA1_5(SHA1_F2, 0xca62c1d6u, 75, SHA1_W)
    h0 += a;
    h1 += b;
    h2 += c;
    h3 += d;
    h4 += e;
    p += 64;
  }
  st[0] = h0;
  st[1] = h1;
  st[2] = h2;
  st[3] = h3;
  st[4] = h4;
}

// ---------------------------------------------------------------- SHA-256

alignas(16) const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// ---------------------------------------------------------------- SHA-512

const uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// ---------------------------------------------------------------- SHA-2, portable

// SHA-256 and SHA-512 run the same rounds on 32- or 64-bit words; only the
// rotation amounts, the constants and the number of rounds differ.
struct Sha256Words {
  using Word = uint32_t;
  // A block is sixteen words of four bytes, and sha2Portable steps its input by this size. ROUNDS
  // decides at compile time whether the last sixteen rounds are generated.
  static constexpr int ROUNDS = 64, BLOCK = 64;
  static const uint32_t* k() { return K256; }
  static uint32_t load(const unsigned char* p) { return load32be(p); }
  // The capital S0 and S1 mix the working variables a and e in each round. The small s0 and s1
  // serve the message schedule, and their last term is a shift that drops bits rather than a
  // rotation. Swapping a pair would compile without complaint.
  static uint32_t S0(uint32_t x) { return ror32(x, 2) ^ ror32(x, 13) ^ ror32(x, 22); }
  static uint32_t S1(uint32_t x) { return ror32(x, 6) ^ ror32(x, 11) ^ ror32(x, 25); }
  static uint32_t s0(uint32_t x) { return ror32(x, 7) ^ ror32(x, 18) ^ (x >> 3); }
  static uint32_t s1(uint32_t x) { return ror32(x, 17) ^ ror32(x, 19) ^ (x >> 10); }
};

// Offers the same member names as Sha256Words, which is what sha2Portable relies on. A further
// word type would need the same set: Word, ROUNDS, BLOCK, k, load and the four sigma functions.
struct Sha512Words {
  using Word = uint64_t;
  // Sixteen words of eight bytes make the 128-byte block, and 80 rounds match the 80 entries of
  // K512.
  static constexpr int ROUNDS = 80, BLOCK = 128;
  static const uint64_t* k() { return K512; }
  static uint64_t load(const unsigned char* p) { return load64be(p); }
  static uint64_t S0(uint64_t x) { return ror64(x, 28) ^ ror64(x, 34) ^ ror64(x, 39); }
  static uint64_t S1(uint64_t x) { return ror64(x, 14) ^ ror64(x, 18) ^ ror64(x, 41); }
  static uint64_t s0(uint64_t x) { return ror64(x, 1) ^ ror64(x, 8) ^ (x >> 7); }
  static uint64_t s1(uint64_t x) { return ror64(x, 19) ^ ror64(x, 61) ^ (x >> 6); }
};

// The working variables added into the chaining value at the end of a block.
#define SHA2_ADD_STATE \
  st[0] += a;          \
  st[1] += b;          \
  st[2] += c;          \
  st[3] += d;          \
  st[4] += e;          \
  st[5] += f;          \
  st[6] += g;          \
  st[7] += h;

// One compression loop for both word sizes, with T supplying the sigmas, constants, loading and
// sizes. Arithmetic wraps modulo 2^32 or 2^64 through the unsigned type W. As in the other block
// functions, st is read and updated in place and p must cover blocks whole blocks.
template <typename T>
void sha2Portable(typename T::Word st[8], const unsigned char* p, size_t blocks) {
  using W = typename T::Word;
  const W* K = T::k();
  while (blocks--) {
    W w[16];
    for (int i = 0; i < 16; ++i) w[i] = T::load(p + sizeof(W) * i);
    // Reloaded from st for each block, because SHA2_ADD_STATE at the end of the loop adds the
    // working variables straight into st.
    W a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
// t1 has to be taken before h is overwritten, as it uses the old h. After the round d holds the
// new e and h the new a; the next use names them so by rotating the argument list. The braces keep
// t1 and t2 local, so that the macro can be repeated in one scope.
#define SHA2_ROUND(a, b, c, d, e, f, g, h, i, x)                   \
  {                                                                \
    W t1 = h + T::S1(e) + (g ^ (e & (f ^ g))) + K[i] + (x);        \
    W t2 = T::S0(a) + ((a & b) | (c & (a | b)));                   \
    d += t1;                                                       \
    h = t1 + t2;                                                   \
  }
// Slot i & 15 still holds w[i-16], so += supplies that term; the others are w[i-2], w[i-7] and
// w[i-15]. For i = 16 this is w[0] += s1(w[14]) + w[9] + s0(w[1]). It changes the ring, so it has
// to run once per round and in order.
#define SHA2_W(i) \
  (w[(i)&15] += T::s1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + T::s0(w[((i) + 1) & 15]))
// Eight rounds bring the eight names back to their places, so each use can start with a..h in the
// same order. X chooses between the message words and the expanding form.
#define SHA2_8(i, X)                                  \
  SHA2_ROUND(a, b, c, d, e, f, g, h, i + 0, X(i + 0)) \
  SHA2_ROUND(h, a, b, c, d, e, f, g, i + 1, X(i + 1)) \
  SHA2_ROUND(g, h, a, b, c, d, e, f, i + 2, X(i + 2)) \
  SHA2_ROUND(f, g, h, a, b, c, d, e, i + 3, X(i + 3)) \
  SHA2_ROUND(e, f, g, h, a, b, c, d, i + 4, X(i + 4)) \
  SHA2_ROUND(d, e, f, g, h, a, b, c, i + 5, X(i + 5)) \
  SHA2_ROUND(c, d, e, f, g, h, a, b, i + 6, X(i + 6)) \
  SHA2_ROUND(b, c, d, e, f, g, h, a, i + 7, X(i + 7))
#define SHA2_WD(i) w[(i)&15]
    // The first sixteen rounds take the message words as they are. From round 16 on each round
    // first expands its own word, overwriting one that was used sixteen rounds earlier.
    SHA2_8(0, SHA2_WD)
    SHA2_8(8, SHA2_WD)
    SHA2_8(16, SHA2_W)
    SHA2_8(24, SHA2_W)
    SHA2_8(32, SHA2_W)
    SHA2_8(40, SHA2_W)
    SHA2_8(48, SHA2_W)
    SHA2_8(56, SHA2_W)
    if constexpr (T::ROUNDS == 80) {
      // Generated for the 64-bit words alone. In the 32-bit instance these rounds would index past
      // the 64 entries of K256, and if constexpr leaves them out of that instance altogether.
      SHA2_8(64, SHA2_W)
      SHA2_8(72, SHA2_W)
    }
#undef SHA2_WD
#undef SHA2_8
#undef SHA2_W
#undef SHA2_ROUND
    SHA2_ADD_STATE
    p += T::BLOCK;
  }
}

// Gives the template instance an ordinary function name with the same signature as the vector
// versions, so the dispatcher can call any of them alike.
void sha256Portable(uint32_t st[8], const unsigned char* p, size_t blocks) { sha2Portable<Sha256Words>(st, p, blocks); }
void sha512Portable(uint64_t st[8], const unsigned char* p, size_t blocks) { sha2Portable<Sha512Words>(st, p, blocks); }

// ---------------------------------------------------------------- RIPEMD-160

#define RMD_F1(x, y, z) ((x) ^ (y) ^ (z))
// Selects y where x has a 1 bit and z elsewhere. RMD_F4 is the same selection with z as the
// selector between x and y.
#define RMD_F2(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define RMD_F3(x, y, z) (((x) | ~(y)) ^ (z))
#define RMD_F4(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define RMD_F5(x, y, z) ((x) ^ ((y) | ~(z)))
// Besides the rotated sum going into a, each step rotates c by 10, which is this hash's own
// addition to the MD5 pattern. The update happens in place and the caller rotates the five names.
#define RMD_STEP(F, a, b, c, d, e, x, k, s) \
  a += F(b, c, d) + (x) + (k);              \
  a = rol32(a, s) + e;                      \
  c = rol32(c, 10);

// Message word order of the left line, one row of sixteen per round and indexed as 16 * r + j.
// Each row is a permutation of 0..15, so a round uses every word of the block once.
const int RMD_RL[80] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                        7,  4,  13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,
                        3,  10, 14, 4,  9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12,
                        1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2,
                        4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
// The same for the right line, which visits the words in a different order. The two lines share
// the message words but mix them independently until the end of the block.
const int RMD_RR[80] = {5,  14, 7,  0,  9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                        6,  11, 3,  7,  0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                        15, 5,  1,  3,  7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                        8,  6,  4,  1,  3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                        12, 15, 10, 4,  1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Rotation amounts of the left line, in the same layout as RMD_RL: entry n belongs to the word
// RMD_RL[n]. The values lie between 5 and 15, inside the range that rol32 accepts.
const int RMD_SL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                        7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                        11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                        11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                        9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
// Rotation amounts of the right line, paired entry by entry with RMD_RR. A changed order in one
// table without the same change in the other would give wrong digests but no error.
const int RMD_SR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                        9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                        9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                        15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                        8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

// Sixteen steps of one line, with the word order and shifts of round r.
#define RMD_16(F, k, a, b, c, d, e, R, S, r)                       \
  for (int j = 0; j < 16; j += 5) {                                \
    RMD_STEP(F, a, b, c, d, e, x[R[16 * r + j]], k, S[16 * r + j]) \
    if (j == 15) break;                                            \
    RMD_STEP(F, e, a, b, c, d, x[R[16 * r + j + 1]], k, S[16 * r + j + 1]) \
    RMD_STEP(F, d, e, a, b, c, x[R[16 * r + j + 2]], k, S[16 * r + j + 2]) \
    RMD_STEP(F, c, d, e, a, b, x[R[16 * r + j + 3]], k, S[16 * r + j + 3]) \
    RMD_STEP(F, b, c, d, e, a, x[R[16 * r + j + 4]], k, S[16 * r + j + 4]) \
  }

// Each block goes through two separate lines of 80 steps, and their results are then joined with
// the old state. The left line applies the functions F1 to F5 in rising order, the right line F5
// to F1, each with its own constants, word order and shifts.
void ripemd160Portable(uint32_t st[5], const unsigned char* p, size_t blocks) {
  while (blocks--) {
    uint32_t x[16];
    // The words are little-endian as in MD5, not big-endian as in the SHA functions.
    for (int i = 0; i < 16; ++i) x[i] = load32le(p + 4 * i);
    uint32_t al = st[0], bl = st[1], cl = st[2], dl = st[3], el = st[4];
    // Both lines start from the same chaining value. st itself stays untouched during the 160
    // steps, because the final sums still need the old values.
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    // After 16 steps the roles rotate by one (16 = 3·5 + 1), hence the
    // register names shift from round to round.
    RMD_16(RMD_F1, 0x00000000u, al, bl, cl, dl, el, RMD_RL, RMD_SL, 0)
    RMD_16(RMD_F2, 0x5a827999u, el, al, bl, cl, dl, RMD_RL, RMD_SL, 1)
    RMD_16(RMD_F3, 0x6ed9eba1u, dl, el, al, bl, cl, RMD_RL, RMD_SL, 2)
    RMD_16(RMD_F4, 0x8f1bbcdcu, cl, dl, el, al, bl, RMD_RL, RMD_SL, 3)
    RMD_16(RMD_F5, 0xa953fd4eu, bl, cl, dl, el, al, RMD_RL, RMD_SL, 4)
    RMD_16(RMD_F5, 0x50a28be6u, ar, br, cr, dr, er, RMD_RR, RMD_SR, 0)
    RMD_16(RMD_F4, 0x5c4dd124u, er, ar, br, cr, dr, RMD_RR, RMD_SR, 1)
    RMD_16(RMD_F3, 0x6d703ef3u, dr, er, ar, br, cr, RMD_RR, RMD_SR, 2)
    RMD_16(RMD_F2, 0x7a6d76e9u, cr, dr, er, ar, br, RMD_RR, RMD_SR, 3)
    RMD_16(RMD_F1, 0x00000000u, br, cr, dr, er, ar, RMD_RR, RMD_SR, 4)
    const uint32_t t = st[1] + cl + dr;
    // Each output word is the old word one place further on plus one register from each line,
    // again offset by one. The order matters: t took the old st[1] before this line replaces it,
    // and st[0] is written last because st[4] still needs its old value. After five rounds, with
    // one rotation each, the register names are back in place.
    st[1] = st[2] + dl + er;
    st[2] = st[3] + el + ar;
    st[3] = st[4] + al + br;
    st[4] = st[0] + bl + cr;
    st[0] = t;
    p += 64;
  }
}

// ---------------------------------------------------------------- SHA extensions

#ifdef DIGESTCORE_X86

__attribute__((target("sha,sse4.1,ssse3"))) void sha256Ext(uint32_t st[8], const unsigned char* p,
                                                            size_t blocks) {
  // Byte shuffle that reverses the four bytes inside each 32-bit word and leaves the word order
  // alone: result byte 0 comes from byte 3, byte 4 from byte 7.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The SHA-256 round instruction wants the state as one register with a, b, e, f and one with c,
  // d, g, h, while st holds a..h in sequence. The next lines regroup it once before the loop, and
  // the code after the loop undoes that. The loads are unaligned since st need not be on a 16-byte
  // boundary.
  __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[0]));
  __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[4]));
  __m128i tmp = _mm_shuffle_epi32(s0, 0xB1);  // CDAB
  s1 = _mm_shuffle_epi32(s1, 0x1B);           // EFGH
  s0 = _mm_alignr_epi8(tmp, s1, 8);           // ABEF
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);        // CDGH

  while (blocks--) {
    // Kept in the regrouped form, so the addition at the end of the block needs no shuffling back
    // to the order of st.
    const __m128i abefSave = s0, cdghSave = s1;
    // A ring of four vectors. On entry to iteration j, m[j & 3] holds the words 4j to 4j+3 of the
    // schedule, and the other slots hold finished or partly built vectors.
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), mask);
#pragma GCC unroll 16
    // Each pass does four rounds, sixteen passes in all. The unroll request lets the compiler turn
    // the index masks and the range tests on j into constants.
    for (int j = 0; j < 16; ++j) {
      // Message words plus round constants for four rounds. The aligned load depends on K256 being
      // declared with 16-byte alignment.
      __m128i msg = _mm_add_epi32(m[j & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&K256[4 * j])));
      // The instruction does two rounds with the low two words of msg and returns the new a, b, e,
      // f; the old a, b, e, f are by then the new c, d, g, h. So s1 and s0 swap parts here, and
      // the second use below swaps them back before the next pass.
      s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
      // Passes 3 to 14 finish the vectors for the words 16 to 63. Pass 3 completes words 16..19
      // and pass 14 words 60..63, so later passes have nothing left to finish.
      if (j >= 3 && j <= 14) {
        // Takes the four words w[i-7..i-4] for i = 4j + 4 from two neighbouring vectors. For j = 3
        // these are words 9 to 12. It reads the slot of the previous pass and so must come before
        // sha256msg1 overwrites that slot at the end of this pass.
        __m128i t = _mm_alignr_epi8(m[j & 3], m[(j + 3) & 3], 4);
        // Adds the sigma1 terms. The upper two of the new words depend on the lower two, which the
        // instruction resolves internally. The slot already contains w[i-16] plus sigma0 from an
        // earlier sha256msg1.
        m[(j + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(j + 1) & 3], t), m[j & 3]);
      }
      // Moves the upper two round inputs into the low half, where the round instruction looks for
      // them.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      s0 = _mm_sha256rnds2_epu32(s0, s1, msg);
      // First half of the expansion: the slot of the previous pass becomes w[i-16] +
      // sigma0(w[i-15]) for the vector three passes ahead. Pass 1 begins words 16..19 in m[0] and
      // pass 12 begins words 60..63 in m[3].
      if (j >= 1 && j <= 12) m[(j + 3) & 3] = _mm_sha256msg1_epu32(m[(j + 3) & 3], m[j & 3]);
    }
    s0 = _mm_add_epi32(s0, abefSave);
    s1 = _mm_add_epi32(s1, cdghSave);
    p += 64;
  }

  // From here the two registers are regrouped so that the stores below put a..d into st[0..3] and
  // e..h into st[4..7].
  tmp = _mm_shuffle_epi32(s0, 0x1B);    // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);     // DCHG
  s0 = _mm_blend_epi16(tmp, s1, 0xF0);  // DCBA
  s1 = _mm_alignr_epi8(s1, tmp, 8);     // ABEF
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[0]), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[4]), s1);
}

__attribute__((target("sha,sse4.1,ssse3"))) void sha1Ext(uint32_t st[5], const unsigned char* p,
                                                          size_t blocks) {
  // Reverses all sixteen bytes, which swaps the bytes of each word and also puts the first word
  // into the top lane. The SHA-1 instructions take the earliest word there, unlike the SHA-256
  // ones, so the two masks are not interchangeable.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  // Reverses the words so that a sits in the top lane and d in the lowest.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st)), 0x1B);
  // e goes in the top lane with the other three lanes zero. They must be zero because step 0 of a
  // block adds this whole vector to the first four message words.
  __m128i e0 = _mm_set_epi32(static_cast<int>(st[4]), 0, 0, 0);
  // Needs no starting value: step 0 writes it as ENEXT before step 1 reads it.
  __m128i e1;

  while (blocks--) {
    // e0Save is used in the sha1nexte after step 19. At that point e0 holds the state from before
    // the last four rounds; the instruction rotates its a by 30, which is the final e, and adds
    // the saved e. The other lanes come from e0Save and so stay zero for the next block.
    const __m128i abcdSave = abcd, e0Save = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), mask);

// Four rounds with the schedule worked in. e for one group is the a of four rounds earlier rotated
// by 30, so abcd is saved in ENEXT before the rounds replace it. Vector n of the schedule is built
// in its slot over three steps: msg1 at step n-3, the XOR at n-2 and msg2 at n-1. The limits on j
// restrict this to vectors 4 to 19.
#define SHA1X_STEP(j, ECUR, ENEXT, F)                                                   \
  if ((j) == 0)                                                                        \
    ECUR = _mm_add_epi32(ECUR, m[0]);                                                  \
  else                                                                                 \
    ECUR = _mm_sha1nexte_epu32(ECUR, m[(j)&3]);                                        \
  ENEXT = abcd;                                                                        \
  if ((j) >= 3 && (j) <= 18) m[((j) + 1) & 3] = _mm_sha1msg2_epu32(m[((j) + 1) & 3], m[(j)&3]); \
  abcd = _mm_sha1rnds4_epu32(abcd, ECUR, F);                                           \
  if ((j) >= 1 && (j) <= 16) m[((j) + 3) & 3] = _mm_sha1msg1_epu32(m[((j) + 3) & 3], m[(j)&3]); \
  if ((j) >= 2 && (j) <= 17) m[((j) + 2) & 3] = _mm_xor_si128(m[((j) + 2) & 3], m[(j)&3]);
    // The last argument picks the round function together with its constant and has to be a
    // compile-time constant. It changes at steps 5, 10 and 15, that is every 20 rounds. e0 and e1
    // swap parts at each step, and after the even number of 20 steps e0 is again the next one to
    // use.
    SHA1X_STEP(0, e0, e1, 0)
    SHA1X_STEP(1, e1, e0, 0)
    SHA1X_STEP(2, e0, e1, 0)
    SHA1X_STEP(3, e1, e0, 0)
    SHA1X_STEP(4, e0, e1, 0)
    SHA1X_STEP(5, e1, e0, 1)
    SHA1X_STEP(6, e0, e1, 1)
    SHA1X_STEP(7, e1, e0, 1)
    SHA1X_STEP(8, e0, e1, 1)
    SHA1X_STEP(9, e1, e0, 1)
    SHA1X_STEP(10, e0, e1, 2)
    SHA1X_STEP(11, e1, e0, 2)
    SHA1X_STEP(12, e0, e1, 2)
    SHA1X_STEP(13, e1, e0, 2)
    SHA1X_STEP(14, e0, e1, 2)
    SHA1X_STEP(15, e1, e0, 3)
    SHA1X_STEP(16, e0, e1, 3)
    SHA1X_STEP(17, e1, e0, 3)
    SHA1X_STEP(18, e0, e1, 3)
    SHA1X_STEP(19, e1, e0, 3)
#undef SHA1X_STEP
    e0 = _mm_sha1nexte_epu32(e0, e0Save);
    abcd = _mm_add_epi32(abcd, abcdSave);
    p += 64;
  }

  // Back to memory order with a in the lowest lane; e is then taken from the top lane of e0, where
  // the loop keeps it.
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(st), abcd);
  st[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Without SHA extensions: the message schedule (plus round constants) is
// computed with SSE for the whole block, then the rounds run on scalar
// registers. Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)) reuses a ^ b as the next
// round's b ^ c. Built twice: plain SSSE3, and AVX with BMI2 (three-operand
// vector code, rorx, andn).

#define ROR32X(x, n) _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - (n)))
// SSE has no vector rotation, so two opposite shifts are joined with OR. n has to be a constant
// from 1 to 63.
#define ROR64X(x, n) _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - (n)))

// One step of the SHA-256 schedule: from the window x0..x3 = w[i-16..i-1] the
// next four words w[i..i+3] (their round inputs w + K go to wk) replace x0.
#define S256_SCHED(x0, x1, x2, x3, i)                                                                   \
  {                                                                                                     \
    const __m128i w15 = _mm_alignr_epi8(x1, x0, 4);                                                     \
    const __m128i s0 = _mm_xor_si128(_mm_xor_si128(ROR32X(w15, 7), ROR32X(w15, 18)), _mm_srli_epi32(w15, 3)); \
    __m128i t = _mm_add_epi32(_mm_add_epi32(x0, s0), _mm_alignr_epi8(x3, x2, 4));                       \
    __m128i y = _mm_srli_si128(x3, 8); /* w[i-2], w[i-1], 0, 0: sigma1(0) = 0 */                        \
    t = _mm_add_epi32(t, _mm_xor_si128(_mm_xor_si128(ROR32X(y, 17), ROR32X(y, 19)), _mm_srli_epi32(y, 10))); \
    y = _mm_slli_si128(t, 8); /* 0, 0, w[i], w[i+1] */                                                  \
    t = _mm_add_epi32(t, _mm_xor_si128(_mm_xor_si128(ROR32X(y, 17), ROR32X(y, 19)), _mm_srli_epi32(y, 10))); \
    x0 = t;                                                                                             \
    _mm_store_si128(reinterpret_cast<__m128i*>(&wk[(i)&63]),                                            \
                    _mm_add_epi32(t, _mm_load_si128(reinterpret_cast<const __m128i*>(&K256[(i)&63])))); \
  }

// On entry bc must equal b ^ c, and at the end it is set to a ^ b, which is the same quantity for
// the next round because a and b become its b and c. d is updated before Sigma0 and Maj are added,
// since the new e takes just the first part of the sum. wk[i] already includes the round constant.
#define S256X(a, b, c, d, e, f, g, h, i)                                              \
  h += wk[i] + (g ^ (e & (f ^ g))) + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25));     \
  d += h;                                                                             \
  ab = a ^ b;                                                                         \
  h += (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + (b ^ (ab & bc));                 \
  bc = ab;

// Eight rounds from i, with the schedule for the words 16 and 20 ahead worked in
// between (the vector and the integer units then run side by side).
#define S256V8(i, SCHED, A, B, C, D)                         \
  S256X(a, b, c, d, e, f, g, h, i + 0)                       \
  S256X(h, a, b, c, d, e, f, g, i + 1)                       \
  SCHED(A, B, C, D, i + 16)                                  \
  S256X(g, h, a, b, c, d, e, f, i + 2)                       \
  S256X(f, g, h, a, b, c, d, e, i + 3)                       \
  S256X(e, f, g, h, a, b, c, d, i + 4)                       \
  S256X(d, e, f, g, h, a, b, c, i + 5)                       \
  SCHED(B, C, D, A, i + 20)                                  \
  S256X(c, d, e, f, g, h, a, b, i + 6)                       \
  S256X(b, c, d, e, f, g, h, a, i + 7)
// Stands in for S256_SCHED in rounds 48 to 63. The schedule is finished by then, and a step for
// word 64 would wrap back to the start of wk through the & 63.
#define S256_NOSCHED(x0, x1, x2, x3, i)

// Written as a macro so the same text can be compiled in functions with different target
// attributes. The window moves on by two vectors per eight rounds, hence the alternating x0, x1,
// x2, x3 and x2, x3, x0, x1. Rounds i to i+7 read inputs that were stored at least one group
// earlier, because the schedule writes from i + 16 on.
#define SHA256_SIMD_BODY                                                                              \
  const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);            \
  while (blocks--) {                                                                                  \
    alignas(16) uint32_t wk[64];                                                                      \
    __m128i x[4];                                                                                     \
    for (int i = 0; i < 4; ++i) {                                                                     \
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), bswap);  \
      _mm_store_si128(reinterpret_cast<__m128i*>(&wk[4 * i]),                                         \
                      _mm_add_epi32(x[i], _mm_load_si128(reinterpret_cast<const __m128i*>(&K256[4 * i])))); \
    }                                                                                                 \
    __m128i x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];                                               \
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];  \
    uint32_t bc = b ^ c, ab;                                                                          \
    S256V8(0, S256_SCHED, x0, x1, x2, x3)                                                             \
    S256V8(8, S256_SCHED, x2, x3, x0, x1)                                                             \
    S256V8(16, S256_SCHED, x0, x1, x2, x3)                                                            \
    S256V8(24, S256_SCHED, x2, x3, x0, x1)                                                            \
    S256V8(32, S256_SCHED, x0, x1, x2, x3)                                                            \
    S256V8(40, S256_SCHED, x2, x3, x0, x1)                                                            \
    S256V8(48, S256_NOSCHED, x0, x1, x2, x3)                                                          \
    S256V8(56, S256_NOSCHED, x0, x1, x2, x3)                                                          \
    SHA2_ADD_STATE                                                                                    \
    p += 64;                                                                                          \
  }

// The byte shuffle and byte alignment instructions are what set SSSE3 as the minimum. The target
// attribute lets the compiler emit them here without a build flag, so the caller has to know that
// the processor supports them.
__attribute__((target("ssse3"))) void sha256Simd(uint32_t st[8], const unsigned char* p, size_t blocks) {
  SHA256_SIMD_BODY
}
// The same body as sha256Simd, but the compiler may use AVX encodings and the BMI rotations and
// and-not. Running it on a processor without them raises an illegal instruction, which is why
// sha256Blocks checks the level first.
__attribute__((target("avx,bmi,bmi2"))) void sha256SimdBmi(uint32_t st[8], const unsigned char* p,
                                                              size_t blocks) {
  SHA256_SIMD_BODY
}

// SHA-512: two words per step; the window is x0..x7 = w[i-16..i-1]. The round
// inputs go through memory (the empty asm after each store): the rounds then
// add them from there instead of moving each word out of a vector register.
#define S512_SCHED(x0, x1, x4, x5, x7, i)                                                               \
  {                                                                                                     \
    const __m128i w15 = _mm_alignr_epi8(x1, x0, 8);                                                     \
    const __m128i s0 = SIGMA64X(w15, 1, 8, 7);                                                         \
    const __m128i s1 = SIGMA64X(x7, 19, 61, 6);                                                         \
    x0 = _mm_add_epi64(_mm_add_epi64(x0, s0), _mm_add_epi64(_mm_alignr_epi8(x5, x4, 8), s1));           \
    _mm_store_si128(reinterpret_cast<__m128i*>(&wk[i]),                                                 \
                    _mm_add_epi64(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K512[i]))));     \
    __asm__ volatile("" : : "r"(wk) : "memory");                                                        \
  }

// One round with the round input W = w[i] + K[i]. Ch(e, f, g) is the sum of its
// two disjoint halves (and, andn), each added on its own.
#define S512R(a, b, c, d, e, f, g, h, W)                                              \
  h += (W) + (e & f) + (~e & g) + (ror64(e, 14) ^ ror64(e, 18) ^ ror64(e, 41));       \
  d += h;                                                                             \
  ab = a ^ b;                                                                         \
  h += (ror64(a, 28) ^ ror64(a, 34) ^ ror64(a, 39)) + (b ^ (ab & bc));                \
  bc = ab;
// Connects a round number to its input in the local wk array. S512R takes the input value itself,
// and S512V8W takes a macro of this index form as R.
#define S512X(a, b, c, d, e, f, g, h, i) S512R(a, b, c, d, e, f, g, h, wk[i])

// Eight rounds from i (each by the round macro R) with four schedule steps
// (words 16 ahead) in between, over the window y0..y7 = w[i-16..i-1] in pairs.
#define S512V8W(i, SCHED, R, y0, y1, y2, y3, y4, y5, y6, y7) \
  R(a, b, c, d, e, f, g, h, i + 0)                           \
  SCHED(y0, y1, y4, y5, y7, i + 16)                          \
  R(h, a, b, c, d, e, f, g, i + 1)                           \
  R(g, h, a, b, c, d, e, f, i + 2)                           \
  SCHED(y1, y2, y5, y6, y0, i + 18)                          \
  R(f, g, h, a, b, c, d, e, i + 3)                           \
  R(e, f, g, h, a, b, c, d, i + 4)                           \
  SCHED(y2, y3, y6, y7, y1, i + 20)                          \
  R(d, e, f, g, h, a, b, c, i + 5)                           \
  R(c, d, e, f, g, h, a, b, i + 6)                           \
  SCHED(y3, y4, y7, y0, y2, i + 22)                          \
  R(b, c, d, e, f, g, h, a, i + 7)
// The window shifts by four vectors per eight rounds.
#define S512V8(i, SCHED, R) S512V8W(i, SCHED, R, x0, x1, x2, x3, x4, x5, x6, x7)
// The second half of sixteen rounds: the window starts four vectors later, so x4 now holds the
// oldest words. After S512V8 and S512V8B together, both the window and the state names are back
// where they began, which is what allows the rounds to loop.
#define S512V8B(i, SCHED, R) S512V8W(i, SCHED, R, x4, x5, x6, x7, x0, x1, x2, x3)
// Empty, for the last sixteen rounds. A real step for words 80 and up would run past the ends of
// wk and K512.
#define S512_NOSCHED(x0, x1, x4, x5, x7, i)

// The 80 rounds of one block: those of words 0..63 with the schedule of words
// 16..79 worked in between, then the last 16. The rounds loop by sixteen (the
// window and the state names come back to their places): the unrolled 80
// rounds outgrow the processor's decoded-instruction cache, and decoding them
// again each block costs more than the loop.
#define S512_ROUNDS(SCHED, R)              \
  for (int i = 0; i < 64; i += 16) {       \
    S512V8(i, SCHED, R)                    \
    S512V8B(i + 8, SCHED, R)               \
  }                                        \
  S512V8(64, S512_NOSCHED, R)              \
  S512V8B(72, S512_NOSCHED, R)

// Loads the working variables and sets bc to b ^ c, as the first round expects. ab stays unset
// here because a round writes it before using it as a ^ b. The macro declares variables, so it can
// appear once per scope.
#define S512_LOAD_STATE \
  uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7]; \
  uint64_t bc = b ^ c, ab;

// SIGMA64X inside this body is resolved where the body is used, not here, so whichever definition
// is in force at that point decides the rotation code. The shuffle reverses the eight bytes of
// each 64-bit word. Constants are loaded unaligned because K512 has no alignment request, while wk
// is aligned for the stores.
#define SHA512_SIMD_BODY                                                                              \
  const __m128i bswap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);            \
  while (blocks--) {                                                                                  \
    alignas(16) uint64_t wk[80];                                                                      \
    __m128i x[8];                                                                                     \
    for (int i = 0; i < 8; ++i) {                                                                     \
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), bswap);  \
      _mm_store_si128(reinterpret_cast<__m128i*>(&wk[2 * i]),                                         \
                      _mm_add_epi64(x[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K512[2 * i])))); \
    }                                                                                                 \
    __m128i x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];   \
    S512_LOAD_STATE                                                                                   \
    S512_ROUNDS(S512_SCHED, S512X)                                                                    \
    SHA2_ADD_STATE                                                                                    \
    p += 128;                                                                                         \
  }

// ror(x, r1) ^ ror(x, r2) ^ (x >> s) on both lanes.
#define SIGMA64X(x, r1, r2, s) _mm_xor_si128(_mm_xor_si128(ROR64X(x, r1), ROR64X(x, r2)), _mm_srli_epi64(x, s))
// Uses the SIGMA64X built from shifts and ORs. It needs nothing above SSSE3 and is chosen when
// that is the level in use.
__attribute__((target("ssse3"))) void sha512Simd(uint64_t st[8], const unsigned char* p, size_t blocks) {
  SHA512_SIMD_BODY
}
// The same text and the same shift-based SIGMA64X, compiled with AVX and BMI allowed. sha512Avx2
// also calls it, for an input of fewer than two blocks and for an odd block at the end.
__attribute__((target("avx,bmi,bmi2"))) void sha512SimdBmi(uint64_t st[8], const unsigned char* p,
                                                              size_t blocks) {
  SHA512_SIMD_BODY
}
#undef SIGMA64X
// With AVX-512 (VL) the rotations are single instructions and the three terms
// meet in one ternary-logic XOR; the 32 vector registers hold the whole window
// and its temporaries.
#define SIGMA64X(x, r1, r2, s) \
  _mm_ternarylogic_epi64(_mm_ror_epi64(x, r1), _mm_ror_epi64(x, r2), _mm_srli_epi64(x, s), 0x96)
// Expands the body with the ternary-logic SIGMA64X. The constant 0x96 is 10010110 in binary: bits
// 1, 2, 4 and 7 are set, the input combinations with an odd number of ones, which is a three-way
// XOR. The vectors stay 128 bits wide, and the VL feature makes these instructions available at
// that width.
__attribute__((target("avx512f,avx512vl,bmi,bmi2"))) void sha512Avx512(uint64_t st[8], const unsigned char* p,
                                                                        size_t blocks) {
  SHA512_SIMD_BODY
}
#undef SIGMA64X

#ifdef __x86_64__
// AVX2: the schedule of two blocks at once, the first block's words in the low
// 128-bit lane of each vector and the second block's in the high lane (the
// shifts, byte alignments and adds of AVX2 work on each lane apart, so one
// step is the two-word step above for both blocks). The first block's rounds
// run with the schedule worked in between; the second block's rounds then take
// their inputs from memory with no schedule work of their own.
//
// The rounds are written out in assembly: the order of their instructions is
// what sets the speed here (the compiler's order of the same operations runs
// about a tenth slower), and the schedule's vector instructions go in between
// them one after every two, which no C form kept. In each round the work on e,
// which arrives last from the round before, comes first. Sigma0(a) is added to
// the new a only at the start of the next round (pend carries it), which takes
// it off the path to e; bc holds b ^ c on entry and is used up by Maj, ab
// receives a ^ b, the next round's b ^ c, so the two change places every round.
// (A 32-bit build takes the AVX/BMI2 code at this level.)
// All memory is reached from one base pointer (the round input W bytes from
// it), so that the rounds need no register beyond their own even where the
// compiler does not optimise. The round in twelve pairs of instructions:
#define S512R01 "add %c[qw](%[qm]), %[qh]\n\tmov %[qf], %[qt1]\n\t"
// With the mov before it, this gives t1 = e & f, the first half of Ch. The rorx starts Sigma1(e)
// in t0; being a three-operand rotation it leaves e and the flags alone.
#define S512R02 "and %[qe], %[qt1]\n\trorx $41, %[qe], %[qt0]\n\t"
// ab serves as scratch for the second rotation of e until its real value is formed further down.
// The add settles the Sigma0 left over from the round before, and it has to be done before a is
// read for ab and for this round's Sigma0.
#define S512R03 "rorx $18, %[qe], %[qab]\n\tadd %[qp], %[qa]\n\t"
// Adds e & f to h and forms ~e & g. The two halves of Ch share no set bits, so adding them one
// after the other equals adding their OR.
#define S512R04 "add %[qt1], %[qh]\n\tandn %[qg], %[qe], %[qt1]\n\t"
// Joins two of the three Sigma1 rotations and makes the third in qp. That register is free again,
// as its old content went into a two pairs earlier.
#define S512R05 "xor %[qab], %[qt0]\n\trorx $14, %[qe], %[qp]\n\t"
#define S512R06 "add %[qt1], %[qh]\n\txor %[qp], %[qt0]\n\t"
// From here ab gets its lasting value, a ^ b, completed by the xor in the next pair. a is final at
// this point, because the pending Sigma0 was added above.
#define S512R07 "mov %[qa], %[qab]\n\trorx $39, %[qa], %[qt1]\n\t"
// h now includes the round input, Ch and Sigma1(e), which is the whole part that goes into d.
// Sigma0 and Maj are not in it yet.
#define S512R08 "add %[qt0], %[qh]\n\txor %[qb], %[qab]\n\t"
#define S512R09 "rorx $34, %[qa], %[qp]\n\trorx $28, %[qa], %[qt0]\n\t"
// d receives the partial sum and becomes the new e. This must come before Maj is added to h. The
// and begins Maj as (a ^ b) & (b ^ c) and uses up the old bc.
#define S512R10 "add %[qh], %[qd]\n\tand %[qab], %[qbc]\n\t"
// Completes Maj in bc by XOR with b. For a = 1, b = 0, c = 1 both differences are 1, so the and
// gives 1, and 1 ^ 0 = 1 is the majority.
#define S512R11 "xor %[qt1], %[qp]\n\txor %[qb], %[qbc]\n\t"
// Leaves Sigma0(a) in pend instead of adding it to h. Between rounds the register that is the next
// a is therefore short by pend, and code that reads it after the last round has to add pend first.
#define S512R12 "xor %[qt0], %[qp]\n\tadd %[qbc], %[qh]\n\t"
// ab, t0 and t1 are written while some inputs are still to be read, so the early-clobber mark &
// keeps the compiler from giving them the register of an input such as g or the base pointer. bc
// and pend are read and written: they come in from the round before and leave with new content.
#define S512R_OUT(a, d, h, bc, ab)                                                             \
  [qh] "+r"(h), [qd] "+r"(d), [qa] "+r"(a), [qp] "+r"(pend), [qbc] "+r"(bc), [qab] "=&r"(ab), \
      [qt0] "=&r"(t0), [qt1] "=&r"(t1)
// The round input is addressed as a constant byte offset from the base, so W has to be known at
// compile time. Word 5, for example, becomes an offset of 40.
#define S512R_IN(b, e, f, g, M, W) \
  [qb] "r"(b), [qe] "r"(e), [qf] "r"(f), [qg] "r"(g), [qm] "r"(M), [qw] "i"(8 * (W))

// One round with the round input w[i] + K[i] at M[W].
#define S512A(a, b, c, d, e, f, g, h, M, W, bc, ab)                                                   \
  __asm__(S512R01 S512R02 S512R03 S512R04 S512R05 S512R06 S512R07 S512R08 S512R09 S512R10 S512R11 \
              S512R12                                                                                \
          : S512R_OUT(a, d, h, bc, ab)                                                               \
          : S512R_IN(b, e, f, g, M, W)                                                               \
          : "cc", "memory");

// A round with the first half of a schedule step: w[i-16..i-15] (y0) plus
// w[i-7..i-6] and sigma0 of w[i-15..i-14], for both blocks.
#define S512YA(a, b, c, d, e, f, g, h, M, W, bc, ab, y0, y1, y4, y5)                                      \
  __asm__(S512R01 "vpalignr $8, %[v0], %[v1], %[u0]\n\t" S512R02 "vpalignr $8, %[v4], %[v5], %[u1]\n\t" \
          S512R03 "vpaddq %[u1], %[v0], %[v0]\n\t" S512R04 "vpsrlq $1, %[u0], %[u2]\n\t"               \
          S512R05 "vpsllq $63, %[u0], %[u1]\n\t" S512R06 "vpxor %[u1], %[u2], %[u2]\n\t"               \
          S512R07 "vpshufb %[r8], %[u0], %[u1]\n\t" S512R08 "vpxor %[u1], %[u2], %[u2]\n\t"            \
          S512R09 "vpsrlq $7, %[u0], %[u0]\n\t" S512R10 "vpxor %[u0], %[u2], %[u2]\n\t"                \
          S512R11 "vpaddq %[u2], %[v0], %[v0]\n\t" S512R12                                             \
          : S512R_OUT(a, d, h, bc, ab), [v0] "+x"(y0), [u0] "=&x"(u0), [u1] "=&x"(u1), [u2] "=&x"(u2)  \
          : S512R_IN(b, e, f, g, M, W), [v1] "x"(y1), [v4] "x"(y4), [v5] "x"(y5), [r8] "x"(ror8)       \
          : "cc", "memory");

// A round with the second half: plus sigma1 of w[i-2..i-1] (y7), which gives
// w[i..i+1]; that plus K[i..i+1] (at M[KO]) goes to M[LO] for the first block
// and M[HI] for the second.
#define S512YB(a, b, c, d, e, f, g, h, M, W, bc, ab, y0, y7, KO, LO, HI)                              \
  __asm__(S512R01 "vpsrlq $19, %[v7], %[u0]\n\t" S512R02 "vpsllq $45, %[v7], %[u1]\n\t"               \
          S512R03 "vpxor %[u1], %[u0], %[u0]\n\t" S512R04 "vpsrlq $61, %[v7], %[u1]\n\t"               \
          S512R05 "vpsllq $3, %[v7], %[u2]\n\t" S512R06 "vpxor %[u2], %[u1], %[u1]\n\t"                \
          S512R07 "vpxor %[u1], %[u0], %[u0]\n\t" S512R08 "vpsrlq $6, %[v7], %[u1]\n\t"                \
          S512R09 "vpxor %[u1], %[u0], %[u0]\n\t" S512R10 "vpaddq %[u0], %[v0], %[v0]\n\t"             \
          S512R11 "vbroadcasti128 %c[k](%[qm]), %[u1]\n\t" S512R12 "vpaddq %[u1], %[v0], %[u1]\n\t"    \
          "vmovdqa %x[u1], %c[lo](%[qm])\n\tvextracti128 $1, %[u1], %c[hi](%[qm])"                     \
          : S512R_OUT(a, d, h, bc, ab), [v0] "+x"(y0), [u0] "=&x"(u0), [u1] "=&x"(u1), [u2] "=&x"(u2)  \
          : S512R_IN(b, e, f, g, M, W), [v7] "x"(y7), [k] "i"(8 * (KO)), [lo] "i"(8 * (LO)),           \
            [hi] "i"(8 * (HI))                                                                         \
          : "cc", "memory");

// Where the second block's round inputs and the copy of the constants stand in
// the frame (in words from its start; the first block's at 0).
#define S512Y_WK2 80
// The frame has three parts of 80 words: the first block's inputs at 0, the second block's at 80
// and the constants at 160. In the schedule step for j = 0 the constants come from word 176, and
// the results go to words 16 and 96, all relative to the same base.
#define S512Y_KT 160
// Rounds j..j+1 (from the frame at m = frame + i) with the schedule step of
// words j+16..j+17, over the window y0..y7 = w[j-16..j-1] in pairs.
#define S512Y2(a, b, c, d, e, f, g, h, j, y0, y1, y4, y5, y7)                                     \
  S512YA(a, b, c, d, e, f, g, h, m, j, bc, ab, y0, y1, y4, y5)                                    \
  S512YB(h, a, b, c, d, e, f, g, m, (j) + 1, ab, bc, y0, y7, S512Y_KT + (j) + 16, (j) + 16, S512Y_WK2 + (j) + 16)
// Eight rounds of the first block with four schedule steps, one for every two rounds. Each S512Y2
// moves the state names by two and hands bc and ab back in their original parts, so after four of
// them everything lines up for the next use.
#define S512Y8S(j, y0, y1, y2, y3, y4, y5, y6, y7)              \
  S512Y2(a, b, c, d, e, f, g, h, (j), y0, y1, y4, y5, y7)       \
  S512Y2(g, h, a, b, c, d, e, f, (j) + 2, y1, y2, y5, y6, y0)   \
  S512Y2(e, f, g, h, a, b, c, d, (j) + 4, y2, y3, y6, y7, y1)   \
  S512Y2(c, d, e, f, g, h, a, b, (j) + 6, y3, y4, y7, y0, y2)
// Eight rounds from w with no schedule work.
#define S512Y8P(w)                                \
  S512A(a, b, c, d, e, f, g, h, w, 0, bc, ab)     \
  S512A(h, a, b, c, d, e, f, g, w, 1, ab, bc)     \
  S512A(g, h, a, b, c, d, e, f, w, 2, bc, ab)     \
  S512A(f, g, h, a, b, c, d, e, w, 3, ab, bc)     \
  S512A(e, f, g, h, a, b, c, d, w, 4, bc, ab)     \
  S512A(d, e, f, g, h, a, b, c, w, 5, ab, bc)     \
  S512A(c, d, e, f, g, h, a, b, w, 6, bc, ab)     \
  S512A(b, c, d, e, f, g, h, a, w, 7, ab, bc)
// Words 2n, 2n+1 of both blocks into xn, and their round inputs into the frame
// (written out eight times: the same as a loop over an array of vectors
// measured about two per cent slower).
#define S512Y_LOAD(n)                                                                                  \
  __m256i x##n = _mm256_shuffle_epi8(                                                                  \
      _mm256_inserti128_si256(                                                                         \
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * (n)))),     \
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 128 + 16 * (n))), 1),                   \
      bswap);                                                                                          \
  {                                                                                                    \
    const __m256i in = _mm256_add_epi64(                                                               \
        x##n, _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(&kt[2 * (n)])))); \
    _mm_store_si128(reinterpret_cast<__m128i*>(&wk[2 * (n)]), _mm256_castsi256_si128(in));            \
    _mm_store_si128(reinterpret_cast<__m128i*>(&wk2[2 * (n)]), _mm256_extracti128_si256(in, 1));      \
  }

// Aligned to 64 bytes: the speed of its loops depends on where they fall
// against the lines of the decoded-instruction cache, and the alignment keeps
// that the same wherever the linker places the function.
__attribute__((target("avx2,bmi,bmi2"), aligned(64))) void sha512Avx2(uint64_t st[8], const unsigned char* p, size_t blocks) {
  // The byte shuffle of AVX2 works inside each 128-bit lane, so the sixteen-byte pattern is given
  // twice.
  const __m256i bswap = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                        14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  // byte k of each word from byte k + 1 (little-endian lanes): a rotation right by 8
  const __m256i ror8 = _mm256_set_epi8(8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1, 8, 15, 14, 13, 12, 11,
                                       10, 9, 0, 7, 6, 5, 4, 3, 2, 1);
  // One block alone cannot use the paired schedule, since S512Y_LOAD reads 128 bytes beyond the
  // first block. With blocks equal to 0 the called function does nothing.
  if (blocks < 2) return sha512SimdBmi(st, p, blocks);
  // The round inputs of both blocks and a copy of the constants in one frame,
  // all at fixed distances from the rounds' base pointer.
  alignas(16) uint64_t frame[S512Y_KT + 80];
  // These three pointers name the parts of the frame for the C code. The assembly reaches the same
  // places through S512Y_WK2 and S512Y_KT, so the layout has to be changed in both together.
  uint64_t* const wk = frame;
  uint64_t* const wk2 = frame + S512Y_WK2;
  uint64_t* const kt = frame + S512Y_KT;
  // Done once per call. The copy makes the constants reachable from the rounds' base pointer and
  // gives them the 16-byte alignment that the loads in S512Y_LOAD require.
  std::memcpy(kt, K512, 80 * sizeof(uint64_t));
  // Takes two blocks, 256 bytes, at a time and stops with 0 or 1 block left. The blocks are still
  // chained one after the other; it is their schedules that are computed together.
  for (; blocks >= 2; blocks -= 2, p += 256) {
    // Loads the sixteen words of both blocks into x0..x7 and stores their first sixteen round
    // inputs in wk and wk2. The rounds below depend on these being in place, as the schedule steps
    // supply inputs from word 16 on.
    S512Y_LOAD(0) S512Y_LOAD(1) S512Y_LOAD(2) S512Y_LOAD(3) S512Y_LOAD(4) S512Y_LOAD(5) S512Y_LOAD(6) S512Y_LOAD(7)
    S512_LOAD_STATE
    uint64_t t0, t1, pend = 0;
    // Scratch vectors for the schedule assembly, with no content carried from one step to the
    // next.
    __m256i u0, u1, u2;
    // Four turns of sixteen rounds: the first block's rounds 0 to 63, and the schedule words 16 to
    // 79 of both blocks. Because the base itself moves by sixteen words, fixed offsets from it
    // reach the matching inputs and constants in all three parts of the frame.
    for (uint64_t* m = frame; m != frame + 64; m += 16) {
      S512Y8S(0, x0, x1, x2, x3, x4, x5, x6, x7)
      S512Y8S(8, x4, x5, x6, x7, x0, x1, x2, x3)
    }
    // The first block's last sixteen rounds and all eighty of the second
    // block run through the same eight rounds with no schedule work, which
    // keeps the function small enough for the decoded-instruction cache.
    const uint64_t* w = wk + 64;
    const uint64_t* end = wk + 80;
    // The first pass finishes block one with two groups of eight rounds from wk[64]. The second
    // pass does ten groups over wk2, which by then is completely filled.
    for (bool second = false;; second = true) {
      for (; w != end; w += 8) {
        S512Y8P(w)
      }
      // The last round left Sigma0 outside a. It has to be added before the working variables go
      // into st, or st[0] would be wrong.
      a += pend;
      // Cleared so that the second block's first round does not add the first block's last Sigma0
      // to its freshly loaded a.
      pend = 0;
      SHA2_ADD_STATE
      if (second) break;
      // The second block starts from the state as just updated by the first one. For this reason
      // its rounds cannot run at the same time as the first block's.
      a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
      // The rounds need bc to equal b ^ c on entry. After reloading the state the old value no
      // longer fits.
      bc = b ^ c;
      w = wk2;
      end = wk2 + 80;
    }
  }
  // An odd number of blocks leaves one over. p has already been moved past the pairs, so it points
  // at that block.
  if (blocks) sha512SimdBmi(st, p, blocks);
}
#undef S512Y_LOAD
#undef S512Y_KT
#undef S512Y_WK2
#undef S512Y8P
#undef S512Y8S
#undef S512Y2
#undef S512YB
#undef S512YA
#undef S512A
#undef S512R_IN
#undef S512R_OUT
#undef S512R01
#undef S512R02
#undef S512R03
#undef S512R04
#undef S512R05
#undef S512R06
#undef S512R07
#undef S512R08
#undef S512R09
#undef S512R10
#undef S512R11
#undef S512R12
#endif  // __x86_64__

// SHA-1 without the extensions: the schedule w[i] = rol1(w[i-3] ^ w[i-8] ^
// w[i-14] ^ w[i-16]) four words at a time with SSE, worked in between the
// scalar rounds; the window x0..x3 holds w[i-16..i-1].
#define SHA1X_SCHED(x0, x1, x2, x3, i, k)                                                          \
  {                                                                                                \
    __m128i t = _mm_xor_si128(_mm_xor_si128(x0, _mm_alignr_epi8(x1, x0, 8)),                        \
                              _mm_xor_si128(x2, _mm_srli_si128(x3, 4)));                           \
    t = _mm_or_si128(_mm_slli_epi32(t, 1), _mm_srli_epi32(t, 31));                                 \
    /* lane 3 also needs w[i], the result of lane 0 */                                             \
    const __m128i u = _mm_slli_si128(t, 12);                                                       \
    t = _mm_xor_si128(t, _mm_or_si128(_mm_slli_epi32(u, 1), _mm_srli_epi32(u, 31)));               \
    x0 = t;                                                                                        \
    _mm_store_si128(reinterpret_cast<__m128i*>(&wk[i]), _mm_add_epi32(t, k));                      \
  }
// wk[i] already contains the round constant, so there is no k argument as in SHA1_R. Otherwise the
// updates are the same, with the caller rotating the names.
#define SHA1X_R(f, a, b, c, d, e, i) \
  e += rol32(a, 5) + (f) + wk[i];    \
  b = rol32(b, 30);

// A schedule step comes before every four rounds up to round 60 and prepares words sixteen ahead,
// so the constant it adds belongs to the later round. Words 20 to 39 get K1 while rounds 4 to 23
// are running, although the first of these still use SHA1_F1. The last twenty rounds have their
// inputs ready and need no steps.
#define SHA1_SIMD_BODY                                                                            \
  const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);        \
  const __m128i K0 = _mm_set1_epi32(0x5a827999), K1 = _mm_set1_epi32(0x6ed9eba1);                 \
  const __m128i K2 = _mm_set1_epi32(static_cast<int>(0x8f1bbcdcu));                               \
  const __m128i K3 = _mm_set1_epi32(static_cast<int>(0xca62c1d6u));                               \
  (void)K3;                                                                                       \
  uint32_t h0 = st[0], h1 = st[1], h2 = st[2], h3 = st[3], h4 = st[4];                             \
  while (blocks--) {                                                                              \
    alignas(16) uint32_t wk[80];                                                                  \
    __m128i x0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bswap);   \
    __m128i x1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), bswap); \
    __m128i x2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), bswap); \
    __m128i x3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), bswap); \
    _mm_store_si128(reinterpret_cast<__m128i*>(&wk[0]), _mm_add_epi32(x0, K0));                    \
    _mm_store_si128(reinterpret_cast<__m128i*>(&wk[4]), _mm_add_epi32(x1, K0));                    \
    _mm_store_si128(reinterpret_cast<__m128i*>(&wk[8]), _mm_add_epi32(x2, K0));                    \
    _mm_store_si128(reinterpret_cast<__m128i*>(&wk[12]), _mm_add_epi32(x3, K0));                   \
    uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;                                               \
    SHA1X_SCHED(x0, x1, x2, x3, 16, K0) \
    SHA1X_R(SHA1_F1(b, c, d), a, b, c, d, e, 0) \
    SHA1X_R(SHA1_F1(a, b, c), e, a, b, c, d, 1) \
    SHA1X_R(SHA1_F1(e, a, b), d, e, a, b, c, 2) \
    SHA1X_R(SHA1_F1(d, e, a), c, d, e, a, b, 3) \
    SHA1X_SCHED(x1, x2, x3, x0, 20, K1) \
    SHA1X_R(SHA1_F1(c, d, e), b, c, d, e, a, 4) \
    SHA1X_R(SHA1_F1(b, c, d), a, b, c, d, e, 5) \
    SHA1X_R(SHA1_F1(a, b, c), e, a, b, c, d, 6) \
    SHA1X_R(SHA1_F1(e, a, b), d, e, a, b, c, 7) \
    SHA1X_SCHED(x2, x3, x0, x1, 24, K1) \
    SHA1X_R(SHA1_F1(d, e, a), c, d, e, a, b, 8) \
    SHA1X_R(SHA1_F1(c, d, e), b, c, d, e, a, 9) \
    SHA1X_R(SHA1_F1(b, c, d), a, b, c, d, e, 10) \
    SHA1X_R(SHA1_F1(a, b, c), e, a, b, c, d, 11) \
    SHA1X_SCHED(x3, x0, x1, x2, 28, K1) \
    SHA1X_R(SHA1_F1(e, a, b), d, e, a, b, c, 12) \
    SHA1X_R(SHA1_F1(d, e, a), c, d, e, a, b, 13) \
    SHA1X_R(SHA1_F1(c, d, e), b, c, d, e, a, 14) \
    SHA1X_R(SHA1_F1(b, c, d), a, b, c, d, e, 15) \
    SHA1X_SCHED(x0, x1, x2, x3, 32, K1) \
    SHA1X_R(SHA1_F1(a, b, c), e, a, b, c, d, 16) \
    SHA1X_R(SHA1_F1(e, a, b), d, e, a, b, c, 17) \
    SHA1X_R(SHA1_F1(d, e, a), c, d, e, a, b, 18) \
    SHA1X_R(SHA1_F1(c, d, e), b, c, d, e, a, 19) \
    SHA1X_SCHED(x1, x2, x3, x0, 36, K1) \
    SHA1X_R(SHA1_F2(b, c, d), a, b, c, d, e, 20) \
    SHA1X_R(SHA1_F2(a, b, c), e, a, b, c, d, 21) \
    SHA1X_R(SHA1_F2(e, a, b), d, e, a, b, c, 22) \
    SHA1X_R(SHA1_F2(d, e, a), c, d, e, a, b, 23) \
    SHA1X_SCHED(x2, x3, x0, x1, 40, K2) \
    SHA1X_R(SHA1_F2(c, d, e), b, c, d, e, a, 24) \
    SHA1X_R(SHA1_F2(b, c, d), a, b, c, d, e, 25) \
    SHA1X_R(SHA1_F2(a, b, c), e, a, b, c, d, 26) \
    SHA1X_R(SHA1_F2(e, a, b), d, e, a, b, c, 27) \
    SHA1X_SCHED(x3, x0, x1, x2, 44, K2) \
    SHA1X_R(SHA1_F2(d, e, a), c, d, e, a, b, 28) \
    SHA1X_R(SHA1_F2(c, d, e), b, c, d, e, a, 29) \
    SHA1X_R(SHA1_F2(b, c, d), a, b, c, d, e, 30) \
    SHA1X_R(SHA1_F2(a, b, c), e, a, b, c, d, 31) \
    SHA1X_SCHED(x0, x1, x2, x3, 48, K2) \
    SHA1X_R(SHA1_F2(e, a, b), d, e, a, b, c, 32) \
    SHA1X_R(SHA1_F2(d, e, a), c, d, e, a, b, 33) \
    SHA1X_R(SHA1_F2(c, d, e), b, c, d, e, a, 34) \
    SHA1X_R(SHA1_F2(b, c, d), a, b, c, d, e, 35) \
    SHA1X_SCHED(x1, x2, x3, x0, 52, K2) \
    SHA1X_R(SHA1_F2(a, b, c), e, a, b, c, d, 36) \
    SHA1X_R(SHA1_F2(e, a, b), d, e, a, b, c, 37) \
    SHA1X_R(SHA1_F2(d, e, a), c, d, e, a, b, 38) \
    SHA1X_R(SHA1_F2(c, d, e), b, c, d, e, a, 39) \
    SHA1X_SCHED(x2, x3, x0, x1, 56, K2) \
    SHA1X_R(SHA1_F3(b, c, d), a, b, c, d, e, 40) \
    SHA1X_R(SHA1_F3(a, b, c), e, a, b, c, d, 41) \
    SHA1X_R(SHA1_F3(e, a, b), d, e, a, b, c, 42) \
    SHA1X_R(SHA1_F3(d, e, a), c, d, e, a, b, 43) \
    SHA1X_SCHED(x3, x0, x1, x2, 60, K3) \
    SHA1X_R(SHA1_F3(c, d, e), b, c, d, e, a, 44) \
    SHA1X_R(SHA1_F3(b, c, d), a, b, c, d, e, 45) \
    SHA1X_R(SHA1_F3(a, b, c), e, a, b, c, d, 46) \
    SHA1X_R(SHA1_F3(e, a, b), d, e, a, b, c, 47) \
    SHA1X_SCHED(x0, x1, x2, x3, 64, K3) \
    SHA1X_R(SHA1_F3(d, e, a), c, d, e, a, b, 48) \
    SHA1X_R(SHA1_F3(c, d, e), b, c, d, e, a, 49) \
    SHA1X_R(SHA1_F3(b, c, d), a, b, c, d, e, 50) \
    SHA1X_R(SHA1_F3(a, b, c), e, a, b, c, d, 51) \
    SHA1X_SCHED(x1, x2, x3, x0, 68, K3) \
    SHA1X_R(SHA1_F3(e, a, b), d, e, a, b, c, 52) \
    SHA1X_R(SHA1_F3(d, e, a), c, d, e, a, b, 53) \
    SHA1X_R(SHA1_F3(c, d, e), b, c, d, e, a, 54) \
    SHA1X_R(SHA1_F3(b, c, d), a, b, c, d, e, 55) \
    SHA1X_SCHED(x2, x3, x0, x1, 72, K3) \
    SHA1X_R(SHA1_F3(a, b, c), e, a, b, c, d, 56) \
    SHA1X_R(SHA1_F3(e, a, b), d, e, a, b, c, 57) \
    SHA1X_R(SHA1_F3(d, e, a), c, d, e, a, b, 58) \
    SHA1X_R(SHA1_F3(c, d, e), b, c, d, e, a, 59) \
    SHA1X_SCHED(x3, x0, x1, x2, 76, K3) \
    SHA1X_R(SHA1_F2(b, c, d), a, b, c, d, e, 60) \
    SHA1X_R(SHA1_F2(a, b, c), e, a, b, c, d, 61) \
    SHA1X_R(SHA1_F2(e, a, b), d, e, a, b, c, 62) \
    SHA1X_R(SHA1_F2(d, e, a), c, d, e, a, b, 63) \
    SHA1X_R(SHA1_F2(c, d, e), b, c, d, e, a, 64) \
    SHA1X_R(SHA1_F2(b, c, d), a, b, c, d, e, 65) \
    SHA1X_R(SHA1_F2(a, b, c), e, a, b, c, d, 66) \
    SHA1X_R(SHA1_F2(e, a, b), d, e, a, b, c, 67) \
    SHA1X_R(SHA1_F2(d, e, a), c, d, e, a, b, 68) \
    SHA1X_R(SHA1_F2(c, d, e), b, c, d, e, a, 69) \
    SHA1X_R(SHA1_F2(b, c, d), a, b, c, d, e, 70) \
    SHA1X_R(SHA1_F2(a, b, c), e, a, b, c, d, 71) \
    SHA1X_R(SHA1_F2(e, a, b), d, e, a, b, c, 72) \
    SHA1X_R(SHA1_F2(d, e, a), c, d, e, a, b, 73) \
    SHA1X_R(SHA1_F2(c, d, e), b, c, d, e, a, 74) \
    SHA1X_R(SHA1_F2(b, c, d), a, b, c, d, e, 75) \
    SHA1X_R(SHA1_F2(a, b, c), e, a, b, c, d, 76) \
    SHA1X_R(SHA1_F2(e, a, b), d, e, a, b, c, 77) \
    SHA1X_R(SHA1_F2(d, e, a), c, d, e, a, b, 78) \
    SHA1X_R(SHA1_F2(c, d, e), b, c, d, e, a, 79) \
    h0 += a;                                                                                      \
    h1 += b;                                                                                      \
    h2 += c;                                                                                      \
    h3 += d;                                                                                      \
    h4 += e;                                                                                      \
    p += 64;                                                                                      \
  }                                                                                               \
  st[0] = h0;                                                                                     \
  st[1] = h1;                                                                                     \
  st[2] = h2;                                                                                     \
  st[3] = h3;                                                                                     \
  st[4] = h4;

// The fallback for processors with SSSE3 but without the SHA extensions or AVX with BMI2. It
// produces the same state as sha1Portable, with the schedule moved into vector registers.
__attribute__((target("ssse3"))) void sha1Simd(uint32_t st[5], const unsigned char* p, size_t blocks) {
  SHA1_SIMD_BODY
}
// The same body with AVX and BMI instructions open to the compiler. sha1Blocks picks it at
// AVX_BMI2 and every level above, as there is no wider SHA-1 version here.
__attribute__((target("avx,bmi,bmi2"))) void sha1SimdBmi(uint32_t st[5], const unsigned char* p, size_t blocks) {
  SHA1_SIMD_BODY
}

// The levels of SimdLevel; SHA-1 and SHA-256 run their AVX_BMI2 code at every
// level from AVX_BMI2 up.
int cpuSimdLevel() {
  unsigned a, b, c, d;
  // Bit 9 of ECX in leaf 1 reports SSSE3, the least that the vector functions need. A failing
  // __get_cpuid is treated the same way as a missing feature.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 9))) return PORTABLE;
  const bool avx = (c & (1u << 28)) && (c & (1u << 27));  // AVX and OSXSAVE
  // OSXSAVE had to be tested before the xgetbv below, which faults when the system has not enabled
  // it. Leaf 7 is read later for BMI and AVX2, so a processor whose highest leaf is smaller stops
  // here.
  if (!avx || __get_cpuid_max(0, nullptr) < 7) return SSSE3;
  unsigned lo, hi;
  // Reads the register in which the system states what it saves on a task switch. A processor flag
  // alone is not enough, because upper register halves that are not saved would be lost between
  // tasks.
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // The value 6 is bits 1 and 2, for the XMM and the YMM state. Both have to be set, hence the
  // comparison with 6 instead of a test for nonzero.
  if ((lo & 6) != 6) return SSSE3;  // the system does not save the vector registers
  __cpuid_count(7, 0, a, b, c, d);
  // Bits 3 and 8 are BMI1 and BMI2. The functions above SSSE3 are built with both, so AVX without
  // them still counts as SSSE3.
  if (!(b & (1u << 3)) || !(b & (1u << 8))) return SSSE3;
  // Bit 5 is AVX2. Without it the answer is AVX_BMI2, and the AVX-512 flags are not looked at.
  if (!(b & (1u << 5))) return AVX_BMI2;
  // AVX-512F, AVX-512VL, and the system saving the mask and upper registers.
  const bool avx512 = (b & (1u << 16)) && (b & (1u << 31)) && (lo & 0xE6) == 0xE6;
  // The mask 0xE6 is 11100110 in binary: the two bits already checked plus bits 5, 6 and 7 for the
  // mask registers and the upper vector state. If the processor has AVX-512 but the system does
  // not save these, the level falls back to AVX2.
  return avx512 ? AVX512VL : AVX2;
}

bool cpuHasShaExtensions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Kept in variables because the later cpuid call overwrites c. Both are needed besides the SHA
  // flag: the extension code also uses SSSE3 byte shuffles and alignments, and SSE4.1 blends and
  // extracts.
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  // Bit 29 of EBX in leaf 7 is the SHA flag. There is no xgetbv test as in cpuSimdLevel, since the
  // extension functions work in 128-bit registers without AVX.
  return ssse3 && sse41 && (b & (1u << 29));
}

#else
// Other processors report no extensions and the portable level. The setters below then cannot turn
// on anything that was not compiled in.
bool cpuHasShaExtensions() { return false; }
int cpuSimdLevel() { return PORTABLE; }
#endif

// The processor is probed on the first call and the result is kept. Returning a reference lets
// allowSimd and limitSimd change the value that the dispatchers read. It is a plain int without a
// lock, so the level should be set before other threads start hashing.
int& simdLevel() {
  static int level = cpuSimdLevel();
  return level;
}

// A switch of its own beside the SIMD level: sha1Blocks and sha256Blocks look at it first, and
// sha512Blocks does not use it.
bool& useExtensions() {
  static bool use = cpuHasShaExtensions();
  return use;
}

}  // namespace

bool shaExtensionsInUse() { return useExtensions(); }

// A request to allow the extensions has no effect on a processor without them, because the
// detection result is combined with it. The processor is probed again on such a request, so an
// earlier false does not stick.
void allowShaExtensions(bool allow) { useExtensions() = allow && cpuHasShaExtensions(); }

// The two directions are not symmetric. Passing false also turns the SHA extensions off, so that
// every hash runs its portable code. Passing true restores the detected SIMD level but leaves the
// extensions as they are; allowShaExtensions(true) brings those back.
void allowSimd(bool allow) {
  simdLevel() = allow ? cpuSimdLevel() : PORTABLE;
  if (!allow) useExtensions() = false;
}

// Clamps the request between PORTABLE and what the processor offers, and returns the level now in
// force. Asking for AVX512VL where AVX2 was detected gives AVX2. A later call can raise the level
// again. The SHA extensions are not affected, so SHA-1 and SHA-256 may still use them after
// limitSimd(PORTABLE).
int limitSimd(int level) {
  simdLevel() = std::max<int>(PORTABLE, std::min(level, cpuSimdLevel()));
  return simdLevel();
}

int simdLevelInUse() { return simdLevel(); }

// MD5 has the portable version alone, so neither the SIMD level nor the extension switch changes
// what runs here.
void md5Blocks(uint32_t state[4], const unsigned char* data, size_t blocks) {
  md5Portable(state, data, blocks);
}

// Tries the fastest choice first: the SHA extensions, then AVX with BMI2, then SSSE3. The
// comparison with >= depends on the level values rising with capability. Whatever is chosen, state
// is updated in place and data must hold blocks * 64 bytes.
void sha1Blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
#ifdef DIGESTCORE_X86
  if (useExtensions()) return sha1Ext(state, data, blocks);
  if (simdLevel() >= AVX_BMI2) return sha1SimdBmi(state, data, blocks);
  if (simdLevel() == SSSE3) return sha1Simd(state, data, blocks);
#endif
  sha1Portable(state, data, blocks);
}

// The same order of choice as in sha1Blocks. Each version gives the same result for the same
// input, so the level may change between two calls on one running state.
void sha256Blocks(uint32_t state[8], const unsigned char* data, size_t blocks) {
#ifdef DIGESTCORE_X86
  if (useExtensions()) return sha256Ext(state, data, blocks);
  if (simdLevel() >= AVX_BMI2) return sha256SimdBmi(state, data, blocks);
  if (simdLevel() == SSSE3) return sha256Simd(state, data, blocks);
#endif
  sha256Portable(state, data, blocks);
}

// The extension functions in this code cover SHA-1 and SHA-256, so the choice here rests on the
// SIMD level alone. Blocks are 128 bytes.
void sha512Blocks(uint64_t state[8], const unsigned char* data, size_t blocks) {
#ifdef DIGESTCORE_X86
  if (simdLevel() == AVX512VL) return sha512Avx512(state, data, blocks);
#ifdef __x86_64__
  // This version exists in 64-bit builds alone. In a 32-bit build the AVX2 level falls through to
  // the >= test below and runs sha512SimdBmi.
  if (simdLevel() == AVX2) return sha512Avx2(state, data, blocks);
#endif
  if (simdLevel() >= AVX_BMI2) return sha512SimdBmi(state, data, blocks);
  if (simdLevel() == SSSE3) return sha512Simd(state, data, blocks);
#endif
  sha512Portable(state, data, blocks);
}

// Like MD5, this hash has one implementation, and the level settings do not affect it.
void ripemd160Blocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
  ripemd160Portable(state, data, blocks);
}

}  // namespace digestcore
