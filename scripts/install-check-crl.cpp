// The installed verification library as the programs set it up for a user
// (signdesk's verifier start: the user's data folder for the CA list and CRL
// cache, LOGproVer.log in the user's state folder, CRL mode 2), with the CRL
// check switched on as signdesk's revocation check does, through an HTTP proxy.
// usage: install-check-crl FILE PROXY-PORT REPORT; exit 0 when the file verified.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <orvo/InstallPaths.h>

#include "ProVer.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string ca = orvo::userFolder(orvo::UserDir::Data);
  std::string log = orvo::userLogFile("LOGproVer.log");
  if (!init(&ca[0], &ca[0], &log[0], 2)) return 1;
  setLogLevel(5);
  std::string host = "127.0.0.1";
  setHTTPProxy(&host[0], std::atoi(argv[2]), nullptr, nullptr);
  setUseOCSP(false);
  setCheckCACRL(false);
  setCheckCRLTS(false);
  setCheckCRL(true);
  setOutput(argv[3]);
  return verifyDocument(argv[1], nullptr, false) ? 0 : 1;
}
