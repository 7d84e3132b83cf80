// ESS signing-certificate attribute values: signingCertificate (RFC 2634,
// 1.2.840.113549.1.9.16.2.12, SHA-1 certificate hashes) and
// signingCertificateV2 (RFC 5035, 1.2.840.113549.1.9.16.2.47, a hash algorithm
// of choice, SHA-256 by default), with their certificate identifiers.
#pragma once

#include "BigInteger.h"
#include "Vector.h"

class AlgorithmIdentifier;
class Buffer;
class GeneralNameList;
class PolicyInformation;
class PolicyInformationList;

// RFC 2634 IssuerSerial: SEQUENCE { issuer GeneralNames, serialNumber INTEGER }.
class ESSIssuerSerial {
 public:
  ESSIssuerSerial();
  ~ESSIssuerSerial();
  ESSIssuerSerial(const ESSIssuerSerial&) = delete;
  ESSIssuerSerial& operator=(const ESSIssuerSerial&) = delete;
  ESSIssuerSerial* clone() const;
  void setIssuer(const GeneralNameList* g);
  GeneralNameList* getIssuer() const;
  const GeneralNameList* _getIssuer() const { return issuer; }
  void setSerialNumber(BigInteger s) { serial = s; }
  void setSerialNumber(unsigned long s) { serial = BigInteger(s); }
  BigInteger getSerialNumber() const { return serial; }
  char* printSerialNumber(int radix) const;  // 10 or 16, else null
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  GeneralNameList* issuer;
  BigInteger serial;
};

class ESSCertID {
 public:
  ESSCertID() = default;
  ~ESSCertID();
  ESSCertID(const ESSCertID&) = delete;
  ESSCertID& operator=(const ESSCertID&) = delete;
  ESSCertID* clone() const;
  void setCertHash(const unsigned char* h, unsigned int n);  // null drops the hash
  unsigned char* getCertHash() const;
  const unsigned char* _getCertHash() const { return hash; }
  unsigned int getHashLen() const { return hashLen; }
  void setIssuerSerial(const ESSIssuerSerial* i);
  ESSIssuerSerial* getIssuerSerial() const;
  const ESSIssuerSerial* _getIssuerSerial() const { return issuerSerial; }
  // The length field of the SEQUENCE header at the read position (not moved).
  static unsigned int peekLen(Buffer* b);
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 protected:
  unsigned int hashAndSerialLength(Buffer* b) const;
  void writeHashAndSerial(Buffer* b) const;
  unsigned char readHashAndSerial(Buffer* b, unsigned int end);
  unsigned char* hash = nullptr;
  unsigned int hashLen = 0;
  ESSIssuerSerial* issuerSerial = nullptr;
};

class ESSCertIDV2 : public ESSCertID {
 public:
  ESSCertIDV2() = default;
  ~ESSCertIDV2();
  ESSCertIDV2* clone() const;
  void setHashAlgorithm(const AlgorithmIdentifier* a);
  void setHashAlgorithm(const char* oid);
  AlgorithmIdentifier* getHashAlgorithm() const;
  const AlgorithmIdentifier* _getHashAlgorithm() const { return hashAlgorithm; }
  char* getHashAlgorithmName() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // An absent hashAlgorithm is read as SHA-256 (the DEFAULT).
  unsigned char unwrapASN1(Buffer* b);

 private:
  AlgorithmIdentifier* hashAlgorithm = nullptr;
};

// SEQUENCE OF ESSCertID (definite form only).
class ESSCertIDList {
 public:
  ESSCertIDList() = default;
  explicit ESSCertIDList(const ESSCertID* e);
  ~ESSCertIDList();
  ESSCertIDList(const ESSCertIDList&) = delete;
  ESSCertIDList& operator=(const ESSCertIDList&) = delete;
  ESSCertIDList* clone() const;
  void addESSCertID(const ESSCertID* e);
  ESSCertID* getESSCertID(int i) const;
  ESSCertID* _getESSCertID(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};

// SEQUENCE OF ESSCertIDv2 (definite form only).
class ESSCertIDV2List {
 public:
  ESSCertIDV2List() = default;
  explicit ESSCertIDV2List(const ESSCertIDV2* e);
  ~ESSCertIDV2List();
  ESSCertIDV2List(const ESSCertIDV2List&) = delete;
  ESSCertIDV2List& operator=(const ESSCertIDV2List&) = delete;
  ESSCertIDV2List* clone() const;
  void addESSCertIDV2(const ESSCertIDV2* e);
  ESSCertIDV2* getESSCertIDV2(int i) const;
  ESSCertIDV2* _getESSCertIDV2(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};

// SEQUENCE { certs SEQUENCE OF ESSCertID, policies SEQUENCE OF
// PolicyInformation OPTIONAL }. Older writers put a single PolicyInformation
// in place of the policies; both forms are read, and each is written back in
// the form it was read or set in.
class SigningCertificate {
 public:
  SigningCertificate() = default;
  ~SigningCertificate();
  SigningCertificate(const SigningCertificate&) = delete;
  SigningCertificate& operator=(const SigningCertificate&) = delete;
  void setCerts(const ESSCertIDList* c);
  ESSCertIDList* getCerts() const;
  const ESSCertIDList* _getCerts() const { return certs; }
  // The single-policy form (written as one PolicyInformation).
  void setPolicies(const PolicyInformation* p);
  // The first policy of either form, or null.
  PolicyInformation* getPolicies() const;
  // The standard form (written as SEQUENCE OF PolicyInformation).
  void setPolicyList(const PolicyInformationList* l);
  // Every policy of either form, or null without policies.
  PolicyInformationList* getPolicyList() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  ESSCertIDList* certs = nullptr;
  PolicyInformation* policy = nullptr;
  PolicyInformationList* policyList = nullptr;
};

class SigningCertificateV2 {
 public:
  SigningCertificateV2() = default;
  ~SigningCertificateV2();
  SigningCertificateV2(const SigningCertificateV2&) = delete;
  SigningCertificateV2& operator=(const SigningCertificateV2&) = delete;
  void setCerts(const ESSCertIDV2List* c);
  ESSCertIDV2List* getCerts() const;
  const ESSCertIDV2List* _getCerts() const { return certs; }
  void setPolicies(const PolicyInformationList* p);
  PolicyInformationList* getPolicies() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  ESSCertIDV2List* certs = nullptr;
  PolicyInformationList* policies = nullptr;
};
