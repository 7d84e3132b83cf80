// Fuzz target: PDF signature verification on memory input (the form the
// verifier uses for the PDF content of time-stamped data): the reader, the
// coverage test, the /Contents and /Cert decoders, the digests of the ranges
// and the signer checks up to the certificate check (no CA cache here); the
// report must serialise every time.
#include <cstddef>
#include <cstdint>

#include "Buffer.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DocVerifier.h"
#include "XMLFile.h"
#include "report/Report.h"

namespace {

struct Setup {
  CryptoKi ki;
  CryptoDevice device{&ki};
  Setup() { device.openToken(0, nullptr, 0); }
};

class Verifier : public DocVerifier {
 public:
  using DocVerifier::DocVerifier;
  using DocVerifier::verifyPDFFile;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  static Setup* s = new Setup();
  Verifier v(&s->device, nullptr);
  Buffer in;
  in.fromByteArray(data, static_cast<unsigned int>(size));
  XMLFile report;
  report::openRoot(&report, report::RootOptions());
  report.openTag("signedData");
  v.setXMLOutput(&report);
  v.verifyPDFFile(&in);
  report.closeTag();
  report.getXML(size % 2 ? 1 : 0);
  return 0;
}
