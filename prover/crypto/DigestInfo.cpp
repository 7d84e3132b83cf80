/*
 * Holds a digest together with the algorithm identifier that produced it, and converts the pair to
 * and from an ASN.1 sequence. The object owns both parts: getters hand out copies that the caller
 * frees, while _adopt and unwrapASN1 replace what is held. Wrapping needs an algorithm to be set,
 * whereas the getters and comparison accept an empty object.
 */
#include "DigestInfo.h"

#include <cstring>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"

DigestInfo::~DigestInfo() {
  delete digestAlgorithm;
  delete[] digest;
}

DigestInfo* DigestInfo::clone() const {
  DigestInfo* c = new DigestInfo();
  c->digestAlgorithm = digestAlgorithm ? digestAlgorithm->clone() : nullptr;
  c->digest = getDigest();
  c->digestLen = digestLen;
  return c;
}

AlgorithmIdentifier* DigestInfo::getDigestAlgorithm() const {
  return digestAlgorithm ? digestAlgorithm->clone() : nullptr;
}

char* DigestInfo::getDigestAlgName() const { return digestAlgorithm ? digestAlgorithm->getAlgorithm() : nullptr; }

unsigned char* DigestInfo::getDigest() const {
  if (!digest) return nullptr;
  // At least one byte is allocated, so a present digest of length 0 still gives a distinct array.
  unsigned char* c = new unsigned char[digestLen ? digestLen : 1];
  std::memcpy(c, digest, digestLen);
  return c;
}

// Compares only length and bytes, not the algorithm; two zero-length digests match even when
// either pointer is null.
unsigned char DigestInfo::isEqual(const DigestInfo* other) const {
  if (!other || other->digestLen != digestLen) return 0;
  if (digestLen && (!digest || !other->digest)) return 0;
  return (digestLen == 0 || std::memcmp(digest, other->digest, digestLen) == 0) ? 0xFF : 0;
}

void DigestInfo::setUseAlgorithmParameters(unsigned char use) {
  if (digestAlgorithm) digestAlgorithm->setUseParameters(use);
}

unsigned char DigestInfo::getUseAlgorithmParameters() const {
  return digestAlgorithm ? digestAlgorithm->getUseParameters() : 0;
}

// Takes ownership without copying. The old parts are freed first, so never pass pointers this
// object already holds; bytes must come from new[].
void DigestInfo::_adopt(AlgorithmIdentifier* algorithm, unsigned char* bytes, unsigned int len) {
  delete digestAlgorithm;
  delete[] digest;
  digestAlgorithm = algorithm;
  digest = bytes;
  digestLen = len;
}

unsigned int DigestInfo::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(digestAlgorithm->getWrapLength(b) + b->lenASN1(digest, digestLen));
}

void DigestInfo::wrapASN1(Buffer* b) const {
  // The header precedes the content, so this sum must match the two writes below.
  b->writeASN1Sequence(digestAlgorithm->getWrapLength(b) + b->lenASN1(digest, digestLen));
  digestAlgorithm->wrapASN1(b);
  b->writeASN1(digest, digestLen);
}

unsigned char DigestInfo::unwrapASN1(Buffer* b) {
  unsigned int len;
  if (!b->readASN1Sequence(&len)) return 0;
  delete digestAlgorithm;
  digestAlgorithm = new AlgorithmIdentifier();
  if (!digestAlgorithm->unwrapASN1(b)) return 0;
  delete[] digest;
  digest = nullptr;
  digestLen = 0;
  return b->readASN1(&digest, &digestLen) ? 0xFF : 0;
}
