/*
 * Encodes and decodes the outer type-plus-content SEQUENCE of CMS and PKCS#7, its encapsulated
 * counterpart and the plain data content. On decoding, ContentInfo reads the type OID, has
 * contentFor build a matching Content object and lets that object read on from the same Buffer; a
 * nested ContentInfo comes back through the same path. Encoding takes two passes, lengths first
 * and bytes second, so a length method and its write method must cover the same fields. The
 * unwrapASN1 and _unwrapASN1 pairs differ in the zero-copy flag they pass down.
 */
#include "ContentInfo.h"

#include "Buffer.h"
#include "DerVector.h"
#include "DigestedData.h"
#include "EncryptedData.h"
#include "OID.h"
#include "SignedData.h"
#include "TimeStampedData.h"

using cmscodec::Extent;
using dervec::cloneOf;

// ------------------------------------------------------------------ Content

Content::~Content() = default;
// The base class stands for content with no encoding: it measures 0, writes nothing, and its
// decoders report success without reading. A subclass has to override clone, since this one gives
// null and not a copy.
Content* Content::clone() const { return nullptr; }
unsigned int Content::getWrapLength(Buffer*) const { return 0; }
void Content::wrapASN1(Buffer*) const {}
unsigned char Content::unwrapASN1(Buffer*) { return 1; }
unsigned char Content::_unwrapASN1(Buffer*) { return 1; }

// ------------------------------------------------------------------ PlainData

Content* PlainData::clone() const {
  PlainData* c = new PlainData;
  c->data.copyFrom(data);
  return c;
}

unsigned int PlainData::getWrapLength(Buffer* b) const { return b->lenASN1(data.data, data.length); }
void PlainData::wrapASN1(Buffer* b) const { b->writeASN1(data.data, data.length); }
unsigned char PlainData::unwrapASN1(Buffer* b) { return data.read(b, false); }
unsigned char PlainData::_unwrapASN1(Buffer* b) { return data.read(b, true); }
void PlainData::setData(const unsigned char* d, unsigned int n) { data.set(d, n); }
unsigned char* PlainData::getData() const { return data.copy(); }

// ------------------------------------------------------------------ EncapsulatedContentInfo

EncapsulatedContentInfo::EncapsulatedContentInfo(const char* type) { setEContentType(type); }
EncapsulatedContentInfo::~EncapsulatedContentInfo() { delete eContentType; }

EncapsulatedContentInfo* EncapsulatedContentInfo::clone() const {
  EncapsulatedContentInfo* c = new EncapsulatedContentInfo;
  c->eContentType = cloneOf(eContentType);
  c->eContent.copyFrom(eContent);
  return c;
}

void EncapsulatedContentInfo::setEContentType(const char* type) { cmscodec::reset(eContentType, type); }

char* EncapsulatedContentInfo::getEContentType() const { return eContentType ? eContentType->getValue() : nullptr; }
// Two absent types do not count as equal: if either side is null the answer is false.
bool EncapsulatedContentInfo::isEqual(const char* type) const {
  return eContentType && type && eContentType->isEqual(type);
}
void EncapsulatedContentInfo::setEContent(const unsigned char* d, unsigned int n) { eContent.set(d, n); }
unsigned char* EncapsulatedContentInfo::getEContent() const { return eContent.copy(); }

// The [0] wraps a complete OCTET STRING, so two headers count. With the data OID (11 octets) and 5
// octets of content, s is 7, the [0] header adds 2 and n is 20; the SEQUENCE header makes it 22.
// Presence goes by the pointer, so detached content leaves out the whole [0].
unsigned int EncapsulatedContentInfo::contentLength(Buffer* b) const {
  unsigned int n = eContentType ? b->lenASN1(eContentType) : 0;
  if (eContent.data) {
    unsigned int s = b->lenASN1(eContent.data, eContent.length);
    n += s + b->lenASN1Header(0xA0, s);
  }
  return n;
}

unsigned int EncapsulatedContentInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void EncapsulatedContentInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (eContentType) b->writeASN1(eContentType);
  if (eContent.data) {
    b->writeASN1Header(0xA0, b->lenASN1(eContent.data, eContent.length));
    b->writeASN1(eContent.data, eContent.length);
  }
}

// Each open level costs 2 octets to start (the tag and 0x80) and 2 for its end marker. The data
// OID with 5 octets of content gives 2 + 11, then 2 + 7 + 2, then 2: 26 octets against 22 in
// definite form.
unsigned int EncapsulatedContentInfo::getIndefiniteWrapLength(Buffer* b) const {
  unsigned int n = 2 + (eContentType ? b->lenASN1(eContentType) : 0);
  if (eContent.data) n += 2 + b->lenASN1(eContent.data, eContent.length) + 2;
  return n + 2;
}

// Only the SEQUENCE and the [0] are indefinite; the OID and the OCTET STRING keep definite
// lengths. The markers close the inner level first.
void EncapsulatedContentInfo::wrapIndefiniteASN1(Buffer* b) const {
  b->writeASN1Sequence();
  if (eContentType) b->writeASN1(eContentType);
  if (eContent.data) {
    b->writeASN1Header(0xA0);
    b->writeASN1(eContent.data, eContent.length);
    b->writeEOC();
  }
  b->writeEOC();
}

unsigned char EncapsulatedContentInfo::unwrapASN1(Buffer* b) { return decode(b, false); }
unsigned char EncapsulatedContentInfo::_unwrapASN1(Buffer* b) { return decode(b, true); }

unsigned char EncapsulatedContentInfo::decode(Buffer* b, bool zeroCopy) {
  // Cleared before anything can fail, so a failed decode does not leave the earlier message's
  // content behind.
  eContent.clear();
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  delete eContentType;
  eContentType = new OID;
  if (!b->readASN1(eContentType)) return 0;
  if (cmscodec::atEnd(b, x)) return cmscodec::close(b, x);  // detached
  Extent inner;
  if (!cmscodec::readHeader(b, 0xA0, &inner)) return 0;
  if (!eContent.read(b, zeroCopy)) return 0;
  // The OCTET STRING must fill a definite [0] exactly: a [0] of length 9 holding a 7-octet string
  // stops 2 octets early and is refused.
  if (inner.definite && b->getReadPos() != inner.end) return 0;
  // An indefinite [0] is closed by its own end-of-contents marker; one written
  // with a definite length inside an indefinite SEQUENCE has none.
  if (!inner.definite && !b->readEOC()) return 0;
  return cmscodec::close(b, x);
}

// ------------------------------------------------------------------ ContentInfo

const char* const ContentInfo::DATA = "1.2.840.113549.1.7.1";
const char* const ContentInfo::SIGNED_DATA = "1.2.840.113549.1.7.2";
const char* const ContentInfo::DIGESTED_DATA = "1.2.840.113549.1.7.5";
const char* const ContentInfo::ENCRYPTED_DATA = "1.2.840.113549.1.7.6";
const char* const ContentInfo::TIME_STAMPED_DATA = "1.2.840.113549.1.9.16.1.31";
const char* const ContentInfo::TST_INFO = "1.2.840.113549.1.9.16.1.4";

ContentInfo::ContentInfo() : contentType(nullptr), content(nullptr) {}
ContentInfo::ContentInfo(const char* type) : contentType(type ? new OID(type) : nullptr), content(nullptr) {}

ContentInfo::~ContentInfo() {
  delete contentType;
  delete content;
}

ContentInfo* ContentInfo::clone() const {
  ContentInfo* c = new ContentInfo;
  c->contentType = cloneOf(contentType);
  c->content = cloneOf(content);
  return c;
}

void ContentInfo::setContentType(const char* type) { cmscodec::reset(contentType, type); }

char* ContentInfo::getContentType() const { return contentType ? contentType->getValue() : nullptr; }
bool ContentInfo::isEqual(const char* type) const { return contentType && type && contentType->isEqual(type); }

void ContentInfo::setContent(const Content* c) { dervec::replace(content, c); }
Content* ContentInfo::getContent() const { return cloneOf(content); }

unsigned int ContentInfo::getWrapLength(Buffer* b) const {
  unsigned int n = contentType ? b->lenASN1(contentType) : 0;
  if (content) {
    unsigned int c = content->getWrapLength(b);
    n += c + b->lenASN1Header(0xA0, c);
  }
  return b->lenASN1Sequence(n);
}

// The content is measured once, and that figure serves both the SEQUENCE length and the [0]
// header. It has to equal what content->wrapASN1 then writes, or both headers would misstate the
// size.
void ContentInfo::wrapASN1(Buffer* b) const {
  unsigned int n = contentType ? b->lenASN1(contentType) : 0;
  unsigned int c = content ? content->getWrapLength(b) : 0;
  if (content) n += c + b->lenASN1Header(0xA0, c);
  b->writeASN1Sequence(n);
  if (contentType) b->writeASN1(contentType);
  if (content) {
    b->writeASN1Header(0xA0, c);
    content->wrapASN1(b);
  }
}

unsigned int ContentInfo::getIndefiniteWrapLength(Buffer* b) const {
  unsigned int n = 2 + (contentType ? b->lenASN1(contentType) : 0);
  // The content is still measured and written in its definite form; just the two levels around it
  // are open-ended.
  if (content) n += 2 + content->getWrapLength(b) + 2;
  return n + 2;
}

void ContentInfo::wrapIndefiniteASN1(Buffer* b) const {
  b->writeASN1Sequence();
  if (contentType) b->writeASN1(contentType);
  if (content) {
    b->writeASN1Header(0xA0);
    content->wrapASN1(b);
    b->writeEOC();
  }
  b->writeEOC();
}

unsigned char ContentInfo::unwrapASN1(Buffer* b) { return decode(b, false); }
unsigned char ContentInfo::_unwrapASN1(Buffer* b) { return decode(b, true); }

namespace {

// The content class for a content type (and, for signed and digested data,
// the version inside the content); null for a type or version not read here.
Content* contentFor(const OID* type, Buffer* b) {
  if (type->isEqual(ContentInfo::DATA)) return new PlainData;
  if (type->isEqual(ContentInfo::SIGNED_DATA)) {
    // The version may only be peeked at, because the object made here decodes the same SEQUENCE
    // from its start, version included.
    int v = SignedData::peekVersion(b);
    if (v == 1) return new PKCS7SignedData;
    if (v == 3 || v == 4) return new CMSSignedData(v);
    return nullptr;
  }
  if (type->isEqual(ContentInfo::DIGESTED_DATA)) {
    int v = DigestedData::peekVersion(b);
    if (v == 0) return new PKCS7DigestedData;
    if (v == 2 || v == 4) return new CMSDigestedData(v);
    return nullptr;
  }
  if (type->isEqual(ContentInfo::ENCRYPTED_DATA)) return new EncryptedData;
  if (type->isEqual(ContentInfo::TIME_STAMPED_DATA)) return new TimeStampedData;
  return nullptr;
}

}  // namespace

unsigned char ContentInfo::decode(Buffer* b, bool zeroCopy) {
  // A content can hold another ContentInfo, as PKCS7DigestedData does, so decode re-enters itself
  // as deep as the input nests. The guard is taken before any reading, so too deep a level fails
  // without touching this object.
  cmscodec::DepthGuard guard;
  if (!guard.ok()) return 0;
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  delete contentType;
  contentType = new OID;
  // Dropped and set to null before further reading, so a failure below leaves no pointer to freed
  // memory, and a message without content gives null.
  delete content;
  content = nullptr;
  if (!b->readASN1(contentType)) return 0;
  if (cmscodec::atEnd(b, x)) return cmscodec::close(b, x);  // no content
  Extent inner;
  if (!cmscodec::readHeader(b, 0xA0, &inner)) return 0;
  content = contentFor(contentType, b);
  // A type without a class fails here, but only when content is present: a TST_INFO type alone has
  // already succeeded above, while one followed by a [0] gives 0.
  if (!content) return 0;
  unsigned char r = zeroCopy ? content->_unwrapASN1(b) : content->unwrapASN1(b);
  // A 2 from signed data leaves at once, before the end checks and markers, since reading stopped
  // partway through the content.
  if (r != 1) return r;
  if (inner.definite && b->getReadPos() > inner.end) return 0;
  if (x.definite && b->getReadPos() > x.end) return 0;
  if (!inner.definite && !b->readEOC()) return 0;
  if (!x.definite) return b->readEOC();
  return 1;
}
