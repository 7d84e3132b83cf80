// Values of the key-identifier, basic-constraints and authority-information-
// access extensions (RFC 5280 4.2.1.1, 4.2.1.9, 4.2.2.1).
#pragma once

#include "BigInteger.h"
#include "Vector.h"

// These types appear here just as pointers, so declarations are enough; BigInteger and Vector are
// held by value and need their headers.
class Buffer;
class GeneralName;
class GeneralNameList;
class OID;

// AuthorityKeyIdentifier (2.5.29.35): SEQUENCE { keyIdentifier [0] OPTIONAL,
// authorityCertIssuer [1] GeneralNames OPTIONAL, authorityCertSerialNumber [2]
// OPTIONAL }; the issuer and the serial go together.
class AuthorityKeyIdentifier {
 public:
  AuthorityKeyIdentifier();
  ~AuthorityKeyIdentifier();
  // The destructor frees raw pointers, so a memberwise copy would free them twice; clone() makes
  // an independent object.
  AuthorityKeyIdentifier(const AuthorityKeyIdentifier&) = delete;
  AuthorityKeyIdentifier& operator=(const AuthorityKeyIdentifier&) = delete;
  AuthorityKeyIdentifier* clone() const;
  void setKeyIdentifier(const unsigned char* id, unsigned int len);
  unsigned char* getKeyIdentifier() const;
  // Lends the internal array, getKeyLength() bytes long. It is invalid after the next
  // setKeyIdentifier or unwrapASN1 that replaces it.
  const unsigned char* _getKeyIdentifier() const { return keyIdentifier; }
  unsigned int getKeyLength() const { return keyLength; }
  // Sets the pair in one call because neither is encoded without the other. A null issuer changes
  // nothing.
  void setAuthorityCert(const GeneralNameList* issuer, BigInteger serial);
  void setAuthorityCert(const GeneralNameList* issuer, unsigned long serial);
  GeneralNameList* getAuthorityCertIssuer() const;
  BigInteger getAuthorityCertSerialNumber() const { return serial; }
  char* printAuthorityCertSerialNumber(int base) const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // For use under an implicit context tag, which replaces 0x30; unwrapASN1 has the matching form.
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  // Owned array of keyLength bytes; null means that the field is absent.
  unsigned char* keyIdentifier;
  unsigned int keyLength;
  // Owned. Null leaves both the issuer and the serial out of the encoding.
  GeneralNameList* issuer;
  // Counts just while issuer is set; otherwise its value is not written.
  BigInteger serial;
};

// BasicConstraints (2.5.29.19): SEQUENCE { cA BOOLEAN DEFAULT FALSE,
// pathLenConstraint INTEGER OPTIONAL }.
class BasicConstraintsSyntax {
 public:
  // Largest 32-bit int, used as a marker for absence because 0 is a valid limit: no further
  // intermediate CA may follow.
  static constexpr int NO_PATH_LENGTH = 2147483647;
  BasicConstraintsSyntax();
  BasicConstraintsSyntax* clone() const;
  // A nonzero value means true; 0 is the default and is left out of the encoding.
  void setCA(unsigned char ca) { cA = ca; }
  unsigned char getCA() const { return cA; }
  // NO_PATH_LENGTH: absent.
  void setPathLenConstraint(int n) { pathLen = n; }
  int getPathLenConstraint() const { return pathLen; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  unsigned char cA;
  int pathLen;
};

// AccessDescription: SEQUENCE { accessMethod OBJECT IDENTIFIER, accessLocation
// GeneralName }.
class AccessDescription {
 public:
  static const char* const OCSP;        // 1.3.6.1.5.5.7.48.1
  static const char* const CA_ISSUERS;  // 1.3.6.1.5.5.7.48.2
  AccessDescription();
  ~AccessDescription();
  AccessDescription(const AccessDescription&) = delete;
  AccessDescription& operator=(const AccessDescription&) = delete;
  AccessDescription* clone() const;
  // Takes the identifier in dotted form, such as the two constants above; null clears it.
  void setAccessMethod(const char* oid);
  char* getAccessMethod() const;
  unsigned char isEqual(const char* oid) const;
  void setAccessLocation(const GeneralName* g);
  GeneralName* getAccessLocation() const;
  // Lends the internal object, valid until the location is replaced or this object is destroyed.
  const GeneralName* _getAccessLocation() const { return accessLocation; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  // Owned; null until it is set or read.
  OID* accessMethod;
  GeneralName* accessLocation;
};

// AuthorityInfoAccessSyntax (1.3.6.1.5.5.7.1.1): SEQUENCE OF AccessDescription.
class AuthorityInfoAccessSyntax {
 public:
  AuthorityInfoAccessSyntax();
  explicit AuthorityInfoAccessSyntax(const AccessDescription* a);
  ~AuthorityInfoAccessSyntax();
  AuthorityInfoAccessSyntax(const AuthorityInfoAccessSyntax&) = delete;
  AuthorityInfoAccessSyntax& operator=(const AuthorityInfoAccessSyntax&) = delete;
  AuthorityInfoAccessSyntax* clone() const;
  void addAccessDescription(const AccessDescription* a);
  AccessDescription* getAccessDescription(int i) const;
  // Lends the element, which stays in the list; isEqual uses the same access without freeing.
  AccessDescription* _getAccessDescription(int i) const;
  unsigned char isEqual(int i, const char* oid) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  // Holds the elements; the destructor empties it through List<AccessDescription>::clear, as the
  // class itself has to see to their release.
  Vector items;
};
