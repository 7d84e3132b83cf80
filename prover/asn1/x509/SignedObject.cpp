#include "SignedObject.h"

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "CryptoDevice.h"
#include "DigestInfo.h"
#include "MessageDigest.h"
#include "OID.h"
#include "SecureBuffer.h"

namespace signedobject {

namespace {

struct HashOf {
  const char* oid;
  int hash;  // 1 MD5, 2 SHA-1, 3 SHA-256, 4 SHA-384, 5 SHA-512, 6 RIPEMD-160
};

// Signature algorithms of the device's sign table and the digest algorithms.
const HashOf HASHES[] = {
    {"1.2.840.113549.1.1.5", 2},  {"1.3.14.3.2.29", 2},         {"1.2.840.113549.1.1.11", 3},
    {"1.2.840.113549.1.1.12", 4}, {"1.2.840.113549.1.1.13", 5}, {"1.2.840.113549.1.1.4", 1},
    {"1.3.14.3.2.3", 1},          {"1.3.36.3.3.1.2", 6},        {"1.2.840.113549.2.5", 1},
    {"1.3.14.3.2.26", 2},         {"2.16.840.1.101.3.4.2.1", 3}, {"2.16.840.1.101.3.4.2.2", 4},
    {"2.16.840.1.101.3.4.2.3", 5}, {"1.3.36.3.2.1", 6},
};

const unsigned int PIECE = 0x10000;

}  // namespace

MessageDigest* digesterFor(const AlgorithmIdentifier* algorithm) {
  if (!algorithm) return nullptr;
  for (const HashOf& h : HASHES) {
    if (!algorithm->isEqual(h.oid)) continue;
    switch (h.hash) {
      case 1:
        return new MD5;
      case 2:
        return new SHA1;
      case 3:
        return new SHA256;
      case 4:
        return new SHA384;
      case 5:
        return new SHA512;
      default:
        return new RIPEMD160;
    }
  }
  return nullptr;
}

DigestInfo* digestSpan(Buffer* b, unsigned int start, unsigned int end, const AlgorithmIdentifier* algorithm) {
  unsigned int limit = dervec::limitOf(b);
  if (start > end || end > limit) return nullptr;
  MessageDigest* d = digesterFor(algorithm);
  if (!d) return nullptr;
  // The span is fed in pieces through a small copy: a large CRL is not copied
  // out whole.
  unsigned int saved = b->getReadPos();
  b->setReadPos(start);
  unsigned char piece[PIECE];
  d->reset();
  for (unsigned int at = start; at < end;) {
    unsigned int n = end - at < PIECE ? end - at : PIECE;
    b->readBytes(piece, n);
    d->update(piece, n);
    at += n;
  }
  DigestInfo* out = d->final();
  b->setReadPos(saved);
  delete d;
  return out;
}

// The device takes the signature algorithm from the identifier; one it does
// not know leaves the mechanisms of an earlier selection in place, so only the
// hashed RSA signatures a signed structure can carry are handed on.
bool selectSignature(CryptoDevice* device, const AlgorithmIdentifier* algorithm) {
  if (!device || !algorithm) return false;
  device->setSignAlgorithm(algorithm);
  switch (device->_getSignMechanism().mechanism) {
    case CKM_MD5_RSA_PKCS:
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA512_RSA_PKCS:
    case CKM_RIPEMD160_RSA_PKCS:
      return true;
    default:
      return false;
  }
}

unsigned char deviceVerify(CryptoDevice* device, const AlgorithmIdentifier* algorithm, const Signature* signature,
                           const DigestInfo* digest, const KeyInfo* key) {
  if (!signature || !digest || !key || !selectSignature(device, algorithm)) return 0;
  // The device tries the DigestInfo with and without NULL parameters and
  // leaves it in the last form tried: it gets a copy, the cached digest stays
  // as it was made.
  DigestInfo* d = digest->clone();
  bool ok = d && device->verify(signature, d, key);
  delete d;
  return ok ? 1 : 0;
}

unsigned char deviceVerifyData(CryptoDevice* device, const AlgorithmIdentifier* algorithm,
                               const Signature* signature, const unsigned char* data, unsigned long len,
                               const KeyInfo* key) {
  if (!signature || !key || (!data && len) || !selectSignature(device, algorithm)) return 0;
  static const unsigned char none[1] = {0};
  return device->verify(signature, data ? data : none, len, key) ? 1 : 0;
}

DigestInfo* deviceDigest(CryptoDevice* digester, const unsigned char* data, unsigned long len) {
  if (!digester || (!data && len)) return nullptr;
  static const unsigned char none[1] = {0};
  return digester->digest(data ? data : none, len);
}

Signature* deviceSignDigest(CryptoDevice* signer, const unsigned char* digestInfo, unsigned long len) {
  if (!signer || !digestInfo) return nullptr;
  return signer->signDigest(digestInfo, len);
}

Signature* deviceSignData(CryptoDevice* signer, CryptoDevice* digester, const unsigned char* data,
                          unsigned long len) {
  DigestInfo* d = deviceDigest(digester, data, len);
  if (!d) return nullptr;
  Buffer der;
  d->wrapASN1(&der);
  delete d;
  unsigned char* dinfo = nullptr;
  unsigned long n = 0;
  der.toByteArray(&dinfo, &n);
  Signature* s = deviceSignDigest(signer, dinfo, n);
  delete[] dinfo;
  return s;
}

void digestAsRead(Buffer* b, SecureBuffer* digester, bool digest, unsigned int start, unsigned int end,
                  const AlgorithmIdentifier* algorithm, DigestInfo*& cache) {
  if (digester) {
    delete cache;
    cache = nullptr;
    digester->setSignAlgorithm(algorithm);
    cache = digester->digestInputMessage(start, end);
  } else if (digest) {
    delete cache;
    cache = nullptr;
    cache = digestSpan(b, start, end, algorithm);
  }
}

}  // namespace signedobject
