/*
 * Wraps a PKCS#11 module behind C++ methods that mirror its C entry points. A constructor binds
 * the wrapper by obtaining the module's function list, either from the token linked into the
 * library or from a shared object loaded by path. From then on functionList is the state that
 * every forwarder reads: each hands it to the call template with the matching entry, and the
 * module's return code comes back unchanged. Constructors report no failure to the caller, so a
 * failed binding first shows when a method returns CKR_CRYPTOKI_NOT_INITIALIZED. The usual order
 * is construct, init, open a session, work, and let the destructor finalize.
 */
#include "CryptoKi.h"

#include <dlfcn.h>
#include <stdio.h>

// The library's own software token. Weak, so that the library links (and a module
// loaded by path still works) in a build without the token; the default
// constructor then stays unbound.
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) __attribute__((weak));

CryptoKi::CryptoKi() {
  // A weak symbol that nothing defines has address null, and calling it would jump to address
  // zero, so the address is tested before the call. The leading :: names the global function
  // rather than anything in the class.
  if (&::C_GetFunctionList == nullptr) return;
  // The list pointer is reset on failure because the callee was given its address and may have
  // written to it; the forwarders treat any non-null value as bound.
  if (::C_GetFunctionList(&functionList) != CKR_OK) functionList = nullptr;
}

// Binds to the module at path in three steps: load, find the entry point, fetch the list. Each
// step that fails returns early and leaves the wrapper unbound. A null path is refused first
// because dlopen(nullptr) would succeed and return a handle to the main program instead of a
// module.
CryptoKi::CryptoKi(const char* path) {
  if (path == nullptr) return;
  // RTLD_LAZY puts off resolving functions until they are first called, so a module can load here
  // even though one of its own function references is unresolved.
  moduleHandle = dlopen(path, RTLD_LAZY);
  if (moduleHandle == nullptr) {
    // dlerror clears its message when read, so a second call would return null. The text is
    // therefore kept in a variable, with the path as the fallback.
    const char* text = dlerror();
    printf("\n%s\n", text ? text : path);
    return;
  }
  // Looking the name up through the handle finds the module's own entry point, not the weak one
  // that may be linked into the program.
  void* symbol = dlsym(moduleHandle, "C_GetFunctionList");
  if (symbol == nullptr) return;
  // dlsym returns an untyped pointer; the cast gives it the PKCS#11 signature so it can be called.
  CK_C_GetFunctionList getList = reinterpret_cast<CK_C_GetFunctionList>(symbol);
  if (getList(&functionList) != CKR_OK) functionList = nullptr;
}

// The module stays loaded: its function list may still be referenced elsewhere.
CryptoKi::~CryptoKi() {
  // Finalizing ends the module's sessions, so the wrapper must outlive any use of handles obtained
  // through it. A destructor has no way to report a result, so the return code is dropped,
  // including the error a module gives when it was never initialized.
  if (functionList != nullptr && functionList->C_Finalize != nullptr) functionList->C_Finalize(nullptr);
}

namespace {

// One entry of the bound function list, called with the arguments; a list not
// bound, or a module without that entry, answers CKR_CRYPTOKI_NOT_INITIALIZED.
template <typename F, typename... A>
CK_RV call(const CK_FUNCTION_LIST* list, F CK_FUNCTION_LIST::*entry, A... args) {
  // The order of the tests matters: the entry can be read only once the list is known to be
  // non-null. F is deduced from the member pointer, so one template serves every signature.
  // Arguments travel by value, but a copied pointer still refers to the caller's buffer, so the
  // module's output reaches the caller. A module that is bound but not yet initialized may give
  // the same code, so the code alone does not tell the two cases apart.
  if (list == nullptr || list->*entry == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return (list->*entry)(args...);
}

}  // namespace

CK_RV CryptoKi::init() {
  // The four null pointers are the mutex callbacks, which PKCS#11 wants supplied all together or
  // not at all. With none supplied, CKF_OS_LOCKING_OK tells the module to use the operating
  // system's locks, so that several threads may call it. The last field is reserved and must be
  // null.
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  // A repeated init is not filtered here: the caller sees whatever the module answers, normally
  // CKR_CRYPTOKI_ALREADY_INITIALIZED.
  return C_Initialize(&args);
}

// Every forwarder refuses on an unbound wrapper (or a list without the entry)
// instead of calling through a null pointer.

CK_RV CryptoKi::C_Initialize(CK_VOID_PTR pInitArgs) {
  return call(functionList, &CK_FUNCTION_LIST::C_Initialize, pInitArgs);
}

CK_RV CryptoKi::C_Finalize(CK_VOID_PTR pReserved) {
  return call(functionList, &CK_FUNCTION_LIST::C_Finalize, pReserved);
}

CK_RV CryptoKi::C_GetInfo(CK_INFO_PTR pInfo) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetInfo, pInfo);
}

// Usually called twice: a null pSlotList only stores the number of slots in pulCount, then a
// second call fills an array of that size. On the second call pulCount must hold the array's
// capacity on entry.
CK_RV CryptoKi::C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetSlotList, tokenPresent, pSlotList, pulCount);
}

CK_RV CryptoKi::C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetSlotInfo, slotID, pInfo);
}

CK_RV CryptoKi::C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetTokenInfo, slotID, pInfo);
}

CK_RV CryptoKi::C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetMechanismList, slotID, pMechanismList, pulCount);
}

CK_RV CryptoKi::C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetMechanismInfo, slotID, type, pInfo);
}

// ulPinLen covers the PIN only. The label has no length argument because PKCS#11 fixes it at 32
// bytes, padded with blanks and not null-terminated.
CK_RV CryptoKi::C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
  return call(functionList, &CK_FUNCTION_LIST::C_InitToken, slotID, pPin, ulPinLen, pLabel);
}

CK_RV CryptoKi::C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_InitPIN, hSession, pPin, ulPinLen);
}

CK_RV CryptoKi::C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_SetPIN, hSession, pOldPin, ulOldLen, pNewPin, ulNewLen);
}

// PKCS#11 requires CKF_SERIAL_SESSION in flags. pApplication is handed back to the Notify
// callback, so what it points to must stay valid while the session can still notify.
CK_RV CryptoKi::C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession) {
  return call(functionList, &CK_FUNCTION_LIST::C_OpenSession, slotID, flags, pApplication, Notify, phSession);
}

CK_RV CryptoKi::C_CloseSession(CK_SESSION_HANDLE hSession) {
  return call(functionList, &CK_FUNCTION_LIST::C_CloseSession, hSession);
}

// Takes a slot, not a session: it closes all of this application's sessions on that token.
CK_RV CryptoKi::C_CloseAllSessions(CK_SLOT_ID slotID) {
  return call(functionList, &CK_FUNCTION_LIST::C_CloseAllSessions, slotID);
}

CK_RV CryptoKi::C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetSessionInfo, hSession, pInfo);
}

CK_RV CryptoKi::C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulOperationStateLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetOperationState, hSession, pOperationState, pulOperationStateLen);
}

CK_RV CryptoKi::C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_SetOperationState, hSession, pOperationState, ulOperationStateLen, hEncryptionKey, hAuthenticationKey);
}

// Login state belongs to the token, not to one session, so the application's other sessions with
// the same token change state too.
CK_RV CryptoKi::C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_Login, hSession, userType, pPin, ulPinLen);
}

CK_RV CryptoKi::C_Logout(CK_SESSION_HANDLE hSession) {
  return call(functionList, &CK_FUNCTION_LIST::C_Logout, hSession);
}

CK_RV CryptoKi::C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject) {
  return call(functionList, &CK_FUNCTION_LIST::C_CreateObject, hSession, pTemplate, ulCount, phObject);
}

CK_RV CryptoKi::C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
  return call(functionList, &CK_FUNCTION_LIST::C_CopyObject, hSession, hObject, pTemplate, ulCount, phNewObject);
}

CK_RV CryptoKi::C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  return call(functionList, &CK_FUNCTION_LIST::C_DestroyObject, hSession, hObject);
}

CK_RV CryptoKi::C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetObjectSize, hSession, hObject, pulSize);
}

// An attribute whose pValue is null gets only its length written to ulValueLen, so callers can
// size a buffer and ask again.
CK_RV CryptoKi::C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetAttributeValue, hSession, hObject, pTemplate, ulCount);
}

CK_RV CryptoKi::C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return call(functionList, &CK_FUNCTION_LIST::C_SetAttributeValue, hSession, hObject, pTemplate, ulCount);
}

CK_RV CryptoKi::C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return call(functionList, &CK_FUNCTION_LIST::C_FindObjectsInit, hSession, pTemplate, ulCount);
}

// Runs between C_FindObjectsInit and C_FindObjectsFinal, and is repeated until it yields no
// handles. With 23 matches and ulMaxObjectCount of 10, successive calls report 10, 10, 3 and then
// 0.
CK_RV CryptoKi::C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
  return call(functionList, &CK_FUNCTION_LIST::C_FindObjects, hSession, phObject, ulMaxObjectCount, pulObjectCount);
}

CK_RV CryptoKi::C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  return call(functionList, &CK_FUNCTION_LIST::C_FindObjectsFinal, hSession);
}

CK_RV CryptoKi::C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_EncryptInit, hSession, pMechanism, hKey);
}

// A null pEncryptedData asks for the needed length and keeps the operation active. Otherwise
// pulEncryptedDataLen carries the buffer's capacity in and the written length out.
CK_RV CryptoKi::C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_Encrypt, hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
}

CK_RV CryptoKi::C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_EncryptUpdate, hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

CK_RV CryptoKi::C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_EncryptFinal, hSession, pLastEncryptedPart, pulLastEncryptedPartLen);
}

CK_RV CryptoKi::C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_DecryptInit, hSession, pMechanism, hKey);
}

CK_RV CryptoKi::C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_Decrypt, hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
}

CK_RV CryptoKi::C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_DecryptUpdate, hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

CK_RV CryptoKi::C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_DecryptFinal, hSession, pLastPart, pulLastPartLen);
}

CK_RV CryptoKi::C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  return call(functionList, &CK_FUNCTION_LIST::C_DigestInit, hSession, pMechanism);
}

CK_RV CryptoKi::C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_Digest, hSession, pData, ulDataLen, pDigest, pulDigestLen);
}

CK_RV CryptoKi::C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_DigestUpdate, hSession, pPart, ulPartLen);
}

CK_RV CryptoKi::C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_DigestKey, hSession, hKey);
}

CK_RV CryptoKi::C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_DigestFinal, hSession, pDigest, pulDigestLen);
}

CK_RV CryptoKi::C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_SignInit, hSession, pMechanism, hKey);
}

CK_RV CryptoKi::C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_Sign, hSession, pData, ulDataLen, pSignature, pulSignatureLen);
}

CK_RV CryptoKi::C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_SignUpdate, hSession, pPart, ulPartLen);
}

CK_RV CryptoKi::C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_SignFinal, hSession, pSignature, pulSignatureLen);
}

CK_RV CryptoKi::C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_SignRecoverInit, hSession, pMechanism, hKey);
}

CK_RV CryptoKi::C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_SignRecover, hSession, pData, ulDataLen, pSignature, pulSignatureLen);
}

CK_RV CryptoKi::C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_VerifyInit, hSession, pMechanism, hKey);
}

// The signature is input here, so its length is passed by value, unlike the pointer that C_Sign
// uses to report a length.
CK_RV CryptoKi::C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_Verify, hSession, pData, ulDataLen, pSignature, ulSignatureLen);
}

CK_RV CryptoKi::C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_VerifyUpdate, hSession, pPart, ulPartLen);
}

CK_RV CryptoKi::C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_VerifyFinal, hSession, pSignature, ulSignatureLen);
}

CK_RV CryptoKi::C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_VerifyRecoverInit, hSession, pMechanism, hKey);
}

// The roles are reversed from C_Verify: the signature goes in and the recovered data comes out.
CK_RV CryptoKi::C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_VerifyRecover, hSession, pSignature, ulSignatureLen, pData, pulDataLen);
}

// Needs both a digest and an encryption operation active on the session, since one pass over the
// part feeds both.
CK_RV CryptoKi::C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_DigestEncryptUpdate, hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

CK_RV CryptoKi::C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_DecryptDigestUpdate, hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

CK_RV CryptoKi::C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_SignEncryptUpdate, hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

CK_RV CryptoKi::C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_DecryptVerifyUpdate, hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

CK_RV CryptoKi::C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_GenerateKey, hSession, pMechanism, pTemplate, ulCount, phKey);
}

CK_RV CryptoKi::C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_GenerateKeyPair, hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
}

// The wrapping key comes before the key being wrapped. Both have the same handle type, so the
// compiler would not notice a swap.
CK_RV CryptoKi::C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_WrapKey, hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
}

CK_RV CryptoKi::C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_UnwrapKey, hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate, ulAttributeCount, phKey);
}

CK_RV CryptoKi::C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  return call(functionList, &CK_FUNCTION_LIST::C_DeriveKey, hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
}

CK_RV CryptoKi::C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_SeedRandom, hSession, pSeed, ulSeedLen);
}

CK_RV CryptoKi::C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
  return call(functionList, &CK_FUNCTION_LIST::C_GenerateRandom, hSession, RandomData, ulRandomLen);
}

CK_RV CryptoKi::C_GetFunctionStatus(CK_SESSION_HANDLE hSession) {
  return call(functionList, &CK_FUNCTION_LIST::C_GetFunctionStatus, hSession);
}

CK_RV CryptoKi::C_CancelFunction(CK_SESSION_HANDLE hSession) {
  return call(functionList, &CK_FUNCTION_LIST::C_CancelFunction, hSession);
}

// Blocks the calling thread until a slot event occurs unless flags contains CKF_DONT_BLOCK, in
// which case CKR_NO_EVENT means nothing was pending.
CK_RV CryptoKi::C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  return call(functionList, &CK_FUNCTION_LIST::C_WaitForSlotEvent, flags, pSlot, pReserved);
}
