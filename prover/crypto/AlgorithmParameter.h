// Parameter objects carried in the parameters field of an AlgorithmIdentifier:
// the IV of DES-CBC / DES-EDE3-CBC, the salt and count of the PKCS#5 and PKCS#12
// password-based schemes, the RFC 4211 password-based MAC parameter, the key
// length of the X.500 RSA identifier 2.5.8.1.1, and the RSASSA-PSS parameters
// kept as they were read.
#pragma once

class Buffer;
class AlgorithmIdentifier;

class AlgorithmParameter {
 public:
  AlgorithmParameter() = default;
  virtual ~AlgorithmParameter();
  // A deep copy owned by the caller; null in the base.
  virtual AlgorithmParameter* clone() const;
  virtual void wrapASN1(Buffer* b) const;
  virtual unsigned char unwrapASN1(Buffer* b);
  virtual unsigned int getWrapLength(Buffer* b) const;

 protected:
  AlgorithmParameter(const AlgorithmParameter&) = default;
  AlgorithmParameter& operator=(const AlgorithmParameter&) = default;
};

// SEQUENCE { iv OCTET STRING }. The IV is called "salt" in the operations.
class DESParameter : public AlgorithmParameter {
 public:
  DESParameter() = default;
  ~DESParameter() override;
  DESParameter(const DESParameter&) = delete;
  DESParameter& operator=(const DESParameter&) = delete;

  AlgorithmParameter* clone() const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned int getWrapLength(Buffer* b) const override;

  void setSalt(const unsigned char* iv);                  // 8 bytes
  void setSalt(const unsigned char* iv, unsigned int n);  // null clears
  unsigned char* getSalt() const;                         // copy or null
  unsigned int getSaltLen() const { return ivLen; }
  const unsigned char* _getSalt() const { return iv; }

 private:
  unsigned char* iv = nullptr;
  unsigned int ivLen = 0;
  // Read as the bare OCTET STRING of RFC 3370: written back in that form.
  bool bareIV = false;
};

// SEQUENCE { salt OCTET STRING, iterationCount INTEGER }.
class PBEParameter : public AlgorithmParameter {
 public:
  PBEParameter() = default;
  ~PBEParameter() override;
  PBEParameter(const PBEParameter&) = delete;
  PBEParameter& operator=(const PBEParameter&) = delete;

  AlgorithmParameter* clone() const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned int getWrapLength(Buffer* b) const override;

  void setSalt(const unsigned char* s);                  // 8 bytes
  void setSalt(const unsigned char* s, unsigned int n);  // null clears
  unsigned char* getSalt() const;
  unsigned int getSaltLen() const { return saltLen; }
  const unsigned char* _getSalt() const { return salt; }
  void setCount(int c) { count = c; }
  int getCount() const { return count; }

 private:
  unsigned char* salt = nullptr;
  int count = 0;
  unsigned int saltLen = 0;
};

// RFC 4211 4.4: SEQUENCE { salt OCTET STRING, owf AlgorithmIdentifier,
// iterationCount INTEGER, mac AlgorithmIdentifier }.
class PBMParameter : public AlgorithmParameter {
 public:
  PBMParameter() = default;
  ~PBMParameter() override;
  PBMParameter(const PBMParameter&) = delete;
  PBMParameter& operator=(const PBMParameter&) = delete;

  AlgorithmParameter* clone() const override;
  // Needs both algorithm identifiers set.
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned int getWrapLength(Buffer* b) const override;

  void setSalt(const unsigned char* s, unsigned int n);
  unsigned char* getSalt() const;
  unsigned int getSaltLen() const { return saltLen; }
  const unsigned char* _getSalt() const { return salt; }
  void setOwf(const char* oid);
  void setOwf(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getOwf() const;
  void setIterationCount(int c) { iterationCount = c; }
  int getIterationCount() const { return iterationCount; }
  void setMac(const char* oid);
  void setMac(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getMac() const;

  // Content length of the SEQUENCE header at the read position; the read
  // position is left where it was.
  static unsigned int peekLen(Buffer* b);

 private:
  unsigned char* salt = nullptr;
  AlgorithmIdentifier* owf = nullptr;
  int iterationCount = 0;
  AlgorithmIdentifier* mac = nullptr;
  unsigned int saltLen = 0;
};

// INTEGER keyLength.
class RSAParameter : public AlgorithmParameter {
 public:
  RSAParameter() = default;
  explicit RSAParameter(int len) : keyLen(len) {}
  ~RSAParameter() override;

  AlgorithmParameter* clone() const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned int getWrapLength(Buffer* b) const override;

  void setKeyLen(int len) { keyLen = len; }
  int getKeyLen() const { return keyLen; }

 private:
  int keyLen = 0;
};

// RSASSA-PSS-params (RFC 4055), a SEQUENCE kept as its encoding and written
// back unchanged. The library verifies PKCS#1 v1.5 signatures only; reading
// the identifier lets a signer that uses the scheme be refused on its own.
class RSASSAPSSParameter : public AlgorithmParameter {
 public:
  RSASSAPSSParameter() = default;
  ~RSASSAPSSParameter() override;
  RSASSAPSSParameter(const RSASSAPSSParameter&) = delete;
  RSASSAPSSParameter& operator=(const RSASSAPSSParameter&) = delete;

  AlgorithmParameter* clone() const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned int getWrapLength(Buffer* b) const override;

  const unsigned char* _getEncoding() const { return der; }
  unsigned int getEncodingLen() const { return derLen; }

 private:
  unsigned char* der = nullptr;
  unsigned int derLen = 0;
};
