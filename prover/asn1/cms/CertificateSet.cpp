/*
 * Holds, reads and writes the certificate and revocation collections of signed data, each a set of
 * tagged choices. A choice looks at the next tag to decide which alternative to build, and its
 * length and write methods walk the alternatives in one fixed order so that they agree. The sets
 * keep their choices in a Vector handled by cmscodec::Set. The two certificate sets use their own
 * reader, which puts a certificate with an unsupported public key aside as raw bytes. Those bytes
 * count in the well-formedness check but not in the element count or the output.
 */
#include "CertificateSet.h"

#include "AttributeCertificate.h"
#include "AttributeCertificateV1.h"
#include "Buffer.h"
#include "CMSCodec.h"
#include "Certificate.h"
#include "CertificateList.h"
#include "DerVector.h"
#include "ExtendedCertificate.h"
#include "Name.h"
#include "OID.h"

namespace {

using dervec::cloneOf;
using dervec::replace;

}  // namespace

// ------------------------------------------------------------------ other formats

OtherCertificateFormat::~OtherCertificateFormat() {
  delete format;
  delete[] value;
}

OtherCertificateFormat* OtherCertificateFormat::clone() const {
  OtherCertificateFormat* c = new OtherCertificateFormat;
  c->format = cloneOf(format);
  c->setOtherCert(value, valueLen);
  return c;
}

void OtherCertificateFormat::setOtherCertFormat(const OID* o) { replace(format, o); }
void OtherCertificateFormat::setOtherCertFormat(const char* oid) { cmscodec::reset(format, oid); }
OID* OtherCertificateFormat::getOtherCertFormat() const { return cloneOf(format); }
// Null while no format is set.
char* OtherCertificateFormat::getOtherCertFormatName() const { return format ? format->getValue() : nullptr; }
void OtherCertificateFormat::setOtherCert(const unsigned char* der, unsigned int n) {
  cmscodec::replaceBytes(value, valueLen, der, n);
}
unsigned char* OtherCertificateFormat::getOtherCert() const { return cmscodec::copyBytes(value, valueLen); }

// Takes the same three fields as writeTypedRaw in wrapASN1; the two must stay in step, because
// getWrapLength builds on this figure.
unsigned int OtherCertificateFormat::contentLength(Buffer* b) const {
  return cmscodec::typedRawLength(b, format, value, valueLen);
}
unsigned int OtherCertificateFormat::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void OtherCertificateFormat::wrapASN1(unsigned char tag, Buffer* b) const {
  cmscodec::writeTypedRaw(b, tag, format, value, valueLen);
}

// The caller's tag replaces the SEQUENCE tag: 0x30 when the format stands alone, 0xA3 inside
// CertificateChoices, 0xA1 inside RevocationInfoChoice.
unsigned char OtherCertificateFormat::unwrapASN1(unsigned char tag, Buffer* b) {
  return cmscodec::readTypedRaw(b, tag, format, value, valueLen);
}

// Needed beside the base clone, which would build a plain OtherCertificateFormat. The caller's
// untyped pointer is left behind, so getOtherRevInfo of the clone returns null.
OtherRevocationInfoFormat* OtherRevocationInfoFormat::clone() const {
  OtherRevocationInfoFormat* c = new OtherRevocationInfoFormat;
  c->format = cloneOf(format);
  c->setOtherCert(value, valueLen);
  return c;
}

// ------------------------------------------------------------------ CertificateChoices

CertificateChoices::~CertificateChoices() {
  delete certificate;
  delete extended;
  delete v1;
  delete v2;
  delete other;
}

// Copies all five alternatives and not just the one that would be written, so a choice with
// several set stays that way.
CertificateChoices* CertificateChoices::clone() const {
  CertificateChoices* c = new CertificateChoices;
  c->certificate = cloneOf(certificate);
  c->extended = cloneOf(extended);
  c->v1 = cloneOf(v1);
  c->v2 = cloneOf(v2);
  c->other = cloneOf(other);
  return c;
}

// Each setter touches its own alternative and leaves the rest. After setCertificate and then
// setOther, both are held and wrapASN1 still writes the certificate.
void CertificateChoices::setCertificate(const Certificate* c) { replace(certificate, c); }
Certificate* CertificateChoices::getCertificate() const { return cloneOf(certificate); }
void CertificateChoices::setExtendedCertificate(const ExtendedCertificate* c) { replace(extended, c); }
ExtendedCertificate* CertificateChoices::getExtendedCertificate() const { return cloneOf(extended); }
void CertificateChoices::setV1AttrCert(const AttributeCertificateV1* c) { replace(v1, c); }
AttributeCertificateV1* CertificateChoices::getV1AttrCert() const { return cloneOf(v1); }
void CertificateChoices::setV2AttrCert(const AttributeCertificate* c) { replace(v2, c); }
AttributeCertificate* CertificateChoices::getV2AttrCert() const { return cloneOf(v2); }
void CertificateChoices::setOther(const OtherCertificateFormat* o) { replace(other, o); }
OtherCertificateFormat* CertificateChoices::getOther() const { return cloneOf(other); }

// The order of these tests must match wrapASN1, or an enclosing set would announce a length other
// than the bytes that follow. No tag is needed here, since 0xA0 to 0xA3 take one byte just as 0x30
// does. An empty choice counts 0 and writes nothing.
unsigned int CertificateChoices::getWrapLength(Buffer* b) const {
  if (certificate) return certificate->getWrapLength(b);
  if (extended) return extended->getWrapLength(b);
  if (v1) return v1->getWrapLength(b);
  if (v2) return v2->getWrapLength(b);
  if (other) return other->getWrapLength(b);
  return 0;
}

// A plain certificate keeps its own SEQUENCE tag; for the others the context tag stands in place
// of theirs, and it is all that tells the alternatives apart on reading.
void CertificateChoices::wrapASN1(Buffer* b) const {
  if (certificate)
    certificate->wrapASN1(b);
  else if (extended)
    extended->wrapASN1(0xA0, b);
  else if (v1)
    v1->wrapASN1(0xA1, b);
  else if (v2)
    v2->wrapASN1(0xA2, b);
  else if (other)
    other->wrapASN1(0xA3, b);
}

// Meant for a newly made choice: the new member is stored straight over the pointer, and
// alternatives set earlier are not cleared. The member is stored before it is decoded, so after a
// failure the destructor still frees it.
unsigned char CertificateChoices::unwrapASN1(Buffer* b) {
  unsigned char tag = 0;
  if (!cmscodec::peekTag(b, &tag)) return 0;
  switch (tag) {
    case 0x30:
      certificate = new Certificate;
      return certificate->unwrapASN1(b);
    case 0xA0:
      extended = new ExtendedCertificate;
      return extended->unwrapASN1(0xA0, b);
    case 0xA1:
      v1 = new AttributeCertificateV1;
      return v1->unwrapASN1(0xA1, b);
    case 0xA2:
      v2 = new AttributeCertificate;
      return v2->unwrapASN1(0xA2, b);
    case 0xA3:
      other = new OtherCertificateFormat;
      return other->unwrapASN1(0xA3, b);
    // An unknown tag is refused before anything is built.
    default:
      return 0;
  }
}

// ------------------------------------------------------------------ ExtCertificateOrCertificate

ExtCertificateOrCertificate::~ExtCertificateOrCertificate() {
  delete certificate;
  delete extended;
}

// Carries over both alternatives, even though only the first would be written.
ExtCertificateOrCertificate* ExtCertificateOrCertificate::clone() const {
  ExtCertificateOrCertificate* c = new ExtCertificateOrCertificate;
  c->certificate = cloneOf(certificate);
  c->extended = cloneOf(extended);
  return c;
}

void ExtCertificateOrCertificate::setCertificate(const Certificate* c) { replace(certificate, c); }
Certificate* ExtCertificateOrCertificate::getCertificate() const { return cloneOf(certificate); }
void ExtCertificateOrCertificate::setExtendedCertificate(const ExtendedCertificate* c) { replace(extended, c); }
ExtendedCertificate* ExtCertificateOrCertificate::getExtendedCertificate() const { return cloneOf(extended); }

// Certificate before extended, as in wrapASN1; the two must keep the same order.
unsigned int ExtCertificateOrCertificate::getWrapLength(Buffer* b) const {
  if (certificate) return certificate->getWrapLength(b);
  if (extended) return extended->getWrapLength(b);
  return 0;
}

void ExtCertificateOrCertificate::wrapASN1(Buffer* b) const {
  if (certificate)
    certificate->wrapASN1(b);
  else if (extended)
    extended->wrapASN1(0xA0, b);
}

// Like CertificateChoices, expects a newly made object. Only 0xA0 is singled out; any other tag is
// left to the Certificate decoder to accept or refuse.
unsigned char ExtCertificateOrCertificate::unwrapASN1(Buffer* b) {
  unsigned char tag = 0;
  if (!cmscodec::peekTag(b, &tag)) return 0;
  if (tag == 0xA0) {
    extended = new ExtendedCertificate;
    return extended->unwrapASN1(0xA0, b);
  }
  certificate = new Certificate;
  return certificate->unwrapASN1(b);
}

// ------------------------------------------------------------------ RevocationInfoChoice

RevocationInfoChoice::~RevocationInfoChoice() {
  delete crl;
  delete other;
}

// The clone of other comes from OtherRevocationInfoFormat's own clone, so the caller's untyped
// pointer is not passed on.
RevocationInfoChoice* RevocationInfoChoice::clone() const {
  RevocationInfoChoice* c = new RevocationInfoChoice;
  c->crl = cloneOf(crl);
  c->other = cloneOf(other);
  return c;
}

void RevocationInfoChoice::setCrl(const CertificateList* c) { replace(crl, c); }
CertificateList* RevocationInfoChoice::getCrl() const { return cloneOf(crl); }
void RevocationInfoChoice::setOther(const OtherRevocationInfoFormat* o) { replace(other, o); }
OtherRevocationInfoFormat* RevocationInfoChoice::getOther() const { return cloneOf(other); }

// The list comes first here and in wrapASN1: with both members set, other is neither counted nor
// written.
unsigned int RevocationInfoChoice::getWrapLength(Buffer* b) const {
  if (crl) return crl->getWrapLength(b);
  if (other) return other->getWrapLength(b);
  return 0;
}

void RevocationInfoChoice::wrapASN1(Buffer* b) const {
  if (crl)
    crl->wrapASN1(b);
  else if (other)
    other->wrapASN1(0xA1, b);
}

// Expects a newly made object, as the other choices do. Tag 0xA1 means the other format here,
// whereas in CertificateChoices the same tag means a version 1 attribute certificate.
unsigned char RevocationInfoChoice::unwrapASN1(Buffer* b) {
  unsigned char tag = 0;
  if (!cmscodec::peekTag(b, &tag)) return 0;
  if (tag == 0xA1) {
    other = new OtherRevocationInfoFormat;
    return other->unwrapASN1(0xA1, b);
  }
  crl = new CertificateList;
  return crl->unwrapASN1(b);
}

// ------------------------------------------------------------------ the sets

using Choices = cmscodec::Set<CertificateChoices>;
using RevChoices = cmscodec::Set<RevocationInfoChoice>;
using ExtChoices = cmscodec::Set<ExtCertificateOrCertificate>;

namespace {

using ForeignKeys = std::vector<std::vector<unsigned char>>;

// At the read position, an X.509 certificate that fails to decode only for
// its public key (readForeignKeyCertificate): its encoding goes to keys and
// the read position past it.
bool skipForeignKey(Buffer* b, ForeignKeys& keys) {
  std::vector<unsigned char> der;
  // Asking for tag 0x30 limits the skip to plain certificates: an extended or attribute
  // certificate (0xA0 to 0xA2) that fails to decode fails the whole set.
  if (!dervec::readWholeElement(b, 0x30, &der)) return false;
  ForeignKeyCertificate identity;
  // The decoded identity serves only as a test and is dropped. On false the read position is not
  // restored here; the caller gives up the read in that case.
  if (!readForeignKeyCertificate(der.data(), static_cast<unsigned int>(der.size()), &identity)) return false;
  keys.push_back(std::move(der));
  return true;
}

// The certificate sets' reader: that of cmscodec::Set, but a certificate
// whose key the key table refuses is set aside instead of failing the set.
template <class T>
unsigned char readCertificates(Vector& v, ForeignKeys& keys, unsigned char tag, Buffer* b, bool bothForms) {
  // The keys start afresh with each read, even one that then fails on its header.
  keys.clear();
  cmscodec::Extent x;
  if (!cmscodec::readHeader(b, tag, &x)) return 0;
  // An indefinite length is accepted only where the caller allows both forms.
  if (!x.definite && !bothForms) return 0;
  int count = 0;
  while (!cmscodec::atEnd(b, x)) {
    // Asked before an element is allocated, and for certificates that end up in keys as well as
    // those that end up in the set.
    if (!cmscodec::SetLimit::admit(count)) return 0;
    const unsigned int before = b->getReadPos();
    T* e = new T;
    // An element is taken only if it decoded, moved the read position and stayed inside a definite
    // set. The middle test keeps an element that consumed nothing from being adopted again and
    // again at the same spot.
    if (e->unwrapASN1(b) && b->getReadPos() != before && (!x.definite || b->getReadPos() <= x.end)) {
      cmscodec::Set<T>::adopt(v, e);
      continue;
    }
    delete e;
    // The failed decode may have stopped anywhere, so the skip must start again from the element's
    // first byte.
    b->setReadPos(before);
    // The end is checked for skipped certificates too: in a set ending at 500, one that runs from
    // 450 to 520 fails the read. Elements adopted earlier stay in the set.
    if (!skipForeignKey(b, keys) || (x.definite && b->getReadPos() > x.end)) return 0;
  }
  return cmscodec::closeExact(b, x);
}

// Every certificate of a set and every one set aside for its key holds to
// X.509 (the other choices are not certificates).
template <class Set>
bool allWellFormed(const Set& set, const ForeignKeys& keys) {
  // Works for both certificate sets through getCount and _getCertificate. Null from the latter
  // means another form and is passed over, so an empty set gives true.
  for (int i = 0; i < set.getCount(); ++i) {
    const Certificate* c = set._getCertificate(i);
    if (c && !c->isWellFormed()) return false;
  }
  // Those set aside have no Certificate object, so they are checked from their encodings.
  for (const std::vector<unsigned char>& der : keys)
    if (!isWellFormedCertificate(der.data(), static_cast<unsigned int>(der.size()))) return false;
  return true;
}

}  // namespace

CertificateSet::CertificateSet(const CertificateChoices* c) { Choices::add(items, c); }
bool CertificateSet::certificatesWellFormed() const { return allWellFormed(*this, foreignKeys); }
CertificateSet::~CertificateSet() { Choices::clear(items); }
// The keys are copied by value along with the elements; without them the clone's
// certificatesWellFormed would pass over the certificates set aside.
CertificateSet* CertificateSet::clone() const {
  CertificateSet* c = new CertificateSet;
  Choices::copy(items, c->items);
  c->foreignKeys = foreignKeys;
  return c;
}
void CertificateSet::addCertificateChoices(const CertificateChoices* c) { Choices::add(items, c); }
CertificateChoices* CertificateSet::getCertificateChoices(int i) const { return Choices::get(items, i); }
CertificateChoices* CertificateSet::_getCertificateChoices(int i) const { return Choices::at(items, i); }
// The pointer belongs to the choice inside the set, so the caller must not delete it or use it
// after the set is gone.
const Certificate* CertificateSet::_getCertificate(int i) const {
  CertificateChoices* c = Choices::at(items, i);
  return c ? c->_getCertificate() : nullptr;
}
// Length and output cover the elements alone. A set read with three certificates, one of them set
// aside for its key, has getCount 2 and getForeignKeyCount 1, and writes two.
unsigned int CertificateSet::getWrapLength(Buffer* b) const { return Choices::length(items, b); }
void CertificateSet::wrapASN1(Buffer* b) const { Choices::write(items, 0x31, b); }
void CertificateSet::wrapASN1(unsigned char tag, Buffer* b) const { Choices::write(items, tag, b); }
// The untagged form must have a definite length, hence false; the tagged overload passes true and
// takes either form.
unsigned char CertificateSet::unwrapASN1(Buffer* b) {
  return readCertificates<CertificateChoices>(items, foreignKeys, 0x31, b, false);
}
unsigned char CertificateSet::unwrapASN1(unsigned char tag, Buffer* b) {
  return readCertificates<CertificateChoices>(items, foreignKeys, tag, b, true);
}

RevocationInfoChoiceSet::RevocationInfoChoiceSet(const RevocationInfoChoice* c) { RevChoices::add(items, c); }
RevocationInfoChoiceSet::~RevocationInfoChoiceSet() { RevChoices::clear(items); }
// Elements are all there is to copy, as this set puts nothing aside.
RevocationInfoChoiceSet* RevocationInfoChoiceSet::clone() const {
  RevocationInfoChoiceSet* c = new RevocationInfoChoiceSet;
  RevChoices::copy(items, c->items);
  return c;
}
void RevocationInfoChoiceSet::addRevocationInfoChoice(const RevocationInfoChoice* c) { RevChoices::add(items, c); }
RevocationInfoChoice* RevocationInfoChoiceSet::getRevocationInfoChoice(int i) const {
  return RevChoices::get(items, i);
}
RevocationInfoChoice* RevocationInfoChoiceSet::_getRevocationInfoChoice(int i) const {
  return RevChoices::at(items, i);
}
unsigned int RevocationInfoChoiceSet::getWrapLength(Buffer* b) const { return RevChoices::length(items, b); }
void RevocationInfoChoiceSet::wrapASN1(Buffer* b) const { RevChoices::write(items, 0x31, b); }
void RevocationInfoChoiceSet::wrapASN1(unsigned char tag, Buffer* b) const { RevChoices::write(items, tag, b); }
// Uses the common set reader, with no second try for an element that fails to decode. The last
// argument again allows an indefinite length only in the tagged form.
unsigned char RevocationInfoChoiceSet::unwrapASN1(Buffer* b) { return RevChoices::read(items, 0x31, b, false); }
unsigned char RevocationInfoChoiceSet::unwrapASN1(unsigned char tag, Buffer* b) {
  return RevChoices::read(items, tag, b, true);
}

ExtCertificatesAndCertificates::ExtCertificatesAndCertificates(const ExtCertificateOrCertificate* c) {
  ExtChoices::add(items, c);
}
ExtCertificatesAndCertificates::~ExtCertificatesAndCertificates() { ExtChoices::clear(items); }
bool ExtCertificatesAndCertificates::certificatesWellFormed() const { return allWellFormed(*this, foreignKeys); }
// Copies the keys set aside too, so that the clone answers certificatesWellFormed as the original
// does.
ExtCertificatesAndCertificates* ExtCertificatesAndCertificates::clone() const {
  ExtCertificatesAndCertificates* c = new ExtCertificatesAndCertificates;
  ExtChoices::copy(items, c->items);
  c->foreignKeys = foreignKeys;
  return c;
}
void ExtCertificatesAndCertificates::addExtCertificateOrCertificate(const ExtCertificateOrCertificate* c) {
  ExtChoices::add(items, c);
}
ExtCertificateOrCertificate* ExtCertificatesAndCertificates::getExtCertificateOrCertificate(int i) const {
  return ExtChoices::get(items, i);
}
ExtCertificateOrCertificate* ExtCertificatesAndCertificates::_getExtCertificateOrCertificate(int i) const {
  return ExtChoices::at(items, i);
}
// Null for an extended certificate, which allWellFormed therefore skips. Otherwise the set keeps
// ownership of the result.
const Certificate* ExtCertificatesAndCertificates::_getCertificate(int i) const {
  ExtCertificateOrCertificate* c = ExtChoices::at(items, i);
  return c ? c->_getCertificate() : nullptr;
}
// As in CertificateSet, certificates set aside are neither counted nor written.
unsigned int ExtCertificatesAndCertificates::getWrapLength(Buffer* b) const { return ExtChoices::length(items, b); }
void ExtCertificatesAndCertificates::wrapASN1(Buffer* b) const { ExtChoices::write(items, 0x31, b); }
void ExtCertificatesAndCertificates::wrapASN1(unsigned char tag, Buffer* b) const {
  ExtChoices::write(items, tag, b);
}
// Unlike the untagged read of CertificateSet, this one also takes an indefinite length.
unsigned char ExtCertificatesAndCertificates::unwrapASN1(Buffer* b) {
  return readCertificates<ExtCertificateOrCertificate>(items, foreignKeys, 0x31, b, true);
}
unsigned char ExtCertificatesAndCertificates::unwrapASN1(unsigned char tag, Buffer* b) {
  return readCertificates<ExtCertificateOrCertificate>(items, foreignKeys, tag, b, true);
}
