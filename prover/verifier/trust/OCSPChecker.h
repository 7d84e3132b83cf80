// Asks an OCSP responder (RFC 6960, over HTTP POST) for the status of one
// certificate named by its issuer's certificate and its serial number, checks
// the signed answer against that issuer, and keeps the answer's dates, the
// revocation date and reason, the invalidity date and the CRL reference.
//
// Only the single response whose CertID equals the request's is read (a
// replayed answer about another certificate gives no status), and a delegated
// responder certificate must be within its validity period.
#pragma once

#include <memory>

#include "BigInteger.h"

class BasicOCSPResponse;
class Certificate;
class CrlID;
class CryptoDevice;
class Logger;
class SecureBuffer;
class Semaphore;
class X500Time;

class OCSPChecker {
 public:
  static constexpr unsigned long NO_ERROR = 0xFFFFFFFFul;

  explicit OCSPChecker(CryptoDevice* device);
  OCSPChecker(CryptoDevice* device, Semaphore* lock);
  ~OCSPChecker();
  OCSPChecker(const OCSPChecker&) = delete;
  OCSPChecker& operator=(const OCSPChecker&) = delete;

  void resetReport();
  void enableLog(unsigned char level);
  void disableLog();
  static void setTimeout(int seconds);
  static int getTimeout();

  // True when the certificate is reported revoked; false with no error: good;
  // 5219: good but out of date; 5214: no usable answer.
  bool check(const char* uri, const Certificate* issuer, const BigInteger& serial);
  bool verifyResponse(BasicOCSPResponse* response, const Certificate* issuer);

  unsigned long getErrCode() const { return errCode; }
  unsigned char getReason() const { return reason; }
  X500Time* getThisUpdate() const;
  X500Time* getNextUpdate() const;
  X500Time* getProducedAt() const;
  X500Time* getRevocationDate() const;
  X500Time* getInvalidSince() const;
  CrlID* getCrlID() const;

 private:
  void log(int level, unsigned int number, const char* format, ...) __attribute__((format(printf, 4, 5)));
  bool fail(unsigned int logNumber, const char* detail);
  bool digest(const unsigned char* data, unsigned int n, std::unique_ptr<unsigned char[]>* out, unsigned int* len);

  std::unique_ptr<Logger> logger;
  CryptoDevice* device;
  Semaphore* deviceLock;
  std::unique_ptr<SecureBuffer> work;
  unsigned long errCode = NO_ERROR;
  unsigned char reason = 0;
  std::unique_ptr<X500Time> thisUpdate, nextUpdate, producedAt, revocationDate, invalidSince;
  std::unique_ptr<CrlID> crlID;
};
