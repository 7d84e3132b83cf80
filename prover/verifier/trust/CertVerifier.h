// Certificate path verification: whether a signer's or a time-stamp
// authority's certificate is trustworthy now. Its issuer must be in the CA
// list; the CA certificates above it must lead, inside the list, to a
// self-signed root with valid signatures, CA key usages and basic constraints
// (at most MAX_DEPTH levels: CAs certifying each other end there); its own
// signature, key usage and extended key usage must fit the use; its status is
// asked of OCSP and, failing that, of the CRLs of its distribution points.
//
// A revoked CA certificate does not fail the path (a CA revoked after the
// reference time stays acceptable): its revocation date, reason and invalidity
// date are kept apart from the certificate's own (getCARevocationDate ...),
// whether a CRL or OCSP found it, and code 5134 is given only when the
// certificate's own check found nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

class AuthorityInfoAccessSyntax;
class AuthorityKeyIdentifier;
class CACache;
class Certificate;
class CryptoDevice;
class DistributionPointList;
class KeyInfo;
class Logger;
class Name;
class OCSPChecker;
class OIDList;
class SecureBuffer;
class Semaphore;
class Validity;
class X500Time;

class CertVerifier {
 public:
  static constexpr unsigned long NO_ERROR = 0xFFFFFFFFul;
  static constexpr int MAX_DEPTH = 16;

  // Issuers whose CRL checks are skipped: a certificate whose issuer short text
  // contains the text (case-sensitive); forCA applies to the CA certificates of
  // a chain, forCertificate to the verified certificate itself.
  struct CRLExemption {
    std::string issuerText;
    bool forCA;
    bool forCertificate;
  };
  static std::vector<CRLExemption> defaultCRLExemptions();

  CertVerifier(CryptoDevice* device, CACache* cache);
  CertVerifier(CryptoDevice* device, Semaphore* lock, CACache* cache);
  ~CertVerifier();
  CertVerifier(const CertVerifier&) = delete;
  CertVerifier& operator=(const CertVerifier&) = delete;

  void resetBuffer();
  void setCheckCRL(unsigned char on) { checkCRL = on != 0; }
  void setCheckCACRL(unsigned char on) { checkCACRL = on != 0; }
  void setCheckCertificateValidity(unsigned char on) { checkValidity = on != 0; }
  void setUseOCSP(unsigned char on) { useOCSP = on != 0; }
  void setCRLExemptions(const std::vector<CRLExemption>& table) { exemptions = table; }
  const std::vector<CRLExemption>& getCRLExemptions() const { return exemptions; }
  void enableLog(unsigned char level);
  void disableLog();

  bool verify(Certificate* certificate, const Name* issuer, const char* serialHex, const Validity* validity,
              const AuthorityKeyIdentifier* aki, const AuthorityInfoAccessSyntax* aia,
              const DistributionPointList* points, const unsigned char* keyUsage, unsigned char keyUsageMask,
              const OIDList* extendedKeyUsage, const char* requiredPurpose);
  bool verify(Certificate* certificate, unsigned char keyUsageMask, const char* requiredPurpose);
  bool verify(Certificate* certificate, unsigned char keyUsageMask) { return verify(certificate, keyUsageMask, nullptr); }
  bool verify(Certificate* certificate) { return verify(certificate, 0, nullptr); }
  KeyInfo* checkCertPath(int caIndex, int certIndex, int depth);
  bool checkKeyUsages(const unsigned char* keyUsage, unsigned char mask, const OIDList* extendedKeyUsage,
                      const char* requiredPurpose);

  unsigned long getErrCode() const { return errCode; }
  void updateErrCode(unsigned long code) {
    if (errCode == NO_ERROR) errCode = code;
  }
  unsigned char getSource() const { return source; }
  X500Time* getThisUpdate() const { return getThisUpdate(0); }
  X500Time* getThisUpdate(int n) const;
  X500Time* getNextUpdate() const { return getNextUpdate(0); }
  X500Time* getNextUpdate(int n) const;
  X500Time* getExpiredCertsOnCRL() const { return getExpiredCertsOnCRL(0); }
  X500Time* getExpiredCertsOnCRL(int n) const;
  X500Time* getNotAfter() const;
  // The certificate's own revocation (OCSP when the source is 2, else CRL).
  X500Time* getRevocationDate() const;
  X500Time* getInvalidSince() const;
  unsigned char getCRLReason() const;
  // A CA certificate of the chain found revoked (none otherwise): its date,
  // reason, invalidity date and source (1 CRL, 2 OCSP, 0 none).
  X500Time* getCARevocationDate() const;
  X500Time* getCAInvalidSince() const;
  unsigned char getCACRLReason() const { return caReason; }
  unsigned char getCARevocationSource() const { return caSource; }

 private:
  void log(int level, unsigned int number, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void refuse(unsigned long code, const std::string& issuerText);
  bool exempt(const std::string& issuerText, bool ca) const;
  void clearDates();
  bool checkSignature(Certificate* c, const KeyInfo* key);

  bool checkValidity = true;
  bool checkCRL = true;
  bool checkCACRL = true;
  bool useOCSP = false;
  unsigned long errCode = NO_ERROR;
  unsigned char source = 1;
  std::unique_ptr<Logger> logger;
  CryptoDevice* device;
  Semaphore* deviceLock;
  std::unique_ptr<SecureBuffer> work;
  CACache* cache;
  std::unique_ptr<OCSPChecker> ocsp;
  std::unique_ptr<X500Time> notAfter;
  std::unique_ptr<X500Time> thisUpdates[8], nextUpdates[8], expiredOnCRL[8];
  std::vector<CRLExemption> exemptions;
  std::unique_ptr<X500Time> caRevocationDate, caInvalidSince;
  unsigned char caReason = 0;
  unsigned char caSource = 0;
};
