/*
 * Encodes and decodes the signed content of a time stamp in two layouts that share one template
 * and differ in policy type, accuracy type and the rule for the nonce. On the way in, the token
 * hands out raw bytes; loaded into a Buffer, they are decoded by unwrapASN1 as a separate step. On
 * the way out, contentLength adds up the fields and wrapASN1 writes them, because a DER header
 * states the length before the content. Both must test the same conditions, or the header
 * announces a wrong length. Objects own the parts behind their pointers and delete them.
 */
#include "TSTInfo.h"

#include <type_traits>

#include "Buffer.h"
#include "CertificatePolicies.h"
#include "DerVector.h"
#include "Extension.h"
#include "GeneralName.h"
#include "OID.h"
#include "SignedData.h"
#include "TimeStampReq.h"
#include "X500Time.h"

// ------------------------------------------------------------------ TimeStampToken

SignedData* TimeStampToken::_getSignedData() const { return dynamic_cast<SignedData*>(_getContent()); }

const unsigned char* TimeStampToken::_getTSTInfoBytes(unsigned int* len) const {
  *len = 0;
  CMSSignedData* sd = dynamic_cast<CMSSignedData*>(_getContent());
  // A cast of null or of another content type gives null, so both cases end here, with the length
  // already set to 0.
  if (!sd || !sd->_getEncapContentInfo()) return nullptr;
  *len = sd->_getEncapContentInfo()->getEContentLength();
  return sd->_getEncapContentInfo()->_getEContent();
}

// ------------------------------------------------------------------ Accuracy

Accuracy* Accuracy::clone() const { return new Accuracy(*this); }

unsigned int Accuracy::contentLength(Buffer* b) const {
  unsigned int n = 0;
  // Absent is -1 for seconds but 0 for the fractions, because zero seconds is a value of its own
  // while a fraction of 0 adds nothing. Seconds 1, millis 500 and micros 0 give two elements: the
  // INTEGER and the one tagged 0x80.
  if (seconds != -1) n += b->lenASN1(seconds);
  if (millis != 0) n += b->lenASN1(millis, 0x80);
  if (micros != 0) n += b->lenASN1(micros, 0x81);
  return n;
}

unsigned int Accuracy::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void Accuracy::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (seconds != -1) b->writeASN1(seconds);
  if (millis != 0) b->writeASN1(millis, 0x80);
  if (micros != 0) b->writeASN1(micros, 0x81);
}

unsigned char Accuracy::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  // All three fields are optional but their order is fixed. next keeps the place reached in ORDER
  // from one round to the next, so 0x80 followed by 0x02 is refused.
  static const unsigned char ORDER[] = {0x02, 0x80, 0x81};
  int next = 0;
  while (b->getReadPos() < end) {
    unsigned char t = 0;
    if (!cmscodec::peekTag(b, &t) || !cmscodec::takeInOrder(ORDER, 3, &next, t)) return 0;
    if (t == 0x02 ? !b->readASN1(&seconds) : !b->readASN1(t == 0x80 ? &millis : &micros, t)) return 0;
  }
  // An element that runs past the end of the SEQUENCE also stops the loop; this test turns it
  // down.
  return b->getReadPos() == end ? 1 : 0;
}

AccuracyDraft09* AccuracyDraft09::clone() const { return new AccuracyDraft09(*this); }

// Seconds count even when 0, and so does a fraction of 0, as -1 alone means absent. Millis 0 is
// written here, while Accuracy would leave it out.
unsigned int AccuracyDraft09::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1(seconds);
  if (millis != -1) n += b->lenASN1(millis, 0xA0);
  if (micros != -1) n += b->lenASN1(micros, 0xA1);
  return n;
}

unsigned int AccuracyDraft09::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void AccuracyDraft09::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(seconds);
  if (millis != -1) b->writeASN1(millis, 0xA0);
  if (micros != -1) b->writeASN1(micros, 0xA1);
}

unsigned char AccuracyDraft09::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  if (!b->readASN1(&seconds)) return 0;
  unsigned char t = 0;
  // t holds the tag of the next unread element. With [1] alone the first peek already gives 0xA1
  // and the [0] branch is passed over. After [0] the tag is peeked again, or the second test would
  // still see 0xA0.
  if (b->getReadPos() < end) {
    if (!cmscodec::peekTag(b, &t)) return 0;
    if (t == 0xA0) {
      if (!b->readASN1(&millis, 0xA0)) return 0;
      if (b->getReadPos() < end && !cmscodec::peekTag(b, &t)) return 0;
    }
    if (b->getReadPos() < end) {
      if (t != 0xA1 || !b->readASN1(&micros, 0xA1)) return 0;
    }
  }
  return b->getReadPos() == end ? 1 : 0;
}

// ------------------------------------------------------------------ the two layouts

namespace {

using dervec::cloneOf;
using dervec::replace;

// These overloads let the template call one name for both policy types; the pointer type picks the
// function. Another policy type needs its own three, declared before the template code that calls
// them.
unsigned int policyLength(Buffer* b, const OID* p) { return b->lenASN1(p); }
unsigned int policyLength(Buffer* b, const PolicyInformation* p) { return p->getWrapLength(b); }
void writePolicy(Buffer* b, const OID* p) { b->writeASN1(p); }
void writePolicy(Buffer* b, const PolicyInformation* p) { p->wrapASN1(b); }
// The tag is tested before the value is read, so a policy that is a SEQUENCE (0x30) stops here and
// never reaches the OID reader.
unsigned char readPolicy(Buffer* b, OID* p) {
  unsigned char t = 0;
  return cmscodec::peekTag(b, &t) && t == 0x06 && b->readASN1(p) ? 1 : 0;
}
unsigned char readPolicy(Buffer* b, PolicyInformation* p) {
  unsigned char t = 0;
  return cmscodec::peekTag(b, &t) && t == 0x30 && p->unwrapASN1(b) ? 1 : 0;
}

}  // namespace

template <class Policy, class Acc>
TSTInfoFields<Policy, Acc>::TSTInfoFields(int v)
    : version(v),
      policy(nullptr),
      messageImprint(nullptr),
      serial(0UL),
      genTime(nullptr),
      accuracy(nullptr),
      ordering(0),
      nonce(0UL),
      tsa(nullptr),
      extensions(nullptr),
      nonceFlag(0) {}

template <class Policy, class Acc>
TSTInfoFields<Policy, Acc>::~TSTInfoFields() {
  delete policy;
  delete messageImprint;
  delete genTime;
  delete accuracy;
  delete tsa;
  delete extensions;
}

// c must be newly made: its pointers are overwritten, not released. The owned parts go through
// cloneOf because both destructors delete them, and a shared part would be freed twice.
template <class Policy, class Acc>
void TSTInfoFields<Policy, Acc>::copyInto(TSTInfoFields* c) const {
  c->version = version;
  c->policy = cloneOf(policy);
  c->messageImprint = cloneOf(messageImprint);
  c->serial = serial;
  c->genTime = cloneOf(genTime);
  c->accuracy = cloneOf(accuracy);
  c->ordering = ordering;
  c->nonce = nonce;
  c->tsa = cloneOf(tsa);
  c->extensions = cloneOf(extensions);
  c->nonceFlag = nonceFlag;
}

template <class Policy, class Acc>
void TSTInfoFields<Policy, Acc>::setMessageImprint(const MessageImprint* m) {
  replace(messageImprint, m);
}
template <class Policy, class Acc>
MessageImprint* TSTInfoFields<Policy, Acc>::getMessageImprint() const {
  return cloneOf(messageImprint);
}
template <class Policy, class Acc>
char* TSTInfoFields<Policy, Acc>::printSerial(int radix) const {
  return serial.toString(radix);
}
template <class Policy, class Acc>
void TSTInfoFields<Policy, Acc>::setGenTime(const X500Time* t) {
  replace(genTime, t);
}
template <class Policy, class Acc>
X500Time* TSTInfoFields<Policy, Acc>::getGenTime() const {
  return cloneOf(genTime);
}
template <class Policy, class Acc>
void TSTInfoFields<Policy, Acc>::setAccuracy(const Acc* a) {
  replace(accuracy, a);
}
template <class Policy, class Acc>
Acc* TSTInfoFields<Policy, Acc>::getAccuracy() const {
  return cloneOf(accuracy);
}
template <class Policy, class Acc>
char* TSTInfoFields<Policy, Acc>::printNonce(int radix) const {
  return nonce.toString(radix);
}
template <class Policy, class Acc>
void TSTInfoFields<Policy, Acc>::setTSA(const GeneralName* g) {
  replace(tsa, g);
}
template <class Policy, class Acc>
GeneralName* TSTInfoFields<Policy, Acc>::getTSA() const {
  return cloneOf(tsa);
}
template <class Policy, class Acc>
void TSTInfoFields<Policy, Acc>::setExtensions(const ExtensionList* e) {
  replace(extensions, e);
}
template <class Policy, class Acc>
ExtensionList* TSTInfoFields<Policy, Acc>::getExtensions() const {
  return cloneOf(extensions);
}

// A nonce of 0 shows the difference: set on a TSTInfo it is written, while in the draft layout it
// cannot be told from no nonce and is left out.
template <class Policy, class Acc>
bool TSTInfoFields<Policy, Acc>::nonceWritten() const {
  if (std::is_same<Policy, OID>::value) return nonceFlag != 0;
  return !nonce.isZero();
}

// A missing policy, imprint or genTime is skipped without an error, although unwrapASN1 demands
// all three, so they must be set before encoding.
template <class Policy, class Acc>
unsigned int TSTInfoFields<Policy, Acc>::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1(version);
  if (policy) n += policyLength(b, policy);
  if (messageImprint) n += messageImprint->getWrapLength(b);
  n += serial.lenASN1(b);
  if (genTime) n += genTime->getWrapLength(b);
  if (accuracy) n += accuracy->getWrapLength(b);
  // FALSE is the default of this field and DER leaves defaults out, so 0 is not written.
  if (ordering) n += b->lenBoolean();
  if (nonceWritten()) n += nonce.lenASN1(b);
  // The name keeps its own tag inside the [0] wrapper, so its length and the wrapper's header both
  // count: a name of 20 bytes adds 22.
  if (tsa) {
    unsigned int g = tsa->getWrapLength(b);
    n += g + b->lenASN1Header(0xA0, g);
  }
  if (extensions) n += extensions->getWrapLength(b);
  return n;
}

template <class Policy, class Acc>
unsigned int TSTInfoFields<Policy, Acc>::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(contentLength(b));
}

template <class Policy, class Acc>
void TSTInfoFields<Policy, Acc>::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(version);
  if (policy) writePolicy(b, policy);
  if (messageImprint) messageImprint->wrapASN1(b);
  serial.writeASN1(b);
  if (genTime) genTime->wrapASN1(b);
  if (accuracy) accuracy->wrapASN1(b);
  if (ordering) b->writeBoolean(ordering);
  if (nonceWritten()) nonce.writeASN1(b);
  if (tsa) {
    b->writeASN1Header(0xA0, tsa->getWrapLength(b));
    tsa->wrapASN1(b);
  }
  if (extensions) extensions->wrapASN1(0xA1, b);
}

// Returns 1 only when reading stops exactly at the end of the SEQUENCE. Each part is stored in its
// member before it is read, so the destructor still frees it after a failure; the object is then
// only partly filled.
template <class Policy, class Acc>
unsigned char TSTInfoFields<Policy, Acc>::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!cmscodec::readDefinite(b, 0x30, &end)) return 0;
  if (!b->readASN1(&version)) return 0;
  delete policy;
  policy = new Policy;
  if (!readPolicy(b, policy)) return 0;
  delete messageImprint;
  messageImprint = new MessageImprint;
  if (!messageImprint->unwrapASN1(b)) return 0;
  if (!serial.readASN1(b)) return 0;
  delete genTime;
  genTime = new X500Time;
  if (!genTime->unwrapASN1(b)) return 0;
  static const unsigned char ORDER[] = {0x30, 0x01, 0x02, 0xA0, 0xA1};
  int next = 0;
  while (b->getReadPos() < end) {
    unsigned char t = 0;
    if (!cmscodec::peekTag(b, &t) || !cmscodec::takeInOrder(ORDER, 5, &next, t)) return 0;
    switch (t) {
      case 0x30:
        delete accuracy;
        // A new object starts with its fields marked absent, so those missing from the encoding
        // stay absent.
        accuracy = new Acc;
        if (!accuracy->unwrapASN1(b)) return 0;
        break;
      case 0x01:
        if (!b->readBoolean(&ordering)) return 0;
        break;
      case 0x02:
        if (!nonce.readASN1(b)) return 0;
        // Remembers that a nonce was present, so a decoded nonce of 0 is written again when this
        // object is encoded.
        if (std::is_same<Policy, OID>::value) nonceFlag = 0xFF;
        break;
      case 0xA0: {
        unsigned int tsaEnd = 0;
        if (!cmscodec::readDefinite(b, 0xA0, &tsaEnd)) return 0;
        delete tsa;
        tsa = new GeneralName;
        // The name must fill its [0] wrapper exactly, neither shorter nor longer.
        if (!tsa->unwrapASN1(b) || b->getReadPos() != tsaEnd) return 0;
        break;
      }
      default:
        delete extensions;
        extensions = new ExtensionList;
        if (!extensions->unwrapASN1(0xA1, b)) return 0;
        break;
    }
  }
  return b->getReadPos() == end ? 1 : 0;
}

// The template's members are defined here and not in the header, so other source files can link
// only against the layouts instantiated on these two lines.
template class TSTInfoFields<OID, Accuracy>;
template class TSTInfoFields<PolicyInformation, AccuracyDraft09>;

// The template's copy constructor is deleted, so a copy is a new object filled by copyInto.
TSTInfo* TSTInfo::clone() const {
  TSTInfo* c = new TSTInfo(version);
  copyInto(c);
  return c;
}

// Two overloads take a pointer, so a bare nullptr is ambiguous and needs a cast to one of the
// types.
void TSTInfo::setPolicy(const char* oid) { cmscodec::reset(policy, oid); }
void TSTInfo::setPolicy(const OID* oid) { replace(policy, oid); }
char* TSTInfo::getPolicy() const { return policy ? policy->getValue() : nullptr; }

TSTInfoDraft09* TSTInfoDraft09::clone() const {
  TSTInfoDraft09* c = new TSTInfoDraft09;
  copyInto(c);
  return c;
}

void TSTInfoDraft09::setPolicy(const PolicyInformation* p) { replace(policy, p); }
PolicyInformation* TSTInfoDraft09::getPolicy() const { return cloneOf(policy); }
