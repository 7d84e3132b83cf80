/*
 * Encodes, decodes, copies and verifies signer infos and the signed data that carries them, in the
 * CMS and PKCS #7 generations. SignerInfoBase handles the fields from the digest algorithm
 * onwards, while each derived signer info handles its own version and identifier and then calls
 * readRest or writeRest. The two signed-data classes likewise hand references to their members to
 * shared templates. Headers are written before their content, so a length function must count
 * exactly what its writer emits. Signed attributes are also kept as the bytes that were read,
 * which verification and re-encoding prefer over a fresh encoding.
 */
#include "SignedData.h"

#include "AlgorithmIdentifier.h"
#include "Attribute.h"
#include "Buffer.h"
#include "Certificate.h"
#include "CertificateList.h"
#include "CertificateSet.h"
#include "DerVector.h"
#include "Extension.h"
#include "Name.h"
#include "OID.h"
#include "Signature.h"
#include "SignedObject.h"

using cmscodec::Extent;

namespace {

using dervec::cloneOf;
using dervec::replace;

}  // namespace

// ------------------------------------------------------------------ IssuerAndSerialNumber

IssuerAndSerialNumber::IssuerAndSerialNumber() : issuer(nullptr), serialNumber(0UL) {}
IssuerAndSerialNumber::~IssuerAndSerialNumber() { delete issuer; }

IssuerAndSerialNumber* IssuerAndSerialNumber::clone() const {
  IssuerAndSerialNumber* c = new IssuerAndSerialNumber;
  c->issuer = cloneOf(issuer);
  c->serialNumber = serialNumber;
  return c;
}

void IssuerAndSerialNumber::setIssuer(const Name* n) { replace(issuer, n); }
Name* IssuerAndSerialNumber::getIssuer() const { return cloneOf(issuer); }
char* IssuerAndSerialNumber::printSerialNumber(int radix) const { return cmscodec::printSerial(serialNumber, radix); }

// A serial number is unique only within one issuer, so both parts must match. A missing issuer on
// either side gives false, so two absent names do not count as equal.
bool IssuerAndSerialNumber::isEqual(const Certificate* c) const {
  if (!c || !issuer || !c->_getCertInfo() || !c->_getCertInfo()->_getIssuer()) return false;
  const CertificateInfo* tbs = c->_getCertInfo();
  return issuer->isEqual(tbs->_getIssuer()) && BigInteger::cmp(serialNumber, tbs->_getSerial()) == 0;
}

// Has to mirror wrapASN1: an absent issuer counts as 0 here and is skipped there, so the SEQUENCE
// length stays right.
unsigned int IssuerAndSerialNumber::contentLength(Buffer* b) const {
  return (issuer ? issuer->getWrapLength(b) : 0) + serialNumber.lenASN1(b);
}
unsigned int IssuerAndSerialNumber::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void IssuerAndSerialNumber::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (issuer) issuer->wrapASN1(b);
  serialNumber.writeASN1(b);
}

// Decodes in place. If the serial number fails to read, the new issuer already stands beside the
// old serial, so after a 0 the object must be dropped or decoded again.
unsigned char IssuerAndSerialNumber::unwrapASN1(Buffer* b) {
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  delete issuer;
  issuer = new Name;
  if (!issuer->unwrapASN1(b)) return 0;
  if (!serialNumber.readASN1(b)) return 0;
  return cmscodec::close(b, x);
}

// ------------------------------------------------------------------ SignerIdentifier

SignerIdentifier::~SignerIdentifier() {
  delete issuerAndSerial;
  delete[] ski;
}

SignerIdentifier* SignerIdentifier::clone() const {
  SignerIdentifier* c = new SignerIdentifier;
  c->issuerAndSerial = cloneOf(issuerAndSerial);
  c->ski = cmscodec::copyBytes(ski, skiLen);
  c->skiLen = skiLen;
  return c;
}

// The two identifiers are alternatives, so setting one drops the other. The key identifier and its
// length are cleared together, which keeps a null pointer from being paired with an old length.
void SignerIdentifier::setIssuerAndSerialNumber(const IssuerAndSerialNumber* i) {
  replace(issuerAndSerial, i);
  delete[] ski;
  ski = nullptr;
  skiLen = 0;
}

IssuerAndSerialNumber* SignerIdentifier::getIssuerAndSerialNumber() const { return cloneOf(issuerAndSerial); }

// The issuer and serial must go: identifies, getWrapLength and wrapASN1 all test issuerAndSerial
// first, and a leftover one would hide the key identifier just stored.
void SignerIdentifier::setSubjectKeyIdentifier(const unsigned char* id, unsigned int n) {
  cmscodec::replaceBytes(ski, skiLen, id, n);
  delete issuerAndSerial;
  issuerAndSerial = nullptr;
}

unsigned char* SignerIdentifier::getSubjectKeyIdentifier() const { return cmscodec::copyBytes(ski, skiLen); }

// Matches by issuer and serial when those are present, otherwise by comparing the stored key
// identifier with the one in the certificate's extension. With neither identifier set nothing
// matches.
bool SignerIdentifier::identifies(const Certificate* c) const {
  if (!c) return false;
  if (issuerAndSerial) return issuerAndSerial->isEqual(c);
  if (!ski || !c->_getCertInfo() || !c->_getCertInfo()->_getExtensions()) return false;
  const Extension* e = c->_getCertInfo()->_getExtensions()->_findExtension("2.5.29.14");
  if (!e || !e->_getExtnValue()) return false;
  // extnValue holds the KeyIdentifier OCTET STRING.
  Buffer v;
  v.fromByteArray(e->_getExtnValue(), e->getVlen());
  unsigned char* id = nullptr;
  unsigned int n = 0;
  bool same = false;
  // The lengths are compared first, so memcmp runs only over bytes both sides have. A 20-byte
  // identifier against a stored 8-byte one is false without reading either.
  if (v.readASN1(&id, &n, 0x04) && id) same = n == skiLen && std::memcmp(id, ski, n) == 0;
  // Runs on a failed read and on a mismatch too; id starts as null, so deleting it is harmless
  // when nothing was allocated.
  delete[] id;
  return same;
}

// With neither alternative set this gives 0 and wrapASN1 writes nothing, so the enclosing signer
// info still gets a consistent length.
unsigned int SignerIdentifier::getWrapLength(Buffer* b) const {
  if (issuerAndSerial) return issuerAndSerial->getWrapLength(b);
  if (ski) return b->lenASN1(ski, skiLen, 0x80);
  return 0;
}

void SignerIdentifier::wrapASN1(Buffer* b) const {
  if (issuerAndSerial)
    issuerAndSerial->wrapASN1(b);
  else if (ski)
    b->writeASN1(ski, skiLen, 0x80);
}

// Both alternatives are cleared before the first read, so a failure cannot leave the previous
// identifier in place.
unsigned char SignerIdentifier::unwrapASN1(Buffer* b) {
  delete issuerAndSerial;
  issuerAndSerial = nullptr;
  delete[] ski;
  ski = nullptr;
  skiLen = 0;
  unsigned char tag = 0;
  if (!cmscodec::peekTag(b, &tag)) return 0;
  // 0x80 is the implicit [0] tag of the key identifier form. Whatever else comes is tried as an
  // IssuerAndSerialNumber, which refuses it unless it starts with 0x30.
  if (tag == 0x80) {
    if (!b->readASN1(&ski, &skiLen, 0x80) || !ski) return 0;
    return 1;
  }
  issuerAndSerial = new IssuerAndSerialNumber;
  return issuerAndSerial->unwrapASN1(b);
}

// ------------------------------------------------------------------ signer infos

SignerInfoBase::SignerInfoBase(int v)
    : version(v),
      digestAlgorithm(nullptr),
      signedAttrs(nullptr),
      signatureAlgorithm(nullptr),
      signature(nullptr),
      signatureLen(0),
      unsignedAttrs(nullptr) {}

SignerInfoBase::~SignerInfoBase() {
  delete digestAlgorithm;
  delete signedAttrs;
  delete signatureAlgorithm;
  delete[] signature;
  delete unsignedAttrs;
}

// Overwrites the pointers in c without freeing them, so c must be newly constructed. The bytes as
// read are copied along with the decoded attributes, so a clone verifies and re-encodes over the
// same bytes as its source.
void SignerInfoBase::copyInto(SignerInfoBase* c) const {
  c->version = version;
  c->digestAlgorithm = cloneOf(digestAlgorithm);
  c->signedAttrs = cloneOf(signedAttrs);
  c->signatureAlgorithm = cloneOf(signatureAlgorithm);
  c->signature = cmscodec::copyBytes(signature, signatureLen);
  c->signatureLen = signatureLen;
  c->unsignedAttrs = cloneOf(unsignedAttrs);
  c->signedAttrsAsRead = signedAttrsAsRead;
  c->unreadCountersignatures = unreadCountersignatures;
}

void SignerInfoBase::setDigestAlgorithm(const AlgorithmIdentifier* a) { replace(digestAlgorithm, a); }
void SignerInfoBase::setDigestAlgorithm(const char* oid) { cmscodec::reset(digestAlgorithm, oid); }
AlgorithmIdentifier* SignerInfoBase::getDigestAlgorithm() const { return cloneOf(digestAlgorithm); }

// Gives the bytes the signature is computed over, in an array the caller releases with delete[].
// Without signed attributes the result is null and the length 0.
unsigned char* SignerInfoBase::getSignedAttrsEncoding(unsigned int* len) const {
  *len = 0;
  if (!signedAttrs) return nullptr;
  if (!signedAttrsAsRead.empty()) {
    unsigned char* out = cmscodec::copyBytes(signedAttrsAsRead.data(), static_cast<unsigned int>(signedAttrsAsRead.size()));
    // In the message the attributes carry the implicit [0] tag, but the signature is over them as
    // a SET OF. Only the tag byte differs: A0 0B 30 09 ... becomes 31 0B 30 09 ..., with length
    // and content untouched. The index is valid because the stored bytes were just found not to be
    // empty.
    out[0] = 0x31;
    *len = static_cast<unsigned int>(signedAttrsAsRead.size());
    return out;
  }
  // Attributes that came from a setter have no bytes as read, so they are encoded now. This uses
  // the wrapASN1 without a tag argument, not the 0xA0 one that writeRest uses.
  Buffer scratch;
  scratch.enlarge(signedAttrs->getWrapLength(&scratch));
  signedAttrs->wrapASN1(&scratch);
  unsigned char* out = nullptr;
  scratch.toByteArray(&out, len);
  return out;
}

namespace {

// Returns the first attribute of that type, so later duplicates are not seen. The pointer is lent
// by the set and is good only as long as the set is.
const Attribute* findIn(const AttributeSet* s, const char* oid) {
  if (!s) return nullptr;
  for (int i = 0; i < s->getCount(); ++i)
    if (s->isEqual(i, oid)) return s->_getAttribute(i);
  return nullptr;
}

// The start both signer infos share: version and the signer's identifier
// (SignerIdentifier or IssuerAndSerialNumber), before the fields of
// SignerInfoBase.
template <class Id>
unsigned int signerHeadLength(Buffer* b, int version, const Id* id) {
  // An absent identifier counts as 0, matching writeSignerHead, which then writes none.
  return b->lenASN1(version) + (id ? id->getWrapLength(b) : 0);
}

// The SEQUENCE header covers the head and the fields after it, so restLength must be the size of
// what the caller writes next with writeRest.
template <class Id>
void writeSignerHead(Buffer* b, int version, const Id* id, unsigned int restLength) {
  b->writeASN1Sequence(signerHeadLength(b, version, id) + restLength);
  b->writeASN1(version);
  if (id) id->wrapASN1(b);
}

// One row pairs a digest OID with the OID of the RSA signature algorithm that uses this digest.
struct RSAOf {
  const char* digest;
  const char* signature;
};

const RSAOf RSA_SIGNATURES[] = {
    {"1.3.14.3.2.26", "1.2.840.113549.1.1.5"},           {"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11"},
    {"2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12"}, {"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13"},
    {"1.2.840.113549.2.5", "1.2.840.113549.1.1.4"},      {"1.3.36.3.2.1", "1.3.36.3.3.1.2"},
};

}  // namespace

const Attribute* SignerInfoBase::_findSignedAttribute(const char* oid) const { return findIn(signedAttrs, oid); }
const Attribute* SignerInfoBase::_findUnsignedAttribute(const char* oid) const {
  return findIn(unsignedAttrs, oid);
}

// A signer info may name plain RSA (1.2.840.113549.1.1.1) and leave the hash to the digest
// algorithm field. The two are then joined through the table: with digest 2.16.840.1.101.3.4.2.1,
// which is SHA-256, the result is 1.2.840.113549.1.1.11. Other signature algorithms are returned
// as a clone. The caller deletes the result.
AlgorithmIdentifier* SignerInfoBase::getCombinedSignatureAlgorithm() const {
  if (!signatureAlgorithm) return nullptr;
  if (!signatureAlgorithm->isEqual("1.2.840.113549.1.1.1")) return signatureAlgorithm->clone();
  if (!digestAlgorithm) return nullptr;
  for (const RSAOf& r : RSA_SIGNATURES)
    if (digestAlgorithm->isEqual(r.digest)) return new AlgorithmIdentifier(r.signature);
  // A digest outside the table gives no algorithm, and both checkSignature overloads then return 0
  // without calling the device.
  return nullptr;
}

// Verifies over the signed attributes alone. If the attributes, a usable algorithm or the
// signature are missing, the device is not called and the result is 0.
unsigned char SignerInfoBase::checkSignature(CryptoDevice* device, const KeyInfo* key) const {
  unsigned int len = 0;
  unsigned char* der = getSignedAttrsEncoding(&len);
  AlgorithmIdentifier* algorithm = getCombinedSignatureAlgorithm();
  unsigned char ok = 0;
  if (der && algorithm && signature) {
    Signature s(signature, signatureLen);
    ok = signedobject::deviceVerifyData(device, algorithm, &s, der, len, key);
  }
  delete[] der;
  delete algorithm;
  return ok;
}

// With signed attributes present the signature covers them and not the content, so the content
// arguments are ignored. A nonzero result then says nothing about the content; comparing it with
// the digest held in the attributes is left to the caller.
unsigned char SignerInfoBase::checkSignature(CryptoDevice* device, const KeyInfo* key, const unsigned char* content,
                                             unsigned int contentLen) const {
  if (signedAttrs) return checkSignature(device, key);
  AlgorithmIdentifier* algorithm = getCombinedSignatureAlgorithm();
  unsigned char ok = 0;
  // A null content is accepted only with length 0, which stands for an empty content; null with
  // any other length gives 0.
  if (algorithm && signature && (content || contentLen == 0)) {
    Signature s(signature, signatureLen);
    ok = signedobject::deviceVerifyData(device, algorithm, &s, content, contentLen, key);
  }
  delete algorithm;
  return ok;
}

// Makes the same choices as writeRest, with the bytes as read going before the decoded attributes.
// The 0xA0 and 0xA1 tags take one byte like the SET tag they replace, so the untagged
// getWrapLength fits.
unsigned int SignerInfoBase::restLength(Buffer* b) const {
  unsigned int n = digestAlgorithm ? digestAlgorithm->getWrapLength(b) : 0;
  if (!signedAttrsAsRead.empty()) n += static_cast<unsigned int>(signedAttrsAsRead.size());
  else if (signedAttrs) n += signedAttrs->getWrapLength(b);
  if (signatureAlgorithm) n += signatureAlgorithm->getWrapLength(b);
  // The signature is counted and written even when it is empty, unlike the optional fields around
  // it.
  n += b->lenASN1(signature, signatureLen);
  if (unsignedAttrs) n += unsignedAttrs->getWrapLength(b);
  return n;
}

void SignerInfoBase::writeRest(Buffer* b) const {
  if (digestAlgorithm) digestAlgorithm->wrapASN1(b);
  // The signed attributes go back as they were read: the signature is over
  // those bytes.
  if (!signedAttrsAsRead.empty())
    b->writeBytes(signedAttrsAsRead.data(), static_cast<unsigned int>(signedAttrsAsRead.size()));
  else if (signedAttrs)
    signedAttrs->wrapASN1(0xA0, b);
  if (signatureAlgorithm) signatureAlgorithm->wrapASN1(b);
  b->writeASN1(signature, signatureLen);
  if (unsignedAttrs) unsignedAttrs->wrapASN1(0xA1, b);
}

// Reads the fields after the identifier; x is the extent of the signer info whose header the
// caller has read, and it decides whether unsigned attributes follow. Members are replaced as
// reading goes on, so after a 0 the object is a mix of new and old fields.
unsigned char SignerInfoBase::readRest(Buffer* b, const Extent& x) {
  delete digestAlgorithm;
  digestAlgorithm = new AlgorithmIdentifier;
  if (!digestAlgorithm->unwrapASN1(b)) return 0;
  unsigned char tag = 0;
  if (!cmscodec::peekTag(b, &tag)) return 0;
  delete signedAttrs;
  signedAttrs = nullptr;
  // Cleared even when no signed attributes follow, or bytes from an earlier decode would be
  // written out and verified.
  signedAttrsAsRead.clear();
  if (tag == 0xA0) {
    // Taken before the set is unwrapped, so the stored bytes include the tag and length;
    // getSignedAttrsEncoding relies on the tag being the first byte.
    unsigned int from = cmscodec::tagStart(b);
    signedAttrs = new AttributeSet;
    if (!signedAttrs->unwrapASN1(0xA0, b)) return 0;
    signedAttrsAsRead = cmscodec::bytesOf(b, from, b->getReadPos());
    // Empty stored bytes mean "encode afresh" elsewhere, so a set that was read but whose bytes
    // could not be kept is refused.
    if (signedAttrsAsRead.empty()) return 0;
  }
  delete signatureAlgorithm;
  signatureAlgorithm = new AlgorithmIdentifier;
  if (!signatureAlgorithm->unwrapASN1(b)) return 0;
  delete[] signature;
  signature = nullptr;
  signatureLen = 0;
  if (!b->readASN1(&signature, &signatureLen)) return 0;
  delete unsignedAttrs;
  unsignedAttrs = nullptr;
  unreadCountersignatures = 0;
  // The unsigned attributes are optional, and the signer info ends here when there are none.
  if (cmscodec::atEnd(b, x)) return cmscodec::close(b, x);
  unsignedAttrs = new AttributeSet;
  // Remembered so that the second pass below can start again at the [1] tag.
  const unsigned int from = b->getReadPos();
  if (!unsignedAttrs->unwrapASN1(0xA1, b)) {
    // A set past the limit in a signer info read for a verdict: read again,
    // the countersignature attributes up to the limit.
    if (!CountersignaturesUpToLimit::active() || !cmscodec::SetLimit::reached()) return 0;
    // The first pass left the limit marked as reached; it is reset so that the mark tells about
    // the second pass only.
    cmscodec::SetLimit::reset();
    b->setReadPos(from);
    // The failed pass may have filled part of the set, and adding to it would give duplicate
    // attributes.
    delete unsignedAttrs;
    unsignedAttrs = new AttributeSet;
    if (!readUnsignedUpToLimit(b)) return 0;
  }
  return cmscodec::closeExact(b, x);
}

namespace {

const char* const COUNTERSIGNATURE = "1.2.840.113549.1.9.6";

// A SET or SEQUENCE whose header has been read, as dervec::readElements
// bounds it: true with *ok once its content has been read (the end of a
// definite one reached exactly, or the end-of-contents pair of an indefinite
// one read); false while elements are left.
bool contentDone(Buffer* b, unsigned char definite, unsigned int end, unsigned char* ok) {
  // With end at 40, position 38 means more elements, 40 is a proper end, and 41 finishes with *ok
  // at 0 because an element ran past the end.
  if (definite) {
    if (b->getReadPos() < end) return false;
    *ok = b->getReadPos() == end ? 1 : 0;
    return true;
  }
  // An indefinite length has no end position, so running into the limit without an end-of-contents
  // pair is a failure and not an end.
  if (b->getReadPos() >= dervec::limitOf(b)) {
    *ok = 0;
    return true;
  }
  // A zero byte can only begin the end-of-contents pair here; another value is the tag of the next
  // element.
  if (b->peekByte() != 0) return false;
  *ok = b->readEOC();
  return true;
}

// One attribute as Attribute::unwrapASN1 reads it, except that a
// countersignature attribute keeps its first SetLimit::LIMIT values and walks
// over the others, each a whole element, counting them in unread.
unsigned char readAttributeUpToLimit(Buffer* b, Attribute* a, unsigned int* unread) {
  unsigned char tag = 0, definite = 0, setDefinite = 0, ok = 0;
  unsigned int len = 0, end = 0, setLen = 0, setEnd = 0;
  if (!b->readASN1Header(&tag, &len, &definite) || tag != 0x30) return 0;
  // Turns the length into the end position that the read position is compared with at the close of
  // the attribute.
  if (definite && !dervec::contentEnd(b, len, &end)) return 0;
  OID type;
  if (!b->readASN1(&type)) return 0;
  if (!b->readASN1Header(&tag, &setLen, &setDefinite) || tag != 0x31) return 0;
  if (setDefinite && !dervec::contentEnd(b, setLen, &setEnd)) return 0;
  // Only this attribute type may go past the limit; the type has to be read before the values for
  // that reason.
  const bool countersignature = type.isEqual(COUNTERSIGNATURE);
  AttributeValueSet values;
  int count = 0;
  while (!contentDone(b, setDefinite, setEnd, &ok)) {
    // An attribute with LIMIT + 2 values keeps the first LIMIT and adds 2 to *unread, so a caller
    // can tell that values were left out.
    if (countersignature && count >= cmscodec::SetLimit::LIMIT) {
      unsigned int size = 0;
      if (!AttributeValue::peekElementSize(b, &size)) return 0;
      // Steps over the element without decoding it, so a skipped value is checked for its size but
      // not for its content.
      b->setReadPos(b->getReadPos() + size);
      ++*unread;
      continue;
    }
    // For other attribute types a value beyond the limit makes the whole read fail.
    if (!cmscodec::SetLimit::admit(count)) return 0;
    AttributeValue v;
    if (!v.unwrapASN1(b)) return 0;
    values.addAttrValue(&v);
  }
  // The loop also ends when the values overran their SET or the closing pair was missing; ok tells
  // these apart from a proper end.
  if (!ok) return 0;
  // The type and the value set must fill the attribute: a definite one has to end exactly at end,
  // an indefinite one with its end-of-contents pair.
  if (definite ? b->getReadPos() != end : !b->readEOC()) return 0;
  a->setType(&type);
  a->setValues(&values);
  return 1;
}

}  // namespace

// The [1] unsigned attributes as AttributeSet reads them (both length forms,
// at most SetLimit::LIMIT attributes), with the countersignature attributes
// read up to the limit.
unsigned char SignerInfoBase::readUnsignedUpToLimit(Buffer* b) {
  // Adds to unsignedAttrs, which readRest has just made anew; the pointer must not be null on
  // entry.
  unsigned char tag = 0, definite = 0, ok = 0;
  unsigned int len = 0, end = 0;
  if (!b->readASN1Header(&tag, &len, &definite) || tag != 0xA1) return 0;
  if (definite && !dervec::contentEnd(b, len, &end)) return 0;
  int count = 0;
  while (!contentDone(b, definite, end, &ok)) {
    // The number of attributes stays under the strict limit; only the values inside a
    // countersignature attribute are read leniently.
    if (!cmscodec::SetLimit::admit(count)) return 0;
    Attribute a;
    // The same counter is passed for each attribute, so it adds up the skipped values when several
    // countersignature attributes are present.
    if (!readAttributeUpToLimit(b, &a, &unreadCountersignatures)) return 0;
    unsignedAttrs->addAttribute(&a);
  }
  return ok;
}

SignerInfo::~SignerInfo() { delete sid; }

SignerInfo* SignerInfo::clone() const {
  SignerInfo* c = new SignerInfo(version);
  copyInto(c);
  c->sid = cloneOf(sid);
  return c;
}

void SignerInfo::setSid(const SignerIdentifier* s) { replace(sid, s); }
SignerIdentifier* SignerInfo::getSid() const { return cloneOf(sid); }
void SignerInfo::setSignedAttrs(const AttributeSet* a) {
  replace(signedAttrs, a);
  // The kept bytes belong to the replaced attributes. If they stayed, writeRest and
  // getSignedAttrsEncoding would go on using them and ignore the new set.
  signedAttrsAsRead.clear();
}
AttributeSet* SignerInfo::getSignedAttrs() const { return cloneOf(signedAttrs); }
void SignerInfo::setSignatureAlgorithm(const AlgorithmIdentifier* a) { replace(signatureAlgorithm, a); }
void SignerInfo::setSignatureAlgorithm(const char* oid) { cmscodec::reset(signatureAlgorithm, oid); }
AlgorithmIdentifier* SignerInfo::getSignatureAlgorithm() const { return cloneOf(signatureAlgorithm); }
void SignerInfo::setSignatureValue(const unsigned char* s, unsigned int n) {
  cmscodec::replaceBytes(signature, signatureLen, s, n);
}
unsigned char* SignerInfo::getSignatureValue() const { return cmscodec::copyBytes(signature, signatureLen); }
void SignerInfo::setUnsignedAttrs(const AttributeSet* a) { replace(unsignedAttrs, a); }
AttributeSet* SignerInfo::getUnsignedAttrs() const { return cloneOf(unsignedAttrs); }

unsigned int SignerInfo::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(signerHeadLength(b, version, sid) + restLength(b));
}

void SignerInfo::wrapASN1(Buffer* b) const {
  // The head needs the length of the rest before any of it is written, so nothing may change
  // between this call and writeRest.
  writeSignerHead(b, version, sid, restLength(b));
  writeRest(b);
}

// Accepts only a definite outer length, unlike PKCS7SignerInfo::unwrapASN1, which does not test
// for it. After the version and the identifier, readRest takes over with the same extent.
unsigned char SignerInfo::unwrapASN1(Buffer* b) {
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x) || !x.definite) return 0;
  if (!b->readASN1(&version)) return 0;
  delete sid;
  sid = new SignerIdentifier;
  if (!sid->unwrapASN1(b)) return 0;
  return readRest(b, x);
}

PKCS7SignerInfo::~PKCS7SignerInfo() { delete issuerAndSerial; }

PKCS7SignerInfo* PKCS7SignerInfo::clone() const {
  PKCS7SignerInfo* c = new PKCS7SignerInfo(version);
  copyInto(c);
  c->issuerAndSerial = cloneOf(issuerAndSerial);
  return c;
}

void PKCS7SignerInfo::setIssuerAndSerialNumber(const IssuerAndSerialNumber* i) { replace(issuerAndSerial, i); }
IssuerAndSerialNumber* PKCS7SignerInfo::getIssuerAndSerialNumber() const { return cloneOf(issuerAndSerial); }
void PKCS7SignerInfo::setAuthenticatedAttrs(const AttributeSet* a) {
  replace(signedAttrs, a);
  // As in SignerInfo::setSignedAttrs, the bytes as read must go with the attributes they encode.
  signedAttrsAsRead.clear();
}
AttributeSet* PKCS7SignerInfo::getAuthenticatedAttrs() const { return cloneOf(signedAttrs); }
void PKCS7SignerInfo::setDigestEncryptionAlgorithm(const AlgorithmIdentifier* a) { replace(signatureAlgorithm, a); }
void PKCS7SignerInfo::setDigestEncryptionAlgorithm(const char* oid) { cmscodec::reset(signatureAlgorithm, oid); }
AlgorithmIdentifier* PKCS7SignerInfo::getDigestEncryptionAlgorithm() const { return cloneOf(signatureAlgorithm); }
void PKCS7SignerInfo::setEncryptedDigest(const unsigned char* s, unsigned int n) {
  cmscodec::replaceBytes(signature, signatureLen, s, n);
}
unsigned char* PKCS7SignerInfo::getEncryptedDigest() const { return cmscodec::copyBytes(signature, signatureLen); }
void PKCS7SignerInfo::setUnauthenticatedAttrs(const AttributeSet* a) { replace(unsignedAttrs, a); }
AttributeSet* PKCS7SignerInfo::getUnauthenticatedAttrs() const { return cloneOf(unsignedAttrs); }

unsigned int PKCS7SignerInfo::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(signerHeadLength(b, version, issuerAndSerial) + restLength(b));
}

void PKCS7SignerInfo::wrapASN1(Buffer* b) const {
  writeSignerHead(b, version, issuerAndSerial, restLength(b));
  writeRest(b);
}

// The signer is always named by issuer and serial here, with no key identifier form, so no tag has
// to be looked at before reading it.
unsigned char PKCS7SignerInfo::unwrapASN1(Buffer* b) {
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  if (!b->readASN1(&version)) return 0;
  delete issuerAndSerial;
  issuerAndSerial = new IssuerAndSerialNumber;
  if (!issuerAndSerial->unwrapASN1(b)) return 0;
  return readRest(b, x);
}

// ------------------------------------------------------------------ signer-info sets

using SignerInfos = cmscodec::Set<SignerInfo>;
using PKCS7SignerInfos = cmscodec::Set<PKCS7SignerInfo>;

SignerInfoSet::SignerInfoSet(const SignerInfo* s) { SignerInfos::add(items, s); }
SignerInfoSet::~SignerInfoSet() { SignerInfos::clear(items); }
SignerInfoSet* SignerInfoSet::clone() const {
  SignerInfoSet* c = new SignerInfoSet;
  SignerInfos::copy(items, c->items);
  return c;
}
void SignerInfoSet::addSignerInfo(const SignerInfo* s) { SignerInfos::add(items, s); }
SignerInfo* SignerInfoSet::getSignerInfo(int i) const { return SignerInfos::get(items, i); }
SignerInfo* SignerInfoSet::_getSignerInfo(int i) const { return SignerInfos::at(items, i); }
unsigned int SignerInfoSet::getWrapLength(Buffer* b) const { return SignerInfos::length(items, b); }
void SignerInfoSet::wrapASN1(Buffer* b) const { SignerInfos::write(items, 0x31, b); }
void SignerInfoSet::wrapASN1(unsigned char tag, Buffer* b) const { SignerInfos::write(items, tag, b); }
unsigned char SignerInfoSet::unwrapASN1(Buffer* b) { return SignerInfos::read(items, 0x31, b, false); }
unsigned char SignerInfoSet::unwrapASN1(unsigned char tag, Buffer* b) {
  return SignerInfos::read(items, tag, b, false);
}

PKCS7SignerInfoSet::PKCS7SignerInfoSet(const PKCS7SignerInfo* s) { PKCS7SignerInfos::add(items, s); }
PKCS7SignerInfoSet::~PKCS7SignerInfoSet() { PKCS7SignerInfos::clear(items); }
PKCS7SignerInfoSet* PKCS7SignerInfoSet::clone() const {
  PKCS7SignerInfoSet* c = new PKCS7SignerInfoSet;
  PKCS7SignerInfos::copy(items, c->items);
  return c;
}
void PKCS7SignerInfoSet::addSignerInfo(const PKCS7SignerInfo* s) { PKCS7SignerInfos::add(items, s); }
PKCS7SignerInfo* PKCS7SignerInfoSet::getSignerInfo(int i) const { return PKCS7SignerInfos::get(items, i); }
PKCS7SignerInfo* PKCS7SignerInfoSet::_getSignerInfo(int i) const { return PKCS7SignerInfos::at(items, i); }
unsigned int PKCS7SignerInfoSet::getWrapLength(Buffer* b) const { return PKCS7SignerInfos::length(items, b); }
void PKCS7SignerInfoSet::wrapASN1(Buffer* b) const { PKCS7SignerInfos::write(items, 0x31, b); }
void PKCS7SignerInfoSet::wrapASN1(unsigned char tag, Buffer* b) const { PKCS7SignerInfos::write(items, tag, b); }
// Both readers of this set pass true as the last argument where those of SignerInfoSet pass false;
// the two have to stay in step within each class.
unsigned char PKCS7SignerInfoSet::unwrapASN1(Buffer* b) { return PKCS7SignerInfos::read(items, 0x31, b, true); }
unsigned char PKCS7SignerInfoSet::unwrapASN1(unsigned char tag, Buffer* b) {
  return PKCS7SignerInfos::read(items, tag, b, true);
}

// ------------------------------------------------------------------ SignedData

SignedData::~SignedData() { delete digestAlgorithms; }
void SignedData::setDigestAlgorithms(const AlgorithmIdentifierSet* s) { replace(digestAlgorithms, s); }
AlgorithmIdentifierSet* SignedData::getDigestAlgorithms() const { return cloneOf(digestAlgorithms); }

int SignedData::peekVersion(Buffer* b) { return cmscodec::peekVersion(b); }

namespace {

// The members both generations of signed data share the layout of, by
// reference: version, digestAlgorithms, the inner content (an
// EncapsulatedContentInfo or a ContentInfo), [0] certificates, [1] crls and
// the signer infos. Made with signedFields from a const member function the
// references are to const pointers.
template <class V, class D, class I, class C, class R, class S>
struct SignedFields {
  V& version;
  D& digestAlgorithms;
  I& inner;
  C& certificates;
  R& crls;
  S& signerInfos;
};

template <class V, class D, class I, class C, class R, class S>
SignedFields<V, D, I, C, R, S> signedFields(V& v, D& d, I& i, C& c, R& r, S& s) {
  // The types are deduced by position, so swapped arguments may still compile and only put fields
  // in the wrong place. Keep the order used by the struct.
  return {v, d, i, c, r, s};
}

// Assigns over the pointers in the target without freeing them, so it is meant for a newly made
// object. The version is not copied; both clone methods pass it to the constructor.
template <class F, class G>
void cloneFields(const F& from, G& to) {
  to.digestAlgorithms = cloneOf(from.digestAlgorithms);
  to.inner = cloneOf(from.inner);
  to.certificates = cloneOf(from.certificates);
  to.crls = cloneOf(from.crls);
  to.signerInfos = cloneOf(from.signerInfos);
}

// Length of the content without the outer header. The version is always counted, the others only
// when set, exactly as writeFields emits them.
template <class F>
unsigned int fieldsLength(const F& f, Buffer* b) {
  unsigned int n = b->lenASN1(f.version);
  if (f.digestAlgorithms) n += f.digestAlgorithms->getWrapLength(b);
  if (f.inner) n += f.inner->getWrapLength(b);
  if (f.certificates) n += f.certificates->getWrapLength(b);
  if (f.crls) n += f.crls->getWrapLength(b);
  if (f.signerInfos) n += f.signerInfos->getWrapLength(b);
  return n;
}

// Certificates and crls go out under [0] and [1] in place of their own tag. Their lengths were
// taken untagged, which fits because these tags are one byte too.
template <class F>
void writeFields(const F& f, Buffer* b) {
  b->writeASN1Sequence(fieldsLength(f, b));
  b->writeASN1(f.version);
  if (f.digestAlgorithms) f.digestAlgorithms->wrapASN1(b);
  if (f.inner) f.inner->wrapASN1(b);
  if (f.certificates) f.certificates->wrapASN1(0xA0, b);
  if (f.crls) f.crls->wrapASN1(0xA1, b);
  if (f.signerInfos) f.signerInfos->wrapASN1(b);
}

// Both length forms. readCertificates reads the [0] field at the read
// position into f.certificates; when it fails the result is 2 (the
// certificates could not be read), any other failure gives 0.
template <class F, class ReadCertificates>
unsigned char readFields(F& f, Buffer* b, bool zeroCopy, ReadCertificates readCertificates) {
  // The members behind f are changed directly while reading, so a failed decode leaves the object
  // partly filled. Both decode methods return the result unchanged, so a caller of unwrapASN1 must
  // not take every nonzero value for success: 2 is a failure.
  Extent x;
  if (!cmscodec::readHeader(b, 0x30, &x)) return 0;
  if (!b->readASN1(&f.version)) return 0;
  if (!cmscodec::renew(f.digestAlgorithms)->unwrapASN1(b)) return 0;
  cmscodec::renew(f.inner);
  // Only the inner content takes the zero-copy path; the other fields are read the same way in
  // both modes.
  if (!(zeroCopy ? f.inner->_unwrapASN1(b) : f.inner->unwrapASN1(b))) return 0;
  // The optional fields are dropped before looking at the next tag, so one that is absent from
  // this input does not survive from an earlier decode.
  delete f.certificates;
  f.certificates = nullptr;
  delete f.crls;
  f.crls = nullptr;
  delete f.signerInfos;
  f.signerInfos = nullptr;
  unsigned char tag = 0;
  if (!cmscodec::peekTag(b, &tag)) return 0;
  if (tag == 0xA0) {
    if (!readCertificates(b)) return 2;
    // The tag seen before was that of the certificates, so the next one is needed to decide
    // whether crls follow.
    if (!cmscodec::peekTag(b, &tag)) return 0;
  }
  if (tag == 0xA1 && !cmscodec::renew(f.crls)->unwrapASN1(0xA1, b)) return 0;
  // The signer infos are not optional: their set must be present, whichever optional fields came
  // before.
  if (!cmscodec::renew(f.signerInfos)->unwrapASN1(b)) return 0;
  return cmscodec::closeExact(b, x);
}

}  // namespace

// ------------------------------------------------------------------ CMSSignedData

CMSSignedData::~CMSSignedData() {
  // The digest algorithms are not freed here because the SignedData destructor does it.
  delete encapContentInfo;
  delete certificates;
  delete crls;
  delete signerInfos;
}

Content* CMSSignedData::clone() const {
  CMSSignedData* c = new CMSSignedData(version);
  // Holds references to the members of c, so cloneFields fills the new object through it.
  auto to = signedFields(c->version, c->digestAlgorithms, c->encapContentInfo, c->certificates, c->crls,
                         c->signerInfos);
  cloneFields(signedFields(version, digestAlgorithms, encapContentInfo, certificates, crls, signerInfos), to);
  return c;
}

void CMSSignedData::setEncapContentInfo(const EncapsulatedContentInfo* e) { replace(encapContentInfo, e); }
EncapsulatedContentInfo* CMSSignedData::getEncapContentInfo() const { return cloneOf(encapContentInfo); }
void CMSSignedData::setCertificates(const CertificateSet* c) { replace(certificates, c); }
CertificateSet* CMSSignedData::getCertificates() const { return cloneOf(certificates); }
void CMSSignedData::setCrls(const RevocationInfoChoiceSet* c) { replace(crls, c); }
RevocationInfoChoiceSet* CMSSignedData::getCrls() const { return cloneOf(crls); }
void CMSSignedData::setSignerInfos(const SignerInfoSet* s) { replace(signerInfos, s); }
SignerInfoSet* CMSSignedData::getSignerInfos() const { return cloneOf(signerInfos); }

unsigned int CMSSignedData::contentLength(Buffer* b) const {
  return fieldsLength(signedFields(version, digestAlgorithms, encapContentInfo, certificates, crls, signerInfos), b);
}

// Adds the outer header to the content length; writeFields starts from the content length itself
// because it writes that header.
unsigned int CMSSignedData::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void CMSSignedData::wrapASN1(Buffer* b) const {
  writeFields(signedFields(version, digestAlgorithms, encapContentInfo, certificates, crls, signerInfos), b);
}

unsigned char CMSSignedData::unwrapASN1(Buffer* b) { return decode(b, false); }
unsigned char CMSSignedData::_unwrapASN1(Buffer* b) { return decode(b, true); }

unsigned char CMSSignedData::decode(Buffer* b, bool zeroCopy) {
  auto f = signedFields(version, digestAlgorithms, encapContentInfo, certificates, crls, signerInfos);
  return readFields(f, b, zeroCopy, [this](Buffer* in) {
    // Kept for the second attempt, which has to begin at the [0] tag again after the first has
    // moved the read position.
    unsigned int start = in->getReadPos();
    // The usual form, where the implicit [0] takes the place of the SET tag and the certificates
    // follow its header directly.
    if (cmscodec::renew(certificates)->unwrapASN1(0xA0, in)) return true;
    // Some writers wrap a universal SET in an explicit [0].
    cmscodec::renew(certificates);
    // Goes together with the fresh set above: the failed attempt may have consumed input and
    // stored some certificates.
    in->setReadPos(start);
    Extent wrapper;
    // The second form is A0, a length, then 31 with a length of its own, so the outer header is
    // read by hand and the set under its universal tag.
    if (!cmscodec::readHeader(in, 0xA0, &wrapper) || !certificates->unwrapASN1(in)) return false;
    // The inner SET must fill the [0] wrapper exactly; bytes left over make the certificates
    // unreadable, which readFields reports as 2.
    return cmscodec::closeExact(in, wrapper) != 0;
  });
}

// ------------------------------------------------------------------ PKCS7SignedData

PKCS7SignedData::~PKCS7SignedData() {
  delete contentInfo;
  delete certificates;
  delete crls;
  delete signerInfos;
}

Content* PKCS7SignedData::clone() const {
  // The version travels through the constructor because cloneFields leaves it out.
  PKCS7SignedData* c = new PKCS7SignedData(version);
  auto to = signedFields(c->version, c->digestAlgorithms, c->contentInfo, c->certificates, c->crls, c->signerInfos);
  cloneFields(signedFields(version, digestAlgorithms, contentInfo, certificates, crls, signerInfos), to);
  return c;
}

void PKCS7SignedData::setContentInfo(const ContentInfo* c) { replace(contentInfo, c); }
ContentInfo* PKCS7SignedData::getContentInfo() const { return cloneOf(contentInfo); }
void PKCS7SignedData::setCertificates(const ExtCertificatesAndCertificates* c) { replace(certificates, c); }
ExtCertificatesAndCertificates* PKCS7SignedData::getCertificates() const { return cloneOf(certificates); }
void PKCS7SignedData::setCrls(const CertificateRevocationLists* c) { replace(crls, c); }
CertificateRevocationLists* PKCS7SignedData::getCrls() const { return cloneOf(crls); }
void PKCS7SignedData::setSignerInfos(const PKCS7SignerInfoSet* s) { replace(signerInfos, s); }
PKCS7SignerInfoSet* PKCS7SignedData::getSignerInfos() const { return cloneOf(signerInfos); }

unsigned int PKCS7SignedData::contentLength(Buffer* b) const {
  return fieldsLength(signedFields(version, digestAlgorithms, contentInfo, certificates, crls, signerInfos), b);
}

unsigned int PKCS7SignedData::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void PKCS7SignedData::wrapASN1(Buffer* b) const {
  writeFields(signedFields(version, digestAlgorithms, contentInfo, certificates, crls, signerInfos), b);
}

unsigned char PKCS7SignedData::unwrapASN1(Buffer* b) { return decode(b, false); }
unsigned char PKCS7SignedData::_unwrapASN1(Buffer* b) { return decode(b, true); }

// Shares the whole sequence with CMSSignedData through readFields and differs in the member types
// and the certificate reader.
unsigned char PKCS7SignedData::decode(Buffer* b, bool zeroCopy) {
  auto f = signedFields(version, digestAlgorithms, contentInfo, certificates, crls, signerInfos);
  // Only the implicit [0] form is tried, without the second attempt CMSSignedData makes. The
  // lambda works on the same member that f.certificates refers to, which readFields has already
  // set to null.
  return readFields(f, b, zeroCopy,
                    [this](Buffer* in) { return cmscodec::renew(certificates)->unwrapASN1(0xA0, in) != 0; });
}
