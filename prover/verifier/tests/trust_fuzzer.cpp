// Fuzz targets of the trust store's decoders, one per TRUST_FUZZ value:
//   1 the caCertsList file, 2 the crlCache file (each loaded from an in-memory
//   file, then encoded again and looked up), 3 HTTP dates.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Buffer.h"
#include "Certificate.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DistributionPoint.h"
#include "X500Time.h"
#include "trust/CACache.h"

namespace {

struct Env {
  CryptoKi ki;
  CryptoDevice device{&ki};
  std::unique_ptr<CACache> cache;
  Env() {
    device.openToken(0, nullptr, 0);
    cache.reset(new CACache(&device));
  }
};

Env& env() {
  static Env e;
  return e;
}

// The bytes as a file of their own, named through /proc.
std::string memoryFile(const uint8_t* data, size_t size, int* fd) {
  *fd = memfd_create("trust-fuzz", 0);
  if (*fd < 0) return "";
  size_t done = 0;
  while (done < size) {
    ssize_t w = write(*fd, data + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return "/proc/self/fd/" + std::to_string(*fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if TRUST_FUZZ == 3
  std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<X500Time> t(CACache::readHTTPDate(text.c_str()));
  if (t) (void)t->getClockValue();
#else
  Env& e = env();
  CACache::init();
  int fd = -1;
  std::string path = memoryFile(data, size, &fd);
  if (path.empty()) return 0;
#if TRUST_FUZZ == 1
  if (e.cache->loadCACertList(path.c_str())) {
    for (int i = 0; i < CACache::getCACertListMax(); ++i) {
      std::unique_ptr<Certificate> c(e.cache->getCACert(i, 0));
      (void)c;
    }
    e.cache->wrapCACertList();
  }
#else
  if (e.cache->loadCRLCache(path.c_str())) {
    e.cache->wrapCRLCache();
    CACache::setDownloadCRL(4);  // local only: no network
    for (int i = 0; i < CACache::getCRLCacheMax(); ++i) {
      const char* url = e.cache->_getCRLURL(i);
      std::string u = url ? url : "";
      if (u.size() > 100) continue;
      std::string enc;
      enc += char(0xA0);
      enc += char(u.size() + 2);
      enc += char(0x86);
      enc += char(u.size());
      enc += u;
      Buffer b;
      b.fromByteArray(reinterpret_cast<const unsigned char*>(enc.data()), static_cast<unsigned int>(enc.size()));
      DistributionPointName p;
      if (p.unwrapASN1(&b)) e.cache->searchCRL(&p, 0, "1000");
    }
  }
#endif
  close(fd);
#endif
  return 0;
}
