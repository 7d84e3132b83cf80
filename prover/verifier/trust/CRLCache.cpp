// The CRL half of CACache: the download modes, retrieval over HTTP and LDAP,
// the signature check of a CRL against the CA list, the serial index and
// search, the whole-cache update and the crlCache file.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "AuthorityKeyIdentifier.h"
#include "CACache.h"
#include "CryptoDevice.h"
#include "DistributionPoint.h"
#include "GeneralName.h"
#include "HTTP.h"
#include "KeyInfo.h"
#include "LDAPAttributes.h"
#include "LDAPFilter.h"
#include "LDAPMessage.h"
#include "LDAPOperations.h"
#include "LDAPSession.h"
#include "Logger.h"
#include "Name.h"
#include "OutputFile.h"
#include "ResultCodes.h"
#include "SecureBuffer.h"
#include "TrustTables.h"

using namespace trust;
using namespace resultcodes;

namespace {

// Compared directly with X500Time::getClockValue in the due checks, so both must count in the same
// unit.
long now() { return SystemClock::getTime(); }

// ---- a minimal DER walker for the serial index ----
struct Walker {
  // The bytes are borrowed and must outlive the walker. at is the offset of the next unread byte
  // and never passes n, which the length checks below depend on.
  const unsigned char* p;
  size_t n;
  size_t at = 0;
  // Reads a header; false on a malformed or overlong one.
  bool header(unsigned char* tag, size_t* len) {
    // A tag byte and a first length byte are needed. After a failure at may already have moved, so
    // a caller that gets false has to give up the walk.
    if (at + 2 > n) return false;
    *tag = p[at++];
    unsigned char first = p[at++];
    if (first < 0x80) {
      *len = first;
    } else {
      // Long form: the low seven bits say how many length bytes follow, so 82 01 00 gives k = 2
      // and v = 256. A count of zero is the indefinite form, which DER does not allow, and more
      // than four bytes is refused.
      unsigned k = first & 0x7F;
      if (k == 0 || k > 4 || at + k > n) return false;
      size_t v = 0;
      for (unsigned i = 0; i < k; ++i) v = v << 8 | p[at++];
      *len = v;
    }
    // Compared with the bytes left rather than by adding to at, so a huge length cannot wrap
    // around and pass.
    return *len <= n - at;
  }
  // Leaves at where it is, so an optional field can be recognised by its tag before anything is
  // consumed.
  bool peek(unsigned char* tag) const {
    if (at >= n) return false;
    *tag = p[at];
    return true;
  }
  // Steps over a whole element with its contents, without looking inside it.
  bool skip() {
    unsigned char t;
    size_t l;
    if (!header(&t, &l)) return false;
    at += l;
    return true;
  }
};

}  // namespace

namespace trust {

// Encodes the CRL's content and walks the bytes, noting each serial with the position of its
// entry, so that lookupSerial can search by halves and then fetch the entry by number. It must run
// whenever slot.crl changes, or the positions would refer to the old list. A slot without a CRL
// ends with an empty index.
void indexCRL(CRLSlotData& slot) {
  slot.index.clear();
  slot.unindexed.clear();
  if (!slot.crl) return;
  Buffer b(4096);
  b.enlarge(slot.crl->getWrapLength(&b));
  slot.crl->wrapASN1(&b);
  unsigned char* bytes = nullptr;
  unsigned int n = 0;
  b.toByteArray(&bytes, &n);
  Walker w{bytes, n};
  unsigned char tag;
  size_t len;
  // Reading just the outer header leaves the walker on the first field inside the SEQUENCE.
  bool ok = w.header(&tag, &len) && tag == 0x30;
  // The version is optional, and the signature field after it is a SEQUENCE, so an INTEGER tag
  // here can only be the version.
  if (ok && w.peek(&tag) && tag == 0x02) ok = w.skip();         // version
  ok = ok && w.skip() && w.skip() && w.skip();                   // signature, issuer, thisUpdate
  if (ok && w.peek(&tag) && (tag == 0x17 || tag == 0x18)) ok = w.skip();  // nextUpdate
  // A CRL that revokes nothing may leave the list out. The next element is then the extensions
  // with a context tag, or the content ends, and the index stays empty.
  if (ok && w.peek(&tag) && tag == 0x30 && w.header(&tag, &len)) {
    // Bounds the loop to the revoked list, so the CRL extensions that may follow are not taken for
    // entries.
    size_t end = w.at + len;
    unsigned int i = 0;
    while (w.at < end) {
      size_t entryLen;
      if (!w.header(&tag, &entryLen)) break;
      // Taken from the entry's own length, so the date and extensions behind the serial are jumped
      // over without being parsed.
      size_t next = w.at + entryLen;
      size_t serialLen;
      if (!w.header(&tag, &serialLen) || tag != 0x02 || serialLen == 0) break;
      const unsigned char* s = w.p + w.at;
      // A set top bit means a negative INTEGER in DER. Such a serial has no place in the unsigned
      // byte index, so its position is kept apart and lookupSerial compares it by its printed
      // text.
      if (s[0] & 0x80) {
        slot.unindexed.push_back(i);
      } else {
        // Leading zero bytes are dropped to give one form per value: 00 9A 01 is stored as 9A 01,
        // and a serial of zero becomes the empty string. The key used in lookupSerial has to be in
        // the same form to match.
        size_t k = 0;
        while (k < serialLen && s[k] == 0) ++k;
        slot.index.emplace_back(std::string(reinterpret_cast<const char*>(s + k), serialLen - k), i);
      }
      w.at = next;
      ++i;
    }
  }
  delete[] bytes;
  // The order is by bytes, not by numeric value, and lookupSerial must compare the same way. The
  // sort is stable so that equal serials stay in CRL order and the erase below keeps the lowest
  // position.
  std::stable_sort(slot.index.begin(), slot.index.end(),
                   [](const std::pair<std::string, unsigned int>& a, const std::pair<std::string, unsigned int>& b) {
                     return a.first < b.first;
                   });
  // The first entry of a serial listed twice is the one found.
  slot.index.erase(std::unique(slot.index.begin(), slot.index.end(),
                               [](const std::pair<std::string, unsigned int>& a,
                                  const std::pair<std::string, unsigned int>& b) { return a.first == b.first; }),
                   slot.index.end());
}

// Returns the position of the entry in the revoked list, or -1 when the serial is not listed or
// there is no CRL or serial to look with.
long lookupSerial(const CRLSlotData& slot, const char* serialHex) {
  if (!slot.crl || !serialHex) return -1;
  std::string key;
  if (serialBytes(serialHex, &key)) {
    // lower_bound yields the first serial not below the key, which may be a different one, hence
    // the equality test. A miss here is final: the unindexed entries are not tried for a serial
    // that converted to a key.
    auto it = std::lower_bound(
        slot.index.begin(), slot.index.end(), key,
        [](const std::pair<std::string, unsigned int>& a, const std::string& k) { return a.first < k; });
    if (it != slot.index.end() && it->first == key) return it->second;
    return -1;
  }
  const RevokedCertificateList* l = slot.crl->_getRevokedCertificatesPointer();
  // Reached when the serial gives no byte key. The comparison is on exact text, so the caller's
  // hex must have the same letter case and form as printUserCertificate(16) produces.
  for (unsigned int i : slot.unindexed) {
    const RevokedCertificate* r = l ? l->_getRevokedCertificatePointer(static_cast<int>(i)) : nullptr;
    if (r && takeText(r->printUserCertificate(16)) == serialHex) return i;
  }
  return -1;
}

}  // namespace trust

// ---- class-wide settings -----------------------------------------------------------

void CACache::setDownloadCRL(unsigned char mode) { tables().downloadCRL = mode; }
// As getCRL uses the modes: 4 never downloads, 1 downloads just for a slot that holds no CRL, 3
// downloads at each use, and any other value asks slotIsDue.
unsigned char CACache::getDownloadCRL() { return tables().downloadCRL; }
// With zero, getTimeStamp returns null at once, so slotIsDue decides by nextUpdate alone and asks
// no server.
void CACache::setTimeStampCheck(unsigned char on) { tables().timeStampCheck = on; }
void CACache::setTimeout(int seconds) { tables().tcpTimeout = seconds; }
int CACache::getTimeout() { return tables().tcpTimeout; }
// storeCRL raises the flag when it puts a CRL into a slot. Loading the cache file does not raise
// it.
bool CACache::isCRLCacheModified() { return tables().crlModified != 0; }
void CACache::clearCRLCacheModified() { tables().crlModified = 0; }
// The number of slots taken, not the limit MAX_CRL. Slots whose download failed are counted too,
// although they hold no CRL.
int CACache::getCRLCacheMax() { return static_cast<int>(tables().crl.size()); }

// The pointer reaches into the table, so it is good only as long as the slot's string is
// unchanged. A slot number out of range gives null.
const char* CACache::_getCRLURL(int slot) const {
  const Tables& t = tables();
  return slot >= 0 && static_cast<size_t>(slot) < t.crl.size() ? t.crl[static_cast<size_t>(slot)].url.c_str() : nullptr;
}
const char* CACache::_getCRLIssuer(int slot) const {
  const Tables& t = tables();
  return slot >= 0 && static_cast<size_t>(slot) < t.crl.size() ? t.crl[static_cast<size_t>(slot)].issuer.c_str()
                                                                : nullptr;
}
const X500Time* CACache::_getCRLServerTime(int slot) const {
  const Tables& t = tables();
  return slot >= 0 && static_cast<size_t>(slot) < t.crl.size() ? &t.crl[static_cast<size_t>(slot)].serverTime : nullptr;
}
// Null has two meanings here: no such slot, or a slot that has a URL but no CRL yet.
const CertificateListInfo* CACache::_getCRL(int slot) const {
  const Tables& t = tables();
  return slot >= 0 && static_cast<size_t>(slot) < t.crl.size() ? t.crl[static_cast<size_t>(slot)].crl.get() : nullptr;
}

// ---- report ------------------------------------------------------------------------

void CACache::resetReport() {
  errCode = NO_ERROR;
  reason = 0;
  // These three point into the slot that searchCRL looked at and are not owned, so they are just
  // forgotten. The two dates below are owned and are freed.
  reportThisUpdate = reportNextUpdate = reportExpired = nullptr;
  reportRevocationDate.reset();
  reportInvalidSince.reset();
}

X500Time* CACache::getThisUpdate() const { return copyOf(reportThisUpdate); }
X500Time* CACache::getNextUpdate() const { return copyOf(reportNextUpdate); }
X500Time* CACache::getRevocationDate() const { return copyOf(reportRevocationDate.get()); }
X500Time* CACache::getInvalidSince() const { return copyOf(reportInvalidSince.get()); }
X500Time* CACache::getExpiredCertsOnCRL() const { return copyOf(reportExpired); }

// ---- helpers -----------------------------------------------------------------------

char* CACache::getURI(const GeneralName* name) {
  // 0x86 is the context tag 6 of GeneralName, the URI form. Directory names, DNS names and the
  // rest give null, which the callers treat as nothing to download.
  if (!name || name->getChoice() != 0x86) return nullptr;
  char* raw = name->getUniformResourceIdentifier();
  if (!raw) return nullptr;
  // raw is freed before clean is returned, so cleanURL has to hand back a separate string. The
  // caller takes ownership of it.
  char* clean = HTTP::cleanURL(raw);
  delete[] raw;
  return clean;
}

// Reads the expiredCertsOnCRL extension. The result is never null and belongs to the caller:
// without the extension it is a default time, which searchCRL recognises by a clock value of 0.
X500Time* CACache::includeExpiredCerts(const CertificateListInfo* content) {
  std::unique_ptr<X500Time> t = extensionValue<X500Time>(content ? content->_getCrlExtensions() : nullptr, "2.5.29.60");
  return t ? t.release() : new X500Time();
}

// Reads two layouts, told apart by the word GMT: weekday, day, month, year, time with it, and
// weekday, month, day, time, year without it. "Sun, 06 Nov 1994 08:49:37 GMT" becomes
// 941106084937. Text that does not fit gives null; otherwise the caller owns the result.
X500Time* CACache::readHTTPDate(const char* text) {
  if (!text) return nullptr;
  std::string s = text;
  std::string lower = s;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  bool gmt = lower.find("gmt") != std::string::npos;
  // i is the one cursor that the small helpers below share. They only move it forward and test it
  // against n before reading.
  size_t i = 0, n = s.size();
  auto skipSet = [&](const char* set) {
    while (i < n && strchr(set, s[i])) ++i;
  };
  auto toBlank = [&]() {
    while (i < n && s[i] != ' ') ++i;
  };
  // Reading stops once x has reached 100000, so at most 999999 is produced and neither the
  // multiplication nor the cast to int can overflow.
  auto number = [&](int* v) {
    if (i >= n || !isdigit(static_cast<unsigned char>(s[i]))) return false;
    long x = 0;
    while (i < n && isdigit(static_cast<unsigned char>(s[i])) && x < 100000) x = x * 10 + (s[i++] - '0');
    *v = static_cast<int>(x);
    return true;
  };
  // The chain must run in this order, because each test also consumes what it tests: the digits,
  // then the colon, then the next digits.
  auto clock = [&](int* h, int* m, int* sec) {
    return number(h) && i < n && s[i++] == ':' && number(m) && i < n && s[i++] == ':' && number(sec);
  };
  skipSet(" ");
  while (i < n && s[i] != ' ' && s[i] != ',') ++i;  // the weekday
  skipSet(" ,");
  int day = 0, month = 0, year = 0, h = 0, m = 0, sec = 0;
  // Everything up to the next letter is skipped after the day, so both "06 Nov" and "06-Nov" lead
  // to the month.
  if (gmt) {
    if (!number(&day)) return nullptr;
    while (i < n && !isalpha(static_cast<unsigned char>(s[i]))) ++i;
  }
  if (i + 3 > n) return nullptr;
  char a = static_cast<char>(toupper(static_cast<unsigned char>(s[i])));
  char b = static_cast<char>(toupper(static_cast<unsigned char>(s[i + 1])));
  char c = static_cast<char>(toupper(static_cast<unsigned char>(s[i + 2])));
  // One letter settles most months. The second or third splits the rest: J with A is January,
  // otherwise a third letter N is June and what remains is July.
  switch (a) {
    case 'A': month = b == 'P' ? 4 : 8; break;
    case 'D': month = 12; break;
    case 'F': month = 2; break;
    case 'J': month = b == 'A' ? 1 : c == 'N' ? 6 : 7; break;
    case 'M': month = c == 'R' ? 3 : 5; break;
    case 'N': month = 11; break;
    case 'O': month = 10; break;
    case 'S': month = 9; break;
    default: return nullptr;  // no month: the date counts as absent
  }
  i += 3;
  skipSet(" -");
  if (gmt) {
    if (!number(&year)) return nullptr;
    toBlank();
    skipSet(" ");
    if (!clock(&h, &m, &sec)) return nullptr;
  } else {
    if (!number(&day)) return nullptr;
    toBlank();
    skipSet(" ");
    if (!clock(&h, &m, &sec)) return nullptr;
    toBlank();
    skipSet(" ");
    if (!number(&year)) return nullptr;
  }
  // Brings the year down to the two digits of a UTCTime: 1994 becomes 994 and then 94, 2024
  // becomes 24 at once, and 94 stays as it is.
  if (year > 1000) year %= 1000;
  if (year > 100) year %= 100;
  // Second 60 is let through for a leap second. The day is checked against 31 whatever the month.
  if (day < 1 || day > 31 || h > 23 || m > 59 || sec > 60) return nullptr;
  char out[80];
  // The fields go out as YYMMDDHHMMSS, each padded to two digits. The century is not written and
  // follows from how a UTCTime is read.
  snprintf(out, sizeof out, "%.2d%.2d%.2d%.2d%.2d%.2d", year % 100, month % 100, day % 100, h % 100, m % 100,
           sec % 100);
  X500Time* t = new X500Time();
  t->setUTCValue(out);
  return t;
}

// ---- retrieval ---------------------------------------------------------------------

CertificateList* CACache::httpCRL(const char* url, X500Time** serverTime) {
  *serverTime = nullptr;
  log(7, 4698, "%s", logText(4698));
  // The timeout is set through a static call and not per request, so the store's own value is put
  // in place before the download.
  HTTP::setTimeout(tables().tcpTimeout);
  char* dateText = nullptr;
  if (!HTTP::getDERAndTimeStamp(url, work.get(), &dateText)) {
    delete[] dateText;
    return nullptr;
  }
  // The body has just been written into work, so reading has to start at its first byte.
  work->setReadPos(0);
  std::unique_ptr<CertificateList> crl(new CertificateList());
  if (!crl->unwrapASN1(work.get())) {
    delete[] dateText;
    return nullptr;
  }
  *serverTime = readHTTPDate(dateText);
  // Without a readable date the time is a default one rather than null. It is set only after the
  // CRL has parsed, so a null result leaves nothing for the caller to free.
  if (!*serverTime) *serverTime = new X500Time();
  delete[] dateText;
  log(7, 4699, "%s", logText(4699));
  return crl.release();
}

// No date is requested from the server, so the local clock at the moment of download becomes the
// server time. slotIsDue later compares the server's date with that moment.
CertificateList* CACache::httpsCRL(const char* url, X500Time** serverTime) {
  *serverTime = nullptr;
  log(7, 4673, "%s", logText(4673));
  HTTPS::setTimeout(tables().tcpTimeout);
  if (!HTTPS::getDERAndTimeStamp(url, work.get(), nullptr)) return nullptr;
  std::unique_ptr<CertificateList> crl(new CertificateList());
  if (!crl->unwrapASN1(work.get())) return nullptr;
  log(7, 4674, "%s", logText(4674));
  *serverTime = SystemClock::getUTCTime();
  return crl.release();
}

namespace {

bool ldapBind(LDAPSession& s) {
  BindRequest bind;
  bind.setVersion(3);
  bind.setSimple("");
  LDAPMessage m;
  // The requests in this code use message id 1 and the replies are not matched by id, so a session
  // can carry just one operation at a time.
  m.setMessageId(1);
  m.setProtocolOp(&bind);
  if (!s.sendLDAPMessage(&m)) return false;
  std::unique_ptr<LDAPMessage> r(s.receiveLDAPMessage());
  // 0x61 is the BindResponse tag. It has to be tested before the cast, since another kind of
  // operation would be read as a result it is not. Result code 0 is success.
  return r && r->_getProtocolOp() && r->_getProtocolOp()->getType() == 0x61 &&
         static_cast<const LDAPResult*>(r->_getProtocolOp())->getResultCode() == 0;
}

// Opens the session with the store's timeout and binds anonymously; false, with the
// session closed, when either fails.
bool ldapOpen(LDAPSession& s) {
  s.setTimeout(tables().tcpTimeout);
  if (!s.initSession()) return false;
  if (!ldapBind(s)) {
    s.closeSession();
    return false;
  }
  return true;
}

// Unbinds and closes the session.
void ldapClose(LDAPSession& s) {
  // An unbind has no reply, so none is awaited, and whether it could be sent does not matter
  // because the session is closed next.
  UnbindRequest u;
  LDAPMessage m;
  m.setMessageId(1);
  m.setProtocolOp(&u);
  s.sendLDAPMessage(&m);
  s.closeSession();
}

bool ldapSendSearch(LDAPSession& s, const char* base, unsigned char scope, const Filter& f,
                    const std::vector<std::string>& attributes) {
  SearchRequest req;
  req.setBaseObject(base ? base : "");
  req.setScope(scope);
  // Aliases are not followed. typesOnly is 0 because ldapSearch needs the attribute values and not
  // just their names.
  req.setDerefAliases(0);
  req.setTypesOnly(0);
  req.setFilter(&f);
  AttrDescrList attrs;
  for (const std::string& a : attributes) attrs.addAttrDescr(a.c_str());
  req.setAttributes(&attrs);
  LDAPMessage m;
  m.setMessageId(1);
  m.setProtocolOp(&req);
  return s.sendLDAPMessage(&m);
}

// Lets "certificateRevocationList;binary" in a reply match the plain name that was asked for. The
// loop removes repeated options, and 7 is the length of ";binary".
std::string withoutBinary(const std::string& type) {
  std::string t = type;
  size_t at;
  while ((at = t.find(";binary")) != std::string::npos) t.erase(at, 7);
  return t;
}

}  // namespace

// Sends one search and reads the replies up to the closing one, returning the CRL found under the
// attribute wanted and leaving modifyTimestamp in *serverTime. The caller owns both. *serverTime
// must be null or a valid object on entry, because it is tested and deleted here.
CertificateList* CACache::ldapSearch(void* sessionPtr, const char* baseDN, unsigned char scope, const void* filterPtr,
                                     const std::vector<std::string>& attributes, const std::string& wanted,
                                     X500Time** serverTime, bool* firstReadFailed) {
  LDAPSession& s = *static_cast<LDAPSession*>(sessionPtr);
  const Filter& f = *static_cast<const Filter*>(filterPtr);
  *firstReadFailed = false;
  // firstReadFailed tells a session that gave no answer at all from a search that simply found
  // nothing; ldapCRL does not search again after the former.
  if (!ldapSendSearch(s, baseDN, scope, f, attributes)) {
    *firstReadFailed = true;
    return nullptr;
  }
  std::unique_ptr<CertificateList> crl;
  // first is true for the first message alone. The continue below still runs first = false, so
  // skipped messages count as an answer.
  for (bool first = true;; first = false) {
    std::unique_ptr<LDAPMessage> m(s.receiveLDAPMessage());
    if (!m || !m->_getProtocolOp()) {
      *firstReadFailed = first;
      break;
    }
    const LDAPOperation* op = m->_getProtocolOp();
    // 0x65 is SearchResultDone and 0x64 a SearchResultEntry. Other replies, such as references,
    // are passed over, and the cast below is valid only after this test.
    if (op->getType() == 0x65) break;
    if (op->getType() != 0x64) continue;
    const PartialAttributeList* attrs = static_cast<const SearchResultEntry*>(op)->_getAttributes();
    for (int i = 0; attrs && i < attrs->getCount(); ++i) {
      // With both the CRL and its time in hand the remaining attributes are skipped, but messages
      // are still read up to the closing one, so that a second search on this session does not
      // meet leftovers.
      if (crl && *serverTime) break;
      const PartialAttribute* a = attrs->_getPartialAttribute(i);
      std::string type = takeText(a->getType());
      const AttrValueSet* vals = a->_getVals();
      if (strcasecmp(withoutBinary(type).c_str(), wanted.c_str()) == 0) {
        for (int k = 0; vals && k < vals->getCount(); ++k) {
          const AttrValue* v = vals->_getAttrValue(k);
          crl.reset(new CertificateList());
          // work is also the buffer the session was built on, so whatever it still held is
          // overwritten by the value being parsed.
          work->fromByteArray(v->_getValue(), v->getLen());
          if (!v->_getValue() || !crl->unwrapASN1(work.get())) crl.reset();  // the last value decides
        }
      } else if (type == "modifyTimestamp") {
        for (int k = 0; vals && k < vals->getCount(); ++k) {
          const AttrValue* v = vals->_getAttrValue(k);
          // The value comes with a length and no promised terminating zero, so it is copied into a
          // string before being handed on as text.
          std::string text(reinterpret_cast<const char*>(v->_getValue() ? v->_getValue() : reinterpret_cast<const unsigned char*>("")),
                           v->getLen());
          // Frees the time of an earlier value or entry, so that a repeated attribute leaves one
          // object.
          delete *serverTime;
          *serverTime = new X500Time();
          (*serverTime)->setGeneralizedValue(text.c_str());
        }
      }
    }
  }
  return crl.release();
}

CertificateList* CACache::ldapCRL(const char* host, int port, const char* baseDN, const char* specText,
                                  X500Time** serverTime) {
  *serverTime = nullptr;
  log(7, 4696, "%s", logText(4696));
  LDAPSession s(work.get(), host, static_cast<unsigned short>(port));
  if (!ldapOpen(s)) return nullptr;
  // The text is the part of an LDAP URL after its first question mark: attribute, scope and
  // filter. "certificateRevocationList;binary?sub?cn=CRL1" gives that attribute, scope 2 and an
  // equality test of cn with CRL1.
  std::string spec = specText ? specText : "certificaterevocationlist";
  bool binary = spec.find(";binary") != std::string::npos;
  std::string attr = spec, scopeText, filterText;
  size_t q = spec.find('?');
  bool hasFilter = false;
  if (q != std::string::npos) {
    attr = spec.substr(0, q);
    std::string rest = spec.substr(q + 1);
    size_t q2 = rest.find('?');
    // When there is no second question mark q2 is npos, and substr then takes all the rest as the
    // scope.
    scopeText = rest.substr(0, q2);
    if (q2 != std::string::npos) {
      filterText = rest.substr(q2 + 1);
      hasFilter = true;
    }
  }
  // 0 is the base entry alone, 1 one level below it and 2 the whole subtree. An absent or unknown
  // scope stays at 0.
  unsigned char scope = 0;
  if (strncasecmp(scopeText.c_str(), "one", 3) == 0) scope = 1;
  if (strncasecmp(scopeText.c_str(), "sub", 3) == 0) scope = 2;
  Filter f;
  AttrValueAssertion ava;
  // Only a filter of the form attribute=value becomes an equality test. With no filter, no equals
  // sign or a value of "*", the search asks for the presence of objectclass, which directory
  // entries have.
  size_t eq = filterText.find('=');
  if (hasFilter && eq != std::string::npos && filterText.substr(eq + 1) != "*") {
    f.setOper(Filter::EQUALITY);
    ava.setAttributeDesc(filterText.substr(0, eq).c_str());
    ava.setAssertionValue(filterText.substr(eq + 1).c_str());
    f.setAttrValueAssertion(&ava);
  } else {
    f.setOper(Filter::PRESENT);
    f.setAttrDescription("objectclass");
  }
  std::string wanted = withoutBinary(attr);
  bool firstFailed = false;
  std::unique_ptr<CertificateList> crl(
      ldapSearch(&s, baseDN, scope, &f, {attr, "modifyTimestamp"}, wanted, serverTime, &firstFailed));
  // With no first reply the session is taken as broken: it is closed without an unbind, and no
  // second search is tried.
  if (firstFailed) {
    s.closeSession();
    delete *serverTime;
    *serverTime = nullptr;
    return nullptr;
  }
  // Some servers deliver the CRL only under the ;binary name, so that is tried next unless the URL
  // asked for it already. The time from the first search is kept and this one's is thrown away.
  if (!crl && !binary) {
    X500Time* ignored = nullptr;
    crl.reset(ldapSearch(&s, baseDN, scope, &f, {attr + ";binary"}, wanted, &ignored, &firstFailed));
    delete ignored;
  }
  ldapClose(s);
  log(7, 4697, "%s", logText(4697));
  // Freed here so that a null result never leaves the caller a time without a CRL.
  if (!crl) {
    delete *serverTime;
    *serverTime = nullptr;
    return nullptr;
  }
  // A server that gave no modifyTimestamp is credited with the local time of the download.
  if (!*serverTime) *serverTime = SystemClock::getUTCTime();
  return crl.release();
}

X500Time* CACache::getLdapTimeStamp(const char* host, int port, const char* dn) {
  log(7, 4700, "%s", logText(4700));
  LDAPSession s(work.get(), host, static_cast<unsigned short>(port));
  if (!ldapOpen(s)) return nullptr;
  Filter f;
  f.setOper(Filter::PRESENT);
  f.setAttrDescription("objectclass");
  X500Time* t = nullptr;
  bool firstFailed = false;
  // Scope 0 reads just the entry dn. No attribute name equals the one-byte text passed as wanted,
  // so no value is parsed as a CRL and only the timestamp is picked up.
  std::unique_ptr<CertificateList> none(ldapSearch(&s, dn, 0, &f, {"modifyTimestamp"}, "\x01", &t, &firstFailed));
  ldapClose(s);
  log(7, 4701, "%s", logText(4701));
  return t ? t : new X500Time();
}

X500Time* CACache::getHttpTimeStamp(const char* url) {
  log(7, 4702, "%s", logText(4702));
  HTTP::setTimeout(tables().tcpTimeout);
  char* text = HTTP::getTimeStamp(url, work.get());
  if (!text) return nullptr;
  X500Time* t = readHTTPDate(text);
  delete[] text;
  log(7, 4703, "%s", logText(4703));
  return t;
}

X500Time* CACache::getHttpsTimeStamp(const char* url) {
  log(7, 4725, "%s", logText(4725));
  char* text = HTTPS::getTimeStamp(url, work.get());
  // With no date from the server a very early one is used. A server time recorded from a real
  // clock is later than that, so the timestamp does not make such a CRL due.
  X500Time* t = readHTTPDate(text ? text : "thu, 01 jan 1970 00:00:01 gmt");
  delete[] text;
  log(7, 4726, "%s", logText(4726));
  return t;
}

// Null means that nothing is known, because the check is off, the URL does not parse or the query
// failed. slotIsDue takes null as no reason to download. Schemes 1, 2 and 3 are HTTP, LDAP and
// HTTPS.
X500Time* CACache::getTimeStamp(const char* url) {
  if (!tables().timeStampCheck) return nullptr;
  unsigned char scheme = 0;
  char* host = nullptr;
  char* path = nullptr;
  int port = 0;
  if (!HTTP::parseURL(url, &scheme, &host, &port, &path, nullptr)) {
    // host and path may be set even when parsing fails, so they are freed on this path too;
    // delete[] on null does nothing.
    delete[] host;
    delete[] path;
    return nullptr;
  }
  X500Time* t = nullptr;
  if (scheme == 2) t = getLdapTimeStamp(host, port, path ? path : "");
  if (scheme == 3) t = getHttpsTimeStamp(url);
  if (scheme == 1) t = getHttpTimeStamp(url);
  delete[] host;
  delete[] path;
  return t;
}

// Finds the CA by the CRL's issuer, picks its certificate with the help of the authority key
// identifier, and then checks key usage and signature. The two indexes are results for the caller,
// meaningful only when true is returned.
bool CACache::isCRLOk(CertificateList* crl, const CertificateListInfo* content, int* caIndex, int* certIndex) {
  log(7, 4704, "%s", logText(4704));
  std::unique_ptr<AuthorityKeyIdentifier> aki =
      extensionValue<AuthorityKeyIdentifier>(content->_getCrlExtensions(), "2.5.29.35");
  *caIndex = getCACerts(content->_getIssuer());
  // No errCode is set here for an unknown issuer, and searchCRL then reports the general 5137.
  if (*caIndex < 0) return false;
  *certIndex = getCAIndex(crl, *caIndex, aki.get());
  if (*certIndex < 0) return false;
  const Certificate* ca = _getCACert(*caIndex, *certIndex);
  std::string issuer = takeText(shortText(content->_getIssuer()));
  unsigned char ku = 0;
  // 0x02 is the cRLSign bit in the first byte of keyUsage. A certificate whose key usage cannot be
  // obtained is refused just like one without the bit.
  if (!keyUsage(ca, &ku) || !(ku & 0x02)) {
    errCode = 5136;
    log(6, 4676, "%s", issuer.c_str());
    logCode(5136);
    return false;
  }
  // The device is shared, so its use is bracketed by wait and post. The result goes into ok first
  // and the returns come after post, otherwise the lock would stay taken.
  if (deviceLock) deviceLock->wait();
  // Over the TBS bytes as they came (the digest taken while reading); a TBS
  // encoded anew could hide a changed byte. Only a CRL read without that
  // digest is checked over its content's encoding.
  const KeyInfo* key = ca->_getCertInfo()->_getSubjectPubKey();
  bool ok = (crl->_getTBSDigest() ? crl->checkSignature(device, key) : crl->checkSignature1(device, content, key)) != 0;
  if (deviceLock) deviceLock->post();
  if (!ok) {
    errCode = 5138;
    log(6, 4676, "%s", issuer.c_str());
    logCode(5138);
    return false;
  }
  log(7, 4705, "%s", logText(4705));
  return true;
}

// Takes ownership of content, which must have a thisUpdate. Everything derived from the CRL is
// renewed together, so that dates, issuer, index and list in the slot belong to the same CRL.
void CACache::storeCRL(int slot, CertificateListInfo* content, X500Time* serverTime, int caIndex, int certIndex) {
  CRLSlotData& s = tables().crl[static_cast<size_t>(slot)];
  // The message depends on whether the slot already held a CRL, so it has to be logged before the
  // slot is filled.
  log(6, s.crl ? 4638 : 4637, "%s", logText(s.crl ? 4638 : 4637));
  s.caIndex = caIndex;
  s.certIndex = certIndex;
  s.thisUpdate = *content->_getThisUpdate();
  // A CRL without nextUpdate is always due: the mode-2 rule fetches it again at
  // each use; the stored value is its thisUpdate.
  s.nextUpdate = content->_getNextUpdate() ? *content->_getNextUpdate() : *content->_getThisUpdate();
  s.serverTime = serverTime ? *serverTime : X500Time();
  std::unique_ptr<X500Time> expired(includeExpiredCerts(content));
  s.expiredCertsOnCRL = *expired;
  s.issuer = takeText(shortText(content->_getIssuer()));
  // This frees the previous CRL. Until indexCRL has run, the index still holds positions in that
  // old list.
  s.crl.reset(content);
  indexCRL(s);
  tables().crlModified = 0xFF;
}

// Downloads a CRL, verifies it and stores it if it is newer. True means that a verified CRL was
// obtained, even when the slot kept the one it had; false leaves the slot untouched.
bool CACache::doRetrieveCRL(const char* url, int slot) {
  log(5, 4712, "CRL: %s", url ? url : "");
  unsigned char scheme = 0;
  char* host = nullptr;
  char* path = nullptr;
  const char* query = nullptr;
  int port = 0;
  if (!HTTP::parseURL(url, &scheme, &host, &port, &path, &query)) {
    delete[] host;
    delete[] path;
    return false;
  }
  X500Time* serverTime = nullptr;
  CertificateList* crl = nullptr;
  if (scheme == 2) {
    // query begins with its question mark, which is dropped because ldapCRL expects the text
    // behind it. A lone question mark counts as no query.
    std::string spec = query && query[0] == '?' && query[1] ? std::string(query + 1) : "certificaterevocationlist";
    crl = ldapCRL(host, port, path ? path : "", spec.c_str(), &serverTime);
  } else if (scheme == 3) {
    crl = httpsCRL(url, &serverTime);
  } else {
    crl = httpCRL(url, &serverTime);
  }
  delete[] host;
  delete[] path;
  std::unique_ptr<X500Time> st(serverTime);
  std::unique_ptr<CertificateList> list(crl);
  // thisUpdate is required because the comparison below and storeCRL dereference it without
  // asking.
  if (!list || !list->_getCertListInfo() || !list->_getCertListInfo()->_getThisUpdate()) return false;
  // The content moves to its own owner because the slot may keep it. list stays alive for the
  // check, since it still holds the signature.
  std::unique_ptr<CertificateListInfo> content(list->_detachCertListInfo());
  int caIndex = -1, certIndex = -1;
  if (!isCRLOk(list.get(), content.get(), &caIndex, &certIndex)) return false;
  CRLSlotData& s = tables().crl[static_cast<size_t>(slot)];
  // Renewed even when the CRL itself is not replaced, so that the slot refers to the signer just
  // found in the current CA list.
  s.caIndex = caIndex;
  s.certIndex = certIndex;
  // Equal dates count as not newer. A server that lags behind therefore cannot put an older CRL in
  // place of a later one.
  if (s.crl && !(*content->_getThisUpdate() > s.thisUpdate)) return true;  // not newer: the slot stays
  storeCRL(slot, content.release(), st.get(), caIndex, certIndex);
  return true;
}

// URLs are compared without regard to letter case, and url must not be null. The result also
// selects the slot's lock.
int CACache::findSlot(const char* url) const {
  const Tables& t = tables();
  for (size_t i = 0; i < t.crl.size(); ++i)
    if (strcasecmp(t.crl[i].url.c_str(), url) == 0) return static_cast<int>(i);
  return -1;
}

// Adds a slot that has its URL but no CRL, or returns -1 when the table is full; no old slot is
// evicted to make room. The caller must hold crlMutex so that the number stays tied to this URL.
int CACache::takeSlot(const char* url) {
  Tables& t = tables();
  if (t.crl.size() >= static_cast<size_t>(MAX_CRL)) return -1;
  CRLSlotData s;
  s.url = url;
  t.crl.push_back(std::move(s));
  return static_cast<int>(t.crl.size()) - 1;
}

bool CACache::retrieveInto(const char* url, int slot) {
  if (!doRetrieveCRL(url, slot)) return false;
  CRLSlotData& s = tables().crl[static_cast<size_t>(slot)];
  // A CRL that is already past its nextUpdate may name another place in its issuing distribution
  // point, and that is tried for a later one. followCRL does not come back here, so points that
  // name each other cannot cause a loop. Its result is ignored because a verified CRL is already
  // in the slot.
  if (s.crl && s.nextUpdate.getClockValue() <= now()) {
    std::unique_ptr<IssuingDistPointSyntax> idp =
        extensionValue<IssuingDistPointSyntax>(s.crl->_getCrlExtensions(), "2.5.29.28");
    if (idp && idp->_getDistributionPoint()) {
      std::unique_ptr<DistributionPointName> name(idp->getDistributionPoint());
      followCRL(name.get(), slot);
    }
  }
  return true;
}

bool CACache::retrieveCRL(const char* url, int slot) { return retrieveInto(url, slot); }

// Tries each URI instead of stopping at the first success. doRetrieveCRL replaces a CRL only with
// a later one, so the latest of them ends up in the slot.
bool CACache::followCRL(const DistributionPointName* point, int slot) {
  const GeneralNameList* names = point ? point->_getFullName() : nullptr;
  bool any = false;
  for (int i = 0; names && i < names->getCount(); ++i) {
    std::string uri = takeText(getURI(names->_getGeneralName(i)));
    if (!uri.empty() && doRetrieveCRL(uri.c_str(), slot)) any = true;
  }
  return any;
}

// The local tests come first, so a server is asked for its timestamp only when the slot has a CRL
// that has not expired.
bool CACache::slotIsDue(int slot, bool) {
  CRLSlotData& s = tables().crl[static_cast<size_t>(slot)];
  if (!s.crl) return true;
  if (s.nextUpdate.getClockValue() <= now()) return true;
  std::unique_ptr<X500Time> st(getTimeStamp(s.url.c_str()));
  // An unknown time is not a reason to download. Otherwise the CRL is due when the server's copy
  // is later than the time recorded with the stored one.
  return st && st->getClockValue() > s.serverTime.getClockValue();
}

// True also guarantees that the slot holds a CRL, which searchCRL relies on when it dereferences
// s.crl.
bool CACache::slotIssuerMatches(int slot, int caIndex) const {
  const char* subject = _getCASubject(caIndex);
  const CRLSlotData& s = tables().crl[static_cast<size_t>(slot)];
  return subject && s.crl && strcasecmp(s.issuer.c_str(), subject) == 0;
}

// Goes through the URIs of the point and returns the slot with the latest CRL issued by the given
// CA, or -1. crlMutex covers finding or adding a slot, while the download runs under the slot's
// own lock.
int CACache::getCRL(const DistributionPointName* point, int caIndex) {
  Tables& t = tables();
  const GeneralNameList* names = point ? point->_getFullName() : nullptr;
  if (!names) {
    logCode(5199);
    return -1;
  }
  int result = -1;
  unsigned char mode = t.downloadCRL;
  for (int i = 0; i < names->getCount(); ++i) {
    std::string uri = takeText(getURI(names->_getGeneralName(i)));
    if (uri.empty()) {
      logCode(5199);
      continue;
    }
    log(7, 4713, "%s", logText(4713));
    t.crlMutex->lock();
    int slot = findSlot(uri.c_str());
    if (slot >= 0) {
      t.crlMutex->unlock();
      log(7, 4714, "%s", logText(4714));
      // Taken after crlMutex was released, so a slow download holds up the threads that want this
      // slot and not the whole table.
      HoldSlot hs(t.slotLock[slot].get());
      bool due;
      // The order matters: mode 4 comes first so that even an empty slot is not fetched, and the
      // empty slot comes next so that mode 1 still gets its first CRL.
      if (mode == 4) due = false;
      else if (!t.crl[static_cast<size_t>(slot)].crl) due = true;
      else if (mode == 1) due = false;
      else if (mode == 3) due = true;
      else due = slotIsDue(slot, false);
      // The result is not needed: when the download fails the CRL already in the slot stays in
      // use.
      if (due) doRetrieveCRL(uri.c_str(), slot);
    } else {
      log(7, 4715, "%s", logText(4715));
      if (t.crl.size() >= static_cast<size_t>(MAX_CRL)) {
        t.crlMutex->unlock();
        errCode = 5120;
        logCode(5120);
        return -1;
      }
      if (mode == 4) {
        t.crlMutex->unlock();
        continue;
      }
      // Lookup, size check and adding happen under one hold of crlMutex, so two threads cannot add
      // the same URL twice and takeSlot cannot find the table full here.
      slot = takeSlot(uri.c_str());
      t.crlMutex->unlock();
      HoldSlot hs(t.slotLock[slot].get());
      // After a failure the slot remains, with its URL and no CRL, and the next use tries again
      // unless the mode is 4.
      retrieveInto(uri.c_str(), slot);
    }
    // Only a CRL of the certificate's own issuer can clear it: another CA's
    // CRL served at this point is not used.
    if (slotIssuerMatches(slot, caIndex) &&
        (result < 0 || t.crl[static_cast<size_t>(slot)].thisUpdate > t.crl[static_cast<size_t>(result)].thisUpdate))
      result = slot;
  }
  return result;
}

// True means the serial is listed. False covers both a serial that is not listed and the lack of a
// usable CRL; the latter sets errCode to 5136, 5137 or 5138. The reason is not cleared here, so
// the caller has to run resetReport first.
bool CACache::searchCRL(const DistributionPointName* point, int caIndex, const char* serialHex) {
  errCode = NO_ERROR;
  int slot = getCRL(point, caIndex);
  if (slot < 0) {
    // A CRL refused for its signature or its signer's key usage says so; any
    // other failure is no CRL at all.
    if (errCode != 5136 && errCode != 5138) errCode = 5137;
    logCode(5137);
    return false;
  }
  Tables& t = tables();
  // Held while the entry is read, since a download into the same slot would free the CRL and its
  // index.
  HoldSlot hs(t.slotLock[slot].get());
  const CRLSlotData& s = t.crl[static_cast<size_t>(slot)];
  reportThisUpdate = &s.thisUpdate;
  // The CRL itself is asked, because for one without nextUpdate the slot stores thisUpdate in its
  // place, and that must not be reported as a next update.
  reportNextUpdate = s.crl->_getNextUpdate() ? &s.nextUpdate : nullptr;
  reportExpired = s.expiredCertsOnCRL.getClockValue() != 0 ? &s.expiredCertsOnCRL : nullptr;
  if (logger) {
    const char* f = "%b %d %H:%M:%S %Y GMT";
    log(6, 4626, "Data CRL: %s", takeText(s.thisUpdate.printGMFormatted(f)).c_str());
    if (now() > s.nextUpdate.getClockValue())
      log(6, 5156, "CRL scaduta: %s", takeText(s.nextUpdate.printGMFormatted(f)).c_str());
    log(7, 4708, "%s", logText(4708));
  }
  long at = lookupSerial(s, serialHex);
  const RevokedCertificateList* l = s.crl->_getRevokedCertificatesPointer();
  const RevokedCertificate* r = at >= 0 && l ? l->_getRevokedCertificatePointer(static_cast<int>(at)) : nullptr;
  if (!r) {
    log(7, 4710, "%s", logText(4710));
    return false;
  }
  reportRevocationDate.reset(r->getRevocationDate());
  const ExtensionList* ext = r->_getCrlEntryExtensions();
  const Extension* rc = ext ? ext->_findExtension("2.5.29.21") : nullptr;
  // The extension value is itself DER, an ENUMERATED: 0A 01 01 gives reason 1, key compromise. If
  // it is absent or unreadable, reason keeps the value it had.
  if (rc && rc->_getExtnValue()) {
    Buffer b;
    b.fromByteArray(rc->_getExtnValue(), rc->getVlen());
    unsigned char v = 0;
    if (b.readASN1Enum(&v)) reason = v;
  }
  std::unique_ptr<X500Time> inv = extensionValue<X500Time>(ext, "2.5.29.24");
  if (inv) reportInvalidSince.reset(inv.release());
  // 6 is certificateHold, a suspension that may be lifted, so it has a message of its own. The
  // function still returns true for it.
  if (reason == 6)
    log(6, 5162, "%s", text(5162));
  else
    log(6, 5140, "Data revoca: %s",
        reportRevocationDate ? takeText(reportRevocationDate->printGMFormatted("%b %d %H:%M:%S %Y GMT")).c_str() : "");
  if (reportInvalidSince) log(6, 5148, "%s", text(5148));
  log(7, 4709, "%s", logText(4709));
  return true;
}

// Fetches each URI of the point, whatever the slot holds. False means no names or a full table; a
// failed download does not change the result. It takes no crlMutex itself and relies on the caller
// for it, as updateCRLCache does.
bool CACache::retrieveCRL(const DistributionPointName* point, int) {
  const GeneralNameList* names = point ? point->_getFullName() : nullptr;
  if (!names) return false;
  Tables& t = tables();
  for (int i = 0; i < names->getCount(); ++i) {
    std::string uri = takeText(getURI(names->_getGeneralName(i)));
    if (uri.empty()) continue;
    int slot = findSlot(uri.c_str());
    if (slot < 0) {
      slot = takeSlot(uri.c_str());
      if (slot < 0) {
        errCode = 5120;
        logCode(5120);
        return false;
      }
    }
    HoldSlot hs(t.slotLock[slot].get());
    retrieveInto(t.crl[static_cast<size_t>(slot)].url.c_str(), slot);
  }
  return true;
}

// Refreshes the due slots of a filled table, or fills an empty one from the distribution points in
// the CA certificates. In mode 4 it does nothing, and in mode 1 it leaves a filled table alone. A
// failed refresh of a slot does not make it return false.
bool CACache::updateCRLCache() {
  Tables& t = tables();
  if (t.downloadCRL == 4) return true;
  log(6, 4645, "%s", logText(4645));
  // Nothing runs the update on two threads: the lock is held through the downloads.
  Hold h(t.crlMutex.get());
  if (!t.crl.empty()) {
    if (t.downloadCRL != 1)
      for (size_t i = 0; i < t.crl.size(); ++i)
        if (slotIsDue(static_cast<int>(i), true)) doRetrieveCRL(t.crl[i].url.c_str(), static_cast<int>(i));
  } else {
    for (size_t e = 0; e < t.ca.size(); ++e) {
      for (int k = 0; k < t.ca[e].certs->getCount(); ++k) {
        std::unique_ptr<DistributionPointList> points =
            certExtension<DistributionPointList>(t.ca[e].certs->_getCertificate(k), "2.5.29.31");
        for (int p = 0; points && p < points->getCount(); ++p) {
          const DistributionPointName* name = points->_getDistributionPoint(p)->_getDPName();
          // A distribution point may lack a name and is then passed over. A name without URIs to
          // walk, or a full table, ends the update.
          if (name && !retrieveCRL(name, static_cast<int>(e))) {
            logCode(5151);
            return false;
          }
        }
      }
    }
  }
  log(6, 4711, "CRL presenti nella chache: %d", static_cast<int>(t.crl.size()));
  log(6, 4646, "%s", logText(4646));
  return true;
}

// ---- the file ----------------------------------------------------------------------

void CACache::wrapCRLCache() {
  Tables& t = tables();
  Buffer* b = work.get();
  b->rewind();
  // DER puts lengths before contents, so a first pass measures the entries and a second writes
  // them. The lengths are kept between the two, and the table must not change meanwhile.
  std::vector<unsigned int> lengths(t.crl.size(), 0);
  unsigned int total = 0;
  for (size_t i = 0; i < t.crl.size(); ++i) {
    const CRLSlotData& s = t.crl[i];
    // Slots without a CRL are left out in both passes alike. Their URLs are not saved, so slot
    // numbers may differ after the file is read back.
    if (!s.crl) continue;
    // The sum must cover exactly the fields written below, and unwrapCRLCache reads them in that
    // order. A field added in one place has to be added in all three.
    unsigned int n = b->lenASN1(s.url.c_str()) + b->lenASN1(s.issuer.c_str()) + b->lenASN1(s.caIndex) +
                     b->lenASN1(s.certIndex) + s.crl->getWrapLength(b) + s.thisUpdate.getWrapLength(b) +
                     s.nextUpdate.getWrapLength(b) + s.expiredCertsOnCRL.getWrapLength(b) +
                     s.serverTime.getWrapLength(b);
    lengths[i] = n;
    total += b->lenASN1Sequence(n);
  }
  b->enlarge(b->lenASN1Set(total));
  b->writeASN1Set(total);
  for (size_t i = 0; i < t.crl.size(); ++i) {
    const CRLSlotData& s = t.crl[i];
    if (!s.crl) continue;
    b->writeASN1Sequence(lengths[i]);
    b->writeASN1(s.url.c_str());
    b->writeASN1(s.issuer.c_str());
    b->writeASN1(s.caIndex);
    b->writeASN1(s.certIndex);
    s.crl->wrapASN1(b);
    s.thisUpdate.wrapASN1(b);
    s.nextUpdate.wrapASN1(b);
    s.expiredCertsOnCRL.wrapASN1(b);
    s.serverTime.wrapASN1(b);
  }
}

// Entries are collected in a list of their own and replace the table only when all of them have
// parsed, so a damaged file leaves the table as it was.
bool CACache::unwrapCRLCache() {
  Buffer* b = work.get();
  unsigned int setLen = 0;
  if (!b->readASN1Set(&setLen)) return false;
  unsigned int end = b->getReadPos() + setLen;
  // The second test catches a sum that wrapped around: with 32-bit integers, position 6 plus
  // FFFFFFFE gives 4, which is below setLen.
  if (end > b->getWritePos() || end < setLen) return false;
  std::vector<CRLSlotData> read;
  // Entries beyond MAX_CRL are left unread, so the table keeps to the same limit that takeSlot
  // enforces.
  while (b->getReadPos() < end && read.size() < static_cast<size_t>(MAX_CRL)) {
    unsigned int n = 0;
    if (!b->readASN1Sequence(&n) || b->getReadPos() + n > end) return false;
    unsigned int entryEnd = b->getReadPos() + n;
    CRLSlotData s;
    char* url = nullptr;
    char* issuer = nullptr;
    if (!b->readASN1(&url) || !url) return false;
    s.url = takeText(url);
    if (!b->readASN1(&issuer) || !issuer) return false;
    s.issuer = takeText(issuer);
    if (!b->readASN1(&s.caIndex) || !b->readASN1(&s.certIndex)) return false;
    s.crl.reset(new CertificateListInfo());
    if (!s.crl->unwrapASN1(b) || !s.crl->_getThisUpdate()) return false;
    if (!s.thisUpdate.unwrapASN1(b) || !s.nextUpdate.unwrapASN1(b) || !s.expiredCertsOnCRL.unwrapASN1(b) ||
        !s.serverTime.unwrapASN1(b))
      return false;
    // An entry must be used up exactly. Left-over or overrun bytes mean that the fields do not
    // have the expected layout, and the whole file is refused.
    if (b->getReadPos() != entryEnd) return false;
    // The index is not part of the file and is rebuilt from the CRL, otherwise lookupSerial would
    // find nothing in a loaded slot.
    indexCRL(s);
    read.push_back(std::move(s));
  }
  Tables& t = tables();
  // Slot numbers obtained before this point no longer refer to the same URLs. This function takes
  // no lock; loadCRLCache holds crlMutex around it.
  t.crl.clear();
  for (CRLSlotData& s : read) t.crl.push_back(std::move(s));
  return true;
}

bool CACache::loadCRLCache(const char* path) {
  log(7, 4644, "%s", logText(4644));
  if (!path || access(path, F_OK) != 0) return true;  // no file yet: an empty cache
  if (!work->fromFile(path)) {
    logCode(5149);
    return false;
  }
  Tables& t = tables();
  Hold h(t.crlMutex.get());
  unwrapCRLCache();
  log(7, 4655, "%s", logText(4655));
  return true;
}

bool CACache::saveCRLCache(const char* path) {
  Tables& t = tables();
  // wrapCRLCache does not lock anything itself, so the table's mutex is passed along with it, next
  // to the separate one for the file.
  return saveTable(path, &CACache::wrapCRLCache, t.crlMutex.get(), t.crlFileMutex.get(), 5155, 4686, 4687);
}
