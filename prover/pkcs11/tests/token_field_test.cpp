// The attribute tables of the token's object classes: how each kind of
// attribute is read, compared and changed once an object is made, on the
// objects themselves.
#include <gtest/gtest.h>

#include <memory>

#include "PKCS11Object.h"
#include "TokenTestSupport.h"

using namespace tokentest;

namespace {

// A complete creation template for each class the cases use.
std::unique_ptr<PKCS11Object> made(CK_OBJECT_CLASS c, CK_ULONG type) {
  // The factory returns a raw pointer; the unique_ptr takes ownership, so the object is freed when
  // the case that asked for it ends.
  std::unique_ptr<PKCS11Object> o(PKCS11MakeObject(c, type));
  Template t;
  // The filler is 24 bytes for a triple DES key and 16 for everything else. The tests below rely
  // on these sizes: 24 for CKA_VALUE of CKK_DES3, 16 for CKA_SUBJECT and for the secret value
  // lengths, and 16 * 8 = 128 for the modulus bits. A data object gets an empty template.
  const Bytes v(type == CKK_DES3 ? 24 : 16, 0x5A);
  if (c == CKO_CERTIFICATE) t.bytes(CKA_SUBJECT, v).bytes(CKA_VALUE, v);
  if (c == CKO_PUBLIC_KEY) t.bytes(CKA_MODULUS, v).bytes(CKA_PUBLIC_EXPONENT, Bytes{1, 0, 1});
  // All eight components get the same filler, so this is no working RSA key; it serves for
  // attribute handling only, not for signing.
  if (c == CKO_PRIVATE_KEY)
    for (CK_ATTRIBUTE_TYPE a : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
      t.bytes(a, v);
  // Starting non-sensitive and extractable lets CKA_VALUE be read back, and leaves both flags free
  // to move once in their permitted direction.
  if (c == CKO_SECRET_KEY) t.bytes(CKA_VALUE, v).flag(CKA_SENSITIVE, false).flag(CKA_EXTRACTABLE, true);
  // EXPECT is used because the fatal ASSERT macros need a function returning void; after a failure
  // here the caller still gets the object and goes on.
  EXPECT_EQ(rv(o->fromTemplate(t.data(), t.size())), rv(CKR_OK)) << "class " << c << " type " << type;
  return o;
}

}  // namespace

// The length each kind of attribute is read with.
TEST(TokenFields, ReadLengthsByKind) {
  struct Case {
    CK_OBJECT_CLASS c;
    CK_ULONG type;
    CK_ATTRIBUTE_TYPE attr;
    CK_ULONG len;
  };
  // The width can depend on the key type as well as the attribute: CKA_VALUE_LEN reads as 4 bytes
  // for a generic secret but as a CK_ULONG for RC2.
  const Case cases[] = {
      {CKO_DATA, 0, CKA_CLASS, sizeof(CK_ULONG)},
      {CKO_DATA, 0, CKA_TOKEN, 1},
      {CKO_CERTIFICATE, CKC_X_509, CKA_CERTIFICATE_TYPE, sizeof(CK_ULONG)},
      {CKO_CERTIFICATE, CKC_X_509, CKA_SUBJECT, 16},
      {CKO_PUBLIC_KEY, CKK_RSA, CKA_START_DATE, sizeof(CK_DATE)},
      {CKO_PUBLIC_KEY, CKK_RSA, CKA_MODULUS_BITS, 4},
      {CKO_PRIVATE_KEY, CKK_RSA, CKA_AUTH_PIN_FLAGS, sizeof(CK_ULONG)},
      {CKO_PRIVATE_KEY, CKK_RSA, CKA_ALWAYS_AUTHENTICATE, 1},
      {CKO_SECRET_KEY, CKK_DES3, CKA_KEY_GEN_MECHANISM, sizeof(CK_ULONG)},
      {CKO_SECRET_KEY, CKK_GENERIC_SECRET, CKA_VALUE_LEN, 4},
      {CKO_SECRET_KEY, CKK_RC2, CKA_VALUE_LEN, sizeof(CK_ULONG)},
      {CKO_SECRET_KEY, CKK_DES3, CKA_VALUE, 24},
  };
  for (const Case& k : cases) {
    auto o = made(k.c, k.type);
    unsigned char buf[64];
    // The length goes in as the room available, 64, and comes back as the attribute's real length,
    // at most 24 in this table.
    CK_ATTRIBUTE a = {k.attr, buf, sizeof buf};
    EXPECT_EQ(static_cast<int>(o->getAttribute(&a)), static_cast<int>(PKCS11ReadResult::Ok))
        << "class " << k.c << " attribute " << k.attr;
    EXPECT_EQ(a.ulValueLen, k.len) << "class " << k.c << " attribute " << k.attr;
  }
}

// What a change after creation gets, attribute by attribute.
TEST(TokenFields, ChangesOnceMade) {
  struct Case {
    CK_OBJECT_CLASS c;
    CK_ULONG type;
    CK_ATTRIBUTE_TYPE attr;
    Bytes value;
    CK_RV want;
  };
  // As a number, "eight" is a CK_ULONG of zero; its name gives the width where that type has 8
  // bytes.
  const Bytes one{1}, zero{0}, sixteen(16, 7), eight(sizeof(CK_ULONG), 0);
  // Some rows differ only in the value, to show which rule answers: a start date of full size is
  // accepted but one byte is invalid, and CKA_SENSITIVE may be set to one but not to zero.
  const Case cases[] = {
      {CKO_DATA, 0, CKA_LABEL, sixteen, CKR_OK},
      {CKO_DATA, 0, CKA_TOKEN, one, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_DATA, 0, CKA_CLASS, eight, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_CERTIFICATE, CKC_X_509, CKA_ID, sixteen, CKR_OK},
      {CKO_CERTIFICATE, CKC_X_509, CKA_SUBJECT, sixteen, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_PUBLIC_KEY, CKK_RSA, CKA_DERIVE, one, CKR_OK},
      {CKO_PUBLIC_KEY, CKK_RSA, CKA_START_DATE, Bytes(sizeof(CK_DATE), '0'), CKR_OK},
      {CKO_PUBLIC_KEY, CKK_RSA, CKA_START_DATE, one, CKR_ATTRIBUTE_VALUE_INVALID},
      {CKO_PUBLIC_KEY, CKK_RSA, CKA_PUBLIC_EXPONENT, one, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_PUBLIC_KEY, CKK_RSA, CKA_MODULUS_BITS, eight, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_PRIVATE_KEY, CKK_RSA, CKA_SIGN, one, CKR_OK},
      {CKO_PRIVATE_KEY, CKK_RSA, CKA_PRIME_1, sixteen, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_PRIVATE_KEY, CKK_RSA, CKA_ALWAYS_SENSITIVE, one, CKR_ATTRIBUTE_TYPE_INVALID},
      {CKO_PRIVATE_KEY, CKK_RSA, CKA_SENSITIVE, zero, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_PRIVATE_KEY, CKK_RSA, CKA_SENSITIVE, one, CKR_OK},
      {CKO_PRIVATE_KEY, CKK_RSA, CKA_ALWAYS_AUTHENTICATE, zero, CKR_OK},
      {CKO_PRIVATE_KEY, CKK_RSA, CKA_ALWAYS_AUTHENTICATE, one, CKR_ATTRIBUTE_VALUE_INVALID},
      {CKO_PUBLIC_KEY, CKK_RSA, CKA_KEY_GEN_MECHANISM, eight, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_SECRET_KEY, CKK_DES3, CKA_VALUE_LEN, eight, CKR_OK},
      {CKO_SECRET_KEY, CKK_GENERIC_SECRET, CKA_VALUE_LEN, eight, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_SECRET_KEY, CKK_RC2, CKA_VALUE, sixteen, CKR_ATTRIBUTE_READ_ONLY},
      {CKO_SECRET_KEY, CKK_RC2, CKA_NEVER_EXTRACTABLE, one, CKR_ATTRIBUTE_TYPE_INVALID},
  };
  for (const Case& k : cases) {
    // Each row gets a fresh object, so an accepted change cannot influence the rows after it.
    auto o = made(k.c, k.type);
    // CK_ATTRIBUTE holds a non-const pointer even for input, hence the cast on the const table
    // value.
    CK_ATTRIBUTE a = {k.attr, const_cast<unsigned char*>(k.value.data()), k.value.size()};
    EXPECT_EQ(rv(o->setAttribute(a)), rv(k.want)) << "class " << k.c << " attribute " << k.attr;
  }
}

// CKA_SENSITIVE only goes on and CKA_EXTRACTABLE only off once a key is made;
// a secret key that becomes sensitive later was not always sensitive.
TEST(TokenFields, OneWayFlagsOfASecretKey) {
  auto o = made(CKO_SECRET_KEY, CKK_GENERIC_SECRET);
  CK_BBOOL on = 1, off = 0;
  CK_ATTRIBUTE sensitive = {CKA_SENSITIVE, &on, 1}, extractable = {CKA_EXTRACTABLE, &off, 1};
  EXPECT_EQ(rv(o->setAttribute(sensitive)), rv(CKR_OK));
  EXPECT_EQ(rv(o->setAttribute(extractable)), rv(CKR_OK));
  // The same two attributes now point at the opposite values, so each asks to undo the change just
  // accepted.
  sensitive.pValue = &off;
  extractable.pValue = &on;
  EXPECT_EQ(rv(o->setAttribute(sensitive)), rv(CKR_ATTRIBUTE_READ_ONLY));
  EXPECT_EQ(rv(o->setAttribute(extractable)), rv(CKR_ATTRIBUTE_READ_ONLY));
  // 9 is neither true nor false, so a call that returned CKR_OK without writing the buffers would
  // fail the checks below.
  CK_BBOOL always = 9, never = 9;
  CK_ATTRIBUTE got[2] = {{CKA_ALWAYS_SENSITIVE, &always, 1}, {CKA_NEVER_EXTRACTABLE, &never, 1}};
  EXPECT_EQ(rv(o->getAttributes(got, 2)), rv(CKR_OK));
  EXPECT_EQ(always, 0);
  // Turning extraction off later does not count: the key was created extractable, so this stays 0.
  EXPECT_EQ(never, 0);
}

// Counts are compared as numbers given in 4 or 8 bytes, and follow the value.
TEST(TokenFields, CountsMatchInEitherWidth) {
  // These two types report the length in different widths when read, yet both must match a query
  // of either width.
  for (CK_ULONG type : {CKK_GENERIC_SECRET, CKK_RC2}) {
    auto o = made(CKO_SECRET_KEY, type);
    CK_ULONG wide = 16;
    unsigned int narrow = 16;
    CK_ATTRIBUTE w = {CKA_VALUE_LEN, &wide, sizeof wide}, n = {CKA_VALUE_LEN, &narrow, 4};
    EXPECT_EQ(o->matchAttribute(w), 1) << "type " << type;
    EXPECT_EQ(o->matchAttribute(n), 1) << "type " << type;
    // One less than the real 16 must fail, which shows that the number is compared and not just
    // its width accepted.
    narrow = 15;
    EXPECT_EQ(o->matchAttribute(n), 0) << "type " << type;
  }
  auto rsa = made(CKO_PUBLIC_KEY, CKK_RSA);
  // Bits are counted from whole modulus bytes, 16 * 8 = 128, although the leading byte 0x5A has
  // its top bit clear and the number itself needs only 127.
  CK_ULONG bits = 128;
  CK_ATTRIBUTE b = {CKA_MODULUS_BITS, &bits, sizeof bits};
  EXPECT_EQ(rsa->matchAttribute(b), 1);
}
