/*
 * Builds, encodes and decodes the values carried by three certificate extensions. The objects own
 * their parts: setters store copies, and the getters for owned parts return copies or null.
 * Encoding runs in two passes, with contentLength adding up the fields for the SEQUENCE header
 * before wrapASN1 writes the same fields under the same conditions, so the two must be changed
 * together. Decoding takes the end of the SEQUENCE from its header and compares the read position
 * with it to decide whether another optional field follows. Access descriptions and the list
 * around them leave most of this work to the shared codec helpers.
 */
#include "AuthorityKeyIdentifier.h"

#include "Buffer.h"
#include "GeneralName.h"
#include "OID.h"
#include "X509Codec.h"

using namespace x509codec;

// ---------------------------------------------------------------- AuthorityKeyIdentifier

AuthorityKeyIdentifier::AuthorityKeyIdentifier() : keyIdentifier(nullptr), keyLength(0), issuer(nullptr) {}

AuthorityKeyIdentifier::~AuthorityKeyIdentifier() {
  // The identifier is an array and the issuer a single object, hence the two forms of delete.
  delete[] keyIdentifier;
  delete issuer;
}

AuthorityKeyIdentifier* AuthorityKeyIdentifier::clone() const {
  AuthorityKeyIdentifier* a = new AuthorityKeyIdentifier;
  a->keyIdentifier = copyBytes(keyIdentifier, keyLength);
  a->keyLength = keyLength;
  a->issuer = issuer ? issuer->clone() : nullptr;
  a->serial = serial;
  return a;
}

// A null id is ignored and the former identifier stays, so this call cannot be used to remove one.
void AuthorityKeyIdentifier::setKeyIdentifier(const unsigned char* id, unsigned int len) {
  if (!id) return;
  // Copied before the old array is freed, so the pointer lent by _getKeyIdentifier may be passed
  // back in.
  unsigned char* c = copyBytes(id, len);
  delete[] keyIdentifier;
  keyIdentifier = c;
  keyLength = len;
}

unsigned char* AuthorityKeyIdentifier::getKeyIdentifier() const { return copyBytes(keyIdentifier, keyLength); }

// Issuer and serial change together or not at all: a null issuer leaves both as they were, and the
// new serial is ignored.
void AuthorityKeyIdentifier::setAuthorityCert(const GeneralNameList* i, BigInteger s) {
  if (!i) return;
  GeneralNameList* c = i->clone();
  delete issuer;
  issuer = c;
  serial = s;
}

// Converts the number and goes through the other overload, so the same null rule holds.
void AuthorityKeyIdentifier::setAuthorityCert(const GeneralNameList* i, unsigned long s) {
  setAuthorityCert(i, BigInteger(s));
}

GeneralNameList* AuthorityKeyIdentifier::getAuthorityCertIssuer() const { return issuer ? issuer->clone() : nullptr; }
char* AuthorityKeyIdentifier::printAuthorityCertSerialNumber(int base) const { return serial.toString(base); }

// Both fields are optional. An object with neither gives 0, which encodes as an empty SEQUENCE.
unsigned int AuthorityKeyIdentifier::contentLength(Buffer* b) const {
  unsigned int n = 0;
  if (keyIdentifier) n += b->lenASN1(keyIdentifier, keyLength, static_cast<unsigned char>(0x80));
  // The serial is counted with the issuer and not by itself. Both are measured with their ordinary
  // tags, which is right for 0xA1 and 0x82 too, as these also take one byte.
  if (issuer) n += issuer->getWrapLength(b) + serial.lenASN1(b);
  return n;
}

unsigned int AuthorityKeyIdentifier::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }
void AuthorityKeyIdentifier::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

// The given tag stands in place of the SEQUENCE tag, as implicit tagging requires; the content
// does not depend on it.
void AuthorityKeyIdentifier::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  if (keyIdentifier) b->writeASN1(keyIdentifier, keyLength, static_cast<unsigned char>(0x80));
  if (issuer) {
    issuer->wrapASN1(0xA1, b);
    serial.writeASN1(b, 0x82);
  }
}

unsigned char AuthorityKeyIdentifier::unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }

// Takes the fields in their fixed order, peeking at a tag before deciding what to read. An empty
// SEQUENCE is accepted and returns 1.
unsigned char AuthorityKeyIdentifier::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, tag, &end)) return 0;
  if (b->getReadPos() >= end) return 1;
  unsigned char t = 0;
  if (!peekTag(b, &t)) return 0;
  if (t == 0x80) {
    delete[] keyIdentifier;
    // Set to null before the read, so a failure cannot leave a freed pointer for the destructor to
    // delete again.
    keyIdentifier = nullptr;
    if (!b->readASN1(&keyIdentifier, &keyLength, static_cast<unsigned char>(0x80))) return 0;
    if (b->getReadPos() >= end) return 1;
    // The tag is peeked at again because t still holds 0x80 from the field just read.
    if (!peekTag(b, &t)) return 0;
  }
  if (t != 0xA1) return 1;
  delete issuer;
  issuer = new GeneralNameList;
  // The serial must follow the issuer.
  if (!issuer->unwrapASN1(0xA1, b) || b->getReadPos() >= end) return 0;
  return serial.readASN1(b, 0x82);
}

// ---------------------------------------------------------------- BasicConstraintsSyntax

BasicConstraintsSyntax::BasicConstraintsSyntax() : cA(0), pathLen(NO_PATH_LENGTH) {}

BasicConstraintsSyntax* BasicConstraintsSyntax::clone() const {
  BasicConstraintsSyntax* c = new BasicConstraintsSyntax;
  c->cA = cA;
  c->pathLen = pathLen;
  return c;
}

unsigned int BasicConstraintsSyntax::contentLength(Buffer* b) const {
  // Defaults take no room: a false cA and an absent path length give 0. A path length of 0 is a
  // real limit and is counted, so a CA with limit 0 has 3 + 3 = 6 content bytes.
  return (cA ? b->lenBoolean() : 0) + (pathLen != NO_PATH_LENGTH ? b->lenASN1(pathLen) : 0);
}

unsigned int BasicConstraintsSyntax::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void BasicConstraintsSyntax::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (cA) b->writeBoolean(cA);
  if (pathLen != NO_PATH_LENGTH) b->writeASN1(pathLen);
}

// Both fields may be missing. An element that is not a BOOLEAN is read as the path length, so a
// first element of another type goes to the integer reader.
unsigned char BasicConstraintsSyntax::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  if (b->getReadPos() >= end) return 1;
  unsigned char t = 0;
  if (!peekTag(b, &t)) return 0;
  if (t == 0x01) {
    if (!b->readBoolean(&cA)) return 0;
    if (b->getReadPos() >= end) return 1;
  }
  return b->readASN1(&pathLen);
}

// ---------------------------------------------------------------- AccessDescription

const char* const AccessDescription::OCSP = "1.3.6.1.5.5.7.48.1";
const char* const AccessDescription::CA_ISSUERS = "1.3.6.1.5.5.7.48.2";

AccessDescription::AccessDescription() : accessMethod(nullptr), accessLocation(nullptr) {}

AccessDescription::~AccessDescription() {
  delete accessMethod;
  delete accessLocation;
}

AccessDescription* AccessDescription::clone() const {
  AccessDescription* a = new AccessDescription;
  a->accessMethod = accessMethod ? accessMethod->clone() : nullptr;
  a->accessLocation = accessLocation ? accessLocation->clone() : nullptr;
  return a;
}

// Null removes the method, after which getAccessMethod returns null and isEqual returns 0.
void AccessDescription::setAccessMethod(const char* oid) {
  delete accessMethod;
  accessMethod = oid ? new OID(oid) : nullptr;
}
char* AccessDescription::getAccessMethod() const { return accessMethod ? accessMethod->getValue() : nullptr; }
// Returns 0 when either side is missing, so two absent identifiers do not count as equal.
unsigned char AccessDescription::isEqual(const char* oid) const {
  return accessMethod && oid && accessMethod->isEqual(oid) ? 1 : 0;
}
void AccessDescription::setAccessLocation(const GeneralName* g) {
  // Cloned before the old location is freed, so the object lent by _getAccessLocation may be
  // passed in.
  GeneralName* c = g ? g->clone() : nullptr;
  delete accessLocation;
  accessLocation = c;
}
GeneralName* AccessDescription::getAccessLocation() const { return accessLocation ? accessLocation->clone() : nullptr; }

// Measures the same pair that wrapASN1 hands to writeIdAndValue.
unsigned int AccessDescription::contentLength(Buffer* b) const { return idAndValueLength(b, accessMethod, accessLocation); }

unsigned int AccessDescription::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void AccessDescription::wrapASN1(Buffer* b) const { writeIdAndValue(b, accessMethod, accessLocation); }

unsigned char AccessDescription::unwrapASN1(Buffer* b) { return readIdAndValue(b, accessMethod, accessLocation); }

// ---------------------------------------------------------------- AuthorityInfoAccessSyntax

using Access = List<AccessDescription>;

AuthorityInfoAccessSyntax::AuthorityInfoAccessSyntax() {}
AuthorityInfoAccessSyntax::AuthorityInfoAccessSyntax(const AccessDescription* a) { Access::add(items, a); }
AuthorityInfoAccessSyntax::~AuthorityInfoAccessSyntax() { Access::clear(items); }
AuthorityInfoAccessSyntax* AuthorityInfoAccessSyntax::clone() const {
  AuthorityInfoAccessSyntax* l = new AuthorityInfoAccessSyntax;
  Access::copy(items, l->items);
  return l;
}
void AuthorityInfoAccessSyntax::addAccessDescription(const AccessDescription* a) { Access::add(items, a); }
AccessDescription* AuthorityInfoAccessSyntax::getAccessDescription(int i) const { return Access::get(items, i); }
AccessDescription* AuthorityInfoAccessSyntax::_getAccessDescription(int i) const { return Access::at(items, i); }
unsigned char AuthorityInfoAccessSyntax::isEqual(int i, const char* oid) const {
  // The element is borrowed from the list and not freed here. A null result, meaning there is no
  // such element, answers 0.
  AccessDescription* a = Access::at(items, i);
  return a ? a->isEqual(oid) : 0;
}
unsigned int AuthorityInfoAccessSyntax::getWrapLength(Buffer* b) const { return Access::length(items, b); }
// 0x30 is the SEQUENCE tag of the list itself; unwrapASN1 expects the same one.
void AuthorityInfoAccessSyntax::wrapASN1(Buffer* b) const { Access::write(items, 0x30, b); }
unsigned char AuthorityInfoAccessSyntax::unwrapASN1(Buffer* b) { return Access::read(items, 0x30, b); }
