// Crypto device: RSA keys, certificates and data objects on the token: created,
// listed, selected, found by identifier or label, and removed. Lookups run over
// the device's object caches, which every creation or removal made here
// refreshes; the console operations list and delete objects interactively.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "BigInteger.h"
#include "Buffer.h"
#include "Certificate.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "Extension.h"
#include "KeyInfo.h"
#include "Name.h"
#include "RSAPublicKey.h"

namespace {

// Default labels given to objects when the caller passes none. DATA_LABEL has a second role:
// hSetData compares cached labels against it when it looks for an existing object, so changing it
// also changes what counts as a duplicate.
const char* const RSA_LABEL = "RSA Key";
const char* const CERTIFICATE_LABEL = "X.509 Certificate";
const char* const DATA_LABEL = "Generic Data";
// Object identifier of rsaEncryption from PKCS#1, which marks the KeyInfo built in rsaKeyInfo as
// an RSA key.
const char* const RSA_ENCRYPTION = "1.2.840.113549.1.1.1";

// A null string counts as length 0, so a null label goes into a template as an empty attribute
// instead of reaching strlen.
CK_ULONG textLength(const char* s) { return s ? static_cast<CK_ULONG>(strlen(s)) : 0; }
// CK_ATTRIBUTE holds a non-const pointer because the same struct is used for reading and writing.
// The cast is meant for templates passed to create, generate and find calls, where the attribute
// values are input.
CK_VOID_PTR bytesOf(const void* p) { return const_cast<void*>(p); }

// Lengths are compared before any pointer is touched. Two empty values are equal even when a
// pointer is null, so an empty identifier matches an entry that has no identifier; a null pointer
// with a non-zero length matches nothing.
bool sameBytes(const unsigned char* a, CK_ULONG aLen, const unsigned char* b, unsigned int bLen) {
  if (aLen != bLen) return false;
  return bLen == 0 || (a != nullptr && b != nullptr && memcmp(a, b, bLen) == 0);
}

// Cached labels carry a length and no terminator, hence the length test followed by memcmp. For
// example, a 7-byte label "RSA Key" equals the text "RSA Key" but not "RSA", whose length is 3. A
// null text matches nothing, not even an empty label.
bool sameText(const unsigned char* label, CK_ULONG labelLen, const char* text) {
  return text != nullptr && strlen(text) == labelLen && (labelLen == 0 || memcmp(label, text, labelLen) == 0);
}

// The result is non-null even for n == 0, because at least one byte is allocated. Callers rely on
// this to tell an empty value from a missing one, and getIDs relies on it for its end marker. The
// caller frees the array with delete[].
unsigned char* copyOf(const unsigned char* p, CK_ULONG n, unsigned long* outLen) {
  unsigned char* c = new unsigned char[n ? n : 1];
  if (n) memcpy(c, p, n);
  if (outLen) *outLen = n;
  return c;
}

// The first usage byte of an X.509 KeyUsage BIT STRING (0 when none is given).
unsigned char usageByte(const unsigned char* usage, unsigned int usageLen) {
  return usage != nullptr && usageLen > 0 ? usage[0] : 0;
}

// digitalSignature, nonRepudiation, keyCertSign or cRLSign.
const unsigned char SIGNING_USAGES = 0xC6;

// Today in UTC as the 8 characters YYYYMMDD of a CK_DATE.
void today(CK_DATE* d) {
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  char text[16];
  // tm_year counts from 1900 and tm_mon from 0, so 5 March 2031 arrives as 131, 2, 5 and gives
  // "20310305". The remainders keep each field at its fixed width, which the memcpy offsets 0, 4
  // and 6 below depend on. CK_DATE fields have no terminator, so the one snprintf writes stays
  // behind in text.
  snprintf(text, sizeof text, "%04d%02d%02d", (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100, t.tm_mday % 100);
  memcpy(d->year, text, 4);
  memcpy(d->month, text + 4, 2);
  memcpy(d->day, text + 6, 2);
}

// Wraps a raw modulus and exponent in a KeyInfo that the caller must delete. Both generateRSAKey
// and readPublicKey end here, so a new key and one read back from the token have the same form.
KeyInfo* rsaKeyInfo(const unsigned char* modulus, unsigned long modulusLen, const unsigned char* exponent,
                    unsigned long exponentLen) {
  BigInteger n, e;
  n.set(modulus, static_cast<int>(modulusLen));
  e.set(exponent, static_cast<int>(exponentLen));
  RSAPublicKey key(n, e);
  KeyInfo* info = new KeyInfo;
  info->setAlgorithm(RSA_ENCRYPTION);
  info->setKey(&key);
  return info;
}

void printHex(const unsigned char* p, CK_ULONG n) {
  for (CK_ULONG i = 0; i < n; ++i) printf("%.2X", p[i]);
}

// The label has no terminator, so it is written by length; printf with a plain %s would run past
// its end.
void printLabel(const unsigned char* p, CK_ULONG n) {
  if (n) fwrite(p, 1, n, stdout);
}

}  // namespace

// ---------------------------------------------------------------- lookups

bool CryptoDevice::cachesMissing() {
  if (privateKeys != nullptr && wrapper != nullptr) return false;
  lastRV = CKR_USER_NOT_LOGGED_IN;
  return true;
}

// A zero handle ends the used part of a table, so entries must stay packed at the front; a gap
// would hide everything after it. That is also why searching for handle 0 is refused at once. Keys
// of other types are passed over even when the handle matches.
const CryptoDevice::KeyEntry* CryptoDevice::findKeyByHandle(const KeyEntry* table, CK_OBJECT_HANDLE h) const {
  if (table == nullptr || h == 0) return nullptr;
  for (unsigned i = 0; i < CACHE_SIZE && table[i].handle != 0; ++i)
    if (table[i].handle == h && table[i].keyType == CKK_RSA) return &table[i];
  return nullptr;
}

// One search with three keys, in order of precedence: a non-zero handle decides alone, otherwise a
// non-null label, otherwise the identifier. The handle search accepts any certificate type, while
// label and identifier searches see X.509 entries only. The first match wins. The result points
// into the cache, so it must not be used after a refresh.
const CryptoDevice::CertificateEntry* CryptoDevice::findCertificate(const unsigned char* id, unsigned int idLen,
                                                                    const char* label,
                                                                    CK_OBJECT_HANDLE handle) const {
  if (certificates == nullptr) return nullptr;
  for (unsigned i = 0; i < CACHE_SIZE && certificates[i].handle != 0; ++i) {
    const CertificateEntry& e = certificates[i];
    if (handle != 0) {
      if (e.handle == handle) return &e;
      // With a handle given, label and identifier must not be consulted, or an earlier entry could
      // match on an empty identifier.
      continue;
    }
    if (e.certType != CKC_X_509) continue;
    if (label != nullptr ? sameText(e.label, e.labelLen, label) : sameBytes(e.id, e.idLen, id, idLen)) return &e;
  }
  return nullptr;
}

// Same precedence as findCertificate: handle, then label, then identifier. There is no type
// filter, and the returned pointer is good only until the cache is next refreshed.
const CryptoDevice::DataEntry* CryptoDevice::findData(const unsigned char* id, unsigned int idLen, const char* label,
                                                      CK_OBJECT_HANDLE handle) const {
  if (dataObjects == nullptr) return nullptr;
  for (unsigned i = 0; i < CACHE_SIZE && dataObjects[i].handle != 0; ++i) {
    const DataEntry& e = dataObjects[i];
    if (handle != 0) {
      if (e.handle == handle) return &e;
      continue;
    }
    if (label != nullptr ? sameText(e.label, e.labelLen, label) : sameBytes(e.objectId, e.objectIdLen, id, idLen))
      return &e;
  }
  return nullptr;
}

// Asks the token instead of the caches. It needs an initialised wrapper but not the cache tables.
// At most one handle is requested, so when several objects share the class and identifier the
// caller gets one of them and no sign of the others. Zero covers both a failed search and no
// match.
CK_OBJECT_HANDLE CryptoDevice::findObjectWithId(const unsigned char* id, unsigned int idLen, CK_OBJECT_CLASS cls) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return 0;
  }
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, bytesOf(id), idLen}};
  CK_OBJECT_HANDLE h = 0;
  CK_ULONG found = 0;
  return findObjects(t, 2, &h, 1, &found) && found == 1 ? h : 0;
}

// ---------------------------------------------------------------- key selection

const CryptoDevice::KeyEntry* CryptoDevice::requireKey(const KeyEntry* e) {
  if (e == nullptr) lastRV = CKR_ARGUMENTS_BAD;
  return e;
}

// On a failed lookup *handle keeps its old value, so an unsuccessful selection by label or handle
// leaves the previous key selected.
bool CryptoDevice::selectKey(const KeyEntry* e, CK_OBJECT_HANDLE* handle) {
  if (requireKey(e) == nullptr) return false;
  *handle = e->handle;
  return true;
}

// When the caches were not filled at opening, the token is searched first and the cache serves as
// fallback. In that mode *handle is overwritten even by 0, so if both searches miss, the earlier
// selection is gone. When the caches were filled at opening, only the cache is used and a miss
// keeps the earlier selection.
bool CryptoDevice::selectKeyById(const KeyEntry* table, CK_OBJECT_CLASS cls, const unsigned char* id,
                                 unsigned int idLen, CK_OBJECT_HANDLE* handle) {
  if (!readObjectsOnOpen) {
    CK_OBJECT_HANDLE h = findObjectWithId(id, idLen, cls);
    *handle = h;
    if (h != 0) return true;
  }
  return selectKey(findKey(table, id, idLen, CKK_RSA), handle);
}

bool CryptoDevice::setPrivateKey(CK_OBJECT_HANDLE h) {
  if (cachesMissing()) return false;
  return selectKey(findKeyByHandle(privateKeys, h), &privateKeyHandle);
}

bool CryptoDevice::setPrivateKey(const char* label) {
  if (cachesMissing()) return false;
  return selectKey(findKeyByLabel(privateKeys, label, CKK_RSA), &privateKeyHandle);
}

bool CryptoDevice::setPrivateKey(const unsigned char* id, unsigned int idLen) {
  if (cachesMissing()) return false;
  return selectKeyById(privateKeys, CKO_PRIVATE_KEY, id, idLen, &privateKeyHandle);
}

bool CryptoDevice::setPublicKey(const char* label) {
  if (cachesMissing()) return false;
  return selectKey(findKeyByLabel(publicKeys, label, CKK_RSA), &publicKeyHandle);
}

bool CryptoDevice::setPublicKey(const unsigned char* id, unsigned int idLen) {
  if (cachesMissing()) return false;
  return selectKeyById(publicKeys, CKO_PUBLIC_KEY, id, idLen, &publicKeyHandle);
}

// Looks the handle up in the cache without selecting the key: privateKeyHandle stays as it was.
CK_OBJECT_HANDLE CryptoDevice::getPrivateKeyHandle(const unsigned char* id, unsigned int idLen) {
  if (cachesMissing()) return 0;
  const KeyEntry* e = requireKey(findKey(privateKeys, id, idLen, CKK_RSA));
  return e != nullptr ? e->handle : 0;
}

// ---------------------------------------------------------------- RSA keys

KeyInfo* CryptoDevice::generateRSAKey(const unsigned char* id, unsigned int idLen, const char* label,
                                      const unsigned char* exponent, unsigned int exponentLen, unsigned int bits,
                                      unsigned char token, unsigned char extractable, const unsigned char* usage,
                                      unsigned int usageLen) {
  if (cachesMissing()) return nullptr;
  if (findKey(privateKeys, id, idLen, CKK_RSA) != nullptr) {
    lastRV = CKR_ATTRIBUTE_VALUE_INVALID;
    return nullptr;
  }
  // One usage byte drives both templates in mirrored pairs: encrypt/decrypt, verify/sign and
  // wrap/unwrap. Example: 0xA0 (digitalSignature and keyEncipherment) gives 0xA0 & 0x10 = 0, so no
  // encryption; 0xA0 & 0xC6 = 0x80, so signing; and 0xA0 & 0x20 = 0x20, so wrapping. Without a
  // usage all three are off.
  unsigned char u = usageByte(usage, usageLen);
  CK_BBOOL* tokenFlag = token ? &isTrue : &isFalse;
  CK_BBOOL* encrypt = (u & 0x10) ? &isTrue : &isFalse;
  CK_BBOOL* verify = (u & SIGNING_USAGES) ? &isTrue : &isFalse;
  CK_BBOOL* wrap = (u & 0x20) ? &isTrue : &isFalse;
  CK_BBOOL* extract = extractable ? &isTrue : &isFalse;
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY, privateClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_ULONG modulusBits = bits;
  CK_DATE start;
  today(&start);
  CK_ULONG labelLen = textLength(label);
  // The attributes point at locals and at the caller's buffers, so all of these must outlive the
  // C_GenerateKeyPair call. The public half is created with CKA_PRIVATE as well, which means a
  // session has to be logged in to see it.
  CK_ATTRIBUTE publicTemplate[] = {{CKA_CLASS, &publicClass, sizeof publicClass},
                                   {CKA_KEY_TYPE, &type, sizeof type},
                                   {CKA_TOKEN, tokenFlag, sizeof(CK_BBOOL)},
                                   {CKA_LABEL, bytesOf(label), labelLen},
                                   {CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits},
                                   {CKA_PUBLIC_EXPONENT, bytesOf(exponent), exponentLen},
                                   {CKA_PRIVATE, &isTrue, sizeof(CK_BBOOL)},
                                   {CKA_ENCRYPT, encrypt, sizeof(CK_BBOOL)},
                                   {CKA_VERIFY, verify, sizeof(CK_BBOOL)},
                                   {CKA_WRAP, wrap, sizeof(CK_BBOOL)},
                                   {CKA_MODIFIABLE, &isTrue, sizeof(CK_BBOOL)},
                                   {CKA_ID, bytesOf(id), idLen}};
  // CKA_SENSITIVE is set whatever the extractable argument says: an extractable key can leave the
  // token wrapped, but its private values cannot be read in the clear.
  CK_ATTRIBUTE privateTemplate[] = {{CKA_CLASS, &privateClass, sizeof privateClass},
                                    {CKA_KEY_TYPE, &type, sizeof type},
                                    {CKA_TOKEN, tokenFlag, sizeof(CK_BBOOL)},
                                    {CKA_LABEL, bytesOf(label), labelLen},
                                    {CKA_PRIVATE, &isTrue, sizeof(CK_BBOOL)},
                                    {CKA_DECRYPT, encrypt, sizeof(CK_BBOOL)},
                                    {CKA_SIGN, verify, sizeof(CK_BBOOL)},
                                    {CKA_UNWRAP, wrap, sizeof(CK_BBOOL)},
                                    {CKA_EXTRACTABLE, extract, sizeof(CK_BBOOL)},
                                    {CKA_SENSITIVE, &isTrue, sizeof(CK_BBOOL)},
                                    {CKA_MODIFIABLE, &isTrue, sizeof(CK_BBOOL)},
                                    {CKA_ID, bytesOf(id), idLen},
                                    {CKA_START_DATE, &start, sizeof start}};
  clearMechanism(keyGenMechanism);
  keyGenMechanism.mechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;
  CK_OBJECT_HANDLE publicHandle = 0, privateHandle = 0;
  // The counts 12 and 13 are the numbers of rows in the two templates and must be changed together
  // with them.
  lastRV = wrapper->C_GenerateKeyPair(sessionHandle, &keyGenMechanism, publicTemplate, 12, privateTemplate, 13,
                                      &publicHandle, &privateHandle);
  if (lastRV != CKR_OK) return nullptr;
  publicKeyHandle = publicHandle;
  privateKeyHandle = privateHandle;

  // PKCS#11 attributes are read in two passes: a null pValue makes the token report the length,
  // then the same call with a buffer fetches the bytes. A length of CK_UNAVAILABLE_INFORMATION is
  // a marker and must not reach the allocation below.
  CK_ATTRIBUTE m = {CKA_MODULUS, nullptr, 0};
  lastRV = wrapper->C_GetAttributeValue(sessionHandle, publicHandle, &m, 1);
  if (lastRV != CKR_OK || m.ulValueLen == CK_UNAVAILABLE_INFORMATION || m.ulValueLen == 0) {
    if (lastRV == CKR_OK) lastRV = CKR_ATTRIBUTE_TYPE_INVALID;
    return nullptr;
  }
  unsigned char* modulus = new unsigned char[m.ulValueLen];
  m.pValue = modulus;
  lastRV = wrapper->C_GetAttributeValue(sessionHandle, publicHandle, &m, 1);
  if (lastRV != CKR_OK) {
    delete[] modulus;
    return nullptr;
  }
  KeyInfo* info = rsaKeyInfo(modulus, m.ulValueLen, exponent, exponentLen);
  delete[] modulus;
  updateObjectLists();
  // The caches' refresh may have reset lastRV; the pair itself was made.
  privateKeyHandle = privateHandle;
  publicKeyHandle = publicHandle;
  return info;
}

KeyInfo* CryptoDevice::generateRSAKey(const unsigned char* id, unsigned int idLen, const unsigned char* exponent,
                                      unsigned int exponentLen, unsigned int bits, unsigned char token,
                                      unsigned char extractable, const unsigned char* usage, unsigned int usageLen) {
  return generateRSAKey(id, idLen, RSA_LABEL, exponent, exponentLen, bits, token, extractable, usage, usageLen);
}

KeyInfo* CryptoDevice::generateRSAKey(const unsigned char* id, unsigned int idLen, unsigned int bits,
                                      unsigned char token, unsigned char extractable, const unsigned char* usage,
                                      unsigned int usageLen) {
  // The bytes are big-endian: 0x00010001 is 65537, the usual RSA public exponent, here with a
  // leading zero byte.
  static const unsigned char F4[] = {0x00, 0x01, 0x00, 0x01};
  return generateRSAKey(id, idLen, RSA_LABEL, F4, 4, bits, token, extractable, usage, usageLen);
}

// Same generation, but the caller gets the private key's handle. The KeyInfo serves only as a
// success flag and is deleted; the handle is the selection that generateRSAKey leaves behind.
CK_OBJECT_HANDLE CryptoDevice::hGenerateRSAKey(const unsigned char* id, unsigned int idLen, unsigned int bits,
                                               unsigned char token, unsigned char extractable,
                                               const unsigned char* usage, unsigned int usageLen) {
  KeyInfo* info = generateRSAKey(id, idLen, bits, token, extractable, usage, usageLen);
  if (info == nullptr) return 0;
  delete info;
  return privateKeyHandle;
}

// Stores an RSA public key taken from a KeyInfo and selects it. An identifier that already belongs
// to a cached RSA private key is refused, and so is a KeyInfo that is null or holds another kind
// of key.
bool CryptoDevice::loadPublicKey(const unsigned char* id, unsigned int idLen, const char* label, const KeyInfo* key,
                                 unsigned char token) {
  if (cachesMissing()) return false;
  if (findKey(privateKeys, id, idLen, CKK_RSA) != nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return false;
  }
  // getKey hands over an object that must be deleted here on both paths. The cast gives null for a
  // missing key as well as for a non-RSA one, so a single test covers both, and deleting a null k
  // does no harm.
  Key* k = key != nullptr ? key->getKey() : nullptr;
  RSAPublicKey* rsa = dynamic_cast<RSAPublicKey*>(k);
  if (rsa == nullptr) {
    delete k;
    lastRV = CKR_ARGUMENTS_BAD;
    return false;
  }
  unsigned char *modulus = nullptr, *exponent = nullptr;
  unsigned long modulusLen = 0, exponentLen = 0;
  // toBinary allocates both arrays. They have to stay alive until C_CreateObject returns, because
  // the template points at them; the key object itself is no longer needed once they are filled.
  rsa->getModulus().toBinary(&modulus, &modulusLen);
  rsa->getExp().toBinary(&exponent, &exponentLen);
  delete rsa;
  CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_KEY_TYPE, &type, sizeof type},
                      {CKA_TOKEN, token ? &isTrue : &isFalse, sizeof(CK_BBOOL)},
                      {CKA_PUBLIC_EXPONENT, exponent, exponentLen},
                      {CKA_MODULUS, modulus, modulusLen},
                      {CKA_PRIVATE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_ENCRYPT, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_VERIFY, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_MODIFIABLE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_LABEL, bytesOf(label), textLength(label)},
                      {CKA_ID, bytesOf(id), idLen}};
  CK_OBJECT_HANDLE h = 0;
  lastRV = wrapper->C_CreateObject(sessionHandle, t, 11, &h);
  delete[] modulus;
  delete[] exponent;
  if (lastRV != CKR_OK) return false;
  publicKeyHandle = h;
  updateObjectLists();
  // Set again because refreshing the lists can change lastRV, while the result to report is that
  // of the creation.
  lastRV = CKR_OK;
  return true;
}

bool CryptoDevice::loadPublicKey(const unsigned char* id, unsigned int idLen, const KeyInfo* key,
                                 unsigned char token) {
  return loadPublicKey(id, idLen, RSA_LABEL, key, token);
}

// Picks a fixed one-byte identifier: 01 for a token object, 02 for a session object. A private key
// already cached under that identifier makes the call fail.
bool CryptoDevice::loadPublicKey(const KeyInfo* key, unsigned char token) {
  const unsigned char id[1] = {static_cast<unsigned char>(token ? 0x01 : 0x02)};
  return loadPublicKey(id, 1, RSA_LABEL, key, token);
}

// Reads modulus and exponent in the same two passes as generateRSAKey, with both attributes in one
// call. It uses wrapper unchecked, so callers must have passed cachesMissing first. The result is
// a new KeyInfo, or null with the cause in lastRV.
KeyInfo* CryptoDevice::readPublicKey(CK_OBJECT_HANDLE h) {
  CK_ATTRIBUTE q[] = {{CKA_MODULUS, nullptr, 0}, {CKA_PUBLIC_EXPONENT, nullptr, 0}};
  lastRV = wrapper->C_GetAttributeValue(sessionHandle, h, q, 2);
  if (lastRV != CKR_OK) return nullptr;
  if (q[0].ulValueLen == CK_UNAVAILABLE_INFORMATION || q[1].ulValueLen == CK_UNAVAILABLE_INFORMATION) {
    lastRV = CKR_ATTRIBUTE_TYPE_INVALID;
    return nullptr;
  }
  // A reported length of 0 still gets a one-byte buffer, because a null pValue in the second call
  // would mean another length query.
  unsigned char* modulus = new unsigned char[q[0].ulValueLen ? q[0].ulValueLen : 1];
  unsigned char* exponent = new unsigned char[q[1].ulValueLen ? q[1].ulValueLen : 1];
  q[0].pValue = modulus;
  q[1].pValue = exponent;
  lastRV = wrapper->C_GetAttributeValue(sessionHandle, h, q, 2);
  KeyInfo* info = lastRV == CKR_OK ? rsaKeyInfo(modulus, q[0].ulValueLen, exponent, q[1].ulValueLen) : nullptr;
  delete[] modulus;
  delete[] exponent;
  return info;
}

// Unlike selectKeyById, there is no fallback: if the caches were not filled at opening, the
// token's answer is final even when the cache holds a matching entry. Otherwise the cached handle
// is used. The selected public key does not change.
KeyInfo* CryptoDevice::getPublicKey(const unsigned char* id, unsigned int idLen) {
  if (cachesMissing()) return nullptr;
  CK_OBJECT_HANDLE h = 0;
  const KeyEntry* e = findKey(publicKeys, id, idLen, CKK_RSA);
  if (!readObjectsOnOpen) {
    // The caches may be stale: the token is asked for the object itself.
    h = findObjectWithId(id, idLen, CKO_PUBLIC_KEY);
    if (h == 0) return nullptr;
  } else if (e != nullptr) {
    h = e->handle;
  }
  if (h == 0) {
    lastRV = CKR_ARGUMENTS_BAD;
    return nullptr;
  }
  return readPublicKey(h);
}

KeyInfo* CryptoDevice::getPublicKey(const char* label) {
  if (cachesMissing()) return nullptr;
  const KeyEntry* e = requireKey(findKeyByLabel(publicKeys, label, CKK_RSA));
  return e != nullptr ? readPublicKey(e->handle) : nullptr;
}

// Common end of the key removals. The handle is copied out first because e points into a cache
// that the destruction refreshes. A selection naming this key is cleared beforehand, and it stays
// cleared if the token then refuses to destroy the object.
bool CryptoDevice::destroyKey(const KeyEntry* e) {
  if (requireKey(e) == nullptr) return false;
  CK_OBJECT_HANDLE h = e->handle;
  if (privateKeyHandle == h) privateKeyHandle = 0;
  if (publicKeyHandle == h) publicKeyHandle = 0;
  return C_DestroyObject(h) == CKR_OK;
}

bool CryptoDevice::removePublicKey(const unsigned char* id, unsigned int idLen) {
  if (cachesMissing()) return false;
  return destroyKey(findKey(publicKeys, id, idLen, CKK_RSA));
}

bool CryptoDevice::removePublicKey(const char* label) {
  if (cachesMissing()) return false;
  return destroyKey(findKeyByLabel(publicKeys, label, CKK_RSA));
}

// Removes the public key with the same identifier first, then the private key. The result of the
// first step is ignored, so a private key without a public half can still be removed. The handle
// is saved because the entry e may be gone after the first removal.
bool CryptoDevice::removePrivateKey(const unsigned char* id, unsigned int idLen) {
  if (cachesMissing()) return false;
  const KeyEntry* e = requireKey(findKey(privateKeys, id, idLen, CKK_RSA));
  if (e == nullptr) return false;
  CK_OBJECT_HANDLE h = e->handle;
  removePublicKey(id, idLen);
  // The caches were refreshed: the private key is found again by its handle.
  return destroyKey(findKeyByHandle(privateKeys, h));
}

bool CryptoDevice::removePrivateKey(const char* label) {
  if (cachesMissing()) return false;
  const KeyEntry* e = requireKey(findKeyByLabel(privateKeys, label, CKK_RSA));
  if (e == nullptr) return false;
  CK_OBJECT_HANDLE h = e->handle;
  unsigned int idLen = static_cast<unsigned int>(e->idLen);
  // The identifier is copied because removePublicKey refreshes the caches, and e->id belongs to
  // one of them. copyOf returns a buffer even for an empty identifier, so the delete[] below fits
  // every case.
  unsigned char* id = copyOf(e->id, e->idLen, nullptr);
  removePublicKey(id, idLen);
  delete[] id;
  return destroyKey(findKeyByHandle(privateKeys, h));
}

// Lists the identifiers of certificates whose KeyUsage shares a bit with usageMask and whose
// private and public keys are both cached under the same identifier. Certificates that do not
// decode or have no KeyUsage are passed over, and a mask of 0 selects nothing. Each match adds an
// item, so an identifier shared by two certificates appears twice. The caller frees the list with
// releaseIDs.
CryptoDevice::IdItem* CryptoDevice::getIDs(int usageMask) {
  if (cachesMissing()) return nullptr;
  const unsigned int ROOM = 128;
  // The trailing () zeroes the array. The extra element keeps its null id and so ends the list
  // even when all 128 places are filled; further matches are dropped.
  IdItem* items = new IdItem[ROOM + 1]();
  unsigned int count = 0;
  for (unsigned i = 0; i < CACHE_SIZE && certificates[i].handle != 0 && count < ROOM; ++i) {
    const CertificateEntry& c = certificates[i];
    Buffer b;
    b.fromByteArray(c.value, static_cast<unsigned int>(c.valueLen));
    Certificate cert;
    if (!cert.unwrapASN1(&b)) continue;
    const ExtensionList* exts = cert._getCertInfo() ? cert._getCertInfo()->_getExtensions() : nullptr;
    const Extension* ku = exts ? exts->_findExtension("2.5.29.15") : nullptr;
    unsigned long usage = 0;
    if (ku != nullptr && ku->_getExtnValue() != nullptr) {
      Buffer v;
      v.fromByteArray(ku->_getExtnValue(), ku->getVlen());
      unsigned char* bits = nullptr;
      unsigned int n = 0;
      unsigned char unused = 0;
      if (v.readASN1BitString(&bits, &n, &unused))
        for (unsigned int k = 0; k < n && k < sizeof usage; ++k) usage |= static_cast<unsigned long>(bits[k]) << (8 * k);
      delete[] bits;
    }
    if (static_cast<int>(usage & static_cast<unsigned long>(static_cast<unsigned int>(usageMask))) <= 0) continue;
    bool privateKey = false, publicKey = false;
    for (unsigned k = 0; k < CACHE_SIZE && privateKeys[k].handle != 0; ++k)
      if (sameBytes(privateKeys[k].id, privateKeys[k].idLen, c.id, static_cast<unsigned int>(c.idLen)))
        privateKey = true;
    for (unsigned k = 0; k < CACHE_SIZE && publicKeys[k].handle != 0; ++k)
      if (sameBytes(publicKeys[k].id, publicKeys[k].idLen, c.id, static_cast<unsigned int>(c.idLen))) publicKey = true;
    if (!privateKey || !publicKey) continue;
    unsigned long n = 0;
    // copyOf never returns null, so an empty identifier is still an item and is not mistaken for
    // the end of the list.
    items[count].id = copyOf(c.id, c.idLen, &n);
    items[count].idLen = static_cast<unsigned int>(n);
    ++count;
  }
  return items;
}

// Frees each identifier and then the array. It walks up to the null id that getIDs leaves at the
// end, so the list must be passed unchanged; null is accepted.
void CryptoDevice::releaseIDs(IdItem* items) {
  if (items == nullptr) return;
  for (IdItem* p = items; p->id != nullptr; ++p) delete[] p->id;
  delete[] items;
}

// ---------------------------------------------------------------- certificates

bool CryptoDevice::loadCertificate(const unsigned char* id, unsigned int idLen, const char* label,
                                   const unsigned char* der, unsigned long derLen, unsigned char token) {
  if (cachesMissing()) return false;
  if (findCertificate(id, idLen, nullptr, 0) != nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return false;
  }
  // PKCS#11 requires CKA_SUBJECT of an X.509 certificate object, and tokens
  // (SoftHSM2, the library's own) refuse the object without it: it is added
  // from the certificate when the bytes decode as one.
  unsigned long subjectLen = 0;
  unsigned char* subjectDer = subjectOf(der, derLen, &subjectLen);
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE type = CKC_X_509;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                      {CKA_LABEL, bytesOf(label), textLength(label)},
                      {CKA_ID, bytesOf(id), idLen},
                      {CKA_TOKEN, token ? &isTrue : &isFalse, sizeof(CK_BBOOL)},
                      {CKA_PRIVATE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_MODIFIABLE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_VALUE, bytesOf(der), derLen},
                      {CKA_SUBJECT, subjectDer, subjectLen}};
  CK_OBJECT_HANDLE h = 0;
  // CKA_SUBJECT is the last row, so passing 8 instead of 9 leaves it out. New attributes have to
  // go before it.
  CK_RV rv = C_CreateObject(t, subjectDer != nullptr ? 9 : 8, &h);
  delete[] subjectDer;
  // The result is kept in rv and written to lastRV last, so that the code the caller sees is that
  // of the creation.
  lastRV = rv;
  return rv == CKR_OK;
}

bool CryptoDevice::loadCertificate(const unsigned char* id, unsigned int idLen, const unsigned char* der,
                                   unsigned long derLen, unsigned char token) {
  return loadCertificate(id, idLen, CERTIFICATE_LABEL, der, derLen, token);
}

// Decodes the certificate, then encodes its subject name again into the shared workBuffer,
// overwriting the input there. Null means empty, oversized or undecodable input, and *subjectLen
// is then left untouched, which is why callers start it at 0. Otherwise the caller frees the array
// with delete[].
unsigned char* CryptoDevice::subjectOf(const unsigned char* der, unsigned long derLen, unsigned long* subjectLen) {
  // The upper bound protects the cast below: a length over 32 bits would be cut to its low part
  // and a truncated certificate decoded.
  if (der == nullptr || derLen == 0 || derLen > 0xFFFFFFFFUL) return nullptr;
  workBuffer->rewind();
  workBuffer->fromByteArray(der, static_cast<unsigned int>(derLen));
  Certificate cert;
  if (!cert.unwrapASN1(workBuffer) || cert._getCertInfo() == nullptr ||
      cert._getCertInfo()->_getSubject() == nullptr)
    return nullptr;
  const Name* subject = cert._getCertInfo()->_getSubject();
  workBuffer->rewind();
  // The room for the encoding is computed and reserved before wrapASN1 writes it.
  workBuffer->enlarge(subject->getWrapLength(workBuffer));
  subject->wrapASN1(workBuffer);
  unsigned char* out = nullptr;
  unsigned long n = 0;
  workBuffer->toByteArray(&out, &n);
  if (subjectLen) *subjectLen = n;
  return out;
}

// Like loadCertificate, but returns the handle and insists on a certificate that decodes. Decoding
// comes before the duplicate check, so bad bytes give CKR_ARGUMENTS_BAD even when the identifier
// is taken. Every exit after that point has to free subjectDer.
CK_OBJECT_HANDLE CryptoDevice::hLoadCertificate(const unsigned char* der, unsigned long derLen,
                                                const unsigned char* id, unsigned int idLen, unsigned char token) {
  if (cachesMissing()) return 0;
  unsigned long subjectLen = 0;
  unsigned char* subjectDer = subjectOf(der, derLen, &subjectLen);
  if (subjectDer == nullptr) {
    lastRV = CKR_ARGUMENTS_BAD;
    return 0;
  }
  if (findCertificate(id, idLen, nullptr, 0) != nullptr) {
    delete[] subjectDer;
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return 0;
  }
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE type = CKC_X_509;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                      {CKA_LABEL, bytesOf(CERTIFICATE_LABEL), textLength(CERTIFICATE_LABEL)},
                      {CKA_ID, bytesOf(id), idLen},
                      {CKA_TOKEN, token ? &isTrue : &isFalse, sizeof(CK_BBOOL)},
                      {CKA_SUBJECT, subjectDer, subjectLen},
                      {CKA_PRIVATE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_MODIFIABLE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_VALUE, bytesOf(der), derLen}};
  CK_OBJECT_HANDLE h = 0;
  CK_RV rv = C_CreateObject(t, 9, &h);
  delete[] subjectDer;
  lastRV = rv;
  return rv == CKR_OK ? h : 0;
}

// Returns a copy of the cached DER bytes, which the caller frees with delete[] and which stays
// usable after a cache refresh. When nothing matches, the result is null and lastRV is not
// changed.
unsigned char* CryptoDevice::getCertificate(const unsigned char* id, unsigned int idLen, unsigned long* len) {
  if (cachesMissing()) return nullptr;
  const CertificateEntry* e = findCertificate(id, idLen, nullptr, 0);
  return e != nullptr ? copyOf(e->value, e->valueLen, len) : nullptr;
}

unsigned char* CryptoDevice::getCertificate(const char* label, unsigned long* len) {
  if (cachesMissing()) return nullptr;
  // A null label would make findCertificate compare identifiers instead, and the empty identifier
  // passed here would match a certificate that has none.
  if (label == nullptr) return nullptr;
  const CertificateEntry* e = findCertificate(nullptr, 0, label, 0);
  return e != nullptr ? copyOf(e->value, e->valueLen, len) : nullptr;
}

unsigned char* CryptoDevice::getCertificate(CK_OBJECT_HANDLE h, unsigned long* len) {
  if (cachesMissing()) return nullptr;
  // Handle 0 means "no handle" to findCertificate, which would then search by empty identifier, so
  // it is stopped here.
  if (h == 0) return nullptr;
  const CertificateEntry* e = findCertificate(nullptr, 0, nullptr, h);
  return e != nullptr ? copyOf(e->value, e->valueLen, len) : nullptr;
}

// Takes ownership of der and frees it on every path; a null der, from a failed lookup, simply
// gives null. The bytes are freed before decoding, so the decode must work from what workBuffer
// holds. The caller deletes the returned certificate.
Certificate* CryptoDevice::decodeCertificate(unsigned char* der, unsigned long len) {
  if (der == nullptr) return nullptr;
  workBuffer->rewind();
  workBuffer->fromByteArray(der, static_cast<unsigned int>(len));
  delete[] der;
  Certificate* c = new Certificate;
  if (c->unwrapASN1(workBuffer)) return c;
  delete c;
  return nullptr;
}

// The raw overload finds and copies the bytes, and decodeCertificate consumes that copy. Null can
// therefore mean either no such certificate or one that does not decode.
Certificate* CryptoDevice::getCertificate(const unsigned char* id, unsigned int idLen) {
  unsigned long n = 0;
  unsigned char* der = getCertificate(id, idLen, &n);
  return decodeCertificate(der, n);
}

Certificate* CryptoDevice::getCertificate(const char* label) {
  unsigned long n = 0;
  unsigned char* der = getCertificate(label, &n);
  return decodeCertificate(der, n);
}

Certificate* CryptoDevice::getCertificate(CK_OBJECT_HANDLE h) {
  unsigned long n = 0;
  unsigned char* der = getCertificate(h, &n);
  return decodeCertificate(der, n);
}

// ---------------------------------------------------------------- data objects

bool CryptoDevice::setData(const unsigned char* id, unsigned int idLen, const char* label, const unsigned char* data,
                           unsigned long dataLen) {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return false;
  }
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_LABEL, bytesOf(label), textLength(label)},
                      {CKA_OBJECT_ID, bytesOf(id), idLen},
                      {CKA_TOKEN, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_PRIVATE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_MODIFIABLE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_VALUE, bytesOf(data), dataLen}};
  CK_OBJECT_HANDLE h = 0;
  lastRV = wrapper->C_CreateObject(sessionHandle, t, 7, &h);
  return lastRV == CKR_OK;
}

bool CryptoDevice::setData(const unsigned char* id, unsigned int idLen, const unsigned char* data,
                           unsigned long dataLen) {
  return setData(id, idLen, DATA_LABEL, data, dataLen);
}

// Creates a data object under the default label and returns its handle, or 0 on failure. The
// identifier takes part only when readDataObjectIds is on and the identifier is not empty;
// otherwise it is neither checked nor stored.
CK_OBJECT_HANDLE CryptoDevice::hSetData(const unsigned char* id, unsigned int idLen, const unsigned char* data,
                                        unsigned long dataLen, unsigned char token) {
  if (cachesMissing()) return 0;
  bool withId = readDataObjectIds && id != nullptr && idLen > 0;
  if (withId) {
    for (unsigned i = 0; i < CACHE_SIZE && dataObjects[i].handle != 0; ++i) {
      const DataEntry& e = dataObjects[i];
      // Both identifier and label must match, so an object with the same identifier under another
      // label does not block the new one.
      if (sameBytes(e.objectId, e.objectIdLen, id, idLen) && sameText(e.label, e.labelLen, DATA_LABEL)) {
        lastRV = CKR_USER_NOT_LOGGED_IN;
        return 0;
      }
    }
  }
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_LABEL, bytesOf(DATA_LABEL), textLength(DATA_LABEL)},
                      {CKA_TOKEN, token ? &isTrue : &isFalse, sizeof(CK_BBOOL)},
                      {CKA_PRIVATE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_MODIFIABLE, &isTrue, sizeof(CK_BBOOL)},
                      {CKA_VALUE, bytesOf(data), dataLen},
                      {CKA_OBJECT_ID, bytesOf(id), idLen}};
  CK_OBJECT_HANDLE h = 0;
  // CKA_OBJECT_ID is the last row so that a count of 6 leaves it out; keep it last when adding
  // attributes.
  CK_RV rv = C_CreateObject(t, withId ? 7 : 6, &h);
  lastRV = rv;
  return rv == CKR_OK ? h : 0;
}

// Works like the certificate getters: a copy from the cache that the caller frees with delete[],
// or null when nothing matches. An object with an empty value still gives a non-null pointer, with
// *len set to 0.
unsigned char* CryptoDevice::getData(const unsigned char* id, unsigned int idLen, unsigned long* len) {
  if (cachesMissing()) return nullptr;
  const DataEntry* e = findData(id, idLen, nullptr, 0);
  return e != nullptr ? copyOf(e->value, e->valueLen, len) : nullptr;
}

unsigned char* CryptoDevice::getData(const char* label, unsigned long* len) {
  if (cachesMissing()) return nullptr;
  // As with certificates, a null label would turn into a search for an empty identifier.
  if (label == nullptr) return nullptr;
  const DataEntry* e = findData(nullptr, 0, label, 0);
  return e != nullptr ? copyOf(e->value, e->valueLen, len) : nullptr;
}

unsigned char* CryptoDevice::getData(CK_OBJECT_HANDLE h, unsigned long* len) {
  if (cachesMissing()) return nullptr;
  if (h == 0) return nullptr;
  const DataEntry* e = findData(nullptr, 0, nullptr, h);
  return e != nullptr ? copyOf(e->value, e->valueLen, len) : nullptr;
}

bool CryptoDevice::replaceData(const DataEntry* found, const unsigned char* data, unsigned long dataLen) {
  if (found == nullptr) return false;
  // Only the cached value changes; the token object keeps its own.
  DataEntry* e = const_cast<DataEntry*>(found);
  // The copy is made before the old value is freed, so data may point into the value being
  // replaced. Null data is stored as an empty value whatever dataLen says.
  unsigned char* copy = copyOf(data, data ? dataLen : 0, nullptr);
  delete[] e->value;
  e->value = copy;
  e->valueLen = data ? dataLen : 0;
  return true;
}

bool CryptoDevice::updateData(const unsigned char* id, unsigned int idLen, const unsigned char* data,
                              unsigned long dataLen) {
  if (cachesMissing()) return false;
  return replaceData(findData(id, idLen, nullptr, 0), data, dataLen);
}

// Handle 0 is refused for the same reason as in getData: the search would fall back to an empty
// identifier and could change an unrelated entry.
bool CryptoDevice::updateData(CK_OBJECT_HANDLE h, const unsigned char* data, unsigned long dataLen) {
  if (cachesMissing()) return false;
  if (h == 0) return false;
  return replaceData(findData(nullptr, 0, nullptr, h), data, dataLen);
}

// ---------------------------------------------------------------- console

namespace {

// Entries in use in a cache (they come first; a zero handle ends them).
template <typename Entry>
unsigned countOf(const Entry* t) {
  unsigned n = 0;
  while (t != nullptr && n < CryptoDevice::CACHE_SIZE && t[n].handle != 0) ++n;
  return n;
}

// Closes the quotation mark that the caller's format string opened just before the label, then
// prints the identifier in hex on its own line.
void entryTail(const unsigned char* label, CK_ULONG labelLen, const unsigned char* id, CK_ULONG idLen) {
  printLabel(label, labelLen);
  printf("\"\n\t");
  printHex(id, idLen);
  printf("\n");
}

}  // namespace

// The number shown is the index plus first: list passes 0, while removeInteractively passes 1
// because 0 ends its dialogue. The key size is left out for secret keys or when bits is false.
// getKeyType returns an allocated string that is freed after each line; null prints as an empty
// name.
void CryptoDevice::printKeys(const KeyEntry* t, int first, bool bits, bool secret) const {
  for (unsigned i = 0; i < countOf(t); ++i) {
    char* type = getKeyType(t[i].keyType);
    const char* name = type ? type : "";
    int n = static_cast<int>(i) + first;
    if (secret || !bits) {
      printf(t[i].certified ? "%d:\t%s Certified Key\n\t\"" : "%d:\t%s Key\n\t\"", n, name);
    } else {
      printf(t[i].certified ? "%d:\t%s Certified Key %d bits\n\t\"" : "%d:\t%s Key %d bits\n\t\"", n, name,
             static_cast<int>(t[i].modulusBits));
    }
    delete[] type;
    entryTail(t[i].label, t[i].labelLen, t[i].id, t[i].idLen);
  }
}

void CryptoDevice::printCertificates(int first) const {
  for (unsigned i = 0; i < countOf(certificates); ++i) {
    // The type name comes from the wrapper, so without one the entry is still printed with an
    // empty type. The string is allocated and freed here.
    char* type = wrapper != nullptr ? wrapper->getCertType(certificates[i].certType) : nullptr;
    printf("%d:\t%s Certificate\n\t\"", static_cast<int>(i) + first, type ? type : "");
    delete[] type;
    entryTail(certificates[i].label, certificates[i].labelLen, certificates[i].id, certificates[i].idLen);
  }
}

void CryptoDevice::printData(int first) const {
  for (unsigned i = 0; i < countOf(dataObjects); ++i) {
    printf("%d:\t\"", static_cast<int>(i) + first);
    entryTail(dataObjects[i].label, dataObjects[i].labelLen, dataObjects[i].objectId, dataObjects[i].objectIdLen);
  }
}

// Prints the used entries of each cache and skips empty groups, so it shows the caches as they
// stand without asking the token.
void CryptoDevice::list() {
  if (countOf(privateKeys)) {
    printf("\nPrivate Keys\n");
    printKeys(privateKeys, 0, true, false);
  }
  if (countOf(publicKeys)) {
    printf("\nPublic Keys\n");
    printKeys(publicKeys, 0, true, false);
  }
  if (countOf(secretKeys)) {
    printf("\nSecret Keys\n");
    printKeys(secretKeys, 0, false, true);
  }
  if (countOf(certificates)) {
    printf("\nCertificates\n");
    printCertificates(0);
  }
  if (countOf(dataObjects)) {
    printf("\nData\n");
    printData(0);
  }
  fflush(stdout);
}

// Asks for the number of an entry to destroy until 0 (or no number) is given.
// A number outside the listed range is asked again.
void CryptoDevice::removeInteractively(int which) {
  const char* headings[] = {"\nRemoving Private Keys\n", "\nRemoving Public Keys\n", "\nRemoving Secret Keys\n",
                            "\nRemoving Certificates\n", "\nRemoving Data Items\n"};
  for (;;) {
    // Counted anew on every round, because destroying an object refreshes the caches and shifts
    // the numbers. When the last entry is gone the loop ends by itself.
    unsigned count = which == 0   ? countOf(privateKeys)
                     : which == 1 ? countOf(publicKeys)
                     : which == 2 ? countOf(secretKeys)
                     : which == 3 ? countOf(certificates)
                                  : countOf(dataObjects);
    if (count == 0) return;
    printf("%s", headings[which]);
    if (which == 0) printKeys(privateKeys, 1, false, false);
    if (which == 1) printKeys(publicKeys, 1, false, false);
    if (which == 2) printKeys(secretKeys, 1, false, true);
    if (which == 3) printCertificates(1);
    if (which == 4) printData(1);
    printf("\nWhich one? ");
    fflush(stdout);
    int n = 0;
    // Input that is not a number also ends the dialogue: scanf would leave it unread, and asking
    // again would loop for ever.
    if (scanf("%d", &n) != 1 || n == 0) return;
    if (n < 0 || static_cast<unsigned>(n) > count) continue;
    // The numbers shown start at 1: with three entries, 2 picks index 1, while 4 was sent back
    // above. The handle is read now because the tables change during the destruction.
    CK_OBJECT_HANDLE h = which == 0   ? privateKeys[n - 1].handle
                         : which == 1 ? publicKeys[n - 1].handle
                         : which == 2 ? secretKeys[n - 1].handle
                         : which == 3 ? certificates[n - 1].handle
                                      : dataObjects[n - 1].handle;
    if (privateKeyHandle == h) privateKeyHandle = 0;
    if (publicKeyHandle == h) publicKeyHandle = 0;
    // A refused destruction normally leads to another question. The loop gives up only if the
    // caches have gone as well, since nothing is left to choose from.
    if (C_DestroyObject(h) != CKR_OK && privateKeys == nullptr) return;
  }
}

void CryptoDevice::removePrivateKeys() { removeInteractively(0); }
void CryptoDevice::removePublicKeys() { removeInteractively(1); }
void CryptoDevice::removeSecretKeys() { removeInteractively(2); }
void CryptoDevice::removeCertificates() { removeInteractively(3); }
void CryptoDevice::removeDatas() { removeInteractively(4); }

// Destroys token objects of the listed classes without asking. It searches the token directly, so
// the caches need not be filled. Each round handles at most CACHE_SIZE objects of one class, and a
// failed search stops the whole run, leaving the later classes untouched.
void CryptoDevice::clean() {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return;
  }
  const CK_OBJECT_CLASS classes[] = {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE, CKO_SECRET_KEY};
  for (CK_OBJECT_CLASS cls : classes) {
    // CKA_TOKEN limits the search to stored objects, so session objects are left alone. The
    // template points at cls, the loop's own copy, which lives as long as the search needs it.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &isTrue, sizeof(CK_BBOOL)}};
    lastRV = wrapper->C_FindObjectsInit(sessionHandle, t, 2);
    if (lastRV != CKR_OK) return;
    CK_OBJECT_HANDLE handles[CACHE_SIZE];
    CK_ULONG found = 0;
    CK_RV rv = wrapper->C_FindObjects(sessionHandle, handles, CACHE_SIZE, &found);
    // A failed C_FindObjectsFinal does not stop the clean-up of what was found.
    lastRV = wrapper->C_FindObjectsFinal(sessionHandle);
    if (rv != CKR_OK) {
      lastRV = rv;
      return;
    }
    if (found > CACHE_SIZE) found = CACHE_SIZE;
    // Results are not checked, so one object that cannot be destroyed does not keep the others
    // from being removed.
    for (CK_ULONG i = 0; i < found; ++i) wrapper->C_DestroyObject(sessionHandle, handles[i]);
  }
}
