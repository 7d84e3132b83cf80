// Builds the OCSP request the verifier's checker sends for one certificate
// (SHA-1 CertID, no version, requestor, extensions or signature) and decodes a
// basic response, for the OCSP tests.
#pragma once

#include <string>

#include "AlgorithmIdentifier.h"
#include "BigInteger.h"
#include "Buffer.h"
#include "Certificate.h"
#include "DigestInfo.h"
#include "Key.h"
#include "KeyInfo.h"
#include "Name.h"
#include "OCSPRequest.h"
#include "OCSPResponse.h"
#include "SHA1.h"
#include "x509_test_support.h"

namespace x509test {

inline Bytes sha1Of(Buffer& b) {
  Bytes data = written(b);
  class SHA1 sha;  // the class, not OpenSSL's function of that name
  sha.reset();
  sha.update(data.data(), data.size());
  DigestInfo* d = sha.final();
  Bytes out(d->_getDigest(), d->_getDigest() + d->getDigestLen());
  delete d;
  return out;
}

// The CertID of serial (hexadecimal text) issued by the certificate in issuerDer.
inline OCSPCertID* certIdFor(const Bytes& issuerDer, const std::string& serialHex) {
  Buffer in;
  load(in, issuerDer);
  Certificate issuer;
  if (!issuer.unwrapASN1(&in)) return nullptr;
  Buffer name, key;
  issuer._getCertInfo()->_getSubject()->wrapASN1(&name);
  issuer._getCertInfo()->_getSubjectPubKey()->_getKey()->wrapASN1(&key);
  Bytes nameHash = sha1Of(name), keyHash = sha1Of(key);
  OCSPCertID* id = new OCSPCertID;
  id->setHashAlgorithm("1.3.14.3.2.26");
  id->setIssuerNameHash(nameHash.data(), static_cast<unsigned int>(nameHash.size()));
  id->setIssuerKeyHash(keyHash.data(), static_cast<unsigned int>(keyHash.size()));
  BigInteger serial;
  serial.fromString(serialHex.c_str(), 16);
  id->setSerialNumber(serial);
  return id;
}

inline Bytes requestFor(const Bytes& issuerDer, const std::string& serialHex) {
  OCSPCertID* id = certIdFor(issuerDer, serialHex);
  if (!id) return Bytes();
  Request r;
  r.setReqCert(id);
  delete id;
  RequestList list(&r);
  TBSRequest tbs;
  tbs.setRequestList(&list);
  OCSPRequest req;
  req.setTbsRequest(&tbs);
  return encode(req);
}

}  // namespace x509test
