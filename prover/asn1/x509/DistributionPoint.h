// Values of the cRLDistributionPoints (2.5.29.31) and issuingDistributionPoint
// (2.5.29.28) extensions (RFC 5280 4.2.1.13, 5.2.5).
#pragma once

#include "Vector.h"

class Buffer;
class GeneralNameList;
class RelativeDistinguishedName;

// DistributionPointName: CHOICE { fullName [0] GeneralNames,
// nameRelativeToCRLIssuer [1] RelativeDistinguishedName }.
class DistributionPointName {
 public:
  DistributionPointName();
  ~DistributionPointName();
  // Copying is deleted because the two raw pointers are owned: a memberwise copy would leave two
  // objects freeing the same names. clone() is the way to get a second one.
  DistributionPointName(const DistributionPointName&) = delete;
  DistributionPointName& operator=(const DistributionPointName&) = delete;
  DistributionPointName* clone() const;
  void setFullName(const GeneralNameList* l);  // drops the relative name
  GeneralNameList* getFullName() const;
  // Hands out the held object itself, not a copy: the caller must not delete it, and changing or
  // destroying this object can end its life.
  const GeneralNameList* _getFullName() const { return fullName; }
  void setNameRelativeToCRLIssuer(const RelativeDistinguishedName* r);  // drops the full name
  RelativeDistinguishedName* getNameRelativeToCRLIssuer() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  // At most one of the two pointers is set, as befits a CHOICE: each setter drops the other
  // alternative.
  GeneralNameList* fullName;
  RelativeDistinguishedName* relativeName;
};

// DistributionPoint: SEQUENCE { distributionPoint [0] OPTIONAL, reasons [1]
// ReasonFlags OPTIONAL, cRLIssuer [2] GeneralNames OPTIONAL }.
class DistributionPoint {
 public:
  // getReasons() of a point without reasons.
  static constexpr unsigned int NO_REASONS = 0xFFFFFFFF;
  DistributionPoint();
  ~DistributionPoint();
  DistributionPoint(const DistributionPoint&) = delete;
  DistributionPoint& operator=(const DistributionPoint&) = delete;
  DistributionPoint* clone() const;
  void setDPName(const DistributionPointName* n);
  DistributionPointName* getDPName() const;
  // Null when the point has no name; otherwise still owned by this object.
  const DistributionPointName* _getDPName() const { return name; }
  void setCRLIssuer(const GeneralNameList* l);
  GeneralNameList* getCRLIssuer() const;
  // The ReasonFlags bits, the first bit of the BIT STRING as the top bit
  // (keyCompromise, bit 1, is 0x40000000). 0 writes an empty BIT STRING.
  void setReasons(unsigned int v);
  // NO_REASONS and 0 are different answers: 0 is a BIT STRING that is present but has no bit set.
  // The nine flags of RFC 5280 end at bit 8, 0x00800000, so no combination of them equals
  // NO_REASONS.
  unsigned int getReasons() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  bool hasReasons() const;
  unsigned int contentLength(Buffer* b) const;
  // Since the name is a CHOICE, its own tag stays inside the [0] of the sequence: a point with a
  // URI is encoded as A0 len, A0 len, 86 len, text.
  DistributionPointName* name;
  // Room for 32 bits, as many as the unsigned int of getReasons() can carry.
  unsigned char reasons[4];
  unsigned int reasonsLen;
  // A BIT STRING starts with the number of unused bits in its last byte, 0 to 7. In DER,
  // keyCompromise alone has the content 06 40, and bit 8 alone needs two bytes, 07 00 80.
  unsigned char reasonsUnused;
  // RFC 5280 wants a name or a CRL issuer in each point, never reasons alone; the fields
  // themselves don't enforce it.
  GeneralNameList* crlIssuer;
};

class DistributionPointList {
 public:
  DistributionPointList();
  // Explicit, so that a pointer to a single point never turns into a list unnoticed.
  explicit DistributionPointList(const DistributionPoint* d);
  ~DistributionPointList();
  DistributionPointList(const DistributionPointList&) = delete;
  DistributionPointList& operator=(const DistributionPointList&) = delete;
  DistributionPointList* clone() const;
  void addDistributionPoint(const DistributionPoint* d);
  DistributionPoint* getDistributionPoint(int i) const;
  DistributionPoint* _getDistributionPoint(int i) const;
  unsigned char delDistributionPoint(int i);
  unsigned char substituteDistributionPoint(int i, const DistributionPoint* d);
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Vector items;
};

// IssuingDistributionPoint: SEQUENCE { distributionPoint [0] OPTIONAL,
// onlyContainsUserCerts [1], onlyContainsCACerts [2], onlySomeReasons [3]
// OPTIONAL, indirectCRL [4], onlyContainsAttributeCerts [5] } (BOOLEANs
// DEFAULT FALSE).
class IssuingDistPointSyntax {
 public:
  IssuingDistPointSyntax();
  ~IssuingDistPointSyntax();
  IssuingDistPointSyntax(const IssuingDistPointSyntax&) = delete;
  IssuingDistPointSyntax& operator=(const IssuingDistPointSyntax&) = delete;
  IssuingDistPointSyntax* clone() const;
  void setDistributionPoint(const DistributionPointName* n);
  DistributionPointName* getDistributionPoint() const;
  const DistributionPointName* _getDistributionPoint() const { return distributionPoint; }
  // RFC 5280 lets at most one of the user, CA and attribute certificate flags be TRUE. These
  // inline setters store their byte without looking at the other flags, so the caller has to keep
  // that rule.
  void setOnlyContainsUserCerts(unsigned char v) { onlyUser = v; }
  unsigned char getOnlyContainsUserCerts() const { return onlyUser; }
  void setOnlyContainsCACerts(unsigned char v) { onlyCA = v; }
  unsigned char getOnlyContainsCACerts() const { return onlyCA; }
  void setOnlySomeReasons(const unsigned char* bits, unsigned int len);
  // The array carries no length of its own; getOnlySomeReasonsLen() tells how many bytes it has.
  unsigned char* getOnlySomeReasons() const;
  unsigned int getOnlySomeReasonsLen() const { return someReasonsLen; }
  void setIndirectCRL(unsigned char v) { indirect = v; }
  unsigned char getIndirectCRL() const { return indirect; }
  void setOnlyContainsAttributeCerts(unsigned char v) { onlyAttribute = v; }
  unsigned char getOnlyContainsAttributeCerts() const { return onlyAttribute; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  // No field stores this count, unlike reasonsUnused in DistributionPoint, so it has to be derived
  // whenever the BIT STRING is measured or written.
  unsigned char unusedBits() const;
  DistributionPointName* distributionPoint;
  unsigned char onlyUser;
  unsigned char onlyCA;
  unsigned char* someReasons;
  unsigned int someReasonsLen;
  unsigned char indirect;
  unsigned char onlyAttribute;
};
