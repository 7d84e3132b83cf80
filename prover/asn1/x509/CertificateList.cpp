/*
 * Decodes, holds, encodes and checks X.509 CRLs. A CertificateList reads its TBS, algorithm and
 * signature through the signedobject helpers, which can also cache a digest of the TBS for
 * checkSignature to use later. The TBS decoder passes the entries to RevokedCertificateList, which
 * keeps them as raw bytes plus offsets and makes objects on demand. Encoding works in two passes:
 * a length pass sizes each header, then a write pass must emit exactly the same fields. Objects
 * own their parts; plain getters return copies the caller must delete, while getters starting with
 * an underscore lend the part itself.
 */
#include "CertificateList.h"

#include <cstring>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "DigestInfo.h"
#include "SecureBuffer.h"
#include "Extension.h"
#include "KeyInfo.h"
#include "Name.h"
#include "Signature.h"
#include "SignedObject.h"
#include "X500Time.h"
#include "X509Codec.h"

using namespace x509codec;

// ---------------------------------------------------------------- RevokedCertificate

RevokedCertificate::RevokedCertificate() : revocationDate(nullptr), extensions(nullptr) {}

// Both fields are owned copies, or objects made by unwrapASN1, so pointers lent by the underscore
// getters die with the entry.
RevokedCertificate::~RevokedCertificate() {
  delete revocationDate;
  delete extensions;
}

RevokedCertificate* RevokedCertificate::clone() const {
  RevokedCertificate* r = new RevokedCertificate;
  r->serial = serial;
  r->revocationDate = revocationDate ? revocationDate->clone() : nullptr;
  r->extensions = extensions ? extensions->clone() : nullptr;
  return r;
}

char* RevokedCertificate::printUserCertificate(int base) const { return serial.toString(base); }

// The copy is made before the old date is deleted, so passing back the pointer from
// _getRevocationDate works. The other pointer setters here keep the same order for the same
// reason. Null clears the field.
void RevokedCertificate::setRevocationDate(const X500Time* t) {
  X500Time* c = t ? t->clone() : nullptr;
  delete revocationDate;
  revocationDate = c;
}
X500Time* RevokedCertificate::getRevocationDate() const { return revocationDate ? revocationDate->clone() : nullptr; }
void RevokedCertificate::setCrlEntryExtensions(const ExtensionList* e) {
  ExtensionList* c = e ? e->clone() : nullptr;
  delete extensions;
  extensions = c;
}
ExtensionList* RevokedCertificate::getCrlEntryExtensions() const {
  return extensions ? extensions->clone() : nullptr;
}

// revocationDate is dereferenced without a test, so a date must be set or decoded before an entry
// is measured or written. Only the extensions are optional. wrapASN1 must write the same fields
// that are counted here, or the sequence header will give a wrong length.
unsigned int RevokedCertificate::contentLength(Buffer* b) const {
  return serial.lenASN1(b) + revocationDate->getWrapLength(b) + (extensions ? extensions->getWrapLength(b) : 0);
}

unsigned int RevokedCertificate::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void RevokedCertificate::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  serial.writeASN1(b);
  revocationDate->wrapASN1(b);
  if (extensions) extensions->wrapASN1(b);
}

// Refills this object in place, so one instance can decode many entries in turn, as readCompact
// does. On failure the fields read so far stay changed, and the result must not be used as an
// entry.
unsigned char RevokedCertificate::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  if (!serial.readASN1(b)) return 0;
  delete revocationDate;
  revocationDate = new X500Time;
  if (!revocationDate->unwrapASN1(b)) return 0;
  delete extensions;
  extensions = nullptr;
  // end is the absolute position where the sequence stops. Reaching it exactly means there are no
  // extensions, which is valid; having passed it means the date ran beyond its entry, which fails.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  extensions = new ExtensionList;
  return extensions->unwrapASN1(b) && b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- RevokedCertificateList

using Revoked = List<RevokedCertificate>;

namespace {

// True when the entry's own encoding is exactly the len bytes at raw.
bool encodesAs(const RevokedCertificate* e, const unsigned char* raw, unsigned int len, Buffer* scratch,
               std::vector<unsigned char>* copy) {
  // The length comparison comes first because it is cheap and settles many mismatches without
  // encoding. An example is a BER entry with a long-form length: 30 81 14 takes one byte more than
  // the 30 14 that would be written back.
  if (e->getWrapLength(scratch) != len) return false;
  // The scratch buffer is shared by all entries of one read, so it is rewound before each
  // encoding; otherwise the write position would include the previous entry and never equal len.
  scratch->rewind();
  e->wrapASN1(scratch);
  if (scratch->getWritePos() != len) return false;
  copy->resize(len);
  scratch->setReadPos(0);
  return scratch->readBytes(copy->data(), len) && std::memcmp(copy->data(), raw, len) == 0;
}

}  // namespace

RevokedCertificateList::RevokedCertificateList() : items(1024) {}
RevokedCertificateList::RevokedCertificateList(const RevokedCertificate* r) : items(1024) { Revoked::add(items, r); }
RevokedCertificateList::~RevokedCertificateList() {
  clearCompact();
  Revoked::clear(items);
}

// Swapping with empty temporaries gives the memory back, whereas clear() would keep the capacity.
// Since compact() only tests starts, this also switches the list back to its plain form. Objects
// still in the table are deleted here, so any that must survive have to be taken out first.
void RevokedCertificateList::clearCompact() {
  for (RevokedCertificate* r : objects) delete r;
  std::vector<RevokedCertificate*>().swap(objects);
  std::vector<unsigned int>().swap(starts);
  std::vector<unsigned char>().swap(bytes);
}

// The entries live in one form at a time: either starts and bytes, or items. Adding the two counts
// is therefore never needed.
int RevokedCertificateList::getCount() const {
  return compact() ? static_cast<int>(starts.size()) : items.getCount();
}

// An entry runs to the start of the next one, and the last runs to the end of bytes. With starts
// 0, 20, 45 and 80 bytes, the lengths are 25 for entry 1 and 35 for entry 2. This holds only while
// bytes has no tail after the last entry, which readCompact ensures.
unsigned int RevokedCertificateList::entryLength(size_t i) const {
  size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
  return static_cast<unsigned int>(end - starts[i]);
}

// Entry i from its bytes (checked when the list was read).
RevokedCertificate* RevokedCertificateList::decodeEntry(size_t i) const {
  Buffer view;
  view.useByteArray(const_cast<unsigned char*>(bytes.data()) + starts[i], entryLength(i));
  RevokedCertificate* r = new RevokedCertificate;
  if (!r->unwrapASN1(&view)) {
    delete r;
    r = nullptr;
  }
  // The view is pointed away from the block before it is destroyed, because that memory belongs to
  // bytes and not to the view.
  view.useByteArray(nullptr, 0);
  return r;
}

// Moves the entries to items in their original order, reusing objects already made, since a caller
// may have changed those through the lent pointer. It changes the list without taking objectsLock,
// so no other thread may be using the list during the call.
void RevokedCertificateList::toObjects() {
  if (!compact()) return;
  for (size_t i = 0; i < starts.size(); ++i) {
    RevokedCertificate* r = nullptr;
    if (!objects.empty() && objects[i]) {
      r = objects[i];
      // Ownership passes to items, so the slot is emptied; otherwise clearCompact below would
      // delete the object a second time.
      objects[i] = nullptr;
    } else {
      r = decodeEntry(i);
    }
    if (r) Revoked::adopt(items, r);
  }
  clearCompact();
}

RevokedCertificateList* RevokedCertificateList::clone() const {
  RevokedCertificateList* l = new RevokedCertificateList;
  Revoked::copy(items, l->items);
  l->bytes = bytes;
  l->starts = starts;
  // The object table is the one part that const methods can change, so it alone is copied under
  // the lock. Copying the objects as well as the bytes matters: an object may differ from its
  // bytes, and it is the object that gets written. The new list needs no lock because nobody else
  // has it yet.
  std::lock_guard<std::mutex> hold(objectsLock);
  if (!objects.empty()) {
    l->objects.assign(objects.size(), nullptr);
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i]) l->objects[i] = objects[i]->clone();
  }
  return l;
}

void RevokedCertificateList::addRevokedCertificate(const RevokedCertificate* r) {
  // Must come first: an entry put in items while starts is still filled would be neither counted
  // nor written.
  toObjects();
  Revoked::add(items, r);
}

// The caller owns the result. In compact form an entry not yet in the table is decoded afresh on
// each call and not remembered, so walking a large list this way does not grow it. The lock is
// released before decoding, which reads only bytes and starts.
RevokedCertificate* RevokedCertificateList::getRevokedCertificate(int i) const {
  if (!compact()) return Revoked::get(items, i);
  if (i < 0 || static_cast<size_t>(i) >= starts.size()) return nullptr;
  {
    std::lock_guard<std::mutex> hold(objectsLock);
    if (!objects.empty() && objects[i]) return objects[i]->clone();
  }
  return decodeEntry(i);
}

RevokedCertificate* RevokedCertificateList::_getRevokedCertificatePointer(int i) const {
  if (!compact()) return Revoked::at(items, i);
  if (i < 0 || static_cast<size_t>(i) >= starts.size()) return nullptr;
  // Decoding happens inside the lock so that two threads asking for the same entry get the same
  // object and neither result is lost. The table is created with one slot per entry on first use
  // and keeps that size, which is why other methods may index it with any entry number once it is
  // not empty.
  std::lock_guard<std::mutex> hold(objectsLock);
  if (objects.empty()) objects.assign(starts.size(), nullptr);
  if (!objects[i]) objects[i] = decodeEntry(i);
  return objects[i];
}

// Content length of the compact form; the caller holds objectsLock.
unsigned int RevokedCertificateList::compactLength(Buffer* b) const {
  if (objects.empty()) return static_cast<unsigned int>(bytes.size());
  unsigned int n = 0;
  // An entry with an object is measured from its fields, because the object may have been changed
  // since it was handed out and its stored length may no longer apply.
  for (size_t i = 0; i < starts.size(); ++i) n += objects[i] ? objects[i]->getWrapLength(b) : entryLength(i);
  return n;
}

unsigned int RevokedCertificateList::getWrapLength(Buffer* b) const {
  if (!compact()) return Revoked::length(items, b);
  std::lock_guard<std::mutex> hold(objectsLock);
  unsigned int n = compactLength(b);
  return n + b->lenASN1Header(0x30, n);
}

// Entries never asked for are written as the bytes they were read from (their
// own encoding, checked at reading), in runs; the others from their fields.
void RevokedCertificateList::wrapASN1(Buffer* b) const {
  if (!compact()) {
    Revoked::write(items, 0x30, b);
    return;
  }
  // The lock is held from the length to the last byte, so no entry can gain an object between the
  // two. compactLength is called rather than getWrapLength because the latter locks the same
  // mutex, which is not recursive.
  std::lock_guard<std::mutex> hold(objectsLock);
  b->writeASN1Header(0x30, compactLength(b));
  // from marks the first stored byte not yet dealt with. With starts 0, 20, 45, 80 bytes and an
  // object only for entry 1, bytes 0 to 19 are copied, the object is encoded, from becomes 45, and
  // bytes 45 to 79 follow after the loop.
  size_t from = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]) continue;
    if (starts[i] > from) b->writeBytes(bytes.data() + from, static_cast<unsigned int>(starts[i] - from));
    objects[i]->wrapASN1(b);
    from = starts[i] + entryLength(i);
  }
  if (bytes.size() > from) b->writeBytes(bytes.data() + from, static_cast<unsigned int>(bytes.size() - from));
}

unsigned char RevokedCertificateList::unwrapASN1(Buffer* b) {
  if (getCount() > 0) {
    // Read onto entries already held: the plain object form.
    toObjects();
    return Revoked::read(items, 0x30, b);
  }
  return readCompact(b);
}

// Every entry is decoded and checked as it would be in the object form; only
// its offset is kept, unless its bytes are not its own encoding. An entry
// that fails ends the read (false); the entries before it stay.
unsigned char RevokedCertificateList::readCompact(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  unsigned int begin = b->getReadPos();
  clearCompact();
  bytes.resize(end - begin);
  if (!bytes.empty() && !b->readBytes(bytes.data(), static_cast<unsigned int>(bytes.size()))) {
    clearCompact();
    return 0;
  }
  // The block was copied out in one read; going back to its start lets the entries be decoded from
  // b itself, with offsets relative to begin matching positions in bytes.
  b->setReadPos(begin);
  Buffer scratch;
  std::vector<unsigned char> copy;
  RevokedCertificate* entry = new RevokedCertificate;
  unsigned char ok = 1;
  unsigned int at = begin;
  while (b->getReadPos() < end) {
    at = b->getReadPos();
    // The second test catches an entry that decodes well but runs past the end of the list.
    if (!entry->unwrapASN1(b) || b->getReadPos() > end) {
      ok = 0;
      break;
    }
    unsigned int len = b->getReadPos() - at;
    starts.push_back(at - begin);
    if (!encodesAs(entry, bytes.data() + (at - begin), len, &scratch, &copy)) {
      // The table grows only up to the entry that needs a slot, with nulls for those before it. It
      // takes over the decoded object, so a new one is needed for the next round.
      objects.resize(starts.size(), nullptr);
      objects.back() = entry;
      entry = new RevokedCertificate;
    }
  }
  delete entry;
  if (!ok) {
    // Cuts off the failed entry and everything after it. If entries start at 0, 20 and 45 and the
    // third fails, bytes shrinks to 45, so entry 1 still measures 25.
    bytes.resize(at - begin);
    bytes.shrink_to_fit();
  }
  // Without any entry the list has to count as not compact, and no leftover bytes or table may
  // remain.
  if (starts.empty()) clearCompact();
  starts.shrink_to_fit();
  // Entries after the last one stored as an object have no slot yet; this restores the rule that a
  // table in use has one slot per entry.
  if (!objects.empty()) objects.resize(starts.size(), nullptr);
  return ok;
}

// ---------------------------------------------------------------- CertificateListInfo

CertificateListInfo::CertificateListInfo()
    : version(-1),
      signature(nullptr),
      issuer(nullptr),
      thisUpdate(nullptr),
      nextUpdate(nullptr),
      revoked(nullptr),
      extensions(nullptr) {}

CertificateListInfo::~CertificateListInfo() { clear(); }

// Pointers are reset as well as deleted because unwrapASN1 also calls this on a live object and
// may then fail halfway, leaving later fields unset for the destructor. The version is not touched
// here.
void CertificateListInfo::clear() {
  delete signature;
  signature = nullptr;
  delete issuer;
  issuer = nullptr;
  delete thisUpdate;
  thisUpdate = nullptr;
  delete nextUpdate;
  nextUpdate = nullptr;
  delete revoked;
  revoked = nullptr;
  delete extensions;
  extensions = nullptr;
}

CertificateListInfo* CertificateListInfo::clone() const {
  CertificateListInfo* c = new CertificateListInfo;
  c->version = version;
  c->signature = signature ? signature->clone() : nullptr;
  c->issuer = issuer ? issuer->clone() : nullptr;
  c->thisUpdate = thisUpdate ? thisUpdate->clone() : nullptr;
  c->nextUpdate = nextUpdate ? nextUpdate->clone() : nullptr;
  c->revoked = revoked ? revoked->clone() : nullptr;
  c->extensions = extensions ? extensions->clone() : nullptr;
  return c;
}

void CertificateListInfo::setSignature(const AlgorithmIdentifier* a) {
  AlgorithmIdentifier* c = a ? a->clone() : nullptr;
  delete signature;
  signature = c;
}
AlgorithmIdentifier* CertificateListInfo::getSignature() const { return signature ? signature->clone() : nullptr; }
void CertificateListInfo::setIssuer(const Name* n) {
  Name* c = n ? n->clone() : nullptr;
  delete issuer;
  issuer = c;
}
Name* CertificateListInfo::getIssuer() const { return issuer ? issuer->clone() : nullptr; }
void CertificateListInfo::setThisUpdate(const X500Time* t) {
  X500Time* c = t ? t->clone() : nullptr;
  delete thisUpdate;
  thisUpdate = c;
}
X500Time* CertificateListInfo::getThisUpdate() const { return thisUpdate ? thisUpdate->clone() : nullptr; }
void CertificateListInfo::setNextUpdate(const X500Time* t) {
  X500Time* c = t ? t->clone() : nullptr;
  delete nextUpdate;
  nextUpdate = c;
}
X500Time* CertificateListInfo::getNextUpdate() const { return nextUpdate ? nextUpdate->clone() : nullptr; }
void CertificateListInfo::setRevokedCertificates(const RevokedCertificateList* l) {
  RevokedCertificateList* c = l ? l->clone() : nullptr;
  delete revoked;
  revoked = c;
}
RevokedCertificateList* CertificateListInfo::getRevokedCertificates() const {
  return revoked ? revoked->clone() : nullptr;
}
void CertificateListInfo::setCrlExtensions(const ExtensionList* e) {
  ExtensionList* c = e ? e->clone() : nullptr;
  delete extensions;
  extensions = c;
}
ExtensionList* CertificateListInfo::getCrlExtensions() const { return extensions ? extensions->clone() : nullptr; }

// The algorithm, issuer and thisUpdate must be set before this is called, as they are used without
// a test. The other fields are skipped when absent, under the same conditions as in wrapASN1.
unsigned int CertificateListInfo::contentLength(Buffer* b) const {
  unsigned int n = 0;
  if (version != -1) n += b->lenASN1(version);
  n += signature->getWrapLength(b) + issuer->getWrapLength(b) + thisUpdate->getWrapLength(b);
  if (nextUpdate) n += nextUpdate->getWrapLength(b);
  if (revoked) n += revoked->getWrapLength(b);
  if (extensions) {
    unsigned int e = extensions->getWrapLength(b);
    // The extensions sit inside an explicit [0] wrapper, so its header is counted on top of their
    // own encoding: 100 bytes of extensions add 102.
    n += e + b->lenASN1Header(0xA0, e);
  }
  return n;
}

unsigned int CertificateListInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void CertificateListInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (version != -1) b->writeASN1(version);
  signature->wrapASN1(b);
  issuer->wrapASN1(b);
  thisUpdate->wrapASN1(b);
  if (nextUpdate) nextUpdate->wrapASN1(b);
  if (revoked) revoked->wrapASN1(b);
  if (extensions) {
    b->writeASN1Header(0xA0, extensions->getWrapLength(b));
    extensions->wrapASN1(b);
  }
}

unsigned char CertificateListInfo::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  unsigned char tag = 0;
  // The old contents are dropped only once the header has been accepted; any later failure leaves
  // a partly filled object.
  if (!readHeader(b, 0x30, &end) || !peekTag(b, &tag)) return 0;
  clear();
  version = -1;
  // The version is optional and comes first, so only an INTEGER tag shows that it is there.
  // Otherwise it stays -1 and is left out again on writing.
  if (tag == 0x02 && !b->readASN1(&version)) return 0;
  signature = new AlgorithmIdentifier;
  if (!signature->unwrapASN1(b)) return 0;
  issuer = new Name;
  if (!issuer->unwrapASN1(b)) return 0;
  thisUpdate = new X500Time;
  if (!thisUpdate->unwrapASN1(b)) return 0;
  // The optional fields stop at the end of the TBS: a CRL without entries and
  // extensions is followed by its signature algorithm, and in the CRL cache
  // file by a time, neither of which belongs to it.
  if (b->getReadPos() < end) {
    if (!peekTag(b, &tag)) return 0;
    // 0x17 is UTCTime and 0x18 GeneralizedTime. Any other tag means nextUpdate is absent, and the
    // same tag is then tested as the entry list.
    if (tag == 0x17 || tag == 0x18) {
      nextUpdate = new X500Time;
      if (!nextUpdate->unwrapASN1(b)) return 0;
    }
  }
  if (b->getReadPos() < end) {
    if (!peekTag(b, &tag)) return 0;
    if (tag == 0x30) {
      revoked = new RevokedCertificateList;
      if (!revoked->unwrapASN1(b)) return 0;
    }
  }
  if (b->getReadPos() < end) {
    unsigned int inner = 0;
    // Whatever is left at this point must be the [0] extensions; an unknown or misplaced field
    // fails here.
    if (!readHeader(b, 0xA0, &inner)) return 0;
    extensions = new ExtensionList;
    // The extensions have to fill their wrapper exactly, and the final test asks the same of the
    // whole TBS.
    if (!extensions->unwrapASN1(b) || b->getReadPos() != inner) return 0;
  }
  return b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- CertificateList

CertificateList::CertificateList()
    : tbs(nullptr), signatureAlgorithm(nullptr), signatureValue(nullptr), tbsDigest(nullptr) {}

CertificateList::~CertificateList() {
  delete tbs;
  delete signatureAlgorithm;
  delete signatureValue;
  delete tbsDigest;
}

CertificateList* CertificateList::clone() const {
  CertificateList* c = new CertificateList;
  c->tbs = tbs ? tbs->clone() : nullptr;
  c->signatureAlgorithm = signatureAlgorithm ? signatureAlgorithm->clone() : nullptr;
  c->signatureValue = signatureValue ? signatureValue->clone() : nullptr;
  c->tbsDigest = tbsDigest ? tbsDigest->clone() : nullptr;
  return c;
}

void CertificateList::dropDigest() {
  delete tbsDigest;
  tbsDigest = nullptr;
}

void CertificateList::setCertListInfo(const CertificateListInfo* t) {
  CertificateListInfo* c = t ? t->clone() : nullptr;
  delete tbs;
  tbs = c;
  dropDigest();
}
CertificateListInfo* CertificateList::getCertListInfo() const { return tbs ? tbs->clone() : nullptr; }

// Only the pointer is given up and dropDigest is not called, so checkSignature can still work from
// a cached digest after the TBS has gone.
CertificateListInfo* CertificateList::_detachCertListInfo() {
  CertificateListInfo* t = tbs;
  tbs = nullptr;
  return t;
}

void CertificateList::setSignAlgorithm(const AlgorithmIdentifier* a) {
  AlgorithmIdentifier* c = a ? a->clone() : nullptr;
  delete signatureAlgorithm;
  signatureAlgorithm = c;
  dropDigest();
}
AlgorithmIdentifier* CertificateList::getSignAlgorithm() const {
  return signatureAlgorithm ? signatureAlgorithm->clone() : nullptr;
}
// The cached digest is kept, since it covers the TBS bytes and a new signature value does not
// alter them.
void CertificateList::setSign(const Signature* s) {
  Signature* c = s ? s->clone() : nullptr;
  delete signatureValue;
  signatureValue = c;
}
Signature* CertificateList::getSign() const { return signatureValue ? signatureValue->clone() : nullptr; }

unsigned int CertificateList::contentLength(Buffer* b) const {
  return signedobject::partsLength(b, tbs, signatureAlgorithm, signatureValue);
}

unsigned int CertificateList::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void CertificateList::wrapASN1(Buffer* b) const {
  signedobject::writeParts(b, tbs, signatureAlgorithm, signatureValue);
}

// The device's digest of the TBS bytes as they stand in the input is made in
// one pass while they are at hand: a large CRL is neither copied nor re-encoded
// for its check.
unsigned char CertificateList::decode(Buffer* b, SecureBuffer* digester, bool digest) {
  return signedobject::readParts(b, digester, digest, tbs, signatureAlgorithm, signatureValue, tbsDigest);
}

unsigned char CertificateList::unwrapASN1(Buffer* b) { return decode(b, nullptr, false); }
unsigned char CertificateList::unwrapASN1AndDigest(Buffer* b) { return decode(b, nullptr, true); }
// The same buffer is passed twice, as the source of the bytes and as the digester.
unsigned char CertificateList::unwrapASN1(SecureBuffer* b) { return b ? decode(b, b, true) : 0; }

unsigned char CertificateList::wrapASN1(SecureBuffer* b) {
  if (!b || !tbs || !signatureAlgorithm) return 0;
  // Signing is requested only when signatureValue is null, so the callback can store the new
  // signature without deleting an old one. The CRL owns it from then on.
  return signedobject::writeSignedThrough(b, this, tbs, signatureAlgorithm, !signatureValue,
                                          [this](Signature* s) { signatureValue = s; });
}

unsigned char CertificateList::wrapASN1(Buffer* b, CryptoDevice* signer, CryptoDevice* digester) {
  return signedobject::writeSigned(b, this, signer, digester, tbs, !signatureValue,
                                   [this](Signature* s) { signatureValue = s; });
}

unsigned char CertificateList::checkSignature(CryptoDevice* device, const KeyInfo* issuerKey) {
  // The TBS is not tested here because it may have been detached, leaving the cached digest to
  // check against.
  if (!device || !issuerKey || !signatureAlgorithm || !signatureValue) return 0;
  return signedobject::verifyCached(device, tbs, signatureAlgorithm, signatureValue, tbsDigest, issuerKey);
}

// Works on the given TBS alone: neither this CRL's own TBS nor its cached digest is used or
// changed.
unsigned char CertificateList::checkSignature1(CryptoDevice* device, const CertificateListInfo* tbsInfo,
                                               const KeyInfo* issuerKey) const {
  if (!device || !tbsInfo || !issuerKey || !signatureAlgorithm || !signatureValue) return 0;
  return signedobject::verifyEncoding(device, tbsInfo, signatureAlgorithm, signatureValue, issuerKey);
}

// ---------------------------------------------------------------- CertificateRevocationLists

using CRLs = List<CertificateList>;

CertificateRevocationLists::CertificateRevocationLists() {}
CertificateRevocationLists::CertificateRevocationLists(const CertificateList* c) { CRLs::add(items, c); }
CertificateRevocationLists::~CertificateRevocationLists() { CRLs::clear(items); }
CertificateRevocationLists* CertificateRevocationLists::clone() const {
  CertificateRevocationLists* l = new CertificateRevocationLists;
  CRLs::copy(items, l->items);
  return l;
}
void CertificateRevocationLists::addCertificateList(const CertificateList* c) { CRLs::add(items, c); }
CertificateList* CertificateRevocationLists::getCertificateList(int i) const { return CRLs::get(items, i); }
CertificateList* CertificateRevocationLists::_getCertificateList(int i) const { return CRLs::at(items, i); }
unsigned int CertificateRevocationLists::getWrapLength(Buffer* b) const { return CRLs::length(items, b); }
void CertificateRevocationLists::wrapASN1(Buffer* b) const { CRLs::write(items, 0x31, b); }
// Lets the set be written under another tag, such as the 0xA1 that PKCS#7 signed data uses for its
// CRLs.
void CertificateRevocationLists::wrapASN1(unsigned char tag, Buffer* b) const { CRLs::write(items, tag, b); }

// Both length forms: BER writers put the set in the indefinite form, up to its
// end-of-contents marker, as they do the certificate set beside it.
unsigned char CertificateRevocationLists::read(unsigned char tag, Buffer* b, SecureBuffer* digester, bool digest) {
  unsigned char t = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&t, &len, &definite) || t != tag) return 0;
  // Checked before end is relied on, so a length larger than the remaining input fails at once. In
  // the indefinite form len and end are not used.
  if (definite && len > available(b)) return 0;
  const unsigned int end = b->getReadPos() + len;
  for (;;) {
    if (definite) {
      if (b->getReadPos() >= end) return 1;
    } else {
      if (available(b) == 0) return 0;
      // A CRL starts with 0x30, so a zero byte here can only begin the end-of-contents marker.
      // Running out of input before it is a failure.
      if (b->peekByte() == 0) return b->readEOC();
    }
    const unsigned int before = b->getReadPos();
    CertificateList* c = new CertificateList;
    // With a digester the read goes through that pointer while positions are taken from b; callers
    // must pass the same object for both.
    unsigned char ok = digester ? c->unwrapASN1(digester) : digest ? c->unwrapASN1AndDigest(b) : c->unwrapASN1(b);
    // A CRL that consumed nothing would loop forever, and one that passes end belongs partly to
    // what follows. On failure the CRLs adopted earlier stay in the list, and since nothing is
    // cleared at the start, a second read appends.
    if (!ok || b->getReadPos() == before || (definite && b->getReadPos() > end)) {
      delete c;
      return 0;
    }
    CRLs::adopt(items, c);
  }
}

unsigned char CertificateRevocationLists::unwrapASN1(Buffer* b) { return read(0x31, b, nullptr, false); }
unsigned char CertificateRevocationLists::unwrapASN1(unsigned char tag, Buffer* b) {
  return read(tag, b, nullptr, false);
}
unsigned char CertificateRevocationLists::unwrapASN1AndDigest(Buffer* b) { return read(0x31, b, nullptr, true); }
unsigned char CertificateRevocationLists::unwrapASN1AndDigest(unsigned char tag, Buffer* b) {
  return read(tag, b, nullptr, true);
}
unsigned char CertificateRevocationLists::unwrapASN1(SecureBuffer* b) { return b ? read(0x31, b, b, true) : 0; }
unsigned char CertificateRevocationLists::unwrapASN1(unsigned char tag, SecureBuffer* b) {
  return b ? read(tag, b, b, true) : 0;
}
