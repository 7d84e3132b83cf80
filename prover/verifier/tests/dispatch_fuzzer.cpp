// Fuzz target: kind detection on memory input and the whole dispatch on it
// (an in-memory file named through /proc), with the signer and time-stamp
// answers of the library and extraction into a scratch folder; the report
// must serialise every time.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Buffer.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DocVerifier.h"
#include "XMLFile.h"
#include "report/Report.h"

namespace {

std::string scratch;

void removeScratch() {
  if (!scratch.empty()) {
    std::string cmd = "rm -rf '" + scratch + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("rm");
  }
}

struct Setup {
  CryptoKi ki;
  CryptoDevice device{&ki};
  Setup() {
    device.openToken(0, nullptr, 0);
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzz-dispatch.XXXXXX";
    if (mkdtemp(&tmpl[0])) scratch = tmpl;
    std::atexit(removeScratch);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* s = new Setup();
  DocVerifier v(&s->device, nullptr);
  Buffer b(static_cast<unsigned int>(size ? size : 1));
  b.writeBytes(data, static_cast<unsigned int>(size));
  v.guessInputType(&b);

  int fd = memfd_create("input", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    XMLFile report;
    report::openRoot(&report, report::RootOptions());
    v.setXMLOutput(&report);
    v.setCheckEncapSigs(size % 3);
    v.verifyDocuments(path.c_str(), scratch.empty() ? nullptr : scratch.c_str(), size % 2 == 0);
    report.getXML(size % 2 ? 1 : 0);
  }
  close(fd);
  return 0;
}
