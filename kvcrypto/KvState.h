// Process-wide state of the card library: one PKCS#11 module, one session and one
// current slot per process, the last-error code and the signing settings. Internal
// to libkvcrypto; later parts of the library (certificates, signing) use it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "Pkcs11Types.h"

struct ui_method_st;

struct KvState {
  CK_FUNCTION_LIST_PTR p = nullptr;   // function list of the loaded module
  void* hModule = nullptr;            // dlopen handle of the module
  CK_SESSION_HANDLE hSession = 0;     // the one open session
  int slot = -1;                      // current slot (32-bit; -1 none)
  int slotSigndesk = -1;              // slot chosen by the last open by reader
  bool initialized = false;           // a session is open
  bool logged = false;                // the last login succeeded
  uint64_t ErrNum = 0;                // last-error code
  std::string ErrDetail;              // what the last error was about (a host), or empty
  char ckaid[32] = {};                // key identifier of the signing key, zero-terminated
  bool PKCS7SigningTime = false;      // signatures carry the preset signing time
  char signingTime[16] = {};          // preset signing time, UTCTime text
  bool PKCS7SkipSigningTime = false;  // signatures carry no signingTime
  bool isCNSINCARD = false;           // last ATR lookup matched the INCARD CNS family
  long hContext = 0;                  // PC/SC context of the card routines
  ui_method_st* ui_method = nullptr;  // prompt method of the crypto library hooks
};

KvState& kvState();

// Library codes used across the library (texts in KvErrors.cpp).
enum : uint64_t {
  KVE_BIO_NEW = 0x90000003,
  KVE_TEMP_OPEN = 0x9000001F,
  KVE_BAD_ARGUMENT = 0x90000021,
  KVE_LOGOUT = 0x90000035,
  KVE_NOT_INITIALIZED = 0x90000036,
  KVE_CERT_READ = 0x90000037,
  KVE_BUFFER_OVERFLOW = 0x9000003D,
  KVE_NO_TOKEN = 0x90000044,
  KVE_ATR_NOT_FOUND = 0x90000045,
  KVE_GET_TOKEN_INFO = 0x9000004B,
  KVE_C_INITIALIZE = 0x90000050,
  KVE_DLOPEN = 0x90000064,
  KVE_DLSYM = 0x90000065,
  KVE_ALREADY_INITIALIZED = 0x90000066,
  KVE_WRITE_SIGNED = 0x9000006D,
  KVE_CONTENT_CHANGED = 0x9000006E,
  KVE_SERVICE_HOST = 0x9000006F,
  KVE_SERVICE_CONNECTION = 0x90000070,
  KVE_SERVICE_REPLY = 0x90000071,
  KVE_ALL_ONES = 0xFFFFFFFFFFFFFFFFull,
};

inline void kvSetErr(uint64_t code) {
  kvState().ErrNum = code;
  kvState().ErrDetail.clear();
}
// The code and what it is about, given after its text by kvGetErrDescr.
inline void kvSetErr(uint64_t code, const std::string& detail) {
  kvState().ErrNum = code;
  kvState().ErrDetail = detail;
}

// Slot ids travel through the library as 32-bit ints with -1 meaning none; a module
// gets the 32-bit value zero-extended, so ids above 0x7FFFFFFF (SoftHSM2's) survive.
inline CK_SLOT_ID kvSlotId(long long slot) { return static_cast<CK_SLOT_ID>(static_cast<uint32_t>(slot)); }

// Lower-case hexadecimal without padding.
QString kvHex(uint64_t value);
// "<call>, retcode: 0x0<hex>": failed PKCS#11 calls of the token, session, PIN and
// certificate-list operations.
QString kvRvText(const char* call, CK_RV rv);
// "<call>, retcode:0x<hex>": PC/SC calls and signing operations.
QString kvRcText(const char* call, uint64_t rc);

// The crypto library's start-up and clean-up around operations that use it.
void kvCryptoStartup();
void kvCryptoShutdown();

// Full path of the log file.
QString kvLogPath();

// Module and slot steps of the session code (kvP11.cpp), shared with the
// certificate list readers: dlopen with every symbol resolved (an empty path is
// refused), the C_GetFunctionList symbol, the slots holding a token, and the
// first of them whose description (trailing blanks removed) occurs in the
// reader name (-1 when none).
void* kvLoadModule(const char* path, QString& error);
CK_C_GetFunctionList kvFindGetFunctionList(void* module);
std::vector<CK_SLOT_ID> kvTokenSlots(CK_FUNCTION_LIST_PTR p);
int kvMatchSlot(CK_FUNCTION_LIST_PTR p, const std::vector<CK_SLOT_ID>& slotIds, const char* reader);
