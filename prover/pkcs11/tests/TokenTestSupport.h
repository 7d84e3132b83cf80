// Helpers of the token tests: RSA keys made by OpenSSL as attribute templates,
// and a token instance with disk-token files in a scratch folder.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PKCS11CryptoKi.h"
#include "TestSupport.h"

namespace tokentest {

using orvotest::Bytes;

// Owns the OpenSSL key and frees it on destruction, so it is passed around by reference or by the
// unique_ptr of makeRsa. The byte strings are separate copies of the key's numbers and stay valid
// on their own.
struct RsaKey {
  EVP_PKEY* pkey = nullptr;
  Bytes n, e, d, p, q, dp, dq, qinv;
  ~RsaKey() { EVP_PKEY_free(pkey); }
};

// The null bn makes OpenSSL allocate the number, which is freed here once its bytes are copied
// out. BN_num_bytes gives the shortest big-endian form without leading zeros, so an exponent of
// 65537 becomes the three bytes 01 00 01.
inline Bytes bnParam(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

inline std::unique_ptr<RsaKey> makeRsa(unsigned bits) {
  auto k = std::make_unique<RsaKey>();
  k->pkey = EVP_RSA_gen(bits);
  k->n = bnParam(k->pkey, OSSL_PKEY_PARAM_RSA_N);
  k->e = bnParam(k->pkey, OSSL_PKEY_PARAM_RSA_E);
  k->d = bnParam(k->pkey, OSSL_PKEY_PARAM_RSA_D);
  k->p = bnParam(k->pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
  k->q = bnParam(k->pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
  k->dp = bnParam(k->pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
  k->dq = bnParam(k->pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  k->qinv = bnParam(k->pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  return k;
}

// OpenSSL's verdict on a signature of the data with the digest ("SHA256").
inline bool opensslVerify(EVP_PKEY* k, const char* digest, const Bytes& data, const Bytes& sig) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit_ex(c, nullptr, digest, nullptr, nullptr, k, nullptr) == 1 &&
            EVP_DigestVerify(c, sig.data(), sig.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(c);
  return ok;
}

// A template that owns the values it points at.
class Template {
 public:
  // Stores the number in the machine's own byte order and width, since PKCS#11 reads such an
  // attribute as a CK_ULONG in memory.
  Template& ulong(CK_ATTRIBUTE_TYPE t, CK_ULONG v) {
    Bytes b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return bytes(t, b);
  }
  Template& flag(CK_ATTRIBUTE_TYPE t, bool v) { return bytes(t, Bytes{static_cast<unsigned char>(v ? 1 : 0)}); }
  Template& text(CK_ATTRIBUTE_TYPE t, const std::string& s) { return bytes(t, Bytes(s.begin(), s.end())); }
  // Each value sits in its own shared heap buffer, so the address put into attrs stays good when
  // the vectors grow or the template is copied or returned by value. An empty value is given as a
  // null pointer with length 0.
  Template& bytes(CK_ATTRIBUTE_TYPE t, const Bytes& b) {
    values.push_back(std::make_shared<Bytes>(b));
    attrs.push_back({t, values.back()->empty() ? nullptr : values.back()->data(), b.size()});
    return *this;
  }
  // The array may move when another attribute is added, so take this pointer after the last one.
  CK_ATTRIBUTE* data() { return attrs.data(); }
  CK_ULONG size() const { return attrs.size(); }

 private:
  std::vector<std::shared_ptr<Bytes>> values;
  std::vector<CK_ATTRIBUTE> attrs;
};

inline Template publicKeyTemplate(const RsaKey& k, bool token = false) {
  Template t;
  t.ulong(CKA_CLASS, CKO_PUBLIC_KEY).ulong(CKA_KEY_TYPE, CKK_RSA).flag(CKA_TOKEN, token);
  t.flag(CKA_VERIFY, true).flag(CKA_ENCRYPT, true).text(CKA_LABEL, "pub");
  t.bytes(CKA_MODULUS, k.n).bytes(CKA_PUBLIC_EXPONENT, k.e);
  return t;
}

inline Template privateKeyTemplate(const RsaKey& k, bool token = false, bool priv = false) {
  Template t;
  t.ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_RSA).flag(CKA_TOKEN, token).flag(CKA_PRIVATE, priv);
  t.flag(CKA_SIGN, true).flag(CKA_DECRYPT, true).text(CKA_LABEL, "priv");
  t.bytes(CKA_MODULUS, k.n).bytes(CKA_PUBLIC_EXPONENT, k.e).bytes(CKA_PRIVATE_EXPONENT, k.d);
  t.bytes(CKA_PRIME_1, k.p).bytes(CKA_PRIME_2, k.q).bytes(CKA_EXPONENT_1, k.dp).bytes(CKA_EXPONENT_2, k.dq);
  t.bytes(CKA_COEFFICIENT, k.qinv);
  return t;
}

// A token with the four disk-token files in a scratch folder (files not made).
struct Token {
  orvotest::TempDir dir;
  std::string base = dir.file("V");
  std::unique_ptr<PKCS11CryptoKi> ki;
  Token() { reopen(); }
  // A new instance on the same files, as a new process would see them.
  void reopen() {
    std::string names[4];
    char* list[4];
    for (int i = 0; i < 4; ++i) {
      // With base ending in "V" the names are V01 to V04, the same that file(1) to file(4) give.
      names[i] = base + "0" + std::to_string(i + 1);
      list[i] = &names[i][0];
    }
    // The old instance is destroyed before the new one is built. A single reset with the new
    // object would construct it first, and two instances would hold the same files for a moment.
    ki.reset();
    ki.reset(new PKCS11CryptoKi(list, 4));
  }
  std::string file(int slot) const { return base + "0" + std::to_string(slot); }
  CK_SESSION_HANDLE open(CK_SLOT_ID slot, bool rw = true) {
    // Zero stands for failure, as PKCS#11 reserves it as the invalid handle.
    CK_SESSION_HANDLE h = 0;
    CK_RV rv = ki->C_OpenSession(slot, CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0), nullptr, nullptr, &h);
    return rv == CKR_OK ? h : 0;
  }
  // Initialises slot 1 with SO PIN "so-pin-1" and user PIN "12345".
  void initDisk(CK_SLOT_ID slot = 1) {
    std::string so = "so-pin-1", user = "12345";
    ki->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR*>(&so[0]), so.size(), (CK_UTF8CHAR*)"Test token");
    CK_SESSION_HANDLE h = open(slot);
    // C_InitPIN is accepted from a logged-in security officer, so this login comes first. Closing
    // the token's last session also ends the login.
    ki->C_Login(h, CKU_SO, reinterpret_cast<CK_UTF8CHAR*>(&so[0]), so.size());
    ki->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR*>(&user[0]), user.size());
    ki->C_CloseSession(h);
  }
  CK_RV login(CK_SESSION_HANDLE h, const std::string& pin, CK_USER_TYPE u = CKU_USER) {
    // C_Login takes a pointer to non-const characters, hence the local copy of the PIN.
    std::string p = pin;
    return ki->C_Login(h, u, reinterpret_cast<CK_UTF8CHAR*>(&p[0]), p.size());
  }
};

inline std::string rv(CK_RV r) {
  char b[32];
  snprintf(b, sizeof b, "0x%lX", r);
  return b;
}

}  // namespace tokentest
