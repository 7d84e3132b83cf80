// X.501 distinguished names: Name (RDNSequence), RelativeDistinguishedNameList
// (SEQUENCE OF RDN), RelativeDistinguishedName (SET OF AttributeTypeAndValue)
// and AttributeTypeAndValue. Besides DER, names parse from KEY=value text, print
// in several text forms and compare exactly or with a '%' wildcard. The key and
// label tables are always the caller's (dotted OIDs, keys, entry count).
#pragma once

#include <cwchar>

#include "Vector.h"

class XMLFile;

class Buffer;
class OID;

class AttributeTypeAndValue {
 public:
  AttributeTypeAndValue();
  ~AttributeTypeAndValue();
  AttributeTypeAndValue(const AttributeTypeAndValue&) = delete;
  AttributeTypeAndValue& operator=(const AttributeTypeAndValue&) = delete;
  AttributeTypeAndValue* clone() const;

  void setType(const char* oid);  // null clears
  char* getType() const;          // new dotted text or null
  const OID* _getType() const { return attrType; }
  bool isType(const char* oid) const;
  unsigned char getValueType() const { return type; }
  // size of a BIT STRING or raw value (0 for a text, whose size is its length).
  unsigned int getBitstringLen() const { return type == 4 || type == 19 || type == 20 || type == 22 ? 0 : size; }
  unsigned char getUnusedBits() const { return unusedBits; }

  // 4, 19, 20, 22: a copy of the text; 12: UTF8 from UTF-8 text; 28, 30: from
  // Latin-1 text; other tags store no value.
  void setValue(const char* text, unsigned char tag);
  // 12, 28, 30 from a wide string.
  void setValue(const wchar_t* text, unsigned char tag);
  // 3: n bytes as BIT STRING bits.
  void setValue(const unsigned char* bits, unsigned char tag, unsigned int n);
  void setUnusedBits(unsigned char u) { unusedBits = u; }

  // New copy of the value (delete[]): the text for 4, 19, 20, 22; the UTF-8
  // bytes for 12; the zero-terminated wide string for 28; big-endian UCS-2 units
  // and a zero unit for 30; the stored bytes otherwise. len, when given,
  // receives the byte count (terminators not counted; every byte of a value
  // holding 0x00). Null without a value.
  unsigned char* getValue(unsigned int* len = nullptr) const;
  // New text: the text, or locale text for 12, 28, 30; null for BIT STRING and
  // raw, and for a text holding 0x00 or U+0000 (see holdsZero).
  char* getPrintable() const;
  // New UTF-8 text; BIT STRING and raw values as '#' and lower-case hex; null
  // for a text holding 0x00 or U+0000.
  char* getUTF8String() const;
  // True when the text holds a 0x00 byte or U+0000. Such a value is kept whole
  // (encoded and compared with every byte) but has no C-string form: the text
  // getters refuse it rather than give the part before that character, which
  // would read as another name.
  bool holdsZero() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

  bool isEqual(const AttributeTypeAndValue* other) const;
  // This value is the pattern: '%' stands for any one character.
  bool isEqualWithWildcard(const AttributeTypeAndValue* other) const;
  // Converts the value to its canonical string type.
  void toUTF8();

 private:
  void clearValue();
  unsigned int valueLength(Buffer* b) const;
  bool compare(const AttributeTypeAndValue* other, bool wildcard) const;

  OID* attrType;
  void* value;
  unsigned char type;
  unsigned int size;  // bytes of a BIT STRING, raw or text value
  unsigned char unusedBits;
};

// SET OF AttributeTypeAndValue, in stored order.
class RelativeDistinguishedName {
 public:
  RelativeDistinguishedName() = default;
  explicit RelativeDistinguishedName(const AttributeTypeAndValue* a);
  ~RelativeDistinguishedName();
  RelativeDistinguishedName(const RelativeDistinguishedName&) = delete;
  RelativeDistinguishedName& operator=(const RelativeDistinguishedName&) = delete;
  RelativeDistinguishedName* clone() const;

  void addAttributeTypeAndValue(const AttributeTypeAndValue* a);  // a clone
  AttributeTypeAndValue* getAttributeTypeAndValue(int i) const;    // a clone or null
  AttributeTypeAndValue* _getAttributeTypeAndValue(int i) const;
  int getCount() const;
  // Comma-separated o=, ou=, c=, cn= pairs, each a PrintableString element.
  void addRDN(const char* text);

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

  // Element-wise in order (not compared as sets).
  bool isEqual(const RelativeDistinguishedName* o) const;
  bool isEqualWithWildcard(const RelativeDistinguishedName* o) const;
  void toUTF8();

 private:
  unsigned int contentLength(Buffer* b) const;
  Vector items;
};

// SEQUENCE OF RelativeDistinguishedName.
class RelativeDistinguishedNameList {
 public:
  RelativeDistinguishedNameList() = default;
  explicit RelativeDistinguishedNameList(const RelativeDistinguishedName* r);
  ~RelativeDistinguishedNameList();
  RelativeDistinguishedNameList(const RelativeDistinguishedNameList&) = delete;
  RelativeDistinguishedNameList& operator=(const RelativeDistinguishedNameList&) = delete;
  RelativeDistinguishedNameList* clone() const;

  void addRelativeDistinguishedName(const RelativeDistinguishedName* r);  // a clone
  RelativeDistinguishedName* getRelativeDistinguishedName(int i) const;    // a clone or null
  RelativeDistinguishedName* _getRelativeDistinguishedName(int i) const;
  int getCount() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

  bool isEqual(const RelativeDistinguishedNameList* o) const;
  bool isEqualWithWildcard(const RelativeDistinguishedNameList* o) const;
  void toUTF8();

 private:
  unsigned int contentLength(Buffer* b) const;
  Vector items;
};

class Name {
 public:
  Name();
  // Parses comma-separated KEY=value pairs (see setValue); a text without a
  // recognised key leaves the name without an RDN sequence.
  Name(const char* text, unsigned char defaultTag, const char* const* oids,
       const char* const* keys, int n);
  ~Name();
  Name(const Name&) = delete;
  Name& operator=(const Name&) = delete;
  Name* clone() const;

  void setRDNSequence(const RelativeDistinguishedNameList* l);  // a clone; null clears
  RelativeDistinguishedNameList* getRDNSequence() const;        // a clone or null
  RelativeDistinguishedNameList* _getRDNSequence() const { return rdnSequence; }
  bool hasRDNSequence() const { return rdnSequence != nullptr; }

  // Parses KEY=value pairs: keys are looked up in the key table ignoring case;
  // each recognised pair becomes one RDN. False (name unchanged) when no key was
  // recognised or a piece has no '='.
  bool setValue(const char* text, unsigned char defaultTag, const char* const* oids,
                const char* const* keys, int n);
  // The value's string type by its attribute type (19 for country, serial
  // number and dnQualifier; 22 for domainComponent and emailAddress; otherwise
  // the default tag), stored with setValue.
  static void setAttrValue(AttributeTypeAndValue* a, const char* value, unsigned char defaultTag);
  // New text with each key in upper case: KEY=value pieces joined by ','.
  static char* toCanonicalForm(const char* text);

  // A name without an RDN sequence encodes as an empty SEQUENCE.
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

  bool isEqual(const Name* o) const;
  bool isEqualWithWildcard(const Name* o) const;
  void toUTF8();
  Name* reverse() const;
  // A clone of the first attribute of that type, or null.
  AttributeTypeAndValue* getAttributeValue(const char* oid) const;

  // Text forms (new texts, delete[]); entries in RDN order.
  char* getPrintableString() const;
  char* getPrintableString(const char* const* oids, const char* const* labels, int n) const;
  char* getPrintableShortString(const char* const* oids, const char* const* keys, int n) const;
  char* getUTF8String() const;
  char* getUTF8String(const char* const* oids, const char* const* labels, int n) const;
  char* getShortUTF8String(const char* const* oids, const char* const* keys, int n) const;
  char* getXMLRepresentation(const char* const* oids, const char* const* keys, int n) const;
  // The same as elements of a document under construction (NameXML.cpp).
  void getXMLRepresentation(const char* const* oids, const char* const* keys, int n, XMLFile* xml) const;
  char* getXMLAttributesRepresentation(const char* const* oids, const char* const* keys, int n) const;
  char* getPrintableValue(const char* oid) const;  // first attribute of that type, or null
  char* getUTF8Value(const char* oid) const;

 private:
  RelativeDistinguishedNameList* rdnSequence;
};
