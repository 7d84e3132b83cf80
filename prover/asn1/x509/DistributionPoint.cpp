/*
 * Holds and DER-codes distribution points and the issuing distribution point, two structures built
 * almost wholly from optional parts with context tags. Both open with the same optional name, so
 * shared helpers measure, write and read that part. Presence is shown by a non-null pointer, a
 * nonzero flag or, for the reason bytes of a DistributionPoint, a value other than all ones. As
 * with the policy types, lengths are computed first and written into the headers, so the length
 * and write methods must test the same conditions. Readers walk the parts in ascending tag order
 * and stop as soon as the SEQUENCE is used up.
 */
#include "DistributionPoint.h"

#include "Buffer.h"
#include "GeneralName.h"
#include "Name.h"
#include "X509Codec.h"

using namespace x509codec;

namespace {

// The setters of the distribution point types keep what they hold when given
// nothing; otherwise a copy replaces it.
template <class T>
bool replaceIfGiven(T*& member, const T* value) {
  // The result tells the caller whether anything changed. The setters of a CHOICE need this to
  // know whether to drop the other alternative.
  if (!value) return false;
  // The clone is made before the delete, because value may be the object that member already
  // points to.
  T* c = value->clone();
  delete member;
  member = c;
  return true;
}

// Where a reader stands after the opening part of a SEQUENCE.
enum class Opening { failed, ended, more };

// Both distribution point SEQUENCEs open with an optional [0]
// DistributionPointName: the header, that part (replacing name), and the tag of
// what follows in t.
Opening readOpening(Buffer* b, unsigned int* end, DistributionPointName*& name, unsigned char* t) {
  unsigned int inner = 0;
  if (!readHeader(b, 0x30, end)) return Opening::failed;
  // An empty SEQUENCE isn't an error here: the callers turn ended into success, as the parts they
  // read are optional.
  if (b->getReadPos() >= *end) return Opening::ended;
  if (!peekTag(b, t)) return Opening::failed;
  if (*t == 0xA0) {
    if (!readHeader(b, 0xA0, &inner)) return Opening::failed;
    delete name;
    // The new object goes into the caller's member before it is read, so its owner frees it even
    // if the read fails halfway.
    name = new DistributionPointName;
    // The name must fill its [0] wrapper exactly; stopping short or running over is a failure.
    if (!name->unwrapASN1(b) || b->getReadPos() != inner) return Opening::failed;
    if (b->getReadPos() >= *end) return Opening::ended;
    if (!peekTag(b, t)) return Opening::failed;
  }
  return Opening::more;
}

unsigned int taggedNameLength(Buffer* b, const DistributionPointName* name) {
  if (!name) return 0;
  unsigned int l = name->getWrapLength(b);
  // The name is a CHOICE with a tag of its own, so the outer [0] is a full extra header. A name of
  // 10 bytes becomes 2 + 10 = 12.
  return l + b->lenASN1Header(0xA0, l);
}

void writeTaggedName(Buffer* b, const DistributionPointName* name) {
  if (!name) return;
  // The result has two nested tags: this 0xA0 around the 0xA0 or 0xA1 that the name writes for its
  // alternative.
  b->writeASN1Header(0xA0, name->getWrapLength(b));
  name->wrapASN1(b);
}

}  // namespace

// ---------------------------------------------------------------- DistributionPointName

DistributionPointName::DistributionPointName() : fullName(nullptr), relativeName(nullptr) {}

DistributionPointName::~DistributionPointName() {
  delete fullName;
  delete relativeName;
}

DistributionPointName* DistributionPointName::clone() const {
  DistributionPointName* d = new DistributionPointName;
  d->fullName = fullName ? fullName->clone() : nullptr;
  d->relativeName = relativeName ? relativeName->clone() : nullptr;
  return d;
}

void DistributionPointName::setFullName(const GeneralNameList* l) {
  // Null leaves both alternatives alone. A given list replaces the old one, and only then is the
  // relative name dropped, so at most one stays set.
  if (!replaceIfGiven(fullName, l)) return;
  delete relativeName;
  relativeName = nullptr;
}
GeneralNameList* DistributionPointName::getFullName() const { return fullName ? fullName->clone() : nullptr; }

void DistributionPointName::setNameRelativeToCRLIssuer(const RelativeDistinguishedName* r) {
  if (!replaceIfGiven(relativeName, r)) return;
  delete fullName;
  fullName = nullptr;
}
RelativeDistinguishedName* DistributionPointName::getNameRelativeToCRLIssuer() const {
  return relativeName ? relativeName->clone() : nullptr;
}

unsigned int DistributionPointName::getWrapLength(Buffer* b) const {
  // The lengths don't depend on the tags passed in wrapASN1, since 0xA0 and 0xA1 take one byte
  // like the universal tags they replace.
  if (fullName) return fullName->getWrapLength(b);
  return relativeName ? relativeName->getWrapLength(b) : 0;
}

void DistributionPointName::wrapASN1(Buffer* b) const {
  if (fullName) {
    fullName->wrapASN1(0xA0, b);
  } else if (relativeName) {
    relativeName->wrapASN1(0xA1, b);
  }
}

unsigned char DistributionPointName::unwrapASN1(Buffer* b) {
  unsigned char t = 0;
  if (!peekTag(b, &t)) return 0;
  // Both alternatives go before the tag is examined, so an object used before can't end up with
  // two set. An unknown tag leaves it with neither.
  delete fullName;
  fullName = nullptr;
  delete relativeName;
  relativeName = nullptr;
  if (t == 0xA0) {
    fullName = new GeneralNameList;
    return fullName->unwrapASN1(0xA0, b);
  }
  if (t == 0xA1) {
    relativeName = new RelativeDistinguishedName;
    return relativeName->unwrapASN1(0xA1, b);
  }
  return 0;
}

// ---------------------------------------------------------------- DistributionPoint

DistributionPoint::DistributionPoint()
    : name(nullptr), reasons{0xFF, 0xFF, 0xFF, 0xFF}, reasonsLen(0), reasonsUnused(0), crlIssuer(nullptr) {}

DistributionPoint::~DistributionPoint() {
  delete name;
  delete crlIssuer;
}

DistributionPoint* DistributionPoint::clone() const {
  DistributionPoint* d = new DistributionPoint;
  d->name = name ? name->clone() : nullptr;
  std::memcpy(d->reasons, reasons, 4);
  d->reasonsLen = reasonsLen;
  d->reasonsUnused = reasonsUnused;
  d->crlIssuer = crlIssuer ? crlIssuer->clone() : nullptr;
  return d;
}

// Null is ignored, so a name once set can be replaced but not removed by this call.
void DistributionPoint::setDPName(const DistributionPointName* n) { replaceIfGiven(name, n); }
DistributionPointName* DistributionPoint::getDPName() const { return name ? name->clone() : nullptr; }
void DistributionPoint::setCRLIssuer(const GeneralNameList* l) { replaceIfGiven(crlIssuer, l); }
GeneralNameList* DistributionPoint::getCRLIssuer() const { return crlIssuer ? crlIssuer->clone() : nullptr; }

bool DistributionPoint::hasReasons() const {
  // Four 0xFF bytes are the constructor's mark for "no reasons given", and the BIT STRING is then
  // omitted. getReasons gives 0xFFFFFFFF in that state, and setReasons with that value returns to
  // it.
  return !(reasons[0] == 0xFF && reasons[1] == 0xFF && reasons[2] == 0xFF && reasons[3] == 0xFF);
}

void DistributionPoint::setReasons(unsigned int v) {
  // Splits v with its highest byte first, so the top bit of v becomes bit 0 of the BIT STRING.
  for (int i = 0; i < 4; ++i) reasons[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  reasonsLen = 0;
  reasonsUnused = 0;
  // Looks from the end for the last byte in use and counts its trailing zero bits. 0x60000000
  // gives 1 byte with 5 unused bits; 0x00800000 gives 2 bytes with 7. For v = 0 no byte is found,
  // so both counts stay 0 and an empty BIT STRING is written.
  for (int i = 3; i >= 0; --i) {
    if (!reasons[i]) continue;
    reasonsLen = static_cast<unsigned int>(i + 1);
    while (!(reasons[i] & (1u << reasonsUnused))) ++reasonsUnused;
    break;
  }
}

unsigned int DistributionPoint::getReasons() const {
  return static_cast<unsigned int>(reasons[0]) << 24 | static_cast<unsigned int>(reasons[1]) << 16 |
         static_cast<unsigned int>(reasons[2]) << 8 | reasons[3];
}

unsigned int DistributionPoint::contentLength(Buffer* b) const {
  unsigned int n = taggedNameLength(b, name);
  // The length is taken from reasonsLen, not from the four bytes held, because trailing zero bytes
  // aren't encoded.
  if (hasReasons()) n += b->lenASN1BitString(reasonsLen);
  if (crlIssuer) n += crlIssuer->getWrapLength(b);
  return n;
}

unsigned int DistributionPoint::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void DistributionPoint::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  writeTaggedName(b, name);
  // 0x81 replaces the BIT STRING tag instead of wrapping it, so the size counted in contentLength
  // still fits.
  if (hasReasons()) b->writeASN1BitString(reasons, reasonsLen, reasonsUnused, 0x81);
  if (crlIssuer) crlIssuer->wrapASN1(0xA2, b);
}

unsigned char DistributionPoint::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  unsigned char t = 0;
  Opening o = readOpening(b, &end, name, &t);
  if (o != Opening::more) return o == Opening::ended ? 1 : 0;
  if (t == 0x81) {
    unsigned char* bits = nullptr;
    unsigned int n = 0;
    unsigned char unused = 0;
    if (!b->readASN1BitString(&bits, &n, &unused, 0x81)) return 0;
    // ReasonFlags has nine bits; the four reason bytes hold 32. A longer BIT
    // STRING is refused rather than copied past them.
    if (n > sizeof reasons) {
      // The reader allocated this array, so it has to be freed on the refusal path too. The
      // reasons held before stay unchanged.
      delete[] bits;
      return 0;
    }
    // Clears the 0xFF defaults that a short string wouldn't cover. One byte 0x60 must give
    // 0x60000000; without this it would read as 0x60FFFFFF.
    std::memset(reasons, 0, sizeof reasons);
    if (bits) std::memcpy(reasons, bits, n);
    delete[] bits;
    reasonsLen = n;
    reasonsUnused = unused;
    if (b->getReadPos() >= end) return 1;
    if (!peekTag(b, &t)) return 0;
  }
  if (t != 0xA2) return 1;
  delete crlIssuer;
  crlIssuer = new GeneralNameList;
  return crlIssuer->unwrapASN1(0xA2, b);
}

// ---------------------------------------------------------------- DistributionPointList

using Points = List<DistributionPoint>;

DistributionPointList::DistributionPointList() {}
DistributionPointList::DistributionPointList(const DistributionPoint* d) { Points::add(items, d); }
DistributionPointList::~DistributionPointList() { Points::clear(items); }
DistributionPointList* DistributionPointList::clone() const {
  DistributionPointList* l = new DistributionPointList;
  Points::copy(items, l->items);
  return l;
}
void DistributionPointList::addDistributionPoint(const DistributionPoint* d) { Points::add(items, d); }
DistributionPoint* DistributionPointList::getDistributionPoint(int i) const { return Points::get(items, i); }
DistributionPoint* DistributionPointList::_getDistributionPoint(int i) const { return Points::at(items, i); }
unsigned char DistributionPointList::delDistributionPoint(int i) { return Points::del(items, i); }
unsigned char DistributionPointList::substituteDistributionPoint(int i, const DistributionPoint* d) {
  // Passes the index and the new point to the List helper and returns its result unchanged.
  return Points::substitute(items, i, d);
}
unsigned int DistributionPointList::getWrapLength(Buffer* b) const { return Points::length(items, b); }
void DistributionPointList::wrapASN1(Buffer* b) const { Points::write(items, 0x30, b); }
unsigned char DistributionPointList::unwrapASN1(Buffer* b) { return Points::read(items, 0x30, b); }

// ---------------------------------------------------------------- IssuingDistPointSyntax

IssuingDistPointSyntax::IssuingDistPointSyntax()
    : distributionPoint(nullptr),
      onlyUser(0),
      onlyCA(0),
      someReasons(nullptr),
      someReasonsLen(0),
      indirect(0),
      onlyAttribute(0) {}

IssuingDistPointSyntax::~IssuingDistPointSyntax() {
  delete distributionPoint;
  delete[] someReasons;
}

IssuingDistPointSyntax* IssuingDistPointSyntax::clone() const {
  IssuingDistPointSyntax* c = new IssuingDistPointSyntax;
  c->distributionPoint = distributionPoint ? distributionPoint->clone() : nullptr;
  c->onlyUser = onlyUser;
  c->onlyCA = onlyCA;
  // The reasons are a plain byte array of variable length, so they are duplicated with their
  // length, not cloned as an object.
  c->someReasons = copyBytes(someReasons, someReasonsLen);
  c->someReasonsLen = someReasonsLen;
  c->indirect = indirect;
  c->onlyAttribute = onlyAttribute;
  return c;
}

void IssuingDistPointSyntax::setDistributionPoint(const DistributionPointName* n) {
  replaceIfGiven(distributionPoint, n);
}
DistributionPointName* IssuingDistPointSyntax::getDistributionPoint() const {
  return distributionPoint ? distributionPoint->clone() : nullptr;
}

void IssuingDistPointSyntax::setOnlySomeReasons(const unsigned char* bits, unsigned int len) {
  // Copied before the old array is freed, in case bits points into it.
  unsigned char* c = copyBytes(bits, len);
  delete[] someReasons;
  someReasons = c;
  // The length follows the pointer: null input is recorded as 0 bytes.
  someReasonsLen = bits ? len : 0;
}
unsigned char* IssuingDistPointSyntax::getOnlySomeReasons() const { return copyBytes(someReasons, someReasonsLen); }

// The trailing zero bits of the last byte; a last byte of 0 counts none.
unsigned char IssuingDistPointSyntax::unusedBits() const {
  if (!someReasons || !someReasonsLen) return 0;
  // Only the last byte matters: 0x60 is 0110 0000 in binary, so the count is 5. The zero test
  // below is needed because the loop stops only at a set bit.
  unsigned char last = someReasons[someReasonsLen - 1];
  if (!last) return 0;
  unsigned char n = 0;
  while (!(last & (1u << n))) ++n;
  return n;
}

unsigned int IssuingDistPointSyntax::contentLength(Buffer* b) const {
  unsigned int n = taggedNameLength(b, distributionPoint);
  // A false flag is left out altogether: FALSE is the default value, and DER doesn't encode
  // defaults.
  if (onlyUser) n += b->lenBoolean(0x81);
  if (onlyCA) n += b->lenBoolean(0x82);
  if (someReasons) n += b->lenASN1BitString(someReasonsLen);
  if (indirect) n += b->lenBoolean(0x84);
  if (onlyAttribute) n += b->lenBoolean(0x85);
  return n;
}

unsigned int IssuingDistPointSyntax::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void IssuingDistPointSyntax::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  // Parts are written in ascending tag order, which is the order unwrapASN1 expects.
  writeTaggedName(b, distributionPoint);
  if (onlyUser) b->writeBoolean(onlyUser, 0x81);
  if (onlyCA) b->writeBoolean(onlyCA, 0x82);
  // The unused-bit count is worked out from the last byte at this point, so neither the setter nor
  // the reader has to store it.
  if (someReasons) b->writeASN1BitString(someReasons, someReasonsLen, unusedBits(), 0x83);
  if (indirect) b->writeBoolean(indirect, 0x84);
  if (onlyAttribute) b->writeBoolean(onlyAttribute, 0x85);
}

unsigned char IssuingDistPointSyntax::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  unsigned char t = 0;
  Opening o = readOpening(b, &end, distributionPoint, &t);
  // An empty SEQUENCE, or one holding just the name, ends here as success.
  if (o != Opening::more) return o == Opening::ended ? 1 : 0;
  // Each tag is tested once, in ascending order, and t moves on only after a part has been read.
  // If 0x82 came before 0x81, the late 0x81 would match none of the remaining tests and reach the
  // final read, which asks for 0x85.
  if (t == 0x81) {
    if (!b->readBoolean(&onlyUser, 0x81)) return 0;
    if (b->getReadPos() >= end) return 1;
    if (!peekTag(b, &t)) return 0;
  }
  if (t == 0x82) {
    if (!b->readBoolean(&onlyCA, 0x82)) return 0;
    if (b->getReadPos() >= end) return 1;
    if (!peekTag(b, &t)) return 0;
  }
  if (t == 0x83) {
    unsigned char unused = 0;
    delete[] someReasons;
    // Nulled before the read so that a failure can't leave a freed array for the destructor.
    someReasons = nullptr;
    // The reader clears the unused bits of the last byte.
    if (!b->readASN1BitString(&someReasons, &someReasonsLen, &unused, 0x83)) return 0;
    if (b->getReadPos() >= end) return 1;
    if (!peekTag(b, &t)) return 0;
  }
  if (t == 0x84) {
    if (!b->readBoolean(&indirect, 0x84)) return 0;
    // No further peek is needed, because just one part can follow and the last line asks for its
    // tag directly.
    if (b->getReadPos() >= end) return 1;
  }
  return b->readBoolean(&onlyAttribute, 0x85);
}
