/*
 * Holds the eight numbers of a two-prime RSA key, generates them, reads and writes them, and
 * performs the private operation with them. pow_mod works modulo each prime and joins the halves,
 * using set-ups that precomputed() builds on first use and shares between threads. Code that
 * replaces the numbers calls forgetPrecomputed() first, since the set-ups describe the old ones.
 * The lock covers only the cached pointer, so no other thread may use the key while its numbers
 * change.
 */
#include "RSAPrivateKey.h"

#include <new>
#include <vector>

#include "Buffer.h"
#include "RSAPublicKey.h"
#include "RandomGenerator.h"

// What the private-key operation keeps from one use to the next: the
// Montgomery set-ups of both primes and, for a key whose numbers agree with
// each other, the modulus's with the blinding factors.
struct RSAPrivateKey::Precomputed {
  Montgomery p, q;
  std::unique_ptr<Montgomery> n;
  std::unique_ptr<Blinding> blinding;  // after n, which it uses

  // The prime set-ups are built for whatever primes the key holds; the modulus's set-up and the
  // blinding come only after agree() accepts the key. Otherwise both pointers stay null and
  // pow_mod works unblinded.
  explicit Precomputed(const RSAPrivateKey& k) : p(k.prime1), q(k.prime2) {
    if (agree(k)) {
      n = std::make_unique<Montgomery>(k.modulus);
      blinding = std::make_unique<Blinding>(k.publicExponent, *n);
    }
  }

  // Blinding gives the same result as none when n = pq with p and q prime,
  // e * dp = 1 mod (p - 1), e * dq = 1 mod (q - 1) and q * qinv = 1 mod p
  // (Fermat: (x r^e)^dp = x^dp r mod p). A key whose numbers disagree gets no
  // blinding, so that its results stay what they were.
  static bool agree(const RSAPrivateKey& k) {
    // A small key that passes: p = 11, q = 3, n = 33, e = 3, dp = 7, dq = 1, qinv = 4. Then 3 * 7
    // = 21 = 1 mod 10, 3 * 1 = 1 mod 2 and 3 * 4 = 12 = 1 mod 11. Primality itself is not tested
    // here, and the private exponent is checked only for its sign.
    const BigInteger* all[8] = {&k.modulus, &k.publicExponent, &k.privateExponent, &k.prime1,
                                &k.prime2,  &k.exponent1,      &k.exponent2,       &k.coefficient};
    for (const BigInteger* v : all)
      if (v->isNegative()) return false;
    if (k.publicExponent.isZero() || BigInteger::cmp(k.prime1, k.prime2) == 0) return false;
    // Rejecting 1 here also keeps p - 1 and q - 1 from being zero when they serve as moduli below.
    if (!k.prime1.isOdd() || !k.prime2.isOdd() || BigInteger::cmp(k.prime1, 1UL) == 0 ||
        BigInteger::cmp(k.prime2, 1UL) == 0)
      return false;
    BigInteger t, pm1, qm1;
    BigInteger::mul(t, k.prime1, k.prime2);
    if (BigInteger::cmp(t, k.modulus) != 0) return false;
    BigInteger::sub(pm1, k.prime1, 1UL);
    BigInteger::sub(qm1, k.prime2, 1UL);
    BigInteger::mulm(t, k.publicExponent, k.exponent1, pm1);
    if (BigInteger::cmp(t, 1UL) != 0) return false;
    BigInteger::mulm(t, k.publicExponent, k.exponent2, qm1);
    if (BigInteger::cmp(t, 1UL) != 0) return false;
    BigInteger::mulm(t, k.prime2, k.coefficient, k.prime1);
    return BigInteger::cmp(t, 1UL) == 0;
  }
};

RSAPrivateKey::RSAPrivateKey() { keyType = RSA_PRIVATE; }

RSAPrivateKey::RSAPrivateKey(BigInteger n, BigInteger e, BigInteger d, BigInteger p, BigInteger q, BigInteger dp,
                             BigInteger dq, BigInteger qinv)
    : modulus(n),
      publicExponent(e),
      privateExponent(d),
      prime1(p),
      prime2(q),
      exponent1(dp),
      exponent2(dq),
      coefficient(qinv) {
  keyType = RSA_PRIVATE;
}

// Index 0 to 7 in the order in which the numbers are encoded; the read, write and length loops all
// rely on this order. The index is not checked.
BigInteger* RSAPrivateKey::number(int i) {
  BigInteger* all[8] = {&modulus, &publicExponent, &privateExponent, &prime1,
                        &prime2,  &exponent1,      &exponent2,       &coefficient};
  return all[i];
}

const BigInteger* RSAPrivateKey::number(int i) const { return const_cast<RSAPrivateKey*>(this)->number(i); }

unsigned int RSAPrivateKey::getModulusLen() const { return static_cast<unsigned int>(modulus.size()); }
unsigned int RSAPrivateKey::getPublExpLen() const { return static_cast<unsigned int>(publicExponent.size()); }
unsigned int RSAPrivateKey::getPrivExpLen() const { return static_cast<unsigned int>(privateExponent.size()); }
unsigned int RSAPrivateKey::getPrime1Len() const { return static_cast<unsigned int>(prime1.size()); }
unsigned int RSAPrivateKey::getPrime2Len() const { return static_cast<unsigned int>(prime2.size()); }
unsigned int RSAPrivateKey::getExponent1Len() const { return static_cast<unsigned int>(exponent1.size()); }
unsigned int RSAPrivateKey::getExponent2Len() const { return static_cast<unsigned int>(exponent2.size()); }
unsigned int RSAPrivateKey::getCoefficientLen() const { return static_cast<unsigned int>(coefficient.size()); }

RSAPublicKey* RSAPrivateKey::extractPublicKey() const { return new RSAPublicKey(modulus, publicExponent); }

namespace {

// A prime candidate of the given size; false when the generator keeps giving
// the same number, so a source without randomness cannot hang key generation.
bool drawPrime(int half, RandomGenerator* g, const BigInteger& e, const BigInteger* differentFrom,
               BigInteger& out) {
  BigInteger previous;
  int repeats = 0;
  for (;;) {
    BigInteger c = BigInteger::random(half, g);
    // Compared before the primality test, so a source stuck on a composite number is caught too.
    // The third repeat in a row gives up; a differing draw resets the count.
    if (BigInteger::cmp(c, previous) == 0) {
      if (++repeats >= 3) return false;
    } else {
      repeats = 0;
    }
    previous = c;
    if (!BigInteger::probabPrime(c, 50)) continue;
    BigInteger pm1, gcd;
    BigInteger::sub(pm1, c, 1UL);
    // e needs an inverse modulo (p - 1)(q - 1), so it must share no factor with either term. With
    // e = 3 the prime 7 is refused, as gcd(6, 3) = 3, while 11 passes, as gcd(10, 3) = 1.
    BigInteger::gcd(gcd, pm1, e);
    if (BigInteger::cmp(gcd, 1UL) != 0) continue;
    if (differentFrom && BigInteger::cmp(c, *differentFrom) == 0) continue;
    out = c;
    return true;
  }
}

}  // namespace

void RSAPrivateKey::generateNewKey(int size, const unsigned char* exponent, unsigned long exponentLen,
                                   RandomGenerator* g) {
  if (!g || size < 1 || !exponent || exponentLen == 0) return;
  const int half = (size + 1) / 2;
  BigInteger e;
  e.set(exponent, static_cast<int>(exponentLen));
  // All results are worked out in locals and stored together at the end, so giving up on a draw
  // leaves the old key whole.
  BigInteger p, q, n;
  for (;;) {
    if (!drawPrime(half, g, e, nullptr, p)) return;
    if (!drawPrime(half, g, e, &p, q)) return;
    // The larger prime becomes p. This order must be settled before dp, dq and qinv are derived,
    // because each belongs to one particular prime.
    if (BigInteger::cmp(p, q) < 0) {
      BigInteger t = p;
      p = q;
      q = t;
    }
    BigInteger::mul(n, p, q);
    // Two primes of full length can still give a product one bit short: the 5-bit primes 17 and 19
    // make 323, which has nine bits, while 29 and 31 make 899, which has ten. Both primes are then
    // drawn afresh.
    if (n.isMSBOne()) break;
  }
  BigInteger pm1, qm1, phi, d, dp, dq, qinv;
  BigInteger::sub(pm1, p, 1UL);
  BigInteger::sub(qm1, q, 1UL);
  BigInteger::mul(phi, pm1, qm1);
  BigInteger::invert(d, e, phi);
  BigInteger::mod(dp, d, pm1);
  BigInteger::mod(dq, d, qm1);
  BigInteger::invert(qinv, q, p);
  forgetPrecomputed();
  modulus = n;
  publicExponent = e;
  privateExponent = d;
  prime1 = p;
  prime2 = q;
  exponent1 = dp;
  exponent2 = dq;
  coefficient = qinv;
}

// Turns the number into big-endian bytes without leading zeros: 65537 becomes 01 00 01, with n =
// 3.
void RSAPrivateKey::generateNewKey(int size, unsigned long exponent, RandomGenerator* g) {
  unsigned char bytes[sizeof(unsigned long)];
  unsigned long n = 0;
  for (int shift = 8 * static_cast<int>(sizeof(unsigned long)) - 8; shift >= 0; shift -= 8) {
    const unsigned char b = static_cast<unsigned char>(exponent >> shift);
    if (n == 0 && b == 0) continue;
    bytes[n++] = b;
  }
  if (n == 0) bytes[n++] = 0;
  generateNewKey(size, bytes, n, g);
}

void RSAPrivateKey::generateNewKey(int size, RandomGenerator* g) { generateNewKey(size, 65537UL, g); }

// The lock is held while the set-ups are built, so threads arriving together build them once. The
// returned shared_ptr keeps them alive for a running operation even if forgetPrecomputed() drops
// the cached one.
std::shared_ptr<const RSAPrivateKey::Precomputed> RSAPrivateKey::precomputed() const {
  std::lock_guard<std::mutex> hold(precomputedLock);
  if (!precomputedValues) precomputedValues = std::make_shared<const Precomputed>(*this);
  return precomputedValues;
}

void RSAPrivateKey::forgetPrecomputed() {
  std::lock_guard<std::mutex> hold(precomputedLock);
  precomputedValues.reset();
}

BigInteger RSAPrivateKey::pow_mod(BigInteger x) const {
  if (prime1.isZero() || prime2.isZero()) return BigInteger();
  const std::shared_ptr<const Precomputed> pre = precomputed();
  BigInteger::Scratch scratch;
  BigInteger unblind;
  // convert changes x in place and leaves in unblind what the matching invert needs at the end, so
  // every later step must use this same x.
  const bool blinded = pre->blinding && pre->blinding->convert(x, unblind);
  BigInteger xp, xq, m1, m2, r, h, t;
  // Traced with the key p = 11, q = 3, dp = 7, dq = 1, qinv = 4 and x = 2, unblinded: m1 = 2^7 mod
  // 11 = 7, m2 = 2, t = 7 + 11 - 2 = 16, h = 4 * 16 mod 11 = 9, and the result is 2 + 9 * 3 = 29,
  // which is 2^7 mod 33.
  BigInteger::mod(xp, x, prime1);
  BigInteger::mod(xq, x, prime2);
  Montgomery::powmSecret(m1, xp, exponent1, pre->p, m2, xq, exponent2, pre->q);
  // h = qinv (m1 - m2) mod p without a branch on the values: m1 + p - (m2 mod p)
  // lies between 0 and 2p and is the same number mod p.
  BigInteger::mod(r, m2, prime1);
  BigInteger::add(t, m1, prime1);
  BigInteger::sub(t, t, r);
  BigInteger::mulm(h, coefficient, t, prime1);
  BigInteger::mul(t, h, prime2);
  BigInteger result;
  // No final reduction is needed: h is at most p - 1 and m2 at most q - 1, so the sum is at most
  // pq - 1.
  BigInteger::add(result, m2, t);
  // A result that cannot be unblinded is not the answer for the caller's x, so it is never
  // returned.
  if (blinded && !pre->blinding->invert(result, unblind)) throw std::bad_alloc();
  return result;
}

unsigned int RSAPrivateKey::contentLength(Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < 8; ++i) n += number(i)->lenASN1(b);
  return n;
}

unsigned int RSAPrivateKey::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(b->lenASN1(version) + contentLength(b));
}

void RSAPrivateKey::wrapASN1(Buffer* b) const {
  // The header carries the content length and goes out first, so this sum must cover exactly the
  // version and the eight numbers written after it.
  b->writeASN1Sequence(b->lenASN1(version) + contentLength(b));
  b->writeASN1(version);
  for (int i = 0; i < 8; ++i) number(i)->writeASN1(b);
}

unsigned char RSAPrivateKey::unwrapASN1(Buffer* b) {
  // Dropped before reading, because a failure part-way returns 0 with the earlier numbers already
  // replaced.
  forgetPrecomputed();
  unsigned int len;
  if (!b->readASN1Sequence(&len)) return 0;
  if (!b->readASN1(&version)) return 0;
  for (int i = 0; i < 8; ++i)
    if (!number(i)->readASN1NoBER(b)) return 0;
  return 0xFF;
}

void RSAPrivateKey::wrapPEM(Buffer* b) const {
  for (int i = 0; i < 8; ++i) number(i)->writeASN1(b);
}

unsigned int RSAPrivateKey::getPEMLength(Buffer* b) const { return contentLength(b); }

// Expects the bare numbers as wrapPEM writes them; the version member keeps its value.
unsigned char RSAPrivateKey::unwrapPEM(Buffer* b) {
  forgetPrecomputed();
  for (int i = 0; i < 8; ++i)
    if (!number(i)->readASN1(b)) return 0;
  return 0xFF;
}
