// Key generation, wrapping, unwrapping and derivation of the software token,
// and its random numbers; key material checked against OpenSSL.
// The library's headers come first: OpenSSL's x509.h declares a function SHA1
// that would hide the library's class of that name.
#include "CryptoDevice.h"
#include "TokenTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstring>
#include <functional>

using namespace tokentest;
using orvotest::hex;

namespace {

// The device hands its parameters to the token through structures of its own.
static_assert(sizeof(CK_PBE_PARAMS) == sizeof(CryptoDevicePBEParams), "PBE parameter layout");
// Equal sizes alone would not show that the fields line up, so the offsets of an early and of the
// last field are pinned as well.
static_assert(offsetof(CK_PBE_PARAMS, pPassword) == offsetof(CryptoDevicePBEParams, pPassword), "PBE layout");
static_assert(offsetof(CK_PBE_PARAMS, ulIteration) == offsetof(CryptoDevicePBEParams, ulIteration), "PBE layout");
// Sixteen is an 8-byte CK_ULONG plus the 8-byte IV. With a 4-byte CK_ULONG the sum would be 12 and
// the build would stop here.
static_assert(sizeof(CK_RC2_CBC_PARAMS) == sizeof(CryptoDeviceRC2CBCParams) && sizeof(CK_RC2_CBC_PARAMS) == 16,
              "RC2 parameter layout");

// The reference cipher the token's output is held against. A failed update or final step, such as
// bad padding on decryption, gives an empty result, which then shows up as a mismatch in the
// caller's comparison. The output has room for one extra block. For 24 bytes of DES3-CBC that hold
// 19 bytes of text, the update yields 16, the final step 3, and the result is cut to 19.
Bytes evp(const EVP_CIPHER* c, bool enc, const Bytes& key, const Bytes& iv, const Bytes& in, bool padding) {
  EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_CipherInit_ex(x, c, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc);
  EVP_CIPHER_CTX_set_padding(x, padding);
  bool ok = EVP_CipherUpdate(x, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(x, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(x);
  out.resize(ok ? n + m : 0);
  return out;
}

// DES key bytes compared without their parity bits.
Bytes noParity(Bytes b) {
  // The lowest bit of a DES key byte is its parity and does not affect the cipher, so 0x00 and
  // 0x01 come out equal here.
  for (auto& c : b) c &= 0xFE;
  return b;
}

// GoogleTest builds a new fixture for each test, so t and h start afresh, while the RSA key is
// made once for the whole suite because generating it is slow. Tests share that key and must leave
// it unchanged. SetUp opens the session on slot 0; tests that need the disk token open another on
// slot 1 after initDisk.
struct TokenKeysTest : ::testing::Test {
  static std::unique_ptr<RsaKey> rsa;
  Token t;
  CK_SESSION_HANDLE h = 0;
  static void SetUpTestSuite() { rsa = makeRsa(1024); }
  static void TearDownTestSuite() { rsa.reset(); }
  void SetUp() override { h = t.open(0); }

  // Passes the parameter length separately from the pointer, so that a test can announce a
  // structure shorter than it is and see it refused.
  CK_RV generate(CK_MECHANISM_TYPE m, Template& tm, CK_OBJECT_HANDLE* o, void* param = nullptr, CK_ULONG plen = 0) {
    CK_MECHANISM mech = {m, param, plen};
    return t.ki->C_GenerateKey(h, &mech, tm.data(), tm.size(), o);
  }
  // Creates a session key with the usage flags switched on, so that a refusal in a test comes from
  // the rule under test and not from a missing permission. Passing false for extractable gives a
  // key that C_WrapKey must turn down. If the creation fails, the test is marked failed and 0 is
  // returned.
  CK_OBJECT_HANDLE secret(CK_KEY_TYPE type, const Bytes& value, bool extractable = true) {
    Template s;
    s.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, type).bytes(CKA_VALUE, value);
    s.flag(CKA_WRAP, true).flag(CKA_UNWRAP, true).flag(CKA_ENCRYPT, true).flag(CKA_DECRYPT, true);
    s.flag(CKA_DERIVE, true).flag(CKA_EXTRACTABLE, extractable);
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(rv(t.ki->C_CreateObject(h, s.data(), s.size(), &o)), rv(CKR_OK));
    return o;
  }
  // Reads one attribute of up to 2048 bytes as raw bytes. A failure is recorded with EXPECT, since
  // ASSERT cannot be used in a function that returns a value, and an empty result lets the caller
  // go on.
  Bytes value(CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type = CKA_VALUE) {
    unsigned char buf[2048];
    CK_ATTRIBUTE a = {type, buf, sizeof buf};
    CK_RV r = t.ki->C_GetAttributeValue(h, o, &a, 1);
    EXPECT_EQ(rv(r), rv(CKR_OK)) << "attribute 0x" << std::hex << type;
    return r == CKR_OK ? Bytes(buf, buf + a.ulValueLen) : Bytes();
  }
  // True just for a single nonzero byte. An attribute of another size counts as false, and one
  // that cannot be read also fails the test inside value().
  bool flag(CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
    Bytes v = value(o, type);
    return v.size() == 1 && v[0];
  }
  // An empty search template matches every object the session can see. The array caps the count at
  // 40, so a test that compares counts must stay below that. The search is closed at the end
  // because a session holds one search at a time.
  CK_ULONG objectCount() {
    t.ki->C_FindObjectsInit(h, nullptr, 0);
    CK_OBJECT_HANDLE found[40];
    CK_ULONG n = 0;
    t.ki->C_FindObjects(h, found, 40, &n);
    t.ki->C_FindObjectsFinal(h);
    return n;
  }
  // Both C_WrapKey calls of the two-call rule.
  CK_RV wrap(CK_MECHANISM mech, CK_OBJECT_HANDLE wrapping, CK_OBJECT_HANDLE key, Bytes* out) {
    // The mechanism comes by value so that callers can write it in braces. The null buffer of the
    // first call asks for the length, and the second call fills a buffer of that size and may
    // lower n, hence the final resize.
    CK_ULONG n = 0;
    CK_RV r = t.ki->C_WrapKey(h, &mech, wrapping, key, nullptr, &n);
    // A refusal at the length query leaves the caller's buffer untouched.
    if (r != CKR_OK) return r;
    out->assign(n, 0);
    r = t.ki->C_WrapKey(h, &mech, wrapping, key, out->data(), &n);
    out->resize(n);
    return r;
  }
  CK_RV unwrap(CK_MECHANISM mech, CK_OBJECT_HANDLE unwrapping, const Bytes& wrapped, Template& tm,
               CK_OBJECT_HANDLE* o) {
    // The PKCS #11 signature takes a non-const pointer to the wrapped bytes, hence the cast.
    return t.ki->C_UnwrapKey(h, &mech, unwrapping, const_cast<unsigned char*>(wrapped.data()), wrapped.size(),
                             tm.data(), tm.size(), o);
  }
  // Puts one half of the shared key on the token: the public half may wrap, the private half may
  // unwrap.
  CK_OBJECT_HANDLE rsaObject(bool isPublic) {
    Template tm = isPublic ? publicKeyTemplate(*rsa) : privateKeyTemplate(*rsa);
    tm.flag(isPublic ? CKA_WRAP : CKA_UNWRAP, true);
    // The private half is itself exported under a DES3 key in a later test, so it has to be
    // extractable.
    if (!isPublic) tm.flag(CKA_SENSITIVE, false).flag(CKA_EXTRACTABLE, true);
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(rv(t.ki->C_CreateObject(h, tm.data(), tm.size(), &o)), rv(CKR_OK));
    return o;
  }
};
std::unique_ptr<RsaKey> TokenKeysTest::rsa;

TEST_F(TokenKeysTest, RandomBytesAndNoSeed) {
  // A known fill makes an untouched buffer recognisable. By chance 13 random bytes would equal the
  // fill, or another draw, once in 2^104 times.
  Bytes a(13, 0xA5), b(13, 0xA5);
  ASSERT_EQ(rv(t.ki->C_GenerateRandom(h, a.data(), a.size())), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_GenerateRandom(h, b.data(), b.size())), rv(CKR_OK));
  EXPECT_NE(hex(a), hex(Bytes(13, 0xA5))) << "13 bytes left as they were";
  EXPECT_NE(hex(a), hex(b)) << "two draws gave the same bytes";
  EXPECT_EQ(rv(t.ki->C_GenerateRandom(h, nullptr, 4)), rv(CKR_ARGUMENTS_BAD));
  EXPECT_EQ(rv(t.ki->C_SeedRandom(h, a.data(), a.size())), rv(CKR_RANDOM_SEED_NOT_SUPPORTED));
  // The null pointer is reported ahead of the general answer that seeding is not supported, so the
  // two calls give different codes.
  EXPECT_EQ(rv(t.ki->C_SeedRandom(h, nullptr, 0)), rv(CKR_ARGUMENTS_BAD));
  // The fixture has opened one session, h, and 3 is a handle that names no open session.
  EXPECT_EQ(rv(t.ki->C_GenerateRandom(3, a.data(), a.size())), rv(CKR_SESSION_CLOSED));
}

TEST_F(TokenKeysTest, GenerateKeyTemplateRules) {
  // The template is filled by a function because the cases differ in which attributes they set and
  // how.
  struct Case {
    const char* name;
    CK_MECHANISM_TYPE mech;
    std::function<void(Template&)> fill;
    CK_RV expected;
  };
  // Cases depart in one point from a request that would do; an empty template, for instance, is
  // enough for CKM_DES_KEY_GEN. That way the expected code names one reason. The 129 bytes are one
  // more than the 128 an RC2 key can have.
  const std::vector<Case> cases = {
      {"generic without CKA_VALUE_LEN", CKM_GENERIC_SECRET_KEY_GEN, [](Template&) {}, CKR_TEMPLATE_INCONSISTENT},
      {"CKA_VALUE given", CKM_DES_KEY_GEN, [](Template& x) { x.bytes(CKA_VALUE, Bytes(8, 1)); },
       CKR_TEMPLATE_INCONSISTENT},
      {"DES3 generation as CKK_DES", CKM_DES3_KEY_GEN, [](Template& x) { x.ulong(CKA_KEY_TYPE, CKK_DES); },
       CKR_TEMPLATE_INCONSISTENT},
      {"public-key class", CKM_DES_KEY_GEN, [](Template& x) { x.ulong(CKA_CLASS, CKO_PUBLIC_KEY); },
       CKR_TEMPLATE_INCONSISTENT},
      {"CKA_LOCAL given", CKM_DES_KEY_GEN, [](Template& x) { x.flag(CKA_LOCAL, true); }, CKR_ATTRIBUTE_READ_ONLY},
      {"RC2 without length", CKM_RC2_KEY_GEN, [](Template&) {}, CKR_TEMPLATE_INCONSISTENT},
      {"RC2 of 129 bytes", CKM_RC2_KEY_GEN, [](Template& x) { x.ulong(CKA_VALUE_LEN, 129); }, CKR_KEY_SIZE_RANGE},
      {"generic of 1 GiB", CKM_GENERIC_SECRET_KEY_GEN, [](Template& x) { x.ulong(CKA_VALUE_LEN, 1UL << 30); },
       CKR_KEY_SIZE_RANGE},
      {"no such mechanism", CKM_AES_KEY_GEN, [](Template&) {}, CKR_MECHANISM_INVALID},
      {"attribute a secret key lacks", CKM_DES_KEY_GEN, [](Template& x) { x.ulong(CKA_MODULUS_BITS, 1024); },
       CKR_ATTRIBUTE_TYPE_INVALID},
      {"token key on slot 0", CKM_DES_KEY_GEN, [](Template& x) { x.flag(CKA_TOKEN, true); }, CKR_TEMPLATE_INCONSISTENT},
  };
  // EXPECT with the case name lets the loop run through the whole table after a failure.
  for (const Case& c : cases) {
    Template tm;
    c.fill(tm);
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(rv(generate(c.mech, tm, &o)), rv(c.expected)) << c.name;
  }
  // None of the refusals left an object behind.
  EXPECT_EQ(objectCount(), 0u);
  Template empty;
  CK_MECHANISM m = {CKM_DES_KEY_GEN, nullptr, 0};
  EXPECT_EQ(rv(t.ki->C_GenerateKey(h, &m, empty.data(), 0, nullptr)), rv(CKR_ARGUMENTS_BAD));
  // The handle argument just has to be non-null here. The mechanism field serves because it is a
  // CK_ULONG like an object handle.
  EXPECT_EQ(rv(t.ki->C_GenerateKey(h, nullptr, empty.data(), 0, &m.mechanism)), rv(CKR_ARGUMENTS_BAD));
}

TEST_F(TokenKeysTest, GeneratedKeysAreLocalFixedAndUsable) {
  Template empty;
  CK_OBJECT_HANDLE des = 0;
  ASSERT_EQ(rv(generate(CKM_DES_KEY_GEN, empty, &des)), rv(CKR_OK));
  EXPECT_TRUE(flag(des, CKA_LOCAL));
  // A generated secret key is fixed unless its template asks for CKA_MODIFIABLE. The same label is
  // refused here and accepted further down for a key generated with that flag.
  EXPECT_FALSE(flag(des, CKA_MODIFIABLE));
  Template label;
  label.text(CKA_LABEL, "x");
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, des, label.data(), label.size())), rv(CKR_ATTRIBUTE_READ_ONLY));
  Bytes v = value(des);
  ASSERT_EQ(v.size(), 8u);
  // DES parity asks for an odd number of set bits per byte: 0x01 passes with one bit, 0x03 fails
  // with two.
  for (unsigned char c : v) EXPECT_EQ(__builtin_popcount(c) % 2, 1) << "DES key byte without odd parity: " << hex(v);

  // Sizes of each generator, and two keys are never the same.
  struct Size {
    CK_MECHANISM_TYPE mech;
    CK_ULONG valueLen;
    size_t expected;
  };
  // A valueLen of 0 means that CKA_VALUE_LEN is left out, since the DES types fix their own length
  // at 16 or 24 bytes. RC2 and generic keys take theirs from the template, here 13 and 40.
  for (Size c : {Size{CKM_DES2_KEY_GEN, 0, 16}, Size{CKM_DES3_KEY_GEN, 0, 24}, Size{CKM_RC2_KEY_GEN, 13, 13},
                 Size{CKM_GENERIC_SECRET_KEY_GEN, 40, 40}}) {
    Template tm;
    if (c.valueLen) tm.ulong(CKA_VALUE_LEN, c.valueLen);
    CK_OBJECT_HANDLE a = 0, b = 0;
    ASSERT_EQ(rv(generate(c.mech, tm, &a)), rv(CKR_OK)) << c.mech;
    ASSERT_EQ(rv(generate(c.mech, tm, &b)), rv(CKR_OK)) << c.mech;
    EXPECT_EQ(value(a).size(), c.expected) << c.mech;
    EXPECT_NE(hex(value(a)), hex(value(b))) << c.mech;
  }

  // A generated DES3 key encrypts on the token as OpenSSL does with its value.
  Template tm;
  tm.flag(CKA_ENCRYPT, true).flag(CKA_MODIFIABLE, true);
  CK_OBJECT_HANDLE k = 0;
  ASSERT_EQ(rv(generate(CKM_DES3_KEY_GEN, tm, &k)), rv(CKR_OK));
  EXPECT_TRUE(flag(k, CKA_MODIFIABLE));
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, k, label.data(), label.size())), rv(CKR_OK));
  Bytes iv = orvotest::unhex("0102030405060708"), plain(19, 0x33);
  CK_MECHANISM mech = {CKM_DES3_CBC_PAD, iv.data(), 8};
  ASSERT_EQ(rv(t.ki->C_EncryptInit(h, &mech, k)), rv(CKR_OK));
  // Goes in as the room in enc and comes back as the length written. The 19 bytes of text are
  // padded to 24.
  CK_ULONG n = 64;
  Bytes enc(64);
  ASSERT_EQ(rv(t.ki->C_Encrypt(h, plain.data(), plain.size(), enc.data(), &n)), rv(CKR_OK));
  enc.resize(n);
  EXPECT_EQ(hex(evp(EVP_des_ede3_cbc(), false, value(k), iv, enc, true)), hex(plain));
}

TEST_F(TokenKeysTest, PasswordBasedKeysEqualOpenssl) {
  const std::string password = "segreto";
  Bytes salt = orvotest::unhex("A1A2A3A4A5A6A7A8");
  // The PKCS #12 mechanisms take the password as BMPString with its two zero bytes.
  Bytes bmp;
  // A character becomes two bytes, high byte first, so "s" gives 00 73. The seven letters and the
  // closing zero pair make 16 bytes.
  for (char c : password) bmp.insert(bmp.end(), {0, static_cast<unsigned char>(c)});
  bmp.insert(bmp.end(), {0, 0});
  const int iterations = 2048;
  // The id selects what PKCS #12 derives from the same password and salt: 1 for the cipher key, 2
  // for the IV, 3 for the MAC key.
  auto p12 = [&](int id, int n) {
    Bytes out(n);
    PKCS12_key_gen_uni(bmp.data(), static_cast<int>(bmp.size()), salt.data(), static_cast<int>(salt.size()), id,
                       iterations, n, out.data(), EVP_sha1());
    return out;
  };
  // The parity field marks DES keys. OpenSSL's derivation returns raw bytes, while the token's key
  // may carry corrected parity bits, so these are compared with noParity on both sides.
  struct Case {
    CK_MECHANISM_TYPE mech;
    bool bmpPassword;
    Bytes key, iv;
    bool parity;
  };
  Bytes md5Key(8), md5Iv(8);
  // Key and IV are the two halves of one iterated MD5 digest, 8 + 8 of its 16 bytes, which is the
  // PKCS #5 derivation behind CKM_PBE_MD5_DES_CBC. This one takes the password as plain bytes, not
  // as BMPString.
  EVP_BytesToKey(EVP_des_cbc(), EVP_md5(), salt.data(), reinterpret_cast<const unsigned char*>(password.data()),
                 static_cast<int>(password.size()), iterations, md5Key.data(), md5Iv.data());
  const std::vector<Case> cases = {
      {CKM_PBE_SHA1_DES3_EDE_CBC, true, p12(1, 24), p12(2, 8), true},
      {CKM_PBE_SHA1_DES2_EDE_CBC, true, p12(1, 16), p12(2, 8), true},
      {CKM_PBE_SHA1_RC2_128_CBC, true, p12(1, 16), p12(2, 8), false},
      {CKM_PBE_SHA1_RC2_40_CBC, true, p12(1, 5), p12(2, 8), false},
      {CKM_PBA_SHA1_WITH_SHA1_HMAC, true, p12(3, 20), Bytes(), false},
      {CKM_PBE_MD5_DES_CBC, false, md5Key, md5Iv, true},
  };
  for (const Case& c : cases) {
    // Mixing bmp with a temporary makes the expression a temporary in either case. Binding it to a
    // const reference keeps it alive to the end of the loop body, which the raw pointer in p
    // depends on.
    const Bytes& pw = c.bmpPassword ? bmp : Bytes(password.begin(), password.end());
    // The token writes the derived IV into this buffer through the parameter structure. The HMAC
    // mechanism derives none, so its zeros must still be there afterwards.
    unsigned char iv[8] = {0};
    CK_PBE_PARAMS p = {iv, const_cast<unsigned char*>(pw.data()), pw.size(), salt.data(), salt.size(),
                       static_cast<CK_ULONG>(iterations)};
    Template tm;
    CK_OBJECT_HANDLE o = 0;
    ASSERT_EQ(rv(generate(c.mech, tm, &o, &p, sizeof p)), rv(CKR_OK)) << c.mech;
    Bytes v = value(o);
    EXPECT_EQ(hex(c.parity ? noParity(v) : v), hex(c.parity ? noParity(c.key) : c.key)) << "key of " << c.mech;
    EXPECT_EQ(hex(Bytes(iv, iv + 8)), hex(c.iv.empty() ? Bytes(8, 0) : c.iv)) << "IV of " << c.mech;
    EXPECT_TRUE(flag(o, CKA_LOCAL));
  }
  unsigned char iv[8];
  CK_PBE_PARAMS p = {iv, bmp.data(), bmp.size(), salt.data(), salt.size(), 1};
  Template wrongLen;
  // A SHA-1 HMAC key is 20 bytes long, so 16 contradicts the mechanism.
  wrongLen.ulong(CKA_VALUE_LEN, 16);
  CK_OBJECT_HANDLE o = 0;
  EXPECT_EQ(rv(generate(CKM_PBA_SHA1_WITH_SHA1_HMAC, wrongLen, &o, &p, sizeof p)), rv(CKR_TEMPLATE_INCONSISTENT));
  Template wrongType;
  wrongType.ulong(CKA_KEY_TYPE, CKK_DES2);
  EXPECT_EQ(rv(generate(CKM_PBE_SHA1_DES3_EDE_CBC, wrongType, &o, &p, sizeof p)), rv(CKR_TEMPLATE_INCONSISTENT));
  Template none;
  EXPECT_EQ(rv(generate(CKM_PBE_SHA1_DES3_EDE_CBC, none, &o, nullptr, 0)), rv(CKR_MECHANISM_PARAM_INVALID));
  // A parameter length 8 bytes short of the structure has to be refused even though the pointer
  // leads to a complete one.
  EXPECT_EQ(rv(generate(CKM_PBE_SHA1_DES3_EDE_CBC, none, &o, &p, sizeof p - 8)), rv(CKR_MECHANISM_PARAM_INVALID));
}

TEST_F(TokenKeysTest, Pbkdf2KeysEqualOpenssl) {
  const std::string password = "pass phrase";
  Bytes salt = orvotest::unhex("00112233445566778899");
  // Builds a valid parameter block except for the salt source, which the caller picks. Starting
  // from zeros leaves the fields that are not set here null. The structure points into salt and
  // password, so both must outlive it.
  auto params = [&](CK_ULONG source) {
    CK_PKCS5_PBKD2_PARAMS p = {};
    p.saltSource = source;
    p.pSaltSourceData = salt.data();
    p.ulSaltSourceDataLen = salt.size();
    p.iterations = 1000;
    p.prf = CKP_PKCS5_PBKD2_HMAC_SHA1;
    // This token reads the password from the two fields after the function.
    p.pPrfData = const_cast<char*>(password.data());
    p.ulPrfDataLen = password.size();
    return p;
  };
  auto expected = [&](int n) {
    Bytes out(n);
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), 1000, n, out.data());
    return out;
  };
  CK_PKCS5_PBKD2_PARAMS p = params(CKZ_SALT_SPECIFIED);
  // The lengths cross SHA-1's 20-byte output on purpose: 8 bytes come from one PBKDF2 block, while
  // 24 and 32 need a second one, of which 4 and 12 bytes are used.
  for (auto [type, n] : {std::pair<CK_ULONG, int>{CKK_DES3, 24}, {CKK_DES, 8}, {CKK_GENERIC_SECRET, 32}}) {
    Template tm;
    tm.ulong(CKA_KEY_TYPE, type);
    // The DES types imply their length, but a generic key has none of its own, and leaving it out
    // is refused at the end of this test.
    if (type == CKK_GENERIC_SECRET) tm.ulong(CKA_VALUE_LEN, 32);
    CK_OBJECT_HANDLE o = 0;
    ASSERT_EQ(rv(generate(CKM_PKCS5_PBKD2, tm, &o, &p, sizeof p)), rv(CKR_OK)) << type;
    Bytes v = value(o), e = expected(n);
    EXPECT_EQ(hex(type == CKK_GENERIC_SECRET ? v : noParity(v)), hex(type == CKK_GENERIC_SECRET ? e : noParity(e)));
  }
  CK_OBJECT_HANDLE o = 0;
  Template des;
  des.ulong(CKA_KEY_TYPE, CKK_DES);
  // A salt source other than CKZ_SALT_SPECIFIED is refused as a bad parameter, even with salt
  // bytes present.
  CK_PKCS5_PBKD2_PARAMS other = params(2);
  EXPECT_EQ(rv(generate(CKM_PKCS5_PBKD2, des, &o, &other, sizeof other)), rv(CKR_MECHANISM_PARAM_INVALID));
  CK_PKCS5_PBKD2_PARAMS noPassword = p;
  noPassword.pPrfData = nullptr;
  EXPECT_EQ(rv(generate(CKM_PKCS5_PBKD2, des, &o, &noPassword, sizeof p)), rv(CKR_MECHANISM_PARAM_INVALID));
  // The codes depend on the mechanism: a generic key without a length is incomplete here, but
  // inconsistent with CKM_GENERIC_SECRET_KEY_GEN. RC2 is turned down although its length is given.
  Template rc2, generic, untyped;
  rc2.ulong(CKA_KEY_TYPE, CKK_RC2).ulong(CKA_VALUE_LEN, 16);
  generic.ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
  EXPECT_EQ(rv(generate(CKM_PKCS5_PBKD2, rc2, &o, &p, sizeof p)), rv(CKR_DEVICE_ERROR));
  EXPECT_EQ(rv(generate(CKM_PKCS5_PBKD2, generic, &o, &p, sizeof p)), rv(CKR_TEMPLATE_INCOMPLETE));
  EXPECT_EQ(rv(generate(CKM_PKCS5_PBKD2, untyped, &o, &p, sizeof p)), rv(CKR_TEMPLATE_INCOMPLETE));
}

TEST_F(TokenKeysTest, TokenKeysComeBackInTheNextProcess) {
  // Token objects are refused on slot 0, so the test leaves the fixture's session and works on the
  // disk token in slot 1.
  t.ki->C_CloseSession(h);
  t.initDisk(1);
  h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  Template tm;
  tm.flag(CKA_TOKEN, true).text(CKA_LABEL, "rc2 on disk").ulong(CKA_VALUE_LEN, 11).flag(CKA_PRIVATE, true);
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(rv(generate(CKM_RC2_KEY_GEN, tm, &o)), rv(CKR_OK));
  // The value and, below, the modulus are read before the reopen, so that there is something to
  // compare the stored objects with.
  Bytes v = value(o);
  Template pub, prv;
  pub.ulong(CKA_MODULUS_BITS, 1024).flag(CKA_TOKEN, true).flag(CKA_VERIFY, true).text(CKA_LABEL, "gen");
  prv.flag(CKA_TOKEN, true).flag(CKA_SIGN, true).text(CKA_LABEL, "gen");
  CK_MECHANISM gen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE hPub = 0, hPriv = 0;
  ASSERT_EQ(rv(t.ki->C_GenerateKeyPair(h, &gen, pub.data(), pub.size(), prv.data(), prv.size(), &hPub, &hPriv)),
            rv(CKR_OK));
  Bytes modulus = value(hPub, CKA_MODULUS);

  // Stands for the end of one process and the start of the next. The session and the login do not
  // carry over, so both are made again before private objects are looked for.
  t.reopen();
  h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  Template find;
  find.ulong(CKA_CLASS, CKO_SECRET_KEY);
  ASSERT_EQ(rv(t.ki->C_FindObjectsInit(h, find.data(), find.size())), rv(CKR_OK));
  CK_OBJECT_HANDLE found[4];
  CK_ULONG n = 0;
  t.ki->C_FindObjects(h, found, 4, &n);
  // The search finds exactly the RC2 key: the key pair belongs to other classes, and the key on
  // disk must not appear twice.
  ASSERT_EQ(n, 1u);
  // The handle o from before the reopen is used again here and is expected to name the same key
  // still.
  EXPECT_EQ(hex(value(found[0], CKA_KEY_TYPE)), hex(value(o, CKA_KEY_TYPE)));
  EXPECT_EQ(hex(value(found[0])), hex(v));
  EXPECT_EQ(hex(value(found[0], CKA_LABEL)), hex(Bytes{'r', 'c', '2', ' ', 'o', 'n', ' ', 'd', 'i', 's', 'k'}));
  EXPECT_TRUE(flag(found[0], CKA_LOCAL));
  // The generating mechanism is not part of the image: known again only where
  // a local key has one way of being made.
  auto mechanismOf = [&](CK_OBJECT_HANDLE k) {
    CK_ULONG m = 0;
    CK_ATTRIBUTE a = {CKA_KEY_GEN_MECHANISM, &m, sizeof m};
    EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, k, &a, 1)), rv(CKR_OK));
    return m;
  };
  // A local RC2 key may come from CKM_RC2_KEY_GEN or from one of the password-based mechanisms,
  // which set CKA_LOCAL too, so the token cannot tell which. An RSA private key that is local can
  // only come from key pair generation, as checked below.
  EXPECT_EQ(mechanismOf(found[0]), CK_UNAVAILABLE_INFORMATION);
  // The key pair signs in the new process.
  Template pair;
  pair.ulong(CKA_CLASS, CKO_PRIVATE_KEY);
  t.ki->C_FindObjectsInit(h, pair.data(), pair.size());
  t.ki->C_FindObjects(h, found, 4, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(hex(value(found[0], CKA_MODULUS)), hex(modulus));
  EXPECT_EQ(mechanismOf(found[0]), CKM_RSA_PKCS_KEY_PAIR_GEN);
  CK_MECHANISM sign = {CKM_SHA1_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &sign, found[0])), rv(CKR_OK));
  unsigned char data[3] = {1, 2, 3}, sig[128];
  CK_ULONG sl = sizeof sig;
  EXPECT_EQ(rv(t.ki->C_Sign(h, data, 3, sig, &sl)), rv(CKR_OK));
  // A signature is as long as the modulus: 1024 bits are 128 bytes.
  EXPECT_EQ(sl, 128u);
}

TEST_F(TokenKeysTest, KeyPairRulesAndOpensslVerifies) {
  CK_MECHANISM gen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  struct Case {
    const char* name;
    CK_ULONG bits;
    Bytes exponent;
    CK_RV expected;
  };
  // Exponents are written with the high byte first: 01 00 00 is 65536, which is even, and 00 01 is
  // 1 behind a leading zero. An odd size such as 1023 is an invalid value, whereas 4096 is a
  // plausible size outside the token's range, so the codes differ.
  for (const Case& c : {Case{"1023 bits", 1023, {}, CKR_ATTRIBUTE_VALUE_INVALID},
                        Case{"even exponent", 1024, {0x01, 0x00, 0x00}, CKR_ATTRIBUTE_VALUE_INVALID},
                        Case{"exponent 1", 1024, {0x00, 0x01}, CKR_ATTRIBUTE_VALUE_INVALID},
                        Case{"4096 bits", 4096, {}, CKR_KEY_SIZE_RANGE}}) {
    Template pub, prv;
    pub.ulong(CKA_MODULUS_BITS, c.bits);
    // An empty exponent in the table means the attribute is left out and the token picks its
    // default, which shows up below as 01 00 01, or 65537.
    if (!c.exponent.empty()) pub.bytes(CKA_PUBLIC_EXPONENT, c.exponent);
    CK_OBJECT_HANDLE a = 0, b = 0;
    EXPECT_EQ(rv(t.ki->C_GenerateKeyPair(h, &gen, pub.data(), pub.size(), prv.data(), 0, &a, &b)), rv(c.expected))
        << c.name;
  }
  Template pub, prv, inconsistent;
  pub.ulong(CKA_MODULUS_BITS, 1024).flag(CKA_VERIFY, true);
  prv.flag(CKA_SIGN, true).flag(CKA_DECRYPT, true);
  // The private exponent is a result of the generation, so a template may not prescribe it.
  inconsistent.bytes(CKA_PRIVATE_EXPONENT, Bytes(8, 1));
  CK_OBJECT_HANDLE hPub = 0, hPriv = 0;
  EXPECT_EQ(rv(t.ki->C_GenerateKeyPair(h, &gen, pub.data(), pub.size(), inconsistent.data(), inconsistent.size(),
                                       &hPub, &hPriv)),
            rv(CKR_TEMPLATE_INCONSISTENT));
  CK_MECHANISM des = {CKM_DES_KEY_GEN, nullptr, 0};
  EXPECT_EQ(rv(t.ki->C_GenerateKeyPair(h, &des, pub.data(), pub.size(), prv.data(), prv.size(), &hPub, &hPriv)),
            rv(CKR_MECHANISM_INVALID));
  EXPECT_EQ(objectCount(), 0u);

  ASSERT_EQ(rv(t.ki->C_GenerateKeyPair(h, &gen, pub.data(), pub.size(), prv.data(), prv.size(), &hPub, &hPriv)),
            rv(CKR_OK));
  EXPECT_LT(hPriv, hPub) << "the private key takes the lower record";
  // The modulus must fill its 128 bytes, with no leading zero byte added or dropped.
  Bytes n = value(hPub, CKA_MODULUS), e = value(hPub, CKA_PUBLIC_EXPONENT);
  EXPECT_EQ(n.size(), 128u);
  EXPECT_EQ(hex(e), "01 00 01");
  EXPECT_EQ(hex(value(hPriv, CKA_MODULUS)), hex(n));
  EXPECT_TRUE(flag(hPub, CKA_LOCAL) && flag(hPriv, CKA_LOCAL));
  // Without CKA_PRIVATE in the templates the private key is private, the
  // public key public.
  EXPECT_TRUE(t.ki->objectRecord(hPriv).isPrivate);
  // Privacy is checked twice, in the token's own record and through the attribute a caller reads,
  // because the two must agree.
  EXPECT_FALSE(t.ki->objectRecord(hPub).isPrivate);
  EXPECT_TRUE(flag(hPriv, CKA_PRIVATE));
  EXPECT_FALSE(flag(hPub, CKA_PRIVATE));
  // Both halves are modifiable without being asked to be, unlike the secret keys of C_GenerateKey.
  EXPECT_TRUE(t.ki->objectRecord(hPub).modifiable && t.ki->objectRecord(hPriv).modifiable);

  // OpenSSL verifies a signature of the new key with its public half.
  Bytes data(100, 0x42);
  CK_MECHANISM sha = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &sha, hPriv)), rv(CKR_OK));
  Bytes sig(128);
  CK_ULONG sl = sig.size();
  ASSERT_EQ(rv(t.ki->C_Sign(h, data.data(), data.size(), sig.data(), &sl)), rv(CKR_OK));
  // PKCS #11 big integers have their high byte first, which is the order BN_bin2bn reads.
  BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // The builder keeps a reference to the number and copies it in OSSL_PARAM_BLD_to_param, so bn
  // and be may not be freed before that call.
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* k = nullptr;
  EVP_PKEY_fromdata_init(fromData);
  ASSERT_EQ(EVP_PKEY_fromdata(fromData, &k, EVP_PKEY_PUBLIC_KEY, params), 1);
  EVP_PKEY_CTX_free(fromData);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  // OpenSSL's default RSA padding for signatures is PKCS #1 v1.5, the one CKM_SHA256_RSA_PKCS
  // uses, so nothing more needs setting.
  EXPECT_EQ(EVP_DigestVerifyInit(c, nullptr, EVP_sha256(), nullptr, k), 1);
  EXPECT_EQ(EVP_DigestVerify(c, sig.data(), sl, data.data(), data.size()), 1) << "openssl rejects the signature";
  EVP_MD_CTX_free(c);
  EVP_PKEY_free(k);

  // Disk token: a public session is refused, a read-only user session may not store.
  t.initDisk(1);
  // Neither template asks for a token object, yet login is required, since the new private key is
  // private by default.
  CK_SESSION_HANDLE disk = t.open(1);
  EXPECT_EQ(rv(t.ki->C_GenerateKeyPair(disk, &gen, pub.data(), pub.size(), prv.data(), prv.size(), &hPub, &hPriv)),
            rv(CKR_USER_NOT_LOGGED_IN));
  CK_SESSION_HANDLE ro = t.open(1, false);
  ASSERT_EQ(rv(t.login(ro, "12345")), rv(CKR_OK));
  Template tokenPub;
  // Only the public template asks for storage, and the private one is passed with a count of 0.
  // One half bound for the disk is enough for the read-only session to refuse the pair.
  tokenPub.ulong(CKA_MODULUS_BITS, 1024).flag(CKA_TOKEN, true);
  EXPECT_EQ(rv(t.ki->C_GenerateKeyPair(ro, &gen, tokenPub.data(), tokenPub.size(), prv.data(), 0, &hPub, &hPriv)),
            rv(CKR_SESSION_READ_ONLY));
}

TEST_F(TokenKeysTest, DesWrapAndUnwrap) {
  Bytes kek = orvotest::unhex("0123456789ABCDEF"), inner = orvotest::unhex("FEDCBA9876543210");
  CK_OBJECT_HANDLE wrapping = secret(CKK_DES, kek), key = secret(CKK_DES, inner);
  Bytes ecb, pad;
  ASSERT_EQ(rv(wrap({CKM_DES_ECB, nullptr, 0}, wrapping, key, &ecb)), rv(CKR_OK));
  // ECB adds no padding, so the 8-byte key stays 8 bytes. CBC_PAD adds a full block to data that
  // already fills its blocks, which makes 16 below.
  EXPECT_EQ(ecb.size(), 8u);
  Bytes iv = orvotest::unhex("1122334455667788");
  CK_MECHANISM cbcPad = {CKM_DES_CBC_PAD, iv.data(), 8};
  ASSERT_EQ(rv(wrap(cbcPad, wrapping, key, &pad)), rv(CKR_OK));
  EXPECT_EQ(pad.size(), 16u);
  // The same value as before but not extractable, so the flag alone causes the refusal.
  CK_OBJECT_HANDLE fixed = secret(CKK_DES, inner, false);
  Bytes none;
  EXPECT_EQ(rv(wrap({CKM_DES_ECB, nullptr, 0}, wrapping, fixed, &none)), rv(CKR_KEY_NOT_WRAPPABLE));

  Template tm;
  tm.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES);
  CK_OBJECT_HANDLE back = 0;
  ASSERT_EQ(rv(unwrap(cbcPad, wrapping, pad, tm, &back)), rv(CKR_OK));
  EXPECT_EQ(hex(value(back)), hex(inner));
  EXPECT_FALSE(flag(back, CKA_LOCAL));
  // The handle in back is overwritten, but the key unwrapped before stays on the token. That is
  // why the refusals at the end compare with a count taken first instead of with zero.
  ASSERT_EQ(rv(unwrap({CKM_DES_ECB, nullptr, 0}, wrapping, ecb, tm, &back)), rv(CKR_OK));
  EXPECT_EQ(hex(value(back)), hex(inner));

  // Triple DES under a DES3 key, opened by OpenSSL.
  Bytes kek3 = orvotest::unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  // The 21 bytes do not fill whole DES blocks, so the padding has real work: 3 bytes are added to
  // reach 24.
  CK_OBJECT_HANDLE wrap3 = secret(CKK_DES3, kek3), generic = secret(CKK_GENERIC_SECRET, Bytes(21, 0x5C));
  CK_MECHANISM cbc3 = {CKM_DES3_CBC_PAD, iv.data(), 8};
  Bytes w3;
  ASSERT_EQ(rv(wrap(cbc3, wrap3, generic, &w3)), rv(CKR_OK));
  EXPECT_EQ(hex(evp(EVP_des_ede3_cbc(), false, kek3, iv, w3, true)), hex(Bytes(21, 0x5C)));
  // The padding does not end up in the unwrapped value.
  Template gt;
  // The template gives no length, so the length of the new key has to come from the removed
  // padding.
  gt.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
  ASSERT_EQ(rv(unwrap(cbc3, wrap3, w3, gt, &back)), rv(CKR_OK));
  EXPECT_EQ(hex(value(back)), hex(Bytes(21, 0x5C)));

  // Refusals.
  struct Case {
    const char* name;
    CK_MECHANISM mech;
    CK_OBJECT_HANDLE wrapping, key;
    CK_RV expected;
  };
  CK_OBJECT_HANDLE rc2 = 0;
  {
    Template r;
    // The key is extractable so that its refusal below can be put down to its type.
    r.ulong(CKA_VALUE_LEN, 16).flag(CKA_EXTRACTABLE, true);
    CK_MECHANISM m = {CKM_RC2_KEY_GEN, nullptr, 0};
    ASSERT_EQ(rv(t.ki->C_GenerateKey(h, &m, r.data(), r.size(), &rc2)), rv(CKR_OK));
  }
  CK_OBJECT_HANDLE noWrap = 0;
  {
    Template s;
    // The template omits both CKA_WRAP and CKA_UNWRAP, so this key is turned down in either
    // direction.
    s.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES).bytes(CKA_VALUE, kek);
    ASSERT_EQ(rv(t.ki->C_CreateObject(h, s.data(), s.size(), &noWrap)), rv(CKR_OK));
  }
  // A mismatch of mechanism and wrapping key gives two codes, depending on the direction: a DES
  // mechanism with a DES3 key blames the wrapping key's type, a DES3 mechanism with a DES key
  // answers CKR_KEY_TYPE_INCONSISTENT. Handle 40 lies beyond the few objects made here.
  for (const Case& c : {Case{"DES3 ECB", {CKM_DES3_ECB, nullptr, 0}, wrap3, key, CKR_MECHANISM_INVALID},
                        Case{"no CKA_WRAP", {CKM_DES_ECB, nullptr, 0}, noWrap, key, CKR_WRAPPING_KEY_HANDLE_INVALID},
                        Case{"handle 0", {CKM_DES_ECB, nullptr, 0}, 0, key, CKR_WRAPPING_KEY_HANDLE_INVALID},
                        Case{"key handle 40", {CKM_DES_ECB, nullptr, 0}, wrapping, 40, CKR_KEY_HANDLE_INVALID},
                        Case{"RC2 key to wrap", {CKM_DES_ECB, nullptr, 0}, wrapping, rc2, CKR_KEY_HANDLE_INVALID},
                        Case{"DES mechanism, DES3 key", {CKM_DES_ECB, nullptr, 0}, wrap3, key,
                             CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
                        Case{"DES3 mechanism, DES key", cbc3, wrapping, key, CKR_KEY_TYPE_INCONSISTENT},
                        Case{"CBC without IV", {CKM_DES_CBC, nullptr, 0}, wrapping, key, CKR_MECHANISM_PARAM_INVALID}}) {
    Bytes out;
    EXPECT_EQ(rv(wrap(c.mech, c.wrapping, c.key, &out)), rv(c.expected)) << c.name;
  }
  const CK_ULONG before = objectCount();
  Template noClass, valueGiven;
  // Class and key type are left to the caller by C_UnwrapKey, while the value must come from the
  // wrapped bytes. The two templates break one of these rules each.
  noClass.ulong(CKA_KEY_TYPE, CKK_DES);
  valueGiven.ulong(CKA_CLASS, CKO_SECRET_KEY).bytes(CKA_VALUE, inner);
  EXPECT_EQ(rv(unwrap(cbcPad, wrapping, pad, noClass, &back)), rv(CKR_ATTRIBUTE_TYPE_INVALID));
  EXPECT_EQ(rv(unwrap(cbcPad, wrapping, pad, valueGiven, &back)), rv(CKR_TEMPLATE_INCONSISTENT));
  EXPECT_EQ(rv(unwrap(cbcPad, wrap3, pad, tm, &back)), rv(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT));
  EXPECT_EQ(rv(unwrap(cbcPad, noWrap, pad, tm, &back)), rv(CKR_UNWRAPPING_KEY_HANDLE_INVALID));
  // Cutting 3 of the 16 bytes leaves 13, which is no whole number of DES blocks.
  EXPECT_EQ(rv(unwrap(cbcPad, wrapping, Bytes(pad.begin(), pad.end() - 3), tm, &back)),
            rv(CKR_WRAPPED_KEY_LEN_RANGE));
  EXPECT_EQ(objectCount(), before);
}

// C_GetMechanismInfo promises wrapping and unwrapping exactly where C_WrapKey
// and C_UnwrapKey serve the mechanism.
TEST_F(TokenKeysTest, WrapFlagsAgreeWithWrapping) {
  CK_OBJECT_HANDLE des = secret(CKK_DES, orvotest::unhex("0123456789ABCDEF"));
  CK_OBJECT_HANDLE des3 = secret(CKK_DES3, orvotest::unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"));
  CK_OBJECT_HANDLE inner = secret(CKK_DES, orvotest::unhex("FEDCBA9876543210"));
  CK_OBJECT_HANDLE pub = rsaObject(true), priv = rsaObject(false);
  Template rt;
  rt.ulong(CKA_VALUE_LEN, 16).flag(CKA_WRAP, true).flag(CKA_UNWRAP, true);
  CK_OBJECT_HANDLE rc2 = 0;
  ASSERT_EQ(rv(generate(CKM_RC2_KEY_GEN, rt, &rc2)), rv(CKR_OK));
  unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CK_RC2_CBC_PARAMS rc2Cbc;
  // The effective length matches the 16-byte key generated above. The CBC mechanisms take it
  // together with the IV, while ECB takes the bare number in rc2Bits.
  rc2Cbc.ulEffectiveBits = 128;
  memcpy(rc2Cbc.iv, iv, 8);
  CK_ULONG rc2Bits = 128;
  // Symmetric mechanisms use one key for both directions; RSA wraps with the public half and
  // unwraps with the private one.
  struct Case {
    CK_MECHANISM mech;
    CK_OBJECT_HANDLE wrapping, unwrapping;
  };
  // The table also holds mechanisms whose wrapping is refused, such as CKM_DES3_ECB, so a missing
  // flag is tested as well as a set one.
  const Case cases[] = {
      {{CKM_DES_ECB, nullptr, 0}, des, des},
      {{CKM_DES_CBC, iv, 8}, des, des},
      {{CKM_DES_CBC_PAD, iv, 8}, des, des},
      {{CKM_DES3_ECB, nullptr, 0}, des3, des3},
      {{CKM_DES3_CBC, iv, 8}, des3, des3},
      {{CKM_DES3_CBC_PAD, iv, 8}, des3, des3},
      {{CKM_RC2_ECB, &rc2Bits, sizeof rc2Bits}, rc2, rc2},
      {{CKM_RC2_CBC, &rc2Cbc, sizeof rc2Cbc}, rc2, rc2},
      {{CKM_RC2_CBC_PAD, &rc2Cbc, sizeof rc2Cbc}, rc2, rc2},
      {{CKM_RSA_PKCS, nullptr, 0}, pub, priv},
      {{CKM_RSA_X_509, nullptr, 0}, pub, priv},
  };
  CK_MECHANISM_TYPE list[40];
  CK_ULONG n = 40;
  ASSERT_EQ(rv(t.ki->C_GetMechanismList(0, list, &n)), rv(CKR_OK));
  size_t checked = 0;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_MECHANISM_INFO info;
    ASSERT_EQ(rv(t.ki->C_GetMechanismInfo(0, list[i], &info)), rv(CKR_OK));
    const Case* c = nullptr;
    for (const Case& k : cases)
      if (k.mech.mechanism == list[i]) c = &k;
    // A mechanism outside the table may not announce wrapping at all. Whoever adds one that does
    // must add a case for it, or this check fails.
    if (!c) {
      EXPECT_FALSE(info.flags & (CKF_WRAP | CKF_UNWRAP)) << "mechanism 0x" << std::hex << list[i] << " has no case";
      continue;
    }
    ++checked;
    Bytes wrapped;
    CK_RV w = wrap(c->mech, c->wrapping, inner, &wrapped);
    // CKR_MECHANISM_INVALID alone counts as "not served". Any other error means the token knows
    // the mechanism for wrapping and merely dislikes this call, so the flag must then be set.
    EXPECT_EQ(w == CKR_MECHANISM_INVALID, !(info.flags & CKF_WRAP))
        << "mechanism 0x" << std::hex << list[i] << ": flags 0x" << info.flags << ", C_WrapKey " << rv(w);
    // Without a wrapped key the unwrapping still has to be tried, so made-up bytes of a fitting
    // length stand in: one RSA block of 128 or one cipher block of 8. Their content does not
    // matter, because just the mechanism code is looked at.
    if (w != CKR_OK) wrapped.assign(list[i] == CKM_RSA_PKCS || list[i] == CKM_RSA_X_509 ? 128 : 8, 0x42);
    Template tm;
    tm.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
    CK_OBJECT_HANDLE back = 0;
    CK_RV u = unwrap(c->mech, c->unwrapping, wrapped, tm, &back);
    EXPECT_EQ(u == CKR_MECHANISM_INVALID, !(info.flags & CKF_UNWRAP))
        << "mechanism 0x" << std::hex << list[i] << ": flags 0x" << info.flags << ", C_UnwrapKey " << rv(u);
  }
  // The loop follows the token's list, so a mechanism of the table that is missing from the list
  // would otherwise go unnoticed. Eleven cases must have been met.
  EXPECT_EQ(checked, sizeof cases / sizeof cases[0]);
}

TEST_F(TokenKeysTest, RsaWrapOfSecretKeysAndPkcs8OfPrivateKeys) {
  CK_OBJECT_HANDLE pub = rsaObject(true), priv = rsaObject(false);
  Bytes des3 = orvotest::unhex("89ABCDEF0123456701234567FEDCBA98FEDCBA9876543210");
  CK_OBJECT_HANDLE key = secret(CKK_DES3, des3);
  Bytes first;
  CK_MECHANISM pkcs = {CKM_RSA_PKCS, nullptr, 0};
  CK_ULONG n = 0;
  ASSERT_EQ(rv(t.ki->C_WrapKey(h, &pkcs, pub, key, nullptr, &n)), rv(CKR_OK));
  EXPECT_EQ(n, 128u);
  Bytes small(10);
  CK_ULONG sn = small.size();
  // Ten bytes cannot hold the 128 of the result. The refusal must not end the operation, for the
  // next call with enough room still has to succeed.
  EXPECT_EQ(rv(t.ki->C_WrapKey(h, &pkcs, pub, key, small.data(), &sn)), rv(CKR_BUFFER_TOO_SMALL));
  first.resize(n);
  ASSERT_EQ(rv(t.ki->C_WrapKey(h, &pkcs, pub, key, first.data(), &n)), rv(CKR_OK));
  // The random padding shows that the pending result was handed out, not made again.
  Bytes second;
  ASSERT_EQ(rv(wrap(pkcs, pub, key, &second)), rv(CKR_OK));
  EXPECT_NE(hex(first), hex(second));
  // OpenSSL's private key opens it.
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(rsa->pkey, nullptr);
  EVP_PKEY_decrypt_init(c);
  EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
  Bytes out(256);
  // Goes in as the room in out and comes back as the length of the key without its padding, 24
  // here.
  size_t outLen = out.size();
  ASSERT_EQ(EVP_PKEY_decrypt(c, out.data(), &outLen, first.data(), first.size()), 1);
  EVP_PKEY_CTX_free(c);
  out.resize(outLen);
  EXPECT_EQ(hex(out), hex(des3));

  Template tm;
  tm.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES3);
  CK_OBJECT_HANDLE back = 0;
  ASSERT_EQ(rv(unwrap(pkcs, priv, first, tm, &back)), rv(CKR_OK));
  EXPECT_EQ(hex(value(back)), hex(des3));
  // Raw RSA leaves the key at the end of the block; it comes back the same.
  Bytes raw;
  ASSERT_EQ(rv(wrap({CKM_RSA_X_509, nullptr, 0}, pub, key, &raw)), rv(CKR_OK));
  // Raw RSA has no padding to mark where the key begins in the 128-byte block. The template's
  // type, with its fixed 24 bytes, is what tells the length.
  ASSERT_EQ(rv(unwrap({CKM_RSA_X_509, nullptr, 0}, priv, raw, tm, &back)), rv(CKR_OK));
  EXPECT_EQ(hex(value(back)), hex(des3));
  // The first refusal has a DES3 key under an RSA mechanism, the second a public key, which has no
  // right to unwrap.
  EXPECT_EQ(rv(unwrap(pkcs, key, first, tm, &back)), rv(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT));
  EXPECT_EQ(rv(unwrap(pkcs, pub, first, tm, &back)), rv(CKR_UNWRAPPING_KEY_HANDLE_INVALID));

  // A private key is not wrapped under RSA, but as PKCS #8 under a DES3 key.
  Bytes none;
  EXPECT_EQ(rv(wrap(pkcs, pub, priv, &none)), rv(CKR_WRAPPING_KEY_TYPE_INCONSISTENT));
  Bytes kek = orvotest::unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"),
        iv = orvotest::unhex("0807060504030201");
  CK_OBJECT_HANDLE wrap3 = secret(CKK_DES3, kek);
  CK_MECHANISM cbc3 = {CKM_DES3_CBC_PAD, iv.data(), 8};
  Bytes sealed;
  ASSERT_EQ(rv(wrap(cbc3, wrap3, priv, &sealed)), rv(CKR_OK));
  // Should the token have padded or encrypted wrongly, evp() returns nothing and the decoding
  // below yields null.
  Bytes der = evp(EVP_des_ede3_cbc(), false, kek, iv, sealed, true);
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(p8, nullptr) << "openssl does not read the PKCS #8 DER " << hex(der, "");
  EVP_PKEY* k = EVP_PKCS82PKEY(p8);
  // The EVP_PKEY does not depend on the decoded structure, which can therefore be released before
  // the key is examined.
  PKCS8_PRIV_KEY_INFO_free(p8);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(k, rsa->pkey), 1) << "the exported key is another key";
  EVP_PKEY_free(k);

  Template pt;
  pt.ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_RSA).flag(CKA_SIGN, true);
  CK_OBJECT_HANDLE imported = 0;
  ASSERT_EQ(rv(unwrap(cbc3, wrap3, sealed, pt, &imported)), rv(CKR_OK));
  EXPECT_EQ(hex(value(imported, CKA_MODULUS)), hex(rsa->n));
  Template untyped;
  untyped.ulong(CKA_CLASS, CKO_PRIVATE_KEY);
  EXPECT_EQ(rv(unwrap(cbc3, wrap3, sealed, untyped, &imported)), rv(CKR_ATTRIBUTE_TYPE_INVALID));
  // Bytes that are no PKCS #8 (another key's wrapping) fail without an object.
  const CK_ULONG before = objectCount();
  Bytes garbage;
  // The wrapping of a DES3 key decrypts with correct padding, so the failure arises from the
  // content: 24 key bytes are not a PKCS #8 structure.
  ASSERT_EQ(rv(wrap(cbc3, wrap3, key, &garbage)), rv(CKR_OK));
  EXPECT_EQ(rv(unwrap(cbc3, wrap3, garbage, pt, &imported)), rv(CKR_FUNCTION_FAILED));
  EXPECT_EQ(objectCount(), before);
}

TEST_F(TokenKeysTest, PrivateKeysStayInWithoutLogin) {
  t.ki->C_CloseSession(h);
  t.initDisk(1);
  h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  Template tm;
  tm.flag(CKA_TOKEN, true).flag(CKA_PRIVATE, true).flag(CKA_EXTRACTABLE, true).flag(CKA_WRAP, true);
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(rv(generate(CKM_DES_KEY_GEN, tm, &key)), rv(CKR_OK));
  Bytes kek = orvotest::unhex("0123456789ABCDEF");
  Template w;
  // This key is not marked private and not stored on the token, so it can be created below before
  // anyone logs in.
  w.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES).bytes(CKA_VALUE, kek).flag(CKA_WRAP, true);
  w.flag(CKA_DERIVE, true);
  // A new process without login: the sealed key is neither wrapped nor derived from.
  t.reopen();
  h = t.open(1);
  CK_OBJECT_HANDLE wrapping = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, w.data(), w.size(), &wrapping)), rv(CKR_OK));
  Bytes out;
  // The handle from before the reopen still names the key, and the answer is that login is
  // missing, not that the handle is unknown.
  EXPECT_EQ(rv(wrap({CKM_DES_ECB, nullptr, 0}, wrapping, key, &out)), rv(CKR_USER_NOT_LOGGED_IN));
  Template d;
  d.ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).ulong(CKA_VALUE_LEN, 20);
  CK_MECHANISM sha = {CKM_SHA_1, nullptr, 0};
  CK_OBJECT_HANDLE derived = 0;
  EXPECT_EQ(rv(t.ki->C_DeriveKey(h, &sha, key, d.data(), d.size(), &derived)), rv(CKR_USER_NOT_LOGGED_IN));
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  // The call refused above now succeeds with the same keys, which shows that the login alone made
  // the difference.
  EXPECT_EQ(rv(wrap({CKM_DES_ECB, nullptr, 0}, wrapping, key, &out)), rv(CKR_OK));
}

TEST_F(TokenKeysTest, DeriveByDigest) {
  Bytes v = orvotest::unhex("0123456789ABCDEF");
  CK_OBJECT_HANDLE base = secret(CKK_DES, v);
  Bytes sha1(20), md5(16);
  EVP_Digest(v.data(), v.size(), sha1.data(), nullptr, EVP_sha1(), nullptr);
  EVP_Digest(v.data(), v.size(), md5.data(), nullptr, EVP_md5(), nullptr);
  CK_MECHANISM sha = {CKM_SHA_1, nullptr, 0}, m5 = {CKM_MD5, nullptr, 0};
  auto derive = [&](CK_MECHANISM& m, CK_OBJECT_HANDLE b, Template& tm, CK_OBJECT_HANDLE* o) {
    return t.ki->C_DeriveKey(h, &m, b, tm.data(), tm.size(), o);
  };
  Template generic16;
  // Asks for less than the 20 bytes SHA-1 delivers; the key is then the first 16 of them.
  generic16.ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).ulong(CKA_VALUE_LEN, 16);
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(rv(derive(sha, base, generic16, &o)), rv(CKR_OK));
  // The value is as long as its CKA_VALUE_LEN.
  EXPECT_EQ(hex(value(o)), hex(Bytes(sha1.begin(), sha1.begin() + 16)));
  // The token returns this length as four bytes, low byte first, so 16 reads 10 00 00 00.
  EXPECT_EQ(hex(value(o, CKA_VALUE_LEN)), "10 00 00 00");
  EXPECT_FALSE(flag(o, CKA_LOCAL));
  EXPECT_FALSE(flag(o, CKA_ALWAYS_SENSITIVE));
  Template des;
  des.ulong(CKA_KEY_TYPE, CKK_DES);
  ASSERT_EQ(rv(derive(m5, base, des, &o)), rv(CKR_OK));
  // The DES key is the first 8 of MD5's 16 bytes, compared without parity because the token may
  // correct those bits.
  EXPECT_EQ(hex(noParity(value(o))), hex(noParity(Bytes(md5.begin(), md5.begin() + 8))));
  Template label;
  // With no key type in the template, the derived key takes that of its base, here CKK_DES.
  label.text(CKA_LABEL, "defaults to the base's type");
  ASSERT_EQ(rv(derive(sha, base, label, &o)), rv(CKR_OK));
  EXPECT_EQ(hex(value(o, CKA_KEY_TYPE)), hex(value(base, CKA_KEY_TYPE)));

  CK_OBJECT_HANDLE pub = rsaObject(true), data = 0, empty = 0;
  Template dt, et;
  dt.ulong(CKA_CLASS, CKO_DATA).text(CKA_VALUE, "not a key");
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, dt.data(), dt.size(), &data)), rv(CKR_OK));
  // A secret key without CKA_VALUE can be created, but there is nothing in it to digest, so it is
  // refused as a base below.
  et.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES);
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, et.data(), et.size(), &empty)), rv(CKR_OK));
  Template nd;
  nd.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES).bytes(CKA_VALUE, v).flag(CKA_DERIVE, false);
  CK_OBJECT_HANDLE noDerive = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, nd.data(), nd.size(), &noDerive)), rv(CKR_OK));
  Template generic21, des3, generic, pubClass;
  // One byte more than SHA-1 yields. A DES3 key with its 24 bytes runs into the same limit.
  generic21.ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).ulong(CKA_VALUE_LEN, 21);
  des3.ulong(CKA_KEY_TYPE, CKK_DES3);
  generic.ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
  pubClass.ulong(CKA_CLASS, CKO_PUBLIC_KEY);
  CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
  struct Case {
    const char* name;
    CK_MECHANISM* mech;
    CK_OBJECT_HANDLE base;
    Template* tm;
    CK_RV expected;
  };
  // Counted once the unsuitable base objects exist, so that just the refused derivations could
  // change the number.
  const CK_ULONG before = objectCount();
  // The SHA-256 case uses a sound base and template, so the refusal concerns the mechanism:
  // derivation is served here for SHA-1 and MD5.
  for (const Case& c : {Case{"21 of 20 bytes", &sha, base, &generic21, CKR_KEY_SIZE_RANGE},
                        Case{"DES3 from a digest", &sha, base, &des3, CKR_KEY_SIZE_RANGE},
                        Case{"generic without length", &sha, base, &generic, CKR_TEMPLATE_INCOMPLETE},
                        Case{"public-key class", &sha, base, &pubClass, CKR_KEY_TYPE_INCONSISTENT},
                        Case{"public-key base", &sha, pub, &des, CKR_KEY_TYPE_INCONSISTENT},
                        Case{"data object base", &sha, data, &des, CKR_KEY_HANDLE_INVALID},
                        Case{"DES key without a value", &sha, empty, &des, CKR_KEY_HANDLE_INVALID},
                        Case{"base key without CKA_DERIVE", &sha, noDerive, &des, CKR_KEY_FUNCTION_NOT_PERMITTED},
                        Case{"base handle 0", &sha, 0, &des, CKR_KEY_HANDLE_INVALID},
                        Case{"SHA-256", &sha256, base, &des, CKR_MECHANISM_INVALID}}) {
    CK_OBJECT_HANDLE x = 0;
    EXPECT_EQ(rv(derive(*c.mech, c.base, *c.tm, &x)), rv(c.expected)) << c.name;
  }
  EXPECT_EQ(objectCount(), before);
}

}  // namespace
