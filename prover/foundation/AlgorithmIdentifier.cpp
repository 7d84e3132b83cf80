/*
 * Holds an algorithm OID with its optional parameters, and lists and sets of such pairs, and
 * converts them to and from ASN.1. When decoding, the OID is read first because it selects the
 * parameter class, which then decodes the rest from the same buffer. When encoding, the content
 * length is computed before the bytes are written, so both passes must apply the same conditions.
 * The value 0xFF in useParameters decides in both passes whether a parameters field exists. The
 * list and the set share one element reader and differ in tag and in whether the indefinite form
 * is accepted.
 */
#include "AlgorithmIdentifier.h"

#include "AlgorithmParameter.h"
#include "Buffer.h"
#include "DerVector.h"
#include "OID.h"

namespace {

// Parameter objects nest identifiers (the RFC 4211 MAC parameter holds two);
// crafted input could otherwise nest them until the stack runs out.
thread_local int parameterDepth = 0;
// Parameter objects are decoded while the counter is 0 to 7, so a ninth nested one is refused.
// NULL or absent parameters do not count.
const int MAX_PARAMETER_DEPTH = 8;

// The parameter class an algorithm's parameters decode into; null for an
// algorithm whose parameters the library does not read.
AlgorithmParameter* parameterFor(const OID* alg) {
  // The object returned is still undecoded and belongs to the caller. An OID missing from this
  // function can still be decoded with absent or NULL parameters, but any other parameters make
  // the decoding fail.
  if (alg->isEqual("1.2.840.113549.1.5.3")) return new PBEParameter;  // pbeWithMD5AndDES-CBC
  // The prefix has seven arcs, so length 8 means exactly one more, at index 7. For example,
  // 1.2.840.113549.1.12.1.3 gives getPos(7) == 3 and matches, while a last arc of 7 does not. The
  // length is tested first so that index 7 exists when it is read.
  if (alg->hasPrefix("1.2.840.113549.1.12.1") && alg->getLength() == 8 && alg->getPos(7) >= 1 &&
      alg->getPos(7) <= 6 && !alg->getError()) {
    return new PBEParameter;  // the six PKCS#12 PBE schemes
  }
  if (alg->isEqual("1.3.14.3.2.7") || alg->isEqual("1.2.840.113549.3.7")) return new DESParameter;
  if (alg->isEqual("2.5.8.1.1")) return new RSAParameter;
  if (alg->isEqual("1.2.840.113533.7.66.13")) return new PBMParameter;
  if (alg->isEqual("1.2.840.113549.1.1.10")) return new RSASSAPSSParameter;  // id-RSASSA-PSS
  return nullptr;
}

using dervec::contentEnd;

}  // namespace

AlgorithmIdentifier::AlgorithmIdentifier() : algorithm(nullptr), parameters(nullptr), useParameters(0xFF) {}

AlgorithmIdentifier::AlgorithmIdentifier(const char* oid) : AlgorithmIdentifier(oid, 0xFF) {}
AlgorithmIdentifier::AlgorithmIdentifier(const OID* oid) : AlgorithmIdentifier(oid, 0xFF) {}

AlgorithmIdentifier::AlgorithmIdentifier(const char* oid, unsigned char u)
    : algorithm(oid ? new OID(oid) : nullptr), parameters(nullptr), useParameters(u) {}

AlgorithmIdentifier::AlgorithmIdentifier(const OID* oid, unsigned char u)
    : algorithm(oid ? oid->clone() : nullptr), parameters(nullptr), useParameters(u) {}

AlgorithmIdentifier::~AlgorithmIdentifier() {
  delete algorithm;
  delete parameters;
}

AlgorithmIdentifier* AlgorithmIdentifier::clone() const {
  // The flag is passed on here and the parameters are assigned directly below, because
  // setParameters would turn a flag of 0 into 0xFF and the copy would encode differently.
  AlgorithmIdentifier* a = new AlgorithmIdentifier(algorithm, useParameters);
  a->parameters = parameters ? parameters->clone() : nullptr;
  return a;
}

void AlgorithmIdentifier::setAlgorithm(const char* oid) { setAlgorithm(oid, 0xFF); }
void AlgorithmIdentifier::setAlgorithm(const OID* oid) { setAlgorithm(oid, 0xFF); }

void AlgorithmIdentifier::setAlgorithm(const char* oid, unsigned char u) {
  // The new OID is built before the old one is deleted. The parameters object is not touched here.
  OID* o = oid ? new OID(oid) : nullptr;
  delete algorithm;
  algorithm = o;
  useParameters = u;
}

void AlgorithmIdentifier::setAlgorithm(const OID* oid, unsigned char u) {
  // Cloning before the delete keeps the call valid when oid is this object's own pointer, as
  // _getAlgorithmOID returns it.
  OID* o = oid ? oid->clone() : nullptr;
  delete algorithm;
  algorithm = o;
  useParameters = u;
}

char* AlgorithmIdentifier::getAlgorithm() const { return algorithm ? algorithm->getValue() : nullptr; }
OID* AlgorithmIdentifier::getAlgorithmOID() const { return algorithm ? algorithm->clone() : nullptr; }

void AlgorithmIdentifier::setParameters(const AlgorithmParameter* p) {
  // Copied before the delete, so passing the pointer from _getParameters works. A null p leaves
  // the flag at 0xFF, so NULL is then written.
  AlgorithmParameter* copy = p ? p->clone() : nullptr;
  delete parameters;
  parameters = copy;
  useParameters = 0xFF;
}

AlgorithmParameter* AlgorithmIdentifier::getParameters() const { return parameters ? parameters->clone() : nullptr; }

bool AlgorithmIdentifier::isEqual(const char* oid) const { return algorithm && oid && algorithm->isEqual(oid); }
bool AlgorithmIdentifier::isEqual(const OID* oid) const { return algorithm && oid && algorithm->isEqual(oid); }
bool AlgorithmIdentifier::isEqual(const AlgorithmIdentifier* other) const {
  // Two identifiers that both lack an OID compare as unequal, since a null on either side gives
  // false.
  return other && isEqual(other->algorithm);
}

unsigned int AlgorithmIdentifier::contentLength(Buffer* b) const {
  unsigned int n = algorithm ? b->lenASN1(algorithm) : 0;
  // With a flag other than 0xFF, a parameters object adds no length even if one is held.
  if (useParameters == 0xFF) n += parameters ? parameters->getWrapLength(b) : b->lenNULL();
  return n;
}

unsigned int AlgorithmIdentifier::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void AlgorithmIdentifier::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

void AlgorithmIdentifier::wrapASN1(unsigned char tag, Buffer* b) const {
  // The header carries the length before any content exists, so the writes below must match
  // contentLength branch for branch.
  b->writeASN1Header(tag, contentLength(b));
  if (algorithm) b->writeASN1(algorithm);
  if (useParameters != 0xFF) return;
  if (parameters) {
    parameters->wrapASN1(b);
  } else {
    b->writeNULL();
  }
}

unsigned char AlgorithmIdentifier::unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }

unsigned char AlgorithmIdentifier::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned char t = 0;
  unsigned int len = 0;
  unsigned char definite = 0;
  unsigned int end = 0;
  // Up to the end check below, a failure leaves the old values in place; after that they are gone,
  // even if decoding fails later.
  if (!b->readASN1Header(&t, &len, &definite) || t != tag || !definite) return 0;
  if (!contentEnd(b, len, &end)) return 0;
  delete algorithm;
  algorithm = new OID;
  delete parameters;
  parameters = nullptr;
  if (!b->readASN1(algorithm)) return 0;
  if (b->getReadPos() >= end) {
    // Records that the field was absent, so encoding omits it again. The content 06 01 2A ends
    // right after the OID and takes this path; 06 01 2A 05 00 goes on to the NULL branch and keeps
    // 0xFF.
    useParameters = 0;
    return 1;
  }
  useParameters = 0xFF;
  unsigned char ok = 0;
  if (b->peekByte() == 0x05) {
    ok = b->readNULL();
  } else {
    parameters = parameterFor(algorithm);
    if (!parameters || parameterDepth >= MAX_PARAMETER_DEPTH) return 0;
    // The counter is per thread and must return to its old value, so the result is kept in ok and
    // tested only after the decrement. A return in between would lower the limit for later decodes
    // on this thread.
    ++parameterDepth;
    ok = parameters->unwrapASN1(b);
    --parameterDepth;
  }
  // The parameters must fill the identifier exactly.
  return ok && b->getReadPos() == end ? 1 : 0;
}

// ---- lists ----

namespace {

using dervec::append;
using dervec::at;
using dervec::copyAll;
using dervec::releaseAll;
using dervec::sumLengths;
using dervec::writeAll;

// Elements until the end of a definite content, or (when allowed) until the
// end-of-contents pair of an indefinite one.
unsigned char readAll(Vector& v, unsigned char tag, Buffer* b, bool indefiniteAllowed) {
  unsigned char t = 0;
  unsigned int len = 0;
  unsigned char definite = 0;
  if (!b->readASN1Header(&t, &len, &definite) || t != tag) return 0;
  if (!definite && !indefiniteAllowed) return 0;
  unsigned int end = 0;
  if (definite && !contentEnd(b, len, &end)) return 0;
  for (;;) {
    if (definite) {
      if (b->getReadPos() >= end) return 1;
    } else {
      // Without a length, only the end marker stops the loop, so this bound is tested before
      // peeking and makes unterminated content fail.
      if (b->getReadPos() >= b->getMaxSize()) return 0;
      // An element starts with 0x30, so a zero byte here can only begin the end marker 00 00.
      if (b->peekByte() == 0) return b->readEOC();
    }
    AlgorithmIdentifier* a = new AlgorithmIdentifier;
    if (!a->unwrapASN1(b)) {
      // The element is not yet in v, so it is freed here; elements appended earlier stay in v.
      delete a;
      return 0;
    }
    append(v, a);
  }
}

}  // namespace

AlgorithmIdentifierList::AlgorithmIdentifierList(const AlgorithmIdentifier* a) { addAlgorithm(a); }
AlgorithmIdentifierList::AlgorithmIdentifierList(const char* oid) { addAlgorithm(oid); }
AlgorithmIdentifierList::AlgorithmIdentifierList(const char* oid, unsigned char u) { addAlgorithm(oid, u); }
AlgorithmIdentifierList::AlgorithmIdentifierList(const OID* oid) { addAlgorithm(oid); }
AlgorithmIdentifierList::AlgorithmIdentifierList(const OID* oid, unsigned char u) { addAlgorithm(oid, u); }
AlgorithmIdentifierList::~AlgorithmIdentifierList() { releaseAll<AlgorithmIdentifier>(items); }

AlgorithmIdentifierList* AlgorithmIdentifierList::clone() const {
  AlgorithmIdentifierList* l = new AlgorithmIdentifierList;
  copyAll<AlgorithmIdentifier>(items, l->items);
  return l;
}

void AlgorithmIdentifierList::addAlgorithm(const AlgorithmIdentifier* a) {
  // A null identifier is ignored, whereas the overloads taking an OID append an element without an
  // algorithm when given null.
  if (a) append(items, a->clone());
}
void AlgorithmIdentifierList::addAlgorithm(const char* oid) { append(items, new AlgorithmIdentifier(oid)); }
void AlgorithmIdentifierList::addAlgorithm(const char* oid, unsigned char u) {
  append(items, new AlgorithmIdentifier(oid, u));
}
void AlgorithmIdentifierList::addAlgorithm(const OID* oid) { append(items, new AlgorithmIdentifier(oid)); }
void AlgorithmIdentifierList::addAlgorithm(const OID* oid, unsigned char u) {
  append(items, new AlgorithmIdentifier(oid, u));
}

AlgorithmIdentifier* AlgorithmIdentifierList::getAlgorithm(int i) const {
  AlgorithmIdentifier* a = at<AlgorithmIdentifier>(items, i);
  return a ? a->clone() : nullptr;
}
// Returns the stored element itself, not a copy, so the caller must not delete it and changes to
// it show in the list.
AlgorithmIdentifier* AlgorithmIdentifierList::_getAlgorithm(int i) const { return at<AlgorithmIdentifier>(items, i); }
int AlgorithmIdentifierList::getCount() const { return items.getCount(); }

unsigned int AlgorithmIdentifierList::contentLength(Buffer* b) const {
  return sumLengths<AlgorithmIdentifier>(items, b);
}
unsigned int AlgorithmIdentifierList::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }
void AlgorithmIdentifierList::wrapASN1(Buffer* b) const { writeAll<AlgorithmIdentifier>(items, 0x30, b); }
// Elements are appended to those already held, and an indefinite length is refused.
unsigned char AlgorithmIdentifierList::unwrapASN1(Buffer* b) { return readAll(items, 0x30, b, false); }

AlgorithmIdentifierSet::AlgorithmIdentifierSet(const AlgorithmIdentifier* a) { addAlgorithm(a); }
AlgorithmIdentifierSet::~AlgorithmIdentifierSet() { releaseAll<AlgorithmIdentifier>(items); }

AlgorithmIdentifierSet* AlgorithmIdentifierSet::clone() const {
  AlgorithmIdentifierSet* s = new AlgorithmIdentifierSet;
  copyAll<AlgorithmIdentifier>(items, s->items);
  return s;
}

void AlgorithmIdentifierSet::addAlgorithm(const AlgorithmIdentifier* a) {
  if (a) append(items, a->clone());
}
AlgorithmIdentifier* AlgorithmIdentifierSet::getAlgorithm(int i) const {
  AlgorithmIdentifier* a = at<AlgorithmIdentifier>(items, i);
  return a ? a->clone() : nullptr;
}
AlgorithmIdentifier* AlgorithmIdentifierSet::_getAlgorithm(int i) const { return at<AlgorithmIdentifier>(items, i); }
int AlgorithmIdentifierSet::getCount() const { return items.getCount(); }

unsigned int AlgorithmIdentifierSet::contentLength(Buffer* b) const {
  return sumLengths<AlgorithmIdentifier>(items, b);
}
unsigned int AlgorithmIdentifierSet::getWrapLength(Buffer* b) const { return b->lenASN1Set(contentLength(b)); }
void AlgorithmIdentifierSet::wrapASN1(Buffer* b) const { writeAll<AlgorithmIdentifier>(items, 0x31, b); }
// Only the set itself may have indefinite length; each identifier inside still needs a definite
// one, because AlgorithmIdentifier::unwrapASN1 rejects the other form.
unsigned char AlgorithmIdentifierSet::unwrapASN1(Buffer* b) { return readAll(items, 0x31, b, true); }
