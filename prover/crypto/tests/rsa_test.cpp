// RSA keys and engine against openssl: key files both ways, PKCS#1 v1.5
// signatures and encryption both ways, raw RSA for keys of several sizes and
// exponents, one key shared by threads, keys read again; the DigestInfo,
// Signature and SubjectPublicKeyInfo values; refusal of bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "AlgorithmIdentifier.h"
#include "Crypto.h"
#include "DESKey.h"
#include "DigestInfo.h"
#include "KeyInfo.h"
#include "MessageDigest.h"
#include "RSAPrivateKey.h"
#include "RSAPublicKey.h"
#include "RandomGenerator.h"
#include "Signature.h"
#include "digest_test_helpers.h"

using namespace cryptotest;
using orvotest::TempDir;
using orvotest::unhex;

namespace {

template <typename T>
bool decode(T& obj, const Bytes& d) {
  Buffer b;
  b.fromByteArray(d.data(), static_cast<unsigned int>(d.size()));
  return obj.unwrapASN1(&b) != 0;
}

Bytes mag(const BigInteger& v) {
  unsigned char* p = nullptr;
  unsigned long n = 0;
  v.toBinary(&p, &n);
  return adopt(p, n);
}

Bytes run(qxRSA& rsa, unsigned char* (qxRSA::*op)(const unsigned char*, unsigned long*, Key*), const Bytes& in,
          Key* key, bool* failed = nullptr) {
  unsigned long n = in.size();
  unsigned char* out = (rsa.*op)(in.data(), &n, key);
  return adopt(out, n, failed);
}

// One openssl key for the whole suite: 2048 bits, its files and our objects.
class CryptoRsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    must("openssl genrsa -out '" + file("k.pem") + "' 2048");
    must("openssl rsa -in '" + file("k.pem") + "' -outform DER -traditional -out '" + file("k.der") + "'");
    must("openssl rsa -in '" + file("k.pem") + "' -pubout -out '" + file("pub.pem") + "'");
    must("openssl rsa -in '" + file("k.pem") + "' -pubout -outform DER -out '" + file("spki.der") + "'");
    must("openssl rsa -in '" + file("k.pem") + "' -RSAPublicKey_out -outform DER -out '" + file("pub.der") + "'");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string file(const std::string& n) { return dir->file(n); }

  void SetUp() override {
    ASSERT_TRUE(decode(priv, orvotest::readFile(file("k.der"))));
    ASSERT_TRUE(decode(pub, orvotest::readFile(file("pub.der"))));
  }

  // The SHA-256 DigestInfo of data, DER with NULL parameters.
  static Bytes digestInfo(const Bytes& data) {
    SHA256 sha;
    sha.reset();
    DigestInfo* d = sha.digest(data.data(), data.size());
    Bytes out = der(*d);
    delete d;
    return out;
  }

  static TempDir* dir;
  RSAPrivateKey priv;
  RSAPublicKey pub;
  SystemRandomGenerator random;
};
TempDir* CryptoRsa::dir = nullptr;

TEST_F(CryptoRsa, KeyFilesBothWays) {
  EXPECT_EQ(h(der(priv)), h(orvotest::readFile(file("k.der"))));
  EXPECT_EQ(h(der(pub)), h(orvotest::readFile(file("pub.der"))));
  EXPECT_EQ(priv.getModulusLen(), 256u);
  EXPECT_EQ(priv.getVersion(), 0);
  EXPECT_EQ(priv.keyType, 1);
  EXPECT_EQ(pub.keyType, 2);
  EXPECT_EQ(priv.clone(), nullptr) << "private keys are not cloned";
  std::unique_ptr<RSAPublicKey> extracted(priv.extractPublicKey());
  EXPECT_EQ(h(der(*extracted)), h(der(pub)));

  // The PEM body: the eight numbers without header and version.
  Buffer body;
  priv.wrapPEM(&body);
  EXPECT_EQ(body.getWritePos(), priv.getPEMLength(&body));
  RSAPrivateKey again;
  ASSERT_TRUE(again.unwrapPEM(&body));
  EXPECT_EQ(h(der(again)), h(der(priv)));
}

// A generated key is read by openssl, which finds it consistent.
TEST_F(CryptoRsa, GeneratedKeysReadByOpenssl) {
  RSAPrivateKey key;
  key.generateNewKey(128, &random);
  EXPECT_EQ(key.getModulusLen(), 128u);
  EXPECT_EQ(h(mag(key.getPublExp())), "010001");
  EXPECT_GT(BigInteger::cmp(key.getPrime1(), key.getPrime2()), 0);
  orvotest::writeFile(file("ours.der"), der(key));
  const std::string text = must("openssl rsa -inform DER -in '" + file("ours.der") + "' -check -noout -text");
  EXPECT_NE(text.find("Private-Key: (1024 bit"), std::string::npos) << text;
  EXPECT_NE(text.find("RSA key ok"), std::string::npos) << text;

  RSAPrivateKey three;
  three.generateNewKey(64, 3UL, &random);
  EXPECT_EQ(h(mag(three.getPublExp())), "03");
  EXPECT_EQ(BigInteger::mod(three.getPrime1(), 3), 2u) << "p - 1 must not be divisible by 3";
  EXPECT_EQ(BigInteger::mod(three.getPrime2(), 3), 2u);
  EXPECT_EQ(three.getModulusLen(), 64u);
  // pow_mod undoes the public exponent.
  BigInteger m, c;
  m.set(unhex("0102030405060708090A").data(), 10);
  BigInteger::powm(c, m, three.getPublExp(), three.getModulus());
  EXPECT_EQ(BigInteger::cmp(three.pow_mod(c), m), 0);

  // A source without randomness gives up instead of hanging.
  RandomGenerator silent;
  RSAPrivateKey none;
  none.generateNewKey(64, &silent);
  EXPECT_TRUE(none.getModulus().isZero());
}

TEST_F(CryptoRsa, SignaturesBothWays) {
  qxRSA rsa(&random);
  const Bytes data = unhex("616263646566");
  orvotest::writeFile(file("data"), data);
  const Bytes di = digestInfo(data);
  orvotest::writeFile(file("di"), di);

  const Bytes ours = run(rsa, &qxRSA::encode, di, &priv);
  ASSERT_EQ(ours.size(), 256u);
  orvotest::writeFile(file("ours.sig"), ours);
  EXPECT_NE(must("openssl dgst -sha256 -verify '" + file("pub.pem") + "' -signature '" + file("ours.sig") + "' '" +
                 file("data") + "'")
                .find("Verified OK"),
            std::string::npos);

  must("openssl pkeyutl -sign -inkey '" + file("k.pem") + "' -in '" + file("di") + "' -out '" + file("theirs.sig") + "'");
  const Bytes theirs = orvotest::readFile(file("theirs.sig"));
  EXPECT_EQ(h(ours), h(theirs)) << "PKCS#1 v1.5 signatures are deterministic";
  EXPECT_EQ(h(run(rsa, &qxRSA::decode, theirs, &pub)), h(di));

  // Encryption: ours decrypted by openssl, openssl's decrypted here.
  const Bytes secret = unhex("00112233445566778899AABBCCDDEEFF");
  orvotest::writeFile(file("ct"), run(rsa, &qxRSA::encode, secret, &pub));
  EXPECT_EQ(h(orvotest::unhex(h(Bytes()))) + must("openssl pkeyutl -decrypt -inkey '" + file("k.pem") + "' -in '" +
                                                  file("ct") + "' | od -An -tx1 | tr -d ' \\n'"),
            "00112233445566778899aabbccddeeff");
  orvotest::writeFile(file("pt"), secret);
  must("openssl pkeyutl -encrypt -pubin -inkey '" + file("pub.pem") + "' -in '" + file("pt") + "' -out '" +
       file("ct2") + "'");
  EXPECT_EQ(h(run(rsa, &qxRSA::decode, orvotest::readFile(file("ct2")), &priv)), h(secret));
}

// Raw RSA equals rsa_padding_mode:none both ways.
TEST_F(CryptoRsa, RawOperations) {
  qxRSA rsa(&random);
  Bytes block(256);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
  block[0] = 0x00;
  block[1] = 0x5A;
  orvotest::writeFile(file("block"), block);
  // The raw private-key operation is openssl's decryption without padding.
  must("openssl pkeyutl -decrypt -inkey '" + file("k.pem") + "' -pkeyopt rsa_padding_mode:none -in '" + file("block") +
       "' -out '" + file("raw") + "'");
  const Bytes raw = orvotest::readFile(file("raw"));
  EXPECT_EQ(h(run(rsa, &qxRSA::decodeX509, block, &priv)), h(raw));
  EXPECT_EQ(h(run(rsa, &qxRSA::signISO9796, block, &priv)), h(raw));
  EXPECT_EQ(h(run(rsa, &qxRSA::verifyISO9796, raw, &pub)), h(block));
  EXPECT_EQ(h(run(rsa, &qxRSA::verifyISO9796, raw, &priv)), h(block)) << "any key is used as a public key";

  const Bytes ours = run(rsa, &qxRSA::encodeX509, block, &priv);
  orvotest::writeFile(file("raw2"), ours);
  must("openssl pkeyutl -verifyrecover -pubin -inkey '" + file("pub.pem") +
       "' -pkeyopt rsa_padding_mode:none -in '" + file("raw2") + "' -out '" + file("rec") + "'");
  EXPECT_EQ(h(orvotest::readFile(file("rec"))), h(block));

  // A short input comes back in whole 64-bit words.
  const Bytes small = unhex("0102030405");
  const Bytes c = run(rsa, &qxRSA::encodeX509, small, &pub);
  EXPECT_EQ(h(run(rsa, &qxRSA::decodeX509, c, &priv)), "0000000102030405");
}

TEST_F(CryptoRsa, RefusesBadInput) {
  qxRSA rsa(&random);
  bool failed = false;
  const Bytes n = mag(pub.getModulus());
  const struct {
    const char* what;
    unsigned char* (qxRSA::*op)(const unsigned char*, unsigned long*, Key*);
    Bytes in;
    Key* key;
  } cases[] = {
      {"245 bytes to sign", &qxRSA::encode, Bytes(246, 1), &priv},
      {"input equal to the modulus", &qxRSA::decode, n, &pub},
      {"input above the modulus", &qxRSA::decodeX509, Bytes(256, 0xFF), &priv},
      {"raw input above the modulus", &qxRSA::encodeX509, Bytes(256, 0xFF), &pub},
      {"longer than the modulus", &qxRSA::decode, Bytes(257, 1), &priv},
      {"ISO 9796 with a public key", &qxRSA::signISO9796, Bytes(256, 1), &pub},
      {"a DES key", &qxRSA::encode, Bytes(10, 1), nullptr},
  };
  const Bytes desBytes = unhex("0123456789ABCDEF");
  DESKey des(desBytes.data());
  for (auto& c : cases) {
    run(rsa, c.op, c.in, c.key ? c.key : &des, &failed);
    EXPECT_TRUE(failed) << c.what;
  }
  run(rsa, &qxRSA::encode, Bytes(245, 1), &priv, &failed);
  EXPECT_FALSE(failed) << "245 = k - 11 bytes";

  // Malformed type-1 blocks: a byte other than FF in the padding, only 7 bytes of
  // padding, no separator, wrong block type.
  auto rawSign = [&](const Bytes& block) { return run(rsa, &qxRSA::decodeX509, block, &priv); };
  Bytes good(256, 0xFF);
  good[0] = 0;
  good[1] = 1;
  good[200] = 0;
  Bytes notFF = good, shortPad(256, 0x33), noSep = good, type2 = good;
  notFF[50] = 0xFE;
  shortPad[0] = 0, shortPad[1] = 1;
  for (int i = 2; i < 9; ++i) shortPad[i] = 0xFF;
  shortPad[9] = 0;
  noSep[200] = 0xFF;
  type2[1] = 2;
  EXPECT_EQ(run(rsa, &qxRSA::decode, rawSign(good), &pub).size(), 55u);
  for (const Bytes& bad : {notFF, shortPad, noSep, type2}) {
    run(rsa, &qxRSA::decode, rawSign(bad), &pub, &failed);
    EXPECT_TRUE(failed) << h(Bytes(bad.begin(), bad.begin() + 12));
  }

  // Type-2 padding needs random bytes: the engine's own empty source fails.
  qxRSA noRandom;
  run(noRandom, &qxRSA::encode, Bytes(10, 1), &pub, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(noRandom.getOutLength(&pub), 256u);
  std::unique_ptr<DES3Key> empty(noRandom.extractDES3Key(&pub));
  EXPECT_EQ(empty->getKey(), nullptr);
}

// Type-2 padding has no zero byte and at least 8 bytes.
TEST_F(CryptoRsa, EncryptionPadding) {
  qxRSA rsa(&random);
  for (int i = 0; i < 5; ++i) {
    const Bytes c = run(rsa, &qxRSA::encode, Bytes(100, 0x42), &pub);
    Bytes block = run(rsa, &qxRSA::decodeX509, c, &priv);
    block.insert(block.begin(), 256 - block.size(), 0);
    EXPECT_EQ(block[1], 2);
    for (int j = 2; j < 256 - 101; ++j) EXPECT_NE(block[j], 0) << "zero in the padding at " << j;
    EXPECT_EQ(block[256 - 101], 0);
  }
}

// The private-key operation of keys of several sizes and exponents gives
// openssl's results on edge and ordinary inputs, signatures included; the
// public operation undoes it. Two rows reuse the suite's key: with its primes
// swapped (q > p), and with a public exponent that disagrees with the private
// numbers, which must give the plain CRT result (no blinding by the wrong e).
TEST_F(CryptoRsa, PrivateOperationMatchesOpensslAcrossKeys) {
  enum Variant { AS_MADE, PRIMES_SWAPPED, WRONG_E };
  const struct {
    const char* what;
    int bits;
    const char* exponent;
    Variant variant;
  } cases[] = {
      {"1024 bits, e = 65537", 1024, "65537", AS_MADE},
      {"2040 bits, not whole words", 2040, "65537", AS_MADE},
      {"2048 bits, e = 3", 2048, "3", AS_MADE},
      {"2048 bits, e = 2^256 + 1", 2048, "0x10000000000000000000000000000000000000000000000000000000000000001", AS_MADE},
      {"2048 bits, q > p", 0, nullptr, PRIMES_SWAPPED},
      {"2048 bits, e disagreeing", 0, nullptr, WRONG_E},
      {"3072 bits, e = 65537", 3072, "65537", AS_MADE},
      {"4096 bits, e = 3", 4096, "3", AS_MADE},
  };
  const Bytes di = digestInfo(unhex("616263"));
  orvotest::writeFile(file("di"), di);
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pem = c.bits ? file("t" + std::to_string(row) + ".pem") : file("k.pem");
    ++row;
    if (c.bits)
      must("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(c.bits) +
           " -pkeyopt rsa_keygen_pubexp:" + c.exponent + " -out '" + pem + "' 2>/dev/null");
    must("openssl rsa -in '" + pem + "' -outform DER -traditional -out '" + file("t.der") + "'");
    RSAPrivateKey made;
    ASSERT_TRUE(decode(made, orvotest::readFile(file("t.der"))));
    BigInteger p = made.getPrime1(), q = made.getPrime2(), dp = made.getExponent1(), dq = made.getExponent2(),
               qinv = made.getCoefficient(), e = made.getPublExp();
    if (c.variant == PRIMES_SWAPPED) {
      std::swap(p, q);
      std::swap(dp, dq);
      BigInteger::invert(qinv, q, p);
      ASSERT_LT(BigInteger::cmp(p, q), 0);
    }
    if (c.variant == WRONG_E) e = BigInteger(3UL);
    RSAPrivateKey priv(made.getModulus(), e, made.getPrivExp(), p, q, dp, dq, qinv);
    RSAPublicKey pub(made.getModulus(), made.getPublExp());
    qxRSA rsa(&random);
    const Bytes n = mag(made.getModulus());
    const size_t k = n.size();
    auto padded = [k](Bytes b) {
      b.insert(b.begin(), k - std::min(k, b.size()), 0);
      return b;
    };

    Bytes one(k, 0), nm1 = n, ordinary(k);
    one[k - 1] = 1;
    nm1[k - 1] -= 1;  // n is odd
    for (size_t i = 0; i < k; ++i) ordinary[i] = static_cast<unsigned char>(i * 29 + 3);
    ordinary[0] = 0x01;
    const struct {
      const char* what;
      Bytes block;
    } inputs[] = {{"0", Bytes(k, 0)}, {"1", one}, {"n - 1", nm1}, {"ordinary", ordinary}};
    for (const auto& in : inputs) {
      orvotest::writeFile(file("in"), in.block);
      must("openssl pkeyutl -decrypt -inkey '" + pem + "' -pkeyopt rsa_padding_mode:none -in '" + file("in") +
           "' -out '" + file("raw") + "'");
      const Bytes raw = orvotest::readFile(file("raw"));
      EXPECT_EQ(h(padded(run(rsa, &qxRSA::decodeX509, in.block, &priv))), h(raw)) << "input " << in.what;
      EXPECT_EQ(h(padded(run(rsa, &qxRSA::signISO9796, in.block, &priv))), h(raw)) << "input " << in.what;
      EXPECT_EQ(h(padded(run(rsa, &qxRSA::encodeX509, raw, &pub))), h(in.block)) << "input " << in.what;
    }
    bool failed = false;
    BigInteger above = made.getModulus();
    BigInteger::increment(above, 1UL);
    for (const Bytes& bad : {n, mag(above)}) {
      run(rsa, &qxRSA::decodeX509, bad, &priv, &failed);
      EXPECT_TRUE(failed) << "an input not below the modulus is refused";
    }

    must("openssl pkeyutl -sign -inkey '" + pem + "' -in '" + file("di") + "' -out '" + file("sig") + "'");
    const Bytes theirs = orvotest::readFile(file("sig"));
    EXPECT_EQ(h(run(rsa, &qxRSA::encode, di, &priv)), h(theirs));
    EXPECT_EQ(h(run(rsa, &qxRSA::decode, theirs, &pub)), h(di));
  }
}

// One key object serves several threads at once, from its first use on (when
// its set-ups are made) and past the renewal of the blinding factors.
TEST_F(CryptoRsa, OneKeySharedByThreads) {
  const Bytes di = digestInfo(unhex("74687265616473"));
  orvotest::writeFile(file("di"), di);
  must("openssl pkeyutl -sign -inkey '" + file("k.pem") + "' -in '" + file("di") + "' -out '" + file("sig") + "'");
  const Bytes expected = orvotest::readFile(file("sig"));
  std::atomic<int> wrong{0}, ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      qxRSA rsa(&random);
      ++ready;
      while (ready < 6) std::this_thread::yield();
      for (int i = 0; i < 12; ++i) {
        const Bytes sig = run(rsa, &qxRSA::encode, di, &priv);
        if (sig != expected) ++wrong;
        if (run(rsa, &qxRSA::decode, sig, &pub) != di) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// A key object given other numbers (read again, regenerated, a new modulus)
// works with them, not with what it kept from its former numbers.
TEST_F(CryptoRsa, KeyReadAgainUsesItsNewNumbers) {
  qxRSA rsa(&random);
  const Bytes di = digestInfo(unhex("6f74686572"));
  orvotest::writeFile(file("di"), di);
  ASSERT_EQ(run(rsa, &qxRSA::decode, run(rsa, &qxRSA::encode, di, &priv), &pub), di);

  must("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out '" + file("other.pem") + "' 2>/dev/null");
  must("openssl rsa -in '" + file("other.pem") + "' -outform DER -traditional -out '" + file("other.der") + "'");
  must("openssl rsa -in '" + file("other.pem") + "' -RSAPublicKey_out -outform DER -out '" + file("otherpub.der") +
       "'");
  must("openssl pkeyutl -sign -inkey '" + file("other.pem") + "' -in '" + file("di") + "' -out '" + file("sig") + "'");
  const Bytes theirs = orvotest::readFile(file("sig"));
  ASSERT_TRUE(decode(priv, orvotest::readFile(file("other.der"))));
  EXPECT_EQ(h(run(rsa, &qxRSA::encode, di, &priv)), h(theirs));
  ASSERT_TRUE(decode(pub, orvotest::readFile(file("otherpub.der"))));
  EXPECT_EQ(h(run(rsa, &qxRSA::decode, theirs, &pub)), h(di));

  // A new modulus through setModulus: the old key's signature no longer opens.
  RSAPublicKey set;
  const Bytes n1 = mag(pub.getModulus()), e1 = mag(pub.getExp());
  set.setExp(e1.data(), static_cast<unsigned int>(e1.size()));
  set.setModulus(n1.data(), static_cast<unsigned int>(n1.size()));
  EXPECT_EQ(h(run(rsa, &qxRSA::decode, theirs, &set)), h(di));
  RSAPrivateKey firstPriv;
  ASSERT_TRUE(decode(firstPriv, orvotest::readFile(file("k.der"))));
  const Bytes fromFirst = run(rsa, &qxRSA::encode, di, &firstPriv);
  const Bytes n0 = mag(firstPriv.getModulus());
  set.setModulus(n0.data(), static_cast<unsigned int>(n0.size()));
  EXPECT_EQ(h(run(rsa, &qxRSA::decode, fromFirst, &set)), h(di));

  // Regenerated in place: the raw operations of the new key undo each other.
  priv.generateNewKey(64, &random);
  std::unique_ptr<RSAPublicKey> fresh(priv.extractPublicKey());
  const Bytes block = unhex("0011223344556677");
  EXPECT_EQ(h(run(rsa, &qxRSA::decodeX509, run(rsa, &qxRSA::encodeX509, block, fresh.get()), &priv)), h(block));
}

TEST_F(CryptoRsa, SubjectPublicKeyInfo) {
  const Bytes spki = orvotest::readFile(file("spki.der"));
  KeyInfo info;
  ASSERT_TRUE(decode(info, spki));
  EXPECT_EQ(info.getKeyLen(), 256u);
  EXPECT_EQ(h(der(info)), h(spki));
  std::unique_ptr<Key> k(info.getKey());
  ASSERT_TRUE(k);
  EXPECT_EQ(k->keyType, 2);
  std::unique_ptr<KeyInfo> copy(info.clone());
  EXPECT_EQ(h(der(*copy)), h(spki));

  // Unknown algorithm: the key is not handed out.
  KeyInfo other;
  other.setAlgorithm("1.2.3.4");
  other.setKey(&pub);
  EXPECT_EQ(other.getKey(), nullptr);
  EXPECT_EQ(other.getKeyLen(), 0u);

  // A BIT STRING without bits: no key. An EC key: refused.
  KeyInfo empty;
  ASSERT_TRUE(decode(empty, unhex("3012 300D 06092A864886F70D010101 0500 030100")));
  EXPECT_EQ(empty.getKey(), nullptr);
  EXPECT_EQ(empty.getKeyLen(), 0u);
  KeyInfo ec;
  EXPECT_FALSE(decode(ec, unhex("3016 300B 06072A8648CE3D0201 0500 0307 00 0102030405 06")));

  // A DES-EDE3-CBC key travels in the library's own form inside the BIT STRING.
  const Bytes k3 = unhex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123"), iv = unhex("0102030405060708");
  DES3Key des3(k3.data(), iv.data());
  KeyInfo desInfo;
  desInfo.setAlgorithm("1.2.840.113549.3.7");
  desInfo.setKey(&des3);
  EXPECT_EQ(desInfo.getKeyLen(), 24u);
  KeyInfo back;
  ASSERT_TRUE(decode(back, der(desInfo)));
  std::unique_ptr<Key> dk(back.getKey());
  ASSERT_TRUE(dk);
  EXPECT_EQ(h(adopt(dk->getKey(), 24)), h(k3));

  // Tagged form.
  Buffer b;
  info.wrapASN1(0xA1, &b);
  KeyInfo tagged;
  ASSERT_TRUE(tagged.unwrapASN1(0xA1, &b));
  EXPECT_EQ(tagged.getKeyLen(), 256u);
}

// A modulus written with a redundant leading zero is read, flagged and written
// back as it was.
TEST_F(CryptoRsa, RedundantLeadingZeroKept) {
  const Bytes good = der(pub);
  ASSERT_EQ(good[4], 0x02);  // 30 82 01 0A 02 82 01 01 00 <256 bytes>
  Bytes ber = {0x30, 0x82, 0x01, 0x0B, 0x02, 0x82, 0x01, 0x02, 0x00};
  ber.insert(ber.end(), good.begin() + 8, good.end());
  RSAPublicKey k;
  ASSERT_TRUE(decode(k, ber));
  EXPECT_FALSE(k.isBEREncoded());
  EXPECT_EQ(h(der(k)), h(ber));
  EXPECT_TRUE(pub.isBEREncoded());
}

TEST(CryptoValues, DigestInfoForms) {
  SHA1 sha;
  sha.reset();
  std::unique_ptr<DigestInfo> d(sha.digest(reinterpret_cast<const unsigned char*>("abc"), 3));
  const std::string digest = "A9993E364706816ABA3E25717850C26C9CD0D89D";
  EXPECT_EQ(h(der(*d)), "3021300906052B0E03021A05000414" + digest);
  d->setUseAlgorithmParameters(0);
  EXPECT_EQ(h(der(*d)), "301F300706052B0E03021A0414" + digest);
  EXPECT_EQ(d->getUseAlgorithmParameters(), 0);

  DigestInfo back;
  ASSERT_TRUE(decode(back, unhex("3021300906052B0E03021A05000414" + digest)));
  EXPECT_TRUE(back.isEqual(d.get()));
  EXPECT_EQ(back.getUseAlgorithmParameters(), 0xFF);

  // Equal bytes under different algorithms are equal; a prefix is not.
  MD5 md5;
  std::unique_ptr<DigestInfo> m(md5.digest(reinterpret_cast<const unsigned char*>("abc"), 3));
  DigestInfo prefix;
  ASSERT_TRUE(decode(prefix, unhex("3019300906052B0E03021A0500040C" + digest.substr(0, 24))));
  EXPECT_FALSE(prefix.isEqual(d.get()));
  EXPECT_FALSE(m->isEqual(d.get()));
  DigestInfo e1, e2;
  EXPECT_TRUE(e1.isEqual(&e2));
  DigestInfo bad;
  EXPECT_FALSE(decode(bad, unhex("3021300906052B0E03021A05000314" + digest)));
  std::unique_ptr<DigestInfo> c(d->clone());
  EXPECT_TRUE(c->isEqual(d.get()));
}

TEST(CryptoValues, SignatureForms) {
  const Bytes sig = unhex("0102030405");
  Signature s(sig.data(), 5);
  EXPECT_EQ(h(der(s)), "0306000102030405");
  for (const char* empty : {"030100", "0500"}) {
    Signature e(sig.data(), 5);
    ASSERT_TRUE(decode(e, unhex(empty))) << empty;
    EXPECT_EQ(e.getLength(), 0u);
    EXPECT_EQ(e.getSign(), nullptr);
  }
  Signature bad;
  EXPECT_FALSE(decode(bad, unhex("0403000102")));
  Signature none(nullptr, 9);
  EXPECT_EQ(none.getLength(), 0u);
  EXPECT_EQ(h(der(none)), "030100");
}

}  // namespace
