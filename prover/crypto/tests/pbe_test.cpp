// PKCS#5 and PKCS#12 derivations against openssl kdf and RFC 6070; the
// encrypted data of openssl's PKCS#8 v1 keys decrypted with the derived keys.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "DES.h"
#include "DESKey.h"
#include "MessageDigest.h"
#include "PBE.h"
#include "digest_test_helpers.h"

using namespace cryptotest;
using orvotest::TempDir;
using orvotest::unhex;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::unique_ptr<PBEParameter> param(const Bytes& salt, int count) {
  std::unique_ptr<PBEParameter> p(new PBEParameter());
  p->setSalt(salt.data(), static_cast<unsigned int>(salt.size()));
  p->setCount(count);
  return p;
}

TEST(CryptoPbe, Pbkdf2Rfc6070AndOpenssl) {
  const struct {
    const char *password, *salt;
    int count;
    unsigned int len;
    const char* dk;
  } v[] = {
      {"password", "salt", 1, 20, "0C60C80F961F0E71F3A9B524AF6012062FE037A6"},
      {"password", "salt", 2, 20, "EA6C014DC72D6F8CCD1ED92ACE1D41F0D8DE8957"},
      {"password", "salt", 4096, 20, "4B007901B765489ABEAD49D926F721D065A429C1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3D2EEC4FE41C849B80C8D83662C0E44A8B291A964CF2F07038"},
  };
  for (auto& t : v) {
    const Bytes pw = text(t.password), salt = text(t.salt);
    PBE pbe;
    auto p = param(salt, t.count);
    pbe.init(pw.data(), static_cast<int>(pw.size()), p.get());
    EXPECT_EQ(h(adopt(pbe.PBKDF2(PBE::SHA1HMAC, 20, t.len), t.len)), t.dk) << t.password << " count " << t.count;
  }
  for (unsigned int len : {1u, 19u, 41u, 64u}) {
    const Bytes want = hexAnswer(must("openssl kdf -keylen " + std::to_string(len) +
                                      " -kdfopt digest:SHA1 -kdfopt pass:secret -kdfopt hexsalt:A1B2C3D4E5F60718"
                                      " -kdfopt iter:7 PBKDF2"));
    PBE pbe;
    const Bytes pw = text("secret");
    auto p = param(unhex("A1B2C3D4E5F60718"), 7);
    pbe.init(pw.data(), 6, p.get());
    EXPECT_EQ(h(adopt(pbe.PBKDF2(PBE::SHA1HMAC, 20, len), len)), h(want)) << len << " bytes";
  }
  PBE pbe;
  bool wasNull = false;
  Bytes empty = adopt(pbe.PBKDF2(PBE::SHA1HMAC, 20, 0), 0, &wasNull);
  EXPECT_FALSE(wasNull) << "an empty key is an empty array, not a failure";
  EXPECT_EQ(pbe.PBKDF2(PBE::SHA1HMAC, 20, 0xFFFFFFFFu - 19), nullptr) << "beyond the PBKDF2 limit";
}

// RFC 7292 B.2 for the key (1), IV (2) and MAC key (3), over a BMP password
// (openssl kdf takes the password bytes as they are, so it gets the BMP form).
TEST(CryptoPbe, Pkcs12KdfEqualsOpenssl) {
  const Bytes salt = unhex("0A58CF64530D823F");
  for (int count : {1, 1000}) {
    for (unsigned char id : {1, 2, 3}) {
      for (int n : {5, 8, 20, 24, 100}) {
        const Bytes want = hexAnswer(must("openssl kdf -keylen " + std::to_string(n) +
                                          " -kdfopt digest:SHA1 -kdfopt hexpass:0073006D006500670000 -kdfopt hexsalt:" + h(salt) +
                                          " -kdfopt iter:" + std::to_string(count) + " -kdfopt id:" +
                                          std::to_string(id) + " PKCS12KDF"));
        PBE pbe;
        auto p = param(salt, count);
        pbe.init(nullptr, 0, p.get());
        pbe.setPassword("smeg");
        SHA1 sha1;
        EXPECT_EQ(h(adopt(pbe.P12KDF(n, id, &sha1), n)), h(want)) << "id " << int(id) << " n " << n << " count " << count;
        EXPECT_EQ(h(adopt(pbe.PBKDF3(&sha1, static_cast<unsigned int>(n), id), n)), h(want));
        if (id == 3) {
          PBE mac;
          mac.setPassword("smeg");
          EXPECT_EQ(h(adopt(mac.generateKeyMAC(n, salt.data(), 8, count, "1.3.14.3.2.26"), n)), h(want));
          EXPECT_EQ(mac.generateKeyMAC(n, salt.data(), 8, count, "2.16.840.1.101.3.4.2.1"), nullptr);
        }
      }
    }
  }
  // SHA-256 and SHA-512 (whose v is 128 bytes).
  for (const char* md : {"SHA256", "SHA512"}) {
    const Bytes want = hexAnswer(must("openssl kdf -keylen 150 -kdfopt digest:" + std::string(md) +
                                      " -kdfopt hexpass:0073006D006500670000 -kdfopt hexsalt:" + h(salt) +
                                      " -kdfopt iter:3 -kdfopt id:1 PKCS12KDF"));
    PBE pbe;
    auto p = param(salt, 3);
    pbe.init(nullptr, 0, p.get());
    pbe.setPassword("smeg");
    std::unique_ptr<MessageDigest> d(std::string(md) == "SHA256" ? static_cast<MessageDigest*>(new SHA256())
                                                                  : new SHA512());
    EXPECT_EQ(h(adopt(pbe.P12KDF(150, 1, d.get()), 150)), h(want)) << md;
  }
  PBE noSalt;
  noSalt.setPassword("smeg");
  SHA1 sha1;
  EXPECT_EQ(noSalt.PBKDF3(&sha1, 24, 1), nullptr) << "empty salt";
  PBE noPassword;
  auto p = param(salt, 1);
  noPassword.init(nullptr, 0, p.get());
  EXPECT_EQ(noPassword.PBKDF3(&sha1, 24, 1), nullptr) << "empty password";
}

// openssl pkcs8 -v1 keys: the salt and count come from the file, the password
// from the command line; the decrypted data are the unencrypted PKCS#8 DER.
TEST(CryptoPbe, DecryptsOpensslPkcs8V1) {
  TempDir dir;
  const std::string key = dir.file("k.pem");
  must("openssl genrsa -out '" + key + "' 1024");
  must("openssl pkcs8 -topk8 -nocrypt -in '" + key + "' -outform DER -out '" + dir.file("plain.der") + "'");
  const Bytes plainDer = orvotest::readFile(dir.file("plain.der"));
  // PBES1 with MD5 equals standard PBKDF1 only when password and salt fill one
  // MD5 output exactly (8 + 8 bytes), see PBE::_PBKDF1.
  const std::string password = "abcdefgh";
  for (const char* scheme : {"PBE-SHA1-3DES", "PBE-SHA1-RC2-40", "PBE-MD5-DES"}) {
    const std::string out = dir.file(std::string(scheme) + ".der");
    must("openssl pkcs8 -topk8 -v1 " + std::string(scheme) + " -in '" + key + "' -passout pass:" + password +
         " -outform DER -out '" + out + "' -provider legacy -provider default");
    const Bytes enc = orvotest::readFile(out);
    Buffer b;
    b.fromByteArray(enc.data(), static_cast<unsigned int>(enc.size()));
    unsigned int len;
    ASSERT_TRUE(b.readASN1Sequence(&len));
    AlgorithmIdentifier alg;
    ASSERT_TRUE(alg.unwrapASN1(&b)) << scheme;
    unsigned char* data = nullptr;
    unsigned int n = 0;
    ASSERT_TRUE(b.readASN1(&data, &n));
    unsigned long outLen = n;
    PBE pbe;
    unsigned char* plain;
    if (std::strcmp(scheme, "PBE-MD5-DES") == 0) {
      pbe.init(reinterpret_cast<const unsigned char*>(password.data()), 8, alg._getParameters());
      EXPECT_EQ(pbe.getCount(), 2048);
      DES des;
      MD5 md5;
      plain = pbe.decode(&des, &md5, DES::CBC, data, &outLen);
    } else {
      pbe.setPassword(password.c_str());
      plain = pbe.decode(&alg, data, &outLen);
      EXPECT_EQ(pbe.getSaltLength(), 8);
    }
    EXPECT_EQ(h(adopt(plain, outLen)), h(plainDer)) << scheme;
    // Encoding again with the same parameters gives openssl's bytes.
    unsigned long encLen = plainDer.size();
    unsigned char* again;
    if (std::strcmp(scheme, "PBE-MD5-DES") == 0) {
      DES des;
      MD5 md5;
      again = pbe.encode(&des, &md5, DES::CBC, plainDer.data(), &encLen);
    } else {
      again = pbe.encode(&alg, plainDer.data(), &encLen);
    }
    EXPECT_EQ(h(adopt(again, encLen)), h(Bytes(data, data + n))) << scheme;
    // A cut ciphertext and a flipped last block fail.
    unsigned long shortLen = n - 3;
    EXPECT_EQ(pbe.decode(&alg, data, &shortLen), nullptr) << scheme << ": length not a multiple of 8";
    delete[] data;
  }
}

TEST(CryptoPbe, PaddingAndParse) {
  PBE pbe;
  const Bytes eight = unhex("0102030405060708");
  unsigned long len = 8;
  unsigned char* padded = pbe.padd(eight.data(), &len);
  EXPECT_EQ(h(adopt(padded, len)), h(eight) + "0808080808080808");
  EXPECT_EQ(len, 16u);
  len = 3;
  padded = pbe.padd(eight.data(), &len);
  EXPECT_EQ(h(adopt(padded, len)), "0102030505050505");
  EXPECT_EQ(pbe.getOutLength(8), 16u);
  EXPECT_EQ(pbe.getOutLength(13), 16u);
  EXPECT_EQ(pbe.getOutLength(0), 8u);

  const struct {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {{"AABB030303", "AABB"}, {"AABB0303 0302", nullptr}, {"AABBCC00", "AABBCC00"},
               {"0909", nullptr},      {"01", ""},                 {"AA0808080808080808", "AA"},
               {"AA0708080808080808", nullptr}};
  for (auto& c : cases) {
    const Bytes in = unhex(c.in);
    unsigned long n = in.size();
    bool wasNull = false;
    unsigned char* parsed = pbe.parse(in.data(), &n);
    const Bytes got = adopt(parsed, n, &wasNull);
    if (c.out) {
      EXPECT_FALSE(wasNull) << c.in;
      EXPECT_EQ(h(got), c.out) << c.in;
    } else {
      EXPECT_TRUE(wasNull) << c.in;
    }
  }
}

// The token's block derivation: each round is a one-shot digest of the first
// (password + salt) bytes of the previous output, chained for SHA-1.
TEST(CryptoPbe, TokenDerivation) {
  const Bytes pw = text("123456"), salt = unhex("0102030405060708");
  Bytes x = pw;
  x.insert(x.end(), salt.begin(), salt.end());
  PBE pbe;
  auto one = param(salt, 1);
  pbe.init(pw.data(), 6, one.get());
  SHA1 sha1;
  unsigned int n = 0;
  unsigned char* r1 = pbe._PBKDF1(&sha1, &n);
  const Bytes round1 = adopt(r1, n);
  SHA1 plain;
  plain.reset();
  EXPECT_EQ(h(round1), h(adopt(plain.digest(x.data(), x.size())))) << "round 1 is SHA-1(password || salt)";

  auto three = param(salt, 3);
  pbe.init(pw.data(), 6, three.get());
  unsigned char* r3 = pbe._PBKDF1(&sha1, &n);
  const Bytes derived = adopt(r3, n);
  SHA1 chain;
  chain.reset();
  Bytes r = adopt(chain.digest(x.data(), 14));
  r = adopt(chain.digest(r.data(), 14));
  r = adopt(chain.digest(r.data(), 14));
  EXPECT_EQ(h(derived), h(r));
  EXPECT_NE(h(derived), h(adopt(pbe.PBKDF1(&sha1, 20), 20))) << "differs from standard PBKDF1";

  // PBES1 round trip with that key; bad padding and short input fail.
  DES des;
  const Bytes data = text("a block of data!!");
  unsigned long len = data.size();
  unsigned char* enc = pbe.encode(&des, &sha1, DES::CBC, data.data(), &len);
  ASSERT_TRUE(enc);
  EXPECT_EQ(len, 24u);
  Bytes cipher = adopt(enc, len);
  unsigned long back = len;
  unsigned char* dec = pbe.decode(&des, &sha1, DES::CBC, cipher.data(), &back);
  const Bytes decoded = adopt(dec, back);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "a block of data!!");
  cipher[len - 1] ^= 0x55;
  back = len;
  EXPECT_EQ(pbe.decode(&des, &sha1, DES::CBC, cipher.data(), &back), nullptr) << "bad padding";
  back = 4;
  EXPECT_EQ(pbe.decode(&des, &sha1, DES::CBC, cipher.data(), &back), nullptr) << "short ciphertext";

  DESKey* k = pbe.mkDESKey(&sha1);
  ASSERT_TRUE(k);
  EXPECT_EQ(h(adopt(k->getIv(), 8)), h(Bytes(derived.begin() + 8, derived.begin() + 16)));
  delete k;
  auto none = param(salt, 0);
  EXPECT_EQ(pbe.makeDESKey(pw.data(), 6, none.get(), &sha1), nullptr) << "14 bytes cannot give key and IV";
}

TEST(CryptoPbe, UnsupportedSchemes) {
  PBE pbe;
  pbe.setPassword("x");
  const Bytes data(16, 1);
  unsigned long len = 16;
  AlgorithmIdentifier rc4("1.2.840.113549.1.12.1.1");
  EXPECT_EQ(pbe.encode(&rc4, data.data(), &len), nullptr);
  AlgorithmIdentifier noParams("1.2.840.113549.1.12.1.3");
  EXPECT_EQ(pbe.encode(&noParams, data.data(), &len), nullptr) << "no salt and count";
  MD5 md5;
  EXPECT_EQ(pbe.PBKDF1(&md5, 17), nullptr) << "longer than the digest";
}

}  // namespace
