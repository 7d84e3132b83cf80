// Definitions of the SignedStructure template (AttributeCertificate.h),
// included by the source files that instantiate it. Internal to the library.
#pragma once

#include "AlgorithmIdentifier.h"
#include "AttributeCertificate.h"
#include "Buffer.h"
#include "CMSCodec.h"
#include "DigestInfo.h"
#include "SecureBuffer.h"
#include "Signature.h"
#include "SignedObject.h"

// The structure owns its three parts and the digest, which is why the getters hand out clones.
template <class Info>
SignedStructure<Info>::~SignedStructure() {
  delete info;
  delete signatureAlgorithm;
  delete signature;
  delete digest;
}

// Overwrites the pointers of c without deleting them, so c must be newly made. The digest is not
// carried over.
template <class Info>
void SignedStructure<Info>::copyInto(SignedStructure* c) const {
  c->info = info ? info->clone() : nullptr;
  c->signatureAlgorithm = signatureAlgorithm ? signatureAlgorithm->clone() : nullptr;
  c->signature = signature ? signature->clone() : nullptr;
}

// The clone is made before the delete, so passing the structure's own algorithm works. The digest
// goes because it was made with the hash of the previous algorithm; checkSignature then returns 0
// until a new decode.
template <class Info>
void SignedStructure<Info>::setSignatureAlgorithm(const AlgorithmIdentifier* a) {
  AlgorithmIdentifier* c = a ? a->clone() : nullptr;
  delete signatureAlgorithm;
  signatureAlgorithm = c;
  delete digest;
  digest = nullptr;
}

template <class Info>
AlgorithmIdentifier* SignedStructure<Info>::getSignatureAlgorithm() const {
  return signatureAlgorithm ? signatureAlgorithm->clone() : nullptr;
}

template <class Info>
Signature* SignedStructure<Info>::getSignature() const {
  return signature ? signature->clone() : nullptr;
}

template <class Info>
unsigned int SignedStructure<Info>::getWrapLength(Buffer* b) const {
  unsigned int n = (info ? info->getWrapLength(b) : 0) +
                   (signatureAlgorithm ? signatureAlgorithm->getWrapLength(b) : 0) +
                   (signature ? signature->getWrapLength(b) : 0);
  return b->lenASN1Sequence(n);
}

// The header needs the content length first, so n must add up the very parts written below; a
// missing part counts 0 and is left out.
template <class Info>
void SignedStructure<Info>::wrapASN1(unsigned char tag, Buffer* b) const {
  unsigned int n = (info ? info->getWrapLength(b) : 0) +
                   (signatureAlgorithm ? signatureAlgorithm->getWrapLength(b) : 0) +
                   (signature ? signature->getWrapLength(b) : 0);
  b->writeASN1Header(tag, n);
  if (info) info->wrapASN1(b);
  if (signatureAlgorithm) signatureAlgorithm->wrapASN1(b);
  if (signature) signature->wrapASN1(b);
}

// Reads the parts in order and hashes info afterwards, since the hash is known only once the
// algorithm behind it is read. If the content starts at 4 and info ends at 300, the digest covers
// [4, 300). An unknown hash leaves the digest null without failing the read. A failed read keeps
// the parts replaced so far, but the old digest is already gone.
template <class Info>
unsigned char SignedStructure<Info>::decode(unsigned char tag, Buffer* b, bool withDigest) {
  delete digest;
  digest = nullptr;
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, tag, &end)) return 0;
  unsigned int start = b->getReadPos();
  delete info;
  info = new Info;
  if (!info->unwrapASN1(b)) return 0;
  unsigned int infoEnd = b->getReadPos();
  delete signatureAlgorithm;
  signatureAlgorithm = new AlgorithmIdentifier;
  if (!signatureAlgorithm->unwrapASN1(b)) return 0;
  if (withDigest) digest = signedobject::digestSpan(b, start, infoEnd, signatureAlgorithm);
  delete signature;
  signature = new Signature;
  if (!signature->unwrapASN1(b)) return 0;
  return b->getReadPos() <= end ? 1 : 0;
}

// Same path as decode, but the SecureBuffer makes the digest, so it must be given the algorithm
// before digestInputMessage is called.
template <class Info>
unsigned char SignedStructure<Info>::unwrapASN1(unsigned char tag, SecureBuffer* b) {
  delete digest;
  digest = nullptr;
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, tag, &end)) return 0;
  unsigned int start = b->getReadPos();
  delete info;
  info = new Info;
  if (!info->unwrapASN1(b)) return 0;
  unsigned int infoEnd = b->getReadPos();
  delete signatureAlgorithm;
  signatureAlgorithm = new AlgorithmIdentifier;
  if (!signatureAlgorithm->unwrapASN1(b)) return 0;
  b->setSignAlgorithm(signatureAlgorithm);
  digest = b->digestInputMessage(start, infoEnd);
  delete signature;
  signature = new Signature;
  if (!signature->unwrapASN1(b)) return 0;
  return b->getReadPos() <= end ? 1 : 0;
}

template <class Info>
unsigned char SignedStructure<Info>::wrapASN1(unsigned char tag, SecureBuffer* b) {
  // An existing signature is written as it stands. Otherwise info is encoded at the write position
  // just to be signed, then dropped by rewinding: with start 100 and 200 bytes of info, the write
  // position goes to 300 and back to 100. Rewinding before the null check means a failed signing
  // leaves no stray bytes in the output.
  if (!signature) {
    unsigned int start = b->getWritePos();
    if (info) info->wrapASN1(b);
    b->setSignAlgorithm(signatureAlgorithm);
    signature = b->signMessage(start);
    b->setWritePos(start);
    if (!signature) return 0;
  }
  // The cast selects the plain Buffer overload; without it this method would call itself
  // endlessly.
  wrapASN1(tag, static_cast<Buffer*>(b));
  return 1;
}

template <class Info>
unsigned char SignedStructure<Info>::checkSignature(CryptoDevice* device, const KeyInfo* key) const {
  if (!digest || !signature || !signatureAlgorithm) return 0;
  return signedobject::deviceVerify(device, signatureAlgorithm, signature, digest, key);
}
