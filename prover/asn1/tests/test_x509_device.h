// The crypto device over the library's own software token for the structure
// tests: a device with an open session, the public key of a DER certificate,
// and an RSA private key of the test PKI (read by OpenSSL) put on the token as
// a session object so that the device can sign with it.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Buffer.h"
#include "Certificate.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "KeyInfo.h"
#include "TestSupport.h"

namespace devicex509 {

// The own token, reached through the library's C_GetFunctionList, with one
// session on its first slot.
class OwnDevice {
 public:
  OwnDevice() : ki(new CryptoKi()), device(new CryptoDevice(ki.get())) {
    if (!ki->isBound() || !device->openToken(0, nullptr, 0))
      throw std::runtime_error("the own token did not open, lastRV " + std::to_string(device->getErrorCodeNumeric()));
  }
  ~OwnDevice() {
    for (CK_OBJECT_HANDLE h : keys) device->C_DestroyObject(h);
  }
  OwnDevice(const OwnDevice&) = delete;
  OwnDevice& operator=(const OwnDevice&) = delete;
  CryptoDevice* operator->() { return device.get(); }
  CryptoDevice* get() { return device.get(); }

  // Puts the RSA private key of a PEM file on the token (a session object) and
  // makes it the device's signing key.
  void usePrivateKey(const std::string& keyPem) {
    FILE* f = std::fopen(keyPem.c_str(), "r");
    if (!f) throw std::runtime_error("cannot read " + keyPem);
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!pkey) throw std::runtime_error("no private key in " + keyPem);
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                 CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    std::vector<std::vector<unsigned char>> parts;
    for (const char* n : names) {
      BIGNUM* bn = nullptr;
      if (EVP_PKEY_get_bn_param(pkey, n, &bn) != 1) {
        EVP_PKEY_free(pkey);
        throw std::runtime_error(std::string("no RSA part ") + n + " in " + keyPem);
      }
      std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(bn)));
      BN_bn2bin(bn, bytes.data());
      BN_free(bn);
      parts.push_back(bytes);
    }
    EVP_PKEY_free(pkey);
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls},
                                   {CKA_KEY_TYPE, &type, sizeof type},
                                   {CKA_TOKEN, &CryptoDevice::isFalse, sizeof(CK_BBOOL)},
                                   {CKA_PRIVATE, &CryptoDevice::isTrue, sizeof(CK_BBOOL)},
                                   {CKA_SIGN, &CryptoDevice::isTrue, sizeof(CK_BBOOL)}};
    for (size_t i = 0; i < parts.size(); ++i)
      t.push_back({types[i], parts[i].data(), static_cast<CK_ULONG>(parts[i].size())});
    CK_OBJECT_HANDLE h = 0;
    CK_RV rv = device->C_CreateObject(t.data(), static_cast<CK_ULONG>(t.size()), &h);
    if (rv != CKR_OK) throw std::runtime_error("C_CreateObject of " + keyPem + ": " + std::to_string(rv));
    keys.push_back(h);
    device->_setPrivateKeyHandle(h);
  }

 private:
  std::unique_ptr<CryptoKi> ki;
  std::unique_ptr<CryptoDevice> device;
  std::vector<CK_OBJECT_HANDLE> keys;
};

// The subject public key of a DER certificate.
inline std::unique_ptr<KeyInfo> keyOf(const std::vector<unsigned char>& certDer) {
  Buffer b;
  b.fromByteArray(certDer.data(), static_cast<unsigned int>(certDer.size()));
  Certificate c;
  if (!c.unwrapASN1(&b) || !c._getCertInfo() || !c._getCertInfo()->_getSubjectPubKey())
    throw std::runtime_error("no certificate to take a key from");
  return std::unique_ptr<KeyInfo>(c._getCertInfo()->getSubjectPubKey());
}

inline std::string lastError(CryptoDevice* d) {
  char* code = d->getErrorCodeString();
  std::string s = code ? code : "";
  delete[] code;
  return "lastRV " + s;
}

}  // namespace devicex509
