// Client of the remote verification server: the certificate status of signers
// and time-stamping authorities comes from the server instead of the local CA
// list, CRL cache and OCSP responders. Each request opens its own TCP
// connection and carries one XML document framed by a 4-byte big-endian length;
// the reply comes back the same way. The server's protocol is plain,
// unauthenticated TCP (a SOCKS5 proxy may carry it): whoever answers on the
// server's address is believed.
#pragma once

#include <memory>
#include <string>

class Buffer;
class Logger;
class Transport;
class X500Time;
class XMLFile;

class ServerInterface {
 public:
  ServerInterface();
  ~ServerInterface();
  ServerInterface(const ServerInterface&) = delete;
  ServerInterface& operator=(const ServerInterface&) = delete;

  // At most 127 characters are kept; none leaves the name empty.
  void setServerName(const char* name);
  void setServerPort(unsigned short port) { serverPort = port; }
  const char* getServerName() const { return serverName; }
  unsigned short getServerPort() const { return serverPort; }
  // Class-wide connect, send and receive time-out in seconds, taken by clients
  // built afterwards.
  static void setTimeout(int seconds) { tcpTimeout = seconds; }
  void setXMLOutput(XMLFile* x) { report = x; }
  void setCheckCRL(unsigned char v) { checkCRL = v; }
  void setCheckCACRL(unsigned char v) { checkCACRL = v; }
  void setUseOCSP(unsigned char v) { useOCSP = v; }
  void setCheckCertificateValidity(unsigned char v) { checkValidity = v; }
  void setErrorOnExpiredCRL(unsigned char v) { errorOnExpiredCRL = v; }
  void enableLog(unsigned char level);
  void disableLog();

  // The server's release and CRL download mode into the report's current element.
  bool checkServerStatus();
  // The status of a certificate (base64 DER); authority 0 for a signer,
  // non-zero for a time-stamping authority.
  bool askServer(const char* base64Cert, unsigned char authority);

  unsigned long getErrCode() const { return errCode; }
  // New copies of the dates of the last reply, or null.
  X500Time* getRevocationDate() const;
  X500Time* getExpiredCertsOnCRL() const;

  static int tcpTimeout;

 private:
  bool exchange(XMLFile& request, XMLFile& reply);
  bool unreachable();
  void refuse(unsigned long code, const char* text);

  char serverName[128];
  unsigned short serverPort = 8500;
  unsigned long errCode = 0xFFFFFFFFul;
  unsigned char checkCRL = 0xFF;
  unsigned char checkCACRL = 0xFF;
  unsigned char useOCSP = 0xFF;
  unsigned char checkValidity = 0xFF;
  unsigned char errorOnExpiredCRL = 0xFF;
  std::unique_ptr<X500Time> expiredCertsDate;
  std::unique_ptr<X500Time> revocationDate;
  std::unique_ptr<Buffer> buffer;
  std::unique_ptr<Transport> transport;
  std::unique_ptr<Logger> logger;
  XMLFile* report = nullptr;
};
