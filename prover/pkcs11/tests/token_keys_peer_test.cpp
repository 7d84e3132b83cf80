// Keys wrapped by the software token are opened by the openssl program, and
// keys openssl wraps are opened by the token: the crypto device's cipher key on
// the library's own token, and the token's RSA PKCS #1 unwrapping.
#include "Buffer.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "KeyInfo.h"
#include "TokenTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

using namespace tokentest;
using orvotest::hex;

namespace {

// Takes ownership of the text: it is copied into a std::string and released with delete[], so the
// argument must be a new[] array that nobody else frees. Null gives "(null)", and delete[] on null
// does nothing.
std::string take(char* text) {
  std::string s = text ? text : "(null)";
  delete[] text;
  return s;
}

// od prints hex digits in lower case, so its output is raised before it is compared with hex().
// The cast to unsigned char matters because toupper is undefined for negative values.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The public key of the test signer as the device takes it.
std::unique_ptr<KeyInfo> signerPublicKey(const orvotest::TempDir& dir) {
  std::string der = dir.file("pub.der");
  orvotest::CommandResult r =
      orvotest::run("openssl pkey -in '" + orvotest::pki("signer.key") + "' -pubout -outform DER -out '" + der + "'",
                    true);
  // Failures are thrown because the ASSERT macros of GoogleTest return without a value and so
  // cannot stand in a function that returns one.
  if (r.status != 0) throw std::runtime_error("openssl pkey: " + r.output);
  Bytes bytes = orvotest::readFile(der);
  Buffer b;
  b.fromByteArray(bytes.data(), static_cast<unsigned int>(bytes.size()));
  std::unique_ptr<KeyInfo> ki(new KeyInfo);
  if (!ki->unwrapASN1(&b)) throw std::runtime_error("KeyInfo did not decode " + der);
  return ki;
}

TEST(TokenKeysPeer, DeviceCipherKeyWrappedForOpenssl) {
  CryptoKi ki;
  ASSERT_TRUE(ki.isBound());
  CryptoDevice device(&ki);
  ASSERT_TRUE(device.openToken(0, nullptr, 0)) << take(device.getErrorCodeString());
  orvotest::TempDir dir;
  // The two identifiers are rsaEncryption for the wrapping and des-EDE3-CBC for the key, which is
  // why 24 bytes are expected below.
  device.setCryptoAlgorithm("1.2.840.113549.1.1.1");
  device.setCipherAlgorithm("1.2.840.113549.3.7");
  const unsigned char id[] = {0x4B, 0x47};
  ASSERT_TRUE(device.generateCipherKey(id, 2, 0)) << take(device.getErrorCodeString());
  unsigned char value[24];
  CK_ATTRIBUTE v = {CKA_VALUE, value, sizeof value};
  ASSERT_EQ(device.C_GetAttributeValue(device._getCipherKeyHandle(), &v, 1), CKR_OK);
  ASSERT_EQ(v.ulValueLen, 24u);

  std::unique_ptr<KeyInfo> pub = signerPublicKey(dir);
  // The returned array belongs to the caller, hence the array form of unique_ptr. No length comes
  // with it: the 256 bytes copied next are the block of a 2048-bit RSA key, so a signer key of
  // another size needs another number there.
  std::unique_ptr<unsigned char[]> wrapped(device.wrapCipherKey(id, 2, pub.get()));
  ASSERT_TRUE(wrapped) << take(device.getErrorCodeString());
  orvotest::writeFile(dir.file("wrapped.bin"), Bytes(wrapped.get(), wrapped.get() + 256));
  // The status of a pipeline is that of its last command, tr, so it says nothing about openssl.
  // The 48 hex digits of the output are what the test judges.
  orvotest::CommandResult r = orvotest::run("openssl pkeyutl -decrypt -inkey '" + orvotest::pki("signer.key") +
                                            "' -in '" + dir.file("wrapped.bin") + "' | od -An -tx1 | tr -d ' \\n'");
  EXPECT_EQ(upper(r.output), hex(value, 24, "")) << "openssl opened another key";
  EXPECT_TRUE(device.removeCipherKey(id, 2));
}

TEST(TokenKeysPeer, OpensslWrappedKeyUnwrapsOnTheToken) {
  orvotest::TempDir dir;
  // The signer's key as token objects, from its components.
  orvotest::CommandResult text =
      orvotest::run("openssl rsa -in '" + orvotest::pki("signer.key") + "' -outform DER -out '" + dir.file("k.der") + "'",
                    true);
  ASSERT_EQ(text.status, 0) << text.output;
  Bytes der = orvotest::readFile(dir.file("k.der"));
  const unsigned char* p = der.data();
  // Accepts a bare RSA key as well as PKCS #8, so the form openssl wrote does not matter. The call
  // moves p forward, which is why der is not passed directly.
  EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(pkey, nullptr);
  RsaKey k;
  k.pkey = pkey;
  // The pairing of names matters: FACTOR1 is p, FACTOR2 is q, EXPONENT1 is d mod (p-1), EXPONENT2
  // is d mod (q-1) and COEFFICIENT1 is the inverse of q mod p.
  k.n = bnParam(pkey, OSSL_PKEY_PARAM_RSA_N);
  k.e = bnParam(pkey, OSSL_PKEY_PARAM_RSA_E);
  k.d = bnParam(pkey, OSSL_PKEY_PARAM_RSA_D);
  k.p = bnParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
  k.q = bnParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
  k.dp = bnParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
  k.dq = bnParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  k.qinv = bnParam(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  Token t;
  CK_SESSION_HANDLE h = t.open(0);
  Template priv = privateKeyTemplate(k);
  priv.flag(CKA_UNWRAP, true);
  CK_OBJECT_HANDLE hPriv = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, priv.data(), priv.size(), &hPriv)), rv(CKR_OK));

  // These 24 bytes already have odd parity, so the comparison holds whether or not DES parity is
  // adjusted on the way in.
  const Bytes des3 = orvotest::unhex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");
  orvotest::writeFile(dir.file("key.bin"), des3);
  // pkeyutl pads as PKCS #1 v1.5 unless told otherwise, which is what CKM_RSA_PKCS undoes below.
  orvotest::CommandResult enc =
      orvotest::run("openssl pkeyutl -encrypt -inkey '" + orvotest::pki("signer.key") + "' -in '" +
                        dir.file("key.bin") + "' -out '" + dir.file("enc.bin") + "'",
                    true);
  ASSERT_EQ(enc.status, 0) << enc.output;
  Bytes wrapped = orvotest::readFile(dir.file("enc.bin"));
  Template tm;
  tm.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES3).flag(CKA_ENCRYPT, true);
  CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(rv(t.ki->C_UnwrapKey(h, &m, hPriv, wrapped.data(), wrapped.size(), tm.data(), tm.size(), &key)),
            rv(CKR_OK));
  unsigned char value[24];
  CK_ATTRIBUTE a = {CKA_VALUE, value, sizeof value};
  ASSERT_EQ(rv(t.ki->C_GetAttributeValue(h, key, &a, 1)), rv(CKR_OK));
  EXPECT_EQ(hex(value, a.ulValueLen, ""), hex(des3, ""));
  // One changed byte of the wrapping: no key.
  wrapped[10] ^= 0x40;
  // The changed block decrypts to an unrelated number, which practically never starts with the 00
  // 02 of the padding, so the token has no key to extract.
  CK_OBJECT_HANDLE none = 0;
  EXPECT_EQ(rv(t.ki->C_UnwrapKey(h, &m, hPriv, wrapped.data(), wrapped.size(), tm.data(), tm.size(), &none)),
            rv(CKR_FUNCTION_FAILED));
}

}  // namespace
