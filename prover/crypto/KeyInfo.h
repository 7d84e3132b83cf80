// SubjectPublicKeyInfo (RFC 5280): SEQUENCE { algorithm AlgorithmIdentifier,
// subjectPublicKey BIT STRING }. Decoding creates the key object that belongs
// to the algorithm: RSAPublicKey for rsaEncryption and X.500 RSA, DESKey or
// DES3Key (the library's own DER form) for the DES identifiers.
#pragma once

class AlgorithmIdentifier;
class Buffer;
class Key;
class OID;

class KeyInfo {
 public:
  KeyInfo() = default;
  ~KeyInfo();
  KeyInfo(const KeyInfo&) = delete;
  KeyInfo& operator=(const KeyInfo&) = delete;
  KeyInfo* clone() const;

  void setAlgorithm(const AlgorithmIdentifier* a);  // copy; null clears
  void setAlgorithm(const char* oid);               // NULL parameters written; null clears
  AlgorithmIdentifier* getAlgorithm() const;
  char* getAlgorithmName() const;
  const AlgorithmIdentifier* _getAlgorithm() const { return algorithm; }

  // Stores the key's clone; null clears.
  void setKey(const Key* k);
  // The key's clone for the seven known identifiers, else null.
  Key* getKey() const;
  const Key* _getKey() const { return key; }
  // Modulus bytes for RSA, the key's own length for DES; 0 otherwise.
  unsigned int getKeyLen() const;
  unsigned char isBEREncoded() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

  // True when the key table knows the algorithm (its key decodes).
  static bool knownAlgorithm(const OID* algorithm);

 private:
  // 1, 2: RSA; 3-5: DES; 6, 7: triple DES; 0: unknown.
  int known() const;
  unsigned int contentLength(Buffer* b) const;
  void writeContent(Buffer* b) const;
  unsigned char readContent(Buffer* b);

  AlgorithmIdentifier* algorithm = nullptr;
  Key* key = nullptr;
};
