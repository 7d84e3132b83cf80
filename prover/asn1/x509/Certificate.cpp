/*
 * Reads, writes, signs, verifies and prints X.509 certificates. A Certificate joins the
 * to-be-signed CertificateInfo with a signature algorithm and a signature value; after a read it
 * also keeps the original bytes and the place of the signed part in them, so that writing and
 * verifying use what was received and not a new encoding. Replacing the content or the algorithm
 * drops those bytes and the digest, and encoding starts from the fields again. Two separate
 * readers stand beside the classes: one picks the issuer, serial and key identifier out of
 * certificates whose key algorithm KeyInfo does not know, the other checks the DER form strictly.
 */
#include "Certificate.h"

#include <cstdio>
#include <string>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "DigestInfo.h"
#include "SecureBuffer.h"
#include "Extension.h"
#include "ISO10646.h"
#include "Key.h"
#include "KeyInfo.h"
#include "Name.h"
#include "RSAPublicKey.h"
#include "Signature.h"
#include "SignedObject.h"
#include "X500Time.h"
#include "X509Codec.h"

using namespace x509codec;

// ---------------------------------------------------------------- Validity

Validity::Validity() : notBefore(nullptr), notAfter(nullptr) {}

Validity::~Validity() {
  delete notBefore;
  delete notAfter;
}

Validity* Validity::clone() const {
  Validity* v = new Validity;
  v->notBefore = notBefore ? notBefore->clone() : nullptr;
  v->notAfter = notAfter ? notAfter->clone() : nullptr;
  return v;
}

void Validity::setNotBefore(const X500Time* t) {
  // Cloned before the old time is freed, so an object may be given the time it already holds. The
  // setters below that take an object follow the same order.
  X500Time* c = t ? t->clone() : nullptr;
  delete notBefore;
  notBefore = c;
}
X500Time* Validity::getNotBefore() const { return notBefore ? notBefore->clone() : nullptr; }
void Validity::setNotAfter(const X500Time* t) {
  X500Time* c = t ? t->clone() : nullptr;
  delete notAfter;
  notAfter = c;
}
X500Time* Validity::getNotAfter() const { return notAfter ? notAfter->clone() : nullptr; }

// Both times must be set before encoding: neither pointer is tested here or in wrapASN1.
unsigned int Validity::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(notBefore->getWrapLength(b) + notAfter->getWrapLength(b));
}

void Validity::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(notBefore->getWrapLength(b) + notAfter->getWrapLength(b));
  notBefore->wrapASN1(b);
  notAfter->wrapASN1(b);
}

unsigned char Validity::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete notBefore;
  notBefore = new X500Time;
  if (!notBefore->unwrapASN1(b)) return 0;
  delete notAfter;
  notAfter = new X500Time;
  // The second time has to end where the SEQUENCE ends, so a third element or a wrong length makes
  // the read fail.
  return notAfter->unwrapASN1(b) && b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- CertificateInfo

CertificateInfo::CertificateInfo()
    : version(2),
      explicitVersion(0),
      signature(nullptr),
      issuer(nullptr),
      validity(nullptr),
      subject(nullptr),
      subjectPublicKeyInfo(nullptr),
      issuerUniqueId(nullptr),
      issuerUniqueIdLen(0),
      subjectUniqueId(nullptr),
      subjectUniqueIdLen(0),
      extensions(nullptr) {}

CertificateInfo::~CertificateInfo() { clear(); }

// Shared by the destructor and unwrapASN1. The latter goes on using the object, so pointers are
// nulled and lengths zeroed as well. The version fields and the serial are left alone; unwrapASN1
// sets them itself.
void CertificateInfo::clear() {
  delete signature;
  signature = nullptr;
  delete issuer;
  issuer = nullptr;
  delete validity;
  validity = nullptr;
  delete subject;
  subject = nullptr;
  delete subjectPublicKeyInfo;
  subjectPublicKeyInfo = nullptr;
  delete[] issuerUniqueId;
  issuerUniqueId = nullptr;
  issuerUniqueIdLen = 0;
  delete[] subjectUniqueId;
  subjectUniqueId = nullptr;
  subjectUniqueIdLen = 0;
  delete extensions;
  extensions = nullptr;
}

CertificateInfo* CertificateInfo::clone() const {
  CertificateInfo* c = new CertificateInfo;
  c->version = version;
  c->explicitVersion = explicitVersion;
  c->serial = serial;
  c->signature = signature ? signature->clone() : nullptr;
  c->issuer = issuer ? issuer->clone() : nullptr;
  c->validity = validity ? validity->clone() : nullptr;
  c->subject = subject ? subject->clone() : nullptr;
  c->subjectPublicKeyInfo = subjectPublicKeyInfo ? subjectPublicKeyInfo->clone() : nullptr;
  c->issuerUniqueId = copyBytes(issuerUniqueId, issuerUniqueIdLen);
  c->issuerUniqueIdLen = issuerUniqueIdLen;
  c->subjectUniqueId = copyBytes(subjectUniqueId, subjectUniqueIdLen);
  c->subjectUniqueIdLen = subjectUniqueIdLen;
  c->extensions = extensions ? extensions->clone() : nullptr;
  return c;
}

char* CertificateInfo::printSerial(int base) const { return serial.toString(base); }

// Builds the identifier from a dotted OID alone; use the other overload when the algorithm carries
// parameters.
void CertificateInfo::setSignAlg(const char* oid) {
  delete signature;
  signature = oid ? new AlgorithmIdentifier(oid) : nullptr;
}
void CertificateInfo::setSignAlg(const AlgorithmIdentifier* a) {
  AlgorithmIdentifier* c = a ? a->clone() : nullptr;
  delete signature;
  signature = c;
}
AlgorithmIdentifier* CertificateInfo::getSignAlg() const { return signature ? signature->clone() : nullptr; }

void CertificateInfo::setIssuer(const Name* n) {
  Name* c = n ? n->clone() : nullptr;
  delete issuer;
  issuer = c;
}
Name* CertificateInfo::getIssuer() const { return issuer ? issuer->clone() : nullptr; }
void CertificateInfo::setValidity(const Validity* v) {
  Validity* c = v ? v->clone() : nullptr;
  delete validity;
  validity = c;
}
Validity* CertificateInfo::getValidity() const { return validity ? validity->clone() : nullptr; }
void CertificateInfo::setSubject(const Name* n) {
  Name* c = n ? n->clone() : nullptr;
  delete subject;
  subject = c;
}
Name* CertificateInfo::getSubject() const { return subject ? subject->clone() : nullptr; }
void CertificateInfo::setSubjectPubKeyInfo(const KeyInfo* k) {
  KeyInfo* c = k ? k->clone() : nullptr;
  delete subjectPublicKeyInfo;
  subjectPublicKeyInfo = c;
}
KeyInfo* CertificateInfo::getSubjectPubKey() const {
  return subjectPublicKeyInfo ? subjectPublicKeyInfo->clone() : nullptr;
}
void CertificateInfo::setExtensions(const ExtensionList* e) {
  ExtensionList* c = e ? e->clone() : nullptr;
  delete extensions;
  extensions = c;
}
ExtensionList* CertificateInfo::getExtensions() const { return extensions ? extensions->clone() : nullptr; }

// Passes on the answer of the public key. Without a key the answer is 0xFF.
unsigned char CertificateInfo::isBEREncoded() const {
  return subjectPublicKeyInfo ? subjectPublicKeyInfo->isBEREncoded() : 0xFF;
}

// Adds up what wrapASN1 writes, under the same conditions. Signature, issuer, validity, subject
// and key must be set, since they are used without a null test.
unsigned int CertificateInfo::contentLength(Buffer* b) const {
  unsigned int n = 0;
  if (version != 0 || explicitVersion) {
    unsigned int v = b->lenASN1(version);
    // The version sits inside an explicit [0]. Version 2 takes 3 bytes as an INTEGER and 2 more
    // for the header: A0 03 02 01 02.
    n += v + b->lenASN1Header(0xA0, v);
  }
  n += serial.lenASN1(b);
  n += signature->getWrapLength(b) + issuer->getWrapLength(b) + validity->getWrapLength(b) +
       subject->getWrapLength(b) + subjectPublicKeyInfo->getWrapLength(b);
  // The written tag is 0x81 or 0x82 in place of the BIT STRING tag; each takes one byte, so the
  // length is the same.
  if (issuerUniqueId) n += b->lenASN1BitString(issuerUniqueIdLen);
  if (subjectUniqueId) n += b->lenASN1BitString(subjectUniqueIdLen);
  if (extensions) {
    unsigned int e = extensions->getWrapLength(b);
    n += e + b->lenASN1Header(0xA3, e);
  }
  return n;
}

unsigned int CertificateInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void CertificateInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (version != 0 || explicitVersion) {
    // The version's own length has to be worked out again here, because the explicit header comes
    // before it.
    b->writeASN1Header(0xA0, b->lenASN1(version));
    b->writeASN1(version);
  }
  serial.writeASN1(b);
  signature->wrapASN1(b);
  issuer->wrapASN1(b);
  validity->wrapASN1(b);
  subject->wrapASN1(b);
  subjectPublicKeyInfo->wrapASN1(b);
  if (issuerUniqueId) b->writeASN1BitString(issuerUniqueId, issuerUniqueIdLen, 0, 0x81);
  if (subjectUniqueId) b->writeASN1BitString(subjectUniqueId, subjectUniqueIdLen, 0, 0x82);
  if (extensions) {
    b->writeASN1Header(0xA3, extensions->getWrapLength(b));
    extensions->wrapASN1(b);
  }
}

unsigned char CertificateInfo::unwrapASN1(Buffer* b) {
  unsigned int end = 0, inner = 0;
  unsigned char tag = 0;
  // Checked before clear(), so input that does not even start with a SEQUENCE leaves the object as
  // it was. Later failures leave it partly filled.
  if (!readHeader(b, 0x30, &end) || !peekTag(b, &tag)) return 0;
  clear();
  // An absent [0] means version 0, not the 2 that the constructor sets for new certificates.
  version = 0;
  explicitVersion = 0;
  if (tag == 0xA0) {
    if (!readHeader(b, 0xA0, &inner) || !b->readASN1(&version) || b->getReadPos() != inner) return 0;
    // Remembers that the default was spelled out, so that wrapASN1 writes A0 03 02 01 00 again and
    // the length of the encoding does not change.
    if (version == 0) explicitVersion = 0xFF;
  }
  if (!serial.readASN1(b)) return 0;
  signature = new AlgorithmIdentifier;
  if (!signature->unwrapASN1(b)) return 0;
  issuer = new Name;
  if (!issuer->unwrapASN1(b)) return 0;
  validity = new Validity;
  if (!validity->unwrapASN1(b)) return 0;
  subject = new Name;
  if (!subject->unwrapASN1(b)) return 0;
  subjectPublicKeyInfo = new KeyInfo;
  if (!subjectPublicKeyInfo->unwrapASN1(b)) return 0;
  // The optional fields are bounded by the TBS's own length.
  if (version != 0) {
    // The bound is tested before the peek, so the signature algorithm that follows the TBS is not
    // taken for one of its fields. The three tests run in tag order and each field may be missing;
    // one out of order stays unread and fails the last comparison.
    if (b->getReadPos() < end && peekTag(b, &tag) && tag == 0x81) {
      unsigned char unused = 0;
      if (!b->readASN1BitString(&issuerUniqueId, &issuerUniqueIdLen, &unused, 0x81)) return 0;
    }
    if (b->getReadPos() < end && peekTag(b, &tag) && tag == 0x82) {
      unsigned char unused = 0;
      if (!b->readASN1BitString(&subjectUniqueId, &subjectUniqueIdLen, &unused, 0x82)) return 0;
    }
    if (b->getReadPos() < end && peekTag(b, &tag) && tag == 0xA3) {
      if (!readHeader(b, 0xA3, &inner)) return 0;
      extensions = new ExtensionList;
      if (!extensions->unwrapASN1(b) || b->getReadPos() != inner) return 0;
    }
  }
  // Unread bytes mean failure. A certificate of version 0 that carries extensions ends here too,
  // as the optional fields are skipped for it.
  return b->getReadPos() == end ? 1 : 0;
}

namespace {

// Puts value in place of the first %s. The format must contain one, because its position is not
// checked. The value is copied as plain text, so a percent sign in it has no effect, and null
// counts as empty.
void appendFormat(std::string& out, const char* format, const char* value) {
  std::string v = value ? value : "";
  size_t at = std::string(format).find("%s");
  // Two characters are skipped for the placeholder: in "    %s\n" it is found at 4 and the rest is
  // taken from 6.
  out += std::string(format).substr(0, at) + v + std::string(format).substr(at + 2);
}

// For strings that the caller of a getter has to free: the text is appended, then released with
// delete[]. Null is allowed and adds just the fixed text.
void appendOwned(std::string& out, const char* format, char* value) {
  appendFormat(out, format, value);
  delete[] value;
}

// Moves the text out of the local std::string into a copy that outlives it and that callers
// release with delete[].
char* newText(const std::string& s) { return copyText(s.c_str()); }

}  // namespace

// Builds a report with Italian labels; the caller frees it with delete[]. Missing parts leave
// their label with no value behind it.
char* CertificateInfo::getPrintableString() const {
  std::string out;
  // The encoded number is one less than the usual name, so 2 prints as version 3.
  switch (version) {
    case 0:
      out += "Versione: 1\n";
      break;
    case 1:
      out += "Versione: 2\n";
      break;
    case 2:
      out += "Versione: 3\n";
      break;
    default:
      out += "Versione: sconosciuta\n";
      break;
  }
  out += "\n";
  appendOwned(out, "N.ro seriale: %s\n\n", printSerial(16));
  out += "Rilasciato a: \n";
  if (subject) appendOwned(out, "%s", subject->getPrintableString());
  out += "\n";
  out += "Emesso da: \n";
  if (issuer) appendOwned(out, "%s", issuer->getPrintableString());
  out += "\n";
  out += "Emesso il ";
  // The time is printed in local form. With no validity or no start time a null is passed, which
  // leaves an empty line.
  appendOwned(out, "%s\n", validity && validity->_getNotBefore() ? validity->_getNotBefore()->printLocalDateTime()
                                                                 : nullptr);
  out += "\n";
  out += "Scade il ";
  appendOwned(out, "%s\n", validity && validity->_getNotAfter() ? validity->_getNotAfter()->printLocalDateTime()
                                                                : nullptr);
  out += "\n";
  out += "Chiave valida per l'algoritmo di firma: \n";
  appendOwned(out, "    %s\n", signature ? signature->getAlgorithm() : nullptr);
  // The modulus length for an RSA key; other keys have no length here.
  const Key* key = subjectPublicKeyInfo ? subjectPublicKeyInfo->_getKey() : nullptr;
  // The key type is tested before the cast below, which is valid for an RSA public key and no
  // other.
  if (key && key->keyType == Key::RSA_PUBLIC) {
    char line[64];
    // The length is given in bytes, so 256 prints as 2048 bits. The text has at most 41 characters
    // with a ten-digit number, which fits the 64 of line.
    std::snprintf(line, sizeof line, "Lunghezza della chiave: %u bits\n\n",
                  static_cast<const RSAPublicKey*>(key)->getModulusLen() * 8);
    out += line;
  } else {
    out += "Lunghezza della chiave: sconosciuta\n\n";
  }
  return newText(out);
}

// ---------------------------------------------------------------- Certificate

Certificate::Certificate() : tbs(nullptr), signatureAlgorithm(nullptr), signatureValue(nullptr), tbsDigest(nullptr) {}

Certificate::~Certificate() {
  delete tbs;
  delete signatureAlgorithm;
  delete signatureValue;
  delete tbsDigest;
}

// The bytes as read and their offsets go along, so the clone writes and verifies the same encoding
// as its source.
Certificate* Certificate::clone() const {
  Certificate* c = new Certificate;
  c->tbs = tbs ? tbs->clone() : nullptr;
  c->signatureAlgorithm = signatureAlgorithm ? signatureAlgorithm->clone() : nullptr;
  c->signatureValue = signatureValue ? signatureValue->clone() : nullptr;
  c->tbsDigest = tbsDigest ? tbsDigest->clone() : nullptr;
  c->asRead = asRead;
  c->tbsFrom = tbsFrom;
  c->tbsTo = tbsTo;
  return c;
}

// The digest and the bytes as read belonged to the old content.
void Certificate::dropDigest() {
  // Both must go together: with asRead left in place, getWrapLength and wrapASN1 would go on
  // giving out the old certificate.
  delete tbsDigest;
  tbsDigest = nullptr;
  asRead.clear();
  tbsFrom = tbsTo = 0;
}

void Certificate::setCertInfo(const CertificateInfo* t) {
  CertificateInfo* c = t ? t->clone() : nullptr;
  delete tbs;
  tbs = c;
  // The signature value is kept, although it was made over the former content; wrapASN1 passes on
  // whether one is present.
  dropDigest();
}
CertificateInfo* Certificate::getCertInfo() const { return tbs ? tbs->clone() : nullptr; }

void Certificate::setSignAlgorithm(const AlgorithmIdentifier* a) {
  AlgorithmIdentifier* c = a ? a->clone() : nullptr;
  delete signatureAlgorithm;
  signatureAlgorithm = c;
  // The algorithm is part of the outer encoding and also selects the digest, so neither the kept
  // bytes nor the digest fit any longer.
  dropDigest();
}
void Certificate::setSignAlgorithm(const char* oid) {
  delete signatureAlgorithm;
  signatureAlgorithm = oid ? new AlgorithmIdentifier(oid) : nullptr;
  dropDigest();
}
AlgorithmIdentifier* Certificate::getSignAlgorithm() const {
  return signatureAlgorithm ? signatureAlgorithm->clone() : nullptr;
}
Signature* Certificate::getSign() const { return signatureValue ? signatureValue->clone() : nullptr; }

unsigned char Certificate::isBEREncoded() const { return tbs ? tbs->isBEREncoded() : 0xFF; }

unsigned int Certificate::contentLength(Buffer* b) const {
  return signedobject::partsLength(b, tbs, signatureAlgorithm, signatureValue);
}

unsigned int Certificate::getWrapLength(Buffer* b) const {
  // Has to take the same branch as wrapASN1, or an enclosing header would announce the wrong
  // length.
  if (!asRead.empty()) return static_cast<unsigned int>(asRead.size());
  return b->lenASN1Sequence(contentLength(b));
}

void Certificate::wrapASN1(Buffer* b) const {
  if (!asRead.empty()) {
    // Repeats a certificate that was read byte for byte. A new encoding might differ from it, and
    // the signature covers the original bytes.
    b->writeBytes(asRead.data(), static_cast<unsigned int>(asRead.size()));
    return;
  }
  signedobject::writeParts(b, tbs, signatureAlgorithm, signatureValue);
}

// Common path of the unwrap methods. They differ in whether a digest is taken during the read and
// in the buffer that takes it.
unsigned char Certificate::decode(Buffer* b, SecureBuffer* digester, bool digest) {
  // Cleared first, so a failed read cannot leave the bytes of an earlier certificate to be written
  // or verified.
  asRead.clear();
  tbsFrom = tbsTo = 0;
  signedobject::Span span;
  if (!signedobject::readParts(b, digester, digest, tbs, signatureAlgorithm, signatureValue, tbsDigest, &span))
    return 0;
  // The whole outer element is kept. An empty result counts as failure, because an empty asRead
  // elsewhere means that the certificate was built from fields.
  asRead = dervec::bytesOf(b, span.start, span.end);
  if (asRead.empty()) return 0;
  // Turns buffer positions into offsets within asRead. With the certificate at 100 and its TBS
  // from 104 to 304, they become 4 and 204.
  tbsFrom = span.tbsStart - span.start;
  tbsTo = span.tbsEnd - span.start;
  return 1;
}

// Takes no digest; checkSignature makes it from asRead when it is first needed.
unsigned char Certificate::unwrapASN1(Buffer* b) { return decode(b, nullptr, false); }
unsigned char Certificate::unwrapASN1AndDigest(Buffer* b) { return decode(b, nullptr, true); }
// The secure buffer is both the source and the digester. It is tested for null here, before decode
// receives it.
unsigned char Certificate::unwrapASN1(SecureBuffer* b) { return b ? decode(b, b, true) : 0; }

// Not const, because a certificate without a signature receives one on the way. Body and algorithm
// must be set, the signature need not be.
unsigned char Certificate::wrapASN1(SecureBuffer* b) {
  if (!b || !tbs || !signatureAlgorithm) return 0;
  // The flag tells the helper that no signature exists yet. The callback stores the new one
  // without freeing anything, and the destructor deletes it later.
  return signedobject::writeSignedThrough(b, this, tbs, signatureAlgorithm, !signatureValue,
                                          [this](Signature* s) { signatureValue = s; });
}

// The same rule for the signature, with separate devices for signing and for the digest.
unsigned char Certificate::wrapASN1(Buffer* b, CryptoDevice* signer, CryptoDevice* digester) {
  return signedobject::writeSigned(b, this, signer, digester, tbs, !signatureValue,
                                   [this](Signature* s) { signatureValue = s; });
}

// Returns 0 when any part is missing. It is not const because the digest is kept for the next
// call.
unsigned char Certificate::checkSignature(CryptoDevice* device, const KeyInfo* issuerKey) {
  if (!device || !issuerKey || !tbs || !signatureAlgorithm || !signatureValue) return 0;
  // The digest has to cover the TBS as it was received, so it is made from the kept bytes and not
  // from a new encoding. A certificate built from fields has none, and verifyCached then gets the
  // digest pointer as it stands.
  if (!tbsDigest && !asRead.empty()) {
    Buffer view;
    view.fromByteArray(asRead.data(), static_cast<unsigned int>(asRead.size()));
    tbsDigest = signedobject::digestSpan(&view, tbsFrom, tbsTo, signatureAlgorithm);
    if (!tbsDigest) return 0;
  }
  return signedobject::verifyCached(device, tbs, signatureAlgorithm, signatureValue, tbsDigest, issuerKey);
}

// Gives the device the signed data itself instead of a kept digest, so nothing in the certificate
// changes.
unsigned char Certificate::checkSignature1(CryptoDevice* device, const KeyInfo* issuerKey) const {
  if (!device || !issuerKey || !tbs || !signatureAlgorithm || !signatureValue) return 0;
  // For a certificate that was read, the signed range is the part of asRead between the two
  // offsets; otherwise the TBS is encoded again.
  if (!asRead.empty())
    return signedobject::deviceVerifyData(device, signatureAlgorithm, signatureValue, asRead.data() + tbsFrom,
                                          tbsTo - tbsFrom, issuerKey);
  return signedobject::verifyEncoding(device, tbs, signatureAlgorithm, signatureValue, issuerKey);
}

// This form cannot sign, so a signature value must already be there.
unsigned char Certificate::writePEMFile(int fd, Buffer* work) const {
  if (!work || !tbs || !signatureAlgorithm || !signatureValue) return 0;
  work->rewind();
  // The buffer is made large enough for the whole certificate before it is encoded.
  work->enlarge(getWrapLength(work));
  wrapASN1(work);
  return work->toPEMFile(fd, "CERTIFICATE");
}

// Goes through the secure wrapASN1, which may create the missing signature; that is why this form
// is not const and does not ask for one.
unsigned char Certificate::writePEMFile(int fd, SecureBuffer* work) {
  if (!work) return 0;
  work->rewind();
  if (!wrapASN1(work)) return 0;
  return work->toPEMFile(fd, "CERTIFICATE");
}

unsigned char Certificate::readPEMFile(int fd, Buffer* work) {
  if (!work) return 0;
  work->rewind();
  if (!work->fromPEMFile(fd, nullptr)) return 0;
  // The digest is taken during this read, so a following checkSignature does not need to compute
  // it.
  return unwrapASN1AndDigest(work);
}

unsigned char Certificate::readPEMFile(int fd, SecureBuffer* work) {
  if (!work) return 0;
  work->rewind();
  if (!work->fromPEMFile(fd, nullptr)) return 0;
  return unwrapASN1(work);
}

char* Certificate::getPrintableString() const {
  std::string out;
  if (tbs) {
    char* t = tbs->getPrintableString();
    out += t;
    // The inner report is a separate array owned by this method; its text is already in out.
    delete[] t;
  }
  out += "Algoritmo di firma utilizzato: \n";
  appendOwned(out, "    %s\n", signatureAlgorithm ? signatureAlgorithm->getAlgorithm() : nullptr);
  return newText(out);
}

// ---------------------------------------------------------------- CertList

using Certs = List<Certificate>;

CertList::CertList() {}
CertList::CertList(const Certificate* c) { Certs::add(items, c); }
CertList::~CertList() { Certs::clear(items); }
CertList* CertList::clone() const {
  CertList* l = new CertList;
  Certs::copy(items, l->items);
  return l;
}
void CertList::addCertificate(const Certificate* c) { Certs::add(items, c); }
Certificate* CertList::getCertificate(int i) const { return Certs::get(items, i); }
Certificate* CertList::_getCertificate(int i) const { return Certs::at(items, i); }
unsigned int CertList::getWrapLength(Buffer* b) const { return Certs::length(items, b); }
void CertList::wrapASN1(Buffer* b) const { Certs::write(items, 0x30, b); }
// Lets the list stand under an implicit tag in place of 0x30; the elements are written as before.
void CertList::wrapASN1(unsigned char tag, Buffer* b) const { Certs::write(items, tag, b); }
unsigned char CertList::unwrapASN1(Buffer* b) { return Certs::read(items, 0x30, b); }
unsigned char CertList::unwrapASN1(unsigned char tag, Buffer* b) { return Certs::read(items, tag, b); }

// ---------------------------------------------------------------- ForeignKeyCertificate

namespace {

// Steps over an element without looking at its content: the header gives the end, and the read
// position jumps there.
bool skipElement(Buffer* b, unsigned char tag) {
  unsigned int end = 0;
  if (!readHeader(b, tag, &end)) return false;
  b->setReadPos(end);
  return true;
}

// An optional field of the TBS (bounded by its end): absent, or present and
// read by `read`.
template <class Read>
bool optionalField(Buffer* b, unsigned int tbsEnd, unsigned char tag, Read read) {
  unsigned char t = 0;
  // Absence counts as success, and nothing is consumed. The bound comes first, so a byte behind
  // the TBS is not mistaken for the field.
  if (b->getReadPos() >= tbsEnd || !peekTag(b, &t) || t != tag) return true;
  return read();
}

}  // namespace

// Reads a certificate for its issuer, serial and subject key identifier when the key algorithm is
// one that KeyInfo does not handle. The other parts are read into locals or skipped, to check the
// structure and find the next field. The serial goes straight into out, while issuer and key
// identifier change just after the last check has passed.
bool readForeignKeyCertificate(const unsigned char* der, unsigned int len, ForeignKeyCertificate* out) {
  if (!der || !out) return false;
  Buffer b;
  b.fromByteArray(der, len);
  unsigned int certEnd = 0, tbsEnd = 0, end = 0;
  unsigned char tag = 0;
  int version = 0;
  // The certificate must fill the input exactly, so trailing bytes are refused here.
  if (!readHeader(&b, 0x30, &certEnd) || certEnd != len || !readHeader(&b, 0x30, &tbsEnd) || !peekTag(&b, &tag))
    return false;
  if (tag == 0xA0 && (!readHeader(&b, 0xA0, &end) || !b.readASN1(&version) || b.getReadPos() != end)) return false;
  AlgorithmIdentifier signature;
  Validity validity;
  Name subject;
  // Held by a smart pointer so that each early return frees it; on success it moves into out.
  std::unique_ptr<Name> issuer(new Name);
  if (!out->serial.readASN1(&b) || !signature.unwrapASN1(&b) || !issuer->unwrapASN1(&b) ||
      !validity.unwrapASN1(&b) || !subject.unwrapASN1(&b))
    return false;
  // SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { algorithm, parameters }, BIT STRING }.
  unsigned int keyEnd = 0, algorithmEnd = 0;
  OID algorithm;
  // A known algorithm is a reason to refuse: such a certificate belongs to the ordinary
  // Certificate reader. The position test catches an OID that runs past its own SEQUENCE.
  if (!readHeader(&b, 0x30, &keyEnd) || !readHeader(&b, 0x30, &algorithmEnd) || !b.readASN1(&algorithm) ||
      b.getReadPos() > algorithmEnd || KeyInfo::knownAlgorithm(&algorithm))
    return false;
  // Jumps over the parameters, whatever they are, as their form is not known for a foreign
  // algorithm.
  b.setReadPos(algorithmEnd);
  // The key bits are not kept, but the BIT STRING has to end where the key info ends.
  if (!skipElement(&b, 0x03) || b.getReadPos() != keyEnd) return false;
  ExtensionList extensions;
  // Version 0 has no optional fields; if some follow, the comparison with tbsEnd below fails.
  if (version != 0) {
    bool ok = optionalField(&b, tbsEnd, 0x81, [&] { return skipElement(&b, 0x81); }) &&
              optionalField(&b, tbsEnd, 0x82, [&] { return skipElement(&b, 0x82); }) &&
              optionalField(&b, tbsEnd, 0xA3, [&] {
                // The explicit [3] has to be filled exactly by the extension list.
                return readHeader(&b, 0xA3, &end) && extensions.unwrapASN1(&b) && b.getReadPos() == end;
              });
    if (!ok) return false;
  }
  AlgorithmIdentifier signatureAlgorithm;
  Signature value;
  if (b.getReadPos() != tbsEnd || !signatureAlgorithm.unwrapASN1(&b) || !value.unwrapASN1(&b) ||
      b.getReadPos() != certEnd)
    return false;
  // Emptied first, so a certificate without the extension does not keep the identifier of an
  // earlier call.
  out->keyIdentifier.clear();
  for (int i = 0; i < extensions.getCount(); ++i) {
    const Extension* x = extensions._getExtension(i);
    if (!extensions.isEqual(i, "2.5.29.14") || !x || !x->_getExtnValue()) continue;
    Buffer v;
    // The extension value is an encoding of its own, so a second buffer is opened on it to take
    // the identifier out of its wrapping.
    v.fromByteArray(x->_getExtnValue(), x->getVlen());
    unsigned char* id = nullptr;
    unsigned int n = 0;
    if (v.readASN1(&id, &n) && id) out->keyIdentifier.assign(id, id + n);
    // The array was allocated by the read and its bytes are already copied; deleting null is
    // harmless when nothing was read.
    delete[] id;
  }
  out->issuer = std::move(issuer);
  return true;
}

// ---------------------------------------------------------------- the strict reading

namespace {

// The DER of a certificate read element by element, each one checked where it
// stands (see isWellFormedCertificate).
class StrictReader {
 public:
  StrictReader(const unsigned char* der, unsigned int len) : size(len) { b.fromByteArray(der, len); }

  // The outer SEQUENCE has to cover the input exactly, with body, algorithm and signature in it
  // and nothing after them.
  bool certificate() {
    unsigned int end = 0;
    if (!open(0x30, size, &end) || end != size) return false;
    return tbs(end) && algorithm(end) && bitString(end) && b.getReadPos() == end;
  }

 private:
  Buffer b;
  unsigned int size;

  unsigned char next() { return b.peekByte(); }
  // The limit is tested before the byte is looked at, so a tag belonging to the enclosing element
  // is not seen as part of this one.
  bool at(unsigned char tag, unsigned int limit) { return b.getReadPos() < limit && next() == tag; }

  // The element at the read position carries tag and lies within limit, in
  // the definite form (the header reader would pass over 0x00 bytes before a
  // tag: the tag must be the very next byte); its content's end.
  bool open(unsigned char tag, unsigned int limit, unsigned int* end) {
    // The last test keeps a child inside its parent: with limit 50, an element ending at 52 is
    // refused even if the buffer goes on.
    return at(tag, limit) && readHeader(&b, tag, end) && *end <= limit;
  }

  // The content of a primitive element with that tag.
  bool primitive(unsigned char tag, unsigned int limit, std::vector<unsigned char>* content) {
    unsigned int end = 0;
    if (!open(tag, limit, &end)) return false;
    *content = dervec::bytesOf(&b, b.getReadPos(), end);
    // A shorter copy means that the content was not there in full. The comparison needs the read
    // position still at the start of the content, so it comes before the jump to the end.
    if (content->size() != end - b.getReadPos()) return false;
    b.setReadPos(end);
    return true;
  }

  static bool minimalInteger(const std::vector<unsigned char>& c) {
    if (c.empty()) return false;
    // A first byte that merely repeats the sign is superfluous. 00 7F is refused because 7F says
    // the same, while 00 80 needs its zero to stay positive; likewise FF 80 is refused and FF 7F
    // is not.
    return c.size() == 1 || !((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80)));
  }

  // Subidentifiers in their shortest form, the last one ended.
  static bool objectIdentifier(const std::vector<unsigned char>& c) {
    // A set high bit means that more bytes follow, so the last byte must not have it.
    if (c.empty() || (c.back() & 0x80)) return false;
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] == 0x80 && (i == 0 || !(c[i - 1] & 0x80))) return false;
    return true;
  }

  static bool bitStringContent(const std::vector<unsigned char>& c) {
    // The first byte counts the unused bits of the last one, so it goes up to 7 and must be 0 when
    // no data byte follows.
    return !c.empty() && c[0] <= 7 && (c.size() > 1 || c[0] == 0);
  }

  // The range 0xD800 to 0xDFFF is set aside for surrogates, which are not characters in
  // themselves.
  static bool scalar(unsigned int v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

  // RFC 3629: each character in its shortest form, no surrogate, none past
  // U+10FFFF.
  static bool utf8(const std::vector<unsigned char>& c) {
    for (size_t i = 0, n; i < c.size(); i += n)
      if (!(n = UTF8::sequenceLength(c.data() + i, c.size() - i))) return false;
    return true;
  }

  // Characters of `unit` bytes, big-endian, each a Unicode scalar value.
  static bool wide(const std::vector<unsigned char>& c, size_t unit) {
    // A partial character at the end is refused before the loop, which can then read whole units
    // without passing the end.
    if (c.size() % unit) return false;
    for (size_t i = 0; i < c.size(); i += unit) {
      unsigned int v = 0;
      // Joins the bytes with the highest first: 00 41 gives 0x41. With two-byte units D8 00 gives
      // a surrogate, so surrogate pairs are not accepted.
      for (size_t k = 0; k < unit; ++k) v = (v << 8) | c[i + k];
      if (!scalar(v)) return false;
    }
    return true;
  }

  // A primitive of a universal type whose content has one form of its own.
  static bool universalContent(unsigned char tag, const std::vector<unsigned char>& c) {
    // The tag picks the rule for the content; types without a rule of their own here pass.
    switch (tag) {
      case 0x01: return c.size() == 1;
      case 0x02:
      case 0x0A: return minimalInteger(c);
      case 0x03: return bitStringContent(c);
      case 0x05: return c.empty();
      case 0x06: return objectIdentifier(c);
      case 0x0C: return utf8(c);
      case 0x1C: return wide(c, 4);
      case 0x1E: return wide(c, 2);
      default: return true;
    }
  }

  bool integer(unsigned int limit) {
    std::vector<unsigned char> c;
    return primitive(0x02, limit, &c) && minimalInteger(c);
  }

  bool oid(unsigned int limit) {
    std::vector<unsigned char> c;
    return primitive(0x06, limit, &c) && objectIdentifier(c);
  }

  bool bitString(unsigned int limit) {
    std::vector<unsigned char> c;
    return primitive(0x03, limit, &c) && bitStringContent(c);
  }

  // One element of any type (the parameters of an algorithm): a single tag
  // byte, definite; a universal primitive of its own form, and no
  // constructed form of a universal type but SEQUENCE and SET.
  bool anyElement(unsigned int limit) {
    if (b.getReadPos() >= limit) return false;
    const unsigned char tag = next();
    // 0 is the end-of-contents mark, and five low bits all set announce a tag of several bytes,
    // which the one-byte comparison in open cannot handle.
    if (tag == 0 || (tag & 0x1F) == 0x1F) return false;
    // The two top bits give the class. 0x30 has neither and is universal; 0xA0 is context-specific
    // and is exempt from the universal rules.
    const bool universal = (tag & 0xC0) == 0;
    if (tag & 0x20) {
      unsigned int end = 0;
      if (universal && tag != 0x30 && tag != 0x31) return false;
      if (!open(tag, limit, &end)) return false;
      // A constructed element is passed over as a block once its length is known to fit.
      b.setReadPos(end);
      return true;
    }
    std::vector<unsigned char> c;
    // Content rules apply to universal tags alone, because a context tag does not tell the type
    // beneath it.
    return primitive(tag, limit, &c) && (!universal || universalContent(tag, c));
  }

  bool algorithm(unsigned int limit) {
    unsigned int end = 0;
    if (!open(0x30, limit, &end) || !oid(end)) return false;
    // Parameters are optional, but there can be one element at most: what follows it fails the end
    // comparison.
    if (b.getReadPos() < end && !anyElement(end)) return false;
    return b.getReadPos() == end;
  }

  bool nameValue(unsigned int limit) {
    if (b.getReadPos() >= limit) return false;
    const unsigned char tag = next();
    // An attribute value may also be a SEQUENCE, which is stepped over as a whole.
    if (tag == 0x30) {
      unsigned int end = 0;
      if (!open(0x30, limit, &end)) return false;
      b.setReadPos(end);
      return true;
    }
    static const unsigned char strings[] = {0x03, 0x0C, 0x12, 0x13, 0x14, 0x16, 0x1C, 0x1E};
    bool known = false;
    for (unsigned char t : strings) known = known || t == tag;
    std::vector<unsigned char> c;
    // The tag has to be in the table before the element is read; the content is then held to the
    // rule for that tag, if there is one.
    return known && primitive(tag, limit, &c) && universalContent(tag, c);
  }

  // Walks a sequence of sets of type and value pairs, each level bounded by the end of the one
  // around it. A name without elements, 30 00, passes.
  bool name(unsigned int limit) {
    unsigned int end = 0;
    if (!open(0x30, limit, &end)) return false;
    while (b.getReadPos() < end) {
      unsigned int rdn = 0;
      if (!open(0x31, end, &rdn)) return false;
      while (b.getReadPos() < rdn) {
        unsigned int atv = 0;
        if (!open(0x30, rdn, &atv) || !oid(atv) || !nameValue(atv) || b.getReadPos() != atv) return false;
      }
    }
    return true;
  }

  bool validity(unsigned int limit) {
    unsigned int end = 0;
    if (!open(0x30, limit, &end)) return false;
    for (int i = 0; i < 2; ++i) {
      std::vector<unsigned char> c;
      // At the end of the SEQUENCE the tag becomes 0, which matches neither time type, so a
      // missing time is refused without peeking further.
      const unsigned char tag = b.getReadPos() < end ? next() : 0;
      if ((tag != 0x17 && tag != 0x18) || !primitive(tag, end, &c)) return false;
    }
    return b.getReadPos() == end;
  }

  bool publicKey(unsigned int limit) {
    unsigned int end = 0;
    return open(0x30, limit, &end) && algorithm(end) && bitString(end) && b.getReadPos() == end;
  }

  bool extensions(unsigned int limit) {
    unsigned int outer = 0, end = 0;
    // The explicit [3] must hold one SEQUENCE and nothing else, hence the equal ends.
    if (!open(0xA3, limit, &outer) || !open(0x30, outer, &end) || end != outer) return false;
    while (b.getReadPos() < end) {
      unsigned int one = 0;
      std::vector<unsigned char> c;
      if (!open(0x30, end, &one) || !oid(one)) return false;
      // The critical flag may be absent; when present it has to be a BOOLEAN of one byte.
      if (at(0x01, one) && (!primitive(0x01, one, &c) || c.size() != 1)) return false;
      // The value must be a primitive OCTET STRING that closes the extension. Its inner encoding
      // is not examined.
      if (!primitive(0x04, one, &c) || b.getReadPos() != one) return false;
    }
    return true;
  }

  // Checks the fields in their fixed order. Optional ones are recognised by their tags, so one
  // that is repeated or misplaced remains unread and fails the final position test.
  bool tbs(unsigned int limit) {
    unsigned int end = 0, version = 0;
    if (!open(0x30, limit, &end)) return false;
    // The INTEGER has to fill the explicit [0]; its value is not compared with anything.
    if (at(0xA0, end) && (!open(0xA0, end, &version) || !integer(version) || b.getReadPos() != version)) return false;
    if (!integer(end) || !algorithm(end) || !name(end) || !validity(end) || !name(end) || !publicKey(end)) return false;
    std::vector<unsigned char> c;
    if (at(0x81, end) && (!primitive(0x81, end, &c) || !bitStringContent(c))) return false;
    if (at(0x82, end) && (!primitive(0x82, end, &c) || !bitStringContent(c))) return false;
    if (at(0xA3, end) && !extensions(end)) return false;
    return b.getReadPos() == end;
  }
};

}  // namespace

bool isWellFormedCertificate(const unsigned char* der, unsigned int len) {
  // Handled before a reader is built, so StrictReader gets at least one byte.
  if (!der || len == 0) return false;
  return StrictReader(der, len).certificate();
}

bool Certificate::isWellFormed() const {
  // The received bytes are judged, since a new encoding would hide how the original was written.
  if (!asRead.empty()) return isWellFormedCertificate(asRead.data(), static_cast<unsigned int>(asRead.size()));
  Buffer b;
  wrapASN1(&b);
  // A certificate built from fields is encoded into a fresh buffer, and the whole of that buffer
  // is checked.
  std::vector<unsigned char> der = dervec::bytesOf(&b, 0, dervec::limitOf(&b));
  return isWellFormedCertificate(der.data(), static_cast<unsigned int>(der.size()));
}
