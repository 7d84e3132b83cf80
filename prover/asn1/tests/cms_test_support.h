// Helpers of the CMS tests: the fixture folder made by make-cms-fixtures.sh,
// buffers over test bytes, encodings of decoded objects, and signature checks
// made with OpenSSL (in the tests only) to show that the library hands out the
// right bytes.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "Buffer.h"
#include "TestSupport.h"

namespace cmstest {

using orvotest::Bytes;

inline std::string fixture(const std::string& name) { return std::string(CMS_FIXTURES_DIR) + "/" + name; }
inline Bytes readFixture(const std::string& name) { return orvotest::readFile(fixture(name)); }

// A buffer that reads the given bytes (a copy of them, with the sentinel
// slack the buffer expects behind them).
class InputBuffer {
 public:
  explicit InputBuffer(const Bytes& bytes) {
    storage = new unsigned char[bytes.size() + Buffer::SLACK];
    std::memset(storage, Buffer::SENTINEL, bytes.size() + Buffer::SLACK);
    if (!bytes.empty()) std::memcpy(storage, bytes.data(), bytes.size());
    size = static_cast<unsigned int>(bytes.size());
    buffer.useByteArray(storage, size);
  }
  ~InputBuffer() {
    buffer.useByteArray(nullptr, 0);
    delete[] storage;
  }
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  Buffer* operator->() { return &buffer; }
  Buffer* get() { return &buffer; }
  bool inside(const unsigned char* p, unsigned int n) const {
    return p && p >= storage && p + n <= storage + size;
  }

 private:
  unsigned char* storage;
  unsigned int size;
  Buffer buffer;
};

template <class T>
Bytes encode(const T& object) {
  Buffer b;
  unsigned int n = object.getWrapLength(&b);
  object.wrapASN1(&b);
  unsigned char* out = nullptr;
  unsigned int len = 0;
  b.toByteArray(&out, &len);
  Bytes r(out, out + len);
  delete[] out;
  EXPECT_EQ(n, len) << "getWrapLength differs from the bytes written";
  return r;
}

inline const EVP_MD* mdOf(const std::string& oid) {
  if (oid == "1.3.14.3.2.26") return EVP_sha1();
  if (oid == "2.16.840.1.101.3.4.2.1") return EVP_sha256();
  if (oid == "2.16.840.1.101.3.4.2.2") return EVP_sha384();
  if (oid == "2.16.840.1.101.3.4.2.3") return EVP_sha512();
  return nullptr;
}

// RSA PKCS#1 v1.5 check of a signature over data with the key of a DER
// certificate, by OpenSSL.
inline bool opensslVerify(const Bytes& certDer, const std::string& digestOid, const unsigned char* data,
                          size_t len, const unsigned char* sig, size_t sigLen) {
  const unsigned char* p = certDer.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  if (!x) return false;
  EVP_PKEY* key = X509_get_pubkey(x);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = key && mdOf(digestOid) && EVP_DigestVerifyInit(ctx, nullptr, mdOf(digestOid), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig, sigLen, data, len) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  X509_free(x);
  return ok;
}

inline Bytes digest(const EVP_MD* md, const Bytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return Bytes(out, out + n);
}

// Text of a command's output, or a failure naming the command.
inline std::string runOk(const std::string& command) {
  orvotest::CommandResult r = orvotest::run(command, true);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return r.output;
}

}  // namespace cmstest
