/*
 * Encodes and decodes encrypted data: a version followed by a SEQUENCE of content type, encryption
 * algorithm and ciphertext. No decryption happens here; the ciphertext is carried as plain bytes,
 * either owned or pointing into the source Buffer. EncryptedData handles the outer SEQUENCE and
 * passes the Buffer to EncryptedContentInfo, whose decoder accepts several encodings of the
 * ciphertext, while its encoder writes a single one.
 */
#include "EncryptedData.h"

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "DerVector.h"
#include "OID.h"

using cmscodec::Extent;

namespace {

using dervec::cloneOf;
using dervec::replace;

}  // namespace

EncryptedContentInfo::~EncryptedContentInfo() {
  delete contentType;
  delete algorithm;
}

EncryptedContentInfo* EncryptedContentInfo::clone() const {
  EncryptedContentInfo* c = new EncryptedContentInfo;
  c->contentType = cloneOf(contentType);
  c->algorithm = cloneOf(algorithm);
  c->content.copyFrom(content);
  return c;
}

void EncryptedContentInfo::setContentType(const char* type) { cmscodec::reset(contentType, type); }
char* EncryptedContentInfo::getContentType() const { return contentType ? contentType->getValue() : nullptr; }
void EncryptedContentInfo::setEncryptionAlgorithm(const AlgorithmIdentifier* a) { replace(algorithm, a); }
AlgorithmIdentifier* EncryptedContentInfo::getEncryptionAlgorithm() const { return cloneOf(algorithm); }
void EncryptedContentInfo::setEncryptedContent(const unsigned char* d, unsigned int n) { content.set(d, n); }
unsigned char* EncryptedContentInfo::getEncryptedContent() const { return content.copy(); }

unsigned int EncryptedContentInfo::contentLength(Buffer* b) const {
  unsigned int n = (contentType ? b->lenASN1(contentType) : 0) + (algorithm ? algorithm->getWrapLength(b) : 0);
  // The [0] tag replaces the OCTET STRING tag and does not wrap it, so there is one header: 16
  // octets of ciphertext take 18. wrapASN1 must use the same tag and the same null test.
  if (content.data) n += b->lenASN1(content.data, content.length, 0x80);
  return n;
}

unsigned int EncryptedContentInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void EncryptedContentInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (contentType) b->writeASN1(contentType);
  if (algorithm) algorithm->wrapASN1(b);
  if (content.data) b->writeASN1(content.data, content.length, 0x80);
}

unsigned char EncryptedContentInfo::unwrapASN1(Buffer* b) { return decode(b, false); }
unsigned char EncryptedContentInfo::_unwrapASN1(Buffer* b) { return decode(b, true); }

unsigned char EncryptedContentInfo::decode(Buffer* b, bool zeroCopy) {
  content.clear();
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  delete contentType;
  contentType = new OID;
  if (!b->readASN1(contentType)) return 0;
  delete algorithm;
  algorithm = new AlgorithmIdentifier;
  if (!algorithm->unwrapASN1(b)) return 0;
  if (cmscodec::atEnd(b, x)) return 0;  // the content must be there
  unsigned char tag = 0;
  if (!cmscodec::peekTag(b, &tag)) return 0;
  // Tags 0x04 and 0x24 are an ordinary OCTET STRING, primitive or constructed; 0x80 and 0xA0 are
  // the [0] in its place, again primitive or constructed. Whichever was read, encoding uses 0x80.
  if (tag == 0x04 || tag == 0x24) {
    if (!content.read(b, zeroCopy)) return 0;
  } else if (tag == 0x80) {
    if (!content.read(b, zeroCopy, 0x80)) return 0;
  } else if (tag == 0xA0) {
    // Kept for the rewind below: the trial read moves the position, and joining has to start again
    // at the [0] header.
    unsigned int start = b->getReadPos();
    Extent inner;
    if (!cmscodec::readHeader(b, 0xA0, &inner)) return 0;
    // One primitive segment filling a definite [0] is pointed at; anything
    // else (several segments, the indefinite form) is joined into one owned
    // block sized by the bytes present.
    bool single = false;
    // If inner.end is 40 and the first segment stops at 24, more segments follow and the trial
    // result is only part of the ciphertext, so single stays false.
    if (inner.definite && content.read(b, zeroCopy) && b->getReadPos() == inner.end) single = true;
    if (!single) {
      // Lets go of what the trial read stored before content.data is overwritten; otherwise an
      // owned copy would be lost.
      content.clear();
      b->setReadPos(start);
      unsigned char t = 0, definite = 0;
      unsigned int len = 0;
      unsigned char* joined = nullptr;
      // Read a second time because readConstructed needs the length and the definite flag, and
      // must start just after the header.
      if (!b->readASN1Header(&t, &len, &definite)) return 0;
      if (!b->readConstructed(&joined, &len, definite)) return 0;
      content.data = joined;
      content.length = len;
      // The joined block belongs to this object even in zero-copy mode; marked as borrowed, it
      // would not be freed.
      content.borrowed = 0;
    }
  } else {
    return 0;
  }
  return cmscodec::close(b, x);
}

// ------------------------------------------------------------------ EncryptedData

EncryptedData::~EncryptedData() { delete info; }

Content* EncryptedData::clone() const {
  EncryptedData* c = new EncryptedData;
  c->version = version;
  c->info = cloneOf(info);
  return c;
}

void EncryptedData::setEncryptedContentInfo(const EncryptedContentInfo* e) { replace(info, e); }
EncryptedContentInfo* EncryptedData::getEncryptedContentInfo() const { return cloneOf(info); }

unsigned int EncryptedData::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(b->lenASN1(version) + (info ? info->getWrapLength(b) : 0));
}

void EncryptedData::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(b->lenASN1(version) + (info ? info->getWrapLength(b) : 0));
  b->writeASN1(version);
  if (info) info->wrapASN1(b);
}

unsigned char EncryptedData::unwrapASN1(Buffer* b) { return decode(b, false); }
unsigned char EncryptedData::_unwrapASN1(Buffer* b) { return decode(b, true); }

unsigned char EncryptedData::decode(Buffer* b, bool zeroCopy) {
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  if (!b->readASN1(&version)) return 0;
  delete info;
  // Replaced before its decoder runs, so after a failure info holds what was read up to that point
  // and nothing from an earlier message.
  info = new EncryptedContentInfo;
  if (!(zeroCopy ? info->_unwrapASN1(b) : info->unwrapASN1(b))) return 0;
  // RFC 5652 unprotectedAttrs are not kept; an indefinite form is closed.
  return cmscodec::close(b, x);
}
