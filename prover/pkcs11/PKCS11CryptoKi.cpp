// General-purpose, slot, session and login functions of the software token,
// with the PIN scheme of the disk tokens.
#include "PKCS11CryptoKi.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AlgorithmParameter.h"
#include "Crypto.h"
#include "DESKey.h"

namespace {

void padCopy(CK_UTF8CHAR* field, size_t width, const char* text) {
  memset(field, ' ', width);
  size_t n = strlen(text);
  memcpy(field, text, n < width ? n : width);
}

const char* const kManufacturer = "Quintaro S.p.A.";
// The serial number every disk token initialised here carries; its first
// eight bytes (blank-padded) make the salt of the PIN scheme.
const char* const kDiskSerial = "0001";
const char* const kDiskModel = "Disk Token";

}  // namespace

PKCS11CryptoKi::SessionCrypto::SessionCrypto(RandomGenerator* g) : rsa(new qxRSA(g)) { mac.setCipher(&rc2); }

PKCS11CryptoKi::SessionCrypto::~SessionCrypto() { delete rsa; }

PKCS11CryptoKi::PKCS11CryptoKi(char** names, int n) {
  if (n < 0) n = 0;
  const size_t count = static_cast<size_t>(n) + 1;

  memset(&info, 0, sizeof info);
  info.cryptokiVersion = {2, 0};
  padCopy(info.manufacturerID, 32, kManufacturer);
  padCopy(info.libraryDescription, 32, "PKCS #11 PKCS11CryptoKi");
  info.libraryVersion = {2, 0};

  memset(&slotInfo, 0, sizeof slotInfo);
  padCopy(slotInfo.slotDescription, 64, "Crypto Software Module");
  padCopy(slotInfo.manufacturerID, 32, kManufacturer);
  slotInfo.flags = CKF_TOKEN_PRESENT;
  slotInfo.hardwareVersion = {1, 0};
  slotInfo.firmwareVersion = {1, 0};

  CK_TOKEN_INFO t;
  memset(&t, 0, sizeof t);
  t.flags = CKF_RNG;
  t.ulMaxSessionCount = MAX_SESSIONS;
  t.ulMaxRwSessionCount = 1;
  t.ulMaxPinLen = 8;
  t.ulMinPinLen = 5;
  t.ulTotalPublicMemory = t.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  t.ulTotalPrivateMemory = t.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  t.hardwareVersion = {1, 0};
  t.firmwareVersion = {1, 0};
  memset(t.utcTime, ' ', sizeof t.utcTime);
  tokenInfo.assign(count, t);
  padCopy(tokenInfo[0].label, 32, "Not Persistent Token");
  padCopy(tokenInfo[0].manufacturerID, 32, kManufacturer);
  padCopy(tokenInfo[0].model, 16, "Virtual Token");
  memset(tokenInfo[0].serialNumber, '0', 16);
  tokenInfo[0].flags = CKF_RNG | CKF_TOKEN_INITIALIZED;

  slots.resize(count);
  slots[0].objectsLoaded = true;
  slots[0].user = CKU_USER;
  slots[0].name = "Virtual Slot";
  for (int i = 0; i < n; ++i) slots[i + 1].name = names && names[i] ? names[i] : "";
  headers.resize(count);

  for (unsigned int i = 0; i <= MAX_SESSIONS; ++i) crypto[i] = new SessionCrypto(&random);
  memset(block, 0, sizeof block);
}

PKCS11CryptoKi::~PKCS11CryptoKi() {
  for (unsigned int i = 1; i <= MAX_OBJECTS; ++i) clearRecord(i);
  for (auto* c : crypto) delete c;
  for (CK_SLOT_ID s = 0; s < headers.size(); ++s) {
    memset(headers[s].masterKey, 0, sizeof headers[s].masterKey);
    forgetSoKey(s);
  }
}

// ---- shared checks ----

CK_RV PKCS11CryptoKi::checkSession(CK_SESSION_HANDLE h) const {
  if (h > MAX_SESSIONS) return CKR_SESSION_HANDLE_INVALID;
  if (!sessions[h].open()) return CKR_SESSION_CLOSED;
  return CKR_OK;
}

void PKCS11CryptoKi::clearRecord(CK_OBJECT_HANDLE o) {
  // An operation whose key goes ends with it: the record may next hold an
  // object of another token.
  for (unsigned int h = 1; h <= MAX_SESSIONS; ++h)
    if (sessions[h].open() && sessions[h].key == o) {
      endOperation(&sessions[h]);
      operations[h] = ActiveOperation();
    }
  ObjectRecord& r = objects[o];
  delete r.object;
  if (!r.stored.empty()) memset(r.stored.data(), 0, r.stored.size());
  r = ObjectRecord();
}

void PKCS11CryptoKi::destroySessionObjects(CK_SESSION_HANDLE h) {
  for (unsigned int i = 1; i <= MAX_OBJECTS; ++i)
    if (objects[i].object && objects[i].owner == h && !objects[i].isToken()) clearRecord(i);
}

void PKCS11CryptoKi::clearSession(CK_SESSION_HANDLE h) {
  sessions[h] = SessionRecord();
  operations[h] = ActiveOperation();
}

void PKCS11CryptoKi::setSessionStates(CK_SLOT_ID slot) {
  const CK_ULONG user = slots[slot].user;
  for (unsigned int i = 1; i <= MAX_SESSIONS; ++i) {
    SessionRecord& s = sessions[i];
    if (!s.open() || s.slotID != slot) continue;
    const bool rw = s.flags & CKF_RW_SESSION;
    if (user == CKU_USER)
      s.state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    else if (user == CKU_SO)
      s.state = CKS_RW_SO_FUNCTIONS;
    else
      s.state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
  }
}

// ---- general purpose ----

CK_RV PKCS11CryptoKi::C_Initialize(CK_VOID_PTR pInitArgs) {
  // Mutex callbacks and flags are not used: callers serialise their calls.
  if (pInitArgs && static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs)->pReserved) return CKR_ARGUMENTS_BAD;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_Finalize(CK_VOID_PTR pReserved) { return pReserved ? CKR_ARGUMENTS_BAD : CKR_OK; }

CK_RV PKCS11CryptoKi::C_GetInfo(CK_INFO_PTR pInfo) {
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  *pInfo = info;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  if (!pulCount) return CKR_ARGUMENTS_BAD;
  std::vector<CK_SLOT_ID> list;
  for (CK_SLOT_ID i = 0; i < slotCount(); ++i)
    if (!tokenPresent || hasToken(i)) list.push_back(i);
  const CK_ULONG n = static_cast<CK_ULONG>(list.size());
  if (!pSlotList) {
    *pulCount = n;
    return CKR_OK;
  }
  if (*pulCount < n) {
    *pulCount = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  for (CK_ULONG i = 0; i < n; ++i) pSlotList[i] = list[i];
  *pulCount = n;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  if (slotID >= slotCount()) return CKR_SLOT_ID_INVALID;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  *pInfo = slotInfo;
  // A token is present exactly where C_GetTokenInfo answers.
  pInfo->flags = hasToken(slotID) ? CKF_TOKEN_PRESENT : 0;
  return CKR_OK;
}

// Slot 0 always holds its token. A disk slot holds one when its file exists,
// and an uninitialised one when the file is missing in a folder where
// C_InitToken can make it.
bool PKCS11CryptoKi::hasToken(CK_SLOT_ID s) const {
  if (!isDisk(s)) return true;
  if (slots[s].name.empty()) return false;
  return access(slots[s].name.c_str(), R_OK) == 0 || blankSlot(s);
}

bool PKCS11CryptoKi::blankSlot(CK_SLOT_ID s) const {
  if (!isDisk(s) || slots[s].name.empty() || access(slots[s].name.c_str(), F_OK) == 0 || errno != ENOENT) return false;
  const std::string& n = slots[s].name;
  const size_t cut = n.rfind('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : n.substr(0, cut);
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

// What an uninitialised disk token shows: the identity C_InitToken gives it,
// no label, and flags without CKF_TOKEN_INITIALIZED.
void PKCS11CryptoKi::blankTokenInfo(CK_SLOT_ID s) {
  CK_TOKEN_INFO& t = tokenInfo[s];
  padCopy(t.label, 32, "");
  padCopy(t.manufacturerID, 32, kManufacturer);
  padCopy(t.model, 16, kDiskModel);
  padCopy(t.serialNumber, 16, kDiskSerial);
  t.flags = CKF_RNG | CKF_LOGIN_REQUIRED;
}

CK_RV PKCS11CryptoKi::C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  if (slotID >= slotCount()) return CKR_SLOT_ID_INVALID;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  if (!hasToken(slotID)) return CKR_TOKEN_NOT_PRESENT;
  // A disk token's flags and counters are what its file holds now: another
  // process may have changed them since this one last looked.
  if (isDisk(slotID)) {
    CK_RV rv = ReadHeader(slotID);
    if (rv == CKR_TOKEN_NOT_PRESENT && blankSlot(slotID))
      blankTokenInfo(slotID);
    else if (rv != CKR_OK)
      return rv;
  }
  *pInfo = tokenInfo[slotID];
  return CKR_OK;
}

// ---- sessions ----

CK_RV PKCS11CryptoKi::C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                                    CK_SESSION_HANDLE_PTR phSession) {
  if (slotID >= slotCount()) return CKR_SLOT_ID_INVALID;
  if (!phSession) return CKR_ARGUMENTS_BAD;
  if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  const bool rw = flags & CKF_RW_SESSION;
  if (!rw)
    for (unsigned int i = 1; i <= MAX_SESSIONS; ++i)
      if (sessions[i].open() && sessions[i].state == CKS_RW_SO_FUNCTIONS) return CKR_SESSION_READ_WRITE_SO_EXISTS;
  unsigned int h = 1;
  while (h <= MAX_SESSIONS && sessions[h].open()) ++h;
  if (h > MAX_SESSIONS) return CKR_SESSION_COUNT;

  CK_TOKEN_INFO& t = tokenInfo[slotID];
  const CK_ULONG user = slots[slotID].user;
  SessionRecord& s = sessions[h];
  if (rw) {
    if (t.ulRwSessionCount == t.ulMaxRwSessionCount || t.ulSessionCount == t.ulMaxSessionCount)
      return CKR_SESSION_COUNT;
    s.state = user == CKU_USER ? CKS_RW_USER_FUNCTIONS : user == CKU_SO ? CKS_RW_SO_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
    ++t.ulRwSessionCount;
  } else {
    if (t.ulSessionCount == t.ulMaxSessionCount) return CKR_SESSION_COUNT;
    s.state = user == CKU_USER ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
  }
  s.slotID = slotID;
  s.flags = flags;
  s.ulDeviceError = 0;
  // A new session sees the objects the file holds now; one whose objects were
  // loaded before goes on with those when the file cannot be read.
  const bool loaded = slots[slotID].objectsLoaded;
  if (isDisk(slotID)) {
    FileLock lock(*this, slotID, FileLock::SHARED);
    CK_RV rv = lock.timedOut() ? CKR_DEVICE_ERROR : LoadTokenObjects(h);
    // An uninitialised token takes C_InitToken only.
    if (rv == CKR_TOKEN_NOT_PRESENT && blankSlot(slotID)) rv = CKR_TOKEN_NOT_RECOGNIZED;
    if (rv != CKR_OK && loaded && !lock.timedOut()) rv = CKR_OK;
    if (rv != CKR_OK) {
      clearSession(h);
      if (rw) --t.ulRwSessionCount;
      return rv;
    }
  }
  ++t.ulSessionCount;
  *phSession = h;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_CloseSession(CK_SESSION_HANDLE h) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  destroySessionObjects(h);
  const CK_SLOT_ID slot = sessions[h].slotID;
  CK_TOKEN_INFO& t = tokenInfo[slot];
  if (t.ulSessionCount) --t.ulSessionCount;
  if ((sessions[h].flags & CKF_RW_SESSION) && t.ulRwSessionCount) --t.ulRwSessionCount;
  if (t.ulSessionCount == 0 && isDisk(slot)) {
    slots[slot].user = NO_USER;
    forgetSoKey(slot);
  }
  clearSession(h);
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_CloseAllSessions(CK_SLOT_ID slotID) {
  if (slotID >= slotCount()) return CKR_SLOT_ID_INVALID;
  for (unsigned int h = 1; h <= MAX_SESSIONS; ++h) {
    if (!sessions[h].open() || sessions[h].slotID != slotID) continue;
    destroySessionObjects(h);
    clearSession(h);
  }
  tokenInfo[slotID].ulSessionCount = tokenInfo[slotID].ulRwSessionCount = 0;
  if (isDisk(slotID)) {
    slots[slotID].user = NO_USER;
    forgetSoKey(slotID);
  }
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR pInfo) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pInfo) return CKR_ARGUMENTS_BAD;
  pInfo->slotID = sessions[h].slotID;
  pInfo->state = sessions[h].state;
  pInfo->flags = sessions[h].flags;
  pInfo->ulDeviceError = sessions[h].ulDeviceError;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_GetOperationState(CK_SESSION_HANDLE h, CK_BYTE_PTR pState, CK_ULONG_PTR pulLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pulLen) return CKR_ARGUMENTS_BAD;
  // A fixed placeholder: no operation state is saved.
  if (pState) {
    if (*pulLen < 4) {
      *pulLen = 4;
      return CKR_BUFFER_TOO_SMALL;
    }
    for (int i = 0; i < 4; ++i) pState[i] = static_cast<CK_BYTE>(i);
  }
  *pulLen = 4;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_SetOperationState(CK_SESSION_HANDLE h, CK_BYTE_PTR pState, CK_ULONG, CK_OBJECT_HANDLE hEnc,
                                          CK_OBJECT_HANDLE hAuth) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pState) return CKR_ARGUMENTS_BAD;
  if (hEnc > 40 || hAuth > 40) return CKR_KEY_HANDLE_INVALID;
  return CKR_OK;
}

// Functions never run in parallel with the caller, so there is nothing to
// report or cancel: the answer PKCS #11 gives such a library.
CK_RV PKCS11CryptoKi::C_GetFunctionStatus(CK_SESSION_HANDLE h) {
  CK_RV rv = checkSession(h);
  return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_PARALLEL;
}
CK_RV PKCS11CryptoKi::C_CancelFunction(CK_SESSION_HANDLE h) {
  CK_RV rv = checkSession(h);
  return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_PARALLEL;
}
// The slots never change (no token is inserted or removed): there is never an
// event to report, and a call that would wait for one is not supported.
CK_RV PKCS11CryptoKi::C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  if (!pSlot || pReserved) return CKR_ARGUMENTS_BAD;
  return (flags & CKF_DONT_BLOCK) ? CKR_NO_EVENT : CKR_FUNCTION_NOT_SUPPORTED;
}

// ---- PIN scheme ----

void PKCS11CryptoKi::saltOf(const unsigned char* serial, unsigned char out[8]) const {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(serial[i] + i);
}

void PKCS11CryptoKi::salt(CK_SLOT_ID slot, unsigned char out[8]) const { saltOf(headers[slot].bytes + 80, out); }

bool PKCS11CryptoKi::pinCipher(bool encrypting, const unsigned char* s, const unsigned char* pin, CK_ULONG pinLen,
                               const unsigned char* data, unsigned long len, std::vector<unsigned char>* out) {
  PBEParameter p;
  p.setSalt(s, 8);
  p.setCount(3);
  pbe.init(pin, static_cast<int>(pinLen), &p);
  sha1.reset();
  unsigned long n = len;
  unsigned char* c =
      encrypting ? pbe.encode(&des, &sha1, DES::CBC, data, &n) : pbe.decode(&des, &sha1, DES::CBC, data, &n);
  pbe.init(nullptr, 0, &p);
  if (!c) return false;
  out->assign(c, c + n);
  memset(c, 0, n);
  delete[] c;
  return true;
}

bool PKCS11CryptoKi::pinOpens(CK_SLOT_ID slot, bool so, const unsigned char* pin, CK_ULONG pinLen,
                              std::vector<unsigned char>* plain) {
  const TokenHeader& hd = headers[slot];
  unsigned char s[8];
  salt(slot, s);
  if (so)
    return pinDecrypt(s, pin, pinLen, hd.bytes + 106, 24, plain) && plain->size() == 16 &&
           memcmp(plain->data(), hd.bytes + 32, 16) == 0;
  return pinDecrypt(s, pin, pinLen, hd.bytes + 130, 32, plain) && plain->size() == 24;
}

CK_RV PKCS11CryptoKi::wrongPin(CK_SLOT_ID slot, bool so) {
  raiseFailure(slot, so);
  CK_RV rv = WriteHeader(slot);
  return rv != CKR_OK ? rv : CKR_PIN_INCORRECT;
}

void PKCS11CryptoKi::raiseFailure(CK_SLOT_ID slot, bool so) {
  unsigned char& count = so ? slots[slot].soFailures : slots[slot].userFailures;
  if (count < 3) ++count;
  showFailures(slot, so);
}

// The PIN flags of a user type follow its failure counter: COUNT_LOW after a
// wrong PIN, FINAL_TRY with one try left, LOCKED at three; a right PIN, which
// resets the counter, clears them.
void PKCS11CryptoKi::showFailures(CK_SLOT_ID slot, bool so) {
  const unsigned char count = so ? slots[slot].soFailures : slots[slot].userFailures;
  const CK_FLAGS low = so ? CKF_SO_PIN_COUNT_LOW : CKF_USER_PIN_COUNT_LOW;
  const CK_FLAGS last = so ? CKF_SO_PIN_FINAL_TRY : CKF_USER_PIN_FINAL_TRY;
  const CK_FLAGS locked = so ? CKF_SO_PIN_LOCKED : CKF_USER_PIN_LOCKED;
  CK_FLAGS& f = tokenInfo[slot].flags;
  f &= ~(low | last | locked);
  if (count >= 1) f |= low;
  if (count >= 2) f |= last;
  if (count >= 3) f |= locked;
}

// The SO's way to the master key, so that C_InitPIN keeps the private objects:
// the copy in the file opened with the SO PIN. A token without a copy that
// opens gets a new master key here, stored by C_InitPIN with its copy.
void PKCS11CryptoKi::reachMasterKey(CK_SLOT_ID slot, const unsigned char* pin, CK_ULONG pinLen) {
  TokenHeader& t = headers[slot];
  forgetSoKey(slot);
  memcpy(t.soBlock, t.bytes + 106, sizeof t.soBlock);
  soCopyBytes(slot, t.soSeen);
  unsigned char s[8];
  salt(slot, s);
  unsigned char copy[PKCS11Disk::SO_COPY_LEN];
  if (readSoCopy(slot, copy) && openSoCopy(s, copy, pin, pinLen, t.soMasterKey)) {
    t.soKey = TokenHeader::KEPT;
    return;
  }
  if (newMasterKey(t.soMasterKey) && sealSoCopy(s, pin, pinLen, t.soMasterKey, t.soCopy))
    t.soKey = TokenHeader::NEW;
  else
    forgetSoKey(slot);
}

bool PKCS11CryptoKi::newMasterKey(unsigned char out[24]) {
  DES3Key key;
  key.generate(&random);
  unsigned char* k = key.getKey();
  if (!k) return false;
  memcpy(out, k, 24);
  memset(k, 0, 24);
  delete[] k;
  return true;
}

CK_RV PKCS11CryptoKi::soLoginVoid(CK_SLOT_ID slot) {
  slots[slot].user = NO_USER;
  forgetSoKey(slot);
  setSessionStates(slot);
  return CKR_USER_NOT_LOGGED_IN;
}

void PKCS11CryptoKi::forgetSoKey(CK_SLOT_ID slot) {
  TokenHeader& t = headers[slot];
  memset(t.soMasterKey, 0, sizeof t.soMasterKey);
  memset(t.soCopy, 0, sizeof t.soCopy);
  t.soKey = TokenHeader::NONE;
}

// ---- login ----

CK_RV PKCS11CryptoKi::C_Login(CK_SESSION_HANDLE h, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pPin || (userType != CKU_SO && userType != CKU_USER)) return CKR_ARGUMENTS_BAD;
  const CK_SLOT_ID slot = sessions[h].slotID;
  SlotState& st = slots[slot];
  if (st.user != NO_USER) return st.user == userType ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
  const bool so = userType == CKU_SO;
  if (so)
    for (unsigned int i = 1; i <= MAX_SESSIONS; ++i)
      if (sessions[i].open() && sessions[i].slotID == slot && sessions[i].state == CKS_RO_PUBLIC_SESSION)
        return CKR_SESSION_READ_ONLY_EXISTS;
  // The PIN is checked against the header the file holds now, and the
  // counters written back before another process can look.
  FileLock lock(*this, slot, FileLock::EXCLUSIVE, h);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  rv = ReadHeader(slot);
  if (rv != CKR_OK) return rv;
  if (so ? st.soFailures >= 3 : st.userFailures >= 3) return CKR_PIN_LOCKED;
  if (!so && !(tokenInfo[slot].flags & CKF_USER_PIN_INITIALIZED)) return CKR_USER_PIN_NOT_INITIALIZED;

  TokenHeader& hd = headers[slot];
  std::vector<unsigned char> plain;
  if (!pinOpens(slot, so, pPin, ulPinLen, &plain)) return wrongPin(slot, so);
  if (so)
    st.soFailures = 0;
  else
    st.userFailures = 0;
  showFailures(slot, so);
  rv = WriteHeader(slot);
  if (rv != CKR_OK) return rv;
  if (so) {
    reachMasterKey(slot, pPin, ulPinLen);
  } else {
    memcpy(hd.masterKey, plain.data(), 24);
    hd.haveMasterKey = true;
    unsealObjects(slot);
  }
  memset(plain.data(), 0, plain.size());
  st.user = userType;
  setSessionStates(slot);
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_Logout(CK_SESSION_HANDLE h) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  const CK_SLOT_ID slot = sessions[h].slotID;
  if (slots[slot].user == NO_USER) return CKR_USER_NOT_LOGGED_IN;
  // The private session objects of this token go, whichever of its sessions
  // made them; another token's login is not this one's.
  for (unsigned int i = 1; i <= MAX_OBJECTS; ++i)
    if (objects[i].object && objects[i].slot == slot && objects[i].isPrivate && !objects[i].isToken()) clearRecord(i);
  if (!isDisk(slot)) return CKR_OK;
  slots[slot].user = NO_USER;
  forgetSoKey(slot);
  setSessionStates(slot);
  return CKR_OK;
}

// ---- token and PIN initialisation ----

CK_RV PKCS11CryptoKi::C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
  if (slotID >= slotCount()) return CKR_SLOT_ID_INVALID;
  for (unsigned int i = 1; i <= MAX_SESSIONS; ++i)
    if (sessions[i].open() && sessions[i].slotID == slotID) return CKR_SESSION_EXISTS;
  if (!pPin) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < ulPinLen; ++i)
    if (pPin[i] == 0) return CKR_ARGUMENTS_BAD;
  // Slot 0 lives in memory only and has no PIN to set.
  if (!isDisk(slotID)) return CKR_FUNCTION_NOT_SUPPORTED;
  TokenHeader t;
  memset(t.bytes, ' ', sizeof t.bytes);
  // The label is the caller's text up to its terminator, at most 32 bytes.
  if (pLabel) {
    size_t n = 0;
    while (n < 32 && pLabel[n]) ++n;
    memcpy(t.bytes, pLabel, n);
  }
  memcpy(t.bytes + 32, kManufacturer, strlen(kManufacturer));
  memcpy(t.bytes + 64, kDiskModel, strlen(kDiskModel));
  memcpy(t.bytes + 80, kDiskSerial, strlen(kDiskSerial));
  t.flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED;
  t.bytes[104] = t.bytes[105] = 0;
  unsigned char s[8];
  saltOf(t.bytes + 80, s);
  std::vector<unsigned char> soBlock;
  if (!pinEncrypt(s, pPin, ulPinLen, t.bytes + 32, 16, &soBlock) || soBlock.size() != 24) return CKR_PIN_INVALID;
  memcpy(t.bytes + 106, soBlock.data(), 24);

  unsigned char out[PKCS11Disk::BLOCK];
  memset(out, 0, sizeof out);
  // The master key of the new token, from the start in the SO's copy: the user
  // PIN that C_InitPIN sets later opens the same key.
  {
    unsigned char k[24];
    if (!newMasterKey(k)) return CKR_FUNCTION_FAILED;
    const bool sealed = sealSoCopy(s, pPin, ulPinLen, k, out + PKCS11Disk::SO_COPY_OFFSET);
    memset(k, 0, sizeof k);
    if (!sealed) return CKR_PIN_INVALID;
  }
  memcpy(out, t.bytes, PKCS11Disk::HASHED_LEN);
  for (int i = 0; i < 8; ++i) out[96 + i] = static_cast<unsigned char>(t.flags >> (8 * (7 - i)));
  sha1.reset();
  sha1.update(out, PKCS11Disk::HASHED_LEN);
  DigestInfo* d = sha1.final();
  if (!d) return CKR_FUNCTION_FAILED;
  memcpy(out + PKCS11Disk::HASHED_LEN, d->_getDigest(), 20);
  delete d;
  DirectoryEntry first;
  first.length = PKCS11Disk::DIR_ENTRIES;
  encodeEntry(first, out + PKCS11Disk::DIR_OFFSET);
  sha1.reset();
  sha1.update(out + PKCS11Disk::DIR_OFFSET, PKCS11Disk::DIR_ENTRIES * PKCS11Disk::ENTRY_LEN);
  d = sha1.final();
  if (!d) return CKR_FUNCTION_FAILED;
  memcpy(out + PKCS11Disk::DIR_DIGEST_OFFSET, d->_getDigest(), 20);
  delete d;

  // The file (made when missing) is locked from the look at the old token to
  // the write of the new one.
  FileLock lock(*this, slotID, FileLock::CREATE);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  // An initialised token is initialised again only by its SO: the PIN must
  // open the stored SO block, and a wrong one counts as a failed SO login.
  // Without a file, or with a header that does not read, there is no SO to ask
  // and the token is made new.
  if (ReadHeader(slotID) == CKR_OK && (tokenInfo[slotID].flags & CKF_TOKEN_INITIALIZED)) {
    if (slots[slotID].soFailures >= 3) return CKR_PIN_LOCKED;
    std::vector<unsigned char> plain;
    if (!pinOpens(slotID, true, pPin, ulPinLen, &plain)) return wrongPin(slotID, true);
  }
  // The change count goes on from the old token's, so that every process
  // that loaded the old objects drops them.
  if (slots[slotID].file && slots[slotID].file->got >= PKCS11Disk::GENERATION_OFFSET + PKCS11Disk::GENERATION_LEN) {
    unsigned long long was = 0;
    for (unsigned int i = 0; i < PKCS11Disk::GENERATION_LEN; ++i)
      was = (was << 8) | slots[slotID].file->block0[PKCS11Disk::GENERATION_OFFSET + i];
    for (unsigned int i = 0; i < PKCS11Disk::GENERATION_LEN; ++i)
      out[PKCS11Disk::GENERATION_OFFSET + i] = static_cast<unsigned char>((was + 1) >> (8 * (7 - i)));
  }

  CK_RV rv = writeBlock0(slotID, out);
  if (rv != CKR_OK) return rv;
  // Forget what this process read of the old token, so that the next use reads
  // the new one (its objects and PIN state are gone).
  dropTokenObjects(slotID);
  slots[slotID].objectsLoaded = false;
  slots[slotID].soFailures = slots[slotID].userFailures = 0;
  headers[slotID].haveMasterKey = false;
  memset(headers[slotID].masterKey, 0, 24);
  forgetSoKey(slotID);
  return CKR_OK;
}

// The user PIN is set to open the master key the SO login reached, and the
// user's failures and PIN flags are cleared: the PIN is unblocked and the
// private objects stay usable. A token whose SO had no copy of the key gets
// the new key and its copy; its private objects, sealed under a key nobody
// can open any more, are removed, and CKR_PRIVATE_OBJECTS_DROPPED says so.
CK_RV PKCS11CryptoKi::C_InitPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (sessions[h].state != CKS_RW_SO_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
  if (!pPin) return CKR_ARGUMENTS_BAD;
  const CK_SLOT_ID slot = sessions[h].slotID;
  if (ulPinLen < tokenInfo[slot].ulMinPinLen || ulPinLen > tokenInfo[slot].ulMaxPinLen) return CKR_PIN_LEN_RANGE;
  TokenHeader& hd = headers[slot];
  if (hd.soKey == TokenHeader::NONE) return CKR_FUNCTION_FAILED;
  // The user block is made for the token as the file holds it now, and only
  // while the key the SO's login reached is still the token's: the copy it was
  // opened from still holds it, or, for a new key, the file still has no copy
  // and the SO block it was sealed for.
  FileLock lock(*this, slot, FileLock::EXCLUSIVE, h);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  rv = ReadHeader(slot);
  if (rv != CKR_OK) return rv;
  {
    unsigned char copy[PKCS11Disk::SO_COPY_LEN];
    const bool fits = hd.soKey == TokenHeader::KEPT
                          ? readSoCopy(slot, copy) && copyHoldsKey(slot, hd.soMasterKey)
                          : soCopyBytes(slot, copy) && memcmp(copy, hd.soSeen, sizeof copy) == 0 &&
                                memcmp(hd.soBlock, hd.bytes + 106, 24) == 0;
    if (!fits) return soLoginVoid(slot);
  }
  unsigned char s[8];
  salt(slot, s);
  std::vector<unsigned char> userBlock;
  if (!pinEncrypt(s, pPin, ulPinLen, hd.soMasterKey, 24, &userBlock) || userBlock.size() != 32) return CKR_PIN_INVALID;

  unsigned char oldBlock[32];
  memcpy(oldBlock, hd.bytes + 130, 32);
  const CK_FLAGS oldFlags = tokenInfo[slot].flags;
  const unsigned char oldFailures = slots[slot].userFailures;
  memcpy(hd.bytes + 130, userBlock.data(), 32);
  tokenInfo[slot].flags |= CKF_USER_PIN_INITIALIZED;
  slots[slot].userFailures = 0;
  showFailures(slot, false);
  const bool kept = hd.soKey == TokenHeader::KEPT;
  rv = kept ? WriteHeader(slot) : writeHeaderAndCopy(slot, hd.soCopy);
  if (rv != CKR_OK) {
    memcpy(hd.bytes + 130, oldBlock, 32);
    tokenInfo[slot].flags = oldFlags;
    slots[slot].userFailures = oldFailures;
    return rv;
  }
  memcpy(hd.masterKey, hd.soMasterKey, 24);
  hd.haveMasterKey = true;
  if (kept) return CKR_OK;
  hd.soKey = TokenHeader::KEPT;
  return dropPrivateTokenObjects(h) ? CKR_PRIVATE_OBJECTS_DROPPED : CKR_OK;
}

CK_RV PKCS11CryptoKi::C_SetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                               CK_ULONG ulNewLen) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pOldPin || !pNewPin) return CKR_ARGUMENTS_BAD;
  const CK_SLOT_ID slot = sessions[h].slotID;
  if (ulNewLen < tokenInfo[slot].ulMinPinLen || ulNewLen > tokenInfo[slot].ulMaxPinLen) return CKR_PIN_LEN_RANGE;
  const CK_STATE state = sessions[h].state;
  if (state != CKS_RW_USER_FUNCTIONS && state != CKS_RW_SO_FUNCTIONS) return CKR_SESSION_READ_ONLY;
  if (!isDisk(slot)) return CKR_FUNCTION_NOT_SUPPORTED;
  const bool so = state == CKS_RW_SO_FUNCTIONS;
  // The old PIN is checked against the header the file holds now.
  FileLock lock(*this, slot, FileLock::EXCLUSIVE);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  rv = ReadHeader(slot);
  if (rv != CKR_OK) return rv;
  SlotState& st = slots[slot];
  if (!so && st.userFailures >= 3) return CKR_PIN_LOCKED;
  if (so && st.soFailures >= 3) return CKR_PIN_LOCKED;
  TokenHeader& hd = headers[slot];
  unsigned char s[8];
  salt(slot, s);
  unsigned char* field = hd.bytes + (so ? 106 : 130);
  const unsigned long fieldLen = so ? 24 : 32;
  std::vector<unsigned char> plain;
  if (!pinOpens(slot, so, pOldPin, ulOldLen, &plain)) {
    rv = wrongPin(slot, so);
    if (rv != CKR_PIN_INCORRECT) return rv;
    return (so ? st.soFailures : st.userFailures) >= 3 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
  }
  std::vector<unsigned char> sealedBlock;
  bool ok =
      pinEncrypt(s, pNewPin, ulNewLen, plain.data(), plain.size(), &sealedBlock) && sealedBlock.size() == fieldLen;
  memset(plain.data(), 0, plain.size());
  // The SO's copy of the master key follows the SO PIN: the stored one, and
  // the one an SO login prepared for C_InitPIN.
  unsigned char copy[PKCS11Disk::SO_COPY_LEN];
  bool haveCopy = false;
  if (ok && so) {
    unsigned char key[24];
    if (readSoCopy(slot, copy) && openSoCopy(s, copy, pOldPin, ulOldLen, key)) {
      haveCopy = true;
      ok = sealSoCopy(s, pNewPin, ulNewLen, key, copy);
    }
    memset(key, 0, sizeof key);
    if (ok && hd.soKey == TokenHeader::NEW) ok = sealSoCopy(s, pNewPin, ulNewLen, hd.soMasterKey, hd.soCopy);
  }
  if (!ok) return CKR_PIN_INVALID;
  if (so)
    st.soFailures = 0;
  else
    st.userFailures = 0;
  showFailures(slot, so);
  memcpy(field, sealedBlock.data(), fieldLen);
  rv = haveCopy ? writeHeaderAndCopy(slot, copy) : WriteHeader(slot);
  // A new key the SO's login holds is now sealed for the new SO block.
  if (rv == CKR_OK && so) memcpy(hd.soBlock, field, 24);
  return rv;
}
