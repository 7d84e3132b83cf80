/*
 * Copies, encodes and decodes version 2 attribute certificates and the structures they are built
 * from. The objects own their members through raw pointers: setters store copies, and getters
 * return copies that the caller frees. Writing takes two passes, because a header holds the length
 * of its content; the length methods and the wrap methods must therefore include the same fields
 * under the same conditions. Reading follows the same field order and returns 1 or 0, and after 0
 * an object may be partly filled. The info's fields from signature on go through AttCertInfoTail.
 */
#include "AttributeCertificate.h"

#include "AttCertInfoTail.h"
#include "Attribute.h"
#include "DerVector.h"
#include "Extension.h"
#include "GeneralName.h"
#include "OID.h"
#include "SignedStructureImpl.h"

using cmscodec::Extent;

// The class header only declares the larger members of the template, so this explicit
// instantiation gives units that include just that header something to link against.
template class SignedStructure<AttributeCertificateInfo>;

namespace {

using cmscodec::printSerial;
using cmscodec::replaceBytes;
using cmscodec::replaceText;
using dervec::cloneOf;
using dervec::replace;

using Tail = AttCertInfoTail<AttributeCertificateInfo>;

}  // namespace

// ------------------------------------------------------------------ AttCertValidity

AttCertValidity::~AttCertValidity() {
  // The texts are char arrays, hence delete[]; deleting a null pointer does nothing, so a validity
  // that was never filled needs no check.
  delete[] notBefore;
  delete[] notAfter;
}

// Both texts are duplicated, so the original and the clone can be changed and destroyed
// independently.
AttCertValidity* AttCertValidity::clone() const {
  AttCertValidity* c = new AttCertValidity;
  c->notBefore = cmscodec::copyText(notBefore);
  c->notAfter = cmscodec::copyText(notAfter);
  return c;
}

void AttCertValidity::setNotBefore(const char* t) { replaceText(notBefore, t); }
char* AttCertValidity::getNotBefore() const { return cmscodec::copyText(notBefore); }
void AttCertValidity::setNotAfter(const char* t) { replaceText(notAfter, t); }
char* AttCertValidity::getNotAfter() const { return cmscodec::copyText(notAfter); }

unsigned int AttCertValidity::getWrapLength(Buffer* b) const {
  // Each time counts with its own tag and length byte. "20250101000000Z" has 15 characters and
  // takes 17 bytes, so two of them make 34 bytes of content and 36 with the sequence header.
  return b->lenASN1Sequence(b->lenASN1(notBefore, cmscodec::TAG_GENERALIZED_TIME) + b->lenASN1(notAfter, cmscodec::TAG_GENERALIZED_TIME));
}

void AttCertValidity::wrapASN1(Buffer* b) const {
  // The content length goes out before the content, so this sum has to match the two writes below
  // byte for byte.
  b->writeASN1Sequence(b->lenASN1(notBefore, cmscodec::TAG_GENERALIZED_TIME) + b->lenASN1(notAfter, cmscodec::TAG_GENERALIZED_TIME));
  b->writeASN1(notBefore, cmscodec::TAG_GENERALIZED_TIME);
  b->writeASN1(notAfter, cmscodec::TAG_GENERALIZED_TIME);
}

unsigned char AttCertValidity::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  delete[] notBefore;
  // Set to null right after the delete, since the read below can fail; the destructor would
  // otherwise free the old array a second time.
  notBefore = nullptr;
  delete[] notAfter;
  notAfter = nullptr;
  // Held as C strings: a time holding 0x00 is refused rather than cut.
  if (!dervec::readWholeText(b, cmscodec::TAG_GENERALIZED_TIME, &notBefore) || !notBefore) return 0;
  // Both times are required: a missing text fails the read just as a wrong tag does.
  if (!dervec::readWholeText(b, cmscodec::TAG_GENERALIZED_TIME, &notAfter) || !notAfter) return 0;
  return b->getReadPos() <= end ? 1 : 0;
}

// ------------------------------------------------------------------ IssuerSerial

IssuerSerial::IssuerSerial() : issuer(nullptr), serial(0UL), uid(nullptr), uidLen(0) {}
IssuerSerial::~IssuerSerial() {
  delete issuer;
  delete[] uid;
}

// The issuer list and the uid bytes are copied deeply; serial is a value member and is simply
// assigned.
IssuerSerial* IssuerSerial::clone() const {
  IssuerSerial* c = new IssuerSerial;
  c->issuer = cloneOf(issuer);
  c->serial = serial;
  replaceBytes(c->uid, c->uidLen, uid, uidLen);
  return c;
}

void IssuerSerial::setIssuer(const GeneralNameList* g) { replace(issuer, g); }
GeneralNameList* IssuerSerial::getIssuer() const { return cloneOf(issuer); }
char* IssuerSerial::printCertificateSerialNumber(int radix) const { return printSerial(serial, radix); }
void IssuerSerial::setIssuerUID(const unsigned char* p, unsigned int n) { replaceBytes(uid, uidLen, p, n); }
unsigned char* IssuerSerial::getIssuerUID() const { return cmscodec::copyBytes(uid, uidLen); }

// Counts the content without the outer header, so that getWrapLength and wrapASN1 work from one
// figure. The uid is optional, and a null pointer leaves it out entirely.
unsigned int IssuerSerial::contentLength(Buffer* b) const {
  unsigned int n = (issuer ? issuer->getWrapLength(b) : 0) + serial.lenASN1(b);
  if (uid) n += b->lenASN1BitString(uidLen);
  return n;
}
// Computed for the 0x30 form but equally right for 0xA0, because an implicit tag replaces one byte
// with one byte. Holder and AttCertIssuer rely on this when they add up their lengths.
unsigned int IssuerSerial::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

// The tag is the first byte written: 0x30 when the element stands alone, 0xA0 inside Holder or
// AttCertIssuer. The uid goes out as whole bytes, with 0 unused bits.
void IssuerSerial::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  if (issuer) issuer->wrapASN1(b);
  serial.writeASN1(b);
  if (uid) b->writeASN1BitString(uid, uidLen, 0);
}

// The caller must pass the tag it expects, and any other first byte fails. From then on, end marks
// the read position where this element's content stops.
unsigned char IssuerSerial::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, tag, &end)) return 0;
  delete issuer;
  // Attached to the object before it is read, so that the destructor frees even a half-read list
  // when the next line gives up.
  issuer = new GeneralNameList;
  if (!issuer->unwrapASN1(b)) return 0;
  if (!serial.readASN1(b)) return 0;
  // The uid may be absent from the new input, so one from an earlier read has to go first or it
  // would appear to belong to this issuer.
  delete[] uid;
  uid = nullptr;
  uidLen = 0;
  // Whatever is left after the serial number must be the uid; if it is not a BIT STRING, the read
  // fails.
  if (b->getReadPos() < end) {
    unsigned char unused = 0;
    if (!b->readASN1BitString(&uid, &uidLen, &unused)) return 0;
  }
  // Equality refuses both leftover bytes and an inner element that ran past the end of this one.
  return b->getReadPos() == end ? 1 : 0;
}

// ------------------------------------------------------------------ ObjectDigestInfo

ObjectDigestInfo::~ObjectDigestInfo() {
  delete otherType;
  delete digestAlgorithm;
  delete[] objectDigest;
}

// The type code is copied by value, the OID, algorithm and digest bytes as separate objects, so
// neither side depends on the other's lifetime.
ObjectDigestInfo* ObjectDigestInfo::clone() const {
  ObjectDigestInfo* c = new ObjectDigestInfo;
  c->objectType = objectType;
  c->otherType = cloneOf(otherType);
  c->digestAlgorithm = cloneOf(digestAlgorithm);
  replaceBytes(c->objectDigest, c->digestLen, objectDigest, digestLen);
  return c;
}

void ObjectDigestInfo::setOtherObjectTypeID(const OID* o) { replace(otherType, o); }
// Builds the OID from its text form, whereas the overload above copies an existing object.
void ObjectDigestInfo::setOtherObjectTypeID(const char* oid) { cmscodec::reset(otherType, oid); }
OID* ObjectDigestInfo::getOtherObjectTypeID() const { return cloneOf(otherType); }
void ObjectDigestInfo::setDigestAlgorithm(const AlgorithmIdentifier* a) { replace(digestAlgorithm, a); }
void ObjectDigestInfo::setDigestAlgorithm(const char* oid) { cmscodec::reset(digestAlgorithm, oid); }
AlgorithmIdentifier* ObjectDigestInfo::getDigestAlgorithm() const { return cloneOf(digestAlgorithm); }
// Null when no algorithm has been set, so check the result before using it as a string.
char* ObjectDigestInfo::getDigestAlgName() const { return digestAlgorithm ? digestAlgorithm->getAlgorithm() : nullptr; }
void ObjectDigestInfo::setObjectDigest(const unsigned char* d, unsigned int n) {
  replaceBytes(objectDigest, digestLen, d, n);
}
unsigned char* ObjectDigestInfo::getObjectDigest() const { return cmscodec::copyBytes(objectDigest, digestLen); }

// Whether the OID is counted depends on otherType being set, not on the value of objectType, so
// the caller has to keep the two in step. The digest BIT STRING is counted even when empty, unlike
// the optional uid in IssuerSerial.
unsigned int ObjectDigestInfo::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1Enum(objectType);
  if (otherType) n += b->lenASN1(otherType);
  if (digestAlgorithm) n += digestAlgorithm->getWrapLength(b);
  n += b->lenASN1BitString(digestLen);
  return n;
}
unsigned int ObjectDigestInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

// Uses the same conditions as contentLength, in the fixed order type, OID, algorithm, digest. The
// caller's tag replaces 0x30: 0xA2 within Holder, 0xA1 within AttCertIssuer.
void ObjectDigestInfo::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  b->writeASN1Enum(objectType);
  if (otherType) b->writeASN1(otherType);
  if (digestAlgorithm) digestAlgorithm->wrapASN1(b);
  b->writeASN1BitString(objectDigest, digestLen, 0);
}

unsigned char ObjectDigestInfo::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, tag, &end)) return 0;
  if (!b->readASN1Enum(&objectType)) return 0;
  unsigned char t = 0;
  // Two elements can follow the type: an OID (0x06) or directly the algorithm's sequence. The tag
  // is looked at without being consumed, so that the right reader still finds it.
  if (!cmscodec::peekTag(b, &t)) return 0;
  delete otherType;
  otherType = nullptr;
  // Decided by the tag alone; without an OID, otherType stays null and the same bytes go on to the
  // algorithm reader, which refuses a wrong tag.
  if (t == 0x06) {
    otherType = new OID;
    if (!b->readASN1(otherType)) return 0;
  }
  delete digestAlgorithm;
  digestAlgorithm = new AlgorithmIdentifier;
  if (!digestAlgorithm->unwrapASN1(b)) return 0;
  delete[] objectDigest;
  // Pointer and length are reset together, so a failed read leaves an empty digest instead of a
  // freed array with its old length.
  objectDigest = nullptr;
  digestLen = 0;
  unsigned char unused = 0;
  if (!b->readASN1BitString(&objectDigest, &digestLen, &unused)) return 0;
  return b->getReadPos() == end ? 1 : 0;
}

// ------------------------------------------------------------------ Holder

Holder::~Holder() {
  delete baseCertificateID;
  delete entityName;
  delete objectDigestInfo;
}

// Members that are null in the original remain null in the clone, which keeps absent fields absent
// when the clone is encoded.
Holder* Holder::clone() const {
  Holder* c = new Holder;
  c->baseCertificateID = cloneOf(baseCertificateID);
  c->entityName = cloneOf(entityName);
  c->objectDigestInfo = cloneOf(objectDigestInfo);
  return c;
}

void Holder::setBaseCertificateID(const IssuerSerial* i) { replace(baseCertificateID, i); }
IssuerSerial* Holder::getBaseCertificateID() const { return cloneOf(baseCertificateID); }
void Holder::setEntityName(const GeneralNameList* g) { replace(entityName, g); }
GeneralNameList* Holder::getEntityName() const { return cloneOf(entityName); }
void Holder::setObjectDigestInfo(const ObjectDigestInfo* o) { replace(objectDigestInfo, o); }
ObjectDigestInfo* Holder::getObjectDigestInfo() const { return cloneOf(objectDigestInfo); }

// All three members are optional. With none set the content is 0 bytes and the Holder encodes as
// just 30 00.
unsigned int Holder::contentLength(Buffer* b) const {
  return (baseCertificateID ? baseCertificateID->getWrapLength(b) : 0) +
         (entityName ? entityName->getWrapLength(b) : 0) +
         (objectDigestInfo ? objectDigestInfo->getWrapLength(b) : 0);
}
unsigned int Holder::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void Holder::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  // Each member gets its own context tag in place of 0x30, and unwrapASN1 tells them apart by that
  // tag alone: without it, all three would begin as plain sequences.
  if (baseCertificateID) baseCertificateID->wrapASN1(0xA0, b);
  if (entityName) entityName->wrapASN1(0xA1, b);
  if (objectDigestInfo) objectDigestInfo->wrapASN1(0xA2, b);
}

unsigned char Holder::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  unsigned char t = 0;
  // The position check has to come before the peek. In an attribute certificate the issuer follows
  // the holder, and its version 2 form also begins with 0xA0; after an empty Holder (30 00), that
  // byte would otherwise be taken for a baseCertificateID.
  if (b->getReadPos() < end && cmscodec::peekTag(b, &t) && t == 0xA0) {
    baseCertificateID = new IssuerSerial;
    if (!baseCertificateID->unwrapASN1(0xA0, b)) return 0;
  }
  if (b->getReadPos() < end && cmscodec::peekTag(b, &t) && t == 0xA1) {
    entityName = new GeneralNameList;
    if (!entityName->unwrapASN1(0xA1, b)) return 0;
  }
  if (b->getReadPos() < end && cmscodec::peekTag(b, &t) && t == 0xA2) {
    objectDigestInfo = new ObjectDigestInfo;
    if (!objectDigestInfo->unwrapASN1(0xA2, b)) return 0;
  }
  // Members are tried once each in ascending tag order. An unknown tag, or 0xA0 coming after 0xA1,
  // matches none of the remaining tests, stays unread and fails here.
  return b->getReadPos() == end ? 1 : 0;
}

// ------------------------------------------------------------------ AttCertIssuer

AttCertIssuer::~AttCertIssuer() {
  delete v1Form;
  delete issuerName;
  delete baseCertificateID;
  delete objectDigestInfo;
}

AttCertIssuer* AttCertIssuer::clone() const {
  AttCertIssuer* c = new AttCertIssuer;
  c->v1Form = cloneOf(v1Form);
  c->issuerName = cloneOf(issuerName);
  c->baseCertificateID = cloneOf(baseCertificateID);
  c->objectDigestInfo = cloneOf(objectDigestInfo);
  return c;
}

// Fills the version 1 form. While it is set it takes precedence in getWrapLength and wrapASN1, and
// the three version 2 members are not encoded.
void AttCertIssuer::setIssuer(const GeneralNameList* g) { replace(v1Form, g); }
GeneralNameList* AttCertIssuer::getIssuer() const { return cloneOf(v1Form); }
void AttCertIssuer::setIssuerName(const GeneralNameList* g) { replace(issuerName, g); }
GeneralNameList* AttCertIssuer::getIssuerName() const { return cloneOf(issuerName); }
void AttCertIssuer::setBaseCertificateID(const IssuerSerial* i) { replace(baseCertificateID, i); }
IssuerSerial* AttCertIssuer::getBaseCertificateID() const { return cloneOf(baseCertificateID); }
void AttCertIssuer::setObjectDigestInfo(const ObjectDigestInfo* o) { replace(objectDigestInfo, o); }
ObjectDigestInfo* AttCertIssuer::getObjectDigestInfo() const { return cloneOf(objectDigestInfo); }

// Length of the version 2 members without the enclosing [0] header, which getWrapLength and
// wrapASN1 each add for themselves.
unsigned int AttCertIssuer::v2Length(Buffer* b) const {
  return (issuerName ? issuerName->getWrapLength(b) : 0) +
         (baseCertificateID ? baseCertificateID->getWrapLength(b) : 0) +
         (objectDigestInfo ? objectDigestInfo->getWrapLength(b) : 0);
}

unsigned int AttCertIssuer::getWrapLength(Buffer* b) const {
  if (v1Form) return v1Form->getWrapLength(b);
  unsigned int n = v2Length(b);
  // The header grows with the content: for n = 20 it takes 2 bytes and the total is 22, while for
  // n = 200 the length needs an extra byte and the total is 203.
  return n + b->lenASN1Header(0xA0, n);
}

void AttCertIssuer::wrapASN1(Buffer* b) const {
  if (v1Form) {
    v1Form->wrapASN1(b);
    return;
  }
  // The outer 0xA0 marks the version 2 form. The name list inside keeps its plain sequence tag,
  // and the other two members are tagged 0xA0 and 0xA1; the digest info is therefore [1] here but
  // [2] in Holder.
  b->writeASN1Header(0xA0, v2Length(b));
  if (issuerName) issuerName->wrapASN1(b);
  if (baseCertificateID) baseCertificateID->wrapASN1(0xA0, b);
  if (objectDigestInfo) objectDigestInfo->wrapASN1(0xA1, b);
}

unsigned char AttCertIssuer::unwrapASN1(Buffer* b) {
  unsigned char t = 0;
  if (!cmscodec::peekTag(b, &t)) return 0;
  // The first byte settles the choice: 0x30 is a bare name list, the version 1 form, and no
  // enclosing element has to be checked afterwards.
  if (t == 0x30) {
    delete v1Form;
    v1Form = new GeneralNameList;
    return v1Form->unwrapASN1(b);
  }
  unsigned int end = 0;
  // Consumes the outer 0xA0, so a second 0xA0 seen below belongs to baseCertificateID and the two
  // cannot be confused.
  if (!cmscodec::readDefinite(b, 0xA0, &end)) return 0;
  if (b->getReadPos() < end && cmscodec::peekTag(b, &t) && t == 0x30) {
    issuerName = new GeneralNameList;
    if (!issuerName->unwrapASN1(b)) return 0;
  }
  if (b->getReadPos() < end && cmscodec::peekTag(b, &t) && t == 0xA0) {
    baseCertificateID = new IssuerSerial;
    if (!baseCertificateID->unwrapASN1(0xA0, b)) return 0;
  }
  if (b->getReadPos() < end) {
    // This is the last possible member, so bytes still left must start with 0xA1; anything else is
    // refused at once.
    if (!cmscodec::peekTag(b, &t) || t != 0xA1) return 0;
    objectDigestInfo = new ObjectDigestInfo;
    if (!objectDigestInfo->unwrapASN1(0xA1, b)) return 0;
  }
  return b->getReadPos() == end ? 1 : 0;
}

// ------------------------------------------------------------------ AttributeCertificateInfo

AttributeCertificateInfo::AttributeCertificateInfo()
    : version(1),
      holder(nullptr),
      issuer(nullptr),
      signature(nullptr),
      serial(0UL),
      validity(nullptr),
      attributes(nullptr),
      uid(nullptr),
      uidLen(0),
      extensions(nullptr) {}

// Only the fields ahead of signature are freed here; Tail::release frees the others, so a new
// owned member must be added to exactly one of the two places.
AttributeCertificateInfo::~AttributeCertificateInfo() {
  delete holder;
  delete issuer;
  Tail::release(*this);
}

AttributeCertificateInfo* AttributeCertificateInfo::clone() const {
  AttributeCertificateInfo* c = new AttributeCertificateInfo;
  c->version = version;
  c->holder = cloneOf(holder);
  c->issuer = cloneOf(issuer);
  // Fills the members from signature on. It expects them to be empty, which the constructor has
  // just ensured for c.
  Tail::copy(*this, *c);
  return c;
}

void AttributeCertificateInfo::setHolder(const Holder* h) { replace(holder, h); }
Holder* AttributeCertificateInfo::getHolder() const { return cloneOf(holder); }
void AttributeCertificateInfo::setIssuer(const AttCertIssuer* i) { replace(issuer, i); }
AttCertIssuer* AttributeCertificateInfo::getIssuer() const { return cloneOf(issuer); }
void AttributeCertificateInfo::setSignature(const AlgorithmIdentifier* a) { replace(signature, a); }
AlgorithmIdentifier* AttributeCertificateInfo::getSignature() const { return cloneOf(signature); }
char* AttributeCertificateInfo::printSerialNumber(int radix) const { return printSerial(serial, radix); }
void AttributeCertificateInfo::setAttCertValidityPeriod(const AttCertValidity* v) { replace(validity, v); }
AttCertValidity* AttributeCertificateInfo::getAttCertValidityPeriod() const { return cloneOf(validity); }
void AttributeCertificateInfo::setAttributes(const AttributeList* a) { replace(attributes, a); }
AttributeList* AttributeCertificateInfo::getAttributes() const { return cloneOf(attributes); }
void AttributeCertificateInfo::setIssuerUniqueID(const unsigned char* p, unsigned int n) {
  replaceBytes(uid, uidLen, p, n);
}
unsigned char* AttributeCertificateInfo::getIssuerUniqueID() const { return cmscodec::copyBytes(uid, uidLen); }
void AttributeCertificateInfo::setExtensions(const ExtensionList* e) { replace(extensions, e); }
ExtensionList* AttributeCertificateInfo::getExtensions() const { return cloneOf(extensions); }

// Adds the same parts in the same order as wrapASN1. Tail::length must match Tail::write, or the
// sequence header would announce the wrong size.
unsigned int AttributeCertificateInfo::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1(version);
  if (holder) n += holder->getWrapLength(b);
  if (issuer) n += issuer->getWrapLength(b);
  return n + Tail::length(*this, b);
}

unsigned int AttributeCertificateInfo::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(contentLength(b));
}

// The version is written even when it has the default value 1; a holder or issuer that is null is
// left out without an error.
void AttributeCertificateInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(version);
  if (holder) holder->wrapASN1(b);
  if (issuer) issuer->wrapASN1(b);
  Tail::write(*this, b);
}

unsigned char AttributeCertificateInfo::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  if (!b->readASN1(&version)) return 0;
  delete holder;
  // A fresh Holder starts with its optional members null, so nothing from an earlier read into
  // this info can show up as part of the new one. The issuer is replaced for the same reason.
  holder = new Holder;
  if (!holder->unwrapASN1(b)) return 0;
  delete issuer;
  issuer = new AttCertIssuer;
  if (!issuer->unwrapASN1(b)) return 0;
  // Passes end on because the tail finishes with optional fields: the position tells it whether
  // any remain, and it succeeds only when the content is used up exactly.
  return Tail::read(*this, b, end);
}

// ------------------------------------------------------------------ AttributeCertificate

AttributeCertificate* AttributeCertificate::clone() const {
  AttributeCertificate* c = new AttributeCertificate;
  copyInto(c);
  return c;
}

void AttributeCertificate::setAcInfo(const AttributeCertificateInfo* i) {
  replace(info, i);
  // The cached digest was taken over the previous info's bytes, and checkSignature looks at that
  // digest only. If it were kept, a check could succeed for the old content while the object holds
  // the new; without it the check returns false.
  delete digest;
  digest = nullptr;
}

// Returns a separate copy, so changes to it reach the certificate only through setAcInfo.
// _getAcInfo gives read access without copying.
AttributeCertificateInfo* AttributeCertificate::getAcInfo() const { return cloneOf(info); }
