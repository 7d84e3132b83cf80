// Crypto device: construction and vendor quirks, the token session, the object
// caches, error bookkeeping, information getters, pass-through and random numbers.
#include "CryptoDevice.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "Buffer.h"
#include "CryptoDeviceCalls.h"
#include "CryptoKi.h"
#include "X500Time.h"

unsigned char CryptoDevice::zeros[512];
// A PKCS#11 attribute holds a pointer to its value, so the two truth values need variables with an
// address.
CK_BBOOL CryptoDevice::isTrue = CK_TRUE;
CK_BBOOL CryptoDevice::isFalse = CK_FALSE;

namespace {

// True when the blank-padded field of n bytes contains text.
bool fieldContains(const CK_UTF8CHAR* field, size_t n, const char* text) {
  size_t t = strlen(text);
  // The field has no terminating zero, so string functions cannot search it. Writing the bound as
  // i + t <= n avoids an unsigned wrap when the text is longer than the field; for 3 letters in 32
  // bytes the last start is 29.
  for (size_t i = 0; i + t <= n; ++i)
    if (memcmp(field + i, text, t) == 0) return true;
  return false;
}

// A length the token gave back for an attribute it could not deliver.
bool unavailable(CK_ULONG len) { return len == CK_UNAVAILABLE_INFORMATION; }

// Zero-filled and at least one byte long, so an empty attribute still has a valid pointer. Freed
// with delete[].
unsigned char* allocateBytes(CK_ULONG len) { return new unsigned char[len ? len : 1](); }

// The error of a slot index: CKR_OK when the library is loaded and has that slot.
CK_RV slotError(const CryptoKi* ki, long index, CK_ULONG slotCount) {
  // A missing library is reported before a bad index. Callers with an unsigned index pass it
  // through long; where long has 32 bits a huge value turns negative and is refused all the same.
  if (ki == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return index < 0 || static_cast<CK_ULONG>(index) >= slotCount ? CKR_SLOT_ID_INVALID : CKR_OK;
}

// An information block (new) filled by call(info), or null when the call fails;
// rv keeps its result.
template <typename Info, typename Call>
Info* fetchInfo(CK_RV& rv, Call call) {
  // The caller owns the block and frees it with delete. Callers here pass lastRV as rv, so a null
  // result leaves its reason there.
  Info* info = new Info;
  rv = call(info);
  if (rv == CKR_OK) return info;
  delete info;
  return nullptr;
}

}  // namespace

// The wrapper is borrowed: it is never deleted here, yet the destructor still calls it, so it must
// outlive the device. When it is null, or the slot list or library information cannot be read,
// construction ends early without any vendor setting.
CryptoDevice::CryptoDevice(CryptoKi* ki) {
  memset(&libraryInfo, 0, sizeof libraryInfo);
  memset(&pbeParams, 0, sizeof pbeParams);
  memset(&rc2Params, 0, sizeof rc2Params);
  memset(&digestMechanism, 0, sizeof digestMechanism);
  memset(&cipherMechanism, 0, sizeof cipherMechanism);
  memset(&cryptoMechanism, 0, sizeof cryptoMechanism);
  memset(&signMechanism, 0, sizeof signMechanism);
  memset(&keyGenMechanism, 0, sizeof keyGenMechanism);
  workBuffer = new Buffer(4096);
  memset(zeros, 0, sizeof zeros);
  wrapper = ki;
  if (wrapper == nullptr) return;

  CK_ULONG count = 0;
  // CK_FALSE lists slots without a token too, so a slot index in this class counts empty slots as
  // well. The index is a position in this list, not the slot ID the library uses.
  slots = devicecalls::twoCallOutput<CK_SLOT_ID>(lastRV, &count, [this](CK_SLOT_ID* list, CK_ULONG* n) {
    return wrapper->C_GetSlotList(CK_FALSE, list, n);
  });
  if (slots == nullptr) return;
  slotCount = count;
  lastRV = wrapper->C_GetInfo(&libraryInfo);
  if (lastRV != CKR_OK) {
    // A failed call may have written part of the structure; getLibInfo then hands out zeros
    // instead.
    memset(&libraryInfo, 0, sizeof libraryInfo);
    return;
  }

  // Settings follow from a case-sensitive name found anywhere in the manufacturer field, and the
  // first match wins. A library that matches none keeps the defaults of the members.
  const CK_UTF8CHAR* maker = libraryInfo.manufacturerID;
  const size_t n = sizeof libraryInfo.manufacturerID;
  if (fieldContains(maker, n, "Chrysalis")) {
    vendorQuirk = 1;
    // Makes openToken, initToken and changePIN replace the caller's PIN by a null pointer, which
    // in PKCS#11 means that the PIN is entered on the device itself.
    nullPinLogin = 1;
  } else if (fieldContains(maker, n, "Eracom")) {
    vendorQuirk = 3;
    sessionFlags |= CKF_RW_SESSION;
  } else if (fieldContains(maker, n, "AEP")) {
    vendorQuirk = 2;
    useDigestInfo = 1;
    // readClass then leaves the object identifier out of its queries for data objects.
    readDataObjectIds = 0;
    publicExponentMaxLen = 4;
    sessionFlags |= CKF_RW_SESSION;
  } else if (fieldContains(maker, n, "Quintaro")) {
    // The library's own token: read-write sessions, read-only for a second opener.
    vendorQuirk = 4;
    sessionFlags |= CKF_RW_SESSION;
  }
}

CryptoDevice::~CryptoDevice() {
  // A handle of 0 stands for no session throughout the class. Logging out comes before closing
  // because it needs the handle that closing makes invalid.
  if (sessionHandle != 0 && wrapper != nullptr) {
    wrapper->C_Logout(sessionHandle);
    wrapper->C_CloseSession(sessionHandle);
    sessionHandle = 0;
  }
  delete workBuffer;
  releaseCaches();
  delete[] slots;
  delete[] pbeParams.pSalt;
  clearMechanism(cipherMechanism);
}

void CryptoDevice::clearMechanism(CK_MECHANISM& m) {
  // Only the cipher mechanism owns its parameter; the others point at device
  // members or at nothing.
  if (&m == &cipherMechanism) delete[] static_cast<unsigned char*>(m.pParameter);
  m.mechanism = 0;
  m.pParameter = nullptr;
  m.ulParameterLen = 0;
}

// ---------------------------------------------------------------- caches

namespace {

// Goes through the whole table and not just up to the first empty handle, since a read that failed
// half-way leaves arrays in an entry whose handle is still 0. The table stays allocated; the
// zeroed handles mark it as empty for the lookups.
void releaseKeys(CryptoDevice::KeyEntry* t) {
  for (unsigned i = 0; i < CryptoDevice::CACHE_SIZE; ++i) {
    delete[] t[i].id;
    delete[] t[i].label;
  }
  memset(t, 0, sizeof(CryptoDevice::KeyEntry) * CryptoDevice::CACHE_SIZE);
}

// Like releaseKeys, this also frees the arrays of an entry that was only partly read.
void releaseCertificates(CryptoDevice::CertificateEntry* t) {
  for (unsigned i = 0; i < CryptoDevice::CACHE_SIZE; ++i) {
    delete[] t[i].id;
    delete[] t[i].label;
    delete[] t[i].subject;
    delete[] t[i].value;
  }
  memset(t, 0, sizeof(CryptoDevice::CertificateEntry) * CryptoDevice::CACHE_SIZE);
}

void releaseData(CryptoDevice::DataEntry* t) {
  for (unsigned i = 0; i < CryptoDevice::CACHE_SIZE; ++i) {
    delete[] t[i].label;
    delete[] t[i].value;
    delete[] t[i].objectId;
  }
  memset(t, 0, sizeof(CryptoDevice::DataEntry) * CryptoDevice::CACHE_SIZE);
}

}  // namespace

// Pointers handed out earlier by findKey and findKeyByLabel are invalid after this. The null table
// pointers matter too: updateObjectLists takes a null privateKeys as a sign that no token was
// opened.
void CryptoDevice::releaseCaches() {
  if (privateKeys) releaseKeys(privateKeys);
  if (publicKeys) releaseKeys(publicKeys);
  if (secretKeys) releaseKeys(secretKeys);
  if (certificates) releaseCertificates(certificates);
  if (dataObjects) releaseData(dataObjects);
  delete[] privateKeys;
  delete[] publicKeys;
  delete[] secretKeys;
  delete[] certificates;
  delete[] dataObjects;
  privateKeys = publicKeys = secretKeys = nullptr;
  certificates = nullptr;
  dataObjects = nullptr;
}

void CryptoDevice::allocateCaches() {
  releaseCaches();
  // The parentheses zero the entries. Without them the handles would be indeterminate, and both
  // the lookups and releaseKeys would work on garbage pointers.
  privateKeys = new KeyEntry[CACHE_SIZE]();
  publicKeys = new KeyEntry[CACHE_SIZE]();
  secretKeys = new KeyEntry[CACHE_SIZE]();
  certificates = new CertificateEntry[CACHE_SIZE]();
  dataObjects = new DataEntry[CACHE_SIZE]();
}

bool CryptoDevice::findObjects(CK_ATTRIBUTE* t, CK_ULONG count, CK_OBJECT_HANDLE* handles, CK_ULONG max,
                               CK_ULONG* found) {
  // PKCS#11 allows one search at a time in a session, so a search left open would make the next
  // C_FindObjectsInit fail. The tokens are asked once, for at most max handles; further matches
  // are not fetched.
  lastRV = wrapper->C_FindObjectsInit(sessionHandle, t, count);
  if (lastRV != CKR_OK) return false;
  CK_RV findRV = wrapper->C_FindObjects(sessionHandle, handles, max, found);
  // The search is ended even when it failed.
  lastRV = wrapper->C_FindObjectsFinal(sessionHandle);
  // The error of the search itself outranks the result of ending it, since it tells why there are
  // no handles.
  if (findRV != CKR_OK) {
    lastRV = findRV;
    return false;
  }
  return lastRV == CKR_OK;
}

// For clean-up after a failed step: the result of the destruction is dropped and lastRV still
// names the error that led here. It calls the wrapper directly, because the device's own
// C_DestroyObject would re-read the tables and overwrite lastRV.
void CryptoDevice::destroyKeepingRV(CK_OBJECT_HANDLE h) {
  CK_RV rv = lastRV;
  wrapper->C_DestroyObject(sessionHandle, h);
  lastRV = rv;
}

// Refills the table of one object class. Each object is queried first for its attribute lengths,
// then for the values into arrays of that size. The tables must be allocated, which
// updateObjectLists checks. A failed search leaves the old table as it was; a later failure
// returns false and leaves the table cleared and filled only up to the failing object.
bool CryptoDevice::readClass(CK_OBJECT_CLASS cls) {
  CK_ATTRIBUTE findTemplate[] = {{CKA_CLASS, &cls, sizeof cls}};
  CK_OBJECT_HANDLE handles[CACHE_SIZE];
  CK_ULONG found = 0;
  if (!findObjects(findTemplate, 1, handles, CACHE_SIZE, &found)) return false;
  // Keeps the loops within handles and the tables even if the library reports more objects than it
  // was asked for.
  if (found > CACHE_SIZE) found = CACHE_SIZE;

  if (cls == CKO_PRIVATE_KEY || cls == CKO_PUBLIC_KEY || cls == CKO_SECRET_KEY) {
    KeyEntry* table = cls == CKO_PRIVATE_KEY ? privateKeys : cls == CKO_PUBLIC_KEY ? publicKeys : secretKeys;
    releaseKeys(table);
    bool rsa = cls != CKO_SECRET_KEY;
    for (CK_ULONG i = 0; i < found; ++i) {
      KeyEntry& e = table[i];
      // With a null value pointer the library just writes the length of the attribute, or
      // CK_UNAVAILABLE_INFORMATION when it cannot give it out.
      CK_ATTRIBUTE q[] = {{CKA_ID, nullptr, 0}, {CKA_LABEL, nullptr, 0}, {CKA_MODULUS, nullptr, 0}};
      lastRV = wrapper->C_GetAttributeValue(sessionHandle, handles[i], q, rsa ? 3 : 2);
      if (lastRV != CKR_OK || unavailable(q[0].ulValueLen) || unavailable(q[1].ulValueLen)) return false;
      // Counted in whole bytes: a modulus of 128 bytes gives 1024. When the token withholds the
      // length, the field keeps the 0 from releaseKeys.
      if (rsa && !unavailable(q[2].ulValueLen)) e.modulusBits = static_cast<unsigned int>(8 * q[2].ulValueLen);
      e.idLen = q[0].ulValueLen;
      e.labelLen = q[1].ulValueLen;
      // An entry without an id keeps a null pointer and length 0, a case findKey handles without
      // touching e.id. The label is allocated even when empty.
      if (e.idLen) e.id = allocateBytes(e.idLen);
      e.label = allocateBytes(e.labelLen);
      CK_ATTRIBUTE v[] = {{CKA_ID, e.id, e.idLen},
                          {CKA_LABEL, e.label, e.labelLen},
                          {CKA_KEY_TYPE, &e.keyType, sizeof e.keyType}};
      lastRV = wrapper->C_GetAttributeValue(sessionHandle, handles[i], v, 3);
      if (lastRV != CKR_OK) return false;
      // Set last, since a non-zero handle is what makes an entry count for the lookups. They stop
      // at the first 0, so entries are filled in order without gaps.
      e.handle = handles[i];
    }
    if (cls == CKO_PRIVATE_KEY) {
      for (CK_ULONG i = 0; i < found; ++i) {
        CK_DATE start, end;
        CK_ATTRIBUTE d[] = {{CKA_START_DATE, &start, sizeof start}, {CKA_END_DATE, &end, sizeof end}};
        lastRV = wrapper->C_GetAttributeValue(sessionHandle, handles[i], d, 2);
        // Validity dates are optional: a key whose dates cannot be read stays in the table with
        // both times 0.
        if (lastRV != CKR_OK) continue;
        long* times[] = {&table[i].startTime, &table[i].endTime};
        CK_DATE* dates[] = {&start, &end};
        for (int k = 0; k < 2; ++k) {
          // An unset date comes back with a length other than 8 or filled with blanks, and its
          // time then stays 0.
          if (d[k].ulValueLen != 8 || dates[k]->year[0] == ' ') continue;
          // CK_DATE is eight digits without a terminator, so it is copied into a string of nine. 1
          // March 2030 is stored as 20300301.
          char text[9];
          memcpy(text, dates[k], 8);
          text[8] = 0;
          X500Time t;
          t.setGeneralizedDate(text);
          *times[k] = t.getClockValue();
        }
      }
    }
    return true;
  }

  if (cls == CKO_CERTIFICATE) {
    releaseCertificates(certificates);
    for (CK_ULONG i = 0; i < found; ++i) {
      CertificateEntry& e = certificates[i];
      CK_ATTRIBUTE q[] = {{CKA_VALUE, nullptr, 0}, {CKA_ID, nullptr, 0}, {CKA_LABEL, nullptr, 0}};
      lastRV = wrapper->C_GetAttributeValue(sessionHandle, handles[i], q, 3);
      if (lastRV != CKR_OK || unavailable(q[0].ulValueLen) || unavailable(q[1].ulValueLen) ||
          unavailable(q[2].ulValueLen))
        return false;
      e.valueLen = q[0].ulValueLen;
      e.idLen = q[1].ulValueLen;
      e.labelLen = q[2].ulValueLen;
      e.value = allocateBytes(e.valueLen);
      // As for keys, an empty id stays a null pointer while value and label get an array in any
      // case.
      if (e.idLen) e.id = allocateBytes(e.idLen);
      e.label = allocateBytes(e.labelLen);
      CK_ATTRIBUTE v[] = {{CKA_VALUE, e.value, e.valueLen},
                          {CKA_ID, e.id, e.idLen},
                          {CKA_LABEL, e.label, e.labelLen},
                          {CKA_CERTIFICATE_TYPE, &e.certType, sizeof e.certType}};
      lastRV = wrapper->C_GetAttributeValue(sessionHandle, handles[i], v, 4);
      if (lastRV != CKR_OK) return false;
      e.handle = handles[i];
      // Needs the private-key table to be filled already. Keys with a shorter id than the
      // certificate's are passed over, which keeps memcmp inside key.id.
      for (unsigned k = 0; k < CACHE_SIZE && privateKeys[k].handle != 0; ++k) {
        KeyEntry& key = privateKeys[k];
        if (key.idLen == 0 || key.idLen < e.idLen) continue;
        if (e.idLen == 0 || memcmp(key.id, e.id, e.idLen) == 0) {
          key.certified = 1;
          break;
        }
      }
    }
    // Subjects are read in a loop of their own so that a certificate whose subject is not
    // available stays in the table, with a null subject of length 0. Asked for together with the
    // other attributes, it would fail the whole query. Once the token has given a length, however,
    // failing to deliver the value makes the method return false.
    for (CK_ULONG i = 0; i < found; ++i) {
      CertificateEntry& e = certificates[i];
      CK_ATTRIBUTE s = {CKA_SUBJECT, nullptr, 0};
      lastRV = wrapper->C_GetAttributeValue(sessionHandle, handles[i], &s, 1);
      if (lastRV != CKR_OK || unavailable(s.ulValueLen)) continue;
      e.subjectLen = s.ulValueLen;
      e.subject = allocateBytes(e.subjectLen);
      // The same attribute serves both calls: ulValueLen still holds the length from the first,
      // and now there is a buffer for it.
      s.pValue = e.subject;
      lastRV = wrapper->C_GetAttributeValue(sessionHandle, handles[i], &s, 1);
      if (lastRV != CKR_OK) return false;
    }
    return true;
  }

  // Data objects.
  releaseData(dataObjects);
  for (CK_ULONG i = 0; i < found; ++i) {
    DataEntry& e = dataObjects[i];
    // The object identifier stands last in both templates, so passing a count of 2 instead of 3
    // leaves it out.
    CK_ATTRIBUTE q[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}, {CKA_OBJECT_ID, nullptr, 0}};
    lastRV = wrapper->C_GetAttributeValue(sessionHandle, handles[i], q, readDataObjectIds ? 3 : 2);
    if (lastRV != CKR_OK || unavailable(q[0].ulValueLen) || unavailable(q[1].ulValueLen)) return false;
    e.labelLen = q[0].ulValueLen;
    e.valueLen = q[1].ulValueLen;
    // Without an identifier the length is 0 and the pointer null, and the second query then asks
    // for label and value only.
    e.objectIdLen = readDataObjectIds && !unavailable(q[2].ulValueLen) ? q[2].ulValueLen : 0;
    e.label = allocateBytes(e.labelLen);
    e.value = allocateBytes(e.valueLen);
    if (e.objectIdLen) e.objectId = allocateBytes(e.objectIdLen);
    CK_ATTRIBUTE v[] = {{CKA_LABEL, e.label, e.labelLen},
                        {CKA_VALUE, e.value, e.valueLen},
                        {CKA_OBJECT_ID, e.objectId, e.objectIdLen}};
    lastRV = wrapper->C_GetAttributeValue(sessionHandle, handles[i], v, e.objectIdLen ? 3 : 2);
    if (lastRV != CKR_OK) return false;
    e.handle = handles[i];
  }
  return true;
}

bool CryptoDevice::updateObjectLists() {
  // Tables exist only after a successful openToken, so their absence is reported as a missing
  // login.
  if (privateKeys == nullptr || wrapper == nullptr) {
    lastRV = CKR_USER_NOT_LOGGED_IN;
    return false;
  }
  // The order matters: reading private keys clears their certified marks, and reading certificates
  // sets them again, so certificates must come later. The chain stops at the first class that
  // fails, leaving its error in lastRV and the tables of the remaining classes as they were.
  return readClass(CKO_PRIVATE_KEY) && readClass(CKO_PUBLIC_KEY) && readClass(CKO_CERTIFICATE) &&
         readClass(CKO_SECRET_KEY) && readClass(CKO_DATA);
}

// Matches type, id length and id bytes, and returns the first hit in the order the token listed
// the objects. An idLen of 0 finds a key that has no id; a null id with a non-zero length finds
// nothing. The result points into the table and is valid only until the tables are next read or
// released.
const CryptoDevice::KeyEntry* CryptoDevice::findKey(const KeyEntry* table, const unsigned char* id,
                                                    unsigned int idLen, CK_KEY_TYPE type) const {
  if (table == nullptr) return nullptr;
  for (unsigned i = 0; i < CACHE_SIZE && table[i].handle != 0; ++i) {
    const KeyEntry& e = table[i];
    if (e.keyType != type || e.idLen != idLen) continue;
    if (idLen == 0 || (id != nullptr && memcmp(e.id, id, idLen) == 0)) return &e;
  }
  return nullptr;
}

const CryptoDevice::KeyEntry* CryptoDevice::findKeyByLabel(const KeyEntry* table, const char* label,
                                                           CK_KEY_TYPE type) const {
  if (table == nullptr || label == nullptr) return nullptr;
  // Labels carry no terminator, hence the comparison by length. The length test comes before
  // memcmp, so no bytes past the given text are read. The text "Sign key 2" finds an entry
  // labelled "Sign key", and the first such entry wins even if a later label fits better.
  size_t n = strlen(label);
  for (unsigned i = 0; i < CACHE_SIZE && table[i].handle != 0; ++i) {
    const KeyEntry& e = table[i];
    // The given text begins with the key's label.
    if (e.keyType == type && e.labelLen <= n && memcmp(label, e.label, e.labelLen) == 0) return &e;
  }
  return nullptr;
}

// ---------------------------------------------------------------- session

bool CryptoDevice::openToken(int slotIndex, const unsigned char* pin, unsigned int pinLen) {
  // CKR_OK is 0, so the branch is entered for errors only.
  if (CK_RV e = slotError(wrapper, slotIndex, slotCount)) {
    lastRV = e;
    return false;
  }
  // Whatever PIN the caller gave is ignored on these devices.
  if (nullPinLogin) {
    pin = nullptr;
    pinLen = 0;
  }
  CK_SLOT_ID slot = slots[slotIndex];
  lastRV = wrapper->C_OpenSession(slot, sessionFlags, nullptr, nullptr, &sessionHandle);
  // For the library's own token any failure, whatever its cause, leads to a second attempt with a
  // read-only session. CKF_SERIAL_SESSION must still be given, as PKCS#11 demands it for each
  // session.
  if (lastRV != CKR_OK && vendorQuirk == 4)
    lastRV = wrapper->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &sessionHandle);
  if (lastRV != CKR_OK) {
    // Reset because the destructor and closeToken take any non-zero handle for an open session.
    sessionHandle = 0;
    return false;
  }
  CK_TOKEN_INFO info;
  lastRV = wrapper->C_GetTokenInfo(slot, &info);
  if (lastRV != CKR_OK) return false;
  // Either flag leads to a login. A token with neither is used without one, and the PIN is then
  // ignored.
  if (info.flags & (CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED)) {
    lastRV = wrapper->C_Login(sessionHandle, CKU_USER, const_cast<CK_UTF8CHAR_PTR>(pin), pinLen);
    if (lastRV != CKR_OK) {
      // A failed login leaves no session behind, so the caller can simply try again with another
      // PIN.
      wrapper->C_CloseSession(sessionHandle);
      sessionHandle = 0;
      return false;
    }
  }
  // When objects are not read on opening, closeToken keeps the tables and they are reused here.
  // The first opening allocates empty ones, which the lookups accept and updateObjectLists can
  // fill later.
  if (!readObjectsOnOpen && privateKeys != nullptr) return true;
  allocateCaches();
  if (readObjectsOnOpen) return updateObjectLists();
  return true;
}

// Succeeds even when nothing is open, and leaves lastRV alone: the results of logging out and
// closing are dropped.
bool CryptoDevice::closeToken() {
  if (sessionHandle != 0 && wrapper != nullptr) {
    wrapper->C_Logout(sessionHandle);
    wrapper->C_CloseSession(sessionHandle);
  }
  sessionHandle = 0;
  // The counterpart of the test in openToken: tables that the next opening will not read again are
  // kept.
  if (readObjectsOnOpen) releaseCaches();
  return true;
}

bool CryptoDevice::initToken(int slotIndex, const char* label, const unsigned char* pin, unsigned int pinLen) {
  if (CK_RV e = slotError(wrapper, slotIndex, slotCount)) {
    lastRV = e;
    return false;
  }
  if (nullPinLogin) {
    pin = nullptr;
    pinLen = 0;
  }
  CK_UTF8CHAR_PTR p = const_cast<CK_UTF8CHAR_PTR>(pin);
  // PKCS#11 labels are 32 blank-padded bytes.
  CK_UTF8CHAR padded[32];
  memset(padded, ' ', sizeof padded);
  // A longer label is cut at 32 bytes and a shorter one keeps its blanks: "Office" becomes 6
  // letters and 26 blanks. No terminating zero is stored, and a null label gives blanks only.
  if (label) memcpy(padded, label, strnlen(label, sizeof padded));
  CK_SLOT_ID slot = slots[slotIndex];
  // PKCS#11 refuses to initialise a token on which the application has a session, so close the
  // token before calling this. Initialising destroys the objects on it that can be destroyed.
  lastRV = wrapper->C_InitToken(slot, p, pinLen, padded);
  if (lastRV != CKR_OK) return false;
  // The security officer can log in only in a read-write session, hence the added flag. The
  // session lasts for this method only; openToken is needed afterwards to use the token.
  lastRV = wrapper->C_OpenSession(slot, sessionFlags | CKF_RW_SESSION, nullptr, nullptr, &sessionHandle);
  if (lastRV != CKR_OK) {
    sessionHandle = 0;
    return false;
  }
  lastRV = wrapper->C_Login(sessionHandle, CKU_SO, p, pinLen);
  if (lastRV != CKR_OK) {
    wrapper->C_CloseSession(sessionHandle);
    sessionHandle = 0;
    return false;
  }
  // The user PIN starts equal to the security officer's.
  CK_RV rv = wrapper->C_InitPIN(sessionHandle, p, pinLen);
  // The answer of C_InitPIN decides the result. Those of the clean-up calls below are not stored,
  // so lastRV still shows it.
  lastRV = rv;
  wrapper->C_Logout(sessionHandle);
  wrapper->C_CloseSession(sessionHandle);
  sessionHandle = 0;
  return rv == CKR_OK;
}

bool CryptoDevice::changePIN(int slotIndex, const unsigned char* oldPin, unsigned int oldLen,
                             const unsigned char* newPin, unsigned int newLen) {
  if (CK_RV e = slotError(wrapper, slotIndex, slotCount)) {
    lastRV = e;
    return false;
  }
  if (nullPinLogin) {
    oldPin = newPin = nullptr;
    oldLen = newLen = 0;
  }
  CK_SLOT_ID slot = slots[slotIndex];
  // Changing a PIN takes a read-write session, even where sessionFlags lacks that flag. The handle
  // goes into sessionHandle, which ends up as 0, so call this while the token is closed and open
  // it afterwards.
  lastRV = wrapper->C_OpenSession(slot, sessionFlags | CKF_RW_SESSION, nullptr, nullptr, &sessionHandle);
  if (lastRV != CKR_OK) {
    sessionHandle = 0;
    return false;
  }
  lastRV = wrapper->C_Login(sessionHandle, CKU_USER, const_cast<CK_UTF8CHAR_PTR>(oldPin), oldLen);
  // Carries the outcome past the clean-up. The session is closed whether or not the login worked,
  // but logging out is needed only after a successful one.
  CK_RV rv = lastRV;
  if (rv == CKR_OK) {
    rv = wrapper->C_SetPIN(sessionHandle, const_cast<CK_UTF8CHAR_PTR>(oldPin), oldLen,
                           const_cast<CK_UTF8CHAR_PTR>(newPin), newLen);
    lastRV = rv;
    wrapper->C_Logout(sessionHandle);
  }
  wrapper->C_CloseSession(sessionHandle);
  sessionHandle = 0;
  return rv == CKR_OK;
}

// Asks the token each time instead of remembering the login, so a login lost in the meantime is
// noticed. Only the two user states count: a session of the security officer gives false. Without
// a session lastRV is not touched.
bool CryptoDevice::isLogged() {
  if (sessionHandle == 0 || wrapper == nullptr) return false;
  CK_SESSION_INFO info;
  lastRV = wrapper->C_GetSessionInfo(sessionHandle, &info);
  return lastRV == CKR_OK && (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS);
}

bool CryptoDevice::useISO9796Schema(unsigned char schema, unsigned char option) {
  // A refused schema leaves both stored bytes as they were.
  if (schema > 3) return false;
  iso9796Schema[0] = schema;
  iso9796Schema[1] = option;
  return true;
}

// ---------------------------------------------------------------- information

char* CryptoDevice::getErrorCodeString() const {
  // Room for the 16 hexadecimal digits of a 64-bit long and the terminator. The precision pads
  // short codes to 8 digits, so 0xA0 reads 000000A0. The caller frees the text with delete[].
  char* text = new char[17];
  snprintf(text, 17, "%.8lX", static_cast<unsigned long>(lastRV));
  return text;
}

char* CryptoDevice::getErrorMessage() const {
  if (wrapper == nullptr) return nullptr;
  return wrapper->getErrorMessage(lastRV);
}

CK_INFO* CryptoDevice::getLibInfo() const {
  // Copies what the constructor read, without asking the library again. The caller deletes the
  // copy.
  CK_INFO* info = new CK_INFO;
  *info = libraryInfo;
  return info;
}

CK_SLOT_INFO* CryptoDevice::getSlotInfo(unsigned int index) {
  // The index is a position in slots, and it has to be checked before slots[index] turns it into
  // the library's slot ID.
  if (CK_RV e = slotError(wrapper, index, slotCount)) {
    lastRV = e;
    return nullptr;
  }
  return fetchInfo<CK_SLOT_INFO>(lastRV, [&](CK_SLOT_INFO* info) { return wrapper->C_GetSlotInfo(slots[index], info); });
}

CK_TOKEN_INFO* CryptoDevice::getTokenInfo(unsigned int index) {
  if (CK_RV e = slotError(wrapper, index, slotCount)) {
    lastRV = e;
    return nullptr;
  }
  return fetchInfo<CK_TOKEN_INFO>(lastRV,
                                  [&](CK_TOKEN_INFO* info) { return wrapper->C_GetTokenInfo(slots[index], info); });
}

CK_MECHANISM_INFO* CryptoDevice::getMechanismInfo(unsigned int slotIndex, CK_MECHANISM_TYPE type) {
  if (CK_RV e = slotError(wrapper, slotIndex, slotCount)) {
    lastRV = e;
    return nullptr;
  }
  return fetchInfo<CK_MECHANISM_INFO>(
      lastRV, [&](CK_MECHANISM_INFO* info) { return wrapper->C_GetMechanismInfo(slots[slotIndex], type, info); });
}

CK_SESSION_INFO* CryptoDevice::getSessionInfo() {
  // There is no test for an open session: a handle of 0 is invalid in PKCS#11, so the library
  // answers with an error and the result is null.
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  return fetchInfo<CK_SESSION_INFO>(lastRV,
                                    [&](CK_SESSION_INFO* info) { return wrapper->C_GetSessionInfo(sessionHandle, info); });
}

CK_MECHANISM_TYPE* CryptoDevice::getMechanismList(unsigned int slotIndex, unsigned long* count) {
  // Unlike the other getters, a slot index out of range gives CKR_ARGUMENTS_BAD here, the same
  // code as for a null count.
  if (wrapper == nullptr || slotIndex >= slotCount || count == nullptr) {
    lastRV = wrapper == nullptr ? CKR_CRYPTOKI_NOT_INITIALIZED : CKR_ARGUMENTS_BAD;
    return nullptr;
  }
  CK_ULONG n = 0;
  CK_MECHANISM_TYPE* list = devicecalls::twoCallOutput<CK_MECHANISM_TYPE>(
      lastRV, &n, [&](CK_MECHANISM_TYPE* out, CK_ULONG* len) { return wrapper->C_GetMechanismList(slots[slotIndex], out, len); });
  // The caller's count is written on success only.
  if (list != nullptr) *count = n;
  return list;
}


// This getter and the six after it turn flags and codes into text through the wrapper. They give
// null without a library and leave lastRV alone, so a null here has no error code to go with it.
char* CryptoDevice::getSlotInfoFlags(CK_SLOT_INFO* info) const {
  return wrapper != nullptr ? wrapper->getSlotInfoFlags(info) : nullptr;
}
char* CryptoDevice::getTokenInfoFlags(CK_TOKEN_INFO* info) const {
  return wrapper != nullptr ? wrapper->getTokenInfoFlags(info) : nullptr;
}
char* CryptoDevice::getMechanismInfoFlags(CK_MECHANISM_INFO* info) const {
  return wrapper != nullptr ? wrapper->getMechanismInfoFlags(info) : nullptr;
}
char* CryptoDevice::getSessionFlags(CK_SESSION_INFO* info) const {
  return wrapper != nullptr ? wrapper->getSessionFlags(info) : nullptr;
}
char* CryptoDevice::getSessionState(CK_SESSION_INFO* info) const {
  return wrapper != nullptr ? wrapper->getSessionState(info) : nullptr;
}
char* CryptoDevice::getMechanismName(unsigned long type) const {
  return wrapper != nullptr ? wrapper->getMechanismName(type) : nullptr;
}
char* CryptoDevice::getKeyType(unsigned long type) const {
  return wrapper != nullptr ? wrapper->getKeyType(type) : nullptr;
}

// ---------------------------------------------------------------- random numbers

namespace {
// Callers run this before drawing numbers. It does not touch lastRV, which therefore reflects
// C_GenerateRandom alone. A seed is mixed into the token's generator and does not replace its
// state.
void offerSeed(CryptoKi* ki, CK_SESSION_HANDLE session) {
  time_t now = time(nullptr);
  // The library's own token refuses seeding; the result does not matter.
  ki->C_SeedRandom(session, reinterpret_cast<CK_BYTE_PTR>(&now), sizeof now);
}
}  // namespace

unsigned char* CryptoDevice::random8() {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return nullptr;
  }
  offerSeed(wrapper, sessionHandle);
  // Passes to the caller, who frees it with delete[]; on failure it is freed here and null is
  // returned.
  unsigned char* out = new unsigned char[8];
  lastRV = wrapper->C_GenerateRandom(sessionHandle, out, 8);
  if (lastRV == CKR_OK) return out;
  delete[] out;
  return nullptr;
}

// A result of 0 can be a failure or a drawn value; lastRV tells which.
unsigned int CryptoDevice::random() {
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    return 0;
  }
  offerSeed(wrapper, sessionHandle);
  unsigned char b[4];
  lastRV = wrapper->C_GenerateRandom(sessionHandle, b, 4);
  if (lastRV != CKR_OK) return 0;
  // Big-endian: the bytes 01 02 03 04 give 0x01020304. The casts come before the shifts, since a
  // first byte of 0x80 or more would overflow a signed int when shifted by 24.
  return (unsigned int)b[0] << 24 | (unsigned int)b[1] << 16 | (unsigned int)b[2] << 8 | b[3];
}

void CryptoDevice::random(unsigned char* buffer, unsigned long length) {
  // A null buffer is ignored without an error code. In the other failures the buffer is filled
  // with zeros and lastRV holds the reason, so a caller must look at lastRV before using the bytes
  // as random.
  if (buffer == nullptr) return;
  if (wrapper == nullptr) {
    lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
    memset(buffer, 0, length);
    return;
  }
  offerSeed(wrapper, sessionHandle);
  lastRV = wrapper->C_GenerateRandom(sessionHandle, buffer, length);
  if (lastRV != CKR_OK) memset(buffer, 0, length);
}

// ---------------------------------------------------------------- pass-through

// The call on the device's session; lastRV keeps its answer.
template <typename... P, typename... A>
CK_RV CryptoDevice::onSession(CK_RV (CryptoKi::*call)(CK_SESSION_HANDLE, P...), A... args) {
  // Puts the device's session handle in front of the given arguments and calls the wrapper's
  // method through a member pointer. Thus onSession(&CryptoKi::C_DigestKey, hKey) becomes
  // wrapper->C_DigestKey(sessionHandle, hKey). It suits only methods whose first parameter is the
  // session, and it does not check that a session is open: the library reports that.
  if (wrapper == nullptr) return lastRV = CKR_CRYPTOKI_NOT_INITIALIZED;
  return lastRV = (wrapper->*call)(sessionHandle, args...);
}

CK_RV CryptoDevice::C_CreateObject(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject) {
  // Kept in rv because the refresh overwrites lastRV. After this method the return value tells how
  // the creation went, while lastRV tells how re-reading the tables went.
  CK_RV rv = onSession(&CryptoKi::C_CreateObject, pTemplate, ulCount, phObject);
  if (wrapper != nullptr) updateObjectLists();
  return rv;
}

CK_RV CryptoDevice::C_CopyObject(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
  CK_RV rv = onSession(&CryptoKi::C_CopyObject, hObject, pTemplate, ulCount, phNewObject);
  // The tables are re-read even when the copy failed. Entries returned earlier by findKey become
  // invalid either way.
  if (wrapper != nullptr) updateObjectLists();
  return rv;
}

CK_RV CryptoDevice::C_DestroyObject(CK_OBJECT_HANDLE hObject) {
  CK_RV rv = onSession(&CryptoKi::C_DestroyObject, hObject);
  // Without the refresh the tables would still offer the handle of the destroyed object. If no
  // tables exist, the refresh just sets lastRV to CKR_USER_NOT_LOGGED_IN and rv is unaffected.
  if (wrapper != nullptr) updateObjectLists();
  return rv;
}

CK_RV CryptoDevice::C_GetObjectSize(CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
  return onSession(&CryptoKi::C_GetObjectSize, hObject, pulSize);
}

CK_RV CryptoDevice::C_GetAttributeValue(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return onSession(&CryptoKi::C_GetAttributeValue, hObject, pTemplate, ulCount);
}

// Does not re-read the tables, so after a change of id or label the lookups keep using the old one
// until updateObjectLists is called.
CK_RV CryptoDevice::C_SetAttributeValue(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return onSession(&CryptoKi::C_SetAttributeValue, hObject, pTemplate, ulCount);
}

// Starts a search in the same session that the device's own methods use. Until C_FindObjectsFinal
// ends it, updateObjectLists cannot start one of its own, and neither can the object calls above
// that refresh the tables.
CK_RV CryptoDevice::C_FindObjectsInit(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return onSession(&CryptoKi::C_FindObjectsInit, pTemplate, ulCount);
}

// Can be repeated to fetch a long result in portions; a count of 0 means that nothing is left.
CK_RV CryptoDevice::C_FindObjects(CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
  return onSession(&CryptoKi::C_FindObjects, phObject, ulMaxObjectCount, pulObjectCount);
}

CK_RV CryptoDevice::C_FindObjectsFinal() {
  return onSession(&CryptoKi::C_FindObjectsFinal);
}

// In contrast to offerSeed, a refusal by the token is returned and stored in lastRV.
CK_RV CryptoDevice::C_SeedRandom(CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
  return onSession(&CryptoKi::C_SeedRandom, pSeed, ulSeedLen);
}

// Neither seeds first nor clears the buffer on failure, as random does; the return value must be
// checked.
CK_RV CryptoDevice::C_GenerateRandom(CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
  return onSession(&CryptoKi::C_GenerateRandom, RandomData, ulRandomLen);
}

// Opens an encryption whose state lives in the session. It is finished either by one C_Encrypt or
// by a series of C_EncryptUpdate calls and a C_EncryptFinal.
CK_RV CryptoDevice::C_EncryptInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return onSession(&CryptoKi::C_EncryptInit, pMechanism, hKey);
}

// A null output pointer asks just for the length and leaves the operation active, as does a buffer
// that is too small; the call can then be repeated.
CK_RV CryptoDevice::C_Encrypt(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
  return onSession(&CryptoKi::C_Encrypt, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
}

CK_RV CryptoDevice::C_EncryptUpdate(CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  return onSession(&CryptoKi::C_EncryptUpdate, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

// Delivers what the token still held back, such as the last block, and ends the operation.
CK_RV CryptoDevice::C_EncryptFinal(CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen) {
  return onSession(&CryptoKi::C_EncryptFinal, pLastEncryptedPart, pulLastEncryptedPartLen);
}

// Follows the same pattern as encryption: one C_Decrypt, or updates and a final call.
CK_RV CryptoDevice::C_DecryptInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return onSession(&CryptoKi::C_DecryptInit, pMechanism, hKey);
}

CK_RV CryptoDevice::C_Decrypt(CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  return onSession(&CryptoKi::C_Decrypt, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
}

CK_RV CryptoDevice::C_DecryptUpdate(CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return onSession(&CryptoKi::C_DecryptUpdate, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

// With a padding mechanism the token holds the last block back until this call, so output from the
// updates is incomplete before it.
CK_RV CryptoDevice::C_DecryptFinal(CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  return onSession(&CryptoKi::C_DecryptFinal, pLastPart, pulLastPartLen);
}

CK_RV CryptoDevice::C_DigestInit(CK_MECHANISM_PTR pMechanism) {
  return onSession(&CryptoKi::C_DigestInit, pMechanism);
}

CK_RV CryptoDevice::C_Digest(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return onSession(&CryptoKi::C_Digest, pData, ulDataLen, pDigest, pulDigestLen);
}

CK_RV CryptoDevice::C_DigestUpdate(CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return onSession(&CryptoKi::C_DigestUpdate, pPart, ulPartLen);
}

CK_RV CryptoDevice::C_DigestFinal(CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return onSession(&CryptoKi::C_DigestFinal, pDigest, pulDigestLen);
}

// Feeds the value of a secret key into a running digest, between C_DigestInit and C_DigestFinal,
// without the value leaving the token.
CK_RV CryptoDevice::C_DigestKey(CK_OBJECT_HANDLE hKey) {
  return onSession(&CryptoKi::C_DigestKey, hKey);
}

// Same sequence as for encryption, except that C_SignUpdate yields no output: the signature comes
// from C_Sign or C_SignFinal.
CK_RV CryptoDevice::C_SignInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return onSession(&CryptoKi::C_SignInit, pMechanism, hKey);
}

CK_RV CryptoDevice::C_Sign(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return onSession(&CryptoKi::C_Sign, pData, ulDataLen, pSignature, pulSignatureLen);
}

CK_RV CryptoDevice::C_SignUpdate(CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return onSession(&CryptoKi::C_SignUpdate, pPart, ulPartLen);
}

CK_RV CryptoDevice::C_SignFinal(CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return onSession(&CryptoKi::C_SignFinal, pSignature, pulSignatureLen);
}

CK_RV CryptoDevice::C_VerifyInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return onSession(&CryptoKi::C_VerifyInit, pMechanism, hKey);
}

// The signature length goes in by value, since nothing is written back. A signature that does not
// match comes back as an error code, so a result other than CKR_OK need not mean a device failure.
CK_RV CryptoDevice::C_Verify(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return onSession(&CryptoKi::C_Verify, pData, ulDataLen, pSignature, ulSignatureLen);
}

CK_RV CryptoDevice::C_VerifyUpdate(CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return onSession(&CryptoKi::C_VerifyUpdate, pPart, ulPartLen);
}

CK_RV CryptoDevice::C_VerifyFinal(CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return onSession(&CryptoKi::C_VerifyFinal, pSignature, ulSignatureLen);
}

// For mechanisms where the data can be recovered from the signature. There are no update calls:
// C_SignRecover takes all the data at once.
CK_RV CryptoDevice::C_SignRecoverInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return onSession(&CryptoKi::C_SignRecoverInit, pMechanism, hKey);
}

CK_RV CryptoDevice::C_SignRecover(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return onSession(&CryptoKi::C_SignRecover, pData, ulDataLen, pSignature, pulSignatureLen);
}

CK_RV CryptoDevice::C_VerifyRecoverInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return onSession(&CryptoKi::C_VerifyRecoverInit, pMechanism, hKey);
}

// Checks the signature and returns the data contained in it; as with encryption, a null output
// pointer asks for the length.
CK_RV CryptoDevice::C_VerifyRecover(CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  return onSession(&CryptoKi::C_VerifyRecover, pSignature, ulSignatureLen, pData, pulDataLen);
}

// The tables are not refreshed after key generation, unlike after C_CreateObject. Call
// updateObjectLists before looking for the new key with findKey, or use the handle from phKey.
CK_RV CryptoDevice::C_GenerateKey(CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
  return onSession(&CryptoKi::C_GenerateKey, pMechanism, pTemplate, ulCount, phKey);
}

// Yields two handles, public key first. Here too the tables learn of the new keys only through
// updateObjectLists.
CK_RV CryptoDevice::C_GenerateKeyPair(CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
  return onSession(&CryptoKi::C_GenerateKeyPair, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
}

// The first handle is the key that encrypts, the second the key that is exported; both have the
// same type, so the compiler will not notice a swap.
CK_RV CryptoDevice::C_WrapKey(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
  return onSession(&CryptoKi::C_WrapKey, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
}

// Creates a new key object from the wrapped bytes, with attributes from the template. The tables
// do not show it until they are read again.
CK_RV CryptoDevice::C_UnwrapKey(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  return onSession(&CryptoKi::C_UnwrapKey, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate, ulAttributeCount, phKey);
}

// Also creates a key object without refreshing the tables, so phKey is the direct way to reach it.
CK_RV CryptoDevice::C_DeriveKey(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  return onSession(&CryptoKi::C_DeriveKey, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
}
