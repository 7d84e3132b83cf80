/*
 * Turns ESS signing-certificate attribute values into DER and back, from the outer SEQUENCE down
 * to certificate hashes and issuer serials. Writing runs in two passes: a length method sums the
 * members, then wrapASN1 writes the header from that sum and the members after it, so both must
 * cover the same members in the same order. The structure readers take the end position from a
 * definite SEQUENCE header, read the members in order and succeed only if they stop exactly there.
 * A failed read returns 0 and can leave the object partly replaced, so its contents should not be
 * used.
 */
#include "SigningCertificate.h"

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "CMSCodec.h"
#include "CertificatePolicies.h"
#include "DerVector.h"
#include "GeneralName.h"

namespace {

using dervec::cloneOf;
using dervec::replace;

// The algorithm filled in when a decoded ESSCertIDV2 carries no hashAlgorithm of its own.
const char* const SHA256 = "2.16.840.1.101.3.4.2.1";

}  // namespace

// ------------------------------------------------------------------ ESSIssuerSerial

ESSIssuerSerial::ESSIssuerSerial() : issuer(nullptr), serial(0UL) {}
ESSIssuerSerial::~ESSIssuerSerial() { delete issuer; }

ESSIssuerSerial* ESSIssuerSerial::clone() const {
  ESSIssuerSerial* c = new ESSIssuerSerial;
  c->issuer = cloneOf(issuer);
  c->serial = serial;
  return c;
}

void ESSIssuerSerial::setIssuer(const GeneralNameList* g) { replace(issuer, g); }
GeneralNameList* ESSIssuerSerial::getIssuer() const { return cloneOf(issuer); }
char* ESSIssuerSerial::printSerialNumber(int radix) const { return cmscodec::printSerial(serial, radix); }

// The INTEGER is measured with its own tag and length, as is the issuer; the enclosing SEQUENCE
// header is added by getWrapLength.
unsigned int ESSIssuerSerial::contentLength(Buffer* b) const {
  return (issuer ? issuer->getWrapLength(b) : 0) + serial.lenASN1(b);
}
unsigned int ESSIssuerSerial::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void ESSIssuerSerial::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (issuer) issuer->wrapASN1(b);
  serial.writeASN1(b);
}

// Both members are mandatory here: the issuer is read without first checking whether bytes remain.
// The old issuer is dropped once the header has been accepted, so a wrong tag leaves the object as
// it was.
unsigned char ESSIssuerSerial::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  delete issuer;
  issuer = new GeneralNameList;
  if (!issuer->unwrapASN1(b)) return 0;
  if (!serial.readASN1(b)) return 0;
  // Equality rejects trailing bytes inside the SEQUENCE as well as members that ran past its
  // declared end.
  return b->getReadPos() == end ? 1 : 0;
}

// ------------------------------------------------------------------ ESSCertID

ESSCertID::~ESSCertID() {
  delete[] hash;
  delete issuerSerial;
}

// The hash goes through setCertHash so that pointer and length are set together. The new object
// starts with a null issuerSerial, so direct assignment leaks nothing.
ESSCertID* ESSCertID::clone() const {
  ESSCertID* c = new ESSCertID;
  c->setCertHash(hash, hashLen);
  c->issuerSerial = cloneOf(issuerSerial);
  return c;
}

void ESSCertID::setCertHash(const unsigned char* h, unsigned int n) { cmscodec::replaceBytes(hash, hashLen, h, n); }

unsigned char* ESSCertID::getCertHash() const { return cmscodec::copyBytes(hash, hashLen); }
void ESSCertID::setIssuerSerial(const ESSIssuerSerial* i) { replace(issuerSerial, i); }
ESSIssuerSerial* ESSCertID::getIssuerSerial() const { return cloneOf(issuerSerial); }

// Puts the read position back, so a following unwrapASN1 still sees the whole element. The result
// of the header read is not checked; len starts at 0, which is what the caller gets if the read
// leaves it untouched.
unsigned int ESSCertID::peekLen(Buffer* b) {
  unsigned int saved = b->getReadPos();
  unsigned int len = 0;
  b->readASN1Sequence(&len);
  b->setReadPos(saved);
  return len;
}

// Covers the part that both certificate identifier generations share. It has to stay in step with
// writeHashAndSerial, or the enclosing SEQUENCE header would announce the wrong length.
unsigned int ESSCertID::hashAndSerialLength(Buffer* b) const {
  return b->lenASN1(hash, hashLen) + (issuerSerial ? issuerSerial->getWrapLength(b) : 0);
}

void ESSCertID::writeHashAndSerial(Buffer* b) const {
  b->writeASN1(hash, hashLen);
  if (issuerSerial) issuerSerial->wrapASN1(b);
}

// Expects the SEQUENCE header, and for ESSCertIDV2 the hash algorithm too, to have been consumed
// already; end is where that SEQUENCE stops. The old hash is cleared first so that a failing read
// cannot leave a pointer to freed memory.
unsigned char ESSCertID::readHashAndSerial(Buffer* b, unsigned int end) {
  delete[] hash;
  hash = nullptr;
  hashLen = 0;
  if (!b->readASN1(&hash, &hashLen) || !hash) return 0;
  delete issuerSerial;
  issuerSerial = nullptr;
  // The issuer serial is optional and recognised only by bytes being left. With a SEQUENCE at
  // position 0 holding just a 20-byte hash, the header takes 2 bytes and the OCTET STRING 22, so
  // end is 24, the position after the hash is 24 and no issuer serial is read.
  if (b->getReadPos() < end) {
    issuerSerial = new ESSIssuerSerial;
    if (!issuerSerial->unwrapASN1(b)) return 0;
  }
  return b->getReadPos() == end ? 1 : 0;
}

unsigned int ESSCertID::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(hashAndSerialLength(b)); }

void ESSCertID::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(hashAndSerialLength(b));
  writeHashAndSerial(b);
}

unsigned char ESSCertID::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  return readHashAndSerial(b, end);
}

// ------------------------------------------------------------------ ESSCertIDV2

ESSCertIDV2::~ESSCertIDV2() { delete hashAlgorithm; }

// Not virtual: a call through an ESSCertID pointer takes the base version, and the copy then has
// no hash algorithm.
ESSCertIDV2* ESSCertIDV2::clone() const {
  ESSCertIDV2* c = new ESSCertIDV2;
  c->setCertHash(hash, hashLen);
  c->issuerSerial = cloneOf(issuerSerial);
  c->hashAlgorithm = cloneOf(hashAlgorithm);
  return c;
}

void ESSCertIDV2::setHashAlgorithm(const AlgorithmIdentifier* a) { replace(hashAlgorithm, a); }
void ESSCertIDV2::setHashAlgorithm(const char* oid) { cmscodec::reset(hashAlgorithm, oid); }
AlgorithmIdentifier* ESSCertIDV2::getHashAlgorithm() const { return cloneOf(hashAlgorithm); }
char* ESSCertIDV2::getHashAlgorithmName() const { return hashAlgorithm ? hashAlgorithm->getAlgorithm() : nullptr; }

// A null hashAlgorithm adds nothing here and is left out by wrapASN1; unwrapASN1 then reads that
// encoding as SHA-256.
unsigned int ESSCertIDV2::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence((hashAlgorithm ? hashAlgorithm->getWrapLength(b) : 0) + hashAndSerialLength(b));
}

void ESSCertIDV2::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence((hashAlgorithm ? hashAlgorithm->getWrapLength(b) : 0) + hashAndSerialLength(b));
  if (hashAlgorithm) hashAlgorithm->wrapASN1(b);
  writeHashAndSerial(b);
}

unsigned char ESSCertIDV2::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  // The next tag tells whether the optional algorithm is there: an AlgorithmIdentifier is a
  // SEQUENCE (0x30), while the hash that would otherwise come first is an OCTET STRING (0x04).
  // Peeking leaves the hash in place for readHashAndSerial.
  unsigned char t = 0;
  if (!cmscodec::peekTag(b, &t)) return 0;
  delete hashAlgorithm;
  if (t != 0x30) {
    hashAlgorithm = new AlgorithmIdentifier(SHA256);
  } else {
    hashAlgorithm = new AlgorithmIdentifier;
    if (!hashAlgorithm->unwrapASN1(b)) return 0;
  }
  return readHashAndSerial(b, end);
}

// ------------------------------------------------------------------ lists

using CertIDs = cmscodec::Set<ESSCertID>;
using CertIDV2s = cmscodec::Set<ESSCertIDV2>;

ESSCertIDList::ESSCertIDList(const ESSCertID* e) { CertIDs::add(items, e); }
ESSCertIDList::~ESSCertIDList() { CertIDs::clear(items); }
ESSCertIDList* ESSCertIDList::clone() const {
  ESSCertIDList* c = new ESSCertIDList;
  CertIDs::copy(items, c->items);
  return c;
}
void ESSCertIDList::addESSCertID(const ESSCertID* e) { CertIDs::add(items, e); }
ESSCertID* ESSCertIDList::getESSCertID(int i) const { return CertIDs::get(items, i); }
ESSCertID* ESSCertIDList::_getESSCertID(int i) const { return CertIDs::at(items, i); }
unsigned int ESSCertIDList::getWrapLength(Buffer* b) const { return CertIDs::length(items, b); }
// The Set helper takes the outer tag from its caller, so 0x30 makes this a SEQUENCE OF. The
// overload with a tag serves an implicitly tagged field.
void ESSCertIDList::wrapASN1(Buffer* b) const { CertIDs::write(items, 0x30, b); }
void ESSCertIDList::wrapASN1(unsigned char tag, Buffer* b) const { CertIDs::write(items, tag, b); }
unsigned char ESSCertIDList::unwrapASN1(Buffer* b) { return CertIDs::read(items, 0x30, b, false); }
unsigned char ESSCertIDList::unwrapASN1(unsigned char tag, Buffer* b) { return CertIDs::read(items, tag, b, false); }

ESSCertIDV2List::ESSCertIDV2List(const ESSCertIDV2* e) { CertIDV2s::add(items, e); }
ESSCertIDV2List::~ESSCertIDV2List() { CertIDV2s::clear(items); }
ESSCertIDV2List* ESSCertIDV2List::clone() const {
  ESSCertIDV2List* c = new ESSCertIDV2List;
  CertIDV2s::copy(items, c->items);
  return c;
}
void ESSCertIDV2List::addESSCertIDV2(const ESSCertIDV2* e) { CertIDV2s::add(items, e); }
ESSCertIDV2* ESSCertIDV2List::getESSCertIDV2(int i) const { return CertIDV2s::get(items, i); }
ESSCertIDV2* ESSCertIDV2List::_getESSCertIDV2(int i) const { return CertIDV2s::at(items, i); }
unsigned int ESSCertIDV2List::getWrapLength(Buffer* b) const { return CertIDV2s::length(items, b); }
void ESSCertIDV2List::wrapASN1(Buffer* b) const { CertIDV2s::write(items, 0x30, b); }
void ESSCertIDV2List::wrapASN1(unsigned char tag, Buffer* b) const { CertIDV2s::write(items, tag, b); }
unsigned char ESSCertIDV2List::unwrapASN1(Buffer* b) { return CertIDV2s::read(items, 0x30, b, false); }
unsigned char ESSCertIDV2List::unwrapASN1(unsigned char tag, Buffer* b) {
  return CertIDV2s::read(items, tag, b, false);
}

// ------------------------------------------------------------------ SigningCertificate

SigningCertificate::~SigningCertificate() {
  delete certs;
  delete policy;
  delete policyList;
}

void SigningCertificate::setCerts(const ESSCertIDList* c) { replace(certs, c); }
ESSCertIDList* SigningCertificate::getCerts() const { return cloneOf(certs); }

// Keeps the rule that at most one of policy and policyList is set. The list is dropped even when p
// is null.
void SigningCertificate::setPolicies(const PolicyInformation* p) {
  replace(policy, p);
  delete policyList;
  policyList = nullptr;
}

// For the list form this yields element 0 only; getPolicyList gives the rest.
PolicyInformation* SigningCertificate::getPolicies() const {
  if (policy) return policy->clone();
  return policyList ? policyList->getPolicyInformation(0) : nullptr;
}

void SigningCertificate::setPolicyList(const PolicyInformationList* l) {
  replace(policyList, l);
  delete policy;
  policy = nullptr;
}

// A single policy is wrapped in a new list, so callers can handle both forms alike. The stored
// form, and with it what wrapASN1 writes, does not change.
PolicyInformationList* SigningCertificate::getPolicyList() const {
  if (policyList) return policyList->clone();
  return policy ? new PolicyInformationList(policy) : nullptr;
}

// Adds both policy forms while wrapASN1 writes just one, so the length is right only because the
// setters and unwrapASN1 never leave both set.
unsigned int SigningCertificate::contentLength(Buffer* b) const {
  unsigned int n = certs ? certs->getWrapLength(b) : 0;
  if (policy) n += policy->getWrapLength(b);
  if (policyList) n += policyList->getWrapLength(b);
  return n;
}

unsigned int SigningCertificate::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void SigningCertificate::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (certs) certs->wrapASN1(b);
  if (policy)
    policy->wrapASN1(b);
  else if (policyList)
    policyList->wrapASN1(b);
}

unsigned char SigningCertificate::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  delete certs;
  certs = new ESSCertIDList;
  if (!certs->unwrapASN1(b)) return 0;
  // Both forms are cleared before the optional field is looked at, so an object that is read into
  // again keeps no policies from its earlier value.
  delete policy;
  policy = nullptr;
  delete policyList;
  policyList = nullptr;
  // No bytes left means the policies are absent, which is valid; a position past end means the
  // certificate list overran its SEQUENCE, which fails.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  // RFC 2634 has SEQUENCE OF PolicyInformation here (its elements start with a
  // SEQUENCE); a single PolicyInformation, as older writers put it, starts
  // with its OID.
  unsigned int saved = b->getReadPos();
  // Steps into the outer SEQUENCE to look at the tag of its first element. Content starting 30 09
  // 06 is a single policy, while 30 0B 30 09 06 is a list holding one.
  unsigned int inner = 0;
  if (!cmscodec::readDefinite(b, 0x30, &inner)) return 0;
  // An empty SEQUENCE has no first element, and peeking would hit a byte that belongs to something
  // else; 0x30 sends it to the list reader instead.
  unsigned char first = b->getReadPos() < inner ? b->peekByte() : 0x30;
  // Both policy readers expect the outer header, so the position returns to it before either is
  // called.
  b->setReadPos(saved);
  if (first == 0x06) {
    policy = new PolicyInformation;
    if (!policy->unwrapASN1(b)) return 0;
  } else {
    policyList = new PolicyInformationList;
    if (!policyList->unwrapASN1(b)) return 0;
  }
  return b->getReadPos() == end ? 1 : 0;
}

// ------------------------------------------------------------------ SigningCertificateV2

SigningCertificateV2::~SigningCertificateV2() {
  delete certs;
  delete policies;
}

void SigningCertificateV2::setCerts(const ESSCertIDV2List* c) { replace(certs, c); }
ESSCertIDV2List* SigningCertificateV2::getCerts() const { return cloneOf(certs); }
void SigningCertificateV2::setPolicies(const PolicyInformationList* p) { replace(policies, p); }
PolicyInformationList* SigningCertificateV2::getPolicies() const { return cloneOf(policies); }

// Only the list form of the policies exists here, so the two optional members need no exclusion
// rule as in SigningCertificate.
unsigned int SigningCertificateV2::contentLength(Buffer* b) const {
  return (certs ? certs->getWrapLength(b) : 0) + (policies ? policies->getWrapLength(b) : 0);
}

unsigned int SigningCertificateV2::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void SigningCertificateV2::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (certs) certs->wrapASN1(b);
  if (policies) policies->wrapASN1(b);
}

// Takes the policies as a list without looking inside, so the single-policy form that
// SigningCertificate accepts gets no special handling.
unsigned char SigningCertificateV2::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  delete certs;
  certs = new ESSCertIDV2List;
  if (!certs->unwrapASN1(b)) return 0;
  delete policies;
  policies = nullptr;
  // Policies left from an earlier read are already gone, so an absent field ends as null rather
  // than as an empty list.
  if (b->getReadPos() < end) {
    policies = new PolicyInformationList;
    if (!policies->unwrapASN1(b)) return 0;
  }
  return b->getReadPos() == end ? 1 : 0;
}
