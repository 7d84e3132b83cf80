/*
 * Encodes and decodes the body of a version 1 attribute certificate and ties that body to the
 * generic signed wrapper. The work is split at the signature field: version, subject and issuer
 * are handled here, while AttCertInfoTail is called for the fields from there on, whether they are
 * released, copied, measured, written or read. Writing takes two passes, because a DER header
 * holds the length of what follows it, so contentLength has to add up exactly what wrapASN1
 * writes. The outer certificate keeps a digest beside its body and drops it when the body is
 * replaced.
 */
#include "AttributeCertificateV1.h"

#include "AttCertInfoTail.h"
#include "Attribute.h"
#include "DerVector.h"
#include "Extension.h"
#include "GeneralName.h"
#include "SignedStructureImpl.h"

// The explicit instantiation puts the template's member functions into this object file, the place
// where the implementation header is included.
template class SignedStructure<AttributeCertificateInfoV1>;

namespace {

using dervec::cloneOf;
using dervec::replace;

using Tail = AttCertInfoTail<AttributeCertificateInfoV1>;

}  // namespace

AttributeCertificateInfoV1::AttributeCertificateInfoV1()
    : version(0),
      baseCertificateID(nullptr),
      subjectName(nullptr),
      issuer(nullptr),
      signature(nullptr),
      serial(0UL),
      validity(nullptr),
      attributes(nullptr),
      uid(nullptr),
      uidLen(0),
      extensions(nullptr) {}

// A pointer field added in front of the signature needs its own delete here; those of the tail are
// left to Tail::release.
AttributeCertificateInfoV1::~AttributeCertificateInfoV1() {
  delete baseCertificateID;
  delete subjectName;
  delete issuer;
  Tail::release(*this);
}

// The caller owns the result. A field added to the class has to be copied either here or in
// Tail::copy, or clones lose it.
AttributeCertificateInfoV1* AttributeCertificateInfoV1::clone() const {
  AttributeCertificateInfoV1* c = new AttributeCertificateInfoV1;
  c->version = version;
  c->baseCertificateID = cloneOf(baseCertificateID);
  c->subjectName = cloneOf(subjectName);
  c->issuer = cloneOf(issuer);
  Tail::copy(*this, *c);
  return c;
}

// This does not clear subjectName. When both are set, subjectLength and wrapASN1 take the
// certificate reference and leave the name out.
void AttributeCertificateInfoV1::setBaseCertificateID(const IssuerSerial* i) { replace(baseCertificateID, i); }
IssuerSerial* AttributeCertificateInfoV1::getBaseCertificateID() const { return cloneOf(baseCertificateID); }
void AttributeCertificateInfoV1::setSubjectName(const GeneralNameList* g) { replace(subjectName, g); }
GeneralNameList* AttributeCertificateInfoV1::getSubjectName() const { return cloneOf(subjectName); }
void AttributeCertificateInfoV1::setIssuer(const GeneralNameList* g) { replace(issuer, g); }
GeneralNameList* AttributeCertificateInfoV1::getIssuer() const { return cloneOf(issuer); }
void AttributeCertificateInfoV1::setSignature(const AlgorithmIdentifier* a) { replace(signature, a); }
AlgorithmIdentifier* AttributeCertificateInfoV1::getSignature() const { return cloneOf(signature); }
char* AttributeCertificateInfoV1::printSerialNumber(int radix) const { return cmscodec::printSerial(serial, radix); }
void AttributeCertificateInfoV1::setAttCertValidityPeriod(const AttCertValidity* v) { replace(validity, v); }
AttCertValidity* AttributeCertificateInfoV1::getAttCertValidityPeriod() const { return cloneOf(validity); }
void AttributeCertificateInfoV1::setAttributes(const AttributeList* a) { replace(attributes, a); }
AttributeList* AttributeCertificateInfoV1::getAttributes() const { return cloneOf(attributes); }
// Array and length go to the helper together so that uid and uidLen stay in step;
// getIssuerUniqueID copies uidLen bytes.
void AttributeCertificateInfoV1::setIssuerUniqueID(const unsigned char* p, unsigned int n) {
  cmscodec::replaceBytes(uid, uidLen, p, n);
}
unsigned char* AttributeCertificateInfoV1::getIssuerUniqueID() const { return cmscodec::copyBytes(uid, uidLen); }
void AttributeCertificateInfoV1::setExtensions(const ExtensionList* e) { replace(extensions, e); }
ExtensionList* AttributeCertificateInfoV1::getExtensions() const { return cloneOf(extensions); }

// Length of the chosen alternative without its explicit header. With neither one set it is 0, and
// wrapASN1 then writes an empty [1] element.
unsigned int AttributeCertificateInfoV1::subjectLength(Buffer* b) const {
  if (baseCertificateID) return baseCertificateID->getWrapLength(b);
  return subjectName ? subjectName->getWrapLength(b) : 0;
}

unsigned int AttributeCertificateInfoV1::contentLength(Buffer* b) const {
  // Version 0 is the default and takes no room; version 1 takes three bytes, 02 01 01.
  unsigned int n = version >= 1 ? b->lenASN1(version) : 0;
  unsigned int s = subjectLength(b);
  // The header is measured with 0xA0 even when the name is chosen: 0xA0 and 0xA1 are both one-byte
  // tags, so it has the same length. A subject of 20 bytes adds 22.
  n += s + b->lenASN1Header(0xA0, s);
  if (issuer) n += issuer->getWrapLength(b);
  return n + Tail::length(*this, b);
}

unsigned int AttributeCertificateInfoV1::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(contentLength(b));
}

void AttributeCertificateInfoV1::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (version >= 1) b->writeASN1(version);
  if (baseCertificateID) {
    b->writeASN1Header(0xA0, baseCertificateID->getWrapLength(b));
    baseCertificateID->wrapASN1(b);
  } else {
    b->writeASN1Header(0xA1, subjectLength(b));
    if (subjectName) subjectName->wrapASN1(b);
  }
  if (issuer) issuer->wrapASN1(b);
  Tail::write(*this, b);
}

// Reads in the order in which wrapASN1 writes and returns 0 at the first element that does not
// fit. Fields read up to then stay replaced.
unsigned char AttributeCertificateInfoV1::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  unsigned char t = 0;
  if (!cmscodec::peekTag(b, &t)) return 0;
  version = 0;
  // The version may be left out, so its INTEGER tag is looked for first; without it the 0 set
  // above stands.
  if (t == 0x02 && !b->readASN1(&version)) return 0;
  unsigned int subjectEnd = 0;
  cmscodec::Extent x;
  // An indefinite length is refused because the check after the subject needs a known end.
  if (!cmscodec::readHeader(b, &t, &x) || !x.definite) return 0;
  subjectEnd = x.end;
  // A second read into the same info replaces what the first one left (the
  // subject alternative not read is cleared).
  delete baseCertificateID;
  baseCertificateID = nullptr;
  delete subjectName;
  subjectName = nullptr;
  if (t == 0xA0) {
    baseCertificateID = new IssuerSerial;
    if (!baseCertificateID->unwrapASN1(b)) return 0;
  } else {
    subjectName = new GeneralNameList;
    if (!subjectName->unwrapASN1(b)) return 0;
  }
  // The alternative has to fill its explicit tag exactly: if the tag announces 20 bytes and the
  // inner element takes 18, the positions differ by 2 and the read fails.
  if (b->getReadPos() != subjectEnd) return 0;
  if (!cmscodec::renew(issuer)->unwrapASN1(b)) return 0;
  // The end of the outer SEQUENCE is passed on, since the read position alone does not tell where
  // the body stops.
  return Tail::read(*this, b, end);
}

AttributeCertificateV1* AttributeCertificateV1::clone() const {
  AttributeCertificateV1* c = new AttributeCertificateV1;
  copyInto(c);
  return c;
}

// The digest was taken over the former info, so keeping it would tie the signature check to
// content that is gone.
void AttributeCertificateV1::setAcInfo(const AttributeCertificateInfoV1* i) {
  replace(info, i);
  delete digest;
  digest = nullptr;
}

AttributeCertificateInfoV1* AttributeCertificateV1::getAcInfo() const { return cloneOf(info); }
