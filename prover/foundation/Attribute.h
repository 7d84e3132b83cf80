// X.501 attributes: SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY }.
// Every value is kept as its raw DER element, so encoding again gives the bytes
// that were read: the digest of a signer's signed attributes is taken over the
// decoded AttributeSet encoded with the SET tag, in the order received.
#pragma once

#include "Vector.h"

class Buffer;
class OID;

// One value: its complete element (tag, length and content) as read.
class AttributeValue {
 public:
  AttributeValue() = default;
  ~AttributeValue();
  AttributeValue(const AttributeValue&) = delete;
  AttributeValue& operator=(const AttributeValue&) = delete;
  AttributeValue* clone() const;

  void setValue(const unsigned char* der, unsigned int n);  // a copy; null clears
  unsigned char* getValue() const;                          // a copy or null
  const unsigned char* _getValue() const { return encoding; }
  unsigned int getValueLen() const { return length; }

  unsigned int getWrapLength(Buffer*) const { return length; }
  void wrapASN1(Buffer* b) const;
  // Copies the next complete element, definite or indefinite, with the size of
  // the header actually read.
  unsigned char unwrapASN1(Buffer* b);

  // Size of the complete element at the read position: the header as read
  // (non-minimal lengths included) and its content; an indefinite element is
  // walked to its end-of-contents pair. The read position is left on the
  // element's tag (past any 0x00 padding). False for a malformed element or one
  // that ends beyond the bytes present (read position unchanged).
  static unsigned char peekElementSize(Buffer* b, unsigned int* size);

 private:
  unsigned char* encoding = nullptr;
  unsigned int length = 0;
};

// SET OF AttributeValue, in stored order; read definite or indefinite, at most
// dervec::SetLimit::LIMIT values.
class AttributeValueSet {
 public:
  AttributeValueSet() = default;
  explicit AttributeValueSet(const AttributeValue* v);
  ~AttributeValueSet();
  AttributeValueSet(const AttributeValueSet&) = delete;
  AttributeValueSet& operator=(const AttributeValueSet&) = delete;
  AttributeValueSet* clone() const;

  void addAttrValue(const AttributeValue* v);  // a clone
  AttributeValue* getAttrValue(int i) const;   // a clone or null
  AttributeValue* _getAttrValue(int i) const;
  int getCount() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength() const;
  Vector items;
};

class Attribute {
 public:
  Attribute();
  ~Attribute();
  Attribute(const Attribute&) = delete;
  Attribute& operator=(const Attribute&) = delete;
  Attribute* clone() const;

  void setType(const char* oid);  // null clears
  void setType(const OID* oid);
  char* getType() const;          // new dotted text or null
  const OID* _getType() const { return attrType; }
  bool isEqual(const char* oid) const;
  bool isEqual(const OID* oid) const;

  void setValues(const AttributeValueSet* v);  // a clone; null clears
  AttributeValueSet* getValues() const;        // a clone or null
  AttributeValueSet* _getValues() const { return values; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  OID* attrType;
  AttributeValueSet* values;
};

// Common body of the SEQUENCE OF and SET OF Attribute.
class AttributeCollection {
 public:
  AttributeCollection(const AttributeCollection&) = delete;
  AttributeCollection& operator=(const AttributeCollection&) = delete;

  void addAttribute(const Attribute* a);  // a clone
  Attribute* getAttribute(int i) const;   // a clone or null
  Attribute* _getAttribute(int i) const;
  bool delAttribute(int i);               // false when out of range
  bool isEqual(int i, const char* oid) const;
  bool isEqual(int i, const OID* oid) const;
  int getCount() const;

 protected:
  AttributeCollection() = default;
  ~AttributeCollection();
  void copyInto(AttributeCollection* to) const;
  unsigned int contentLength(Buffer* b) const;
  void writeAll(unsigned char tag, Buffer* b) const;
  // Elements of a definite content, or of an indefinite one when allowed.
  unsigned char readAll(unsigned char tag, Buffer* b, bool indefiniteAllowed);
  Vector items;
};

// SEQUENCE OF Attribute; read in the definite form.
class AttributeList : public AttributeCollection {
 public:
  AttributeList() = default;
  explicit AttributeList(const Attribute* a);
  AttributeList* clone() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);
};

// SET OF Attribute, written in stored order (never re-sorted); read definite or
// indefinite, at most dervec::SetLimit::LIMIT attributes. Signer infos use the
// tags 0xA0 (signed) and 0xA1 (unsigned).
class AttributeSet : public AttributeCollection {
 public:
  AttributeSet() = default;
  explicit AttributeSet(const Attribute* a);
  AttributeSet* clone() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);
};
