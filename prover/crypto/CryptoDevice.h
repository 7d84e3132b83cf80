// The library's crypto device: every digest, signature check, random number and
// token object goes through one CryptoDevice working on a PKCS#11 function list
// (a CryptoKi). It keeps one session, five caches mirroring the token's objects,
// the mechanisms chosen by the algorithm selections and the result of its last
// token call (lastRV), which is how it reports why an operation failed: results
// are false, null or 0, nothing is thrown or logged.
//
// Returned arrays and objects belong to the caller (delete / delete[]).
#pragma once

#include "Pkcs11Types.h"

class AlgorithmIdentifier;
class AlgorithmParameter;
class Buffer;
class Certificate;
class CryptoKi;
class DigestInfo;
class EncryptPrivateKeyInfo;
class KeyInfo;
class Signature;
class Unicode;

// Password-based mechanism parameter and RC2 CBC parameter of PKCS#11 v2.
struct CryptoDevicePBEParams {
  CK_BYTE_PTR pInitVector;
  CK_UTF8CHAR_PTR pPassword;
  CK_ULONG ulPasswordLen;
  CK_BYTE_PTR pSalt;
  CK_ULONG ulSaltLen;
  CK_ULONG ulIteration;
};
struct CryptoDeviceRC2CBCParams {
  CK_ULONG ulEffectiveBits;
  CK_BYTE iv[8];
};

class CryptoDevice {
 public:
  static const unsigned int CACHE_SIZE = 128;

  struct KeyEntry {
    CK_KEY_TYPE keyType;
    unsigned char* id;
    CK_ULONG idLen;
    unsigned char* label;
    CK_ULONG labelLen;
    long startTime;
    long endTime;
    unsigned int modulusBits;
    unsigned char certified;
    CK_OBJECT_HANDLE handle;
  };
  struct CertificateEntry {
    CK_CERTIFICATE_TYPE certType;
    unsigned char* id;
    CK_ULONG idLen;
    unsigned char* label;
    CK_ULONG labelLen;
    unsigned char* subject;
    CK_ULONG subjectLen;
    unsigned char* value;
    CK_ULONG valueLen;
    CK_OBJECT_HANDLE handle;
  };
  struct DataEntry {
    unsigned char* label;
    CK_ULONG labelLen;
    unsigned char* value;
    CK_ULONG valueLen;
    unsigned char* objectId;
    CK_ULONG objectIdLen;
    CK_OBJECT_HANDLE handle;
  };

  // One identifier of getIDs' answer; the list ends with an item without bytes.
  struct IdItem {
    unsigned char* id;
    unsigned int idLen;
  };

  static unsigned char zeros[512];
  static CK_BBOOL isTrue;
  static CK_BBOOL isFalse;

  explicit CryptoDevice(CryptoKi* ki);
  virtual ~CryptoDevice();
  CryptoDevice(const CryptoDevice&) = delete;
  CryptoDevice& operator=(const CryptoDevice&) = delete;

  // ---- random numbers ----
  virtual unsigned char* random8();
  virtual unsigned int random();
  virtual void random(unsigned char* buffer, unsigned long length);

  // ---- digests ----
  virtual void setDigestAlgorithm(const AlgorithmIdentifier* a);
  virtual void setDigestAlgorithm(const char* oid);
  virtual DigestInfo* digest(const unsigned char* data, unsigned long length);
  virtual CK_RV initDigest();
  virtual CK_RV updateDigest(const unsigned char* data, unsigned long length);
  virtual DigestInfo* finalDigest();
  virtual unsigned long getDigestLength();

  // ---- algorithm selection ----
  virtual void setCryptoAlgorithm(const AlgorithmIdentifier* a);
  virtual void setCryptoAlgorithm(const char* oid);
  virtual void setSignAlgorithm(const AlgorithmIdentifier* a);
  virtual void setSignAlgorithm(const char* oid);

  // ---- signatures ----
  virtual Signature* sign(const unsigned char* data, unsigned long length);
  virtual Signature* signDigest(const unsigned char* data, unsigned long length);
  virtual CK_RV initSign();
  virtual CK_RV updateSign(const unsigned char* data, unsigned long length);
  virtual Signature* finalSign();

  // ---- verification and RSA with a KeyInfo ----
  virtual bool verify(const Signature* s, DigestInfo* info, const KeyInfo* key);
  virtual bool verify(const Signature* s, const unsigned char* data, unsigned long length, const KeyInfo* key);
  virtual unsigned char* encrypt(const unsigned char* data, unsigned long* length, const KeyInfo* key);
  virtual unsigned char* decrypt(const unsigned char* data, unsigned long* length, const KeyInfo* key);

  virtual unsigned long getCryptedLength(const KeyInfo* key);
  virtual unsigned long getCryptedPrivLength();
  virtual unsigned long getCryptedPublLength();
  virtual unsigned long getSignedLength();

  // ---- RSA with the token's keys ----
  virtual unsigned char* encrypt(const unsigned char* data, unsigned long* length);
  virtual unsigned char* encrypt(const unsigned char* data, unsigned long* length, unsigned long key);
  virtual unsigned char* decrypt(const unsigned char* data, unsigned long* length);
  virtual unsigned char* decrypt(const unsigned char* data, unsigned long* length, unsigned long key);

  // ---- ISO 9796 ----
  virtual unsigned char* applyISO9796Schema(const unsigned char* data, unsigned long* length);
  virtual Signature* signISO9796_2(const unsigned char* data, unsigned long length);
  virtual bool verifyISO9796_2(const unsigned char* data, unsigned long length, const unsigned char* sig,
                               unsigned long sigLength, unsigned long key);
  virtual unsigned char* encryptISO9796(const unsigned char* data, unsigned long* length);
  virtual unsigned char* encryptISO9796(const unsigned char* data, unsigned long* length, unsigned long key);
  virtual unsigned char* encryptISO9796(const unsigned char* data, unsigned long* length, const KeyInfo* key);
  virtual unsigned char* decryptISO9796(const unsigned char* data, unsigned long* length);
  virtual unsigned char* decryptISO9796(const unsigned char* data, unsigned long* length, unsigned long key);
  virtual unsigned char* decryptISO9796(const unsigned char* data, unsigned long* length, const KeyInfo* key);

  // ---- verification with the token's keys ----
  virtual bool verify(const Signature* s, DigestInfo* info);
  virtual bool verify(const unsigned char* sig, unsigned long sigLength, DigestInfo* info, unsigned long key);
  virtual bool verify(const Signature* s, const unsigned char* data, unsigned long length);
  virtual bool verify(const unsigned char* sig, unsigned long sigLength, const unsigned char* data,
                      unsigned long length, unsigned long key);

  // ---- password MAC signatures, password-based encryption ----
  virtual Signature* sign(const unsigned char* data, unsigned long length, const unsigned char* password,
                          unsigned int passwordLen);
  virtual bool verify(const Signature* s, DigestInfo* info, const unsigned char* password, unsigned int passwordLen);
  virtual bool verify(const Signature* s, const unsigned char* data, unsigned long length, const unsigned char* password,
                      unsigned int passwordLen);
  virtual void setPBEParameter(AlgorithmParameter* p);
  virtual unsigned char* encode(const unsigned char* data, unsigned long* length, const unsigned char* password,
                                unsigned int passwordLen);
  virtual unsigned char* decode(const unsigned char* data, unsigned long* length, const unsigned char* password,
                                unsigned int passwordLen);

  // ---- symmetric ciphers ----
  virtual void setCipherAlgorithm(const char* oid);
  virtual void setCipherAlgorithm(const AlgorithmIdentifier* a);
  virtual void setCipherParameter(AlgorithmParameter* p);
  virtual unsigned char* encode(const unsigned char* data, unsigned long length, const KeyInfo* key);
  virtual unsigned char* decode(const unsigned char* data, unsigned long length, const KeyInfo* key);
  virtual unsigned char* encode(const unsigned char* data, unsigned long length);
  virtual unsigned char* decode(const unsigned char* data, unsigned long length);
  virtual unsigned char* encode(const unsigned char* data, unsigned long length, unsigned long* outLength);
  virtual unsigned char* decode(const unsigned char* data, unsigned long length, unsigned long* outLength);

  // ---- cipher keys ----
  virtual bool setCipherKey(const unsigned char* id, unsigned int idLen);
  virtual bool setCipherKey(const char* label);
  virtual bool generateCipherKey(const unsigned char* id, unsigned int idLen, unsigned char token);
  virtual bool generateCipherKey(const unsigned char* id, unsigned int idLen, const char* label, unsigned char token);
  virtual unsigned char* wrapCipherKey(const unsigned char* id, unsigned int idLen);
  virtual unsigned char* wrapCipherKey(const unsigned char* id, unsigned int idLen, const KeyInfo* key);
  virtual bool unwrapCipherKey(const unsigned char* id, unsigned int idLen, const char* label,
                               const unsigned char* wrapped, unsigned long wrappedLen, unsigned char token);
  virtual bool unwrapCipherKey(const unsigned char* id, unsigned int idLen, const char* label,
                               const unsigned char* wrapped, unsigned long wrappedLen, unsigned char token,
                               unsigned char extractable);
  virtual unsigned char* encode(const unsigned char* data, unsigned long length, unsigned long key);
  virtual unsigned char* decode(const unsigned char* data, unsigned long length, unsigned long key);
  virtual unsigned char* encode(const unsigned char* data, unsigned long length, unsigned long* outLength,
                                unsigned long key);
  virtual unsigned char* decode(const unsigned char* data, unsigned long length, unsigned long* outLength,
                                unsigned long key);
  virtual bool removeCipherKey(const unsigned char* id, unsigned int idLen);
  virtual bool removeCipherKey(const char* label);

  virtual unsigned long getCipheredLength(int length);

  // ---- PKCS#12 password-based encryption from an identifier ----
  unsigned char* pbeEncode(AlgorithmIdentifier* a, const unsigned char* password, unsigned int passwordLen,
                           const unsigned char* data, unsigned long* length);
  unsigned char* pbeDecode(AlgorithmIdentifier* a, const unsigned char* password, unsigned int passwordLen,
                           const unsigned char* data, unsigned long* length);
  // Password-derived session key (0 on failure, lastRV = the C_GenerateKey result).
  CK_OBJECT_HANDLE PBEKeyGen(CK_KEY_TYPE keyType, CK_BBOOL token, CK_MECHANISM* keyGen);

  // ---- private-key export and import ----
  EncryptPrivateKeyInfo* wrapPrivateKey(const unsigned char* id, unsigned int idLen, AlgorithmIdentifier* a);
  EncryptPrivateKeyInfo* wrapPrivateKey(const unsigned char* password, unsigned int passwordLen,
                                        CK_OBJECT_HANDLE key, AlgorithmIdentifier* a);
  // Takes the password buffer (new[]) and releases it.
  EncryptPrivateKeyInfo* wrapPrivateKey(unsigned char* password, unsigned int passwordLen, const unsigned char* id,
                                        unsigned int idLen, AlgorithmIdentifier* a);
  EncryptPrivateKeyInfo* wrapPrivateKey(Unicode* password, CK_OBJECT_HANDLE key, AlgorithmIdentifier* a);
  EncryptPrivateKeyInfo* wrapPrivateKey(Unicode* password, const unsigned char* id, unsigned int idLen,
                                        AlgorithmIdentifier* a);
  bool unwrapPrivateKey(const unsigned char* id, unsigned int idLen, const char* label, EncryptPrivateKeyInfo* info,
                        unsigned char token, unsigned char extractable, const unsigned char* usage,
                        unsigned int usageLen);
  CK_OBJECT_HANDLE unwrapPrivateKey(EncryptPrivateKeyInfo* info, const unsigned char* password,
                                    unsigned int passwordLen, const unsigned char* id, unsigned int idLen,
                                    unsigned char token, unsigned char extractable);
  bool unwrapPrivateKey(const unsigned char* id, unsigned int idLen, const char* label, Unicode* password,
                        EncryptPrivateKeyInfo* info, unsigned char token, unsigned char extractable,
                        const unsigned char* usage, unsigned int usageLen);

  // ---- RSA keys, certificates and data objects on the token ----
  // Lookups run over the caches (CKR_USER_NOT_LOGGED_IN when the token was
  // never opened); creations and removals made here refresh them. Keys are
  // matched by CKA_ID, by label (the given text begins with the key's label) or
  // by handle, among RSA keys only; certificates by CKA_ID or by their whole
  // label, X.509 ones only; data objects by CKA_OBJECT_ID or by label.
  bool setPrivateKey(CK_OBJECT_HANDLE h);
  bool setPrivateKey(const char* label);
  bool setPrivateKey(const unsigned char* id, unsigned int idLen);
  bool setPublicKey(const char* label);
  bool setPublicKey(const unsigned char* id, unsigned int idLen);
  CK_OBJECT_HANDLE getPrivateKeyHandle(const unsigned char* id, unsigned int idLen);
  // The one object of that class with that CKA_ID, asked of the token (0 when
  // there is none or more than one).
  CK_OBJECT_HANDLE findObjectWithId(const unsigned char* id, unsigned int idLen, CK_OBJECT_CLASS cls);
  // A new RSA key pair (selected as the device's keys); its public key as a
  // KeyInfo. The usage bytes are those of an X.509 KeyUsage BIT STRING.
  KeyInfo* generateRSAKey(const unsigned char* id, unsigned int idLen, const char* label,
                          const unsigned char* exponent, unsigned int exponentLen, unsigned int bits,
                          unsigned char token, unsigned char extractable, const unsigned char* usage,
                          unsigned int usageLen);
  KeyInfo* generateRSAKey(const unsigned char* id, unsigned int idLen, const unsigned char* exponent,
                          unsigned int exponentLen, unsigned int bits, unsigned char token, unsigned char extractable,
                          const unsigned char* usage, unsigned int usageLen);
  // Exponent 65537.
  KeyInfo* generateRSAKey(const unsigned char* id, unsigned int idLen, unsigned int bits, unsigned char token,
                          unsigned char extractable, const unsigned char* usage, unsigned int usageLen);
  CK_OBJECT_HANDLE hGenerateRSAKey(const unsigned char* id, unsigned int idLen, unsigned int bits, unsigned char token,
                                   unsigned char extractable, const unsigned char* usage, unsigned int usageLen);
  bool loadPublicKey(const unsigned char* id, unsigned int idLen, const char* label, const KeyInfo* key,
                     unsigned char token);
  bool loadPublicKey(const unsigned char* id, unsigned int idLen, const KeyInfo* key, unsigned char token);
  // Identifier 01 for a token object, 02 for a session object.
  bool loadPublicKey(const KeyInfo* key, unsigned char token);
  KeyInfo* getPublicKey(const unsigned char* id, unsigned int idLen);
  KeyInfo* getPublicKey(const char* label);
  bool removePublicKey(const unsigned char* id, unsigned int idLen);
  bool removePublicKey(const char* label);
  // Also removes the public key of the same identifier.
  bool removePrivateKey(const unsigned char* id, unsigned int idLen);
  bool removePrivateKey(const char* label);
  // Identifiers of the certificates whose key usage meets the mask and whose
  // private and public keys are both on the token; release with releaseIDs.
  IdItem* getIDs(int usageMask);
  static void releaseIDs(IdItem* items);

  bool loadCertificate(const unsigned char* id, unsigned int idLen, const char* label, const unsigned char* der,
                       unsigned long derLen, unsigned char token);
  bool loadCertificate(const unsigned char* id, unsigned int idLen, const unsigned char* der, unsigned long derLen,
                       unsigned char token);
  // With the certificate's subject; the object's handle, or 0.
  CK_OBJECT_HANDLE hLoadCertificate(const unsigned char* der, unsigned long derLen, const unsigned char* id,
                                    unsigned int idLen, unsigned char token);
  unsigned char* getCertificate(const unsigned char* id, unsigned int idLen, unsigned long* len);
  unsigned char* getCertificate(const char* label, unsigned long* len);
  unsigned char* getCertificate(CK_OBJECT_HANDLE h, unsigned long* len);
  Certificate* getCertificate(const unsigned char* id, unsigned int idLen);
  Certificate* getCertificate(const char* label);
  Certificate* getCertificate(CK_OBJECT_HANDLE h);

  bool setData(const unsigned char* id, unsigned int idLen, const char* label, const unsigned char* data,
               unsigned long dataLen);
  bool setData(const unsigned char* id, unsigned int idLen, const unsigned char* data, unsigned long dataLen);
  CK_OBJECT_HANDLE hSetData(const unsigned char* id, unsigned int idLen, const unsigned char* data,
                            unsigned long dataLen, unsigned char token);
  unsigned char* getData(const unsigned char* id, unsigned int idLen, unsigned long* len);
  unsigned char* getData(const char* label, unsigned long* len);
  unsigned char* getData(CK_OBJECT_HANDLE h, unsigned long* len);
  // Replaces the cached value only; the token object keeps its own.
  bool updateData(const unsigned char* id, unsigned int idLen, const unsigned char* data, unsigned long dataLen);
  bool updateData(CK_OBJECT_HANDLE h, const unsigned char* data, unsigned long dataLen);

  // Console: list the objects, delete them one by one as asked on standard
  // input, or destroy every token key and certificate.
  void list();
  void removePrivateKeys();
  void removePublicKeys();
  void removeSecretKeys();
  void removeCertificates();
  void removeDatas();
  void clean();

  // ---- token session ----
  bool openToken(int slotIndex, const unsigned char* pin, unsigned int pinLen);
  bool closeToken();
  bool initToken(int slotIndex, const char* label, const unsigned char* pin, unsigned int pinLen);
  bool changePIN(int slotIndex, const unsigned char* oldPin, unsigned int oldLen, const unsigned char* newPin,
                 unsigned int newLen);
  bool updateObjectLists();
  void setReadObjectsOnOpen(unsigned char on) { readObjectsOnOpen = on; }
  bool isLogged();

  // ---- switches ----
  void useDES3Keys() { useDES3 = 1; }
  void useDES2Keys() { useDES3 = 0; }
  void setUseDigestInfo(unsigned char on) { useDigestInfo = on; }
  bool useISO9796Schema(unsigned char schema, unsigned char option);
  unsigned char getPublicExponentMaxLen() const { return publicExponentMaxLen; }

  // ---- errors and information ----
  CK_RV getErrorCodeNumeric() const { return lastRV; }
  char* getErrorCodeString() const;
  char* getErrorMessage() const;
  CryptoKi* getCryptoKi() const { return wrapper; }
  unsigned long getSlotNum() const { return slotCount; }
  CK_INFO* getLibInfo() const;
  CK_SLOT_INFO* getSlotInfo(unsigned int index);
  CK_TOKEN_INFO* getTokenInfo(unsigned int index);
  CK_MECHANISM_INFO* getMechanismInfo(unsigned int slotIndex, CK_MECHANISM_TYPE type);
  CK_SESSION_INFO* getSessionInfo();
  CK_MECHANISM_TYPE* getMechanismList(unsigned int slotIndex, unsigned long* count);
  char* getSlotInfoFlags(CK_SLOT_INFO* info) const;
  char* getTokenInfoFlags(CK_TOKEN_INFO* info) const;
  char* getMechanismInfoFlags(CK_MECHANISM_INFO* info) const;
  char* getSessionFlags(CK_SESSION_INFO* info) const;
  char* getSessionState(CK_SESSION_INFO* info) const;
  char* getMechanismName(unsigned long type) const;
  char* getKeyType(unsigned long type) const;

  // ---- token pass-through (the device's session; lastRV = the result) ----
  CK_RV C_CreateObject(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject);
  CK_RV C_CopyObject(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phNewObject);
  CK_RV C_DestroyObject(CK_OBJECT_HANDLE hObject);
  CK_RV C_GetObjectSize(CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize);
  CK_RV C_GetAttributeValue(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
  CK_RV C_SetAttributeValue(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
  CK_RV C_FindObjectsInit(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
  CK_RV C_FindObjects(CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount);
  CK_RV C_FindObjectsFinal();
  CK_RV C_SeedRandom(CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen);
  CK_RV C_GenerateRandom(CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen);
  CK_RV C_EncryptInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Encrypt(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen);
  CK_RV C_EncryptUpdate(CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                        CK_ULONG_PTR pulEncryptedPartLen);
  CK_RV C_EncryptFinal(CK_BYTE_PTR pLastEncryptedPart, CK_ULONG_PTR pulLastEncryptedPartLen);
  CK_RV C_DecryptInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Decrypt(CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
  CK_RV C_DecryptUpdate(CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                        CK_ULONG_PTR pulPartLen);
  CK_RV C_DecryptFinal(CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen);
  CK_RV C_DigestInit(CK_MECHANISM_PTR pMechanism);
  CK_RV C_Digest(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
  CK_RV C_DigestUpdate(CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV C_DigestFinal(CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
  CK_RV C_DigestKey(CK_OBJECT_HANDLE hKey);
  CK_RV C_SignInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Sign(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
  CK_RV C_SignUpdate(CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV C_SignFinal(CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
  CK_RV C_VerifyInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_Verify(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
  CK_RV C_VerifyUpdate(CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
  CK_RV C_VerifyFinal(CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
  CK_RV C_SignRecoverInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_SignRecover(CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
  CK_RV C_VerifyRecoverInit(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
  CK_RV C_VerifyRecover(CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
  CK_RV C_GenerateKey(CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                      CK_OBJECT_HANDLE_PTR phKey);
  CK_RV C_GenerateKeyPair(CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                          CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                          CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                          CK_OBJECT_HANDLE_PTR phPrivateKey);
  CK_RV C_WrapKey(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,
                  CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen);
  CK_RV C_UnwrapKey(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                    CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                    CK_OBJECT_HANDLE_PTR phKey);
  CK_RV C_DeriveKey(CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate,
                    CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);

  // Direct access for the token-object operations and tests.
  const KeyEntry* _getPrivateKeys() const { return privateKeys; }
  const KeyEntry* _getPublicKeys() const { return publicKeys; }
  const KeyEntry* _getSecretKeys() const { return secretKeys; }
  const CertificateEntry* _getCertificates() const { return certificates; }
  const DataEntry* _getDataObjects() const { return dataObjects; }
  const CK_MECHANISM& _getDigestMechanism() const { return digestMechanism; }
  const CK_MECHANISM& _getSignMechanism() const { return signMechanism; }
  const CK_MECHANISM& _getCryptoMechanism() const { return cryptoMechanism; }
  const CK_MECHANISM& _getCipherMechanism() const { return cipherMechanism; }
  const CK_MECHANISM& _getKeyGenMechanism() const { return keyGenMechanism; }
  CK_SESSION_HANDLE _getSessionHandle() const { return sessionHandle; }
  CK_FLAGS _getSessionFlags() const { return sessionFlags; }
  unsigned char _getVendorQuirk() const { return vendorQuirk; }
  CK_OBJECT_HANDLE _getPrivateKeyHandle() const { return privateKeyHandle; }
  CK_OBJECT_HANDLE _getPublicKeyHandle() const { return publicKeyHandle; }
  CK_OBJECT_HANDLE _getCipherKeyHandle() const { return cipherKeyHandle; }
  void _setPrivateKeyHandle(CK_OBJECT_HANDLE h) { privateKeyHandle = h; }
  void _setPublicKeyHandle(CK_OBJECT_HANDLE h) { publicKeyHandle = h; }
  void _setCipherKeyHandle(CK_OBJECT_HANDLE h) { cipherKeyHandle = h; }

 protected:
  // A pass-through call of the wrapper on the session (defined with the
  // pass-through functions).
  template <typename... P, typename... A>
  CK_RV onSession(CK_RV (CryptoKi::*call)(CK_SESSION_HANDLE, P...), A... args);
  // Token-object helpers.
  bool cachesMissing();
  const KeyEntry* findKeyByHandle(const KeyEntry* table, CK_OBJECT_HANDLE h) const;
  const CertificateEntry* findCertificate(const unsigned char* id, unsigned int idLen, const char* label,
                                          CK_OBJECT_HANDLE handle) const;
  const DataEntry* findData(const unsigned char* id, unsigned int idLen, const char* label,
                            CK_OBJECT_HANDLE handle) const;
  KeyInfo* readPublicKey(CK_OBJECT_HANDLE h);
  bool destroyKey(const KeyEntry* e);
  Certificate* decodeCertificate(unsigned char* der, unsigned long len);
  // DER of the subject of a DER certificate (new[]), or null when it does not decode.
  unsigned char* subjectOf(const unsigned char* der, unsigned long derLen, unsigned long* subjectLen);
  bool replaceData(const DataEntry* found, const unsigned char* data, unsigned long dataLen);
  void printKeys(const KeyEntry* t, int first, bool bits, bool secret) const;
  void printCertificates(int first) const;
  void printData(int first) const;
  void removeInteractively(int which);
  // Cache helpers.
  void releaseCaches();
  void allocateCaches();
  bool readClass(CK_OBJECT_CLASS cls);
  const KeyEntry* findKey(const KeyEntry* table, const unsigned char* id, unsigned int idLen,
                          CK_KEY_TYPE type) const;
  const KeyEntry* findKeyByLabel(const KeyEntry* table, const char* label, CK_KEY_TYPE type) const;
  // Secret-key type of keyGenMechanism (CKK_DES, CKK_DES2, CKK_DES3), or ~0 when it
  // is no cipher-key mechanism.
  CK_KEY_TYPE cipherKeyType() const;
  // Temporary public-key object from an RSA KeyInfo (0 on failure).
  CK_OBJECT_HANDLE sessionPublicKey(const KeyInfo* key, bool forEncryption, bool forWrapping);
  CK_OBJECT_HANDLE PBAKeyGen(const unsigned char* password, unsigned int passwordLen, unsigned char* iv);
  // DER DigestInfo into workBuffer; the bytes stay in workBuffer.
  const unsigned char* encodeDigestInfo(DigestInfo* info, unsigned long* len);
  DigestInfo* makeDigestInfo(unsigned char* bytes, CK_ULONG len);
  Signature* twoStepSign(const unsigned char* data, unsigned long length);
  unsigned char* twoStepCrypt(bool enc, CK_MECHANISM* m, CK_OBJECT_HANDLE key, const unsigned char* data,
                              unsigned long length, unsigned long* outLength, bool record);
  unsigned char* passwordCrypt(bool enc, const unsigned char* data, unsigned long* length,
                               const unsigned char* password, unsigned int passwordLen);
  void clearMechanism(CK_MECHANISM& m);
  void setPBESalt(const unsigned char* salt, unsigned long len, unsigned long count);
  bool derivePasswordKey(AlgorithmIdentifier* a, const unsigned char* password, unsigned int passwordLen,
                         unsigned char* iv, CK_MECHANISM* cipher, CK_OBJECT_HANDLE* key, bool rc2Pad);
  EncryptPrivateKeyInfo* wrapWith(CK_MECHANISM* m, CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key,
                                  AlgorithmIdentifier* a);
  // Shared steps of the operations above.
  // FindObjectsInit, FindObjects (up to max handles) and FindObjectsFinal; false
  // with lastRV at the first failure.
  bool findObjects(CK_ATTRIBUTE* t, CK_ULONG count, CK_OBJECT_HANDLE* handles, CK_ULONG max, CK_ULONG* found);
  // The entry, or null with lastRV CKR_ARGUMENTS_BAD when there is none.
  const KeyEntry* requireKey(const KeyEntry* e);
  // *handle takes the entry's handle; false (CKR_ARGUMENTS_BAD) without one.
  bool selectKey(const KeyEntry* e, CK_OBJECT_HANDLE* handle);
  // As selectKey over the table's entry with that identifier; without cached
  // objects the token is asked first.
  bool selectKeyById(const KeyEntry* table, CK_OBJECT_CLASS cls, const unsigned char* id, unsigned int idLen,
                     CK_OBJECT_HANDLE* handle);
  // Destroys a temporary object; lastRV keeps the result of the operation before.
  void destroyKeepingRV(CK_OBJECT_HANDLE h);
  // Signs the DER of a DigestInfo with cryptoMechanism and the private key; the
  // DigestInfo is deleted.
  Signature* signDigestInfo(DigestInfo* info);
  unsigned char* pbeCrypt(bool enc, AlgorithmIdentifier* a, const unsigned char* password, unsigned int passwordLen,
                          const unsigned char* data, unsigned long* length);
  // A new secret key of that type and identifier may be made: logged in and
  // the identifier unused (CKR_USER_NOT_LOGGED_IN otherwise).
  bool cipherKeyIdFree(const unsigned char* id, unsigned int idLen, CK_KEY_TYPE type);
  // After C_GenerateKey or C_UnwrapKey of a secret key: the key becomes the
  // cipher key and the caches are read again.
  bool adoptCipherKey(CK_OBJECT_HANDLE key);
  // Checks before a password-protected private key is imported; a null id
  // becomes the default one.
  bool privateKeyImportAllowed(const unsigned char** id, unsigned int* idLen, EncryptPrivateKeyInfo* info);
  // C_UnwrapKey of info's data under a derived key, which is destroyed after.
  CK_RV unwrapWithDerived(CK_MECHANISM* cipher, CK_OBJECT_HANDLE derived, EncryptPrivateKeyInfo* info,
                          CK_ATTRIBUTE* t, CK_ULONG count, CK_OBJECT_HANDLE* key);

  CryptoKi* wrapper = nullptr;
  CK_SESSION_HANDLE sessionHandle = 0;
  CK_FLAGS sessionFlags = CKF_SERIAL_SESSION;
  CK_SLOT_ID* slots = nullptr;
  CK_ULONG slotCount = 0;
  CK_INFO libraryInfo;
  CK_RV lastRV = CKR_OK;
  unsigned char vendorQuirk = 0;
  unsigned char nullPinLogin = 0;
  unsigned char useDigestInfo = 0;
  unsigned char readDataObjectIds = 1;
  unsigned char publicExponentMaxLen = 0;
  unsigned char useDES3 = 1;
  unsigned char readObjectsOnOpen = 1;
  unsigned char iso9796Schema[2] = {1, 0};
  CK_OBJECT_HANDLE privateKeyHandle = 0;
  CK_OBJECT_HANDLE publicKeyHandle = 0;
  CK_OBJECT_HANDLE cipherKeyHandle = 0;
  Buffer* workBuffer = nullptr;
  CryptoDevicePBEParams pbeParams;
  CryptoDeviceRC2CBCParams rc2Params;
  CK_MECHANISM digestMechanism;
  CK_MECHANISM cipherMechanism;
  CK_MECHANISM cryptoMechanism;
  CK_MECHANISM signMechanism;
  CK_MECHANISM keyGenMechanism;
  KeyEntry* privateKeys = nullptr;
  KeyEntry* publicKeys = nullptr;
  KeyEntry* secretKeys = nullptr;
  CertificateEntry* certificates = nullptr;
  DataEntry* dataObjects = nullptr;
};
