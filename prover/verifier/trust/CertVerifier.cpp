/*
 * Judges a certificate by climbing its chain first and checking the certificate itself afterwards.
 * The short verify reads the fields and hands them to the long one, which finds the issuer in the
 * cache and lets checkCertPath recurse to a self-signed root; the issuer's public key comes back
 * for the signature check. Usages, revocation status and validity follow in that order. The return
 * value and errCode belong together, since a revoked certificate can give true with the finding in
 * errCode. The cache and the OCSP checker hold one report each, shared by CA and end certificate,
 * so it is cleared between them.
 */
#include "CertVerifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "AuthorityKeyIdentifier.h"
#include "CACache.h"
#include "Certificate.h"
#include "CryptoDevice.h"
#include "DistributionPoint.h"
#include "GeneralName.h"
#include "KeyInfo.h"
#include "Logger.h"
#include "Name.h"
#include "OCSPChecker.h"
#include "OID.h"
#include "ResultCodes.h"
#include "SecureBuffer.h"
#include "TrustTables.h"
#include "X500Time.h"

using namespace resultcodes;
using trust::copyOf;
using trust::takeText;

namespace {

const char* const OCSP_METHOD = "1.3.6.1.5.5.7.48.1";

// The URI of an access description of the OCSP method, or empty.
std::string ocspURI(const AuthorityInfoAccessSyntax* aia, int i) {
  // Pointers from calls with a leading underscore are borrowed and not released here; those from
  // the other calls go to takeText or a unique_ptr.
  const AccessDescription* d = aia->_getAccessDescription(i);
  if (!d || takeText(d->getAccessMethod()) != OCSP_METHOD) return "";
  return takeText(CACache::getURI(d->_getAccessLocation()));
}

}  // namespace

// The flags are forCA and forCertificate in that order: the first two entries exempt only CA
// certificates of a chain, the third also the verified certificate. The text is matched against
// the issuer of the certificate, not its subject.
std::vector<CertVerifier::CRLExemption> CertVerifier::defaultCRLExemptions() {
  return {{"TI Firma Digitale CA", true, false},
          {"Solvenza Time Stamping Authority 2", true, false},
          {"Solvenza Time Stamping Authority 3", true, true}};
}

CertVerifier::CertVerifier(CryptoDevice* d, CACache* c) : CertVerifier(d, nullptr, c) {}

// Device, lock and cache are kept as plain pointers and must outlive this object. The OCSP checker
// gets the same lock, so its digests and signature checks wait on the same semaphore as those made
// here; a null lock means no waiting.
CertVerifier::CertVerifier(CryptoDevice* d, Semaphore* lock, CACache* c)
    : device(d),
      deviceLock(lock),
      work(new SecureBuffer(d, 4096)),
      cache(c),
      ocsp(new OCSPChecker(d, lock)),
      exemptions(defaultCRLExemptions()) {}

// The cache belongs to the caller and lives on, so the report of the last search is not left in
// it.
CertVerifier::~CertVerifier() {
  if (cache) cache->resetReport();
}

void CertVerifier::resetBuffer() { work.reset(new SecureBuffer(device, 4096)); }

// The cache and the OCSP checker log on their own, so the level is handed on to them. A second
// call just changes the level of the logger already made.
void CertVerifier::enableLog(unsigned char level) {
  if (!logger) logger.reset(new Logger());
  logger->setLevel(level);
  if (cache) cache->enableLog(level);
  ocsp->enableLog(level);
}

void CertVerifier::disableLog() {
  logger.reset();
  if (cache) cache->disableLog();
  ocsp->disableLog();
}

void CertVerifier::log(int level, unsigned int number, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  trust::logTo(logger.get(), level, number, format, ap);
  va_end(ap);
}

// Sets the code and logs the issuer at level 5 and the code's text at level 3. It does not end the
// check: the caller still has to return its own failure value.
void CertVerifier::refuse(unsigned long code, const std::string& issuerText) {
  errCode = code;
  log(5, 4675, "%s", issuerText.c_str());
  log(3, static_cast<unsigned int>(code), "%s", text(code));
}

// This is a substring match, so an entry also covers issuers whose text merely contains it.
// Entries with empty text are skipped because find would report them at position 0 and exempt
// everyone.
bool CertVerifier::exempt(const std::string& issuerText, bool ca) const {
  for (const CRLExemption& e : exemptions)
    if ((ca ? e.forCA : e.forCertificate) && !e.issuerText.empty() && issuerText.find(e.issuerText) != std::string::npos)
      return true;
  return false;
}

void CertVerifier::clearDates() {
  for (int i = 0; i < 8; ++i) {
    thisUpdates[i].reset();
    nextUpdates[i].reset();
    expiredOnCRL[i].reset();
  }
}

// The lock is held for the one device call. checkCertPath comes here after its recursion has
// returned, so no level waits on a semaphore still held by another level.
bool CertVerifier::checkSignature(Certificate* c, const KeyInfo* key) {
  if (!c || !key) return false;
  if (deviceLock) deviceLock->wait();
  bool ok = c->checkSignature(device, key) != 0;
  if (deviceLock) deviceLock->post();
  return ok;
}

// Slots run from 0 to 7: CRLs fill them in the order in which distribution points gave an answer,
// OCSP uses slot 0. The caller owns the copy, and an index outside the range gives null.
X500Time* CertVerifier::getThisUpdate(int n) const { return n >= 0 && n < 8 ? copyOf(thisUpdates[n]) : nullptr; }
X500Time* CertVerifier::getNextUpdate(int n) const { return n >= 0 && n < 8 ? copyOf(nextUpdates[n]) : nullptr; }
X500Time* CertVerifier::getExpiredCertsOnCRL(int n) const {
  return n >= 0 && n < 8 ? copyOf(expiredOnCRL[n]) : nullptr;
}
X500Time* CertVerifier::getNotAfter() const { return copyOf(notAfter); }
// The date is read from the report of the checker asked last, so it is gone once that checker is
// reset or the next verify starts.
X500Time* CertVerifier::getRevocationDate() const {
  return source == 2 ? ocsp->getRevocationDate() : cache ? cache->getRevocationDate() : nullptr;
}
X500Time* CertVerifier::getInvalidSince() const {
  return source == 2 ? ocsp->getInvalidSince() : cache ? cache->getInvalidSince() : nullptr;
}
unsigned char CertVerifier::getCRLReason() const {
  return source == 2 ? ocsp->getReason() : cache ? cache->getReason() : 0;
}
X500Time* CertVerifier::getCARevocationDate() const { return copyOf(caRevocationDate); }
X500Time* CertVerifier::getCAInvalidSince() const { return copyOf(caInvalidSince); }

namespace {

// Extended key usages under which a certificate may sign documents: any
// purpose, e-mail protection (S/MIME), and the document-signing usages of
// RFC 9336, Microsoft and Adobe.
const char* const DOCUMENT_SIGNING_USAGES[] = {
    "2.5.29.37.0", "1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.36", "1.3.6.1.4.1.311.10.3.12", "1.2.840.113583.1.1.5",
};

// An empty list allows nothing, because the loop finds no match.
bool allowsDocumentSigning(const OIDList* list) {
  for (int i = 0; i < list->getCount(); ++i)
    for (const char* usage : DOCUMENT_SIGNING_USAGES)
      if (list->isEqual(i, usage)) return true;
  return false;
}

}  // namespace

// Each bit of mask must be set in the first key usage octet. With mask 0xC0 (digitalSignature and
// nonRepudiation) and an octet of 0x80 the result is 0x80, not 0xC0, so the code is 5129. A
// missing extension fails the same way unless mask is 0.
bool CertVerifier::checkKeyUsages(const unsigned char* keyUsage, unsigned char mask, const OIDList* list,
                                  const char* purpose) {
  if (mask && (!keyUsage || (keyUsage[0] & mask) != mask)) {
    errCode = 5129;
    return false;
  }
  // A signer's certificate whose extended key usage limits it to other
  // purposes (time stamping, OCSP signing, ...) signs no document (RFC 5280
  // 4.2.1.12); without the extension nothing more is asked.
  if (!purpose && list && !allowsDocumentSigning(list)) {
    errCode = 5129;
    return false;
  }
  if (!purpose) return true;
  // A required purpose must be named itself. Without the extension the loop does not run and the
  // code is 5187, and a list holding just the any-purpose usage does not match either.
  for (int i = 0; list && i < list->getCount(); ++i)
    if (list->isEqual(i, purpose)) return true;
  errCode = 5187;
  return false;
}

// Returns a copy of the CA's public key, which the caller must delete, or null with errCode set.
// The depth is the number of CA certificates between this one and the verified certificate, so the
// direct issuer has depth 0.
KeyInfo* CertVerifier::checkCertPath(int caIndex, int certIndex, int depth) {
  log(7, 4706, "%s", logText(4706));
  std::unique_ptr<Certificate> ca(cache->getCACert(caIndex, certIndex));
  if (!ca || !ca->_getCertInfo()) {
    errCode = 5130;
    return nullptr;
  }
  const CertificateInfo* info = ca->_getCertInfo();
  std::string issuerText = takeText(trust::shortText(info->_getIssuer()));
  // CAs that certify each other would otherwise recurse without end.
  if (depth >= MAX_DEPTH) {
    // Depths 0 to 15 pass; depth 16, the seventeenth CA certificate, is refused.
    refuse(5131, issuerText);
    return nullptr;
  }
  unsigned char ku = 0;
  // 0x04 is keyCertSign, bit 5 counted from the top of the octet (0x80 >> 5). A CA certificate
  // without the extension is refused too.
  if (!trust::keyUsage(ca.get(), &ku) || !(ku & 0x04)) {
    refuse(5135, issuerText);
    return nullptr;
  }
  std::unique_ptr<BasicConstraintsSyntax> bc = trust::certExtension<BasicConstraintsSyntax>(ca.get(), "2.5.29.19");
  // The path length says how many CA certificates may stand below this one, which is what depth
  // counts. A limit of 0 passes for the direct issuer (0 < 0 is false) and is refused one level up
  // (0 < 1).
  if (bc && (!bc->getCA() || bc->getPathLenConstraint() < depth)) {
    refuse(5131, issuerText);
    return nullptr;
  }
  std::unique_ptr<AuthorityKeyIdentifier> aki = trust::certExtension<AuthorityKeyIdentifier>(ca.get(), "2.5.29.35");
  std::unique_ptr<DistributionPointList> points = trust::certExtension<DistributionPointList>(ca.get(), "2.5.29.31");
  std::unique_ptr<AuthorityInfoAccessSyntax> aia =
      trust::certExtension<AuthorityInfoAccessSyntax>(ca.get(), "1.3.6.1.5.5.7.1.1");
  std::unique_ptr<Certificate> parent;
  int issuerEntry = caIndex;  // the entry whose CRLs may list this certificate
  // Equal subject and issuer end the climb. The certificate is checked with its own key, and its
  // presence in the cache's CA list is what makes it a root.
  if (info->_getSubject() && info->_getSubject()->isEqual(info->_getIssuer())) {
    if (!checkSignature(ca.get(), info->_getSubjectPubKey())) {
      refuse(5132, issuerText);
      return nullptr;
    }
  } else {
    int entry = cache->getCACerts(info->_getIssuer());
    if (entry < 0) {
      refuse(5130, issuerText);
      return nullptr;
    }
    // CA certificates can share a name, for example after a key renewal. The name gives the entry,
    // and the key identifier is passed along to choose the certificate within it.
    int index = cache->getCAIndex(ca.get(), entry, aki.get());
    if (index < 0) {
      refuse(5130, issuerText);
      return nullptr;
    }
    // The parent's own path must hold before its key may vouch for this certificate. A null needs
    // no new code here, because the deeper call has set errCode.
    std::unique_ptr<KeyInfo> parentKey(checkCertPath(entry, index, depth + 1));
    if (!parentKey) return nullptr;
    if (!checkSignature(ca.get(), parentKey.get())) {
      refuse(5132, issuerText);
      return nullptr;
    }
    // Kept for the OCSP request, which names a certificate by its issuer's name and key.
    parent.reset(cache->getCACert(entry, index));
    issuerEntry = entry;
  }
  std::unique_ptr<KeyInfo> key(info->getSubjectPubKey());

  if (checkCACRL) {
    // The exemption drops just the distribution points; with OCSP switched on, the addresses in
    // the certificate are still asked.
    if (points && exempt(issuerText, true)) {
      points.reset();
      log(5, 4722, "%s", logText(4722));
    }
    bool answered = false;
    if (useOCSP && aia) {
      source = 2;
      // A root has no parent and stands as its own issuer.
      const Certificate* issuerCert = parent ? parent.get() : ca.get();
      for (int i = 0; i < aia->getCount() && !answered; ++i) {
        std::string uri = ocspURI(aia.get(), i);
        if (uri.empty()) continue;
        // True means revoked; false needs the error code to tell a good status from no answer. On
        // a failure answered stays false, so the next address is tried and after them the CRLs.
        if (ocsp->check(uri.c_str(), issuerCert, info->_getSerial())) {
          log(5, 4675, "%s", issuerText.c_str());
          log(7, 5134, "%s", text(5134));
          // Kept apart from the verified certificate's own status.
          caRevocationDate.reset(ocsp->getRevocationDate());
          caInvalidSince.reset(ocsp->getInvalidSince());
          caReason = ocsp->getReason();
          caSource = 2;
          answered = true;
        } else if (ocsp->getErrCode() == NO_ERROR) {
          answered = true;
        } else {
          errCode = ocsp->getErrCode();
        }
      }
      // The CA's findings have been copied out; left in the checker, they would be read as those
      // of the verified certificate.
      ocsp->resetReport();
    }
    if (!answered && points) {
      source = 1;
      // The CRLs decide from here on, so an OCSP failure no longer counts.
      errCode = NO_ERROR;
      // Collects, as bits, the revocation reasons the CRLs read so far answer for. Two points with
      // 0x0000FFFF and 0xFFFF0000 together give 0xFFFFFFFF and end the search.
      unsigned int covered = 0;
      std::string serial = takeText(info->printSerial(16));
      for (int p = 0; p < points->getCount(); ++p) {
        const DistributionPoint* dp = points->_getDistributionPoint(p);
        unsigned int reasons = dp->getReasons();
        if (cache->searchCRL(dp->_getDPName(), issuerEntry, serial.c_str())) {
          log(5, 4675, "%s", issuerText.c_str());
          log(7, 5134, "%s", text(5134));
          caRevocationDate.reset(cache->getRevocationDate());
          caInvalidSince.reset(cache->getInvalidSince());
          caReason = cache->getReason();
          caSource = 1;
          // Finding the CA revoked must not fail the path, so the mask is filled to keep an
          // earlier failed point from returning null below.
          covered = 0xFFFFFFFFu;
          break;
        }
        if (cache->getErrCode() != CACache::NO_ERROR) {
          errCode = cache->getErrCode();
        } else {
          covered |= reasons;
          if (covered == 0xFFFFFFFFu) break;
        }
      }
      cache->resetReport();
      if (errCode != NO_ERROR && covered != 0xFFFFFFFFu) return nullptr;
    }
  }
  // A CA outside its validity period is logged and its end date kept, but the path goes on.
  if (checkValidity && info->_getValidity()) {
    long t = SystemClock::getTime();
    const X500Time* nb = info->_getValidity()->_getNotBefore();
    const X500Time* na = info->_getValidity()->_getNotAfter();
    if ((nb && t < nb->getClockValue()) || (na && t > na->getClockValue())) {
      log(5, 4675, "%s", issuerText.c_str());
      log(3, 5133, "%s", text(5133));
      notAfter.reset(na ? na->clone() : nullptr);
    }
  }
  log(7, 4707, "%s", logText(4707));
  return key.release();
}

// Clears the codes and dates of the previous call first. A true result still needs getErrCode:
// revocation (5128, or 5161 for a hold), expiry (5127) and a revoked CA (5134) are left there
// without failing the call.
bool CertVerifier::verify(Certificate* certificate, const Name* issuer, const char* serialHex,
                          const Validity* validity, const AuthorityKeyIdentifier* aki,
                          const AuthorityInfoAccessSyntax* aia, const DistributionPointList* points,
                          const unsigned char* keyUsage, unsigned char mask, const OIDList* list,
                          const char* purpose) {
  errCode = NO_ERROR;
  std::string issuerText = takeText(trust::shortText(issuer));
  cache->resetReport();
  ocsp->resetReport();
  notAfter.reset();
  clearDates();
  caRevocationDate.reset();
  caInvalidSince.reset();
  caReason = 0;
  caSource = 0;
  if (!certificate) {
    refuse(5130, issuerText);
    return false;
  }
  int entry = cache->getCACerts(issuer);
  if (entry < 0) {
    refuse(5130, issuerText);
    return false;
  }
  int index = cache->getCAIndex(certificate, entry, aki);
  if (index < 0) {
    refuse(5130, issuerText);
    return false;
  }
  std::unique_ptr<KeyInfo> key(checkCertPath(entry, index, 0));
  if (!key) return false;
  clearDates();
  ocsp->resetReport();
  if (!checkSignature(certificate, key.get())) {
    errCode = 5126;
    log(3, 5126, "%s", text(5126));
    return false;
  }
  if (!checkKeyUsages(keyUsage, mask, list, purpose)) return false;
  bool usePoints = points != nullptr;
  if (usePoints && exempt(issuerText, false)) {
    usePoints = false;
    log(5, 4722, "%s", logText(4722));
  }
  if (checkCRL) {
    bool answered = false;
    if (useOCSP && aia) {
      source = 2;
      unsigned long lastError = NO_ERROR;
      BigInteger serial;
      // OCSP takes the serial as a number, while the CRL search below is given the hexadecimal
      // text.
      serial.fromString(serialHex ? serialHex : "0", 16);
      std::unique_ptr<Certificate> issuerCert(cache->getCACert(entry, index));
      for (int i = 0; i < aia->getCount() && !answered; ++i) {
        std::string uri = ocspURI(aia, i);
        if (uri.empty()) continue;
        bool revoked = ocsp->check(uri.c_str(), issuerCert.get(), serial);
        if (revoked) errCode = ocsp->getReason() == 6 ? 5161 : 5128;
        if (ocsp->getErrCode() == NO_ERROR) {
          thisUpdates[0].reset(ocsp->getThisUpdate());
          nextUpdates[0].reset(ocsp->getNextUpdate());
          answered = true;
        } else {
          lastError = ocsp->getErrCode();
        }
      }
      if (!answered) errCode = lastError;
    }
    // This way is also taken when OCSP is switched off or the certificate names no responder.
    if (!answered && usePoints) {
      source = 1;
      errCode = NO_ERROR;
      unsigned long remembered = NO_ERROR;
      unsigned int covered = 0;
      int stored = 0;
      for (int p = 0; p < points->getCount(); ++p) {
        const DistributionPoint* dp = points->_getDistributionPoint(p);
        unsigned int reasons = dp->getReasons();
        if (cache->searchCRL(dp->_getDPName(), entry, serialHex)) {
          // Reason 6 is certificateHold, a suspension that can be lifted, so it has a code of its
          // own.
          errCode = cache->getReason() == 6 ? 5161 : 5128;
          covered = 0xFFFFFFFFu;
          break;
        }
        if (cache->getErrCode() != CACache::NO_ERROR) {
          // One failed point does not settle the matter, since later points may cover the same
          // reasons; its code waits in remembered.
          remembered = cache->getErrCode();
          continue;
        }
        // Once the eight slots are full, further answers still count in covered but their dates
        // are not kept.
        if (stored < 8) {
          thisUpdates[stored].reset(cache->getThisUpdate());
          nextUpdates[stored].reset(cache->getNextUpdate());
          expiredOnCRL[stored].reset(cache->getExpiredCertsOnCRL());
          ++stored;
        }
        covered |= reasons;
        if (covered == 0xFFFFFFFFu) break;
      }
      // If the first point fails and the second answers for 0xFFFFFFFF, the check passes; if the
      // second answers for 0x0000FFFF only, the first one's code is returned with false. A
      // revocation has set errCode already and is not replaced.
      if (errCode == NO_ERROR && remembered != NO_ERROR && covered != 0xFFFFFFFFu) {
        errCode = remembered;
        return false;
      }
    }
  }
  if (checkValidity && validity) {
    long t = SystemClock::getTime();
    const X500Time* nb = validity->_getNotBefore();
    const X500Time* na = validity->_getNotAfter();
    // Unlike expiry, this fails the call and replaces a revocation code found before.
    if (nb && t < nb->getClockValue()) {
      errCode = 5158;
      return false;
    }
    if (na && t > na->getClockValue()) {
      // updateErrCode keeps a code already set, so a certificate both revoked and expired reports
      // 5128, not 5127. The end date is stored either way.
      updateErrCode(5127);
      notAfter.reset(na->clone());
    }
  }
  // A revoked CA of the chain: said only when the certificate itself gave nothing.
  if (caSource) updateErrCode(5134);
  return true;
}

// The unique_ptrs own the decoded extensions until the long verify returns. An absent key usage is
// passed as null, which checkKeyUsages treats differently from an octet of 0 when mask is 0x00 or
// not only in that both fail a nonzero mask.
bool CertVerifier::verify(Certificate* certificate, unsigned char mask, const char* purpose) {
  if (!certificate || !certificate->_getCertInfo()) {
    errCode = 5130;
    return false;
  }
  const CertificateInfo* info = certificate->_getCertInfo();
  std::string serial = takeText(info->printSerial(16));
  unsigned char ku = 0;
  bool hasKU = trust::keyUsage(certificate, &ku);
  std::unique_ptr<OIDList> eku = trust::certExtension<OIDList>(certificate, "2.5.29.37");
  std::unique_ptr<AuthorityKeyIdentifier> aki = trust::certExtension<AuthorityKeyIdentifier>(certificate, "2.5.29.35");
  std::unique_ptr<DistributionPointList> points =
      trust::certExtension<DistributionPointList>(certificate, "2.5.29.31");
  std::unique_ptr<AuthorityInfoAccessSyntax> aia =
      trust::certExtension<AuthorityInfoAccessSyntax>(certificate, "1.3.6.1.5.5.7.1.1");
  return verify(certificate, info->_getIssuer(), serial.c_str(), info->_getValidity(), aki.get(), aia.get(),
                points.get(), hasKU ? &ku : nullptr, mask, eku.get(), purpose);
}
