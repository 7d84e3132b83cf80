// Attribute types carried by LDAP v3 requests and responses (RFC 4511): the
// attribute selection of a search, values and value sets, attributes with
// their values, and the changes of a modify request.
//
// Attribute descriptions are plain texts; the transfer option ";binary"
// (RFC 4522) is recognised by substring search.
#pragma once

#include "Vector.h"

class Buffer;

// AttributeSelection ::= SEQUENCE OF LDAPString
class AttrDescrList {
 public:
  AttrDescrList();
  explicit AttrDescrList(const char* descr);
  ~AttrDescrList();
  AttrDescrList(const AttrDescrList&) = delete;
  AttrDescrList& operator=(const AttrDescrList&) = delete;
  AttrDescrList* clone() const;

  void addAttrDescr(const char* descr);
  // Appends descr followed by ";binary".
  void addBinaryAttrDescr(const char* descr);
  bool isBinary(int index) const;
  // A copy of the entry cut at the first ";binary"; null out of range or for an
  // emptied slot.
  char* getAttrDescr(int index) const;
  // Releases the entry and leaves its slot empty (the count does not change);
  // an empty slot is not encoded.
  void delAttrDescr(int index);
  // An entry equal to descr, ignoring ASCII case.
  bool isPresent(const char* descr) const;
  // Appends "1.1", the RFC 4511 selector for no attributes.
  void noAttrs();
  int getCount() const { return items.getCount(); }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Vector items;
};

// AttributeValue ::= OCTET STRING
class AttrValue {
 public:
  AttrValue();
  ~AttrValue();
  AttrValue(const AttrValue&) = delete;
  AttrValue& operator=(const AttrValue&) = delete;
  AttrValue* clone() const;

  void setValue(const char* text);
  void setValue(const unsigned char* v, unsigned int len);
  unsigned char* getValue() const;  // copy of getLen() bytes, null when absent
  unsigned int getLen() const { return len; }
  const unsigned char* _getValue() const { return value; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned char* value;
  unsigned int len;
};

// SET OF AttributeValue, written in insertion order.
class AttrValueSet {
 public:
  AttrValueSet();
  explicit AttrValueSet(const AttrValue* v);
  explicit AttrValueSet(const char* text);
  ~AttrValueSet();
  AttrValueSet(const AttrValueSet&) = delete;
  AttrValueSet& operator=(const AttrValueSet&) = delete;
  AttrValueSet* clone() const;

  void addAttrValue(const char* text);
  void addAttrValue(const unsigned char* v, unsigned int len);
  void addAttrValue(const AttrValue* v);
  AttrValue* getAttrValue(int i) const;
  const AttrValue* _getAttrValue(int i) const;
  int getCount() const { return items.getCount(); }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Vector items;
};

// SEQUENCE { type AttributeDescription, vals SET OF AttributeValue }: the shape
// shared by the modification's attribute and PartialAttribute.
class AttrTypeAndValues {
 public:
  AttrTypeAndValues();
  virtual ~AttrTypeAndValues();
  AttrTypeAndValues(const AttrTypeAndValues&) = delete;
  AttrTypeAndValues& operator=(const AttrTypeAndValues&) = delete;
  AttrTypeAndValues* clone() const;

  char* getType() const;
  void setType(const char* type);
  bool isBinary() const;  // the type contains ";binary"
  AttrValueSet* getVals() const;
  void setVals(const AttrValueSet* vals);  // null stores none
  const AttrValueSet* _getVals() const { return vals; }

  // A missing value set is written as an empty SET.
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 protected:
  void copyTo(AttrTypeAndValues* other) const;

  char* type;
  AttrValueSet* vals;
};

// PartialAttribute ::= SEQUENCE { type AttributeDescription, vals SET OF value }
class PartialAttribute : public AttrTypeAndValues {
 public:
  PartialAttribute() = default;
  PartialAttribute* clone() const;
  // Create the value set when there is none and append a value.
  void addAttrValue(const char* text);
  void addAttrValue(const unsigned char* v, unsigned int len);
};

// PartialAttributeList ::= SEQUENCE OF PartialAttribute
class PartialAttributeList {
 public:
  PartialAttributeList();
  explicit PartialAttributeList(const PartialAttribute* a);
  ~PartialAttributeList();
  PartialAttributeList(const PartialAttributeList&) = delete;
  PartialAttributeList& operator=(const PartialAttributeList&) = delete;
  PartialAttributeList* clone() const;

  void addPartialAttribute(const PartialAttribute* a);
  // The value goes to the first attribute whose type equals type exactly
  // (case-sensitive), or to a new attribute of that type appended at the end.
  void addPartialAttribute(const char* type, const char* value);
  void addPartialAttribute(const char* type, const unsigned char* value, unsigned int len);
  PartialAttribute* getPartialAttribute(int i) const;
  const PartialAttribute* _getPartialAttribute(int i) const;
  int getCount() const { return items.getCount(); }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  PartialAttribute* findOrAdd(const char* type);
  Vector items;
};

// One change of a modify request: SEQUENCE { operation ENUMERATED
// { add (0), delete (1), replace (2) }, modification PartialAttribute }.
class Operation {
 public:
  Operation();
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  Operation* clone() const;

  unsigned char getOperation() const { return operation; }
  void setOperation(unsigned char op) { operation = op; }
  AttrTypeAndValues* getModification() const;
  void setModification(const AttrTypeAndValues* m);  // null stores a new empty one

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned char operation;
  AttrTypeAndValues* modification;
};

// The changes of a modify request: SEQUENCE OF Operation.
class OperationList {
 public:
  OperationList();
  ~OperationList();
  OperationList(const OperationList&) = delete;
  OperationList& operator=(const OperationList&) = delete;
  OperationList* clone() const;

  void addOperation(const Operation* op);
  Operation* getOperation(int i) const;
  int getCount() const { return items.getCount(); }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Reads a header of any tag.
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};
