// The demo's helper, through libproVer's software token and free-function API:
//   PKCS11SLOT=... orvo-demo inittoken SLOT SO_PIN LABEL
//     makes the disk token file of SLOT (the token's own C_InitToken: outside
//     PKCS#11 tools see no token in a slot whose file is missing);
//   orvo-demo calist CA_FOLDER PEM_FILE LOG_FILE
//     makes the CA list of CA_FOLDER from the certificates of PEM_FILE;
//   orvo-demo verify CA_FOLDER FILE OUT_FOLDER REPORT LOG_FILE
//     verifies FILE against that CA list (no CRL, no OCSP: the demo CA publishes
//     neither), extracts the signed content into OUT_FOLDER, writes the XML report
//     and prints the verdict. Exit code 0 when the file verifies.
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "PKCS11CryptoKi.h"
#include "ProVer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: orvo-demo inittoken SLOT SO_PIN LABEL\n"
               "       orvo-demo calist CA_FOLDER PEM_FILE LOG_FILE\n"
               "       orvo-demo verify CA_FOLDER FILE OUT_FOLDER REPORT LOG_FILE\n");
  return 2;
}

char* text(std::string& s) { return &s[0]; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "inittoken" && argc == 5) {
    CK_FUNCTION_LIST* f = nullptr;
    if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) {
      std::fprintf(stderr, "orvo-demo: the software token did not start\n");
      return 1;
    }
    CK_RV rv = f->C_InitToken(std::strtoul(argv[2], nullptr, 10), reinterpret_cast<CK_UTF8CHAR*>(argv[3]),
                              std::strlen(argv[3]), reinterpret_cast<CK_UTF8CHAR*>(argv[4]));
    f->C_Finalize(nullptr);
    if (rv != CKR_OK) {
      std::fprintf(stderr, "orvo-demo: C_InitToken: 0x%lX\n", static_cast<unsigned long>(rv));
      return 1;
    }
    return 0;
  }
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
