// The software PKCS#11 token of libproVer. Slot 0 is an in-memory token that
// needs no PIN and is always logged in as the normal user (the library's crypto
// device runs on it); slots 1 to n are disk tokens, one file each, whose private
// objects are sealed under a master key that the user PIN unlocks; the SO PIN
// reaches it too, through the SO's copy, so that setting a new user PIN (an
// unblock) keeps the private objects.
//
// Session handles are 1 to 4, object handles 1 to 39. Within a process the
// token holds no locks: callers serialise their calls. Between processes the
// token file is the one truth: every call that reads or changes its header or
// directory does so under a lock on the file and on what the file holds at
// that moment (see FileLock).
#pragma once

#include <string>
#include <vector>

#include "DES.h"
#include "HMAC.h"
#include "MAC.h"
#include "MessageDigest.h"
#include "PBE.h"
#include "PKCS11Object.h"
#include "Pkcs11Types.h"
#include "RC2.h"
#include "RandomGenerator.h"

class qxRSA;

// Layout of a disk-token file: 4096-byte blocks; block 0 holds the header and
// the directory, block i the image of directory entry i.
namespace PKCS11Disk {
const unsigned int BLOCK = 4096;
const unsigned int HEADER_LEN = 188;  // identification, counters, PIN blocks, digest
const unsigned int HASHED_LEN = 168;  // bytes covered by the header digest
const unsigned int DIR_OFFSET = 188;
const unsigned int DIR_ENTRIES = 40;
const unsigned int ENTRY_LEN = 40;
const unsigned int DIR_DIGEST_OFFSET = 1788;
// The security officer's copy of the master key, in the zero bytes after the
// directory digest: a mark, the master key sealed under the SO PIN (the PIN
// scheme of the user block), and the SHA-1 of mark, sealed key and master key,
// which tells a damaged copy, or one that does not open to the right key.
// Files without the mark (zeros) have no copy.
const unsigned int SO_COPY_OFFSET = 1808;
const unsigned int SO_COPY_LEN = 56;
const unsigned int SO_COPY_SEALED = 32;
// The change count of the objects, in the zero bytes after the SO's copy: a
// big-endian number raised by every write of an object block or a directory
// entry, so that a process sees at a glance whether its object table still
// matches the file. Files that never counted hold 0.
const unsigned int GENERATION_OFFSET = SO_COPY_OFFSET + SO_COPY_LEN;
const unsigned int GENERATION_LEN = 8;
// How long a call waits for another process's lock on the token file.
const int LOCK_WAIT_MS = 5000;
}  // namespace PKCS11Disk

// PKCS #5 padding of the _PAD block-cipher mechanisms (8-byte blocks).
namespace PKCS11Padding {
// Appends 1 to 8 bytes, each holding the number of bytes appended.
void add(std::vector<unsigned char>* b);
// Checks every pad byte and drops the padding; false when it is not valid
// (an empty or unaligned input, a last byte of 0 or above 8, or a pad byte
// that differs from it).
bool remove(std::vector<unsigned char>* b);
}  // namespace PKCS11Padding

class PKCS11CryptoKi {
 public:
  static const unsigned int MAX_SESSIONS = 4;
  static const unsigned int MAX_OBJECTS = 39;
  static const CK_ULONG NO_USER = ~0UL;

  // A disk slot's token file, open and locked for the length of one call, with
  // what its block 0 held when the lock was taken (kept up to date by the
  // call's own writes).
  struct OpenFile {
    int fd = -1;
    bool writable = false;
    unsigned char block0[PKCS11Disk::BLOCK];
    size_t got = 0;  // bytes of block 0 the file holds
  };

  struct SlotState {
    bool objectsLoaded = false;
    // The change count the object table was last brought up to.
    unsigned long long generation = 0;
    OpenFile* file = nullptr;  // while a call holds the file's lock
    CK_ULONG user = NO_USER;
    std::string name;
    unsigned char soFailures = 0;
    unsigned char userFailures = 0;
  };

  struct DirectoryEntry {
    CK_ULONG objectClass = 0;
    CK_ULONG type = 0;
    unsigned char modifiable = 0;
    unsigned char isPrivate = 0;
    unsigned long long offset = 0;
    unsigned int length = 0;
  };

  // The in-memory image of one disk token's block 0.
  struct TokenHeader {
    unsigned char bytes[PKCS11Disk::HASHED_LEN];  // flags kept in host order in `flags`
    CK_FLAGS flags = 0;
    std::vector<DirectoryEntry> directory;
    unsigned char masterKey[24];
    bool haveMasterKey = false;
    // What an SO login leaves for C_InitPIN: the master key opened from the
    // SO's copy (KEPT), or, on a token without a copy that opens, a new master
    // key with its copy sealed under the SO PIN (NEW). Wiped at logout.
    enum SoKey { NONE, KEPT, NEW };
    SoKey soKey = NONE;
    unsigned char soMasterKey[24];
    unsigned char soCopy[PKCS11Disk::SO_COPY_LEN];
    // What the SO login saw of the file: the SO block a NEW copy is sealed
    // for, and the copy's bytes then; the NEW key is stored only while both
    // are as they were.
    unsigned char soBlock[24];
    unsigned char soSeen[PKCS11Disk::SO_COPY_LEN];
  };

  struct PendingResult {
    std::vector<unsigned char> bytes;
    bool pending = false;
    void drop() {
      bytes.clear();
      pending = false;
    }
  };

  struct SessionRecord {
    CK_SLOT_ID slotID = 0;
    CK_STATE state = 0;
    CK_FLAGS flags = 0;
    CK_ULONG ulDeviceError = 0;
    // Search state: template copy (values in searchValues), next record.
    std::vector<CK_ATTRIBUTE> search;
    std::vector<std::vector<unsigned char>> searchValues;
    CK_ULONG searchPos = 0;
    // Active operation: mechanism and key handle (0xFFFFFFFF for a digest).
    CK_MECHANISM_TYPE mechanism = 0;
    CK_OBJECT_HANDLE key = 0;
    // The chaining vector of a CBC operation: the initial vector, then the
    // last ciphertext block of the parts processed so far.
    unsigned char iv[8] = {0};
    CK_ULONG rc2Bits = 0;
    int opKind = 0;  // the kind of the active operation (encrypt, sign, ...)
    // How the active operation is being driven: a single-part call and the
    // update and final calls exclude each other.
    enum Stage { FRESH, SINGLE_PART, MULTI_PART };
    Stage stage = FRESH;
    // Cipher input held back between updates: a partial block, and when
    // decrypting with padding the last whole block (it may hold the padding).
    std::vector<unsigned char> carry;
    PendingResult encrypt, decrypt, digest, sign, verifyRecover;
    // A wrapped key not yet fetched by C_WrapKey's second call.
    PendingResult wrap;
    bool open() const { return flags != 0; }
  };

  struct SessionCrypto {
    explicit SessionCrypto(RandomGenerator* g);
    ~SessionCrypto();
    SessionCrypto(const SessionCrypto&) = delete;
    SessionCrypto& operator=(const SessionCrypto&) = delete;
    qxRSA* rsa;
    DES des;
    RC2 rc2;
    SHA1 sha1;
    SHA256 sha256;
    SHA384 sha384;
    SHA512 sha512;
    RIPEMD160 ripemd160;
    MD5 md5;
    PBE pbe;
    HMAC hmac;
    MAC mac;
  };

  struct ActiveOperation {
    MessageDigest* digest = nullptr;
    HMAC* hmac = nullptr;
    MAC* mac = nullptr;
  };

  struct ObjectRecord {
    CK_SESSION_HANDLE owner = 0;
    PKCS11Object* object = nullptr;
    // A token object's image as its file holds it (sealed when private): what
    // tells whether another process changed the object.
    std::vector<unsigned char> stored;
    bool sealedPending = false;  // still to be unsealed at a user login
    bool isPrivate = false;
    bool modifiable = true;
    unsigned int directoryIndex = 0;  // 0 for a session object
    CK_SLOT_ID slot = 0;              // the slot of the token the object belongs to
    bool isToken() const { return directoryIndex != 0; }
  };

  struct MechanismEntry {
    CK_MECHANISM_TYPE type;
    CK_ULONG ulMinKeySize, ulMaxKeySize;
    CK_FLAGS flags;
  };
  static const MechanismEntry MECHANISMS[40];

  // Disk-token file names (slot k uses names[k - 1]); n is 0 or 4.
  PKCS11CryptoKi(char** names, int n);
  ~PKCS11CryptoKi();
  PKCS11CryptoKi(const PKCS11CryptoKi&) = delete;
  PKCS11CryptoKi& operator=(const PKCS11CryptoKi&) = delete;

  CK_RV C_Initialize(CK_VOID_PTR pInitArgs);
  CK_RV C_Finalize(CK_VOID_PTR pReserved);
  CK_RV C_GetInfo(CK_INFO_PTR pInfo);
  CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
  CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
  CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
  CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pList, CK_ULONG_PTR pulCount);
  CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);
  CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel);
  CK_RV C_InitPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
  CK_RV C_SetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                 CK_ULONG ulNewLen);
  CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                      CK_SESSION_HANDLE_PTR phSession);
  CK_RV C_CloseSession(CK_SESSION_HANDLE h);
  CK_RV C_CloseAllSessions(CK_SLOT_ID slotID);
  CK_RV C_GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR pInfo);
  CK_RV C_GetOperationState(CK_SESSION_HANDLE h, CK_BYTE_PTR pState, CK_ULONG_PTR pulLen);
  CK_RV C_SetOperationState(CK_SESSION_HANDLE h, CK_BYTE_PTR pState, CK_ULONG ulLen, CK_OBJECT_HANDLE hEnc,
                            CK_OBJECT_HANDLE hAuth);
  CK_RV C_Login(CK_SESSION_HANDLE h, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
  CK_RV C_Logout(CK_SESSION_HANDLE h);

  CK_RV C_CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                       CK_OBJECT_HANDLE_PTR phObject);
  CK_RV C_CopyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phNewObject);
  CK_RV C_DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject);
  CK_RV C_GetObjectSize(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize);
  CK_RV C_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
  CK_RV C_SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
  CK_RV C_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
  CK_RV C_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                      CK_ULONG_PTR pulObjectCount);
  CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE h);

  CK_RV C_EncryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Encrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
  CK_RV C_EncryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                        CK_ULONG_PTR pulOutLen);
  CK_RV C_EncryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
  CK_RV C_DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
  CK_RV C_DecryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                        CK_ULONG_PTR pulOutLen);
  CK_RV C_DecryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
  CK_RV C_DigestInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism);
  CK_RV C_Digest(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                 CK_ULONG_PTR pulDigestLen);
  CK_RV C_DigestUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV C_DigestKey(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hKey);
  CK_RV C_DigestFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
  CK_RV C_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG_PTR pulSignatureLen);
  CK_RV C_SignUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV C_SignFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
  CK_RV C_SignRecoverInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_SignRecover(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                      CK_ULONG_PTR pulSignatureLen);
  CK_RV C_VerifyInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Verify(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                 CK_ULONG ulSignatureLen);
  CK_RV C_VerifyUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV C_VerifyFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
  CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_VerifyRecover(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                        CK_ULONG_PTR pulDataLen);
  CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                              CK_ULONG_PTR pulOutLen);
  CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                              CK_ULONG_PTR pulOutLen);
  CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                            CK_ULONG_PTR pulOutLen);
  CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                              CK_ULONG_PTR pulOutLen);

  // Key generation, wrapping, derivation and random numbers.
  CK_RV C_GenerateKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR);
  CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG,
                          CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR);
  CK_RV C_WrapKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR);
  CK_RV C_UnwrapKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                    CK_ULONG, CK_OBJECT_HANDLE_PTR);
  CK_RV C_DeriveKey(CK_SESSION_HANDLE h, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                    CK_OBJECT_HANDLE_PTR);
  CK_RV C_SeedRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG);
  CK_RV C_GenerateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG);

  CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE h);
  CK_RV C_CancelFunction(CK_SESSION_HANDLE h);
  CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved);

  // The token file of a disk slot locked for one call: shared to read,
  // exclusive to change (fcntl locks of the open file, which another process's
  // lock excludes and whose end closes the file). Every read and write of the
  // file in the call goes through it, so the call works on what the file
  // holds and no other process's change falls between its read and its
  // write. A lock held elsewhere is waited for up to LOCK_WAIT_MS, then the
  // call fails with CKR_DEVICE_ERROR. Inside a locked call a routine uses the
  // caller's file. With a session to sync for, the object table is brought up
  // to date with the file once the lock is held.
  class FileLock {
   public:
    enum Mode { SHARED, EXCLUSIVE, CREATE };
    FileLock(PKCS11CryptoKi& ki, CK_SLOT_ID slot, Mode mode, CK_SESSION_HANDLE syncFor = 0);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // CKR_OK when the file is open and locked (here or by the caller);
    // CKR_TOKEN_NOT_PRESENT when it cannot be opened; CKR_DEVICE_ERROR when
    // the lock could not be had.
    CK_RV rv() const { return result; }
    bool timedOut() const { return result == CKR_DEVICE_ERROR; }

   private:
    PKCS11CryptoKi& ki;
    CK_SLOT_ID slot;
    OpenFile own;
    bool owner = false;
    CK_RV result = CKR_OK;
  };

  // Disk-token file routines.
  CK_RV ReadHeader(CK_SLOT_ID slot);
  CK_RV WriteHeader(CK_SLOT_ID slot);
  CK_RV LoadTokenObjects(CK_SESSION_HANDLE h);
  CK_RV RefreshMFile(CK_SLOT_ID slot);
  // Brings the session's slot's token objects in the object table up to date
  // with the file: objects another process created are loaded, those it
  // destroyed are dropped, those it changed are read again; objects that did
  // not change keep their records. LoadTokenObjects when nothing was loaded.
  CK_RV syncObjects(CK_SESSION_HANDLE h);
  CK_RV DumpOnToken(CK_OBJECT_HANDLE hObject, CK_SESSION_HANDLE h, CK_OBJECT_CLASS c, CK_ULONG type, bool isPrivate,
                    bool modifiable);
  CK_RV WriteOn(CK_SESSION_HANDLE h, unsigned int index);
  CK_RV DeleteFrom(CK_SESSION_HANDLE h, unsigned int index);

  // Parses an object image into a new object of the entry's class, bounded by
  // the image; null when the entry or the image is not acceptable.
  static PKCS11Object* parseImage(const DirectoryEntry& e, const unsigned char* image, size_t len);
  // Seals or unseals an image in place with a master key and a salt.
  bool seal(const unsigned char* masterKey, const unsigned char* salt, std::vector<unsigned char>* image, bool sealing);

  CK_ULONG slotCount() const { return static_cast<CK_ULONG>(slots.size()); }
  const SlotState& slotState(CK_SLOT_ID s) const { return slots[s]; }
  const ObjectRecord& objectRecord(CK_OBJECT_HANDLE o) const { return objects[o]; }

 private:
  CK_RV checkSession(CK_SESSION_HANDLE h) const;
  bool isDisk(CK_SLOT_ID s) const { return s != 0; }
  bool hasToken(CK_SLOT_ID s) const;
  // A disk slot whose file is missing where it could be made.
  bool blankSlot(CK_SLOT_ID s) const;
  void blankTokenInfo(CK_SLOT_ID s);
  bool userFunctions(CK_STATE s) const { return s == CKS_RO_USER_FUNCTIONS || s == CKS_RW_USER_FUNCTIONS; }
  CK_RV accessRules(CK_SESSION_HANDLE h, bool isPrivate, bool isToken) const;
  // Whether the handle names an object of the session's own token: one of the
  // token's objects or a session object made on it. A session never reaches
  // the objects of another slot, whose handles answer as handles that never
  // existed.
  bool ownObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) const {
    return o >= 1 && o <= MAX_OBJECTS && objects[o].object && objects[o].slot == sessions[h].slotID;
  }
  void clearRecord(CK_OBJECT_HANDLE o);
  void destroySessionObjects(CK_SESSION_HANDLE h);
  void clearSession(CK_SESSION_HANDLE h);
  void setSessionStates(CK_SLOT_ID slot);
  void salt(CK_SLOT_ID slot, unsigned char out[8]) const;
  void saltOf(const unsigned char* serial, unsigned char out[8]) const;
  // The PIN scheme: PBES1 with SHA-1, three iterations, DES-CBC.
  bool pinCipher(bool encrypting, const unsigned char* salt, const unsigned char* pin, CK_ULONG pinLen,
                 const unsigned char* data, unsigned long len, std::vector<unsigned char>* out);
  bool pinEncrypt(const unsigned char* salt, const unsigned char* pin, CK_ULONG pinLen, const unsigned char* data,
                  unsigned long len, std::vector<unsigned char>* out) {
    return pinCipher(true, salt, pin, pinLen, data, len, out);
  }
  bool pinDecrypt(const unsigned char* salt, const unsigned char* pin, CK_ULONG pinLen, const unsigned char* data,
                  unsigned long len, std::vector<unsigned char>* out) {
    return pinCipher(false, salt, pin, pinLen, data, len, out);
  }
  void raiseFailure(CK_SLOT_ID slot, bool so);
  void showFailures(CK_SLOT_ID slot, bool so);
  // Whether a PIN opens the SO block (so) or the user block of the slot's
  // header; the opened bytes in plain (the master key for the user).
  bool pinOpens(CK_SLOT_ID slot, bool so, const unsigned char* pin, CK_ULONG pinLen, std::vector<unsigned char>* plain);
  // A wrong PIN of a check: the failure counted and written to the header;
  // CKR_PIN_INCORRECT, or the error of the write.
  CK_RV wrongPin(CK_SLOT_ID slot, bool so);
  void unsealObjects(CK_SLOT_ID slot);
  // The SO's copy of the master key: laid out from a sealed key and the key
  // (out: SO_COPY_LEN bytes), read from the slot's file, opened with a PIN.
  void layOutSoCopy(const unsigned char* sealedKey, const unsigned char* key, unsigned char* out);
  // (salt: the token's salt of the PIN scheme).
  bool readSoCopy(CK_SLOT_ID slot, unsigned char* out);
  // The copy's bytes as the file holds them, whatever they are (zeros where
  // the file ends before); false when the file cannot be read.
  bool soCopyBytes(CK_SLOT_ID slot, unsigned char* out);
  bool openSoCopy(const unsigned char* salt, const unsigned char* copy, const unsigned char* pin, CK_ULONG pinLen,
                  unsigned char key[24]);
  // A copy of the key sealed under the PIN; false when the PIN scheme fails.
  bool sealSoCopy(const unsigned char* salt, const unsigned char* pin, CK_ULONG pinLen, const unsigned char key[24],
                  unsigned char* out);
  // Sets the SO login's master key (TokenHeader::soKey) after a right SO PIN.
  void reachMasterKey(CK_SLOT_ID slot, const unsigned char* pin, CK_ULONG pinLen);
  // A new random three-key triple-DES master key.
  bool newMasterKey(unsigned char out[24]);
  void forgetSoKey(CK_SLOT_ID slot);
  // Writes the header (as WriteHeader) and the SO's copy in one write.
  CK_RV writeHeaderAndCopy(CK_SLOT_ID slot, const unsigned char* copy);
  // Whether a master key is the one the file's SO copy holds (true when the
  // file has no copy to tell).
  bool copyHoldsKey(CK_SLOT_ID slot, const unsigned char key[24]);
  // The SO's login no longer fits the token (another process changed its SO
  // PIN or its master key): the slot is logged out, CKR_USER_NOT_LOGGED_IN.
  CK_RV soLoginVoid(CK_SLOT_ID slot);
  // The file of a locked call, for writing: null when the call holds no
  // writable file.
  OpenFile* writableFile(CK_SLOT_ID slot);
  // Writes bytes at an offset of the locked file; block 0's copy follows.
  bool writeFile(OpenFile* f, const unsigned char* p, size_t n, size_t offset);
  // Removes the private token objects of the session's token from its file
  // and the table; whether there were any.
  bool dropPrivateTokenObjects(CK_SESSION_HANDLE h);
  void dropTokenObjects(CK_SLOT_ID slot);
  void encodeHeader(const TokenHeader& t, unsigned char out[PKCS11Disk::HEADER_LEN]) const;
  static void encodeEntry(const DirectoryEntry& e, unsigned char out[PKCS11Disk::ENTRY_LEN]);
  CK_RV writeBlock0(CK_SLOT_ID slot, const unsigned char* image);
  // Writes block i of the session's token file and its directory entry: the
  // block buffer and the entry as the directory holds it, or zeros for both
  // (the entry dropped) when erasing.
  CK_RV writeIndex(CK_SESSION_HANDLE h, unsigned int i, bool erase);
  // Lays the object's image into the block buffer (sealed when private, the
  // record's sealed copy replaced); CKR_DEVICE_MEMORY when it exceeds a block.
  CK_RV imageToBlock(CK_OBJECT_HANDLE o, CK_SLOT_ID slot, bool isPrivate, unsigned int* length);
  void closeFailed(CK_SLOT_ID slot);

  // Crypto helpers.
  CK_RV keyFor(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hKey, PKCS11Object** out) const;
  CK_RV deliver(PendingResult& p, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, SessionRecord* s, bool endsOperation);
  // Ends the session's active operation: key handle, chaining state, held
  // input and pending operation results are dropped.
  void endOperation(SessionRecord* s);
  // Opens a single-part, update or final call of an operation of the given
  // kind. A bad argument ends an active operation of that kind
  // (CKR_ARGUMENTS_BAD); without one, CKR_OPERATION_NOT_INITIALIZED. A
  // single-part call on an operation fed by updates, an update or final call
  // after a single-part call began, and an update after a final call began
  // give CKR_OPERATION_ACTIVE, and the operation goes on.
  enum class Step { Single, Update, Final };
  CK_RV beginStep(CK_SESSION_HANDLE h, int kind, Step step, bool argumentsOk);
  // The result of a single-part, update or final call: an error other than
  // CKR_BUFFER_TOO_SMALL ends the operation.
  CK_RV endOnError(CK_SESSION_HANDLE h, CK_RV rv);
  // The single-part, multi-part and final steps shared by encryption and
  // decryption.
  CK_RV cipherWhole(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                    CK_ULONG_PTR pulOutLen, bool encrypting);
  CK_RV cipherUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                     CK_ULONG_PTR pulOutLen, bool encrypting);
  CK_RV cipherFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, bool encrypting);
  CK_RV cipherWholeResult(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, bool encrypting,
                          std::vector<unsigned char>* out);
  CK_RV cipherFinalResult(CK_SESSION_HANDLE h, bool encrypting, std::vector<unsigned char>* out);
  Key* rsaKey(PKCS11Object* o, unsigned int* k) const;
  CK_RV runCipher(CK_SESSION_HANDLE h, const unsigned char* in, CK_ULONG len, bool encrypting,
                  std::vector<unsigned char>* out);
  CK_RV signData(CK_SESSION_HANDLE h, const unsigned char* data, CK_ULONG len, bool finalOnly,
                 std::vector<unsigned char>* out);
  CK_RV verifyDigestInfo(CK_SESSION_HANDLE h, Key* key, DigestInfo* computed, const unsigned char* sig, CK_ULONG len);
  CK_RV cryptoInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE hKey, int kind);
  CK_RV dualFunction(CK_SESSION_HANDLE h, CK_BYTE_PTR pPart, CK_ULONG_PTR pulOutLen);
  CK_RV feedUpdate(CK_SESSION_HANDLE h, int kind, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV verifyWhole(CK_SESSION_HANDLE h, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                    CK_ULONG ulSignatureLen);
  CK_RV verifyFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
  CK_RV verifyRecoverResult(CK_SESSION_HANDLE h, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                            std::vector<unsigned char>* out);

  // Key-management helpers.
  // The lowest empty object record from `from` on, or 0 when none.
  unsigned int freeRecord(unsigned int from = 1) const;
  // A private object (or one still sealed) is used only by a logged-in user.
  CK_RV usableBy(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) const;
  // Key material of a password-based or PBKDF2 key generation.
  CK_RV passwordKey(CK_SESSION_HANDLE h, const CK_MECHANISM* m, CK_ULONG type, bool haveType, CK_ULONG valueLen,
                    bool haveValueLen, PKCS11Object** out, unsigned char iv[8], bool* haveIv);
  CK_RV pbkdf2Key(CK_SESSION_HANDLE h, const CK_MECHANISM* m, CK_ULONG type, bool haveType, CK_ULONG valueLen,
                  bool haveValueLen, PKCS11Object** out);
  // Encrypts or decrypts key bytes for C_WrapKey and C_UnwrapKey.
  CK_RV wrapBytes(CK_SESSION_HANDLE h, const CK_MECHANISM* m, PKCS11Object* wrapping, bool wrappedIsPrivate,
                  const std::vector<unsigned char>& in, std::vector<unsigned char>* out);
  CK_RV unwrapBytes(CK_SESSION_HANDLE h, const CK_MECHANISM* m, PKCS11Object* unwrapping, const unsigned char* in,
                    CK_ULONG len, std::vector<unsigned char>* out);
  CK_RV tokenKeyAllowed(CK_SESSION_HANDLE h, bool token) const;
  // Places a new object (a key or one of C_CreateObject and C_CopyObject) in
  // the lowest free record (owner h) and, when asked, stores it on the disk
  // token: under the file's lock, with the object table brought up to date
  // first, so that the record and the directory entry are free in this
  // process and in the file. On failure the object is gone.
  CK_RV placeKey(CK_SESSION_HANDLE h, PKCS11Object* o, bool token, bool isPrivate, bool modifiable,
                 CK_OBJECT_HANDLE* placed);

  CK_INFO info;
  CK_SLOT_INFO slotInfo;
  std::vector<CK_TOKEN_INFO> tokenInfo;
  std::vector<SlotState> slots;
  std::vector<TokenHeader> headers;
  SessionRecord sessions[MAX_SESSIONS + 1];
  ActiveOperation operations[MAX_SESSIONS + 1];
  SessionCrypto* crypto[MAX_SESSIONS + 1];
  ObjectRecord objects[MAX_OBJECTS + 1];
  unsigned char block[PKCS11Disk::BLOCK];

  SystemRandomGenerator random;
  DES des;
  PBE pbe;
  SHA1 sha1;
};

// The process-wide token behind the exported function list.
PKCS11CryptoKi* PKCS11Instance();

extern "C" {
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList);
// HMAC-SHA-1 (RFC 2104) of the data under the key: a new 20-byte array (delete[]).
unsigned char* SHA1HMAC(const unsigned char* key, unsigned int keyLen, const unsigned char* data, unsigned int len);
}
