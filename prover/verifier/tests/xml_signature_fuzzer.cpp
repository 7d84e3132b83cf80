// Fuzz target: XML signature verification on memory input (references,
// transforms, signed properties, time stamps, countersignatures), with file
// references taken in an empty scratch folder and no CA cache (every
// certificate check refuses); the report must serialise every time. The seeds
// (fuzz/xmlsig) are copies of make-xmlsig-fixtures.sh outputs.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DocVerifier.h"
#include "XMLFile.h"
#include "report/Report.h"
#include "xml/XMLSignature.h"

namespace {

std::string scratch;

void removeScratch() {
  if (!scratch.empty()) rmdir(scratch.c_str());
}

struct Setup {
  CryptoKi ki;
  CryptoDevice device{&ki};
  Setup() {
    device.openToken(0, nullptr, 0);
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzz-xmlsig.XXXXXX";
    if (mkdtemp(&tmpl[0])) scratch = tmpl + "/";
    std::atexit(removeScratch);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* s = new Setup();
  if (size > (1u << 20)) return 0;
  DocVerifier v(&s->device, nullptr);
  XMLFile report;
  report::openRoot(&report, report::RootOptions());
  v.setXMLOutput(&report);
  v.setCheckJuly2011Constraint(static_cast<unsigned char>(size % 3));
  XMLSignature(v).verifyBytes(reinterpret_cast<const char*>(data), size, scratch);
  report.getXML(size % 2 ? 1 : 0);
  return 0;
}
