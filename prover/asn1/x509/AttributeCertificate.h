// RFC 3281 attribute certificates (version 2) and their building blocks;
// IssuerSerial and AttCertValidity serve the version-1 attribute certificate
// too. Tagged elements use the implicit tagging of RFC 3281: the element's own
// first byte is replaced by the tag byte given.
//
// The signed wrapper (SignedStructure) is shared with the version-1 attribute
// certificate and the PKCS#6 extended certificate: it keeps the digest of the
// to-be-signed bytes as they stood in the input when decoded with
// unwrapASN1AndDigest, and checks the signature against that digest only.
#pragma once

#include "BigInteger.h"

class AlgorithmIdentifier;
class AttributeList;
class Buffer;
class CryptoDevice;
class DigestInfo;
class ExtensionList;
class GeneralNameList;
class KeyInfo;
class OID;
class SecureBuffer;
class Signature;

// SEQUENCE { info, signatureAlgorithm, signature BIT STRING }.
template <class Info>
class SignedStructure {
 public:
  SignedStructure(const SignedStructure&) = delete;
  SignedStructure& operator=(const SignedStructure&) = delete;

  void setSignatureAlgorithm(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getSignatureAlgorithm() const;
  Signature* getSignature() const;
  const DigestInfo* _getDigest() const { return digest; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b) { return decode(0x30, b, false); }
  unsigned char unwrapASN1(unsigned char tag, Buffer* b) { return decode(tag, b, false); }
  // Also caches the digest of the info bytes as read, under the hash of the
  // signature algorithm.
  unsigned char unwrapASN1AndDigest(Buffer* b) { return decode(0x30, b, true); }
  unsigned char unwrapASN1AndDigest(unsigned char tag, Buffer* b) { return decode(tag, b, true); }
  // Through a digesting buffer: reading caches the device's digest of the
  // info bytes as read; writing without a signature has the device sign the
  // info first (false when it gives no signature) and keeps that signature.
  unsigned char unwrapASN1(SecureBuffer* b) { return unwrapASN1(0x30, b); }
  unsigned char unwrapASN1(unsigned char tag, SecureBuffer* b);
  unsigned char wrapASN1(SecureBuffer* b) { return wrapASN1(0x30, b); }
  unsigned char wrapASN1(unsigned char tag, SecureBuffer* b);
  // Against the cached digest only: false when none was taken.
  unsigned char checkSignature(CryptoDevice* device, const KeyInfo* key) const;

 protected:
  SignedStructure() = default;
  ~SignedStructure();
  void copyInto(SignedStructure* c) const;
  unsigned char decode(unsigned char tag, Buffer* b, bool withDigest);
  Info* info = nullptr;
  AlgorithmIdentifier* signatureAlgorithm = nullptr;
  Signature* signature = nullptr;
  DigestInfo* digest = nullptr;
};

class AttCertValidity {
 public:
  AttCertValidity() = default;
  ~AttCertValidity();
  AttCertValidity(const AttCertValidity&) = delete;
  AttCertValidity& operator=(const AttCertValidity&) = delete;
  AttCertValidity* clone() const;
  // GeneralizedTime texts kept as written ("20250101000000Z"); null clears.
  void setNotBefore(const char* t);
  char* getNotBefore() const;
  void setNotAfter(const char* t);
  char* getNotAfter() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  char* notBefore = nullptr;
  char* notAfter = nullptr;
};

class IssuerSerial {
 public:
  IssuerSerial();
  ~IssuerSerial();
  IssuerSerial(const IssuerSerial&) = delete;
  IssuerSerial& operator=(const IssuerSerial&) = delete;
  IssuerSerial* clone() const;
  void setIssuer(const GeneralNameList* g);
  GeneralNameList* getIssuer() const;
  void setCertificateSerialNumber(BigInteger s) { serial = s; }
  void setCertificateSerialNumber(unsigned long s) { serial = BigInteger(s); }
  BigInteger getCertificateSerialNumber() const { return serial; }
  char* printCertificateSerialNumber(int radix) const;
  void setIssuerUID(const unsigned char* uid, unsigned int n);  // null clears
  unsigned char* getIssuerUID() const;
  unsigned int getIssuerUIDLen() const { return uidLen; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  GeneralNameList* issuer;
  BigInteger serial;
  unsigned char* uid;
  unsigned int uidLen;
};

class ObjectDigestInfo {
 public:
  ObjectDigestInfo() = default;
  ~ObjectDigestInfo();
  ObjectDigestInfo(const ObjectDigestInfo&) = delete;
  ObjectDigestInfo& operator=(const ObjectDigestInfo&) = delete;
  ObjectDigestInfo* clone() const;
  // 0 publicKey, 1 publicKeyCert, 2 otherObjectTypes (not checked).
  void setDigestedObjectType(unsigned char t) { objectType = t; }
  unsigned char getDigestedObjectType() const { return objectType; }
  void setOtherObjectTypeID(const OID* o);
  void setOtherObjectTypeID(const char* oid);
  OID* getOtherObjectTypeID() const;
  void setDigestAlgorithm(const AlgorithmIdentifier* a);
  void setDigestAlgorithm(const char* oid);
  AlgorithmIdentifier* getDigestAlgorithm() const;
  char* getDigestAlgName() const;
  void setObjectDigest(const unsigned char* d, unsigned int n);  // null clears
  unsigned char* getObjectDigest() const;
  unsigned int getObjectDigestLen() const { return digestLen; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  unsigned char objectType = 0;
  OID* otherType = nullptr;
  AlgorithmIdentifier* digestAlgorithm = nullptr;
  unsigned char* objectDigest = nullptr;
  unsigned int digestLen = 0;
};

class Holder {
 public:
  Holder() = default;
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  Holder* clone() const;
  void setBaseCertificateID(const IssuerSerial* i);
  IssuerSerial* getBaseCertificateID() const;
  void setEntityName(const GeneralNameList* g);
  GeneralNameList* getEntityName() const;
  void setObjectDigestInfo(const ObjectDigestInfo* o);
  ObjectDigestInfo* getObjectDigestInfo() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  IssuerSerial* baseCertificateID = nullptr;
  GeneralNameList* entityName = nullptr;
  ObjectDigestInfo* objectDigestInfo = nullptr;
};

// CHOICE { v1Form GeneralNames, v2Form [0] V2Form }.
class AttCertIssuer {
 public:
  AttCertIssuer() = default;
  ~AttCertIssuer();
  AttCertIssuer(const AttCertIssuer&) = delete;
  AttCertIssuer& operator=(const AttCertIssuer&) = delete;
  AttCertIssuer* clone() const;
  void setIssuer(const GeneralNameList* g);  // v1Form
  GeneralNameList* getIssuer() const;
  void setIssuerName(const GeneralNameList* g);
  GeneralNameList* getIssuerName() const;
  void setBaseCertificateID(const IssuerSerial* i);
  IssuerSerial* getBaseCertificateID() const;
  void setObjectDigestInfo(const ObjectDigestInfo* o);
  ObjectDigestInfo* getObjectDigestInfo() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int v2Length(Buffer* b) const;
  GeneralNameList* v1Form = nullptr;
  GeneralNameList* issuerName = nullptr;
  IssuerSerial* baseCertificateID = nullptr;
  ObjectDigestInfo* objectDigestInfo = nullptr;
};

class AttributeCertificateInfo {
 public:
  AttributeCertificateInfo();
  ~AttributeCertificateInfo();
  AttributeCertificateInfo(const AttributeCertificateInfo&) = delete;
  AttributeCertificateInfo& operator=(const AttributeCertificateInfo&) = delete;
  AttributeCertificateInfo* clone() const;
  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setHolder(const Holder* h);
  Holder* getHolder() const;
  void setIssuer(const AttCertIssuer* i);
  AttCertIssuer* getIssuer() const;
  void setSignature(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getSignature() const;
  void setSerialNumber(BigInteger s) { serial = s; }
  void setSerialNumber(unsigned long s) { serial = BigInteger(s); }
  BigInteger getSerialNumber() const { return serial; }
  char* printSerialNumber(int radix) const;
  void setAttCertValidityPeriod(const AttCertValidity* v);
  AttCertValidity* getAttCertValidityPeriod() const;
  void setAttributes(const AttributeList* a);
  AttributeList* getAttributes() const;
  void setIssuerUniqueID(const unsigned char* id, unsigned int n);
  unsigned char* getIssuerUniqueID() const;
  unsigned int getIssuerUniqueIDLen() const { return uidLen; }
  void setExtensions(const ExtensionList* e);
  ExtensionList* getExtensions() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  template <class Info>
  friend struct AttCertInfoTail;  // the codec of the fields from signature on
  unsigned int contentLength(Buffer* b) const;
  int version;
  Holder* holder;
  AttCertIssuer* issuer;
  AlgorithmIdentifier* signature;
  BigInteger serial;
  AttCertValidity* validity;
  AttributeList* attributes;
  unsigned char* uid;
  unsigned int uidLen;
  ExtensionList* extensions;
};

class AttributeCertificate : public SignedStructure<AttributeCertificateInfo> {
 public:
  AttributeCertificate() = default;
  ~AttributeCertificate() = default;
  AttributeCertificate* clone() const;
  void setAcInfo(const AttributeCertificateInfo* i);
  AttributeCertificateInfo* getAcInfo() const;
  const AttributeCertificateInfo* _getAcInfo() const { return info; }
};
