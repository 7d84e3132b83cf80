/*
 * Builds, copies, encodes and decodes the BER elements that carry LDAP attributes, from single
 * values up to the changes of a modify request. Encoding makes two passes over the same data:
 * getWrapLength sums the parts from the inside out, then wrapASN1 writes a header with that sum
 * and the parts after it, so both must treat absent members and empty slots alike. Decoding opens
 * a header, keeps its end position and reads the children up to it. Objects own what they hold:
 * setters and add methods store copies, object getters return copies for the caller to release,
 * and accessors with a leading underscore lend the stored object.
 */
#include "LDAPAttributes.h"

#include <strings.h>

#include <cstring>

#include "Buffer.h"
#include "LDAPCodec.h"

using namespace ldapber;

// Searched with strstr, so the match is case-sensitive and may lie anywhere in a description, not
// just at its end.
static const char kBinary[] = ";binary";

// ---- AttrDescrList ----

AttrDescrList::AttrDescrList() {}
// A null descr leaves the list empty.
AttrDescrList::AttrDescrList(const char* descr) { addAttrDescr(descr); }
AttrDescrList::~AttrDescrList() { clearTexts(items); }

AttrDescrList* AttrDescrList::clone() const {
  AttrDescrList* c = new AttrDescrList();
  // dupText turns null into null, so emptied slots are copied as empty slots and every index means
  // the same in the clone.
  for (int i = 0; i < items.getCount(); ++i) add(c->items, dupText(at<char>(items, i)));
  return c;
}

void AttrDescrList::addAttrDescr(const char* descr) {
  if (descr) add(items, dupText(descr));
}

void AttrDescrList::addBinaryAttrDescr(const char* descr) {
  if (!descr) return;
  // concat allocates the joined text and the list takes it over: "userCertificate" is stored as
  // "userCertificate;binary".
  const char* parts[] = {descr, kBinary};
  add(items, concat(parts, 2));
}

bool AttrDescrList::isBinary(int index) const {
  const char* e = at<char>(items, index);
  return e && std::strstr(e, kBinary);
}

char* AttrDescrList::getAttrDescr(int index) const {
  const char* e = at<char>(items, index);
  if (!e) return nullptr;
  char* c = dupText(e);
  // The cut is made in the copy, so the stored entry keeps its option. Text behind the option goes
  // too: "cn;binary;x" comes back as "cn".
  if (char* opt = std::strstr(c, kBinary)) *opt = 0;
  return c;
}

void AttrDescrList::delAttrDescr(int index) {
  char* e = at<char>(items, index);
  if (!e) return;
  // The vector holds bare pointers, so the text is freed before its slot is cleared. Clearing
  // instead of removing keeps later indexes valid: with three entries, deleting index 1 leaves the
  // third at index 2.
  delete[] e;
  items.clearElementAt(index);
}

// Compares the whole stored text, option included: a list holding "userCertificate;binary" does
// not report "userCertificate" as present.
bool AttrDescrList::isPresent(const char* descr) const {
  if (!descr) return false;
  for (int i = 0; i < items.getCount(); ++i) {
    const char* e = at<char>(items, i);
    if (e && strcasecmp(e, descr) == 0) return true;
  }
  return false;
}

void AttrDescrList::noAttrs() { addAttrDescr("1.1"); }

unsigned int AttrDescrList::getWrapLength(Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i)
    if (const char* e = at<char>(items, i)) n += b->lenASN1(e);
  return b->lenASN1Sequence(n);
}

void AttrDescrList::wrapASN1(Buffer* b) const {
  // The header precedes the content, so the length is summed first. Both loops skip the same null
  // slots; otherwise the announced length would differ from the bytes that follow.
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i)
    if (const char* e = at<char>(items, i)) n += b->lenASN1(e);
  b->writeASN1Sequence(n);
  for (int i = 0; i < items.getCount(); ++i)
    if (const char* e = at<char>(items, i)) b->writeASN1(e);
}

// Decoded entries are added behind those already held, and the ones read before a failure stay in
// the list.
unsigned char AttrDescrList::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  while (b->getReadPos() < end) {
    unsigned int before = b->getReadPos();
    char* e = nullptr;
    // readText sets e to null before it tries to read, so e can be deleted on each failure path.
    // An element that does not advance the read position counts as a failure, which keeps the loop
    // finite.
    if (!readText(b, end, &e) || b->getReadPos() <= before) {
      delete[] e;
      return 0;
    }
    add(items, e);  // a NULL entry stays as an empty slot
  }
  return 1;
}

// ---- AttrValue ----

AttrValue::AttrValue() : value(nullptr), len(0) {}
AttrValue::~AttrValue() { delete[] value; }

AttrValue* AttrValue::clone() const {
  AttrValue* c = new AttrValue();
  // An absent value stays absent in the copy, because setBytes turns null data into null with
  // length 0.
  c->setValue(value, len);
  return c;
}

void AttrValue::setValue(const char* text) { setBytes(value, len, text); }
void AttrValue::setValue(const unsigned char* v, unsigned int n) { setBytes(value, len, v, n); }
unsigned char* AttrValue::getValue() const { return dupBytes(value, len); }

unsigned int AttrValue::getWrapLength(Buffer* b) const { return b->lenASN1(value, len); }
void AttrValue::wrapASN1(Buffer* b) const { b->writeASN1(value, len); }

// The old value is dropped first, so a failed read leaves the value absent with length 0 instead
// of stale bytes. The limit is the end of the buffer's content; when a set reads its values,
// readAll checks afterwards that each one stayed inside the set.
unsigned char AttrValue::unwrapASN1(Buffer* b) {
  delete[] value;
  value = nullptr;
  len = 0;
  return readBytes(b, contentEnd(b), &value, &len);
}

// ---- AttrValueSet ----

AttrValueSet::AttrValueSet() {}
AttrValueSet::AttrValueSet(const AttrValue* v) { addAttrValue(v); }
AttrValueSet::AttrValueSet(const char* text) { addAttrValue(text); }
AttrValueSet::~AttrValueSet() { clearAll<AttrValue>(items); }

AttrValueSet* AttrValueSet::clone() const {
  AttrValueSet* c = new AttrValueSet();
  cloneAll<AttrValue>(items, c->items);
  return c;
}

void AttrValueSet::addAttrValue(const char* text) {
  if (!text) return;
  AttrValue* v = new AttrValue();
  v->setValue(text);
  add(items, v);
}

void AttrValueSet::addAttrValue(const unsigned char* data, unsigned int n) {
  // Just null data is ignored; non-null data with n equal to 0 still appends an element.
  if (!data) return;
  AttrValue* v = new AttrValue();
  v->setValue(data, n);
  add(items, v);
}

// Stores a clone, so the caller keeps ownership of v.
void AttrValueSet::addAttrValue(const AttrValue* v) {
  if (v) add(items, v->clone());
}

AttrValue* AttrValueSet::getAttrValue(int i) const {
  AttrValue* v = at<AttrValue>(items, i);
  return v ? v->clone() : nullptr;
}

// Lends the stored value. It belongs to the set and is released with it, so it must not be deleted
// by the caller.
const AttrValue* AttrValueSet::_getAttrValue(int i) const { return at<AttrValue>(items, i); }

unsigned int AttrValueSet::getWrapLength(Buffer* b) const { return b->lenASN1Set(sumLengths<AttrValue>(items, b)); }

void AttrValueSet::wrapASN1(Buffer* b) const {
  b->writeASN1Set(sumLengths<AttrValue>(items, b));
  writeAll<AttrValue>(items, b);
}

unsigned char AttrValueSet::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x31, contentEnd(b), &end)) return 0;
  return readAll<AttrValue>(items, b, end);
}

// ---- AttrTypeAndValues ----

AttrTypeAndValues::AttrTypeAndValues() : type(nullptr), vals(nullptr) {}
AttrTypeAndValues::~AttrTypeAndValues() {
  delete[] type;
  delete vals;
}

// Shared by the clone methods of this class and of PartialAttribute: each creates an object of its
// own class and fills it here through the setters, which copy deeply.
void AttrTypeAndValues::copyTo(AttrTypeAndValues* c) const {
  c->setType(type);
  c->setVals(vals);
}

AttrTypeAndValues* AttrTypeAndValues::clone() const {
  AttrTypeAndValues* c = new AttrTypeAndValues();
  copyTo(c);
  return c;
}

char* AttrTypeAndValues::getType() const { return dupText(type); }
void AttrTypeAndValues::setType(const char* t) { setText(type, t); }
bool AttrTypeAndValues::isBinary() const { return type && std::strstr(type, kBinary); }
AttrValueSet* AttrTypeAndValues::getVals() const { return vals ? vals->clone() : nullptr; }

void AttrTypeAndValues::setVals(const AttrValueSet* v) {
  // The copy is made before the old set is deleted, so the argument may be this object's own set,
  // as lent by _getVals().
  AttrValueSet* c = v ? v->clone() : nullptr;
  delete vals;
  vals = c;
}

unsigned int AttrTypeAndValues::getWrapLength(Buffer* b) const {
  // A missing set counts as an empty SET, tag and zero length, which is what wrapASN1 writes for
  // it.
  unsigned int n = b->lenASN1(type) + (vals ? vals->getWrapLength(b) : b->lenASN1Set(0));
  return b->lenASN1Sequence(n);
}

void AttrTypeAndValues::wrapASN1(Buffer* b) const {
  unsigned int n = b->lenASN1(type) + (vals ? vals->getWrapLength(b) : b->lenASN1Set(0));
  b->writeASN1Sequence(n);
  b->writeASN1(type);
  if (vals)
    vals->wrapASN1(b);
  else
    b->writeASN1Set(0);
}

unsigned char AttrTypeAndValues::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  delete[] type;
  // readText sets type to null before anything can fail, so the pointer just deleted does not
  // survive in the member.
  if (!readText(b, end, &type)) return 0;
  delete vals;
  vals = new AttrValueSet();
  // The set is bounded by the end of the buffer's content, not by this SEQUENCE. closeElement
  // catches a set that ran past end.
  if (!vals->unwrapASN1(b)) return 0;
  return closeElement(b, end);
}

// ---- PartialAttribute ----

PartialAttribute* PartialAttribute::clone() const {
  // clone is not virtual, so this class needs its own to yield a PartialAttribute. The list
  // templates reach it through their element type.
  PartialAttribute* c = new PartialAttribute();
  copyTo(c);
  return c;
}

void PartialAttribute::addAttrValue(const char* text) {
  // The set is created before the text is looked at: null text adds no value but leaves an empty
  // set, which is encoded like a missing one.
  if (!vals) vals = new AttrValueSet();
  vals->addAttrValue(text);
}

void PartialAttribute::addAttrValue(const unsigned char* v, unsigned int len) {
  if (!vals) vals = new AttrValueSet();
  vals->addAttrValue(v, len);
}

// ---- PartialAttributeList ----

PartialAttributeList::PartialAttributeList() {}
PartialAttributeList::PartialAttributeList(const PartialAttribute* a) { addPartialAttribute(a); }
PartialAttributeList::~PartialAttributeList() { clearAll<PartialAttribute>(items); }

PartialAttributeList* PartialAttributeList::clone() const {
  PartialAttributeList* c = new PartialAttributeList();
  cloneAll<PartialAttribute>(items, c->items);
  return c;
}

void PartialAttributeList::addPartialAttribute(const PartialAttribute* a) {
  if (a) add(items, a->clone());
}

// Returns an attribute that the list owns, so callers can change it in place. A null type equals
// nothing, so each call with null appends another attribute without a type.
PartialAttribute* PartialAttributeList::findOrAdd(const char* type) {
  for (int i = 0; i < items.getCount(); ++i) {
    PartialAttribute* a = at<PartialAttribute>(items, i);
    if (!a) continue;
    // getType returns a copy, which is freed before the result is used.
    char* t = a->getType();
    bool same = t && type && std::strcmp(t, type) == 0;
    delete[] t;
    if (same) return a;
  }
  PartialAttribute* a = new PartialAttribute();
  a->setType(type);
  add(items, a);
  return a;
}

// A null value still creates the attribute when its type is new; it then has an empty value set.
void PartialAttributeList::addPartialAttribute(const char* type, const char* value) {
  findOrAdd(type)->addAttrValue(value);
}

void PartialAttributeList::addPartialAttribute(const char* type, const unsigned char* value, unsigned int len) {
  findOrAdd(type)->addAttrValue(value, len);
}

PartialAttribute* PartialAttributeList::getPartialAttribute(int i) const {
  PartialAttribute* a = at<PartialAttribute>(items, i);
  return a ? a->clone() : nullptr;
}

const PartialAttribute* PartialAttributeList::_getPartialAttribute(int i) const {
  return at<PartialAttribute>(items, i);
}

unsigned int PartialAttributeList::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(sumLengths<PartialAttribute>(items, b));
}

void PartialAttributeList::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(sumLengths<PartialAttribute>(items, b));
  writeAll<PartialAttribute>(items, b);
}

unsigned char PartialAttributeList::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  return readAll<PartialAttribute>(items, b, end);
}

// ---- Operation ----

Operation::Operation() : operation(0), modification(new AttrTypeAndValues()) {}
Operation::~Operation() { delete modification; }

Operation* Operation::clone() const {
  Operation* c = new Operation();
  c->operation = operation;
  c->setModification(modification);
  return c;
}

AttrTypeAndValues* Operation::getModification() const { return modification ? modification->clone() : nullptr; }

void Operation::setModification(const AttrTypeAndValues* m) {
  // Keeps modification non-null, as the constructor and unwrapASN1 do, because the encoding
  // methods use it without a test. A PartialAttribute passed in is stored as a plain
  // AttrTypeAndValues, since the non-virtual clone is called through the base type.
  AttrTypeAndValues* c = m ? m->clone() : new AttrTypeAndValues();
  delete modification;
  modification = c;
}

unsigned int Operation::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(b->lenASN1Enum(operation) + modification->getWrapLength(b));
}

void Operation::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(b->lenASN1Enum(operation) + modification->getWrapLength(b));
  b->writeASN1Enum(operation);
  modification->wrapASN1(b);
}

unsigned char Operation::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  if (!readEnum(b, end, &operation)) return 0;
  // Decoding starts from a fresh object, so nothing of the earlier change mixes with the one read.
  delete modification;
  modification = new AttrTypeAndValues();
  if (!modification->unwrapASN1(b)) return 0;
  return closeElement(b, end);
}

// ---- OperationList ----

OperationList::OperationList() {}
OperationList::~OperationList() { clearAll<Operation>(items); }

OperationList* OperationList::clone() const {
  OperationList* c = new OperationList();
  cloneAll<Operation>(items, c->items);
  return c;
}

void OperationList::addOperation(const Operation* op) {
  if (op) add(items, op->clone());
}

Operation* OperationList::getOperation(int i) const {
  Operation* o = at<Operation>(items, i);
  return o ? o->clone() : nullptr;
}

unsigned int OperationList::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(sumLengths<Operation>(items, b));
}

void OperationList::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

// Writes the same content under a tag of the caller's choice. getWrapLength holds for a replaced
// tag as well, as long as the tag is one byte.
void OperationList::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, sumLengths<Operation>(items, b));
  writeAll<Operation>(items, b);
}

unsigned char OperationList::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  return readAll<Operation>(items, b, end);
}

unsigned char OperationList::unwrapASN1(unsigned char, Buffer* b) {
  unsigned int end;
  // An expected tag of 0 makes openElement take whatever tag is there, so the list can be read
  // under a replaced tag; the argument itself is not consulted.
  if (!openElement(b, 0, contentEnd(b), &end)) return 0;
  return readAll<Operation>(items, b, end);
}
