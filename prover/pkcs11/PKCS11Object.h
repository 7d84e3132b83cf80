// The objects of the software token: data objects, certificates, RSA keys and
// secret keys. Each class holds the PKCS#11 attributes of its object class,
// answers attribute reads, applies creation and change templates, compares
// itself with search templates and writes and reads a compact byte image of
// itself (what a disk token stores in an object block and what C_CopyObject
// passes from the old object to the new one).
#pragma once

#include <cstddef>
#include <vector>

#include "Pkcs11Types.h"

class RSAPrivateKey;
class RSAPublicKey;

// A byte-string attribute: "held" tells an empty value from an absent one
// (RSA components and secret values start absent, labels start empty).
struct PKCS11Bytes {
  std::vector<unsigned char> v;
  bool held = true;

  void assign(const void* p, CK_ULONG n);
  CK_ULONG size() const { return static_cast<CK_ULONG>(v.size()); }
  const unsigned char* data() const { return v.data(); }
};

// Image writer: grows as needed; the disk token refuses images over its block.
class PKCS11ImageWriter {
 public:
  void u8(unsigned char b) { out.push_back(b); }
  void be(unsigned long long value, int width);
  void le(unsigned long long value, int width);
  void raw(const unsigned char* p, size_t n) { out.insert(out.end(), p, p + n); }
  // A length of the given width and byte order, then the bytes.
  void bytes(const PKCS11Bytes& b, int width, bool bigEndian = true);
  std::vector<unsigned char> out;
};

// Image reader over a bounded image: every read past its end fails, so a
// damaged or hostile disk-token block cannot make an object read outside it.
class PKCS11ImageReader {
 public:
  PKCS11ImageReader(const unsigned char* p, size_t n) : data(p), len(n) {}
  bool u8(unsigned char* b);
  bool be(unsigned long long* value, int width);
  bool le(unsigned long long* value, int width);
  bool raw(unsigned char* p, size_t n);
  bool bytes(PKCS11Bytes* b, int width, bool bigEndian = true);
  size_t position() const { return pos; }

 private:
  const unsigned char* data;
  size_t len;
  size_t pos = 0;
};

// Per-entry outcome of an attribute read, folded into one CK_RV per template.
enum class PKCS11ReadResult { Ok, TooSmall, Sensitive, TypeInvalid };

// One attribute as an object class holds it. Reading and matching follow from
// the kind alone, writing from the kind and the write rule, so each class lists
// its attributes once; a class's writeAttr takes the attributes whose writing
// has rules of its own.
struct PKCS11Field {
  enum Kind {
    Flag,     // CK_BBOOL, one byte
    Date,     // CK_DATE
    Number,   // CK_ULONG compared byte for byte (class, types, PIN flags)
    Count,    // CK_ULONG compared as a number given in 4 or 8 bytes
    Count32,  // a count kept to 32 bits, read as 4 bytes
    Bytes,    // PKCS11Bytes
    Secret,   // PKCS11Bytes revealed only when the key allows it
  };
  enum Write {
    Free,             // written at any time
    FixedOnceLocked,  // written only while the object is made
    Constant,         // accepted while the object is made, never stored (the class fixes it)
    Refused,          // never taken from a template (type invalid)
    Own,              // written by the class's writeAttr
  };
  CK_ATTRIBUTE_TYPE type;
  Kind kind;
  void* value;
  Write write;
};

class PKCS11Object {
 public:
  explicit PKCS11Object(CK_OBJECT_CLASS c) : objectClass(c) {}
  virtual ~PKCS11Object();
  PKCS11Object(const PKCS11Object&) = delete;
  PKCS11Object& operator=(const PKCS11Object&) = delete;

  // Fills the template; type invalid before sensitive before buffer too small.
  virtual CK_RV getAttributes(CK_ATTRIBUTE* tmpl, CK_ULONG count);
  // Applies the entries in order (stops at the first failing write), checks the
  // required attributes and locks the object.
  virtual CK_RV fromTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count);
  // Applies a C_CopyObject template to a copy restored from its source's
  // image: under the rules of a made object (the copy stays locked), except
  // CKA_TOKEN, CKA_PRIVATE and CKA_MODIFIABLE, which the copy may change.
  CK_RV copyTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count);
  // 1 when every entry matches (an empty template matches), else 0.
  virtual int matchAttributes(const CK_ATTRIBUTE* tmpl, CK_ULONG count);
  virtual CK_RV dumpObject(PKCS11ImageWriter& w);
  virtual CK_RV restoreObject(PKCS11ImageReader& r);

  CK_OBJECT_CLASS getClass() const { return objectClass; }
  // Key type of a key, certificate type of a certificate, 0xFFFFFFFF otherwise.
  virtual CK_ULONG getType() const { return 0xFFFFFFFFUL; }
  bool isLocked() const { return locked; }

  PKCS11ReadResult getAttribute(CK_ATTRIBUTE* a);
  CK_RV setAttribute(const CK_ATTRIBUTE& a);
  int matchAttribute(const CK_ATTRIBUTE& a);

 protected:
  // The class chain of one attribute: each level looks its own types up in
  // its table and passes the others on; false at the root means type invalid.
  virtual bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f);
  // Writes by the table; a class with rules of its own for some attributes
  // takes those first.
  virtual CK_RV writeAttr(const CK_ATTRIBUTE& a);
  virtual CK_RV checkRequired() { return CKR_OK; }
  // Whether Secret values may be read (PKCS#11 C_GetAttributeValue: only from a
  // key that is neither sensitive nor unextractable).
  virtual bool revealsProtected() const { return false; }
  PKCS11ReadResult putProtected(CK_ATTRIBUTE* a, const PKCS11Bytes& b);

  // Reading helpers following the template's buffer rules.
  static PKCS11ReadResult put(CK_ATTRIBUTE* a, const void* p, CK_ULONG n);
  static PKCS11ReadResult putBytes(CK_ATTRIBUTE* a, const PKCS11Bytes& b);
  static PKCS11ReadResult putULong(CK_ATTRIBUTE* a, CK_ULONG v) { return put(a, &v, sizeof v); }
  static PKCS11ReadResult putU32(CK_ATTRIBUTE* a, CK_ULONG v);
  // Writing helpers: malformed values (null pointer with a length, too short
  // for the field) give CKR_ATTRIBUTE_VALUE_INVALID.
  static CK_RV takeBool(const CK_ATTRIBUTE& a, CK_BBOOL* out);
  static CK_RV takeULong(const CK_ATTRIBUTE& a, CK_ULONG* out);
  static CK_RV takeBytes(const CK_ATTRIBUTE& a, PKCS11Bytes* out);
  static CK_RV takeDate(const CK_ATTRIBUTE& a, CK_DATE* out);
  // A key's one-way flags: once made, CKA_SENSITIVE may only be turned on and
  // CKA_EXTRACTABLE only off (`last` is the value a flag cannot leave).
  CK_RV takeOneWay(const CK_ATTRIBUTE& a, CK_BBOOL* flag, bool last);
  // Matching helpers.
  static int sameBytes(const CK_ATTRIBUTE& a, const PKCS11Bytes& b);
  static int sameField(const CK_ATTRIBUTE& a, const void* p, CK_ULONG n);
  static int sameNumber(const CK_ATTRIBUTE& a, CK_ULONG v);

  // Protected values are refused for the rest of a getAttributes call once one
  // was refused.
  bool refusedProtected = false;
  CK_OBJECT_CLASS objectClass;
  bool locked = false;
};

class PKCS11Storage : public PKCS11Object {
 public:
  explicit PKCS11Storage(CK_OBJECT_CLASS c) : PKCS11Object(c) {}
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  CK_BBOOL token = 0, isPrivate = 0, modifiable = 1;
  PKCS11Bytes label;

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
};

class PKCS11Data : public PKCS11Storage {
 public:
  PKCS11Data() : PKCS11Storage(CKO_DATA) {}
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  PKCS11Bytes application, objectId, value;

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
};

class PKCS11Certificate : public PKCS11Storage {
 public:
  explicit PKCS11Certificate(CK_CERTIFICATE_TYPE t) : PKCS11Storage(CKO_CERTIFICATE), certificateType(t) {}
  CK_ULONG getType() const override { return certificateType; }
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_CERTIFICATE_TYPE certificateType;
};

class PKCS11PublicKeyCertificate : public PKCS11Certificate {
 public:
  PKCS11PublicKeyCertificate() : PKCS11Certificate(CKC_X_509) {}
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  PKCS11Bytes subject, id, issuer, serialNumber, value;

 protected:
  explicit PKCS11PublicKeyCertificate(CK_CERTIFICATE_TYPE t) : PKCS11Certificate(t) {}
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_RV writeAttr(const CK_ATTRIBUTE& a) override;
  CK_RV checkRequired() override;
  bool subjectGiven = false, valueGiven = false;
};

class PKCS11VendorDefinedCertificate : public PKCS11PublicKeyCertificate {
 public:
  PKCS11VendorDefinedCertificate() : PKCS11PublicKeyCertificate(CKC_VENDOR_DEFINED) {}
};

class PKCS11Key : public PKCS11Storage {
 public:
  PKCS11Key(CK_OBJECT_CLASS c, CK_KEY_TYPE t);
  CK_ULONG getType() const override { return keyType; }
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  PKCS11Bytes id;
  CK_DATE startDate, endDate;
  CK_BBOOL derive = 0, local = 0;
  // The mechanism that generated the key (CKA_KEY_GEN_MECHANISM), set by the
  // key functions and kept in memory only; CK_UNAVAILABLE_INFORMATION for a key
  // not generated here, or whose generation is not known any more.
  CK_ULONG keyGenMechanism = CK_UNAVAILABLE_INFORMATION;

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_RV writeAttr(const CK_ATTRIBUTE& a) override;
  CK_KEY_TYPE keyType;
};

class PKCS11PublicKey : public PKCS11Key {
 public:
  explicit PKCS11PublicKey(CK_KEY_TYPE t) : PKCS11Key(CKO_PUBLIC_KEY, t) {}
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  PKCS11Bytes subject;
  CK_BBOOL encrypt = 0, verify = 0, verifyRecover = 0, wrap = 0;

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
};

class PKCS11RSAPublicKey : public PKCS11PublicKey {
 public:
  PKCS11RSAPublicKey();
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  unsigned int getModulusLen() const { return static_cast<unsigned int>(modulus.size()); }
  void fromRSAPublicKey(const RSAPublicKey* k);
  // New engine key, or null when a component is missing.
  RSAPublicKey* toRSAPublicKey() const;
  PKCS11Bytes modulus, publicExponent;
  CK_ULONG modulusBits = 0;

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_RV writeAttr(const CK_ATTRIBUTE& a) override;
  CK_RV checkRequired() override;
};

class PKCS11PrivateKey : public PKCS11Key {
 public:
  explicit PKCS11PrivateKey(CK_KEY_TYPE t) : PKCS11Key(CKO_PRIVATE_KEY, t) {}
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  PKCS11Bytes subject;
  CK_BBOOL sensitive = 1, decrypt = 0, sign = 0, signRecover = 0, unwrap = 0, extractable = 0;
  CK_BBOOL alwaysSensitive = 1, neverExtractable = 1, secondaryAuth = 0;
  CK_ULONG authPinFlags = 0;
  CK_BBOOL alwaysAuthenticate = 0;  // always false: one login serves every use

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_RV writeAttr(const CK_ATTRIBUTE& a) override;
  bool revealsProtected() const override { return !sensitive && extractable; }
};

class PKCS11RSAPrivateKey : public PKCS11PrivateKey {
 public:
  PKCS11RSAPrivateKey() : PKCS11PrivateKey(CKK_RSA) {
    for (auto& c : comp) c.held = false;
  }
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  unsigned int getModulusLen() const { return static_cast<unsigned int>(comp[0].size()); }
  void fromRSAPrivateKey(const RSAPrivateKey* k);
  RSAPrivateKey* toRSAPrivateKey() const;
  RSAPublicKey* toRSAPublicKey() const;
  // Modulus, public exponent, private exponent, prime 1, prime 2, exponent 1,
  // exponent 2, coefficient.
  PKCS11Bytes comp[8];

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_RV checkRequired() override;
};

class PKCS11SecretKey : public PKCS11Key {
 public:
  explicit PKCS11SecretKey(CK_KEY_TYPE t) : PKCS11Key(CKO_SECRET_KEY, t) {}
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  // The stored key bytes (used by the operations whatever the flags say).
  unsigned char* getValue() const;  // new copy (delete[]) or null
  CK_ULONG getValueLen() const { return value.size(); }
  const PKCS11Bytes& _getValue() const { return value; }
  CK_RV setValue(const unsigned char* p, CK_ULONG n);
  CK_BBOOL sensitive = 0, encrypt = 0, decrypt = 0, sign = 0, verify = 0, wrap = 0, unwrap = 0;
  CK_BBOOL extractable = 1, alwaysSensitive = 0, neverExtractable = 0;

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_RV writeAttr(const CK_ATTRIBUTE& a) override;
  bool revealsProtected() const override { return !sensitive && extractable; }
  PKCS11Bytes value;
};

// DES, DES2 and DES3 keys: a value of 8, 16 or 24 bytes.
class PKCS11DESFamilyKey : public PKCS11SecretKey {
 public:
  PKCS11DESFamilyKey(CK_KEY_TYPE t, unsigned int n) : PKCS11SecretKey(t), width(n) { value.held = false; }
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  void fromKeyBytes(const unsigned char* key) { value.assign(key, width); }

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_RV writeAttr(const CK_ATTRIBUTE& a) override;
  unsigned int width;
};

class PKCS11DESSecretKey : public PKCS11DESFamilyKey {
 public:
  PKCS11DESSecretKey() : PKCS11DESFamilyKey(CKK_DES, 8) {}
};
class PKCS11DES2SecretKey : public PKCS11DESFamilyKey {
 public:
  PKCS11DES2SecretKey() : PKCS11DESFamilyKey(CKK_DES2, 16) {}
};
class PKCS11DES3SecretKey : public PKCS11DESFamilyKey {
 public:
  PKCS11DES3SecretKey() : PKCS11DESFamilyKey(CKK_DES3, 24) {}
};

class PKCS11GenericSecretKey : public PKCS11SecretKey {
 public:
  PKCS11GenericSecretKey() : PKCS11SecretKey(CKK_GENERIC_SECRET) { value.held = false; }
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  void fromByteArray(const unsigned char* p, CK_ULONG n) {
    value.assign(p, n);
    valueLen = n;
  }

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_RV writeAttr(const CK_ATTRIBUTE& a) override;
  CK_RV checkRequired() override;
  CK_ULONG valueLen = 0;  // stored as 32 bits
};

class PKCS11RC2SecretKey : public PKCS11SecretKey {
 public:
  PKCS11RC2SecretKey() : PKCS11SecretKey(CKK_RC2) { value.held = false; }
  CK_RV dumpObject(PKCS11ImageWriter& w) override;
  CK_RV restoreObject(PKCS11ImageReader& r) override;
  void fromRC2Key(const unsigned char* p, CK_ULONG n) {
    value.assign(p, n);
    valueLen = n;
  }

 protected:
  bool field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) override;
  CK_RV writeAttr(const CK_ATTRIBUTE& a) override;
  CK_RV checkRequired() override;
  CK_ULONG valueLen = 0;
};

// Settles the one-way flags of a new key once its template is applied: a key
// made sensitive is unextractable unless the template says otherwise, and
// CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE are true only for a key made
// inside the token (generated) that is so; a key made from outside material
// (created from its value, unwrapped) is neither. Other objects are left.
void PKCS11SettleKeyFlags(PKCS11Object* o, const CK_ATTRIBUTE* tmpl, CK_ULONG count, bool madeInside);

// An empty object of a class and type (key type or certificate type), or null
// for a combination the token does not hold.
PKCS11Object* PKCS11MakeObject(CK_OBJECT_CLASS c, CK_ULONG type);

// Whether the object may be used as a key the way a usage attribute
// (CKA_SIGN, CKA_ENCRYPT, CKA_WRAP, CKA_DERIVE, ...) names: CKR_OK when it
// holds the attribute true; CKR_KEY_FUNCTION_NOT_PERMITTED when false;
// CKR_KEY_TYPE_INCONSISTENT when its class does not hold it at all (a public
// key for signing or decrypting, a private key for verifying or encrypting, a
// certificate or data object for anything).
CK_RV PKCS11UseAllowed(PKCS11Object* o, CK_ATTRIBUTE_TYPE usage);
