/*
 * Models an OCSP request as a tree of objects that are filled by setters or read from DER, and
 * written back as DER. Each object owns its parts, so setters that take an object store a clone.
 * Writing takes two passes: contentLength adds up the sizes, then wrapASN1 writes a header and the
 * same parts in the same order, so the two must change together. Reading replaces parts as it goes
 * and returns 0 at the first mismatch, which can leave an object partly filled. OCSPRequest also
 * digests the signed part as it was read and can sign while writing.
 */
#include "OCSPRequest.h"

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "Certificate.h"
#include "DigestInfo.h"
#include "SecureBuffer.h"
#include "Extension.h"
#include "GeneralName.h"
#include "SignedObject.h"
#include "X509Codec.h"

using namespace x509codec;

namespace {

// Reads an explicit [n] header and gives the end of its content.
unsigned char readExplicit(Buffer* b, unsigned char tag, unsigned int* end) { return readHeader(b, tag, end); }

}  // namespace

// ---------------------------------------------------------------- OCSPCertID

OCSPCertID::OCSPCertID() : hashAlgorithm(nullptr), issuerNameHash(nullptr), issuerKeyHash(nullptr), hashLen(0) {}

OCSPCertID::~OCSPCertID() {
  delete hashAlgorithm;
  delete[] issuerNameHash;
  delete[] issuerKeyHash;
}

OCSPCertID* OCSPCertID::clone() const {
  OCSPCertID* c = new OCSPCertID;
  c->hashAlgorithm = hashAlgorithm ? hashAlgorithm->clone() : nullptr;
  // Both hashes are copied with the one shared hashLen, which must hold for whichever of them is
  // present.
  c->issuerNameHash = copyBytes(issuerNameHash, hashLen);
  c->issuerKeyHash = copyBytes(issuerKeyHash, hashLen);
  c->serial = serial;
  c->hashLen = hashLen;
  return c;
}

void OCSPCertID::setHashAlgorithm(const char* oid) {
  delete hashAlgorithm;
  // The 0xFF flag asks for NULL parameters after the OID. A null oid clears the member.
  hashAlgorithm = oid ? new AlgorithmIdentifier(oid, 0xFF) : nullptr;
}
void OCSPCertID::setHashAlgorithm(const AlgorithmIdentifier* a) {
  // Cloning comes before the delete, so an argument that is the stored object itself is still
  // alive when it is copied. The other setters in this group of classes that take an object keep
  // the same order.
  AlgorithmIdentifier* c = a ? a->clone() : nullptr;
  delete hashAlgorithm;
  hashAlgorithm = c;
}
AlgorithmIdentifier* OCSPCertID::getHashAlgorithm() const { return hashAlgorithm ? hashAlgorithm->clone() : nullptr; }

// The two hashes share the length: a hash shorter than the one already held is
// cut, and the other hash is padded with zeros rather than read past its end.
static void setHash(unsigned char** slot, unsigned char** other, unsigned int* hashLen, const unsigned char* h,
                    unsigned int len) {
  delete[] *slot;
  *slot = copyBytes(h, len);
  // If the new hash is longer, say 32 bytes against 20 held, the other hash grows to 32 with 12
  // zeros at its end. If it is shorter, the other buffer keeps its size and the smaller hashLen
  // alone cuts it off.
  if (*other && len > *hashLen) {
    unsigned char* grown = new unsigned char[len];
    std::memset(grown, 0, len);
    // The other buffer has only the old *hashLen bytes to give, which is why the shared length is
    // updated after this copy.
    std::memcpy(grown, *other, *hashLen);
    delete[] *other;
    *other = grown;
  }
  *hashLen = len;
}

void OCSPCertID::setIssuerNameHash(const unsigned char* h, unsigned int len) {
  setHash(&issuerNameHash, &issuerKeyHash, &hashLen, h, len);
}
// The returned array carries no length; getHashLen gives it for both hashes.
unsigned char* OCSPCertID::getIssuerNameHash() const { return copyBytes(issuerNameHash, hashLen); }
void OCSPCertID::setIssuerKeyHash(const unsigned char* h, unsigned int len) {
  setHash(&issuerKeyHash, &issuerNameHash, &hashLen, h, len);
}
unsigned char* OCSPCertID::getIssuerKeyHash() const { return copyBytes(issuerKeyHash, hashLen); }
char* OCSPCertID::printSerialNumber(int base) const { return serial.toString(base); }

// hashAlgorithm must be set before the identifier is measured or written. A 20-byte hash counts as
// 22 here: tag, length byte and content.
unsigned int OCSPCertID::contentLength(Buffer* b) const {
  return hashAlgorithm->getWrapLength(b) + b->lenASN1(issuerNameHash, hashLen) + b->lenASN1(issuerKeyHash, hashLen) +
         serial.lenASN1(b);
}

unsigned int OCSPCertID::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void OCSPCertID::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  hashAlgorithm->wrapASN1(b);
  b->writeASN1(issuerNameHash, hashLen);
  b->writeASN1(issuerKeyHash, hashLen);
  serial.writeASN1(b);
}

unsigned char OCSPCertID::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete hashAlgorithm;
  hashAlgorithm = new AlgorithmIdentifier;
  if (!hashAlgorithm->unwrapASN1(b)) return 0;
  // Both pointers are set to null before anything is read into them. If a read then fails, the
  // destructor does not meet a pointer that was already freed.
  delete[] issuerNameHash;
  issuerNameHash = nullptr;
  delete[] issuerKeyHash;
  issuerKeyHash = nullptr;
  unsigned int nameLen = 0, keyLen = 0;
  if (!b->readASN1(&issuerNameHash, &nameLen) || !b->readASN1(&issuerKeyHash, &keyLen)) return 0;
  // One length for both: hashes of different lengths are not a CertID.
  if (nameLen != keyLen) return 0;
  hashLen = keyLen;
  // The serial number must end exactly where the SEQUENCE ends; bytes left over inside it make the
  // read fail.
  return serial.readASN1(b) && b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- Request

Request::Request() : reqCert(nullptr), extensions(nullptr) {}

Request::~Request() {
  delete reqCert;
  delete extensions;
}

Request* Request::clone() const {
  Request* r = new Request;
  r->reqCert = reqCert ? reqCert->clone() : nullptr;
  r->extensions = extensions ? extensions->clone() : nullptr;
  return r;
}

void Request::setReqCert(const OCSPCertID* id) {
  OCSPCertID* c = id ? id->clone() : nullptr;
  delete reqCert;
  reqCert = c;
}
OCSPCertID* Request::getReqCert() const { return reqCert ? reqCert->clone() : nullptr; }
void Request::setSingleRequestExtensions(const ExtensionList* e) {
  ExtensionList* c = e ? e->clone() : nullptr;
  delete extensions;
  extensions = c;
}
ExtensionList* Request::getSingleRequestExtensions() const { return extensions ? extensions->clone() : nullptr; }

unsigned int Request::contentLength(Buffer* b) const {
  unsigned int n = reqCert->getWrapLength(b);
  if (extensions) {
    // Explicit tagging puts the whole encoded list inside an outer [0] element: a list of 30 bytes
    // adds 30 plus a 2-byte header, 32 in all.
    unsigned int e = extensions->getWrapLength(b);
    n += e + b->lenASN1Header(0xA0, e);
  }
  return n;
}

unsigned int Request::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

// reqCert must be set, here and in contentLength; only the extensions may be absent.
void Request::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  reqCert->wrapASN1(b);
  if (extensions) {
    b->writeASN1Header(0xA0, extensions->getWrapLength(b));
    extensions->wrapASN1(b);
  }
}

unsigned char Request::unwrapASN1(Buffer* b) {
  unsigned int end = 0, inner = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete reqCert;
  // A new object is made for every read, so nothing from an earlier decode can remain in it.
  reqCert = new OCSPCertID;
  if (!reqCert->unwrapASN1(b)) return 0;
  // The extensions are optional, so stopping exactly at end is a success. A position beyond end
  // means that the CertID was longer than the SEQUENCE around it.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  if (!readExplicit(b, 0xA0, &inner)) return 0;
  delete extensions;
  extensions = new ExtensionList;
  // The list must fill its [0] wrapper and the wrapper must fill the SEQUENCE, so no bytes are
  // left over at either level.
  return extensions->unwrapASN1(b) && b->getReadPos() == inner && inner == end ? 1 : 0;
}

// ---------------------------------------------------------------- RequestList

using Requests = List<Request>;

// RequestList keeps only the Vector. The List template does the adding, copying, measuring and
// coding, and is given 0x30 as the tag of the SEQUENCE OF.
RequestList::RequestList() {}
RequestList::RequestList(const Request* r) { Requests::add(items, r); }
RequestList::~RequestList() { Requests::clear(items); }
RequestList* RequestList::clone() const {
  RequestList* l = new RequestList;
  Requests::copy(items, l->items);
  return l;
}
void RequestList::addRequest(const Request* r) { Requests::add(items, r); }
Request* RequestList::getRequest(int i) const { return Requests::get(items, i); }
unsigned int RequestList::getWrapLength(Buffer* b) const { return Requests::length(items, b); }
void RequestList::wrapASN1(Buffer* b) const { Requests::write(items, 0x30, b); }
unsigned char RequestList::unwrapASN1(Buffer* b) { return Requests::read(items, 0x30, b); }

// ---------------------------------------------------------------- TBSRequest

TBSRequest::TBSRequest() : version(0), requestorName(nullptr), requestList(nullptr), extensions(nullptr), explicitVersion(0) {}

TBSRequest::~TBSRequest() {
  delete requestorName;
  delete requestList;
  delete extensions;
}

TBSRequest* TBSRequest::clone() const {
  TBSRequest* t = new TBSRequest;
  t->version = version;
  t->requestorName = requestorName ? requestorName->clone() : nullptr;
  t->requestList = requestList ? requestList->clone() : nullptr;
  t->extensions = extensions ? extensions->clone() : nullptr;
  // Without this flag, the clone of a request that spelled out version 0 would encode to fewer
  // bytes than the request itself.
  t->explicitVersion = explicitVersion;
  return t;
}

void TBSRequest::setRequestorName(const GeneralName* g) {
  GeneralName* c = g ? g->clone() : nullptr;
  delete requestorName;
  requestorName = c;
}
GeneralName* TBSRequest::getRequestorName() const { return requestorName ? requestorName->clone() : nullptr; }
void TBSRequest::setRequestList(const RequestList* l) {
  RequestList* c = l ? l->clone() : nullptr;
  delete requestList;
  requestList = c;
}
RequestList* TBSRequest::getRequestList() const { return requestList ? requestList->clone() : nullptr; }
void TBSRequest::setRequestExtensions(const ExtensionList* e) {
  ExtensionList* c = e ? e->clone() : nullptr;
  delete extensions;
  extensions = c;
}
ExtensionList* TBSRequest::getRequestExtensions() const { return extensions ? extensions->clone() : nullptr; }

unsigned int TBSRequest::contentLength(Buffer* b) const {
  unsigned int n = 0;
  // Version 0 is the default and is left out, unless the input spelled it out. It then costs 5
  // bytes, A0 03 02 01 00, and keeping them lets a request that was read encode to the same bytes
  // again. wrapASN1 must make the same test.
  if (version != 0 || explicitVersion) {
    unsigned int v = b->lenASN1(version);
    n += v + b->lenASN1Header(0xA0, v);
  }
  if (requestorName) {
    unsigned int g = requestorName->getWrapLength(b);
    n += g + b->lenASN1Header(0xA1, g);
  }
  n += requestList->getWrapLength(b);
  if (extensions) {
    unsigned int e = extensions->getWrapLength(b);
    n += e + b->lenASN1Header(0xA2, e);
  }
  return n;
}

unsigned int TBSRequest::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

// The optional parts are told apart by their tags: 0xA0 for the version, 0xA1 for the requestor
// name and 0xA2 for the extensions. The request list between them has no outer tag and must be
// set.
void TBSRequest::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (version != 0 || explicitVersion) {
    b->writeASN1Header(0xA0, b->lenASN1(version));
    b->writeASN1(version);
  }
  if (requestorName) {
    b->writeASN1Header(0xA1, requestorName->getWrapLength(b));
    requestorName->wrapASN1(b);
  }
  requestList->wrapASN1(b);
  if (extensions) {
    b->writeASN1Header(0xA2, extensions->getWrapLength(b));
    extensions->wrapASN1(b);
  }
}

unsigned char TBSRequest::unwrapASN1(Buffer* b) {
  unsigned int end = 0, inner = 0;
  unsigned char t = 0;
  // The next tag decides whether an optional part comes first. It is only peeked at, because the
  // reader of that part consumes it.
  if (!readHeader(b, 0x30, &end) || !peekTag(b, &t)) return 0;
  if (t == 0xA0) {
    if (!readExplicit(b, 0xA0, &inner) || !b->readASN1(&version) || b->getReadPos() != inner) return 0;
    // Set for every version found in the input, so an explicit 0 is written again later.
    explicitVersion = 0xFF;
    // t still holds 0xA0 here, so the next tag has to be fetched before the test for a requestor
    // name.
    if (!peekTag(b, &t)) return 0;
  }
  if (t == 0xA1) {
    if (!readExplicit(b, 0xA1, &inner)) return 0;
    delete requestorName;
    requestorName = new GeneralName;
    if (!requestorName->unwrapASN1(b) || b->getReadPos() != inner) return 0;
  }
  delete requestList;
  requestList = new RequestList;
  if (!requestList->unwrapASN1(b)) return 0;
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  // After the list only the extensions may follow, so another tag is an error.
  if (!readExplicit(b, 0xA2, &inner)) return 0;
  delete extensions;
  extensions = new ExtensionList;
  return extensions->unwrapASN1(b) && b->getReadPos() == inner && inner == end ? 1 : 0;
}

// ---------------------------------------------------------------- OCSPSignature

OCSPSignature::OCSPSignature() : algorithm(nullptr), certs(nullptr) {}

OCSPSignature::~OCSPSignature() {
  delete algorithm;
  delete certs;
}

OCSPSignature* OCSPSignature::clone() const {
  OCSPSignature* s = new OCSPSignature;
  s->signature.setSign(signature._getSign(), signature.getLength());
  s->algorithm = algorithm ? algorithm->clone() : nullptr;
  s->certs = certs ? certs->clone() : nullptr;
  return s;
}

void OCSPSignature::setSignatureAlgorithm(const AlgorithmIdentifier* a) {
  AlgorithmIdentifier* c = a ? a->clone() : nullptr;
  delete algorithm;
  algorithm = c;
}
void OCSPSignature::setSignatureAlgorithm(const char* oid) {
  delete algorithm;
  // No flag for the parameters is passed here, unlike in OCSPCertID::setHashAlgorithm.
  algorithm = oid ? new AlgorithmIdentifier(oid) : nullptr;
}
AlgorithmIdentifier* OCSPSignature::getSignatureAlgorithm() const { return algorithm ? algorithm->clone() : nullptr; }
void OCSPSignature::setCerts(const CertList* c) {
  CertList* copy = c ? c->clone() : nullptr;
  delete certs;
  certs = copy;
}
CertList* OCSPSignature::getCerts() const { return certs ? certs->clone() : nullptr; }

unsigned int OCSPSignature::contentLength(Buffer* b) const {
  // A BIT STRING has one more content byte, the count of unused bits. A 256-byte signature thus
  // has 257 bytes of content and takes 261 with its 4-byte header. The algorithm must be set.
  unsigned int n = algorithm->getWrapLength(b) + b->lenASN1BitString(signature.getLength());
  if (certs) {
    unsigned int c = certs->getWrapLength(b);
    n += c + b->lenASN1Header(0xA0, c);
  }
  return n;
}

unsigned int OCSPSignature::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void OCSPSignature::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  algorithm->wrapASN1(b);
  // The 0 says that the last byte has no unused bits, as a signature is a whole number of bytes.
  b->writeASN1BitString(signature._getSign(), signature.getLength(), 0);
  if (certs) {
    b->writeASN1Header(0xA0, certs->getWrapLength(b));
    certs->wrapASN1(b);
  }
}

unsigned char OCSPSignature::unwrapASN1(Buffer* b) {
  unsigned int end = 0, inner = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete algorithm;
  algorithm = new AlgorithmIdentifier;
  if (!algorithm->unwrapASN1(b)) return 0;
  unsigned char* bits = nullptr;
  unsigned int n = 0;
  unsigned char unused = 0;
  if (!b->readASN1BitString(&bits, &n, &unused)) return 0;
  signature.setSign(bits, n);
  // This delete relies on setSign taking its own copy of the bytes.
  delete[] bits;
  // The certificates are optional, so the part may end right after the signature value.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  if (!readExplicit(b, 0xA0, &inner)) return 0;
  delete certs;
  certs = new CertList;
  return certs->unwrapASN1(b) && b->getReadPos() == inner && inner == end ? 1 : 0;
}

// ---------------------------------------------------------------- OCSPRequest

OCSPRequest::OCSPRequest() : tbsRequest(nullptr), optionalSignature(nullptr), tbsDigest(nullptr) {}

OCSPRequest::~OCSPRequest() {
  delete tbsRequest;
  delete optionalSignature;
  delete tbsDigest;
}

OCSPRequest* OCSPRequest::clone() const {
  OCSPRequest* r = new OCSPRequest;
  r->tbsRequest = tbsRequest ? tbsRequest->clone() : nullptr;
  r->optionalSignature = optionalSignature ? optionalSignature->clone() : nullptr;
  // The clone has an equal TBS part, so the cached digest holds for it too.
  r->tbsDigest = tbsDigest ? tbsDigest->clone() : nullptr;
  return r;
}

void OCSPRequest::setTbsRequest(const TBSRequest* t) {
  TBSRequest* c = t ? t->clone() : nullptr;
  delete tbsRequest;
  tbsRequest = c;
  // The cached digest belongs to the TBS part that was just replaced and must not outlive it.
  delete tbsDigest;
  tbsDigest = nullptr;
}
TBSRequest* OCSPRequest::getTbsRequest() const { return tbsRequest ? tbsRequest->clone() : nullptr; }

// An algorithm without a signature value is what makes wrapASN1(SecureBuffer*) sign, so this call
// turns an unsigned request into one that is to be signed.
void OCSPRequest::setSignAlgorithm(const AlgorithmIdentifier* a) {
  if (!optionalSignature) optionalSignature = new OCSPSignature;
  optionalSignature->setSignatureAlgorithm(a);
}
void OCSPRequest::setCerts(const CertList* c) {
  if (!optionalSignature) optionalSignature = new OCSPSignature;
  optionalSignature->setCerts(c);
}
OCSPSignature* OCSPRequest::getOptionalSignature() const {
  return optionalSignature ? optionalSignature->clone() : nullptr;
}

unsigned int OCSPRequest::contentLength(Buffer* b) const {
  unsigned int n = tbsRequest->getWrapLength(b);
  if (optionalSignature) {
    unsigned int s = optionalSignature->getWrapLength(b);
    n += s + b->lenASN1Header(0xA0, s);
  }
  return n;
}

unsigned int OCSPRequest::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

// Writes the parts as they stand and signs nothing; signing needs the SecureBuffer overload.
// tbsRequest must be set.
void OCSPRequest::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  tbsRequest->wrapASN1(b);
  if (optionalSignature) {
    b->writeASN1Header(0xA0, optionalSignature->getWrapLength(b));
    optionalSignature->wrapASN1(b);
  }
}

// Common path of the three readers. digester is null when the source is a plain Buffer, and digest
// is false when no digest is wanted.
unsigned char OCSPRequest::decode(Buffer* b, SecureBuffer* digester, bool digest) {
  unsigned int end = 0, inner = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  // s and e bracket the TBS part with its own header, because a signature covers those exact bytes
  // and a new encoding might differ. With a 4-byte outer header at position 0, s is 4.
  unsigned int s = b->getReadPos();
  delete tbsRequest;
  tbsRequest = new TBSRequest;
  if (!tbsRequest->unwrapASN1(b)) return 0;
  unsigned int e = b->getReadPos();
  // An unsigned request ends here and gets no digest, since the algorithm to digest with is named
  // in the signature part.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  if (!readExplicit(b, 0xA0, &inner)) return 0;
  delete optionalSignature;
  optionalSignature = new OCSPSignature;
  if (!optionalSignature->unwrapASN1(b) || b->getReadPos() != inner || inner != end) return 0;
  // The algorithm becomes known only after the signed bytes have been passed, so the range from s
  // to e is handed over to reach back to them.
  signedobject::digestAsRead(b, digester, digest, s, e, optionalSignature->_getSignatureAlgorithm(), tbsDigest);
  return 1;
}

unsigned char OCSPRequest::unwrapASN1(Buffer* b) { return decode(b, nullptr, false); }
unsigned char OCSPRequest::unwrapASN1AndDigest(Buffer* b) { return decode(b, nullptr, true); }
// The same buffer serves as the source of the bytes and as the digester.
unsigned char OCSPRequest::unwrapASN1(SecureBuffer* b) { return b ? decode(b, b, true) : 0; }

unsigned char OCSPRequest::wrapASN1(SecureBuffer* b) {
  if (!b || !tbsRequest) return 0;
  // An unsigned request (no signature part) is written as it is.
  bool toSign = optionalSignature && !optionalSignature->signature._getSign();
  // A request that already holds a signature value passes a null algorithm and a false toSign,
  // just as an unsigned one does, so no new signature is asked for.
  return signedobject::writeSignedThrough(
      b, this, tbsRequest, toSign ? optionalSignature->_getSignatureAlgorithm() : nullptr, toSign,
      [this](Signature* s) {
        // The callback owns s: it moves the value into the signature part and deletes s. It relies
        // on optionalSignature being present, which holds whenever toSign is true.
        optionalSignature->signature.setSign(s->_getSign(), s->getLength());
        delete s;
      });
}
