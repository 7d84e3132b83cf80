/*
 * Builds, encodes and decodes a time-stamp request with its message imprint, and also holds
 * attribute type-and-value pairs and lists of them. The classes follow one pattern: setters fill
 * owned members, getWrapLength computes the encoded size, wrapASN1 writes header and fields, and
 * unwrapASN1 reads them back, returning 1 or 0. Length and writing are separate passes over the
 * same members, so a change to one needs the same change in the other. An attribute value lives in
 * one of several members, and valueType, an ASN.1 tag number, says which one counts.
 */
#include "TimeStampReq.h"

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "CMSCodec.h"
#include "DerVector.h"
#include "Extension.h"
#include "ISO10646.h"
#include "OID.h"

#include <cstring>

namespace {

using dervec::cloneOf;
using dervec::replace;

// The wide text value of a string type (12 UTF8String, 28 UniversalString,
// 30 BMPString) from the arguments given, or null for another type.
template <class... Text>
ISO10646* newWide(unsigned char valueType, Text... text) {
  // With no further arguments, as in unwrapASN1, the object starts without text and is filled by
  // reading; the setters pass a char or wchar_t string instead.
  switch (valueType) {
    case 12:
      return new UTF8(text...);
    case 28:
      return new ISO10646(text...);
    case 30:
      return new Unicode(text...);
    default:
      return nullptr;
  }
}

}  // namespace

// ------------------------------------------------------------------ MessageImprint

MessageImprint::~MessageImprint() {
  delete hashAlgorithm;
  delete[] hashed;
}

MessageImprint* MessageImprint::clone() const {
  MessageImprint* c = new MessageImprint;
  c->hashAlgorithm = cloneOf(hashAlgorithm);
  c->setHashedMessage(hashed, hashedLen);
  return c;
}

void MessageImprint::setHashAlgorithm(const AlgorithmIdentifier* a) { replace(hashAlgorithm, a); }
void MessageImprint::setHashAlgorithm(const char* oid) { cmscodec::reset(hashAlgorithm, oid); }
AlgorithmIdentifier* MessageImprint::getHashAlgorithm() const { return cloneOf(hashAlgorithm); }
void MessageImprint::setHashedMessage(const unsigned char* h, unsigned int n) {
  cmscodec::replaceBytes(hashed, hashedLen, h, n);
}

unsigned char* MessageImprint::getHashedMessage() const { return cmscodec::copyBytes(hashed, hashedLen); }

// The hash is counted even when none is set, while a missing algorithm is left out; wrapASN1
// follows the same rule.
unsigned int MessageImprint::contentLength(Buffer* b) const {
  return (hashAlgorithm ? hashAlgorithm->getWrapLength(b) : 0) + b->lenASN1(hashed, hashedLen);
}

unsigned int MessageImprint::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void MessageImprint::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (hashAlgorithm) hashAlgorithm->wrapASN1(b);
  b->writeASN1(hashed, hashedLen);
}

unsigned char MessageImprint::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  unsigned char t = 0;
  if (!cmscodec::peekTag(b, &t)) return 0;
  delete hashAlgorithm;
  hashAlgorithm = new AlgorithmIdentifier;
  // The hash algorithm is accepted in two forms: an AlgorithmIdentifier SEQUENCE, or a bare OID
  // that is put into a new AlgorithmIdentifier. The form is not remembered, so wrapASN1 encodes
  // both through AlgorithmIdentifier.
  if (t == 0x30) {
    if (!hashAlgorithm->unwrapASN1(b)) return 0;
  } else {
    OID oid;
    if (!b->readASN1(&oid)) return 0;
    hashAlgorithm->setAlgorithm(&oid);
  }
  // Releases the old hash before the reader puts a new array in its place. Pointer and length are
  // cleared together, so no freed memory stays reachable if the read fails.
  delete[] hashed;
  hashed = nullptr;
  hashedLen = 0;
  if (!b->readASN1(&hashed, &hashedLen)) return 0;
  return b->getReadPos() <= end ? 1 : 0;
}

// ------------------------------------------------------------------ TimeStampReq

TimeStampReq::TimeStampReq()
    : version(1),
      messageImprint(nullptr),
      reqPolicy(nullptr),
      nonce(0UL),
      certReq(0),
      extensions(nullptr),
      nonceFlag(0) {}

TimeStampReq::~TimeStampReq() {
  delete messageImprint;
  delete reqPolicy;
  delete extensions;
}

TimeStampReq* TimeStampReq::clone() const {
  TimeStampReq* c = new TimeStampReq;
  c->version = version;
  c->messageImprint = cloneOf(messageImprint);
  c->reqPolicy = cloneOf(reqPolicy);
  c->nonce = nonce;
  c->certReq = certReq;
  c->extensions = cloneOf(extensions);
  // The flag has to travel with the number: without it the copy would hold the nonce but leave it
  // out when encoded.
  c->nonceFlag = nonceFlag;
  return c;
}

void TimeStampReq::setMessageImprint(const MessageImprint* m) { replace(messageImprint, m); }
MessageImprint* TimeStampReq::getMessageImprint() const { return cloneOf(messageImprint); }
void TimeStampReq::setReqPolicy(const char* oid) { cmscodec::reset(reqPolicy, oid); }
void TimeStampReq::setReqPolicy(const OID* oid) { replace(reqPolicy, oid); }
OID* TimeStampReq::getReqPolicy() const { return cloneOf(reqPolicy); }

// The flag, not the number, marks the nonce as present, so a nonce of 0 can be sent and is
// distinct from none.
void TimeStampReq::setNonce(BigInteger n) {
  nonce = n;
  nonceFlag = 0xFF;
}

// A negative number is stored by its magnitude: -5 becomes 5.
void TimeStampReq::setNonce(long n) { setNonce(BigInteger(static_cast<unsigned long>(n < 0 ? -n : n))); }

char* TimeStampReq::printNonce(int radix) const { return nonce.toString(radix); }

void TimeStampReq::setExtensions(const ExtensionList* e) { replace(extensions, e); }
ExtensionList* TimeStampReq::getExtensions() const { return cloneOf(extensions); }

// Must agree byte for byte with wrapASN1. TSPSession::sendTSPRequest compares this length with
// what was really written and sends nothing if they differ.
unsigned int TimeStampReq::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1(version);
  if (messageImprint) n += messageImprint->getWrapLength(b);
  if (reqPolicy) n += b->lenASN1(reqPolicy);
  if (nonceFlag) n += nonce.lenASN1(b);
  // FALSE is the default of this field and DER omits defaults, so it takes room only when set.
  if (certReq) n += b->lenBoolean();
  if (extensions) n += extensions->getWrapLength(b);
  return n;
}

unsigned int TimeStampReq::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void TimeStampReq::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(version);
  if (messageImprint) messageImprint->wrapASN1(b);
  if (reqPolicy) b->writeASN1(reqPolicy);
  if (nonceFlag) nonce.writeASN1(b);
  if (certReq) b->writeBoolean(certReq);
  if (extensions) extensions->wrapASN1(0xA0, b);
}

unsigned char TimeStampReq::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  if (!b->readASN1(&version)) return 0;
  // The version and the imprint are mandatory and read without looking at the tag first; the
  // fields after them are optional.
  delete messageImprint;
  messageImprint = new MessageImprint;
  if (!messageImprint->unwrapASN1(b)) return 0;
  // The optional fields in the standard's order: each tag may come only
  // after the ones before it.
  static const unsigned char ORDER[] = {0x06, 0x02, 0x01, 0xA0};
  int next = 0;
  while (b->getReadPos() < end) {
    unsigned char t = 0;
    if (!cmscodec::peekTag(b, &t) || !cmscodec::takeInOrder(ORDER, 4, &next, t)) return 0;
    switch (t) {
      case 0x06:
        delete reqPolicy;
        reqPolicy = new OID;
        if (!b->readASN1(reqPolicy)) return 0;
        break;
      case 0x02:
        if (!nonce.readASN1(b)) return 0;
        // Marks the nonce as present even when the number read is 0, just as setNonce does.
        nonceFlag = 0xFF;
        break;
      case 0x01:
        if (!b->readBoolean(&certReq)) return 0;
        break;
      default:
        // Only 0xA0 reaches this branch, because takeInOrder has turned down tags outside ORDER.
        // It is the last entry there, so the method ends here instead of going round again.
        delete extensions;
        extensions = new ExtensionList;
        return extensions->unwrapASN1(0xA0, b) && b->getReadPos() <= end ? 1 : 0;
    }
  }
  // Reached when no extensions came. A field that ran past the SEQUENCE also ends the loop and is
  // refused by this test.
  return b->getReadPos() == end ? 1 : 0;
}

unsigned int TimeStampReq::peekLen(Buffer* b) { return cmscodec::peekLength(b); }

// ------------------------------------------------------------------ PKIAttributeTypeAndValue

PKIAttributeTypeAndValue::~PKIAttributeTypeAndValue() {
  cleanValues();
  delete type;
}

// Releases whichever value is held and resets the members, so the setters and unwrapASN1 call it
// before storing a new one. The type OID and valueType are left alone.
void PKIAttributeTypeAndValue::cleanValues() {
  delete[] bytes;
  bytes = nullptr;
  delete[] text;
  text = nullptr;
  textLen = 0;
  delete wide;
  wide = nullptr;
  length = 0;
  unusedBits = 0;
}

PKIAttributeTypeAndValue* PKIAttributeTypeAndValue::clone() const {
  PKIAttributeTypeAndValue* c = new PKIAttributeTypeAndValue;
  c->type = cloneOf(type);
  // The test on bytes is needed because length is a byte count only while bytes is set; for an
  // INTEGER it is the number itself.
  c->bytes = bytes ? cmscodec::copyBytes(bytes, static_cast<unsigned int>(length)) : nullptr;
  c->text = dervec::copyText(text, textLen);
  c->textLen = textLen;
  c->wide = cloneOf(wide);
  c->length = length;
  c->valueType = valueType;
  c->unusedBits = unusedBits;
  return c;
}

void PKIAttributeTypeAndValue::setType(const char* oid) { cmscodec::reset(type, oid); }
char* PKIAttributeTypeAndValue::getType() const { return type ? type->getValue() : nullptr; }
bool PKIAttributeTypeAndValue::isType(const char* oid) const { return type && oid && type->isEqual(oid); }

// The number is kept in length, with no array behind it. Code that uses length as a size must
// therefore look at valueType or bytes first.
void PKIAttributeTypeAndValue::setValue(int v) {
  cleanValues();
  valueType = 2;
  length = v;
}

// Type 48 (0x30) keeps a complete SEQUENCE element, header included, which wrapASN1 copies out
// unchanged. Null or an empty range leaves no bytes, and then nothing is written for the value.
void PKIAttributeTypeAndValue::setValue(const unsigned char* der, int n) {
  cleanValues();
  valueType = 48;
  if (der && n > 0) {
    bytes = cmscodec::copyBytes(der, static_cast<unsigned int>(n));
    length = n;
  }
}

// n counts bytes, not bits: a string of 12 bits has n 2 and unused 4. Unlike the raw form, n may
// be 0, since an empty BIT STRING is valid.
void PKIAttributeTypeAndValue::setValue(const unsigned char* bits, int n, unsigned char unused) {
  cleanValues();
  valueType = 3;
  if (bits && n >= 0) {
    bytes = cmscodec::copyBytes(bits, static_cast<unsigned int>(n));
    length = n;
    unusedBits = unused;
  }
}

// Types 4, 19, 20 and 22 keep the bytes as given; 12, 28 and 30 go into a wide text object. A
// number outside these stores no value and does not change valueType.
void PKIAttributeTypeAndValue::setValue(const char* t, unsigned char vt) {
  cleanValues();
  if (!t) return;
  switch (vt) {
    case 4:
    case 19:
    case 20:
    case 22:
      text = cmscodec::copyText(t);
      textLen = static_cast<unsigned int>(std::strlen(t));
      break;
    default:
      wide = newWide(vt, t);
      if (!wide) return;
  }
  valueType = vt;
}

// Only 12, 28 and 30 take wide characters; for another number newWide gives null and no value is
// stored.
void PKIAttributeTypeAndValue::setValue(const wchar_t* t, unsigned char vt) {
  cleanValues();
  if (!t) return;
  wide = newWide(vt, t);
  if (wide) valueType = vt;
}

// Bytes for a BIT STRING, text for 4/19/20/22, the wide text (wchar_t[]) for
// 12/28/30, null for INTEGER and raw values. The caller releases it with
// delete[] of its type.
void* PKIAttributeTypeAndValue::getValue() const {
  switch (valueType) {
    case 3:
      return cmscodec::copyBytes(bytes, static_cast<unsigned int>(length));
    case 4:
    case 19:
    case 20:
    case 22:
      // A decoded text may contain a 0x00 byte, and a caller reading the result as a C string
      // would see only the part before it. Null is returned instead of such a shortened text.
      return dervec::holdsZero(text, textLen) ? nullptr : cmscodec::copyText(text);
    case 12:
    case 28:
    case 30:
      return wide && !wide->holdsZero() ? wide->getValue() : nullptr;
    default:
      return nullptr;
  }
}

// Serves BIT STRING and raw values, the two kinds kept in bytes. For an INTEGER of 7, bytes is
// null and the reported length is 0, not 7.
unsigned char* PKIAttributeTypeAndValue::getValue(unsigned int* len) const {
  *len = bytes ? static_cast<unsigned int>(length) : 0;
  return cmscodec::copyBytes(bytes, *len);
}

// Goes by the member that is set, not by valueType; an INTEGER, a BIT STRING or a raw value has no
// printable form and gives null.
char* PKIAttributeTypeAndValue::getPrintable() const {
  if (text) return dervec::holdsZero(text, textLen) ? nullptr : cmscodec::copyText(text);
  if (wide) return wide->getPrintable();
  return nullptr;
}

// The value types must match as well, so the same letters as PrintableString (19) and IA5String
// (22) are different.
bool PKIAttributeTypeAndValue::isEqual(const PKIAttributeTypeAndValue* o) const {
  if (!o || !type || !o->type || !type->isEqual(o->type) || valueType != o->valueType) return false;
  switch (valueType) {
    case 3:
      return length == o->length && bytes && o->bytes &&
             std::memcmp(bytes, o->bytes, static_cast<size_t>(length)) == 0;
    case 4:
    case 19:
    case 20:
    case 22:
      // Compared by length and memcmp, so a 0x00 byte does not end the comparison early: "a",
      // 0x00, "b" differs from "a".
      return text && o->text && textLen == o->textLen && std::memcmp(text, o->text, textLen) == 0;
    case 12:
    case 28:
    case 30:
      return wide && o->wide && *wide == *o->wide;
    default:
      return false;
  }
}

// Gives the size of the value element alone, without the type OID. Its cases mirror the switch in
// wrapASN1, and the SEQUENCE header is right only while both choose alike.
unsigned int PKIAttributeTypeAndValue::valueLength(Buffer* b) const {
  switch (valueType) {
    case 2:
      return b->lenASN1(length);
    case 3:
      return b->lenASN1BitString(static_cast<unsigned int>(length));
    case 4:
    case 19:
    case 20:
    case 22:
      // valueType can name a text type while no text is held. Length and writing then both use the
      // char overload with null, so they stay in step.
      if (!text) return b->lenASN1(static_cast<const char*>(nullptr), valueType);
      return b->lenASN1(reinterpret_cast<const unsigned char*>(text), textLen, valueType);
    case 12:
    case 28:
    case 30:
      return wide ? wide->getWrapLength(b) : 0;
    case 48:
      // The stored bytes already contain their own tag and length, so no header is added.
      return bytes ? static_cast<unsigned int>(length) : 0;
    default:
      return 0;
  }
}

unsigned int PKIAttributeTypeAndValue::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence((type ? b->lenASN1(type) : 0) + valueLength(b));
}

void PKIAttributeTypeAndValue::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence((type ? b->lenASN1(type) : 0) + valueLength(b));
  if (type) b->writeASN1(type);
  switch (valueType) {
    case 2:
      b->writeASN1(length);
      break;
    case 3:
      b->writeASN1BitString(bytes, static_cast<unsigned int>(length), unusedBits);
      break;
    case 4:
    case 19:
    case 20:
    case 22:
      // Written whole, by its length: a 0x00 byte inside stays.
      if (text) {
        b->writeASN1(reinterpret_cast<const unsigned char*>(text), textLen, valueType);
      } else {
        b->writeASN1(static_cast<const char*>(nullptr), valueType);
      }
      break;
    case 12:
    case 28:
    case 30:
      if (wide) wide->wrapASN1(b);
      break;
    case 48:
      if (bytes) b->writeBytes(bytes, static_cast<unsigned int>(length));
      break;
    default:
      break;
  }
}

unsigned char PKIAttributeTypeAndValue::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  delete type;
  type = new OID;
  if (!b->readASN1(type)) return 0;
  // The readers below put new arrays straight into bytes and text, so the old value has to be
  // released first.
  cleanValues();
  unsigned char t = 0;
  unsigned int len = 0;
  // Only looks at the tag: the readers in the switch start at the same position and take the
  // header themselves.
  if (!b->peekASN1Header(&t, &len)) return 0;
  valueType = t;
  switch (t) {
    case 2: {
      int v = 0;
      if (b->readASN1(&v)) length = v;
      return 1;
    }
    case 3: {
      unsigned int n = 0;
      if (!b->readASN1BitString(&bytes, &n, &unusedBits)) return 0;
      length = static_cast<int>(n);
      return 1;
    }
    case 4:
    case 19:
    case 20:
    case 22:
      return dervec::readTextAndLength(b, t, &text, &textLen) && text ? 1 : 0;
    case 12:
    case 28:
    case 30:
      // newWide cannot give null here, because these three cases are exactly the types it knows.
      wide = newWide(t);
      return wide->unwrapASN1(b);
    case 48: {
      // The header is read only to find where the element ends; then the position goes back, so
      // that tag and length are copied too. For 30 03 02 01 05 starting at 10, the end is 15 and
      // total is 5.
      unsigned int start = b->getReadPos();
      cmscodec::Extent x;
      if (!cmscodec::readHeader(b, 0x30, &x) || !x.definite) return 0;
      unsigned int total = x.end - start;
      b->setReadPos(start);
      bytes = new unsigned char[total ? total : 1];
      if (!b->readBytes(bytes, total)) return 0;
      length = static_cast<int>(total);
      return 1;
    }
    // There is no member for other kinds of value, so the whole attribute is refused.
    default:
      return 0;
  }
}

// ------------------------------------------------------------------ AttributeTypeAndValueList

using TypeAndValues = cmscodec::Set<PKIAttributeTypeAndValue>;

AttributeTypeAndValueList::AttributeTypeAndValueList(const PKIAttributeTypeAndValue* a) {
  TypeAndValues::add(items, a);
}
// The list owns its items, and clone fills a separate list so that each object clears its own.
AttributeTypeAndValueList::~AttributeTypeAndValueList() { TypeAndValues::clear(items); }
AttributeTypeAndValueList* AttributeTypeAndValueList::clone() const {
  AttributeTypeAndValueList* c = new AttributeTypeAndValueList;
  TypeAndValues::copy(items, c->items);
  return c;
}
void AttributeTypeAndValueList::addAttributeTypeAndValue(const PKIAttributeTypeAndValue* a) {
  TypeAndValues::add(items, a);
}
PKIAttributeTypeAndValue* AttributeTypeAndValueList::getAttributeTypeAndValue(int i) const {
  return TypeAndValues::get(items, i);
}
unsigned int AttributeTypeAndValueList::getWrapLength(Buffer* b) const { return TypeAndValues::length(items, b); }
// The shared Set helper is given the tag 0x30, so the list is written as a SEQUENCE; unwrapASN1
// must pass the same tag to read it back.
void AttributeTypeAndValueList::wrapASN1(Buffer* b) const { TypeAndValues::write(items, 0x30, b); }
unsigned char AttributeTypeAndValueList::unwrapASN1(Buffer* b) { return TypeAndValues::read(items, 0x30, b, false); }
