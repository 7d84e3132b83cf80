// Result texts, the report's root and refusals, safe value forms, the two
// dump layouts the desktop relies on, and printing a report whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "ResultCodes.h"
#include "SharedFolders.h"
#include "verifier_test_support.h"

using namespace vtest;

// Checks the table in two ways: sampled codes must give their exact text, then a sweep proves that
// no code from 5120 to 5234 lacks one. A code added past either end needs the sweep and the null
// checks moved with it.
TEST(ResultCodes, TableCoversTheRangeAndOnlyIt) {
  struct Case {
    unsigned long code;
    const char* text;
  } cases[] = {
      {5120, "Errore interno"},
      {5122, "Non e' possibile leggere il file"},
      {5139, "Non e' possibile aprire il file di output"},
      {5156, "CRL scaduta: %s"},
      {5184, "File di input con formato non conosciuto"},
      {5200, "Firma non verificata"},
      {5201, "Marca Temporale non verificata"},
      {5229, "Firma calcolata solo su una parte del documento"},
      {5230, "Trasformazione XPath troppo onerosa"},
      {5231, "File XML oltre la dimensione massima"},
      {5232, "File XML con elementi annidati oltre il limite"},
      {5233, "File XML con troppi attributi in un elemento"},
      {5234, "File XML con espansione delle entita' oltre il limite"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(resultcodes::text(c.code), nullptr) << c.code;
    // Placeholders such as the %s of 5156 come back unexpanded, so filling them in is left to the
    // caller.
    EXPECT_STREQ(resultcodes::text(c.code), c.text) << c.code;
  }
  for (unsigned long code = 5120; code <= 5234; ++code) {
    const char* t = resultcodes::text(code);
    // Stops the test on a missing text, because strlen below would read through the null pointer.
    ASSERT_NE(t, nullptr) << code;
    EXPECT_GT(strlen(t), 0u) << code;
  }
  // The neighbours on both sides of the range, and the code for no error, give null rather than an
  // empty text, so callers must test for it.
  EXPECT_EQ(resultcodes::text(5119), nullptr);
  EXPECT_EQ(resultcodes::text(5235), nullptr);
  EXPECT_EQ(resultcodes::text(resultcodes::NO_ERROR), nullptr);
  EXPECT_STREQ(resultcodes::logText(4616), "Input File: %s");
  EXPECT_STREQ(resultcodes::logText(4711), "CRL presenti nella chache: %d");
  // Log texts have gaps: 4631 lies between the two codes above and still gives null.
  EXPECT_EQ(resultcodes::logText(4631), nullptr);
}

namespace {

// Prints the tree to a file in dir and returns its path even when printing fails; the failure is
// recorded here and the caller goes on.
std::string dump(XMLFile& x, unsigned char flat, const orvotest::TempDir& dir, const char* name) {
  std::string path = dir.file(name);
  EXPECT_TRUE(report::print(&x, flat, path.c_str()));
  return path;
}

// Leaves the root element open: the closeTag calls match subject, signer and signedData only, and
// the printed report still ends with the root's closing tag.
void sampleReport(XMLFile& x, const report::RootOptions& o) {
  report::openRoot(&x, o);
  x.openTag("signedData");
  // A control byte in an attribute is replaced by a question mark, while in element text it
  // becomes U+FFFD.
  report::setAttribute(&x, "filename", "/in/f\x01le.p7m");
  x.openTag("signer");
  // Set by the signer check once its time stamps are closed.
  x.setTagAttribute("cadesCompliant", "false");
  x.openTag("subject");
  // The valid two-byte letter is kept; FF, FE and 02 are each replaced by one U+FFFD, so three
  // replacements are expected in the output.
  report::insertText(&x, "CN", "Citt\xC3\xA0 \xFF\xFE broken \x02");
  x.closeTag();
  // Adds the error message and the KO status to the element open at this point, so it has to run
  // after subject is closed and before signer is.
  report::refuseCode(&x, 5200);
  x.closeTag();
  x.closeTag();
}

}  // namespace

TEST(Report, RootAttributesFollowTheOptions) {
  // The strings are fragments searched for in the root's text; a fragment that spans several
  // attributes also fixes their order and spacing.
  struct Case {
    const char* what;
    report::RootOptions o;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  report::RootOptions defaults;
  // Set before the copies below are taken, so off and remote inherit 2 and their missing
  // downloadCRL comes from the other options.
  defaults.downloadCRL = 2;
  report::RootOptions off = defaults;
  // With all three revocation checks at 0 the downloadCRL attribute is left out altogether.
  off.checkCACRL = off.checkCRLPKCS7 = off.checkCRLTS = 0;
  report::RootOptions other = defaults;
  other.skipCertificateCheck = 0xFF;
  // The skip options read inversely in the report: 0 here gives "abilitato", and 0xFF above gives
  // "disabilitato".
  other.skipSigningCertificateCheck = 0;
  other.checkJuly2011Constraint = 1;
  other.checkEncapsulatedSigs = 2;
  other.downloadCRL = 4;
  report::RootOptions remote = defaults;
  // Drops downloadCRL even though the revocation checks stay on.
  remote.standAlone = 0;
  std::vector<Case> cases = {
      {"defaults", defaults,
       {"release=\"3.3.15\" releaseDate=\"22/10/2013\" controlloCACRL=\"abilitato\" controlloCRLPKCS7=\"abilitato\" "
        "controlloCRLTS=\"abilitato\" controlloValidita=\"abilitato\" controlloSigningCertificateAttr=\"disabilitato\" "
        "controlloSHA1Agosto2010=\"abilitato\" controlloSHA1Luglio2011=\"forte\" controlloFirmeAnnidiate=\"appiattito\" "
        "downloadCRL=\"scarica quando e' scaduta\""},
       {}},
      {"revocation checks off", off, {"controlloCACRL=\"disabilitato\""}, {"downloadCRL"}},
      {"other values", other,
       {"controlloValidita=\"disabilitato\"", "controlloSigningCertificateAttr=\"abilitato\"",
        "controlloSHA1Luglio2011=\"debole\"", "controlloFirmeAnnidiate=\"annidato\"",
        "downloadCRL=\"usa solo quelle locali\""},
       {}},
      {"remote mode", remote, {"controlloCACRL"}, {"downloadCRL"}},
  };
  orvotest::TempDir dir;
  for (const Case& c : cases) {
    XMLFile x;
    report::openRoot(&x, c.o);
    std::string text = x.getXML(0);
    for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.what << ": " << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.what << ": " << text;
    // An empty result means the file fits the schema, which a root without any signedData must do
    // too.
    EXPECT_EQ(schemaCheck(dump(x, 0, dir, "root.xml")), "") << c.what;
  }
}

// The line layout the desktop's scan relies on, on a golden report (flat 0),
// and the unindented ASCII form (flat 1); both well-formed and valid.
TEST(Report, IndentedLayoutLineByLine) {
  orvotest::TempDir dir;
  report::RootOptions o;
  o.downloadCRL = 2;
  XMLFile x;
  sampleReport(x, o);
  std::string text = readText(dump(x, 0, dir, "golden.xml"));
  const char* golden[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      "<proVer release=\"3.3.15\" releaseDate=\"22/10/2013\" controlloCACRL=\"abilitato\" "
      "controlloCRLPKCS7=\"abilitato\" controlloCRLTS=\"abilitato\" controlloValidita=\"abilitato\" "
      "controlloSigningCertificateAttr=\"disabilitato\" controlloSHA1Agosto2010=\"abilitato\" "
      "controlloSHA1Luglio2011=\"forte\" controlloFirmeAnnidiate=\"appiattito\" "
      "downloadCRL=\"scarica quando e' scaduta\">",
      "  <!--Copyright (C) orvoKV, verifica di firme digitali-->",
      "  <!--Author: orvoKV proVer-->",
      "  <signedData filename=\"/in/f?le.p7m\">",
      "    <signer cadesCompliant=\"false\">",
      "      <subject>",
      "        <CN>Citt\xC3\xA0 \xEF\xBF\xBD\xEF\xBF\xBD broken \xEF\xBF\xBD</CN>",
      "      </subject>",
      "      <errorMessage>Firma non verificata</errorMessage>",
      "      <status>KO</status>",
      "    </signer>",
      "  </signedData>",
      "</proVer>",
  };
  std::string expected;
  for (const char* line : golden) expected += std::string(line) + "\n";
  // The dump ends its last line; printing adds the line feed of its own.
  EXPECT_EQ(text, expected + "\n");
  EXPECT_EQ(schemaCheck(dir.file("golden.xml")), "");

  XMLFile y;
  // A second tree built by the same calls, so the differences from the golden text come from the
  // flat argument alone.
  sampleReport(y, o);
  std::string flatText = readText(dump(y, 1, dir, "flat.xml"));
  // Searching backwards from position 0 makes this a prefix test; the flat declaration names no
  // encoding.
  EXPECT_EQ(flatText.rfind("<?xml version=\"1.0\"?>\n<proVer ", 0), 0u) << flatText;
  EXPECT_EQ(flatText.find("\n "), std::string::npos) << "indented line in flat form:\n" << flatText;
  // The bytes must be read as unsigned: where char is signed, those from 0x80 up would be negative
  // and pass the comparison.
  for (unsigned char c : flatText) EXPECT_LT(c, 0x80) << "not ASCII: " << flatText;
  EXPECT_NE(flatText.find("<CN>Citt&#xE0; &#xFFFD;&#xFFFD; broken &#xFFFD;</CN>"), std::string::npos) << flatText;
  EXPECT_EQ(schemaCheck(dir.file("flat.xml")), "");
}

TEST(Report, PrintReplacesWholeOrLeavesNoReport) {
  orvotest::TempDir dir;
  XMLFile x;
  report::openRoot(&x, report::RootOptions());
  // A link another user planted in a sticky folder is replaced, never followed.
  if (orvotest::plantingUnavailable().empty()) {
    orvotest::SharedFolders places;
    std::string victim = places.file("victim"), planted = places.shared("report.xml");
    orvotest::writeFile(victim, std::string("keep"));
    ASSERT_TRUE(orvotest::plantLink(victim, planted));
    ASSERT_TRUE(report::print(&x, 0, planted.c_str()));
    EXPECT_EQ(readText(victim), "keep");
    // Reading the planted name now gives the report while the victim still holds "keep", which
    // together show that the link itself was replaced.
    EXPECT_NE(readText(planted).find("<proVer "), std::string::npos);
  }
  // A name whose work file beside it cannot be made (too long for the file
  // system with the suffix): the earlier report under the name is removed.
  std::string longName = dir.file(std::string(250, 'r'));
  // With the usual limit of 255 bytes a name of 250 can be created here, but has only five left
  // for a suffix.
  orvotest::writeFile(longName, std::string("<old report/>"));
  EXPECT_FALSE(report::print(&x, 0, longName.c_str()));
  struct stat st;
  // Uses lstat so that the name itself is examined: stat would also fail on a dangling link left
  // there and hide it.
  EXPECT_NE(lstat(longName.c_str(), &st), 0) << "an earlier report stayed under the name";
}
