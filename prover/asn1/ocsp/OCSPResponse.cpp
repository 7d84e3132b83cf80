/*
 * Builds, reads, writes and verifies OCSP responses. OCSPResponse holds a status and optional
 * ResponseBytes, whose payload is an encoding named by an OID and is not decoded together with the
 * outer layers. For the basic type the payload is a BasicOCSPResponse: a signature over a
 * ResponseData, which lists one SingleResponse per certificate asked about. Objects own their
 * parts, contentLength must count exactly what wrapASN1 writes, and a failed read can leave an
 * object partly filled. BasicOCSPResponse also caches a digest of its signed part, and its setters
 * drop that digest when the data or the algorithm changes.
 */
#include "OCSPResponse.h"

#include "AlgorithmIdentifier.h"
#include "AuthorityKeyIdentifier.h"
#include "Buffer.h"
#include "Certificate.h"
#include "DigestInfo.h"
#include "SecureBuffer.h"
#include "Extension.h"
#include "KeyInfo.h"
#include "Name.h"
#include "OCSPRequest.h"
#include "OID.h"
#include "Signature.h"
#include "SignedObject.h"
#include "X500Time.h"
#include "X509Codec.h"

using namespace x509codec;

namespace {

// The universal tag number of GeneralizedTime; UTCTime, the other form of an X.509 time, has 23.
const unsigned char GENERALIZED_TIME = 24;

// OCSP times are GeneralizedTime: a UTCTime (or null) leaves the member absent.
X500Time* generalizedCopy(const X500Time* t) { return t && t->getFormat() == GENERALIZED_TIME ? t->clone() : nullptr; }

void replaceTime(X500Time** slot, const X500Time* t) {
  // The copy is made first, so t may be the time already in the slot. A time in another format
  // still deletes the old one, so a mandatory member has to be set again before encoding.
  X500Time* c = generalizedCopy(t);
  delete *slot;
  *slot = c;
}

// A GeneralizedTime into a new member.
unsigned char readGeneralized(Buffer* b, X500Time** slot) {
  delete *slot;
  *slot = new X500Time;
  // The X500Time reader may accept other formats, so the format is checked after it. A time of the
  // wrong format fails the read but stays in the slot.
  return (*slot)->unwrapASN1(b) && (*slot)->getFormat() == GENERALIZED_TIME ? 1 : 0;
}

// Size of an element inside an explicit tag: a GeneralizedTime of 17 bytes gives 19. Passing 0xA0
// is right for [1] and [2] as well, because each of these tags takes one byte and the header size
// depends only on the length.
unsigned int explicitLength(Buffer* b, unsigned int inner) { return inner + b->lenASN1Header(0xA0, inner); }

}  // namespace

// ---------------------------------------------------------------- RevokedInfo

RevokedInfo::RevokedInfo() : revocationTime(nullptr), reason(NO_REASON) {}
RevokedInfo::~RevokedInfo() { delete revocationTime; }

RevokedInfo* RevokedInfo::clone() const {
  RevokedInfo* r = new RevokedInfo;
  r->revocationTime = revocationTime ? revocationTime->clone() : nullptr;
  r->reason = reason;
  return r;
}

X500Time* RevokedInfo::getRevocationTime() const { return revocationTime ? revocationTime->clone() : nullptr; }
void RevokedInfo::setRevocationTime(const X500Time* t) { replaceTime(&revocationTime, t); }

// revocationTime must be set before the object is measured or written.
unsigned int RevokedInfo::contentLength(Buffer* b) const {
  unsigned int n = revocationTime->getWrapLength(b);
  // NO_REASON marks an absent reason and is not encoded. A reason that is present takes 3 bytes,
  // such as 0A 01 01, and 5 with its [0] header.
  if (reason != NO_REASON) n += explicitLength(b, b->lenASN1Enum(reason));
  return n;
}

unsigned int RevokedInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }
void RevokedInfo::wrapASN1(Buffer* b) const { wrapASN1(b, 0x30); }

// The tag is a parameter because OCSPCertStatus writes the same content with REVOKED in place of
// 0x30. Both tags take one byte, so getWrapLength fits either form.
void RevokedInfo::wrapASN1(Buffer* b, unsigned char tag) const {
  b->writeASN1Header(tag, contentLength(b));
  revocationTime->wrapASN1(b);
  if (reason != NO_REASON) {
    b->writeASN1Header(0xA0, b->lenASN1Enum(reason));
    b->writeASN1Enum(reason);
  }
}

// Shared by both readers. With anyTime false, as for a plain SEQUENCE, only a GeneralizedTime is
// accepted; with anyTime true, as for the form tagged by the caller, the other time format passes
// too.
unsigned char RevokedInfo::read(Buffer* b, unsigned char tag, bool anyTime) {
  unsigned int end = 0, inner = 0;
  if (!readHeader(b, tag, &end)) return 0;
  delete revocationTime;
  revocationTime = new X500Time;
  if (!revocationTime->unwrapASN1(b)) return 0;
  if (!anyTime && revocationTime->getFormat() != GENERALIZED_TIME) return 0;
  // Reset before the optional part is looked for, so a reused object does not keep an old reason
  // when the input has none.
  reason = NO_REASON;
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  if (!readHeader(b, 0xA0, &inner) || !b->readASN1Enum(&reason)) return 0;
  // The reason must fill its wrapper, and the wrapper must fill the rest of the content.
  return b->getReadPos() == inner && inner == end ? 1 : 0;
}

unsigned char RevokedInfo::unwrapASN1(Buffer* b) { return read(b, 0x30, false); }
unsigned char RevokedInfo::unwrapASN1(Buffer* b, unsigned char tag) { return read(b, tag, true); }

// ---------------------------------------------------------------- OCSPCertStatus

OCSPCertStatus::OCSPCertStatus() : status(UNKNOWN), revoked(nullptr) {}
OCSPCertStatus::~OCSPCertStatus() { delete revoked; }

OCSPCertStatus* OCSPCertStatus::clone() const {
  OCSPCertStatus* s = new OCSPCertStatus;
  s->status = status;
  s->revoked = revoked ? revoked->clone() : nullptr;
  return s;
}

// setGood and setUnknown change only the status. A RevokedInfo from before stays stored, but the
// encoders look at the status first and ignore it.
void OCSPCertStatus::setGood() { status = GOOD; }
void OCSPCertStatus::setUnknown() { status = UNKNOWN; }
void OCSPCertStatus::setRevoked(const RevokedInfo* r) {
  RevokedInfo* c = r ? r->clone() : nullptr;
  delete revoked;
  revoked = c;
  // The status becomes REVOKED even when r is null; the encoders then have nothing to write.
  status = REVOKED;
}
RevokedInfo* OCSPCertStatus::getRevoked() const { return revoked ? revoked->clone() : nullptr; }

// GOOD and UNKNOWN are a NULL under another tag, one tag byte and a zero length byte, hence 2.
// REVOKED without a RevokedInfo counts 0, which agrees with wrapASN1 writing nothing in that case.
unsigned int OCSPCertStatus::getWrapLength(Buffer* b) const {
  if (status == GOOD || status == UNKNOWN) return 2;
  if (status == REVOKED && revoked) return revoked->getWrapLength(b);
  return 0;
}

// The status value is itself the tag byte of the encoding, and unwrapASN1 takes the tag it meets
// as the status. The constants must therefore stay equal to the encoded tags.
void OCSPCertStatus::wrapASN1(Buffer* b) const {
  if (status == GOOD || status == UNKNOWN) {
    b->writeNULL(status);
  } else if (status == REVOKED && revoked) {
    revoked->wrapASN1(b, REVOKED);
  }
}

unsigned char OCSPCertStatus::unwrapASN1(Buffer* b) {
  unsigned char t = 0;
  if (!peekTag(b, &t)) return 0;
  status = t;
  if (t == GOOD || t == UNKNOWN) return b->readNULL(t);
  if (t != REVOKED) return 0;
  // Only the revoked form carries content, so the stored RevokedInfo is replaced on this path
  // alone.
  delete revoked;
  revoked = new RevokedInfo;
  return revoked->unwrapASN1(b, REVOKED);
}

// ---------------------------------------------------------------- SingleResponse

SingleResponse::SingleResponse()
    : certID(nullptr), certStatus(nullptr), thisUpdate(nullptr), nextUpdate(nullptr), extensions(nullptr) {}

SingleResponse::~SingleResponse() {
  delete certID;
  delete certStatus;
  delete thisUpdate;
  delete nextUpdate;
  delete extensions;
}

SingleResponse* SingleResponse::clone() const {
  SingleResponse* s = new SingleResponse;
  s->certID = certID ? certID->clone() : nullptr;
  s->certStatus = certStatus ? certStatus->clone() : nullptr;
  s->thisUpdate = thisUpdate ? thisUpdate->clone() : nullptr;
  s->nextUpdate = nextUpdate ? nextUpdate->clone() : nullptr;
  s->extensions = extensions ? extensions->clone() : nullptr;
  return s;
}

OCSPCertID* SingleResponse::getCertID() const { return certID ? certID->clone() : nullptr; }
void SingleResponse::setCertID(const OCSPCertID* id) {
  OCSPCertID* c = id ? id->clone() : nullptr;
  delete certID;
  certID = c;
}
OCSPCertStatus* SingleResponse::getOCSPCertStatus() const { return certStatus ? certStatus->clone() : nullptr; }
void SingleResponse::setOCSPCertStatus(const OCSPCertStatus* s) {
  OCSPCertStatus* c = s ? s->clone() : nullptr;
  delete certStatus;
  certStatus = c;
}
X500Time* SingleResponse::getThisUpdate() const { return thisUpdate ? thisUpdate->clone() : nullptr; }
void SingleResponse::setThisUpdate(const X500Time* t) { replaceTime(&thisUpdate, t); }
X500Time* SingleResponse::getNextUpdate() const { return nextUpdate ? nextUpdate->clone() : nullptr; }
void SingleResponse::setNextUpdate(const X500Time* t) { replaceTime(&nextUpdate, t); }
ExtensionList* SingleResponse::getSingleExtensions() const { return extensions ? extensions->clone() : nullptr; }
void SingleResponse::setSingleExtensions(const ExtensionList* e) {
  ExtensionList* c = e ? e->clone() : nullptr;
  delete extensions;
  extensions = c;
}

// certID, certStatus and thisUpdate are mandatory and must be set first. setThisUpdate stores
// nothing when it is given a UTCTime, so a successful call to it alone does not prove that the
// time is there.
unsigned int SingleResponse::contentLength(Buffer* b) const {
  unsigned int n = certID->getWrapLength(b) + certStatus->getWrapLength(b) + thisUpdate->getWrapLength(b);
  if (nextUpdate) n += explicitLength(b, nextUpdate->getWrapLength(b));
  if (extensions) n += explicitLength(b, extensions->getWrapLength(b));
  return n;
}

unsigned int SingleResponse::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void SingleResponse::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  certID->wrapASN1(b);
  certStatus->wrapASN1(b);
  thisUpdate->wrapASN1(b);
  // nextUpdate goes under [0] and the extensions under [1]. These tags let a reader tell which of
  // the two optional parts is present.
  if (nextUpdate) {
    b->writeASN1Header(0xA0, nextUpdate->getWrapLength(b));
    nextUpdate->wrapASN1(b);
  }
  if (extensions) {
    b->writeASN1Header(0xA1, extensions->getWrapLength(b));
    extensions->wrapASN1(b);
  }
}

unsigned char SingleResponse::unwrapASN1(Buffer* b) {
  unsigned int end = 0, inner = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete certID;
  certID = new OCSPCertID;
  if (!certID->unwrapASN1(b)) return 0;
  delete certStatus;
  certStatus = new OCSPCertStatus;
  if (!certStatus->unwrapASN1(b)) return 0;
  // thisUpdate has no outer tag and must be a GeneralizedTime.
  if (!readGeneralized(b, &thisUpdate)) return 0;
  // Both remaining parts are optional, so the response may end after thisUpdate, after nextUpdate
  // or after the extensions.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  unsigned char t = 0;
  if (!peekTag(b, &t)) return 0;
  if (t == 0xA0) {
    // inner is the end of the [0] wrapper, and the time has to fill it exactly.
    if (!readHeader(b, 0xA0, &inner) || !readGeneralized(b, &nextUpdate) || b->getReadPos() != inner) return 0;
    if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  }
  // Reached when the tag was not 0xA0 or when bytes are left after nextUpdate. In both cases only
  // the extensions may follow.
  if (!readHeader(b, 0xA1, &inner)) return 0;
  delete extensions;
  extensions = new ExtensionList;
  return extensions->unwrapASN1(b) && b->getReadPos() == inner && inner == end ? 1 : 0;
}

// ---------------------------------------------------------------- SingleResponseList

using Singles = List<SingleResponse>;

// Like RequestList, this class keeps only the Vector and leaves storage and coding to the List
// template, with 0x30 as the tag of the SEQUENCE OF.
SingleResponseList::SingleResponseList() {}
SingleResponseList::SingleResponseList(const SingleResponse* r) { Singles::add(items, r); }
SingleResponseList::~SingleResponseList() { Singles::clear(items); }
SingleResponseList* SingleResponseList::clone() const {
  SingleResponseList* l = new SingleResponseList;
  Singles::copy(items, l->items);
  return l;
}
void SingleResponseList::addSingleResponse(const SingleResponse* r) { Singles::add(items, r); }
SingleResponse* SingleResponseList::getSingleResponse(int i) const { return Singles::get(items, i); }
SingleResponse* SingleResponseList::_getSingleResponse(int i) const { return Singles::at(items, i); }
unsigned int SingleResponseList::getWrapLength(Buffer* b) const { return Singles::length(items, b); }
void SingleResponseList::wrapASN1(Buffer* b) const { Singles::write(items, 0x30, b); }
unsigned char SingleResponseList::unwrapASN1(Buffer* b) { return Singles::read(items, 0x30, b); }

// ---------------------------------------------------------------- ResponderID

ResponderID::ResponderID() : byName(nullptr), byKey(nullptr), keyHashLen(0) {}

ResponderID::~ResponderID() {
  delete byName;
  delete[] byKey;
}

ResponderID* ResponderID::clone() const {
  ResponderID* r = new ResponderID;
  r->byName = byName ? byName->clone() : nullptr;
  r->byKey = copyBytes(byKey, keyHashLen);
  // The hash is a bare array, so its length has to travel with it.
  r->keyHashLen = keyHashLen;
  return r;
}

// The identifier is a choice between a name and a key hash, so setting one clears the other. A
// null name leaves both empty.
void ResponderID::setByName(const Name* n) {
  Name* c = n ? n->clone() : nullptr;
  delete byName;
  byName = c;
  delete[] byKey;
  byKey = nullptr;
  keyHashLen = 0;
}
Name* ResponderID::getByName() const { return byName ? byName->clone() : nullptr; }
void ResponderID::setByKey(const unsigned char* hash, unsigned int len) {
  unsigned char* c = copyBytes(hash, len);
  delete[] byKey;
  byKey = c;
  // A null hash counts as length 0 whatever len says, so the length does not promise bytes that
  // are not there.
  keyHashLen = hash ? len : 0;
  delete byName;
  byName = nullptr;
}
unsigned char* ResponderID::getByKey() const { return copyBytes(byKey, keyHashLen); }

// A name takes precedence; without one the key hash is measured. A 20-byte hash is 22 bytes as an
// OCTET STRING and 24 with the [2] header that getWrapLength adds.
unsigned int ResponderID::contentLength(Buffer* b) const {
  return byName ? byName->getWrapLength(b) : b->lenASN1(byKey, keyHashLen);
}

// The choice has no SEQUENCE of its own: the explicit [1] or [2] header is its outermost element.
unsigned int ResponderID::getWrapLength(Buffer* b) const { return explicitLength(b, contentLength(b)); }

void ResponderID::wrapASN1(Buffer* b) const {
  if (byName) {
    b->writeASN1Header(0xA1, contentLength(b));
    byName->wrapASN1(b);
  } else {
    b->writeASN1Header(0xA2, contentLength(b));
    b->writeASN1(byKey, keyHashLen);
  }
}

unsigned char ResponderID::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  unsigned char t = 0;
  // This overload reports the tag it finds instead of demanding one, because the tag tells which
  // form of the choice follows.
  if (!readHeader(b, &t, &end)) return 0;
  // Both forms are cleared before either is read, so the object cannot end up with a name and a
  // key hash together.
  delete byName;
  byName = nullptr;
  delete[] byKey;
  byKey = nullptr;
  keyHashLen = 0;
  if (t == 0xA1) {
    byName = new Name;
    return byName->unwrapASN1(b) && b->getReadPos() == end ? 1 : 0;
  }
  return b->readASN1(&byKey, &keyHashLen) && b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- ResponseData

ResponseData::ResponseData()
    : version(0), responderID(nullptr), producedAt(nullptr), responses(nullptr), extensions(nullptr), explicitVersion(0) {}

ResponseData::~ResponseData() {
  delete responderID;
  delete producedAt;
  delete responses;
  delete extensions;
}

ResponseData* ResponseData::clone() const {
  ResponseData* r = new ResponseData;
  r->version = version;
  r->responderID = responderID ? responderID->clone() : nullptr;
  r->producedAt = producedAt ? producedAt->clone() : nullptr;
  r->responses = responses ? responses->clone() : nullptr;
  r->extensions = extensions ? extensions->clone() : nullptr;
  // The flag goes along so that the clone writes an explicit version 0 just as the source does.
  r->explicitVersion = explicitVersion;
  return r;
}

ResponderID* ResponseData::getResponderID() const { return responderID ? responderID->clone() : nullptr; }
void ResponseData::setResponderID(const ResponderID* r) {
  ResponderID* c = r ? r->clone() : nullptr;
  delete responderID;
  responderID = c;
}
X500Time* ResponseData::getProducedAt() const { return producedAt ? producedAt->clone() : nullptr; }
void ResponseData::setProducedAt(const X500Time* t) { replaceTime(&producedAt, t); }
SingleResponseList* ResponseData::getResponses() const { return responses ? responses->clone() : nullptr; }
void ResponseData::setResponses(const SingleResponseList* l) {
  SingleResponseList* c = l ? l->clone() : nullptr;
  delete responses;
  responses = c;
}
ExtensionList* ResponseData::getResponseExtensions() const { return extensions ? extensions->clone() : nullptr; }
void ResponseData::setResponseExtensions(const ExtensionList* e) {
  ExtensionList* c = e ? e->clone() : nullptr;
  delete extensions;
  extensions = c;
}

unsigned int ResponseData::contentLength(Buffer* b) const {
  unsigned int n = 0;
  // Version 0 is the default and is written only if the input spelled it out. wrapASN1 repeats
  // this test, and the header length would be wrong if the two differed.
  if (version != 0 || explicitVersion) n += explicitLength(b, b->lenASN1(version));
  // These three parts are mandatory and must be set before measuring or writing. setProducedAt
  // stores nothing when it is given a UTCTime.
  n += responderID->getWrapLength(b) + producedAt->getWrapLength(b) + responses->getWrapLength(b);
  if (extensions) n += explicitLength(b, extensions->getWrapLength(b));
  return n;
}

unsigned int ResponseData::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void ResponseData::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (version != 0 || explicitVersion) {
    b->writeASN1Header(0xA0, b->lenASN1(version));
    b->writeASN1(version);
  }
  responderID->wrapASN1(b);
  producedAt->wrapASN1(b);
  responses->wrapASN1(b);
  // The extensions are under [1] here, while TBSRequest has them under [2].
  if (extensions) {
    b->writeASN1Header(0xA1, extensions->getWrapLength(b));
    extensions->wrapASN1(b);
  }
}

unsigned char ResponseData::unwrapASN1(Buffer* b) {
  unsigned int end = 0, inner = 0;
  unsigned char t = 0;
  // The first tag is only peeked at: 0xA0 means that a version is present, and otherwise the
  // responder identifier starts here.
  if (!readHeader(b, 0x30, &end) || !peekTag(b, &t)) return 0;
  if (t == 0xA0) {
    if (!readHeader(b, 0xA0, &inner) || !b->readASN1(&version) || b->getReadPos() != inner) return 0;
    // A version other than 0 is written in any case, so the flag matters only for an explicit 0.
    // It makes a new encoding keep the bytes A0 03 02 01 00, without which that encoding would no
    // longer match the signed one.
    if (version == 0) explicitVersion = 0xFF;
  }
  delete responderID;
  responderID = new ResponderID;
  if (!responderID->unwrapASN1(b)) return 0;
  // producedAt has no outer tag, and a UTCTime in its place fails the read.
  if (!readGeneralized(b, &producedAt)) return 0;
  delete responses;
  responses = new SingleResponseList;
  if (!responses->unwrapASN1(b)) return 0;
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  // Only the extensions may follow the list of responses.
  if (!readHeader(b, 0xA1, &inner)) return 0;
  delete extensions;
  extensions = new ExtensionList;
  return extensions->unwrapASN1(b) && b->getReadPos() == inner && inner == end ? 1 : 0;
}

// ---------------------------------------------------------------- BasicOCSPResponse

BasicOCSPResponse::BasicOCSPResponse()
    : tbs(nullptr), signatureAlgorithm(nullptr), sign(nullptr), signLen(0), certs(nullptr), tbsDigest(nullptr) {}

BasicOCSPResponse::~BasicOCSPResponse() {
  delete tbs;
  delete signatureAlgorithm;
  delete[] sign;
  delete certs;
  delete tbsDigest;
}

BasicOCSPResponse* BasicOCSPResponse::clone() const {
  BasicOCSPResponse* r = new BasicOCSPResponse;
  r->tbs = tbs ? tbs->clone() : nullptr;
  r->signatureAlgorithm = signatureAlgorithm ? signatureAlgorithm->clone() : nullptr;
  r->sign = copyBytes(sign, signLen);
  r->signLen = signLen;
  r->certs = certs ? certs->clone() : nullptr;
  // The clone has equal signed data and an equal algorithm, so the cached digest stays right for
  // it.
  r->tbsDigest = tbsDigest ? tbsDigest->clone() : nullptr;
  return r;
}

// Called by the setters of the response data and of the algorithm, since the digest depends on
// both. setSign and setCerts leave it alone, because neither the signature value nor the
// certificates are part of what is digested.
void BasicOCSPResponse::dropDigest() {
  delete tbsDigest;
  tbsDigest = nullptr;
}

ResponseData* BasicOCSPResponse::getTbsResponseData() const { return tbs ? tbs->clone() : nullptr; }
void BasicOCSPResponse::setTbsResponseData(const ResponseData* r) {
  ResponseData* c = r ? r->clone() : nullptr;
  delete tbs;
  tbs = c;
  dropDigest();
}
AlgorithmIdentifier* BasicOCSPResponse::getSignatureAlgorithm() const {
  return signatureAlgorithm ? signatureAlgorithm->clone() : nullptr;
}
void BasicOCSPResponse::setSignatureAlgorithm(const AlgorithmIdentifier* a) {
  AlgorithmIdentifier* c = a ? a->clone() : nullptr;
  delete signatureAlgorithm;
  signatureAlgorithm = c;
  dropDigest();
}
void BasicOCSPResponse::setSignatureAlgorithm(const char* oid) {
  delete signatureAlgorithm;
  signatureAlgorithm = oid ? new AlgorithmIdentifier(oid) : nullptr;
  dropDigest();
}
// A signature value that is present makes wrapASN1(SecureBuffer*) keep it and not sign again.
// Replacing tbs or the algorithm does not clear it, so a new value has to be set after such a
// change.
void BasicOCSPResponse::setSign(const unsigned char* s, unsigned int len) {
  unsigned char* c = copyBytes(s, len);
  delete[] sign;
  sign = c;
  signLen = s ? len : 0;
}
unsigned char* BasicOCSPResponse::getSign() const { return copyBytes(sign, signLen); }
CertList* BasicOCSPResponse::getCerts() const { return certs ? certs->clone() : nullptr; }
void BasicOCSPResponse::setCerts(const CertList* c) {
  CertList* copy = c ? c->clone() : nullptr;
  delete certs;
  certs = copy;
}

// tbs and signatureAlgorithm must be set for this method and for wrapASN1(Buffer*); the
// SecureBuffer overload tests for both itself. signLen counts bytes, and the BIT STRING adds one
// for its count of unused bits.
unsigned int BasicOCSPResponse::contentLength(Buffer* b) const {
  unsigned int n = tbs->getWrapLength(b) + signatureAlgorithm->getWrapLength(b) + b->lenASN1BitString(signLen);
  if (certs) n += explicitLength(b, certs->getWrapLength(b));
  return n;
}

unsigned int BasicOCSPResponse::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void BasicOCSPResponse::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  tbs->wrapASN1(b);
  signatureAlgorithm->wrapASN1(b);
  // The 0 says that all bits of the last byte belong to the signature.
  b->writeASN1BitString(sign, signLen, 0);
  if (certs) {
    b->writeASN1Header(0xA0, certs->getWrapLength(b));
    certs->wrapASN1(b);
  }
}

// Works like OCSPRequest::decode, except that the algorithm and the signature value are direct
// elements here and not inside a [0] wrapper.
unsigned char BasicOCSPResponse::decode(Buffer* b, SecureBuffer* digester, bool digest) {
  unsigned int end = 0, inner = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  // The range from s to e covers the ResponseData with its header but without the outer one, which
  // is the part the responder signed.
  unsigned int s = b->getReadPos();
  delete tbs;
  tbs = new ResponseData;
  if (!tbs->unwrapASN1(b)) return 0;
  unsigned int e = b->getReadPos();
  delete signatureAlgorithm;
  signatureAlgorithm = new AlgorithmIdentifier;
  if (!signatureAlgorithm->unwrapASN1(b)) return 0;
  delete[] sign;
  // Set to null so that a failed read below does not leave a freed pointer for the destructor.
  sign = nullptr;
  unsigned char unused = 0;
  if (!b->readASN1BitString(&sign, &signLen, &unused)) return 0;
  // Without certificates the response has no digest of its signed part as
  // read; checkSignature then encodes the ResponseData anew.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  if (!readHeader(b, 0xA0, &inner)) return 0;
  delete certs;
  certs = new CertList;
  if (!certs->unwrapASN1(b) || b->getReadPos() != inner || inner != end) return 0;
  // Runs only after the whole structure has been read and its ends have matched, so a response
  // that fails to parse gets no new digest.
  signedobject::digestAsRead(b, digester, digest, s, e, signatureAlgorithm, tbsDigest);
  return 1;
}

unsigned char BasicOCSPResponse::unwrapASN1(Buffer* b) { return decode(b, nullptr, false); }
// The plain buffer has no device, so the digester is null although a digest is wanted.
unsigned char BasicOCSPResponse::unwrapASN1AndDigest(Buffer* b) { return decode(b, nullptr, true); }
unsigned char BasicOCSPResponse::unwrapASN1(SecureBuffer* b) { return b ? decode(b, b, true) : 0; }

unsigned char BasicOCSPResponse::wrapASN1(SecureBuffer* b) {
  if (!b || !tbs || !signatureAlgorithm) return 0;
  // The fifth argument asks for a new signature only while none is stored. The algorithm is passed
  // in either case, unlike in OCSPRequest, where an unsigned form exists.
  return signedobject::writeSignedThrough(b, this, tbs, signatureAlgorithm, !sign, [this](Signature* s) {
    // The callback owns the Signature: the bytes are copied into sign by setSign, and only then is
    // the object deleted.
    setSign(s->_getSign(), s->getLength());
    delete s;
  });
}

unsigned char BasicOCSPResponse::checkSignature(CryptoDevice* device, const KeyInfo* responderKey) {
  // A missing part gives 0 before the device is used, so 0 does not always mean that a signature
  // was compared and found wrong.
  if (!device || !responderKey || !tbs || !signatureAlgorithm || !sign) return 0;
  Signature value(sign, signLen);
  // The cached digest is passed along. When there is none, the check rests on a new encoding of
  // the ResponseData, which must then equal the bytes that were signed.
  return signedobject::verifyCached(device, tbs, signatureAlgorithm, &value, tbsDigest, responderKey);
}

// The const variant takes no digest from the cache: it checks the signature over an encoding of
// tbs as the object holds it now, not over the bytes it was read from.
unsigned char BasicOCSPResponse::checkSignature1(CryptoDevice* device, const KeyInfo* responderKey) const {
  if (!device || !responderKey || !tbs || !signatureAlgorithm || !sign) return 0;
  Signature value(sign, signLen);
  return signedobject::verifyEncoding(device, tbs, signatureAlgorithm, &value, responderKey);
}

// ---------------------------------------------------------------- ResponseBytes

const char* const ResponseBytes::BASIC = "1.3.6.1.5.5.7.48.1.1";

ResponseBytes::ResponseBytes() : responseType(nullptr), response(nullptr), responseLen(0) {}

ResponseBytes::~ResponseBytes() {
  delete responseType;
  delete[] response;
}

ResponseBytes* ResponseBytes::clone() const {
  ResponseBytes* r = new ResponseBytes;
  r->responseType = responseType ? responseType->clone() : nullptr;
  r->response = copyBytes(response, responseLen);
  // The payload is a bare array, so the length must be copied with it.
  r->responseLen = responseLen;
  return r;
}

void ResponseBytes::setResponseType(const char* oid) {
  delete responseType;
  responseType = oid ? new OID(oid) : nullptr;
}
char* ResponseBytes::getResponseType() const { return responseType ? responseType->getValue() : nullptr; }
unsigned char ResponseBytes::isEqual(const char* oid) const {
  // A missing type or a null oid counts as not equal.
  return responseType && oid && responseType->isEqual(oid) ? 1 : 0;
}
// Takes a finished encoding, such as that of a BasicOCSPResponse, as plain bytes. It is not
// checked against the response type, so the caller must set the two to match.
void ResponseBytes::setResponse(const unsigned char* bytes, unsigned int len) {
  unsigned char* c = copyBytes(bytes, len);
  delete[] response;
  response = c;
  responseLen = bytes ? len : 0;
}
unsigned char* ResponseBytes::getResponse() const { return copyBytes(response, responseLen); }

unsigned int ResponseBytes::contentLength(Buffer* b) const {
  // The payload is nested as an OCTET STRING: 1000 bytes of it need the 4-byte header 04 82 03 E8
  // and count 1004.
  return b->lenASN1(responseType) + b->lenASN1(response, responseLen);
}

unsigned int ResponseBytes::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void ResponseBytes::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(responseType);
  b->writeASN1(response, responseLen);
}

unsigned char ResponseBytes::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete responseType;
  responseType = new OID;
  // The type comes first, and the payload behind it can be read without knowing that type.
  if (!b->readASN1(responseType)) return 0;
  delete[] response;
  response = nullptr;
  // The payload stays undecoded. A caller tests the type with isEqual and then decodes the result
  // of getResponse with the matching class.
  if (!b->readASN1(&response, &responseLen)) return 0;
  return b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- OCSPResponse

OCSPResponse::OCSPResponse() : status(0), responseBytes(nullptr) {}
OCSPResponse::~OCSPResponse() { delete responseBytes; }

OCSPResponse* OCSPResponse::clone() const {
  OCSPResponse* r = new OCSPResponse;
  r->status = status;
  r->responseBytes = responseBytes ? responseBytes->clone() : nullptr;
  return r;
}

ResponseBytes* OCSPResponse::getResponseBytes() const { return responseBytes ? responseBytes->clone() : nullptr; }
void OCSPResponse::setResponseBytes(const ResponseBytes* r) {
  ResponseBytes* c = r ? r->clone() : nullptr;
  delete responseBytes;
  responseBytes = c;
}

unsigned int OCSPResponse::contentLength(Buffer* b) const {
  // Only the low byte of status is encoded. wrapASN1 makes the same cast, so the length and the
  // content agree.
  unsigned int n = b->lenASN1Enum(static_cast<unsigned char>(status));
  if (responseBytes) n += explicitLength(b, responseBytes->getWrapLength(b));
  return n;
}

unsigned int OCSPResponse::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

// A response without responseBytes is complete, as for an error status: status 6 alone gives 30 03
// 0A 01 06.
void OCSPResponse::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1Enum(static_cast<unsigned char>(status));
  if (responseBytes) {
    b->writeASN1Header(0xA0, responseBytes->getWrapLength(b));
    responseBytes->wrapASN1(b);
  }
}

unsigned char OCSPResponse::unwrapASN1(Buffer* b) {
  unsigned int end = 0, inner = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  unsigned char v = 0;
  if (!b->readASN1Enum(&v)) return 0;
  // Replaces only the low byte of status. The constructor sets it to 0, so in a new object the
  // result is v itself.
  status = static_cast<int>((static_cast<unsigned int>(status) & ~0xFFu) | v);
  // The response bytes are optional here whatever the status is. Whether a successful status comes
  // with them is left to the caller to test.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  if (!readHeader(b, 0xA0, &inner)) return 0;
  delete responseBytes;
  responseBytes = new ResponseBytes;
  // The inner structure must fill its [0] wrapper and the wrapper must fill the SEQUENCE.
  return responseBytes->unwrapASN1(b) && b->getReadPos() == inner && inner == end ? 1 : 0;
}

// ---------------------------------------------------------------- CrlID

CrlID::CrlID() : url(nullptr), time(nullptr) {}

CrlID::~CrlID() {
  delete[] url;
  delete time;
}

CrlID* CrlID::clone() const {
  CrlID* c = new CrlID;
  c->url = copyText(url);
  c->number = number;
  c->time = time ? time->clone() : nullptr;
  return c;
}

void CrlID::setCrlUrl(const char* u) {
  char* c = copyText(u);
  delete[] url;
  url = c;
}
char* CrlID::getCrlUrl() const { return copyText(url); }
char* CrlID::printCrlNum(int base) const { return number.toString(base); }
// Goes through replaceTime, so a UTCTime clears the stored time and the element is then left out.
void CrlID::setCrlTime(const X500Time* t) { replaceTime(&time, t); }
X500Time* CrlID::getCrlTime() const { return time ? time->clone() : nullptr; }

// Each element is optional and adds its size only when present, so an empty identifier has content
// length 0 and encodes as 30 00.
unsigned int CrlID::contentLength(Buffer* b) const {
  unsigned int n = 0;
  if (url) n += explicitLength(b, b->lenASN1(url));
  // A number of 0 stands for an absent one and is left out; wrapASN1 makes the same test.
  if (!number.isZero()) n += explicitLength(b, number.lenASN1(b));
  if (time) n += explicitLength(b, time->getWrapLength(b));
  return n;
}

unsigned int CrlID::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void CrlID::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  // The url, the number and the time go under [0], [1] and [2] in this order, which unwrapASN1
  // relies on.
  if (url) {
    b->writeASN1Header(0xA0, b->lenASN1(url));
    b->writeASN1(url);
  }
  if (!number.isZero()) {
    b->writeASN1Header(0xA1, number.lenASN1(b));
    number.writeASN1(b);
  }
  if (time) {
    b->writeASN1Header(0xA2, time->getWrapLength(b));
    time->wrapASN1(b);
  }
}

unsigned char CrlID::unwrapASN1(Buffer* b) {
  unsigned int end = 0, inner = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  unsigned char t = 0;
  // Every element is optional: the identifier may end after any of them.
  if (b->getReadPos() < end && peekTag(b, &t) && t == 0xA0) {
    delete[] url;
    // Set to null before the read, so a failure does not leave a freed pointer behind.
    url = nullptr;
    if (!readHeader(b, 0xA0, &inner) || !b->readASN1(&url) || b->getReadPos() != inner) return 0;
  }
  // t may still hold the tag of the url, so the next one is peeked at again. The position is
  // tested first, because at end a peek would look at data behind this identifier.
  if (b->getReadPos() < end && peekTag(b, &t) && t == 0xA1) {
    if (!readHeader(b, 0xA1, &inner) || !number.readASN1(b) || b->getReadPos() != inner) return 0;
  }
  // No peek is needed for the last element: whatever is left has to be the time, and another tag
  // fails in readHeader.
  if (b->getReadPos() < end) {
    if (!readHeader(b, 0xA2, &inner) || !readGeneralized(b, &time) || b->getReadPos() != inner) return 0;
  }
  // Also catches an element that ran past end, which the tests above would only skip over.
  return b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- ServiceLocator

ServiceLocator::ServiceLocator() : issuer(nullptr), locator(nullptr) {}

ServiceLocator::~ServiceLocator() {
  delete issuer;
  delete locator;
}

ServiceLocator* ServiceLocator::clone() const {
  ServiceLocator* s = new ServiceLocator;
  s->issuer = issuer ? issuer->clone() : nullptr;
  s->locator = locator ? locator->clone() : nullptr;
  return s;
}

Name* ServiceLocator::getIssuer() const { return issuer ? issuer->clone() : nullptr; }
void ServiceLocator::setIssuer(const Name* n) {
  Name* c = n ? n->clone() : nullptr;
  delete issuer;
  issuer = c;
}
AuthorityInfoAccessSyntax* ServiceLocator::getLocator() const { return locator ? locator->clone() : nullptr; }
void ServiceLocator::setLocator(const AuthorityInfoAccessSyntax* l) {
  AuthorityInfoAccessSyntax* c = l ? l->clone() : nullptr;
  delete locator;
  locator = c;
}

// The issuer must be set; the locator is optional. The locator has no explicit tag, so its own
// length is added without a further header: 40 bytes of issuer and 30 of locator give 70.
unsigned int ServiceLocator::contentLength(Buffer* b) const {
  return issuer->getWrapLength(b) + (locator ? locator->getWrapLength(b) : 0);
}

unsigned int ServiceLocator::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void ServiceLocator::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  issuer->wrapASN1(b);
  // Written in its own encoding, directly after the issuer.
  if (locator) locator->wrapASN1(b);
}

unsigned char ServiceLocator::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete issuer;
  issuer = new Name;
  if (!issuer->unwrapASN1(b)) return 0;
  // With no tag to announce the locator, bytes left before end are what shows that it is present.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  delete locator;
  locator = new AuthorityInfoAccessSyntax;
  // The locator must end where the SEQUENCE does, since nothing may follow it.
  return locator->unwrapASN1(b) && b->getReadPos() == end ? 1 : 0;
}
