/*
 * Turns a span of an encoded buffer into a DigestInfo, with the hash picked by an algorithm's OID.
 * digestSpan checks the span, gets a fresh engine from digesterFor, feeds it the bytes and returns
 * the finished DigestInfo. The table of OIDs is constant, so the one state a digest run touches
 * outside itself is the buffer's read position, which is put back at the end.
 */
#include "SignedObject.h"

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "DigestInfo.h"
#include "MessageDigest.h"
#include "OID.h"

namespace signedobject {

namespace {

// Several OIDs share a code, so a signature algorithm and its bare digest algorithm pick the same
// engine: 1.2.840.113549.1.1.11 and 2.16.840.1.101.3.4.2.1 both give 3, SHA-256.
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

// Also the size of digestSpan's local array, so raising it raises stack use.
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
      // Code 6 lands here, and so would a new code added to HASHES without its own case.
      default:
        return new RIPEMD160;
    }
  }
  return nullptr;
}

DigestInfo* digestSpan(Buffer* b, unsigned int start, unsigned int end, const AlgorithmIdentifier* algorithm) {
  // The smaller of size and write position bounds the span. An empty span (start equal to end)
  // passes and gives the digest of no bytes.
  unsigned int limit = b->getMaxSize() < b->getWritePos() ? b->getMaxSize() : b->getWritePos();
  if (start > end || end > limit) return nullptr;
  MessageDigest* d = digesterFor(algorithm);
  if (!d) return nullptr;
  // The span is fed in pieces through a small copy: a large CRL is not copied
  // out whole.
  unsigned int saved = b->getReadPos();
  // The null returns all lie above, so a refused call never moves the read position.
  b->setReadPos(start);
  unsigned char piece[PIECE];
  d->reset();
  for (unsigned int at = start; at < end;) {
    // With start <= end checked, end - at cannot wrap. A span of 150000 bytes goes in as 65536,
    // 65536 and 18928.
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

unsigned char deviceVerify(CryptoDevice* device, const AlgorithmIdentifier* algorithm, const Signature* signature,
                           const DigestInfo* digest, const KeyInfo* key) {
  // Completed with the crypto device: setSignAlgorithm(algorithm), then
  // verify(signature, digest, key).
  (void)device;
  (void)algorithm;
  (void)signature;
  (void)digest;
  (void)key;
  return 0;
}

unsigned char deviceVerifyData(CryptoDevice* device, const AlgorithmIdentifier* algorithm,
                               const Signature* signature, const unsigned char* data, unsigned long len,
                               const KeyInfo* key) {
  // Completed with the crypto device: setSignAlgorithm(algorithm), then
  // verify(signature, data, len, key).
  (void)device;
  (void)algorithm;
  (void)signature;
  (void)data;
  (void)len;
  (void)key;
  return 0;
}

DigestInfo* deviceDigest(CryptoDevice* digester, const unsigned char* data, unsigned long len) {
  (void)digester;
  (void)data;
  (void)len;
  return nullptr;
}

Signature* deviceSignDigest(CryptoDevice* signer, const unsigned char* digestInfo, unsigned long len) {
  (void)signer;
  (void)digestInfo;
  (void)len;
  return nullptr;
}

}  // namespace signedobject
