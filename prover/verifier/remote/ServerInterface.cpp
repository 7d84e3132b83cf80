/*
 * Asks a remote server for the status of a certificate and copies its answer into the report. Both
 * requests build an XML document, send it through exchange and pick values out of the parsed reply
 * by element name. Failures pass through refuse, which stores the code for getErrCode and tells
 * the logger and the report when they are present. The server name must be set before a request.
 * The dates the getters hand out are gathered only while a report is attached.
 */
#include "ServerInterface.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Buffer.h"
#include "Logger.h"
#include "ResultCodes.h"
#include "Transport.h"
#include "X500Time.h"
#include "XMLFile.h"
#include "report/Report.h"

using namespace resultcodes;

int ServerInterface::tcpTimeout = 60;

namespace {

// Stands for "no error" in errCode, whose initial value it also is; askServer stores it when the
// server answers 0.
const unsigned long NO_ERROR_CODE = 0xFFFFFFFFul;
const unsigned long EXPIRED_CERT = 5127;
const unsigned long REVOKED_CERT = 5128;
const unsigned long SUSPENDED_CERT = 5161;
const unsigned long EXPIRED_CRL = 5156;

// A value of the reply, looked up anywhere in the document (first element of
// that name); empty when absent.
std::string replyValue(XMLFile& reply, const char* name) {
  // Starting from the top keeps lookups independent of one another, so askServer can ask for
  // elements in another order than the reply holds them.
  reply.rewind();
  if (!reply.findTag(name)) return std::string();
  char* v = reply.getTagValue();
  std::string out = v ? v : "";
  XMLFile::freeTagValue(v);
  return out;
}

bool digits(const std::string& s, size_t n) {
  // The size test comes first: it keeps back() off an empty string and s[i] in range for the loop.
  if (s.size() < n + 1 || s.back() != 'Z') return false;
  for (size_t i = 0; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}
// YYMMDDHHMMSSZ, and YYYYMMDDHHMMSS[.f]Z: anything else is left out.
bool isUTCTime(const std::string& s) { return s.size() == 13 && digits(s, 12); }
bool isGeneralizedTime(const std::string& s) {
  if (!digits(s, 14)) return false;
  if (s.size() == 15) return true;
  // A dot must be followed by at least one digit: "20240131120000.5Z" has 17 characters and
  // passes, "20240131120000.Z" has 16 and fails.
  if (s[14] != '.' || s.size() < 17) return false;
  for (size_t i = 15; i + 1 < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

ServerInterface::ServerInterface() : buffer(new Buffer(4096)), transport(new Transport()) {
  serverName[0] = '\0';
  transport->setTimeout(tcpTimeout);
}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the complete types.
ServerInterface::~ServerInterface() = default;

void ServerInterface::setServerName(const char* name) {
  // Clearing the whole array and copying one byte less than its size keeps the name terminated
  // even when strncpy cuts it. A null name leaves it empty, which exchange treats as a failure.
  std::memset(serverName, 0, sizeof serverName);
  if (name) std::strncpy(serverName, name, sizeof serverName - 1);
}

void ServerInterface::enableLog(unsigned char level) {
  if (!logger) logger.reset(new Logger());
  logger->setLevel(level);
}

void ServerInterface::disableLog() { logger.reset(); }

// The code is stored even with no logger and no report, so getErrCode works for callers that
// attach neither.
void ServerInterface::refuse(unsigned long code, const char* text) {
  errCode = code;
  if (logger) logger->print(3, static_cast<unsigned int>(code), "%s", text ? text : "");
  if (report) report::refuse(report, text ? text : "");
}

// Closes the connection that exchange leaves open when it fails halfway. The result is false in
// every case, so callers can return it directly.
bool ServerInterface::unreachable() {
  transport->shutdownConnect();
  refuse(SERVER_UNREACHABLE, text(SERVER_UNREACHABLE));
  return false;
}

bool ServerInterface::exchange(XMLFile& request, XMLFile& reply) {
  // The class-wide value is read again here, so a change made after this object was built applies
  // from its next request.
  transport->setTimeout(tcpTimeout);
  if (!serverName[0] || transport->Connect(serverName, serverPort) != 0) return false;
  if (!request.toNetwork(transport.get())) return false;
  if (!reply.fromNetwork(transport.get(), logger.get())) return false;
  transport->shutdownConnect();
  return true;
}

bool ServerInterface::checkServerStatus() {
  XMLFile request;
  request.openTag("proVerRequest");
  request.insertTag("opCode", 100L);
  request.closeTag();
  // One buffer serves the replies of both kinds of request, so it is rewound before a new reply
  // document is set on it.
  buffer->rewind();
  XMLFile reply(buffer.get());
  if (!exchange(request, reply)) return unreachable();
  if (report) {
    reply.rewind();
    char* release = reply.getTagAttribute("release");
    report->setTagAttribute("serverRelease", release ? release : "");
    XMLFile::freeTagValue(release);
    char* mode = reply.getTagAttribute("downloadCRL");
    if ((checkCRL || checkCACRL) && mode) {
      static const char* const modes[] = {"scarica una volta per sessione", "scarica quando e' scaduta",
                                          "scarica sempre dalla rete", "usa solo quelle locali",
                                          "Il controllo delLe CRL e' disabilitato"};
      char* end = nullptr;
      long m = std::strtol(mode, &end, 10);
      // The whole attribute must be a number from 1 to 5: "3" picks modes[2], while "3x" stops at
      // the x and, like "0" or "6", adds no attribute.
      if (end && end != mode && !*end && m >= 1 && m <= 5) report->setTagAttribute("downloadCRL", modes[m - 1]);
    }
    XMLFile::freeTagValue(mode);
  }
  return true;
}

// Returns true when the server gave a usable status, which includes expired, revoked and suspended
// certificates; the caller must read getErrCode to tell these from a good one. The skip elements
// are sent only for checks that are switched off.
bool ServerInterface::askServer(const char* base64Cert, unsigned char authority) {
  XMLFile request;
  request.openTag("proVerRequest");
  request.insertTag("opCode", authority ? 102L : 101L);
  if (!checkCRL) request.insertTag("skipCheckCRL");
  if (!checkCACRL) request.insertTag("skipCheckCACRL");
  if (!useOCSP) request.insertTag("skipOCSP");
  if (!checkValidity) request.insertTag("skipCertValidityCheck");
  request.insertTag("cert", base64Cert ? base64Cert : "");
  request.closeTag();
  buffer->rewind();
  XMLFile reply(buffer.get());
  if (!exchange(request, reply)) return unreachable();
  // Dropped only once a reply has arrived, so a failed exchange leaves the dates of the previous
  // reply in place.
  revocationDate.reset();
  expiredCertsDate.reset();

  // The code in hexadecimal; no element, or a text that is not a hexadecimal
  // number, counts as no answer.
  std::string code = replyValue(reply, "errorCode");
  size_t first = code.find_first_not_of(" \t\r\n");
  size_t last = code.find_last_not_of(" \t\r\n");
  code = first == std::string::npos ? std::string() : code.substr(first, last - first + 1);
  char* end = nullptr;
  // More than 8 digits are rejected, which keeps the value within 32 bits. "1407" gives 0x1407 =
  // 5127, an expired certificate; "14G7" stops at the G and is refused below.
  unsigned long value = code.empty() || code.size() > 8 ? 0 : std::strtoul(code.c_str(), &end, 16);
  if (code.empty() || code.size() > 8 || !end || *end) {
    refuse(SERVER_UNREACHABLE, text(SERVER_UNREACHABLE));
    return false;
  }
  errCode = value == 0 ? NO_ERROR_CODE : value;
  // These three codes describe the certificate rather than a failed check, so the work goes on and
  // the dates still reach the report.
  if (errCode != NO_ERROR_CODE && errCode != EXPIRED_CERT && errCode != REVOKED_CERT && errCode != SUSPENDED_CERT) {
    const char* t = text(errCode);
    refuse(errCode, t ? t : text(INTERNAL_ERROR));
    return false;
  }

  if (report) {
    // UTCTime texts are copied as received; GeneralizedTime texts are written as
    // UTCTime. Texts that are neither are left out.
    auto asReceived = [&](const char* name, bool keepAsRevocation) {
      std::string v = replyValue(reply, name);
      if (!isUTCTime(v)) return;
      report->insertTag(name, v.c_str());
      if (keepAsRevocation) {
        revocationDate.reset(new X500Time());
        revocationDate->setUTCValue(v.c_str());
      }
    };
    auto converted = [&](const char* name, bool keepAsRevocation) {
      std::string v = replyValue(reply, name);
      if (!isGeneralizedTime(v)) return;
      X500Time t;
      t.setGeneralizedValue(v.c_str());
      X500Time utc;
      utc.setUTCValue(t.getClockValue());
      report->insertTag(name, utc._getValue());
      if (keepAsRevocation) revocationDate.reset(new X500Time(t));
    };
    asReceived("crlThisUpdate", false);
    converted("ocspThisUpdate", false);
    asReceived("crlExpired", false);
    converted("ocspExpired", false);
    asReceived("caCertRevoked", false);
    // Each valid date replaces the one kept before it, so the order sets the priority: a
    // revocation date beats a hold date, and within each pair the OCSP date beats the CRL one.
    asReceived("crlHoldDate", true);
    converted("ocspHoldDate", true);
    asReceived("crlRevocationDate", true);
    converted("ocspRevocationDate", true);
    asReceived("crlInvalidSince", false);
    converted("ocspInvalidSince", false);
    asReceived("caCertExpired", false);
    std::string expired = replyValue(reply, "expiredCertsOnCRL");
    if (isGeneralizedTime(expired)) {
      report->insertTag("expiredCertsOnCRL", expired.c_str());
      expiredCertsDate.reset(new X500Time());
      expiredCertsDate->setGeneralizedValue(expired.c_str());
    }
  }

  // Runs last, so its code replaces an expired, revoked or suspended status in errCode, while the
  // elements written above stay in the report. The text of crlExpired need only be non-empty, even
  // if it was no valid UTCTime.
  if (errorOnExpiredCRL && !replyValue(reply, "crlExpired").empty()) {
    refuse(EXPIRED_CRL, "Almeno una delle CRL utilizzate nella verifica e' scaduta");
    return false;
  }
  return true;
}

// The caller owns the copy and must delete it; it stays valid when a later request resets the
// member.
X500Time* ServerInterface::getRevocationDate() const {
  return revocationDate ? new X500Time(*revocationDate) : nullptr;
}

X500Time* ServerInterface::getExpiredCertsOnCRL() const {
  return expiredCertsDate ? new X500Time(*expiredCertsDate) : nullptr;
}
