// A thin PKCS#11 module for the card tests: it forwards every call to a real module
// (SoftHSM2 by default) and changes only what a test needs to see:
//  - slot ids are presented as 0xC0000000 + index, above 0x7FFFFFFF like SoftHSM2's
//    random ids, so the library's 32-bit slot handling is always exercised;
//  - KVFWD_SLOT_DESC gives the slot descriptions ("desc" for all, or "d0|d1|..." by
//    slot index), so a slot can stand for a PC/SC reader;
//  - KVFWD_PIN_LOCKED=1 answers a user login with CKR_PIN_LOCKED, as a card whose
//    retry counter ran out (SoftHSM2 never locks a PIN);
//  - KVFWD_PIN_UNINITIALIZED=1 clears CKF_USER_PIN_INITIALIZED in the token flags,
//    as a national services card not yet activated;
//  - KVFWD_GETINFO_RV=<hex> makes C_GetInfo answer that code.
//  - KVFWD_SLOTLIST_RV=<hex> makes the count query of C_GetSlotList (all slots,
//    no buffer) answer that code.
//  - KVFWD_FAIL="C_SetPIN=a0,C_InitPIN=a4" makes the named calls answer those codes
//    (hex) without reaching the real module;
//  - KVFWD_LOG=<file> appends a line "NAME rv" (rv in hex) for every session, login,
//    PIN and signing call and for C_Initialize/C_Finalize; never an argument.
// KVFWD_TARGET names the real module.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "Pkcs11Types.h"

namespace {

constexpr CK_SLOT_ID kBase = 0xC0000000ul;

CK_FUNCTION_LIST* target = nullptr;
CK_FUNCTION_LIST list;
std::vector<CK_SLOT_ID> realSlots;

bool envOn(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

CK_RV refreshSlots() {
  CK_ULONG n = 0;
  CK_RV rv = target->C_GetSlotList(CK_FALSE, nullptr, &n);
  if (rv != CKR_OK) return rv;
  std::vector<CK_SLOT_ID> ids(n ? n : 1);
  rv = target->C_GetSlotList(CK_FALSE, ids.data(), &n);
  if (rv != CKR_OK) return rv;
  ids.resize(n);
  realSlots = ids;
  return CKR_OK;
}

bool toReal(CK_SLOT_ID shown, CK_SLOT_ID& real) {
  if (shown < kBase || shown - kBase >= realSlots.size()) return false;
  real = realSlots[shown - kBase];
  return true;
}

CK_SLOT_ID toShown(CK_SLOT_ID real) {
  for (size_t i = 0; i < realSlots.size(); ++i)
    if (realSlots[i] == real) return kBase + i;
  return CK_INVALID_HANDLE;
}

std::string descriptionFor(size_t index) {
  const char* v = std::getenv("KVFWD_SLOT_DESC");
  if (!v) return std::string();
  std::string all(v);
  if (all.find('|') == std::string::npos) return all;
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    start = all.find('|', start);
    if (start == std::string::npos) return std::string();
    ++start;
  }
  return all.substr(start, all.find('|', start) - start);
}

CK_RV fwdGetInfo(CK_INFO_PTR info) {
  if (const char* v = std::getenv("KVFWD_GETINFO_RV")) return std::strtoul(v, nullptr, 16);
  return target->C_GetInfo(info);
}

CK_RV fwdGetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR out, CK_ULONG_PTR count) {
  if (!count) return CKR_ARGUMENTS_BAD;
  if (const char* v = std::getenv("KVFWD_SLOTLIST_RV"))
    if (!present && !out) return std::strtoul(v, nullptr, 16);
  CK_RV rv = refreshSlots();
  if (rv != CKR_OK) return rv;
  std::vector<CK_SLOT_ID> shown;
  for (size_t i = 0; i < realSlots.size(); ++i) {
    if (present) {
      CK_SLOT_INFO info;
      if (target->C_GetSlotInfo(realSlots[i], &info) != CKR_OK || !(info.flags & CKF_TOKEN_PRESENT)) continue;
    }
    shown.push_back(kBase + i);
  }
  if (!out) {
    *count = shown.size();
    return CKR_OK;
  }
  if (*count < shown.size()) {
    *count = shown.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < shown.size(); ++i) out[i] = shown[i];
  *count = shown.size();
  return CKR_OK;
}

CK_RV fwdGetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  CK_SLOT_ID real;
  if (!toReal(slot, real)) return CKR_SLOT_ID_INVALID;
  CK_RV rv = target->C_GetSlotInfo(real, info);
  if (rv == CKR_OK && std::getenv("KVFWD_SLOT_DESC")) {
    std::string d = descriptionFor(slot - kBase);
    std::memset(info->slotDescription, ' ', sizeof info->slotDescription);
    std::memcpy(info->slotDescription, d.data(), d.size() < 64 ? d.size() : 64);
  }
  return rv;
}

CK_RV fwdGetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  CK_SLOT_ID real;
  if (!toReal(slot, real)) return CKR_SLOT_ID_INVALID;
  CK_RV rv = target->C_GetTokenInfo(real, info);
  if (rv == CKR_OK && envOn("KVFWD_PIN_UNINITIALIZED")) info->flags &= ~CKF_USER_PIN_INITIALIZED;
  if (rv == CKR_OK && envOn("KVFWD_PIN_LOCKED")) info->flags |= CKF_USER_PIN_LOCKED;
  return rv;
}

CK_RV fwdGetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR out, CK_ULONG_PTR count) {
  CK_SLOT_ID real;
  if (!toReal(slot, real)) return CKR_SLOT_ID_INVALID;
  return target->C_GetMechanismList(real, out, count);
}

CK_RV fwdGetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
  CK_SLOT_ID real;
  if (!toReal(slot, real)) return CKR_SLOT_ID_INVALID;
  return target->C_GetMechanismInfo(real, type, info);
}

CK_RV fwdInitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG n, CK_UTF8CHAR_PTR label) {
  CK_SLOT_ID real;
  if (!toReal(slot, real)) return CKR_SLOT_ID_INVALID;
  return target->C_InitToken(real, pin, n, label);
}

CK_RV fwdOpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR out) {
  CK_SLOT_ID real;
  if (realSlots.empty()) refreshSlots();
  if (!toReal(slot, real)) return CKR_SLOT_ID_INVALID;
  return target->C_OpenSession(real, flags, app, notify, out);
}

CK_RV fwdCloseAllSessions(CK_SLOT_ID slot) {
  CK_SLOT_ID real;
  if (!toReal(slot, real)) return CKR_SLOT_ID_INVALID;
  return target->C_CloseAllSessions(real);
}

CK_RV fwdGetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
  CK_RV rv = target->C_GetSessionInfo(session, info);
  if (rv == CKR_OK) info->slotID = toShown(info->slotID);
  return rv;
}

CK_RV fwdLogin(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG n) {
  if (user == CKU_USER && envOn("KVFWD_PIN_LOCKED")) return CKR_PIN_LOCKED;
  return target->C_Login(session, user, pin, n);
}

// ---- the call log and the forced answers ----

// The code KVFWD_FAIL gives the call, if it names it.
bool forced(const char* name, CK_RV* rv) {
  const char* v = std::getenv("KVFWD_FAIL");
  if (!v) return false;
  std::string all(v), key = std::string(name) + "=";
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(at, end - at);
    if (item.compare(0, key.size(), key) == 0) {
      *rv = std::strtoul(item.c_str() + key.size(), nullptr, 16);
      return true;
    }
    at = end + 1;
  }
  return false;
}

void record(const char* name, CK_RV rv) {
  const char* path = std::getenv("KVFWD_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %lx\n", name, static_cast<unsigned long>(rv));
    std::fclose(f);
  }
}

// What the logged calls reach: the real module's entries or the forwarders above.
CK_FUNCTION_LIST inner;

#define KVFWD_LOGGED(NAME, PARAMS, ARGS)     \
  CK_RV logged_##NAME PARAMS {               \
    CK_RV rv;                                \
    if (!forced(#NAME, &rv)) rv = inner.NAME ARGS; \
    record(#NAME, rv);                       \
    return rv;                               \
  }

KVFWD_LOGGED(C_Initialize, (CK_VOID_PTR a), (a))
KVFWD_LOGGED(C_Finalize, (CK_VOID_PTR a), (a))
KVFWD_LOGGED(C_OpenSession, (CK_SLOT_ID s, CK_FLAGS f, CK_VOID_PTR a, CK_NOTIFY n, CK_SESSION_HANDLE_PTR o),
             (s, f, a, n, o))
KVFWD_LOGGED(C_CloseSession, (CK_SESSION_HANDLE h), (h))
KVFWD_LOGGED(C_Login, (CK_SESSION_HANDLE h, CK_USER_TYPE u, CK_UTF8CHAR_PTR p, CK_ULONG n), (h, u, p, n))
KVFWD_LOGGED(C_Logout, (CK_SESSION_HANDLE h), (h))
KVFWD_LOGGED(C_InitPIN, (CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR p, CK_ULONG n), (h, p, n))
KVFWD_LOGGED(C_SetPIN, (CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR o, CK_ULONG on, CK_UTF8CHAR_PTR p, CK_ULONG pn),
             (h, o, on, p, pn))
KVFWD_LOGGED(C_SignInit, (CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k), (h, m, k))
KVFWD_LOGGED(C_Sign, (CK_SESSION_HANDLE h, CK_BYTE_PTR d, CK_ULONG n, CK_BYTE_PTR s, CK_ULONG_PTR sn),
             (h, d, n, s, sn))

#undef KVFWD_LOGGED

CK_RV fwdGetFunctionList(CK_FUNCTION_LIST_PTR_PTR out);

bool bind() {
  if (target) return true;
  const char* path = std::getenv("KVFWD_TARGET");
  void* module = dlopen(path && *path ? path : "/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  if (!get || get(&target) != CKR_OK || !target) return false;
  list = *target;
  list.C_GetFunctionList = fwdGetFunctionList;
  list.C_GetInfo = fwdGetInfo;
  list.C_GetSlotList = fwdGetSlotList;
  list.C_GetSlotInfo = fwdGetSlotInfo;
  list.C_GetTokenInfo = fwdGetTokenInfo;
  list.C_GetMechanismList = fwdGetMechanismList;
  list.C_GetMechanismInfo = fwdGetMechanismInfo;
  list.C_InitToken = fwdInitToken;
  list.C_OpenSession = fwdOpenSession;
  list.C_CloseAllSessions = fwdCloseAllSessions;
  list.C_GetSessionInfo = fwdGetSessionInfo;
  list.C_Login = fwdLogin;
  inner = list;
  list.C_Initialize = logged_C_Initialize;
  list.C_Finalize = logged_C_Finalize;
  list.C_OpenSession = logged_C_OpenSession;
  list.C_CloseSession = logged_C_CloseSession;
  list.C_Login = logged_C_Login;
  list.C_Logout = logged_C_Logout;
  list.C_InitPIN = logged_C_InitPIN;
  list.C_SetPIN = logged_C_SetPIN;
  list.C_SignInit = logged_C_SignInit;
  list.C_Sign = logged_C_Sign;
  return true;
}

CK_RV fwdGetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
  if (!out) return CKR_ARGUMENTS_BAD;
  if (!bind()) return CKR_GENERAL_ERROR;
  *out = &list;
  return CKR_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
  return fwdGetFunctionList(out);
}
