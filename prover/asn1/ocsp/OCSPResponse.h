// The response side of OCSP (RFC 2560 / 6960, 4.2): OCSPResponse,
// ResponseBytes, BasicOCSPResponse, ResponseData, ResponderID, SingleResponse,
// SingleResponseList, OCSPCertStatus, RevokedInfo, and the extension values
// CrlID and ServiceLocator (4.4).
#pragma once

#include "BigInteger.h"
#include "Vector.h"

class AlgorithmIdentifier;
class AuthorityInfoAccessSyntax;
class Buffer;
class CertList;
class CryptoDevice;
class DigestInfo;
class ExtensionList;
class KeyInfo;
class Name;
class OCSPCertID;
class OID;
class SecureBuffer;
class X500Time;

// RevokedInfo: SEQUENCE { revocationTime GeneralizedTime, revocationReason
// [0] EXPLICIT CRLReason OPTIONAL }.
class RevokedInfo {
 public:
  static constexpr unsigned char NO_REASON = 0xFF;
  RevokedInfo();
  ~RevokedInfo();
  RevokedInfo(const RevokedInfo&) = delete;
  RevokedInfo& operator=(const RevokedInfo&) = delete;
  RevokedInfo* clone() const;
  X500Time* getRevocationTime() const;
  void setRevocationTime(const X500Time* t);  // GeneralizedTime only
  unsigned char getCRLReason() const { return reason; }
  void setCRLReason(unsigned char r) { reason = r; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(Buffer* b, unsigned char tag) const;
  unsigned char unwrapASN1(Buffer* b);
  // The form inside the certificate status: either time form is accepted.
  unsigned char unwrapASN1(Buffer* b, unsigned char tag);

 private:
  unsigned char read(Buffer* b, unsigned char tag, bool anyTime);
  unsigned int contentLength(Buffer* b) const;
  X500Time* revocationTime;
  unsigned char reason;
};

// CertStatus: good [0] NULL, revoked [1] RevokedInfo, unknown [2] NULL; held
// as the tag byte.
class OCSPCertStatus {
 public:
  static constexpr unsigned char GOOD = 0x80;
  static constexpr unsigned char REVOKED = 0xA1;
  static constexpr unsigned char UNKNOWN = 0x82;
  OCSPCertStatus();
  ~OCSPCertStatus();
  OCSPCertStatus(const OCSPCertStatus&) = delete;
  OCSPCertStatus& operator=(const OCSPCertStatus&) = delete;
  OCSPCertStatus* clone() const;
  void setGood();
  void setUnknown();
  void setRevoked(const RevokedInfo* r);
  unsigned char getStatus() const { return status; }
  RevokedInfo* getRevoked() const;
  const RevokedInfo* _getRevoked() const { return revoked; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned char status;
  RevokedInfo* revoked;
};

class SingleResponse {
 public:
  SingleResponse();
  ~SingleResponse();
  SingleResponse(const SingleResponse&) = delete;
  SingleResponse& operator=(const SingleResponse&) = delete;
  SingleResponse* clone() const;
  OCSPCertID* getCertID() const;
  const OCSPCertID* _getCertID() const { return certID; }
  void setCertID(const OCSPCertID* id);
  OCSPCertStatus* getOCSPCertStatus() const;
  const OCSPCertStatus* _getOCSPCertStatus() const { return certStatus; }
  void setOCSPCertStatus(const OCSPCertStatus* s);
  X500Time* getThisUpdate() const;
  void setThisUpdate(const X500Time* t);  // GeneralizedTime only
  X500Time* getNextUpdate() const;
  void setNextUpdate(const X500Time* t);  // GeneralizedTime only
  ExtensionList* getSingleExtensions() const;
  const ExtensionList* _getSingleExtensions() const { return extensions; }
  void setSingleExtensions(const ExtensionList* e);
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  OCSPCertID* certID;
  OCSPCertStatus* certStatus;
  X500Time* thisUpdate;
  X500Time* nextUpdate;
  ExtensionList* extensions;
};

class SingleResponseList {
 public:
  SingleResponseList();
  explicit SingleResponseList(const SingleResponse* r);
  ~SingleResponseList();
  SingleResponseList(const SingleResponseList&) = delete;
  SingleResponseList& operator=(const SingleResponseList&) = delete;
  SingleResponseList* clone() const;
  void addSingleResponse(const SingleResponse* r);
  SingleResponse* getSingleResponse(int i) const;
  SingleResponse* _getSingleResponse(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Vector items;
};

// ResponderID: byName [1] EXPLICIT Name, or byKey [2] EXPLICIT KeyHash.
class ResponderID {
 public:
  ResponderID();
  ~ResponderID();
  ResponderID(const ResponderID&) = delete;
  ResponderID& operator=(const ResponderID&) = delete;
  ResponderID* clone() const;
  void setByName(const Name* n);  // drops the key hash
  Name* getByName() const;
  void setByKey(const unsigned char* hash, unsigned int len);  // drops the name
  unsigned char* getByKey() const;
  unsigned int getKeyHashLen() const { return keyHashLen; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  Name* byName;
  unsigned char* byKey;
  unsigned int keyHashLen;
};

class ResponseData {
 public:
  ResponseData();
  ~ResponseData();
  ResponseData(const ResponseData&) = delete;
  ResponseData& operator=(const ResponseData&) = delete;
  ResponseData* clone() const;
  int getVersion() const { return version; }
  void setVersion(int v) { version = v; }
  ResponderID* getResponderID() const;
  void setResponderID(const ResponderID* r);
  X500Time* getProducedAt() const;
  void setProducedAt(const X500Time* t);  // GeneralizedTime only
  SingleResponseList* getResponses() const;
  const SingleResponseList* _getResponses() const { return responses; }
  void setResponses(const SingleResponseList* l);
  ExtensionList* getResponseExtensions() const;
  void setResponseExtensions(const ExtensionList* e);
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  int version;
  ResponderID* responderID;
  X500Time* producedAt;
  SingleResponseList* responses;
  ExtensionList* extensions;
  unsigned char explicitVersion;
};

// BasicOCSPResponse: SEQUENCE { tbsResponseData, signatureAlgorithm,
// signature BIT STRING, certs [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }.
class BasicOCSPResponse {
 public:
  BasicOCSPResponse();
  ~BasicOCSPResponse();
  BasicOCSPResponse(const BasicOCSPResponse&) = delete;
  BasicOCSPResponse& operator=(const BasicOCSPResponse&) = delete;
  BasicOCSPResponse* clone() const;
  ResponseData* getTbsResponseData() const;
  const ResponseData* _getTbsResponseData() const { return tbs; }
  // Replacing the signed part or the algorithm drops the cached digest.
  void setTbsResponseData(const ResponseData* r);
  AlgorithmIdentifier* getSignatureAlgorithm() const;
  const AlgorithmIdentifier* _getSignatureAlgorithm() const { return signatureAlgorithm; }
  void setSignatureAlgorithm(const AlgorithmIdentifier* a);
  void setSignatureAlgorithm(const char* oid);
  void setSign(const unsigned char* sig, unsigned int len);
  unsigned char* getSign() const;
  const unsigned char* _getSign() const { return sign; }
  unsigned int getSignLen() const { return signLen; }
  CertList* getCerts() const;
  const CertList* _getCerts() const { return certs; }
  void setCerts(const CertList* c);
  const DigestInfo* _getTBSDigest() const { return tbsDigest; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Also caches the digest of the signed part as read, once the whole response
  // (certificates included) has decoded.
  unsigned char unwrapASN1AndDigest(Buffer* b);
  // Through a digesting buffer: reading caches the device's digest of the
  // signed part as read (a response without certificates has none); writing a
  // response without a signature value signs its ResponseData first with the
  // buffer's device (false, nothing written, when it gives none).
  unsigned char unwrapASN1(SecureBuffer* b);
  unsigned char wrapASN1(SecureBuffer* b);

  // Against the cached digest, made from a fresh encoding of the ResponseData
  // when there is none (and kept); checkSignature1 always re-encodes.
  unsigned char checkSignature(CryptoDevice* device, const KeyInfo* responderKey);
  unsigned char checkSignature1(CryptoDevice* device, const KeyInfo* responderKey) const;

 private:
  unsigned char decode(Buffer* b, SecureBuffer* digester, bool digest);
  void dropDigest();
  unsigned int contentLength(Buffer* b) const;
  ResponseData* tbs;
  AlgorithmIdentifier* signatureAlgorithm;
  unsigned char* sign;
  unsigned int signLen;
  CertList* certs;
  DigestInfo* tbsDigest;
};

class ResponseBytes {
 public:
  static const char* const BASIC;  // 1.3.6.1.5.5.7.48.1.1
  ResponseBytes();
  ~ResponseBytes();
  ResponseBytes(const ResponseBytes&) = delete;
  ResponseBytes& operator=(const ResponseBytes&) = delete;
  ResponseBytes* clone() const;
  void setResponseType(const char* oid);
  char* getResponseType() const;
  unsigned char isEqual(const char* oid) const;
  void setResponse(const unsigned char* bytes, unsigned int len);
  unsigned char* getResponse() const;
  const unsigned char* _getResponse() const { return response; }
  unsigned int getResponseLen() const { return responseLen; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  OID* responseType;
  unsigned char* response;
  unsigned int responseLen;
};

// OCSPResponse: SEQUENCE { responseStatus ENUMERATED, responseBytes [0]
// EXPLICIT ResponseBytes OPTIONAL }.
class OCSPResponse {
 public:
  OCSPResponse();
  ~OCSPResponse();
  OCSPResponse(const OCSPResponse&) = delete;
  OCSPResponse& operator=(const OCSPResponse&) = delete;
  OCSPResponse* clone() const;
  int getResponseStatus() const { return status; }
  void setResponseStatus(int s) { status = s; }
  ResponseBytes* getResponseBytes() const;
  const ResponseBytes* _getResponseBytes() const { return responseBytes; }
  void setResponseBytes(const ResponseBytes* r);
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  int status;
  ResponseBytes* responseBytes;
};

// CrlID: SEQUENCE { crlUrl [0] EXPLICIT IA5String OPTIONAL, crlNum [1]
// EXPLICIT INTEGER OPTIONAL, crlTime [2] EXPLICIT GeneralizedTime OPTIONAL };
// the URL is read and written as an OCTET STRING.
class CrlID {
 public:
  CrlID();
  ~CrlID();
  CrlID(const CrlID&) = delete;
  CrlID& operator=(const CrlID&) = delete;
  CrlID* clone() const;
  void setCrlUrl(const char* url);
  char* getCrlUrl() const;
  void setCrlNum(BigInteger n) { number = n; }
  void setCrlNum(unsigned long n) { number = BigInteger(n); }
  BigInteger getCrlNum() const { return number; }
  char* printCrlNum(int base) const;
  void setCrlTime(const X500Time* t);  // GeneralizedTime only
  X500Time* getCrlTime() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  char* url;
  BigInteger number;
  X500Time* time;
};

// ServiceLocator: SEQUENCE { issuer Name, locator AuthorityInfoAccessSyntax }.
class ServiceLocator {
 public:
  ServiceLocator();
  ~ServiceLocator();
  ServiceLocator(const ServiceLocator&) = delete;
  ServiceLocator& operator=(const ServiceLocator&) = delete;
  ServiceLocator* clone() const;
  Name* getIssuer() const;
  void setIssuer(const Name* n);
  AuthorityInfoAccessSyntax* getLocator() const;
  void setLocator(const AuthorityInfoAccessSyntax* l);
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  Name* issuer;
  AuthorityInfoAccessSyntax* locator;
};
