// DES, triple DES and RC2 in their modes against openssl enc, plus the
// published known-answer vectors and the refusals of bad input.
#include <gtest/gtest.h>

#include "DES.h"
#include "DESKey.h"
#include "RC2.h"
#include "RC2Key.h"
#include "RSAPublicKey.h"
#include "digest_test_helpers.h"

using namespace cryptotest;
using orvotest::TempDir;
using orvotest::unhex;

namespace {

// OpenSSL 3 keeps single DES and RC2 in the legacy provider. Naming a provider stops the default
// one from loading by itself, so both are named.
const char* LEGACY = " -provider legacy -provider default";

// openssl enc over data; empty result when openssl fails.
Bytes opensslEnc(const TempDir& dir, const std::string& cipher, const Bytes& key, const Bytes& iv, const Bytes& data,
                 bool decrypt) {
  // The names "in" and "out" are fixed, so calls that share a TempDir overwrite each other's
  // files; the result is read back before the next call.
  orvotest::writeFile(dir.file("in"), data);
  // With -nopad the output is as long as the input, so ECB and CBC data must be whole 8-byte
  // blocks. An empty iv leaves the -iv option out, as ECB needs.
  std::string cmd = "openssl enc -" + cipher + " -nopad -K " + h(key) + (iv.empty() ? "" : " -iv " + h(iv)) +
                    (decrypt ? " -d" : "") + LEGACY + " -in '" + dir.file("in") + "' -out '" + dir.file("out") + "'";
  must(cmd);
  return orvotest::readFile(dir.file("out"));
}

Bytes plain(size_t n) {
  Bytes p(n);
  // Repeatable filler: 11, 48, 85 and so on, cut to a byte (i = 7 gives 270, stored as 14). As 37
  // is odd, no value repeats within 256 bytes, so the blocks differ from one another.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 37 + 11);
  return p;
}

// Initialises the cipher on every call, so one object can serve several keys, modes and directions
// in turn. The result is taken as in.size() bytes, even where getOutLength would report more.
Bytes run(Cipher& c, Key* k, unsigned char mode, const Bytes& in, bool enc) {
  if (enc)
    c.initEncode(k, mode);
  else
    c.initDecode(k, mode);
  unsigned char* out = enc ? c.encode(in.data(), in.size()) : c.decode(in.data(), in.size());
  // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and cannot
  // stand in a function that returns Bytes.
  EXPECT_TRUE(out) << "mode " << int(mode) << " gave null";
  return adopt(out, in.size());
}

const Bytes K1 = unhex("0123456789ABCDEF"), K2 = unhex("23456789ABCDEF01"), K3 = unhex("456789ABCDEF0123");
const Bytes IV = unhex("1234567890ABCDEF");

Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// Every DES mode equals openssl in both directions; the layered CFB-8 modes
// equal three chained des-cfb8 passes (E K1, D K2, E Kx).
TEST(CryptoCipher, DesModesEqualOpenssl) {
  TempDir dir;
  struct Case {
    unsigned char mode;
    const char* cipher;  // null: layered CFB-8
    // Number of 8-byte DES keys joined into the key material; it selects DESKey, DES2Key or
    // DES3Key below.
    int parts;
  } cases[] = {{1, "des-ecb", 1},      {2, "des-cbc", 1},       {3, "des-cfb8", 1},  {5, "des-ede", 2},
               {6, "des-ede-cbc", 2},  {7, nullptr, 2},         {8, "des-ede3", 3},  {9, "des-ede3-cbc", 3},
               {10, nullptr, 3}};
  // Whole blocks only, since opensslEnc runs without padding.
  for (size_t len : {8u, 24u, 64u}) {
    const Bytes p = plain(len);
    for (const Case& c : cases) {
      Key* key;
      Bytes keyBytes = K1;
      if (c.parts == 1) {
        key = new DESKey(K1.data(), IV.data());
      } else if (c.parts == 2) {
        keyBytes = cat(K1, K2);
        key = new DES2Key(keyBytes.data(), IV.data());
      } else {
        keyBytes = cat(cat(K1, K2), K3);
        key = new DES3Key(keyBytes.data(), IV.data());
      }
      // Modes 1, 5 and 8 are the ECB rows of the table; openssl gets no IV for them.
      const bool usesIv = c.mode != 1 && c.mode != 5 && c.mode != 8;
      Bytes want;
      if (c.cipher) {
        want = opensslEnc(dir, c.cipher, keyBytes, usesIv ? IV : Bytes(), p, false);
      } else {
        // With two keys the last pass uses K1 again; with three it uses K3.
        const Bytes& kx = c.parts == 2 ? K1 : K3;
        // Each pass is a complete CFB-8 run over the whole message, starting from the same IV and
        // fed with the previous pass's output. The middle pass decrypts with K2.
        want = opensslEnc(dir, "des-cfb8", K1, IV, p, false);
        want = opensslEnc(dir, "des-cfb8", K2, IV, want, true);
        want = opensslEnc(dir, "des-cfb8", kx, IV, want, false);
      }
      DES des;
      const Bytes got = run(des, key, c.mode, p, true);
      EXPECT_EQ(h(got), h(want)) << "mode " << int(c.mode) << ", " << len << " bytes";
      // Decoding starts from openssl's ciphertext, not from got, so an error shared by encode and
      // decode would not cancel out.
      EXPECT_EQ(h(run(des, key, c.mode, want, false)), h(p)) << "decode, mode " << int(c.mode);
      // Calls are not chained: the same input gives the same output again.
      EXPECT_EQ(h(adopt(des.encode(p.data(), p.size()), p.size())), h(run(des, key, c.mode, p, true)));
      delete key;
    }
  }
}

// FIPS 81 examples ("Now is the time for all ").
TEST(CryptoCipher, DesKnownAnswers) {
  const Bytes p = unhex("4E6F772069732074 68652074696D6520 666F7220616C6C20");
  DESKey key(K1.data(), IV.data());
  DES des;
  EXPECT_EQ(h(run(des, &key, 1, p, true)), "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53");
  EXPECT_EQ(h(run(des, &key, 2, p, true)), "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6");
}

// Triple DES with equal parts is single DES; layered CFB-8 is not triple-DES CFB-8
// and decodes any length, 0 and 1 byte included.
TEST(CryptoCipher, TripleDesEdges) {
  TempDir dir;
  const Bytes p = plain(32);
  // With equal parts the middle decryption undoes the first encryption, which leaves one
  // encryption under K1: mode 8 must then equal mode 1, and mode 6 must equal mode 2.
  const Bytes same3 = cat(cat(K1, K1), K1), same2 = cat(K1, K1);
  DESKey single(K1.data(), IV.data());
  DES3Key triple(same3.data(), IV.data());
  DES2Key two(same2.data(), IV.data());
  DES des;
  EXPECT_EQ(h(run(des, &triple, 8, p, true)), h(run(des, &single, 1, p, true)));
  EXPECT_EQ(h(run(des, &two, 6, p, true)), h(run(des, &single, 2, p, true)));

  const Bytes k3 = cat(cat(K1, K2), K3);
  DES3Key key(k3.data(), IV.data());
  const Bytes standard = opensslEnc(dir, "des-ede3-cfb8", k3, IV, p, false);
  // The inequality is intended: openssl runs all three DES steps inside one feedback loop, while
  // mode 10 chains three separate CFB-8 passes.
  EXPECT_NE(h(run(des, &key, 10, p, true)), h(standard));
  // CFB-8 works byte by byte, so lengths that are no multiple of 8 must survive the round trip.
  // For n = 0, run still expects a non-null result.
  for (size_t n : {0u, 1u, 7u, 13u}) {
    const Bytes m = plain(n);
    for (unsigned char mode : {3, 7, 10}) {
      Key* k = mode == 3 ? static_cast<Key*>(&single) : mode == 7 ? static_cast<Key*>(&two) : &key;
      EXPECT_EQ(h(run(des, k, mode, run(des, k, mode, m, true), false)), h(m)) << "mode " << int(mode) << " n " << n;
    }
  }
}

TEST(CryptoCipher, DesRefusesBadInput) {
  const Bytes p = plain(12);
  DESKey key(K1.data(), IV.data());
  const Bytes k2 = cat(K1, K2);
  DES2Key two(k2.data(), IV.data());
  RSAPublicKey rsa;
  DES des;
  // The test reads no result from initEncode; a wrong key, mode or length shows as null from the
  // encode or decode that follows.
  des.initEncode(&key, 1);
  EXPECT_EQ(des.encode(p.data(), 12), nullptr) << "ECB of 12 bytes";
  des.initEncode(&key, 2);
  EXPECT_EQ(des.decode(p.data(), 7), nullptr) << "CBC of 7 bytes";
  des.initEncode(&two, 9);
  EXPECT_EQ(des.encode(p.data(), 8), nullptr) << "two-key key in a three-key mode";
  des.initEncode(&rsa, 1);
  EXPECT_EQ(des.encode(p.data(), 8), nullptr) << "RSA key";
  DESKey empty;
  des.initEncode(&empty, 1);
  EXPECT_EQ(des.encode(p.data(), 8), nullptr) << "key without bytes";
  // 0 and 11 lie just outside the modes used above and 4 is the gap between them. getMode still
  // returns the value as it was given, although encode refuses it.
  for (unsigned char mode : {0, 4, 11, 200}) {
    des.initEncode(&key, mode);
    EXPECT_EQ(des.getMode(), mode);
    EXPECT_EQ(des.encode(p.data(), 8), nullptr) << "mode " << int(mode);
  }
  // DES reports the length unrounded, unlike RC2, where 12 bytes give 16.
  EXPECT_EQ(des.getOutLength(13), 13u);
}

// RFC 2268 section 5 vectors: key, effective bits, plaintext, ciphertext.
TEST(CryptoCipher, Rc2Rfc2268Vectors) {
  const struct {
    // Each row lists key, plaintext and ciphertext, with the effective bits last. Key length and
    // effective bits are independent: the same 16-byte key appears with 64 and with 128 bits and
    // gives different ciphertexts.
    const char *key, *pt, *ct;
    int bits;
  } v[] = {
      {"0000000000000000", "0000000000000000", "EBB773F993278EFF", 63},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "278B27E42E2F0D49", 64},
      {"3000000000000000", "1000000000000001", "30649EDF9BE7D2C2", 64},
      {"88", "0000000000000000", "61A8A244ADACCCF0", 64},
      {"88BCA90E90875A", "0000000000000000", "6CCF4308974C267F", 64},
      {"88BCA90E90875A7F0F79C384627BAFB2", "0000000000000000", "1A807D272BBE5DB1", 64},
      {"88BCA90E90875A7F0F79C384627BAFB2", "0000000000000000", "2269552AB0F85CA6", 128},
      {"88BCA90E90875A7F0F79C384627BAFB216F80A6F85920584C42FCEB0BE255DAF1E", "0000000000000000",
       "5B78D3A43DFFF1F1", 129},
  };
  for (auto& t : v) {
    const Bytes k = unhex(t.key);
    RC2Key key;
    key.setKey(k.data(), static_cast<unsigned int>(k.size()));
    // Set apart from the key bytes, since the one-byte key "88" is used with 64 effective bits. No
    // IV is needed, because mode 1 is ECB.
    key.setEffectiveKeyBits(t.bits);
    RC2 rc2;
    EXPECT_EQ(h(run(rc2, &key, 1, unhex(t.pt), true)), t.ct) << "key " << t.key << " bits " << t.bits;
    EXPECT_EQ(h(run(rc2, &key, 1, unhex(t.ct), false)), t.pt);
  }
}

TEST(CryptoCipher, Rc2ModesEqualOpenssl) {
  TempDir dir;
  const struct {
    const char* cbc;
    const char* ecb;  // null: openssl has no ECB name for this size
    unsigned int keyLen;
    int bits;
  } cases[] = {{"rc2-cbc", "rc2-ecb", 16, 128}, {"rc2-40-cbc", nullptr, 5, 40}, {"rc2-64-cbc", nullptr, 8, 64}};
  const Bytes p = plain(40);
  for (auto& c : cases) {
    // The key is filler from index 3 on, so it does not equal the start of the plaintext, which
    // comes from the same generator.
    const Bytes k = plain(c.keyLen + 3);
    const Bytes kb(k.begin() + 3, k.end());
    RC2Key key;
    key.setKey(kb.data(), c.keyLen);
    key.setEffectiveKeyBits(c.bits);
    key.setIV(IV.data());
    RC2 rc2;
    const Bytes want = opensslEnc(dir, c.cbc, kb, IV, p, false);
    EXPECT_EQ(h(run(rc2, &key, 2, p, true)), h(want)) << c.cbc;
    EXPECT_EQ(h(run(rc2, &key, 2, want, false)), h(p)) << c.cbc;
    if (c.ecb) {
      EXPECT_EQ(h(run(rc2, &key, 1, p, true)), h(opensslEnc(dir, c.ecb, kb, Bytes(), p, false))) << c.ecb;
    }
  }
}

// CBC processes whole blocks only; getOutLength rounds up; bad keys give null.
TEST(CryptoCipher, Rc2EdgesAndBadKeys) {
  const Bytes k = unhex("88BCA90E90875A7F0F79C384627BAFB2");
  RC2Key key;
  key.setKey(k.data(), 16);
  key.setEffectiveKeyBits(128);
  key.setIV(IV.data());
  RC2 rc2;
  const Bytes p = plain(12);
  // 12 bytes are one block and 4 bytes over. The first 8 output bytes must equal those of the
  // one-block input, and the last 4 must come back as zeros.
  const Bytes twelve = run(rc2, &key, 2, p, true);
  const Bytes eight = run(rc2, &key, 2, Bytes(p.begin(), p.begin() + 8), true);
  EXPECT_EQ(h(Bytes(twelve.begin(), twelve.begin() + 8)), h(eight));
  EXPECT_EQ(h(Bytes(twelve.begin() + 8, twelve.end())), "00000000") << "partial block must not leak plaintext";
  EXPECT_EQ(rc2.getOutLength(12), 16u);
  EXPECT_EQ(rc2.getOutLength(0), 0u);
  EXPECT_EQ(rc2.getOutLength(16), 16u);

  const Bytes longKey(129, 1);
  const struct {
    unsigned int len;
    // Each row breaks one limit: a key has 1 to 128 bytes and 1 to 1024 effective bits. The
    // 129-byte longKey supplies the bytes for every non-empty length.
    int bits;
  } bad[] = {{0, 64}, {129, 64}, {16, 0}, {16, 1025}};
  for (auto b : bad) {
    RC2Key bk;
    bk.setKey(b.len ? longKey.data() : nullptr, b.len);
    bk.setEffectiveKeyBits(b.bits);
    rc2.initEncode(&bk, 1);
    EXPECT_EQ(rc2.encode(p.data(), 8), nullptr) << "key of " << b.len << " bytes, " << b.bits << " bits";
  }
  RC2Key noIv;
  noIv.setKey(k.data(), 16);
  noIv.setEffectiveKeyBits(128);
  rc2.initEncode(&noIv, 2);
  EXPECT_EQ(rc2.encode(p.data(), 8), nullptr) << "CBC without an IV";
  DESKey des(K1.data(), IV.data());
  // ECB needs no IV, so the refusal here comes from the type of the key.
  rc2.initEncode(&des, 1);
  EXPECT_EQ(rc2.encode(p.data(), 8), nullptr) << "DES key given to RC2";
}

TEST(CryptoCipher, Rc2Tables) {
  bool seen[256] = {false}, seenEkb[256] = {false};
  // 256 entries that reach all 256 values leave no room for a duplicate, so a full set of flags
  // proves a permutation.
  for (int i = 0; i < 256; ++i) {
    seen[PITABLE[i]] = true;
    seenEkb[EKBTABLE[i]] = true;
  }
  for (int i = 0; i < 256; ++i) {
    EXPECT_TRUE(seen[i]) << "PITABLE is not a permutation: " << i << " missing";
    EXPECT_TRUE(seenEkb[i]) << "EKBTABLE is not a permutation: " << i << " missing";
  }
  // RFC 2268 section 6: 40, 64 and 128 effective bits are versions 160, 120 and 58.
  EXPECT_EQ(EKBTABLE[40], 160);
  EXPECT_EQ(EKBTABLE[64], 120);
  EXPECT_EQ(EKBTABLE[128], 58);
}

}  // namespace
