// The demo's helper, through libproVer's free-function API (the demo token is
// made with pkcs11-tool):
//   orvo-demo calist CA_FOLDER PEM_FILE LOG_FILE
//     makes the CA list of CA_FOLDER from the certificates of PEM_FILE;
//   orvo-demo verify CA_FOLDER FILE OUT_FOLDER REPORT LOG_FILE
//     verifies FILE against that CA list (no CRL, no OCSP: the demo CA publishes
//     neither), extracts the signed content into OUT_FOLDER, writes the XML report
//     and prints the verdict. Exit code 0 when the file verifies.
#include <cstdio>
#include <string>

#include "ProVer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: orvo-demo calist CA_FOLDER PEM_FILE LOG_FILE\n"
               "       orvo-demo verify CA_FOLDER FILE OUT_FOLDER REPORT LOG_FILE\n");
  return 2;
}

char* text(std::string& s) { return &s[0]; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "calist" && argc == 5) {
    std::string caFolder = argv[2], cert = argv[3], log = argv[4];
    if (!init(text(caFolder), text(log), 0)) {
      std::fprintf(stderr, "orvo-demo: the verification library did not start (folder %s)\n", argv[2]);
      return 1;
    }
    if (!importCACertsListPEM(text(cert))) {
      std::fprintf(stderr, "orvo-demo: no CA list was made of %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (command == "verify" && argc == 7) {
    std::string caFolder = argv[2], file = argv[3], outFolder = argv[4], report = argv[5], log = argv[6];
    if (!init(text(caFolder), text(log), 0)) {
      std::fprintf(stderr, "orvo-demo: the verification library did not start (folder %s)\n", argv[2]);
      return 1;
    }
    setCheckCRL(false);
    setCheckCRLTS(false);
    setCheckCACRL(false);
    setUseOCSP(false);
    setXMLOutput(text(report));
    const unsigned char ok = verifyDocument(text(file), text(outFolder), true);
    const unsigned long code = getErrorCode();
    // getErrorCode gives 0xFFFFFFFF when no verification step failed.
    if (ok && code == 0xFFFFFFFFul) {
      std::printf("Verification: VALID (%s)\n", argv[3]);
      return 0;
    }
    std::printf("Verification: NOT VALID (%s), code %ld\n", argv[3], static_cast<long>(code));
    return 1;
  }
  return usage();
}
