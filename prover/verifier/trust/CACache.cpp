// The CA list half of CACache: construction, logging, the table and its file,
// imports from certificate files, PEM bundles and trust-service status lists,
// the lookups by name and key identifier, and the trusted-CA test.
#include "CACache.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "AuthorityKeyIdentifier.h"
#include "Base64.h"
#include "Buffer.h"
#include "CryptoDevice.h"
#include "Extension.h"
#include "FileRead.h"
#include "GeneralName.h"
#include "HTTP.h"
#include "KeyInfo.h"
#include "Logger.h"
#include "Name.h"
#include "OutputFile.h"
#include "ResultCodes.h"
#include "SecureBuffer.h"
#include "TrustTables.h"
#include "XMLFile.h"

namespace trust {

namespace {

// The DN key table: rows 16 to 24 repeat earlier OIDs and are never chosen.
const char* const DN_OIDS[] = {
    "2.5.4.6",  "2.5.4.10", "2.5.4.11",  "2.5.4.8",  "2.5.4.7",  "2.5.4.3",  "2.5.4.5",
    "0.9.2342.19200300.100.1.25", "2.5.4.4", "2.5.4.42", "2.5.4.12", "2.5.4.46", "2.5.4.65",
    "1.2.840.113549.1.9.1", "2.5.4.13", "2.5.4.8", "2.5.4.5", "0.9.2342.19200300.100.1.25",
    "2.5.4.4", "2.5.4.42", "2.5.4.46", "2.5.4.65", "1.2.840.113549.1.9.1", "2.5.4.13"};
const char* const DN_KEYS[] = {"C",     "O",        "OU",           "PROV",       "L",      "CN",
                               "SER",   "DOM",      "SUR",          "GIVEN",      "TITLE",  "DNQUALIF",
                               "PSEUD", "EMAIL",    "DESCR",        "ST",         "SERIALNUMBER",
                               "DC",    "SN",       "GIVENNAME",    "DNQUALIFIER", "PSEUDONYM",
                               "EMAILADDRESS", "DESCRIPTION"};
// Has to equal the length of both arrays, since getPrintableShortString receives them as bare
// pointers.
const int DN_ROWS = 24;

}  // namespace

// Formats into a fixed buffer, so a message longer than 4199 characters is cut. The finished line
// goes to print behind "%s"; a percent sign inside a subject or path is then not read as a format
// a second time. A null logger, the state before enableLog and after disableLog, drops the
// message.
void logTo(Logger* logger, int level, unsigned int number, const char* format, va_list args) {
  if (!logger) return;
  char line[4200];
  vsnprintf(line, sizeof line, format, args);
  logger->print(level, number, "%s", line);
}

Tables::Tables() { reset(); }

// Replaces the mutexes and slot semaphores as well as emptying the tables, so no other thread may
// hold or wait on one of them while this runs.
void Tables::reset() {
  ca.clear();
  crl.clear();
  crl.reserve(512);  // never reallocated: the report refers to slot dates
  for (auto& s : slotLock) s.reset(new Semaphore(0, 1));
  certMutex.reset(new Mutex());
  crlMutex.reset(new Mutex());
  certFileMutex.reset(new Mutex());
  crlFileMutex.reset(new Mutex());
  crlModified = 0;
}

bool keyUsage(const Certificate* c, unsigned char* first) {
  const ExtensionList* l = c && c->_getCertInfo() ? c->_getCertInfo()->_getExtensions() : nullptr;
  const Extension* e = l ? l->_findExtension("2.5.29.15") : nullptr;
  if (!e || !e->_getExtnValue()) return false;
  Buffer b;
  b.fromByteArray(e->_getExtnValue(), e->getVlen());
  unsigned char* bits = nullptr;
  unsigned int n = 0;
  unsigned char unused = 0;
  if (!b.readASN1BitString(&bits, &n, &unused)) return false;
  *first = n ? bits[0] : 0;
  delete[] bits;
  return true;
}

// One instance for the whole process, built on the first call; this is what makes the lists common
// to all CACache objects.
Tables& tables() {
  static Tables t;
  return t;
}

// The result is allocated even for a null name, which gives an empty string, so callers can hand
// it to takeText without a null test.
char* shortText(const Name* name) {
  if (!name) {
    char* e = new char[1];
    e[0] = 0;
    return e;
  }
  return name->getPrintableShortString(DN_OIDS, DN_KEYS, DN_ROWS);
}

// Converts two digits at a time: "0A1F" becomes the bytes 0A 1F, while "00A1" is refused at the
// end for its leading zero byte. On false, out may already hold the bytes converted before the bad
// digit, so its content counts only after true.
bool serialBytes(const char* hex, std::string* out) {
  out->clear();
  if (!hex) return false;
  size_t n = strlen(hex);
  if (n == 1 && hex[0] == '0') return true;  // zero: no magnitude bytes
  if (n == 0 || n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      char c = hex[k];
      // Lower-case digits fall through to -1 and are refused.
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<char>(v));
  }
  return out->empty() || (*out)[0] != 0;  // BN_bn2hex never leads with a zero byte
}

}  // namespace trust

using namespace trust;
using namespace resultcodes;

namespace {

// The first URI general name of the subject, else the issuer alternative name, unescaped.
bool certificateURI(const Certificate* c, std::string* uri) {
  // The order matters: the issuer alternative name is consulted only when the subject alternative
  // name is missing or yields no URI.
  for (const char* oid : {"2.5.29.17", "2.5.29.18"}) {
    std::unique_ptr<GeneralNameList> names = certExtension<GeneralNameList>(c, oid);
    for (int i = 0; names && i < names->getCount(); ++i) {
      char* u = CACache::getURI(names->_getGeneralName(i));
      if (u) {
        *uri = takeText(u);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// ---- construction ------------------------------------------------------------------

CACache::CACache(CryptoDevice* d) : CACache(d, nullptr) {}

// The device and its lock are borrowed and have to outlive this object; the work buffer is owned.
// A null lock means that uses of the device are not serialised here.
CACache::CACache(CryptoDevice* d, Semaphore* lock) : device(d), deviceLock(lock), work(new SecureBuffer(d, 4096)) {}

// Defined here and not in the header because Logger and SecureBuffer are only declared there, and
// unique_ptr needs the complete types to delete them.
CACache::~CACache() = default;

void CACache::init() { tables().reset(); }

// Empties the tables but keeps the locks, unlike init, so it can run while other threads use them.
// The inner block releases the CA lock before the CRL lock is taken; the two are not held
// together.
void CACache::clean() {
  Tables& t = tables();
  {
    Hold h(t.certMutex.get());
    t.ca.clear();
  }
  Hold h(t.crlMutex.get());
  t.crl.clear();
}

// A second call keeps the existing logger and changes just its level.
void CACache::enableLog(unsigned char level) {
  if (!logger) logger.reset(new Logger());
  logger->setLevel(level);
}

void CACache::disableLog() { logger.reset(); }

// Drops whatever the buffer held, including a list encoded by wrapCACertList and not yet written
// out.
void CACache::resetBuffer() { work.reset(new SecureBuffer(device, 4096)); }

void CACache::log(int level, unsigned int number, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  trust::logTo(logger.get(), level, number, format, ap);
  va_end(ap);
}

void CACache::logCACount(int level) {
  log(level, 4677, "Certificati di CA presenti nella lista: %d", static_cast<int>(tables().ca.size()));
}

bool CACache::listTaken(bool replace) {
  log(7, replace ? 4681 : 4695, "%s", logText(replace ? 4681 : 4695));
  logCACount(6);
  return true;
}

void CACache::logCode(unsigned long code) {
  const char* t = text(code);
  log(3, static_cast<unsigned int>(code), "%s", t ? t : "");
}

// The device lock covers the signature check alone, so callers must not already hold it. Missing
// certificate data or a missing public key counts as a failed check.
bool CACache::checkSignature(Certificate* certificate, const Certificate* issuer) {
  if (!certificate || !issuer || !issuer->_getCertInfo()) return false;
  const KeyInfo* key = issuer->_getCertInfo()->_getSubjectPubKey();
  if (!key) return false;
  if (deviceLock) deviceLock->wait();
  bool ok = certificate->checkSignature(device, key) != 0;
  if (deviceLock) deviceLock->post();
  return ok;
}

// ---- adding ------------------------------------------------------------------------

bool CACache::addCACert(const Certificate* certificate) {
  // Finds the entry the certificate belongs to, by subject text and URI, or creates one, then
  // appends the certificate. Duplicates are not looked for here: the same certificate added twice
  // takes two places in its entry.
  if (!certificate || !certificate->_getCertInfo()) return false;
  Tables& t = tables();
  std::string subject = takeText(shortText(certificate->_getCertInfo()->_getSubject()));
  std::string uri;
  bool hasURI = certificateURI(certificate, &uri);
  int found = -1;
  for (size_t i = 0; i < t.ca.size() && found < 0; ++i) {
    const CAEntry& e = t.ca[i];
    if (strcasecmp(e.subject.c_str(), subject.c_str()) != 0) continue;
    // A certificate with a URI joins only an entry with the same URI, ignoring case. One without a
    // URI joins the first entry of its subject, whether or not that entry has a URI. Two
    // certificates of one subject with different URIs therefore end up in two entries.
    if (hasURI && (!e.hasURI || strcasecmp(e.uri.c_str(), uri.c_str()) != 0)) continue;
    found = static_cast<int>(i);
  }
  lastAddedNewEntry = false;
  if (found < 0) {
    // Applies to new entries only; with 512 entries present, certificates can still join an
    // existing one.
    if (t.ca.size() >= static_cast<size_t>(MAX_CA)) return false;
    CAEntry e;
    e.uri = uri;
    e.hasURI = hasURI;
    e.subject = subject;
    e.certs.reset(new CertList());
    t.ca.push_back(std::move(e));
    found = static_cast<int>(t.ca.size()) - 1;
    lastAddedNewEntry = true;
    log(5, 4675, "%s", subject.c_str());
  }
  // A newly created entry holds no certificates and passes this test, so a refusal here never
  // leaves an empty entry behind.
  if (t.ca[static_cast<size_t>(found)].certs->getCount() >= MAX_CA_CERTS) {
    // The entry is full: the caller refuses the certificate (5195).
    log(3, 4675, "%s", subject.c_str());
    return false;
  }
  t.ca[static_cast<size_t>(found)].certs->addCertificate(certificate);
  // Remembered so that removeLastAddedCACert can undo this addition.
  lastAddedEntry = found;
  lastAddedCert = t.ca[static_cast<size_t>(found)].certs->getCount() - 1;
  return true;
}

void CACache::removeLastAddedCACert() {
  Tables& t = tables();
  Hold h(t.certMutex.get());
  if (lastAddedEntry < 0 || static_cast<size_t>(lastAddedEntry) >= t.ca.size()) return;
  CAEntry& e = t.ca[static_cast<size_t>(lastAddedEntry)];
  // The entry is dropped whole only if the addition created it and it is still the last one;
  // popping any other position would remove a different CA or shift the indexes.
  if (lastAddedNewEntry && static_cast<size_t>(lastAddedEntry) == t.ca.size() - 1) {
    t.ca.pop_back();
  } else if (lastAddedCert >= 0 && lastAddedCert < e.certs->getCount()) {
    // The certificate is taken out by building a new list from the others, which keeps their
    // order.
    std::unique_ptr<CertList> kept(new CertList());
    for (int i = 0; i < e.certs->getCount(); ++i)
      if (i != lastAddedCert) kept->addCertificate(e.certs->_getCertificate(i));
    e.certs = std::move(kept);
  }
  // Makes a second call do nothing.
  lastAddedEntry = lastAddedCert = -1;
}

bool CACache::addCACert(const char* path) {
  log(7, 4723, "%s", logText(4723));
  // Cleared before the import, so that after a failed one removeLastAddedCACert finds nothing to
  // take back.
  lastAddedEntry = -1;
  std::unique_ptr<Certificate> c(new Certificate());
  bool read = path && work->fromFile(path);
  // The file is tried as DER first and then as PEM. The second attempt starts with a new
  // Certificate, so nothing from the failed decoding carries over.
  if (read && !c->unwrapASN1(static_cast<Buffer*>(work.get()))) {
    c.reset(new Certificate());
    read = work->fromPEMFile(path, nullptr) && c->unwrapASN1(static_cast<Buffer*>(work.get()));
  }
  if (read) {
    if (!c->isBEREncoded()) logCode(5222);
    Tables& t = tables();
    // Taken after the file has been read and decoded, and needed by the addCACert overload called
    // below, which does not lock for itself.
    Hold h(t.certMutex.get());
    if (addCACert(c.get())) {
      log(7, 4695, "%s", logText(4695));
      logCACount(5);
      return true;
    }
  }
  logCode(CA_LIST_ADD);
  return false;
}

// Common body of the two PEM imports. The file is opened before the list is cleared, so a path
// that cannot be opened leaves the list as it was. Reading stops at the first certificate that
// does not decode or is refused; those added before it stay in the table.
bool CACache::addPEM(const char* path, bool replace) {
  int fd = path ? fileread::openRegular(path) : -1;
  if (fd < 0) {
    logCode(replace ? 5192ul : 5195ul);
    return false;
  }
  log(7, replace ? 4678 : 4723, "%s", logText(replace ? 4678 : 4723));
  Tables& t = tables();
  Hold h(t.certMutex.get());
  if (replace) t.ca.clear();
  bool ok = true;
  // The descriptor keeps its position between calls, so each pass takes the next certificate from
  // the bundle into the work buffer.
  while (work->fromPEMFiles(fd, nullptr)) {
    Certificate c;
    if (!c.unwrapASN1(static_cast<Buffer*>(work.get()))) {
      ok = false;
      break;
    }
    if (!c.isBEREncoded()) logCode(5222);
    if (!addCACert(&c)) {
      ok = false;
      break;
    }
  }
  close(fd);
  if (!ok) {
    logCode(CA_LIST_ADD);
    if (replace) logCode(5192);
    return false;
  }
  return listTaken(replace);
}

bool CACache::addCACertListPEM(const char* path) { return addPEM(path, false); }
bool CACache::initCACertListPEM(const char* path) { return addPEM(path, true); }

// The XML is loaded through the work buffer before the table is locked or cleared, so an
// unreadable file changes nothing. The caller's lock covers manageTSL, which adds through the
// overload that does not lock.
bool CACache::addTSL(const char* path, bool replace) {
  XMLFile xml(work.get());
  if (!path || !xml.fromFile(path)) {
    logCode(replace ? 5192ul : 5195ul);
    return false;
  }
  log(7, replace ? 4678 : 4723, "%s", logText(replace ? 4678 : 4723));
  Tables& t = tables();
  Hold h(t.certMutex.get());
  if (replace) t.ca.clear();
  if (!manageTSL(&xml)) {
    logCode(replace ? 5192ul : 5195ul);
    return false;
  }
  return listTaken(replace);
}

bool CACache::addCACertListTSL(const char* path) { return addTSL(path, false); }
bool CACache::initCACertListTSL(const char* path) { return addTSL(path, true); }

// Walks providers, then the services of each, and adds one certificate per service. The bookmarks
// nest: each setBookmark is matched by a goBookmark that returns to the service or provider, from
// where the next sibling is sought. A missing element, an undecodable certificate or a refused one
// ends the walk with false.
bool CACache::manageTSL(XMLFile* x) {
  if (!x->findTag("TrustServiceProviderList") || !x->findSubTag("TrustServiceProvider")) return false;
  for (bool provider = true; provider; provider = x->findSiblingTag("TrustServiceProvider")) {
    x->setBookmark();  // the provider
    if (!x->findSubTag("TSPServices") || !x->findSubTag("TSPService")) return false;
    for (bool service = true; service; service = x->findSiblingTag("TSPService")) {
      x->setBookmark();  // the service
      if (!x->findSubTag("ServiceInformation") || !x->findSubTag("ServiceDigitalIdentity")) return false;
      char* text = x->getTagValue("X509Certificate");
      if (!text) return false;
      unsigned int n = 0;
      unsigned char* der = Base64::decode(text, &n);
      XMLFile::freeTagValue(text);
      Certificate c;
      // A separate buffer, because the XML file being walked was given the work buffer.
      Buffer b;
      if (der) b.fromByteArray(der, n);
      delete[] der;
      if (!der || !c.unwrapASN1(&b)) return false;
      if (!c.isBEREncoded()) logCode(5222);
      if (!addCACert(&c)) return false;
      x->goBookmark();
    }
    x->goBookmark();
  }
  return true;
}

// ---- the file ----------------------------------------------------------------------

void CACache::wrapCACertList() {
  // Encodes the table as a SET of SEQUENCEs, each holding the URI or NULL, the subject and the
  // certificates. Lengths precede contents in DER, so a first pass measures and a second writes.
  // The table must not change between the passes; saveTable holds its lock for that.
  Tables& t = tables();
  Buffer* b = work.get();
  b->rewind();
  std::vector<unsigned int> lengths;
  unsigned int total = 0;
  for (const CAEntry& e : t.ca) {
    unsigned int n = (e.hasURI ? b->lenASN1(e.uri.c_str()) : b->lenNULL()) + b->lenASN1(e.subject.c_str()) +
                     e.certs->getWrapLength(b);
    lengths.push_back(n);
    // The total counts each entry with its header: 300 bytes of content add 304 in DER.
    total += b->lenASN1Sequence(n);
  }
  b->enlarge(b->lenASN1Set(total));
  b->writeASN1Set(total);
  for (size_t i = 0; i < t.ca.size(); ++i) {
    const CAEntry& e = t.ca[i];
    b->writeASN1Sequence(lengths[i]);
    if (e.hasURI)
      b->writeASN1(e.uri.c_str());
    else
      b->writeNULL();
    b->writeASN1(e.subject.c_str());
    e.certs->wrapASN1(b);
  }
}

namespace {
// Whether the SEQUENCE OF certificates at the read position holds at most
// MAX_CA_CERTS of them, told from their headers before any is decoded; the
// read position is left where it was.
bool fewCertificates(Buffer* b) {
  // Steps from header to header without decoding the contents. With a limit of 32, the 33rd
  // certificate stops the loop before its header is read. A malformed header, or a length that
  // runs past the outer sequence, also gives false.
  unsigned int start = b->getReadPos(), outer = 0;
  bool few = b->readASN1Sequence(&outer);
  unsigned int end = b->getReadPos() + outer;
  int count = 0;
  while (few && b->getReadPos() < end) {
    unsigned int n = 0;
    if (++count > CACache::MAX_CA_CERTS || !b->readASN1Sequence(&n) || b->getReadPos() + n > end) {
      few = false;
      break;
    }
    b->setReadPos(b->getReadPos() + n);
  }
  b->setReadPos(start);
  return few;
}
}  // namespace

bool CACache::unwrapCACertList() {
  // Reads what wrapCACertList writes. Entries are collected in a local vector and moved into the
  // table at the end, so a failure on the way leaves the table as it was. The caller holds the CA
  // list lock.
  Buffer* b = work.get();
  unsigned int setLen = 0;
  if (!b->readASN1Set(&setLen)) return false;
  unsigned int end = b->getReadPos() + setLen;
  // The second test catches unsigned wrap-around: at read position 6 a length of 0xFFFFFFFF gives
  // an end of 5, which would pass the first test.
  if (end > b->getWritePos() || end < setLen) return false;
  std::vector<CAEntry> read;
  while (b->getReadPos() < end && read.size() < static_cast<size_t>(MAX_CA)) {
    unsigned int n = 0;
    if (!b->readASN1Sequence(&n) || b->getReadPos() + n > end) return false;
    CAEntry e;
    unsigned char tag = 0;
    unsigned int len = 0;
    if (!b->peekASN1Header(&tag, &len)) return false;
    // NULL in the place of the URI marks an entry without one, which stays distinct from an entry
    // with an empty URI.
    if (tag == 0x05) {
      if (!b->readNULL()) return false;
    } else {
      char* uri = nullptr;
      if (!b->readASN1(&uri) || !uri) return false;
      e.uri = takeText(uri);
      e.hasURI = true;
    }
    char* subject = nullptr;
    if (!b->readASN1(&subject) || !subject) return false;
    e.subject = takeText(subject);
    e.certs.reset(new CertList());
    if (!fewCertificates(b)) {
      // An entry fuller than any CA needs: the list file is not taken.
      log(3, 4675, "%s", e.subject.c_str());
      logCode(5192);
      return false;
    }
    if (!e.certs->unwrapASN1(b)) return false;
    read.push_back(std::move(e));
  }
  tables().ca = std::move(read);
  return true;
}

bool CACache::loadCACertList(const char* path) {
  log(6, 4643, "%s", logText(4643));
  // The file is only ever replaced whole (renamed over), so no read lock is needed.
  if (!path || access(path, F_OK) != 0 || !work->fromFile(path)) {
    logCode(5150);
    return false;
  }
  Tables& t = tables();
  Hold h(t.certMutex.get());
  unwrapCACertList();
  log(6, 4654, "%s", logText(4654));
  logCACount(6);
  return true;
}

namespace {
// The DER bytes serve as the identity of a certificate when lists are merged. The string is built
// with its length, so zero bytes inside are compared too.
std::string encoding(const Certificate* c) {
  Buffer b;
  c->wrapASN1(&b);
  unsigned char* bytes = nullptr;
  unsigned int n = 0;
  b.toByteArray(&bytes, &n);
  std::string out(reinterpret_cast<const char*>(bytes), n);
  delete[] bytes;
  return out;
}
}  // namespace

bool CACache::mergeCACertList(const char* path) {
  if (!path || access(path, F_OK) != 0 || !work->fromFile(path)) {
    logCode(5150);
    return false;
  }
  Tables& t = tables();
  Hold h(t.certMutex.get());
  // unwrapCACertList stores its result in the shared table, so the current list is set aside, the
  // second file is decoded in its place, and the two are then swapped back. The lock is held
  // throughout, which keeps the interim table from other holders of it. If decoding fails, the
  // table is still empty at that point and nothing is merged.
  std::vector<CAEntry> held = std::move(t.ca);
  t.ca.clear();
  unwrapCACertList();
  std::vector<CAEntry> other = std::move(t.ca);
  t.ca = std::move(held);
  std::vector<std::string> present;
  for (const CAEntry& e : t.ca)
    for (int i = 0; i < e.certs->getCount(); ++i) present.push_back(encoding(e.certs->_getCertificate(i)));
  for (const CAEntry& e : other)
    for (int i = 0; i < e.certs->getCount(); ++i) {
      const Certificate* c = e.certs->_getCertificate(i);
      std::string der = encoding(c);
      bool known = false;
      for (const std::string& p : present) known = known || p == der;
      // A certificate that addCACert refuses, for instance because its entry is full, is passed
      // over and the merge goes on with the next.
      if (known || !addCACert(c)) continue;
      // Recorded so that a certificate repeated within the second file is added once.
      present.push_back(std::move(der));
    }
  logCACount(6);
  return true;
}

// The table lock is held just while wrap encodes into the work buffer and is released before the
// file is written, so slow disk access does not block users of the table. The file lock then lets
// one writer at a time through.
bool CACache::saveTable(const char* path, void (CACache::*wrap)(), Mutex* tableMutex, Mutex* fileMutex,
                        unsigned long failCode, unsigned int beginLog, unsigned int endLog) {
  log(7, beginLog, "%s", logText(beginLog));
  {
    Hold h(tableMutex);
    (this->*wrap)();
  }
  Hold h(fileMutex);
  unsigned char* bytes = nullptr;
  unsigned int n = 0;
  work->toByteArray(&bytes, &n);
  bool ok = outputfile::write(path, bytes, n) == outputfile::OK;
  delete[] bytes;
  if (!ok) {
    logCode(failCode);
    return false;
  }
  log(7, endLog, "%s", logText(endLog));
  return true;
}

bool CACache::saveCACertList(const char* path) {
  Tables& t = tables();
  return saveTable(path, &CACache::wrapCACertList, t.certMutex.get(), t.certFileMutex.get(), 5153, 4688, 4689);
}

// ---- lookups -----------------------------------------------------------------------

int CACache::getCACertListMax() { return static_cast<int>(tables().ca.size()); }

// Returns the lowest matching index, or -1. Entries that share a subject but differ in URI can
// follow it, and this call does not report them.
int CACache::getCACerts(const Name* name) const {
  std::string s = takeText(shortText(name));
  const Tables& t = tables();
  for (size_t i = 0; i < t.ca.size(); ++i)
    if (strcasecmp(t.ca[i].subject.c_str(), s.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// The pointer refers to the certificate inside the table and is good only as long as its entry is
// not changed or removed; getCACert gives a clone that the caller owns. Indexes out of range give
// null.
const Certificate* CACache::_getCACert(int index, int certIndex) const {
  const Tables& t = tables();
  if (index < 0 || static_cast<size_t>(index) >= t.ca.size()) return nullptr;
  const CertList* l = t.ca[static_cast<size_t>(index)].certs.get();
  if (certIndex < 0 || certIndex >= l->getCount()) return nullptr;
  return l->_getCertificate(certIndex);
}

Certificate* CACache::getCACert(int index, int certIndex) const {
  const Certificate* c = _getCACert(index, certIndex);
  return c ? c->clone() : nullptr;
}

int CACache::getCACertCount(int index) const {
  const Tables& t = tables();
  if (index < 0 || static_cast<size_t>(index) >= t.ca.size()) return 0;
  return t.ca[static_cast<size_t>(index)].certs->getCount();
}

// Points into the entry's own string, so it must not be kept across a change to the list.
const char* CACache::_getCASubject(int index) const {
  const Tables& t = tables();
  return index >= 0 && static_cast<size_t>(index) < t.ca.size() ? t.ca[static_cast<size_t>(index)].subject.c_str()
                                                                 : nullptr;
}

const char* CACache::_getCAURI(int index) const {
  const Tables& t = tables();
  if (index < 0 || static_cast<size_t>(index) >= t.ca.size() || !t.ca[static_cast<size_t>(index)].hasURI)
    return nullptr;
  return t.ca[static_cast<size_t>(index)].uri.c_str();
}

// Matches a CA certificate against an authority key identifier in two ways: by issuer and serial
// number together, or else by key identifier. Either is enough, and a mismatch in the first still
// lets the second decide.
bool CACache::checkKeyId(const AuthorityKeyIdentifier* aki, const Certificate* ca) const {
  if (!aki || !ca || !ca->_getCertInfo()) return false;
  BigInteger serial = aki->getAuthorityCertSerialNumber();
  // A zero serial is treated as absent. Serial numbers are unique only within one issuer, so an
  // equal serial counts only when a directory name also equals the issuer of the CA certificate,
  // not its subject.
  if (!serial.isZero() && BigInteger::cmp(serial, ca->_getCertInfo()->_getSerial()) == 0) {
    std::unique_ptr<GeneralNameList> names(aki->getAuthorityCertIssuer());
    std::string caIssuer = takeText(shortText(ca->_getCertInfo()->_getIssuer()));
    for (int i = 0; names && i < names->getCount(); ++i) {
      const GeneralName* g = names->_getGeneralName(i);
      if (g->getChoice() != 0xA4 || !g->_getDirectoryName()) continue;
      if (takeText(shortText(g->_getDirectoryName())) == caIssuer) return true;
    }
  }
  const ExtensionList* l = ca->_getCertInfo()->_getExtensions();
  const Extension* e = l ? l->_findExtension("2.5.29.14") : nullptr;
  if (!e || !e->_getExtnValue() || !aki->_getKeyIdentifier()) return false;
  Buffer b;
  b.fromByteArray(e->_getExtnValue(), e->getVlen());
  unsigned char* id = nullptr;
  unsigned int n = 0;
  if (!b.readASN1(&id, &n)) return false;
  // Lengths are compared first, which keeps memcmp within both identifiers.
  bool same = n == aki->getKeyLength() && memcmp(id, aki->_getKeyIdentifier(), n) == 0;
  delete[] id;
  return same;
}

// Gives the position within entry index of the first certificate that matches, or -1, also when
// the index is out of range. An identifier with a key identifier or a serial decides alone,
// without a signature check; otherwise each key of the entry is tried on the signature.
int CACache::getCAIndex(const Certificate* certificate, int index, const AuthorityKeyIdentifier* aki) {
  int n = getCACertCount(index);
  for (int i = 0; i < n; ++i) {
    const Certificate* ca = _getCACert(index, i);
    if (aki && (aki->_getKeyIdentifier() || !aki->getAuthorityCertSerialNumber().isZero())) {
      if (checkKeyId(aki, ca)) return i;
    } else {
      // checkSignature takes a certificate it may change, while the caller's is const, so each
      // attempt works on a clone.
      std::unique_ptr<Certificate> copy(certificate->clone());
      if (checkSignature(copy.get(), ca)) return i;
    }
  }
  return -1;
}

int CACache::getCAIndex(CertificateList* crl, int index, const AuthorityKeyIdentifier* aki) {
  int n = getCACertCount(index);
  for (int i = 0; i < n; ++i) {
    const Certificate* ca = _getCACert(index, i);
    if (aki && (aki->_getKeyIdentifier() || !aki->getAuthorityCertSerialNumber().isZero())) {
      // Same choice as in the certificate overload, but the device lock is handled here because
      // the checkSignature helper accepts certificates only. The CRL is checked directly, without
      // a clone, and a CA certificate without a public key is skipped.
      if (checkKeyId(aki, ca)) return i;
    } else if (ca->_getCertInfo() && ca->_getCertInfo()->_getSubjectPubKey()) {
      if (deviceLock) deviceLock->wait();
      bool ok = crl->checkSignature(device, ca->_getCertInfo()->_getSubjectPubKey()) != 0;
      if (deviceLock) deviceLock->post();
      if (ok) return i;
    }
  }
  return -1;
}

bool CACache::trustedCA(const unsigned char* der, unsigned long length) {
  // The buffer takes an unsigned int length; without the upper bound a 64-bit length such as
  // 0x100000005 would be cut to 5.
  if (!der || length == 0 || length > 0xFFFFFFFFul) return false;
  work->fromByteArray(der, static_cast<unsigned int>(length));
  Certificate c;
  if (!c.unwrapASN1AndDigest(static_cast<Buffer*>(work.get())) || !c._getCertInfo()) return false;
  std::string issuer = takeText(shortText(c._getCertInfo()->_getIssuer()));
  const Tables& t = tables();
  // The search goes on after an entry whose keys do not fit, since several entries can share a
  // subject and differ in URI. A self-signed CA certificate in the list passes as well: its issuer
  // is its own subject and its own key verifies it.
  for (size_t i = 0; i < t.ca.size(); ++i) {
    if (strcasecmp(t.ca[i].subject.c_str(), issuer.c_str()) != 0) continue;
    // The issuer's name alone proves nothing: one of its certificates must have signed it.
    for (int k = 0; k < t.ca[i].certs->getCount(); ++k)
      if (checkSignature(&c, t.ca[i].certs->_getCertificate(k))) return true;
  }
  return false;
}
