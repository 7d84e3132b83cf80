// X.509 CRLs (RFC 5280): CertificateList, its to-be-signed part
// CertificateListInfo (TBSCertList), RevokedCertificate and
// RevokedCertificateList, and CertificateRevocationLists (the CRL set of PKCS#7
// signed data).
#pragma once

#include <mutex>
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

class RevokedCertificate {
 public:
  RevokedCertificate();
  ~RevokedCertificate();
  RevokedCertificate(const RevokedCertificate&) = delete;
  RevokedCertificate& operator=(const RevokedCertificate&) = delete;
  RevokedCertificate* clone() const;
  void setUserCertificate(BigInteger s) { serial = s; }
  void setUserCertificate(const unsigned char* bytes, unsigned int n) { serial.set(bytes, static_cast<int>(n)); }
  void setUserCertificate(unsigned long s) { serial = BigInteger(s); }
  BigInteger getUserCertificate() const { return serial; }
  const BigInteger& _getUserCertificate() const { return serial; }
  char* printUserCertificate(int base) const;
  void setRevocationDate(const X500Time* t);
  X500Time* getRevocationDate() const;
  const X500Time* _getRevocationDate() const { return revocationDate; }
  void setCrlEntryExtensions(const ExtensionList* e);
  ExtensionList* getCrlEntryExtensions() const;
  const ExtensionList* _getCrlEntryExtensions() const { return extensions; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  BigInteger serial;
  X500Time* revocationDate;
  ExtensionList* extensions;
};

// Grows 1024 slots at a time: CRLs of large CAs hold many thousands of entries.
//
// A decoded list keeps its entries in their encoded form, one block of bytes
// and the start of each entry: an entry becomes a RevokedCertificate the first
// time it is asked for, and stays one (the pointer handed out is valid while
// the list is unchanged). Every entry is fully checked when the list is read,
// so a bad entry still fails the read; an entry whose bytes are not exactly
// the encoding its fields give back is turned into an object at once, so
// writing the list again gives the same bytes either way. Adding an entry
// turns the whole list into objects first.
class RevokedCertificateList {
 public:
  RevokedCertificateList();
  explicit RevokedCertificateList(const RevokedCertificate* r);
  ~RevokedCertificateList();
  RevokedCertificateList(const RevokedCertificateList&) = delete;
  RevokedCertificateList& operator=(const RevokedCertificateList&) = delete;
  RevokedCertificateList* clone() const;
  void addRevokedCertificate(const RevokedCertificate* r);
  RevokedCertificate* getRevokedCertificate(int i) const;
  // Element i itself, no copy.
  RevokedCertificate* _getRevokedCertificatePointer(int i) const;
  int getCount() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  bool compact() const { return !starts.empty(); }
  unsigned int entryLength(size_t i) const;
  unsigned int compactLength(Buffer* b) const;
  RevokedCertificate* decodeEntry(size_t i) const;
  void toObjects();
  void clearCompact();
  unsigned char readCompact(Buffer* b);
  Vector items;
  // The compact form: the entries' bytes, the offset of each, and the entries
  // already turned into objects (null for the others; empty until the first).
  std::vector<unsigned char> bytes;
  std::vector<unsigned int> starts;
  mutable std::vector<RevokedCertificate*> objects;
  mutable std::mutex objectsLock;
};

class CertificateListInfo {
 public:
  CertificateListInfo();
  ~CertificateListInfo();
  CertificateListInfo(const CertificateListInfo&) = delete;
  CertificateListInfo& operator=(const CertificateListInfo&) = delete;
  CertificateListInfo* clone() const;
  // -1: no version field.
  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setSignature(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getSignature() const;
  void setIssuer(const Name* n);
  Name* getIssuer() const;
  const Name* _getIssuer() const { return issuer; }
  void setThisUpdate(const X500Time* t);
  X500Time* getThisUpdate() const;
  const X500Time* _getThisUpdate() const { return thisUpdate; }
  void setNextUpdate(const X500Time* t);
  X500Time* getNextUpdate() const;
  const X500Time* _getNextUpdate() const { return nextUpdate; }
  void setRevokedCertificates(const RevokedCertificateList* l);
  RevokedCertificateList* getRevokedCertificates() const;  // a deep copy
  RevokedCertificateList* _getRevokedCertificatesPointer() const { return revoked; }
  void setCrlExtensions(const ExtensionList* e);
  ExtensionList* getCrlExtensions() const;
  const ExtensionList* _getCrlExtensions() const { return extensions; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // Bounded by the TBS's own length: nothing after it is taken for an
  // optional field.
  unsigned char unwrapASN1(Buffer* b);

 private:
  void clear();
  unsigned int contentLength(Buffer* b) const;
  int version;
  AlgorithmIdentifier* signature;
  Name* issuer;
  X500Time* thisUpdate;
  X500Time* nextUpdate;
  RevokedCertificateList* revoked;
  ExtensionList* extensions;
};

class CertificateList {
 public:
  CertificateList();
  ~CertificateList();
  CertificateList(const CertificateList&) = delete;
  CertificateList& operator=(const CertificateList&) = delete;
  CertificateList* clone() const;  // the cached digest too

  // Replacing the TBS or the algorithm drops the cached digest.
  void setCertListInfo(const CertificateListInfo* t);
  CertificateListInfo* getCertListInfo() const;
  const CertificateListInfo* _getCertListInfo() const { return tbs; }
  // The TBS itself, now the caller's; the CRL keeps its digest and signature.
  CertificateListInfo* _detachCertListInfo();
  void setSignAlgorithm(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getSignAlgorithm() const;
  const AlgorithmIdentifier* _getSignAlgorithm() const { return signatureAlgorithm; }
  void setSign(const Signature* s);
  Signature* getSign() const;
  const Signature* _getSign() const { return signatureValue; }
  const DigestInfo* _getTBSDigest() const { return tbsDigest; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Decodes and caches the digest of the TBS bytes as they stand in the input.
  unsigned char unwrapASN1AndDigest(Buffer* b);
  // Through a digesting buffer: reading caches the device's digest of the TBS
  // bytes as read; writing a CRL without a signature value signs it first
  // with the buffer's device (false, nothing written, when it gives none).
  unsigned char unwrapASN1(SecureBuffer* b);
  unsigned char wrapASN1(SecureBuffer* b);
  // Signs first with two devices when there is no signature value.
  unsigned char wrapASN1(Buffer* b, CryptoDevice* signer, CryptoDevice* digester);

  // Against the cached digest; a CRL without one (built with setters, decoded
  // without digest) digests a fresh encoding of its TBS first.
  unsigned char checkSignature(CryptoDevice* device, const KeyInfo* issuerKey);
  // This CRL's signature over the encoding of a TBS held apart from it.
  unsigned char checkSignature1(CryptoDevice* device, const CertificateListInfo* tbsInfo,
                                const KeyInfo* issuerKey) const;

 private:
  unsigned char decode(Buffer* b, SecureBuffer* digester, bool digest);
  void dropDigest();
  unsigned int contentLength(Buffer* b) const;
  CertificateListInfo* tbs;
  AlgorithmIdentifier* signatureAlgorithm;
  Signature* signatureValue;
  DigestInfo* tbsDigest;
};

// SET OF CertificateList, written in the order held.
class CertificateRevocationLists {
 public:
  CertificateRevocationLists();
  explicit CertificateRevocationLists(const CertificateList* c);
  ~CertificateRevocationLists();
  CertificateRevocationLists(const CertificateRevocationLists&) = delete;
  CertificateRevocationLists& operator=(const CertificateRevocationLists&) = delete;
  CertificateRevocationLists* clone() const;
  void addCertificateList(const CertificateList* c);
  CertificateList* getCertificateList(int i) const;
  CertificateList* _getCertificateList(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);
  // Every CRL caches its TBS digest.
  unsigned char unwrapASN1AndDigest(Buffer* b);
  unsigned char unwrapASN1AndDigest(unsigned char tag, Buffer* b);
  // Every CRL caches the device's digest of its TBS.
  unsigned char unwrapASN1(SecureBuffer* b);
  unsigned char unwrapASN1(unsigned char tag, SecureBuffer* b);

 private:
  unsigned char read(unsigned char tag, Buffer* b, SecureBuffer* digester, bool digest);
  Vector items;
};
