// PKCS#8 (RFC 5208) private-key information and encrypted private-key
// information, with their PEM files.
//
// PrivateKeyInfo does not own its key: setKey stores the caller's pointer, and a
// key that unwrapASN1 or readPEMFile creates belongs to the caller, who takes it
// with getKey() and deletes it.
#pragma once

class AlgorithmIdentifier;
class AlgorithmParameter;
class AttributeSet;
class Buffer;
class Key;
class SecureBuffer;
class Unicode;

class PrivateKeyInfo {
 public:
  PrivateKeyInfo() = default;
  ~PrivateKeyInfo();
  PrivateKeyInfo(const PrivateKeyInfo&) = delete;
  PrivateKeyInfo& operator=(const PrivateKeyInfo&) = delete;
  // The clone gets its own copy of the key, which belongs to the clone's caller.
  PrivateKeyInfo* clone() const;

  int getVersion() const { return version; }
  void setVersion(int v) { version = v; }
  void setAlgorithm(const char* oid);  // null clears
  char* getAlgorithm() const;          // new dotted text or null
  const AlgorithmIdentifier* _getAlgorithm() const { return algorithm; }
  void setKey(Key* k) { key = k; }
  Key* getKey() const { return key; }
  void setAttributes(const AttributeSet* a);  // copy; null clears
  AttributeSet* getAttributes() const;        // copy or null

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

  // PKCS#1 PEM ("RSA PRIVATE KEY") through a work buffer.
  unsigned char writePEMFile(int fd, Buffer* work) const;
  unsigned char readPEMFile(int fd, Buffer* work);

 private:
  unsigned int contentLength(Buffer* b) const;

  int version = 0;
  AlgorithmIdentifier* algorithm = nullptr;
  Key* key = nullptr;
  AttributeSet* attributes = nullptr;
};

class EncryptPrivateKeyInfo {
 public:
  // PEM label written for the encrypted form (RFC 5958). Files written by
  // earlier versions carry "RSA PRIVATE KEY"; both are read.
  static const char* const PEM_LABEL;
  static const char* const LEGACY_PEM_LABEL;

  EncryptPrivateKeyInfo() = default;
  ~EncryptPrivateKeyInfo();
  EncryptPrivateKeyInfo(const EncryptPrivateKeyInfo&) = delete;
  EncryptPrivateKeyInfo& operator=(const EncryptPrivateKeyInfo&) = delete;
  EncryptPrivateKeyInfo* clone() const;

  void setAlgorithm(const char* oid);
  char* getAlgorithm() const;
  void setAlgorithmIdentifier(const AlgorithmIdentifier* a);  // copy; null clears
  AlgorithmIdentifier* getAlgorithmIdentifier() const;        // copy or null
  const AlgorithmIdentifier* _getAlgorithmIdentifier() const { return algorithm; }
  void setAlgorithmParameter(const AlgorithmParameter* p);
  AlgorithmParameter* getAlgorithmParameter() const;

  void setEncryptData(const unsigned char* bytes, unsigned long n);  // copy; null clears
  unsigned char* getEncryptData() const;                             // copy or null
  const unsigned char* _getEncryptData() const { return data; }
  unsigned int getEncryptDataLen() const { return dataLen; }

  // Encrypts the information with the work buffer's device under its algorithm
  // (the key material is the password); the new data, or null.
  unsigned char* setEncryptData(SecureBuffer* work, PrivateKeyInfo* info, const unsigned char* keyBytes,
                                unsigned int keyLen);
  // Decrypts into the work buffer (whose capacity must hold the encrypted data)
  // and decodes; a new PrivateKeyInfo, or null.
  PrivateKeyInfo* getPrivateKeyInfo(SecureBuffer* work, const unsigned char* keyBytes, unsigned int keyLen);
  // The password as BMPString bytes with two terminating zero bytes (PKCS#12).
  PrivateKeyInfo* getPrivateKeyInfo(SecureBuffer* work, Unicode* password);

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned int getWrapLength(SecureBuffer* b) const;
  void wrapASN1(SecureBuffer* b) const;
  unsigned char unwrapASN1(SecureBuffer* b);

  unsigned char writePEMFile(int fd, Buffer* work) const;
  unsigned char readPEMFile(int fd, Buffer* work);

 private:
  unsigned int contentLength(Buffer* b) const;

  AlgorithmIdentifier* algorithm = nullptr;
  unsigned char* data = nullptr;
  unsigned int dataLen = 0;
};
