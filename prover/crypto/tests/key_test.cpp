// DES and RC2 key objects: parity, weak keys, generation, the library's DER form.
#include <gtest/gtest.h>

#include <deque>

#include "DESKey.h"
#include "RC2Key.h"
#include "RandomGenerator.h"
#include "digest_test_helpers.h"

using namespace cryptotest;
using orvotest::unhex;

namespace {

// Hands out the scripted bytes, then zeros.
class ScriptedGenerator : public RandomGenerator {
 public:
  // The bytes are copied into a deque so that random() can take them from the front and a test can
  // check afterwards whether the script was used up.
  explicit ScriptedGenerator(const Bytes& b) : bytes(b.begin(), b.end()) {}
  // A script that runs dry yields zeros, and an all-zero DES key becomes 01 in every byte once
  // parity is set, which is a weak key. Scripts therefore need enough bytes for the IV, the
  // rejected parts and the accepted ones.
  void random(unsigned char* buf, unsigned int len) override {
    for (unsigned int i = 0; i < len; ++i) {
      buf[i] = bytes.empty() ? 0 : bytes.front();
      if (!bytes.empty()) bytes.pop_front();
    }
  }
  std::deque<unsigned char> bytes;
};

// getKey() hands out a new[] array that the caller owns, and adopt() releases it. A null key gives
// an empty vector.
Bytes keyOf(const Key& k) { return adopt(k.getKey(), k.getKeyLen()); }

// The constructor forces odd parity through the lowest bit of each byte: 22 has two ones and
// becomes 23, FF has eight and becomes FE. Weakness is judged on the whole pattern, so eight bytes
// of 1F pass while 1F1F1F1F0E0E0E0E does not. The alternating 01FE pattern, a semi-weak key,
// counts as weak too.
TEST(CryptoKey, ParityAndWeakKeys) {
  const Bytes iv = unhex("0102030405060708");
  const struct {
    const char *in, *stored;
    bool weak;
  } cases[] = {
      {"0000000000000000", "0101010101010101", true},  {"FEFEFEFEFEFEFEFF", "FEFEFEFEFEFEFEFE", true},
      {"1F1F1F1F0E0E0E0E", "1F1F1F1F0E0E0E0E", true},  {"E0E0E0E0F1F1F1F1", "E0E0E0E0F1F1F1F1", true},
      {"01FE01FE01FE01FE", "01FE01FE01FE01FE", true},  {"1F1F1F1F1F1F1F1F", "1F1F1F1F1F1F1F1F", false},
      {"0123456789ABCDEF", "0123456789ABCDEF", false}, {"0022446688AACCEE", "0123456789ABCDEF", false},
  };
  for (auto& c : cases) {
    const Bytes k = unhex(c.in);
    DESKey key(k.data(), iv.data());
    EXPECT_EQ(h(keyOf(key)), c.stored) << c.in;
    EXPECT_EQ(key.checkWeakKey() != 0, c.weak) << c.in;
    EXPECT_EQ(key.getKeyLen(), 8u);
    EXPECT_EQ(key.getIv(7), 8);
    EXPECT_EQ(key.keyType, 3);
  }
  // Each half is tested on its own, and one weak half is enough for checkWeakKey() to report the
  // whole key.
  const Bytes onlySecondWeak = unhex("0123456789ABCDEF 0101010101010101");
  DES2Key two(onlySecondWeak.data(), iv.data());
  EXPECT_FALSE(two.checkWeakKey1());
  EXPECT_TRUE(two.checkWeakKey2());
  EXPECT_TRUE(two.checkWeakKey());
  EXPECT_EQ(two.keyType, 4);
  EXPECT_EQ(two.getKeyLen(), 16u);
  const Bytes k3 = unhex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
  DES3Key three(k3.data(), iv.data());
  EXPECT_FALSE(three.checkWeakKey());
  EXPECT_EQ(three.keyType, 5);
  EXPECT_EQ(h(keyOf(three)), h(k3));
}

// The IV is drawn once, first; a weak key is drawn again.
TEST(CryptoKey, GenerateSkipsWeakKeys) {
  // The script holds the IV, a key that turns weak after parity, and a good key. An empty deque at
  // the end shows that all 24 bytes were drawn.
  ScriptedGenerator g(unhex("A1A2A3A4A5A6A7A8 0000000000000000 0123456789ABCDEF"));
  DESKey key;
  key.generate(&g);
  EXPECT_EQ(h(adopt(key.getIv(), 8)), "A1A2A3A4A5A6A7A8");
  EXPECT_EQ(h(keyOf(key)), "0123456789ABCDEF");
  EXPECT_TRUE(g.bytes.empty());

  // Only the weak part is replaced: the first part stays, FEFEFEFEFEFEFEFE is dropped, and the
  // next eight bytes become the second part.
  ScriptedGenerator g3(unhex("1111111111111111 0123456789ABCDEF FEFEFEFEFEFEFEFE 23456789ABCDEF01 456789ABCDEF0123"));
  DES3Key three;
  three.generate(&g3);
  EXPECT_EQ(h(keyOf(three)), "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
}

TEST(CryptoKey, DesDerForm) {
  const Bytes k = unhex("0123456789ABCDEF"), iv = unhex("0102030405060708");
  DESKey key(k.data(), iv.data());
  const Bytes d = der(key);
  // Each part is a BIT STRING of 11 bytes: tag, length 09, a zero count of unused bits and 8 data
  // bytes. Two of them make the SEQUENCE length 16 hex (22), and the outer BIT STRING holds 1 + 2
  // + 22 = 25, or 19 hex.
  EXPECT_EQ(h(d), "0319003016030900" + h(k) + "030900" + h(iv));
  DESKey back;
  Buffer b;
  b.fromByteArray(d.data(), static_cast<unsigned int>(d.size()));
  ASSERT_TRUE(back.unwrapASN1(&b));
  EXPECT_EQ(h(keyOf(back)), h(k));
  EXPECT_EQ(h(adopt(back.getIv(), 8)), h(iv));

  const Bytes k3 = unhex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
  DES2Key two(k3.data(), iv.data());
  DES3Key three(k3.data(), iv.data());
  // Each further key part adds 11 bytes to the 27 of a single DES key, giving 38 and 49.
  EXPECT_EQ(der(two).size(), 38u);
  EXPECT_EQ(der(three).size(), 49u);

  // A part that is not 8 bytes long, and a cut encoding, are refused.
  const Bytes shortPart = unhex("0318 0030 15 030800 01234567 89ABCD 030900 0102030405060708");
  const Bytes cut(d.begin(), d.begin() + 15);
  // The lengths inside shortPart add up, so its seven-byte key part is the only thing to refuse.
  // The cut one ends after seven of the eight key bytes.
  for (const Bytes& bad : {shortPart, cut}) {
    Buffer bb;
    bb.fromByteArray(bad.data(), static_cast<unsigned int>(bad.size()));
    DESKey k2;
    EXPECT_FALSE(k2.unwrapASN1(&bb)) << h(bad);
  }
}

TEST(CryptoKey, CloneCopiesEverything) {
  const Bytes k = unhex("0123456789ABCDEF 23456789ABCDEF01"), iv = unhex("0102030405060708");
  DES2Key two(k.data(), iv.data());
  Key* c = two.clone();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->keyType, 4);
  EXPECT_EQ(h(keyOf(*c)), h(k));
  delete c;

  // The 11-byte key and its 40 effective bits are deliberately unrelated (11 * 8 is 88), so a
  // clone that recomputed the bits from the length would fail here.
  RC2Key rc2;
  rc2.setKey(k.data(), 11);
  rc2.setEffectiveKeyBits(40);
  rc2.setIV(iv.data());
  Key* rc = rc2.clone();
  RC2Key* r = dynamic_cast<RC2Key*>(rc);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getKeyLen(), 11u);
  EXPECT_EQ(r->getEffectiveKeyBits(), 40);
  EXPECT_EQ(h(adopt(r->getIV(), 8)), h(iv));
  delete rc;
}

// Generating a key discards the IV but keeps the effective key bits, so an IV has to be set after
// generate(), not before.
TEST(CryptoKey, Rc2Generate) {
  ScriptedGenerator g(Bytes(16, 0x5A));
  RC2Key key;
  const Bytes iv = unhex("0102030405060708");
  key.setIV(iv.data());
  key.setEffectiveKeyBits(99);
  key.generate(&g, 16);
  EXPECT_EQ(key.getKeyLen(), 16u);
  EXPECT_EQ(h(keyOf(key)), h(Bytes(16, 0x5A)));
  EXPECT_EQ(key.getIV(), nullptr);
  EXPECT_EQ(key.getEffectiveKeyBits(), 99);
  // A null key clears the stored length as well, whatever length is passed with it.
  key.setKey(nullptr, 5);
  EXPECT_EQ(key.getKey(), nullptr);
  EXPECT_EQ(key.getKeyLen(), 0u);
}

// The base class reports a length of 1 yet writes nothing, and it accepts an empty buffer when
// decoding. A derived key that forgets to override these methods would thus fail silently.
TEST(CryptoKey, BaseDefaults) {
  Key k;
  Buffer b;
  EXPECT_EQ(k.isBEREncoded(), 0xFF);
  EXPECT_EQ(k.getKey(), nullptr);
  EXPECT_EQ(k.getKeyLen(), 0u);
  EXPECT_EQ(k.clone(), nullptr);
  EXPECT_EQ(k.getWrapLength(&b), 1u);
  EXPECT_EQ(k.getPEMLength(&b), 1u);
  EXPECT_TRUE(k.unwrapASN1(&b));
  k.wrapASN1(&b);
  EXPECT_EQ(b.getWritePos(), 0u);
}

}  // namespace
