// Search filters: encodings of RFC 4511, both text forms, round trips and
// malformed filters.
#include <functional>
#include <vector>

#include "LDAPFilter.h"
#include "LdapTestUtil.h"
#include "ldap_filter_builders.h"

using namespace ldaptest;

namespace {

// Takes over the operands and frees them, so calls can be nested and only the outermost filter is
// left to the caller. NOT holds a single filter and goes through setFilter; the other operators
// collect a set.
Filter* combine(unsigned char op, std::vector<Filter*> operands) {
  Filter* f = new Filter();
  f->setOper(op);
  for (Filter* o : operands) {
    if (op == Filter::NOT)
      f->setFilter(o);
    else
      f->addFilter(o);
    // The operand is freed as soon as it has been handed over, which works only because f holds
    // its own copy.
    delete o;
  }
  return f;
}

// rule may be null, as the form "(cn:=x)" needs. A dn of 0xFF adds ":dn" to the RFC 4515 text,
// while 0 leaves it out. The assertion is a local object, so the filter must not keep a pointer to
// it.
Filter* extensible(const char* rule, const char* type, const char* value, unsigned char dn) {
  MatchingRuleAssertion m;
  m.setMatchingRule(rule);
  m.setType(type);
  m.setMatchValue(value);
  m.setDnAttributes(dn);
  Filter* f = new Filter();
  f->setOper(Filter::EXTENSIBLE);
  f->setMatchingRuleAssertion(&m);
  return f;
}

struct Case {
  const char* name;
  // Builds a new filter on each call, which the caller frees; the table itself holds no filters.
  std::function<Filter*()> make;
  const char* der;       // null: not checked
  const char* unparsed;  // the library's own form; null: no text
  // Set in every row, since it is compared with the text of both the built and the decoded filter.
  const char* rfc4515;
};

// The table is built once, on the first call, and lives until the program ends.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"presence", [] { return present("objectclass"); }, "87 0B 6F 62 6A 65 63 74 63 6C 61 73 73",
       "( objectclass=* )", "(objectclass=*)"},
      {"equality", [] { return compare(Filter::EQUALITY, "cn", "abc"); }, "A3 09 04 02 63 6E 04 03 61 62 63",
       "( cn = abc)", "(cn=abc)"},
      {"not", [] { return combine(Filter::NOT, {compare(Filter::EQUALITY, "cn", "abc")}); },
       "A2 0B A3 09 04 02 63 6E 04 03 61 62 63", "( !( cn = abc))", "(!(cn=abc))"},
      {"and", [] { return combine(Filter::AND, {compare(Filter::EQUALITY, "cn", "abc"), present("objectclass")}); },
       "A0 18 A3 09 04 02 63 6E 04 03 61 62 63 87 0B 6F 62 6A 65 63 74 63 6C 61 73 73",
       "( &( ( cn = abc) ( objectclass=* ) ))", "(&(cn=abc)(objectclass=*))"},
      {"or", [] { return combine(Filter::OR, {present("a"), present("b")}); }, "A1 06 87 01 61 87 01 62",
       "( |( ( a=* ) ( b=* ) ))", "(|(a=*)(b=*))"},
      {"substrings initial any final", [] { return substrings("cn", "a", {"b"}, "c"); },
       "A4 0F 04 02 63 6E 30 09 80 01 61 81 01 62 82 01 63", "( cn = ( a * b * c ))", "(cn=a*b*c)"},
      {"substrings initial only", [] { return substrings("cn", "Mar", {}, nullptr); }, nullptr, "( cn = ( Mar ))",
       "(cn=Mar*)"},
      {"substrings final only", [] { return substrings("cn", nullptr, {}, "Rossi"); }, nullptr,
       "( cn = ( Rossi ))", "(cn=*Rossi)"},
      {"substrings two any", [] { return substrings("cn", nullptr, {"a", "i"}, nullptr); }, nullptr,
       "( cn = ( * a * * i * ))", "(cn=*a*i*)"},
      {"greater or equal", [] { return compare(Filter::GREATER_OR_EQUAL, "n", "5"); }, "A5 06 04 01 6E 04 01 35",
       "( n >= 5)", "(n>=5)"},
      {"less or equal", [] { return compare(Filter::LESS_OR_EQUAL, "n", "5"); }, "A6 06 04 01 6E 04 01 35",
       "( n <= 5)", "(n<=5)"},
      {"approx", [] { return compare(Filter::APPROX, "sn", "rosi"); }, "A8 0A 04 02 73 6E 04 04 72 6F 73 69",
       "( sn ~= rosi)", "(sn~=rosi)"},
      {"extensible", [] { return extensible("2.5.13.2", "cn", "x", 0xFF); },
       "A9 14 81 08 32 2E 35 2E 31 33 2E 32 82 02 63 6E 83 01 78 84 01 FF", nullptr, "(cn:dn:2.5.13.2:=x)"},
      {"values are escaped in RFC 4515 text only", [] { return compare(Filter::EQUALITY, "cn", "a*(b)\\c"); },
       nullptr, "( cn = a*(b)\\c)", "(cn=a\\2a\\28b\\29\\5cc)"},
      {"nested", [] {
         // The inner calls finish first and each passes its result outward, so the four inner
         // combined or plain filters of the or and not branches are freed on the way up.
         return combine(Filter::AND,
                        {present("objectClass"),
                         combine(Filter::OR, {substrings("cn", "Mar", {}, nullptr),
                                              combine(Filter::NOT, {compare(Filter::EQUALITY, "sn", "Verdi")})})});
       },
       nullptr, "( &( ( objectClass=* ) ( |( ( cn = ( Mar )) ( !( sn = Verdi)) )) ))",
       "(&(objectClass=*)(|(cn=Mar*)(!(sn=Verdi))))"},
  };
  return table;
}

// Each filter goes through building, encoding, decoding and cloning. Rows without expected bytes
// are still held to the round trip, so a decoder that drops or reorders something shows up there.
TEST(LdapFilter, EncodingsTextsAndRoundTrips) {
  for (const Case& c : cases()) {
    std::unique_ptr<Filter> f(c.make());
    Bytes der = encode(*f);
    if (c.der) {
      // Converting the expected text to bytes and back gives both sides the same spacing and
      // letter case.
      EXPECT_EQ(hex(unhex(c.der)), hex(der)) << c.name;
    }
    // take shows a null text as "<null>", so a row that expects no text can be compared like the
    // others.
    EXPECT_EQ(c.unparsed ? c.unparsed : "<null>", take(f->unparse())) << c.name;
    EXPECT_EQ(c.rfc4515, take(f->toRFC4515())) << c.name;

    Filter back;
    unsigned int pos = 0;
    ASSERT_TRUE(decode(back, der, &pos)) << c.name << ": " << hex(der);
    // The decoder must stop exactly behind the filter, because in a search request the attribute
    // list follows it.
    EXPECT_EQ(der.size(), pos) << c.name;
    EXPECT_EQ(hex(der), hex(encode(back))) << c.name;
    EXPECT_EQ(c.rfc4515, take(back.toRFC4515())) << c.name;
    std::unique_ptr<Filter> copy(back.clone());
    EXPECT_EQ(hex(der), hex(encode(*copy))) << c.name;
  }
}

TEST(LdapFilter, AssertionForms) {
  AttrValueAssertion a;
  a.setAttributeDesc("cn");
  a.setAssertionValue("abc");
  EXPECT_EQ("30 09 04 02 63 6E 04 03 61 62 63", hex(encode(a)));
  // The terminator is checked first, while s is still at hand, and only then is the text passed to
  // take.
  char* s = a.getStringAssertionValue();
  EXPECT_EQ(0, s[3]);
  EXPECT_EQ("abc", take(s));
  EXPECT_FALSE(a.isBinary());
  // The setter appends ";binary" to the name, and isBinary then follows from it.
  a.setBinaryAttributeDesc("cn");
  EXPECT_EQ("cn;binary", take(a.getAttributeDesc()));
  EXPECT_TRUE(a.isBinary());

  // On its own the set has the SET tag 31; inside an and or an or filter the tag is A0 or A1.
  FilterSet set;
  std::unique_ptr<Filter> p(present("a"));
  set.addFilter(p.get());
  EXPECT_EQ("31 03 87 01 61", hex(encode(set)));

  // On its own the assertion is a SEQUENCE, while in a filter it has the tag A9. The length 10 is
  // 10 + 3 + 3 = 16 bytes; the type was not set and is left out.
  MatchingRuleAssertion m;
  m.setMatchingRule("2.5.13.2");
  m.setMatchValue("x");
  m.setDnAttributes(0xFF);
  Bytes der = encode(m);
  EXPECT_EQ("30 10 81 08 32 2E 35 2E 31 33 2E 32 83 01 78 84 01 FF", hex(der));
  MatchingRuleAssertion back;
  ASSERT_TRUE(decode(back, der));
  EXPECT_EQ("2.5.13.2", take(back.getMatchingRule()));
  EXPECT_EQ("<null>", take(back.getType()));
  EXPECT_EQ("x", take(back.getMatchValue()));
  EXPECT_EQ(0xFF, back.getDnAttributes());

  // The 7 set beforehand must not survive: an input without dnAttributes gives the default 0, also
  // in an object that is used again.
  MatchingRuleAssertion shortOne;
  shortOne.setDnAttributes(7);
  ASSERT_TRUE(decode(shortOne, unhex("30 03 83 01 78")));
  EXPECT_EQ(0, shortOne.getDnAttributes());

  // Adding null adds no operand, yet a set exists afterwards, so the and prints as an empty one
  // instead of giving null.
  Filter empty;
  empty.setOper(Filter::AND);
  empty.addFilter(nullptr);
  std::unique_ptr<FilterSet> operands(empty.getFilterSet());
  ASSERT_NE(nullptr, operands);
  EXPECT_EQ("( )", take(operands->unparse()));
  EXPECT_EQ("( &( ))", take(empty.unparse()));

  // An extensible match has no text of the library's own form: it is left out
  // of an and, and gives no text on its own.
  std::unique_ptr<Filter> mixed(combine(Filter::AND, {present("a"), extensible(nullptr, "cn", "x", 0)}));
  EXPECT_EQ("( &( ( a=* ) ))", take(mixed->unparse()));
  EXPECT_EQ("(&(a=*)(cn:=x))", take(mixed->toRFC4515()));
  EXPECT_FALSE(mixed->isVersion3()) << "operands are not inspected";
  std::unique_ptr<Filter> ext(extensible(nullptr, "cn", "x", 0));
  EXPECT_TRUE(ext->isVersion3());

  Filter none;
  Buffer nb;
  EXPECT_EQ(0u, none.getWrapLength(&nb)) << "a filter without operator writes nothing";
  EXPECT_EQ("<null>", take(none.unparse()));
  EXPECT_EQ("<null>", take(none.toRFC4515()));
}

TEST(LdapFilter, MalformedFiltersAreRefused) {
  // Several rows place the error below the outer header. In "A2 02 87 03 61 62 63" the operand's
  // bytes are all in the buffer, but its 3 bytes of content lie outside the 2 bytes the not
  // covers.
  const struct {
    const char* name;
    const char* bytes;
  } bad[] = {
      {"present is 0x87, not 0xA7", "A7 00"},
      {"unknown tag", "AA 00"},
      {"nothing", ""},
      {"equality missing the value", "A3 04 04 02 63 6E"},
      {"equality value overlong", "A3 06 04 02 63 6E 04 7F"},
      {"and with a bad operand", "A0 05 87 01 61 A7 00"},
      {"and longer than the bytes", "A0 10 87 01 61"},
      {"not of nothing", "A2 00"},
      {"not whose operand runs past it", "A2 02 87 03 61 62 63"},
      {"substrings list not a SEQUENCE", "A4 09 04 02 63 6E 31 03 80 01 61"},
      {"extensible without match value", "A9 04 81 02 31 2E"},
      {"extensible with a bad dnAttributes tag", "A9 06 83 01 78 01 01 FF"},
      {"indefinite and", "A0 80 87 01 61 00 00"},
  };
  for (const auto& c : bad) {
    Filter f;
    EXPECT_FALSE(decode(f, unhex(c.bytes))) << c.name << ": " << c.bytes;
  }
}

// A peer's deeply nested filter is refused instead of exhausting the stack.
TEST(LdapFilter, NestingIsBounded) {
  // Wraps the presence filter in depth not filters, from the inside out. Starting with 3 bytes,
  // each level adds 2 until level 64, whose content of 129 bytes needs the length 81 81; hence the
  // growing length forms.
  auto nested = [](int depth) {
    Bytes inner = unhex("87 01 61");
    for (int i = 0; i < depth; ++i) {
      Bytes outer;
      outer.push_back(0xA2);
      size_t n = inner.size();
      if (n < 0x80) {
        outer.push_back(static_cast<unsigned char>(n));
      } else if (n < 0x100) {
        outer.push_back(0x81);
        outer.push_back(static_cast<unsigned char>(n));
      } else if (n < 0x10000) {
        outer.push_back(0x82);
        outer.push_back(static_cast<unsigned char>(n >> 8));
        outer.push_back(static_cast<unsigned char>(n));
      } else {
        outer.push_back(0x83);
        outer.push_back(static_cast<unsigned char>(n >> 16));
        outer.push_back(static_cast<unsigned char>(n >> 8));
        outer.push_back(static_cast<unsigned char>(n));
      }
      outer.insert(outer.end(), inner.begin(), inner.end());
      inner.swap(outer);
    }
    return inner;
  };
  // The limit counts the wrappers: MAX_DEPTH of them around the innermost filter still decode, and
  // one more is refused.
  Filter ok;
  EXPECT_TRUE(decode(ok, nested(Filter::MAX_DEPTH)));
  Filter deep;
  EXPECT_FALSE(decode(deep, nested(Filter::MAX_DEPTH + 1)));
  Filter deeper;
  EXPECT_FALSE(decode(deeper, nested(3000)));
}

}  // namespace
