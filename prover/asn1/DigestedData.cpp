/*
 * Copies, encodes and decodes digested data in its CMS and PKCS#7 forms. The base class keeps the
 * version, algorithm and digest, and each derived class adds the nested content that stands
 * between algorithm and digest. Encoding first measures that content, because writeHead needs its
 * length for the SEQUENCE header, and then writes content and digest. Decoding runs readHead, the
 * content and readTail in that order, with one Extent carrying the end of the SEQUENCE from first
 * to last. Setters and getters work on copies, so callers keep what they pass in and own what they
 * receive.
 */
#include "DigestedData.h"

#include "AlgorithmIdentifier.h"
#include "Buffer.h"

using cmscodec::Extent;

DigestedData::~DigestedData() {
  delete digestAlgorithm;
  delete[] digest;
}

void DigestedData::setDigestAlgorithm(const AlgorithmIdentifier* a) {
  // Cloned before the old object is deleted, so passing in the current member itself still works.
  AlgorithmIdentifier* c = a ? a->clone() : nullptr;
  delete digestAlgorithm;
  digestAlgorithm = c;
}

AlgorithmIdentifier* DigestedData::getDigestAlgorithm() const {
  return digestAlgorithm ? digestAlgorithm->clone() : nullptr;
}

void DigestedData::setDigest(const unsigned char* d, unsigned int n) {
  unsigned char* c = cmscodec::copyBytes(d, n);
  delete[] digest;
  digest = c;
  digestLen = c ? n : 0;
}

unsigned char* DigestedData::getDigest() const { return cmscodec::copyBytes(digest, digestLen); }

// Reads through the SEQUENCE header to the version and then rewinds, so that decoding can start at
// the same header.
int DigestedData::peekVersion(Buffer* b) {
  unsigned int saved = b->getReadPos();
  unsigned int len = 0;
  int v = 0;
  if (!b->readASN1Sequence(&len)) return -1;
  if (!b->readASN1(&v)) return -1;
  b->setReadPos(saved);
  return v;
}

// The version is not copied here; each clone method sets it on the new object itself.
void DigestedData::copyInto(DigestedData* c) const {
  c->setDigestAlgorithm(digestAlgorithm);
  c->setDigest(digest, digestLen);
}

// inner is the full encoded length of the nested content, its own header included. The sum must
// match what writeHead and the derived wrapASN1 write, or the SEQUENCE header would give a wrong
// length.
unsigned int DigestedData::contentLength(Buffer* b, unsigned int inner) const {
  return b->lenASN1(version) + (digestAlgorithm ? digestAlgorithm->getWrapLength(b) : 0) + inner +
         b->lenASN1(digest, digestLen);
}

void DigestedData::writeHead(Buffer* b, unsigned int inner) const {
  b->writeASN1Sequence(contentLength(b, inner));
  b->writeASN1(version);
  if (digestAlgorithm) digestAlgorithm->wrapASN1(b);
}

// Accepts both length forms and leaves in x what readTail needs to find the end. A failure part
// way leaves the fields read so far in the object.
unsigned char DigestedData::readHead(Buffer* b, Extent* x) {
  if (!cmscodec::readHeader(b, 0x30, x)) return 0;
  if (!b->readASN1(&version)) return 0;
  delete digestAlgorithm;
  digestAlgorithm = new AlgorithmIdentifier;
  return digestAlgorithm->unwrapASN1(b);
}

unsigned char DigestedData::readTail(Buffer* b, const Extent& x) {
  // Cleared before the read, so that a failed read can't leave a pointer to the released digest
  // behind.
  delete[] digest;
  digest = nullptr;
  digestLen = 0;
  if (!b->readASN1(&digest, &digestLen)) return 0;
  // A definite SEQUENCE must end exactly after the digest, so extra bytes inside it are refused;
  // an indefinite one must have its end-of-contents marker there.
  if (x.definite) return b->getReadPos() == x.end ? 1 : 0;
  return b->readEOC();
}

// ------------------------------------------------------------------ CMSDigestedData

CMSDigestedData::~CMSDigestedData() { delete encap; }

Content* CMSDigestedData::clone() const {
  CMSDigestedData* c = new CMSDigestedData(version);
  copyInto(c);
  // Assigned directly, since going through setEncapContentInfo would clone the clone.
  c->encap = encap ? encap->clone() : nullptr;
  return c;
}

void CMSDigestedData::setEncapContentInfo(const EncapsulatedContentInfo* e) {
  EncapsulatedContentInfo* c = e ? e->clone() : nullptr;
  delete encap;
  encap = c;
}

EncapsulatedContentInfo* CMSDigestedData::getEncapContentInfo() const { return encap ? encap->clone() : nullptr; }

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

// zeroCopy affects the nested content only, which may then point into the buffer; the digest is an
// owned copy in both modes.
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
  c->contentInfo = contentInfo ? contentInfo->clone() : nullptr;
  return c;
}

void PKCS7DigestedData::setContentInfo(const ContentInfo* ci) {
  ContentInfo* c = ci ? ci->clone() : nullptr;
  delete contentInfo;
  contentInfo = c;
}

ContentInfo* PKCS7DigestedData::getContentInfo() const { return contentInfo ? contentInfo->clone() : nullptr; }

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
  // Any result of the nested read other than 1 is handed on unchanged, whereas the CMS form
  // reduces a failure to 0. Callers should therefore compare with 1.
  if (r != 1) return r;
  return readTail(b, x);
}
