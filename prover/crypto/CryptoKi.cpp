#include "CryptoKi.h"

#include <dlfcn.h>
#include <stdio.h>

// The library's own software token. Weak, so that the library links (and a module
// loaded by path still works) in a build without the token; the default
// constructor then stays unbound.
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) __attribute__((weak));

CryptoKi::CryptoKi() {
  if (&::C_GetFunctionList == nullptr) return;
  if (::C_GetFunctionList(&functionList) != CKR_OK) functionList = nullptr;
}

CryptoKi::CryptoKi(const char* path) {
  if (path == nullptr) return;
  moduleHandle = dlopen(path, RTLD_LAZY);
  if (moduleHandle == nullptr) {
    const char* text = dlerror();
    printf("\n%s\n", text ? text : path);
    return;
  }
  void* symbol = dlsym(moduleHandle, "C_GetFunctionList");
  if (symbol == nullptr) return;
  CK_C_GetFunctionList getList = reinterpret_cast<CK_C_GetFunctionList>(symbol);
  if (getList(&functionList) != CKR_OK) functionList = nullptr;
}

// The module stays loaded: its function list may still be referenced elsewhere.
CryptoKi::~CryptoKi() {
  if (functionList != nullptr && functionList->C_Finalize != nullptr) functionList->C_Finalize(nullptr);
}

CK_RV CryptoKi::init() {
  CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  return C_Initialize(&args);
}

// Every forwarder refuses on an unbound wrapper (or a list without the entry)
// instead of calling through a null pointer.

CK_RV CryptoKi::C_Initialize(CK_VOID_PTR pInitArgs) {
  if (functionList == nullptr || functionList->C_Initialize == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_Initialize(pInitArgs);
}

CK_RV CryptoKi::C_Finalize(CK_VOID_PTR pReserved) {
  if (functionList == nullptr || functionList->C_Finalize == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_Finalize(pReserved);
}

CK_RV CryptoKi::C_GetInfo(CK_INFO_PTR pInfo) {
  if (functionList == nullptr || functionList->C_GetInfo == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetInfo(pInfo);
}

CK_RV CryptoKi::C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  if (functionList == nullptr || functionList->C_GetSlotList == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetSlotList(tokenPresent, pSlotList, pulCount);
}

CK_RV CryptoKi::C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  if (functionList == nullptr || functionList->C_GetSlotInfo == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetSlotInfo(slotID, pInfo);
}

CK_RV CryptoKi::C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  if (functionList == nullptr || functionList->C_GetTokenInfo == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetTokenInfo(slotID, pInfo);
}

CK_RV CryptoKi::C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  if (functionList == nullptr || functionList->C_GetMechanismList == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetMechanismList(slotID, pMechanismList, pulCount);
}

CK_RV CryptoKi::C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  if (functionList == nullptr || functionList->C_GetMechanismInfo == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetMechanismInfo(slotID, type, pInfo);
}

CK_RV CryptoKi::C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
  if (functionList == nullptr || functionList->C_InitToken == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_InitToken(slotID, pPin, ulPinLen, pLabel);
}

CK_RV CryptoKi::C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  if (functionList == nullptr || functionList->C_InitPIN == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_InitPIN(hSession, pPin, ulPinLen);
}

CK_RV CryptoKi::C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
  if (functionList == nullptr || functionList->C_SetPIN == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SetPIN(hSession, pOldPin, ulOldLen, pNewPin, ulNewLen);
}

CK_RV CryptoKi::C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession) {
  if (functionList == nullptr || functionList->C_OpenSession == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_OpenSession(slotID, flags, pApplication, Notify, phSession);
}

CK_RV CryptoKi::C_CloseSession(CK_SESSION_HANDLE hSession) {
  if (functionList == nullptr || functionList->C_CloseSession == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_CloseSession(hSession);
}

CK_RV CryptoKi::C_CloseAllSessions(CK_SLOT_ID slotID) {
  if (functionList == nullptr || functionList->C_CloseAllSessions == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_CloseAllSessions(slotID);
}

CK_RV CryptoKi::C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  if (functionList == nullptr || functionList->C_GetSessionInfo == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetSessionInfo(hSession, pInfo);
}

CK_RV CryptoKi::C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulOperationStateLen) {
  if (functionList == nullptr || functionList->C_GetOperationState == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetOperationState(hSession, pOperationState, pulOperationStateLen);
}

CK_RV CryptoKi::C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey) {
  if (functionList == nullptr || functionList->C_SetOperationState == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SetOperationState(hSession, pOperationState, ulOperationStateLen, hEncryptionKey, hAuthenticationKey);
}

CK_RV CryptoKi::C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  if (functionList == nullptr || functionList->C_Login == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_Login(hSession, userType, pPin, ulPinLen);
}

CK_RV CryptoKi::C_Logout(CK_SESSION_HANDLE hSession) {
  if (functionList == nullptr || functionList->C_Logout == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_Logout(hSession);
}

CK_RV CryptoKi::C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject) {
  if (functionList == nullptr || functionList->C_CreateObject == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_CreateObject(hSession, pTemplate, ulCount, phObject);
}

CK_RV CryptoKi::C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
  if (functionList == nullptr || functionList->C_CopyObject == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_CopyObject(hSession, hObject, pTemplate, ulCount, phNewObject);
}

CK_RV CryptoKi::C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  if (functionList == nullptr || functionList->C_DestroyObject == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DestroyObject(hSession, hObject);
}

CK_RV CryptoKi::C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
  if (functionList == nullptr || functionList->C_GetObjectSize == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetObjectSize(hSession, hObject, pulSize);
}

CK_RV CryptoKi::C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  if (functionList == nullptr || functionList->C_GetAttributeValue == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetAttributeValue(hSession, hObject, pTemplate, ulCount);
}

CK_RV CryptoKi::C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  if (functionList == nullptr || functionList->C_SetAttributeValue == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SetAttributeValue(hSession, hObject, pTemplate, ulCount);
}

CK_RV CryptoKi::C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  if (functionList == nullptr || functionList->C_FindObjectsInit == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_FindObjectsInit(hSession, pTemplate, ulCount);
}

CK_RV CryptoKi::C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
  if (functionList == nullptr || functionList->C_FindObjects == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_FindObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount);
}

CK_RV CryptoKi::C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  if (functionList == nullptr || functionList->C_FindObjectsFinal == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_FindObjectsFinal(hSession);
}

CK_RV CryptoKi::C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  if (functionList == nullptr || functionList->C_EncryptInit == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_EncryptInit(hSession, pMechanism, hKey);
}

CK_RV CryptoKi::C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
  if (functionList == nullptr || functionList->C_Encrypt == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_Encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
}

CK_RV CryptoKi::C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  if (functionList == nullptr || functionList->C_EncryptUpdate == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

CK_RV CryptoKi::C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen) {
  if (functionList == nullptr || functionList->C_EncryptFinal == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_EncryptFinal(hSession, pLastEncryptedPart, pulLastEncryptedPartLen);
}

CK_RV CryptoKi::C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  if (functionList == nullptr || functionList->C_DecryptInit == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DecryptInit(hSession, pMechanism, hKey);
}

CK_RV CryptoKi::C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  if (functionList == nullptr || functionList->C_Decrypt == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_Decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
}

CK_RV CryptoKi::C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  if (functionList == nullptr || functionList->C_DecryptUpdate == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

CK_RV CryptoKi::C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  if (functionList == nullptr || functionList->C_DecryptFinal == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DecryptFinal(hSession, pLastPart, pulLastPartLen);
}

CK_RV CryptoKi::C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  if (functionList == nullptr || functionList->C_DigestInit == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DigestInit(hSession, pMechanism);
}

CK_RV CryptoKi::C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  if (functionList == nullptr || functionList->C_Digest == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen);
}

CK_RV CryptoKi::C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  if (functionList == nullptr || functionList->C_DigestUpdate == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DigestUpdate(hSession, pPart, ulPartLen);
}

CK_RV CryptoKi::C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
  if (functionList == nullptr || functionList->C_DigestKey == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DigestKey(hSession, hKey);
}

CK_RV CryptoKi::C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  if (functionList == nullptr || functionList->C_DigestFinal == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DigestFinal(hSession, pDigest, pulDigestLen);
}

CK_RV CryptoKi::C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  if (functionList == nullptr || functionList->C_SignInit == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SignInit(hSession, pMechanism, hKey);
}

CK_RV CryptoKi::C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  if (functionList == nullptr || functionList->C_Sign == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
}

CK_RV CryptoKi::C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  if (functionList == nullptr || functionList->C_SignUpdate == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SignUpdate(hSession, pPart, ulPartLen);
}

CK_RV CryptoKi::C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  if (functionList == nullptr || functionList->C_SignFinal == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SignFinal(hSession, pSignature, pulSignatureLen);
}

CK_RV CryptoKi::C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  if (functionList == nullptr || functionList->C_SignRecoverInit == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SignRecoverInit(hSession, pMechanism, hKey);
}

CK_RV CryptoKi::C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  if (functionList == nullptr || functionList->C_SignRecover == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SignRecover(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
}

CK_RV CryptoKi::C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  if (functionList == nullptr || functionList->C_VerifyInit == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_VerifyInit(hSession, pMechanism, hKey);
}

CK_RV CryptoKi::C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  if (functionList == nullptr || functionList->C_Verify == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_Verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen);
}

CK_RV CryptoKi::C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  if (functionList == nullptr || functionList->C_VerifyUpdate == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_VerifyUpdate(hSession, pPart, ulPartLen);
}

CK_RV CryptoKi::C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  if (functionList == nullptr || functionList->C_VerifyFinal == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_VerifyFinal(hSession, pSignature, ulSignatureLen);
}

CK_RV CryptoKi::C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  if (functionList == nullptr || functionList->C_VerifyRecoverInit == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_VerifyRecoverInit(hSession, pMechanism, hKey);
}

CK_RV CryptoKi::C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  if (functionList == nullptr || functionList->C_VerifyRecover == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_VerifyRecover(hSession, pSignature, ulSignatureLen, pData, pulDataLen);
}

CK_RV CryptoKi::C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  if (functionList == nullptr || functionList->C_DigestEncryptUpdate == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DigestEncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

CK_RV CryptoKi::C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  if (functionList == nullptr || functionList->C_DecryptDigestUpdate == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DecryptDigestUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

CK_RV CryptoKi::C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  if (functionList == nullptr || functionList->C_SignEncryptUpdate == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SignEncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

CK_RV CryptoKi::C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  if (functionList == nullptr || functionList->C_DecryptVerifyUpdate == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DecryptVerifyUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

CK_RV CryptoKi::C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
  if (functionList == nullptr || functionList->C_GenerateKey == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GenerateKey(hSession, pMechanism, pTemplate, ulCount, phKey);
}

CK_RV CryptoKi::C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
  if (functionList == nullptr || functionList->C_GenerateKeyPair == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GenerateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
}

CK_RV CryptoKi::C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
  if (functionList == nullptr || functionList->C_WrapKey == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_WrapKey(hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
}

CK_RV CryptoKi::C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  if (functionList == nullptr || functionList->C_UnwrapKey == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_UnwrapKey(hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate, ulAttributeCount, phKey);
}

CK_RV CryptoKi::C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  if (functionList == nullptr || functionList->C_DeriveKey == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_DeriveKey(hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
}

CK_RV CryptoKi::C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
  if (functionList == nullptr || functionList->C_SeedRandom == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_SeedRandom(hSession, pSeed, ulSeedLen);
}

CK_RV CryptoKi::C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
  if (functionList == nullptr || functionList->C_GenerateRandom == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GenerateRandom(hSession, RandomData, ulRandomLen);
}

CK_RV CryptoKi::C_GetFunctionStatus(CK_SESSION_HANDLE hSession) {
  if (functionList == nullptr || functionList->C_GetFunctionStatus == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_GetFunctionStatus(hSession);
}

CK_RV CryptoKi::C_CancelFunction(CK_SESSION_HANDLE hSession) {
  if (functionList == nullptr || functionList->C_CancelFunction == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_CancelFunction(hSession);
}

CK_RV CryptoKi::C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  if (functionList == nullptr || functionList->C_WaitForSlotEvent == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return functionList->C_WaitForSlotEvent(flags, pSlot, pReserved);
}
