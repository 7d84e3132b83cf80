#include "PKCS11Object.h"

#include <cstring>

#include "BigInteger.h"
#include "RSAPrivateKey.h"
#include "RSAPublicKey.h"

// ---- byte strings and images ----

void PKCS11Bytes::assign(const void* p, CK_ULONG n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  if (b && n)
    v.assign(b, b + n);
  else
    v.clear();
  held = true;
}

void PKCS11ImageWriter::be(unsigned long long value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PKCS11ImageWriter::le(unsigned long long value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PKCS11ImageWriter::bytes(const PKCS11Bytes& b, int width, bool bigEndian) {
  if (bigEndian)
    be(b.size(), width);
  else
    le(b.size(), width);
  raw(b.data(), b.size());
}

bool PKCS11ImageReader::u8(unsigned char* b) { return raw(b, 1); }

bool PKCS11ImageReader::be(unsigned long long* value, int width) {
  unsigned char tmp[8];
  if (!raw(tmp, width)) return false;
  unsigned long long v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | tmp[i];
  *value = v;
  return true;
}

bool PKCS11ImageReader::le(unsigned long long* value, int width) {
  unsigned char tmp[8];
  if (!raw(tmp, width)) return false;
  unsigned long long v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | tmp[i];
  *value = v;
  return true;
}

bool PKCS11ImageReader::raw(unsigned char* p, size_t n) {
  if (n > len - pos) return false;
  if (n) memcpy(p, data + pos, n);
  pos += n;
  return true;
}

bool PKCS11ImageReader::bytes(PKCS11Bytes* b, int width, bool bigEndian) {
  unsigned long long n = 0;
  if (!(bigEndian ? be(&n, width) : le(&n, width))) return false;
  if (n > len - pos) return false;
  b->assign(data + pos, static_cast<CK_ULONG>(n));
  pos += static_cast<size_t>(n);
  return true;
}

// ---- PKCS11Object ----

PKCS11Object::~PKCS11Object() = default;

CK_RV PKCS11Object::getAttributes(CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  bool invalid = false, sensitive = false, small = false;
  refusedProtected = false;
  for (CK_ULONG i = 0; i < count; ++i) {
    switch (getAttribute(&tmpl[i])) {
      case PKCS11ReadResult::Ok:
        break;
      case PKCS11ReadResult::TooSmall:
        small = true;
        break;
      case PKCS11ReadResult::Sensitive:
        sensitive = true;
        break;
      case PKCS11ReadResult::TypeInvalid:
        invalid = true;
        break;
    }
  }
  if (invalid) return CKR_ATTRIBUTE_TYPE_INVALID;
  if (sensitive) return CKR_ATTRIBUTE_SENSITIVE;
  if (small) return CKR_BUFFER_TOO_SMALL;
  return CKR_OK;
}

CK_RV PKCS11Object::fromTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_RV rv = setAttribute(tmpl[i]);
    if (rv != CKR_OK) return rv;
  }
  CK_RV rv = checkRequired();
  if (rv != CKR_OK) return rv;
  locked = true;
  return CKR_OK;
}

int PKCS11Object::matchAttributes(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i)
    if (!matchAttribute(tmpl[i])) return 0;
  return 1;
}

CK_RV PKCS11Object::dumpObject(PKCS11ImageWriter&) { return CKR_OK; }
CK_RV PKCS11Object::restoreObject(PKCS11ImageReader&) { return CKR_OK; }

PKCS11ReadResult PKCS11Object::getAttribute(CK_ATTRIBUTE* a) { return readAttr(a); }
CK_RV PKCS11Object::setAttribute(const CK_ATTRIBUTE& a) { return writeAttr(a); }
int PKCS11Object::matchAttribute(const CK_ATTRIBUTE& a) { return matchAttr(a); }

PKCS11ReadResult PKCS11Object::readAttr(CK_ATTRIBUTE* a) {
  if (a->type == CKA_CLASS) return putULong(a, objectClass);
  return PKCS11ReadResult::TypeInvalid;
}

CK_RV PKCS11Object::writeAttr(const CK_ATTRIBUTE& a) {
  if (a.type == CKA_CLASS) return locked ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK;
  return CKR_ATTRIBUTE_TYPE_INVALID;
}

int PKCS11Object::matchAttr(const CK_ATTRIBUTE& a) {
  if (a.type == CKA_CLASS) return sameField(a, &objectClass, sizeof objectClass);
  return 0;
}

PKCS11ReadResult PKCS11Object::put(CK_ATTRIBUTE* a, const void* p, CK_ULONG n) {
  if (!a->pValue) {
    a->ulValueLen = n;
    return PKCS11ReadResult::Ok;
  }
  if (a->ulValueLen < n) {
    a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return PKCS11ReadResult::TooSmall;
  }
  if (n) memcpy(a->pValue, p, n);
  a->ulValueLen = n;
  return PKCS11ReadResult::Ok;
}

PKCS11ReadResult PKCS11Object::putBytes(CK_ATTRIBUTE* a, const PKCS11Bytes& b) { return put(a, b.data(), b.size()); }

PKCS11ReadResult PKCS11Object::putU32(CK_ATTRIBUTE* a, CK_ULONG v) {
  unsigned int w = static_cast<unsigned int>(v);
  return put(a, &w, 4);
}

CK_RV PKCS11Object::takeBool(const CK_ATTRIBUTE& a, CK_BBOOL* out) {
  if (!a.pValue || a.ulValueLen < 1) return CKR_ATTRIBUTE_VALUE_INVALID;
  *out = *static_cast<const CK_BYTE*>(a.pValue);
  return CKR_OK;
}

CK_RV PKCS11Object::takeULong(const CK_ATTRIBUTE& a, CK_ULONG* out) {
  if (!a.pValue || a.ulValueLen < sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
  memcpy(out, a.pValue, sizeof(CK_ULONG));
  return CKR_OK;
}

CK_RV PKCS11Object::takeBytes(const CK_ATTRIBUTE& a, PKCS11Bytes* out) {
  if (!a.pValue && a.ulValueLen) return CKR_ATTRIBUTE_VALUE_INVALID;
  out->assign(a.pValue, a.ulValueLen);
  return CKR_OK;
}

CK_RV PKCS11Object::takeDate(const CK_ATTRIBUTE& a, CK_DATE* out) {
  if (!a.pValue || a.ulValueLen != sizeof(CK_DATE)) return CKR_ATTRIBUTE_VALUE_INVALID;
  memcpy(out, a.pValue, sizeof(CK_DATE));
  return CKR_OK;
}

int PKCS11Object::sameBytes(const CK_ATTRIBUTE& a, const PKCS11Bytes& b) {
  if (!b.held || a.ulValueLen != b.size()) return 0;
  if (!a.ulValueLen) return 1;
  return a.pValue && memcmp(a.pValue, b.data(), b.size()) == 0;
}

int PKCS11Object::sameField(const CK_ATTRIBUTE& a, const void* p, CK_ULONG n) {
  if (a.ulValueLen > n) return 0;
  if (!a.ulValueLen) return 1;
  return a.pValue && memcmp(a.pValue, p, a.ulValueLen) == 0;
}

int PKCS11Object::sameNumber(const CK_ATTRIBUTE& a, CK_ULONG v) {
  CK_ULONG t = 0;
  if (!a.pValue) return 0;
  if (a.ulValueLen == sizeof(CK_ULONG))
    memcpy(&t, a.pValue, sizeof t);
  else if (a.ulValueLen == 4) {
    unsigned int w;
    memcpy(&w, a.pValue, 4);
    t = w;
  } else
    return 0;
  return t == v;
}

// ---- PKCS11Storage ----

PKCS11ReadResult PKCS11Storage::readAttr(CK_ATTRIBUTE* a) {
  switch (a->type) {
    case CKA_TOKEN:
      return put(a, &token, 1);
    case CKA_PRIVATE:
      return put(a, &isPrivate, 1);
    case CKA_MODIFIABLE:
      return put(a, &modifiable, 1);
    case CKA_LABEL:
      return putBytes(a, label);
  }
  return PKCS11Object::readAttr(a);
}

CK_RV PKCS11Storage::writeAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_TOKEN:
      return locked ? CKR_ATTRIBUTE_READ_ONLY : takeBool(a, &token);
    case CKA_PRIVATE:
      return locked ? CKR_ATTRIBUTE_READ_ONLY : takeBool(a, &isPrivate);
    case CKA_MODIFIABLE:
      return locked ? CKR_ATTRIBUTE_READ_ONLY : takeBool(a, &modifiable);
    case CKA_LABEL:
      return takeBytes(a, &label);
  }
  return PKCS11Object::writeAttr(a);
}

int PKCS11Storage::matchAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_TOKEN:
      return sameField(a, &token, 1);
    case CKA_PRIVATE:
      return sameField(a, &isPrivate, 1);
    case CKA_MODIFIABLE:
      return sameField(a, &modifiable, 1);
    case CKA_LABEL:
      return sameBytes(a, label);
  }
  return PKCS11Object::matchAttr(a);
}

CK_RV PKCS11Storage::dumpObject(PKCS11ImageWriter& w) {
  w.u8(token);
  w.u8(isPrivate);
  w.u8(modifiable);
  w.bytes(label, 4);
  return PKCS11Object::dumpObject(w);
}

CK_RV PKCS11Storage::restoreObject(PKCS11ImageReader& r) {
  if (!r.u8(&token) || !r.u8(&isPrivate) || !r.u8(&modifiable) || !r.bytes(&label, 4)) return CKR_DEVICE_ERROR;
  return PKCS11Object::restoreObject(r);
}

// ---- PKCS11Data ----

PKCS11ReadResult PKCS11Data::readAttr(CK_ATTRIBUTE* a) {
  switch (a->type) {
    case CKA_APPLICATION:
      return putBytes(a, application);
    case CKA_OBJECT_ID:
      return putBytes(a, objectId);
    case CKA_VALUE:
      return putBytes(a, value);
  }
  return PKCS11Storage::readAttr(a);
}

CK_RV PKCS11Data::writeAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_APPLICATION:
      return takeBytes(a, &application);
    case CKA_OBJECT_ID:
      return takeBytes(a, &objectId);
    case CKA_VALUE:
      return takeBytes(a, &value);
  }
  return PKCS11Storage::writeAttr(a);
}

int PKCS11Data::matchAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_APPLICATION:
      return sameBytes(a, application);
    case CKA_OBJECT_ID:
      return sameBytes(a, objectId);
    case CKA_VALUE:
      return sameBytes(a, value);
  }
  return PKCS11Storage::matchAttr(a);
}

CK_RV PKCS11Data::dumpObject(PKCS11ImageWriter& w) {
  w.bytes(application, 4);
  w.bytes(objectId, 4);
  w.bytes(value, 4);
  return PKCS11Storage::dumpObject(w);
}

CK_RV PKCS11Data::restoreObject(PKCS11ImageReader& r) {
  if (!r.bytes(&application, 4) || !r.bytes(&objectId, 4) || !r.bytes(&value, 4)) return CKR_DEVICE_ERROR;
  return PKCS11Storage::restoreObject(r);
}

// ---- certificates ----

PKCS11ReadResult PKCS11Certificate::readAttr(CK_ATTRIBUTE* a) {
  if (a->type == CKA_CERTIFICATE_TYPE) return putULong(a, certificateType);
  return PKCS11Storage::readAttr(a);
}

CK_RV PKCS11Certificate::writeAttr(const CK_ATTRIBUTE& a) {
  if (a.type == CKA_CERTIFICATE_TYPE) return locked ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK;
  return PKCS11Storage::writeAttr(a);
}

int PKCS11Certificate::matchAttr(const CK_ATTRIBUTE& a) {
  if (a.type == CKA_CERTIFICATE_TYPE) return sameField(a, &certificateType, sizeof certificateType);
  return PKCS11Storage::matchAttr(a);
}

CK_RV PKCS11Certificate::dumpObject(PKCS11ImageWriter& w) {
  w.le(certificateType, 8);
  return PKCS11Storage::dumpObject(w);
}

CK_RV PKCS11Certificate::restoreObject(PKCS11ImageReader& r) {
  unsigned long long t = 0;
  if (!r.le(&t, 8)) return CKR_DEVICE_ERROR;
  // The type of a loaded certificate comes back from its image.
  certificateType = static_cast<CK_CERTIFICATE_TYPE>(t);
  return PKCS11Storage::restoreObject(r);
}

PKCS11ReadResult PKCS11PublicKeyCertificate::readAttr(CK_ATTRIBUTE* a) {
  switch (a->type) {
    case CKA_SUBJECT:
      return putBytes(a, subject);
    case CKA_ID:
      return putBytes(a, id);
    case CKA_ISSUER:
      return putBytes(a, issuer);
    case CKA_SERIAL_NUMBER:
      return putBytes(a, serialNumber);
    case CKA_VALUE:
      return putBytes(a, value);
  }
  return PKCS11Certificate::readAttr(a);
}

CK_RV PKCS11PublicKeyCertificate::writeAttr(const CK_ATTRIBUTE& a) {
  CK_RV rv;
  switch (a.type) {
    case CKA_SUBJECT:
      if (locked) return CKR_ATTRIBUTE_READ_ONLY;
      rv = takeBytes(a, &subject);
      if (rv == CKR_OK) subjectGiven = true;
      return rv;
    case CKA_ID:
      return takeBytes(a, &id);
    case CKA_ISSUER:
      return takeBytes(a, &issuer);
    case CKA_SERIAL_NUMBER:
      return takeBytes(a, &serialNumber);
    case CKA_VALUE:
      if (locked) return CKR_ATTRIBUTE_READ_ONLY;
      rv = takeBytes(a, &value);
      if (rv == CKR_OK) valueGiven = true;
      return rv;
  }
  return PKCS11Certificate::writeAttr(a);
}

int PKCS11PublicKeyCertificate::matchAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_SUBJECT:
      return sameBytes(a, subject);
    case CKA_ID:
      return sameBytes(a, id);
    case CKA_ISSUER:
      return sameBytes(a, issuer);
    case CKA_SERIAL_NUMBER:
      return sameBytes(a, serialNumber);
    case CKA_VALUE:
      return sameBytes(a, value);
  }
  return PKCS11Certificate::matchAttr(a);
}

CK_RV PKCS11PublicKeyCertificate::checkRequired() {
  if (locked) return CKR_OK;
  return subjectGiven && valueGiven ? CKR_OK : CKR_TEMPLATE_INCOMPLETE;
}

CK_RV PKCS11PublicKeyCertificate::dumpObject(PKCS11ImageWriter& w) {
  w.bytes(subject, 4);
  w.bytes(id, 4);
  w.bytes(issuer, 4);
  w.bytes(serialNumber, 4);
  w.bytes(value, 4);
  return PKCS11Certificate::dumpObject(w);
}

CK_RV PKCS11PublicKeyCertificate::restoreObject(PKCS11ImageReader& r) {
  if (!r.bytes(&subject, 4) || !r.bytes(&id, 4) || !r.bytes(&issuer, 4) || !r.bytes(&serialNumber, 4) ||
      !r.bytes(&value, 4))
    return CKR_DEVICE_ERROR;
  // A restored certificate carries its required values (a copy may be locked
  // again by its template).
  subjectGiven = valueGiven = true;
  return PKCS11Certificate::restoreObject(r);
}

// ---- PKCS11Key ----

PKCS11Key::PKCS11Key(CK_OBJECT_CLASS c, CK_KEY_TYPE t) : PKCS11Storage(c), keyType(t) {
  memset(&startDate, ' ', sizeof startDate);
  memset(&endDate, ' ', sizeof endDate);
}

PKCS11ReadResult PKCS11Key::readAttr(CK_ATTRIBUTE* a) {
  switch (a->type) {
    case CKA_KEY_TYPE:
      return putULong(a, keyType);
    case CKA_ID:
      return putBytes(a, id);
    case CKA_START_DATE:
      return put(a, &startDate, sizeof startDate);
    case CKA_END_DATE:
      return put(a, &endDate, sizeof endDate);
    case CKA_DERIVE:
      return put(a, &derive, 1);
    case CKA_LOCAL:
      return put(a, &local, 1);
  }
  return PKCS11Storage::readAttr(a);
}

CK_RV PKCS11Key::writeAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_KEY_TYPE:
      return locked ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK;
    case CKA_ID:
      return takeBytes(a, &id);
    case CKA_START_DATE:
      return takeDate(a, &startDate);
    case CKA_END_DATE:
      return takeDate(a, &endDate);
    case CKA_DERIVE:
      return takeBool(a, &derive);
    case CKA_LOCAL:
      return takeBool(a, &local);
  }
  return PKCS11Storage::writeAttr(a);
}

int PKCS11Key::matchAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_KEY_TYPE:
      return sameField(a, &keyType, sizeof keyType);
    case CKA_ID:
      return sameBytes(a, id);
    case CKA_START_DATE:
      return sameField(a, &startDate, sizeof startDate);
    case CKA_END_DATE:
      return sameField(a, &endDate, sizeof endDate);
    case CKA_DERIVE:
      return sameField(a, &derive, 1);
    case CKA_LOCAL:
      return sameField(a, &local, 1);
  }
  return PKCS11Storage::matchAttr(a);
}

CK_RV PKCS11Key::dumpObject(PKCS11ImageWriter& w) {
  w.le(keyType, 8);
  w.bytes(id, 4);
  w.raw(reinterpret_cast<const unsigned char*>(&startDate), 8);
  w.raw(reinterpret_cast<const unsigned char*>(&endDate), 8);
  w.u8(derive);
  w.u8(local);
  return PKCS11Storage::dumpObject(w);
}

CK_RV PKCS11Key::restoreObject(PKCS11ImageReader& r) {
  unsigned long long t = 0;
  if (!r.le(&t, 8) || !r.bytes(&id, 4) || !r.raw(reinterpret_cast<unsigned char*>(&startDate), 8) ||
      !r.raw(reinterpret_cast<unsigned char*>(&endDate), 8) || !r.u8(&derive) || !r.u8(&local))
    return CKR_DEVICE_ERROR;
  // The key type is fixed by the class the directory entry chose.
  if (t != keyType) return CKR_DEVICE_ERROR;
  return PKCS11Storage::restoreObject(r);
}

// ---- public keys ----

PKCS11ReadResult PKCS11PublicKey::readAttr(CK_ATTRIBUTE* a) {
  switch (a->type) {
    case CKA_SUBJECT:
      return putBytes(a, subject);
    case CKA_ENCRYPT:
      return put(a, &encrypt, 1);
    case CKA_VERIFY:
      return put(a, &verify, 1);
    case CKA_VERIFY_RECOVER:
      return put(a, &verifyRecover, 1);
    case CKA_WRAP:
      return put(a, &wrap, 1);
  }
  return PKCS11Key::readAttr(a);
}

CK_RV PKCS11PublicKey::writeAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_SUBJECT:
      return takeBytes(a, &subject);
    case CKA_ENCRYPT:
      return takeBool(a, &encrypt);
    case CKA_VERIFY:
      return takeBool(a, &verify);
    case CKA_VERIFY_RECOVER:
      return takeBool(a, &verifyRecover);
    case CKA_WRAP:
      return takeBool(a, &wrap);
  }
  return PKCS11Key::writeAttr(a);
}

int PKCS11PublicKey::matchAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_SUBJECT:
      return sameBytes(a, subject);
    case CKA_ENCRYPT:
      return sameField(a, &encrypt, 1);
    case CKA_VERIFY:
      return sameField(a, &verify, 1);
    case CKA_VERIFY_RECOVER:
      return sameField(a, &verifyRecover, 1);
    case CKA_WRAP:
      return sameField(a, &wrap, 1);
  }
  return PKCS11Key::matchAttr(a);
}

CK_RV PKCS11PublicKey::dumpObject(PKCS11ImageWriter& w) {
  w.bytes(subject, 4);
  w.u8(encrypt);
  w.u8(verify);
  w.u8(verifyRecover);
  w.u8(wrap);
  return PKCS11Key::dumpObject(w);
}

CK_RV PKCS11PublicKey::restoreObject(PKCS11ImageReader& r) {
  if (!r.bytes(&subject, 4) || !r.u8(&encrypt) || !r.u8(&verify) || !r.u8(&verifyRecover) || !r.u8(&wrap))
    return CKR_DEVICE_ERROR;
  return PKCS11Key::restoreObject(r);
}

PKCS11RSAPublicKey::PKCS11RSAPublicKey() : PKCS11PublicKey(CKK_RSA) {
  modulus.held = false;
  publicExponent.held = false;
}

PKCS11ReadResult PKCS11RSAPublicKey::readAttr(CK_ATTRIBUTE* a) {
  switch (a->type) {
    case CKA_MODULUS:
      return putBytes(a, modulus);
    case CKA_PUBLIC_EXPONENT:
      return putBytes(a, publicExponent);
    case CKA_MODULUS_BITS:
      return putU32(a, modulusBits);
  }
  return PKCS11PublicKey::readAttr(a);
}

CK_RV PKCS11RSAPublicKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_RV rv;
  switch (a.type) {
    case CKA_MODULUS:
      if (locked) return CKR_ATTRIBUTE_READ_ONLY;
      rv = takeBytes(a, &modulus);
      if (rv == CKR_OK) modulusBits = (8 * modulus.size()) & 0xFFFFFFFFUL;
      return rv;
    case CKA_PUBLIC_EXPONENT:
      return locked ? CKR_ATTRIBUTE_READ_ONLY : takeBytes(a, &publicExponent);
    case CKA_MODULUS_BITS: {
      if (locked) return CKR_ATTRIBUTE_READ_ONLY;
      CK_ULONG v = 0;
      rv = takeULong(a, &v);
      if (rv == CKR_OK) modulusBits = v & 0xFFFFFFFFUL;
      return rv;
    }
  }
  return PKCS11PublicKey::writeAttr(a);
}

int PKCS11RSAPublicKey::matchAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_MODULUS:
      return sameBytes(a, modulus);
    case CKA_PUBLIC_EXPONENT:
      return sameBytes(a, publicExponent);
    case CKA_MODULUS_BITS:
      return sameNumber(a, modulusBits);
  }
  return PKCS11PublicKey::matchAttr(a);
}

CK_RV PKCS11RSAPublicKey::checkRequired() {
  return modulus.held && publicExponent.held ? CKR_OK : CKR_TEMPLATE_INCOMPLETE;
}

CK_RV PKCS11RSAPublicKey::dumpObject(PKCS11ImageWriter& w) {
  w.bytes(modulus, 8);
  w.bytes(publicExponent, 8);
  w.be(modulusBits, 4);
  return PKCS11PublicKey::dumpObject(w);
}

CK_RV PKCS11RSAPublicKey::restoreObject(PKCS11ImageReader& r) {
  unsigned long long bits = 0;
  if (!r.bytes(&modulus, 8) || !r.bytes(&publicExponent, 8) || !r.be(&bits, 4)) return CKR_DEVICE_ERROR;
  modulusBits = static_cast<CK_ULONG>(bits);
  return PKCS11PublicKey::restoreObject(r);
}

static void bytesOf(const BigInteger& n, PKCS11Bytes* out) {
  unsigned char* p = nullptr;
  unsigned long len = 0;
  n.toBinary(&p, &len);
  out->assign(p, len);
  delete[] p;
}

static BigInteger numberOf(const PKCS11Bytes& b) {
  BigInteger n;
  n.set(b.data(), static_cast<int>(b.size()));
  return n;
}

void PKCS11RSAPublicKey::fromRSAPublicKey(const RSAPublicKey* k) {
  bytesOf(k->_getModulus(), &modulus);
  bytesOf(k->_getExp(), &publicExponent);
  modulusBits = (8 * modulus.size()) & 0xFFFFFFFFUL;
}

RSAPublicKey* PKCS11RSAPublicKey::toRSAPublicKey() const {
  if (!modulus.held || !publicExponent.held || modulus.v.empty() || publicExponent.v.empty()) return nullptr;
  return new RSAPublicKey(numberOf(modulus), numberOf(publicExponent));
}

// ---- private keys ----

PKCS11ReadResult PKCS11PrivateKey::putProtected(CK_ATTRIBUTE* a, const PKCS11Bytes& b) {
  if (refusedProtected || sensitive || !extractable) {
    refusedProtected = true;
    a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return PKCS11ReadResult::Sensitive;
  }
  return putBytes(a, b);
}

PKCS11ReadResult PKCS11PrivateKey::readAttr(CK_ATTRIBUTE* a) {
  switch (a->type) {
    case CKA_SUBJECT:
      return putBytes(a, subject);
    case CKA_SENSITIVE:
      return put(a, &sensitive, 1);
    case CKA_DECRYPT:
      return put(a, &decrypt, 1);
    case CKA_SIGN:
      return put(a, &sign, 1);
    case CKA_SIGN_RECOVER:
      return put(a, &signRecover, 1);
    case CKA_UNWRAP:
      return put(a, &unwrap, 1);
    case CKA_EXTRACTABLE:
      return put(a, &extractable, 1);
    case CKA_ALWAYS_SENSITIVE:
      return put(a, &alwaysSensitive, 1);
    case CKA_NEVER_EXTRACTABLE:
      return put(a, &neverExtractable, 1);
    case CKA_SECONDARY_AUTH:
      return put(a, &secondaryAuth, 1);
    case CKA_AUTH_PIN_FLAGS:
      return putULong(a, authPinFlags);
  }
  return PKCS11Key::readAttr(a);
}

CK_RV PKCS11PrivateKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_BBOOL v = 0;
  CK_RV rv;
  switch (a.type) {
    case CKA_SUBJECT:
      return takeBytes(a, &subject);
    case CKA_SENSITIVE:
      // Once created a key may only become sensitive, never the other way.
      if (locked && sensitive) return CKR_ATTRIBUTE_READ_ONLY;
      rv = takeBool(a, &v);
      if (rv != CKR_OK) return rv;
      sensitive = v;
      if (!v) alwaysSensitive = 0;
      return CKR_OK;
    case CKA_EXTRACTABLE:
      if (locked && !extractable) return CKR_ATTRIBUTE_READ_ONLY;
      rv = takeBool(a, &v);
      if (rv != CKR_OK) return rv;
      extractable = v;
      if (v) neverExtractable = 0;
      return CKR_OK;
    case CKA_DECRYPT:
      return takeBool(a, &decrypt);
    case CKA_SIGN:
      return takeBool(a, &sign);
    case CKA_SIGN_RECOVER:
      return takeBool(a, &signRecover);
    case CKA_UNWRAP:
      return takeBool(a, &unwrap);
    case CKA_SECONDARY_AUTH:
      return takeBool(a, &secondaryAuth);
    case CKA_AUTH_PIN_FLAGS:
    case CKA_ALWAYS_SENSITIVE:
    case CKA_NEVER_EXTRACTABLE:
      return CKR_ATTRIBUTE_TYPE_INVALID;
  }
  return PKCS11Key::writeAttr(a);
}

int PKCS11PrivateKey::matchAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_SUBJECT:
      return sameBytes(a, subject);
    case CKA_SENSITIVE:
      return sameField(a, &sensitive, 1);
    case CKA_DECRYPT:
      return sameField(a, &decrypt, 1);
    case CKA_SIGN:
      return sameField(a, &sign, 1);
    case CKA_SIGN_RECOVER:
      return sameField(a, &signRecover, 1);
    case CKA_UNWRAP:
      return sameField(a, &unwrap, 1);
    case CKA_EXTRACTABLE:
      return sameField(a, &extractable, 1);
    case CKA_ALWAYS_SENSITIVE:
      return sameField(a, &alwaysSensitive, 1);
    case CKA_NEVER_EXTRACTABLE:
      return sameField(a, &neverExtractable, 1);
    case CKA_SECONDARY_AUTH:
      return sameField(a, &secondaryAuth, 1);
    case CKA_AUTH_PIN_FLAGS:
      return sameField(a, &authPinFlags, sizeof authPinFlags);
  }
  return PKCS11Key::matchAttr(a);
}

CK_RV PKCS11PrivateKey::dumpObject(PKCS11ImageWriter& w) {
  w.bytes(subject, 4);
  for (CK_BBOOL b :
       {sensitive, decrypt, sign, signRecover, unwrap, extractable, alwaysSensitive, neverExtractable, secondaryAuth})
    w.u8(b);
  w.be(authPinFlags, 8);
  return PKCS11Key::dumpObject(w);
}

CK_RV PKCS11PrivateKey::restoreObject(PKCS11ImageReader& r) {
  unsigned long long flags = 0;
  if (!r.bytes(&subject, 4)) return CKR_DEVICE_ERROR;
  for (CK_BBOOL* b : {&sensitive, &decrypt, &sign, &signRecover, &unwrap, &extractable, &alwaysSensitive,
                      &neverExtractable, &secondaryAuth})
    if (!r.u8(b)) return CKR_DEVICE_ERROR;
  if (!r.be(&flags, 8)) return CKR_DEVICE_ERROR;
  authPinFlags = static_cast<CK_ULONG>(flags);
  return PKCS11Key::restoreObject(r);
}

static const CK_ATTRIBUTE_TYPE kRSAComponents[8] = {CKA_MODULUS,    CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
                                                    CKA_PRIME_1,    CKA_PRIME_2,         CKA_EXPONENT_1,
                                                    CKA_EXPONENT_2, CKA_COEFFICIENT};

static int componentIndex(CK_ATTRIBUTE_TYPE t) {
  for (int i = 0; i < 8; ++i)
    if (kRSAComponents[i] == t) return i;
  return -1;
}

PKCS11ReadResult PKCS11RSAPrivateKey::readAttr(CK_ATTRIBUTE* a) {
  int i = componentIndex(a->type);
  if (i < 0) return PKCS11PrivateKey::readAttr(a);
  // Modulus and public exponent are public; the other six are protected.
  if (i < 2) return putBytes(a, comp[i]);
  return putProtected(a, comp[i]);
}

CK_RV PKCS11RSAPrivateKey::writeAttr(const CK_ATTRIBUTE& a) {
  int i = componentIndex(a.type);
  if (i < 0) return PKCS11PrivateKey::writeAttr(a);
  if (locked) return CKR_ATTRIBUTE_READ_ONLY;
  return takeBytes(a, &comp[i]);
}

int PKCS11RSAPrivateKey::matchAttr(const CK_ATTRIBUTE& a) {
  int i = componentIndex(a.type);
  if (i < 0) return PKCS11PrivateKey::matchAttr(a);
  return sameBytes(a, comp[i]);
}

CK_RV PKCS11RSAPrivateKey::checkRequired() {
  for (auto& c : comp)
    if (!c.held) return CKR_TEMPLATE_INCOMPLETE;
  return CKR_OK;
}

CK_RV PKCS11RSAPrivateKey::dumpObject(PKCS11ImageWriter& w) {
  for (auto& c : comp) w.bytes(c, 8);
  return PKCS11PrivateKey::dumpObject(w);
}

CK_RV PKCS11RSAPrivateKey::restoreObject(PKCS11ImageReader& r) {
  for (auto& c : comp)
    if (!r.bytes(&c, 8)) return CKR_DEVICE_ERROR;
  return PKCS11PrivateKey::restoreObject(r);
}

void PKCS11RSAPrivateKey::fromRSAPrivateKey(const RSAPrivateKey* k) {
  BigInteger n[8] = {k->getModulus(), k->getPublExp(),   k->getPrivExp(),   k->getPrime1(),
                     k->getPrime2(),  k->getExponent1(), k->getExponent2(), k->getCoefficient()};
  for (int i = 0; i < 8; ++i) bytesOf(n[i], &comp[i]);
}

RSAPrivateKey* PKCS11RSAPrivateKey::toRSAPrivateKey() const {
  for (auto& c : comp)
    if (!c.held || c.v.empty()) return nullptr;
  return new RSAPrivateKey(numberOf(comp[0]), numberOf(comp[1]), numberOf(comp[2]), numberOf(comp[3]),
                           numberOf(comp[4]), numberOf(comp[5]), numberOf(comp[6]), numberOf(comp[7]));
}

RSAPublicKey* PKCS11RSAPrivateKey::toRSAPublicKey() const {
  if (!comp[0].held || !comp[1].held || comp[0].v.empty() || comp[1].v.empty()) return nullptr;
  return new RSAPublicKey(numberOf(comp[0]), numberOf(comp[1]));
}

// ---- secret keys ----

unsigned char* PKCS11SecretKey::getValue() const {
  if (!value.held) return nullptr;
  unsigned char* p = new unsigned char[value.size() ? value.size() : 1];
  if (value.size()) memcpy(p, value.data(), value.size());
  return p;
}

CK_RV PKCS11SecretKey::setValue(const unsigned char* p, CK_ULONG n) {
  if (locked) return CKR_ATTRIBUTE_READ_ONLY;
  value.assign(p, n);
  return CKR_OK;
}

PKCS11ReadResult PKCS11SecretKey::putProtected(CK_ATTRIBUTE* a, const PKCS11Bytes& b) {
  if (refusedProtected || sensitive || !extractable) {
    refusedProtected = true;
    a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return PKCS11ReadResult::Sensitive;
  }
  return putBytes(a, b);
}

PKCS11ReadResult PKCS11SecretKey::readAttr(CK_ATTRIBUTE* a) {
  switch (a->type) {
    case CKA_SENSITIVE:
      return put(a, &sensitive, 1);
    case CKA_ENCRYPT:
      return put(a, &encrypt, 1);
    case CKA_DECRYPT:
      return put(a, &decrypt, 1);
    case CKA_SIGN:
      return put(a, &sign, 1);
    case CKA_VERIFY:
      return put(a, &verify, 1);
    case CKA_WRAP:
      return put(a, &wrap, 1);
    case CKA_UNWRAP:
      return put(a, &unwrap, 1);
    case CKA_EXTRACTABLE:
      return put(a, &extractable, 1);
    case CKA_ALWAYS_SENSITIVE:
      return put(a, &alwaysSensitive, 1);
    case CKA_NEVER_EXTRACTABLE:
      return put(a, &neverExtractable, 1);
  }
  return PKCS11Key::readAttr(a);
}

CK_RV PKCS11SecretKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_BBOOL v = 0;
  CK_RV rv;
  switch (a.type) {
    case CKA_SENSITIVE:
      if (locked && sensitive) return CKR_ATTRIBUTE_READ_ONLY;
      rv = takeBool(a, &v);
      if (rv != CKR_OK) return rv;
      sensitive = v;
      if (!locked && v) alwaysSensitive = 1;
      return CKR_OK;
    case CKA_EXTRACTABLE:
      if (locked && !extractable) return CKR_ATTRIBUTE_READ_ONLY;
      rv = takeBool(a, &v);
      if (rv != CKR_OK) return rv;
      extractable = v;
      if (!locked && !v) neverExtractable = 1;
      return CKR_OK;
    case CKA_ENCRYPT:
      return takeBool(a, &encrypt);
    case CKA_DECRYPT:
      return takeBool(a, &decrypt);
    case CKA_SIGN:
      return takeBool(a, &sign);
    case CKA_VERIFY:
      return takeBool(a, &verify);
    case CKA_WRAP:
      return takeBool(a, &wrap);
    case CKA_UNWRAP:
      return takeBool(a, &unwrap);
    case CKA_ALWAYS_SENSITIVE:
    case CKA_NEVER_EXTRACTABLE:
      return CKR_ATTRIBUTE_TYPE_INVALID;
  }
  return PKCS11Key::writeAttr(a);
}

int PKCS11SecretKey::matchAttr(const CK_ATTRIBUTE& a) {
  switch (a.type) {
    case CKA_SENSITIVE:
      return sameField(a, &sensitive, 1);
    case CKA_ENCRYPT:
      return sameField(a, &encrypt, 1);
    case CKA_DECRYPT:
      return sameField(a, &decrypt, 1);
    case CKA_SIGN:
      return sameField(a, &sign, 1);
    case CKA_VERIFY:
      return sameField(a, &verify, 1);
    case CKA_WRAP:
      return sameField(a, &wrap, 1);
    case CKA_UNWRAP:
      return sameField(a, &unwrap, 1);
    case CKA_EXTRACTABLE:
      return sameField(a, &extractable, 1);
    case CKA_ALWAYS_SENSITIVE:
      return sameField(a, &alwaysSensitive, 1);
    case CKA_NEVER_EXTRACTABLE:
      return sameField(a, &neverExtractable, 1);
  }
  return PKCS11Key::matchAttr(a);
}

CK_RV PKCS11SecretKey::dumpObject(PKCS11ImageWriter& w) {
  for (CK_BBOOL b :
       {sensitive, encrypt, decrypt, sign, verify, wrap, unwrap, extractable, alwaysSensitive, neverExtractable})
    w.u8(b);
  return PKCS11Key::dumpObject(w);
}

CK_RV PKCS11SecretKey::restoreObject(PKCS11ImageReader& r) {
  for (CK_BBOOL* b : {&sensitive, &encrypt, &decrypt, &sign, &verify, &wrap, &unwrap, &extractable, &alwaysSensitive,
                      &neverExtractable})
    if (!r.u8(b)) return CKR_DEVICE_ERROR;
  return PKCS11Key::restoreObject(r);
}

PKCS11ReadResult PKCS11DESFamilyKey::readAttr(CK_ATTRIBUTE* a) {
  if (a->type == CKA_VALUE) return putProtected(a, value);
  return PKCS11SecretKey::readAttr(a);
}

CK_RV PKCS11DESFamilyKey::writeAttr(const CK_ATTRIBUTE& a) {
  if (a.type == CKA_VALUE_LEN) return CKR_OK;  // the length is fixed by the type
  if (a.type == CKA_VALUE) {
    if (locked) return CKR_ATTRIBUTE_READ_ONLY;
    if (!a.pValue || a.ulValueLen != width) return CKR_ATTRIBUTE_VALUE_INVALID;
    value.assign(a.pValue, width);
    return CKR_OK;
  }
  return PKCS11SecretKey::writeAttr(a);
}

int PKCS11DESFamilyKey::matchAttr(const CK_ATTRIBUTE& a) {
  if (a.type == CKA_VALUE) return sameBytes(a, value);
  return PKCS11SecretKey::matchAttr(a);
}

CK_RV PKCS11DESFamilyKey::dumpObject(PKCS11ImageWriter& w) {
  // A key created without a value is written as zero bytes of its width.
  std::vector<unsigned char> v(width, 0);
  if (value.held && value.size() == width) v = value.v;
  w.raw(v.data(), width);
  return PKCS11SecretKey::dumpObject(w);
}

CK_RV PKCS11DESFamilyKey::restoreObject(PKCS11ImageReader& r) {
  std::vector<unsigned char> v(width);
  if (!r.raw(v.data(), width)) return CKR_DEVICE_ERROR;
  value.assign(v.data(), width);
  return PKCS11SecretKey::restoreObject(r);
}

PKCS11ReadResult PKCS11GenericSecretKey::readAttr(CK_ATTRIBUTE* a) {
  if (a->type == CKA_VALUE) return putProtected(a, value);
  if (a->type == CKA_VALUE_LEN) return putU32(a, valueLen);
  return PKCS11SecretKey::readAttr(a);
}

CK_RV PKCS11GenericSecretKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_RV rv;
  if (a.type == CKA_VALUE) {
    if (locked) return CKR_ATTRIBUTE_READ_ONLY;
    rv = takeBytes(a, &value);
    if (rv == CKR_OK) valueLen = value.size() & 0xFFFFFFFFUL;
    return rv;
  }
  if (a.type == CKA_VALUE_LEN) {
    if (locked) return CKR_ATTRIBUTE_READ_ONLY;
    CK_ULONG v = 0;
    rv = takeULong(a, &v);
    if (rv == CKR_OK) valueLen = v & 0xFFFFFFFFUL;
    return rv;
  }
  return PKCS11SecretKey::writeAttr(a);
}

int PKCS11GenericSecretKey::matchAttr(const CK_ATTRIBUTE& a) {
  if (a.type == CKA_VALUE) return sameBytes(a, value);
  if (a.type == CKA_VALUE_LEN) return sameNumber(a, valueLen);
  return PKCS11SecretKey::matchAttr(a);
}

CK_RV PKCS11GenericSecretKey::checkRequired() { return value.held ? CKR_OK : CKR_TEMPLATE_INCOMPLETE; }

CK_RV PKCS11GenericSecretKey::dumpObject(PKCS11ImageWriter& w) {
  w.bytes(value, 4, false);
  return PKCS11SecretKey::dumpObject(w);
}

CK_RV PKCS11GenericSecretKey::restoreObject(PKCS11ImageReader& r) {
  if (!r.bytes(&value, 4, false)) return CKR_DEVICE_ERROR;
  valueLen = value.size();
  return PKCS11SecretKey::restoreObject(r);
}

PKCS11ReadResult PKCS11RC2SecretKey::readAttr(CK_ATTRIBUTE* a) {
  if (a->type == CKA_VALUE) return putProtected(a, value);
  if (a->type == CKA_VALUE_LEN) return putULong(a, valueLen);
  return PKCS11SecretKey::readAttr(a);
}

CK_RV PKCS11RC2SecretKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_RV rv;
  if (a.type == CKA_VALUE) {
    if (locked) return CKR_ATTRIBUTE_READ_ONLY;
    rv = takeBytes(a, &value);
    if (rv == CKR_OK) valueLen = value.size();
    return rv;
  }
  if (a.type == CKA_VALUE_LEN) {
    if (locked) return CKR_ATTRIBUTE_READ_ONLY;
    return takeULong(a, &valueLen);
  }
  return PKCS11SecretKey::writeAttr(a);
}

int PKCS11RC2SecretKey::matchAttr(const CK_ATTRIBUTE& a) {
  if (a.type == CKA_VALUE) return sameBytes(a, value);
  if (a.type == CKA_VALUE_LEN) return sameNumber(a, valueLen);
  return PKCS11SecretKey::matchAttr(a);
}

CK_RV PKCS11RC2SecretKey::checkRequired() { return value.held ? CKR_OK : CKR_TEMPLATE_INCOMPLETE; }

CK_RV PKCS11RC2SecretKey::dumpObject(PKCS11ImageWriter& w) {
  w.bytes(value, 8, false);
  return PKCS11SecretKey::dumpObject(w);
}

CK_RV PKCS11RC2SecretKey::restoreObject(PKCS11ImageReader& r) {
  if (!r.bytes(&value, 8, false)) return CKR_DEVICE_ERROR;
  valueLen = value.size();
  return PKCS11SecretKey::restoreObject(r);
}

PKCS11Object* PKCS11MakeObject(CK_OBJECT_CLASS c, CK_ULONG type) {
  switch (c) {
    case CKO_DATA:
      return new PKCS11Data();
    case CKO_CERTIFICATE:
      if (type == CKC_X_509) return new PKCS11PublicKeyCertificate();
      if (type == CKC_VENDOR_DEFINED) return new PKCS11VendorDefinedCertificate();
      return nullptr;
    case CKO_PUBLIC_KEY:
      return type == CKK_RSA ? new PKCS11RSAPublicKey() : nullptr;
    case CKO_PRIVATE_KEY:
      return type == CKK_RSA ? new PKCS11RSAPrivateKey() : nullptr;
    case CKO_SECRET_KEY:
      switch (type) {
        case CKK_GENERIC_SECRET:
          return new PKCS11GenericSecretKey();
        case CKK_DES:
          return new PKCS11DESSecretKey();
        case CKK_DES2:
          return new PKCS11DES2SecretKey();
        case CKK_DES3:
          return new PKCS11DES3SecretKey();
        case CKK_RC2:
          return new PKCS11RC2SecretKey();
      }
      return nullptr;
  }
  return nullptr;
}
