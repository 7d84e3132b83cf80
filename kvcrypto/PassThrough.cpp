// The pv functions: each forwards to the verification library's API with the
// same arguments and returns its result unchanged; and the trusted-CA test of a
// PEM certificate.
#include <cstring>
#include <string>

#include "CertFields.h"
#include "ProVer.h"
#include "kvcrypto.h"

namespace {

// The limit is inclusive: 8192 bytes go on to trustedCA, 8193 make kvTrustedCA return 0.
const size_t kTrustedDer = 8192;

// An empty second path is handed on as none.
char* orNone(char* path) { return path && *path ? path : nullptr; }

}  // namespace

// The three pvInit forms reach different init overloads, told apart by their argument lists. This
// one adds a sixth argument, fixed at 0, which its callers cannot change.
unsigned char pvInit(char* caFolder, char* logFile, unsigned char level, unsigned char caCertMode,
                     unsigned char crlMode) {
  return init(caFolder, logFile, level, caCertMode, crlMode, 0);
}
// Four arguments select the overload that takes a separate crlFolder; the order of the three paths
// matters, since all are char* and a swap would still compile.
unsigned char pvInit_1(char* caFolder, char* crlFolder, char* logFile, unsigned char downloadMode) {
  return init(caFolder, crlFolder, logFile, downloadMode);
}
unsigned char pvInit_2(char* caFolder, char* logFile, unsigned char downloadMode) {
  return init(caFolder, logFile, downloadMode);
}

// Copies the terminator too, so a version of "1.2" needs 4 bytes; the caller must supply enough
// room, as no size is passed. With a null version the buffer is left unwritten, and buffer is
// returned in each case.
char* pvGetVersion(char* buffer) {
  const char* version = getVersion();
  if (buffer && version) std::memcpy(buffer, version, std::strlen(version) + 1);
  return buffer;
}
void pvPrintVersion() { printVersion(); }
void pvSetLogLevel(unsigned char level) { setLogLevel(level); }
void pvSetTCPTimeout(int seconds) { setTCPTimeout(seconds); }
// The port arrives as long and is narrowed to int; the whole TCP range up to 65535 passes
// unchanged.
void pvSetSOCKSProxy(char* host, long port, char* user, char* password) {
  setSOCKSProxy(host, static_cast<int>(port), user, password);
}
void pvSetNoSOCKS(char** networks) { setNoSOCKS(networks); }
void pvSetHTTPProxy(char* host, long port, char* user, char* password) {
  setHTTPProxy(host, static_cast<int>(port), user, password);
}
unsigned char pvImportCACertsCache(char* file) { return importCACertsCache(file); }
unsigned char pvImportCACertsList(char* file) { return importCACertsList(file); }
unsigned char pvAddCACert(char* file) { return addCACert(file); }
unsigned char pvUpdateCRLCache() { return updateCRLCache(); }
void pvSetServer(char* host, int port) { setServer(host, port); }
void pvSetCheckCRLMode(unsigned char mode) { setCheckCRLMode(mode); }
void pvSetCheckCRL(bool on) { setCheckCRL(on); }
void pvSetCheckCRLTSTMode(unsigned char mode) { setCheckCRLTSTMode(mode); }
void pvSetCheckCRLTS(bool on) { setCheckCRLTS(on); }
void pvSetCheckCACRL(bool on) { setCheckCACRL(on); }
void pvSetUseOCSP(bool on) { setUseOCSP(on); }
void pvSkipCertificateValidityCheck(bool skip) { skipCertificateValidityCheck(skip); }
void pvSetCheckJuly2011Constraint(unsigned char level) { setCheckJuly2011Constraint(level); }
void pvSkipSigningCertificateAttrCheck(bool skip) { skipSigningCertificateAttrCheck(skip); }
void pvForceBase64(bool on) { forceBase64(on); }
void pvSetXMLOutput(char* path) { setXMLOutput(path); }
void pvSetHTMLOutput(char* path) { setHTMLOutput(path); }
void pvSetTDCOutput(char* path) { setTDCOutput(path); }
void pvSetOutput(char* path) { setOutput(path); }
// setFlatOutput is given a number, so the bool is turned into exactly 1 or 0.
void pvSetFlatOutput(bool on) { setFlatOutput(on ? 1 : 0); }
// Same call as pvVerifyDocument_1 with extract fixed at true. An empty second path reaches
// verifyDocument as null.
unsigned char pvVerifyDocument(char* input, char* second) { return verifyDocument(input, orNone(second), true); }
unsigned char pvVerifyDocument_1(char* input, char* second, bool extract) {
  return verifyDocument(input, orNone(second), extract);
}
unsigned char pvVerifyDocuments(char* input, char* second, bool extract) {
  return verifyDocuments(input, orNone(second), extract);
}
unsigned char pvPrintResults() { return printResults(); }
void pvSetCheckCACertMode(unsigned char mode) { setCheckCACertMode(mode); }
void pvSetVerificationTime(char* utcTime) { setVerificationTime(utcTime); }
void pvSetTimeStampCheck(bool on) { setTimeStampCheck(on); }

// The PEM length is read through the pointer and never written back. The result 0 stands both for
// a certificate that trustedCA turns down and for input that never reached it.
int kvTrustedCA(char* pem, unsigned int* length) {
  if (!pem || !length) return 0;
  // Only a text that converts to a DER certificate of at most 8192 bytes is
  // asked about; anything else is not trusted and no test runs.
  std::string der;
  // The conversion runs first because the two size tests judge the der text it fills; emptiness is
  // ruled out before der's first byte is addressed below.
  if (!kvConvertCertificate(reinterpret_cast<unsigned char*>(pem), *length, KV_FORMAT_PEM, KV_FORMAT_DER, der) ||
      der.empty() || der.size() > kTrustedDer)
    return 0;
  // trustedCA gets a pointer into the local der, valid only during this call, and its result is
  // reduced to 1 or 0.
  return trustedCA(reinterpret_cast<unsigned char*>(&der[0]), der.size()) ? 1 : 0;
}
