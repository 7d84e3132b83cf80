// Signing checked by real peers: inputs made by qpdf, Ghostscript, Poppler/cairo
// and pdfsig; every result must pass pdfsig and qpdf --check, keep earlier
// signatures valid, show its appearance inside the widget rectangle, and hand
// out exactly the two signed byte ranges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "PdfFixtures.h"

using orvotest::run;
using orvotest::TempDir;
using pdftest::readText;

namespace {

// What pdfsig reports about one signature. r holds the start and end of the first signed range,
// then of the second, with ends exclusive. It stays all zero when no ranges line was parsed.
struct Sig {
  bool valid = false, total = false;
  long long r[4] = {0, 0, 0, 0};
};

// Turns pdfsig's report into one Sig per signature, in the order printed, and leaves the raw
// report in text for failure messages. An empty result means no signature was listed.
std::vector<Sig> pdfsig(const std::string& path, std::string& text) {
  text = run("pdfsig '" + path + "'", true).output;
  std::vector<Sig> sigs;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A heading opens a new entry and the lines after it fill in the last one. Lines ahead of the
    // first heading are skipped, so back() is never called on an empty vector.
    if (line.rfind("Signature #", 0) == 0) sigs.emplace_back();
    if (sigs.empty()) continue;
    if (line.find("Signature is Valid.") != std::string::npos) sigs.back().valid = true;
    if (line.find("- Total document signed") != std::string::npos) sigs.back().total = true;
    size_t at = line.find("Signed Ranges: [");
    if (at != std::string::npos)
      std::sscanf(line.c_str() + at, "Signed Ranges: [%lld - %lld], [%lld - %lld]", &sigs.back().r[0],
                  &sigs.back().r[1], &sigs.back().r[2], &sigs.back().r[3]);
  }
  return sigs;
}

// The last widget rectangle written into the file.
std::vector<int> lastRect(const std::string& pdf) {
  // Searching from the end finds the newest widget, because an incremental update is appended
  // after the older objects. The pattern needs the bracket directly after the name and reads
  // integers. With no match the result is four zeros.
  size_t at = pdf.rfind("/Rect[");
  std::vector<int> r(4, 0);
  if (at != std::string::npos) std::sscanf(pdf.c_str() + at, "/Rect[%d %d %d %d]", &r[0], &r[1], &r[2], &r[3]);
  return r;
}

// The inputs are built once in a shared folder, since they need many external tools. Tests add
// files there under their own names and must leave the common inputs as they are.
class QzSignPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_.reset(new TempDir);
    auto f = [](const char* n) { return dir_->file(n); };
    pdftest::PdfLayout withInfo;
    withInfo.info = true;
    orvotest::writeFile(f("base.pdf"), pdftest::makePdf(withInfo));
    pdftest::PdfLayout form;
    form.indirectForm = true;
    orvotest::writeFile(f("indirect-form.pdf"), pdftest::makePdf(form));
    orvotest::writeFile(f("no-info.pdf"), pdftest::makePdf(pdftest::PdfLayout()));
    std::string base = readText(f("base.pdf"));
    // Keeps the objects but replaces everything from the cross-reference table on with an
    // unreadable one, and startxref does not lead to it either. The file can be read only by
    // finding the objects without the table.
    orvotest::writeFile(f("damaged.pdf"), base.substr(0, base.find("xref")) +
                                              "xref\nrubbish\ntrailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n9\n%%EOF\n");
    orvotest::writeFile(f("in.ps"), std::string("%!PS\n/Helvetica findfont 20 scalefont setfont\n"
                                                "72 600 moveto (Made by ps2pdf) show showpage\n"));
    // The order matters: classic.pdf feeds later commands and the NSS database must exist before
    // the import. The import ends in true, so its own exit status does not stop the set-up; a
    // missing key shows up when pdfsig signs below.
    std::vector<std::string> cmds = {
        "qpdf '" + f("base.pdf") + "' '" + f("classic.pdf") + "'",
        "qpdf --object-streams=generate '" + f("base.pdf") + "' '" + f("objstm.pdf") + "'",
        "qpdf --rotate=+90:1 '" + f("classic.pdf") + "' '" + f("rotated.pdf") + "'",
        "cd '" + dir_->path() + "' && ps2pdf -sPAPERSIZE=letter in.ps ps2pdf.pdf",
        "pdftocairo -pdf '" + f("classic.pdf") + "' '" + f("cairo.pdf") + "'",
        "pdftoppm -r 20 -jpeg -f 1 -l 1 -singlefile '" + f("classic.pdf") + "' '" + f("image") + "'",
        // A signature made by Poppler with an NSS database holding the test signer.
        "mkdir -p '" + f("nss") + "' && certutil -N -d 'sql:" + f("nss") + "' --empty-password",
        "pk12util -i '" + orvotest::pki("signer.p12") + "' -d 'sql:" + f("nss") + "' -W test -K '' ; true",
    };
    for (const auto& c : cmds) {
      auto r = run(c, true);
      ASSERT_EQ(r.status, 0) << c << "\n" << r.output;
    }
    std::string nicks = run("pdfsig -nssdir 'sql:" + f("nss") + "' -list-nicks", true).output;
    std::istringstream in(nicks);
    std::string nick;
    // Takes the last non-empty line that is not the heading, so the database is expected to list
    // just the one signer.
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.find("nicknames") == std::string::npos) nick = line;
    auto r = run("pdfsig -nssdir 'sql:" + f("nss") + "' -nick '" + nick + "' -add-signature -reason test '" +
                     f("classic.pdf") + "' '" + f("pdfsig-signed.pdf") + "'",
                 true);
    ASSERT_EQ(r.status, 0) << nicks << r.output;
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> QzSignPeer::dir_;

// One signing scenario. The name also names the working copy, and page counts from 0. With x and y
// at -1 the widget is not put at that point: the library picks the place, such as 372, 612 for the
// second signature in SignedTwiceKeepsBothValid.
struct Case {
  const char* name;
  const char* input;
  int cleanFlag;
  int page;
  double x, y;
  int signatures;  // after our signature
  bool image;
};

// Signs and runs every check; returns the signed file's path.
std::string signAndCheck(TempDir& dir, const Case& c, const std::string& source) {
  // Signs a copy named after the case, so results of different cases do not collide. When the name
  // matches the source, as with classic, the file is read in full before it is written back with
  // the same bytes.
  std::string in = dir.file(std::string(c.name) + ".pdf");
  orvotest::writeFile(in, readText(source));
  std::string before = readText(in);
  pdftest::SignOptions o;
  o.cleanFlag = c.cleanFlag;
  o.page = c.page;
  o.x = c.x;
  o.y = c.y;
  if (c.image) o.image = dir.file("image.jpg");
  pdftest::SignResult r = pdftest::signPdf(in, o);
  EXPECT_EQ(r.revRc, 0) << c.name;
  EXPECT_EQ(r.signedRc, 0) << c.name;
  // An empty path tells callers that chain signatures to stop. The checks here are EXPECT because
  // the ASSERT macros need a function returning void.
  if (r.revRc || r.signedRc) return "";
  EXPECT_EQ(readText(in), before) << c.name << ": the input changed";

  std::string report;
  std::vector<Sig> sigs = pdfsig(r.signedFile, report);
  EXPECT_EQ(static_cast<int>(sigs.size()), c.signatures) << c.name << "\n" << report;
  for (size_t i = 0; i < sigs.size(); ++i) EXPECT_TRUE(sigs[i].valid) << c.name << " signature " << i + 1 << "\n" << report;
  if (sigs.empty()) return r.signedFile;
  // Only the newest signature can cover the whole file. An earlier one covers its own revision and
  // no longer reaches the end once another is appended, though it must still be valid.
  EXPECT_TRUE(sigs.back().total) << c.name << "\n" << report;

  auto check = run("qpdf --check '" + r.signedFile + "'", true);
  EXPECT_EQ(check.status, 0) << c.name << "\n" << check.output;

  // The bytes handed out for signing are exactly the two ranges.
  std::string out = readText(r.signedFile);
  const Sig& s = sigs.back();
  // Joins the two ranges and leaves out the gap that holds the signature itself. For [0 - 1000],
  // [3000 - 5000] this takes 1000 bytes from offset 0 and 2000 from offset 3000.
  std::string ranges = out.substr(static_cast<size_t>(s.r[0]), static_cast<size_t>(s.r[1] - s.r[0])) +
                       out.substr(static_cast<size_t>(s.r[2]), static_cast<size_t>(s.r[3] - s.r[2]));
  EXPECT_TRUE(readText(r.tosign) == ranges) << c.name << ": .tosign differs from the byte ranges";
  // The second range must run to the last byte, so nothing follows the signed data. This also
  // fails if the ranges were not parsed and are still zero.
  EXPECT_EQ(static_cast<size_t>(s.r[3]), out.size()) << c.name;

  // The appearance is drawn inside the widget rectangle.
  std::vector<int> rect = lastRect(out);
  // Rendering the same page before and after lets the page's own dark pixels be subtracted. The
  // renderer counts pages from 1. Rectangle values are used directly as pixels, so it must draw
  // one pixel per PDF unit.
  pdftest::GreyImage a = pdftest::renderPage(in, c.page + 1, dir.path());
  pdftest::GreyImage b = pdftest::renderPage(r.signedFile, c.page + 1, dir.path());
  EXPECT_GT(b.width, 0) << c.name;
  if (b.width == 0 || a.width != b.width) return r.signedFile;
  // The case name selects the coordinate mapping, so renaming that case would break the check.
  bool rotated = std::string(c.name) == "rotated";
  int x1, y1, x2, y2;  // image coordinates
  if (rotated) {
    // After a 90 degree clockwise turn, PDF x runs down the image and PDF y runs to the right: the
    // point 300, 400 lands in column 400, row 300.
    x1 = rect[1], x2 = rect[3], y1 = rect[0], y2 = rect[2];
  } else {
    // PDF y grows upwards and image rows grow downwards, so top and bottom swap. On an image 792
    // high, y from 612 to 692 becomes rows 100 to 180.
    x1 = rect[0], x2 = rect[2], y1 = b.height - rect[3], y2 = b.height - rect[1];
  }
  int inside = b.darkIn(x1, y1, x2, y2) - a.darkIn(x1, y1, x2, y2);
  int total = b.darkIn(0, 0, b.width, b.height) - a.darkIn(0, 0, a.width, a.height);
  // Enough new dark pixels prove that something was drawn. The next check then allows at most
  // about 5% of them elsewhere: of 1000 new pixels, 950 must be inside.
  EXPECT_GT(inside, 150) << c.name << ": rect " << rect[0] << " " << rect[1] << " " << rect[2] << " " << rect[3];
  EXPECT_GE(inside, total * 95 / 100) << c.name << ": dark pixels outside the rectangle";
  return r.signedFile;
}

TEST_F(QzSignPeer, InputsOfManyKinds) {
  // The signature count includes those already in the input, hence 2 for the file pdfsig has
  // signed.
  std::vector<Case> cases = {
      {"classic", "classic.pdf", 1, 0, -1, -1, 1, false},
      {"objstm", "objstm.pdf", 1, 0, -1, -1, 1, false},
      {"objstm-incremental", "objstm.pdf", 0, 0, -1, -1, 1, false},
      {"rotated", "rotated.pdf", 1, 0, 300, 400, 1, false},
      {"indirect-form", "indirect-form.pdf", 1, 1, 200, 300, 1, false},
      {"no-info-image", "no-info.pdf", 0, 0, -1, -1, 1, true},
      {"ps2pdf", "ps2pdf.pdf", 1, 0, -1, -1, 1, false},
      {"cairo", "cairo.pdf", 1, 0, -1, -1, 1, false},
      {"pdfsig-signed", "pdfsig-signed.pdf", 1, 0, -1, -1, 2, false},
      {"damaged", "damaged.pdf", 0, 0, -1, -1, 1, false},
  };
  for (const auto& c : cases) signAndCheck(*dir_, c, dir_->file(c.input));
}

TEST_F(QzSignPeer, SignedTwiceKeepsBothValid) {
  // The input field stays empty because signAndCheck reads its source argument instead. The first
  // result is the source of the second signing.
  std::string once = signAndCheck(*dir_, {"once", "", 1, 0, -1, -1, 1, false}, dir_->file("classic.pdf"));
  ASSERT_FALSE(once.empty());
  std::string twice = signAndCheck(*dir_, {"twice", "", 1, 0, -1, -1, 2, false}, once);
  ASSERT_FALSE(twice.empty());
  // The second widget sits 80 units below the first.
  EXPECT_EQ(lastRect(readText(twice)), (std::vector<int>{372, 612, 572, 692}));
  // From an xref-stream file signed without the clean rewrite, twice.
  std::string s1 = signAndCheck(*dir_, {"xs1", "", 0, 0, -1, -1, 1, false}, dir_->file("objstm.pdf"));
  ASSERT_FALSE(s1.empty());
  // Confirms that the first signing kept a cross-reference stream, so the next one really starts
  // from such a file. It signs the second page.
  EXPECT_NE(readText(s1).find("/Type /XRef"), std::string::npos);
  signAndCheck(*dir_, {"xs2", "", 0, 1, -1, -1, 2, false}, s1);
}

TEST_F(QzSignPeer, EncryptionAndCleanRewrite) {
  std::string enc = dir_->file("enc.pdf");
  std::string encEmpty = dir_->file("enc-empty.pdf");
  ASSERT_EQ(run("qpdf --encrypt user owner 256 -- '" + dir_->file("classic.pdf") + "' '" + enc + "'").status, 0);
  ASSERT_EQ(run("qpdf --encrypt '' owner 256 -- '" + dir_->file("classic.pdf") + "' '" + encEmpty + "'").status, 0);
  // Zero means protected and 1 means not protected, the reverse of a usual truth value. An empty
  // user password still counts as protected.
  EXPECT_EQ(qz_is_pdf_protected(enc.c_str()), 0);
  EXPECT_EQ(qz_is_pdf_protected(encEmpty.c_str()), 0);
  EXPECT_EQ(qz_is_pdf_protected(dir_->file("classic.pdf").c_str()), 1);
  std::string before = readText(enc);
  pdftest::SignResult r = pdftest::signPdf(enc);
  // A file that needs a password to open gives -10, while one that opens without a password but is
  // encrypted gives -11 below.
  EXPECT_EQ(r.revRc, -10);
  EXPECT_EQ(readText(enc), before);

  // Owner password only, modifications not allowed: the file opens without a
  // password, but a signed copy would come out decrypted, its restrictions gone.
  // Refused by the library's own entry, with nothing written and with or without
  // the clean rewrite.
  struct OwnerCase {
    const char* name;
    // Begins with the key length, because it is placed straight after the two passwords on the
    // qpdf command line.
    const char* qpdfArgs;
    int cleanFlag;
  };
  for (const OwnerCase& c : std::vector<OwnerCase>{{"rc4-128", "128 --use-aes=n --modify=none", 1},
                                                  {"rc4-128-noclean", "128 --use-aes=n --modify=none", 0},
                                                  {"aes-256", "256 --modify=none", 1},
                                                  {"aes-256-noclean", "256 --modify=none", 0}}) {
    std::string owner = dir_->file(std::string("owner-") + c.name + ".pdf");
    // Recent qpdf releases refuse to write RC4 files without the weak crypto option. It makes no
    // difference to the AES cases.
    ASSERT_EQ(run(std::string("qpdf --allow-weak-crypto --encrypt '' owner ") + c.qpdfArgs + " -- '" +
                  dir_->file("classic.pdf") + "' '" + owner + "'")
                  .status,
              0)
        << c.name;
    EXPECT_EQ(qz_is_pdf_protected(owner.c_str()), 0) << c.name;
    std::string original = readText(owner);
    pdftest::SignOptions o;
    o.cleanFlag = c.cleanFlag;
    pdftest::SignResult refused = pdftest::signPdf(owner, o);
    EXPECT_EQ(refused.revRc, -11) << c.name;
    char text[256];
    EXPECT_STREQ(qz_pades_decode_error(refused.revRc, text, sizeof text),
                 "Il file e' cifrato: la firma ne toglierebbe le protezioni")
        << c.name;
    EXPECT_EQ(readText(owner), original) << c.name;
    // A non-zero result from access means the file does not exist, so a refusal must leave no
    // output or intermediate file behind.
    for (const std::string& left : {refused.revised, refused.signedFile, refused.tosign, owner + ".cleaned.pdf"})
      EXPECT_NE(access(left.c_str(), F_OK), 0) << c.name << ": " << left;
  }

  // Object streams and the cross-reference stream come out as plain objects.
  std::string out = dir_->file("clean.pdf");
  ASSERT_EQ(qz_clean_pdf(dir_->file("objstm.pdf").c_str(), out.c_str()), 0);
  std::string text = readText(out);
  EXPECT_EQ(text.find("/ObjStm"), std::string::npos);
  EXPECT_EQ(text.find("/XRef"), std::string::npos);
  auto check = run("qpdf --check '" + out + "'", true);
  EXPECT_EQ(check.status, 0) << check.output;
  // The one with an empty user password is written decrypted.
  ASSERT_EQ(qz_clean_pdf(encEmpty.c_str(), out.c_str()), 0);
  check = run("qpdf --check '" + out + "'", true);
  EXPECT_EQ(check.status, 0) << check.output;
  // Calling the rewrite directly accepts an encrypted file that opens without a password, while
  // signing refuses one. The qpdf report is searched because a passing check alone would not show
  // that the encryption is gone.
  EXPECT_NE(check.output.find("File is not encrypted"), std::string::npos);
}

}  // namespace
