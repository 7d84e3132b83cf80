// Search filters built through the LDAPFilter setters, for the tests that
// encode them or send them to a directory. Each gives a new Filter the caller
// owns.
#pragma once

#include <vector>

#include "LDAPFilter.h"

namespace ldaptest {

inline Filter* present(const char* attr) {
  Filter* f = new Filter();
  f->setOper(Filter::PRESENT);
  f->setAttrDescription(attr);
  return f;
}

// EQUALITY, GREATER_OR_EQUAL, LESS_OR_EQUAL or APPROX_MATCH with one assertion.
inline Filter* compare(unsigned char op, const char* attr, const char* value) {
  AttrValueAssertion a;
  a.setAttributeDesc(attr);
  a.setAssertionValue(value);
  Filter* f = new Filter();
  f->setOper(op);
  f->setAttrValueAssertion(&a);
  return f;
}

// initial and final may be null.
inline Filter* substrings(const char* attr, const char* initial, std::vector<const char*> any, const char* final) {
  ConstraintList l;
  if (initial) l.addInitial(initial);
  for (const char* a : any) l.addAny(a);
  if (final) l.addFinal(final);
  SubstringFilter s;
  s.setType(attr);
  s.setConstraints(&l);
  Filter* f = new Filter();
  f->setOper(Filter::SUBSTRINGS);
  f->setSubstringFilter(&s);
  return f;
}

}  // namespace ldaptest
