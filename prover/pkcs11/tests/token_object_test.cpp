// Object model and object management of the software token, on slot 0 and on
// a disk token for the private-object rules.
#include <gtest/gtest.h>

#include <functional>

#include <cstring>

#include "TokenTestSupport.h"

using namespace tokentest;

namespace {

// The fixture gives each test its own Token and a session on slot 0, so handle numbers start again
// at 1 and tests may rely on exact handles and object counts.
struct TokenObjectTest : ::testing::Test {
  Token t;
  CK_SESSION_HANDLE h = 0;
  void SetUp() override { h = t.open(0); }
  // Creates an object and checks the return code against want. The check is non-fatal, so a test
  // goes on with whatever handle came back; it is 0, an invalid handle, if the call wrote none.
  CK_OBJECT_HANDLE create(Template& tmpl, CK_RV want = CKR_OK) {
    CK_OBJECT_HANDLE o = 0;
    CK_RV r = t.ki->C_CreateObject(h, tmpl.data(), tmpl.size(), &o);
    EXPECT_EQ(rv(r), rv(want));
    return o;
  }
  // Builds a small data object in which only the label varies. It sets no CKA_TOKEN flag, because
  // slot 0 refuses token objects.
  Template data(const std::string& label) {
    Template d;
    d.ulong(CKA_CLASS, CKO_DATA).text(CKA_LABEL, label).text(CKA_VALUE, "payload");
    return d;
  }
};

}  // namespace

// The object table holds 39 live objects, and on an empty table handles are given out in ascending
// order from 1. The loop fills it completely, so the next creation must fail for lack of memory.
TEST_F(TokenObjectTest, HandlesRunOneToThirtyNineAndAreReused) {
  for (CK_OBJECT_HANDLE i = 1; i <= 39; ++i) {
    Template d = data("d");
    EXPECT_EQ(create(d), i);
  }
  Template more = data("x");
  create(more, CKR_DEVICE_MEMORY);
  // Frees a handle in the middle. The table was full, so 5 is the one free place and the next
  // object must get it, not a number past 39.
  EXPECT_EQ(rv(t.ki->C_DestroyObject(h, 5)), rv(CKR_OK));
  Template again = data("y");
  EXPECT_EQ(create(again), 5u);
  // 0 and 40 are the nearest values outside the range 1 to 39, so both bounds are checked.
  for (CK_OBJECT_HANDLE bad : {0UL, 40UL})
    EXPECT_EQ(rv(t.ki->C_DestroyObject(h, bad)), rv(CKR_OBJECT_HANDLE_INVALID)) << bad;
}

// Collects templates that must be refused, each with the exact return code. They go through one
// loop, after which the object table must still be empty.
TEST_F(TokenObjectTest, CreationTemplateErrors) {
  struct Case {
    const char* what;
    Template tmpl;
    CK_RV want;
  };
  std::vector<Case> cases;
  {
    Template x;
    // The length is given without a CKA_VALUE. The expected answer is an inconsistent template,
    // not an incomplete one, so naming the length decides the result before the missing value
    // does.
    x.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).ulong(CKA_VALUE_LEN, 16);
    cases.push_back({"CKA_VALUE_LEN", x, CKR_TEMPLATE_INCONSISTENT});
  }
  {
    Template x;
    // CKA_LOCAL tells whether the token generated a key itself, so a caller may not supply it. The
    // answer is read-only even for a data object, which is not a key.
    x.ulong(CKA_CLASS, CKO_DATA).flag(CKA_LOCAL, true);
    cases.push_back({"CKA_LOCAL", x, CKR_ATTRIBUTE_READ_ONLY});
  }
  {
    Template x;
    x.text(CKA_LABEL, "no class");
    cases.push_back({"no class", x, CKR_TEMPLATE_INCOMPLETE});
  }
  {
    Template x;
    // The value has 16 bytes and the template names class and type, yet creation is refused.
    // PKCS11MakeObject does build an RC2 object, as the image test below relies on, so the refusal
    // belongs to creation from a template.
    x.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_RC2).text(CKA_VALUE, "0123456789abcdef");
    cases.push_back({"RC2", x, CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Template x;
    // A modulus alone does not make an RSA public key: the exponent is required as well.
    x.ulong(CKA_CLASS, CKO_PUBLIC_KEY).ulong(CKA_KEY_TYPE, CKK_RSA).bytes(CKA_MODULUS, Bytes(128, 0xC5));
    cases.push_back({"no public exponent", x, CKR_TEMPLATE_INCOMPLETE});
  }
  {
    Template x;
    x.ulong(CKA_CLASS, CKO_CERTIFICATE).text(CKA_VALUE, "cert");
    cases.push_back({"certificate without type", x, CKR_TEMPLATE_INCOMPLETE});
  }
  {
    // A class value of the wrong length is refused, not read past its end.
    Template x;
    x.bytes(CKA_CLASS, Bytes{1});
    cases.push_back({"short class", x, CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Template x;
    // A flag is one byte long. An empty value must be refused and not taken as false.
    x.ulong(CKA_CLASS, CKO_DATA).bytes(CKA_TOKEN, Bytes{});
    cases.push_back({"empty flag", x, CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Template x;
    // A DES key has 8 bytes, so 7 is one short.
    x.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES).bytes(CKA_VALUE, Bytes(7, 1));
    cases.push_back({"DES value of 7 bytes", x, CKR_ATTRIBUTE_VALUE_INVALID});
  }
  {
    Template x;
    // Slot 0 takes session objects only. The same flag is accepted on the disk token in
    // HiddenWithoutLogin.
    x.ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true);
    cases.push_back({"token object on slot 0", x, CKR_TOKEN_NOT_PRESENT});
  }
  for (auto& c : cases) {
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(rv(t.ki->C_CreateObject(h, c.tmpl.data(), c.tmpl.size(), &o)), rv(c.want)) << c.what;
  }
  // Nothing was left behind by the refusals.
  for (CK_OBJECT_HANDLE i = 1; i <= 39; ++i) EXPECT_FALSE(t.ki->objectRecord(i).object) << i;
  // Creation needs a template, so a null pointer is an error even with a count of 0.
  // C_FindObjectsInit and C_CopyObject accept the same pair of arguments.
  CK_OBJECT_HANDLE o = 0;
  EXPECT_EQ(rv(t.ki->C_CreateObject(h, nullptr, 0, &o)), rv(CKR_ARGUMENTS_BAD));
}

TEST_F(TokenObjectTest, AttributeReadRules) {
  auto key = makeRsa(1024);
  Template pub = publicKeyTemplate(*key);
  CK_OBJECT_HANDLE o = create(pub);

  // CKA_MODULUS_BITS comes as 4 bytes; an unknown type does not stop the others.
  CK_ULONG bits = 0;
  unsigned char label[16];
  // The attribute that a public key lacks stands between two valid ones, so a filled label proves
  // that reading went on after the error.
  CK_ATTRIBUTE a[3] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_VALUE_LEN, nullptr, 0}, {CKA_LABEL, label, 16}};
  EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, o, a, 3)), rv(CKR_ATTRIBUTE_TYPE_INVALID));
  // The length goes in as sizeof bits and comes back as 4. Where CK_ULONG is wider, the bytes
  // beyond those 4 keep their old content, so bits has to start at zero for the comparison with
  // 1024.
  EXPECT_EQ(a[0].ulValueLen, 4u);
  EXPECT_EQ(bits, 1024u);
  EXPECT_EQ(a[2].ulValueLen, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(label), 3), "pub");

  // Null pointer: the length; buffer of 0 for a flag: too small.
  CK_BBOOL v = 0;
  CK_ATTRIBUTE m = {CKA_MODULUS, nullptr, 0};
  CK_ATTRIBUTE f = {CKA_VERIFY, &v, 0};
  EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, o, &m, 1)), rv(CKR_OK));
  // 1024 bits divided by 8 give 128 bytes. A length query succeeds without a buffer.
  EXPECT_EQ(m.ulValueLen, 128u);
  EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, o, &f, 1)), rv(CKR_BUFFER_TOO_SMALL));
  // A buffer that is too small gets the unavailable marker as its length, not the size needed. The
  // size comes from a query with a null pointer.
  EXPECT_EQ(f.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, o, nullptr, 1)), rv(CKR_ARGUMENTS_BAD));

  // Class and key type are fixed once created.
  Template change;
  // The new value equals the present key type and is still refused, so the rule depends on the
  // attribute and not on whether anything would change.
  change.ulong(CKA_KEY_TYPE, CKK_RSA);
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, o, change.data(), change.size())), rv(CKR_ATTRIBUTE_READ_ONLY));
}

// A sensitive private key keeps its private components whatever
// CKA_EXTRACTABLE says: the six private numbers are refused while the modulus
// and public exponent stay readable.
TEST_F(TokenObjectTest, SensitivePrivateKeyKeepsItsComponents) {
  auto key = makeRsa(1024);
  struct Case {
    // All four combinations are run. The private numbers are revealed only when sensitive is false
    // and extractable is true; either flag alone can block them.
    bool sensitive, extractable, revealed;
  };
  for (Case c :
       {Case{true, true, false}, Case{true, false, false}, Case{false, false, false}, Case{false, true, true}}) {
    Template priv = privateKeyTemplate(*key);
    priv.flag(CKA_SENSITIVE, c.sensitive).flag(CKA_EXTRACTABLE, c.extractable);
    CK_OBJECT_HANDLE o = create(priv);
    for (CK_ATTRIBUTE_TYPE type :
         {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
      // No component of a 1024-bit key is longer than 128 bytes, so 256 rules out a size error and
      // the result depends on the flags alone.
      unsigned char buf[256];
      CK_ATTRIBUTE a = {type, buf, sizeof buf};
      CK_RV r = t.ki->C_GetAttributeValue(h, o, &a, 1);
      if (c.revealed) {
        EXPECT_EQ(rv(r), rv(CKR_OK)) << type;
      } else {
        EXPECT_EQ(rv(r), rv(CKR_ATTRIBUTE_SENSITIVE)) << "type " << type << " sensitive " << c.sensitive;
        EXPECT_EQ(a.ulValueLen, CK_UNAVAILABLE_INFORMATION);
      }
    }
    unsigned char mod[256], exp[8];
    CK_ATTRIBUTE pub[2] = {{CKA_MODULUS, mod, sizeof mod}, {CKA_PUBLIC_EXPONENT, exp, sizeof exp}};
    EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, o, pub, 2)), rv(CKR_OK));
    EXPECT_EQ(Bytes(mod, mod + pub[0].ulValueLen), key->n);
    // The value and the class together, as the card library asks a card.
    unsigned char d[256];
    CK_ULONG cls = 0;
    // The class comes first and must be filled in even when the second entry is refused. cls
    // starts at 0, which is CKO_DATA, so the later comparison fails if nothing was written.
    CK_ATTRIBUTE both[2] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_PRIVATE_EXPONENT, d, sizeof d}};
    EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, o, both, 2)), rv(c.revealed ? CKR_OK : CKR_ATTRIBUTE_SENSITIVE));
    EXPECT_EQ(cls, CKO_PRIVATE_KEY);
    t.ki->C_DestroyObject(h, o);
  }
}

TEST_F(TokenObjectTest, SensitiveAndExtractableFlags) {
  Template des;
  des.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES).bytes(CKA_VALUE, Bytes(8, 0x13));
  des.flag(CKA_EXTRACTABLE, false).flag(CKA_SENSITIVE, true);
  CK_OBJECT_HANDLE o = create(des);
  unsigned char v[8];
  CK_BBOOL always = 0, never = 0;
  // One call mixes a secret value with two readable flags. The refused value sets the return code
  // of the whole call.
  CK_ATTRIBUTE a[3] = {{CKA_VALUE, v, 8}, {CKA_ALWAYS_SENSITIVE, &always, 1}, {CKA_NEVER_EXTRACTABLE, &never, 1}};
  EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, o, a, 3)), rv(CKR_ATTRIBUTE_SENSITIVE));
  EXPECT_EQ(a[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  // A key created from its value was known outside the token.
  EXPECT_FALSE(always);
  EXPECT_FALSE(never);
  // Here one attribute is sensitive and the other does not exist on a DES key. The unknown type
  // decides the return code, although it comes second.
  CK_ATTRIBUTE withInvalid[2] = {{CKA_VALUE, v, 8}, {CKA_MODULUS, nullptr, 0}};
  EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, o, withInvalid, 2)), rv(CKR_ATTRIBUTE_TYPE_INVALID));
  EXPECT_EQ(withInvalid[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  Template back, again;
  back.flag(CKA_SENSITIVE, false);
  again.flag(CKA_SENSITIVE, true);
  // The key is already sensitive: lowering the flag is refused, while setting it to true again is
  // accepted because it takes nothing back.
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, o, back.data(), back.size())), rv(CKR_ATTRIBUTE_READ_ONLY));
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, o, again.data(), again.size())), rv(CKR_OK));

  // A key made not sensitive may be made sensitive once, never back.
  Template open;
  open.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES).bytes(CKA_VALUE, Bytes(8, 0x15));
  open.flag(CKA_SENSITIVE, false);
  CK_OBJECT_HANDLE q = create(open);
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, q, again.data(), again.size())), rv(CKR_OK));
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, q, back.data(), back.size())), rv(CKR_ATTRIBUTE_READ_ONLY));
  CK_BBOOL sensitive = 0;
  // The two flags differ after the change: CKA_SENSITIVE shows the present state,
  // CKA_ALWAYS_SENSITIVE the history, which a later change cannot repair.
  CK_ATTRIBUTE sa[2] = {{CKA_SENSITIVE, &sensitive, 1}, {CKA_ALWAYS_SENSITIVE, &always, 1}};
  EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, q, sa, 2)), rv(CKR_OK));
  EXPECT_TRUE(sensitive);
  EXPECT_FALSE(always) << "it was not always sensitive";

  // A private key made extractable can be made unextractable once, not back.
  auto key = makeRsa(1024);
  Template priv = privateKeyTemplate(*key);
  priv.flag(CKA_EXTRACTABLE, true);
  CK_OBJECT_HANDLE p = create(priv);
  CK_ATTRIBUTE ne = {CKA_NEVER_EXTRACTABLE, &never, 1};
  EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, p, &ne, 1)), rv(CKR_OK));
  EXPECT_FALSE(never);
  Template off, on;
  off.flag(CKA_EXTRACTABLE, false);
  on.flag(CKA_EXTRACTABLE, true);
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, p, off.data(), off.size())), rv(CKR_OK));
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, p, on.data(), on.size())), rv(CKR_ATTRIBUTE_READ_ONLY));
}

// The objects get handles 1 to 4 in order, and "abcd" sits at 2. An exact search for "abc" must
// therefore return 1, 3 and 4, skipping the longer label that merely begins the same way.
TEST_F(TokenObjectTest, SearchesMatchExactlyAndPage) {
  Template a = data("abc"), b = data("abcd"), c = data("abc"), d = data("abc");
  CK_OBJECT_HANDLE ha = create(a);
  create(b);
  CK_OBJECT_HANDLE hc = create(c), hd = create(d);
  Template q;
  q.text(CKA_LABEL, "abc");
  ASSERT_EQ(rv(t.ki->C_FindObjectsInit(h, q.data(), q.size())), rv(CKR_OK));
  std::vector<CK_OBJECT_HANDLE> got;
  // Reading one handle at a time needs four calls: three hits, then a count of 0. The limit of 5
  // stops the loop if the search never ends, and n starts at 9 so that the 0 must come from the
  // call.
  for (int i = 0; i < 5; ++i) {
    CK_OBJECT_HANDLE o = 0;
    CK_ULONG n = 9;
    ASSERT_EQ(rv(t.ki->C_FindObjects(h, &o, 1, &n)), rv(CKR_OK));
    if (!n) break;
    got.push_back(o);
  }
  EXPECT_EQ(got, (std::vector<CK_OBJECT_HANDLE>{ha, hc, hd}));
  t.ki->C_FindObjectsFinal(h);
  // The empty template finds everything (PKCS#11 clients list objects so).
  ASSERT_EQ(rv(t.ki->C_FindObjectsInit(h, nullptr, 0)), rv(CKR_OK));
  CK_OBJECT_HANDLE all[40];
  CK_ULONG n = 0;
  EXPECT_EQ(rv(t.ki->C_FindObjects(h, all, 40, &n)), rv(CKR_OK));
  EXPECT_EQ(n, 4u);
  // A null template is allowed only with a count of 0; with a count of 1 it is an argument error.
  EXPECT_EQ(rv(t.ki->C_FindObjectsInit(h, nullptr, 1)), rv(CKR_ARGUMENTS_BAD));

  // A generic key matches its exact value only.
  Template g;
  g.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).text(CKA_VALUE, "secret-1");
  CK_OBJECT_HANDLE hg = create(g);
  // Both values have 8 bytes and differ only in the last one, so a comparison of length or prefix
  // would wrongly find the key for "secret-2".
  for (auto [value, want] : {std::pair<const char*, CK_ULONG>{"secret-1", 1}, {"secret-2", 0}}) {
    Template f;
    f.text(CKA_VALUE, value).ulong(CKA_CLASS, CKO_SECRET_KEY);
    t.ki->C_FindObjectsInit(h, f.data(), f.size());
    CK_OBJECT_HANDLE o = 0;
    t.ki->C_FindObjects(h, &o, 1, &n);
    EXPECT_EQ(n, want) << value;
    if (n) {
      EXPECT_EQ(o, hg);
    }
  }
}

// A copy is made under the rules of a made object: what cannot change after
// creation cannot change in the copy, so an unextractable key does not become
// readable through its copy; the storage flags and the one-way moves may.
TEST_F(TokenObjectTest, CopyTemplateRules) {
  Template des;
  des.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_DES).bytes(CKA_VALUE, Bytes(8, 0x13));
  // The source is not sensitive but is unextractable, so the refusal to read its value comes from
  // CKA_EXTRACTABLE alone. That makes it show whether a copy loses this flag.
  des.flag(CKA_EXTRACTABLE, false).flag(CKA_SENSITIVE, false);
  const CK_OBJECT_HANDLE src = create(des);
  struct Case {
    const char* what;
    // Adds the entries of one case to an empty template; whatever it leaves out is taken from the
    // source object.
    std::function<void(Template&)> entry;
    CK_RV expected;
  };
  const Case cases[] = {
      {"class", [](Template& x) { x.ulong(CKA_CLASS, CKO_DATA); }, CKR_ATTRIBUTE_READ_ONLY},
      {"key type", [](Template& x) { x.ulong(CKA_KEY_TYPE, CKK_DES3); }, CKR_ATTRIBUTE_READ_ONLY},
      {"value", [](Template& x) { x.bytes(CKA_VALUE, Bytes(8, 0x31)); }, CKR_ATTRIBUTE_READ_ONLY},
      {"extractable raised", [](Template& x) { x.flag(CKA_EXTRACTABLE, true); }, CKR_ATTRIBUTE_READ_ONLY},
      {"sensitive raised", [](Template& x) { x.flag(CKA_SENSITIVE, true); }, CKR_OK},
      {"private and label", [](Template& x) { x.flag(CKA_PRIVATE, true).text(CKA_LABEL, "copia"); }, CKR_OK},
      {"not modifiable", [](Template& x) { x.flag(CKA_MODIFIABLE, false); }, CKR_OK},
  };
  for (const Case& c : cases) {
    Template tm;
    c.entry(tm);
    CK_OBJECT_HANDLE copy = 0;
    EXPECT_EQ(rv(t.ki->C_CopyObject(h, src, tm.data(), tm.size(), &copy)), rv(c.expected)) << c.what;
    // A refused copy must leave the handle at 0, which is also what the next line uses to skip the
    // reading check.
    EXPECT_EQ(copy != 0, c.expected == CKR_OK) << c.what;
    if (!copy) continue;
    unsigned char v[8];
    CK_ATTRIBUTE a = {CKA_VALUE, v, sizeof v};
    // Each accepted copy must hide the value, whichever attribute was changed. The copy marked
    // private gives this same code, not a login error, though the test never logs in.
    EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, copy, &a, 1)), rv(CKR_ATTRIBUTE_SENSITIVE)) << c.what;
    t.ki->C_DestroyObject(h, copy);
  }
}

TEST_F(TokenObjectTest, ModifiableCopyAndImages) {
  Template ro = data("fixed");
  ro.flag(CKA_MODIFIABLE, false);
  CK_OBJECT_HANDLE o = create(ro);
  Template relabel;
  relabel.text(CKA_LABEL, "new");
  // The label is otherwise open to change, so this refusal comes from CKA_MODIFIABLE being false.
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, o, relabel.data(), relabel.size())), rv(CKR_ATTRIBUTE_READ_ONLY));

  // The copy answers every read the same way, with the template applied.
  auto key = makeRsa(1024);
  Template pub = publicKeyTemplate(*key);
  pub.text(CKA_ID, "\x01\x02").bytes(CKA_SUBJECT, Bytes{0x30, 0});
  CK_OBJECT_HANDLE src = create(pub);
  CK_OBJECT_HANDLE copy = 0;
  EXPECT_EQ(rv(t.ki->C_CopyObject(h, src, relabel.data(), relabel.size(), &copy)), rv(CKR_OK));
  // CKA_LABEL is left out of this list because the copy template changes it; it is checked
  // separately below.
  for (CK_ATTRIBUTE_TYPE type : {CKA_CLASS, CKA_KEY_TYPE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_MODULUS_BITS, CKA_ID,
                                 CKA_SUBJECT, CKA_VERIFY, CKA_ENCRYPT, CKA_START_DATE, CKA_TOKEN}) {
    unsigned char x[300], y[300];
    CK_ATTRIBUTE ax = {type, x, sizeof x}, ay = {type, y, sizeof y};
    EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, src, &ax, 1)), rv(CKR_OK));
    EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, copy, &ay, 1)), rv(CKR_OK));
    EXPECT_EQ(Bytes(x, x + ax.ulValueLen), Bytes(y, y + ay.ulValueLen)) << "attribute " << type;
  }
  unsigned char l[8];
  CK_ATTRIBUTE al = {CKA_LABEL, l, sizeof l};
  t.ki->C_GetAttributeValue(h, copy, &al, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(l), al.ulValueLen), "new");

  // Every class survives its own image.
  for (auto [cls, type] : std::vector<std::pair<CK_ULONG, CK_ULONG>>{{CKO_DATA, 0},
                                                                     {CKO_CERTIFICATE, CKC_X_509},
                                                                     {CKO_CERTIFICATE, CKC_VENDOR_DEFINED},
                                                                     {CKO_PUBLIC_KEY, CKK_RSA},
                                                                     {CKO_PRIVATE_KEY, CKK_RSA},
                                                                     {CKO_SECRET_KEY, CKK_GENERIC_SECRET},
                                                                     {CKO_SECRET_KEY, CKK_DES},
                                                                     {CKO_SECRET_KEY, CKK_DES2},
                                                                     {CKO_SECRET_KEY, CKK_DES3},
                                                                     {CKO_SECRET_KEY, CKK_RC2}}) {
    // The image is written from a and read into b. The restoring side must already know class and
    // type, since it has to make a matching object before it can read.
    std::unique_ptr<PKCS11Object> a(PKCS11MakeObject(cls, type)), b(PKCS11MakeObject(cls, type));
    ASSERT_TRUE(a && b) << cls << "/" << type;
    Template lab;
    lab.text(CKA_LABEL, "image");
    // Only a receives the label, so when b matches it later, the label can only have come through
    // the image.
    a->setAttribute(lab.data()[0]);
    PKCS11ImageWriter w;
    ASSERT_EQ(rv(a->dumpObject(w)), rv(CKR_OK));
    PKCS11ImageReader r(w.out.data(), w.out.size());
    EXPECT_EQ(rv(b->restoreObject(r)), rv(CKR_OK)) << cls << "/" << type;
    // The reader must end exactly at the end of the image. Bytes left over would mean that
    // dumpObject and restoreObject disagree about the fields.
    EXPECT_EQ(r.position(), w.out.size());
    EXPECT_EQ(b->getType(), a->getType());
    EXPECT_EQ(b->matchAttributes(lab.data(), 1), 1);
    // A truncated image is refused, never read past its end.
    for (size_t cut = 0; cut < w.out.size(); cut += 7) {
      // Each cut gets a fresh object, so nothing restored from an earlier, longer or shorter piece
      // can influence the result.
      std::unique_ptr<PKCS11Object> c(PKCS11MakeObject(cls, type));
      PKCS11ImageReader rc(w.out.data(), cut);
      EXPECT_NE(rv(c->restoreObject(rc)), rv(CKR_OK)) << cls << "/" << type << " cut at " << cut;
    }
  }
}

// Private objects on a disk token: hidden from public sessions.
TEST(TokenPrivateObjects, HiddenWithoutLogin) {
  Token t;
  t.initDisk();
  CK_SESSION_HANDLE h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  Template secret;
  secret.ulong(CKA_CLASS, CKO_DATA).flag(CKA_PRIVATE, true).text(CKA_LABEL, "hidden");
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, secret.data(), secret.size(), &o)), rv(CKR_OK));
  CK_OBJECT_HANDLE copy = 0;
  // An empty template asks for a plain copy, so the private flag has to be inherited from the
  // source.
  ASSERT_EQ(rv(t.ki->C_CopyObject(h, o, nullptr, 0, &copy)), rv(CKR_OK));
  EXPECT_TRUE(t.ki->objectRecord(copy).isPrivate) << "a copy keeps the source's private flag";
  ASSERT_EQ(rv(t.ki->C_Logout(h)), rv(CKR_OK));
  // C_Logout destroyed the private session objects; make one that stays.
  EXPECT_FALSE(t.ki->objectRecord(o).object);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  // The same template plus CKA_TOKEN gives an object that outlives the logout. Without it the
  // search below would find nothing simply because nothing was left.
  Template tok = secret;
  tok.flag(CKA_TOKEN, true);
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, tok.data(), tok.size(), &o)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_Logout(h)), rv(CKR_OK));
  t.ki->C_FindObjectsInit(h, nullptr, 0);
  CK_OBJECT_HANDLE found[40];
  // Starts at 9 so that the expected 0 must be written by the search.
  CK_ULONG n = 9;
  t.ki->C_FindObjects(h, found, 40, &n);
  EXPECT_EQ(n, 0u) << "a public session sees no private object";
  CK_ATTRIBUTE a = {CKA_LABEL, nullptr, 0};
  // The handle is still known, so the answer is that a login is missing, not that the handle is
  // invalid. Even asking for the length of the label is refused.
  EXPECT_EQ(rv(t.ki->C_GetAttributeValue(h, o, &a, 1)), rv(CKR_USER_NOT_LOGGED_IN));
  EXPECT_EQ(rv(t.ki->C_DestroyObject(h, o)), rv(CKR_USER_NOT_LOGGED_IN));
}
