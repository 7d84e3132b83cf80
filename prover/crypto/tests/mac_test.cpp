// HMAC against openssl mac and the RFC 2202, 2286 and 4231 vectors; the RFC 4211
// password-based key; CBC-MAC.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AlgorithmIdentifier.h"

#include "AlgorithmParameter.h"
#include "DES.h"
#include "DESKey.h"
#include "HMAC.h"
#include "MAC.h"
#include "MessageDigest.h"
#include "RC2.h"
#include "RC2Key.h"
#include "digest_test_helpers.h"

using namespace cryptotest;
using orvotest::TempDir;
using orvotest::unhex;

namespace {

// The factory gives each use an engine of its own, since an engine carries hash state from call to
// call. The caller owns the result.
struct Algo {
  const char* name;  // openssl digest name
  MessageDigest* (*make)();
};
const Algo ALGOS[] = {
    {"MD5", [] { return static_cast<MessageDigest*>(new MD5()); }},
    {"SHA1", [] { return static_cast<MessageDigest*>(new SHA1()); }},
    {"RIPEMD160", [] { return static_cast<MessageDigest*>(new RIPEMD160()); }},
    {"SHA256", [] { return static_cast<MessageDigest*>(new SHA256()); }},
    {"SHA384", [] { return static_cast<MessageDigest*>(new SHA384()); }},
    {"SHA512", [] { return static_cast<MessageDigest*>(new SHA512()); }},
};

// The step 29 is odd, so the values repeat only after 256 bytes and a swapped or skipped block
// changes the input. Different seeds keep key and data apart.
Bytes bytes(size_t n, unsigned char seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 29);
  return b;
}

// The digest stays the caller's: tests pass stack objects and unique_ptr contents, so HMAC must
// not delete it. The RFC test also passes the same engine twice, so one calculation must not
// affect the next.
Bytes hmac(MessageDigest* d, const Bytes& key, const Bytes& data) {
  HMAC mac;
  mac.setDigester(d);
  mac.setSecret(key.data(), static_cast<unsigned int>(key.size()));
  mac.reset();
  return adopt(mac.calculate(data.data(), static_cast<unsigned int>(data.size())));
}

// The terminating zero is left out, as the RFC messages do not contain it.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Keys below, at and above both block sizes (64 and 128 bytes): SHA-384 and
// SHA-512 pad to 128 bytes, as RFC 4231 says.
TEST(CryptoMac, HmacEqualsOpensslMac) {
  TempDir dir;
  // Keys of 80, 100 and 128 bytes are hashed first for the digests with 64-byte blocks but only
  // padded for SHA-384 and SHA-512. Those of 131 and 200 bytes are hashed for all six.
  for (size_t keyLen : {1u, 20u, 64u, 80u, 100u, 128u, 131u, 200u}) {
    const Bytes key = bytes(keyLen, 3);
    for (size_t dataLen : {0u, 50u, 1000u}) {
      const Bytes data = bytes(dataLen, 101);
      orvotest::writeFile(dir.file("d"), data);
      for (const Algo& a : ALGOS) {
        // The key goes to openssl as hex because its bytes are arbitrary and could not be passed
        // literally on a shell command line.
        const Bytes want = hexAnswer(must("openssl mac -digest " + std::string(a.name) + " -macopt hexkey:" + h(key) +
                                          " -in '" + dir.file("d") + "' HMAC"));
        std::unique_ptr<MessageDigest> d(a.make());
        EXPECT_EQ(h(hmac(d.get(), key, data)), h(want))
            << "HMAC-" << a.name << ", key " << keyLen << " bytes, data " << dataLen;
      }
    }
  }
}

TEST(CryptoMac, RfcVectors) {
  // The keys of 80 and 131 bytes just exceed the blocks of 64 and 128 bytes, so they take the path
  // that hashes the key first.
  const Bytes k0b20(20, 0x0b), k0b16(16, 0x0b), kaa80(80, 0xaa), kaa131(131, 0xaa);
  const Bytes hiThere = text("Hi There");
  const Bytes large = text("Test Using Larger Than Block-Size Key - Hash Key First");
  MD5 md5;
  SHA1 sha1;
  RIPEMD160 rmd;
  SHA256 sha256;
  SHA384 sha384;
  SHA512 sha512;
  // RFC 2202 cases 1 and 6, RFC 2286 case 1.
  EXPECT_EQ(h(hmac(&md5, k0b16, hiThere)), "9294727A3638BB1C13F48EF8158BFC9D");
  EXPECT_EQ(h(hmac(&sha1, k0b20, hiThere)), "B617318655057264E28BC0B6FB378C8EF146BE00");
  EXPECT_EQ(h(hmac(&md5, kaa80, large)), "6B1AB7FE4BD7BF8F0B62E6CE61B9D0CD");
  EXPECT_EQ(h(hmac(&sha1, kaa80, large)), "AA4AE5E15272D00E95705637CE8A3B55ED402112");
  EXPECT_EQ(h(hmac(&rmd, k0b20, hiThere)), "24CB4BD67D20FC1A5D2ED7732DCC39377F0A5668");
  // RFC 4231 cases 1 and 6.
  EXPECT_EQ(h(hmac(&sha256, k0b20, hiThere)), "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7");
  EXPECT_EQ(h(hmac(&sha384, k0b20, hiThere)),
            "AFD03944D84895626B0825F4AB46907F15F9DADBE4101EC682AA034C7CEBC59CFAEA9EA9076EDE7F4AF152E8B2FA9CB6");
  EXPECT_EQ(h(hmac(&sha512, k0b20, hiThere)),
            "87AA7CDEA5EF619D4FF0B4241A1D6CB02379F4E2CE4EC2787AD0B30545E17CDEDAA833B7D6B8A702038B274EAEA3F4E4"
            "BE9D914EEB61F1702E696C203A126854");
  EXPECT_EQ(h(hmac(&sha512, kaa131, large)),
            "80B24263C7C1A3EBB71493C1DD7BE8B49B46D1F41B4AEEC1121B013783F8F3526B56D037E05F2598BD0FD2215D6A1E52"
            "95E64F73F63F0AEC8B915A985D786598");
}

// An 80-byte secret exceeds SHA-1's 64-byte block, and after the first calculation the object
// holds its 20-byte hash instead. The second calculation must use that hash as it stands: hashing
// it again would change the MAC.
TEST(CryptoMac, LongSecretIsHashedForGood) {
  SHA1 sha1;
  HMAC mac;
  mac.setDigester(&sha1);
  const Bytes key(80, 0xaa);
  mac.setSecret(key.data(), 80);
  const Bytes data = text("abc");
  const Bytes first = adopt(mac.calculate(data.data(), 3));
  EXPECT_EQ(mac.getPBMLenght(), 20u);
  // This has to stop the test on failure, because the comparison below reads 20 bytes through the
  // raw pointer.
  ASSERT_EQ(mac._getSecretLen(), 20u);
  SHA1 check;
  check.reset();
  EXPECT_EQ(h(Bytes(mac._getSecret(), mac._getSecret() + 20)), h(adopt(check.digest(key.data(), 80))));
  EXPECT_EQ(h(adopt(mac.calculate(data.data(), 3))), h(first));
}

TEST(CryptoMac, UpdateInPieces) {
  for (const Algo& a : ALGOS) {
    std::unique_ptr<MessageDigest> d(a.make());
    // The key is longer than either block size, so resetting must also work with a secret that has
    // been hashed.
    const Bytes key = bytes(140, 9), data = bytes(300, 1);
    HMAC mac;
    mac.setDigester(d.get());
    mac.setSecret(key.data(), static_cast<unsigned int>(key.size()));
    const Bytes whole = adopt(mac.calculate(data.data(), 300));
    mac.reset();
    // The pieces add up to 300 bytes (1 + 130 + 169). The single byte leaves a partly filled
    // block, and the second piece then runs across block edges of both sizes.
    mac.update(data.data(), 1);
    mac.update(data.data() + 1, 130);
    mac.update(data.data() + 131, 169);
    EXPECT_EQ(h(adopt(mac.final())), h(whole)) << a.name;
    // Without reset the next message continues after the previous inner digest.
    mac.update(data.data(), 300);
    EXPECT_NE(h(adopt(mac.final())), h(whole)) << a.name;
    // Only a reset makes the same message give the same MAC again, so a caller that reuses the
    // object must reset it between messages.
    mac.reset();
    mac.update(data.data(), 300);
    EXPECT_EQ(h(adopt(mac.final())), h(whole)) << a.name;
  }
}

// RFC 4211 4.4: the key is the one-way function applied count times to
// password || salt.
TEST(CryptoMac, PasswordBasedKey) {
  SHA1 sha1;
  const Bytes salt = unhex("0102030405060708"), password = text("0123456789");
  PBMParameter p;
  p.setSalt(salt.data(), 8);
  p.setOwf("1.3.14.3.2.26");
  p.setMac("1.3.6.1.5.5.8.1.2");
  Bytes joined = password;
  // The salt comes after the password; the other order would derive a different key.
  joined.insert(joined.end(), salt.begin(), salt.end());
  SHA1 check;
  check.reset();
  const Bytes once = adopt(check.digest(joined.data(), joined.size()));
  // The SHA engines' one-shot digest continues from the state they hold, so without this reset the
  // second round would not be a plain SHA-1 of the first.
  check.reset();
  const Bytes twice = adopt(check.digest(once.data(), once.size()));
  // A count of 1 gives SHA-1(password || salt) and a count of 2 hashes that once more. With 0
  // nothing is derived: the password itself becomes the secret and the salt plays no part.
  const struct {
    int count;
    Bytes secret;
  } cases[] = {{1, once}, {2, twice}, {0, password}};
  for (auto& c : cases) {
    p.setIterationCount(c.count);
    HMAC mac;
    // The parameters go in before the password, since setPassword() derives the secret from the
    // salt and count already held.
    PBMParameter* kept = mac.setParameters(&sha1, &p);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->getIterationCount(), c.count);
    mac.setPassword(password.data(), static_cast<unsigned int>(password.size()));
    EXPECT_EQ(h(Bytes(mac._getSecret(), mac._getSecret() + mac._getSecretLen())), h(c.secret)) << "count " << c.count;
    AlgorithmIdentifier* macAlg = mac.getAlgorithm();
    EXPECT_TRUE(macAlg);
    delete macAlg;
    // Once derived, the secret works as an ordinary HMAC key, so a plain HMAC over the same data
    // must agree.
    EXPECT_EQ(h(adopt(mac.calculate(salt.data(), 8))), h(hmac(&sha1, c.secret, salt)));
  }
}

// CBC-MAC: the first n bytes of the last whole cipher block.
TEST(CryptoMac, CbcMac) {
  TempDir dir;
  const Bytes zeroIv(8, 0), k = unhex("88BCA90E90875A7F0F79C384627BAFB2"), data = bytes(20, 5);
  RC2Key key;
  key.setKey(k.data(), 16);
  key.setEffectiveKeyBits(128);
  key.setIV(zeroIv.data());
  RC2 rc2;
  MAC mac;
  mac.setCipher(&rc2);
  mac.init(&key, 4);
  EXPECT_EQ(mac.getMACLenght(), 4u);
  // The expected value comes from encrypting 16 bytes directly: two 8-byte blocks, of which the
  // last starts at offset 8. A 4-byte MAC is then bytes 8 to 11.
  rc2.initEncode(&key, 2);
  const Bytes cbc = adopt(rc2.encode(data.data(), 16), 16);
  // The MAC shares this cipher object, which has just been used for the encryption above, so it is
  // initialised again before use.
  mac.init(&key, 4);
  EXPECT_EQ(h(adopt(mac.getMAC(data.data(), 16), 4)), h(Bytes(cbc.begin() + 8, cbc.begin() + 12)));
  // 20 bytes: the block that ends at byte 16.
  EXPECT_EQ(h(adopt(mac.getMAC(data.data(), 20), 4)), h(Bytes(cbc.begin() + 8, cbc.begin() + 12)));
  // The flag tells a null result from an empty array, which adopt() would both turn into an empty
  // vector.
  bool wasNull = false;
  adopt(mac.getMAC(data.data(), 7), 4, &wasNull);
  EXPECT_TRUE(wasNull) << "less than one block";

  const Bytes dk = unhex("0123456789ABCDEF");
  DESKey desKey(dk.data(), zeroIv.data());
  DES des;
  MAC desMac;
  desMac.setCipher(&des);
  desMac.init(&desKey, 8);
  // Only 16 bytes go to openssl because -nopad accepts whole blocks only. The MAC below gets all
  // 20 and must ignore the last four. Its length of 8 takes the entire last block.
  orvotest::writeFile(dir.file("d"), Bytes(data.begin(), data.begin() + 16));
  // OpenSSL 3 keeps single DES in its legacy provider, so both providers are named.
  must("openssl enc -des-cbc -nopad -K " + h(dk) + " -iv " + h(zeroIv) +
       " -provider legacy -provider default -in '" + dir.file("d") + "' -out '" + dir.file("e") + "'");
  const Bytes enc = orvotest::readFile(dir.file("e"));
  EXPECT_EQ(h(adopt(desMac.getMAC(data.data(), 20), 8)), h(Bytes(enc.begin() + 8, enc.end())));
  MAC none;
  EXPECT_EQ(none.getMAC(data.data(), 16), nullptr) << "no cipher";
}

}  // namespace
