/*
 * Encodes and decodes time-stamped data: a version, an optional URI, optional metadata, optional
 * content, and the evidence, which is one of three alternatives told apart by tag. Decoding peeks
 * at the next tag to see which optional field is present, hands the element to the matching object
 * and finally checks the end of the SEQUENCE. Encoding first adds up the lengths of the fields
 * held and then writes them in the same order, so each length method and its writer must change
 * together. Text and child objects belong to the object holding them and are deleted with it.
 */
#include "TimeStampedData.h"

#include "AlgorithmIdentifier.h"
#include "Attribute.h"
#include "Buffer.h"
#include "CertificateList.h"
#include "DerVector.h"
#include "OID.h"
#include "TSTInfo.h"

using cmscodec::Extent;

namespace {

using cmscodec::replaceText;
using dervec::cloneOf;
using dervec::replace;

}  // namespace

// ------------------------------------------------------------------ MetaData

MetaData::~MetaData() {
  delete[] fileName;
  delete[] mediaType;
  delete otherMetaData;
}

MetaData* MetaData::clone() const {
  MetaData* c = new MetaData;
  c->hashProtected = hashProtected;
  c->fileName = cmscodec::copyText(fileName);
  c->mediaType = cmscodec::copyText(mediaType);
  c->otherMetaData = cloneOf(otherMetaData);
  return c;
}

void MetaData::setFileName(const char* n) { replaceText(fileName, n); }
char* MetaData::getFileName() const { return cmscodec::copyText(fileName); }
void MetaData::setMediaType(const char* t) { replaceText(mediaType, t); }
char* MetaData::getMediaType() const { return cmscodec::copyText(mediaType); }
void MetaData::setOtherMetaData(const AttributeSet* a) { replace(otherMetaData, a); }
AttributeSet* MetaData::getOtherMetaData() const { return cloneOf(otherMetaData); }

// The boolean is counted even when false, while the other fields depend on their pointers. An
// empty but non-null file name therefore still takes up an element, with no content bytes.
unsigned int MetaData::contentLength(Buffer* b) const {
  unsigned int n = b->lenBoolean();
  if (fileName) n += b->lenASN1(fileName, cmscodec::TAG_UTF8);
  if (mediaType) n += b->lenASN1(mediaType, cmscodec::TAG_IA5);
  if (otherMetaData) n += otherMetaData->getWrapLength(b);
  return n;
}

unsigned int MetaData::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void MetaData::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeBoolean(hashProtected);
  if (fileName) b->writeASN1(fileName, cmscodec::TAG_UTF8);
  if (mediaType) b->writeASN1(mediaType, cmscodec::TAG_IA5);
  if (otherMetaData) otherMetaData->wrapASN1(b);
}

// Reads the optional fields in one fixed order, with t holding the tag of the next unread element.
// For a boolean followed by tags 0x0C and 0x31, the file name is read, t becomes 0x31, the media
// type is skipped and the attributes are read.
unsigned char MetaData::unwrapASN1(Buffer* b) {
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  if (!b->readBoolean(&hashProtected)) return 0;
  // The boolean is the only field that must be present. This test comes before the peek because
  // there may be no further element inside the SEQUENCE.
  if (cmscodec::atEnd(b, x)) return cmscodec::close(b, x);
  unsigned char t = 0;
  if (!cmscodec::peekTag(b, &t)) return 0;
  if (t == 0x0C) {
    delete[] fileName;
    // Set to null first, so that if the read fails the destructor does not free the old string a
    // second time.
    fileName = nullptr;
    if (!dervec::readWholeText(b, cmscodec::TAG_UTF8, &fileName) || !fileName) return 0;
    if (cmscodec::atEnd(b, x)) return cmscodec::close(b, x);
    // The tag is peeked again after each field; without this the tests below would still see the
    // tag of the element just read.
    if (!cmscodec::peekTag(b, &t)) return 0;
  }
  if (t == 0x16) {
    delete[] mediaType;
    mediaType = nullptr;
    if (!dervec::readWholeText(b, cmscodec::TAG_IA5, &mediaType) || !mediaType) return 0;
    if (cmscodec::atEnd(b, x)) return cmscodec::close(b, x);
    if (!cmscodec::peekTag(b, &t)) return 0;
  }
  // Only the attribute SET may be left at this point. A file name placed after the media type ends
  // up here with t at 0x0C and is refused.
  if (t != 0x31) return 0;
  delete otherMetaData;
  otherMetaData = new AttributeSet;
  if (!otherMetaData->unwrapASN1(b)) return 0;
  // The attributes are the last field, so nothing may follow them, and the end is checked without
  // a further atEnd test.
  return cmscodec::closeExact(b, x);
}

// ------------------------------------------------------------------ TimeStampAndCRL

TimeStampAndCRL::~TimeStampAndCRL() {
  delete timeStamp;
  delete crl;
}

TimeStampAndCRL* TimeStampAndCRL::clone() const {
  TimeStampAndCRL* c = new TimeStampAndCRL;
  c->timeStamp = cloneOf(timeStamp);
  c->crl = cloneOf(crl);
  return c;
}

void TimeStampAndCRL::setTimeStamp(const ContentInfo* token) { replace(timeStamp, token); }
ContentInfo* TimeStampAndCRL::getTimeStamp() const { return cloneOf(timeStamp); }
void TimeStampAndCRL::setCrl(const CertificateList* c) { replace(crl, c); }
CertificateList* TimeStampAndCRL::getCrl() const { return cloneOf(crl); }

// A field that is not held counts as 0 bytes. wrapASN1 repeats this sum for its header, so a
// change to one must be made in the other.
unsigned int TimeStampAndCRL::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence((timeStamp ? timeStamp->getWrapLength(b) : 0) + (crl ? crl->getWrapLength(b) : 0));
}

void TimeStampAndCRL::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence((timeStamp ? timeStamp->getWrapLength(b) : 0) + (crl ? crl->getWrapLength(b) : 0));
  if (timeStamp) timeStamp->wrapASN1(b);
  if (crl) crl->wrapASN1(b);
}

// The token is read unconditionally, so a SEQUENCE without one fails. The CRL is optional, and crl
// stays null if the SEQUENCE ends after the token.
unsigned char TimeStampAndCRL::unwrapASN1(Buffer* b) {
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  delete timeStamp;
  timeStamp = new TimeStampToken;
  if (!timeStamp->unwrapASN1(b)) return 0;
  delete crl;
  // Reset before the end test, so that an object used again does not keep the CRL of an earlier
  // message.
  crl = nullptr;
  if (cmscodec::atEnd(b, x)) return cmscodec::close(b, x);
  crl = new CertificateList;
  if (!crl->unwrapASN1(b)) return 0;
  return cmscodec::closeExact(b, x);
}

using TimeStampAndCRLs = cmscodec::Set<TimeStampAndCRL>;

// The list leaves all work on items to the TimeStampAndCRLs helper: adding, copying, freeing,
// measuring, writing and reading. Elements should go in and out through it, so that they are
// created and freed in the same way.
TimeStampAndCRLList::TimeStampAndCRLList(const TimeStampAndCRL* t) { TimeStampAndCRLs::add(items, t); }
TimeStampAndCRLList::~TimeStampAndCRLList() { TimeStampAndCRLs::clear(items); }
TimeStampAndCRLList* TimeStampAndCRLList::clone() const {
  TimeStampAndCRLList* c = new TimeStampAndCRLList;
  TimeStampAndCRLs::copy(items, c->items);
  return c;
}
void TimeStampAndCRLList::addTimeStampAndCRL(const TimeStampAndCRL* t) { TimeStampAndCRLs::add(items, t); }
TimeStampAndCRL* TimeStampAndCRLList::getTimeStampAndCRL(int i) const { return TimeStampAndCRLs::get(items, i); }
TimeStampAndCRL* TimeStampAndCRLList::_getTimeStampAndCRL(int i) const { return TimeStampAndCRLs::at(items, i); }
// No tag is needed for the length: 0x30 and the 0xA0 used by Evidence both take one byte, so the
// result holds for either wrapASN1.
unsigned int TimeStampAndCRLList::getWrapLength(Buffer* b) const { return TimeStampAndCRLs::length(items, b); }
void TimeStampAndCRLList::wrapASN1(Buffer* b) const { TimeStampAndCRLs::write(items, 0x30, b); }
// Writes the list under the caller's tag in place of 0x30. Evidence passes 0xA0 here, and the same
// tag must be given to unwrapASN1 to read it back.
void TimeStampAndCRLList::wrapASN1(Buffer* b, unsigned char tag) const { TimeStampAndCRLs::write(items, tag, b); }
unsigned char TimeStampAndCRLList::unwrapASN1(Buffer* b) { return TimeStampAndCRLs::read(items, 0x30, b, true); }
unsigned char TimeStampAndCRLList::unwrapASN1(Buffer* b, unsigned char tag) {
  return TimeStampAndCRLs::read(items, tag, b, true);
}

// ------------------------------------------------------------------ OtherEvidence

OtherEvidence::~OtherEvidence() {
  delete type;
  delete[] value;
}

OtherEvidence* OtherEvidence::clone() const {
  OtherEvidence* c = new OtherEvidence;
  c->type = cloneOf(type);
  // The two-argument setter is used so that the copy gets its length along with the bytes; the
  // other overload would take the length from the new object.
  c->setOeValue(value, valueLen);
  return c;
}

void OtherEvidence::setOeType(const char* oid) { cmscodec::reset(type, oid); }
char* OtherEvidence::getOeType() const { return type ? type->getValue() : nullptr; }
// False if either side has no OID, so two objects without a type do not compare as equal.
bool OtherEvidence::isEqual(const char* oid) const { return type && oid && type->isEqual(oid); }
bool OtherEvidence::isEqual(const OID* oid) const { return type && oid && type->isEqual(oid); }
// Compares the types only; the values may differ and the result is still true.
bool OtherEvidence::isEqual(const OtherEvidence* o) const { return o && isEqual(o->type); }
unsigned char* OtherEvidence::getOeValue() const { return cmscodec::copyBytes(value, valueLen); }

// Takes no length of its own but uses that of the value already held, so v must point to at least
// valueLen bytes. Use the overload with a length when the size changes.
void OtherEvidence::setOeValue(const void* v) {
  setOeValue(static_cast<const unsigned char*>(v), valueLen);
}

void OtherEvidence::setOeValue(const unsigned char* der, unsigned int n) {
  cmscodec::replaceBytes(value, valueLen, der, n);
}

unsigned int OtherEvidence::contentLength(Buffer* b) const {
  return cmscodec::typedRawLength(b, type, value, valueLen);
}
unsigned int OtherEvidence::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

// The tag comes from the caller, as this type is written inside Evidence under 0xA2. getWrapLength
// measures it as a SEQUENCE, which gives the same size because both tags are one byte.
void OtherEvidence::wrapASN1(Buffer* b, unsigned char tag) const {
  cmscodec::writeTypedRaw(b, tag, type, value, valueLen);
}

unsigned char OtherEvidence::unwrapASN1(Buffer* b, unsigned char tag) {
  return cmscodec::readTypedRaw(b, tag, type, value, valueLen);
}

// ------------------------------------------------------------------ EvidenceRecord

EvidenceRecord::~EvidenceRecord() { delete digestAlgorithms; }

EvidenceRecord* EvidenceRecord::clone() const {
  EvidenceRecord* c = new EvidenceRecord;
  c->version = version;
  c->digestAlgorithms = cloneOf(digestAlgorithms);
  return c;
}

void EvidenceRecord::setDigestAlgorithms(const AlgorithmIdentifierList* l) { replace(digestAlgorithms, l); }
AlgorithmIdentifierList* EvidenceRecord::getDigestAlgorithms() const { return cloneOf(digestAlgorithms); }

// ------------------------------------------------------------------ Evidence

Evidence::~Evidence() {
  delete tst;
  delete ers;
  delete other;
}

Evidence* Evidence::clone() const {
  Evidence* c = new Evidence;
  c->tst = cloneOf(tst);
  c->ers = cloneOf(ers);
  c->other = cloneOf(other);
  return c;
}

// Each setter touches its own field and leaves the other two as they are. If tst and ers are both
// held, tst is the one measured and written.
void Evidence::setTSTEvidence(const TimeStampAndCRLList* l) { replace(tst, l); }
TimeStampAndCRLList* Evidence::getTSTEvidence() const { return cloneOf(tst); }
void Evidence::setERSEvidence(const EvidenceRecord* e) { replace(ers, e); }
EvidenceRecord* Evidence::getERSEvidence() const { return cloneOf(ers); }
void Evidence::setOtherEvidence(const OtherEvidence* o) { replace(other, o); }
OtherEvidence* Evidence::getOtherEvidence() const { return cloneOf(other); }

// The order of these tests must match that in wrapASN1, or the enclosing header would carry the
// length of a different alternative. With nothing held the length is 0 and nothing is written.
unsigned int Evidence::getWrapLength(Buffer* b) const {
  if (tst) return tst->getWrapLength(b);
  if (ers) return ers->getWrapLength(b);
  if (other) return other->getWrapLength(b);
  return 0;
}

// Only the first alternative held is written, so that the encoding matches
// the length given for it.
void Evidence::wrapASN1(Buffer* b) const {
  if (tst)
    tst->wrapASN1(b, 0xA0);
  else if (ers)
    ers->wrapASN1(b, 0xA1);
  else if (other)
    other->wrapASN1(b, 0xA2);
}

// Peeking leaves the header unread, so the chosen alternative gets the tag again and reads the
// header itself. Only that alternative is replaced; TimeStampedData calls this on a new Evidence,
// so no earlier one can take precedence when it is written.
unsigned char Evidence::unwrapASN1(Buffer* b) {
  unsigned char t = 0;
  if (!cmscodec::peekTag(b, &t)) return 0;
  switch (t) {
    case 0xA0:
      delete tst;
      tst = new TimeStampAndCRLList;
      return tst->unwrapASN1(b, 0xA0);
    case 0xA1:
      delete ers;
      ers = new EvidenceRecord;
      return ers->unwrapASN1(b, 0xA1);
    case 0xA2:
      delete other;
      other = new OtherEvidence;
      return other->unwrapASN1(b, 0xA2);
    // Any other tag fails here, which also catches unexpected elements that
    // TimeStampedData::decode has passed over.
    default:
      return 0;
  }
}

// ------------------------------------------------------------------ TimeStampedData

TimeStampedData::~TimeStampedData() {
  delete[] dataUri;
  delete metaData;
  delete evidence;
}

// Returns the base type Content, so a caller that needs the members of this class has to cast the
// result.
Content* TimeStampedData::clone() const {
  TimeStampedData* c = new TimeStampedData;
  c->version = version;
  c->dataUri = cmscodec::copyText(dataUri);
  c->metaData = cloneOf(metaData);
  c->content.copyFrom(content);
  c->evidence = cloneOf(evidence);
  return c;
}

void TimeStampedData::setDataUri(const char* uri) { replaceText(dataUri, uri); }
char* TimeStampedData::getDataUri() const { return cmscodec::copyText(dataUri); }
void TimeStampedData::setMetaData(const MetaData* m) { replace(metaData, m); }
MetaData* TimeStampedData::getMetaData() const { return cloneOf(metaData); }
void TimeStampedData::setContent(const unsigned char* d, unsigned int n) { content.set(d, n); }
unsigned char* TimeStampedData::getContent() const { return content.copy(); }
void TimeStampedData::setTemporalEvidence(const Evidence* e) { replace(evidence, e); }
Evidence* TimeStampedData::getTemporalEvidence() const { return cloneOf(evidence); }

// Content is judged by its pointer, not its length, so empty content with a non-null pointer is
// still encoded. With version 1 (3 bytes) and 5 bytes of content (7 with its header), the sum is
// 10 plus the evidence.
unsigned int TimeStampedData::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1(version);
  if (dataUri) n += b->lenASN1(dataUri, cmscodec::TAG_IA5);
  if (metaData) n += metaData->getWrapLength(b);
  if (content.data) n += b->lenASN1(content.data, content.length);
  if (evidence) n += evidence->getWrapLength(b);
  return n;
}

unsigned int TimeStampedData::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void TimeStampedData::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(version);
  if (dataUri) b->writeASN1(dataUri, cmscodec::TAG_IA5);
  if (metaData) metaData->wrapASN1(b);
  if (content.data) b->writeASN1(content.data, content.length);
  if (evidence) evidence->wrapASN1(b);
}

// Both entry points share decode and differ only in the flag it hands to content.read; the other
// fields are read alike.
unsigned char TimeStampedData::unwrapASN1(Buffer* b) { return decode(b, false); }
unsigned char TimeStampedData::_unwrapASN1(Buffer* b) { return decode(b, true); }

unsigned char TimeStampedData::decode(Buffer* b, bool zeroCopy) {
  // Cleared before anything can fail, so neither a failed decoding nor a message without content
  // leaves the previous content behind.
  content.clear();
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  if (!b->readASN1(&version)) return 0;
  unsigned char t = 0;
  // There is no end test here, unlike in MetaData, because the evidence must still follow; the
  // same goes for the peeks after the URI and the metadata.
  if (!cmscodec::peekTag(b, &t)) return 0;
  if (t == 0x16) {
    delete[] dataUri;
    dataUri = nullptr;
    if (!dervec::readWholeText(b, cmscodec::TAG_IA5, &dataUri) || !dataUri) return 0;
    if (!cmscodec::peekTag(b, &t)) return 0;
  }
  if (t == 0x30) {
    delete metaData;
    metaData = new MetaData;
    if (!metaData->unwrapASN1(b)) return 0;
    if (!cmscodec::peekTag(b, &t)) return 0;
  }
  // 0x04 is an OCTET STRING in one piece and 0x24 the constructed form, made up of segments. No
  // new peek is needed afterwards, since Evidence looks at the tag itself.
  if (t == 0x04 || t == 0x24) {
    if (!content.read(b, zeroCopy)) return 0;
  }
  // The evidence is mandatory and is read whatever the tag is. If a URI came after the metadata,
  // its tag 0x16 would reach Evidence and be refused there.
  delete evidence;
  evidence = new Evidence;
  if (!evidence->unwrapASN1(b)) return 0;
  return cmscodec::closeExact(b, x);
}
