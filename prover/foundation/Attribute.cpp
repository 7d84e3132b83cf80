/*
 * Reads, writes and copies attributes through a shared Buffer whose read position every decoder
 * moves forward. Writing takes two passes: the contentLength methods add up the sizes from the
 * innermost values outward, then the wrapASN1 methods emit a header with that sum and the content,
 * so both passes must make the same choices about absent parts. Reading checks the outer tag first
 * and then hands the content to the parts, down to the raw copy of each value. Containers own
 * clones of what they are given; getters with a leading underscore lend the inner pointer, while
 * the others return a clone the caller must delete.
 */
#include "Attribute.h"

#include "Buffer.h"
#include "DerVector.h"
#include "OID.h"

namespace {

using dervec::append;
using dervec::at;
using dervec::contentEnd;
using dervec::limitOf;
using dervec::readElements;
using dervec::releaseAll;

}  // namespace

// ---- AttributeValue ----

AttributeValue::~AttributeValue() { delete[] encoding; }

AttributeValue* AttributeValue::clone() const {
  AttributeValue* v = new AttributeValue;
  v->setValue(encoding, length);
  return v;
}

// The copy is made before the old bytes are freed, so der may point into this object's own
// encoding, as a pointer from _getValue() does. A null der stores length 0 whatever n says.
void AttributeValue::setValue(const unsigned char* der, unsigned int n) {
  unsigned char* copy = dervec::copyBytes(der, n);
  delete[] encoding;
  encoding = copy;
  length = der ? n : 0;
}

unsigned char* AttributeValue::getValue() const {
  return dervec::copyBytes(encoding, length);
}

// An empty value writes nothing and counts 0 in the set's contentLength, so header and content
// still agree.
void AttributeValue::wrapASN1(Buffer* b) const {
  if (encoding && length) b->writeBytes(encoding, length);
}

// Measures without consuming: each failure goes through the lambda that restores the entry
// position. Example: at position 10 the bytes 00 00 04 02 AA BB give start 12, content from 14 to
// 16, so size 4 and the position left at 12.
unsigned char AttributeValue::peekElementSize(Buffer* b, unsigned int* size) {
  unsigned int saved = b->getReadPos();
  unsigned int limit = limitOf(b);
  auto fail = [&]() -> unsigned char {
    b->setReadPos(saved);
    return 0;
  };
  // The header readers pass over 0x00 bytes before a tag; so does the copy.
  unsigned int start = saved;
  while (start < limit && b->peekByte(start - saved) == 0) ++start;
  // Only zeros up to the limit, or no bytes at all: there is no element to measure.
  if (start >= limit) return fail();
  b->setReadPos(start);
  unsigned char tag = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&tag, &len, &definite)) return fail();
  if (definite) {
    unsigned int end = 0;
    if (!contentEnd(b, len, &end)) return fail();
    *size = end - start;
    // Back to the tag, because unwrapASN1 copies size bytes from the read position and needs the
    // header too.
    b->setReadPos(start);
    return 1;
  }
  // Counts the indefinite elements still open, in a loop rather than by recursion, so deep nesting
  // uses no stack. For 30 80 02 01 05 00 00 the depth is 1 after the header, the integer is
  // skipped to offset 5, and the zero pair brings depth to 0 at offset 7: size 7.
  unsigned int depth = 1;
  while (depth > 0) {
    // Checked before peeking, so an element whose end marker is absent fails here at the end of
    // the data.
    if (b->getReadPos() >= limit) return fail();
    if (b->peekByte() == 0) {
      if (b->peekByte(1) != 0 || b->getReadPos() + 2 > limit) return fail();
      b->setReadPos(b->getReadPos() + 2);
      --depth;
      continue;
    }
    unsigned char d = 0;
    if (!b->readASN1Header(&tag, &len, &d)) return fail();
    // An indefinite header gets no contentEnd check below, so one that runs over the limit has to
    // be caught here.
    if (b->getReadPos() > limit) return fail();
    if (!d) {
      ++depth;
    } else {
      // A definite child is jumped over whole; zero bytes inside its content are thus not mistaken
      // for an end marker.
      unsigned int end = 0;
      if (!contentEnd(b, len, &end)) return fail();
      b->setReadPos(end);
    }
  }
  *size = b->getReadPos() - start;
  b->setReadPos(start);
  return 1;
}

// The size is settled before anything is allocated or freed: a length beyond the bytes present
// asks for no memory, and a failed read keeps the former value.
unsigned char AttributeValue::unwrapASN1(Buffer* b) {
  unsigned int size = 0;
  if (!peekElementSize(b, &size)) return 0;
  unsigned char* copy = new unsigned char[size ? size : 1];
  b->readBytes(copy, size);
  delete[] encoding;
  encoding = copy;
  length = size;
  return 1;
}

// ---- AttributeValueSet ----

AttributeValueSet::AttributeValueSet(const AttributeValue* v) { addAttrValue(v); }
AttributeValueSet::~AttributeValueSet() { releaseAll<AttributeValue>(items); }

AttributeValueSet* AttributeValueSet::clone() const {
  AttributeValueSet* s = new AttributeValueSet;
  // Appended directly, since addAttrValue would clone the clone again.
  for (int i = 0; i < items.getCount(); ++i) append(s->items, at<AttributeValue>(items, i)->clone());
  return s;
}

void AttributeValueSet::addAttrValue(const AttributeValue* v) {
  if (v) append(items, v->clone());
}

AttributeValue* AttributeValueSet::getAttrValue(int i) const {
  AttributeValue* v = at<AttributeValue>(items, i);
  return v ? v->clone() : nullptr;
}

AttributeValue* AttributeValueSet::_getAttrValue(int i) const { return at<AttributeValue>(items, i); }
int AttributeValueSet::getCount() const { return items.getCount(); }

// Each value already carries its own header, so the stored lengths are simply added: values of 4
// and 3 bytes give 7.
unsigned int AttributeValueSet::contentLength() const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i) n += at<AttributeValue>(items, i)->getValueLen();
  return n;
}

unsigned int AttributeValueSet::getWrapLength(Buffer* b) const { return b->lenASN1Set(contentLength()); }

void AttributeValueSet::wrapASN1(Buffer* b) const {
  b->writeASN1Set(contentLength());
  for (int i = 0; i < items.getCount(); ++i) at<AttributeValue>(items, i)->wrapASN1(b);
}

unsigned char AttributeValueSet::unwrapASN1(Buffer* b) {
  unsigned char tag = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&tag, &len, &definite) || tag != 0x31) return 0;
  return readElements<AttributeValue>(items, b, len, definite, true);
}

// ---- Attribute ----

Attribute::Attribute() : attrType(nullptr), values(nullptr) {}

Attribute::~Attribute() {
  delete attrType;
  delete values;
}

Attribute* Attribute::clone() const {
  Attribute* a = new Attribute;
  a->attrType = attrType ? attrType->clone() : nullptr;
  a->values = values ? values->clone() : nullptr;
  return a;
}

void Attribute::setType(const char* oid) {
  OID* o = oid ? new OID(oid) : nullptr;
  delete attrType;
  attrType = o;
}

// Cloned before the delete, since oid may be this attribute's own, lent by _getType().
void Attribute::setType(const OID* oid) {
  OID* o = oid ? oid->clone() : nullptr;
  delete attrType;
  attrType = o;
}

char* Attribute::getType() const { return attrType ? attrType->getValue() : nullptr; }
// A missing type or a null argument compares unequal, even when both are missing.
bool Attribute::isEqual(const char* oid) const { return attrType && oid && attrType->isEqual(oid); }
bool Attribute::isEqual(const OID* oid) const { return attrType && oid && attrType->isEqual(oid); }

// Same order as in setType: v may be the set lent by _getValues().
void Attribute::setValues(const AttributeValueSet* v) {
  AttributeValueSet* copy = v ? v->clone() : nullptr;
  delete values;
  values = copy;
}

AttributeValueSet* Attribute::getValues() const { return values ? values->clone() : nullptr; }

// A missing type adds nothing, but missing values still count as an empty SET, just as wrapASN1
// writes them. A 5-byte OID without values gives 5 + 2 = 7.
unsigned int Attribute::contentLength(Buffer* b) const {
  unsigned int n = attrType ? b->lenASN1(attrType) : 0;
  n += values ? values->getWrapLength(b) : b->lenASN1Set(0);
  return n;
}

unsigned int Attribute::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void Attribute::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (attrType) b->writeASN1(attrType);
  if (values) {
    values->wrapASN1(b);
  } else {
    b->writeASN1Set(0);
  }
}

// Once the header passes, the former type and values are dropped, so a later failure leaves the
// attribute partly filled and not as it was.
unsigned char Attribute::unwrapASN1(Buffer* b) {
  unsigned char tag = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&tag, &len, &definite) || tag != 0x30) return 0;
  unsigned int end = 0;
  if (definite && !contentEnd(b, len, &end)) return 0;
  delete attrType;
  attrType = new OID;
  delete values;
  values = nullptr;
  if (!b->readASN1(attrType)) return 0;
  values = new AttributeValueSet;
  if (!values->unwrapASN1(b)) return 0;
  if (!definite) return b->readEOC();
  // The type and the set are read by their own lengths; this comparison rejects a SEQUENCE with
  // bytes left over after the set, or one whose set runs past its end.
  return b->getReadPos() == end ? 1 : 0;
}

// ---- AttributeCollection, AttributeList, AttributeSet ----

AttributeCollection::~AttributeCollection() { releaseAll<Attribute>(items); }

void AttributeCollection::addAttribute(const Attribute* a) {
  if (a) append(items, a->clone());
}

Attribute* AttributeCollection::getAttribute(int i) const {
  Attribute* a = at<Attribute>(items, i);
  return a ? a->clone() : nullptr;
}

Attribute* AttributeCollection::_getAttribute(int i) const { return at<Attribute>(items, i); }

bool AttributeCollection::delAttribute(int i) {
  // Fetched before the removal, which takes the element out of the vector without freeing it. A
  // pointer lent earlier by _getAttribute(i) dangles afterwards.
  Attribute* a = at<Attribute>(items, i);
  if (!a) return false;
  items.removeElementAt(i);
  delete a;
  return true;
}

bool AttributeCollection::isEqual(int i, const char* oid) const {
  Attribute* a = at<Attribute>(items, i);
  return a && a->isEqual(oid);
}

bool AttributeCollection::isEqual(int i, const OID* oid) const {
  Attribute* a = at<Attribute>(items, i);
  return a && a->isEqual(oid);
}

int AttributeCollection::getCount() const { return items.getCount(); }

// Adds to whatever the target holds; the clone methods pass a newly made, empty one.
void AttributeCollection::copyInto(AttributeCollection* to) const {
  for (int i = 0; i < items.getCount(); ++i) append(to->items, at<Attribute>(items, i)->clone());
}

unsigned int AttributeCollection::contentLength(Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i) n += at<Attribute>(items, i)->getWrapLength(b);
  return n;
}

// The tag affects the header alone: a set written under 0xA0 or 0x31 has identical content.
void AttributeCollection::writeAll(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  for (int i = 0; i < items.getCount(); ++i) at<Attribute>(items, i)->wrapASN1(b);
}

// The form is checked before any element is read, so a refused indefinite header leaves items
// untouched.
unsigned char AttributeCollection::readAll(unsigned char tag, Buffer* b, bool indefiniteAllowed) {
  unsigned char t = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&t, &len, &definite) || t != tag) return 0;
  if (!definite && !indefiniteAllowed) return 0;
  return readElements<Attribute>(items, b, len, definite, true);
}

AttributeList::AttributeList(const Attribute* a) { addAttribute(a); }

AttributeList* AttributeList::clone() const {
  AttributeList* l = new AttributeList;
  copyInto(l);
  return l;
}

unsigned int AttributeList::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }
void AttributeList::wrapASN1(Buffer* b) const { writeAll(0x30, b); }
void AttributeList::wrapASN1(unsigned char tag, Buffer* b) const { writeAll(tag, b); }
unsigned char AttributeList::unwrapASN1(Buffer* b) { return readAll(0x30, b, false); }
unsigned char AttributeList::unwrapASN1(unsigned char tag, Buffer* b) { return readAll(tag, b, false); }

AttributeSet::AttributeSet(const Attribute* a) { addAttribute(a); }

AttributeSet* AttributeSet::clone() const {
  AttributeSet* s = new AttributeSet;
  copyInto(s);
  return s;
}

unsigned int AttributeSet::getWrapLength(Buffer* b) const { return b->lenASN1Set(contentLength(b)); }
void AttributeSet::wrapASN1(Buffer* b) const { writeAll(0x31, b); }
void AttributeSet::wrapASN1(unsigned char tag, Buffer* b) const { writeAll(tag, b); }
// Unlike AttributeList, the set passes true and so accepts the indefinite form; writing uses a
// definite length either way.
unsigned char AttributeSet::unwrapASN1(Buffer* b) { return readAll(0x31, b, true); }
unsigned char AttributeSet::unwrapASN1(unsigned char tag, Buffer* b) { return readAll(tag, b, true); }
