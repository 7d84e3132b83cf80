// Cryptographic operations of the software token, checked against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "TokenTestSupport.h"

using namespace tokentest;
using orvotest::hex;

namespace {

// Drives the token's C_ functions through one session and compares the results with OpenSSL or
// with fixed known answers. One RSA key is made for the whole suite, and SetUp loads its two
// halves into the token again for each test, so a test may destroy them. The helpers sign, verify
// and crypt pair an Init call with its operation on the shared session h, while tests of
// multi-part use call the token directly. The state that matters is the operation an Init call
// leaves in the session: a length query or a too small buffer keeps it, a delivered result or a
// failure ends it.
struct TokenCryptoTest : ::testing::Test {
  static std::unique_ptr<RsaKey> key;
  Token t;
  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  // The key size fixes literals all through the tests: a modulus of 1024 / 8 = 128 bytes, and at
  // most 128 - 11 = 117 bytes of data under PKCS #1 v1.5 padding. Changing it means changing the
  // 117, 118, 127, 128 and 129 further down.
  static void SetUpTestSuite() { key = makeRsa(1024); }
  static void TearDownTestSuite() { key.reset(); }
  void SetUp() override {
    h = t.open(0);
    Template a = publicKeyTemplate(*key), b = privateKeyTemplate(*key);
    ASSERT_EQ(rv(t.ki->C_CreateObject(h, a.data(), a.size(), &pub)), rv(CKR_OK));
    ASSERT_EQ(rv(t.ki->C_CreateObject(h, b.data(), b.size(), &priv)), rv(CKR_OK));
  }
  // Stores a secret key with all four usage flags set, so a test that needs a refusal for missing
  // permission must build its own template. A failed create is recorded with EXPECT, since ASSERT
  // cannot be used in a function that returns a value, and the test goes on with the handle as it
  // stands.
  CK_OBJECT_HANDLE secret(CK_KEY_TYPE type, const Bytes& value) {
    Template s;
    s.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, type).bytes(CKA_VALUE, value);
    s.flag(CKA_ENCRYPT, true).flag(CKA_DECRYPT, true).flag(CKA_SIGN, true).flag(CKA_VERIFY, true);
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(rv(t.ki->C_CreateObject(h, s.data(), s.size(), &o)), rv(CKR_OK));
    return o;
  }
  // Signs in one part with the two-call convention: the call with a null buffer yields the length
  // and keeps the operation open, the second fetches the signature. Handle 0 for k selects the
  // fixture's private key; HMAC tests pass their own key.
  Bytes sign(CK_MECHANISM_TYPE m, const Bytes& data, CK_OBJECT_HANDLE k = 0) {
    CK_MECHANISM mech = {m, nullptr, 0};
    EXPECT_EQ(rv(t.ki->C_SignInit(h, &mech, k ? k : priv)), rv(CKR_OK));
    CK_ULONG n = 0;
    EXPECT_EQ(rv(t.ki->C_Sign(h, const_cast<unsigned char*>(data.data()), data.size(), nullptr, &n)), rv(CKR_OK));
    Bytes out(n);
    EXPECT_EQ(rv(t.ki->C_Sign(h, const_cast<unsigned char*>(data.data()), data.size(), out.data(), &n)), rv(CKR_OK));
    // The second call overwrites n with the length really written, so the result is cut to that
    // and not to the announced size.
    out.resize(n);
    return out;
  }
  // Only the Init must succeed here. The code of C_Verify is handed back unchecked, so that
  // callers can expect a particular failure from it.
  CK_RV verify(CK_MECHANISM_TYPE m, const Bytes& data, const Bytes& sig, CK_OBJECT_HANDLE k = 0) {
    CK_MECHANISM mech = {m, nullptr, 0};
    EXPECT_EQ(rv(t.ki->C_VerifyInit(h, &mech, k ? k : pub)), rv(CKR_OK));
    return t.ki->C_Verify(h, const_cast<unsigned char*>(data.data()), data.size(),
                          const_cast<unsigned char*>(sig.data()), sig.size());
  }
  // Encrypts or decrypts in one part and returns the first code that is not CKR_OK, whether it
  // came from Init, the length query or the real call. If Init or the query fails, *out keeps its
  // earlier content. The mechanism is a copy, but its parameter pointer still refers to the
  // caller's buffer.
  CK_RV crypt(bool enc, CK_MECHANISM mech, CK_OBJECT_HANDLE k, const Bytes& in, Bytes* out) {
    CK_RV r = enc ? t.ki->C_EncryptInit(h, &mech, k) : t.ki->C_DecryptInit(h, &mech, k);
    if (r != CKR_OK) return r;
    CK_ULONG n = 0;
    // n is captured by reference and serves both calls: the query stores the needed length in it,
    // and the real call reads it as the capacity and replaces it with the length written.
    auto call = [&](unsigned char* o) {
      unsigned char* p = const_cast<unsigned char*>(in.data());
      return enc ? t.ki->C_Encrypt(h, p, in.size(), o, &n) : t.ki->C_Decrypt(h, p, in.size(), o, &n);
    };
    r = call(nullptr);
    if (r != CKR_OK) return r;
    // A length query may announce more than is finally written, for instance when padding is
    // removed, so the buffer is sized by the query and trimmed after the real call.
    out->assign(n, 0);
    r = call(out->data());
    out->resize(n);
    return r;
  }
};
std::unique_ptr<RsaKey> TokenCryptoTest::key;

// Gives the bare 32 digest bytes, which tests append to a DigestInfo prefix when they sign with
// CKM_RSA_PKCS, a mechanism that does no hashing of its own.
Bytes sha256(const Bytes& d) {
  Bytes out(32);
  unsigned int n = 0;
  EVP_Digest(d.data(), d.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

}  // namespace

// Checks the size and the two ends of the mechanism list, so adding, removing or reordering
// entries in the token's table shows up here.
TEST_F(TokenCryptoTest, MechanismTable) {
  CK_ULONG n = 0;
  EXPECT_EQ(rv(t.ki->C_GetMechanismList(0, nullptr, &n)), rv(CKR_OK));
  EXPECT_EQ(n, 40u);
  CK_MECHANISM_TYPE list[40];
  // Room for 10 of 40 entries must be refused as a whole. n is set again before the next call
  // because it is both capacity and result.
  n = 10;
  EXPECT_EQ(rv(t.ki->C_GetMechanismList(0, list, &n)), rv(CKR_BUFFER_TOO_SMALL));
  n = 40;
  EXPECT_EQ(rv(t.ki->C_GetMechanismList(0, list, &n)), rv(CKR_OK));
  EXPECT_EQ(list[0], CKM_MD5);
  EXPECT_EQ(list[39], CKM_SHA512_RSA_PKCS);
  CK_MECHANISM_INFO info;
  ASSERT_EQ(rv(t.ki->C_GetMechanismInfo(0, CKM_RIPEMD160, &info)), rv(CKR_OK));
  // A digest takes no key, so both key size limits are 0 and CKF_DIGEST is the only flag.
  EXPECT_EQ(info.ulMinKeySize, 0u);
  EXPECT_EQ(info.ulMaxKeySize, 0u);
  EXPECT_EQ(info.flags, CKF_DIGEST);
  EXPECT_EQ(rv(t.ki->C_GetMechanismInfo(0, CKM_SHA224, &info)), rv(CKR_MECHANISM_INVALID));
}

TEST_F(TokenCryptoTest, DigestsEqualOpenSsl) {
  // The length is no multiple of a hash block: 100000 = 1562 * 64 + 32 = 781 * 128 + 32. The last
  // block is therefore partial for both the 64-byte and the 128-byte hashes.
  Bytes data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  struct Case {
    CK_MECHANISM_TYPE m;
    const char* name;
  };
  for (Case c : {Case{CKM_MD5, "MD5"},
                 {CKM_SHA_1, "SHA1"},
                 {CKM_SHA256, "SHA256"},
                 {CKM_SHA384, "SHA384"},
                 {CKM_SHA512, "SHA512"},
                 {CKM_RIPEMD160, "RIPEMD160"}}) {
    // 64 bytes hold the longest digest of the table, that of SHA-512.
    unsigned char want[64];
    unsigned int wantLen = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, c.name, nullptr);
    if (!md) {
      // RIPEMD-160 lives in OpenSSL's legacy provider; its value is known.
      ASSERT_EQ(c.m, CKM_RIPEMD160);
      // Without a reference from OpenSSL this entry is skipped here; the fixed answer for \"abc\"
      // after the loop still covers the mechanism.
      continue;
    }
    EVP_Digest(data.data(), data.size(), want, &wantLen, md, nullptr);
    EVP_MD_free(md);
    CK_MECHANISM mech = {c.m, nullptr, 0};
    ASSERT_EQ(rv(t.ki->C_DigestInit(h, &mech)), rv(CKR_OK));
    unsigned char got[64];
    // A buffer of 2 bytes is too small for any digest. The refusal must report the needed length
    // and leave the operation open, because the next C_Digest runs without a new Init.
    CK_ULONG n = 2;
    EXPECT_EQ(rv(t.ki->C_Digest(h, data.data(), data.size(), got, &n)), rv(CKR_BUFFER_TOO_SMALL));
    EXPECT_EQ(n, wantLen);
    n = sizeof got;
    ASSERT_EQ(rv(t.ki->C_Digest(h, data.data(), data.size(), got, &n)), rv(CKR_OK));
    EXPECT_EQ(hex(got, n), hex(want, wantLen)) << c.name;
    // The same in parts.
    ASSERT_EQ(rv(t.ki->C_DigestInit(h, &mech)), rv(CKR_OK));
    // The first part ends inside a block for either block size (333 = 5 * 64 + 13 = 2 * 128 + 77),
    // so the token has to carry the rest over into the second update.
    t.ki->C_DigestUpdate(h, data.data(), 333);
    t.ki->C_DigestUpdate(h, data.data() + 333, data.size() - 333);
    n = sizeof got;
    ASSERT_EQ(rv(t.ki->C_DigestFinal(h, got, &n)), rv(CKR_OK));
    EXPECT_EQ(hex(got, n), hex(want, wantLen)) << c.name << " in parts";
    // The final call that delivered the digest also ended the operation, so a second one finds
    // nothing to finish.
    EXPECT_EQ(rv(t.ki->C_DigestFinal(h, got, &n)), rv(CKR_OPERATION_NOT_INITIALIZED));
  }
  unsigned char abc[] = "abc";
  CK_MECHANISM rmd = {CKM_RIPEMD160, nullptr, 0};
  t.ki->C_DigestInit(h, &rmd);
  // The buffer is exactly one digest long, which has to be enough. The length 3 passed below
  // leaves out the terminating zero of the string.
  unsigned char got[20];
  CK_ULONG n = 20;
  ASSERT_EQ(rv(t.ki->C_Digest(h, abc, 3, got, &n)), rv(CKR_OK));
  EXPECT_EQ(hex(got, n, ""), "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC");
  CK_MECHANISM bad = {CKM_SHA224, nullptr, 0};
  EXPECT_EQ(rv(t.ki->C_DigestInit(h, &bad)), rv(CKR_MECHANISM_INVALID));
}

// Checks RSA signing in both directions. PKCS #1 v1.5 signatures are deterministic, so besides
// verifying each other's output, the token and OpenSSL must produce the same bytes for the same
// key and data.
TEST_F(TokenCryptoTest, RsaSignaturesVerifyWithOpenSsl) {
  Bytes data = {'h', 'e', 'l', 'l', 'o'};
  Bytes sig = sign(CKM_SHA256_RSA_PKCS, data);
  ASSERT_EQ(sig.size(), 128u);
  EXPECT_TRUE(opensslVerify(key->pkey, "SHA256", data, sig));
  EXPECT_EQ(rv(verify(CKM_SHA256_RSA_PKCS, data, sig)), rv(CKR_OK));
  Bytes other = data;
  // One changed bit of data leaves the signature well formed, so the failure must come from
  // comparing the digest and not from the length checks below.
  other[0] ^= 1;
  EXPECT_EQ(rv(verify(CKM_SHA256_RSA_PKCS, other, sig)), rv(CKR_SIGNATURE_INVALID));
  // A length other than the modulus has its own error: 127 and 4 bytes give
  // CKR_SIGNATURE_LEN_RANGE, not CKR_SIGNATURE_INVALID.
  EXPECT_EQ(rv(verify(CKM_SHA256_RSA_PKCS, data, Bytes(sig.begin(), sig.end() - 1))), rv(CKR_SIGNATURE_LEN_RANGE));
  EXPECT_EQ(rv(verify(CKM_SHA256_RSA_PKCS, data, Bytes(4, 0x01))), rv(CKR_SIGNATURE_LEN_RANGE));

  // RSA-PKCS over a DigestInfo gives the same signature.
  Bytes di = orvotest::unhex("3031300d060960864801650304020105000420");
  // The prefix is 19 bytes and the digest 32, giving a DigestInfo of 51 bytes. Its second byte
  // 0x31 = 49 counts what follows the first two bytes, so prefix and digest length must match.
  Bytes d = sha256(data);
  di.insert(di.end(), d.begin(), d.end());
  EXPECT_EQ(hex(sign(CKM_RSA_PKCS, di)), hex(sig));
  EXPECT_EQ(rv(verify(CKM_RSA_PKCS, di, sig)), rv(CKR_OK));
  EXPECT_EQ(rv(verify(CKM_RSA_PKCS, di, Bytes(127, 1))), rv(CKR_SIGNATURE_LEN_RANGE));
  // A wrong signature is CKR_SIGNATURE_INVALID on every path, also when it does
  // not open at all (broken block, or a value not below the modulus).
  Bytes flipped = sig;
  // The length stays at 128, so the length check passes and the damage is found only when the
  // block is opened.
  flipped[64] ^= 0x01;
  struct Wrong {
    CK_MECHANISM_TYPE mech;
    Bytes data, sig;
  };
  // 128 bytes of 0xFF are the number 2^1024 - 1, which no 1024-bit modulus exceeds. These rows
  // therefore meet the range check of the RSA operation before any padding is looked at.
  for (const Wrong& w : {Wrong{CKM_RSA_PKCS, di, flipped}, Wrong{CKM_RSA_PKCS, di, Bytes(128, 0xFF)},
                         Wrong{CKM_RSA_X_509, di, Bytes(128, 0xFF)}, Wrong{CKM_RSA_9796, data, Bytes(128, 0xFF)},
                         Wrong{CKM_SHA256_RSA_PKCS, data, flipped}}) {
    EXPECT_EQ(rv(verify(w.mech, w.data, w.sig)), rv(CKR_SIGNATURE_INVALID)) << "mechanism " << w.mech;
    // The operation is over: a new verification needs a new Init.
    EXPECT_EQ(rv(t.ki->C_Verify(h, di.data(), di.size(), sig.data(), sig.size())), rv(CKR_OPERATION_NOT_INITIALIZED));
  }

  // OpenSSL's signatures verify here, SHA-1 and SHA-512 too.
  for (auto [m, name] : {std::pair<CK_MECHANISM_TYPE, const char*>{CKM_SHA1_RSA_PKCS, "SHA1"},
                         {CKM_SHA256_RSA_PKCS, "SHA256"},
                         {CKM_SHA512_RSA_PKCS, "SHA512"}}) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    // EVP_DigestSign follows a two-call pattern as well: with a null buffer it sets n to the size
    // needed, then it signs into s.
    size_t n = 0;
    EVP_DigestSignInit_ex(c, nullptr, name, nullptr, nullptr, key->pkey, nullptr);
    EVP_DigestSign(c, nullptr, &n, data.data(), data.size());
    Bytes s(n);
    EVP_DigestSign(c, s.data(), &n, data.data(), data.size());
    EVP_MD_CTX_free(c);
    EXPECT_EQ(rv(verify(m, data, s)), rv(CKR_OK)) << name;
    EXPECT_EQ(hex(sign(m, data)), hex(s)) << name;
  }

  // Two calls of C_Sign: the second hands out the first result without signing again.
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &mech, priv)), rv(CKR_OK));
  CK_ULONG n = 0;
  ASSERT_EQ(rv(t.ki->C_Sign(h, di.data(), di.size(), nullptr, &n)), rv(CKR_OK));
  // A buffer that is too small reports 128 and keeps the operation. The length goes into smallLen,
  // so n still holds the 128 of the query when the signature is fetched.
  Bytes small(10);
  CK_ULONG smallLen = small.size();
  EXPECT_EQ(rv(t.ki->C_Sign(h, di.data(), di.size(), small.data(), &smallLen)), rv(CKR_BUFFER_TOO_SMALL));
  EXPECT_EQ(smallLen, 128u);
  Bytes again(n);
  // The data of the last call is a single zero byte, not di. Getting the signature of di all the
  // same shows that it was kept from the first call.
  unsigned char ignored = 0;
  ASSERT_EQ(rv(t.ki->C_Sign(h, &ignored, 1, again.data(), &n)), rv(CKR_OK));
  EXPECT_EQ(hex(again), hex(sig));
  // Handing out the signature ended the operation, so even the right data is refused without a new
  // C_SignInit.
  EXPECT_EQ(rv(t.ki->C_Sign(h, di.data(), di.size(), again.data(), &n)), rv(CKR_OPERATION_NOT_INITIALIZED));

  // Multi-part signing gives the one-call signature.
  mech.mechanism = CKM_SHA256_RSA_PKCS;
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &mech, priv)), rv(CKR_OK));
  // \"hello\" is cut into 2 + 3 bytes, and the signature must equal the one made over the whole
  // word at the start of the test.
  t.ki->C_SignUpdate(h, data.data(), 2);
  t.ki->C_SignUpdate(h, data.data() + 2, 3);
  // C_SignFinal reads n as the capacity of again, so it is set to the full 128 bytes first.
  n = 128;
  ASSERT_EQ(rv(t.ki->C_SignFinal(h, again.data(), &n)), rv(CKR_OK));
  EXPECT_EQ(hex(again), hex(sig));
  ASSERT_EQ(rv(t.ki->C_VerifyInit(h, &mech, pub)), rv(CKR_OK));
  t.ki->C_VerifyUpdate(h, data.data(), data.size());
  EXPECT_EQ(rv(t.ki->C_VerifyFinal(h, sig.data(), sig.size())), rv(CKR_OK));
}

// C_Verify compares the whole DigestInfo, not only its digest bytes: a
// signature over the same digest under another algorithm's OID does not
// verify. The NULL parameters may be absent.
TEST_F(TokenCryptoTest, VerifyComparesTheDigestAlgorithm) {
  // The hand-made DigestInfos are signed with CKM_RSA_PKCS, which signs what it is given. The
  // signatures thus open correctly, and only the comparison inside C_Verify can tell them apart.
  Bytes data = {'d', 'a', 't', 'a'};
  Bytes d = sha256(data);
  struct Case {
    const char* what;
    const char* prefix;
    CK_RV want;
  };
  // Leaving out the two NULL bytes shortens both DER lengths by 2, from 0x31 to 0x2f and from 0x0d
  // to 0x0b, for 49 bytes in place of 51. The SHA-512 row differs from the first in just the last
  // OID byte, 03 for 01, with the same total length.
  for (Case c : {Case{"SHA-256 with NULL", "3031300d060960864801650304020105000420", CKR_OK},
                 {"SHA-256 without NULL",
                  "302f300b0609608648016503040201"
                  "0420",
                  CKR_OK},
                 {"SHA-512 OID over a SHA-256 digest", "3031300d060960864801650304020305000420", CKR_SIGNATURE_INVALID},
                 {"MD5 OID over a SHA-256 digest", "302e300a06082a864886f70d02050420", CKR_SIGNATURE_INVALID}}) {
    Bytes di = orvotest::unhex(c.prefix);
    di.insert(di.end(), d.begin(), d.end());
    Bytes sig = sign(CKM_RSA_PKCS, di);
    EXPECT_EQ(rv(verify(CKM_SHA256_RSA_PKCS, data, sig)), rv(c.want)) << c.what;
  }
  // Bytes after the DigestInfo are not accepted either.
  Bytes di = orvotest::unhex("3031300d060960864801650304020105000420");
  di.insert(di.end(), d.begin(), d.end());
  // 52 bytes are still below the limit of 117, so signing accepts them and the refusal comes from
  // verification.
  di.push_back(0);
  EXPECT_EQ(rv(verify(CKM_SHA256_RSA_PKCS, data, sign(CKM_RSA_PKCS, di))), rv(CKR_SIGNATURE_INVALID));
}

// RSA encryption pads with random bytes, so two ciphertexts of one message cannot be compared.
// Each side decrypts what the other encrypted instead.
TEST_F(TokenCryptoTest, RsaEncryptionRoundTripsWithOpenSsl) {
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  Bytes out;
  // 117 = 128 - 11 bytes is the most that fits beside the padding; one byte more is refused.
  EXPECT_EQ(rv(crypt(true, mech, pub, Bytes(117, 'a'), &out)), rv(CKR_OK));
  EXPECT_EQ(out.size(), 128u);
  EXPECT_EQ(rv(crypt(true, mech, pub, Bytes(118, 'a'), &out)), rv(CKR_DATA_LEN_RANGE));

  // OpenSSL decrypts ours, we decrypt OpenSSL's.
  Bytes msg = {'s', 'e', 'c', 'r', 'e', 't'};
  ASSERT_EQ(rv(crypt(true, mech, pub, msg, &out)), rv(CKR_OK));
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key->pkey, nullptr);
  EVP_PKEY_decrypt_init(c);
  EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
  unsigned char plain[128];
  size_t pn = sizeof plain;
  ASSERT_EQ(EVP_PKEY_decrypt(c, plain, &pn, out.data(), out.size()), 1);
  EXPECT_EQ(Bytes(plain, plain + pn), msg);
  // The context is reused for the other direction. A new init resets the operation, so the padding
  // has to be set again.
  EVP_PKEY_encrypt_init(c);
  EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
  unsigned char enc[128];
  size_t en = sizeof enc;
  ASSERT_EQ(EVP_PKEY_encrypt(c, enc, &en, msg.data(), msg.size()), 1);
  EVP_PKEY_CTX_free(c);
  Bytes back;
  ASSERT_EQ(rv(crypt(false, mech, priv, Bytes(enc, enc + en), &back)), rv(CKR_OK));
  EXPECT_EQ(back, msg);
  // An RSA ciphertext must be as long as the modulus. For 127 bytes the token answers with
  // CKR_DATA_LEN_RANGE, unlike the DES modes, which use CKR_ENCRYPTED_DATA_LEN_RANGE when
  // decrypting.
  EXPECT_EQ(rv(crypt(false, mech, priv, Bytes(127, 1), &back)), rv(CKR_DATA_LEN_RANGE));
}

TEST_F(TokenCryptoTest, DesModes) {
  CK_OBJECT_HANDLE des = secret(CKK_DES, orvotest::unhex("0123456789ABCDEF"));
  // The three 8-byte parts of the key differ, so using them in a wrong order or using one twice
  // would change the ciphertext.
  CK_OBJECT_HANDLE des3 = secret(CKK_DES3, orvotest::unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"));
  unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CK_MECHANISM pad = {CKM_DES_CBC_PAD, iv, 8};
  Bytes out, back;
  ASSERT_EQ(rv(crypt(true, pad, des, Bytes(8, 'x'), &out)), rv(CKR_OK));
  // Padding is added even to a full block: 8 bytes become 16, and empty input below becomes one
  // block of 8 pad bytes.
  EXPECT_EQ(out.size(), 16u);
  ASSERT_EQ(rv(crypt(false, pad, des, out, &back)), rv(CKR_OK));
  EXPECT_EQ(back, Bytes(8, 'x'));
  ASSERT_EQ(rv(crypt(true, pad, des, Bytes(), &out)), rv(CKR_OK));
  EXPECT_EQ(out.size(), 8u);

  // DES-EDE3-CBC as OpenSSL computes it.
  CK_MECHANISM cbc3 = {CKM_DES3_CBC, iv, 8};
  // Three equal blocks make the chaining visible, since without it they would encrypt to three
  // equal blocks.
  Bytes plain(24, 'p');
  ASSERT_EQ(rv(crypt(true, cbc3, des3, plain, &out)), rv(CKR_OK));
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Bytes k3 = orvotest::unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  EVP_EncryptInit_ex(c, EVP_des_ede3_cbc(), nullptr, k3.data(), iv);
  // With padding off, the update returns all 24 bytes for 24 bytes of input, so the reference
  // needs no final call.
  EVP_CIPHER_CTX_set_padding(c, 0);
  unsigned char want[32];
  int wn = 0;
  EVP_EncryptUpdate(c, want, &wn, plain.data(), plain.size());
  EVP_CIPHER_CTX_free(c);
  EXPECT_EQ(hex(out), hex(want, wn));

  CK_MECHANISM ecb = {CKM_DES_ECB, nullptr, 0};
  // 7 bytes are no whole DES block. The direction picks the error: the data is at fault when
  // encrypting, the encrypted data when decrypting.
  EXPECT_EQ(rv(crypt(true, ecb, des, Bytes(7, 1), &out)), rv(CKR_DATA_LEN_RANGE));
  EXPECT_EQ(rv(crypt(false, ecb, des, Bytes(7, 1), &out)), rv(CKR_ENCRYPTED_DATA_LEN_RANGE));
  CK_MECHANISM noIv = {CKM_DES_CBC, nullptr, 0};
  // These three refusals come from Init itself: CBC without an IV, a single-DES mechanism with a
  // triple-DES key, and a handle that names no key.
  EXPECT_EQ(rv(t.ki->C_EncryptInit(h, &noIv, des)), rv(CKR_MECHANISM_PARAM_INVALID));
  EXPECT_EQ(rv(t.ki->C_EncryptInit(h, &ecb, des3)), rv(CKR_KEY_TYPE_INCONSISTENT));
  EXPECT_EQ(rv(t.ki->C_EncryptInit(h, &ecb, 39)), rv(CKR_KEY_HANDLE_INVALID));
  // RSA is single-part only.
  CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
  // Init accepts RSA because it cannot know yet whether one call or several will follow, so the
  // refusal comes with the first update.
  ASSERT_EQ(rv(t.ki->C_EncryptInit(h, &rsa, pub)), rv(CKR_OK));
  unsigned char part[8] = {0};
  CK_ULONG n = 8;
  EXPECT_EQ(rv(t.ki->C_EncryptUpdate(h, part, 8, part, &n)), rv(CKR_MECHANISM_INVALID));
}

namespace {

// A cipher of OpenSSL over the whole input (legacy provider for DES and RC2).
Bytes opensslCipher(const char* name, bool enc, const Bytes& key, const Bytes& iv, const Bytes& in, bool pad,
                    size_t rc2Bits) {
  // Both providers are loaded once, on the first call, and stay for the life of the process. The
  // default one has to be named too: loading any provider explicitly switches off OpenSSL's
  // automatic loading of it.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)deflt;
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  // The text is 9 bytes long, while real results here are multiples of 8. A cipher that cannot be
  // fetched therefore fails the comparison and cannot pass as an empty result.
  if (!c) return Bytes{'n', 'o', ' ', 'c', 'i', 'p', 'h', 'e', 'r'};
  EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
  size_t keyLen = key.size();
  OSSL_PARAM params[3] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLen), OSSL_PARAM_END,
                          OSSL_PARAM_END};
  // Fills the second slot only for RC2; otherwise the end marker there stays and the list holds
  // the key length alone. The third slot keeps the list terminated in both cases.
  if (rc2Bits) params[1] = OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &rc2Bits);
  // Padding can lengthen the output by up to one block, so there is spare room beyond the input
  // length.
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  // The cipher is set up in two steps because key length and RC2 effective bits must be in place
  // before the key is given. The && chain stops at the first failure, including a final call that
  // finds a partial block with padding off.
  bool ok = EVP_CipherInit_ex2(x, c, nullptr, nullptr, enc, params) == 1 &&
            EVP_CipherInit_ex2(x, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(x, pad) == 1 &&
            EVP_CipherUpdate(x, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(x, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(x);
  EVP_CIPHER_free(c);
  // A failure gives an empty result, which differs from every non-empty ciphertext it is compared
  // with.
  out.resize(ok ? n + m : 0);
  return out;
}

}  // namespace

// The parts of a multi-part operation form one stream: each update continues
// the CBC chain of the one before, partial blocks are held until the next part
// completes them, and the final call pads or opens the last block. Every way
// of cutting the input gives what one call (and OpenSSL) gives.
TEST_F(TokenCryptoTest, MultiPartCiphersChainLikeOneCall) {
  const Bytes desKey = orvotest::unhex("0123456789ABCDEF");
  const Bytes des3Key = orvotest::unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  CK_OBJECT_HANDLE des = secret(CKK_DES, desKey), des3 = secret(CKK_DES3, des3Key);
  // The RC2 key is generated in the token and its value read back, so that OpenSSL can compute
  // with the same 16 bytes. The test needs CKA_VALUE to be readable for this.
  Template rc2t;
  rc2t.ulong(CKA_VALUE_LEN, 16).flag(CKA_ENCRYPT, true).flag(CKA_DECRYPT, true);
  CK_MECHANISM gen = {CKM_RC2_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE rc2 = 0;
  ASSERT_EQ(rv(t.ki->C_GenerateKey(h, &gen, rc2t.data(), rc2t.size(), &rc2)), rv(CKR_OK));
  unsigned char rc2Value[16];
  CK_ATTRIBUTE va = {CKA_VALUE, rc2Value, sizeof rc2Value};
  ASSERT_EQ(rv(t.ki->C_GetAttributeValue(h, rc2, &va, 1)), rv(CKR_OK));
  const Bytes rc2Key(rc2Value, rc2Value + 16);

  // The fault as found: two 8-byte updates each started from the IV.
  unsigned char zeroIv[8] = {0};
  CK_MECHANISM desCbc = {CKM_DES_CBC, zeroIv, 8};
  ASSERT_EQ(rv(t.ki->C_EncryptInit(h, &desCbc, des)), rv(CKR_OK));
  // Both blocks of input are equal, so the second half of the ciphertext differs from the first
  // only if the chain went on between the updates.
  Bytes as(16, 'A'), two(16);
  CK_ULONG n = 8;
  ASSERT_EQ(rv(t.ki->C_EncryptUpdate(h, as.data(), 8, two.data(), &n)), rv(CKR_OK));
  ASSERT_EQ(n, 8u);
  ASSERT_EQ(rv(t.ki->C_EncryptUpdate(h, as.data() + 8, 8, two.data() + 8, &n)), rv(CKR_OK));
  ASSERT_EQ(n, 8u);
  // No bytes are held and no padding is due, so a capacity of 0 must be enough for the final call.
  CK_ULONG last = 0;
  ASSERT_EQ(rv(t.ki->C_EncryptFinal(h, two.data(), &last)), rv(CKR_OK));
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(hex(two, ""), "A827DE10956A609D0DC8D4ADD1CBD5D8");

  const Bytes iv = orvotest::unhex("1122334455667788");
  // RC2 in CBC mode takes effective bits and IV in one structure, in ECB mode the bits alone. Both
  // say 128, matching the 16-byte key and the value given to OpenSSL.
  CK_RC2_CBC_PARAMS rc2Cbc;
  rc2Cbc.ulEffectiveBits = 128;
  memcpy(rc2Cbc.iv, iv.data(), 8);
  CK_ULONG rc2Bits = 128;
  // One row describes the same cipher for both sides: mechanism and key handle for the token, name
  // and raw key value for OpenSSL. The mechanisms point to iv, rc2Cbc and rc2Bits, which must stay
  // alive and unchanged while the table is in use.
  struct Case {
    const char* name;
    CK_MECHANISM mech;
    CK_OBJECT_HANDLE key;
    const char* openssl;
    Bytes value;
    bool pad, ecb;
    size_t rc2Bits;
  };
  unsigned char* ivp = const_cast<unsigned char*>(iv.data());
  const Case cases[] = {
      {"DES-ECB", {CKM_DES_ECB, nullptr, 0}, des, "DES-ECB", desKey, false, true, 0},
      {"DES-CBC", {CKM_DES_CBC, ivp, 8}, des, "DES-CBC", desKey, false, false, 0},
      {"DES-CBC-PAD", {CKM_DES_CBC_PAD, ivp, 8}, des, "DES-CBC", desKey, true, false, 0},
      {"DES3-ECB", {CKM_DES3_ECB, nullptr, 0}, des3, "DES-EDE3-ECB", des3Key, false, true, 0},
      {"DES3-CBC", {CKM_DES3_CBC, ivp, 8}, des3, "DES-EDE3-CBC", des3Key, false, false, 0},
      {"DES3-CBC-PAD", {CKM_DES3_CBC_PAD, ivp, 8}, des3, "DES-EDE3-CBC", des3Key, true, false, 0},
      {"RC2-ECB", {CKM_RC2_ECB, &rc2Bits, sizeof rc2Bits}, rc2, "RC2-ECB", rc2Key, false, true, 128},
      {"RC2-CBC", {CKM_RC2_CBC, &rc2Cbc, sizeof rc2Cbc}, rc2, "RC2-CBC", rc2Key, false, false, 128},
      {"RC2-CBC-PAD", {CKM_RC2_CBC_PAD, &rc2Cbc, sizeof rc2Cbc}, rc2, "RC2-CBC", rc2Key, true, false, 128},
  };
  // Part lengths, used in turn until the input is used up.
  const std::vector<std::vector<size_t>> cuts = {{8}, {1}, {3, 5, 13}, {16, 0, 24}, {100000}};
  for (const Case& c : cases) {
    // Padded modes take any length, among them empty input and the full block that gains a whole
    // pad block (8 to 16, 64 to 72). Unpadded modes get multiples of 8 only, as other lengths are
    // errors, tested after the loops.
    for (size_t len : c.pad ? std::vector<size_t>{0, 7, 8, 37, 64} : std::vector<size_t>{8, 16, 64}) {
      Bytes plain(len);
      // 37 is odd, so the byte values do not repeat within 256 positions and no two blocks of an
      // input are equal. Blocks lost, doubled or swapped would show.
      for (size_t i = 0; i < len; ++i) plain[i] = static_cast<unsigned char>(i * 37 + 1);
      const std::string what = std::string(c.name) + " over " + std::to_string(len) + " bytes";
      // Once it agrees with OpenSSL, the one-call ciphertext serves as the expected result for
      // encrypting in parts and as the input for decrypting in parts.
      Bytes whole;
      ASSERT_EQ(rv(crypt(true, c.mech, c.key, plain, &whole)), rv(CKR_OK)) << what;
      EXPECT_EQ(hex(whole), hex(opensslCipher(c.openssl, true, c.value, c.ecb ? Bytes() : iv, plain, c.pad, c.rc2Bits)))
          << what;
      for (const auto& cut : cuts)
        for (bool enc : {true, false}) {
          const Bytes& in = enc ? plain : whole;
          const Bytes& want = enc ? whole : plain;
          ASSERT_EQ(rv(enc ? t.ki->C_EncryptInit(h, const_cast<CK_MECHANISM*>(&c.mech), c.key)
                           : t.ki->C_DecryptInit(h, const_cast<CK_MECHANISM*>(&c.mech), c.key)),
                    rv(CKR_OK));
          Bytes got;
          size_t pos = 0;
          // The cut lengths repeat and the last part is shortened to what is left: 37 bytes with
          // {3, 5, 13} run as 3, 5, 13, 3, 5, 8. A zero length makes an empty update, after which
          // k still moves on. Empty input skips the loop and leaves everything to the final call.
          for (size_t k = 0; pos < in.size(); ++k) {
            const size_t part = std::min(cut[k % cut.size()], in.size() - pos);
            unsigned char* p = const_cast<unsigned char*>(in.data()) + pos;
            CK_ULONG outLen = 0;
            // A length query first: it consumes nothing.
            ASSERT_EQ(rv(enc ? t.ki->C_EncryptUpdate(h, p, part, nullptr, &outLen)
                             : t.ki->C_DecryptUpdate(h, p, part, nullptr, &outLen)),
                      rv(CKR_OK));
            // The extra byte keeps out.data() from being null when the update yields nothing; a
            // null pointer would turn the real call into another length query.
            Bytes out(outLen + 1);
            CK_ULONG given = out.size();
            ASSERT_EQ(rv(enc ? t.ki->C_EncryptUpdate(h, p, part, out.data(), &given)
                             : t.ki->C_DecryptUpdate(h, p, part, out.data(), &given)),
                      rv(CKR_OK));
            // For updates the query must be exact, not just an upper bound, even though the buffer
            // has a byte to spare.
            ASSERT_EQ(given, outLen) << what;
            got.insert(got.end(), out.begin(), out.begin() + given);
            pos += part;
          }
          // The final call adds what the updates held back: the pad block when encrypting, the
          // opened last block without its padding when decrypting, or nothing in unpadded modes.
          Bytes tail(16);
          CK_ULONG tailLen = tail.size();
          ASSERT_EQ(
              rv(enc ? t.ki->C_EncryptFinal(h, tail.data(), &tailLen) : t.ki->C_DecryptFinal(h, tail.data(), &tailLen)),
              rv(CKR_OK))
              << what;
          got.insert(got.end(), tail.begin(), tail.begin() + tailLen);
          EXPECT_EQ(hex(got), hex(want)) << what << (enc ? ", encrypted" : ", decrypted") << " in parts of " << cut[0]
                                         << "...";
        }
    }
  }

  // Without padding a partial block left at the end is a length error, and it
  // ends the operation.
  CK_MECHANISM cbc = {CKM_DES_CBC, const_cast<unsigned char*>(iv.data()), 8};
  for (bool enc : {true, false}) {
    ASSERT_EQ(rv(enc ? t.ki->C_EncryptInit(h, &cbc, des) : t.ki->C_DecryptInit(h, &cbc, des)), rv(CKR_OK));
    // 13 = 8 + 5: the update gives out one block and holds 5 bytes, which the final call can
    // neither pad nor drop.
    Bytes in(13, 1), out(16);
    CK_ULONG outLen = out.size();
    ASSERT_EQ(rv(enc ? t.ki->C_EncryptUpdate(h, in.data(), 13, out.data(), &outLen)
                     : t.ki->C_DecryptUpdate(h, in.data(), 13, out.data(), &outLen)),
              rv(CKR_OK));
    EXPECT_EQ(outLen, 8u);
    outLen = out.size();
    EXPECT_EQ(rv(enc ? t.ki->C_EncryptFinal(h, out.data(), &outLen) : t.ki->C_DecryptFinal(h, out.data(), &outLen)),
              rv(enc ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE));
    EXPECT_EQ(rv(enc ? t.ki->C_EncryptFinal(h, out.data(), &outLen) : t.ki->C_DecryptFinal(h, out.data(), &outLen)),
              rv(CKR_OPERATION_NOT_INITIALIZED));
  }
}

// Padding is checked whole when it is removed: every pad byte must hold the
// pad length, which is 1 to 8.
TEST_F(TokenCryptoTest, PaddingIsCheckedWhole) {
  CK_OBJECT_HANDLE des = secret(CKK_DES, orvotest::unhex("0123456789ABCDEF"));
  Bytes iv = orvotest::unhex("0102030405060708");
  // The raw mechanism encrypts a last block written by hand, and the padding one then decrypts it
  // under the same key and IV. That way the test can produce padding which correct encryption
  // would not.
  CK_MECHANISM raw = {CKM_DES_CBC, iv.data(), 8}, pad = {CKM_DES_CBC_PAD, iv.data(), 8};
  struct Case {
    const char* lastBlock;
    CK_RV want;
    size_t kept;
  };
  // The plaintext is 16 bytes, so a pad of 2 keeps 14 and a pad of 8 keeps 8. The others break one
  // rule each: 01 02 claims two bytes but the first is not 02, 41 before seven 08 is one pad byte
  // short of eight, 00 is below the range and 09 above it.
  for (Case c : {Case{"4142434445460202", CKR_OK, 14}, Case{"4142434445460102", CKR_FUNCTION_FAILED, 0},
                 Case{"4108080808080808", CKR_FUNCTION_FAILED, 0}, Case{"0808080808080808", CKR_OK, 8},
                 Case{"4142434445464700", CKR_FUNCTION_FAILED, 0}, Case{"4142434445464709", CKR_FUNCTION_FAILED, 0}}) {
    Bytes plain(8, 'x');
    Bytes last = orvotest::unhex(c.lastBlock);
    plain.insert(plain.end(), last.begin(), last.end());
    Bytes enc, back;
    ASSERT_EQ(rv(crypt(true, raw, des, plain, &enc)), rv(CKR_OK));
    EXPECT_EQ(rv(crypt(false, pad, des, enc, &back)), rv(c.want)) << c.lastBlock << " in one call";
    if (c.want == CKR_OK) {
      EXPECT_EQ(hex(back), hex(Bytes(plain.begin(), plain.begin() + c.kept))) << c.lastBlock;
    }
    // The same in two parts: the last block is opened by the final call.
    ASSERT_EQ(rv(t.ki->C_DecryptInit(h, &pad, des)), rv(CKR_OK));
    Bytes out(16);
    CK_ULONG n = out.size();
    ASSERT_EQ(rv(t.ki->C_DecryptUpdate(h, enc.data(), enc.size(), out.data(), &n)), rv(CKR_OK));
    // The update cannot know whether more input follows, so it must not release a block that may
    // carry the padding. Of 16 bytes it returns 8.
    EXPECT_EQ(n, 8u) << "the last block is held back";
    n = out.size();
    EXPECT_EQ(rv(t.ki->C_DecryptFinal(h, out.data(), &n)), rv(c.want)) << c.lastBlock << " in parts";
    if (c.want == CKR_OK) {
      // The update has already given 8 bytes, so the final call owes the rest: 14 - 8 = 6 for the
      // first case and 0 for a whole block of padding.
      EXPECT_EQ(n, c.kept - 8) << c.lastBlock;
    }
  }
}

TEST_F(TokenCryptoTest, HmacNineSevenNineSixAndRules) {
  CK_OBJECT_HANDLE g = secret(CKK_GENERIC_SECRET, Bytes(20, 0x0b));
  std::string hi = "Hi There";
  Bytes data(hi.begin(), hi.end());
  Bytes mac = sign(CKM_SHA_1_HMAC, data, g);
  EXPECT_EQ(hex(mac, ""), "B617318655057264E28BC0B6FB378C8EF146BE00");
  EXPECT_EQ(rv(verify(CKM_SHA_1_HMAC, data, mac, g)), rv(CKR_OK));
  // A shortened MAC is refused by its length, even though its 10 bytes are the right ones: the
  // full 20 bytes of SHA-1 are required.
  EXPECT_EQ(rv(verify(CKM_SHA_1_HMAC, data, Bytes(mac.begin(), mac.begin() + 10), g)), rv(CKR_SIGNATURE_LEN_RANGE));

  // ISO 9796 with recovery gives the data back.
  Bytes msg = {'r', 'e', 'c', 'o', 'v', 'e', 'r'};
  CK_MECHANISM m9796 = {CKM_RSA_9796, nullptr, 0};
  // The signature carries the message itself, so C_VerifyRecover receives only the signature and
  // returns the 7 bytes. The same signature must also pass C_Verify, where the message is
  // supplied.
  ASSERT_EQ(rv(t.ki->C_SignRecoverInit(h, &m9796, priv)), rv(CKR_OK));
  unsigned char sig[128];
  CK_ULONG n = sizeof sig;
  ASSERT_EQ(rv(t.ki->C_SignRecover(h, msg.data(), msg.size(), sig, &n)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_VerifyRecoverInit(h, &m9796, pub)), rv(CKR_OK));
  unsigned char got[128];
  CK_ULONG gn = sizeof got;
  ASSERT_EQ(rv(t.ki->C_VerifyRecover(h, sig, n, got, &gn)), rv(CKR_OK));
  EXPECT_EQ(Bytes(got, got + gn), msg);
  EXPECT_EQ(rv(verify(CKM_RSA_9796, msg, Bytes(sig, sig + n))), rv(CKR_OK));

  // A key whose usage flag is false, and an operation continued by a call of
  // another kind.
  Template noSign;
  // The template does not mention CKA_SIGN at all, so the refusal below shows that a missing usage
  // flag counts as false.
  noSign.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).bytes(CKA_VALUE, Bytes(8, 1));
  CK_OBJECT_HANDLE ns = 0;
  t.ki->C_CreateObject(h, noSign.data(), noSign.size(), &ns);
  CK_MECHANISM hm = {CKM_SHA_1_HMAC, nullptr, 0};
  EXPECT_EQ(rv(t.ki->C_SignInit(h, &hm, ns)), rv(CKR_KEY_FUNCTION_NOT_PERMITTED));
  CK_MECHANISM pk = {CKM_RSA_PKCS, nullptr, 0};
  // An open decryption does not serve as a signing operation: C_Sign looks for an operation of its
  // own kind.
  ASSERT_EQ(rv(t.ki->C_DecryptInit(h, &pk, priv)), rv(CKR_OK));
  n = sizeof sig;
  EXPECT_EQ(rv(t.ki->C_Sign(h, msg.data(), msg.size(), sig, &n)), rv(CKR_OPERATION_NOT_INITIALIZED));
  unsigned char any[8] = {0};
  CK_ULONG an = 8;
  EXPECT_EQ(rv(t.ki->C_DigestEncryptUpdate(h, any, 8, any, &an)), rv(CKR_FUNCTION_NOT_SUPPORTED));
  // No signing is active here, yet the answer is CKR_ARGUMENTS_BAD: a null data pointer with a
  // length of 1 is noticed before the missing operation.
  EXPECT_EQ(rv(t.ki->C_Sign(h, nullptr, 1, sig, &n)), rv(CKR_ARGUMENTS_BAD));
}

// Raw RSA gathers its parts into the one block it signs: the same signature as
// one call, verified in parts too, and no more than a modulus of data.
TEST_F(TokenCryptoTest, RawRsaInParts) {
  const Bytes data = {'p', 'a', 'r', 't', 's', ' ', 'o', 'f', ' ', 'i', 't'};
  for (CK_MECHANISM_TYPE m : {CKM_RSA_PKCS, CKM_RSA_X_509}) {
    const Bytes whole = sign(m, data);
    CK_MECHANISM mech = {m, nullptr, 0};
    ASSERT_EQ(rv(t.ki->C_SignInit(h, &mech, priv)), rv(CKR_OK));
    // 11 bytes are passed as 5 + 6. Neither mechanism hashes, so the parts have to be joined
    // before the private key is applied once.
    EXPECT_EQ(rv(t.ki->C_SignUpdate(h, const_cast<unsigned char*>(data.data()), 5)), rv(CKR_OK));
    EXPECT_EQ(rv(t.ki->C_SignUpdate(h, const_cast<unsigned char*>(data.data()) + 5, data.size() - 5)), rv(CKR_OK));
    Bytes parts(128);
    CK_ULONG n = parts.size();
    ASSERT_EQ(rv(t.ki->C_SignFinal(h, parts.data(), &n)), rv(CKR_OK));
    parts.resize(n);
    EXPECT_EQ(parts, whole) << "mechanism " << m;
    EXPECT_EQ(rv(verify(m, data, whole)), rv(CKR_OK)) << "mechanism " << m;
    ASSERT_EQ(rv(t.ki->C_VerifyInit(h, &mech, pub)), rv(CKR_OK));
    EXPECT_EQ(rv(t.ki->C_VerifyUpdate(h, const_cast<unsigned char*>(data.data()), data.size())), rv(CKR_OK));
    EXPECT_EQ(rv(t.ki->C_VerifyFinal(h, parts.data(), parts.size())), rv(CKR_OK)) << "mechanism " << m;
  }
  CK_MECHANISM mech = {CKM_RSA_X_509, nullptr, 0};
  Bytes big(129, 0x01);
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &mech, priv)), rv(CKR_OK));
  EXPECT_EQ(rv(t.ki->C_SignUpdate(h, big.data(), 100)), rv(CKR_OK));
  // 100 + 29 = 129 bytes exceed the modulus by one, which is known as soon as the second part
  // arrives. The failure ends the operation, so the final call finds none.
  EXPECT_EQ(rv(t.ki->C_SignUpdate(h, big.data(), 29)), rv(CKR_DATA_LEN_RANGE)) << "more than a modulus";
  CK_ULONG n = 0;
  EXPECT_EQ(rv(t.ki->C_SignFinal(h, nullptr, &n)), rv(CKR_OPERATION_NOT_INITIALIZED));
  // CKM_RSA_PKCS takes at most k - 11 bytes, checked at the final call.
  mech.mechanism = CKM_RSA_PKCS;
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &mech, priv)), rv(CKR_OK));
  // 118 bytes fit the 128-byte block, so the update takes them. Only the final call applies the
  // limit of 117, and it does so even when asked just for the length.
  EXPECT_EQ(rv(t.ki->C_SignUpdate(h, big.data(), 118)), rv(CKR_OK));
  EXPECT_EQ(rv(t.ki->C_SignFinal(h, nullptr, &n)), rv(CKR_DATA_LEN_RANGE));
}

// An operation ends with its key: its record may next hold another object.
TEST_F(TokenCryptoTest, DestroyedKeyEndsItsOperation) {
  CK_MECHANISM mech = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &mech, priv)), rv(CKR_OK));
  // The destroyed key was only bound by Init here. The verification below goes further and
  // destroys the key after data has been taken in, with the same outcome.
  ASSERT_EQ(rv(t.ki->C_DestroyObject(h, priv)), rv(CKR_OK));
  unsigned char sig[128];
  CK_ULONG n = sizeof sig;
  EXPECT_EQ(rv(t.ki->C_Sign(h, (CK_BYTE*)"x", 1, sig, &n)), rv(CKR_OPERATION_NOT_INITIALIZED));
  ASSERT_EQ(rv(t.ki->C_VerifyInit(h, &mech, pub)), rv(CKR_OK));
  EXPECT_EQ(rv(t.ki->C_VerifyUpdate(h, (CK_BYTE*)"x", 1)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_DestroyObject(h, pub)), rv(CKR_OK));
  EXPECT_EQ(rv(t.ki->C_VerifyFinal(h, sig, sizeof sig)), rv(CKR_OPERATION_NOT_INITIALIZED));
}

// A key is used only for what its class and usage flags allow: the Init calls
// refuse the rest, and no operation is left to produce a result.
TEST_F(TokenCryptoTest, KeysServeOnlyTheUsesOfTheirClassAndFlags) {
  Template ns = privateKeyTemplate(*key), nv = publicKeyTemplate(*key), c, d;
  ns.flag(CKA_SIGN, false).flag(CKA_DECRYPT, false);
  nv.flag(CKA_VERIFY, false).flag(CKA_ENCRYPT, false);
  // The certificate is there as an object that is no key. 30 00 is an empty DER sequence, enough
  // for the token to store it.
  c.ulong(CKA_CLASS, CKO_CERTIFICATE).ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
  c.bytes(CKA_SUBJECT, Bytes{0x30, 0x00}).bytes(CKA_VALUE, Bytes{0x30, 0x00});
  // This key gets no usage flags at all, unlike those made by secret().
  d.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES).bytes(CKA_VALUE, Bytes(8, 0x13));
  CK_OBJECT_HANDLE noSign = 0, noVerify = 0, cert = 0, bareDes = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, ns.data(), ns.size(), &noSign)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, nv.data(), nv.size(), &noVerify)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, c.data(), c.size(), &cert)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, d.data(), d.size(), &bareDes)), rv(CKR_OK));
  using Init = CK_RV (PKCS11CryptoKi::*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
  // Pointers to member functions let one table drive six Init calls of the same signature. Within
  // this test the names sign and verify hide the fixture's helpers.
  const Init sign = &PKCS11CryptoKi::C_SignInit, verify = &PKCS11CryptoKi::C_VerifyInit,
             encrypt = &PKCS11CryptoKi::C_EncryptInit, decrypt = &PKCS11CryptoKi::C_DecryptInit,
             signRecover = &PKCS11CryptoKi::C_SignRecoverInit, verifyRecover = &PKCS11CryptoKi::C_VerifyRecoverInit;
  struct Case {
    const char* name;
    Init init;
    CK_MECHANISM_TYPE mechanism;
    CK_OBJECT_HANDLE key;
    CK_RV expected;
  };
  // The first four rows are the permitted uses. A wrong class then gives
  // CKR_KEY_TYPE_INCONSISTENT, and the right class without the flag
  // CKR_KEY_FUNCTION_NOT_PERMITTED. The accepted operations are not finished, so later rows also
  // show that an open operation does not hide the key error.
  for (const Case& k : {Case{"sign with the private key", sign, CKM_SHA256_RSA_PKCS, priv, CKR_OK},
                        Case{"verify with the public key", verify, CKM_SHA256_RSA_PKCS, pub, CKR_OK},
                        Case{"encrypt with the public key", encrypt, CKM_RSA_PKCS, pub, CKR_OK},
                        Case{"decrypt with the private key", decrypt, CKM_RSA_PKCS, priv, CKR_OK},
                        Case{"sign with a public key", sign, CKM_SHA256_RSA_PKCS, pub, CKR_KEY_TYPE_INCONSISTENT},
                        Case{"raw sign with a public key", sign, CKM_RSA_X_509, pub, CKR_KEY_TYPE_INCONSISTENT},
                        Case{"sign-recover with a public key", signRecover, CKM_RSA_9796, pub,
                             CKR_KEY_TYPE_INCONSISTENT},
                        Case{"verify with a private key", verify, CKM_SHA256_RSA_PKCS, priv,
                             CKR_KEY_TYPE_INCONSISTENT},
                        Case{"verify-recover with a private key", verifyRecover, CKM_RSA_PKCS, priv,
                             CKR_KEY_TYPE_INCONSISTENT},
                        Case{"encrypt with a private key", encrypt, CKM_RSA_PKCS, priv, CKR_KEY_TYPE_INCONSISTENT},
                        Case{"decrypt with a public key", decrypt, CKM_RSA_X_509, pub, CKR_KEY_TYPE_INCONSISTENT},
                        Case{"sign with a certificate", sign, CKM_SHA256_RSA_PKCS, cert, CKR_KEY_TYPE_INCONSISTENT},
                        Case{"sign, CKA_SIGN false", sign, CKM_SHA256_RSA_PKCS, noSign,
                             CKR_KEY_FUNCTION_NOT_PERMITTED},
                        Case{"decrypt, CKA_DECRYPT false", decrypt, CKM_RSA_PKCS, noSign,
                             CKR_KEY_FUNCTION_NOT_PERMITTED},
                        Case{"verify, CKA_VERIFY false", verify, CKM_SHA256_RSA_PKCS, noVerify,
                             CKR_KEY_FUNCTION_NOT_PERMITTED},
                        Case{"encrypt, CKA_ENCRYPT false", encrypt, CKM_RSA_PKCS, noVerify,
                             CKR_KEY_FUNCTION_NOT_PERMITTED},
                        Case{"DES encrypt without CKA_ENCRYPT", encrypt, CKM_DES_ECB, bareDes,
                             CKR_KEY_FUNCTION_NOT_PERMITTED}}) {
    CK_MECHANISM m = {k.mechanism, nullptr, 0};
    // The operator ->* needs a raw pointer, hence get(), and the member has to be bound in
    // parentheses before it is called.
    EXPECT_EQ(rv((t.ki.get()->*k.init)(h, &m, k.key)), rv(k.expected)) << k.name;
  }
  // The refused sign leaves nothing to sign with.
  CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  // The first row of the table began a signature that was not finished, so this also shows that a
  // refused Init does not leave an earlier operation usable.
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &m, pub)), rv(CKR_KEY_TYPE_INCONSISTENT));
  // 256 bytes are more than a signature needs, so the refusal cannot come from the buffer size.
  Bytes data(10, 1), sig(256);
  CK_ULONG n = sig.size();
  EXPECT_EQ(rv(t.ki->C_Sign(h, data.data(), data.size(), sig.data(), &n)), rv(CKR_OPERATION_NOT_INITIALIZED));
}
