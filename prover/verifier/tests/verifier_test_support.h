// Shared pieces of the verifier tests: fixture paths, the report schema check
// with xmllint, and a recording verifier whose checks are stand-ins.
#pragma once

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "Base64.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DocVerifier.h"
#include "SignedData.h"
#include "TestSupport.h"
#include "X500Time.h"
#include "XMLFile.h"
#include "report/Report.h"
#include "text_support.h"

namespace vtest {

inline std::string fixture(const std::string& name) { return std::string(VERIFIER_FIXTURES_DIR) + "/" + name; }

// xmllint's verdict on a report file: well-formed and valid against the schema.
inline std::string schemaCheck(const std::string& file) {
  orvotest::CommandResult wf = orvotest::run("xmllint --noout '" + file + "'", true);
  if (wf.status != 0) return "not well-formed: " + wf.output;
  orvotest::CommandResult v =
      orvotest::run("xmllint --noout --relaxng '" + std::string(VERIFIER_SCHEMA) + "' '" + file + "'", true);
  if (v.status != 0) return "not valid: " + v.output;
  return "";
}

// The Base64 text of a file's bytes.
inline std::string base64File(const std::string& path) {
  orvotest::Bytes b = orvotest::readFile(path);
  char* t = Base64::encode(b.data(), static_cast<unsigned int>(b.size()));
  std::string s = t ? t : "";
  delete[] t;
  return s;
}

// The library's own token with one session, as init opens it.
struct Device {
  CryptoKi ki;
  CryptoDevice device{&ki};
  Device() { device.openToken(0, nullptr, 0); }
};

// A verifier whose checks record their calls and write a plain verdict, so the
// dispatch can be followed without the signer and time-stamp checks.
class RecordingVerifier : public DocVerifier {
 public:
  using DocVerifier::DocVerifier;
  using DocVerifier::verifyTSRFile;
  using DocVerifier::verifyTSTFile;
  using DocVerifier::verifyCMS;
  using DocVerifier::verifyPDFFile;
  using DocVerifier::guessInputType;
  std::vector<std::string> calls;
  // The bytes the last envelope check saw as its document (detached or content).
  std::string lastDocument;
  unsigned int tsCount = 0;

 protected:
  unsigned char signers(const char* what, int n) {
    calls.push_back(what);
    for (int i = 0; i < n; ++i) {
      openTag("signer");
      report::statusOK(report);
      closeTag();
    }
    return 1;
  }
  unsigned char verifyCMS(CMSSignedData* sd) override {
    return signers("CMS", sd->_getSignerInfos() ? sd->_getSignerInfos()->getCount() : 0);
  }
  unsigned char verifyPKCS7(PKCS7SignedData* sd) override {
    return signers("PKCS7", sd->_getSignerInfos() ? sd->_getSignerInfos()->getCount() : 0);
  }
  unsigned char stamp(const char* what, unsigned char retention) {
    calls.push_back(std::string(what) + (retention ? "+" : "-"));
    // The document as the real check reads it: from its file when one is set.
    lastDocument.clear();
    if (haveDocumentFile()) {
      feedDocument(
          [&](const unsigned char* p, unsigned int n) { lastDocument.append(reinterpret_cast<const char*>(p), n); });
    } else if (documentBuffer->length() > 0) {
      lastDocument.assign(reinterpret_cast<const char*>(documentBuffer->bytes()), documentBuffer->length());
    }
    report::statusOK(report);
    delete timeStampTime;
    timeStampTime = new X500Time();
    timeStampTime->setUTCValue(1600000000L + static_cast<long>(++tsCount));
    return 1;
  }
  unsigned char verifyTSRFile(unsigned char r) override {
    // Only a response is a response: a token given as one fails, as the real check does.
    if (envelopeBuffer->length() < 4 || envelopeBuffer->bytes()[4] != 0x30) {
      calls.push_back("TSR?");
      return 0;
    }
    return stamp("TSR", r);
  }
  unsigned char verifyTSTFile(unsigned char r) override { return stamp("TST", r); }
  unsigned char verifyCMS(Content*, unsigned char r) override { return stamp("TOKEN", r); }
  unsigned char verifyXMLFile(const char*) override {
    calls.push_back("XML");
    return 1;
  }
  unsigned char verifyPDFFile(const char*, const char*) override {
    calls.push_back("PDF");
    return 0;
  }
  unsigned char verifyPDFFile(Buffer*) override {
    calls.push_back("PDFBUF");
    return 1;
  }
};

// A recording verifier whose time-stamp or signer check runs out of memory.
class StarvedVerifier : public RecordingVerifier {
 public:
  using RecordingVerifier::RecordingVerifier;
  bool starveStamp = false, starveSigner = false;

 protected:
  unsigned char verifyTSRFile(unsigned char r) override {
    if (starveStamp) throw std::bad_alloc();
    return RecordingVerifier::verifyTSRFile(r);
  }
  unsigned char verifyCMS(Content* token, unsigned char r) override {
    if (starveStamp) throw std::bad_alloc();
    return RecordingVerifier::verifyCMS(token, r);
  }
  unsigned char verifyPKCS7(PKCS7SignedData* sd) override {
    if (starveSigner) throw std::bad_alloc();
    return RecordingVerifier::verifyPKCS7(sd);
  }
};

// One verification by v into a fresh report, printed into scratch: the report,
// its schema verdict and the verifier's answers.
struct Outcome {
  std::string text;   // the report
  std::string check;  // the schema verdict
  int kind;
  std::string calls;
  unsigned char result;
  unsigned long code;
};

template <class V>
Outcome verify(V& v, const std::string& input, const char* second, bool extract, const orvotest::TempDir& scratch) {
  XMLFile x;
  report::openRoot(&x, report::RootOptions());
  v.setXMLOutput(&x);
  Outcome r;
  r.result = v.verifyDocuments(input.c_str(), second, extract);
  r.kind = v.getLastInputKind();
  r.code = v.getErrCode();
  std::string path = scratch.file("report.xml");
  EXPECT_TRUE(report::print(&x, 0, path.c_str()));
  r.text = readText(path);
  r.check = schemaCheck(path);
  v.setXMLOutput(nullptr);
  return r;
}

}  // namespace vtest
