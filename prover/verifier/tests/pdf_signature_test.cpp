// PDF signature verification through the library API, on files that pdfsig
// signs (adbe.pkcs7.detached) and that the fixture script's revision writer
// signs with openssl (ETSI.CAdES.detached, adbe.pkcs7.sha1,
// adbe.x509.rsa_sha1), with the date rules and revocation checks off and the
// test root and CA trusted. Each signer's verdict equals pdfsig's "Signature
// Validation" where pdfsig judges the sub-filter, otherwise openssl's verdict
// over the same ranges (NAME.peer.txt); every "Not total document signed" of
// pdfsig is a `modifiedAfterSignature` element of ours; the extracted
// revision equals the earlier file byte for byte; broken inputs get their
// codes, never a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProVer.h"
#include "TestSupport.h"
#include "text_support.h"

using orvotest::TempDir;

namespace {

using vtest::c;
using vtest::count;
using vtest::readText;

std::string fixture(const std::string& name) { return std::string(PDFSIG_FIXTURES_DIR) + "/" + name; }
std::string pki(const std::string& name) { return std::string(ORVO_TEST_PKI_DIR) + "/" + name; }

// The status of each signer, in report order, with the reason of a refusal.
std::vector<std::string> signerStatuses(const std::string& report) {
  std::vector<std::string> out;
  for (size_t at = report.find("<signer"); at != std::string::npos; at = report.find("<signer", at + 1)) {
    char after = report[at + 7];
    if (after != ' ' && after != '>') continue;
    size_t end = report.find("</signer>", at);
    size_t s = end == std::string::npos ? std::string::npos : report.rfind("<status>", end);
    if (s == std::string::npos || s < at) {
      out.push_back("?");
      continue;
    }
    std::string status = report.substr(s + 8, report.find('<', s + 8) - s - 8);
    size_t m = report.rfind("<errorMessage>", s);
    if (status != "OK" && m != std::string::npos && m > at)
      status += ": " + report.substr(m + 14, report.find('<', m + 14) - m - 14);
    out.push_back(status);
  }
  return out;
}

// The refusal written at the signedData level (outside every signer), or "".
std::string fileRefusal(const std::string& report) {
  std::string outside = report;
  for (size_t at = outside.find("<signer"); at != std::string::npos; at = outside.find("<signer")) {
    size_t end = outside.find("</signer>", at);
    if (end == std::string::npos) break;
    outside.erase(at, end + 9 - at);
  }
  size_t m = outside.find("<errorMessage>");
  return m == std::string::npos ? "" : outside.substr(m + 14, outside.find('<', m + 14) - m - 14);
}

// pdfsig's verdict lines, in its order (newest revision last).
std::vector<std::string> pdfsigVerdicts(const std::string& name) {
  std::string text = readText(fixture(name + ".pdfsig.txt"));
  std::vector<std::string> out;
  const std::string key = "Signature Validation: ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    out.push_back(text.substr(at + key.size(), text.find('\n', at) - at - key.size()));
  return out;
}

std::string schemaCheck(const std::string& file) {
  orvotest::CommandResult v =
      orvotest::run("xmllint --noout --relaxng '" + std::string(VERIFIER_SCHEMA) + "' '" + file + "'", true);
  return v.status == 0 ? "" : v.output;
}

class PdfSignature : public testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    ASSERT_TRUE(init(c(dir.path()), nullptr, 0));
    setCheckCRL(false);
    setCheckCRLTS(false);
    setCheckCACRL(false);
    setUseOCSP(false);
    setCheckJuly2011Constraint(0);
    ASSERT_TRUE(addCACert(c(pki("root.der"))));
    ASSERT_TRUE(addCACert(c(pki("ca.der"))));
  }
  void TearDown() override {
    setCheckJuly2011Constraint(2);
    setCheckCRL(true);
    setCheckCRLTS(true);
    setCheckCACRL(true);
  }
  std::string verify(const std::string& input, const char* folder, unsigned char* result) {
    std::string report = dir.file("pvlog.xml");
    setOutput(c(report));
    setFlatOutput(0);
    *result = verifyDocument(c(input), folder ? c(folder) : nullptr, folder != nullptr);
    std::string text = readText(report);
    EXPECT_EQ(schemaCheck(report), "") << text;
    return text;
  }
};

}  // namespace

TEST_F(PdfSignature, VerdictsAgreeWithPdfsigAndOpenssl) {
  const std::string digestWrong = "KO: Digest in authenticatedAttrs non corretto";
  const std::string notVerified = "KO: Firma non verificata";
  struct Row {
    const char* name;
    std::vector<std::string> ours;  // each signer's status, oldest revision first
    const char* witness;            // "pdfsig", "peer" (openssl), or null: no peer judges it
    const char* refusal;            // at the signedData level
  } rows[] = {
      {"pdfsig-s1", {"OK"}, "pdfsig", ""},
      {"pdfsig-s2", {"OK", "OK"}, "pdfsig", ""},
      {"pdfsig-changed", {"OK"}, "pdfsig", ""},
      {"pdfsig-baddoc", {digestWrong}, "pdfsig", ""},
      {"pdfsig-badsig", {notVerified}, "pdfsig", ""},
      {"cades", {"OK"}, "pdfsig", ""},
      {"cades-bad", {notVerified}, "pdfsig", ""},
      {"cades-changed", {"OK"}, "pdfsig", ""},
      {"sha1", {"OK"}, "pdfsig", ""},
      // only SHA-1 among the digest algorithms: the table still has SHA-256
      {"cades-sha1", {"OK"}, "pdfsig", ""},
      // pdfsig (NSS) fails on a signer named by its key identifier:
      // "Unknown Validation Failure"; openssl verifies it.
      {"cades-keyid", {"OK"}, "peer", ""},
      // pdfsig lacks adbe.x509.rsa_sha1.
      {"rsa", {"OK"}, "peer", ""},
      {"rsa-bad", {notVerified}, "peer", ""},
      // pdfsig calls a range that stops short of the revision "Valid" (and
      // "Not total document signed"): here it is refused, no signer is shown.
      {"short", {}, nullptr, "Firma calcolata solo su una parte del documento"},
      // An unknown sub-filter is passed over without an element.
      {"other", {}, nullptr, ""},
      // Both cross-reference forms along one /Prev chain, and a hybrid table
      // whose /XRefStm stream alone lists the signature dictionary.
      {"stream-update", {"OK"}, "pdfsig", ""},
      {"stream-update-s2", {"OK", "OK"}, "pdfsig", ""},
      {"table-update", {"OK"}, "pdfsig", ""},
      {"hybrid", {"OK"}, "pdfsig", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    unsigned char result = 0;
    std::string text = verify(fixture(std::string(r.name) + ".pdf"), nullptr, &result);
    EXPECT_TRUE(result);
    EXPECT_NE(text.find("filetype=\"PDF file\""), std::string::npos) << text;
    EXPECT_EQ(signerStatuses(text), r.ours) << text;
    EXPECT_EQ(fileRefusal(text), r.refusal) << text;
    if (!r.witness) continue;
    std::vector<std::string> peer;
    if (std::string(r.witness) == "pdfsig") {
      for (const std::string& v : pdfsigVerdicts(r.name)) peer.push_back(v == "Signature is Valid." ? "OK" : "KO");
    } else {
      std::string v = readText(fixture(std::string(r.name) + ".peer.txt"));
      peer.push_back(v.substr(0, 2));
    }
    std::vector<std::string> ours;
    for (const std::string& s : r.ours) ours.push_back(s.substr(0, 2));
    EXPECT_EQ(ours, peer) << "the peer's verdicts";
    // Every revision after a signature is told, as pdfsig's coverage line.
    if (std::string(r.witness) == "pdfsig") {
      EXPECT_EQ(count(text, "<modifiedAfterSignature>"),
                count(readText(fixture(std::string(r.name) + ".pdfsig.txt")), "Not total document signed"))
          << text;
    }
    EXPECT_NE(readText(fixture(std::string(r.name) + ".qpdf.txt")).find("No syntax or stream encoding errors"),
              std::string::npos);
  }
}

// The reader's pdfsig files (ps2pdf output and its qpdf object-stream rewrite,
// signed once, twice and 32 times): one verdict per pdfsig verdict, all valid.
TEST_F(PdfSignature, EverySignatureOfManyRevisionsIsVerified) {
  for (const char* name : {"text-s2", "objstm-s1", "objstm-s2", "line-s32"}) {
    SCOPED_TRACE(name);
    std::string base = std::string(PDFXML_FIXTURES_DIR) + "/" + name;
    unsigned char result = 0;
    std::string text = verify(base + ".pdf", nullptr, &result);
    std::vector<std::string> peer;
    std::string witness = readText(base + ".pdfsig.txt");
    const std::string key = "Signature Validation: ";
    for (size_t at = witness.find(key); at != std::string::npos; at = witness.find(key, at + 1))
      peer.push_back(witness.compare(at + key.size(), 19, "Signature is Valid.") == 0 ? "OK" : "KO");
    EXPECT_FALSE(peer.empty());
    EXPECT_EQ(signerStatuses(text), peer);
    EXPECT_EQ(count(text, "<modifiedAfterSignature>"), count(witness, "Not total document signed"));
  }
}

// The PDF content of time-stamped data is verified in place: its signer
// beside the stamp; an unsigned PDF is plain stamped content.
TEST_F(PdfSignature, PdfInsideTimeStampedData) {
  unsigned char result = 0;
  std::string text = verify(fixture("cades-pdf.tsd"), nullptr, &result);
  EXPECT_TRUE(result) << text;
  EXPECT_EQ(signerStatuses(text), std::vector<std::string>{"OK"}) << text;
  EXPECT_NE(text.find("<signedData filename="), std::string::npos) << text;
  text = verify(fixture("base-pdf.tsd"), nullptr, &result);
  EXPECT_EQ(signerStatuses(text), std::vector<std::string>{}) << text;
  EXPECT_EQ(text.find("<signedData"), std::string::npos) << text;
}

// With the date rules on (strong), the SHA-1 sub-filters are refused for a
// certificate issued after June 2011, while the SHA-256 signatures with
// signingCertificateV2 pass; adbe.pkcs7.* is never held to the CAdES rule.
TEST_F(PdfSignature, DateRulesOnTheSubFilters) {
  setCheckJuly2011Constraint(2);
  const std::string sha1Rule = "KO: Firma non valida in quanto apposta dopo il 30 giugno 2011";
  struct Row {
    const char* name;
    std::string ours;
  } rows[] = {
      {"pdfsig-s1", "OK"},
      {"cades", "OK"},
      {"cades-keyid", "OK"},
      {"sha1", sha1Rule},
      {"rsa", sha1Rule},
      {"cades-sha1", sha1Rule},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    unsigned char result = 0;
    std::string text = verify(fixture(std::string(r.name) + ".pdf"), nullptr, &result);
    EXPECT_EQ(signerStatuses(text), std::vector<std::string>{r.ours}) << text;
  }
}

// The log: a change after a signature is a warning; the closing line says
// whether every signature verified.
TEST_F(PdfSignature, LogLines) {
  std::string log = dir.file("proVer.log");
  ASSERT_TRUE(init(c(dir.path()), c(log), 0));
  setLogLevel(7);
  setCheckCRL(false);
  setCheckCACRL(false);
  setUseOCSP(false);
  setCheckJuly2011Constraint(0);
  ASSERT_TRUE(addCACert(c(pki("root.der"))));
  ASSERT_TRUE(addCACert(c(pki("ca.der"))));
  unsigned char result = 0;
  verify(fixture("pdfsig-changed.pdf"), nullptr, &result);
  std::string text = readText(log);
  EXPECT_NE(text.find("Documento modificato dopo la firma (firmati "), std::string::npos) << text;
  EXPECT_NE(text.find("Tutte le Firme sono state verificate"), std::string::npos) << text;
  remove(log.c_str());
  verify(fixture("pdfsig-badsig.pdf"), nullptr, &result);
  text = readText(log);
  EXPECT_EQ(text.find("Documento modificato dopo la firma"), std::string::npos) << text;
  EXPECT_NE(text.find("Non tutte le Firme sono corrette"), std::string::npos) << text;
  setLogLevel(0);
}

// The sub-filters' own report forms.
TEST_F(PdfSignature, ReportFormsOfTheSubFilters) {
  unsigned char result = 0;
  std::string rsa = verify(fixture("rsa.pdf"), nullptr, &result);
  EXPECT_NE(rsa.find("<signer cadesCompliant=\"false\">"), std::string::npos) << rsa;
  EXPECT_NE(rsa.find("<signingTime>20240102030405+01'00'</signingTime>"), std::string::npos) << rsa;
  EXPECT_NE(rsa.find("<digestAlgorithm>1.3.14.3.2.26</digestAlgorithm>"), std::string::npos) << rsa;
  EXPECT_NE(rsa.find("<certificate>-----BEGIN CERTIFICATE-----"), std::string::npos) << rsa;
  std::string sha1 = verify(fixture("sha1.pdf"), nullptr, &result);
  EXPECT_NE(sha1.find("<signer cadesCompliant=\"false\">"), std::string::npos) << sha1;
  std::string cades = verify(fixture("cades.pdf"), nullptr, &result);
  EXPECT_NE(cades.find("<signer cadesCompliant=\"true\">"), std::string::npos) << cades;
}

// The document before the latest signature is written as NAME-EXTRACTED.pdf:
// for a twice-signed pdfsig file it is the once-signed file, for a file signed
// once the unsigned one; a file without signatures gets 5208 and no file.
TEST_F(PdfSignature, ExtractsTheRevisionBeforeTheLatestSignature) {
  struct Row {
    const char* input;
    const char* earlier;
  } rows[] = {
      {"pdfsig-s2", "pdfsig-s1.pdf"},
      {"pdfsig-s1", "base.pdf"},
      {"cades-changed", "base.pdf"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    unsigned char result = 0;
    std::string text = verify(fixture(std::string(r.input) + ".pdf"), dir.path().c_str(), &result);
    std::string extracted = dir.file(std::string(r.input) + "-EXTRACTED.pdf");
    EXPECT_TRUE(orvotest::readFile(extracted) == orvotest::readFile(fixture(r.earlier))) << extracted;
    EXPECT_NE(text.find("content=\"" + extracted + "\""), std::string::npos) << text;
    remove(extracted.c_str());
  }
  // pdfsig verifies the extract of the twice-signed file.
  unsigned char result = 0;
  verify(fixture("pdfsig-s2.pdf"), dir.path().c_str(), &result);
  std::string extracted = dir.file("pdfsig-s2-EXTRACTED.pdf");
  orvotest::CommandResult p = orvotest::run("pdfsig -nocert '" + extracted + "'", true);
  EXPECT_NE(p.output.find("Signature is Valid."), std::string::npos) << p.output;
  remove(extracted.c_str());

  std::string text = verify(fixture("base.pdf"), dir.path().c_str(), &result);
  EXPECT_EQ(getErrorCode(), 5208u);
  EXPECT_EQ(fileRefusal(text), "Il file non contiene nessuna PDF Signature") << text;
  EXPECT_NE(access(dir.file("base-EXTRACTED.pdf").c_str(), F_OK), 0);
}

// Broken signature dictionaries and files: each its code, at the signedData
// level, and the other signatures still verified.
TEST_F(PdfSignature, BrokenInputsGetTheirCodes) {
  // Same-length changes of a fixture: every "from" (all: every occurrence)
  // becomes "to"; a /ByteRange field is named by its index, and given a value
  // of the same width.
  struct Row {
    const char* input;
    const char* from;
    const char* to;
    bool all;
    int rangeField;     // -1: none; else the /ByteRange number replaced by `to`
    std::vector<std::string> ours;
    const char* refusal;
  } rows[] = {
      // /Contents that is no DER at all
      {"cades.pdf", "/Contents <3082", "/Contents <0082", false, -1, {}, "Il file non contiene una busta PKCS#7"},
      // a /Cert that is no certificate
      {"rsa.pdf", "/Cert <3082", "/Cert <0082", false, -1, {},
       "Certificato del Firmatario non conforme allo standard X.509"},
      // the raw signature's OCTET STRING tag broken
      {"rsa.pdf", "/Contents <0482", "/Contents <0582", false, -1, {"KO: Firma non verificata"}, ""},
      // the older of two signatures broken: the newer one, which covers it,
      // is still verified (and fails its digest)
      {"pdfsig-s2.pdf", "/Contents <3080", "/Contents <0080", false, -1,
       {"KO: Digest in authenticatedAttrs non corretto"}, "Il file non contiene una busta PKCS#7"},
      // no PDF at all behind the header
      {"base.pdf", "startxref", "startxreF", true, -1, {}, "File non conforme allo standard PDF 1.4"},
      // a second range past the end of the file, one starting inside /Contents
      {"cades.pdf", nullptr, "0999999999", false, 3, {}, "Firma calcolata solo su una parte del documento"},
      {"cades.pdf", nullptr, "0000004000", false, 2, {}, "Firma calcolata solo su una parte del documento"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.input) + ": " + r.to);
    std::string bytes = readText(fixture(r.input));
    if (r.rangeField >= 0) {
      size_t at = bytes.rfind("/ByteRange [");
      ASSERT_NE(at, std::string::npos);
      at += 12;
      for (int k = 0; k < r.rangeField; ++k) at = bytes.find(' ', at) + 1;
      ASSERT_EQ(bytes.find_first_of(" ]", at) - at, strlen(r.to));
      bytes.replace(at, strlen(r.to), r.to);
    } else {
      size_t at = bytes.find(r.from);
      ASSERT_NE(at, std::string::npos);
      for (; at != std::string::npos; at = r.all ? bytes.find(r.from, at + 1) : std::string::npos)
        bytes.replace(at, strlen(r.to), r.to);
    }
    std::string path = dir.file("broken.pdf");
    orvotest::writeFile(path, bytes);
    unsigned char result = 0;
    std::string text = verify(path, nullptr, &result);
    EXPECT_EQ(signerStatuses(text), r.ours) << text;
    EXPECT_EQ(fileRefusal(text), r.refusal) << text;
  }
}
