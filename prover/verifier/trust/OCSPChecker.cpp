/*
 * Asks an OCSP responder about one certificate and keeps the answer until resetReport. check
 * builds the request from hashes of the issuer's name and key, posts it, lets verifyResponse
 * establish who signed the reply, and then picks the answer that matches the request. True means
 * revoked; a good status and a failure both give false and are told apart by errCode. Device calls
 * run under the semaphore given by the owner, held for one step at a time.
 */
#include "OCSPChecker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "Certificate.h"
#include "CryptoDevice.h"
#include "DigestInfo.h"
#include "Extension.h"
#include "HTTP.h"
#include "Key.h"
#include "KeyInfo.h"
#include "Logger.h"
#include "Name.h"
#include "OCSPRequest.h"
#include "OCSPResponse.h"
#include "OID.h"
#include "ResultCodes.h"
#include "SecureBuffer.h"
#include "TrustTables.h"
#include "X500Time.h"

using namespace resultcodes;
using trust::copyOf;
using trust::takeText;

namespace {

// One value for the whole process: setting it through one checker also changes the next request of
// the others.
int ocspTimeout = 15;
const char* const SHA1 = "1.3.14.3.2.26";
const char* const DATE_FORMAT = "%b %d %H:%M:%S %Y GMT";

// Whether a response's CertID names the certificate of the request.
bool sameCertID(const OCSPCertID* a, const OCSPCertID* b) {
  if (!a || !b) return false;
  std::unique_ptr<AlgorithmIdentifier> ha(a->getHashAlgorithm()), hb(b->getHashAlgorithm());
  // Hashes made with different algorithms cannot be compared, so an answer identified by anything
  // but the request's SHA-1 does not match.
  if (!ha || !hb || takeText(ha->getAlgorithm()) != takeText(hb->getAlgorithm())) return false;
  if (a->getHashLen() != b->getHashLen() || BigInteger::cmp(a->getSerialNumber(), b->getSerialNumber()) != 0)
    return false;
  std::unique_ptr<unsigned char[]> na(a->getIssuerNameHash()), nb(b->getIssuerNameHash());
  std::unique_ptr<unsigned char[]> ka(a->getIssuerKeyHash()), kb(b->getIssuerKeyHash());
  // One length serves the four hashes, which is why the lengths of the two IDs were compared
  // first. For SHA-1 it is 20 bytes.
  unsigned int n = a->getHashLen();
  return na && nb && ka && kb && memcmp(na.get(), nb.get(), n) == 0 && memcmp(ka.get(), kb.get(), n) == 0;
}

}  // namespace

OCSPChecker::OCSPChecker(CryptoDevice* d) : OCSPChecker(d, nullptr) {}
OCSPChecker::OCSPChecker(CryptoDevice* d, Semaphore* lock)
    : device(d), deviceLock(lock), work(new SecureBuffer(d, 4096)) {}
OCSPChecker::~OCSPChecker() = default;

// check clears just errCode at its start, so a reason or revocation date from an earlier answer
// stays readable until this runs. Callers run it between certificates.
void OCSPChecker::resetReport() {
  errCode = NO_ERROR;
  reason = 0;
  thisUpdate.reset();
  nextUpdate.reset();
  producedAt.reset();
  revocationDate.reset();
  invalidSince.reset();
  crlID.reset();
}

void OCSPChecker::enableLog(unsigned char level) {
  if (!logger) logger.reset(new Logger());
  logger->setLevel(level);
}
void OCSPChecker::disableLog() { logger.reset(); }
void OCSPChecker::setTimeout(int seconds) { ocspTimeout = seconds; }
int OCSPChecker::getTimeout() { return ocspTimeout; }

// This and the getters below hand out copies that the caller owns, so they outlive a later
// resetReport.
X500Time* OCSPChecker::getThisUpdate() const { return copyOf(thisUpdate); }
X500Time* OCSPChecker::getNextUpdate() const { return copyOf(nextUpdate); }
X500Time* OCSPChecker::getProducedAt() const { return copyOf(producedAt); }
X500Time* OCSPChecker::getRevocationDate() const { return copyOf(revocationDate); }
X500Time* OCSPChecker::getInvalidSince() const { return copyOf(invalidSince); }
CrlID* OCSPChecker::getCrlID() const { return crlID ? crlID->clone() : nullptr; }

void OCSPChecker::log(int level, unsigned int number, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  trust::logTo(logger.get(), level, number, format, ap);
  va_end(ap);
}

// The caller sees 5214 whatever went wrong; the specific number and detail go to the log alone. An
// HTTP status of 404 is logged as 5215 while errCode becomes 5214. The result is false so that
// check can return it directly.
bool OCSPChecker::fail(unsigned int number, const char* detail) {
  errCode = 5214;
  log(7, number, "%s", detail);
  log(3, 5214, "%s", text(5214));
  return false;
}

// The algorithm is a setting of the shared device, so choosing it and digesting happen under one
// lock; otherwise another thread could change it in between. The bytes are copied out because the
// DigestInfo ends with this call.
bool OCSPChecker::digest(const unsigned char* data, unsigned int n, std::unique_ptr<unsigned char[]>* out,
                         unsigned int* len) {
  if (deviceLock) deviceLock->wait();
  device->setDigestAlgorithm(SHA1);
  std::unique_ptr<DigestInfo> d(device->digest(data, n));
  if (deviceLock) deviceLock->post();
  if (!d || !d->_getDigest()) return false;
  out->reset(new unsigned char[d->getDigestLen()]);
  memcpy(out->get(), d->_getDigest(), d->getDigestLen());
  *len = d->getDigestLen();
  return true;
}

// The single return of true is for a revoked certificate. False with NO_ERROR means good, false
// with another code means that no usable answer was obtained, and the caller may try elsewhere.
bool OCSPChecker::check(const char* uri, const Certificate* issuer, const BigInteger& serial) {
  errCode = NO_ERROR;
  if (!issuer || !issuer->_getCertInfo() || !issuer->_getCertInfo()->_getSubjectPubKey() ||
      !issuer->_getCertInfo()->_getSubjectPubKey()->_getKey())
    return fail(5216, text(5216));
  // CertID: SHA-1 of the issuer's name and of its public key (the BIT STRING's content).
  Buffer b(4096);
  issuer->_getCertInfo()->_getSubject()->wrapASN1(&b);
  unsigned char* nameDer = nullptr;
  unsigned int nameLen = 0;
  b.toByteArray(&nameDer, &nameLen);
  // One buffer encodes the name, the key and later the request. It is rewound before each reuse so
  // that earlier bytes do not end up in the next array.
  b.rewind();
  issuer->_getCertInfo()->_getSubjectPubKey()->_getKey()->wrapASN1(&b);
  unsigned char* keyDer = nullptr;
  unsigned int keyLen = 0;
  b.toByteArray(&keyDer, &keyLen);
  std::unique_ptr<unsigned char[]> nameHash, keyHash;
  unsigned int hashLen = 0, keyHashLen = 0;
  bool hashed = digest(nameDer, nameLen, &nameHash, &hashLen) && digest(keyDer, keyLen, &keyHash, &keyHashLen);
  // Freed before the result is tested, so a failed digest leaks neither array.
  delete[] nameDer;
  delete[] keyDer;
  if (!hashed) return fail(5216, text(5216));
  // Besides going into the request, this ID is used again below to find the matching answer in the
  // reply.
  OCSPCertID id;
  id.setHashAlgorithm(SHA1);
  id.setIssuerNameHash(nameHash.get(), hashLen);
  id.setIssuerKeyHash(keyHash.get(), keyHashLen);
  id.setSerialNumber(serial);
  Request req;
  req.setReqCert(&id);
  RequestList list;
  list.addRequest(&req);
  TBSRequest tbs;
  tbs.setRequestList(&list);
  OCSPRequest request;
  request.setTbsRequest(&tbs);
  b.rewind();
  request.wrapASN1(&b);
  unsigned char* body = nullptr;
  unsigned int bodyLen = 0;
  b.toByteArray(&body, &bodyLen);
  // Frees the encoded request on each of the returns below.
  std::unique_ptr<unsigned char[]> bodyOwner(body);

  log(7, 4692, "%s", logText(4692));
  log(5, 4614, "OCSP uri %s", uri ? uri : "");
  unsigned char scheme = 0;
  char* host = nullptr;
  char* path = nullptr;
  int port = 0;
  // Parsing serves to learn the scheme; host and path are released at once because postDER takes
  // the whole URI.
  bool parsed = HTTP::parseURL(uri, &scheme, &host, &port, &path, nullptr);
  delete[] host;
  delete[] path;
  // Stays 0 when the URI cannot be parsed or has another scheme, so such an address ends below as
  // HTTP error 0 without a request.
  int status = 0;
  if (parsed && scheme == 1) {
    HTTP::setTimeout(ocspTimeout);
    status = HTTP::postDER(uri, "application/ocsp-request", body, bodyLen, work.get());
  } else if (parsed && scheme == 3) {
    HTTPS::setTimeout(ocspTimeout);
    status = HTTPS::postDER(uri, "application/ocsp-request", body, bodyLen, work.get());
  }
  if (status != 200) {
    char line[64];
    snprintf(line, sizeof line, "Servizio OCSP: errore HTTP [%d]", status);
    return fail(5215, line);
  }
  work->setReadPos(0);
  OCSPResponse response;
  if (!response.unwrapASN1(static_cast<Buffer*>(work.get()))) return fail(5216, text(5216));
  int rs = response.getResponseStatus();
  // These are the error statuses of RFC 6960, from malformedRequest (1) to unauthorized (6); 4 is
  // not assigned there. Other values go on and must still bring a basic response.
  if (rs == 1 || rs == 2 || rs == 3 || rs == 5 || rs == 6) {
    char line[64];
    snprintf(line, sizeof line, "Servizio OCSP: errore OCSP [%d]", rs);
    return fail(5217, line);
  }
  const ResponseBytes* rb = response._getResponseBytes();
  if (!rb || !rb->isEqual(ResponseBytes::BASIC) || !rb->_getResponse()) return fail(5216, text(5216));
  // The outer response has been decoded, so its buffer is reused for the DER of the basic response
  // inside it.
  work->fromByteArray(rb->_getResponse(), rb->getResponseLen());
  BasicOCSPResponse basic;
  if (!basic.unwrapASN1(work.get()) || !basic._getTbsResponseData()) return fail(5216, text(5216));
  // The signature comes before the contents: no date or status is taken from a reply that fails
  // here.
  if (!verifyResponse(&basic, issuer)) return fail(5221, text(5221));

  const ResponseData* data = basic._getTbsResponseData();
  producedAt.reset(data->getProducedAt());
  const SingleResponseList* singles = data->_getResponses();
  const SingleResponse* single = nullptr;
  for (int i = 0; singles && i < singles->getCount() && !single; ++i)
    if (sameCertID(singles->_getSingleResponse(i)->_getCertID(), &id)) single = singles->_getSingleResponse(i);
  // An answer about other certificates says nothing about this one.
  if (!single || !single->_getOCSPCertStatus()) return fail(5218, text(5218));
  // Stored before the freshness test, so the dates of an outdated answer can still be read.
  thisUpdate.reset(single->getThisUpdate());
  nextUpdate.reset(single->getNextUpdate());
  if (logger) {
    log(6, 4615, "Data risposta OCSP: %s",
        producedAt ? takeText(producedAt->printGMFormatted(DATE_FORMAT)).c_str() : "");
    log(6, 4629, "Data allineamento OCSP: %s",
        thisUpdate ? takeText(thisUpdate->printGMFormatted(DATE_FORMAT)).c_str() : "");
  }
  // An outdated answer sets the code but is still evaluated. A good status then returns false with
  // 5219, which the caller sees as no answer. Without a nextUpdate there is nothing to test.
  if (nextUpdate && SystemClock::getTime() > nextUpdate->getClockValue()) {
    errCode = 5219;
    log(6, 5219, "%s [%s]", text(5219), takeText(nextUpdate->printGMFormatted(DATE_FORMAT)).c_str());
  }
  const OCSPCertStatus* cs = single->_getOCSPCertStatus();
  // The status is an ASN.1 choice told apart by its tag: 0x80 is context tag 0, good, and 0xA1 is
  // constructed context tag 1 (0x80 + 0x20 + 1), revoked.
  if (cs->getStatus() == 0x80) {
    log(7, 4693, "%s", logText(4693));
    return false;
  }
  if (cs->getStatus() == 0xA1 && cs->_getRevoked()) {
    revocationDate.reset(cs->_getRevoked()->getRevocationTime());
    reason = cs->_getRevoked()->getCRLReason();
    const ExtensionList* ext = single->_getSingleExtensions();
    // The invalidity date tells since when the key is suspected or known to be compromised, which
    // can be earlier than the revocation; it is optional, as is the CRL reference below.
    std::unique_ptr<X500Time> inv = trust::extensionValue<X500Time>(ext, "2.5.29.24");
    if (inv) invalidSince = std::move(inv);
    std::unique_ptr<CrlID> ref = trust::extensionValue<CrlID>(ext, "1.3.6.1.5.5.7.48.1.3");
    if (ref) crlID = std::move(ref);
    if (reason == 6)
      log(6, 5162, "%s", text(5162));
    else
      log(6, 5140, "Data revoca: %s",
          revocationDate ? takeText(revocationDate->printGMFormatted(DATE_FORMAT)).c_str() : "");
    log(7, 4694, "%s", logText(4694));
    return true;
  }
  // The unknown status, tag 0x82, ends here: the responder does not know the certificate, which is
  // neither good nor revoked.
  return fail(5218, text(5218));
}

// Accepts two signers: the issuer itself, or a responder whose certificate was signed with the
// issuer's key, carries the OCSP signing purpose and is within its validity. Only the first
// certificate of the reply is considered.
bool OCSPChecker::verifyResponse(BasicOCSPResponse* response, const Certificate* issuer) {
  log(7, 4620, "%s", logText(4620));
  const KeyInfo* issuerKey = issuer->_getCertInfo()->_getSubjectPubKey();
  const CertList* certs = response->_getCerts();
  // The response's signature checked with key under the device lock, and the check logged.
  auto signedWith = [&](const KeyInfo* key) {
    // The lambda takes the lock itself, so it must be called with the lock released; a caller
    // still holding it would wait on itself.
    if (deviceLock) deviceLock->wait();
    bool ok = response->checkSignature(device, key) != 0;
    if (deviceLock) deviceLock->post();
    log(7, 4623, "%s", logText(4623));
    return ok;
  };
  // Without a certificate in the reply, the issuer's key is the one candidate left.
  if (!certs || certs->getCount() == 0) return signedWith(issuerKey);
  std::unique_ptr<Certificate> responder(certs->getCertificate(0));
  unsigned char ku = 0;
  if (!responder || !trust::keyUsage(responder.get(), &ku)) return false;
  // A CA certificate: the answer must be signed with the issuer's own key.
  if (ku & 0x04) return signedWith(issuerKey);
  std::unique_ptr<OIDList> eku = trust::certExtension<OIDList>(responder.get(), "2.5.29.37");
  bool purpose = false;
  for (int i = 0; eku && i < eku->getCount(); ++i)
    if (eku->isEqual(i, "1.3.6.1.5.5.7.3.9")) purpose = true;
  // A delegated responder certificate out of its validity period is not trusted
  // (its own status is not asked).
  const Validity* v = responder->_getCertInfo()->_getValidity();
  long t = SystemClock::getTime();
  // Both ends of the period are included, and a certificate lacking either date does not count as
  // current.
  bool current = v && v->_getNotBefore() && v->_getNotAfter() && v->_getNotBefore()->getClockValue() <= t &&
                 t <= v->_getNotAfter()->getClockValue();
  if (deviceLock) deviceLock->wait();
  // The device is used only if purpose and period already fit. The lock is released before
  // signedWith takes it again.
  bool issued = purpose && current && responder->checkSignature(device, issuerKey) != 0;
  if (deviceLock) deviceLock->post();
  // The end of the check is logged here as well, since signedWith, which otherwise does it, is not
  // reached.
  if (!issued) {
    log(7, 4623, "%s", logText(4623));
    return false;
  }
  return signedWith(responder->_getCertInfo()->_getSubjectPubKey());
}
