// LDAP search filters (RFC 4511 section 4.5.1): the Filter CHOICE tree and the
// assertions it carries. Filters are built with setters or decoded from BER;
// there is no parser of filter text.
//
// Two text forms are printed: unparse(), the library's own parenthesised form
// with blanks and no escaping of values ("( cn = abc)"), and
// toRFC4515(), the standard string representation (RFC 4515: "(cn=abc)"), with
// the special characters of values escaped, as ldapsearch and slapd read it.
#pragma once

#include "Vector.h"

class Buffer;
class FilterSet;

// AttributeValueAssertion ::= SEQUENCE { attributeDesc, assertionValue }
class AttrValueAssertion {
 public:
  AttrValueAssertion();
  ~AttrValueAssertion();
  AttrValueAssertion(const AttrValueAssertion&) = delete;
  AttrValueAssertion& operator=(const AttrValueAssertion&) = delete;
  AttrValueAssertion* clone() const;

  void setAttributeDesc(const char* descr);
  // Stores descr followed by ";binary".
  void setBinaryAttributeDesc(const char* descr);
  char* getAttributeDesc() const;
  bool isBinary() const;
  void setAssertionValue(const char* text);
  void setAssertionValue(const unsigned char* v, unsigned int len);
  unsigned char* getAssertionValue() const;
  // A copy with a terminating zero appended (null when absent).
  char* getStringAssertionValue() const;
  unsigned int getAssertionValueLen() const { return valueLen; }
  const char* _getAttributeDesc() const { return attributeDesc; }
  const unsigned char* _getAssertionValue() const { return value; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Reads a header of any tag (the argument is not compared).
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned char readContent(Buffer* b, unsigned int end);
  char* attributeDesc;
  unsigned char* value;
  unsigned int valueLen;
};

// MatchingRuleAssertion ::= SEQUENCE { matchingRule [1] OPTIONAL,
//   type [2] OPTIONAL, matchValue [3], dnAttributes [4] BOOLEAN DEFAULT FALSE }
class MatchingRuleAssertion {
 public:
  MatchingRuleAssertion();
  ~MatchingRuleAssertion();
  MatchingRuleAssertion(const MatchingRuleAssertion&) = delete;
  MatchingRuleAssertion& operator=(const MatchingRuleAssertion&) = delete;
  MatchingRuleAssertion* clone() const;

  char* getMatchingRule() const;
  void setMatchingRule(const char* rule);
  char* getType() const;
  void setType(const char* type);
  char* getMatchValue() const;
  void setMatchValue(const char* value);
  unsigned char getDnAttributes() const { return dnAttributes; }
  void setDnAttributes(unsigned char d) { dnAttributes = d; }
  const char* _getMatchingRule() const { return matchingRule; }
  const char* _getType() const { return type; }
  const char* _getMatchValue() const { return matchValue; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  unsigned char readContent(Buffer* b, unsigned int end);
  char* matchingRule;
  char* type;
  char* matchValue;
  unsigned char dnAttributes;
};

// One element of the substrings: initial [0], any [1] or final [2].
class Constraint {
 public:
  Constraint();
  ~Constraint();
  Constraint(const Constraint&) = delete;
  Constraint& operator=(const Constraint&) = delete;
  Constraint* clone() const;

  void setInitial(const char* s);
  void setAny(const char* s);
  void setFinal(const char* s);
  unsigned char getType() const { return kind; }
  char* getString() const;
  const char* _getString() const { return value; }
  char* unparse() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  void set(unsigned char k, const char* s);
  unsigned char kind;
  char* value;
};

// SEQUENCE OF the substrings elements.
class ConstraintList {
 public:
  ConstraintList();
  ~ConstraintList();
  ConstraintList(const ConstraintList&) = delete;
  ConstraintList& operator=(const ConstraintList&) = delete;
  ConstraintList* clone() const;

  void addInitial(const char* s);
  void addAny(const char* s);
  void addFinal(const char* s);
  Constraint* getConstraint(int i) const;
  const Constraint* _getConstraint(int i) const;
  int getCount() const { return items.getCount(); }
  char* unparse() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Vector items;
};

// SubstringFilter ::= SEQUENCE { type AttributeDescription, substrings SEQUENCE OF ... }
class SubstringFilter {
 public:
  SubstringFilter();
  ~SubstringFilter();
  SubstringFilter(const SubstringFilter&) = delete;
  SubstringFilter& operator=(const SubstringFilter&) = delete;
  SubstringFilter* clone() const;

  char* getType() const;
  void setType(const char* type);
  ConstraintList* getConstraints() const;
  void setConstraints(const ConstraintList* c);
  const char* _getType() const { return type; }
  const ConstraintList* _getConstraints() const { return substrings; }

  // A missing constraint list is written as an empty SEQUENCE.
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  unsigned char readContent(Buffer* b, unsigned int end);
  char* type;
  ConstraintList* substrings;
};

// Filter ::= CHOICE { and [0], or [1], not [2], equalityMatch [3],
//   substrings [4], greaterOrEqual [5], lessOrEqual [6], present [7],
//   approxMatch [8], extensibleMatch [9] }
// The operator (the chosen alternative's tag byte) selects the member that is
// encoded; the setters do not change it.
class Filter {
 public:
  static const unsigned char AND = 0xA0;
  static const unsigned char OR = 0xA1;
  static const unsigned char NOT = 0xA2;
  static const unsigned char EQUALITY = 0xA3;
  static const unsigned char SUBSTRINGS = 0xA4;
  static const unsigned char GREATER_OR_EQUAL = 0xA5;
  static const unsigned char LESS_OR_EQUAL = 0xA6;
  static const unsigned char PRESENT = 0x87;
  static const unsigned char APPROX = 0xA8;
  static const unsigned char EXTENSIBLE = 0xA9;
  // Deepest nesting of and, or and not accepted when decoding (a peer's filter
  // must not exhaust the stack).
  static const int MAX_DEPTH = 64;

  Filter();
  ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  Filter* clone() const;

  void setOper(unsigned char op) { oper = op; }
  unsigned char getOper() const { return oper; }
  void setAttrValueAssertion(const AttrValueAssertion* a);
  AttrValueAssertion* getAttrValueAssertion() const;
  // The negated filter of not.
  void setFilter(const Filter* f);
  Filter* getFilter() const;
  // Creates the operand set when there is none (also for null) and appends a
  // copy of a non-null argument.
  void addFilter(const Filter* f);
  FilterSet* getFilterSet() const;
  void setSubstringFilter(const SubstringFilter* s);
  SubstringFilter* getSubstringFilter() const;
  void setAttrDescription(const char* descr);
  char* getAttrDescription() const;
  void setMatchingRuleAssertion(const MatchingRuleAssertion* m);
  MatchingRuleAssertion* getMatchingRuleAssertion() const;
  // True when this node carries an extensible match (operands not inspected).
  bool isVersion3() const { return extensible != nullptr; }

  // The library's own text form (new text, or null for an extensible match and
  // for a filter without a valid operator).
  char* unparse() const;
  // RFC 4515 text (new text, or null when the filter or one of its operands has
  // no valid operator).
  char* toRFC4515() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Decoding with a nesting depth (used by and, or and not).
  unsigned char unwrapASN1(Buffer* b, int depth);

 private:
  unsigned char oper;
  Filter* negated;
  FilterSet* operands;
  AttrValueAssertion* assertion;
  SubstringFilter* substrings;
  char* attrDescription;
  MatchingRuleAssertion* extensible;
};

// SET OF Filter: the operands of and and or.
class FilterSet {
 public:
  FilterSet();
  ~FilterSet();
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;
  FilterSet* clone() const;

  void addFilter(const Filter* f);
  Filter* getFilter(int i) const;
  const Filter* _getFilter(int i) const;
  int getCount() const { return items.getCount(); }
  char* unparse() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Reads a header of any tag (the argument is not compared).
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b, int depth);

 private:
  unsigned char readElements(Buffer* b, unsigned int end, int depth);
  Vector items;
};
