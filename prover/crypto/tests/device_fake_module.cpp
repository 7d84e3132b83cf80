// A minimal PKCS#11 module for the device tests: one slot whose token needs no
// login and holds no objects, a manufacturer identifier taken from
// FAKE_P11_MANUFACTURER, and counters of the calls a test wants to see.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CryptoDevice.h"
#include "Pkcs11Types.h"

namespace {

// No call in the module resets these counters, so a test that opens several devices on one loaded
// module sees the sum.
int initializeCalls = 0;
int finalizeCalls = 0;
int loginCalls = 0;
CK_FLAGS openFlags = 0;
CK_ULONG lastSignatureLen = 0;
unsigned char lastSignatureFirst = 0;
// Stays true until some C_Finalize call passes a non-null argument, so it also reads true before
// the first call. PKCS#11 reserves that argument and requires null.
bool finalizeArgumentNull = true;

CK_RV initialize(CK_VOID_PTR) {
  ++initializeCalls;
  return CKR_OK;
}
CK_RV finalize(CK_VOID_PTR p) {
  ++finalizeCalls;
  if (p != nullptr) finalizeArgumentNull = false;
  return CKR_OK;
}
CK_RV getInfo(CK_INFO_PTR info) {
  memset(info, 0, sizeof *info);
  // PKCS#11 text fields are padded with blanks and have no terminating zero, so the name is copied
  // over spaces and cut at the field's size.
  memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
  const char* m = getenv("FAKE_P11_MANUFACTURER");
  if (m) memcpy(info->manufacturerID, m, strnlen(m, sizeof info->manufacturerID));
  return CKR_OK;
}
CK_RV getSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  // A null list asks for the count alone. The count passed in is not read, so a non-null list
  // needs room for one entry.
  if (list) list[0] = 7;
  *count = 1;
  return CKR_OK;
}
CK_RV getTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO_PTR info) {
  memset(info, 0, sizeof *info);
  // CKF_LOGIN_REQUIRED is left out; the login counter shows whether the device logs in all the
  // same.
  info->flags = CKF_RNG | CKF_TOKEN_INITIALIZED;
  return CKR_OK;
}
CK_RV openSession(CK_SLOT_ID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR h) {
  openFlags = flags;
  *h = 1;
  return CKR_OK;
}
CK_RV ok1(CK_SESSION_HANDLE) { return CKR_OK; }
CK_RV login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
  ++loginCalls;
  return CKR_OK;
}
CK_RV findInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_OK; }
CK_RV find(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR n) {
  *n = 0;
  return CKR_OK;
}
// Every object gets handle 5 and nothing is stored, so a later search still finds none.
CK_RV createObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR h) {
  *h = 5;
  return CKR_OK;
}
// Declared here because C_GetFunctionList takes its address before the definition, which stands at
// the end.
CK_RV destroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE h);
CK_RV verifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_OK; }
CK_RV verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR sig, CK_ULONG sigLen) {
  // Records the length and first byte of the signature as passed, then reports it invalid whatever
  // it holds. An empty signature is not read and counts as first byte 0.
  lastSignatureLen = sigLen;
  lastSignatureFirst = sigLen ? sig[0] : 0;
  return CKR_SIGNATURE_INVALID;
}

// Password-based key generation, cipher and key-wrapping calls: what the device
// passed, kept for the test.
int liveKeys = 0;
CK_MECHANISM_TYPE lastKeyGen = 0, lastCipher = 0, lastUnwrap = 0;
// For the key type, ~0UL means that no CKA_KEY_TYPE attribute was given.
CK_ULONG lastIteration = 0, lastKeyType = ~0UL;
std::string lastPassword, lastSalt, lastCipherParam, lastUnwrapId, lastLabel;
const unsigned char DERIVED_IV[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

// Returns a pointer into the caller's template, or null if the type is absent; it is good only
// during the call.
const CK_ATTRIBUTE* attribute(CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_ATTRIBUTE_TYPE type) {
  for (CK_ULONG i = 0; i < n; ++i)
    if (t[i].type == type) return &t[i];
  return nullptr;
}

CK_RV generateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR h) {
  lastKeyGen = m->mechanism;
  // The parameter is read only if its size is that of the device's PBE structure. For other
  // mechanisms the password, salt and iteration of the previous call remain.
  if (m->pParameter != nullptr && m->ulParameterLen == sizeof(CryptoDevicePBEParams)) {
    const CryptoDevicePBEParams* p = static_cast<const CryptoDevicePBEParams*>(m->pParameter);
    lastPassword.assign(reinterpret_cast<const char*>(p->pPassword), p->ulPasswordLen);
    lastSalt.assign(reinterpret_cast<const char*>(p->pSalt), p->ulSaltLen);
    lastIteration = p->ulIteration;
    // Password-based mechanisms hand the derived IV back through this pointer, so the caller
    // provides 8 bytes. The fixed pattern lets a test recognise it in the cipher parameter.
    if (p->pInitVector) memcpy(p->pInitVector, DERIVED_IV, 8);
  }
  const CK_ATTRIBUTE* type = attribute(t, n, CKA_KEY_TYPE);
  lastKeyType = type ? *static_cast<const CK_KEY_TYPE*>(type->pValue) : ~0UL;
  const CK_ATTRIBUTE* label = attribute(t, n, CKA_LABEL);
  lastLabel = label ? std::string(static_cast<const char*>(label->pValue), label->ulValueLen) : "";
  // Handle 9 marks generated keys; destroyObject counts down for that handle alone, so liveKeys
  // returns to 0 when the device destroys what it generated.
  ++liveKeys;
  *h = 9;
  return CKR_OK;
}
CK_RV cryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE) {
  lastCipher = m->mechanism;
  // A null parameter is recorded as 0 bytes, whatever ulParameterLen says.
  lastCipherParam.assign(static_cast<const char*>(m->pParameter), m->pParameter ? m->ulParameterLen : 0);
  return CKR_OK;
}
// Output = input, in the two-call form.
CK_RV crypt(CK_SESSION_HANDLE, CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
  if (out == nullptr) {
    *outLen = n;
    return CKR_OK;
  }
  if (*outLen < n) return CKR_BUFFER_TOO_SMALL;
  memcpy(out, in, n);
  *outLen = n;
  return CKR_OK;
}
CK_RV wrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR out,
              CK_ULONG_PTR n) {
  lastCipher = m->mechanism;
  lastCipherParam.assign(static_cast<const char*>(m->pParameter), m->pParameter ? m->ulParameterLen : 0);
  // The wrapped key is 16 bytes of 0x5C. The size passed in is not checked, so out needs room for
  // 16.
  if (out != nullptr) memset(out, 0x5C, 16);
  *n = 16;
  return CKR_OK;
}
CK_RV unwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR t,
                CK_ULONG n, CK_OBJECT_HANDLE_PTR h) {
  // The unwrapped key gets handle 11, which liveKeys does not count.
  lastUnwrap = m->mechanism;
  const CK_ATTRIBUTE* id = attribute(t, n, CKA_ID);
  lastUnwrapId = id ? std::string(static_cast<const char*>(id->pValue), id->ulValueLen) : "";
  *h = 11;
  return CKR_OK;
}

// Static storage starts zeroed, so entries that C_GetFunctionList does not fill stay null and must
// not be called.
CK_FUNCTION_LIST list;

}  // namespace

extern "C" {
// The plain C name and default visibility let a loader find the function by name, even if the
// module is built with hidden symbols.
__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
  list.version.major = 2;
  list.C_Initialize = initialize;
  list.C_Finalize = finalize;
  list.C_GetInfo = getInfo;
  list.C_GetSlotList = getSlotList;
  list.C_GetTokenInfo = getTokenInfo;
  list.C_OpenSession = openSession;
  list.C_CloseSession = ok1;
  list.C_Logout = ok1;
  list.C_Login = login;
  list.C_FindObjectsInit = findInit;
  list.C_FindObjects = find;
  list.C_FindObjectsFinal = ok1;
  list.C_CreateObject = createObject;
  list.C_DestroyObject = destroyObject;
  list.C_VerifyInit = verifyInit;
  list.C_Verify = verify;
  list.C_GenerateKey = generateKey;
  list.C_EncryptInit = cryptInit;
  list.C_DecryptInit = cryptInit;
  list.C_Encrypt = crypt;
  list.C_Decrypt = crypt;
  list.C_WrapKey = wrapKey;
  list.C_UnwrapKey = unwrapKey;
  *out = &list;
  return CKR_OK;
}
// Bytes the device passed: "password", "salt", "cipherParam", "unwrapId", "label".
__attribute__((visibility("default"))) int fake_p11_bytes(const char* what, unsigned char* out, int max) {
  const std::string* s = strcmp(what, "password") == 0      ? &lastPassword
                         : strcmp(what, "salt") == 0        ? &lastSalt
                         : strcmp(what, "cipherParam") == 0 ? &lastCipherParam
                         : strcmp(what, "unwrapId") == 0    ? &lastUnwrapId
                         : strcmp(what, "label") == 0       ? &lastLabel
                                                            : nullptr;
  // An unknown name or a value longer than max gives -1 and writes nothing; an empty value gives
  // 0.
  if (s == nullptr || static_cast<int>(s->size()) > max) return -1;
  memcpy(out, s->data(), s->size());
  return static_cast<int>(s->size());
}
// Unknown names give -1. So does "keyType" when no type attribute was seen, because ~0UL narrows
// to -1.
__attribute__((visibility("default"))) int fake_p11_count(const char* what) {
  if (strcmp(what, "initialize") == 0) return initializeCalls;
  if (strcmp(what, "finalize") == 0) return finalizeCalls;
  if (strcmp(what, "finalizeNull") == 0) return finalizeArgumentNull;
  if (strcmp(what, "login") == 0) return loginCalls;
  if (strcmp(what, "openFlags") == 0) return static_cast<int>(openFlags);
  if (strcmp(what, "signatureLen") == 0) return static_cast<int>(lastSignatureLen);
  if (strcmp(what, "signatureFirst") == 0) return lastSignatureFirst;
  if (strcmp(what, "liveKeys") == 0) return liveKeys;
  if (strcmp(what, "keyGen") == 0) return static_cast<int>(lastKeyGen);
  if (strcmp(what, "keyType") == 0) return static_cast<int>(lastKeyType);
  if (strcmp(what, "iteration") == 0) return static_cast<int>(lastIteration);
  if (strcmp(what, "cipher") == 0) return static_cast<int>(lastCipher);
  if (strcmp(what, "unwrap") == 0) return static_cast<int>(lastUnwrap);
  return -1;
}
}

namespace {
CK_RV destroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE h) {
  if (h == 9) --liveKeys;
  return CKR_OK;
}
}  // namespace
