// The module entry of the software token: the exported C_GetFunctionList with
// its static function list, the one token instance behind it, the forwarders
// from the list to the instance, and the exported SHA1HMAC.
#include <cstdlib>
#include <cstring>
#include <string>

#include "PBE.h"
#include "PKCS11CryptoKi.h"

namespace {

// Set by ensureInstance at first use and shared by the forwarders below. Apart from listInitialize
// they dereference it without a null test, so it has to exist before a caller gets hold of the
// list. Nothing in this file deletes or resets it.
PKCS11CryptoKi* instance = nullptr;
// Callers receive the address of this object, not a copy, so it needs static storage. Being static
// it starts zeroed: an entry that C_GetFunctionList does not assign would be a null function
// pointer for the caller.
CK_FUNCTION_LIST functionList;

// Creates the token at first use. PKCS11SLOT names the disk-token files
// (value followed by 01 to 04); it is read only when the token is created.
void ensureInstance() {
  // Later calls leave here, so changing PKCS11SLOT after the first use has no effect on the
  // running process.
  if (instance) return;
  // getenv returns null only when the variable is unset. A variable that is set but empty still
  // takes the first branch and yields the bare names 01 to 04.
  const char* v = getenv("PKCS11SLOT");
  if (v) {
    // The strings own the characters and list only points into them. Both arrays end with this
    // block, so the pointers handed to the constructor are valid no longer than that.
    std::string names[4];
    char* list[4];
    for (int i = 0; i < 4; ++i) {
      // The index is zero-based and the suffix one-based, padded to two digits. With the value
      // /tmp/tok, i = 0 gives /tmp/tok01 and i = 3 gives /tmp/tok04.
      names[i] = std::string(v) + (i < 9 ? "0" : "") + std::to_string(i + 1);
      // The address is taken after the assignment above, because assigning can move the string's
      // buffer. Indexing gives the non-const, null-terminated characters that a char* list needs.
      list[i] = &names[i][0];
    }
    // The count must agree with the size of both arrays and with the loop bound.
    instance = new PKCS11CryptoKi(list, 4);
  } else {
    // Without the variable the token is built with no file names at all: a null list and a count
    // of zero.
    instance = new PKCS11CryptoKi(nullptr, 0);
  }
}

// The one forwarder that makes sure the instance exists. For a caller who got the list from
// C_GetFunctionList the instance is already there, and the call returns at once.
CK_RV listInitialize(CK_VOID_PTR pInitArgs) {
  ensureInstance();
  return instance->C_Initialize(pInitArgs);
}

// Leaves the instance pointer in place, so a C_Initialize made later through the same list goes to
// the same object and does not read PKCS11SLOT again.
CK_RV listFinalize(CK_VOID_PTR pReserved) { return instance->C_Finalize(pReserved); }

// From here on the forwarders share one pattern. The list holds plain C function pointers, which
// cannot carry an object, so each free function supplies the shared instance and returns the
// member's result code unchanged. Arguments are not checked at this level.
CK_RV listGetInfo(CK_INFO_PTR pInfo) { return instance->C_GetInfo(pInfo); }
// By the PKCS#11 convention a null pSlotList asks for the count alone, so a null pointer here is a
// normal request and is passed on as it is.
CK_RV listGetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  return instance->C_GetSlotList(tokenPresent, pSlotList, pulCount);
}
CK_RV listGetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) { return instance->C_GetSlotInfo(slotID, pInfo); }
CK_RV listGetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) { return instance->C_GetTokenInfo(slotID, pInfo); }
// Follows the same count-then-fill convention as the slot list: pulCount is both the capacity
// given and the number returned.
CK_RV listGetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  return instance->C_GetMechanismList(slotID, pMechanismList, pulCount);
}
CK_RV listGetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  return instance->C_GetMechanismInfo(slotID, type, pInfo);
}
// The PIN comes with a length, the label does not: PKCS#11 defines the label as a fixed field of
// 32 bytes padded with blanks, not as a null-terminated string.
CK_RV listInitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
  return instance->C_InitToken(slotID, pPin, ulPinLen, pLabel);
}
CK_RV listInitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return instance->C_InitPIN(hSession, pPin, ulPinLen);
}
// Each PIN travels with its own length, since PKCS#11 PINs are not null-terminated. The old pair
// comes before the new one, and the types would not reveal a swap.
CK_RV listSetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                 CK_ULONG ulNewLen) {
  return instance->C_SetPIN(hSession, pOldPin, ulOldLen, pNewPin, ulNewLen);
}
// pApplication is an opaque value meant for the Notify callback. Both are passed through without
// being looked at here.
CK_RV listOpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                      CK_SESSION_HANDLE_PTR phSession) {
  return instance->C_OpenSession(slotID, flags, pApplication, Notify, phSession);
}
CK_RV listCloseSession(CK_SESSION_HANDLE hSession) { return instance->C_CloseSession(hSession); }
CK_RV listCloseAllSessions(CK_SLOT_ID slotID) { return instance->C_CloseAllSessions(slotID); }
CK_RV listGetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  return instance->C_GetSessionInfo(hSession, pInfo);
}
CK_RV listGetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                            CK_ULONG_PTR pulOperationStateLen) {
  return instance->C_GetOperationState(hSession, pOperationState, pulOperationStateLen);
}
// The saved state is input here, so its length is passed by value, while C_GetOperationState takes
// a pointer to report it. The encryption key handle comes before the authentication key handle,
// and both have the same type.
CK_RV listSetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,
                            CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey) {
  return instance->C_SetOperationState(hSession, pOperationState, ulOperationStateLen, hEncryptionKey,
                                       hAuthenticationKey);
}
CK_RV listLogin(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return instance->C_Login(hSession, userType, pPin, ulPinLen);
}
CK_RV listLogout(CK_SESSION_HANDLE hSession) { return instance->C_Logout(hSession); }
CK_RV listCreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                       CK_OBJECT_HANDLE_PTR phObject) {
  return instance->C_CreateObject(hSession, pTemplate, ulCount, phObject);
}
// hObject is the source and phNewObject receives the handle of the copy. The template lists only
// what should differ from the source.
CK_RV listCopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phNewObject) {
  return instance->C_CopyObject(hSession, hObject, pTemplate, ulCount, phNewObject);
}
CK_RV listDestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  return instance->C_DestroyObject(hSession, hObject);
}
CK_RV listGetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
  return instance->C_GetObjectSize(hSession, hObject, pulSize);
}
// The template is both input and output: the caller names types and buffers, and value lengths are
// written back into the same array, so it must reach the member itself and not a copy.
CK_RV listGetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount) {
  return instance->C_GetAttributeValue(hSession, hObject, pTemplate, ulCount);
}
CK_RV listSetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount) {
  return instance->C_SetAttributeValue(hSession, hObject, pTemplate, ulCount);
}
// A search is a sequence on one session: this call sets the template, C_FindObjects is repeated
// until it reports no more handles, and C_FindObjectsFinal ends it.
CK_RV listFindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return instance->C_FindObjectsInit(hSession, pTemplate, ulCount);
}
CK_RV listFindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                      CK_ULONG_PTR pulObjectCount) {
  return instance->C_FindObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount);
}
CK_RV listFindObjectsFinal(CK_SESSION_HANDLE hSession) { return instance->C_FindObjectsFinal(hSession); }
// Starts an operation that the session then remembers. The data calls that follow carry no
// mechanism or key, so they depend on this one having succeeded.
CK_RV listEncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return instance->C_EncryptInit(hSession, pMechanism, hKey);
}
// Encrypts in a single part. The output length is a pointer because it carries the buffer size in
// and the produced size out, which is the PKCS#11 rule for output buffers.
CK_RV listEncrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                  CK_ULONG_PTR pulEncryptedDataLen) {
  return instance->C_Encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
}
CK_RV listEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                        CK_ULONG_PTR pulEncryptedPartLen) {
  return instance->C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}
CK_RV listEncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                       CK_ULONG_PTR pulLastEncryptedPartLen) {
  return instance->C_EncryptFinal(hSession, pLastEncryptedPart, pulLastEncryptedPartLen);
}
CK_RV listDecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return instance->C_DecryptInit(hSession, pMechanism, hKey);
}
// The argument order mirrors C_Encrypt by role, not by name: input first, then output, so the
// encrypted data comes first here.
CK_RV listDecrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                  CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  return instance->C_Decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
}
CK_RV listDecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                        CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return instance->C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}
CK_RV listDecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  return instance->C_DecryptFinal(hSession, pLastPart, pulLastPartLen);
}
CK_RV listDigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  return instance->C_DigestInit(hSession, pMechanism);
}
CK_RV listDigest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                 CK_ULONG_PTR pulDigestLen) {
  return instance->C_Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen);
}
CK_RV listDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return instance->C_DigestUpdate(hSession, pPart, ulPartLen);
}
// Feeds the value of a key into a running digest, so the caller passes a handle and does not need
// to see the key bytes.
CK_RV listDigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) { return instance->C_DigestKey(hSession, hKey); }
CK_RV listDigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return instance->C_DigestFinal(hSession, pDigest, pulDigestLen);
}
CK_RV listSignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return instance->C_SignInit(hSession, pMechanism, hKey);
}
// The signature is output, so its length is a pointer, in contrast to C_Verify below.
CK_RV listSign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG_PTR pulSignatureLen) {
  return instance->C_Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
}
CK_RV listSignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return instance->C_SignUpdate(hSession, pPart, ulPartLen);
}
CK_RV listSignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return instance->C_SignFinal(hSession, pSignature, pulSignatureLen);
}
// The recover variants serve mechanisms in which the data can be read back from the signature.
// PKCS#11 gives them no update or final step.
CK_RV listSignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return instance->C_SignRecoverInit(hSession, pMechanism, hKey);
}
CK_RV listSignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                      CK_ULONG_PTR pulSignatureLen) {
  return instance->C_SignRecover(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
}
CK_RV listVerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return instance->C_VerifyInit(hSession, pMechanism, hKey);
}
// The signature is input here, hence a length by value. The outcome of the check is the returned
// code alone, which makes passing it on unchanged essential.
CK_RV listVerify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                 CK_ULONG ulSignatureLen) {
  return instance->C_Verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen);
}
CK_RV listVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return instance->C_VerifyUpdate(hSession, pPart, ulPartLen);
}
CK_RV listVerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return instance->C_VerifyFinal(hSession, pSignature, ulSignatureLen);
}
CK_RV listVerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return instance->C_VerifyRecoverInit(hSession, pMechanism, hKey);
}
// Takes the signature first and returns the data recovered from it, so only the data length is a
// pointer.
CK_RV listVerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                        CK_ULONG_PTR pulDataLen) {
  return instance->C_VerifyRecover(hSession, pSignature, ulSignatureLen, pData, pulDataLen);
}
// The four combined calls starting here advance two operations of one session with the same part.
// Both operations must have been started by their own init calls.
CK_RV listDigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                              CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  return instance->C_DigestEncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}
CK_RV listDecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                              CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return instance->C_DecryptDigestUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}
CK_RV listSignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                            CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  return instance->C_SignEncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}
CK_RV listDecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                              CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return instance->C_DecryptVerifyUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}
CK_RV listGenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                      CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
  return instance->C_GenerateKey(hSession, pMechanism, pTemplate, ulCount, phKey);
}
// Each template is followed by its own count, public before private, and the two result handles
// keep that order. The paired types are equal, so the compiler would accept a mix-up.
CK_RV listGenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                          CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                          CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                          CK_OBJECT_HANDLE_PTR phPrivateKey) {
  return instance->C_GenerateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                                     pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
}
// The wrapping key comes before the key being wrapped. Both are object handles, so a swapped pair
// would compile and export the wrong key.
CK_RV listWrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                  CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
  return instance->C_WrapKey(hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
}
// The wrapped bytes are the input and the template describes the key object to be made from them.
// Its handle comes back through phKey.
CK_RV listUnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                    CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                    CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  return instance->C_UnwrapKey(hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
                               ulAttributeCount, phKey);
}
CK_RV listDeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  return instance->C_DeriveKey(hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
}
CK_RV listSeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
  return instance->C_SeedRandom(hSession, pSeed, ulSeedLen);
}
CK_RV listGenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
  return instance->C_GenerateRandom(hSession, RandomData, ulRandomLen);
}
// This call and C_CancelFunction are leftovers of parallel execution in the standard, kept because
// the list has a slot for each of them.
CK_RV listGetFunctionStatus(CK_SESSION_HANDLE hSession) { return instance->C_GetFunctionStatus(hSession); }
CK_RV listCancelFunction(CK_SESSION_HANDLE hSession) { return instance->C_CancelFunction(hSession); }
// Takes neither a session nor a slot as input: pSlot is where the slot with the event is reported.
CK_RV listWaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  return instance->C_WaitForSlotEvent(flags, pSlot, pReserved);
}

}  // namespace

// Gives code outside this file the same token object that the function list uses. It creates the
// token if needed, so it may be called before or after C_GetFunctionList. The pointer stays shared
// and is not handed over to the caller.
PKCS11CryptoKi* PKCS11Instance() {
  ensureInstance();
  return instance;
}

extern "C" {

// PKCS#11 applications look this symbol up by name after loading the library, hence the C linkage
// and the default visibility. A null argument is refused before the token is created or the list
// touched.
__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
  // Must happen before the list is handed out, since a caller may use any entry next and most of
  // them dereference the instance directly.
  ensureInstance();
  // Major and minor number of the interface version. The list is filled at each call, and repeated
  // calls write the same values, so pointers handed out earlier stay usable.
  functionList.version = {2, 0};
  functionList.C_Initialize = listInitialize;
  functionList.C_Finalize = listFinalize;
  functionList.C_GetInfo = listGetInfo;
  // The list contains its own entry point, as the standard requires, so a caller holding only the
  // list can ask for it again.
  functionList.C_GetFunctionList = C_GetFunctionList;
  functionList.C_GetSlotList = listGetSlotList;
  functionList.C_GetSlotInfo = listGetSlotInfo;
  functionList.C_GetTokenInfo = listGetTokenInfo;
  functionList.C_GetMechanismList = listGetMechanismList;
  functionList.C_GetMechanismInfo = listGetMechanismInfo;
  functionList.C_InitToken = listInitToken;
  functionList.C_InitPIN = listInitPIN;
  functionList.C_SetPIN = listSetPIN;
  functionList.C_OpenSession = listOpenSession;
  functionList.C_CloseSession = listCloseSession;
  functionList.C_CloseAllSessions = listCloseAllSessions;
  functionList.C_GetSessionInfo = listGetSessionInfo;
  functionList.C_GetOperationState = listGetOperationState;
  functionList.C_SetOperationState = listSetOperationState;
  functionList.C_Login = listLogin;
  functionList.C_Logout = listLogout;
  functionList.C_CreateObject = listCreateObject;
  functionList.C_CopyObject = listCopyObject;
  functionList.C_DestroyObject = listDestroyObject;
  functionList.C_GetObjectSize = listGetObjectSize;
  functionList.C_GetAttributeValue = listGetAttributeValue;
  functionList.C_SetAttributeValue = listSetAttributeValue;
  functionList.C_FindObjectsInit = listFindObjectsInit;
  functionList.C_FindObjects = listFindObjects;
  functionList.C_FindObjectsFinal = listFindObjectsFinal;
  functionList.C_EncryptInit = listEncryptInit;
  functionList.C_Encrypt = listEncrypt;
  functionList.C_EncryptUpdate = listEncryptUpdate;
  functionList.C_EncryptFinal = listEncryptFinal;
  functionList.C_DecryptInit = listDecryptInit;
  functionList.C_Decrypt = listDecrypt;
  functionList.C_DecryptUpdate = listDecryptUpdate;
  functionList.C_DecryptFinal = listDecryptFinal;
  functionList.C_DigestInit = listDigestInit;
  functionList.C_Digest = listDigest;
  functionList.C_DigestUpdate = listDigestUpdate;
  functionList.C_DigestKey = listDigestKey;
  functionList.C_DigestFinal = listDigestFinal;
  functionList.C_SignInit = listSignInit;
  functionList.C_Sign = listSign;
  functionList.C_SignUpdate = listSignUpdate;
  functionList.C_SignFinal = listSignFinal;
  functionList.C_SignRecoverInit = listSignRecoverInit;
  functionList.C_SignRecover = listSignRecover;
  functionList.C_VerifyInit = listVerifyInit;
  functionList.C_Verify = listVerify;
  functionList.C_VerifyUpdate = listVerifyUpdate;
  functionList.C_VerifyFinal = listVerifyFinal;
  functionList.C_VerifyRecoverInit = listVerifyRecoverInit;
  functionList.C_VerifyRecover = listVerifyRecover;
  functionList.C_DigestEncryptUpdate = listDigestEncryptUpdate;
  functionList.C_DecryptDigestUpdate = listDecryptDigestUpdate;
  functionList.C_SignEncryptUpdate = listSignEncryptUpdate;
  functionList.C_DecryptVerifyUpdate = listDecryptVerifyUpdate;
  functionList.C_GenerateKey = listGenerateKey;
  functionList.C_GenerateKeyPair = listGenerateKeyPair;
  functionList.C_WrapKey = listWrapKey;
  functionList.C_UnwrapKey = listUnwrapKey;
  functionList.C_DeriveKey = listDeriveKey;
  functionList.C_SeedRandom = listSeedRandom;
  functionList.C_GenerateRandom = listGenerateRandom;
  functionList.C_GetFunctionStatus = listGetFunctionStatus;
  functionList.C_CancelFunction = listCancelFunction;
  functionList.C_WaitForSlotEvent = listWaitForSlotEvent;
  *ppFunctionList = &functionList;
  // The caller now holds the address of the static list, which it must not free.
  return CKR_OK;
}

// Exported under its plain C name for direct use, apart from the PKCS#11 list and without needing
// the token instance. The class qualifier in the body matters: without it the call would be to
// this function itself and recurse.
__attribute__((visibility("default"))) unsigned char* SHA1HMAC(const unsigned char* key, unsigned int keyLen,
                                                               const unsigned char* data, unsigned int len) {
  return PBE::SHA1HMAC(key, keyLen, data, len);
}
}
