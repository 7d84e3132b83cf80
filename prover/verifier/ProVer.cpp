/*
 * Keeps the state of one verification session in globals and offers it as free functions: init
 * builds the crypto device, the CA cache and the DocVerifier, the setters record options and pass
 * them on, and verifyDocuments and printResults do the work. The first verifyDocuments after a
 * print opens an XML report, later calls add to it, and printResults writes and drops it. CA lists
 * and the CRL cache are read on first need and tracked by two loaded flags. In server mode, when
 * standAlone is zero, verification neither loads nor saves those lists. init must come first,
 * because several setters do nothing without a verifier.
 */
#include "ProVer.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Buffer.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DocVerifier.h"
#include "HTTP.h"
#include "Logger.h"
#include "OutputFile.h"
#include "ResultCodes.h"
#include "Transport.h"
#include "X500Time.h"
#include "XMLFile.h"
#include "remote/ServerInterface.h"
#include "report/Report.h"
#include "trust/CACache.h"
#include "trust/OCSPChecker.h"

#include <orvo/InstallPaths.h>

using namespace resultcodes;

// On/off options hold 0xFF or 0 and are tested only for non-zero. Those changed through a setter
// are kept here as well as in the verifier, because rootOptions and loadLists read them from here.
unsigned char flat = 0xFF;
unsigned char checkCRLPKCS7 = 0xFF;
unsigned char checkCRLTS = 0xFF;
unsigned char checkCACRL = 0xFF;
unsigned char skipCertificateCheck = 0;
unsigned char skipSigningCertificateCheck = 0xFF;
unsigned char skipAugust2010Check = 0;
unsigned char checkJuly2011Constraint = 2;
unsigned char checkEncapsulatedSigs = 1;
unsigned char errorOnExpiredCRL = 0xFF;
// Non-zero means verification on this machine with the local lists; setServer clears it when a
// server name is given and sets it again for a null name.
unsigned char standAlone = 0xFF;
// The mode given to init. In this code 1 and 2 let printResults save a changed CRL cache, and 3
// keeps loadLists from reading the cache file.
unsigned char downloadCRL = 0;
unsigned char outputFormat = 2;
unsigned char logLevel = 0;
// Zero means the list in memory must be read again before use. init and setSystemCAList reset it,
// and a failed load leaves it zero, so the next call that needs the list tries again.
unsigned char loadedCACertList = 0;
unsigned char loadedCRLCache = 0;
char reportFilename[4096] = "";
char caCertsListName[4096] = "";
char crlCacheName[4096] = "";
char systemCACertsListName[4096] = "";

namespace {

const char* const VERSION = "3.3.15";
const size_t PATH_ROOM = sizeof reportFilename;

// Created by the first init and reused by later ones, so the token is opened once while the cache
// and the verifier are rebuilt around the same device.
CryptoKi* cryptoKi = nullptr;
CryptoDevice* cryptoD = nullptr;
// The CA cache object of the last init (declared before the verifier, which
// uses it until its own end).
std::unique_ptr<CACache> cache;
std::unique_ptr<DocVerifier> docVerifier;
// The storage the report is built on. It must outlive out, which is why init replaces it only when
// no report is open.
std::unique_ptr<Buffer> buf;
// Non-null exactly while a report is open. The verifier holds a plain pointer to it, so whoever
// resets it must also call setXMLOutput(nullptr).
std::unique_ptr<XMLFile> out;
std::unique_ptr<Logger> apiLog;
// setOutput was given a path too long to keep: no report is written (the
// path is never cut to another name).
bool outputRefused = false;
// Class-wide value of the server client, kept here until that class takes it.
int serverTcpTimeout = 60;

void apiPrint(int level, unsigned int code, const char* text) {
  // The text is passed as an argument to "%s", so a percent sign in a file name or a user's text
  // is not read as a format.
  if (apiLog) apiLog->print(level, code, "%s", text);
}

// ---- CA list and CRL cache ----
namespace store {
// These wrappers answer false when there is no cache yet, and their plain signatures let addGuard
// take the adding ones as function pointers.
bool loadCACertList(const char* p) { return cache && cache->loadCACertList(p); }
bool loadCRLCache(const char* p) { return cache && cache->loadCRLCache(p); }
bool isCRLCacheModified() { return CACache::isCRLCacheModified(); }
void clearCRLCacheModified() { CACache::clearCRLCacheModified(); }
bool saveCRLCache(const char* p) { return cache && cache->saveCRLCache(p); }
bool saveCACertList(const char* p) { return cache && cache->saveCACertList(p); }
bool mergeCACertList(const char* p) { return cache && cache->mergeCACertList(p); }
void clean() {
  if (cache) cache->clean();
}
bool initCACertListPEM(const char* p) { return cache && cache->initCACertListPEM(p); }
bool initCACertListTSL(const char* p) { return cache && cache->initCACertListTSL(p); }
bool addCACertListPEM(const char* p) { return cache && cache->addCACertListPEM(p); }
bool addCACertListTSL(const char* p) { return cache && cache->addCACertListTSL(p); }
bool addCACert(const char* p) { return cache && cache->addCACert(p); }
void removeLastAddedCACert() {
  if (cache) cache->removeLastAddedCACert();
}
bool trustedCA(const unsigned char* der, unsigned long n) { return cache && cache->trustedCA(der, n); }
bool updateCRLCache() { return cache && cache->updateCRLCache(); }
}  // namespace store

void copyPath(char* dst, const std::string& src) {
  size_t n = src.size() < PATH_ROOM - 1 ? src.size() : 0;  // over 4095: left empty, never cut
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

report::RootOptions rootOptions() {
  report::RootOptions o;
  o.checkCACRL = checkCACRL;
  o.checkCRLPKCS7 = checkCRLPKCS7;
  o.checkCRLTS = checkCRLTS;
  o.skipCertificateCheck = skipCertificateCheck;
  o.skipSigningCertificateCheck = skipSigningCertificateCheck;
  o.skipAugust2010Check = skipAugust2010Check;
  o.checkJuly2011Constraint = checkJuly2011Constraint;
  o.checkEncapsulatedSigs = checkEncapsulatedSigs;
  o.standAlone = standAlone;
  o.downloadCRL = downloadCRL;
  return o;
}

bool hasSystemList() {
  // A system list with the same name as the user's list counts as none, so one file is not loaded
  // and then merged into itself.
  return systemCACertsListName[0] && strcmp(systemCACertsListName, caCertsListName) != 0;
}

// The system list, read-only, joins the list in memory after the user's own; a
// system without one is no error.
bool mergeSystemList() {
  return hasSystemList() && access(systemCACertsListName, F_OK) == 0 && store::mergeCACertList(systemCACertsListName);
}

// The user's CA list (caCertsListName) with the system list added to it. A user
// who has no list of their own yet takes the system one alone.
bool loadCAList() {
  bool own = false;
  // A missing user file is passed over only when a system list is configured. Without one the load
  // is tried anyway, so its failure becomes the result.
  if (!hasSystemList() || access(caCertsListName, F_OK) == 0) own = store::loadCACertList(caCertsListName);
  // Merging comes after loading, and either source alone is enough: with no user file but a
  // readable system list, own is false, system is true and the list counts as loaded.
  bool system = mergeSystemList();
  return own || system;
}

void loadLists() {
  if (!standAlone) return;
  if (!loadedCACertList) loadedCACertList = loadCAList() ? 0xFF : 0;
  // The CRL cache is read only if at least one of the three CRL checks is on, so turning a check
  // on later still triggers the load at the next verification.
  if (!loadedCRLCache && (checkCRLPKCS7 || checkCRLTS || checkCACRL) && downloadCRL != 3)
    loadedCRLCache = store::loadCRLCache(crlCacheName) ? 0xFF : 0;
}

// Runs one of the store's add functions on top of the loaded list. In server mode it reports
// success without adding anything, since the local list is not used there. The list is loaded
// first so that the addition joins the existing entries.
unsigned char addGuard(bool (*add)(const char*), const char* file) {
  if (!standAlone) return 1;
  if (!loadedCACertList) loadedCACertList = loadCAList() ? 0xFF : 0;
  if (add(file)) return 1;
  apiPrint(3, CA_LIST_ADD, text(CA_LIST_ADD));
  return 0;
}

// Saves a list that an import put in place, then adds the system list to it in
// memory (the file holds the import alone).
unsigned char saveImported() {
  // Saving must precede the merge, otherwise the system entries would be in memory when the user's
  // file is written. The result tells only whether the save worked; a missing system list does not
  // matter.
  const bool saved = store::saveCACertList(caCertsListName);
  mergeSystemList();
  return saved ? 1 : 0;
}

unsigned char importPEM(char* pemFile) {
  // The old list is dropped before the new one is read. If the PEM file fails, the flag stays zero
  // and nothing is saved, so the next use reloads the list from the files on disk.
  store::clean();
  loadedCACertList = store::initCACertListPEM(pemFile) ? 0xFF : 0;
  if (!loadedCACertList) return 0;
  return saveImported();
}

}  // namespace

// ---- start-up ----------------------------------------------------------------------

unsigned char init(char* caFolder, char* crlFolder, char* logFile, unsigned char mode) {
  reportFilename[0] = '\0';
  outputRefused = false;
  downloadCRL = mode;
  if (!cryptoD) {
    cryptoKi = new CryptoKi();
    cryptoD = new CryptoDevice(cryptoKi);
    cryptoD->openToken(0, nullptr, 0);
  }
  X500Time::init();
  DocVerifier::init();  // the CA cache class's initialisation
  CACache::setDownloadCRL(mode);
  // The verifier holds the cache: the old verifier goes first.
  docVerifier.reset();
  cache.reset(new CACache(cryptoD));
  docVerifier.reset(new DocVerifier(cryptoD, cache.get()));
  // A report in progress stays valid (it lives on its own work buffer) and
  // receives the elements of later verifications.
  if (out)
    docVerifier->setXMLOutput(out.get());
  else
    buf.reset(new Buffer(4096));
  // The verifier and the cache are new objects, so a log level chosen before this init has to be
  // given to them again.
  if (logLevel && apiLog) {
    docVerifier->enableLog(logLevel);
    cache->enableLog(logLevel);
  }
  // Static storage keeps these names valid after init returns, should the logger hold on to the
  // pointers.
  static char ident[] = "ProVer";
  static char nul[] = "NUL";
  Logger::init(ident, 0, logFile ? logFile : nul, nullptr);
  // With caFolder "/a" and no crlFolder the files are /a/caCertsList and /a/crlCache; with
  // neither, both are looked for in the current directory.
  std::string ca = caFolder ? std::string(caFolder) + "/" : "./";
  std::string crl = crlFolder ? std::string(crlFolder) + "/" : ca;
  copyPath(caCertsListName, ca + "caCertsList");
  copyPath(crlCacheName, crl + "crlCache");
  copyPath(systemCACertsListName, ORVO_SYSTEM_CA_LIST);
  // Nothing is read here. Clearing the flags makes the first function that needs a list load it
  // from the paths just set.
  loadedCACertList = 0;
  loadedCRLCache = 0;
  return 1;
}

unsigned char init(char* caFolder, char* logFile, unsigned char mode) { return init(caFolder, nullptr, logFile, mode); }

// crlMode serves twice: init takes it as the download mode, and the value 4 also turns the
// signers' CRL check off. The fourth argument is ignored. The setters must follow init, because
// init replaces the verifier they act on.
unsigned char init(char* caFolder, char* logFile, unsigned char level, unsigned char, unsigned char crlMode,
                   unsigned char tsCrlMode) {
  if (!init(caFolder, logFile, crlMode)) return 0;
  setCheckCRL(crlMode != 4);
  setCheckCRLTS(tsCrlMode != 4);
  setLogLevel(level);
  return 1;
}

// ---- options -----------------------------------------------------------------------

void setCheckCRL(bool on) {
  checkCRLPKCS7 = on ? 0xFF : 0;
  if (docVerifier) docVerifier->setCheckCRLPKCS7(checkCRLPKCS7);
}
void setCheckCRLMode(unsigned char mode) { setCheckCRL(mode != 4); }
void setCheckCRLTS(bool on) {
  checkCRLTS = on ? 0xFF : 0;
  if (docVerifier) docVerifier->setCheckCRLTS(checkCRLTS);
}
void setCheckCRLTSTMode(unsigned char mode) { setCheckCRLTS(mode != 4); }
void setCheckCACRL(bool on) {
  checkCACRL = on ? 0xFF : 0;
  if (docVerifier) docVerifier->setCheckCACRL(checkCACRL);
}
void setCheckCACertMode(unsigned char) {}
void setUseOCSP(bool on) {
  // No global copy is kept, so a call made before init is lost.
  if (docVerifier) docVerifier->setUseOCSP(on ? 0xFF : 0);
}
void forceBase64(bool on) {
  if (docVerifier) docVerifier->forceBase64(on ? 0xFF : 0);
}
void skipCertificateValidityCheck(bool skip) {
  // The global records "skip" while the verifier records "check", so the two values are opposite:
  // skip true stores 0xFF here and passes 0 on.
  skipCertificateCheck = skip ? 0xFF : 0;
  if (docVerifier) docVerifier->setCheckCertificateValidity(skip ? 0 : 0xFF);
}
void skipSigningCertificateAttrCheck(bool skip) {
  skipSigningCertificateCheck = skip ? 0xFF : 0;
  if (docVerifier) docVerifier->setCheckSigningCertificateAttr(skip ? 0 : 0xFF);
}
void skipAugust2010ConstraintCheck(bool skip) {
  skipAugust2010Check = skip ? 0xFF : 0;
  if (docVerifier) docVerifier->setCheckAugust2010Constraint(skip ? 0 : 0xFF);
}
void setErrorOnExpiredCRL(bool on) {
  errorOnExpiredCRL = on ? 0xFF : 0;
  if (docVerifier) docVerifier->setErrorOnExpiredCRL(errorOnExpiredCRL);
}
void setCheckJuly2011Constraint(unsigned char level) {
  checkJuly2011Constraint = level;
  if (docVerifier) docVerifier->setCheckJuly2011Constraint(level);
}
void skipJuly2011ConstraintCheck(bool skip) {
  // Passing false changes nothing; a level set earlier is not restored.
  if (skip) setCheckJuly2011Constraint(0);
}
void setCheckEncapsulatedSigs(unsigned char mode) {
  checkEncapsulatedSigs = mode;
  if (docVerifier) docVerifier->setCheckEncapSigs(mode);
}
void setTCPTimeout(int seconds) {
  CACache::setTimeout(seconds);
  serverTcpTimeout = seconds;
  ServerInterface::setTimeout(seconds);  // remote verification client
}
void setOCSPTimeout(int seconds) { OCSPChecker::setTimeout(seconds); }
void setTimeStampCheck(bool on) { CACache::setTimeStampCheck(on ? 0xFF : 0); }
void setHTTPProxy(char* host, int port, char* user, char* password) { HTTP::setProxy(host, port, user, password); }
void setSOCKSProxy(char* host, int port, char* user, char* password) {
  Transport::setSOCKSProxy(host, static_cast<unsigned short>(port), user, password);
}

void setNoSOCKS(char** networks) {
  for (char** e = networks; e && *e; ++e) {
    std::string entry = *e;
    size_t slash = entry.find('/');
    if (slash == std::string::npos) continue;  // no network without a mask
    std::string address = entry.substr(0, slash);
    size_t a = address.find_first_not_of(" \t");
    size_t b = address.find_last_not_of(" \t");
    // A blank address must be caught here, since substr with npos as its start would throw.
    address = a == std::string::npos ? "" : address.substr(a, b - a + 1);
    std::string mask = entry.substr(slash + 1);
    size_t m = mask.find_first_not_of(" \t");
    mask = m == std::string::npos ? "" : mask.substr(m);
    size_t end = mask.find_first_of(" \t");
    if (end != std::string::npos) mask.resize(end);
    Transport::setNoSOCKS(address.c_str(), mask.c_str());
  }
}

void setServer(char* name, int port) {
  if (!docVerifier) return;
  if (name) {
    docVerifier->setServerName(name);
    // Port 0 keeps whatever port the verifier already has.
    if (port) docVerifier->setServerPort(static_cast<unsigned short>(port));
    standAlone = 0;
  } else {
    docVerifier->setServerName(nullptr);
    standAlone = 0xFF;
  }
}

void setVerificationTime(char* utcTime) {
  if (!docVerifier) return;
  if (!utcTime) {
    docVerifier->setVerificationTime(nullptr);
    return;
  }
  // YYMMDDHHMM at least: other texts are not times, and the verification runs now.
  bool digits = strlen(utcTime) >= 10;
  // Only the first ten characters are checked, so "2401151230Z" passes and "2024-01-15" fails at
  // the dash. A text that is too short enters with digits false, so the loop never reads past its
  // end.
  for (int i = 0; digits && i < 10; ++i) digits = isdigit(static_cast<unsigned char>(utcTime[i])) != 0;
  X500Time t;
  if (digits) {
    t.setUTCValue(utcTime);
    docVerifier->setVerificationTime(&t);
  } else {
    docVerifier->setVerificationTime(nullptr);
    char line[4200];
    snprintf(line, sizeof line, "Data di verifica non valida: %s", utcTime);
    apiPrint(3, BAD_VERIFICATION_TIME, line);
  }
}

void setLogLevel(unsigned char level) {
  // 255 switches logging off but leaves logLevel as it was. init also asks for apiLog, so a later
  // init does not turn logging back on. Other values above 7 are lowered to 7.
  if (level == 255) {
    apiLog.reset();
    if (docVerifier) docVerifier->disableLog();
    if (cache) cache->disableLog();
    return;
  }
  logLevel = level > 7 ? 7 : level;
  if (!apiLog) apiLog.reset(new Logger());
  apiLog->setLevel(logLevel);
  if (docVerifier) docVerifier->enableLog(logLevel);
  if (cache) cache->enableLog(logLevel);
}

// ---- output ------------------------------------------------------------------------

void setOutput(char* path) {
  outputRefused = false;
  if (!path || !*path) {
    reportFilename[0] = '\0';
    return;
  }
  if (strlen(path) > outputfile::MAX_PATH) {
    reportFilename[0] = '\0';
    // The refusal needs its own flag because the empty name left here otherwise stands for
    // standard output in printOut.
    outputRefused = true;
    return;
  }
  copyPath(reportFilename, path);
}
void setXMLOutput(char* path) { setOutput(path); }
void setHTMLOutput(char* path) { setOutput(path); }
void setTDCOutput(char* path) { setOutput(path); }
void setFlatOutput(unsigned char on) { flat = on; }

// Returns 1 only when the report was written. outputRefused is tested before printing, so a report
// with a refused path is not sent to standard output instead. The second parameter is not used.
unsigned char printOut(XMLFile* report, unsigned char) {
  if (!report) return 0;
  std::string why;
  if (outputRefused) {
    why = "il percorso del report supera i " + std::to_string(outputfile::MAX_PATH) + " caratteri";
  } else if (report::print(report, flat, reportFilename)) {
    return 1;
  } else if (!reportFilename[0]) {
    // errno is read directly after the failed print, before another call can change it.
    why = std::string("standard output: ") + strerror(errno);
  } else {
    why = outputfile::lastErrorText();
  }
  // The report is lost (a folder, a socket, a link that cannot be replaced, a
  // folder that cannot be written at its name): the verifier's code and the
  // log say so, whatever the verdict was.
  if (docVerifier) docVerifier->setErrCode(OUTPUT_FILE);
  apiPrint(3, OUTPUT_FILE, outputfile::failureLine(why).c_str());
  return 0;
}

// ---- verification ------------------------------------------------------------------

unsigned char verifyDocuments(char* input, char* second, bool extract) {
  if (!docVerifier) return 0;
  if (!out) {
    out.reset(new XMLFile(buf.get()));
    docVerifier->setXMLOutput(out.get());
    report::RootOptions o = rootOptions();
    report::openRoot(out.get(), o);
    // The server is asked only when a report is opened. If it does not answer, the report with the
    // refusal is printed and closed at once, so the next call opens a new one and asks again.
    if (!standAlone && !docVerifier->askServerStatus()) {
      apiPrint(3, SERVER_UNREACHABLE, text(SERVER_UNREACHABLE));
      report::refuseCode(out.get(), SERVER_UNREACHABLE);
      printOut(out.get(), outputFormat);
      out.reset();
      docVerifier->setXMLOutput(nullptr);
      return 0;
    }
  }
  // Loading waits until here so that options set after init, such as the CRL checks, decide what
  // is read.
  loadLists();
  return docVerifier->verifyDocuments(input, second, extract);
}

unsigned char printResults() {
  if (standAlone && (downloadCRL == 1 || downloadCRL == 2) && store::isCRLCacheModified()) {
    // This happens even when no report is open. The modified flag is cleared whether or not the
    // save succeeds, unlike in updateCRLCache.
    if (!store::saveCRLCache(crlCacheName)) apiPrint(3, CRL_CACHE_SAVE, text(CRL_CACHE_SAVE));
    store::clearCRLCacheModified();
  }
  if (!out) return 0;
  unsigned char printed = printOut(out.get(), outputFormat);
  out.reset();
  if (docVerifier) docVerifier->setXMLOutput(nullptr);
  return printed;
}

unsigned char verifyDocument(char* input, char* second, bool extract) {
  // The verification's result is returned even if printing fails; that failure is seen through
  // getErrorCode. After an unreachable server the report is already closed, so it is not printed
  // twice.
  unsigned char r = verifyDocuments(input, second, extract);
  printResults();
  return r;
}

void deleteResults() {
  out.reset();
  if (docVerifier) docVerifier->setXMLOutput(nullptr);
}

unsigned long getErrorCode() { return docVerifier ? docVerifier->getErrCode() : NO_ERROR; }

// The caller owns the returned text and frees it with delete[]; it is null when the path would be
// too long.
char* getContentFile(char* folder, char* input) { return DocVerifier::getContentFile(folder, input); }

// ---- CA list and CRLs --------------------------------------------------------------

unsigned char trustedCA(unsigned char* der, unsigned long length) {
  if (!loadedCACertList) loadedCACertList = loadCAList() ? 0xFF : 0;
  return store::trustedCA(der, length) ? 1 : 0;
}

unsigned char importCACertsListPEM(char* pemFile) { return importPEM(pemFile); }
unsigned char importCACertsList(char* pemFile) { return importPEM(pemFile); }
unsigned char importCACertsCache(char* pemFile) { return importPEM(pemFile); }

// Verifies the status list's own signature before replacing the CA list with its contents. The
// given certificate is added first so that it can vouch for the signer. The verification uses the
// shared report and deleteResults then discards it, so a report still waiting to be printed must
// be finished before calling this.
unsigned char importCACertsListTSL(char* statusList, char* caCertFile) {
  if (!caCertFile || !docVerifier) return 0;
  addCACert(caCertFile);
  verifyDocuments(statusList, nullptr, false);
  deleteResults();
  // Only a list that was read as XML and whose signature verified is taken:
  // an unreadable or unknown file leaves the code of an earlier verification.
  bool verified = docVerifier->getLastInputKind() == DocVerifier::KIND_XML && getErrorCode() == NO_ERROR;
  if (!verified) {
    store::removeLastAddedCACert();
    return 0;
  }
  store::clean();
  loadedCACertList = store::initCACertListTSL(statusList) ? 0xFF : 0;
  if (!loadedCACertList) return 0;
  return saveImported();
}

void setSystemCAList(char* path) {
  copyPath(systemCACertsListName, path ? path : "");
  // The next use reloads both lists with the new path. Call it after init, which puts the built-in
  // path back.
  loadedCACertList = 0;
}

unsigned char saveCACertsList() {
  if (!loadedCACertList) loadedCACertList = loadCAList() ? 0xFF : 0;
  return store::saveCACertList(caCertsListName) ? 1 : 0;
}

int getCACertsCount() {
  if (!loadedCACertList) loadedCACertList = loadCAList() ? 0xFF : 0;
  return cache ? CACache::getCACertListMax() : 0;
}

const char* getCACertsSubject(int index) {
  // getCACertsCount loads the list when needed, so a valid index runs from 0 to that count less
  // one, even on the first call.
  if (!cache || index < 0 || index >= getCACertsCount()) return nullptr;
  return cache->_getCASubject(index);
}

int getCACertsCertCount(int index) {
  if (!cache || index < 0 || index >= getCACertsCount()) return 0;
  return cache->getCACertCount(index);
}

// Additions change the list in memory through addGuard, which does not save it; saveCACertsList
// writes it to the user's file.
unsigned char addCACertsPEM(char* pemFile) { return addGuard(store::addCACertListPEM, pemFile); }
unsigned char addCACertsTSL(char* statusList) { return addGuard(store::addCACertListTSL, statusList); }
unsigned char addCACert(char* certFile) { return addGuard(store::addCACert, certFile); }

unsigned char updateCRLCache() {
  if (!standAlone) return 1;
  loadLists();
  if (!store::updateCRLCache()) {
    apiPrint(3, CRL_CACHE_UPDATE, text(CRL_CACHE_UPDATE));
    return 0;
  }
  // An update that changed nothing is a success and leaves the file alone. When saving fails the
  // modified flag stays set, so a later call can try the save again.
  if (!store::isCRLCacheModified()) return 1;
  if (store::saveCRLCache(crlCacheName)) {
    store::clearCRLCacheModified();
    return 1;
  }
  apiPrint(3, CRL_CACHE_SAVE, text(CRL_CACHE_SAVE));
  return 0;
}

// ---- version -----------------------------------------------------------------------

const char* getVersion() { return VERSION; }

// Returns printf's result, the number of characters written: 24 for version 3.3.15, or a negative
// value on an output error.
int printVersion() { return printf("\n\tproVer Release %s\n", VERSION); }
