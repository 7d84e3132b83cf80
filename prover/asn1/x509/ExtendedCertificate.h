// PKCS#6 extended certificates: an X.509 certificate with attributes, signed
// by its issuer. Read in the certificate sets of PKCS#7 and CMS signed data.
#pragma once

#include "AttributeCertificate.h"

class AttributeSet;
class Certificate;

class ExtendedCertificateInfo {
 public:
  ExtendedCertificateInfo() = default;
  ~ExtendedCertificateInfo();
  // Not copyable, because the destructor deletes both pointers and a memberwise copy would free
  // them twice; use clone().
  ExtendedCertificateInfo(const ExtendedCertificateInfo&) = delete;
  ExtendedCertificateInfo& operator=(const ExtendedCertificateInfo&) = delete;
  ExtendedCertificateInfo* clone() const;
  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setCertificate(const Certificate* c);
  Certificate* getCertificate() const;
  // The held certificate itself, or null; it stays owned by this object.
  const Certificate* _getCertificate() const { return certificate; }
  void setAttributes(const AttributeSet* a);
  AttributeSet* getAttributes() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  // Length of the SEQUENCE's content without its header, shared by getWrapLength and wrapASN1 so
  // that both agree.
  unsigned int contentLength(Buffer* b) const;
  int version = 0;
  // Null until set or read, and then left out of the encoding.
  Certificate* certificate = nullptr;
  AttributeSet* attributes = nullptr;
};

class ExtendedCertificate : public SignedStructure<ExtendedCertificateInfo> {
 public:
  ExtendedCertificate() = default;
  // The defaulted destructor suffices, since info, digest and signature data are members of the
  // base.
  ~ExtendedCertificate() = default;
  ExtendedCertificate* clone() const;
  void setExtendedCertificateInfo(const ExtendedCertificateInfo* i);
  ExtendedCertificateInfo* getExtendedCertificateInfo() const;
  const ExtendedCertificateInfo* _getExtendedCertificateInfo() const { return info; }
  // The three methods below are further names for the base's accessors and add no behaviour.
  void setSignAlgorithm(const AlgorithmIdentifier* a) { setSignatureAlgorithm(a); }
  AlgorithmIdentifier* getSignAlgorithm() const { return getSignatureAlgorithm(); }
  Signature* getSign() const { return getSignature(); }
};
