// The qcStatements extension (1.3.6.1.5.5.7.1.3, RFC 3739) with the ETSI
// qualified-certificate statements: QCStatements, QCStatement,
// SemanticsInformation, NameRegistrationAuthorities, MonetaryValue and
// ISO4217CurrencyCode.
#pragma once

#include "Vector.h"

class Buffer;
class GeneralName;
class OID;

// Holds a currency in one of the two ETSI forms, three letters such as EUR or a number such as
// 978. Each setter displaces the other form, so the two can never disagree. Copying is deleted
// because a member-wise copy would share the raw pointer; clone() makes a second object.
class ISO4217CurrencyCode {
 public:
  ISO4217CurrencyCode();
  ~ISO4217CurrencyCode();
  ISO4217CurrencyCode(const ISO4217CurrencyCode&) = delete;
  ISO4217CurrencyCode& operator=(const ISO4217CurrencyCode&) = delete;
  ISO4217CurrencyCode* clone() const;
  void setAlphabetic(const char* code);  // the numeric code becomes 0
  char* getAlphabetic() const;
  void setNumeric(int code);  // drops the alphabetic code
  int getNumeric() const { return numeric; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // The ETSI syntax is a bare CHOICE of PrintableString and INTEGER with no SEQUENCE around it, so
  // the element's own tag tells the forms apart.
  unsigned char unwrapASN1(Buffer* b);

 private:
  char* alphabetic;
  // ETSI numeric codes run from 1 to 999, which leaves 0 free to mean that none is set.
  int numeric;
};

// SEQUENCE { currency, amount INTEGER, exponent INTEGER }: amount x 10^exponent.
class MonetaryValue {
 public:
  MonetaryValue();
  ~MonetaryValue();
  MonetaryValue(const MonetaryValue&) = delete;
  MonetaryValue& operator=(const MonetaryValue&) = delete;
  MonetaryValue* clone() const;
  void setCurrency(const ISO4217CurrencyCode* c);
  ISO4217CurrencyCode* getCurrency() const;
  void setAmount(int a) { amount = a; }
  int getAmount() const { return amount; }
  void setExponent(int e) { exponent = e; }
  int getExponent() const { return exponent; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  // DER puts the length before the content, so the sum of the parts has to be known before the
  // header is written. EUR takes 5 bytes, amount 25 and exponent 3 take 3 each: 11 bytes of
  // content, 13 with the SEQUENCE header.
  unsigned int contentLength(Buffer* b) const;
  ISO4217CurrencyCode* currency;
  int amount;
  // Has meaning only together with amount: 25 with exponent 3 is 25000, the same value as 250 with
  // exponent 2.
  int exponent;
};

// RFC 3739 requires at least one name here, so add a GeneralName before encoding.
class NameRegistrationAuthorities {
 public:
  NameRegistrationAuthorities();
  explicit NameRegistrationAuthorities(const GeneralName* g);
  ~NameRegistrationAuthorities();
  NameRegistrationAuthorities(const NameRegistrationAuthorities&) = delete;
  NameRegistrationAuthorities& operator=(const NameRegistrationAuthorities&) = delete;
  NameRegistrationAuthorities* clone() const;
  void addGeneralName(const GeneralName* g);
  GeneralName* getGeneralName(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Vector items;
};

// RFC 3739 makes both parts optional but requires at least one of them.
class SemanticsInformation {
 public:
  SemanticsInformation();
  ~SemanticsInformation();
  SemanticsInformation(const SemanticsInformation&) = delete;
  SemanticsInformation& operator=(const SemanticsInformation&) = delete;
  SemanticsInformation* clone() const;
  void setSemanticsIdentifier(const char* oid);
  char* getSemanticsIdentifier() const;
  void setNameRegistrationAuthorities(const NameRegistrationAuthorities* n);
  NameRegistrationAuthorities* getNameRegistrationAuthorities() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  OID* semanticsId;
  NameRegistrationAuthorities* authorities;
};

// SEQUENCE { statementId, statementInfo ANY DEFINED BY statementId OPTIONAL };
// the info's form follows the statement id.
class QCStatement {
 public:
  static const char* const SEMANTICS_V1;  // 1.3.6.1.5.5.7.11.1
  static const char* const COMPLIANCE;    // 0.4.0.1862.1.1
  static const char* const LIMIT_VALUE;   // 0.4.0.1862.1.2
  static const char* const RETENTION;     // 0.4.0.1862.1.3
  static const char* const SSCD;          // 0.4.0.1862.1.4

  QCStatement();
  ~QCStatement();
  QCStatement(const QCStatement&) = delete;
  QCStatement& operator=(const QCStatement&) = delete;
  QCStatement* clone() const;
  // Does not touch the info: set the id first.
  void setStatementId(const char* oid);
  char* getStatementId() const;
  unsigned char isEqual(const char* oid) const;
  unsigned char isEqual(const OID* oid) const;
  unsigned char isEqual(const QCStatement* other) const;
  // A SemanticsInformation, a MonetaryValue or an int, by the current id.
  void setStatementInfo(const void* info);
  // The void pointer does not say what it points to, so the caller has to check the id first and
  // cast to the matching type: a MonetaryValue for LIMIT_VALUE, an int for RETENTION.
  void* getStatementInfo() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  int kind() const;  // 1 semantics, 2 limit value, 3 retention, 0 none
  void clearInfo();
  unsigned int contentLength(Buffer* b) const;
  OID* statementId;
  SemanticsInformation* semantics;
  MonetaryValue* limit;
  // A pointer rather than a plain int, so that null can mean no info and stay distinct from a
  // period of 0.
  int* retention;
};

// The extension value, a SEQUENCE OF QCStatement. Statements are addressed by position, so finding
// one by its id means testing isEqual(i, oid) for i from 0 up to getCount().
class QCStatements {
 public:
  QCStatements();
  explicit QCStatements(const QCStatement* s);
  ~QCStatements();
  QCStatements(const QCStatements&) = delete;
  QCStatements& operator=(const QCStatements&) = delete;
  QCStatements* clone() const;
  void addQCStatement(const QCStatement* s);
  QCStatement* getQCStatement(int i) const;
  QCStatement* _getQCStatement(int i) const;
  unsigned char delQCStatement(int i);
  unsigned char isEqual(int i, const char* oid) const;
  unsigned char isEqual(int i, const OID* oid) const;
  unsigned char isEqual(int i, const QCStatement* s) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Vector items;
};
