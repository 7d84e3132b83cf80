// A program built against the installed development package alone (its
// headers in /usr/include/orvoKV and its pkg-config files): verifies a file
// with libproVer against the CA list in a folder.
// usage: install-check-dev CA-FOLDER FILE REPORT; exit 0 when the file verified.
#include <kvcrypto.h>
#include <ProVer.h>
#include <qzpdfsign.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string ca = argv[1];
  std::string log = ca + "/install-check-dev.log";
  if (!init(&ca[0], &ca[0], &log[0], 0)) return 1;
  setUseOCSP(false);
  setCheckCACRL(false);
  setCheckCRLTS(false);
  setCheckCRL(false);
  setOutput(argv[3]);
  return verifyDocument(argv[2], nullptr, false) ? 0 : 1;
}
