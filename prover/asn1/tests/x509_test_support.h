// Helpers of the X.509 tests: fixture paths, decoding a DER file into a
// structure, and checking a signature with OpenSSL over a digest our code made
// (OpenSSL is used here only as the outside judge).
#pragma once

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

#include "Buffer.h"
#include "DigestInfo.h"
#include "Signature.h"
#include "TestSupport.h"

namespace x509test {

using orvotest::Bytes;

inline std::string fixture(const std::string& file) { return std::string(X509_FIXTURES_DIR) + "/" + file; }

inline void load(Buffer& b, const Bytes& der) { b.fromByteArray(der.data(), static_cast<unsigned int>(der.size())); }

inline Bytes written(Buffer& b) {
  unsigned char* p = nullptr;
  unsigned int n = 0;
  b.toByteArray(&p, &n);
  Bytes out(p, p + n);
  delete[] p;
  return out;
}

template <class T>
Bytes encode(const T& obj) {
  Buffer b;
  obj.wrapASN1(&b);
  Bytes out = written(b);
  if (out.size() != obj.getWrapLength(&b)) out.push_back(0xEE);  // a wrong length shows as a wrong encoding
  return out;
}

// A DER TLV with a short or long definite length.
inline Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n <= 0xFF) {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<unsigned char>(n >> 8));
    out.push_back(static_cast<unsigned char>(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The content of the DER element at the start of der, and where it ends.
inline Bytes content(const Bytes& der, size_t* end = nullptr) {
  size_t at = 1;
  size_t len = der.at(at++);
  if (len & 0x80) {
    size_t k = len & 0x7F;
    len = 0;
    for (size_t i = 0; i < k; ++i) len = (len << 8) | der.at(at++);
  }
  if (end) *end = at + len;
  return Bytes(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + len));
}

// OpenSSL's answer to: does sig verify over this DigestInfo's digest with the
// issuer certificate's public key?
inline bool opensslVerifies(const Bytes& issuerDer, const DigestInfo* digest, const unsigned char* sig,
                            unsigned int sigLen, std::string* why) {
  const unsigned char* p = issuerDer.data();
  X509* issuer = d2i_X509(nullptr, &p, static_cast<long>(issuerDer.size()));
  if (!issuer || !digest) {
    *why = "no issuer or no digest";
    X509_free(issuer);
    return false;
  }
  char* alg = digest->getDigestAlgName();
  const EVP_MD* md = EVP_get_digestbyobj(OBJ_txt2obj(alg ? alg : "", 1));
  delete[] alg;
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = ctx && md && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
            EVP_PKEY_verify(ctx, sig, sigLen, digest->_getDigest(), digest->getDigestLen()) == 1;
  if (!ok) *why = md ? "signature does not verify" : "unknown digest algorithm";
  EVP_PKEY_CTX_free(ctx);
  X509_free(issuer);
  return ok;
}

// The dotted OID of an OpenSSL algorithm name ("sha256WithRSAEncryption").
inline std::string dotted(const std::string& name) {
  ASN1_OBJECT* o = OBJ_txt2obj(name.c_str(), 0);
  char buf[128] = {0};
  if (o) OBJ_obj2txt(buf, sizeof buf, o, 1);
  ASN1_OBJECT_free(o);
  return buf;
}

// The value after "key" on the first line of text that holds it, up to the end
// of the line.
inline std::string after(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t e = text.find('\n', at);
  return text.substr(at, e == std::string::npos ? std::string::npos : e - at);
}

inline std::string owned(char* s) {
  std::string out = s ? s : "(null)";
  delete[] s;
  return out;
}

}  // namespace x509test
