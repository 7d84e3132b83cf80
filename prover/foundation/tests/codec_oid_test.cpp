// Object identifiers, the OID list and the pointer vector.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Buffer.h"
#include "OID.h"
#include "TestSupport.h"
#include "Vector.h"

using orvotest::Bytes;
using orvotest::hex;
using orvotest::unhex;

namespace {

std::string value(const OID& o) {
  char* t = o.getValue();
  std::string s(t);
  delete[] t;
  return s;
}

std::string arcsOf(int n, unsigned int first = 1) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "." : "") + std::to_string(first + i);
  return s;
}

std::string encoded(const OID& o) {
  Buffer b;
  b.writeASN1(&o);
  EXPECT_EQ(b.lenASN1(&o), b.getWritePos());
  unsigned char* p;
  unsigned int n;
  b.toByteArray(&p, &n);
  std::string h = hex(p, n);
  delete[] p;
  return h;
}

}  // namespace

TEST(CodecOID, ParsingAndText) {
  struct Row {
    std::string text;
    int length;
    std::string value;  // getValue()
    bool error;
  } rows[] = {
      {"1.2.840.113549.1.1.11", 7, "1.2.840.113549.1.1.11", false},
      {"1..2.", 2, "1.2", false},           // empty pieces are skipped
      {"1.x.3", 3, "1.0.3", false},         // a piece without digits is 0, not an error
      {" 7.+8.9abc", 3, "7.8.9", false},    // as strtol: blanks, sign, stop at a non-digit
      {"4294967295.1", 2, "4294967295.1", false},
      // An arc outside 32 bits ends the parse with the error flag: its low
      // bits would name another identifier.
      {"4294967296.1", 0, "0.0.0.0.0.0.0.", true},
      {"-1.2", 0, "0.0.0.0.0.0.0.", true},
      {"2.5.4294967325.19", 2, "2.5", true},
      {"2.5.29.99999999999999999999999", 3, "2.5.29", true},
      {"", 0, "0.0.0.0.0.0.0.", false},
      {arcsOf(64), 64, arcsOf(64), false},
      {arcsOf(65), 64, arcsOf(64), true},  // the 65th arc overflows
  };
  for (const Row& r : rows) {
    OID o(r.text.c_str());
    EXPECT_EQ(o.getLength(), r.length) << r.text;
    EXPECT_EQ(value(o), r.value) << r.text;
    EXPECT_EQ(o.getError() != 0, r.error) << r.text;
    OID s;
    EXPECT_EQ(s.setValue(r.text.c_str()) != 0, !r.error) << r.text;
  }
  OID empty;
  EXPECT_EQ(value(empty), "0.0.0.0.0.0.0.");
  EXPECT_EQ(empty.getLength(), 0);
  // Room for 64 arcs at their longest.
  std::string longest;
  for (int i = 0; i < 64; ++i) longest += (i ? ".4294967295" : "4294967295");
  EXPECT_EQ(value(OID(longest.c_str())), longest);
}

TEST(CodecOID, ComparisonsAndPositions) {
  OID rsa("1.2.840.113549.1.1.11");
  EXPECT_TRUE(rsa.isEqual("1.2.840.113549.1.1.11"));
  EXPECT_TRUE(rsa == "1.2.840.113549.1.1.11");
  EXPECT_FALSE(rsa.isEqual("1.2.840.113549.1.1"));
  EXPECT_FALSE(rsa.isEqual("1.2.840.113549.1.1.11.0"));
  EXPECT_TRUE(rsa.hasPrefix("1.2.840.113549"));
  EXPECT_TRUE(rsa.hasPrefix(""));
  EXPECT_FALSE(rsa.hasPrefix("1.2.840.113549.1.1.11.1"));
  OID same("1.2.840.113549.1.1.11");
  EXPECT_TRUE(rsa.isEqual(&same));
  EXPECT_TRUE(rsa == same);
  EXPECT_FALSE(rsa.isEqual(static_cast<const OID*>(nullptr)));

  // Text whose arc does not fit 32 bits equals nothing, from either side, and
  // is no prefix.
  OID basic("2.5.29.19");
  EXPECT_FALSE(basic.isEqual("2.5.4294967325.19"));
  EXPECT_FALSE(basic.isEqual("2.5.29.4294967315"));
  OID wide("2.5.4294967325.19");
  OID cut("2.5");
  EXPECT_FALSE(cut.isEqual(&wide)) << "the arcs kept before the overflow are not the identifier";
  EXPECT_FALSE(wide.isEqual(&cut));
  EXPECT_FALSE(basic.hasPrefix("2.5.4294967325"));
  EXPECT_TRUE(wide.hasPrefix("2.5"));

  OID over(arcsOf(65).c_str());
  EXPECT_FALSE(over.isEqual(arcsOf(65).c_str())) << "an overflowed OID equals nothing";
  EXPECT_FALSE(over.isEqual(&over));
  EXPECT_TRUE(over.hasPrefix(arcsOf(10).c_str()));
  OID* copy = over.clone();
  EXPECT_EQ(copy->getError(), over.getError());
  EXPECT_EQ(copy->getLength(), 64);
  EXPECT_EQ(value(*copy), arcsOf(64));
  delete copy;

  OID p("1.2.3");
  EXPECT_FALSE(p.setPos(64, 1));
  EXPECT_TRUE(p.getError());
  EXPECT_EQ(p.getPos(64), 0u);
  EXPECT_EQ(p.getPos(-1), 0u);
  OID q("1.2.3");
  EXPECT_TRUE(q.setPos(2, 9));
  EXPECT_EQ(value(q), "1.2.9");
  EXPECT_TRUE(q.setLength(2));
  EXPECT_EQ(value(q), "1.2");
  EXPECT_FALSE(q.setLength(65));
  EXPECT_EQ(q.getLength(), 64);
  EXPECT_TRUE(q.getError());
}

TEST(CodecOID, Encodings) {
  struct Row {
    const char* text;
    const char* der;
  } rows[] = {
      {"1.2.840.113549", "06 06 2A 86 48 86 F7 0D"},
      {"2.5.4.3", "06 03 55 04 03"},
      {"2.999.3", "06 03 88 37 03"},
      {"1.3.6.1.4.1.4294967295", "06 0A 2B 06 01 04 01 8F FF FF FF 7F"},
      {"2.4294967295", "06 05 90 80 80 80 4F"},  // first subidentifier beyond 32 bits
      {"0.0", "06 01 00"},
      {"1.39", "06 01 4F"},
  };
  for (const Row& r : rows) {
    OID o(r.text);
    EXPECT_EQ(encoded(o), r.der) << r.text;
    Buffer b;
    Bytes der = unhex(r.der);
    b.fromByteArray(der.data(), static_cast<unsigned int>(der.size()));
    OID back("9.9.9.9.9");
    ASSERT_TRUE(b.readASN1(&back)) << r.text;
    EXPECT_EQ(value(back), r.text);
    EXPECT_EQ(b.getReadPos(), der.size());
  }
  // Fewer than two arcs: the single content byte 0.
  EXPECT_EQ(encoded(OID()), "06 01 00");
  EXPECT_EQ(encoded(OID("5")), "06 01 00");
  // Tagged.
  Buffer t;
  OID cn("2.5.4.3");
  t.writeASN1(&cn, 0x80);
  t.setReadPos(0);
  OID back;
  EXPECT_FALSE(t.readASN1(&back));
  t.setReadPos(0);
  ASSERT_TRUE(t.readASN1(&back, 0x80));
  EXPECT_TRUE(back.isEqual("2.5.4.3"));

  // An empty content reads as the one-arc OID 0.
  Buffer e;
  const unsigned char empty[2] = {0x06, 0x00};
  e.fromByteArray(empty, 2);
  ASSERT_TRUE(e.readASN1(&back));
  EXPECT_EQ(back.getLength(), 1);
  EXPECT_EQ(value(back), "0");

  // 70 subidentifiers: true, 64 arcs, error flag set; the identifier keeps
  // its bytes, equals an identifier read from the same bytes and no other
  // (not one that differs in its 70th arc), and is written back as read.
  Bytes seventy = {0x06, 70};
  for (int i = 0; i < 70; ++i) seventy.push_back(static_cast<unsigned char>(i + 1));
  Buffer s;
  s.fromByteArray(seventy.data(), static_cast<unsigned int>(seventy.size()));
  ASSERT_TRUE(s.readASN1(&back));
  EXPECT_EQ(back.getLength(), 64);
  EXPECT_TRUE(back.getError());
  EXPECT_EQ(s.getReadPos(), seventy.size());
  std::unique_ptr<OID> copy(back.clone());
  EXPECT_TRUE(back.isEqual(copy.get()));
  Bytes other(seventy.begin(), seventy.end() - 1);
  other.push_back(0x7F);
  Buffer so;
  so.fromByteArray(other.data(), static_cast<unsigned int>(other.size()));
  OID otherBack;
  ASSERT_TRUE(so.readASN1(&otherBack));
  EXPECT_FALSE(back.isEqual(&otherBack));
  EXPECT_FALSE(back.isEqual(value(back).c_str()));
  EXPECT_EQ(encoded(back), hex(seventy));

  // A read clears an earlier error.
  const unsigned char plain[4] = {0x06, 0x02, 0x2A, 0x06};
  Buffer o;
  o.fromByteArray(plain, 4);
  ASSERT_TRUE(o.readASN1(&back));
  EXPECT_FALSE(back.getError());
  EXPECT_EQ(value(back), "1.2.6");
}

TEST(CodecOID, EncodingsThatWouldNameAnotherIdentifierNeverDo) {
  // Each would otherwise read as the identifier beside it. An arc wider than
  // 32 bits reads true with the error flag and the bytes as read: its full
  // text, never the lookalike, and it goes back as it came. A malformed
  // encoding fails. Either way the read moves past the content.
  struct Row {
    const char* der;
    const char* lookalike;
    const char* text;  // null: the read fails
  } rows[] = {
      {"06 07 55 90 80 80 80 1D 13", "2.5.29.19", "2.5.4294967325.19"},  // an arc of 33 bits
      {"06 07 55 1D 90 80 80 80 13", "2.5.29.19", "2.5.29.4294967315"},
      {"06 0A 55 1D FF FF FF FF FF FF FF 13", "2.5.29.19", "2.5.29.72057594037927827"},  // beyond 32 bits
      {"06 06 90 80 80 80 50 05", "2.0.5", "2.4294967296.5"},  // the first subidentifier
      // A UUID arc (X.667): 128 bits.
      {"06 14 69 83 F0 9D A7 EB CF DE E0 C7 A1 A7 B2 C0 94 8C C8 F9 D7 76", "2.25",
       "2.25.329800735698586629295641978511506172918"},
      {"06 04 55 80 1D 13", "2.5.29.19", nullptr},  // a leading 0x80 byte
      {"06 04 80 55 1D 13", "2.5.29.19", nullptr},  // the same in the first subidentifier
      {"06 03 55 1D 93", "2.5.29.19", nullptr},     // the last subidentifier cut short
      {"06 02 2A 86", "1.2.6", nullptr},
  };
  for (const Row& r : rows) {
    Bytes der = unhex(r.der);
    Buffer b;
    b.fromByteArray(der.data(), static_cast<unsigned int>(der.size()));
    OID o;
    EXPECT_EQ(b.readASN1(&o) != 0, r.text != nullptr) << r.der << " read as " << value(o);
    EXPECT_FALSE(o.isEqual(r.lookalike)) << r.der;
    OID lookalike(r.lookalike);
    EXPECT_FALSE(o.isEqual(&lookalike)) << r.der;
    EXPECT_FALSE(lookalike.isEqual(&o)) << r.der;
    EXPECT_EQ(b.getReadPos(), der.size()) << r.der;
    if (!r.text) continue;
    EXPECT_TRUE(o.getError()) << r.der;
    EXPECT_EQ(value(o), r.text);
    EXPECT_EQ(encoded(o), hex(der));
  }
  // The widest arcs that fit still read, the first one included (2.x takes
  // x up to 2^32 - 1).
  for (const char* text : {"2.4294967295", "2.4294967295.4294967295", "1.39.4294967295", "0.0"}) {
    OID o(text);
    Buffer b;
    b.writeASN1(&o);
    OID back;
    ASSERT_TRUE(b.readASN1(&back)) << text;
    EXPECT_EQ(value(back), text);
  }
  // In a list, the element is read and stays itself.
  Bytes list = unhex("30 0E 06 03 55 1D 13 06 07 55 90 80 80 80 1D 13");
  Buffer l;
  l.fromByteArray(list.data(), static_cast<unsigned int>(list.size()));
  OIDList oids;
  EXPECT_TRUE(oids.unwrapASN1(&l));
  ASSERT_EQ(oids.getCount(), 2);
  EXPECT_TRUE(oids.isEqual(0, "2.5.29.19"));
  EXPECT_FALSE(oids.isEqual(1, "2.5.29.19"));
  EXPECT_FALSE(oids.isEqual(1, oids._getOID(0)));
}

TEST(CodecOID, ListEncodeDecode) {
  OIDList list("1.3.6.1.5.5.7.3.8");
  Buffer b;
  EXPECT_EQ(list.getWrapLength(&b), 12u);
  list.wrapASN1(&b);
  unsigned char* p;
  unsigned int n;
  b.toByteArray(&p, &n);
  EXPECT_EQ(hex(p, n), "30 0A 06 08 2B 06 01 05 05 07 03 08");
  delete[] p;

  OIDList back;
  ASSERT_TRUE(back.unwrapASN1(&b));
  EXPECT_EQ(back.getCount(), 1);
  EXPECT_TRUE(back.isEqual(0, "1.3.6.1.5.5.7.3.8"));
  EXPECT_FALSE(back.isEqual(1, "1.3.6.1.5.5.7.3.8"));
  char* t = back.getOID(0);
  EXPECT_STREQ(t, "1.3.6.1.5.5.7.3.8");
  delete[] t;
  EXPECT_EQ(back.getOID(1), nullptr);

  // Elements are kept in the order added; the list holds copies.
  OIDList many;
  many.addOID("2.5.29.37");
  OID mine("1.3.6.1.5.5.7.3.4");
  many.addOID(&mine);
  mine.setValue("9.9");
  many.addOID("1.3.6.1.5.5.7.3.1");
  EXPECT_TRUE(many.isEqual(1, "1.3.6.1.5.5.7.3.4"));
  OIDList* copy = many.clone();
  Buffer c;
  copy->wrapASN1(static_cast<unsigned char>(0xA1), &c);
  EXPECT_EQ(copy->getWrapLength(&c), c.getWritePos());
  delete copy;
  OIDList tagged;
  EXPECT_FALSE(tagged.unwrapASN1(&c)) << "wrong tag";
  c.setReadPos(0);
  ASSERT_TRUE(tagged.unwrapASN1(0xA1, &c));
  ASSERT_EQ(tagged.getCount(), 3);
  EXPECT_TRUE(tagged.isEqual(0, "2.5.29.37"));
  OID server("1.3.6.1.5.5.7.3.1");
  EXPECT_TRUE(tagged.isEqual(2, &server));

  // An empty list is 30 00.
  OIDList none;
  Buffer e;
  EXPECT_EQ(none.getWrapLength(&e), 2u);
  none.wrapASN1(&e);
  OIDList none2;
  ASSERT_TRUE(none2.unwrapASN1(&e));
  EXPECT_EQ(none2.getCount(), 0);

  // Failures keep the elements read before.
  struct Row {
    const char* der;
    int kept;
  } rows[] = {
      {"30 0C 06 03 55 04 03 06 03 55 04 0A 04 00", 2},  // third element is not an OID
      {"30 07 06 03 55 04 03 06 03 55", 1},              // second runs past the content
      {"30 06 06 03 55 04 03 06 01 00", 1},              // second ends outside the declared length
      {"30 80 06 03 55 04 03 00 00", 0},                 // indefinite form refused
      {"31 00", 0},
  };
  for (const Row& r : rows) {
    Bytes der = unhex(r.der);
    Buffer f;
    f.fromByteArray(der.data(), static_cast<unsigned int>(der.size()));
    OIDList l;
    EXPECT_FALSE(l.unwrapASN1(&f)) << r.der;
    EXPECT_EQ(l.getCount(), r.kept) << r.der;
  }
}

TEST(CodecVector, Operations) {
  char a, b, c, d, e;
  char* p[5] = {&a, &b, &c, &d, &e};
  Vector v;
  EXPECT_EQ(v.elementAt(0), nullptr);
  EXPECT_FALSE(v.setElementAt(&a, 0));
  EXPECT_FALSE(v.removeElementAt(0));
  v.removeElement();
  for (char* x : p) v.addElement(x);
  EXPECT_EQ(v.getCount(), 5);
  EXPECT_EQ(v.getCapacity(), 5) << "step 1 grows one slot at a time";
  ASSERT_TRUE(v.removeElementAt(1));
  EXPECT_EQ(v.getCount(), 4);
  EXPECT_EQ(v.elementAt(0), &a);
  EXPECT_EQ(v.elementAt(1), &c);
  EXPECT_EQ(v.elementAt(3), &e);
  EXPECT_EQ(v.elementAt(4), nullptr);
  EXPECT_EQ(v.elementAt(-1), nullptr);
  ASSERT_TRUE(v.clearElementAt(0));
  EXPECT_EQ(v.elementAt(0), nullptr);
  EXPECT_FALSE(v.clearElementAt(4));
  v.recompactElements();
  EXPECT_EQ(v.getCount(), 3);
  EXPECT_EQ(v.getCapacity(), 3);
  EXPECT_EQ(v.elementAt(0), &c);
  EXPECT_TRUE(v.invalidateElement(2));
  v.removeElement();
  EXPECT_EQ(v.getCount(), 2);
  EXPECT_TRUE(v.setElementAt(&b, 1));
  EXPECT_EQ(v.elementAt(1), &b);

  Vector big(1024);
  big.addElement(&a);
  EXPECT_EQ(big.getCapacity(), 1024);
  Vector zero(0);
  EXPECT_EQ(zero.getStep(), 1);

  Vector* copy = v.clone();
  EXPECT_EQ(copy->getCount(), 2);
  EXPECT_EQ(copy->getCapacity(), 3);
  EXPECT_EQ(copy->getStep(), 1);
  EXPECT_EQ(copy->elementAt(0), nullptr) << "the clone's slots are for the caller to fill";
  EXPECT_TRUE(copy->setElementAt(&d, 0));
  EXPECT_EQ(copy->elementAt(0), &d);
  delete copy;

  Vector empty;
  empty.addElement(&a);
  empty.clearElementAt(0);
  empty.recompactElements();
  EXPECT_EQ(empty.getCount(), 0);
  empty.addElement(&b);
  EXPECT_EQ(empty.elementAt(0), &b);
}

// Small arrays grow by their step; past LINEAR_SLOTS at least by their own size,
// so that adding n elements copies O(n) pointers (a list decoded from a long
// input stays linear).
TEST(CodecVector, GrowthPastTheLinearSlots) {
  struct Case {
    int step;
    int adds;
    int capacity;
  } cases[] = {
      {1, Vector::LINEAR_SLOTS, Vector::LINEAR_SLOTS},
      {1, Vector::LINEAR_SLOTS + 1, 2 * Vector::LINEAR_SLOTS},
      {1, 3 * Vector::LINEAR_SLOTS, 4 * Vector::LINEAR_SLOTS},
      {1024, 1025, 2048},
      {1024, 3000, 4096},
      {5000, 5001, 10000},
  };
  std::vector<char> slots(2);
  for (const Case& c : cases) {
    Vector v(c.step);
    for (int i = 0; i < c.adds; ++i) v.addElement(&slots[0] + (i & 1));
    EXPECT_EQ(c.adds, v.getCount()) << "step " << c.step << ", " << c.adds << " adds";
    EXPECT_EQ(c.capacity, v.getCapacity()) << "step " << c.step << ", " << c.adds << " adds";
    EXPECT_EQ(&slots[0] + ((c.adds - 1) & 1), v.elementAt(c.adds - 1));
    EXPECT_EQ(nullptr, v.elementAt(c.adds));
  }
}
