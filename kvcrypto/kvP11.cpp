// Token session lifecycle and PIN management: loading the card maker's PKCS#11
// module, choosing the slot, the one session of the process, login, logout, PIN and
// PUK changes, PIN unblock and close.
#include <cctype>
#include <cstring>
#include <vector>

#include <dlfcn.h>

#include <QFile>

#include "KvState.h"
#include "kvcrypto.h"

namespace {

void logRv(const char* operation, const char* call, CK_RV rv) {
  logit(QString::fromLatin1(operation), kvRvText(call, rv));
}

// Keeps the low 32 bits of the module's code: 0 stays 0 and 0xA0 becomes 160, while codes from
// 0x80000000 up turn negative. Callers must therefore compare with 0 and not look for a negative
// value.
int rvResult(CK_RV rv) { return static_cast<int>(static_cast<uint32_t>(rv)); }

QString loaderError() {
  const char* e = dlerror();
  return QString::fromLocal8Bit(e ? e : "");
}

// dlopen("") hands back the main program, whose linked libraries may well export a
// C_GetFunctionList of their own: an empty path is refused before the loader sees it.
void* loadModule(const char* path, QString& error) {
  if (!path || !*path) {
    error = QStringLiteral("percorso del modulo vuoto");
    return nullptr;
  }
  // Clears any older loader message, so that the text read after a failed dlopen belongs to this
  // attempt.
  dlerror();
  // RTLD_NOW resolves all symbols here, so a module with a missing dependency fails at load time
  // and not in the middle of a later token call.
  void* handle = dlopen(path, RTLD_NOW);
  if (!handle) error = loaderError();
  return handle;
}

CK_C_GetFunctionList findGetFunctionList(void* module) {
  return reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
}

// For failures that come before the module is initialized: it makes no Cryptoki call. The function
// table lives inside the module, so s.p has to be cleared together with the handle.
void unloadModule() {
  KvState& s = kvState();
  if (s.hModule) dlclose(s.hModule);
  s.hModule = nullptr;
  s.p = nullptr;
}

// Slots holding a token, in the module's order. The count of the second call is
// clamped to what was allocated (a token may appear between the two calls).
std::vector<CK_SLOT_ID> tokenSlots(CK_FUNCTION_LIST_PTR p, const char* operation, bool logFailures) {
  // The first call counts all slots, with or without a token, which bounds the second call's
  // answer. With three slots and one token, all is 3, present comes back as 1 and the list shrinks
  // to one id.
  CK_ULONG all = 0;
  CK_RV rv = p->C_GetSlotList(CK_FALSE, nullptr, &all);
  if (rv != CKR_OK && logFailures) logRv(operation, "C_GetSlotList FALSE", rv);
  // At least one element, because a null list pointer would make C_GetSlotList return only a
  // count.
  std::vector<CK_SLOT_ID> slotIds(all ? all : 1);
  CK_ULONG present = all;
  rv = p->C_GetSlotList(CK_TRUE, slotIds.data(), &present);
  if (rv != CKR_OK) {
    if (logFailures) logRv(operation, "C_GetSlotList TRUE", rv);
    if (rv != CKR_BUFFER_TOO_SMALL) present = 0;
  }
  if (present > all) present = all;
  slotIds.resize(present);
  return slotIds;
}

// The first slot with a token whose description (trailing blanks removed) occurs
// in the reader name; -1 when none. Ids that do not fit the library's 32-bit slot
// value are passed over.
int matchSlot(CK_FUNCTION_LIST_PTR p, const std::vector<CK_SLOT_ID>& slotIds, const char* reader, const char* operation) {
  // reader must not be null, since it goes straight to strstr. A null operation silences the
  // logging. A slot whose information cannot be read is skipped, so one faulty reader does not
  // hide the others.
  for (CK_SLOT_ID id : slotIds) {
    if (id > 0xFFFFFFFFul) continue;
    CK_SLOT_INFO info;
    std::memset(&info, 0, sizeof info);
    CK_RV rv = p->C_GetSlotInfo(id, &info);
    if (rv != CKR_OK) {
      if (operation) logRv(operation, "C_GetSlotInfo", rv);
      continue;
    }
    if (!(info.flags & CKF_TOKEN_PRESENT)) continue;
    // PKCS#11 pads this field with blanks and does not terminate it, hence the explicit size. The
    // cut at a zero byte serves modules that terminate it anyway.
    std::string description(reinterpret_cast<const char*>(info.slotDescription), sizeof info.slotDescription);
    size_t zero = description.find('\0');
    if (zero != std::string::npos) description.resize(zero);
    while (!description.empty() && std::isspace(static_cast<unsigned char>(description.back()))) description.pop_back();
    // The description is searched for in the reader name, not the other way round: "Reader X" is
    // found in "Reader X 00 00". The order of slotIds decides between several matches.
    if (std::strstr(reader, description.c_str())) {
      // Ids from 0x80000000 up become negative ints and are still valid, so callers test for -1
      // exactly. kvSlotId is applied before the value goes back to the module.
      int slot = static_cast<int>(static_cast<uint32_t>(id));
      if (slot == -1) continue;  // all ones counts as no slot
      return slot;
    }
  }
  return -1;
}

// What kvFinalize does, keeping the failure's code.
void cleanUpKeeping(uint64_t code) {
  // kvFinalize clears the error as its first step, so the code has to be set after it.
  kvFinalize();
  kvSetErr(code);
}

// The start of a call on the open token: the error cleared, or
// KVE_NOT_INITIALIZED and false when no token is open.
bool openForCall(const KvState& s) {
  kvSetErr(0);
  if (s.initialized) return true;
  kvSetErr(KVE_NOT_INITIALIZED);
  return false;
}

}  // namespace

// Finds the module through kvGetPKCS11FromATRLite, from the reader name and the ini file, and then
// opens a session on the matching slot. slotSigndesk is reset first, so getSlotSigndesk returns -1
// when no slot was matched.
int kvInitializeFromATRLite(char* reader, char* atrIniPath) {
  KvState& s = kvState();
  s.slotSigndesk = -1;
  if (!reader || !*reader) {
    logit(QStringLiteral("kvInitializeFromATRLite"), QStringLiteral("kvInitializeFromATRLite ReaderName missing"));
    kvSetErr(KVE_ALL_ONES);
    return -1;
  }
  char module[255] = {};
  if (kvGetPKCS11FromATRLite(reader, module, atrIniPath) != 0) return -1;

  QString error;
  s.hModule = loadModule(module, error);
  if (!s.hModule) {
    logit(QStringLiteral("kvInitializeFromATRLite"),
          QStringLiteral("dlopen: lib: %1 - error: %2").arg(QFile::decodeName(module), error));
    kvSetErr(KVE_DLOPEN);
    return -1;
  }
  CK_C_GetFunctionList getList = findGetFunctionList(s.hModule);
  if (!getList) {
    logit(QStringLiteral("kvInitializeFromATRLite"),
          QStringLiteral("pC_GetFunctionList: lib: %1").arg(QFile::decodeName(module)));
    kvSetErr(KVE_DLSYM);
    unloadModule();
    return -1;
  }
  CK_RV rv = getList(&s.p);
  if (rv != CKR_OK || !s.p) {
    logRv("kvInitializeFromATRLite", "pC_GetFunctionList", rv);
    // A module can report success and still give no table. CKR_GENERAL_ERROR stands in then,
    // because storing rv would record 0, which means no error.
    kvSetErr(rv != CKR_OK ? rv : CKR_GENERAL_ERROR);
    unloadModule();
    return -1;
  }
  CK_INFO info;
  // C_GetInfo serves as a probe: before initialization a module answers
  // CKR_CRYPTOKI_NOT_INITIALIZED, and only then is C_Initialize called. A module that is already
  // running in this process is thus accepted, unlike in kvOpenSessionLite and kvInitialize, which
  // treat an already-initialized answer as a failure.
  rv = s.p->C_GetInfo(&info);
  if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
    if (s.p->C_Initialize(nullptr) != CKR_OK) {
      kvSetErr(KVE_C_INITIALIZE);
      return -1;
    }
  } else if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    kvSetErr(KVE_C_INITIALIZE);
    return -1;
  }
  std::vector<CK_SLOT_ID> slotIds = tokenSlots(s.p, "kvInitializeFromATRLite", false);
  if (slotIds.empty()) {
    kvSetErr(KVE_NO_TOKEN);
    s.p->C_Finalize(nullptr);
    return -1;
  }
  int chosen = matchSlot(s.p, slotIds, reader, nullptr);
  if (chosen == -1) {
    kvSetErr(KVE_NO_TOKEN);
    s.p->C_Finalize(nullptr);
    return -1;
  }
  s.slotSigndesk = chosen;
  s.slot = chosen;
  CK_SESSION_HANDLE session = 0;
  // PKCS#11 requires CKF_SERIAL_SESSION on every open. CKF_RW_SESSION is what later permits PIN
  // changes. A failure here returns the module's own code, where the earlier ones return -1.
  rv = s.p->C_OpenSession(kvSlotId(chosen), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) {
    s.p->C_Finalize(nullptr);
    logRv("kvInitializeFromATRLite", "C_OpenSession", rv);
    kvSetErr(rv);
    return rvResult(rv);
  }
  s.hSession = session;
  // Set last, once the handle is stored, because openForCall takes this flag as proof that s.p and
  // s.hSession can be used.
  s.initialized = true;
  return 0;
}

int getSlotSigndesk() { return kvState().slotSigndesk; }

// Takes the slot number as given: there is no reader matching and no check for a token beforehand,
// so a wrong slot shows up as a C_OpenSession error.
int kvOpenSessionLite(const char* modulePath, int slot) {
  KvState& s = kvState();
  if (s.initialized) {
    logit(QStringLiteral("kvOpenSessionLite"), QStringLiteral("libreria gi\u00e0 inizializzata"));
    kvSetErr(KVE_ALREADY_INITIALIZED);
    return -1;
  }
  QString error;
  s.hModule = loadModule(modulePath, error);
  if (!s.hModule) {
    logit(QStringLiteral("kvOpenSessionLite"), QStringLiteral("dlopen, error: %1").arg(error));
    kvSetErr(KVE_DLOPEN);
    return -1;
  }
  CK_C_GetFunctionList getList = findGetFunctionList(s.hModule);
  if (!getList) {
    logit(QStringLiteral("kvOpenSessionLite"), QStringLiteral("errore pC_GetFunctionList"));
    kvSetErr(KVE_DLSYM);
    return -1;
  }
  CK_RV rv = getList(&s.p);
  if (rv != CKR_OK || !s.p) {
    // Later calls such as kvFinalize and kvLogout test s.p before calling through it, so no
    // doubtful table pointer may stay behind.
    s.p = nullptr;
    logRv("kvOpenSessionLite", "pC_GetFunctionList", rv);
    kvSetErr(rv != CKR_OK ? rv : CKR_GENERAL_ERROR);
    return -1;
  }
  rv = s.p->C_Initialize(nullptr);
  if (rv != CKR_OK) {
    kvSetErr(rv);
    logRv("kvOpenSessionLite", "C_Initialize", rv);
    return -1;
  }
  s.slot = slot;
  CK_SESSION_HANDLE session = 0;
  rv = s.p->C_OpenSession(kvSlotId(slot), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) {
    kvSetErr(rv);
    logRv("kvOpenSessionLite", "C_OpenSession", rv);
    return -1;
  }
  s.hSession = session;
  s.initialized = true;
  return 0;
}

// Opens module, slot and session in one go, and returns 1 on failure, not -1. Once the module is
// loaded, each failure goes through cleanUpKeeping, which unloads it again and leaves the cause in
// the error code.
int kvInitialize(const char* reader, const char* modulePath, int readOnly) {
  KvState& s = kvState();
  kvSetErr(0);
  if (s.initialized) {
    logit(QStringLiteral("kvInitialize"), QStringLiteral("libreria gi\u00e0 inizializzata"));
    kvSetErr(KVE_ALREADY_INITIALIZED);
    // Returns without any cleanup, because the state belongs to the session that is already open
    // and must survive this call.
    return 1;
  }
  QString path = QFile::decodeName(modulePath ? modulePath : "");
  QString error;
  s.hModule = loadModule(modulePath, error);
  if (!s.hModule) {
    logit(QStringLiteral("kvInitialize"), QStringLiteral("dlopen: lib: %1 - error: %2").arg(path, error));
    kvSetErr(KVE_DLOPEN);
    return 1;
  }
  CK_C_GetFunctionList getList = findGetFunctionList(s.hModule);
  if (!getList) {
    logit(QStringLiteral("kvInitialize"), QStringLiteral("pC_GetFunctionList: lib: %1").arg(path));
    cleanUpKeeping(KVE_DLSYM);
    return 1;
  }
  CK_RV rv = getList(&s.p);
  if (rv != CKR_OK || !s.p) {
    // Must come before cleanUpKeeping, since kvFinalize would otherwise call C_CloseSession
    // through this pointer.
    s.p = nullptr;
    logRv("kvInitialize", "pC_GetFunctionList", rv);
    cleanUpKeeping(rv != CKR_OK ? rv : CKR_GENERAL_ERROR);
    return 1;
  }
  rv = s.p->C_Initialize(nullptr);
  if (rv != CKR_OK) {
    logRv("kvInitialize", "C_Initialize", rv);
    cleanUpKeeping(rv);
    return 1;
  }
  std::vector<CK_SLOT_ID> slotIds = tokenSlots(s.p, "kvInitialize", true);
  s.slot = -1;
  s.slot = matchSlot(s.p, slotIds, reader ? reader : "", "kvInitialize");
  if (s.slot == -1) {
    logit(QStringLiteral("kvInitialize"), QStringLiteral("errore lettura slot"));
    cleanUpKeeping(KVE_NO_TOKEN);
    return 1;
  }
  CK_TOKEN_INFO token;
  // The contents of token are not used. The call only proves that the token answers before a
  // session is opened on it.
  rv = s.p->C_GetTokenInfo(kvSlotId(s.slot), &token);
  if (rv != CKR_OK) {
    logRv("kvInitialize", "C_GetTokenInfo", rv);
    cleanUpKeeping(rv);
    return 1;
  }
  // With readOnly set, the token refuses kvSetPin, kvInitPin and kvLoginSO, since PKCS#11 ties PIN
  // changes and the security officer's login to read/write sessions.
  CK_FLAGS flags = readOnly ? CKF_SERIAL_SESSION : (CKF_SERIAL_SESSION | CKF_RW_SESSION);
  CK_SESSION_HANDLE session = 0;
  rv = s.p->C_OpenSession(kvSlotId(s.slot), flags, nullptr, nullptr, &session);
  if (rv != CKR_OK) {
    logRv("kvInitialize", "C_OpenSession", rv);
    cleanUpKeeping(rv);
    return 1;
  }
  s.hSession = session;
  s.initialized = true;
  return 0;
}

// Returns 1 when the user PIN has not been set yet, 0 when nothing needs activating and 255 on
// failure, so the result is no plain boolean. The slot comes from the caller and is not compared
// with the open one. If isCNSINCARD is false, the answer is 0 without asking the token.
int kvCNSToBeActivated(long slot) {
  KvState& s = kvState();
  if (!s.initialized) {
    logit(QStringLiteral("kvCNSToBeActivated"), QStringLiteral("not initialized"));
    kvSetErr(KVE_NOT_INITIALIZED);
    return 255;
  }
  if (!s.isCNSINCARD) return 0;
  CK_TOKEN_INFO token;
  CK_RV rv = s.p->C_GetTokenInfo(kvSlotId(slot), &token);
  if (rv != CKR_OK) {
    kvSetErr(KVE_GET_TOKEN_INFO);
    logRv("kvCNSToBeActivated", "C_GetTokenInfo", rv);
    return 255;
  }
  return (token.flags & CKF_USER_PIN_INITIALIZED) ? 0 : 1;
}

// The PIN itself never reaches the log: only the call and its return code do.
int kvLogin(char* pin) {
  KvState& s = kvState();
  if (!openForCall(s)) return -1;
  if (!pin) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  CK_RV rv = s.p->C_Login(s.hSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin), std::strlen(pin));
  // CKR_OK is 0, so this one line either records the failure or leaves the error clear. A wrong
  // PIN gives CKR_PIN_INCORRECT, 0xA0: that becomes the error code, 160 is returned and logged is
  // false.
  kvSetErr(rv);
  s.logged = rv == CKR_OK;
  if (rv != CKR_OK) logRv("kvLogin", "C_Login", rv);
  return rvResult(rv);
}

int kvLogout() {
  KvState& s = kvState();
  kvSetErr(0);
  // Tests s.p rather than initialized and returns 255 with the error code still 0. When the module
  // refuses, the result is -1 and logged keeps its value.
  if (!s.p) return 255;
  CK_RV rv = s.p->C_Logout(s.hSession);
  if (rv != CKR_OK) {
    kvSetErr(KVE_LOGOUT);
    logRv("kvLogout", "C_Logout", rv);
    return -1;
  }
  s.logged = false;
  return 0;
}

// Works on a half-open state as well, which is why cleanUpKeeping can use it at any stage, and a
// second call finds nothing left to close. The module's return codes are ignored so that the state
// is reset in any case.
int kvFinalize() {
  KvState& s = kvState();
  kvSetErr(0);
  if (s.p) {
    s.p->C_CloseSession(s.hSession);
    s.p->C_Finalize(nullptr);
  }
  // Has to follow the two calls above, because s.p points to code inside the module. slot and
  // slotSigndesk keep their last values.
  if (s.hModule) dlclose(s.hModule);
  s.hSession = 0;
  s.hModule = nullptr;
  s.p = nullptr;
  s.initialized = false;
  s.logged = false;
  return 0;
}

bool IsTokenPresent(unsigned long slot) {
  KvState& s = kvState();
  if (!s.p) return false;
  CK_SLOT_INFO info;
  std::memset(&info, 0, sizeof info);
  // A failed query counts as no token. Only a loaded module is needed here, not an open session.
  if (s.p->C_GetSlotInfo(kvSlotId(static_cast<long long>(slot)), &info) != CKR_OK) info.flags = 0;
  return (info.flags & CKF_TOKEN_PRESENT) != 0;
}

// ---- PIN and PUK ----

int kvLoginSO(char* puk, int length) {
  KvState& s = kvState();
  if (!openForCall(s)) return -1;
  if (!puk || length < 0) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  // Writes one byte past the PUK, so the caller's buffer needs length + 1 writable bytes: 9 for a
  // PUK of 8 digits.
  puk[length] = '\0';
  CK_RV rv = s.p->C_Login(s.hSession, CKU_SO, reinterpret_cast<CK_UTF8CHAR_PTR>(puk), static_cast<CK_ULONG>(length));
  kvSetErr(rv);
  // The same flag as for the user's login, so logged does not tell which of the two roles is
  // active.
  s.logged = rv == CKR_OK;
  if (rv != CKR_OK) logRv("kvLoginSO", "C_Login", rv);
  return rvResult(rv);
}

int kvSetPin(char* oldPin, int oldLength, char* newPin, int newLength) {
  KvState& s = kvState();
  if (!openForCall(s)) return -1;
  if (!oldPin || !newPin || oldLength < 0 || newLength < 0) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  // Both buffers are written to and need a spare byte each. The lengths passed on come from
  // strlen, so a zero byte inside a PIN ends it early.
  oldPin[oldLength] = '\0';
  newPin[newLength] = '\0';
  CK_RV rv = s.p->C_SetPIN(s.hSession, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin), std::strlen(oldPin),
                           reinterpret_cast<CK_UTF8CHAR_PTR>(newPin), std::strlen(newPin));
  if (rv != CKR_OK) {
    logRv("kvSetPin", "C_SetPIN", rv);
    kvSetErr(rv);
  }
  return rvResult(rv);
}

int kvInitPin(char* newPin, int length) {
  KvState& s = kvState();
  if (!openForCall(s)) return -1;
  if (!newPin || length < 0) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  newPin[length] = '\0';
  // PKCS#11 allows C_InitPIN only while the security officer is logged in, so an unblock runs
  // kvLoginSO, kvInitPin and then kvLogout, before the user can log in with the new PIN.
  CK_RV rv = s.p->C_InitPIN(s.hSession, reinterpret_cast<CK_UTF8CHAR_PTR>(newPin), std::strlen(newPin));
  if (rv != CKR_OK) {
    logRv("kvInitPin", "C_InitPIN", rv);
    kvSetErr(rv);
  }
  return rvResult(rv);
}

// Takes terminated strings and does not write to them, unlike kvSetPin. It checks only for a
// loaded module, and returns 1 with the error code at 0 when there is none.
int kvChangePIN(char* oldPin, char* newPin) {
  KvState& s = kvState();
  kvSetErr(0);
  if (!s.p) return 1;
  if (!oldPin || !newPin) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  CK_RV rv = s.p->C_SetPIN(s.hSession, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin), std::strlen(oldPin),
                           reinterpret_cast<CK_UTF8CHAR_PTR>(newPin), std::strlen(newPin));
  kvSetErr(rv);
  if (rv != CKR_OK) logRv("kvChangePIN", "C_SetPIN", rv);
  return rvResult(rv);
}

int kvGetTokenInfo(CK_TOKEN_INFO& info) {
  KvState& s = kvState();
  if (!openForCall(s)) return -1;
  // Read into a local first, so the caller's info stays untouched when the call fails.
  CK_TOKEN_INFO token;
  CK_RV rv = s.p->C_GetTokenInfo(kvSlotId(s.slot), &token);
  if (rv != CKR_OK) {
    logRv("kvGetTokenInfo", "C_GetTokenInfo", rv);
    kvSetErr(rv);
    return rvResult(rv);
  }
  info = token;
  return 0;
}

int kvGetSlot() {
  KvState& s = kvState();
  kvSetErr(0);
  if (s.initialized) return s.slot;
  kvSetErr(KVE_NOT_INITIALIZED);
  logit(QStringLiteral("kvGetSlot"), QStringLiteral("Token not initialized"));
  return -1;
}

// ---- module and slot steps shared with the certificate list readers ----

void* kvLoadModule(const char* path, QString& error) { return loadModule(path, error); }

// These wrappers do not touch KvState, so a reader can work with a module of its own beside the
// open session. The handle from kvLoadModule is stored nowhere here, and closing it is up to the
// caller.
CK_C_GetFunctionList kvFindGetFunctionList(void* module) { return findGetFunctionList(module); }

// The empty operation name is not used, because logging is switched off.
std::vector<CK_SLOT_ID> kvTokenSlots(CK_FUNCTION_LIST_PTR p) { return tokenSlots(p, "", false); }

int kvMatchSlot(CK_FUNCTION_LIST_PTR p, const std::vector<CK_SLOT_ID>& slotIds, const char* reader) {
  return matchSlot(p, slotIds, reader, nullptr);
}
