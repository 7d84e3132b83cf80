// The trust store of the verifier, class-wide and shared by every CACache
// object: the CA list (the trusted CA certificates, grouped by subject text and
// URI, persisted in caCertsList) and the CRL cache (the CRLs fetched from
// distribution points, persisted in crlCache), with CRL retrieval over HTTP and
// LDAP, the CRL signature check against the CA list and the serial lookup.
//
// Both files are written beside their name and renamed over it (mode 0644,
// synced first), so a reader never sees half a file, a failed save leaves the
// previous file whole, and no other local user may write them.
//
// A CRL is used for a certificate only when its issuer text equals that of the
// certificate's issuer entry in the CA list; each stored CRL is indexed once by
// serial number (the first entry wins on duplicates).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BigInteger.h"

class AuthorityKeyIdentifier;
class Certificate;
class CertificateList;
class CertificateListInfo;
class CertList;
class CryptoDevice;
class DistributionPointName;
class GeneralName;
class Logger;
class Mutex;
class Name;
class SecureBuffer;
class Semaphore;
class X500Time;
class XMLFile;

namespace trust {
// The short text of a name (KEY=value,... with the DN key table); new text.
char* shortText(const Name* name);
// The hexadecimal serial text of BigInteger::toString(16) as magnitude bytes;
// false for texts that form can never give (odd length, lower case, sign).
bool serialBytes(const char* hex, std::string* out);
}  // namespace trust

class CACache {
 public:
  static constexpr int MAX_CA = 512;
  static constexpr int MAX_CRL = 512;
  // Most certificates one CA entry (one subject) holds: a CA renews its key a
  // few times, and every certificate of an entry is tried against every
  // signature it may have made. A list file with a fuller entry is refused, as
  // is a certificate past the limit.
  static constexpr int MAX_CA_CERTS = 32;
  static constexpr unsigned long NO_ERROR = 0xFFFFFFFFul;

  explicit CACache(CryptoDevice* device);
  CACache(CryptoDevice* device, Semaphore* lock);
  ~CACache();
  CACache(const CACache&) = delete;
  CACache& operator=(const CACache&) = delete;

  // Empties both tables and (re)creates the locks; frees what it replaces.
  static void init();
  void clean();
  void enableLog(unsigned char level);
  void disableLog();
  void resetBuffer();

  // ---- CA list ----
  bool loadCACertList(const char* path);
  bool saveCACertList(const char* path);
  // Adds the entries of a second list file (the system's, read-only) to the list
  // in memory: each certificate not already held joins the entry of its subject.
  // False, with the list as it was, when the file cannot be read.
  bool mergeCACertList(const char* path);
  // The file format in the work buffer.
  void wrapCACertList();
  bool unwrapCACertList();
  bool addCACert(const char* path);
  bool addCACert(const Certificate* certificate);  // caller holds the CA list lock
  // Takes back the certificate the last addCACert(path) added (an import whose
  // list did not verify keeps nothing of it).
  void removeLastAddedCACert();
  bool addCACertListPEM(const char* path);
  bool initCACertListPEM(const char* path);
  bool addCACertListTSL(const char* path);
  bool initCACertListTSL(const char* path);
  bool manageTSL(XMLFile* file);
  int getCACerts(const Name* name) const;
  Certificate* getCACert(int index, int certIndex) const;
  const Certificate* _getCACert(int index, int certIndex) const;
  int getCACertCount(int index) const;
  static int getCACertListMax();
  const char* _getCASubject(int index) const;
  const char* _getCAURI(int index) const;
  int getCAIndex(const Certificate* certificate, int index, const AuthorityKeyIdentifier* aki);
  int getCAIndex(CertificateList* crl, int index, const AuthorityKeyIdentifier* aki);
  bool checkKeyId(const AuthorityKeyIdentifier* aki, const Certificate* caCertificate) const;
  // Whether a DER certificate was issued by a CA of the list: an entry named by
  // its issuer must hold a certificate whose key verifies its signature.
  bool trustedCA(const unsigned char* der, unsigned long length);

  // ---- CRL cache ----
  static void setDownloadCRL(unsigned char mode);
  static unsigned char getDownloadCRL();
  static void setTimeStampCheck(unsigned char on);
  static void setTimeout(int seconds);
  static int getTimeout();
  static bool isCRLCacheModified();
  static void clearCRLCacheModified();
  static int getCRLCacheMax();
  bool loadCRLCache(const char* path);
  bool saveCRLCache(const char* path);
  void wrapCRLCache();
  bool unwrapCRLCache();
  bool searchCRL(const DistributionPointName* point, int caIndex, const char* serialHex);
  int getCRL(const DistributionPointName* point, int caIndex);
  bool retrieveCRL(const char* url, int slot);
  bool retrieveCRL(const DistributionPointName* point, int caIndex);
  bool followCRL(const DistributionPointName* point, int slot);
  bool doRetrieveCRL(const char* url, int slot);
  bool isCRLOk(CertificateList* crl, const CertificateListInfo* content, int* caIndex, int* certIndex);
  X500Time* includeExpiredCerts(const CertificateListInfo* content);
  CertificateList* ldapCRL(const char* host, int port, const char* baseDN, const char* spec, X500Time** serverTime);
  CertificateList* httpCRL(const char* url, X500Time** serverTime);
  CertificateList* httpsCRL(const char* url, X500Time** serverTime);
  X500Time* getTimeStamp(const char* url);
  X500Time* getLdapTimeStamp(const char* host, int port, const char* dn);
  X500Time* getHttpTimeStamp(const char* url);
  X500Time* getHttpsTimeStamp(const char* url);
  // An HTTP date (RFC 1123, RFC 850 or asctime) as UTCTime; none when the
  // month or a number cannot be read.
  static X500Time* readHTTPDate(const char* text);
  static char* getURI(const GeneralName* name);
  bool updateCRLCache();
  // Slot inspection for callers and tests: URL, issuer text, stored CRL.
  const char* _getCRLURL(int slot) const;
  const char* _getCRLIssuer(int slot) const;
  const CertificateListInfo* _getCRL(int slot) const;
  const X500Time* _getCRLServerTime(int slot) const;

  // ---- report of the last CRL search ----
  void resetReport();
  unsigned long getErrCode() const { return errCode; }
  unsigned char getReason() const { return reason; }
  X500Time* getThisUpdate() const;
  X500Time* getNextUpdate() const;
  X500Time* getRevocationDate() const;
  X500Time* getInvalidSince() const;
  X500Time* getExpiredCertsOnCRL() const;

 private:
  struct Slot;
  void log(int level, unsigned int number, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void logCode(unsigned long code);
  void logCACount(int level);  // how many CA entries the list holds
  bool listTaken(bool replace);  // logs a list added (or put in place) with the count; true
  bool checkSignature(Certificate* certificate, const Certificate* issuer);
  bool addPEM(const char* path, bool replace);
  bool addTSL(const char* path, bool replace);
  // Logs beginLog, encodes a table (wrap) under its lock and writes the encoding to
  // path under the file's lock.
  bool saveTable(const char* path, void (CACache::*wrap)(), Mutex* tableMutex, Mutex* fileMutex,
                 unsigned long failCode, unsigned int beginLog, unsigned int endLog);
  bool slotIsDue(int slot, bool fromUpdate);
  void storeCRL(int slot, CertificateListInfo* content, X500Time* serverTime, int caIndex, int certIndex);
  int takeSlot(const char* url);
  int findSlot(const char* url) const;
  bool slotIssuerMatches(int slot, int caIndex) const;
  bool retrieveInto(const char* url, int slot);
  CertificateList* ldapSearch(void* session, const char* baseDN, unsigned char scope, const void* filter,
                              const std::vector<std::string>& attributes, const std::string& wanted,
                              X500Time** serverTime, bool* firstReadFailed);

  std::unique_ptr<Logger> logger;
  CryptoDevice* device;
  Semaphore* deviceLock;
  std::unique_ptr<SecureBuffer> work;
  unsigned long errCode = NO_ERROR;
  unsigned char reason = 0;
  const X500Time* reportThisUpdate = nullptr;
  const X500Time* reportNextUpdate = nullptr;
  const X500Time* reportExpired = nullptr;
  std::unique_ptr<X500Time> reportRevocationDate;
  std::unique_ptr<X500Time> reportInvalidSince;
  // What the last addCACert(path) added: entry, certificate index, new entry.
  int lastAddedEntry = -1;
  int lastAddedCert = -1;
  bool lastAddedNewEntry = false;
};
