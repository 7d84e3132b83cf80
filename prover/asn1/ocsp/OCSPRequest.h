// The request side of OCSP (RFC 2560 / 6960, 4.1): OCSPRequest, TBSRequest,
// RequestList, Request, the certificate identifier OCSPCertID (also carried by
// every SingleResponse) and the request signature OCSPSignature.
#pragma once

#include "BigInteger.h"
#include "Signature.h"
#include "Vector.h"

class AlgorithmIdentifier;
class Buffer;
class CertList;
class CryptoDevice;
class DigestInfo;
class ExtensionList;
class GeneralName;
class SecureBuffer;

// CertID: SEQUENCE { hashAlgorithm, issuerNameHash OCTET STRING,
// issuerKeyHash OCTET STRING, serialNumber INTEGER }. Both hashes share one
// length: they come from the same hash algorithm.
class OCSPCertID {
 public:
  OCSPCertID();
  ~OCSPCertID();
  OCSPCertID(const OCSPCertID&) = delete;
  OCSPCertID& operator=(const OCSPCertID&) = delete;
  OCSPCertID* clone() const;
  void setHashAlgorithm(const char* oid);  // written with NULL parameters
  void setHashAlgorithm(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getHashAlgorithm() const;
  void setIssuerNameHash(const unsigned char* hash, unsigned int len);
  unsigned char* getIssuerNameHash() const;
  void setIssuerKeyHash(const unsigned char* hash, unsigned int len);
  unsigned char* getIssuerKeyHash() const;
  unsigned int getHashLen() const { return hashLen; }
  void setSerialNumber(BigInteger s) { serial = s; }
  void setSerialNumber(unsigned long s) { serial = BigInteger(s); }
  BigInteger getSerialNumber() const { return serial; }
  char* printSerialNumber(int base) const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  AlgorithmIdentifier* hashAlgorithm;
  unsigned char* issuerNameHash;
  unsigned char* issuerKeyHash;
  BigInteger serial;
  unsigned int hashLen;
};

class Request {
 public:
  Request();
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  Request* clone() const;
  void setReqCert(const OCSPCertID* id);
  OCSPCertID* getReqCert() const;
  void setSingleRequestExtensions(const ExtensionList* e);
  ExtensionList* getSingleRequestExtensions() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  OCSPCertID* reqCert;
  ExtensionList* extensions;
};

class RequestList {
 public:
  RequestList();
  explicit RequestList(const Request* r);
  ~RequestList();
  RequestList(const RequestList&) = delete;
  RequestList& operator=(const RequestList&) = delete;
  RequestList* clone() const;
  void addRequest(const Request* r);
  Request* getRequest(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Vector items;
};

class TBSRequest {
 public:
  TBSRequest();
  ~TBSRequest();
  TBSRequest(const TBSRequest&) = delete;
  TBSRequest& operator=(const TBSRequest&) = delete;
  TBSRequest* clone() const;
  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setRequestorName(const GeneralName* g);
  GeneralName* getRequestorName() const;
  void setRequestList(const RequestList* l);
  RequestList* getRequestList() const;
  void setRequestExtensions(const ExtensionList* e);
  ExtensionList* getRequestExtensions() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  int version;
  GeneralName* requestorName;
  RequestList* requestList;
  ExtensionList* extensions;
  unsigned char explicitVersion;
};

// Signature: SEQUENCE { signatureAlgorithm, signature BIT STRING,
// certs [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }.
class OCSPSignature {
 public:
  OCSPSignature();
  ~OCSPSignature();
  OCSPSignature(const OCSPSignature&) = delete;
  OCSPSignature& operator=(const OCSPSignature&) = delete;
  OCSPSignature* clone() const;
  void setSignatureAlgorithm(const AlgorithmIdentifier* a);
  void setSignatureAlgorithm(const char* oid);
  AlgorithmIdentifier* getSignatureAlgorithm() const;
  const AlgorithmIdentifier* _getSignatureAlgorithm() const { return algorithm; }
  void setCerts(const CertList* c);
  CertList* getCerts() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

  // The signature value; OCSPRequest reads and sets it directly.
  Signature signature;

 private:
  unsigned int contentLength(Buffer* b) const;
  AlgorithmIdentifier* algorithm;
  CertList* certs;
};

// OCSPRequest: SEQUENCE { tbsRequest, optionalSignature [0] EXPLICIT OPTIONAL }.
class OCSPRequest {
 public:
  OCSPRequest();
  ~OCSPRequest();
  OCSPRequest(const OCSPRequest&) = delete;
  OCSPRequest& operator=(const OCSPRequest&) = delete;
  OCSPRequest* clone() const;
  void setTbsRequest(const TBSRequest* t);
  TBSRequest* getTbsRequest() const;
  // Both create the signature part when there is none.
  void setSignAlgorithm(const AlgorithmIdentifier* a);
  void setCerts(const CertList* c);
  OCSPSignature* getOptionalSignature() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // As unwrapASN1; a signed request also caches the digest of its TBS bytes.
  unsigned char unwrapASN1AndDigest(Buffer* b);
  // Through a digesting buffer: reading a signed request caches the device's
  // digest of its TBS bytes as read; writing a request whose signature part
  // has an algorithm and no value signs the TBS first with the buffer's device
  // (false, nothing written, when it gives none). A request without a
  // signature part is written unsigned.
  unsigned char unwrapASN1(SecureBuffer* b);
  unsigned char wrapASN1(SecureBuffer* b);
  const DigestInfo* _getTBSDigest() const { return tbsDigest; }

 private:
  unsigned char decode(Buffer* b, SecureBuffer* digester, bool digest);
  unsigned int contentLength(Buffer* b) const;
  TBSRequest* tbsRequest;
  OCSPSignature* optionalSignature;
  DigestInfo* tbsDigest;
};
