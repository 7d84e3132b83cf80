/*
 * Models LDAP search filters as a tree, moves them to and from BER, and prints them in two text
 * forms. A Filter holds one member per kind of operator, and oper, which is also the tag on the
 * wire, decides which of them is measured, written or printed; the member setters here leave oper
 * alone. Decoding looks at the next tag, stores it in oper and hands the element to a new member
 * object, recursing through FilterSet for AND and OR and directly for NOT, with a depth count that
 * bounds the recursion. Composite members are owned and are copied on the way in and out.
 */
#include "LDAPFilter.h"

#include <cstring>
#include <string>

#include "Buffer.h"
#include "LDAPCodec.h"

using namespace ldapber;

static const char kBinary[] = ";binary";

namespace {

// Takes ownership of a new text and appends it to s (null appends nothing).
void appendOwned(std::string& s, char* text) {
  if (text) s += text;
  // Deleting null is harmless, so results that may be null can be passed straight in.
  delete[] text;
}

// The copy ends at the first zero byte of s. In the RFC 4515 form, values have their zero bytes
// escaped before they get here.
char* toNew(const std::string& s) { return dupText(s.c_str()); }

// RFC 4515 section 3: the characters * ( ) \ and NUL are written as \XX; so are
// control characters and bytes outside ASCII, which keeps binary values
// printable.
void appendEscaped(std::string& s, const unsigned char* v, unsigned int n) {
  static const char digits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 up compare as large values and c >> 4 stays a valid index.
    // An asterisk, 0x2A, becomes \2a and 0xC3 becomes \c3.
    unsigned char c = v[i];
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c < 0x20 || c >= 0x7F) {
      s += '\\';
      s += digits[c >> 4];
      s += digits[c & 15];
    } else {
      s += static_cast<char>(c);
    }
  }
}

void appendEscaped(std::string& s, const char* text) {
  if (text) appendEscaped(s, reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(std::strlen(text)));
}

}  // namespace

// ---- AttrValueAssertion ----

AttrValueAssertion::AttrValueAssertion() : attributeDesc(nullptr), value(nullptr), valueLen(0) {}
AttrValueAssertion::~AttrValueAssertion() {
  delete[] attributeDesc;
  delete[] value;
}

AttrValueAssertion* AttrValueAssertion::clone() const {
  AttrValueAssertion* c = new AttrValueAssertion();
  c->setAttributeDesc(attributeDesc);
  c->setAssertionValue(value, valueLen);
  return c;
}

void AttrValueAssertion::setAttributeDesc(const char* d) { setText(attributeDesc, d); }

void AttrValueAssertion::setBinaryAttributeDesc(const char* d) {
  // Null is handled apart because concat skips null parts and would otherwise store a bare
  // ";binary" as the description.
  if (!d) {
    setText(attributeDesc, nullptr);
    return;
  }
  const char* parts[] = {d, kBinary};
  // Joined before the old text is deleted, so d may be the description now held.
  char* c = concat(parts, 2);
  delete[] attributeDesc;
  attributeDesc = c;
}

char* AttrValueAssertion::getAttributeDesc() const { return dupText(attributeDesc); }
bool AttrValueAssertion::isBinary() const { return attributeDesc && std::strstr(attributeDesc, kBinary); }
void AttrValueAssertion::setAssertionValue(const char* t) { setBytes(value, valueLen, t); }
void AttrValueAssertion::setAssertionValue(const unsigned char* v, unsigned int n) { setBytes(value, valueLen, v, n); }
unsigned char* AttrValueAssertion::getAssertionValue() const { return dupBytes(value, valueLen); }

// Gives the value a terminator so that it can be used as text; an empty value yields "" and an
// absent one null. A value with a zero byte inside appears shortened when read this way, so binary
// values need getAssertionValue and the length.
char* AttrValueAssertion::getStringAssertionValue() const {
  if (!value) return nullptr;
  char* s = new char[valueLen + 1];
  std::memcpy(s, value, valueLen);
  s[valueLen] = 0;
  return s;
}

unsigned int AttrValueAssertion::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(b->lenASN1(attributeDesc) + b->lenASN1(value, valueLen));
}

void AttrValueAssertion::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

// The tag stands in place of the SEQUENCE tag, and the content is the same either way. This is how
// Filter writes an equality, ordering or approximate match: under the operator's tag, with no
// extra SEQUENCE inside. The header length must repeat the sum used in getWrapLength.
void AttrValueAssertion::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, b->lenASN1(attributeDesc) + b->lenASN1(value, valueLen));
  b->writeASN1(attributeDesc);
  b->writeASN1(value, valueLen);
}

// Reads what follows a header that the caller has already opened, with end as the position behind
// the content. Both unwrapASN1 forms share it and differ just in the tag they accept.
unsigned char AttrValueAssertion::readContent(Buffer* b, unsigned int end) {
  delete[] attributeDesc;
  // The read functions set their target to null before they can fail, so after an early return the
  // destructor does not meet a pointer that was already deleted.
  if (!readText(b, end, &attributeDesc)) return 0;
  delete[] value;
  if (!readBytes(b, end, &value, &valueLen)) return 0;
  return closeElement(b, end);
}

unsigned char AttrValueAssertion::unwrapASN1(Buffer* b) {
  unsigned int end;
  return openElement(b, 0x30, contentEnd(b), &end) && readContent(b, end);
}

unsigned char AttrValueAssertion::unwrapASN1(unsigned char, Buffer* b) {
  unsigned int end;
  // Filter has already chosen this class by peeking at the tag, so the header is opened with 0,
  // which accepts the tag found.
  return openElement(b, 0, contentEnd(b), &end) && readContent(b, end);
}

// ---- MatchingRuleAssertion ----

MatchingRuleAssertion::MatchingRuleAssertion()
    : matchingRule(nullptr), type(nullptr), matchValue(nullptr), dnAttributes(0) {}

MatchingRuleAssertion::~MatchingRuleAssertion() {
  delete[] matchingRule;
  delete[] type;
  delete[] matchValue;
}

MatchingRuleAssertion* MatchingRuleAssertion::clone() const {
  MatchingRuleAssertion* c = new MatchingRuleAssertion();
  c->setMatchingRule(matchingRule);
  c->setType(type);
  c->setMatchValue(matchValue);
  c->dnAttributes = dnAttributes;
  return c;
}

char* MatchingRuleAssertion::getMatchingRule() const { return dupText(matchingRule); }
void MatchingRuleAssertion::setMatchingRule(const char* r) { setText(matchingRule, r); }
char* MatchingRuleAssertion::getType() const { return dupText(type); }
void MatchingRuleAssertion::setType(const char* t) { setText(type, t); }
char* MatchingRuleAssertion::getMatchValue() const { return dupText(matchValue); }
void MatchingRuleAssertion::setMatchValue(const char* v) { setText(matchValue, v); }

// The four fields carry context tags 0x81 to 0x84, which let a reader tell which optional ones are
// present. The match value is counted unconditionally, the rule and the type when set.
unsigned int MatchingRuleAssertion::contentLength(Buffer* b) const {
  unsigned int n = 0;
  if (matchingRule) n += b->lenASN1(matchingRule, static_cast<unsigned char>(0x81));
  if (type) n += b->lenASN1(type, static_cast<unsigned char>(0x82));
  n += b->lenASN1(matchValue, static_cast<unsigned char>(0x83));
  // FALSE is the default in RFC 4511, so the flag takes up space just when it is set.
  if (dnAttributes) n += b->lenBoolean(0x84);
  return n;
}

unsigned int MatchingRuleAssertion::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void MatchingRuleAssertion::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

void MatchingRuleAssertion::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  // The conditions and their order must stay the same as in contentLength, or the header written
  // above would not match the content.
  if (matchingRule) b->writeASN1(matchingRule, static_cast<unsigned char>(0x81));
  if (type) b->writeASN1(type, static_cast<unsigned char>(0x82));
  b->writeASN1(matchValue, static_cast<unsigned char>(0x83));
  if (dnAttributes) b->writeBoolean(dnAttributes, 0x84);
}

unsigned char MatchingRuleAssertion::readContent(Buffer* b, unsigned int end) {
  // Optional fields are recognised by peeking, which leaves the read position alone; with another
  // tag in front, the field is skipped and the same element is tested for the next one.
  if (nextTag(b, end) == 0x81) {
    delete[] matchingRule;
    if (!readText(b, end, &matchingRule, 0x81)) return 0;
  }
  if (nextTag(b, end) == 0x82) {
    delete[] type;
    if (!readText(b, end, &type, 0x82)) return 0;
  }
  unsigned char t = nextTag(b, end);
  // The match value is mandatory: 0 means that nothing is left before end, so the assertion is
  // refused.
  if (!t) return 0;
  delete[] matchValue;
  if (!readText(b, end, &matchValue, t)) return 0;
  // Set to the default first, because a sender may leave the flag out; it is read just when bytes
  // remain.
  dnAttributes = 0;
  if (b->getReadPos() < end && !readBool(b, end, &dnAttributes, 0x84)) return 0;
  return closeElement(b, end);
}

unsigned char MatchingRuleAssertion::unwrapASN1(Buffer* b) {
  unsigned int end;
  return openElement(b, 0x30, contentEnd(b), &end) && readContent(b, end);
}

unsigned char MatchingRuleAssertion::unwrapASN1(unsigned char, Buffer* b) {
  unsigned int end;
  return openElement(b, 0, contentEnd(b), &end) && readContent(b, end);
}

// ---- Constraint ----

Constraint::Constraint() : kind(0xFF), value(nullptr) {}
Constraint::~Constraint() { delete[] value; }

Constraint* Constraint::clone() const {
  Constraint* c = new Constraint();
  c->set(kind, value);
  return c;
}

// kind doubles as the tag on the wire: 0x80 for an initial part, 0x81 for a middle part and 0x82
// for a final one. wrapASN1 passes it on unchanged.
void Constraint::set(unsigned char k, const char* s) {
  kind = k;
  setText(value, s);
}

void Constraint::setInitial(const char* s) { set(0x80, s); }
void Constraint::setAny(const char* s) { set(0x81, s); }
void Constraint::setFinal(const char* s) { set(0x82, s); }
char* Constraint::getString() const { return dupText(value); }

// Initial and final parts are printed bare, other kinds between asterisks: a middle part "abc"
// becomes "* abc *".
char* Constraint::unparse() const {
  std::string s;
  if (kind == 0x80 || kind == 0x82) {
    if (value) s = value;
  } else {
    s = "* ";
    if (value) s += value;
    s += " *";
  }
  return toNew(s);
}

unsigned int Constraint::getWrapLength(Buffer* b) const { return b->lenASN1(value, kind); }
void Constraint::wrapASN1(Buffer* b) const { b->writeASN1(value, kind); }

unsigned char Constraint::unwrapASN1(Buffer* b) {
  unsigned char t = nextTag(b, contentEnd(b));
  if (!t) return 0;
  // The kind comes from the element itself, and the same tag is then given to readText, which has
  // to meet it again when it decodes the text.
  kind = t;
  delete[] value;
  return readText(b, contentEnd(b), &value, t);
}

// ---- ConstraintList ----

ConstraintList::ConstraintList() {}
ConstraintList::~ConstraintList() { clearAll<Constraint>(items); }

ConstraintList* ConstraintList::clone() const {
  ConstraintList* c = new ConstraintList();
  cloneAll<Constraint>(items, c->items);
  return c;
}

// Parts are kept and encoded in the order of the add calls. RFC 4511 wants an initial part first
// and a final part last, so callers must add them in that order; nothing here sorts them.
void ConstraintList::addInitial(const char* s) {
  Constraint* c = new Constraint();
  c->setInitial(s);
  add(items, c);
}

void ConstraintList::addAny(const char* s) {
  Constraint* c = new Constraint();
  c->setAny(s);
  add(items, c);
}

void ConstraintList::addFinal(const char* s) {
  Constraint* c = new Constraint();
  c->setFinal(s);
  add(items, c);
}

Constraint* ConstraintList::getConstraint(int i) const {
  Constraint* c = at<Constraint>(items, i);
  return c ? c->clone() : nullptr;
}

const Constraint* ConstraintList::_getConstraint(int i) const { return at<Constraint>(items, i); }

// An initial "ab" followed by a middle "cd" gives "( ab * cd * )", and an empty list gives "( )".
char* ConstraintList::unparse() const {
  std::string s = "( ";
  for (int i = 0; i < items.getCount(); ++i) {
    if (const Constraint* c = at<Constraint>(items, i)) {
      appendOwned(s, c->unparse());
      s += ' ';
    }
  }
  s += ')';
  return toNew(s);
}

unsigned int ConstraintList::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(sumLengths<Constraint>(items, b));
}

void ConstraintList::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(sumLengths<Constraint>(items, b));
  writeAll<Constraint>(items, b);
}

unsigned char ConstraintList::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  // Constraint itself limits its read to the buffer's content; readAll adds the check that each
  // part ended inside this SEQUENCE.
  return readAll<Constraint>(items, b, end);
}

// ---- SubstringFilter ----

SubstringFilter::SubstringFilter() : type(nullptr), substrings(nullptr) {}
SubstringFilter::~SubstringFilter() {
  delete[] type;
  delete substrings;
}

SubstringFilter* SubstringFilter::clone() const {
  SubstringFilter* c = new SubstringFilter();
  c->setType(type);
  c->setConstraints(substrings);
  return c;
}

char* SubstringFilter::getType() const { return dupText(type); }
void SubstringFilter::setType(const char* t) { setText(type, t); }
ConstraintList* SubstringFilter::getConstraints() const { return substrings ? substrings->clone() : nullptr; }

void SubstringFilter::setConstraints(const ConstraintList* c) {
  // Cloned before the old list is deleted, so a list lent by this object can be passed back in.
  ConstraintList* n = c ? c->clone() : nullptr;
  delete substrings;
  substrings = n;
}

unsigned int SubstringFilter::contentLength(Buffer* b) const {
  // Without a list, an empty SEQUENCE is counted, and wrapASN1 writes the same.
  return b->lenASN1(type) + (substrings ? substrings->getWrapLength(b) : b->lenASN1Sequence(0));
}

unsigned int SubstringFilter::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void SubstringFilter::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

// As in the other assertions, the given tag replaces that of the SEQUENCE, while the inner list
// keeps its own SEQUENCE header.
void SubstringFilter::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  b->writeASN1(type);
  if (substrings)
    substrings->wrapASN1(b);
  else
    b->writeASN1Sequence(0);
}

unsigned char SubstringFilter::readContent(Buffer* b, unsigned int end) {
  delete[] type;
  if (!readText(b, end, &type)) return 0;
  delete substrings;
  substrings = new ConstraintList();
  // The list may read up to the end of the buffer's content; closeElement then refuses it if it
  // went past this filter's end.
  if (!substrings->unwrapASN1(b)) return 0;
  return closeElement(b, end);
}

unsigned char SubstringFilter::unwrapASN1(Buffer* b) {
  unsigned int end;
  return openElement(b, 0x30, contentEnd(b), &end) && readContent(b, end);
}

unsigned char SubstringFilter::unwrapASN1(unsigned char, Buffer* b) {
  unsigned int end;
  return openElement(b, 0, contentEnd(b), &end) && readContent(b, end);
}

// ---- Filter ----

Filter::Filter()
    : oper(0xFF),
      negated(nullptr),
      operands(nullptr),
      assertion(nullptr),
      substrings(nullptr),
      attrDescription(nullptr),
      extensible(nullptr) {}

// At most a few members are set, and deleting the null ones has no effect. A negated filter or an
// operand set deletes its own children, so the whole tree goes.
Filter::~Filter() {
  delete negated;
  delete operands;
  delete assertion;
  delete substrings;
  delete[] attrDescription;
  delete extensible;
}

Filter* Filter::clone() const {
  // The new object's members are all null, so they can be assigned directly with nothing to
  // release. Members that oper does not select are copied as well.
  Filter* c = new Filter();
  c->oper = oper;
  c->negated = negated ? negated->clone() : nullptr;
  c->operands = operands ? operands->clone() : nullptr;
  c->assertion = assertion ? assertion->clone() : nullptr;
  c->substrings = substrings ? substrings->clone() : nullptr;
  c->attrDescription = dupText(attrDescription);
  c->extensible = extensible ? extensible->clone() : nullptr;
  return c;
}

void Filter::setAttrValueAssertion(const AttrValueAssertion* a) {
  AttrValueAssertion* c = a ? a->clone() : nullptr;
  delete assertion;
  assertion = c;
}
AttrValueAssertion* Filter::getAttrValueAssertion() const { return assertion ? assertion->clone() : nullptr; }

void Filter::setFilter(const Filter* f) {
  Filter* c = f ? f->clone() : nullptr;
  delete negated;
  negated = c;
}
Filter* Filter::getFilter() const { return negated ? negated->clone() : nullptr; }

void Filter::addFilter(const Filter* f) {
  // The set is created even when f is null; FilterSet then ignores the null, which leaves an AND
  // or OR with no operands.
  if (!operands) operands = new FilterSet();
  operands->addFilter(f);
}
FilterSet* Filter::getFilterSet() const { return operands ? operands->clone() : nullptr; }

void Filter::setSubstringFilter(const SubstringFilter* s) {
  SubstringFilter* c = s ? s->clone() : nullptr;
  delete substrings;
  substrings = c;
}
SubstringFilter* Filter::getSubstringFilter() const { return substrings ? substrings->clone() : nullptr; }

void Filter::setAttrDescription(const char* d) { setText(attrDescription, d); }
char* Filter::getAttrDescription() const { return dupText(attrDescription); }

void Filter::setMatchingRuleAssertion(const MatchingRuleAssertion* m) {
  MatchingRuleAssertion* c = m ? m->clone() : nullptr;
  delete extensible;
  extensible = c;
}
MatchingRuleAssertion* Filter::getMatchingRuleAssertion() const { return extensible ? extensible->clone() : nullptr; }

// An operator whose member is not set is written as an empty element under its
// tag, so that the length and the bytes written always agree.
unsigned int Filter::getWrapLength(Buffer* b) const {
  switch (oper) {
    case AND:
    case OR:
      // The set's length is computed for a SET header, but it also holds under the AND or OR tag,
      // because each of these tags takes one byte. The 2 stands for a tag and a zero length.
      return operands ? operands->getWrapLength(b) : 2;
    case NOT: {
      if (!negated) return 2;
      unsigned int n = negated->getWrapLength(b);
      // A filter is a choice with a tag of its own, so NOT wraps it in a second header instead of
      // replacing its tag. An inner filter of 10 bytes gives 10 + 2 = 12.
      return n + b->lenASN1Header(NOT, n);
    }
    case EQUALITY:
    case GREATER_OR_EQUAL:
    case LESS_OR_EQUAL:
    case APPROX:
      return assertion ? assertion->getWrapLength(b) : 2;
    case SUBSTRINGS:
      return substrings ? substrings->getWrapLength(b) : 2;
    case PRESENT:
      return b->lenASN1(attrDescription, PRESENT);
    case EXTENSIBLE:
      return extensible ? extensible->getWrapLength(b) : 2;
    default:
      // An unset or unknown operator has length 0, and wrapASN1 writes nothing for it.
      return 0;
  }
}

void Filter::wrapASN1(Buffer* b) const {
  switch (oper) {
    case AND:
    case OR:
      if (operands)
        operands->wrapASN1(oper, b);
      else
        b->writeASN1Header(oper, 0);
      break;
    case NOT:
      if (negated) {
        // The header announces the full encoding of the inner filter, its tag and length included.
        b->writeASN1Header(NOT, negated->getWrapLength(b));
        negated->wrapASN1(b);
      } else {
        b->writeASN1Header(NOT, 0);
      }
      break;
    case EQUALITY:
    case GREATER_OR_EQUAL:
    case LESS_OR_EQUAL:
    case APPROX:
      if (assertion)
        assertion->wrapASN1(oper, b);
      else
        b->writeASN1Header(oper, 0);
      break;
    case SUBSTRINGS:
      if (substrings)
        substrings->wrapASN1(oper, b);
      else
        b->writeASN1Header(oper, 0);
      break;
    case PRESENT:
      b->writeASN1(attrDescription, PRESENT);
      break;
    case EXTENSIBLE:
      if (extensible)
        extensible->wrapASN1(oper, b);
      else
        b->writeASN1Header(oper, 0);
      break;
    default:
      break;
  }
}

// Starts at depth 0. The count rises by one for each AND, OR or NOT passed on the way down.
unsigned char Filter::unwrapASN1(Buffer* b) { return unwrapASN1(b, 0); }

unsigned char Filter::unwrapASN1(Buffer* b, int depth) {
  // Nesting is chosen by the sender, and each level uses stack, so decoding stops beyond
  // MAX_DEPTH. A filter at exactly MAX_DEPTH is still read, but its own operands would be one
  // level too deep.
  if (depth > MAX_DEPTH) return 0;
  unsigned int limit = contentEnd(b);
  unsigned char t = nextTag(b, limit);
  // Stored before the element is decoded, so after a failure oper may already name the new
  // operator. A filter whose decoding returned 0 should be discarded. With no bytes left the tag
  // is 0, which ends in the default case.
  oper = t;
  switch (t) {
    case PRESENT:
      delete[] attrDescription;
      // A presence test is just the attribute description under the PRESENT tag, so no further
      // header has to be opened.
      return readText(b, limit, &attrDescription, PRESENT);
    case AND:
    case OR:
      delete operands;
      operands = new FilterSet();
      return operands->unwrapASN1(t, b, depth + 1);
    case NOT: {
      unsigned int end;
      // NOT has a header of its own around the inner filter. It is opened first so that the inner
      // filter's tag is the next one seen.
      if (!openElement(b, NOT, limit, &end)) return 0;
      delete negated;
      negated = new Filter();
      if (!negated->unwrapASN1(b, depth + 1)) return 0;
      // The inner filter was bounded by the buffer's content alone; this is where an overrun of
      // the NOT element is noticed.
      return closeElement(b, end);
    }
    case EQUALITY:
    case GREATER_OR_EQUAL:
    case LESS_OR_EQUAL:
    case APPROX:
      delete assertion;
      assertion = new AttrValueAssertion();
      return assertion->unwrapASN1(t, b);
    case SUBSTRINGS:
      delete substrings;
      substrings = new SubstringFilter();
      return substrings->unwrapASN1(t, b);
    case EXTENSIBLE:
      delete extensible;
      extensible = new MatchingRuleAssertion();
      return extensible->unwrapASN1(t, b);
    default:
      return 0;
  }
}

// A spaced, readable form with values printed unescaped, unlike toRFC4515. An AND over one
// equality of cn and x gives "( &( ( cn = x) ))". The caller releases the result.
char* Filter::unparse() const {
  std::string s;
  switch (oper) {
    case AND:
    case OR:
      s = oper == AND ? "( &" : "( |";
      if (operands)
        appendOwned(s, operands->unparse());
      else
        s += "( )";
      s += ')';
      break;
    case NOT:
      s = "( !";
      if (negated) appendOwned(s, negated->unparse());
      s += ')';
      break;
    case EQUALITY:
    case GREATER_OR_EQUAL:
    case LESS_OR_EQUAL:
    case APPROX: {
      // Indexed by distance from EQUALITY. The tags of RFC 4511 are 0xA3, 0xA5, 0xA6 and 0xA8, so
      // LESS_OR_EQUAL is 0xA6 - 0xA3 = 3, " <= ". The null slots fall on tags that the case labels
      // above do not let in.
      static const char* const ops[] = {" = ", nullptr, " >= ", " <= ", nullptr, " ~= "};
      s = "( ";
      if (assertion) {
        if (const char* d = assertion->_getAttributeDesc()) s += d;
        s += ops[oper - EQUALITY];
        appendOwned(s, assertion->getStringAssertionValue());
      } else {
        s += ops[oper - EQUALITY];
      }
      s += ')';
      break;
    }
    case SUBSTRINGS:
      s = "( ";
      if (substrings && substrings->_getType()) s += substrings->_getType();
      s += " = ";
      if (substrings && substrings->_getConstraints())
        appendOwned(s, substrings->_getConstraints()->unparse());
      else
        s += "( )";
      s += ')';
      break;
    case PRESENT:
      s = "( ";
      if (attrDescription) s += attrDescription;
      s += "=* )";
      break;
    default:
      // An extensible match or an unset operator has no form here; FilterSet::unparse leaves such
      // an operand out.
      return nullptr;
  }
  return toNew(s);
}

// Gives the standard string form, such as "(&(cn=x)(sn=y))", with special characters in values
// escaped. An incomplete part makes the whole result null instead of being left out, since
// dropping an operand would change what the filter selects. The caller releases the result.
char* Filter::toRFC4515() const {
  std::string s = "(";
  switch (oper) {
    case AND:
    case OR:
      s += oper == AND ? '&' : '|';
      if (operands) {
        for (int i = 0; i < operands->getCount(); ++i) {
          const Filter* f = operands->_getFilter(i);
          char* t = f ? f->toRFC4515() : nullptr;
          // The local string cleans up after itself, and the operand texts so far were already
          // freed by appendOwned, so returning here leaves nothing behind.
          if (!t) return nullptr;
          appendOwned(s, t);
        }
      }
      break;
    case NOT: {
      char* t = negated ? negated->toRFC4515() : nullptr;
      if (!t) return nullptr;
      s += '!';
      appendOwned(s, t);
      break;
    }
    case EQUALITY:
    case GREATER_OR_EQUAL:
    case LESS_OR_EQUAL:
    case APPROX: {
      static const char* const ops[] = {"=", nullptr, ">=", "<=", nullptr, "~="};
      if (!assertion) return nullptr;
      s += assertion->_getAttributeDesc() ? assertion->_getAttributeDesc() : "";
      s += ops[oper - EQUALITY];
      // The stored length is used, so zero bytes inside a binary value are kept and come out as
      // \00.
      appendEscaped(s, assertion->_getAssertionValue(), assertion->getAssertionValueLen());
      break;
    }
    case SUBSTRINGS: {
      if (!substrings) return nullptr;
      s += substrings->_getType() ? substrings->_getType() : "";
      s += '=';
      const ConstraintList* l = substrings->_getConstraints();
      int n = l ? l->getCount() : 0;
      const Constraint* first = n ? l->_getConstraint(0) : nullptr;
      // Asterisks mark where other text may stand. Without an initial part the pattern has to open
      // with one, and below, each part except a final one is followed by one. Initial "ab", middle
      // "cd" and final "ef" give "ab*cd*ef"; a final "ef" alone gives "*ef".
      if (!first || first->getType() != 0x80) s += '*';
      for (int i = 0; i < n; ++i) {
        const Constraint* c = l->_getConstraint(i);
        if (!c) continue;
        appendEscaped(s, c->_getString());
        if (c->getType() != 0x82) s += '*';
      }
      break;
    }
    case PRESENT:
      s += attrDescription ? attrDescription : "";
      s += "=*";
      break;
    case EXTENSIBLE:
      if (!extensible) return nullptr;
      // RFC 4515 fixes the order: type, the dn flag, the rule, then ":=" and the value. With all
      // of them set the text looks like "(cn:dn:caseExactMatch:=Jo)"; parts that are not set take
      // their colon with them.
      if (extensible->_getType()) s += extensible->_getType();
      if (extensible->getDnAttributes()) s += ":dn";
      if (extensible->_getMatchingRule()) {
        s += ':';
        s += extensible->_getMatchingRule();
      }
      s += ":=";
      appendEscaped(s, extensible->_getMatchValue());
      break;
    default:
      return nullptr;
  }
  s += ')';
  return toNew(s);
}

// ---- FilterSet ----

FilterSet::FilterSet() {}
FilterSet::~FilterSet() { clearAll<Filter>(items); }

FilterSet* FilterSet::clone() const {
  FilterSet* c = new FilterSet();
  cloneAll<Filter>(items, c->items);
  return c;
}

void FilterSet::addFilter(const Filter* f) {
  // The set stores its own clone of the whole subtree, so later changes to f do not reach it.
  if (f) add(items, f->clone());
}

Filter* FilterSet::getFilter(int i) const {
  Filter* f = at<Filter>(items, i);
  return f ? f->clone() : nullptr;
}

// Lends the operand without copying its subtree, which the text form relies on while it walks the
// tree.
const Filter* FilterSet::_getFilter(int i) const { return at<Filter>(items, i); }

// An operand without a text form (an extensible match) is left out of the text.
char* FilterSet::unparse() const {
  std::string s = "( ";
  for (int i = 0; i < items.getCount(); ++i) {
    const Filter* f = at<Filter>(items, i);
    char* t = f ? f->unparse() : nullptr;
    if (!t) continue;
    appendOwned(s, t);
    s += ' ';
  }
  s += ')';
  return toNew(s);
}

unsigned int FilterSet::getWrapLength(Buffer* b) const { return b->lenASN1Set(sumLengths<Filter>(items, b)); }

void FilterSet::wrapASN1(Buffer* b) const { wrapASN1(0x31, b); }

// AND and OR pass their own tag here, which replaces the SET tag; the operands follow in the order
// they were added.
void FilterSet::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, sumLengths<Filter>(items, b));
  writeAll<Filter>(items, b);
}

// Does the work of readAll, but passes depth on to each operand, which that template has no way to
// do. Operands read before a failure stay in the set.
unsigned char FilterSet::readElements(Buffer* b, unsigned int end, int depth) {
  while (b->getReadPos() < end) {
    unsigned int before = b->getReadPos();
    Filter* f = new Filter();
    // An operand is refused when it fails to decode, when it did not advance the read position,
    // which could repeat without end, or when it ran past the end of this set, because Filter
    // checks just against the buffer's content.
    if (!f->unwrapASN1(b, depth) || b->getReadPos() <= before || b->getReadPos() > end) {
      delete f;
      return 0;
    }
    add(items, f);
  }
  return 1;
}

unsigned char FilterSet::unwrapASN1(Buffer* b) {
  unsigned int end;
  // A set read on its own is the outermost level, so its operands start at depth 0.
  return openElement(b, 0x31, contentEnd(b), &end) && readElements(b, end, 0);
}

unsigned char FilterSet::unwrapASN1(unsigned char tag, Buffer* b) { return unwrapASN1(tag, b, 0); }

unsigned char FilterSet::unwrapASN1(unsigned char, Buffer* b, int depth) {
  // Checked before the header is opened, so an AND or OR found at MAX_DEPTH is refused even when
  // it has no operands. Filter passes its own depth plus one, and the operands are read at that
  // same depth.
  if (depth > Filter::MAX_DEPTH) return 0;
  unsigned int end;
  return openElement(b, 0, contentEnd(b), &end) && readElements(b, end, depth);
}
