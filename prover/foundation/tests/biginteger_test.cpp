// BigInteger against openssl's own INTEGER encoder and primality test, plus the
// BER cases the library must write back byte for byte; Montgomery and Blinding
// against BigInteger::powm.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BigInteger.h"
#include "Buffer.h"
#include "RandomGenerator.h"
#include "values_support.h"

using namespace valuestest;

namespace {

// openssl's INTEGER syntax ("-0x1F", "300") to our text forms.
BigInteger parse(const std::string& v) {
  // A leading minus is taken off first, because in a text like "-0x1F" it stands before the 0x
  // prefix and would hide it from the prefix test.
  BigInteger x;
  bool neg = !v.empty() && v[0] == '-';
  std::string body = neg ? v.substr(1) : v;
  // The hexadecimal branch puts the sign back in front of the bare digits, so "-0x1F" reaches
  // fromString as "-1F" with base 16. The decimal branch passes the text whole, its own minus
  // included. The temporary string lives until the full expression ends, so its c_str() stays
  // valid during the call.
  bool ok = body.rfind("0x", 0) == 0 ? x.fromString(((neg ? "-" : "") + body.substr(2)).c_str(), 16)
                                     : x.fromString(v.c_str(), 10);
  // A text that does not parse is reported here, but the helper still returns x, and the caller's
  // own checks run on as well.
  EXPECT_TRUE(ok) << v;
  return x;
}

// The default tag goes through the writeASN1 overload without a tag argument and other tags
// through the tagged one, so both overloads get used. Passing 0x02 explicitly still takes the
// untagged path.
Bytes write(const BigInteger& x, unsigned char tag = 0x02) {
  Buffer b;
  if (tag == 0x02) x.writeASN1(&b); else x.writeASN1(&b, tag);
  return bytesOf(b);
}

// The text comes in whole bytes, two digits for each, so 5 reads "05" and 2^64 reads "01" followed
// by sixteen zeros. Expected strings have to carry that leading zero.
std::string hexText(const BigInteger& x) { return str(x.toString(16)); }

}  // namespace

// The values sit on both sides of the points where two's complement needs one more byte: 127 fits
// in 7F while 128 needs 00 80, and -128 fits in 80 while -129 needs FF 7F. The long values repeat
// this at 2048 bits, where the length field also takes more than one byte.
TEST(BigInteger, EncodesAsOpensslDoes) {
  std::vector<std::string> values = {
      "0", "1", "-1", "127", "128", "255", "256", "-128", "-129", "-256", "-32768", "-32769",
      "0x7FFFFFFFFFFFFFFF", "0x8000000000000000", "-0x8000000000000000", "-0x8000000000000001",
      "0x10000000000000000", "18446744073709551615",
      "0x" + std::string(512, 'C'),                 // 2048 bits, top bit set: leading 00
      "0x7" + std::string(511, 'A'),                // 2047 bits
      "-0x8" + std::string(511, '0'),               // -2^2047: no leading FF
      "-0x9" + std::string(511, 'A'),               // needs a leading FF
  };
  for (const std::string& v : values) {
    Bytes der = genstr("INTEGER:" + v);
    BigInteger x = parse(v);
    Buffer lenBuf;
    // The length covers the whole element with its tag and length bytes. For 128 that is 02 02 00
    // 80, so 4.
    EXPECT_EQ(der.size(), x.lenASN1(&lenBuf)) << v;
    EXPECT_EQ(hex(der), hex(write(x))) << "value " << v;

    // openssl's encodings are minimal, so the strict and the tolerant reader must both accept them
    // and yield the same value.
    for (bool strict : {true, false}) {
      BigInteger back;
      auto in = bufferOf(der);
      ASSERT_TRUE(strict ? back.readASN1(in.get()) : back.readASN1NoBER(in.get())) << v << " " << hex(der);
      EXPECT_EQ(hexText(x), hexText(back)) << "read of " << hex(der);
      EXPECT_EQ(der.size(), in->getReadPos()) << "every content byte is consumed: " << hex(der);
      // 0xFF is the answer for a value with no redundant bytes on record. A value that has such a
      // record gives 0, as KeepsNonMinimalEncodingsAsRead checks.
      EXPECT_EQ(0xFF, back.isBEREncoded()) << v;
    }
  }
}

TEST(BigInteger, TaggedFormUsesTheGivenTag) {
  // 300 is 0x012C, two content bytes. A given tag replaces the 02 and leaves length and content as
  // they are.
  BigInteger x(300UL);
  EXPECT_EQ("82 02 01 2C", hex(write(x, 0x82)));
  BigInteger y;
  auto in = bufferOf(unhex("82 02 01 2C"));
  ASSERT_TRUE(y.readASN1(in.get(), 0x82));
  EXPECT_EQ(300UL, y.toLong());
  // The same content under the plain INTEGER tag must be refused when the caller asks for 0x82.
  auto wrong = bufferOf(unhex("02 02 01 2C"));
  EXPECT_FALSE(y.readASN1(wrong.get(), 0x82));
}

// Redundant leading bytes: refused by the strict reader, kept by the tolerant
// one and written back exactly; copies carry the value only.
TEST(BigInteger, KeepsNonMinimalEncodingsAsRead) {
  // A leading byte is redundant when it merely repeats the sign bit of the byte after it. In 00 00
  // 80 the first 00 is redundant, but the second is needed because 80 alone would be negative, so
  // the count is 1. In FF FF 80 both FF bytes can go, which gives 2. In FF 7F the FF carries the
  // sign and has to stay.
  struct Case {
    const char* der;
    bool strictReads;
    const char* decimal;
    int redundant;  // -1: no record
  };
  const Case cases[] = {
      {"02 03 00 00 80", false, "128", 1},
      {"02 02 00 05", false, "5", 1},
      {"02 04 00 00 00 05", false, "5", 3},
      {"02 03 FF FF 80", false, "-128", 2},
      {"02 02 FF 80", false, "-128", 1},
      {"02 02 FF 7F", true, "-129", -1},
      {"02 02 00 80", true, "128", -1},
      {"02 01 FF", true, "-1", -1},
      {"02 01 00", true, "0", -1},
  };
  for (const Case& c : cases) {
    Bytes der = unhex(c.der);
    BigInteger strict;
    auto s = bufferOf(der);
    // The readers return a number and not a bool, hence the comparison with 0 before matching it
    // against the table.
    EXPECT_EQ(c.strictReads, strict.readASN1(s.get()) != 0) << c.der;
    // A refused encoding is still stepped over, so after the failure the read position stands
    // behind the element and not in the middle of it.
    EXPECT_EQ(der.size(), s->getReadPos()) << "strict read consumes the content of " << c.der;

    BigInteger x;
    auto in = bufferOf(der);
    ASSERT_TRUE(x.readASN1NoBER(in.get())) << c.der;
    EXPECT_EQ(c.decimal, str(x.toString(10))) << c.der;
    EXPECT_EQ(c.redundant < 0 ? 0xFF : 0, x.isBEREncoded()) << c.der;
    // The count is looked at just for values that have a record. For the minimal rows the test
    // makes no statement about what getRedundantBytes returns.
    if (c.redundant >= 0) {
      EXPECT_EQ(c.redundant, x.getRedundantBytes()) << c.der;
    }
    Buffer lb;
    // The length must include the redundant bytes, or a container's length computed from it would
    // not match what writeASN1 puts out. For 02 04 00 00 00 05 it is 6, not the 3 of the minimal
    // form.
    EXPECT_EQ(der.size(), x.lenASN1(&lb)) << c.der;
    EXPECT_EQ(hex(der), hex(write(x))) << "written back";

    // Copy construction and assignment are separate code paths, so both are tried. After reading
    // 02 02 00 05, x writes those four bytes again, while its copies write 02 01 05.
    BigInteger copy(x);
    Bytes minimal = genstr(std::string("INTEGER:") + c.decimal);
    EXPECT_EQ(hex(minimal), hex(write(copy))) << "a copy of " << c.der << " is minimal";
    BigInteger assigned;
    assigned = x;
    EXPECT_EQ(hex(minimal), hex(write(assigned))) << "an assigned copy of " << c.der;
  }
}

TEST(BigInteger, RejectsBadInput) {
  const char* cases[] = {
      "",                          // nothing
      "02 00",                     // empty INTEGER
      "04 01 05",                  // wrong tag
      "02 05 01 02",               // truncated content
      "02 85 01 02 03 04 05 06",   // five length bytes
      "02 84 7F FF FF FF 01",      // length far beyond the input
      "02",                        // header cut short
  };
  // Both readers get a fresh number and a fresh buffer for each input, so no position or value is
  // left over from an earlier failure.
  for (const char* c : cases) {
    for (bool strict : {true, false}) {
      BigInteger x;
      auto in = bufferOf(unhex(c));
      EXPECT_FALSE(strict ? x.readASN1(in.get()) : x.readASN1NoBER(in.get())) << "input '" << c << "'";
    }
  }
}

TEST(BigInteger, ArithmeticFollowsTruncatingRules) {
  BigInteger q, r;
  // Division rounds toward zero and the remainder takes the sign of the dividend: -7 is 2 * -3
  // plus -1. Rounding down would give -4 and 1 instead.
  BigInteger::div(q, r, parse("-7"), parse("2"));
  EXPECT_EQ("-3", str(q.toString(10)));
  EXPECT_EQ("-1", str(r.toString(10)));
  // The same rule holds for mod, so a negative operand can give a negative result: -7 mod 3 is -1,
  // not 2. Code that needs a value from 0 to m - 1 has to allow for that.
  BigInteger::mod(r, parse("-7"), parse("3"));
  EXPECT_EQ("-1", str(r.toString(10)));
  // This overload takes a machine word as divisor and returns the remainder directly instead of
  // through an output argument.
  EXPECT_EQ(4UL, BigInteger::mod(parse("1000000000000000000004"), 10UL));

  // The operand may be larger than the modulus. 10 reduces to 3 modulo 7, and 3 * 5 = 15 = 2 * 7 +
  // 1. 65537 reduces to 17 modulo 3120, so the last two rows share the answer: 17 * 2753 = 46801 =
  // 15 * 3120 + 1.
  struct Inv { const char *a, *m, *expected; };
  for (const Inv& c : {Inv{"3", "7", "5"}, Inv{"10", "7", "5"}, Inv{"65537", "3120", "2753"},
                       Inv{"17", "3120", "2753"}}) {
    BigInteger::invert(r, parse(c.a), parse(c.m));
    EXPECT_EQ(c.expected, str(r.toString(10))) << "invert(" << c.a << ", " << c.m << ")";
  }

  BigInteger::powm(r, parse("4"), parse("13"), parse("497"));
  EXPECT_EQ("445", str(r.toString(10)));
  BigInteger::mulm(r, parse("123456789"), parse("987654321"), parse("1000000007"));
  EXPECT_EQ("259106859", str(r.toString(10)));
  BigInteger::gcd(r, parse("12"), parse("18"));
  EXPECT_EQ("6", str(r.toString(10)));
  BigInteger::sub(r, parse("5"), 7UL);
  EXPECT_EQ("-2", str(r.toString(10)));
  BigInteger::mul(r, parse("-3"), 4UL);
  EXPECT_EQ("-12", str(r.toString(10)));
  // The sum carries out of a full 64-bit word, so the result needs a second word.
  BigInteger::add(r, parse("0xFFFFFFFFFFFFFFFF"), parse("1"));
  EXPECT_EQ("010000000000000000", hexText(r));
  BigInteger::increment(r, 1UL);
  EXPECT_EQ("010000000000000001", hexText(r));

  // Comparison with a machine word tells equal from different and gives no order: 4 and 6 against
  // 5 both yield 1. The overload for two BigIntegers does give a sign, which the last two checks
  // use.
  EXPECT_EQ(0, BigInteger::cmp(parse("5"), 5UL));
  EXPECT_EQ(1, BigInteger::cmp(parse("4"), 5UL));
  EXPECT_EQ(1, BigInteger::cmp(parse("6"), 5UL));
  // A default-constructed number counts as zero.
  EXPECT_EQ(0, BigInteger::cmp(BigInteger(), 0UL));
  EXPECT_LT(BigInteger::cmp(parse("-9"), parse("2")), 0);
  EXPECT_GT(BigInteger::cmp(parse("0x10000000000000000"), parse("18446744073709551615")), 0);
}

TEST(BigInteger, PrimalityAgreesWithOpenssl) {
  // 561 = 3 * 11 * 17 is a Carmichael number, which a plain Fermat test passes for bases coprime
  // to it. The long values are 2^127 - 1, which is prime, 2^127 + 1, which is divisible by 3, and
  // 2^64 - 59, which is prime and just fits one word.
  const char* numbers[] = {"2", "97", "561", "170141183460469231731687303715884105727",
                           "170141183460469231731687303715884105729", "18446744073709551557"};
  for (const char* n : numbers) {
    orvotest::CommandResult r = orvotest::run(std::string("openssl prime ") + n);
    // Without this stop a failed openssl run would print no "is prime" and count as an answer of
    // composite.
    ASSERT_EQ(0, r.status) << n;
    // For a composite openssl prints "is not prime", which does not contain the searched text.
    int expected = r.output.find("is prime") != std::string::npos ? 1 : 0;
    EXPECT_EQ(expected, BigInteger::probabPrime(parse(n), 50)) << n << ": openssl says " << r.output;
  }
}

TEST(BigInteger, ByteFormsWorkOnWholeWords) {
  BigInteger m;
  // Twenty bytes are two and a half 8-byte words. size() and toBinary report the 20 bytes, while
  // toByteArray fills up to whole words and so gives 24, with four zero bytes in front.
  std::vector<unsigned char> twenty(20, 0xAB);
  m.set(twenty.data(), 20);
  EXPECT_EQ(20, m.size());
  unsigned char* p = nullptr;
  unsigned long n = 0;
  m.toByteArray(&p, &n);
  ASSERT_EQ(24UL, n);
  EXPECT_EQ("00 00 00 00 AB", orvotest::hex(p, 5));
  // The array is handed over to the caller, who frees it with delete[] before p is used for the
  // next call.
  delete[] p;
  m.toBinary(&p, &n);
  EXPECT_EQ(20UL, n);
  delete[] p;
  // For zero there is no array at all: the pointer is set to null and the length to 0, replacing
  // what p and n held before.
  BigInteger().toByteArray(&p, &n);
  EXPECT_EQ(0UL, n);
  EXPECT_EQ(nullptr, p);

  BigInteger w = parse("0x0102030405060708090A");
  // The bytes are turned round inside each word while the words keep their places, so the upper
  // word 00..01 02 becomes 02 01 00..00.
  w.reverseByteOrder();  // words 00..00 01 02 | 03 .. 0A
  EXPECT_EQ("02010000000000000A09080706050403", hexText(w));

  // complement turns a negative number into the two's complement pattern of its whole words, so -1
  // becomes sixteen F digits. A positive number keeps its value.
  BigInteger neg = parse("-1");
  neg.complement();
  EXPECT_EQ("FFFFFFFFFFFFFFFF", hexText(neg));
  BigInteger pos = parse("5");
  pos.complement();
  EXPECT_EQ("05", hexText(pos));

  EXPECT_TRUE(parse("0xFFFFFFFFFFFFFFFF").isMSBOne());
  EXPECT_FALSE(parse("0x7FFFFFFFFFFFFFFF").isMSBOne());
  // A value that does not fit in a word yields all ones from toLong and not its low word, which
  // would be 0 here.
  EXPECT_EQ(~0UL, parse("0x10000000000000000").toLong());
  // Base 8 is refused both ways: toString gives null, and fromString fails and leaves the old
  // value 77 in place.
  EXPECT_EQ(nullptr, parse("5").toString(8));
  BigInteger keep = parse("77");
  EXPECT_FALSE(keep.fromString("123", 8));
  EXPECT_EQ("77", str(keep.toString(10)));
}

namespace {

// A generator that hands out a fixed byte, counting how many it gave.
class FixedGenerator : public RandomGenerator {
 public:
  explicit FixedGenerator(unsigned char b) : byte(b) {}
  // Counting the bytes lets a test check how much randomness was asked for. Overriding this
  // function hides the other random functions of the base class, so the using declaration brings
  // them back.
  void random(unsigned char* buf, unsigned int len) override {
    std::memset(buf, byte, len);
    given += len;
  }
  using RandomGenerator::random;
  unsigned char byte;
  unsigned int given = 0;
};

}  // namespace

TEST(BigInteger, RandomValuesHaveTheirShape) {
  // The requested byte count n is rounded up to whole 8-byte words: 13 asks for (13 + 7) / 8 * 8 =
  // 16 bytes, which is 128 bits, and 1 asks for 8.
  struct Case { int n; int bits; };
  for (Case c : {Case{64, 512}, Case{13, 128}, Case{8, 64}, Case{1, 64}}) {
    // With a generator that gives zeros, a bit set in the result must have been put there by
    // BigInteger::random itself. Those are the two top bits and the lowest one, so the value has
    // its full length and is odd.
    FixedGenerator zeros(0);
    BigInteger r = BigInteger::random(c.n, &zeros);
    EXPECT_EQ(static_cast<unsigned int>((c.n + 7) / 8 * 8), zeros.given) << c.n;
    EXPECT_EQ(c.bits / 8, r.size()) << c.n;
    EXPECT_TRUE(r.isOdd());
    // 11000...0001 of exactly c.bits bits
    BigInteger expected;
    std::vector<unsigned char> shape(static_cast<size_t>(c.bits / 8), 0);
    shape.front() = 0xC0;
    shape.back() = 0x01;
    expected.set(shape.data(), static_cast<int>(shape.size()));
    EXPECT_EQ(0, BigInteger::cmp(expected, r)) << hexText(r);
  }

  // With real random bytes the two 512-bit values can coincide with no more than a negligible
  // chance.
  SystemRandomGenerator g;
  BigInteger a = BigInteger::random(64, &g), b = BigInteger::random(64, &g);
  EXPECT_NE(0, BigInteger::cmp(a, b));
  EXPECT_TRUE(a.isOdd());
  EXPECT_TRUE(a.isMSBOne());
  EXPECT_EQ(64, a.size());
  // Two set bits at the top make the first hexadecimal digit 11xx in binary, which is C, D, E or
  // F.
  EXPECT_NE(std::string::npos, std::string("CDEF").find(hexText(a)[0])) << "top two bits set: " << hexText(a);
}

// Montgomery gives BigInteger::powm's results for every modulus, base and
// exponent, odd moduli through its kept set-up and the others through powm;
// the paired form as well, including two 1024-bit moduli (the AVX-512 path on
// processors that have it). The table runs once alone and once in a Scratch.
TEST(BigInteger, MontgomeryGivesPowmsResults) {
  BigInteger big1024a, big1024b, two1100;
  BigInteger::sub(big1024a, parse("0x1" + std::string(256, '0')), 105UL);  // 2^1024 - 105
  BigInteger::add(big1024b, parse("0x8" + std::string(255, '0')), parse("0x1" + std::string(150, '0') + "1"));
  BigInteger::add(two1100, parse("0x1" + std::string(275, '0')), parse("1"));
  // The first four moduli are odd and of different lengths. 1000 is even, and 1, -497 and 0 are
  // the edge values, for which the classes still have to give whatever powm gives.
  const std::vector<BigInteger> moduli = {parse("497"), parse("0x1FFFFFFFFFFFFFFF"), big1024a, big1024b,
                                          parse("1000"), parse("1"), parse("-497"), parse("0")};
  // The order of the returned list matters, since the pick table of the paired loop refers to its
  // entries by index. The bases go beyond the range 0 to m - 1 on purpose: m reduces to 0 and m +
  // 5 to 5, and -3 is negative.
  auto basesOf = [](const BigInteger& m) {
    BigInteger mm1, mp5, third, minusThird;
    BigInteger::sub(mm1, m, 1UL);
    BigInteger::add(mp5, m, parse("5"));
    BigInteger r;
    // For a zero modulus the division is skipped and third keeps its default value of zero.
    if (!m.isZero()) BigInteger::div(third, r, m, parse("3"));
    BigInteger::sub(minusThird, parse("0"), third);
    return std::vector<BigInteger>{parse("0"), parse("1"), parse("2"), mm1, m, mp5, parse("-3"), third, minusThird};
  };
  // For the moduli 1 and 0 the entry m - 2 is itself negative, and 2^1100 + 1 is longer than the
  // 1024-bit moduli. The pick table uses these positions too.
  auto exponentsOf = [&](const BigInteger& m) {
    BigInteger mm2;
    BigInteger::sub(mm2, m, 2UL);
    return std::vector<BigInteger>{parse("0"), parse("1"), parse("13"), mm2, parse("-5"), two1100};
  };
  auto text = [](const BigInteger& v) { return str(v.toString(16)); };

  for (int round = 0; round < 2; ++round) {
    // Two Scratch objects are alive at once in the second round, so nesting is covered too. Locals
    // are destroyed in reverse order, so inner ends before outer.
    std::unique_ptr<BigInteger::Scratch> outer, inner;
    if (round == 1) {
      outer.reset(new BigInteger::Scratch());
      inner.reset(new BigInteger::Scratch());
    }
    for (const BigInteger& m : moduli) {
      const Montgomery mont(m);
      for (const BigInteger& a : basesOf(m))
        for (const BigInteger& e : exponentsOf(m)) {
          BigInteger expected, plain, secret;
          BigInteger::powm(expected, a, e, m);
          mont.powm(plain, a, e);
          mont.powmSecret(secret, a, e);
          const std::string what = text(a) + "^" + text(e) + " mod " + text(m);
          EXPECT_EQ(text(expected), text(plain)) << what;
          EXPECT_EQ(text(expected), text(secret)) << "in constant time: " << what;
        }
    }
    // Eight moduli on each side and six operand choices on each side make 2304 paired calls in a
    // round, so both halves meet a partner of a different size or kind.
    for (const BigInteger& m1 : moduli)
      for (const BigInteger& m2 : moduli) {
        const Montgomery mont1(m1), mont2(m2);
        const std::vector<BigInteger> b1 = basesOf(m1), b2 = basesOf(m2), e1 = exponentsOf(m1), e2 = exponentsOf(m2);
        // (third, m - 2), (m - 1, 13), (-3, 0), (m + 5, 1), (m + 5, m - 2), (-third, m - 2)
        const int pick[6][2] = {{7, 3}, {3, 2}, {6, 0}, {5, 1}, {5, 3}, {8, 3}};
        for (const auto& p1 : pick)
          for (const auto& p2 : pick) {
            BigInteger want1, want2, r1, r2;
            const BigInteger &a1 = b1[p1[0]], &x1 = e1[p1[1]], &a2 = b2[p2[0]], &x2 = e2[p2[1]];
            BigInteger::powm(want1, a1, x1, m1);
            BigInteger::powm(want2, a2, x2, m2);
            // The two results must not influence each other: the first belongs to a1, x1 and m1,
            // the second to a2, x2 and m2.
            Montgomery::powmSecret(r1, a1, x1, mont1, r2, a2, x2, mont2);
            const std::string what = text(a1) + "^" + text(x1) + " mod " + text(m1) + " with " + text(a2) + "^" +
                                     text(x2) + " mod " + text(m2);
            EXPECT_EQ(text(want1), text(r1)) << "first of " << what;
            EXPECT_EQ(text(want2), text(r2)) << "second of " << what;
          }
      }
  }
}

// Blinding changes the operand and not the private-key result, over more uses
// than one set of factors lasts; what it cannot blind it refuses unchanged.
TEST(BigInteger, BlindingKeepsThePrivateResult) {
  // Both p and q are Mersenne primes, so phi is (p - 1)(q - 1) and d, the inverse of e modulo phi,
  // is a private exponent for n.
  BigInteger p, q, n, pm1, qm1, phi, d;
  BigInteger::sub(p, parse("0x8" + std::string(31, '0')), 1UL);  // 2^127 - 1
  BigInteger::sub(q, parse("0x2" + std::string(22, '0')), 1UL);  // 2^89 - 1
  BigInteger::mul(n, p, q);
  BigInteger::sub(pm1, p, 1UL);
  BigInteger::sub(qm1, q, 1UL);
  BigInteger::mul(phi, pm1, qm1);
  const BigInteger e = parse("65537");
  BigInteger::invert(d, e, phi);
  const Montgomery mont(n);
  const Blinding blinding(e, mont);
  BigInteger nm1;
  BigInteger::sub(nm1, n, 1UL);
  const std::vector<BigInteger> inputs = {parse("0"), parse("1"), parse("2"), nm1, parse("123456789123456789")};
  auto text = [](const BigInteger& v) { return str(v.toString(16)); };
  // The five inputs come round eight times, so the same operand is blinded again at different uses
  // of the one object.
  for (int use = 0; use < 40; ++use) {
    const BigInteger& x = inputs[static_cast<size_t>(use) % inputs.size()];
    BigInteger y(x), unblind, z, expected;
    // convert changes y in place and gives back the unblind value that belongs to this use. x
    // stays as it was, for the comparisons below.
    ASSERT_TRUE(blinding.convert(y, unblind)) << "use " << use;
    // The check that the operand changed leaves out 0 and 1, for which the test demands no change.
    if (BigInteger::cmp(x, 0UL) != 0 && BigInteger::cmp(x, 1UL) != 0) {
      EXPECT_NE(0, BigInteger::cmp(x, y)) << "the operand is blinded, use " << use;
    }
    BigInteger::powm(z, y, d, n);
    // The unblind value from the same convert call turns the result for the blinded operand back
    // into x^d mod n.
    ASSERT_TRUE(blinding.invert(z, unblind));
    BigInteger::powm(expected, x, d, n);
    EXPECT_EQ(text(expected), text(z)) << "use " << use << ", x = " << text(x);
  }

  BigInteger unblind;
  // Operands have to lie between 0 and n - 1: both ends are accepted above, while n and -1 are
  // refused.
  for (const BigInteger& outside : {n, parse("-1")}) {
    BigInteger x(outside);
    EXPECT_FALSE(blinding.convert(x, unblind)) << text(outside);
    EXPECT_EQ(0, BigInteger::cmp(x, outside));
  }
  // Constructing with a zero exponent or an even modulus is allowed, but such an object refuses to
  // convert, and the operand keeps its value.
  const Blinding noExponent(parse("0"), mont);
  const Montgomery even(parse("1000"));
  const Blinding evenModulus(e, even);
  for (const Blinding* none : {&noExponent, &evenModulus}) {
    BigInteger x = parse("7");
    EXPECT_FALSE(none->convert(x, unblind));
    EXPECT_EQ("07", text(x));
  }
}
