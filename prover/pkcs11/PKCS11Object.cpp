/*
 * Holds the token's objects in memory: data, certificates, public, private and secret keys, with
 * their attributes and their stored images. Each class describes its attributes in a table that
 * gives the type, the storage kind, the member and a write rule; a lookup tries the class's own
 * table and then its parent's, and generic code reads, writes and compares through the entry
 * found. A new object takes its template while unlocked, is checked for required values and is
 * then locked, after which the write rules forbid some changes. Images are written from the most
 * derived class down to the base, and restoring must read the same fields in the same order.
 */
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

// Writes the highest byte first: the value 0x0102 with width 4 becomes 00 00 01 02. Bits above the
// width are dropped.
void PKCS11ImageWriter::be(unsigned long long value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PKCS11ImageWriter::le(unsigned long long value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The length prefix has the given width and byte order, and the bytes follow without padding. The
// three bytes abc with width 4 take seven bytes in the image.
void PKCS11ImageWriter::bytes(const PKCS11Bytes& b, int width, bool bigEndian) {
  if (bigEndian)
    be(b.size(), width);
  else
    le(b.size(), width);
  raw(b.data(), b.size());
}

bool PKCS11ImageReader::u8(unsigned char* b) { return raw(b, 1); }

// The width may be at most 8, the size of tmp and of the result. The output is left alone when the
// image is too short.
bool PKCS11ImageReader::be(unsigned long long* value, int width) {
  unsigned char tmp[8];
  if (!raw(tmp, width)) return false;
  unsigned long long v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | tmp[i];
  *value = v;
  return true;
}

// Starts from the last byte, which is the most significant one here: 02 01 00 00 reads as 0x0102.
bool PKCS11ImageReader::le(unsigned long long* value, int width) {
  unsigned char tmp[8];
  if (!raw(tmp, width)) return false;
  unsigned long long v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | tmp[i];
  *value = v;
  return true;
}

bool PKCS11ImageReader::raw(unsigned char* p, size_t n) {
  // Compares with what remains instead of adding n to pos, so a huge n cannot wrap around. This
  // relies on pos never exceeding len. A failed read does not move the position.
  if (n > len - pos) return false;
  if (n) memcpy(p, data + pos, n);
  pos += n;
  return true;
}

bool PKCS11ImageReader::bytes(PKCS11Bytes* b, int width, bool bigEndian) {
  unsigned long long n = 0;
  if (!(bigEndian ? be(&n, width) : le(&n, width))) return false;
  // The length comes from the image, so it is checked against the remaining bytes before anything
  // is copied or allocated. By then the prefix has been consumed, so a failed read cannot simply
  // be retried.
  if (n > len - pos) return false;
  b->assign(data + pos, static_cast<CK_ULONG>(n));
  pos += static_cast<size_t>(n);
  return true;
}

// ---- attribute tables ----

namespace {

using F = PKCS11Field;

// The entry of a class's own table for the type, if it lists it.
template <size_t N>
bool pick(const PKCS11Field (&fields)[N], CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  // Leaves *f untouched when the type is not listed, so the caller can go on to the parent's table
  // with the same variable.
  for (const PKCS11Field& x : fields)
    if (x.type == t) {
      *f = x;
      return true;
    }
  return false;
}

// The table stores member addresses as void pointers, so these casts are right only if the entry's
// kind matches the member's real type. Check that pairing when adding a table line.
CK_ULONG* numberAt(const PKCS11Field& f) { return static_cast<CK_ULONG*>(f.value); }
PKCS11Bytes* bytesAt(const PKCS11Field& f) { return static_cast<PKCS11Bytes*>(f.value); }

}  // namespace

// ---- PKCS11Object ----

PKCS11Object::~PKCS11Object() = default;

// Goes through the whole template even after a failure, because PKCS#11 wants every entry
// answered. The single result is chosen afterwards by rank: an unknown type outweighs a sensitive
// value, which outweighs a short buffer.
CK_RV PKCS11Object::getAttributes(CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  bool invalid = false, sensitive = false, small = false;
  // The refusal is remembered within one call only, so each request starts afresh.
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
        // An attribute the object does not have has no value to tell.
        tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        invalid = true;
        break;
    }
  }
  if (invalid) return CKR_ATTRIBUTE_TYPE_INVALID;
  if (sensitive) return CKR_ATTRIBUTE_SENSITIVE;
  if (small) return CKR_BUFFER_TOO_SMALL;
  return CKR_OK;
}

// Applies the entries in order, so a later duplicate normally overwrites an earlier one. An error
// stops at once and leaves the object partly filled and unlocked, so it should not be used after a
// failure.
CK_RV PKCS11Object::fromTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_RV rv = setAttribute(tmpl[i]);
    if (rv != CKR_OK) return rv;
  }
  // Required values are checked before locking, because only the whole template can show what is
  // missing.
  CK_RV rv = checkRequired();
  if (rv != CKR_OK) return rv;
  locked = true;
  return CKR_OK;
}

// The entries are combined with a logical and, and an empty template matches every object, as a
// PKCS#11 search without criteria expects.
int PKCS11Object::matchAttributes(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i)
    if (!matchAttribute(tmpl[i])) return 0;
  return 1;
}

// The end of the chain of dump calls. The base writes nothing, so the object class is not part of
// the image and has to be known before the object is restored.
CK_RV PKCS11Object::dumpObject(PKCS11ImageWriter&) { return CKR_OK; }
CK_RV PKCS11Object::restoreObject(PKCS11ImageReader&) { return CKR_OK; }

bool PKCS11Object::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  // The table is built at each call because it holds addresses of members of this particular
  // object.
  const PKCS11Field fields[] = {{CKA_CLASS, F::Number, &objectClass, F::Constant}};
  return pick(fields, t, f);
}

PKCS11ReadResult PKCS11Object::getAttribute(CK_ATTRIBUTE* a) {
  PKCS11Field f;
  if (!field(a->type, &f)) return PKCS11ReadResult::TypeInvalid;
  switch (f.kind) {
    case F::Flag:
      return put(a, f.value, 1);
    case F::Date:
      return put(a, f.value, sizeof(CK_DATE));
    case F::Number:
    case F::Count:
      return put(a, f.value, sizeof(CK_ULONG));
    // Held as CK_ULONG but handed out as four bytes, unlike Count, which is handed out at full
    // width.
    case F::Count32:
      return putU32(a, *numberAt(f));
    case F::Bytes:
      return putBytes(a, *bytesAt(f));
    case F::Secret:
      return putProtected(a, *bytesAt(f));
  }
  return PKCS11ReadResult::TypeInvalid;
}

CK_RV PKCS11Object::setAttribute(const CK_ATTRIBUTE& a) { return writeAttr(a); }

int PKCS11Object::matchAttribute(const CK_ATTRIBUTE& a) {
  PKCS11Field f;
  // An attribute the object does not have makes the match fail, and no error is reported.
  if (!field(a.type, &f)) return 0;
  switch (f.kind) {
    case F::Flag:
      return sameField(a, f.value, 1);
    case F::Date:
      return sameField(a, f.value, sizeof(CK_DATE));
    case F::Number:
      return sameField(a, f.value, sizeof(CK_ULONG));
    case F::Count:
    case F::Count32:
      return sameNumber(a, *numberAt(f));
    case F::Bytes:
    case F::Secret:
      return sameBytes(a, *bytesAt(f));
  }
  return 0;
}

CK_RV PKCS11Object::writeAttr(const CK_ATTRIBUTE& a) {
  PKCS11Field f;
  if (!field(a.type, &f)) return CKR_ATTRIBUTE_TYPE_INVALID;
  // The write rule is settled before the value is looked at, so a forbidden write changes nothing.
  switch (f.write) {
    case F::Free:
      break;
    case F::FixedOnceLocked:
      if (locked) return CKR_ATTRIBUTE_READ_ONLY;
      break;
    // The value was fixed by the constructor. A template may name it while the object is being
    // made, which is accepted without storing anything; after locking it is refused.
    case F::Constant:
      return locked ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK;
    case F::Refused:
    // Own marks attributes that a derived class handles in its own writeAttr before calling its
    // parent. One that still arrives here was claimed by no class and is refused like the others.
    case F::Own:
      return CKR_ATTRIBUTE_TYPE_INVALID;
  }
  switch (f.kind) {
    case F::Flag:
      return takeBool(a, static_cast<CK_BBOOL*>(f.value));
    case F::Date:
      return takeDate(a, static_cast<CK_DATE*>(f.value));
    case F::Number:
    case F::Count:
      return takeULong(a, numberAt(f));
    case F::Count32: {
      CK_RV rv = takeULong(a, numberAt(f));
      // Keeps the stored number within the 32 bits that putU32 later hands out.
      if (rv == CKR_OK) *numberAt(f) &= 0xFFFFFFFFUL;
      return rv;
    }
    case F::Bytes:
    case F::Secret:
      return takeBytes(a, bytesAt(f));
  }
  return CKR_ATTRIBUTE_TYPE_INVALID;
}

PKCS11ReadResult PKCS11Object::putProtected(CK_ATTRIBUTE* a, const PKCS11Bytes& b) {
  // Once one protected value has been refused, the remaining ones in the same request are refused
  // too. The test comes before putBytes, so a null buffer does not reveal the length either.
  if (refusedProtected || !revealsProtected()) {
    refusedProtected = true;
    a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return PKCS11ReadResult::Sensitive;
  }
  return putBytes(a, b);
}

PKCS11ReadResult PKCS11Object::put(CK_ATTRIBUTE* a, const void* p, CK_ULONG n) {
  // A null buffer is a question for the size and succeeds without copying.
  if (!a->pValue) {
    a->ulValueLen = n;
    return PKCS11ReadResult::Ok;
  }
  // A short buffer gets no partial value. A CK_ULONG of 8 bytes asked for with a length of 4 gives
  // TooSmall, and the length becomes CK_UNAVAILABLE_INFORMATION.
  if (a->ulValueLen < n) {
    a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    return PKCS11ReadResult::TooSmall;
  }
  // Skipped for empty values, whose data pointer may be null.
  if (n) memcpy(a->pValue, p, n);
  a->ulValueLen = n;
  return PKCS11ReadResult::Ok;
}

PKCS11ReadResult PKCS11Object::putBytes(CK_ATTRIBUTE* a, const PKCS11Bytes& b) { return put(a, b.data(), b.size()); }

PKCS11ReadResult PKCS11Object::putU32(CK_ATTRIBUTE* a, CK_ULONG v) {
  // Copying from a variable of exactly four bytes gives the right value on either byte order;
  // copying half of a CK_ULONG would not.
  unsigned int w = static_cast<unsigned int>(v);
  return put(a, &w, 4);
}

// Stores the byte as given without reducing it to 0 or 1, so code that compares flags must test
// for nonzero.
CK_RV PKCS11Object::takeBool(const CK_ATTRIBUTE& a, CK_BBOOL* out) {
  if (!a.pValue || a.ulValueLen < 1) return CKR_ATTRIBUTE_VALUE_INVALID;
  *out = *static_cast<const CK_BYTE*>(a.pValue);
  return CKR_OK;
}

// The parameter last is the value a flag cannot leave after locking: true for sensitive, false for
// extractable. With extractable at 0 and locked, writing 1 is refused and writing 0 again is
// accepted; with extractable at 1, writing 0 is accepted and final.
CK_RV PKCS11Object::takeOneWay(const CK_ATTRIBUTE& a, CK_BBOOL* flag, bool last) {
  CK_BBOOL v = 0;
  CK_RV rv = takeBool(a, &v);
  if (rv != CKR_OK) return rv;
  // Once the key is made, a flag may move to its last value (or be given the
  // value it has) but never leave it.
  if (locked && (*flag != 0) == last && (v != 0) != last) return CKR_ATTRIBUTE_READ_ONLY;
  *flag = v;
  return CKR_OK;
}

CK_RV PKCS11Object::copyTemplate(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  // A copy is a made object: what may not change once an object is made does
  // not change in its copy either, except the three storage flags the copy
  // is asked for.
  locked = true;
  for (CK_ULONG i = 0; i < count; ++i) {
    // The lock is lifted for one entry at a time, so the order of the template does not matter and
    // a storage flag does not open the way for the entries after it.
    const bool storage = tmpl[i].type == CKA_TOKEN || tmpl[i].type == CKA_PRIVATE || tmpl[i].type == CKA_MODIFIABLE;
    if (storage) locked = false;
    CK_RV rv = setAttribute(tmpl[i]);
    // Locks again before the result is examined, so an early return cannot leave the copy open.
    locked = true;
    if (rv != CKR_OK) return rv;
  }
  return CKR_OK;
}

CK_RV PKCS11Object::takeULong(const CK_ATTRIBUTE& a, CK_ULONG* out) {
  if (!a.pValue || a.ulValueLen < sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
  // Uses memcpy because a caller's buffer need not be aligned for a CK_ULONG. A longer value is
  // accepted and its first bytes are used.
  memcpy(out, a.pValue, sizeof(CK_ULONG));
  return CKR_OK;
}

CK_RV PKCS11Object::takeBytes(const CK_ATTRIBUTE& a, PKCS11Bytes* out) {
  // A null pointer is an error only together with a length. Null with length zero is a valid empty
  // value and marks the attribute as held.
  if (!a.pValue && a.ulValueLen) return CKR_ATTRIBUTE_VALUE_INVALID;
  out->assign(a.pValue, a.ulValueLen);
  return CKR_OK;
}

CK_RV PKCS11Object::takeDate(const CK_ATTRIBUTE& a, CK_DATE* out) {
  // Needs the exact size, unlike the flag and number readers, which accept longer values.
  if (!a.pValue || a.ulValueLen != sizeof(CK_DATE)) return CKR_ATTRIBUTE_VALUE_INVALID;
  memcpy(out, a.pValue, sizeof(CK_DATE));
  return CKR_OK;
}

int PKCS11Object::sameBytes(const CK_ATTRIBUTE& a, const PKCS11Bytes& b) {
  // A value that was never given matches nothing, not even an empty request. A value held as empty
  // does match one.
  if (!b.held || a.ulValueLen != b.size()) return 0;
  if (!a.ulValueLen) return 1;
  return a.pValue && memcmp(a.pValue, b.data(), b.size()) == 0;
}

int PKCS11Object::sameField(const CK_ATTRIBUTE& a, const void* p, CK_ULONG n) {
  if (a.ulValueLen > n) return 0;
  if (!a.ulValueLen) return 1;
  return a.pValue && memcmp(a.pValue, p, a.ulValueLen) == 0;
}

// Accepts both widths because a Count32 attribute is handed out as four bytes but written as a
// CK_ULONG. A modulus size of 2048 is found either way.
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

bool PKCS11Storage::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {
      {CKA_TOKEN, F::Flag, &token, F::FixedOnceLocked},
      {CKA_PRIVATE, F::Flag, &isPrivate, F::FixedOnceLocked},
      {CKA_MODIFIABLE, F::Flag, &modifiable, F::FixedOnceLocked},
      {CKA_LABEL, F::Bytes, &label, F::Free},
  };
  // The own table comes first, so a class can override its parent's entry for the same type. The
  // other field methods follow the same pattern.
  return pick(fields, t, f) || PKCS11Object::field(t, f);
}

// Each level writes its own members and then calls its parent, so these storage fields end up last
// in the image. Adding or moving a field here changes the format of stored objects.
CK_RV PKCS11Storage::dumpObject(PKCS11ImageWriter& w) {
  w.u8(token);
  w.u8(isPrivate);
  w.u8(modifiable);
  w.bytes(label, 4);
  return PKCS11Object::dumpObject(w);
}

CK_RV PKCS11Storage::restoreObject(PKCS11ImageReader& r) {
  // Reads straight into the members without the write rules, so the lock plays no part. A short
  // image gives an error and leaves the fields read so far in place.
  if (!r.u8(&token) || !r.u8(&isPrivate) || !r.u8(&modifiable) || !r.bytes(&label, 4)) return CKR_DEVICE_ERROR;
  return PKCS11Object::restoreObject(r);
}

// ---- PKCS11Data ----

bool PKCS11Data::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {
      {CKA_APPLICATION, F::Bytes, &application, F::Free},
      {CKA_OBJECT_ID, F::Bytes, &objectId, F::Free},
      {CKA_VALUE, F::Bytes, &value, F::Free},
  };
  return pick(fields, t, f) || PKCS11Storage::field(t, f);
}

// The data fields precede the storage fields that the parent call appends, and restoreObject has
// to follow this order.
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

bool PKCS11Certificate::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {{CKA_CERTIFICATE_TYPE, F::Number, &certificateType, F::Constant}};
  return pick(fields, t, f) || PKCS11Storage::field(t, f);
}

CK_RV PKCS11Certificate::dumpObject(PKCS11ImageWriter& w) {
  // Written as eight bytes whatever the size of CK_ULONG on the platform, so the image layout
  // stays the same.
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

bool PKCS11PublicKeyCertificate::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {
      {CKA_SUBJECT, F::Bytes, &subject, F::FixedOnceLocked},
      {CKA_ID, F::Bytes, &id, F::Free},
      {CKA_ISSUER, F::Bytes, &issuer, F::Free},
      {CKA_SERIAL_NUMBER, F::Bytes, &serialNumber, F::Free},
      {CKA_VALUE, F::Bytes, &value, F::FixedOnceLocked},
  };
  return pick(fields, t, f) || PKCS11Certificate::field(t, f);
}

CK_RV PKCS11PublicKeyCertificate::writeAttr(const CK_ATTRIBUTE& a) {
  // The parent does the checking and storing, and the marks below are set only after it succeeds,
  // so a refused value does not count as given.
  CK_RV rv = PKCS11Certificate::writeAttr(a);
  // The two values a certificate cannot be made without.
  if (rv == CKR_OK && a.type == CKA_SUBJECT) subjectGiven = true;
  if (rv == CKR_OK && a.type == CKA_VALUE) valueGiven = true;
  return rv;
}

CK_RV PKCS11PublicKeyCertificate::checkRequired() {
  // A locked object has passed this check before, so only an object still being made is tested.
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
  // Blanks stand for an unset date, since CK_DATE consists of characters and not numbers.
  memset(&startDate, ' ', sizeof startDate);
  memset(&endDate, ' ', sizeof endDate);
}

bool PKCS11Key::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {
      {CKA_KEY_TYPE, F::Number, &keyType, F::Constant},
      {CKA_ID, F::Bytes, &id, F::Free},
      {CKA_START_DATE, F::Date, &startDate, F::Free},
      {CKA_END_DATE, F::Date, &endDate, F::Free},
      {CKA_DERIVE, F::Flag, &derive, F::Free},
      {CKA_LOCAL, F::Flag, &local, F::Free},
      {CKA_KEY_GEN_MECHANISM, F::Number, &keyGenMechanism, F::Own},
  };
  return pick(fields, t, f) || PKCS11Storage::field(t, f);
}

CK_RV PKCS11Key::writeAttr(const CK_ATTRIBUTE& a) {
  // Only the token tells how it made a key.
  if (a.type == CKA_KEY_GEN_MECHANISM) return CKR_ATTRIBUTE_READ_ONLY;
  return PKCS11Storage::writeAttr(a);
}

CK_RV PKCS11Key::dumpObject(PKCS11ImageWriter& w) {
  // The key type goes into the image only as a check: restoring compares it with the type the
  // object was constructed with.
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
  // The image does not hold the generating mechanism; an RSA key made here
  // has one way of being made.
  keyGenMechanism = local && keyType == CKK_RSA ? CKM_RSA_PKCS_KEY_PAIR_GEN : CK_UNAVAILABLE_INFORMATION;
  return PKCS11Storage::restoreObject(r);
}

// ---- public keys ----

bool PKCS11PublicKey::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {
      {CKA_SUBJECT, F::Bytes, &subject, F::Free},
      {CKA_ENCRYPT, F::Flag, &encrypt, F::Free},
      {CKA_VERIFY, F::Flag, &verify, F::Free},
      {CKA_VERIFY_RECOVER, F::Flag, &verifyRecover, F::Free},
      {CKA_WRAP, F::Flag, &wrap, F::Free},
  };
  return pick(fields, t, f) || PKCS11Key::field(t, f);
}

// The flags are single bytes without tags, so only their position tells them apart. The parent's
// key fields follow.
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

// Both values start as not given, so checkRequired can tell a missing value from an empty one.
PKCS11RSAPublicKey::PKCS11RSAPublicKey() : PKCS11PublicKey(CKK_RSA) {
  modulus.held = false;
  publicExponent.held = false;
}

bool PKCS11RSAPublicKey::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {
      {CKA_MODULUS, F::Bytes, &modulus, F::FixedOnceLocked},
      {CKA_PUBLIC_EXPONENT, F::Bytes, &publicExponent, F::FixedOnceLocked},
      {CKA_MODULUS_BITS, F::Count32, &modulusBits, F::FixedOnceLocked},
  };
  return pick(fields, t, f) || PKCS11PublicKey::field(t, f);
}

CK_RV PKCS11RSAPublicKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_RV rv = PKCS11PublicKey::writeAttr(a);
  // The size follows from the modulus and counts whole bytes: 128 bytes give 1024 bits.
  if (rv == CKR_OK && a.type == CKA_MODULUS) modulusBits = (8 * modulus.size()) & 0xFFFFFFFFUL;
  return rv;
}

CK_RV PKCS11RSAPublicKey::checkRequired() {
  return modulus.held && publicExponent.held ? CKR_OK : CKR_TEMPLATE_INCOMPLETE;
}

CK_RV PKCS11RSAPublicKey::dumpObject(PKCS11ImageWriter& w) {
  // The RSA numbers use length prefixes of eight bytes, while the other byte strings of a public
  // key use four. Reader and writer must agree on this for each field.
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

// toBinary allocates the buffer, and it is released here once assign has made its own copy.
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

// Writes the members directly instead of going through writeAttr, so it also has to set the
// modulus size itself. It neither checks nor sets the lock.
void PKCS11RSAPublicKey::fromRSAPublicKey(const RSAPublicKey* k) {
  bytesOf(k->_getModulus(), &modulus);
  bytesOf(k->_getExp(), &publicExponent);
  modulusBits = (8 * modulus.size()) & 0xFFFFFFFFUL;
}

// Returns a new object that the caller must delete, or null if either number is missing or empty.
RSAPublicKey* PKCS11RSAPublicKey::toRSAPublicKey() const {
  if (!modulus.held || !publicExponent.held || modulus.v.empty() || publicExponent.v.empty()) return nullptr;
  return new RSAPublicKey(numberOf(modulus), numberOf(publicExponent));
}

// ---- private keys ----

bool PKCS11PrivateKey::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {
      {CKA_SUBJECT, F::Bytes, &subject, F::Free},
      {CKA_SENSITIVE, F::Flag, &sensitive, F::Own},
      {CKA_DECRYPT, F::Flag, &decrypt, F::Free},
      {CKA_SIGN, F::Flag, &sign, F::Free},
      {CKA_SIGN_RECOVER, F::Flag, &signRecover, F::Free},
      {CKA_UNWRAP, F::Flag, &unwrap, F::Free},
      {CKA_EXTRACTABLE, F::Flag, &extractable, F::Own},
      {CKA_ALWAYS_SENSITIVE, F::Flag, &alwaysSensitive, F::Refused},
      {CKA_NEVER_EXTRACTABLE, F::Flag, &neverExtractable, F::Refused},
      {CKA_SECONDARY_AUTH, F::Flag, &secondaryAuth, F::Free},
      {CKA_AUTH_PIN_FLAGS, F::Number, &authPinFlags, F::Refused},
      {CKA_ALWAYS_AUTHENTICATE, F::Flag, &alwaysAuthenticate, F::Own},
  };
  return pick(fields, t, f) || PKCS11Key::field(t, f);
}

CK_RV PKCS11PrivateKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_RV rv;
  switch (a.type) {
    // Only zero is accepted, and it is not stored because it changes nothing. That is also why the
    // image has no byte for this flag.
    case CKA_ALWAYS_AUTHENTICATE: {
      // A login serves every use of a key: a key that would ask for the PIN
      // at each use cannot be made.
      CK_BBOOL v = 0;
      rv = takeBool(a, &v);
      if (rv == CKR_OK && v) rv = CKR_ATTRIBUTE_VALUE_INVALID;
      return rv;
    }
    case CKA_SENSITIVE:
      rv = takeOneWay(a, &sensitive, true);
      // Once the key has been non-sensitive, it can no longer claim to have always been sensitive.
      // Making it sensitive later does not restore the mark. The extractable case below works the
      // same way with its own history flag.
      if (rv == CKR_OK && !sensitive) alwaysSensitive = 0;
      return rv;
    case CKA_EXTRACTABLE:
      rv = takeOneWay(a, &extractable, false);
      if (rv == CKR_OK && extractable) neverExtractable = 0;
      return rv;
  }
  return PKCS11Key::writeAttr(a);
}

CK_RV PKCS11PrivateKey::dumpObject(PKCS11ImageWriter& w) {
  w.bytes(subject, 4);
  // The order of this list is the image format and must equal the list of pointers in
  // restoreObject. Swapping two names in one of them would exchange the flags silently.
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

bool PKCS11RSAPrivateKey::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  // Modulus and public exponent are public; the other six are protected.
  const PKCS11Field fields[] = {
      {CKA_MODULUS, F::Bytes, &comp[0], F::FixedOnceLocked},
      {CKA_PUBLIC_EXPONENT, F::Bytes, &comp[1], F::FixedOnceLocked},
      {CKA_PRIVATE_EXPONENT, F::Secret, &comp[2], F::FixedOnceLocked},
      {CKA_PRIME_1, F::Secret, &comp[3], F::FixedOnceLocked},
      {CKA_PRIME_2, F::Secret, &comp[4], F::FixedOnceLocked},
      {CKA_EXPONENT_1, F::Secret, &comp[5], F::FixedOnceLocked},
      {CKA_EXPONENT_2, F::Secret, &comp[6], F::FixedOnceLocked},
      {CKA_COEFFICIENT, F::Secret, &comp[7], F::FixedOnceLocked},
  };
  return pick(fields, t, f) || PKCS11PrivateKey::field(t, f);
}

// All eight numbers are required, including the primes and the values derived from them. They are
// not computed from the others when the template leaves them out.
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
  // The position is the meaning: this order must agree with the comp indexes in field and in
  // toRSAPrivateKey, and with the order in the image. Index 2, for example, is the private
  // exponent.
  BigInteger n[8] = {k->getModulus(), k->getPublExp(),   k->getPrivExp(),   k->getPrime1(),
                     k->getPrime2(),  k->getExponent1(), k->getExponent2(), k->getCoefficient()};
  for (int i = 0; i < 8; ++i) bytesOf(n[i], &comp[i]);
}

// Returns a new key owned by the caller, or null as soon as one component is missing or empty.
RSAPrivateKey* PKCS11RSAPrivateKey::toRSAPrivateKey() const {
  for (auto& c : comp)
    if (!c.held || c.v.empty()) return nullptr;
  return new RSAPrivateKey(numberOf(comp[0]), numberOf(comp[1]), numberOf(comp[2]), numberOf(comp[3]),
                           numberOf(comp[4]), numberOf(comp[5]), numberOf(comp[6]), numberOf(comp[7]));
}

// Needs only the first two components, so it can succeed where toRSAPrivateKey returns null.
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

// Sets the value directly, without a template, and therefore repeats the lock test that writeAttr
// would have made.
CK_RV PKCS11SecretKey::setValue(const unsigned char* p, CK_ULONG n) {
  if (locked) return CKR_ATTRIBUTE_READ_ONLY;
  value.assign(p, n);
  return CKR_OK;
}

bool PKCS11SecretKey::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  // The table has no entry for the value itself: the derived classes add it, because its write
  // rule and its image format differ between them.
  const PKCS11Field fields[] = {
      {CKA_SENSITIVE, F::Flag, &sensitive, F::Own},
      {CKA_ENCRYPT, F::Flag, &encrypt, F::Free},
      {CKA_DECRYPT, F::Flag, &decrypt, F::Free},
      {CKA_SIGN, F::Flag, &sign, F::Free},
      {CKA_VERIFY, F::Flag, &verify, F::Free},
      {CKA_WRAP, F::Flag, &wrap, F::Free},
      {CKA_UNWRAP, F::Flag, &unwrap, F::Free},
      {CKA_EXTRACTABLE, F::Flag, &extractable, F::Own},
      {CKA_ALWAYS_SENSITIVE, F::Flag, &alwaysSensitive, F::Refused},
      {CKA_NEVER_EXTRACTABLE, F::Flag, &neverExtractable, F::Refused},
  };
  return pick(fields, t, f) || PKCS11Key::field(t, f);
}

CK_RV PKCS11SecretKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_RV rv;
  switch (a.type) {
    case CKA_SENSITIVE:
      rv = takeOneWay(a, &sensitive, true);
      // While the key is being made, a sensitive flag also starts its history mark.
      // PKCS11SettleKeyFlags computes both history marks again from the final flags and the key's
      // origin.
      if (rv == CKR_OK && !locked && sensitive) alwaysSensitive = 1;
      return rv;
    case CKA_EXTRACTABLE:
      rv = takeOneWay(a, &extractable, false);
      if (rv == CKR_OK && !locked && !extractable) neverExtractable = 1;
      return rv;
  }
  return PKCS11Key::writeAttr(a);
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

bool PKCS11DESFamilyKey::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {{CKA_VALUE, F::Secret, &value, F::Own}};
  return pick(fields, t, f) || PKCS11SecretKey::field(t, f);
}

// The value is handled here and not by the generic code because its length must equal the width of
// the key type exactly.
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

CK_RV PKCS11DESFamilyKey::dumpObject(PKCS11ImageWriter& w) {
  // A key created without a value is written as zero bytes of its width.
  std::vector<unsigned char> v(width, 0);
  if (value.held && value.size() == width) v = value.v;
  // The value has no length prefix, since the width is known from the class, and the reader must
  // use the same width.
  w.raw(v.data(), width);
  return PKCS11SecretKey::dumpObject(w);
}

CK_RV PKCS11DESFamilyKey::restoreObject(PKCS11ImageReader& r) {
  std::vector<unsigned char> v(width);
  if (!r.raw(v.data(), width)) return CKR_DEVICE_ERROR;
  value.assign(v.data(), width);
  return PKCS11SecretKey::restoreObject(r);
}

bool PKCS11GenericSecretKey::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {
      {CKA_VALUE, F::Secret, &value, F::FixedOnceLocked},
      {CKA_VALUE_LEN, F::Count32, &valueLen, F::FixedOnceLocked},
  };
  return pick(fields, t, f) || PKCS11SecretKey::field(t, f);
}

CK_RV PKCS11GenericSecretKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_RV rv = PKCS11SecretKey::writeAttr(a);
  // Keeps the length in step with the value, so a template need not state it.
  if (rv == CKR_OK && a.type == CKA_VALUE) valueLen = value.size() & 0xFFFFFFFFUL;
  return rv;
}

CK_RV PKCS11GenericSecretKey::checkRequired() { return value.held ? CKR_OK : CKR_TEMPLATE_INCOMPLETE; }

CK_RV PKCS11GenericSecretKey::dumpObject(PKCS11ImageWriter& w) {
  // The false argument selects a little-endian length of four bytes here, and the reader must pass
  // the same.
  w.bytes(value, 4, false);
  return PKCS11SecretKey::dumpObject(w);
}

CK_RV PKCS11GenericSecretKey::restoreObject(PKCS11ImageReader& r) {
  if (!r.bytes(&value, 4, false)) return CKR_DEVICE_ERROR;
  // The length is not stored separately but taken again from the restored value.
  valueLen = value.size();
  return PKCS11SecretKey::restoreObject(r);
}

// Differs from the generic secret in two ways: the length is handed out as a full CK_ULONG, and
// the length prefix in the image has eight bytes.
bool PKCS11RC2SecretKey::field(CK_ATTRIBUTE_TYPE t, PKCS11Field* f) {
  const PKCS11Field fields[] = {
      {CKA_VALUE, F::Secret, &value, F::FixedOnceLocked},
      {CKA_VALUE_LEN, F::Count, &valueLen, F::FixedOnceLocked},
  };
  return pick(fields, t, f) || PKCS11SecretKey::field(t, f);
}

CK_RV PKCS11RC2SecretKey::writeAttr(const CK_ATTRIBUTE& a) {
  CK_RV rv = PKCS11SecretKey::writeAttr(a);
  if (rv == CKR_OK && a.type == CKA_VALUE) valueLen = value.size();
  return rv;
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

// The meaning of type depends on the class: a certificate type for certificates, a key type for
// keys, and ignored for data. The caller owns the new object, which is still empty, and gets null
// for a combination the token does not support.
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

// Settles the flags that depend on each other once the template has been applied. It writes
// through pointers and so bypasses the lock and the one-way rules. A sensitive key generated
// inside, with no extractable entry in its template, ends with extractable 0 and both history
// flags 1. The same key brought in from outside gets 0 for both.
void PKCS11SettleKeyFlags(PKCS11Object* o, const CK_ATTRIBUTE* tmpl, CK_ULONG count, bool madeInside) {
  CK_BBOOL *sensitive = nullptr, *extractable = nullptr, *always = nullptr, *never = nullptr;
  // Private and secret keys each have their own four flags, not shared through PKCS11Key, so both
  // types are tried. Other objects are left unchanged.
  if (auto* k = dynamic_cast<PKCS11PrivateKey*>(o)) {
    sensitive = &k->sensitive;
    extractable = &k->extractable;
    always = &k->alwaysSensitive;
    never = &k->neverExtractable;
  } else if (auto* k = dynamic_cast<PKCS11SecretKey*>(o)) {
    sensitive = &k->sensitive;
    extractable = &k->extractable;
    always = &k->alwaysSensitive;
    never = &k->neverExtractable;
  } else {
    return;
  }
  bool extractableGiven = false;
  for (CK_ULONG i = 0; i < count; ++i) extractableGiven = extractableGiven || tmpl[i].type == CKA_EXTRACTABLE;
  // A sensitive key is made non-extractable by default, but a template that names the attribute
  // keeps its choice. This comes before the history flags because the last one depends on it.
  if (*sensitive && !extractableGiven) *extractable = 0;
  *always = madeInside && *sensitive ? 1 : 0;
  *never = madeInside && !*extractable ? 1 : 0;
}

// Meant for one-byte usage flags and reads them through the attribute table. A key class without
// the flag, such as a public key asked for CKA_SIGN, gives CKR_KEY_TYPE_INCONSISTENT; a flag that
// exists but is zero gives CKR_KEY_FUNCTION_NOT_PERMITTED.
CK_RV PKCS11UseAllowed(PKCS11Object* o, CK_ATTRIBUTE_TYPE usage) {
  CK_BBOOL v = 0;
  CK_ATTRIBUTE a = {usage, &v, 1};
  const PKCS11ReadResult r = o->getAttribute(&a);
  if (r == PKCS11ReadResult::TypeInvalid) return CKR_KEY_TYPE_INCONSISTENT;
  return r == PKCS11ReadResult::Ok && v ? CKR_OK : CKR_KEY_FUNCTION_NOT_PERMITTED;
}
