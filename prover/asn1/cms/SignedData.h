// Signed data in its two generations: CMS (RFC 5652, versions 3 and 4:
// CMSSignedData) and PKCS#7 1.5 (version 1: PKCS7SignedData), with their
// signer infos, the signer identifier and the issuer-and-serial-number.
//
// The signature of a signer info is made over the DER of its signed
// attributes as a universal SET (getSignedAttrsEncoding); checkSignature hands
// that to the crypto device with the signer's key.
#pragma once

#include <vector>

#include "BigInteger.h"
#include "ContentInfo.h"
#include "Vector.h"

class AlgorithmIdentifier;
class AlgorithmIdentifierSet;
class AttributeSet;
class Attribute;
class Buffer;
class Certificate;
class CertificateRevocationLists;
class CertificateSet;
class CryptoDevice;
class ExtCertificatesAndCertificates;
class KeyInfo;
class Name;
class RevocationInfoChoiceSet;

class IssuerAndSerialNumber {
 public:
  IssuerAndSerialNumber();
  ~IssuerAndSerialNumber();
  IssuerAndSerialNumber(const IssuerAndSerialNumber&) = delete;
  IssuerAndSerialNumber& operator=(const IssuerAndSerialNumber&) = delete;
  IssuerAndSerialNumber* clone() const;

  void setIssuer(const Name* n);  // a clone; null clears
  Name* getIssuer() const;
  const Name* _getIssuer() const { return issuer; }
  void setSerialNumber(BigInteger s) { serialNumber = s; }
  void setSerialNumber(unsigned long s) { serialNumber = BigInteger(s); }
  BigInteger getSerialNumber() const { return serialNumber; }
  char* printSerialNumber(int radix) const;  // radix 10 or 16, else null
  // Issuer and serial number of the certificate.
  bool isEqual(const Certificate* c) const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  Name* issuer;
  BigInteger serialNumber;
};

// CHOICE { issuerAndSerialNumber, subjectKeyIdentifier [0] IMPLICIT OCTET STRING }.
class SignerIdentifier {
 public:
  SignerIdentifier() = default;
  ~SignerIdentifier();
  SignerIdentifier(const SignerIdentifier&) = delete;
  SignerIdentifier& operator=(const SignerIdentifier&) = delete;
  SignerIdentifier* clone() const;

  void setIssuerAndSerialNumber(const IssuerAndSerialNumber* i);  // clears the key identifier
  IssuerAndSerialNumber* getIssuerAndSerialNumber() const;
  const IssuerAndSerialNumber* _getIssuerAndSerialNumber() const { return issuerAndSerial; }
  void setSubjectKeyIdentifier(const unsigned char* id, unsigned int n);  // clears the other
  unsigned char* getSubjectKeyIdentifier() const;
  unsigned int getSubjectKeyIdentifierLen() const { return skiLen; }
  const unsigned char* _getSubjectKeyIdentifier() const { return ski; }
  // True when the certificate is the one named: same issuer and serial
  // number, or a subjectKeyIdentifier extension with the same bytes.
  bool identifies(const Certificate* c) const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  IssuerAndSerialNumber* issuerAndSerial = nullptr;
  unsigned char* ski = nullptr;
  unsigned int skiLen = 0;
};

// The members and codec shared by the CMS and the PKCS#7 signer info; the
// two classes differ in the identifier of the signer, the default version
// and the length forms they read.
class SignerInfoBase {
 public:
  SignerInfoBase(const SignerInfoBase&) = delete;
  SignerInfoBase& operator=(const SignerInfoBase&) = delete;

  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setDigestAlgorithm(const AlgorithmIdentifier* a);
  void setDigestAlgorithm(const char* oid);
  AlgorithmIdentifier* getDigestAlgorithm() const;
  const AlgorithmIdentifier* _getDigestAlgorithm() const { return digestAlgorithm; }

  // The signed (authenticated) attributes as a universal SET, the bytes the
  // signature is made over (RFC 5652, 5.4): for a decoded signer info its
  // [0] element as read with the tag 0x31 in its place (a re-encoding of what
  // was decoded could hide a changed byte), else their DER; null without
  // them.
  unsigned char* getSignedAttrsEncoding(unsigned int* len) const;
  // The first signed attribute of that type, or null (the signer info's own).
  const Attribute* _findSignedAttribute(const char* oid) const;
  const Attribute* _findUnsignedAttribute(const char* oid) const;
  // The signature algorithm the device applies: the signature algorithm
  // itself, or for a bare rsaEncryption the RSA algorithm of the digest
  // algorithm (sha256WithRSAEncryption ...). Null when none is known.
  AlgorithmIdentifier* getCombinedSignatureAlgorithm() const;
  // Verifies the signature over the signed attributes with the signer's key
  // through the crypto device; false without signed attributes.
  unsigned char checkSignature(CryptoDevice* device, const KeyInfo* key) const;
  // The same, and for a signer info without signed attributes the signature
  // over the content itself (RFC 5652, 5.4); the content of a detached
  // signature comes from the caller.
  unsigned char checkSignature(CryptoDevice* device, const KeyInfo* key, const unsigned char* content,
                               unsigned int contentLen) const;
  // The signature value (encryptedDigest of PKCS#7) itself.
  const unsigned char* _getSignatureValue() const { return signature; }
  unsigned int getSignatureValueLen() const { return signatureLen; }
  // Countersignature values left unread (see CountersignaturesUpToLimit);
  // 0 for a signer info read whole or made.
  unsigned int getUnreadCountersignatures() const { return unreadCountersignatures; }

 protected:
  SignerInfoBase(int v);
  ~SignerInfoBase();
  void copyInto(SignerInfoBase* c) const;
  unsigned int restLength(Buffer* b) const;
  void writeRest(Buffer* b) const;
  unsigned char readRest(Buffer* b, const cmscodec::Extent& x);
  unsigned char readUnsignedUpToLimit(Buffer* b);

  int version;
  AlgorithmIdentifier* digestAlgorithm;
  AttributeSet* signedAttrs;
  AlgorithmIdentifier* signatureAlgorithm;
  unsigned char* signature;
  unsigned int signatureLen;
  AttributeSet* unsignedAttrs;
  // The signed attributes' element as read, written back as it was; empty
  // when they were set.
  std::vector<unsigned char> signedAttrsAsRead;
  unsigned int unreadCountersignatures = 0;
};

// While one lives on a thread, a signer info read there keeps the first
// SetLimit::LIMIT values of a countersignature attribute that has more and
// counts the others (getUnreadCountersignatures) instead of failing: a
// verifier then judges the signer and reports the countersigners past the
// limit as such. Only for signer infos that are read to be judged, never for
// one that is written back, which would lose the values left unread.
class CountersignaturesUpToLimit {
 public:
  CountersignaturesUpToLimit() { ++depth(); }
  ~CountersignaturesUpToLimit() { --depth(); }
  CountersignaturesUpToLimit(const CountersignaturesUpToLimit&) = delete;
  CountersignaturesUpToLimit& operator=(const CountersignaturesUpToLimit&) = delete;
  static bool active() { return depth() > 0; }

 private:
  static int& depth() {
    static thread_local int d = 0;
    return d;
  }
};

class SignerInfo : public SignerInfoBase {
 public:
  SignerInfo() : SignerInfoBase(1) {}
  explicit SignerInfo(int v) : SignerInfoBase(v) {}
  ~SignerInfo();
  SignerInfo* clone() const;

  void setSid(const SignerIdentifier* s);
  SignerIdentifier* getSid() const;
  const SignerIdentifier* _getSid() const { return sid; }
  void setSignedAttrs(const AttributeSet* a);
  AttributeSet* getSignedAttrs() const;
  const AttributeSet* _getSignedAttrs() const { return signedAttrs; }
  void setSignatureAlgorithm(const AlgorithmIdentifier* a);
  void setSignatureAlgorithm(const char* oid);
  AlgorithmIdentifier* getSignatureAlgorithm() const;
  void setSignatureValue(const unsigned char* s, unsigned int n);
  unsigned char* getSignatureValue() const;
  unsigned int getSignatureLen() const { return signatureLen; }
  void setUnsignedAttrs(const AttributeSet* a);
  AttributeSet* getUnsignedAttrs() const;
  const AttributeSet* _getUnsignedAttrs() const { return unsignedAttrs; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // Definite length form; an indefinite signer info is refused.
  unsigned char unwrapASN1(Buffer* b);

 private:
  SignerIdentifier* sid = nullptr;
};

class PKCS7SignerInfo : public SignerInfoBase {
 public:
  PKCS7SignerInfo() : SignerInfoBase(0) {}
  explicit PKCS7SignerInfo(int v) : SignerInfoBase(v) {}
  ~PKCS7SignerInfo();
  PKCS7SignerInfo* clone() const;

  void setIssuerAndSerialNumber(const IssuerAndSerialNumber* i);
  IssuerAndSerialNumber* getIssuerAndSerialNumber() const;
  const IssuerAndSerialNumber* _getIssuerAndSerialNumber() const { return issuerAndSerial; }
  void setAuthenticatedAttrs(const AttributeSet* a);
  AttributeSet* getAuthenticatedAttrs() const;
  const AttributeSet* _getAuthenticatedAttrs() const { return signedAttrs; }
  void setDigestEncryptionAlgorithm(const AlgorithmIdentifier* a);
  void setDigestEncryptionAlgorithm(const char* oid);
  AlgorithmIdentifier* getDigestEncryptionAlgorithm() const;
  void setEncryptedDigest(const unsigned char* s, unsigned int n);
  unsigned char* getEncryptedDigest() const;
  unsigned int getEncryptedDigestLen() const { return signatureLen; }
  void setUnauthenticatedAttrs(const AttributeSet* a);
  AttributeSet* getUnauthenticatedAttrs() const;
  const AttributeSet* _getUnauthenticatedAttrs() const { return unsignedAttrs; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // Both length forms.
  unsigned char unwrapASN1(Buffer* b);

 private:
  IssuerAndSerialNumber* issuerAndSerial = nullptr;
};

// SET OF SignerInfo: definite length form only.
class SignerInfoSet {
 public:
  SignerInfoSet() = default;
  explicit SignerInfoSet(const SignerInfo* s);
  ~SignerInfoSet();
  SignerInfoSet(const SignerInfoSet&) = delete;
  SignerInfoSet& operator=(const SignerInfoSet&) = delete;
  SignerInfoSet* clone() const;
  void addSignerInfo(const SignerInfo* s);
  SignerInfo* getSignerInfo(int i) const;
  SignerInfo* _getSignerInfo(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};

// SET OF PKCS7SignerInfo: both length forms.
class PKCS7SignerInfoSet {
 public:
  PKCS7SignerInfoSet() = default;
  explicit PKCS7SignerInfoSet(const PKCS7SignerInfo* s);
  ~PKCS7SignerInfoSet();
  PKCS7SignerInfoSet(const PKCS7SignerInfoSet&) = delete;
  PKCS7SignerInfoSet& operator=(const PKCS7SignerInfoSet&) = delete;
  PKCS7SignerInfoSet* clone() const;
  void addSignerInfo(const PKCS7SignerInfo* s);
  PKCS7SignerInfo* getSignerInfo(int i) const;
  PKCS7SignerInfo* _getSignerInfo(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};

class SignedData : public Content {
 public:
  ~SignedData() override;
  int getVersion() const { return version; }
  void setDigestAlgorithms(const AlgorithmIdentifierSet* s);
  AlgorithmIdentifierSet* getDigestAlgorithms() const;
  const AlgorithmIdentifierSet* _getDigestAlgorithms() const { return digestAlgorithms; }
  // The version INTEGER after the SEQUENCE header at the read position, which
  // is put back; -1 when either read fails.
  static int peekVersion(Buffer* b);

 protected:
  explicit SignedData(int v) : version(v) {}
  int version;
  AlgorithmIdentifierSet* digestAlgorithms = nullptr;
};

class CMSSignedData : public SignedData {
 public:
  CMSSignedData() : SignedData(4) {}
  explicit CMSSignedData(int v) : SignedData(v) {}
  ~CMSSignedData() override;
  Content* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned char _unwrapASN1(Buffer* b) override;

  void setEncapContentInfo(const EncapsulatedContentInfo* e);
  EncapsulatedContentInfo* getEncapContentInfo() const;
  EncapsulatedContentInfo* _getEncapContentInfo() const { return encapContentInfo; }
  void setCertificates(const CertificateSet* c);
  CertificateSet* getCertificates() const;
  const CertificateSet* _getCertificates() const { return certificates; }
  void setCrls(const RevocationInfoChoiceSet* c);
  RevocationInfoChoiceSet* getCrls() const;
  const RevocationInfoChoiceSet* _getCrls() const { return crls; }
  void setSignerInfos(const SignerInfoSet* s);
  SignerInfoSet* getSignerInfos() const;
  const SignerInfoSet* _getSignerInfos() const { return signerInfos; }

 private:
  unsigned char decode(Buffer* b, bool zeroCopy);
  unsigned int contentLength(Buffer* b) const;
  EncapsulatedContentInfo* encapContentInfo = nullptr;
  CertificateSet* certificates = nullptr;
  RevocationInfoChoiceSet* crls = nullptr;
  SignerInfoSet* signerInfos = nullptr;
};

class PKCS7SignedData : public SignedData {
 public:
  PKCS7SignedData() : SignedData(1) {}
  explicit PKCS7SignedData(int v) : SignedData(v) {}
  ~PKCS7SignedData() override;
  Content* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned char _unwrapASN1(Buffer* b) override;

  void setContentInfo(const ContentInfo* c);
  ContentInfo* getContentInfo() const;
  ContentInfo* _getContentInfo() const { return contentInfo; }
  void setCertificates(const ExtCertificatesAndCertificates* c);
  ExtCertificatesAndCertificates* getCertificates() const;
  const ExtCertificatesAndCertificates* _getCertificates() const { return certificates; }
  void setCrls(const CertificateRevocationLists* c);
  CertificateRevocationLists* getCrls() const;
  const CertificateRevocationLists* _getCrls() const { return crls; }
  void setSignerInfos(const PKCS7SignerInfoSet* s);
  PKCS7SignerInfoSet* getSignerInfos() const;
  const PKCS7SignerInfoSet* _getSignerInfos() const { return signerInfos; }

 private:
  unsigned char decode(Buffer* b, bool zeroCopy);
  unsigned int contentLength(Buffer* b) const;
  ContentInfo* contentInfo = nullptr;
  ExtCertificatesAndCertificates* certificates = nullptr;
  CertificateRevocationLists* crls = nullptr;
  PKCS7SignerInfoSet* signerInfos = nullptr;
};
