// The class-wide tables behind CACache (CA list and CRL cache), shared by its
// two source files. Private to the trust store.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Buffer.h"
#include "Certificate.h"
#include "Extension.h"
#include "CertificateList.h"
#include "Mutex.h"
#include "X500Time.h"

class Logger;

#include "TextValue.h"

namespace trust {

struct CAEntry {
  std::string uri;  // empty: no URI
  bool hasURI = false;
  std::string subject;
  std::unique_ptr<CertList> certs;
};

// One stored CRL with its serial index: (magnitude bytes of the serial, entry
// index), sorted by serial, the first entry kept on duplicates.
struct CRLSlotData {
  std::string url;
  std::string issuer;
  int caIndex = -1;
  int certIndex = -1;
  std::unique_ptr<CertificateListInfo> crl;
  X500Time thisUpdate;
  X500Time nextUpdate;
  X500Time expiredCertsOnCRL;
  X500Time serverTime;
  std::vector<std::pair<std::string, unsigned int>> index;
  std::vector<unsigned int> unindexed;  // entries whose serial is negative
};

struct Tables {
  std::vector<CAEntry> ca;
  std::vector<CRLSlotData> crl;  // the slots in use
  std::unique_ptr<Semaphore> slotLock[512];
  std::unique_ptr<Mutex> certMutex, crlMutex, certFileMutex, crlFileMutex;
  unsigned char crlModified = 0;
  unsigned char downloadCRL = 2;
  unsigned char timeStampCheck = 0xFF;
  int tcpTimeout = 60;
  Tables();
  void reset();
};

Tables& tables();

using verifier::takeText;

// A copy of a time for the caller to own, or null.
inline X500Time* copyOf(const X500Time* t) { return t ? t->clone() : nullptr; }
inline X500Time* copyOf(const std::unique_ptr<X500Time>& t) { return copyOf(t.get()); }

// Prints one formatted line (at most 4199 characters) with its number at level;
// nothing without a logger.
void logTo(Logger* logger, int level, unsigned int number, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

// The decoded value of an extension of a list, or null.
template <class T>
std::unique_ptr<T> extensionValue(const ExtensionList* l, const char* oid) {
  const Extension* e = l ? l->_findExtension(oid) : nullptr;
  if (!e || !e->_getExtnValue()) return nullptr;
  Buffer b;
  b.fromByteArray(e->_getExtnValue(), e->getVlen());
  std::unique_ptr<T> v(new T());
  if (!v->unwrapASN1(&b)) return nullptr;
  return v;
}

template <class T>
std::unique_ptr<T> certExtension(const Certificate* c, const char* oid) {
  return extensionValue<T>(c && c->_getCertInfo() ? c->_getCertInfo()->_getExtensions() : nullptr, oid);
}

// The first byte of a certificate's key usage bits; false without the extension.
bool keyUsage(const Certificate* c, unsigned char* first);

// Builds the serial index of a stored CRL from its encoding.
void indexCRL(CRLSlotData& slot);
// The entry index of a serial in a stored CRL, -1 when not listed.
long lookupSerial(const CRLSlotData& slot, const char* serialHex);

// A lock held for a scope.
class Hold {
 public:
  explicit Hold(Mutex* m) : mutex(m) { mutex->lock(); }
  ~Hold() { mutex->unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Mutex* mutex;
};

class HoldSlot {
 public:
  explicit HoldSlot(Semaphore* s) : sem(s) { sem->wait(); }
  ~HoldSlot() { sem->post(); }
  HoldSlot(const HoldSlot&) = delete;
  HoldSlot& operator=(const HoldSlot&) = delete;

 private:
  Semaphore* sem;
};

}  // namespace trust
