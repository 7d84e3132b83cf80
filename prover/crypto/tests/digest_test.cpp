// The library's own hash engines against openssl dgst, on every path.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "AlgorithmIdentifier.h"
#include "DigestCore.h"
#include "MessageDigest.h"
#include "digest_test_helpers.h"

using namespace cryptotest;
using orvotest::TempDir;

namespace {

struct Algo {
  const char* name;     // openssl dgst option
  const char* oid;
  unsigned char mode;
  unsigned int length;
  MessageDigest* (*make)();
};

const Algo ALGOS[] = {
    {"md5", "1.2.840.113549.2.5", 2, 16, [] { return static_cast<MessageDigest*>(new MD5()); }},
    {"sha1", "1.3.14.3.2.26", 3, 20, [] { return static_cast<MessageDigest*>(new SHA1()); }},
    {"ripemd160", "1.3.36.3.2.1", 4, 20, [] { return static_cast<MessageDigest*>(new RIPEMD160()); }},
    {"sha256", "2.16.840.1.101.3.4.2.1", 5, 32, [] { return static_cast<MessageDigest*>(new SHA256()); }},
    {"sha384", "2.16.840.1.101.3.4.2.2", 6, 48, [] { return static_cast<MessageDigest*>(new SHA384()); }},
    {"sha512", "2.16.840.1.101.3.4.2.3", 7, 64, [] { return static_cast<MessageDigest*>(new SHA512()); }},
};

Bytes message(size_t n) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<unsigned char>(i * 131 + (i >> 8) + 7);
  return m;
}

// Each path of the engines: the SHA extensions and the highest vector level
// the processor offers, then every vector level without the extensions. A
// level this processor lacks is skipped.
struct ShaPath {
  const char* name;
  bool extensions;
  int level;
};
const ShaPath PATHS[] = {
    {"Extensions", true, digestcore::AVX512VL}, {"Avx512vl", false, digestcore::AVX512VL},
    {"Avx2", false, digestcore::AVX2},          {"AvxBmi2", false, digestcore::AVX_BMI2},
    {"Ssse3", false, digestcore::SSSE3},        {"PlainC", false, digestcore::PORTABLE},
};

void PrintTo(const ShaPath& p, std::ostream* os) { *os << p.name; }

class CryptoShaPath : public ::testing::TestWithParam<ShaPath> {
 protected:
  void SetUp() override {
    digestcore::allowSimd(true);
    digestcore::allowShaExtensions(GetParam().extensions);
    const int level = digestcore::limitSimd(GetParam().level);
    if (!GetParam().extensions && level != GetParam().level) GTEST_SKIP() << "this processor lacks the path";
  }
  void TearDown() override {
    digestcore::allowSimd(true);
    digestcore::allowShaExtensions(true);
  }
};

// Every length around the block and padding edges, 1 MiB, in one call, fed
// whole and fed in uneven pieces, against openssl dgst.
TEST_P(CryptoShaPath, EqualsOpensslDgst) {
  TempDir dir;
  // (255 to 385: one to three whole blocks of SHA-384/512 in one call.)
  const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 255, 256, 257, 383, 385, 1000, 1 << 20};
  for (size_t n : lengths) {
    const Bytes m = message(n);
    const std::string file = dir.file("m" + std::to_string(n));
    orvotest::writeFile(file, m);
    for (const Algo& a : ALGOS) {
      const Bytes want = hexAnswer(must("openssl dgst -" + std::string(a.name) + " -r '" + file + "' | cut -d' ' -f1"));
      ASSERT_EQ(want.size(), a.length) << a.name;
      std::unique_ptr<MessageDigest> d(a.make());

      d->reset();
      EXPECT_EQ(h(adopt(d->digest(m.data(), m.size()))), h(want)) << a.name << " digest of " << n << " bytes";

      d->reset();
      d->update(m.data(), m.size());
      EXPECT_EQ(h(adopt(d->final())), h(want)) << a.name << " update+final of " << n << " bytes";

      d->reset();
      const size_t pieces[] = {1, 3, 62, 65, 127, 7, 200};
      size_t at = 0;
      for (size_t i = 0; at < n; ++i) {
        const size_t len = std::min(pieces[i % 7], n - at);
        d->update(m.data() + at, len);
        d->update(m.data() + at, 0);
        at += len;
      }
      EXPECT_EQ(h(adopt(d->final())), h(want)) << a.name << " fed unevenly, " << n << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CryptoShaPath, ::testing::ValuesIn(PATHS),
                         [](const ::testing::TestParamInfo<ShaPath>& i) { return std::string(i.param.name); });

TEST(CryptoDigest, ResultCarriesAlgorithmAndLengths) {
  for (const Algo& a : ALGOS) {
    std::unique_ptr<MessageDigest> d(a.make());
    EXPECT_EQ(d->getMode(), a.mode) << a.name;
    EXPECT_EQ(d->getDigestLength(), a.length) << a.name;
    AlgorithmIdentifier* id = d->getAlgorithm();
    ASSERT_TRUE(id);
    char* oid = id->getAlgorithm();
    EXPECT_STREQ(oid, a.oid);
    delete[] oid;
    delete id;  // the engine keeps its own
    d->reset();
    DigestInfo* r = d->digest(reinterpret_cast<const unsigned char*>("abc"), 3);
    ASSERT_TRUE(r);
    char* rOid = r->getDigestAlgName();
    EXPECT_STREQ(rOid, a.oid) << a.name;
    EXPECT_EQ(r->getDigestLen(), a.length);
    delete[] rOid;
    delete r;
  }
}

// The fixed tables know neither SHA-384 nor SHA-512.
TEST(CryptoDigest, StaticLengthTables) {
  const struct {
    unsigned char mode;
    unsigned int len;
  } modes[] = {{2, 16}, {3, 20}, {4, 20}, {5, 32}, {6, 0}, {7, 0}, {12, 16}, {13, 20}, {14, 20}, {0, 0}, {99, 0}};
  for (auto m : modes) EXPECT_EQ(MessageDigest::getDigestLength(m.mode), m.len) << int(m.mode);
  const struct {
    const char* oid;
    unsigned int len;
  } oids[] = {{"1.2.840.113549.2.5", 16}, {"1.3.36.3.2.1", 20}, {"1.3.14.3.2.26", 20},
              {"2.16.840.1.101.3.4.2.1", 32}, {"2.16.840.1.101.3.4.2.2", 0}, {"2.16.840.1.101.3.4.2.3", 0},
              {"1.3.14.3.2.2", 0}};
  for (auto o : oids) EXPECT_EQ(MessageDigest::getDigestLength(o.oid), o.len) << o.oid;
}

// The SHA engines' one-shot digest continues from the chaining value they hold;
// MD5 and RIPEMD-160 start afresh. The password-based DES derivation relies on it.
TEST(CryptoDigest, OneShotChaining) {
  const Bytes m = message(30);
  for (const Algo& a : ALGOS) {
    std::unique_ptr<MessageDigest> d(a.make());
    d->reset();
    const Bytes first = adopt(d->digest(m.data(), m.size()));
    const Bytes second = adopt(d->digest(m.data(), m.size()));
    const bool sha = a.mode == 3 || a.mode >= 5;
    if (sha)
      EXPECT_NE(h(first), h(second)) << a.name << " must chain from the previous result";
    else
      EXPECT_EQ(h(first), h(second)) << a.name << " must restart";
  }
  // The chained SHA-1 result is SHA-1's compression of the padded data from the
  // first result as chaining value.
  SHA1 sha;
  sha.reset();
  const Bytes first = adopt(sha.digest(m.data(), m.size()));
  const Bytes second = adopt(sha.digest(m.data(), m.size()));
  uint32_t st[5];
  for (int i = 0; i < 5; ++i)
    st[i] = (uint32_t(first[4 * i]) << 24) | (uint32_t(first[4 * i + 1]) << 16) | (uint32_t(first[4 * i + 2]) << 8) |
            first[4 * i + 3];
  unsigned char block[64] = {0};
  std::copy(m.begin(), m.end(), block);
  block[30] = 0x80;
  block[63] = 30 * 8;
  digestcore::sha1Blocks(st, block, 1);
  Bytes expect;
  for (uint32_t w : st)
    for (int s = 24; s >= 0; s -= 8) expect.push_back(static_cast<unsigned char>(w >> s));
  EXPECT_EQ(h(second), h(expect));
}

// After final MD5 continues from an all-zero state unless it is reset.
TEST(CryptoDigest, Md5FinalClearsState) {
  MD5 md5;
  md5.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  delete md5.final();
  const Bytes afterFinal = adopt(md5.final());
  md5.reset();
  const Bytes fresh = adopt(md5.final());
  EXPECT_EQ(h(fresh), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_NE(h(afterFinal), h(fresh));
}

TEST(CryptoDigest, BaseClassDoesNothing) {
  MessageDigest base;
  EXPECT_EQ(base.final(), nullptr);
  EXPECT_EQ(base.digest(reinterpret_cast<const unsigned char*>("x"), 1), nullptr);
  EXPECT_EQ(base.getDigestLength(), 0u);
  EXPECT_EQ(base.getAlgorithm(), nullptr);
}

}  // namespace
