// Fuzz target: signer and time-stamp verification with a report, on envelopes,
// responses and tokens (seeds: the signer fixtures). The input is the file; a
// fixed document stands beside it for detached signatures and stamps. The trust
// store is empty and revocation checks are off, so every path ends in a refusal
// with a code: signed attributes, ESS identifiers, signature time stamps and
// countersignatures are read and judged first. The report must serialise.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DocVerifier.h"
#include "XMLFile.h"
#include "report/Report.h"
#include "trust/CACache.h"

namespace {

const char DOCUMENT[] = "Documento di prova per la tabella dei firmatari.\nSeconda riga.\n";

struct Setup {
  CryptoKi ki;
  CryptoDevice device{&ki};
  CACache* cache = nullptr;
  std::string document;
  Setup() {
    device.openToken(0, nullptr, 0);
    cache = new CACache(&device);
    int fd = memfd_create("document", 0);
    if (fd >= 0 && write(fd, DOCUMENT, sizeof DOCUMENT - 1) == static_cast<ssize_t>(sizeof DOCUMENT - 1))
      document = "/proc/self/fd/" + std::to_string(fd);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* s = new Setup();
  int fd = memfd_create("input", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    DocVerifier v(&s->device, s->cache);
    v.setCheckCRLPKCS7(0);
    v.setCheckCRLTS(0);
    v.setCheckCACRL(0);
    v.setUseOCSP(0);
    v.setCheckJuly2011Constraint(static_cast<unsigned char>(size % 3));
    v.setCheckAugust2010Constraint(size % 2 ? 1 : 0);
    XMLFile report;
    report::openRoot(&report, report::RootOptions());
    v.setXMLOutput(&report);
    // Odd sizes take the document as detached content or stamped data.
    const char* second = size % 2 && !s->document.empty() ? s->document.c_str() : nullptr;
    v.verifyDocuments(path.c_str(), second, false);
    report.getXML(size % 2 ? 1 : 0);
  }
  close(fd);
  return 0;
}
