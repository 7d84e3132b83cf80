// Our OCSP requests sent to a real `openssl ocsp` responder on 127.0.0.1 (a
// free port of the test's own): good, revoked and unknown answers decode and
// their signatures check against the responder's certificate, through OpenSSL
// over our digest and through the crypto device.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "PeerProcess.h"
#include "SecureBuffer.h"
#include "test_x509_device.h"
#include "x509_ocsp_support.h"

using namespace x509test;
using orvotest::hex;
using orvotest::pki;
using orvotest::readFile;
using orvotest::run;
using orvotest::TempDir;

namespace {

// Whether something listens on the port, found by failing to bind it. The
// harness's connecting probe (orvotest::accepts) is not used here: a
// connection that closes without a request makes `openssl ocsp` spin and stop
// answering, so the responder is never connected to before the real request.
bool listening(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<unsigned short>(port));
  bool taken = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
  close(s);
  return taken;
}

// The responder on a free loopback port of the test's own, stopped by its PID
// when the object goes.
class Responder {
 public:
  explicit Responder(const std::string& log)
      : port(orvotest::freePort()),
        process({"openssl", "ocsp", "-index", pki("index.txt"), "-port", std::to_string(port), "-rsigner",
                 pki("ocsp.pem"), "-rkey", pki("ocsp.key"), "-CA", pki("ca.pem"), "-nmin", "5", "-ignore_err"},
                log) {
    for (int i = 0; i < 100 && process.running() && !listening(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
  bool ready() { return process.running() && listening(port); }

 private:
  int port;
  orvotest::Process process;
};

std::string serialOf(const std::string& pem) {
  return after(run("openssl x509 -noout -serial -in " + pem).output, "serial=");
}

}  // namespace

TEST(OCSPPeer, ResponderAnswersOurRequests) {
  TempDir dir;
  Responder responder(dir.file("ocsp.log"));
  devicex509::OwnDevice device;
  std::unique_ptr<KeyInfo> responderKey = devicex509::keyOf(readFile(pki("ocsp.der")));
  ASSERT_TRUE(responder.ready()) << "openssl ocsp did not start on " << responder.url();
  struct Case {
    std::string serial;
    unsigned char status;
  };
  const Case cases[] = {{serialOf(pki("signer.pem")), OCSPCertStatus::GOOD},
                        {serialOf(pki("revoked.pem")), OCSPCertStatus::REVOKED},
                        {"0BADC0DE", OCSPCertStatus::UNKNOWN},
                        {serialOf(pki("tsa.pem")), OCSPCertStatus::GOOD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    Bytes req = requestFor(readFile(pki("ca.der")), c.serial);
    orvotest::writeFile(dir.file("req.der"), req);
    std::remove(dir.file("resp.der").c_str());
    std::string out = run("timeout 20 openssl ocsp -reqin " + dir.file("req.der") + " -url " + responder.url() +
                              " -respout " + dir.file("resp.der") + " -noverify",
                          true)
                          .output;
    Bytes resp = readFile(dir.file("resp.der"));
    ASSERT_FALSE(resp.empty()) << out;
    Buffer in;
    load(in, resp);
    OCSPResponse r;
    ASSERT_TRUE(r.unwrapASN1(&in)) << hex(resp);
    ASSERT_EQ(r.getResponseStatus(), 0);
    ASSERT_NE(r._getResponseBytes(), nullptr);
    ASSERT_TRUE(r._getResponseBytes()->isEqual(ResponseBytes::BASIC));
    Buffer bin;
    bin.fromByteArray(r._getResponseBytes()->_getResponse(), r._getResponseBytes()->getResponseLen());
    BasicOCSPResponse basic;
    ASSERT_TRUE(basic.unwrapASN1AndDigest(&bin));
    std::string why;
    EXPECT_TRUE(opensslVerifies(readFile(pki("ocsp.der")), basic._getTBSDigest(), basic._getSign(),
                                basic.getSignLen(), &why))
        << why;
    // The verifier's check through the device: the ResponseData encoded anew
    // from a plain buffer, and the digest taken while reading a digesting one.
    Buffer plainIn;
    plainIn.fromByteArray(r._getResponseBytes()->_getResponse(), r._getResponseBytes()->getResponseLen());
    BasicOCSPResponse plain;
    ASSERT_TRUE(plain.unwrapASN1(&plainIn));
    EXPECT_TRUE(plain.checkSignature(device.get(), responderKey.get())) << devicex509::lastError(device.get());
    SecureBuffer sin(device.get());
    sin.fromByteArray(r._getResponseBytes()->_getResponse(), r._getResponseBytes()->getResponseLen());
    BasicOCSPResponse read;
    ASSERT_TRUE(read.unwrapASN1(&sin));
    EXPECT_TRUE(read.checkSignature(device.get(), responderKey.get()));
    const SingleResponse* s = basic._getTbsResponseData()->_getResponses()->_getSingleResponse(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->_getOCSPCertStatus()->getStatus(), c.status);
    EXPECT_EQ(owned(s->_getCertID()->printSerialNumber(16)), c.serial);
    // The answer names the request's CertID exactly.
    OCSPCertID* asked = certIdFor(readFile(pki("ca.der")), c.serial);
    EXPECT_EQ(hex(encode(*asked)), hex(encode(*s->_getCertID())));
    delete asked;
    // The responder's own text agrees.
    std::string text = run("openssl ocsp -respin " + dir.file("resp.der") + " -resp_text -noverify", true).output;
    const char* word = c.status == OCSPCertStatus::GOOD ? "Cert Status: good"
                       : c.status == OCSPCertStatus::REVOKED ? "Cert Status: revoked"
                                                              : "Cert Status: unknown";
    EXPECT_NE(text.find(word), std::string::npos) << text;
  }
}
