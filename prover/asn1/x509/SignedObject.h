// The signed-object pattern shared by certificates, CRLs and OCSP messages:
// the digest of the to-be-signed part (TBS), and the bridge to the crypto
// device that checks and makes signatures.
//
// The digest is made with the library's own digest engines, chosen by the hash
// of the signature algorithm, over the TBS bytes exactly as they stand in the
// input (never a re-encoding, so a TBS its issuer did not write in DER still
// checks). Signature checks and signing go through the crypto device; without
// a device they fail (false or null) rather than answer on a guess.
#pragma once

#include <vector>

#include "Buffer.h"
#include "DerVector.h"
#include "SecureBuffer.h"

class AlgorithmIdentifier;
class CryptoDevice;
class DigestInfo;
class KeyInfo;
class MessageDigest;
class Signature;

namespace signedobject {

// A new digest engine for the hash of a signature algorithm (or of a digest
// algorithm), or null for an algorithm without a known hash.
MessageDigest* digesterFor(const AlgorithmIdentifier* algorithm);

// The DigestInfo of the bytes [start, end) of the buffer under the hash of the
// signature algorithm; null for an unknown algorithm or a span outside the
// written content. The buffer's read position is left as it was.
DigestInfo* digestSpan(Buffer* b, unsigned int start, unsigned int end, const AlgorithmIdentifier* algorithm);

// The DigestInfo of a fresh encoding of a TBS part.
template <class T>
DigestInfo* digestEncoding(const T* tbs, const AlgorithmIdentifier* algorithm) {
  Buffer scratch;
  scratch.enlarge(tbs->getWrapLength(&scratch));
  tbs->wrapASN1(&scratch);
  return digestSpan(&scratch, 0, scratch.getWritePos(), algorithm);
}

// A fresh encoding of a TBS part as a new array (delete[]) and its length.
template <class T>
unsigned char* encodeToBytes(const T* tbs, unsigned long* len) {
  Buffer scratch;
  scratch.enlarge(tbs->getWrapLength(&scratch));
  tbs->wrapASN1(&scratch);
  unsigned char* out = nullptr;
  scratch.toByteArray(&out, len);
  return out;
}

// Sets the device's signature algorithm from the identifier: true when it is
// a hashed RSA signature the device knows (any other would leave the
// mechanisms of an earlier selection in place).
bool selectSignature(CryptoDevice* device, const AlgorithmIdentifier* algorithm);

// The device's operations. The verifiers set the device's signature algorithm
// from the identifier first and refuse an algorithm that is no hashed RSA
// signature the device knows (its mechanisms would be those of an earlier
// selection).
unsigned char deviceVerify(CryptoDevice* device, const AlgorithmIdentifier* algorithm, const Signature* signature,
                           const DigestInfo* digest, const KeyInfo* key);
unsigned char deviceVerifyData(CryptoDevice* device, const AlgorithmIdentifier* algorithm,
                               const Signature* signature, const unsigned char* data, unsigned long len,
                               const KeyInfo* key);
// The digester's DigestInfo of the bytes under its current digest algorithm.
DigestInfo* deviceDigest(CryptoDevice* digester, const unsigned char* data, unsigned long len);
// The signer's signature of a DER DigestInfo under its current signature setting.
Signature* deviceSignDigest(CryptoDevice* signer, const unsigned char* digestInfo, unsigned long len);

// After a decode: the digest of the TBS bytes [start, end) as they stand in the
// input replaces the cached one, made by the digester (under the hash of the
// signature algorithm) or, with digest, by the library's own engines. Without
// either the cache is left as it is.
void digestAsRead(Buffer* b, SecureBuffer* digester, bool digest, unsigned int start, unsigned int end,
                  const AlgorithmIdentifier* algorithm, DigestInfo*& cache);

// The three-part SEQUENCE { tbs, signatureAlgorithm, signatureValue } of
// certificates and CRLs (the signature value may be absent before signing).
// The part types are parameters so that this header needs only their names.
template <class TBS, class Alg, class Sig>
unsigned int partsLength(Buffer* b, const TBS* tbs, const Alg* algorithm, const Sig* value) {
  return tbs->getWrapLength(b) + algorithm->getWrapLength(b) + (value ? value->getWrapLength(b) : 0);
}

template <class TBS, class Alg, class Sig>
void writeParts(Buffer* b, const TBS* tbs, const Alg* algorithm, const Sig* value) {
  b->writeASN1Sequence(partsLength(b, tbs, algorithm, value));
  tbs->wrapASN1(b);
  algorithm->wrapASN1(b);
  if (value) value->wrapASN1(b);
}

// Where a signed object read lay in its buffer: the whole element and its TBS
// part.
struct Span {
  unsigned int start = 0;
  unsigned int tbsStart = 0;
  unsigned int tbsEnd = 0;
  unsigned int end = 0;
};

// Reads the three parts in place of the old ones, and digests the TBS bytes as
// read (see digestAsRead). A truncated object (content beyond the data
// present) is refused before any part is read. With span, where the object
// lay.
template <class TBS, class Alg, class Sig>
unsigned char readParts(Buffer* b, SecureBuffer* digester, bool digest, TBS*& tbs, Alg*& algorithm, Sig*& value,
                        DigestInfo*& cache, Span* span = nullptr) {
  unsigned int end = 0;
  unsigned int start = dervec::tagStart(b);
  if (!dervec::readDefinite(b, 0x30, &end)) return 0;
  unsigned int s = b->getReadPos();
  delete tbs;
  tbs = new TBS;
  if (!tbs->unwrapASN1(b)) return 0;
  unsigned int e = b->getReadPos();
  delete algorithm;
  algorithm = new Alg;
  if (!algorithm->unwrapASN1(b)) return 0;
  digestAsRead(b, digester, digest, s, e, algorithm, cache);
  delete value;
  value = new Sig;
  if (!value->unwrapASN1(b) || b->getReadPos() != end) return 0;
  if (span) {
    span->start = start;
    span->tbsStart = s;
    span->tbsEnd = e;
    span->end = end;
  }
  return 1;
}


// The signature the buffer's device makes of a TBS part, written for it at the
// write position (which is then restored); null when signing fails.
template <class T>
Signature* signThrough(SecureBuffer* b, const T* tbs, const AlgorithmIdentifier* algorithm) {
  unsigned int p = b->getWritePos();
  b->enlarge(p + tbs->getWrapLength(b));
  tbs->wrapASN1(b);
  b->setSignAlgorithm(algorithm);
  Signature* s = b->signMessage(p);
  b->setWritePos(p);
  return s;
}

// The signer's signature of the digester's DigestInfo of the bytes.
Signature* deviceSignData(CryptoDevice* signer, CryptoDevice* digester, const unsigned char* data,
                          unsigned long len);

// The same over a fresh encoding of a TBS part.
template <class T>
Signature* deviceSignEncoding(CryptoDevice* signer, CryptoDevice* digester, const T* tbs) {
  unsigned long n = 0;
  unsigned char* bytes = encodeToBytes(tbs, &n);
  Signature* s = deviceSignData(signer, digester, bytes, n);
  delete[] bytes;
  return s;
}

// Writes a signed object through a digesting buffer. When it still needs its
// signature, the buffer's device signs the TBS part first and keep(s) takes the
// new signature; nothing is written when the device gives none (false).
template <class Obj, class T, class Keep>
unsigned char writeSignedThrough(SecureBuffer* b, const Obj* obj, const T* tbs, const AlgorithmIdentifier* algorithm,
                                 bool needsSignature, Keep keep) {
  if (needsSignature) {
    if (!algorithm) return 0;
    Signature* s = signThrough(b, tbs, algorithm);
    if (!s) return 0;
    keep(s);
  }
  b->enlarge(b->getWritePos() + obj->getWrapLength(b));
  obj->wrapASN1(static_cast<Buffer*>(b));
  return 1;
}

// The same with a signer and a digester device over a plain buffer; the
// signature is made over a fresh encoding of the TBS part.
template <class Obj, class T, class Keep>
unsigned char writeSigned(Buffer* b, const Obj* obj, CryptoDevice* signer, CryptoDevice* digester, const T* tbs,
                          bool needsSignature, Keep keep) {
  if (needsSignature) {
    if (!signer || !digester || !tbs) return 0;
    Signature* s = deviceSignEncoding(signer, digester, tbs);
    if (!s) return 0;
    keep(s);
  }
  b->enlarge(b->getWritePos() + obj->getWrapLength(b));
  obj->wrapASN1(b);
  return 1;
}

// The device's check of a signature against the cached TBS digest, which is
// made from a fresh encoding of the TBS part when there is none yet.
template <class T>
unsigned char verifyCached(CryptoDevice* device, const T* tbs, const AlgorithmIdentifier* algorithm,
                           const Signature* signature, DigestInfo*& cache, const KeyInfo* key) {
  if (!cache && tbs) cache = digestEncoding(tbs, algorithm);
  if (!cache) return 0;
  return deviceVerify(device, algorithm, signature, cache, key);
}

// The device's check of a signature over a fresh encoding of a TBS part.
template <class T>
unsigned char verifyEncoding(CryptoDevice* device, const T* tbs, const AlgorithmIdentifier* algorithm,
                             const Signature* signature, const KeyInfo* key) {
  unsigned long n = 0;
  unsigned char* bytes = encodeToBytes(tbs, &n);
  unsigned char ok = deviceVerifyData(device, algorithm, signature, bytes, n, key);
  delete[] bytes;
  return ok;
}

}  // namespace signedobject
