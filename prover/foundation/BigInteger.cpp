/*
 * Wraps an owned BIGNUM and passes arithmetic to OpenSSL, with a scratch context taken from the
 * thread's open Scratch or made for the one operation. The ASN.1 part builds two's complement
 * content itself: read strips redundant leading bytes and records their count, and lenASN1 and
 * writeASN1 both add them back. Montgomery prepares its constants in the constructor and uses
 * plain exponentiation when it has none. Blinding brackets a private-key operation: convert comes
 * first, and invert then takes the result together with the factor that convert handed out.
 */
#include "BigInteger.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <vector>

#include "Buffer.h"
#include "RandomGenerator.h"

namespace {

using Bytes = std::vector<unsigned char>;

BIGNUM* newBN() {
  BIGNUM* b = BN_new();
  if (!b) throw std::bad_alloc();
  return b;
}

// The context of the thread's outermost BigInteger::Scratch, if any.
struct ScratchState {
  BN_CTX* ctx = nullptr;
  int depth = 0;
};
// One per thread, so a Scratch must end in the thread that made it; otherwise the depth counts of
// both threads go wrong.
thread_local ScratchState scratch;

// The context of one operation: the thread's shared one inside a Scratch,
// otherwise one of its own.
struct Ctx {
  BN_CTX* ctx;
  bool owned;
  // Members initialise in declaration order: ctx must stay declared before owned, which is worked
  // out from the borrowed pointer before the body replaces it.
  Ctx() : ctx(scratch.ctx), owned(ctx == nullptr) {
    if (owned && !(ctx = BN_CTX_new())) throw std::bad_alloc();
  }
  ~Ctx() {
    if (owned) BN_CTX_free(ctx);
  }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
};

// Magnitude big-endian, without leading zero bytes.
Bytes magnitude(const BIGNUM* bn) {
  Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
  if (!out.empty()) BN_bn2bin(bn, out.data());
  return out;
}

// Magnitude big-endian padded to whole 64-bit words.
Bytes wordMagnitude(const BIGNUM* bn) {
  size_t n = static_cast<size_t>(BN_num_bytes(bn));
  // Rounds up to a multiple of 8: 9 bytes become 16, and 0 stays 0.
  size_t padded = (n + 7) / 8 * 8;
  Bytes out(padded);
  if (padded) BN_bn2binpad(bn, out.data(), static_cast<int>(padded));
  return out;
}

// In-place two's complement of a big-endian byte string (invert, add one).
void negateBytes(Bytes& b) {
  for (auto& c : b) c = static_cast<unsigned char>(~c);
  for (size_t i = b.size(); i-- > 0;) {
    // The carry moves left only while a byte wraps to 0: 01 00 inverts to FE FF, and adding one
    // gives FF 00.
    if (++b[i] != 0) break;
  }
}

void setFromBytes(BIGNUM* bn, const Bytes& b) {
  if (!BN_bin2bn(b.empty() ? nullptr : b.data(), static_cast<int>(b.size()), bn)) throw std::bad_alloc();
}

// Minimal two's complement content of the value (0 gives one 00 byte).
Bytes minimalContent(const BIGNUM* bn) {
  if (BN_is_zero(bn)) return Bytes(1, 0);
  Bytes m = magnitude(bn);
  if (!BN_is_negative(bn)) {
    // A set top bit would read as a minus sign, so 128 is written as 00 80.
    if (m[0] & 0x80) m.insert(m.begin(), 0);
    return m;
  }
  // -128 fits one byte (80 inverts to 7F, plus one is 80), while -129 gives 7F, which looks
  // positive and becomes FF 7F.
  negateBytes(m);
  // A magnitude above 2^(8k-1) loses its sign bit in k bytes: one 0xFF restores
  // it. No other 0xFF can be redundant (the largest k-byte result is FF 00..).
  if (!(m[0] & 0x80)) m.insert(m.begin(), 0xFF);
  return m;
}

}  // namespace

BigInteger::BigInteger() : minimal(0xFF), redundantBytes(0), bn(newBN()) {}

BigInteger::BigInteger(const BigInteger& other) : minimal(0xFF), redundantBytes(0), bn(BN_dup(other.bn)) {
  if (!bn) throw std::bad_alloc();
}

// Delegating first completes the object, so if set throws, the destructor still runs and frees the
// number.
BigInteger::BigInteger(unsigned long w) : BigInteger() { set(w); }

// The digits are wiped before the memory is released, since a value may be part of a private key.
BigInteger::~BigInteger() { BN_clear_free(bn); }

// The old number moves into the parameter and is wiped and freed with it at the end of the call;
// self-assignment needs no test.
BigInteger& BigInteger::operator=(BigInteger other) {
  std::swap(bn, other.bn);
  minimal = other.minimal;
  redundantBytes = other.redundantBytes;
  return *this;
}

void BigInteger::set(const unsigned char* bytes, int n) {
  if (!bytes || n <= 0) {
    BN_zero(bn);
    return;
  }
  if (!BN_bin2bn(bytes, n, bn)) throw std::bad_alloc();
}

void BigInteger::set(unsigned long w) {
  if (!BN_set_word(bn, w)) throw std::bad_alloc();
}

int BigInteger::size() const { return BN_num_bytes(bn); }
bool BigInteger::isZero() const { return BN_is_zero(bn); }
bool BigInteger::isOdd() const { return BN_is_odd(bn); }
bool BigInteger::isNegative() const { return BN_is_negative(bn); }

bool BigInteger::isMSBOne() const {
  int bits = BN_num_bits(bn);
  // Zero has bit length 0, which is also a multiple of 64, hence the first test.
  return bits > 0 && bits % 64 == 0;
}

unsigned long BigInteger::toLong() const { return BN_get_word(bn); }

bool BigInteger::fromString(const char* text, int base) {
  if (!text || (base != 10 && base != 16)) return false;
  // Parsing goes into a separate number, and bn is replaced only once that has succeeded.
  BIGNUM* parsed = nullptr;
  int used = base == 10 ? BN_dec2bn(&parsed, text) : BN_hex2bn(&parsed, text);
  if (!used) {
    BN_free(parsed);
    return false;
  }
  BN_clear_free(bn);
  bn = parsed;
  return true;
}

char* BigInteger::toString(int base) const {
  if (base != 10 && base != 16) return nullptr;
  char* s = base == 10 ? BN_bn2dec(bn) : BN_bn2hex(bn);
  if (!s) throw std::bad_alloc();
  // The text is copied because OpenSSL's string must go back through OPENSSL_free, while callers
  // release theirs with delete[].
  size_t n = std::strlen(s);
  char* out = new char[n + 1];
  std::memcpy(out, s, n + 1);
  OPENSSL_free(s);
  return out;
}

void BigInteger::toByteArray(unsigned char** out, unsigned long* n) const {
  Bytes b = wordMagnitude(bn);
  *n = b.size();
  *out = nullptr;
  if (b.empty()) return;
  *out = new unsigned char[b.size()];
  std::memcpy(*out, b.data(), b.size());
}

void BigInteger::toBinary(unsigned char** out, unsigned long* n) const {
  Bytes b = magnitude(bn);
  *n = b.size();
  *out = nullptr;
  if (b.empty()) return;
  *out = new unsigned char[b.size()];
  std::memcpy(*out, b.data(), b.size());
}

// Padding to whole words makes small values move far: 0x0102 becomes 0x0201000000000000. A second
// call restores the value.
void BigInteger::reverseByteOrder() {
  Bytes b = wordMagnitude(bn);
  for (size_t w = 0; w < b.size(); w += 8) {
    for (size_t i = 0; i < 4; ++i) std::swap(b[w + i], b[w + 7 - i]);
  }
  // The sign is saved first because loading the bytes makes the number non-negative.
  int negative = BN_is_negative(bn);
  setFromBytes(bn, b);
  BN_set_negative(bn, negative);
}

// -1 has the one-word magnitude 00..01, which turns into eight FF bytes, that is 2^64 - 1. Loading
// the bytes also drops the minus sign.
void BigInteger::complement() {
  if (!BN_is_negative(bn)) return;
  Bytes b = wordMagnitude(bn);
  negateBytes(b);
  setFromBytes(bn, b);
}

// ---- arithmetic ----

void BigInteger::add(BigInteger& r, BigInteger a, BigInteger b) { BN_add(r.bn, a.bn, b.bn); }
// Operands passed by value are private copies, so r may be the same object as one of them.
void BigInteger::sub(BigInteger& r, BigInteger a, BigInteger b) { BN_sub(r.bn, a.bn, b.bn); }

void BigInteger::sub(BigInteger& r, BigInteger a, unsigned long w) {
  // OpenSSL's word operations change their operand in place; here that is the copy, not the
  // caller's number.
  BN_sub_word(a.bn, w);
  BN_copy(r.bn, a.bn);
}

void BigInteger::increment(BigInteger& r, unsigned long w) { BN_add_word(r.bn, w); }

void BigInteger::mul(BigInteger& r, BigInteger a, BigInteger b) {
  Ctx c;
  BN_mul(r.bn, a.bn, b.bn, c.ctx);
}

void BigInteger::mul(BigInteger& r, BigInteger a, unsigned long w) {
  BN_mul_word(a.bn, w);
  BN_copy(r.bn, a.bn);
}

// q and r must be different objects, as each receives its own result.
void BigInteger::div(BigInteger& q, BigInteger& r, BigInteger a, BigInteger b) {
  Ctx c;
  BN_div(q.bn, r.bn, a.bn, b.bn, c.ctx);
}

void BigInteger::mod(BigInteger& r, BigInteger a, BigInteger m) {
  Ctx c;
  // The remainder follows the sign of a: -7 mod 3 gives -1. mulm reduces to a non-negative result
  // instead.
  BN_div(nullptr, r.bn, a.bn, m.bn, c.ctx);
}

unsigned long BigInteger::mod(BigInteger a, unsigned long w) { return BN_mod_word(a.bn, w); }

void BigInteger::mulm(BigInteger& r, BigInteger a, BigInteger b, BigInteger m) {
  Ctx c;
  BN_mod_mul(r.bn, a.bn, b.bn, m.bn, c.ctx);
}

void BigInteger::powm(BigInteger& r, BigInteger a, BigInteger e, BigInteger m) {
  Ctx c;
  BN_mod_exp(r.bn, a.bn, e.bn, m.bn, c.ctx);
}

void BigInteger::gcd(BigInteger& r, BigInteger a, BigInteger b) {
  Ctx c;
  BN_gcd(r.bn, a.bn, b.bn, c.ctx);
}

void BigInteger::invert(BigInteger& r, BigInteger a, BigInteger m) {
  // Extended Euclid on (a, m), keeping only the coefficient of a.
  Ctx c;
  // Each step keeps oldR equal to oldS * a modulo m. For a = 3 and m = 7, oldR runs 3, 7, 3, 1 and
  // oldS runs 1, 0, 1, -2; reducing -2 gives 5, and 3 * 5 = 15 is 1 mod 7.
  BigInteger oldR(a), curR(m), oldS(1UL), curS(0UL), q, t, prod;
  while (!BN_is_zero(curR.bn)) {
    if (!BN_div(q.bn, t.bn, oldR.bn, curR.bn, c.ctx)) break;
    // Only pointers change places, so no digits are copied; t is left with a stale number that the
    // next calculation overwrites.
    std::swap(oldR.bn, curR.bn);
    std::swap(curR.bn, t.bn);  // (oldR, curR) = (curR, oldR mod curR)
    BN_mul(prod.bn, q.bn, curS.bn, c.ctx);
    BN_sub(t.bn, oldS.bn, prod.bn);
    std::swap(oldS.bn, curS.bn);
    std::swap(curS.bn, t.bn);  // (oldS, curS) = (curS, oldS - q * curS)
  }
  BigInteger red;
  // With a zero modulus there is nothing to reduce by, and the coefficient is returned as it is,
  // possibly negative.
  if (BN_is_zero(m.bn) || !BN_div(nullptr, red.bn, oldS.bn, m.bn, c.ctx)) {
    BN_copy(r.bn, oldS.bn);
    return;
  }
  // The remainder of a negative coefficient lies between -m and 0, so one addition is enough for a
  // positive m.
  if (BN_is_negative(red.bn)) BN_add(red.bn, red.bn, m.bn);
  BN_copy(r.bn, red.bn);
}

int BigInteger::cmp(const BigInteger& a, const BigInteger& b) { return BN_cmp(a.bn, b.bn); }
int BigInteger::cmp(const BigInteger& a, unsigned long w) { return BN_is_word(a.bn, w) ? 0 : 1; }

int BigInteger::probabPrime(BigInteger a, int rounds) {
  // OpenSSL 3 chooses the number of Miller-Rabin rounds itself (at least as
  // many as the 50 that key generation asks for); the count is not passed on.
  (void)rounds;
  Ctx c;
  // OpenSSL returns -1 on an error, which is reported here as not prime.
  return BN_check_prime(a.bn, c.ctx, nullptr) == 1 ? 1 : 0;
}

BigInteger BigInteger::random(int n, RandomGenerator* g) {
  BigInteger r;
  if (n <= 0 || !g) return r;
  // n counts bytes, rounded up to whole words: n = 20 gives 3 words, and the result has exactly
  // 192 bits because its top bit is set below.
  size_t words = (static_cast<size_t>(n) + 7) / 8;
  Bytes b(words * 8);
  for (size_t w = 0; w < words; ++w) g->random(b.data() + w * 8, 8);
  // With the top two bits set, the product of two such numbers of equal length has the full double
  // length: 0.75 * 0.75 is still above one half.
  b[0] |= 0xC0;
  b[b.size() - 1] |= 0x01;
  setFromBytes(r.bn, b);
  return r;
}

BigInteger::Scratch::Scratch() {
  // The depth rises only after the context exists. If this throws, the destructor does not run and
  // the count is still right.
  if (scratch.depth == 0 && !(scratch.ctx = BN_CTX_new())) throw std::bad_alloc();
  ++scratch.depth;
}

BigInteger::Scratch::~Scratch() {
  if (--scratch.depth == 0) {
    BN_CTX_free(scratch.ctx);  // clears the numbers it kept
    scratch.ctx = nullptr;
  }
}

// ---- Montgomery and blinding ----

Montgomery::Montgomery(const BigInteger& m) : modulus(m) {
  const BIGNUM* n = modulus._getBN();
  // Montgomery arithmetic needs an odd modulus. Returning here leaves mont null, which the
  // exponentiations take as the sign to use BN_mod_exp.
  if (BN_is_negative(n) || !BN_is_odd(n) || BN_is_one(n)) return;
  Ctx c;
  // The modulus may be a secret prime: the inversion inside the set-up runs
  // in constant time as OpenSSL's own RSA has it.
  BIGNUM* flagged = BN_new();
  if (!flagged) throw std::bad_alloc();
  BN_with_flags(flagged, n, BN_FLG_CONSTTIME);
  mont = BN_MONT_CTX_new();
  // A failed set-up is not reported: the object stays usable and takes the general path.
  if (mont && !BN_MONT_CTX_set(mont, flagged, c.ctx)) {
    BN_MONT_CTX_free(mont);
    mont = nullptr;
  }
  BN_free(flagged);  // a view of n: frees only the shell
}

Montgomery::~Montgomery() { BN_MONT_CTX_free(mont); }

void Montgomery::powm(BigInteger& r, const BigInteger& a, const BigInteger& e) const {
  Ctx c;
  // The tests run left to right: the general routine is called when there are no constants, when e
  // is negative, or when the Montgomery call itself fails.
  if (!mont || BN_is_negative(e._getBN()) ||
      !BN_mod_exp_mont(r._getBN(), a._getBN(), e._getBN(), modulus._getBN(), c.ctx, mont))
    BN_mod_exp(r._getBN(), a._getBN(), e._getBN(), modulus._getBN(), c.ctx);
}

void Montgomery::powmSecret(BigInteger& r, const BigInteger& a, const BigInteger& e) const {
  Ctx c;
  // Chooses its path as powm does, but with the constant-time exponentiation as the first choice.
  if (!mont || BN_is_negative(e._getBN()) ||
      !BN_mod_exp_mont_consttime(r._getBN(), a._getBN(), e._getBN(), modulus._getBN(), c.ctx, mont))
    BN_mod_exp(r._getBN(), a._getBN(), e._getBN(), modulus._getBN(), c.ctx);
}

void Montgomery::powmSecret(BigInteger& r1, const BigInteger& a1, const BigInteger& e1, const Montgomery& m1,
                            BigInteger& r2, const BigInteger& a2, const BigInteger& e2, const Montgomery& m2) {
  // The paired code takes its operands as they are: reduced bases and
  // non-negative exponents only; anything else goes the single way, which
  // reduces first.
  auto ready = [](const BigInteger& a, const BigInteger& e, const Montgomery& m) {
    // BN_ucmp compares magnitudes only, so the sign needs its own test: -5 would otherwise pass as
    // below 7.
    return m.mont && !BN_is_negative(a._getBN()) && BN_ucmp(a._getBN(), m.modulus._getBN()) < 0 &&
           !BN_is_negative(e._getBN());
  };
  if (ready(a1, e1, m1) && ready(a2, e2, m2)) {
    Ctx c;
    if (BN_mod_exp_mont_consttime_x2(r1._getBN(), a1._getBN(), e1._getBN(), m1.modulus._getBN(), m1.mont,
                                     r2._getBN(), a2._getBN(), e2._getBN(), m2.modulus._getBN(), m2.mont, c.ctx))
      return;
  }
  // Also reached when the paired call fails; both results are then computed afresh. a2 and e2 are
  // read after r1 is written, so r1 must not be either of them.
  m1.powmSecret(r1, a1, e1);
  m2.powmSecret(r2, a2, e2);
}

Blinding::Blinding(const BigInteger& e, const Montgomery& modulus) : n(modulus) {
  // Without Montgomery constants or a positive exponent no factors are made; blinding stays null,
  // and convert and invert return false.
  if (!n.mont || BN_is_negative(e._getBN()) || BN_is_zero(e._getBN())) return;
  Ctx c;
  BIGNUM* flagged = BN_new();
  if (!flagged) throw std::bad_alloc();
  BN_with_flags(flagged, n.getModulus()._getBN(), BN_FLG_CONSTTIME);
  blinding = BN_BLINDING_create_param(nullptr, e._getBN(), flagged, c.ctx, BN_mod_exp_mont, n.mont);
  BN_free(flagged);
}

Blinding::~Blinding() { BN_BLINDING_free(blinding); }

bool Blinding::convert(BigInteger& x, BigInteger& unblind) const {
  const BIGNUM* m = n.getModulus()._getBN();
  if (!blinding || BN_is_negative(x._getBN()) || BN_ucmp(x._getBN(), m) >= 0) return false;
  Ctx c;
  // The blinding works on a copy that is swapped into x only on success, so a failure part way
  // leaves x intact.
  BigInteger blinded(x);
  // The factors are updated on every use: one thread at a time.
  if (!BN_BLINDING_lock(blinding)) return false;
  // The matching unblinding factor is taken under the same lock; another thread may renew the
  // shared factors before this caller reaches invert.
  const int ok = BN_BLINDING_convert_ex(blinded._getBN(), unblind._getBN(), blinding, c.ctx);
  BN_BLINDING_unlock(blinding);
  if (!ok) return false;
  BN_swap(x._getBN(), blinded._getBN());
  return true;
}

bool Blinding::invert(BigInteger& y, const BigInteger& unblind) const {
  if (!blinding) return false;
  Ctx c;
  // With the factor given, the inversion only reads the shared state.
  return BN_BLINDING_invert_ex(y._getBN(), unblind._getBN(), blinding, c.ctx) == 1;
}

// ---- ASN.1 INTEGER ----

unsigned int BigInteger::lenASN1(Buffer* b) const {
  // Tag, length byte and one 00 content byte, as writeASN1 writes zero.
  if (BN_is_zero(bn)) return 3;
  unsigned int n = static_cast<unsigned int>(minimalContent(bn).size());
  // Must count the same extra bytes that writeASN1 inserts, or an enclosing structure's length
  // would not match its content.
  if (minimal == 0) n += redundantBytes;
  return b->lenASN1Header(0x02, n) + n;
}

void BigInteger::writeASN1(Buffer* b) const { writeASN1(b, 0x02); }

void BigInteger::writeASN1(Buffer* b, unsigned char tag) const {
  if (BN_is_zero(bn)) {
    b->writeASN1Header(tag, 1);
    b->writeByte(0);
    return;
  }
  Bytes content = minimalContent(bn);
  if (minimal == 0 && redundantBytes) {
    // The filler repeats the sign, so the value is unchanged: -1 with two recorded bytes is
    // written as FF FF FF.
    content.insert(content.begin(), redundantBytes, BN_is_negative(bn) ? 0xFF : 0x00);
  }
  b->writeASN1Header(tag, static_cast<unsigned int>(content.size()));
  b->writeBytes(content.data(), static_cast<unsigned int>(content.size()));
}

unsigned char BigInteger::readASN1(Buffer* b) { return read(b, 0x02, true); }
unsigned char BigInteger::readASN1(Buffer* b, unsigned char tag) { return read(b, tag, true); }
unsigned char BigInteger::readASN1NoBER(Buffer* b) { return read(b, 0x02, false); }
unsigned char BigInteger::readASN1NoBER(Buffer* b, unsigned char tag) { return read(b, tag, false); }

unsigned char BigInteger::read(Buffer* b, unsigned char tag, bool strict) {
  unsigned char t = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&t, &len) || t != tag) return 0;
  // An empty INTEGER is not a number (X.690 8.3.1).
  if (len == 0) return 0;
  // Never allocate for content that cannot be present.
  unsigned int limit = b->getMaxSize() < b->getWritePos() ? b->getMaxSize() : b->getWritePos();
  unsigned int pos = b->getReadPos();
  // Comparing len with the space left avoids pos + len, which could wrap for a huge length;
  // testing pos first keeps the subtraction from wrapping.
  if (pos > limit || len > limit - pos) {
    b->setReadPos(limit);
    return 0;
  }
  Bytes c(len);
  b->readBytes(c.data(), len);

  size_t redundant = 0;
  if (len > 1) {
    unsigned char fill = c[0];
    if (fill == 0x00 || fill == 0xFF) {
      // A leading byte is redundant only if the next one has the same sign bit, and the last byte
      // is always kept. 00 00 05 has two, 00 80 has none, and FF FF 7F has one, leaving FF 7F for
      // -129.
      while (redundant + 1 < c.size() && c[redundant] == fill &&
             ((c[redundant + 1] & 0x80) == (fill & 0x80))) {
        ++redundant;
      }
    }
  }
  if (redundant) {
    // The refusal comes before bn is touched, so the old value stays, but the content has already
    // been read from the buffer.
    if (strict) return 0;
    minimal = 0;
    redundantBytes = static_cast<unsigned char>(redundant > 255 ? 255 : redundant);
  }

  // The first byte gives the sign even when it is stripped, since stripped bytes repeat the sign
  // of what remains. FF 7F negates to 00 81, magnitude 129, and the minus is set after loading.
  bool negative = c[0] & 0x80;
  Bytes v(c.begin() + static_cast<long>(redundant), c.end());
  if (negative) negateBytes(v);
  setFromBytes(bn, v);
  BN_set_negative(bn, negative ? 1 : 0);
  return 1;
}
