// Arbitrary-precision signed integer over OpenSSL's BIGNUM, with an ASN.1
// INTEGER codec of its own that can write back a non-minimal (BER) encoding
// byte for byte: a to-be-signed structure decoded and encoded again keeps the
// bytes its signature was made over. Montgomery and Blinding serve repeated
// exponentiation under one modulus (the RSA keys). BIGNUM stays out of this
// header.
#pragma once

class Buffer;
class RandomGenerator;
struct bignum_st;       // OpenSSL's BIGNUM
struct bn_mont_ctx_st;  // BN_MONT_CTX
struct bn_blinding_st;  // BN_BLINDING

class BigInteger {
 public:
  BigInteger();
  BigInteger(const BigInteger& other);  // the value only, no redundant-byte record
  BigInteger(unsigned long w);
  ~BigInteger();
  // Copies value and record of the argument (a copy, so its record is empty).
  BigInteger& operator=(BigInteger other);

  // Value from n big-endian unsigned bytes.
  void set(const unsigned char* bytes, int n);
  void set(unsigned long w);

  // Magnitude length in bytes, (bits + 7) / 8.
  int size() const;
  bool isZero() const;
  bool isOdd() const;
  bool isNegative() const;
  // Top bit of the top 64-bit word of the magnitude set (bit length a multiple of 64).
  bool isMSBOne() const;
  // 0xFF without recorded redundant leading bytes, 0 after readASN1NoBER kept some.
  unsigned char isBEREncoded() const { return minimal; }
  unsigned char getRedundantBytes() const { return redundantBytes; }

  // The value as an unsigned word (all bits set when it does not fit).
  unsigned long toLong() const;
  // Base 10 or 16 (OpenSSL's text forms, '-' for negative); other bases change
  // nothing. False when the text cannot be parsed (the value is then unchanged).
  bool fromString(const char* text, int base);
  // New text (delete[]) in decimal or upper-case hexadecimal; null for other bases.
  char* toString(int base) const;
  // Magnitude big-endian in whole 64-bit words (a 20-byte value gives 24 bytes);
  // no sign; 0 gives an empty result (null, n = 0). Release with delete[].
  void toByteArray(unsigned char** out, unsigned long* n) const;
  // Magnitude big-endian without leading zero bytes (BN_bn2bin); 0 gives n = 0.
  void toBinary(unsigned char** out, unsigned long* n) const;
  // Swaps the bytes inside each 64-bit word of the magnitude.
  void reverseByteOrder();
  // A negative value becomes the two's complement of its magnitude over its
  // whole 64-bit words, as a non-negative number; others are unchanged.
  void complement();

  // Arithmetic; the result goes to the first argument; operands by value.
  static void add(BigInteger& r, BigInteger a, BigInteger b);
  static void sub(BigInteger& r, BigInteger a, BigInteger b);
  static void sub(BigInteger& r, BigInteger a, unsigned long w);
  static void increment(BigInteger& r, unsigned long w);
  static void mul(BigInteger& r, BigInteger a, BigInteger b);
  static void mul(BigInteger& r, BigInteger a, unsigned long w);
  // Truncating division: the remainder has the sign of a.
  static void div(BigInteger& q, BigInteger& r, BigInteger a, BigInteger b);
  static void mod(BigInteger& r, BigInteger a, BigInteger m);
  static unsigned long mod(BigInteger a, unsigned long w);
  static void mulm(BigInteger& r, BigInteger a, BigInteger b, BigInteger m);
  static void powm(BigInteger& r, BigInteger a, BigInteger e, BigInteger m);
  static void gcd(BigInteger& r, BigInteger a, BigInteger b);
  // Coefficient of a of the extended Euclid on (a, m), made non-negative mod m:
  // the inverse when gcd(a, m) = 1 (not tested).
  static void invert(BigInteger& r, BigInteger a, BigInteger m);
  // Negative, 0 or positive.
  static int cmp(const BigInteger& a, const BigInteger& b);
  // 0 when a equals w, 1 otherwise (not an ordering).
  static int cmp(const BigInteger& a, unsigned long w);
  // 1 for a probable prime, 0 for a composite.
  static int probabPrime(BigInteger a, int rounds);
  // ceil(n / 8) random 64-bit words from g, lowest bit and top two bits set.
  static BigInteger random(int n, RandomGenerator* g);

  // ASN.1 INTEGER (tag 0x02 unless given).
  unsigned int lenASN1(Buffer* b) const;
  void writeASN1(Buffer* b) const;
  void writeASN1(Buffer* b, unsigned char tag) const;
  // Strict DER: a non-minimal content is refused.
  unsigned char readASN1(Buffer* b);
  unsigned char readASN1(Buffer* b, unsigned char tag);
  // Tolerant: redundant leading bytes are accepted and recorded.
  unsigned char readASN1NoBER(Buffer* b);
  unsigned char readASN1NoBER(Buffer* b, unsigned char tag);

  // The underlying BIGNUM, for the library's own OpenSSL-based code.
  bignum_st* _getBN() const { return bn; }

  // While one lives, the arithmetic above in this thread shares one OpenSSL
  // scratch context (BN_CTX) instead of making one per operation: for a run of
  // operations such as one RSA operation. The context, with the intermediate
  // values left in it, is cleared and freed when the outermost one ends.
  class Scratch {
   public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
  };

 private:
  unsigned char read(Buffer* b, unsigned char tag, bool strict);

  unsigned char minimal;
  unsigned char redundantBytes;
  bignum_st* bn;
};

// A modulus with its Montgomery constants (OpenSSL's BN_MONT_CTX) worked out
// once, for every exponentiation under it. Read-only once made, so one object
// may serve several threads at a time. The results are those of
// BigInteger::powm; a modulus that is not odd and above 1 keeps no constants and
// is handed to BigInteger::powm. A result must not be one of the operands.
class Montgomery {
 public:
  explicit Montgomery(const BigInteger& m);
  ~Montgomery();
  Montgomery(const Montgomery&) = delete;
  Montgomery& operator=(const Montgomery&) = delete;

  const BigInteger& getModulus() const { return modulus; }

  // r = a^e mod m for a public exponent: the time depends on e.
  void powm(BigInteger& r, const BigInteger& a, const BigInteger& e) const;
  // r = a^e mod m in a time and memory access pattern that do not depend on
  // the bits of e (nor of a once reduced), for private exponents.
  void powmSecret(BigInteger& r, const BigInteger& a, const BigInteger& e) const;
  // Both halves of an RSA CRT operation, r1 = a1^e1 mod m1 and r2 = a2^e2 mod
  // m2, as powmSecret; where the processor allows, both in one pass (OpenSSL's
  // AVX-512 code for two 1024-bit primes).
  static void powmSecret(BigInteger& r1, const BigInteger& a1, const BigInteger& e1, const Montgomery& m1,
                         BigInteger& r2, const BigInteger& a2, const BigInteger& e2, const Montgomery& m2);

 private:
  friend class Blinding;
  BigInteger modulus;
  bn_mont_ctx_st* mont = nullptr;
};

// RSA blinding (OpenSSL's BN_BLINDING) under a key's modulus n with public
// exponent e: the private-key operation runs on x * r^e mod n and its result is
// multiplied by r^-1 mod n, which gives x^d mod n unchanged while the timing of
// the operation no longer follows x. r comes from OpenSSL's generator and is
// renewed every 32 uses. One object may serve several threads at a time; n must
// outlive it.
class Blinding {
 public:
  Blinding(const BigInteger& e, const Montgomery& n);
  ~Blinding();
  Blinding(const Blinding&) = delete;
  Blinding& operator=(const Blinding&) = delete;

  // x (0 <= x < n) becomes x * r^e mod n and unblind receives the factor that
  // undoes it (r^-1, in OpenSSL's own form); false, with x unchanged, for an x
  // out of range or when no blinding factor could be made.
  bool convert(BigInteger& x, BigInteger& unblind) const;
  // y becomes y * unblind mod n.
  bool invert(BigInteger& y, const BigInteger& unblind) const;

 private:
  bn_blinding_st* blinding = nullptr;
  const Montgomery& n;
};
