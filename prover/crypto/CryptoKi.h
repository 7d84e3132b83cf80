// One bound PKCS#11 function list. Every method named C_* forwards to the entry of
// the same name unchanged and returns its CK_RV. The library binds its own software
// token through the token's C_GetFunctionList; a module may also be loaded by path.
//
// The text operations (the PKCS#11 vocabulary) return new arrays released with
// delete[].
#pragma once

#include "Pkcs11Types.h"

// Wraps one PKCS#11 function table so that a token is called through ordinary methods, whether the
// table comes from the library's own token or from a module loaded by path. A constructor binds
// the table, and functionList records the result, null meaning unbound. Binding is not
// initialising: init() or C_Initialize comes first, then the slot queries, a session, a login
// where the token wants one, and the object and cipher calls on that session's handle. Failures
// come back as CK_RV values, which getErrorMessage turns into text.
class CryptoKi {
 public:
  // Binds the library's own token (no C_Initialize is made).
  CryptoKi();
  // Loads a PKCS#11 module by path (dlopen, lazy binding). The module is not
  // initialised: call init() before use. A module that cannot be loaded prints the
  // loader's text as "\n%s\n" and leaves the wrapper unbound.
  explicit CryptoKi(const char* path);
  ~CryptoKi();
  // Copying is disabled because two wrappers would otherwise hold the same moduleHandle with no
  // record of which one owns it.
  CryptoKi(const CryptoKi&) = delete;
  CryptoKi& operator=(const CryptoKi&) = delete;

  // C_Initialize with OS locking and no mutex functions.
  CK_RV init();
  // Tells only that a table is present. It says nothing about C_Initialize, so a bound wrapper may
  // still answer CKR_CRYPTOKI_NOT_INITIALIZED.
  bool isBound() const { return functionList != nullptr; }
  // Hands out the bound table itself, not a copy, and null when unbound.
  CK_FUNCTION_LIST* _getFunctionList() const { return functionList; }

  // Takes the caller's own CK_C_INITIALIZE_ARGS. A null argument promises that the application
  // will not enter the module from several threads at once, so threaded callers want init()
  // instead.
  CK_RV C_Initialize(CK_VOID_PTR pInitArgs);
  CK_RV C_Finalize(CK_VOID_PTR pReserved);
  CK_RV C_GetInfo(CK_INFO_PTR pInfo);
  // The list is fetched in two calls. With pSlotList null only the count is stored; with an array,
  // *pulCount must hold its capacity on entry. For 3 slots, the first call stores 3 and the second
  // fills an array of 3, while a capacity of 2 gives CKR_BUFFER_TOO_SMALL.
  CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
  CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
  CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
  // Follows the same count-then-fill protocol as C_GetSlotList.
  CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
  CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);
  // pLabel has no length argument: PKCS#11 reads exactly 32 bytes, padded with blanks and not
  // zero-terminated, so a short C string must be padded first.
  CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel);
  CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
  CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                 CK_ULONG ulNewLen);
  // flags must include CKF_SERIAL_SESSION, or the module refuses with
  // CKR_SESSION_PARALLEL_NOT_SUPPORTED. CKF_RW_SESSION is added when token objects are to be
  // created or changed.
  CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                      CK_SESSION_HANDLE_PTR phSession);
  CK_RV C_CloseSession(CK_SESSION_HANDLE hSession);
  CK_RV C_CloseAllSessions(CK_SLOT_ID slotID);
  CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);
  CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                            CK_ULONG_PTR pulOperationStateLen);
  CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,
                            CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey);
  // The login state belongs to the application and token, not to the one session: other sessions
  // on the same token become logged in too, and C_Logout ends it for them all.
  CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
  CK_RV C_Logout(CK_SESSION_HANDLE hSession);
  CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                       CK_OBJECT_HANDLE_PTR phObject);
  CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject);
  CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
  CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize);
  // Each template entry reports its own length in ulValueLen, and a null pValue asks for the
  // length alone. An attribute that is sensitive or absent makes the call return an error although
  // the other entries are still processed, so check lengths per entry.
  CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
  CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
  // Opens a search that stays active on the session until C_FindObjectsFinal; a second search on
  // that session cannot start before then. A ulCount of 0 matches all objects visible to the
  // session.
  CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
  // Call repeatedly until *pulObjectCount comes back as 0, which marks the end of the search. With
  // 5 matches and room for 2, the counts are 2, 2, 1, then 0.
  CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                      CK_ULONG_PTR pulObjectCount);
  CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession);
  CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  // With pEncryptedData null only the needed length is stored and the operation stays active, as
  // it does after CKR_BUFFER_TOO_SMALL. Other outcomes end it, and C_EncryptInit is needed again.
  CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                  CK_ULONG_PTR pulEncryptedDataLen);
  CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                        CK_ULONG_PTR pulEncryptedPartLen);
  CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                       CK_ULONG_PTR pulLastEncryptedPartLen);
  CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  // Ends the operation begun by C_DecryptInit under the same rules as C_Encrypt, and cannot be
  // used to finish a sequence of C_DecryptUpdate calls.
  CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                  CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
  CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                        CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
  CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen);
  CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism);
  CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                 CK_ULONG_PTR pulDigestLen);
  CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey);
  CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
  CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG_PTR pulSignatureLen);
  CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
  CK_RV C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                      CK_ULONG_PTR pulSignatureLen);
  CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  // The signature is input here, so its length is passed by value, unlike the in-out pointer of
  // C_Sign. A mismatch is reported only through the return code, and the operation ends either
  // way.
  CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                 CK_ULONG ulSignatureLen);
  CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
  CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                        CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
  // The combined updates feed two operations at once, so both must have been initialised on the
  // session, and each is still finished by its own Final call.
  CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                              CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen);
  CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                              CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
  CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                            CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen);
  CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                              CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
  CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                      CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey);
  // The public template and handle come before the private ones in both pairs. Swapping them still
  // compiles, because the types are the same.
  CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                          CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                          CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                          CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);
  CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                  CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen);
  // The wrapped bytes carry only the key value, so the template has to supply the attributes of
  // the new key, such as its class and type.
  CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                    CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                    CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
  CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
  CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen);
  CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen);
  CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession);
  CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession);
  // Without CKF_DONT_BLOCK in flags the call waits for a slot event; with it, CKR_NO_EVENT reports
  // that nothing is pending.
  CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved);

  // PKCS#11 vocabulary (new zero-terminated arrays; delete[]).
  char* getErrorMessage(unsigned long rv);
  char* getMechanismName(unsigned long type);
  char* getKeyType(unsigned long type);
  char* getCertType(unsigned long type);
  // The flag formatters read a structure rather than a raw flag word, so fill it first with the
  // matching C_Get...Info call.
  char* getSlotInfoFlags(CK_SLOT_INFO* info);
  char* getTokenInfoFlags(CK_TOKEN_INFO* info);
  char* getMechanismInfoFlags(CK_MECHANISM_INFO* info);
  char* getSessionFlags(CK_SESSION_INFO* info);
  // Takes the same structure as getSessionFlags, so one C_GetSessionInfo call serves both.
  char* getSessionState(CK_SESSION_INFO* info);

 private:
  // Null means unbound, and isBound() tests nothing else.
  CK_FUNCTION_LIST* functionList = nullptr;
  // Kept apart from functionList because the library's own token needs no loaded module, so a null
  // handle does not mean that the wrapper is unbound.
  void* moduleHandle = nullptr;
};
