// The verification pass-through as a program uses it: pvInit_1, a CA added,
// the report destination, then pvVerifyDocument_1 on an envelope openssl made,
// with a folder for the content. The extracted content must be what openssl
// extracts, the report must name the file and its content, and the version text
// must come through.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PeerProcess.h"
#include "ProVer.h"
#include "TestSupport.h"
#include "kvcrypto.h"

namespace {

using orvotest::pki;
using orvotest::readFile;
using orvotest::run;

std::string text(const orvotest::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(PassThrough, EnvelopeVerifiedWithItsContentExtracted) {
  orvotest::TempDir tmp;
  const std::string input = tmp.file("contratto.txt");
  static const char body[] = "Contratto di prova\n\x01\x02\0 bytes that must survive\n";
  orvotest::writeFile(input, std::string(body, sizeof body - 1));
  const std::string envelope = tmp.file("contratto.txt.p7m");
  ASSERT_EQ(run("openssl cms -sign -nodetach -binary -outform DER -md sha256 -in '" + input + "' -signer '" +
                pki("signer.pem") + "' -inkey '" + pki("signer.key") + "' -certfile '" + pki("ca.pem") +
                "' -out '" + envelope + "' 2>&1").status,
            0);
  const std::string byOpenssl = tmp.file("openssl.out");
  ASSERT_EQ(run("openssl cms -verify -noverify -binary -inform DER -in '" + envelope + "' -out '" + byOpenssl +
                "' 2>/dev/null").status,
            0);

  const std::string store = tmp.file("store");
  const std::string out = tmp.file("out");
  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  std::string log = tmp.file("proVer.log");
  ASSERT_NE(pvInit_1(const_cast<char*>(store.c_str()), const_cast<char*>(store.c_str()),
                     const_cast<char*>(log.c_str()), 4),
            0);
  std::string root = pki("root.pem");
  std::string ca = pki("ca.pem");
  pvAddCACert(const_cast<char*>(root.c_str()));
  pvAddCACert(const_cast<char*>(ca.c_str()));
  pvSetCheckCRL(false);
  pvSetUseOCSP(false);
  std::string report = tmp.file("pvlog.xml");
  pvSetOutput(const_cast<char*>(report.c_str()));
  std::string when = "261201120000Z";
  pvSetVerificationTime(const_cast<char*>(when.c_str()));

  pvVerifyDocument_1(const_cast<char*>(envelope.c_str()), const_cast<char*>(out.c_str()), true);

  const std::string content = out + "/contratto.txt";
  EXPECT_EQ(readFile(content), readFile(byOpenssl)) << content;
  EXPECT_EQ(readFile(content), readFile(input));
  const std::string xml = text(readFile(report));
  EXPECT_NE(xml.find("<signedData filename=\"" + envelope + "\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("content=\"" + content + "\""), std::string::npos) << xml;
  EXPECT_EQ(run("xmllint --noout '" + report + "'").status, 0) << xml;

  // A report that cannot be written (its name a folder): the result is the
  // verification's, the code the output file's.
  pvSetOutput(const_cast<char*>(out.c_str()));
  EXPECT_NE(pvVerifyDocument_1(const_cast<char*>(envelope.c_str()), nullptr, false), 0);
  EXPECT_EQ(getErrorCode(), 5139ul);

  char version[256];
  std::memset(version, 0, sizeof version);
  EXPECT_EQ(pvGetVersion(version), version);
  EXPECT_GT(std::strlen(version), 0u);
}

// ---- revocation status and remote verification through proxies ----

// A file's text; empty while the file is not there yet.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream t;
  t << in.rdbuf();
  return t.str();
}

bool logSays(const std::string& path, const std::string& what) {
  for (int i = 0; i < 250; ++i) {
    if (fileText(path).find(what) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The verifier's state set by one test goes back to the defaults for the next.
struct PassThroughPeer : ::testing::Test {
  void SetUp() override {
    store = tmp.file("store");
    ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
    std::string log = tmp.file("proVer.log");
    ASSERT_NE(pvInit_1(const_cast<char*>(store.c_str()), const_cast<char*>(store.c_str()),
                       const_cast<char*>(log.c_str()), 4),
              0);
    std::string root = pki("root.pem");
    std::string ca = pki("ca.pem");
    pvAddCACert(const_cast<char*>(root.c_str()));
    pvAddCACert(const_cast<char*>(ca.c_str()));
  }
  void TearDown() override {
    pvSetHTTPProxy(nullptr, 0, nullptr, nullptr);
    pvSetSOCKSProxy(nullptr, 0, nullptr, nullptr);
    pvSetServer(nullptr, 0);
    pvSetUseOCSP(false);
    pvSetCheckCRL(false);
    pvSetCheckCACRL(true);
  }
  // Verifies the file and gives the report's text.
  std::string verify(const std::string& file) {
    std::string report = tmp.file("report-" + std::to_string(++runs) + ".xml");
    pvSetOutput(const_cast<char*>(report.c_str()));
    pvVerifyDocument_1(const_cast<char*>(file.c_str()), nullptr, false);
    return fileText(report);
  }
  orvotest::TempDir tmp;
  std::string store;
  int runs = 0;
};

// A signer certificate of the test CA made now, with the OCSP responder at the
// given port in its AIA (and no CRL point), and a CAdES envelope it signed; its
// line in the responder's index says valid or revoked.
struct OcspSigner {
  OcspSigner(orvotest::TempDir& tmp, const std::string& name, int ocspPort, bool revoked, std::string* index) {
    std::string ext = tmp.file(name + ".ext");
    orvotest::writeFile(ext,
                        "basicConstraints=critical,CA:false\nkeyUsage=critical,nonRepudiation\n"
                        "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n"
                        "authorityInfoAccess=OCSP;URI:http://127.0.0.1:" +
                            std::to_string(ocspPort) + "/\n");
    cert = tmp.file(name + ".pem");
    key = tmp.file(name + ".key");
    std::string serial = revoked ? "5E0C5E0C02" : "5E0C5E0C01";
    orvotest::CommandResult r =
        run("openssl req -new -newkey rsa:2048 -nodes -keyout '" + key + "' -subj '/C=IT/O=Orvo Test/CN=" + name +
                "' -out '" + tmp.file(name + ".csr") + "' 2>&1 && openssl x509 -req -in '" + tmp.file(name + ".csr") +
                "' -CA '" + pki("ca.pem") + "' -CAkey '" + pki("ca.key") + "' -set_serial 0x" + serial +
                " -days 30 -sha256 -extfile '" + ext + "' -out '" + cert + "' 2>&1",
            true);
    EXPECT_EQ(r.status, 0) << r.output;
    // The index wants the expiry as YYMMDDHHMMSSZ; a date far on is accepted by the responder.
    *index += std::string(revoked ? "R" : "V") + "\t491231235959Z\t" + (revoked ? "260101000000Z,keyCompromise" : "") +
              "\t" + serial + "\tunknown\t/C=IT/O=Orvo Test/CN=" + name + "\n";
    std::string doc = tmp.file(name + ".txt");
    orvotest::writeFile(doc, "Documento firmato da " + name + "\n");
    envelope = doc + ".p7m";
    r = run("openssl cms -sign -cades -nodetach -binary -outform DER -md sha256 -in '" + doc + "' -signer '" + cert +
                "' -inkey '" + key + "' -certfile '" + pki("ca.pem") + "' -out '" + envelope + "' 2>&1",
            true);
    EXPECT_EQ(r.status, 0) << r.output;
  }
  std::string cert, key, envelope;
};

// pvSetUseOCSP with pvSetHTTPProxy: the status of the signer comes from openssl's
// OCSP responder reached through tinyproxy with Basic authentication, and agrees
// with what `openssl ocsp` itself is told by the same responder.
TEST_F(PassThroughPeer, OcspThroughAnAuthenticatingHttpProxy) {
  int ocspPort = orvotest::freePort();
  std::string index;
  OcspSigner good(tmp, "Firmatario OCSP Valido", ocspPort, false, &index);
  OcspSigner bad(tmp, "Firmatario OCSP Revocato", ocspPort, true, &index);
  orvotest::writeFile(tmp.file("index.txt"), index);
  orvotest::Process responder({"openssl", "ocsp", "-index", tmp.file("index.txt"), "-port", std::to_string(ocspPort),
                               "-rsigner", pki("ocsp.pem"), "-rkey", pki("ocsp.key"), "-CA", pki("ca.pem"),
                               "-nmin", "5", "-ignore_err"},
                              tmp.file("ocsp.log"));
  ASSERT_TRUE(logSays(tmp.file("ocsp.log"), "waiting")) << fileText(tmp.file("ocsp.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  int proxyPort = orvotest::freePort();
  orvotest::writeFile(tmp.file("tinyproxy.conf"), "Port " + std::to_string(proxyPort) +
                                                      "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                                                      "BasicAuth verifica s3greta\nLogLevel Info\nMaxClients 8\n");
  orvotest::Process proxy({"tinyproxy", "-d", "-c", tmp.file("tinyproxy.conf")}, tmp.file("tinyproxy.log"));
  orvotest::waitForPort(proxyPort, "tinyproxy");

  // What openssl's own client hears from the responder (straight, not proxied).
  auto opensslSays = [&](const std::string& cert) {
    return run("openssl ocsp -issuer '" + pki("ca.pem") + "' -cert '" + cert + "' -url http://127.0.0.1:" +
                   std::to_string(ocspPort) + "/ -CAfile '" + pki("chain.pem") + "' -no_nonce 2>&1",
               true)
        .output;
  };
  EXPECT_NE(opensslSays(good.cert).find(": good"), std::string::npos) << opensslSays(good.cert);
  EXPECT_NE(opensslSays(bad.cert).find(": revoked"), std::string::npos) << opensslSays(bad.cert);

  pvSetCheckCRL(true);
  pvSetCheckCACRL(false);  // the CA's own CRL point is not served here
  pvSetUseOCSP(true);
  pvSetHTTPProxy(const_cast<char*>("127.0.0.1"), proxyPort, const_cast<char*>("verifica"),
                 const_cast<char*>("s3greta"));
  std::string okReport = verify(good.envelope);
  EXPECT_NE(okReport.find("ocspThisUpdate"), std::string::npos) << okReport;
  EXPECT_EQ(okReport.find("ocspRevocationDate"), std::string::npos) << okReport;
  std::string koReport = verify(bad.envelope);
  EXPECT_NE(koReport.find("ocspRevocationDate"), std::string::npos) << koReport;
  EXPECT_NE(fileText(tmp.file("tinyproxy.log")).find("127.0.0.1:" + std::to_string(ocspPort)), std::string::npos)
      << "the requests went through the proxy:\n" << fileText(tmp.file("tinyproxy.log"));

  // The wrong password: the proxy refuses, no OCSP answer and no CRL point; the
  // revoked signer is never reported good.
  pvSetHTTPProxy(const_cast<char*>("127.0.0.1"), proxyPort, const_cast<char*>("verifica"),
                 const_cast<char*>("sbagliata"));
  std::string refused = verify(bad.envelope);
  EXPECT_EQ(refused.find("ocspRevocationDate"), std::string::npos) << refused;
  EXPECT_NE(refused.find("<errorMessage>Stato del certificato alla data di firma non disponibile</errorMessage>"),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("<status>KO</status>"), std::string::npos) << refused;
}

// Remote verification through a SOCKS5 proxy that asks for a user name and
// password: the server's status reaches the report.
TEST_F(PassThroughPeer, RemoteServerThroughAnAuthenticatingSocksProxy) {
  int serverPort = orvotest::freePort();
  orvotest::writeFile(tmp.file("plan"), "reply <proVer release=\"4.1.0\" downloadCRL=\"1\"/>\n");
  orvotest::Process server({"/usr/bin/python3", VERIFY_SERVER_SCRIPT, std::to_string(serverPort), tmp.file("plan"),
                            tmp.file("record")},
                           tmp.file("server.log"));
  orvotest::waitForPort(serverPort, "verify_server.py");
  int socksPort = orvotest::freePort();
  orvotest::Process socks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort), "-u", "remoto", "-P",
                           "p4ss"},
                          tmp.file("socks.log"));
  orvotest::waitForPort(socksPort, "microsocks");

  pvSetSOCKSProxy(const_cast<char*>("127.0.0.1"), socksPort, const_cast<char*>("remoto"), const_cast<char*>("p4ss"));
  pvSetServer(const_cast<char*>("127.0.0.1"), serverPort);
  std::string report = verify(pki("signed-attached.p7m"));
  EXPECT_NE(report.find("serverRelease=\"4.1.0\""), std::string::npos) << report;
  EXPECT_NE(fileText(tmp.file("record")).find("opCode"), std::string::npos) << fileText(tmp.file("record"));
}

}  // namespace
