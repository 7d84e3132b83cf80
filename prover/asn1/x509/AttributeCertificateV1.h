// The version-1 attribute certificate of X.509 (1997), as CMS keeps it in its
// certificate sets ([1] of CertificateChoices). Its subject is bound either to
// a public-key certificate ([0] EXPLICIT IssuerSerial) or to a name ([1]
// EXPLICIT GeneralNames).
#pragma once

#include "AttributeCertificate.h"

// The part of the certificate that the signature covers. It owns what its pointers refer to and
// frees it in the destructor.
class AttributeCertificateInfoV1 {
 public:
  AttributeCertificateInfoV1();
  ~AttributeCertificateInfoV1();
  // A memberwise copy would leave two objects deleting the same pointers; clone() is the way to
  // duplicate one.
  AttributeCertificateInfoV1(const AttributeCertificateInfoV1&) = delete;
  AttributeCertificateInfoV1& operator=(const AttributeCertificateInfoV1&) = delete;
  AttributeCertificateInfoV1* clone() const;
  // 0 (v1, the DEFAULT, not written) after construction.
  void setVersion(int v) { version = v; }
  // This is the encoded number, so 0 stands for v1 and 1 for v2.
  int getVersion() const { return version; }
  void setBaseCertificateID(const IssuerSerial* i);
  IssuerSerial* getBaseCertificateID() const;
  void setSubjectName(const GeneralNameList* g);
  GeneralNameList* getSubjectName() const;
  void setIssuer(const GeneralNameList* g);
  GeneralNameList* getIssuer() const;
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
  // The byte count that goes with getIssuerUniqueID, which returns the array without its length.
  unsigned int getIssuerIdLen() const { return uidLen; }
  void setExtensions(const ExtensionList* e);
  ExtensionList* getExtensions() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // Returns 0 on failure, when some fields may already hold the new values.
  unsigned char unwrapASN1(Buffer* b);

 private:
  template <class Info>
  friend struct AttCertInfoTail;  // the codec of the fields from signature on
  unsigned int subjectLength(Buffer* b) const;
  // Has to match wrapASN1 byte for byte, because its result is written into the SEQUENCE header.
  unsigned int contentLength(Buffer* b) const;
  int version;
  // After a successful read exactly one of this and subjectName is set, depending on the tag that
  // was found.
  IssuerSerial* baseCertificateID;
  GeneralNameList* subjectName;
  GeneralNameList* issuer;
  AlgorithmIdentifier* signature;
  BigInteger serial;
  AttCertValidity* validity;
  AttributeList* attributes;
  // Meaningful together with uidLen; the two are replaced in one call.
  unsigned char* uid;
  unsigned int uidLen;
  ExtensionList* extensions;
};

// Adds the typed access to the body; the signature handling comes from the SignedStructure base.
class AttributeCertificateV1 : public SignedStructure<AttributeCertificateInfoV1> {
 public:
  AttributeCertificateV1() = default;
  ~AttributeCertificateV1() = default;
  AttributeCertificateV1* clone() const;
  // Also drops the digest held for the former info.
  void setAcInfo(const AttributeCertificateInfoV1* i);
  AttributeCertificateInfoV1* getAcInfo() const;
  // Lends the internal pointer: the caller must not delete it or keep it after the info is
  // replaced.
  const AttributeCertificateInfoV1* _getAcInfo() const { return info; }
};
