// The certificates and crls fields of signed data: RFC 5652 CertificateChoices
// and RevocationInfoChoice with their sets, the PKCS#7 choice between an X.509
// certificate and a PKCS#6 extended certificate, and the "other" formats.
//
// A choice holds one owned member per alternative; the writer takes the first
// one present in the order of the ASN.1 definition.
#pragma once

#include <cstddef>
#include <vector>

#include "Vector.h"

class AttributeCertificate;
class AttributeCertificateV1;
class Buffer;
class Certificate;
class CertificateList;
class ExtendedCertificate;
class OID;

// SEQUENCE { otherCertFormat OBJECT IDENTIFIER, otherCert ANY }; the value is
// kept as the raw bytes after the OID and written back unchanged.
class OtherCertificateFormat {
 public:
  OtherCertificateFormat() = default;
  ~OtherCertificateFormat();
  OtherCertificateFormat(const OtherCertificateFormat&) = delete;
  OtherCertificateFormat& operator=(const OtherCertificateFormat&) = delete;
  OtherCertificateFormat* clone() const;
  void setOtherCertFormat(const OID* o);
  void setOtherCertFormat(const char* oid);
  OID* getOtherCertFormat() const;
  char* getOtherCertFormatName() const;
  void setOtherCert(const unsigned char* der, unsigned int n);  // null clears
  unsigned char* getOtherCert() const;
  unsigned int getOtherCertLen() const { return valueLen; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 protected:
  unsigned int contentLength(Buffer* b) const;
  OID* format = nullptr;
  unsigned char* value = nullptr;
  unsigned int valueLen = 0;
};

// SEQUENCE { otherRevInfoFormat OBJECT IDENTIFIER, otherRevInfo ANY }; the
// value is kept as raw bytes like OtherCertificateFormat's. The untyped
// pointer of setOtherRevInfo is the caller's: never owned, copied or encoded.
class OtherRevocationInfoFormat : public OtherCertificateFormat {
 public:
  OtherRevocationInfoFormat* clone() const;
  void setOtherRevInfoFormat(const OID* o) { setOtherCertFormat(o); }
  void setOtherRevInfoFormat(const char* oid) { setOtherCertFormat(oid); }
  OID* getOtherRevInfoFormat() const { return getOtherCertFormat(); }
  char* getOtherRevInfoFormatName() const { return getOtherCertFormatName(); }
  void setOtherRevInfo(void* p) { revInfo = p; }
  void* getOtherRevInfo() const { return revInfo; }

 private:
  void* revInfo = nullptr;
};

class CertificateChoices {
 public:
  CertificateChoices() = default;
  ~CertificateChoices();
  CertificateChoices(const CertificateChoices&) = delete;
  CertificateChoices& operator=(const CertificateChoices&) = delete;
  CertificateChoices* clone() const;
  void setCertificate(const Certificate* c);
  Certificate* getCertificate() const;
  const Certificate* _getCertificate() const { return certificate; }
  void setExtendedCertificate(const ExtendedCertificate* c);
  ExtendedCertificate* getExtendedCertificate() const;
  void setV1AttrCert(const AttributeCertificateV1* c);
  AttributeCertificateV1* getV1AttrCert() const;
  void setV2AttrCert(const AttributeCertificate* c);
  AttributeCertificate* getV2AttrCert() const;
  void setOther(const OtherCertificateFormat* o);
  OtherCertificateFormat* getOther() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Certificate* certificate = nullptr;
  ExtendedCertificate* extended = nullptr;
  AttributeCertificateV1* v1 = nullptr;
  AttributeCertificate* v2 = nullptr;
  OtherCertificateFormat* other = nullptr;
};

class ExtCertificateOrCertificate {
 public:
  ExtCertificateOrCertificate() = default;
  ~ExtCertificateOrCertificate();
  ExtCertificateOrCertificate(const ExtCertificateOrCertificate&) = delete;
  ExtCertificateOrCertificate& operator=(const ExtCertificateOrCertificate&) = delete;
  ExtCertificateOrCertificate* clone() const;
  void setCertificate(const Certificate* c);
  Certificate* getCertificate() const;
  const Certificate* _getCertificate() const { return certificate; }
  void setExtendedCertificate(const ExtendedCertificate* c);
  ExtendedCertificate* getExtendedCertificate() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Certificate* certificate = nullptr;
  ExtendedCertificate* extended = nullptr;
};

class RevocationInfoChoice {
 public:
  RevocationInfoChoice() = default;
  ~RevocationInfoChoice();
  RevocationInfoChoice(const RevocationInfoChoice&) = delete;
  RevocationInfoChoice& operator=(const RevocationInfoChoice&) = delete;
  RevocationInfoChoice* clone() const;
  void setCrl(const CertificateList* c);
  CertificateList* getCrl() const;
  const CertificateList* _getCrl() const { return crl; }
  void setOther(const OtherRevocationInfoFormat* o);
  OtherRevocationInfoFormat* getOther() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  CertificateList* crl = nullptr;
  OtherRevocationInfoFormat* other = nullptr;
};

// SET OF CertificateChoices: definite form untagged, both forms tagged.
class CertificateSet {
 public:
  CertificateSet() = default;
  explicit CertificateSet(const CertificateChoices* c);
  ~CertificateSet();
  CertificateSet(const CertificateSet&) = delete;
  CertificateSet& operator=(const CertificateSet&) = delete;
  CertificateSet* clone() const;
  void addCertificateChoices(const CertificateChoices* c);
  CertificateChoices* getCertificateChoices(int i) const;
  CertificateChoices* _getCertificateChoices(int i) const;
  int getCount() const { return items.getCount(); }
  // The X.509 certificate of element i (null when it holds another form).
  const Certificate* _getCertificate(int i) const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

  // Certificates of the set whose public key the key table refuses (an EC
  // key, say): skipped when the set is read, each kept as its encoding (see
  // readForeignKeyCertificate), never written back.
  int getForeignKeyCount() const { return static_cast<int>(foreignKeys.size()); }
  const std::vector<unsigned char>& _getForeignKey(int i) const { return foreignKeys[static_cast<std::size_t>(i)]; }
  // True when every X.509 certificate of the set, those set aside for their
  // key included, holds to X.509 in every field (isWellFormedCertificate).
  bool certificatesWellFormed() const;

 private:
  Vector items;
  std::vector<std::vector<unsigned char>> foreignKeys;
};

// SET OF RevocationInfoChoice: definite form untagged, both forms tagged.
class RevocationInfoChoiceSet {
 public:
  RevocationInfoChoiceSet() = default;
  explicit RevocationInfoChoiceSet(const RevocationInfoChoice* c);
  ~RevocationInfoChoiceSet();
  RevocationInfoChoiceSet(const RevocationInfoChoiceSet&) = delete;
  RevocationInfoChoiceSet& operator=(const RevocationInfoChoiceSet&) = delete;
  RevocationInfoChoiceSet* clone() const;
  void addRevocationInfoChoice(const RevocationInfoChoice* c);
  RevocationInfoChoice* getRevocationInfoChoice(int i) const;
  RevocationInfoChoice* _getRevocationInfoChoice(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};

// SET OF ExtendedCertificateOrCertificate: both length forms.
class ExtCertificatesAndCertificates {
 public:
  ExtCertificatesAndCertificates() = default;
  explicit ExtCertificatesAndCertificates(const ExtCertificateOrCertificate* c);
  ~ExtCertificatesAndCertificates();
  ExtCertificatesAndCertificates(const ExtCertificatesAndCertificates&) = delete;
  ExtCertificatesAndCertificates& operator=(const ExtCertificatesAndCertificates&) = delete;
  ExtCertificatesAndCertificates* clone() const;
  void addExtCertificateOrCertificate(const ExtCertificateOrCertificate* c);
  ExtCertificateOrCertificate* getExtCertificateOrCertificate(int i) const;
  ExtCertificateOrCertificate* _getExtCertificateOrCertificate(int i) const;
  int getCount() const { return items.getCount(); }
  const Certificate* _getCertificate(int i) const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

  // Certificates of the set whose public key the key table refuses (an EC
  // key, say): skipped when the set is read, each kept as its encoding (see
  // readForeignKeyCertificate), never written back.
  int getForeignKeyCount() const { return static_cast<int>(foreignKeys.size()); }
  const std::vector<unsigned char>& _getForeignKey(int i) const { return foreignKeys[static_cast<std::size_t>(i)]; }
  // As CertificateSet's.
  bool certificatesWellFormed() const;

 private:
  Vector items;
  std::vector<std::vector<unsigned char>> foreignKeys;
};
