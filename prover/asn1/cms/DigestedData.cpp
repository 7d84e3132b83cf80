/*
 * Encodes and decodes the digested-data SEQUENCE: version, digest algorithm, inner content and
 * digest. The base class handles the fields on either side of the inner content, and the
 * subclasses supply the middle, either an encapsulated or a full ContentInfo. Decoding therefore
 * runs readHead, the inner decoder and readTail in that order, with the Extent filled by readHead
 * handed to readTail to close the SEQUENCE. Encoding mirrors this with writeHead, the inner
 * content and then the digest.
 */
#include "DigestedData.h"

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "DerVector.h"

using cmscodec::Extent;

namespace {

using dervec::cloneOf;
using dervec::replace;

}  // namespace

DigestedData::~DigestedData() {
  delete digestAlgorithm;
  delete[] digest;
}

void DigestedData::setDigestAlgorithm(const AlgorithmIdentifier* a) { replace(digestAlgorithm, a); }
AlgorithmIdentifier* DigestedData::getDigestAlgorithm() const { return cloneOf(digestAlgorithm); }
void DigestedData::setDigest(const unsigned char* d, unsigned int n) {
  cmscodec::replaceBytes(digest, digestLen, d, n);
}

unsigned char* DigestedData::getDigest() const { return cmscodec::copyBytes(digest, digestLen); }

int DigestedData::peekVersion(Buffer* b) { return cmscodec::peekVersion(b); }

// Leaves the version to the caller: CMSDigestedData passes it to the constructor,
// PKCS7DigestedData assigns it. The setters store copies, so each object frees its own algorithm
// and digest.
void DigestedData::copyInto(DigestedData* c) const {
  c->setDigestAlgorithm(digestAlgorithm);
  c->setDigest(digest, digestLen);
}

// Here inner is the full encoded size of the middle field, header included. Version 0 takes 3
// octets and a 20-octet digest 22, so the result is 25 plus the algorithm and inner.
unsigned int DigestedData::contentLength(Buffer* b, unsigned int inner) const {
  return b->lenASN1(version) + (digestAlgorithm ? digestAlgorithm->getWrapLength(b) : 0) + inner +
         b->lenASN1(digest, digestLen);
}

// Commits the SEQUENCE length before the middle field is written, so the caller must follow with
// exactly inner octets and then the digest.
void DigestedData::writeHead(Buffer* b, unsigned int inner) const {
  b->writeASN1Sequence(contentLength(b, inner));
  b->writeASN1(version);
  if (digestAlgorithm) digestAlgorithm->wrapASN1(b);
}

unsigned char DigestedData::readHead(Buffer* b, Extent* x) {
  if (!cmscodec::readHeader(b, 0x30, x)) return 0;
  // Replaces the version set at construction, so a message encoded again keeps the number it came
  // with.
  if (!b->readASN1(&version)) return 0;
  delete digestAlgorithm;
  digestAlgorithm = new AlgorithmIdentifier;
  return digestAlgorithm->unwrapASN1(b);
}

unsigned char DigestedData::readTail(Buffer* b, const Extent& x) {
  delete[] digest;
  // Reset before the read, so that if it fails the destructor does not free the old array a second
  // time.
  digest = nullptr;
  digestLen = 0;
  if (!b->readASN1(&digest, &digestLen)) return 0;
  return cmscodec::closeExact(b, x);
}

// ------------------------------------------------------------------ CMSDigestedData

CMSDigestedData::~CMSDigestedData() { delete encap; }

Content* CMSDigestedData::clone() const {
  CMSDigestedData* c = new CMSDigestedData(version);
  copyInto(c);
  c->encap = cloneOf(encap);
  return c;
}

void CMSDigestedData::setEncapContentInfo(const EncapsulatedContentInfo* e) { replace(encap, e); }
EncapsulatedContentInfo* CMSDigestedData::getEncapContentInfo() const { return cloneOf(encap); }

unsigned int CMSDigestedData::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(contentLength(b, encap ? encap->getWrapLength(b) : 0));
}

void CMSDigestedData::wrapASN1(Buffer* b) const {
  writeHead(b, encap ? encap->getWrapLength(b) : 0);
  if (encap) encap->wrapASN1(b);
  b->writeASN1(digest, digestLen);
}

unsigned char CMSDigestedData::unwrapASN1(Buffer* b) { return decode(b, false); }
unsigned char CMSDigestedData::_unwrapASN1(Buffer* b) { return decode(b, true); }

unsigned char CMSDigestedData::decode(Buffer* b, bool zeroCopy) {
  Extent x;
  if (!readHead(b, &x)) return 0;
  delete encap;
  encap = new EncapsulatedContentInfo;
  if (!(zeroCopy ? encap->_unwrapASN1(b) : encap->unwrapASN1(b))) return 0;
  return readTail(b, x);
}

// ------------------------------------------------------------------ PKCS7DigestedData

PKCS7DigestedData::~PKCS7DigestedData() { delete contentInfo; }

Content* PKCS7DigestedData::clone() const {
  PKCS7DigestedData* c = new PKCS7DigestedData;
  c->version = version;
  copyInto(c);
  c->contentInfo = cloneOf(contentInfo);
  return c;
}

void PKCS7DigestedData::setContentInfo(const ContentInfo* ci) { replace(contentInfo, ci); }
ContentInfo* PKCS7DigestedData::getContentInfo() const { return cloneOf(contentInfo); }

unsigned int PKCS7DigestedData::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(contentLength(b, contentInfo ? contentInfo->getWrapLength(b) : 0));
}

void PKCS7DigestedData::wrapASN1(Buffer* b) const {
  writeHead(b, contentInfo ? contentInfo->getWrapLength(b) : 0);
  if (contentInfo) contentInfo->wrapASN1(b);
  b->writeASN1(digest, digestLen);
}

unsigned char PKCS7DigestedData::unwrapASN1(Buffer* b) { return decode(b, false); }
unsigned char PKCS7DigestedData::_unwrapASN1(Buffer* b) { return decode(b, true); }

unsigned char PKCS7DigestedData::decode(Buffer* b, bool zeroCopy) {
  Extent x;
  if (!readHead(b, &x)) return 0;
  delete contentInfo;
  contentInfo = new ContentInfo;
  unsigned char r = zeroCopy ? contentInfo->_unwrapASN1(b) : contentInfo->unwrapASN1(b);
  // Besides 0, this passes up the 2 of a nested signed data; the digest that follows is then not
  // read.
  if (r != 1) return r;
  return readTail(b, x);
}
