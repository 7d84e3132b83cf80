/*
 * Encodes, decodes and copies the signed content of an extended certificate: a version, an X.509
 * certificate and a set of attributes in one SEQUENCE, with the signature around it handled by the
 * SignedStructure base.
 */
#include "ExtendedCertificate.h"

#include "Attribute.h"
#include "Certificate.h"
#include "DerVector.h"
#include "SignedStructureImpl.h"

// Instantiates the base's members for this content type here, where the type is complete and the
// template's implementation header is included.
template class SignedStructure<ExtendedCertificateInfo>;

namespace {

using dervec::cloneOf;
using dervec::replace;

}  // namespace

ExtendedCertificateInfo::~ExtendedCertificateInfo() {
  delete certificate;
  delete attributes;
}

ExtendedCertificateInfo* ExtendedCertificateInfo::clone() const {
  ExtendedCertificateInfo* c = new ExtendedCertificateInfo;
  c->version = version;
  c->certificate = cloneOf(certificate);
  c->attributes = cloneOf(attributes);
  return c;
}

void ExtendedCertificateInfo::setCertificate(const Certificate* c) { replace(certificate, c); }
Certificate* ExtendedCertificateInfo::getCertificate() const { return cloneOf(certificate); }
void ExtendedCertificateInfo::setAttributes(const AttributeSet* a) { replace(attributes, a); }
AttributeSet* ExtendedCertificateInfo::getAttributes() const { return cloneOf(attributes); }

unsigned int ExtendedCertificateInfo::contentLength(Buffer* b) const {
  // Must count the same parts that wrapASN1 writes, as the sum becomes the length in the SEQUENCE
  // header.
  return b->lenASN1(version) + (certificate ? certificate->getWrapLength(b) : 0) +
         (attributes ? attributes->getWrapLength(b) : 0);
}
unsigned int ExtendedCertificateInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void ExtendedCertificateInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(version);
  if (certificate) certificate->wrapASN1(b);
  if (attributes) attributes->wrapASN1(b);
}

unsigned char ExtendedCertificateInfo::unwrapASN1(Buffer* b) {
  // Receives the read position at which the SEQUENCE ends, compared once the three parts are read.
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  if (!b->readASN1(&version)) return 0;
  delete certificate;
  // Certificate and attributes are both required when reading, while wrapASN1 leaves out a missing
  // one. A failure part way leaves the new version or certificate in place, so the object should
  // be dropped after a 0.
  certificate = new Certificate;
  if (!certificate->unwrapASN1(b)) return 0;
  delete attributes;
  attributes = new AttributeSet;
  if (!attributes->unwrapASN1(b)) return 0;
  return b->getReadPos() == end ? 1 : 0;
}

ExtendedCertificate* ExtendedCertificate::clone() const {
  ExtendedCertificate* c = new ExtendedCertificate;
  // The class adds no fields of its own, so copying the base part is enough.
  copyInto(c);
  return c;
}

void ExtendedCertificate::setExtendedCertificateInfo(const ExtendedCertificateInfo* i) {
  replace(info, i);
  // The digest goes with the former content: keeping it would pair the new info with an old hash.
  // The null also keeps the pointer from being freed twice.
  delete digest;
  digest = nullptr;
}

ExtendedCertificateInfo* ExtendedCertificate::getExtendedCertificateInfo() const { return cloneOf(info); }
