// The exported functions of libqzpdfsign on PDFs written by the tests: context
// and setters, error texts, the revision's structure, byte range and CMS
// insertion, inspection, clean rewrite, and bad input.
#include <gtest/gtest.h>

#include <cstring>

#include "PdfFixtures.h"

using orvotest::TempDir;
using pdftest::readText;

namespace {

// Fifty-two hexadecimal digits that a placeholder still carries while no CMS has been written into
// it. SecondSignatureGoesIntoItsOwnPlaceholder searches for them to tell an untouched placeholder
// from a filled one.
const char kMarkerHex[] = "FFAB1A1E4512133551D0E0416041499900000000000000000000";

// Owns one library context for the length of a scope, so a failed ASSERT that leaves the test
// early still destroys it. Do not copy a Ctx: both copies would destroy the same context.
struct Ctx {
  qz_pades_ctx* c = qz_pades_create_ctx();
  ~Ctx() { qz_pades_destroy_ctx(c); }
  // The returned string is built from the local buffer before that goes out of scope. The getter
  // cuts at the buffer size, so a path longer than 511 characters would come back shortened.
  std::string tosig() {
    char b[512];
    return qz_pades_get_pdf_tosig(c, b, sizeof b);
  }
  std::string cms() {
    char b[512];
    return qz_pades_get_cms(c, b, sizeof b);
  }
};

// Revision with a stand-in CMS of n bytes (no outside signer needed here).
struct Signed {
  // signedRc also stays 0 when the revision fails and signing is never tried, so check revRc
  // first.
  int revRc = 0, signedRc = 0;
  std::string revised, tosign, cms, output;
};

// Runs a whole signing without openssl: sets up the context, creates the revision, writes made-up
// CMS bytes where the library expects the CMS, then has them inserted. With cleanFlag 0 the
// revision is appended to the input's own bytes; with 1 an unsigned input is first rewritten as
// ".cleaned.pdf".
Signed fakeSign(const std::string& in, size_t cmsBytes = 3000, int cleanFlag = 1, int page = 0,
                const char* location = "Roma") {
  Ctx ctx;
  Signed s;
  qz_pades_set_pdf_in(ctx.c, in.c_str());
  qz_pades_set_signer(ctx.c, "Mario Rossi");
  qz_pades_set_reason(ctx.c, "Prova");
  if (location) qz_pades_set_location(ctx.c, location);
  qz_pades_set_clean_flag(ctx.c, cleanFlag);
  qz_pades_set_page_to_sign(ctx.c, page);
  s.revRc = qz_pades_create_rev(ctx.c);
  // Spelled out here because no revision or output path is set on the context; it must match the
  // names the library derives from the input path.
  s.revised = in + ".revised";
  s.tosign = ctx.tosig();
  s.cms = ctx.cms();
  s.output = in + ".signed.pdf";
  // Without a revision there is no placeholder to fill. The paths are already set, so a caller can
  // still look at them.
  if (s.revRc != 0) return s;
  std::string cms(cmsBytes, '\0');
  // The bytes run through 0x30 to 0x36, the text "0123456" over and over. In the signed file they
  // appear as the digits 303132..., which the tests look for, and none of them is zero, so they
  // stand out from the padding.
  for (size_t i = 0; i < cms.size(); ++i) cms[i] = static_cast<char>(0x30 + i % 7);
  orvotest::writeFile(s.cms, cms);
  // Must come after the CMS file is written, since this call reads it from the path the context
  // gave out.
  s.signedRc = qz_pades_create_signed(ctx.c);
  return s;
}

// Replaces a file of the same name, which lets loops use one name for case after case, and returns
// the full path for the library calls.
std::string write(const TempDir& dir, const std::string& name, const std::string& data) {
  orvotest::writeFile(dir.file(name), data);
  return dir.file(name);
}

TEST(QzContext, DerivedPathsAndCopyOut) {
  Ctx ctx;
  qz_pades_set_pdf_in(ctx.c, "/tmp/a.pdf");
  EXPECT_EQ(ctx.tosig(), "/tmp/a.pdf.tosign");
  EXPECT_EQ(ctx.cms(), "/tmp/a.pdf.tosign.p7s");
  qz_pades_set_pdf_tosig(ctx.c, "/tmp/other");
  EXPECT_EQ(ctx.tosig(), "/tmp/other");
  // The first cms() call fixed the name from the earlier .tosign path; setting another .tosign
  // path afterwards leaves it alone.
  EXPECT_EQ(ctx.cms(), "/tmp/a.pdf.tosign.p7s");  // not derived again
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // A size of 1 has room for the terminator only, and a size of 0 must leave the buffer untouched.
  // With 8 bytes the path is cut to seven characters and a NUL: "/tmp/a.".
  qz_pades_get_cms(ctx.c, buf, 1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');
  std::memset(buf, 'x', sizeof buf);
  qz_pades_get_cms(ctx.c, buf, 0);
  EXPECT_EQ(buf[0], 'x');
  qz_pades_get_cms(ctx.c, buf, sizeof buf);
  EXPECT_STREQ(buf, "/tmp/a.");
}

TEST(QzContext, ErrorTexts) {
  struct Case {
    int code;
    const char* text;
  };
  // 1 shares the text of 0, and 7 stands for a code without a text of its own, which must still
  // give a readable message.
  for (Case c : std::vector<Case>{{0, "Nessun errore"},
                                  {1, "Nessun errore"},
                                  {-1, "Il PDF e' danneggiato o ha un formato non valido"},
                                  {-2, "Problemi di allocazione dinamica della memoria"},
                                  {-6, "Non e' stato possibile individuare l'offset nel file revisionato per "
                                       "l'aggiornamento del signcontent"},
                                  {-9, "Non esiste la pagina passata in input"},
                                  {-10, "Il file e' protetto da password"},
                                  {-11, "Il file e' cifrato: la firma ne toglierebbe le protezioni"},
                                  {7, "Errore non riconosciuto"}}) {
    char buf[256];
    EXPECT_STREQ(qz_pades_decode_error(c.code, buf, sizeof buf), c.text) << c.code;
  }
  char small[6];
  // Six bytes hold five characters and the terminator. The function returns the text itself, so
  // the result can be compared directly.
  EXPECT_STREQ(qz_pades_decode_error(0, small, sizeof small), "Nessu");
}

TEST(QzRevision, StructureOfAnUnsignedInput) {
  TempDir dir;
  pdftest::PdfLayout layout;
  layout.info = true;
  std::string in = write(dir, "a.pdf", pdftest::makePdf(layout));
  std::string before = readText(in);
  Signed s = fakeSign(in);
  ASSERT_EQ(s.revRc, 0);
  ASSERT_EQ(s.signedRc, 0);
  EXPECT_EQ(readText(in), before) << "the input changed";
  std::string cleaned = readText(in + ".cleaned.pdf");
  std::string rev = readText(s.revised);
  // The first revision is the clean rewrite, then one line feed.
  ASSERT_EQ(rev.compare(0, cleaned.size(), cleaned), 0);
  EXPECT_EQ(rev[cleaned.size()], '\n');
  EXPECT_NE(rev.find("/Producer(Orvo tests, modified using Velmora Orvo)"), std::string::npos);
  EXPECT_NE(rev.find("/T(qzpades sig 1)"), std::string::npos);
  EXPECT_NE(rev.find("/SubFilter/ETSI.CAdES.detached"), std::string::npos);
  EXPECT_NE(rev.find("/AcroForm<</DA(/Helv 0 Tf 0 g )/DR<</Font<</Helv<<"), std::string::npos);
  // Byte range: /Contents first in the last object, the placeholder sized 2L + 2.
  size_t lt = rev.rfind("/Contents<") + 9;
  size_t gt = rev.find('>', lt);
  // Room for a CMS of 10240 bytes at two digits a byte, so 20480 digits between the angle
  // brackets.
  EXPECT_EQ(gt - lt - 1, 2u * 10240);
  char range[128];
  // The two signed ranges leave out the digits and both brackets: the first covers [0, lt), the
  // second starts at gt + 1 and runs to the end of the file. The expected text is computed from
  // the real positions, so a range that is off by one byte is not found.
  std::snprintf(range, sizeof range, "/ByteRange [0 %zu %zu %zu ]", lt, gt + 1, rev.size() - gt - 1);
  size_t at = rev.find(range);
  ASSERT_NE(at, std::string::npos) << range;
  // 94 bytes: the formatted range, one NUL and blanks.
  std::string patch = rev.substr(at + 10, 94);
  size_t nul = patch.find('\0');
  ASSERT_NE(nul, std::string::npos);
  EXPECT_EQ(patch.find_first_not_of(' ', nul + 1), std::string::npos);
  // The to-be-signed file is the revision without the hexadecimal string.
  EXPECT_EQ(readText(s.tosign), rev.substr(0, lt) + rev.substr(gt + 1));
  // The CMS goes right after "<", the rest of the placeholder stays zeros.
  std::string out = readText(s.output);
  ASSERT_EQ(out.size(), rev.size());
  EXPECT_EQ(out.substr(lt + 1, 6), "303132");
  // 3000 bytes of CMS take 6000 digits, so the padding starts 6000 places after the first digit.
  EXPECT_EQ(out.substr(lt + 1 + 6000, 8), "00000000");
  EXPECT_EQ(out[gt], '>');
  // Together with the next check this shows that inserting the CMS changed only digits between the
  // brackets. Any other changed byte would break the digest already taken from the .tosign file.
  EXPECT_EQ(out.substr(0, lt + 1), rev.substr(0, lt + 1));
  EXPECT_EQ(out.substr(gt), rev.substr(gt));
}

TEST(QzRevision, FormAndPageCases) {
  TempDir dir;
  struct Case {
    const char* name;
    pdftest::PdfLayout layout;
    std::vector<std::string> present, absent;
  };
  pdftest::PdfLayout indirect;
  indirect.indirectForm = true;
  indirect.needAppearances = true;
  indirect.metadata = true;
  pdftest::PdfLayout inlineNoDr;
  inlineNoDr.inlineFormNoDr = true;
  pdftest::PdfLayout annots;
  annots.annotsIndirect = true;
  // The indirect form gains default resources and loses /NeedAppearances, while the inline form
  // without /DR is not given any. The first fixture has eight objects, so 11 is a new number for
  // its metadata stream. In the third, object 5 is the page's annotation array, which is written
  // again under its own number.
  std::vector<Case> cases = {
      {"indirect", indirect,
       {"/DA(/Helv 0 Tf 0 g )/DR<</Font<</Helv<</Subtype/Type1/Encoding/WinAnsiEncoding/BaseFont/Helvetica/Name/Helv/"
        "Type/Font>>/ZaDb<</Subtype/Type1/BaseFont/ZapfDingbats/Name/ZaDb/Type/Font>>>>/XObject<</FRM ",
        "/SigFlags 3", "/Metadata 11 0 R", "11 0 obj\n<</Type/Metadata/Subtype/XML/Length 87>>\nstream\n<?xpacket"},
       {"/NeedAppearances"}},
      {"inline", inlineNoDr, {"/AcroForm<</Fields["}, {"/AcroForm<</Fields[]/DR", "/DA(/Helv"}},
      {"annots", annots, {"5 0 obj\n["}, {}},
  };
  for (const auto& c : cases) {
    std::string in = write(dir, std::string(c.name) + ".pdf", pdftest::makePdf(c.layout));
    // The clean flag is 0, so the revision starts with the input byte for byte. Cutting off the
    // input's length leaves only what the library added; otherwise the fixture's own objects could
    // satisfy or spoil the searches.
    Signed s = fakeSign(in, 100, 0);
    ASSERT_EQ(s.revRc, 0) << c.name;
    std::string rev = readText(s.revised);
    std::string revision = rev.substr(readText(in).size());
    for (const auto& p : c.present) EXPECT_NE(revision.find(p), std::string::npos) << c.name << ": " << p;
    for (const auto& a : c.absent) EXPECT_EQ(revision.find(a), std::string::npos) << c.name << ": " << a;
    EXPECT_EQ(revision.find("/Info"), std::string::npos) << c.name << ": no /Info in, none out";
  }
}

TEST(QzRevision, NewNumbersFollowTheHighestObject) {
  // A /Size of 3 while objects go up to 6: new objects must not reuse 3..6.
  TempDir dir;
  pdftest::PdfLayout layout;
  layout.sizeOverride = 3;
  std::string in = write(dir, "size.pdf", pdftest::makePdf(layout));
  Signed s = fakeSign(in, 100, 0);
  ASSERT_EQ(s.revRc, 0);
  std::string revision = readText(s.revised).substr(readText(in).size());
  // The leading line feed matters: without it "3 0 obj" would also match the end of "13 0 obj".
  EXPECT_EQ(revision.find("\n3 0 obj"), std::string::npos);
  EXPECT_EQ(revision.find("\n4 0 obj"), std::string::npos);
  EXPECT_NE(revision.find("\n7 0 obj"), std::string::npos) << revision.substr(0, 400);
  // /Size is the highest object number plus one: the objects added are 7 to 13, so it must be 14
  // and not follow the wrong 3 of the input.
  EXPECT_NE(revision.find("trailer\n<</Size 14/Root 1 0 R"), std::string::npos);
}

TEST(QzRevision, SecondSignatureGoesIntoItsOwnPlaceholder) {
  TempDir dir;
  std::string in = write(dir, "a.pdf", pdftest::makePdf(pdftest::PdfLayout()));
  Signed first = fakeSign(in);
  ASSERT_EQ(first.signedRc, 0);
  // An incomplete earlier revision (its placeholder never filled) as input.
  std::string again = write(dir, "b.pdf", readText(first.revised));
  // The clean flag is 1 here too, yet the last check expects the input's bytes at the start of the
  // output. A file that already has a signature field must not be rewritten, since that would move
  // the bytes its range covers.
  Signed second = fakeSign(again);
  ASSERT_EQ(second.revRc, 0);
  ASSERT_EQ(second.signedRc, 0);
  std::string out = readText(second.output);
  // The first match must lie inside the old revision. Had the CMS gone into the old placeholder,
  // the marker there would be overwritten and the first match would be the one in the new
  // revision, past the input's end.
  size_t firstMarker = out.find(kMarkerHex);
  ASSERT_NE(firstMarker, std::string::npos);
  EXPECT_LT(firstMarker, readText(again).size()) << "the old placeholder must stay untouched";
  EXPECT_EQ(out.substr(out.rfind("/Contents<") + 10, 6), "303132");
  EXPECT_NE(readText(second.revised).find("/T(qzpades sig 2)"), std::string::npos);
  // Bytes of the earlier revision did not move.
  EXPECT_EQ(out.compare(0, readText(again).size(), readText(again)), 0);
}

TEST(QzRevision, CmsLargerThanThePlaceholderIsRefused) {
  TempDir dir;
  std::string in = write(dir, "a.pdf", pdftest::makePdf(pdftest::PdfLayout()));
  // The largest CMS that fits: 10240 bytes fill all 20480 digits, so ">" follows directly with no
  // padding. One byte more would need 20482 digits.
  Signed exact = fakeSign(in, 10240);
  EXPECT_EQ(exact.signedRc, 0);
  std::string out = readText(exact.output);
  size_t lt = out.rfind("/Contents<") + 9;
  EXPECT_EQ(out[lt + 1 + 20480], '>');
  Signed big = fakeSign(in, 10241);
  EXPECT_EQ(big.signedRc, -6);
  // Nothing was written past (or into) the placeholder: the signed file of the
  // same name made before stays as it was, and no work file is left beside it.
  EXPECT_EQ(big.output, exact.output);
  EXPECT_EQ(readText(big.output), out);
  for (const std::string& name : dir.names())
    EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
}

TEST(QzRevision, PagesAndBadInput) {
  TempDir dir;
  std::string in = write(dir, "a.pdf", pdftest::makePdf(pdftest::PdfLayout()));
  EXPECT_EQ(fakeSign(in, 100, 1, 1).revRc, 0);
  // The fixture has two pages, numbered from 1. Page 0, the default of fakeSign, is accepted in
  // other tests, while 5 and -1 name no page.
  EXPECT_EQ(fakeSign(in, 100, 1, 5).revRc, -9);
  EXPECT_EQ(fakeSign(in, 100, 1, -1).revRc, -9);
  std::string good = pdftest::makePdf(pdftest::PdfLayout());
  struct Case {
    const char* name;
    std::string data;
    std::vector<int> allowed;
  };
  // A cut file may fail either as unreadable or for want of a page, so two codes are allowed. The
  // last case keeps its objects but has a useless table and a wrong startxref; an unsigned file
  // like that must still get its revision.
  std::vector<Case> cases = {
      {"text", "this is not a PDF at all\n", {-1}},
      {"empty", "", {-1}},
      {"header only", "%PDF-1.4\n", {-1}},
      {"truncated", good.substr(0, good.size() / 3), {-1, -9}},
      {"garbage xref", good.substr(0, good.find("xref")) + "xref\nrubbish\ntrailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n9\n%%EOF\n", {0}},
  };
  for (const auto& c : cases) {
    std::string path = write(dir, "bad.pdf", c.data);
    Signed s = fakeSign(path, 100);
    bool ok = false;
    for (int a : c.allowed) ok = ok || s.revRc == a;
    EXPECT_TRUE(ok) << c.name << ": got " << s.revRc;
    EXPECT_EQ(readText(path), c.data) << c.name << ": the input changed";
    // 1 is also the answer for an ordinary unencrypted file, and for the sign lock 0 means locked.
    // An unreadable file is thus reported as neither protected nor locked, with no signature
    // fields.
    EXPECT_EQ(qz_is_pdf_protected(path.c_str()), 1) << c.name;
    EXPECT_EQ(qz_is_pdf_sign_locked(path.c_str()), 1) << c.name;
    EXPECT_EQ(get_sigfields_indexes(path.c_str(), nullptr, 0), 0) << c.name;
  }
  EXPECT_EQ(qz_clean_pdf(dir.file("missing.pdf").c_str(), dir.file("out.pdf").c_str()), 1);
  // Output paths naming the input itself are refused, the input kept.
  EXPECT_EQ(qz_clean_pdf(in.c_str(), in.c_str()), 1);
  EXPECT_EQ(readText(in), good);
  {
    Ctx same;
    qz_pades_set_pdf_in(same.c, in.c_str());
    // Without cleaning, the revision is built from the input itself, so writing it to the same
    // path would destroy what is being read. The call must give up with -3 before it opens the
    // output.
    qz_pades_set_clean_flag(same.c, 0);
    qz_pades_set_pdf_rev(same.c, in.c_str());
    EXPECT_EQ(qz_pades_create_rev(same.c), -3);
    EXPECT_EQ(readText(in), good);
  }
  EXPECT_EQ(qz_clean_pdf(in.c_str(), dir.file("no/such/dir/out.pdf").c_str()), 1);
  EXPECT_EQ(qz_split_pdf(nullptr, nullptr, "x", 0), -7);
  // A negative signature number is a bad argument (-7), like a missing input path. A file that
  // cannot be read gives -1, and a number beyond the last signature gives -8, as
  // FieldsLocksAndSplit shows.
  EXPECT_EQ(qz_split_pdf(in.c_str(), nullptr, dir.file("x").c_str(), -1), -7);
  EXPECT_EQ(qz_split_pdf(dir.file("missing.pdf").c_str(), nullptr, dir.file("x").c_str(), 0), -1);
  Ctx ctx;
  EXPECT_EQ(qz_pades_create_rev(ctx.c), -7) << "no input set";
  int pages = 0;
  EXPECT_EQ(qz_pades_get_num_pages(ctx.c, &pages), -1);
}

TEST(QzRevision, DamagedSignedFileIsRefused) {
  TempDir dir;
  std::string in = write(dir, "a.pdf", pdftest::makePdf(pdftest::PdfLayout()));
  Signed s = fakeSign(in);
  ASSERT_EQ(s.signedRc, 0);
  std::string data = readText(s.output);
  size_t sx = data.rfind("startxref\n");
  // Only the last startxref is spoilt; the earlier bytes, signature included, are intact. The same
  // damage in an unsigned file can be worked around, but here a rewrite would move signed bytes,
  // so the call must fail.
  std::string broken = data.substr(0, sx) + "startxref\n123\n%%EOF\n";
  std::string path = write(dir, "broken.pdf", broken);
  EXPECT_EQ(fakeSign(path).revRc, -1);
  EXPECT_EQ(readText(path), broken);
}

// Crafted counts and object numbers make every function fail through its own
// error path: the cleaner and the revision would otherwise write (and hold)
// a table of 200 million entries.
TEST(QzRevision, CountsTheFileCannotHoldAreErrors) {
  TempDir dir;
  const std::string page = "<< /Type /Page /Parent 200000202 0 R /MediaBox [0 0 612 792] >>";
  std::map<int, std::string> shared = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  // Nodes 2 to 61 each list the next node twice, so a walk that followed each path would visit
  // 2^60 nodes. Node 62 has no children, so there is no page at all despite each /Count of 99, and
  // asking for page 1 must end in -9 without delay.
  for (int n = 2; n < 62; ++n)
    shared[n] = "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R " + std::to_string(n + 1) + " 0 R] /Count 99 >>";
  shared[62] = "<< /Type /Pages /Kids [] /Count 99 >>";
  struct Case {
    const char* name;
    std::string pdf;
    int page, revRc;
  };
  // In the first file the table is correct and only the object number is huge. In the second, /W
  // [1 2 1] makes records of four bytes, so the 20 bytes hold five entries while /Index claims two
  // thousand million.
  std::vector<Case> cases = {
      {"page tree numbered 200000202",
       pdftest::pdfWithNumbers({{1, "<< /Type /Catalog /Pages 200000202 0 R >>"}, {3, page},
                                {200000202, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}},
                               "<< /Size 200000203 /Root 1 0 R >>"),
       0, -1},
      {"stream /Index of 2000000000",
       pdftest::xrefStreamPdf("/Size 5 /W [1 2 1] /Index [0 2000000000]", std::string(20, '\0')), 0, -1},
      {"nodes shared on sixty levels", pdftest::pdfWithNumbers(shared, "<< /Size 63 /Root 1 0 R >>"), 1, -9},
  };
  for (const auto& c : cases) {
    std::string path = write(dir, "crafted.pdf", c.pdf);
    EXPECT_EQ(fakeSign(path, 100, 1, c.page).revRc, c.revRc) << c.name;
    EXPECT_EQ(readText(path), c.pdf) << c.name << ": the input changed";
    // The shared page tree is expected to fail only when a page is looked up, so the other
    // functions are checked just for the files that cannot be read.
    if (c.revRc != -1) continue;
    EXPECT_EQ(qz_clean_pdf(path.c_str(), dir.file("clean.pdf").c_str()), 1) << c.name;
    Ctx ctx;
    qz_pades_set_pdf_in(ctx.c, path.c_str());
    int pages = 0;
    EXPECT_EQ(qz_pades_get_num_pages(ctx.c, &pages), -1) << c.name;
    EXPECT_EQ(get_sigfields_indexes(path.c_str(), nullptr, 0), 0) << c.name;
  }
}

TEST(QzInspection, FieldsLocksAndSplit) {
  TempDir dir;
  // /Fields [text, signature with /Lock, signature].
  auto withForm = [](const std::string& sigFlags, const std::string& lock) {
    return pdftest::assemblePdf(
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /SigFlags " + sigFlags + " /Fields [4 0 R 5 0 R 6 0 R] >> >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
         "<< /FT /Tx /T (name) >>", "<< /FT /Sig /T (s1) " + lock + ">>", "<< /FT /Sig /T (s2) >>"},
        "/Root 1 0 R");
  };
  std::string locked = write(dir, "locked.pdf", withForm("3", "/Lock << /Action /All >> "));
  std::string flags2 = write(dir, "flags2.pdf", withForm("2", "/Lock << /Action /All >> "));
  // With a null array the call only counts. An array of two is refused although there are two
  // signatures; three slots, one for each /Fields entry, are enough.
  EXPECT_EQ(get_sigfields_indexes(locked.c_str(), nullptr, 0), 2);
  int idx[3] = {-1, -1, -1};
  EXPECT_EQ(get_sigfields_indexes(locked.c_str(), idx, 2), -1);
  EXPECT_EQ(get_sigfields_indexes(locked.c_str(), idx, 3), 2);
  // The indexes are zero-based places in /Fields: the text field at 0 is skipped but still
  // counted, so the signatures are 1 and 2.
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[1], 2);
  EXPECT_EQ(qz_is_pdf_sign_locked(locked.c_str()), 0);
  // /SigFlags 2 has the lowest bit, which says that signatures exist, clear. The fields are then
  // not counted and the /Lock has no effect.
  EXPECT_EQ(get_sigfields_indexes(flags2.c_str(), nullptr, 0), 0);
  EXPECT_EQ(qz_is_pdf_sign_locked(flags2.c_str()), 1);
  EXPECT_EQ(qz_is_pdf_protected(locked.c_str()), 1);

  Ctx ctx;
  qz_pades_set_pdf_in(ctx.c, locked.c_str());
  int pages = 0;
  double top = 0, right = 0;
  EXPECT_EQ(qz_pades_get_num_pages(ctx.c, &pages), 0);
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(qz_pades_get_first_page_size(ctx.c, &top, &right), 0);
  // The height comes first: top is the fourth number of the /MediaBox and right the third.
  EXPECT_EQ(top, 842);
  EXPECT_EQ(right, 595);

  std::string in = write(dir, "a.pdf", pdftest::makePdf(pdftest::PdfLayout()));
  Signed s = fakeSign(in);
  ASSERT_EQ(s.signedRc, 0);
  EXPECT_EQ(qz_split_pdf(s.output.c_str(), dir.file("content").c_str(), dir.file("cms").c_str(), 0), 0);
  std::string cms = readText(dir.file("cms"));
  // The whole placeholder is decoded, padding included: 20480 digits give 10240 bytes, of which
  // 3000 are the CMS and the remaining 7240 are zero.
  ASSERT_EQ(cms.size(), 10240u);
  EXPECT_EQ(cms.substr(0, 3), "012");
  EXPECT_EQ(cms.substr(3000), std::string(7240, '\0'));
  EXPECT_EQ(readText(dir.file("content")), readText(s.tosign));
  EXPECT_EQ(qz_split_pdf(s.output.c_str(), nullptr, dir.file("cms").c_str(), 5), -8);
}

TEST(QzInspection, AFieldListedManyTimesIsReadOnce) {
  // One signature field of a thousand keys listed 5000 times: each entry still
  // counts, and the field is read once, not once an entry.
  TempDir dir;
  std::string keys, list;
  // Parsing this field for each entry would mean five million keys instead of a thousand.
  for (int i = 0; i < 1000; ++i) keys += " /K" + std::to_string(i) + " 1";
  for (int i = 0; i < 5000; ++i) list += "4 0 R ";
  std::string path = write(dir, "fields.pdf",
                           pdftest::assemblePdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /SigFlags 3 /Fields [" +
                                                     list + "] >> >>",
                                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                                 "<< /FT /Sig /T (s1) /Lock << /Action /All >>" + keys + " >>"},
                                                "/Root 1 0 R"));
  EXPECT_EQ(get_sigfields_indexes(path.c_str(), nullptr, 0), 5000);
  EXPECT_EQ(qz_is_pdf_sign_locked(path.c_str()), 0);
}

TEST(QzCleanRewrite, FreeListAndOneRevision) {
  TempDir dir;
  // Object 3 free with generation 3, object 5 free with 65535, and an
  // incremental update that replaces object 1.
  std::string base = "%PDF-1.5\n";
  // Indexed by object number. Slots 3 and 5 are never filled because those objects are free and
  // get their table lines by hand.
  std::vector<size_t> off(6, 0);
  auto obj = [&](int n, const std::string& body) {
    // The offset has to be taken before the object is appended, while the size of the text is
    // still the object's first byte.
    off[n] = base.size();
    base += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  obj(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  obj(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  size_t x1 = base.size();
  char line[64];
  // The first number of a free entry is the next free object, so the list runs 0, 3, 5 and back to
  // 0.
  base += "xref\n0 6\n0000000003 65535 f \n";
  for (int n = 1; n <= 5; ++n) {
    if (n == 3)
      base += "0000000005 00003 f \n";
    else if (n == 5)
      base += "0000000000 65535 f \n";
    else {
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off[n]);
      base += line;
    }
  }
  base += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(x1) + "\n%%EOF\n";
  size_t upd = base.size();
  base += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Lang (it) >>\nendobj\n";
  size_t x2 = base.size();
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", upd);
  // The update's table lists objects 0 and 1 only; the others are reached through /Prev.
  base += "xref\n0 2\n0000000003 65535 f \n" + std::string(line) + "trailer\n<< /Size 6 /Root 1 0 R /Prev " +
          std::to_string(x1) + " >>\nstartxref\n" + std::to_string(x2) + "\n%%EOF\n";
  std::string in = write(dir, "in.pdf", base);
  ASSERT_EQ(qz_clean_pdf(in.c_str(), dir.file("out.pdf").c_str()), 0);
  std::string out = readText(dir.file("out.pdf"));
  EXPECT_EQ(out.substr(0, 9), "%PDF-1.5\n");
  EXPECT_EQ(out.substr(9, 8), "%\xCE\xBC\xE1\xBF\xA6\n\n");
  EXPECT_NE(out.find("/Lang(it)"), std::string::npos);
  // One table without a link to an earlier one, holding the newer catalog with its /Lang, shows
  // that both revisions were merged.
  EXPECT_EQ(out.find("/Prev"), std::string::npos);
  size_t xref = out.find("xref\n0 6\n");
  ASSERT_NE(xref, std::string::npos);
  // "xref\n0 6\n" is nine bytes long and each entry is exactly 20, so object n starts at 20 * n:
  // object 3 at 60 and object 5 at 100.
  std::string table = out.substr(xref + 9, 6 * 20);
  EXPECT_EQ(table.substr(0, 20), "0000000003 65535 f \n");
  // The free object's generation goes up from 3 to 4, while object 5 stays at 65535, the highest
  // generation a table can hold.
  EXPECT_EQ(table.substr(60, 20), "0000000005 00004 f \n");
  EXPECT_EQ(table.substr(100, 20), "0000000000 65535 f \n");
  EXPECT_NE(out.find("trailer\n<</Size 6/Root 1 0 R>>\n\nstartxref\n"), std::string::npos);
}

TEST(QzSetters, TextsAreStoredAsLatin1AndPathsAsBytes) {
  TempDir dir;
  std::string data = pdftest::makePdf(pdftest::PdfLayout());
  // A UTF-8 name and a Latin-1 name: both are used as given.
  for (std::string name : {std::string("firm\xC3\xA8.pdf"), std::string("firm\xE8.pdf")}) {
    std::string in = write(dir, name, data);
    Ctx ctx;
    qz_pades_set_pdf_in(ctx.c, in.c_str());
    EXPECT_EQ(ctx.tosig(), in + ".tosign");
    qz_pades_set_signer(ctx.c, "Nicol\xC3\xB2");      // UTF-8
    // A lone E9 byte at the end is not valid UTF-8, so the conversion fails and the text is kept
    // as it is.
    qz_pades_set_reason(ctx.c, "Perch\xE9");         // already Latin-1
    qz_pades_set_location(ctx.c, "A longer location text first");
    qz_pades_set_location(ctx.c, "Citt\xC3\xA0");    // shorter: buffer reused
    ASSERT_EQ(qz_pades_create_rev(ctx.c), 0) << name;
    std::string rev = readText(in + ".revised");
    // PDF strings show bytes above ASCII as octal escapes: the UTF-8 pair C3 B2 becomes the single
    // byte F2, which is 362 in octal. E9 gives 351 and E0 gives 340.
    EXPECT_NE(rev.find("/Name(Nicol\\362)"), std::string::npos);
    EXPECT_NE(rev.find("/Reason(Perch\\351)"), std::string::npos);
    // The closing bracket right after the last letter shows that nothing of the longer text is
    // left in the reused buffer.
    EXPECT_NE(rev.find("/Location(Citt\\340)"), std::string::npos);
  }
}

}  // namespace
