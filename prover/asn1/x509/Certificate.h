// X.509 certificates (RFC 5280, versions 1 to 3): Certificate, its
// to-be-signed part CertificateInfo, Validity, and CertList (SEQUENCE OF
// Certificate).
//
// A certificate keeps the digest of its to-be-signed part (TBS) as read, checks
// its signature against it with the issuer's key through the crypto device, and
// is signed by the device when written without a signature value.
//
// A decoded certificate keeps its bytes as read: it is written back with them
// (so a hash of its encoding is one of the bytes received) and its signature
// is checked over its TBS bytes as read, never over a re-encoding of what was
// decoded, which could hide a changed byte. Changing a part drops them.
#pragma once

#include <memory>
#include <vector>

#include "BigInteger.h"
#include "Vector.h"

class AlgorithmIdentifier;
class Buffer;
class CryptoDevice;
class DigestInfo;
class ExtensionList;
class KeyInfo;
class Name;
class SecureBuffer;
class Signature;
class X500Time;

class Validity {
 public:
  Validity();
  ~Validity();
  Validity(const Validity&) = delete;
  Validity& operator=(const Validity&) = delete;
  Validity* clone() const;
  void setNotBefore(const X500Time* t);
  X500Time* getNotBefore() const;
  const X500Time* _getNotBefore() const { return notBefore; }
  void setNotAfter(const X500Time* t);
  X500Time* getNotAfter() const;
  const X500Time* _getNotAfter() const { return notAfter; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  X500Time* notBefore;
  X500Time* notAfter;
};

class CertificateInfo {
 public:
  CertificateInfo();
  ~CertificateInfo();
  CertificateInfo(const CertificateInfo&) = delete;
  CertificateInfo& operator=(const CertificateInfo&) = delete;
  CertificateInfo* clone() const;

  // The encoded number: 0 = v1, 1 = v2, 2 = v3. Any value but 0 is written
  // (another value read from an input is kept, so that it is written back).
  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  unsigned char getExplicitVersion() const { return explicitVersion; }
  void setSerial(BigInteger s) { serial = s; }
  void setSerial(unsigned long s) { serial = BigInteger(s); }
  BigInteger getSerial() const { return serial; }
  const BigInteger& _getSerial() const { return serial; }
  char* printSerial(int base) const;  // base 10 or 16
  void setSignAlg(const char* oid);
  void setSignAlg(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getSignAlg() const;
  void setIssuer(const Name* n);
  Name* getIssuer() const;
  const Name* _getIssuer() const { return issuer; }
  void setValidity(const Validity* v);
  Validity* getValidity() const;
  const Validity* _getValidity() const { return validity; }
  void setSubject(const Name* n);
  Name* getSubject() const;
  const Name* _getSubject() const { return subject; }
  void setSubjectPubKeyInfo(const KeyInfo* k);
  KeyInfo* getSubjectPubKey() const;
  const KeyInfo* _getSubjectPubKey() const { return subjectPublicKeyInfo; }
  void setExtensions(const ExtensionList* e);
  ExtensionList* getExtensions() const;
  const ExtensionList* _getExtensions() const { return extensions; }

  // The subject key's numbers are in minimal form; true without a key.
  unsigned char isBEREncoded() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Italian text of the fields (delete[]).
  char* getPrintableString() const;

 private:
  void clear();
  unsigned int contentLength(Buffer* b) const;
  int version;
  unsigned char explicitVersion;
  BigInteger serial;
  AlgorithmIdentifier* signature;
  Name* issuer;
  Validity* validity;
  Name* subject;
  KeyInfo* subjectPublicKeyInfo;
  unsigned char* issuerUniqueId;
  unsigned int issuerUniqueIdLen;
  unsigned char* subjectUniqueId;
  unsigned int subjectUniqueIdLen;
  ExtensionList* extensions;
};

class Certificate {
 public:
  Certificate();
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  // Copies the cached TBS digest too.
  Certificate* clone() const;

  // Replacing the TBS drops the cached digest: it belonged to the old content.
  void setCertInfo(const CertificateInfo* tbs);
  CertificateInfo* getCertInfo() const;
  const CertificateInfo* _getCertInfo() const { return tbs; }
  // Replacing the algorithm drops the cached digest as well (its hash may differ).
  void setSignAlgorithm(const AlgorithmIdentifier* a);
  void setSignAlgorithm(const char* oid);
  AlgorithmIdentifier* getSignAlgorithm() const;
  const AlgorithmIdentifier* _getSignAlgorithm() const { return signatureAlgorithm; }
  Signature* getSign() const;
  const Signature* _getSign() const { return signatureValue; }
  // The digest of the TBS as read (or as last checked); null until made.
  const DigestInfo* _getTBSDigest() const { return tbsDigest; }

  unsigned char isBEREncoded() const;

  // Plain codec: no digest, no signing.
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Decodes and caches the digest of the TBS bytes exactly as they stand in
  // the input, under the hash of the signature algorithm.
  unsigned char unwrapASN1AndDigest(Buffer* b);
  // Through a digesting buffer: reading caches the device's digest of the TBS
  // bytes as read (the buffer's device is set to the signature algorithm);
  // writing signs a certificate without a signature value first, with the
  // buffer's device and its current private key, and keeps that signature
  // (false, with nothing written, when the device gives none).
  unsigned char unwrapASN1(SecureBuffer* b);
  unsigned char wrapASN1(SecureBuffer* b);
  // Writes the certificate; one without a signature value is signed first with
  // two devices (the digester makes the DigestInfo of the TBS, the signer signs
  // it, each under the algorithm the caller set on it). False when signing fails.
  unsigned char wrapASN1(Buffer* b, CryptoDevice* signer, CryptoDevice* digester);

  // Signature checks against the issuer's key. checkSignature uses the cached
  // digest, making it from the TBS bytes as read (or, for a certificate built
  // with setters, from a fresh encoding) when there is none, and keeps it;
  // checkSignature1 hands those bytes to the device.
  unsigned char checkSignature(CryptoDevice* device, const KeyInfo* issuerKey);
  unsigned char checkSignature1(CryptoDevice* device, const KeyInfo* issuerKey) const;

  // PEM file I/O ("CERTIFICATE") on an open descriptor with a work buffer.
  // Reading caches the TBS digest (the device's with a digesting buffer).
  // Writing through a plain buffer needs a signature value; through a
  // digesting buffer a certificate without one is signed first.
  unsigned char writePEMFile(int fd, Buffer* work) const;
  unsigned char writePEMFile(int fd, SecureBuffer* work);
  unsigned char readPEMFile(int fd, Buffer* work);
  unsigned char readPEMFile(int fd, SecureBuffer* work);

  char* getPrintableString() const;

  // Whether the certificate's bytes as read (or its encoding, for one built
  // with setters) hold to X.509 in every field: see isWellFormedCertificate.
  bool isWellFormed() const;

 private:
  unsigned char decode(Buffer* b, SecureBuffer* digester, bool digest);
  void dropDigest();
  unsigned int contentLength(Buffer* b) const;
  CertificateInfo* tbs;
  AlgorithmIdentifier* signatureAlgorithm;
  Signature* signatureValue;
  DigestInfo* tbsDigest;
  // The certificate's bytes as read, and its TBS within them; empty for a
  // certificate built or changed with setters.
  std::vector<unsigned char> asRead;
  unsigned int tbsFrom = 0;
  unsigned int tbsTo = 0;
};

class CertList {
 public:
  CertList();
  explicit CertList(const Certificate* c);
  ~CertList();
  CertList(const CertList&) = delete;
  CertList& operator=(const CertList&) = delete;
  CertList* clone() const;
  void addCertificate(const Certificate* c);
  Certificate* getCertificate(int i) const;
  Certificate* _getCertificate(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};

// A certificate whose public key the key table refuses (an EC key, say) does
// not decode; signed data may still carry one beside the certificates of its
// other signers. What identifies it, read from its encoding: every part of it
// decodes but the key, whose algorithm lies outside the table.
struct ForeignKeyCertificate {
  BigInteger serial;
  std::unique_ptr<Name> issuer;
  std::vector<unsigned char> keyIdentifier;  // the subject key identifier, when present
};

// True when der (len bytes, exactly one certificate) is such a certificate;
// out then holds its identity.
bool readForeignKeyCertificate(const unsigned char* der, unsigned int len, ForeignKeyCertificate* out);

// Whether der (len bytes) is exactly one certificate that holds to X.509 in
// every field, as the certificates an envelope carries are read: each element
// where the layout puts it, with its tag, definite and filling what holds it
// exactly; INTEGER and OBJECT IDENTIFIER in their one encoding; BIT STRINGs
// with at most 7 unused bits; NULL and BOOLEAN of their sizes; names of
// directory string values (PrintableString, NumericString, TeletexString,
// IA5String, UTF8String, BMPString, UniversalString; and BIT STRING and
// SEQUENCE values) whose characters are well-formed; extensions of an OID, a
// BOOLEAN and an OCTET STRING. The decoder itself (Certificate::unwrapASN1)
// is more forgiving, for the other places certificates are read from; what
// it reads of the contents (times, the key) this check leaves to it.
bool isWellFormedCertificate(const unsigned char* der, unsigned int len);
