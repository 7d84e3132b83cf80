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

#include "Buffer.h"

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

}  // namespace signedobject
