// The remote verification client against the stand-in server: the requests it
// sends (documents, skip elements in order) and what it makes of the replies
// (codes, dates into the report, refusals, unreachable servers).
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Buffer.h"
#include "PeerProcess.h"
#include "ProVer.h"
#include "TestSupport.h"
#include "X500Time.h"
#include "XMLFile.h"
#include "remote/ServerInterface.h"

namespace {

struct Server {
  explicit Server(const std::vector<std::string>& plan) {
    // Each action ends with a line end, so an action must not contain one itself: it would shift
    // every reply after it.
    std::string p;
    for (const std::string& line : plan) p += line + "\n";
    orvotest::writeFile(dir.file("plan"), p);
    port = orvotest::freePort();
    process.reset(new orvotest::Process({"/usr/bin/python3", VERIFY_SERVER_SCRIPT, std::to_string(port),
                                         dir.file("plan"), dir.file("record")},
                                        dir.file("log")));
    // Waiting here keeps a test's first request from being taken for an unreachable server while
    // the script is still starting.
    orvotest::waitForPort(port, "verify_server.py");
  }
  // One entry per recorded line, in order of arrival. A record file that cannot be opened gives an
  // empty list, so the tests check the size before they index.
  std::vector<std::string> requests() const {
    std::ifstream in(dir.file("record"));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  // Declared before process, so it is destroyed after it: the folder with the plan, record and log
  // outlives the process object.
  orvotest::TempDir dir;
  int port = 0;
  std::unique_ptr<orvotest::Process> process;
};

// The request's elements in order, from the one-line XML.
std::string elements(const std::string& xml) {
  // Collects the opening tags only. For example,
  // <proVerRequest><opCode>100</opCode></proVerRequest> gives "proVerRequest,opCode".
  std::string out;
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    if (xml[at + 1] == '/' || xml[at + 1] == '?') continue;
    // A name ends at a blank, a slash or the closing bracket, so an empty element such as
    // <skipOCSP/> is listed like one with content.
    size_t end = xml.find_first_of(" />", at + 1);
    out += (out.empty() ? "" : ",") + xml.substr(at + 1, end - at - 1);
  }
  return out;
}

// A client with a report of its own, so that codes, dates and messages of one case cannot show up
// in the next.
struct Client {
  explicit Client(int port) {
    client.setServerName(const_cast<char*>("127.0.0.1"));
    client.setServerPort(static_cast<unsigned short>(port));
    // Opened before the client gets the report, so that whatever it writes has an enclosing
    // element.
    report.openTag("signer");
    client.setXMLOutput(&report);
  }
  std::string reportText() { return report.getXML(1); }
  // The order of these three members matters: report is built on the address of buffer, and client
  // is handed the address of report. Destruction runs the other way, client first, so neither
  // pointer outlives its target.
  Buffer buffer{4096};
  XMLFile report{&buffer};
  ServerInterface client;
};

// Mode 2 must appear as its Italian text, while the unknown mode 9 must leave the attribute out
// without failing the status check. Each client uses up one of the two replies.
TEST(RemoteClient, StatusRequestAndReply) {
  Server server({"reply <proVer release=\"4.1.0\" downloadCRL=\"2\"/>", "reply <proVer release=\"4.1.0\" downloadCRL=\"9\"/>"});
  Client c(server.port);
  ASSERT_TRUE(c.client.checkServerStatus());
  std::string text = c.reportText();
  EXPECT_NE(text.find("serverRelease=\"4.1.0\""), std::string::npos) << text;
  EXPECT_NE(text.find("downloadCRL=\"scarica quando e' scaduta\""), std::string::npos) << text;
  Client d(server.port);
  ASSERT_TRUE(d.client.checkServerStatus());
  EXPECT_EQ(d.reportText().find("downloadCRL"), std::string::npos) << "mode 9 sets nothing";
  std::vector<std::string> r = server.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(elements(r[0]), "proVerRequest,opCode");
  EXPECT_NE(r[0].find("<opCode>100</opCode>"), std::string::npos) << r[0];
}

// A check that is switched off adds its skip element, and one left on adds nothing. In the second
// case three flags are 0 and validity is 0xFF, so three skip elements appear but not
// skipCertValidityCheck. The authority flag changes only the opCode, from 101 to 102.
TEST(RemoteClient, CertificateRequestsCarryTheSkipElementsInOrder) {
  struct Case {
    const char* what;
    unsigned char crl, caCrl, ocsp, validity, authority;
    const char* elements;
    const char* opCode;
  } const cases[] = {
      {"every check on", 0xFF, 0xFF, 0xFF, 0xFF, 0, "proVerRequest,opCode,cert", "101"},
      {"CRL checks and OCSP off", 0, 0, 0, 0xFF, 0, "proVerRequest,opCode,skipCheckCRL,skipCheckCACRL,skipOCSP,cert", "101"},
      {"all off, authority", 0, 0, 0, 0, 0xFF,
       "proVerRequest,opCode,skipCheckCRL,skipCheckCACRL,skipOCSP,skipCertValidityCheck,cert", "102"},
  };
  // One identical reply per case; the 3 here and in the checks below must follow the number of
  // cases.
  std::vector<std::string> plan(3, "reply <proVer><errorCode>0</errorCode></proVer>");
  Server server(plan);
  for (const Case& k : cases) {
    Client c(server.port);
    c.client.setCheckCRL(k.crl);
    c.client.setCheckCACRL(k.caCrl);
    c.client.setUseOCSP(k.ocsp);
    c.client.setCheckCertificateValidity(k.validity);
    EXPECT_TRUE(c.client.askServer(const_cast<char*>("TUlJQg=="), k.authority)) << k.what;
    // "No error" is 0xFFFFFFFF in the client, not the 0 that the server sends.
    EXPECT_EQ(c.client.getErrCode(), 0xFFFFFFFFul) << k.what;
  }
  std::vector<std::string> r = server.requests();
  // Stops the test before r[i] could index past the end. The cases run one after the other, so
  // request i belongs to case i.
  ASSERT_EQ(r.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(elements(r[i]), cases[i].elements) << cases[i].what;
    EXPECT_NE(r[i].find(std::string("<opCode>") + cases[i].opCode + "</opCode>"), std::string::npos) << r[i];
    EXPECT_NE(r[i].find("<cert>TUlJQg==</cert>"), std::string::npos) << r[i];
  }
}

// The result and the code are separate. A revoked certificate (1408) still returns true, with code
// 5128, because the server did answer; a signer not found (1405) returns false with 5125. In these
// rows the client's code is the server's plus 3720. A reply without a usable errorCode counts as
// an unreachable server, 5174, and its dates are not copied.
TEST(RemoteClient, RepliesGiveTheirCodesDatesAndRefusals) {
  struct Case {
    const char* what;
    std::string action;
    // The same crlExpired reply appears with this on and off: on, it is refused with 5156; off, it
    // passes. The date is copied to the report both times.
    bool errorOnExpired;
    bool result;
    unsigned long code;
    std::vector<std::string> inReport;   // texts the report holds
    std::vector<std::string> notInReport;
    const char* revocation;  // kept revocation date, or null
  } const cases[] = {
      {"no error", "reply <r><errorCode>0</errorCode></r>", false, true, 0xFFFFFFFF, {}, {"errorMessage"}, nullptr},
      {"revoked with its CRL date", "reply <r><errorCode>1408</errorCode><crlRevocationDate>120304050607Z</crlRevocationDate></r>",
       false, true, 5128, {"<crlRevocationDate>120304050607Z</crlRevocationDate>"}, {"errorMessage"}, "120304050607Z"},
      {"signer not found", "reply <r><errorCode>1405</errorCode></r>", false, false, 5125,
       {"Certificato del Firmatario non trovato", "<status>KO</status>"}, {}, nullptr},
      {"no errorCode", "reply <r><crlThisUpdate>120304050607Z</crlThisUpdate></r>", false, false, 5174,
       {"proVerServer non e' raggiungibile"}, {"crlThisUpdate"}, nullptr},
      {"OCSP revocation date as UTCTime", "reply <r><errorCode>1408</errorCode><ocspRevocationDate>20130102030405Z</ocspRevocationDate></r>",
       false, true, 5128, {"<ocspRevocationDate>130102030405Z</ocspRevocationDate>"}, {}, "130102030405Z"},
      {"expired CRL with error-on-expired", "reply <r><errorCode>0</errorCode><crlExpired>120304050607Z</crlExpired></r>",
       true, false, 5156, {"Almeno una delle CRL utilizzate nella verifica e' scaduta", "<crlExpired>120304050607Z</crlExpired>"}, {}, nullptr},
      {"expired CRL, only copied", "reply <r><errorCode>0</errorCode><crlExpired>120304050607Z</crlExpired></r>",
       false, true, 0xFFFFFFFF, {"<crlExpired>120304050607Z</crlExpired>"}, {"errorMessage"}, nullptr},
      {"closed without reply", "close", false, false, 5174, {"proVerServer non e' raggiungibile"}, {}, nullptr},
      {"not XML", "raw questo non e' XML", false, false, 5174, {"<status>KO</status>"}, {}, nullptr},
      {"huge length prefix", "huge", false, false, 5174, {"<status>KO</status>"}, {}, nullptr},
      {"non-hex errorCode", "reply <r><errorCode>zz</errorCode></r>", false, false, 5174, {"<status>KO</status>"}, {}, nullptr},
      {"garbled date left out", "reply <r><errorCode>1408</errorCode><ocspRevocationDate>2013x102</ocspRevocationDate></r>",
       false, true, 5128, {}, {"ocspRevocationDate"}, nullptr},
  };
  // Replies are matched to cases by position alone, so each case must send exactly one request or
  // the later rows get the wrong reply.
  std::vector<std::string> plan;
  for (const Case& k : cases) plan.push_back(k.action);
  Server server(plan);
  for (const Case& k : cases) {
    Client c(server.port);
    c.client.setErrorOnExpiredCRL(k.errorOnExpired ? 0xFF : 0);
    EXPECT_EQ(c.client.askServer(const_cast<char*>("TUlJQg=="), 0), k.result) << k.what;
    EXPECT_EQ(c.client.getErrCode(), k.code) << k.what;
    std::string text = c.reportText();
    for (const std::string& s : k.inReport) EXPECT_NE(text.find(s), std::string::npos) << k.what << ": " << text;
    for (const std::string& s : k.notInReport) EXPECT_EQ(text.find(s), std::string::npos) << k.what << ": " << text;
    // The caller owns the returned date, hence the unique_ptr; null means that no revocation date
    // was kept.
    std::unique_ptr<X500Time> rev(c.client.getRevocationDate());
    if (k.revocation) {
      ASSERT_TRUE(rev) << k.what;
      // Compared through the clock value and set again as UTCTime, so the check does not depend on
      // the form the client keeps. A reply of 20130102030405Z is expected as 130102030405Z.
      X500Time utc;
      utc.setUTCValue(rev->getClockValue());
      EXPECT_STREQ(utc._getValue(), k.revocation) << k.what;
    } else {
      EXPECT_FALSE(rev) << k.what;
    }
  }
}

TEST(RemoteClient, StalledServerEndsAtTheTimeout) {
  Server server({"stall"});
  // The timeout is a static setting shared by all clients, so it is put to 60 again at the end.
  // The checks in between are EXPECTs, which do not leave the test early and skip that.
  ServerInterface::setTimeout(2);
  Client c(server.port);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.client.askServer(const_cast<char*>("TUlJQg=="), 0));
  // The cast drops fractions, so 10.9 seconds still counts as 10. The limit is well above the
  // timeout of 2 to allow for a slow machine.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(c.client.getErrCode(), 5174ul);
  EXPECT_LE(seconds, 10);
  ServerInterface::setTimeout(60);
}

TEST(RemoteClient, NoServerListening) {
  // The port was free a moment ago and no server is started on it, so the connection itself has to
  // fail.
  Client c(orvotest::freePort());
  EXPECT_FALSE(c.client.checkServerStatus());
  EXPECT_EQ(c.client.getErrCode(), 5174ul);
  EXPECT_NE(c.reportText().find("proVerServer non e' raggiungibile"), std::string::npos);
}

// Through the library API: remote mode asks the status before the first file.
TEST(RemoteClient, ApiAsksTheServerStatusBeforeTheFile) {
  Server server({"reply <proVer release=\"4.1.0\" downloadCRL=\"1\"/>"});
  orvotest::TempDir dir;
  // Named strings, because the API takes writable char pointers; &folder[0] points into storage
  // that lasts until the test ends.
  std::string folder = dir.path(), log = dir.file("log"), out = dir.file("report.xml");
  ASSERT_NE(init(&folder[0], &folder[0], &log[0], 2), 0);
  setServer(const_cast<char*>("127.0.0.1"), server.port);
  setOutput(&out[0]);
  std::string input = orvotest::pki("signed-attached.p7m");
  verifyDocument(&input[0], nullptr, false);
  std::vector<std::string> r = server.requests();
  // Only the first request matters here. Verifying the file may send more, for which the plan
  // holds no reply.
  ASSERT_GE(r.size(), 1u);
  EXPECT_EQ(elements(r[0]), "proVerRequest,opCode");
  orvotest::Bytes reportBytes = orvotest::readFile(out);
  std::string report(reportBytes.begin(), reportBytes.end());
  EXPECT_NE(report.find("serverRelease=\"4.1.0\""), std::string::npos) << report;
  // The server setting belongs to the library, not to this test, and would otherwise carry over
  // into later ones.
  setServer(nullptr, 0);
}


// The text between <name> and </name> of a one-line document, blanks and line
// ends left out (base64 may come in lines).
std::string elementText(const std::string& xml, const std::string& name) {
  // Matches only a tag without attributes, and only its first occurrence; a missing element gives
  // an empty string.
  size_t at = xml.find("<" + name + ">");
  if (at == std::string::npos) return "";
  // Skips the name and its two brackets: 6 + 2 = 8 characters for <opCode>.
  at += name.size() + 2;
  std::string out;
  for (char ch : xml.substr(at, xml.find("</" + name + ">", at) - at))
    if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') out += ch;
  return out;
}

std::string base64File(const std::string& path) {
  // The empty configuration keeps the machine's openssl settings out, and -A gives a single line,
  // comparable with elementText.
  return orvotest::run("OPENSSL_CONF=/dev/null openssl base64 -A -in '" + path + "'").output;
}

// During a verification in remote mode the certificate status of each signer
// (opCode 101) and of each signature time stamp's authority (102) comes from
// the server: its code and dates decide the signer's status as the local
// check's would; no CA is trusted locally, so only the server can answer.
TEST(RemoteClient, SignerStatusDuringAVerificationComesFromTheServer) {
  const std::string status = "reply <proVer release=\"4.1.0\" downloadCRL=\"1\"/>";
  // The revocation date is weighed against the time of verification: 100101000000Z (2010) refuses
  // the signer, while 491231235959Z, the last second of 2049 and of the UTCTime range, leaves the
  // status OK although the server reports a revocation.
  struct Case {
    const char* what;
    const char* input;
    std::vector<std::string> replies;  // after the status reply, in request order
    std::vector<std::string> opCodes;  // of the certificate requests
    std::vector<std::string> inReport;
    bool refused;  // no OK status anywhere
  } const cases[] = {
      {"good", "cades.p7m", {"reply <r><errorCode>0</errorCode></r>"}, {"101"}, {"<status>OK</status>"}, false},
      {"revoked before now",
       "cades.p7m",
       {"reply <r><errorCode>1408</errorCode><crlRevocationDate>100101000000Z</crlRevocationDate></r>"},
       {"101"},
       {"<crlRevocationDate>100101000000Z</crlRevocationDate>", "Certificato del Firmatario revocato",
        "<status>KO</status>"},
       true},
      {"revoked after now (2049)",
       "cades.p7m",
       {"reply <r><errorCode>1408</errorCode><crlRevocationDate>491231235959Z</crlRevocationDate></r>"},
       {"101"},
       {"<crlRevocationDate>491231235959Z</crlRevocationDate>", "<status>OK</status>"},
       false},
      {"refused by the server", "cades.p7m", {"reply <r><errorCode>1405</errorCode></r>"}, {"101"},
       {"Certificato del Firmatario non trovato", "<status>KO</status>"}, true},
      {"no answer", "cades.p7m", {"close"}, {"101"}, {"proVerServer non e' raggiungibile", "<status>KO</status>"},
       true},
      {"signature time stamp, then its signer",
       "sigstamp.p7m",
       {"reply <r><errorCode>0</errorCode></r>", "reply <r><errorCode>0</errorCode></r>"},
       {"102", "101"},
       {"<signatureTimeStamp>", "<status>OK</status>"},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> plan{status};
    // The status reply comes first, since remote mode asks for it before the file; the certificate
    // replies follow in request order.
    plan.insert(plan.end(), k.replies.begin(), k.replies.end());
    Server server(plan);
    orvotest::TempDir dir;
    std::string folder = dir.path(), log = dir.file("log"), out = dir.file("report.xml");
    ASSERT_NE(init(&folder[0], &folder[0], &log[0], 2), 0);
    setServer(const_cast<char*>("127.0.0.1"), server.port);
    setOutput(&out[0]);
    std::string input = std::string(SIGNER_FIXTURES_DIR) + "/" + k.input;
    verifyDocument(&input[0], nullptr, false);
    // Reset before the checks, so that a failing ASSERT below cannot leave the library in remote
    // mode.
    setServer(nullptr, 0);
    orvotest::Bytes bytes = orvotest::readFile(out);
    std::string report(bytes.begin(), bytes.end());
    for (const std::string& s : k.inReport) EXPECT_NE(report.find(s), std::string::npos) << s << "\n" << report;
    // Finding a KO is not enough, as another element could still say OK; a refused case must have
    // no OK at all.
    if (k.refused) {
      EXPECT_EQ(report.find("<status>OK</status>"), std::string::npos) << report;
    }
    std::vector<std::string> r = server.requests();
    // An exact count, so an extra or repeated request fails too: the time stamp case expects 1 + 2
    // = 3.
    ASSERT_EQ(r.size(), 1 + k.opCodes.size()) << report;
    EXPECT_EQ(elementText(r[0], "opCode"), "100");
    for (size_t i = 0; i < k.opCodes.size(); ++i) {
      // Request 0 is the status request, so certificate request i is at 1 + i.
      const std::string& q = r[1 + i];
      EXPECT_EQ(elementText(q, "opCode"), k.opCodes[i]) << q;
      // The certificate asked about: the TSA's for 102, the signer's for 101.
      const char* cert = k.opCodes[i] == "102" ? "tsa.der" : "signer.der";
      EXPECT_EQ(elementText(q, "cert"), base64File(orvotest::pki(cert))) << q;
    }
  }
}

}  // namespace
