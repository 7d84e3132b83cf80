// Files as other programs write them and crafted shapes, through the API with
// the test root and CA trusted and no revocation sources: an .m7m whose
// preamble ends with a blank line (as mail libraries write it), contents of
// no bytes attached and detached, and detached documents (of envelopes and
// of a time-stamp response) read from their file; each beside openssl's
// verdict on the same input. Then the shapes whose
// counts the verifier bounds (envelope levels, signers, certificates,
// countersigners in one set, nested and in all, a PDF whose signatures share
// their byte ranges, a MIME line that no boundary ends), made at test time by
// make-crafted-inputs.sh
// with small counts on either side of each limit: every run ends with a
// well-formed report that names the refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CMSCodec.h"
#include "DocVerifier.h"
#include "ProVer.h"
#include "TestSupport.h"
#include "offline_test_support.h"
#include "report_status_support.h"
#include "text_support.h"

using orvotest::TempDir;

namespace {

using vtest::c;
using vtest::readText;

std::string pki(const std::string& name) { return std::string(ORVO_TEST_PKI_DIR) + "/" + name; }
std::string fixture(const std::string& name) { return std::string(VERIFIER_FIXTURES_DIR) + "/" + name; }

const char* const kEnvelopeRefused = "KO: Busta crittografica non conforme alla normativa vigente";

void sh(const std::string& command) {
  orvotest::CommandResult r = orvotest::run("set -e; export OPENSSL_CONF=/dev/null; " + command, true);
  ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
}

std::string openssl(const std::string& args) {
  return orvotest::run("OPENSSL_CONF=/dev/null openssl " + args + " >/dev/null 2>&1", true).status == 0 ? "OK"
                                                                                                      : "KO";
}

// The verdict of each element named `name` ("OK", or "KO: " and the last
// error message inside it); the elements of these inputs do not nest.
std::vector<std::string> verdicts(const std::string& report, const std::string& name) {
  std::vector<std::string> out;
  const std::string open = "<" + name, close = "</" + name + ">";
  for (size_t at = report.find(open); at != std::string::npos; at = report.find(open, at + 1)) {
    char after = report[at + open.size()];
    if (after != ' ' && after != '>') continue;
    size_t end = report.find(close, at);
    std::string own = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t s = own.rfind("<status>");
    if (s == std::string::npos) {
      out.push_back("?");
      continue;
    }
    std::string status = own.substr(s + 8, own.find('<', s + 8) - s - 8);
    size_t m = own.rfind("<errorMessage>");
    if (status != "OK" && m != std::string::npos)
      status += ": " + own.substr(m + 14, own.find('<', m + 14) - m - 14);
    out.push_back(status);
  }
  return out;
}

// The verdict of the envelope itself: its own error message, outside every signer.
std::string envelopeVerdict(const std::string& report) {
  std::string outside = report;
  for (size_t at = outside.find("<signer"); at != std::string::npos; at = outside.find("<signer", at)) {
    size_t end = outside.find("</signer>", at);
    if (end == std::string::npos) break;
    outside.erase(at, end + 9 - at);
  }
  size_t m = outside.rfind("<errorMessage>");
  return m == std::string::npos ? "" : "KO: " + outside.substr(m + 14, outside.find('<', m + 14) - m - 14);
}

class VerifierInputs : public vtest::OfflineVerifierTest {
 protected:
  // The report of one verification (checked well-formed by xmllint).
  std::string verify(const std::string& input, const std::string& document = "") {
    std::string report = dir.file("report.xml");
    setOutput(c(report));
    setFlatOutput(0);
    verifyDocument(c(input), document.empty() ? nullptr : c(document), false);
    orvotest::CommandResult wf = orvotest::run("xmllint --noout '" + report + "'", true);
    EXPECT_EQ(wf.status, 0) << input << ": the report is not well-formed\n" << wf.output;
    return readText(report);
  }
  std::string crafted(const std::string& shape, long count, int signers = 1, int depth = 1) {
    std::string out = dir.file(shape + "-" + std::to_string(count) + "-" + std::to_string(signers) + "-" +
                               std::to_string(depth));
    sh("CRAFTED_SIGNERS=" + std::to_string(signers) + " CRAFTED_DEPTH=" + std::to_string(depth) + " bash '" +
       std::string(CRAFTED_SCRIPT) + "' '" + pki("") + "' " + shape + " " + std::to_string(count) + " '" + out + "'");
    return out;
  }
};

}  // namespace

TEST_F(VerifierInputs, FilesOfOtherProgramsAgreeWithOpenssl) {
  const std::string d = dir.path() + "/";
  std::string sign = "openssl cms -sign -binary -md sha256 -signer '" + pki("signer.pem") + "' -inkey '" +
                     pki("signer.key") + "' -outform DER";
  sh(": > " + d + "empty.txt");
  sh(sign + " -nodetach -in " + d + "empty.txt -out " + d + "empty.p7m");
  sh(sign + " -nodetach -keyid -in " + d + "empty.txt -out " + d + "empty-v3.p7m");
  sh(sign + " -in " + d + "empty.txt -out " + d + "empty.p7s");
  sh("head -c 3000000 /dev/urandom > " + d + "large.bin");
  sh(sign + " -in " + d + "large.bin -out " + d + "large.p7s");
  sh("cp " + d + "large.bin " + d + "other.bin && printf x >> " + d + "other.bin");
  // The .m7m as mail libraries write it: a line of preamble, a blank line,
  // then the first boundary.
  orvotest::writeFile(d + "m7m.py", std::string(R"PY(
import sys, base64
p7m, tsr, out = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), sys.argv[3]
def part(data, kind, name):
    b = base64.encodebytes(data).replace(b'\n', b'\r\n')
    return (b'--sep\r\nContent-Type: application/' + kind + b'; name="' + name + b'"\r\n'
            b'Content-Transfer-Encoding: base64\r\n\r\n' + b)
open(out, 'wb').write(b'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="sep"\r\n\r\n'
    b'This is a multi-part message in MIME format.\r\n\r\n'
    + part(p7m, b'pkcs7-mime', b'doc.txt.p7m') + part(tsr, b'timestamp-reply', b'doc.txt.tsr')
    + b'--sep--\r\n')
)PY"));
  sh("/usr/bin/python3 " + d + "m7m.py '" + fixture("attached.p7m") + "' '" + fixture("attached.p7m.tsr") + "' " + d +
     "preamble.m7m");
  const std::string ca = " -CAfile '" + pki("chain.pem") + "'";
  struct Row {
    std::string input, document;
    std::vector<std::string> signers;  // our verdict of each signer
    std::string peer;                  // openssl's command over the same input
  } rows[] = {
      {d + "preamble.m7m", "", {"OK"}, "cms -verify -binary -inform DER -in '" + fixture("attached.p7m") + "'" + ca},
      {d + "empty.p7m", "", {"OK"}, "cms -verify -binary -inform DER -in " + d + "empty.p7m" + ca},
      {d + "empty-v3.p7m", "", {"OK"}, "cms -verify -binary -inform DER -in " + d + "empty-v3.p7m" + ca},
      {d + "empty.p7s", d + "empty.txt", {"OK"},
       "cms -verify -binary -inform DER -in " + d + "empty.p7s -content " + d + "empty.txt" + ca},
      // A detached document read from its file in pieces: the right one, and
      // one byte more.
      {d + "large.p7s", d + "large.bin", {"OK"},
       "cms -verify -binary -inform DER -in " + d + "large.p7s -content " + d + "large.bin" + ca},
      {d + "large.p7s", d + "other.bin", {"KO: Digest in authenticatedAttrs non corretto"},
       "cms -verify -binary -inform DER -in " + d + "large.p7s -content " + d + "other.bin" + ca},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input + (r.document.empty() ? "" : " with " + r.document));
    std::string report = verify(r.input, r.document);
    EXPECT_EQ(verdicts(report, "signer"), r.signers) << report;
    bool allOK = true;
    for (const std::string& s : r.signers) allOK = allOK && s == "OK";
    EXPECT_EQ(openssl(r.peer), allOK ? "OK" : "KO") << "openssl's verdict";
  }
  // The stamp of the .m7m, as openssl ts judges it over the signed file.
  std::string report = verify(d + "preamble.m7m");
  std::vector<std::string> stamps = verdicts(report, "timeStamp");
  EXPECT_EQ(stamps, verdicts(verify(fixture("python.m7m")), "timeStamp")) << report;
  ASSERT_EQ(stamps.size(), 1u) << report;
  EXPECT_EQ(openssl("ts -verify -in '" + fixture("attached.p7m.tsr") + "' -data '" + fixture("attached.p7m") +
                    "' -CAfile '" + pki("chain.pem") + "' -untrusted '" + pki("tsa.pem") + "'"),
            stamps.front().substr(0, 2));
  // A time-stamp response judged over its detached document read from the
  // file: the right one, and an empty one (whose imprint is checked as well).
  for (const std::string& document : {fixture("doc.txt"), d + "empty.txt"}) {
    SCOPED_TRACE(document);
    std::string peer = openssl("ts -verify -in '" + fixture("doc.tsr") + "' -data '" + document + "' -CAfile '" +
                               pki("chain.pem") + "' -untrusted '" + pki("tsa.pem") + "'");
    std::vector<std::string> ours = verdicts(verify(fixture("doc.tsr"), document), "timeStamp");
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours.front().substr(0, 2), peer);
  }
  // A FIFO named as the document is no document, and is never waited on.
  sh("mkfifo " + d + "fifo");
  EXPECT_EQ(envelopeVerdict(verify(d + "empty.p7s", d + "fifo")), "KO: Documento originale non trovato");
}

// Each shape at the limit is verified as usual; one past it is refused whole
// with its code, and nothing past the limit is verified.
TEST_F(VerifierInputs, CraftedShapesStopAtTheirLimits) {
  const int levels = DocVerifier::MAX_ENVELOPE_LEVELS;
  const int set = cmscodec::SetLimit::LIMIT;
  // Every level's signer names the innermost document's digest: only the
  // innermost verifies; the levels around it are KO ("Firma non verificata").
  std::string deepest = crafted("nested", levels - 1);
  std::string report = verify(deepest);
  std::vector<std::string> signers = verdicts(report, "signer");
  ASSERT_EQ(signers.size(), static_cast<size_t>(levels)) << report;
  EXPECT_EQ(signers.back(), "OK");
  EXPECT_EQ(envelopeVerdict(report), "");
  report = verify(crafted("nested", levels + 5));
  EXPECT_EQ(verdicts(report, "signer").size(), static_cast<size_t>(levels));
  EXPECT_EQ(envelopeVerdict(report), kEnvelopeRefused);
  EXPECT_EQ(getErrorCode(), 5228u);

  report = verify(crafted("signers", set));
  signers = verdicts(report, "signer");
  EXPECT_EQ(signers, std::vector<std::string>(static_cast<size_t>(set), "OK"));
  report = verify(crafted("signers", set + 1));
  EXPECT_TRUE(verdicts(report, "signer").empty()) << report;
  EXPECT_EQ(envelopeVerdict(report), kEnvelopeRefused);

  report = verify(crafted("certs", set));
  EXPECT_EQ(verdicts(report, "signer"), std::vector<std::string>{"OK"}) << report;
  report = verify(crafted("certs", set + 1));
  EXPECT_TRUE(verdicts(report, "signer").empty()) << report;
  EXPECT_EQ(envelopeVerdict(report), kEnvelopeRefused);
  EXPECT_EQ(getErrorCode(), 5228u);

  // Countersigners: one rule for every way past the limit on countersigners
  // in an envelope (1,000). A set at the limit is verified whole; one past it
  // (and one of 100,000) keeps the signer with its own verdict and its first
  // 1,000 countersigners, and the one that does not fit fails with the
  // limit's code, as when sets add up past the limit; openssl verifies the
  // signer of each. A countersigner whose own set is past the limit keeps
  // its own verdict the same way, the limit counting it as well. Of two
  // signers with 600 each, the second has 400 verified and then a failing
  // one for the rest of its set.
  for (int count : {set, set + 1, 100000}) {
    SCOPED_TRACE("countersigners " + std::to_string(count));
    std::string input = crafted("countersigners", count);
    EXPECT_EQ(openssl("cms -verify -inform DER -in '" + input + "' -CAfile '" + pki("chain.pem") + "' -out /dev/null"),
              "OK");
    report = verify(input);
    EXPECT_EQ(vtest::statuses(report, "signer"), std::vector<std::string>{"OK"}) << report.substr(0, 4000);
    std::vector<std::string> expected(static_cast<size_t>(count < set ? count : set), "OK");
    if (count > set) expected.push_back(kEnvelopeRefused);
    EXPECT_EQ(verdicts(report, "countersigner"), expected);
    EXPECT_EQ(envelopeVerdict(report), "");
    if (count > set) {
      EXPECT_EQ(getErrorCode(), 5228u);
    }
  }
  for (int count : {set + 1, 100000}) {
    SCOPED_TRACE("nested countersigners " + std::to_string(count));
    report = verify(crafted("countersigners", count, 1, 2));
    EXPECT_EQ(vtest::statuses(report, "signer"), std::vector<std::string>{"OK"}) << report.substr(0, 4000);
    std::vector<vtest::ElementStatus> got = vtest::elementStatuses(report, "countersigner");
    ASSERT_EQ(got.size(), static_cast<size_t>(set + 1));
    EXPECT_EQ(got[0].status, "OK");
    EXPECT_EQ(got[0].depth, 1);
    for (size_t k = 1; k < got.size(); ++k) {
      EXPECT_EQ(got[k].depth, 2) << k;
      EXPECT_EQ(got[k].status, k < static_cast<size_t>(set) ? "OK" : kEnvelopeRefused) << k;
    }
    EXPECT_EQ(envelopeVerdict(report), "");
  }
  report = verify(crafted("countersigners", 600, 2));
  std::vector<std::string> expected(1000, "OK");
  expected.push_back(kEnvelopeRefused);
  EXPECT_EQ(verdicts(report, "countersigner"), expected);
  EXPECT_EQ(verdicts(report, "signer").size(), 2u) << report.substr(0, 4000);

  // A PDF whose later revisions list its signature dictionary again: every
  // listing is a signature over the same byte ranges, read once for all and
  // each verified; pdfsig judges the one signature of the file valid.
  std::string pdf = crafted("pdf", 3);
  report = verify(pdf);
  EXPECT_EQ(verdicts(report, "signer"), std::vector<std::string>(4, "OK")) << report;
  orvotest::CommandResult peer = orvotest::run("pdfsig -nocert '" + pdf + "'", true);
  EXPECT_NE(peer.output.find("Signature is Valid"), std::string::npos) << peer.output;

  // A MIME line of 8 MiB that no boundary ends: no part, read line by line.
  report = verify(crafted("m7m-line", 8L << 20));
  EXPECT_NE(report.find("filetype=\"M7M file\">\n    <errorMessage>Il file non contiene una busta PKCS#7"),
            std::string::npos)
      << report;
}
