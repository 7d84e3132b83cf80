// The verifier's PDF reader: hand-written documents that show each scanner rule
// and fault (tables of cases), and files signed by pdfsig (classic tables, a
// qpdf object-stream rewrite, two revisions, 32 signatures) checked against
// pdfsig's own "Signed Ranges" and coverage lines and qpdf's structure check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Buffer.h"
#include "LZW.h"
#include "TestSupport.h"
#include "pdf/PDFFile.h"

namespace {

using orvotest::Bytes;

std::string fixture(const std::string& name) { return std::string(PDFXML_FIXTURES_DIR) + "/" + name; }

// A hand-written PDF: objects, then a classic section (or a cross-reference
// stream), trailer and "%%EOF"; a signature dictionary's /ByteRange placeholder
// is filled at the end with the real /Contents positions.
struct Writer {
  std::string s = "%PDF-1.4\n";
  std::vector<std::pair<int, size_t>> objects;  // number, offset (this revision)

  void obj(int n, const std::string& body) {
    objects.emplace_back(n, s.size());
    s += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  static std::string entry(size_t off) {
    char e[21];
    std::snprintf(e, sizeof e, "%010zu 00000 n\r\n", off);
    return e;
  }
  // classic section; returns its offset
  size_t xref(long prev = -1, bool trailerSameLine = false, const std::string& extra = "") {
    size_t at = s.size();
    s += "xref\n";
    for (auto& o : objects) s += std::to_string(o.first) + " 1\n" + entry(o.second);
    std::string dict = "<< /Size 20" + (prev >= 0 ? " /Prev " + std::to_string(prev) : std::string()) + extra + " >>";
    s += trailerSameLine ? "trailer " + dict + "\n" : "trailer\n" + dict + "\n";
    s += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    objects.clear();
    return at;
  }
  // A cross-reference stream section (W 1 4 1, uncompressed) numbered n, listing
  // this revision's objects; returns its offset. With `hidden`, only the stream
  // object is written (for a hybrid table's /XRefStm) and the objects stay listed
  // for the next classic section.
  size_t xrefStream(int n, long prev = -1, bool hidden = false) {
    size_t at = s.size();
    std::string rows, index;
    for (auto& o : objects) {
      rows += '\x01';
      for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((o.second >> shift) & 0xFF);
      rows += '\x00';
      index += " " + std::to_string(o.first) + " 1";
    }
    s += std::to_string(n) + " 0 obj\n<< /Type /XRef /Size 20 /W [1 4 1] /Index [" + index + " ]" +
         (prev >= 0 ? " /Prev " + std::to_string(prev) : std::string()) + " /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    if (hidden) return at;
    s += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    objects.clear();
    return at;
  }
  // Fills every placeholder: first range up to the "<" of /Contents, second from
  // after its ">" to the end of the "%%EOF" line that follows (or shifted by the
  // deltas, to show the coverage rules).
  void fillRanges(long delta1 = 0, long deltaEnd = 0) {
    const std::string ph = "/ByteRange [0000000000 0000000000 0000000000 0000000000]";
    for (size_t at = s.find(ph); at != std::string::npos; at = s.find(ph, at + 1)) {
      size_t lt = s.find("/Contents ", at) + 10;
      size_t gt = s.find('>', lt) + 1;
      size_t eof = s.find("%%EOF", gt) + 5;
      char r[80];
      std::snprintf(r, sizeof r, "/ByteRange [%010zu %010zu %010zu %010zu]", size_t(0), size_t(long(lt) + delta1), gt,
                    size_t(long(eof - gt) + deltaEnd));
      s.replace(at, ph.size(), r);
    }
  }
};

const char* PLACEHOLDER = "/ByteRange [0000000000 0000000000 0000000000 0000000000]";

std::string sigDict(const std::string& contents = "<3082000a0102>", const std::string& extra = "") {
  return std::string("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached ") + extra + PLACEHOLDER +
         " /Contents " + contents + " /M (D:20240102030405+01'00') >>";
}

bool load(PDFFile& f, const std::string& s) {
  return f.fromBytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// One signed revision: catalog, field naming dictionary 5.
std::string oneSignature(const std::string& dict, bool fill = true) {
  Writer w;
  w.obj(1, "<< /Type /Catalog /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>");
  w.obj(4, "<< /FT /Sig /T (Firma1) /V 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] >>");
  w.obj(5, dict);
  w.xref();
  if (fill) w.fillRanges();
  return w.s;
}

std::string zlib(const std::string& in) {
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
  out.resize(n);
  return out;
}

std::string lzw(const std::string& in) {
  std::string out(in.size() * 2 + 64, '\0');
  unsigned long n = out.size();
  LZW codec;
  codec.compress(reinterpret_cast<unsigned char*>(&out[0]), &n,
                 reinterpret_cast<unsigned char*>(const_cast<char*>(in.data())), in.size());
  out.resize(n);
  return out;
}

// Cross-reference stream rows (W 1 3 1) for the given objects, with `pad` free
// rows before them; PNG Up rows of 5 columns when png is set.
std::string xrefRows(const std::vector<std::pair<int, size_t>>& objs, size_t pad, bool png) {
  std::string raw;
  std::vector<unsigned char> prev(5, 0);
  auto row = [&](unsigned char t, uint32_t f2, unsigned char f3) {
    unsigned char r[5] = {t, static_cast<unsigned char>(f2 >> 16), static_cast<unsigned char>(f2 >> 8),
                          static_cast<unsigned char>(f2), f3};
    if (png) {
      raw += '\x02';
      for (int i = 0; i < 5; ++i) raw += static_cast<char>(static_cast<unsigned char>(r[i] - prev[static_cast<size_t>(i)]));
      prev.assign(r, r + 5);
    } else {
      raw.append(reinterpret_cast<char*>(r), 5);
    }
  };
  for (size_t i = 0; i < pad; ++i) row(0, 0, 0);
  for (auto& o : objs) row(1, static_cast<uint32_t>(o.second), 0);
  return raw;
}

// The one-signature document with a cross-reference stream as its only section.
std::string streamDocument(const std::string& filter, bool png, size_t pad, const std::string& sizeKey = "") {
  Writer w;
  w.obj(1, "<< /Type /Catalog >>");
  w.obj(4, "<< /FT /Sig /T (F) /V 5 0 R >>");
  w.obj(5, sigDict());
  auto objs = w.objects;
  std::string raw = xrefRows(objs, pad, png);
  std::string data = filter == "FlateDecode" ? zlib(raw) : filter == "LZWDecode" ? lzw(raw) : raw;
  size_t at = w.s.size();
  std::string dict = "<< /Type /XRef " + (sizeKey.empty() ? "/Size " + std::to_string(pad + objs.size()) : sizeKey) +
                     " /W [1 3 1] /Index [0 " + std::to_string(pad + objs.size()) + "]" +
                     (filter.empty() ? "" : " /Filter /" + filter) +
                     (png ? " /DecodeParms << /Columns 5 /Predictor 12 >>" : "") + " /Length " +
                     std::to_string(data.size()) + " >>";
  if (!sizeKey.empty()) {
    dict = "<< /Type /XRef " + sizeKey + " /W [1 3 1] /Filter /" + filter + " /Length " + std::to_string(data.size()) +
           " >>";
  }
  w.s += "9 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  w.fillRanges();
  return w.s;
}

}  // namespace

TEST(PDFReader, HandWrittenDocumentsFollowTheScannerRules) {
  struct Case {
    const char* what;
    std::string pdf;
    bool loads;
    int signatures;
    bool overall;
  };
  std::string noType = oneSignature(
      "<< /SubFilter /adbe.pkcs7.detached " + std::string(PLACEHOLDER) + " /Contents <3082> >>");
  std::string farStartxref = oneSignature(sigDict());
  farStartxref.insert(farStartxref.rfind("%%EOF"), std::string(70, ' ') + "\n");
  std::string shortBefore = oneSignature(sigDict(), false);
  {
    Writer w;
    w.s = shortBefore;
    w.fillRanges(0, -1);
    shortBefore = w.s;
  }
  std::string ltShort;
  {
    Writer w;
    w.s = oneSignature(sigDict(), false);
    w.fillRanges(-1, 0);
    ltShort = w.s;
  }
  std::string pastEnd;
  {
    Writer w;
    w.s = oneSignature(sigDict(), false);
    w.fillRanges(0, 1000);
    pastEnd = w.s;
  }
  std::vector<Case> cases = {
      {"signed revision", oneSignature(sigDict()), true, 1, true},
      {"no /Type but hex /Contents and /ByteRange", noType, true, 1, true},
      {"/Type other than /Sig", oneSignature("<< /Type /DocTimeStamp " + std::string(PLACEHOLDER) + " /Contents <30> >>"),
       true, 0, false},
      {"empty hex /Contents", oneSignature(sigDict("<>")), true, 1, true},
      {"odd hex digits", oneSignature(sigDict("<308>")), true, 0, false},
      {"white space inside the hex string", oneSignature(sigDict("<30 82>")), true, 0, false},
      {"/Changes before /ByteRange", oneSignature(sigDict("<3082>", "/Changes [1 0 0] ")), true, 1, true},
      {"/Reference with nested arrays", oneSignature(sigDict("<3082>", "/Reference [<< /Data [1 [2] 3] >>] ")), true, 1,
       true},
      {"/Reason with escaped parenthesis", oneSignature(sigDict("<3082>", "/Reason (perch\\) /Contents) ")), true, 1, true},
      {"startxref more than 64 bytes before the end", farStartxref, false, 0, false},
      {"second range one byte short of %%EOF", shortBefore, true, 1, false},
      {"first range ends before the <", ltShort, true, 1, false},
      {"second range past the end of the file", pastEnd, true, 1, false},
      {"shorter than 64 bytes", "%PDF-1.4\nstartxref\n0\n%%EOF\n", false, 0, false},
      {"no startxref", std::string(200, ' '), false, 0, false},
  };
  for (auto& c : cases) {
    Buffer work;
    PDFFile f(&work);
    bool loaded = load(f, c.pdf);
    EXPECT_EQ(loaded, c.loads) << c.what;
    EXPECT_EQ(f.signaturesCount(), c.signatures) << c.what;
    if (f.signaturesCount() > 0) {
      f.setCurrentSignature(0);
      EXPECT_EQ(f.signOverall(), c.overall) << c.what;
    }
  }
}

TEST(PDFReader, RecordsTheDictionaryFields) {
  std::string pdf = oneSignature(sigDict("<3082000a0102>", "/Cert <30820001ff> "));
  Buffer work;
  PDFFile f(&work);
  ASSERT_TRUE(load(f, pdf));
  ASSERT_EQ(f.signaturesCount(), 1);
  f.setCurrentSignature(0);
  EXPECT_TRUE(f.isSubFilter("ETSI.CAdES.detached"));
  EXPECT_FALSE(f.isSubFilter("ETSI.CAdES"));
  EXPECT_EQ(orvotest::hex(f.getContents(), f.getContentsLen(), ""), "3082000A0102");
  EXPECT_EQ(orvotest::hex(f.getCert(), f.getCertLen(), ""), "30820001FF");
  char* t = f.getSigningTime();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "20240102030405+01'00'");
  delete[] t;
  // the ranges are the file's bytes around /Contents
  size_t lt = pdf.find("/Contents <") + 10;
  EXPECT_EQ(f.toDigestLen1(), lt);
  ASSERT_NE(f.toDigest1(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.toDigest1()), f.toDigestLen1()), pdf.substr(0, lt));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.toDigest2()), 1), " ");
  EXPECT_FALSE(f.changedAfter());
  EXPECT_EQ(f.fieldsCount(), 1);
  f.setCurrentSignature(0);
  EXPECT_TRUE(f.hasValue());
  // only signature made in the first revision: nothing before it
  int fd = open("/dev/null", O_WRONLY);
  EXPECT_FALSE(f.saveOrigFile(fd));
  close(fd);

  // a literal /Cert with escapes and octal codes
  std::string lit = oneSignature(sigDict("<30>", "/Cert (\\(a\\)\\060\\202b\\\\) "));
  PDFFile g(&work);
  ASSERT_TRUE(load(g, lit));
  ASSERT_EQ(g.signaturesCount(), 1);
  g.setCurrentSignature(0);
  EXPECT_EQ(orvotest::hex(g.getCert(), g.getCertLen(), ""), "2861293082625C");
}

TEST(PDFReader, ByteRangeOutsideTheFileIsNeverRead) {
  Writer w;
  w.s = oneSignature(sigDict(), false);
  w.fillRanges(0, 1 << 30);
  Buffer work;
  PDFFile f(&work);
  ASSERT_TRUE(load(f, w.s));
  ASSERT_EQ(f.signaturesCount(), 1);
  f.setCurrentSignature(0);
  EXPECT_FALSE(f.signOverall());
  EXPECT_EQ(f.toDigest2(), nullptr);
  EXPECT_EQ(f.toDigestLen2(), 0u);
  EXPECT_NE(f.toDigest1(), nullptr);
  // a current index outside the table gives nothing
  f.setCurrentSignature(7);
  EXPECT_EQ(f.getContents(), nullptr);
  EXPECT_FALSE(f.signOverall());
}

TEST(PDFReader, SectionsAndPrevChains) {
  // revision 1 holds signature A, revision 2 signature B; a trailer on the line
  // of "trailer" hides the older section; a /Prev naming its own section is read once.
  struct Case {
    const char* what;
    bool sameLine;
    bool selfLoop;
    int signatures;
  };
  for (Case c : {Case{"two revisions", false, false, 2}, Case{"trailer on its keyword's line", true, false, 1},
                 Case{"/Prev naming its own section", false, true, 1}}) {
    Writer w;
    w.obj(1, "<< /Type /Catalog >>");
    w.obj(4, "<< /FT /Sig /V 5 0 R >>");
    w.obj(5, sigDict("<01>"));
    size_t first = w.xref();
    w.obj(6, "<< /FT /Sig /V 7 0 R >>");
    w.obj(7, sigDict("<02>"));
    size_t second = w.s.size();
    w.xref(c.selfLoop ? static_cast<long>(second) : static_cast<long>(first), c.sameLine);
    w.fillRanges();
    Buffer work;
    PDFFile f(&work);
    ASSERT_TRUE(load(f, w.s)) << c.what;
    EXPECT_EQ(f.signaturesCount(), c.signatures) << c.what;
    if (f.signaturesCount() >= 1) {
      f.setCurrentSignature(0);
      EXPECT_EQ(orvotest::hex(f.getContents(), f.getContentsLen(), ""), "02") << c.what << ": newest first";
    }
  }
}

// Incremental updates may write their section in the other form than the
// revision before them; a hybrid table's /XRefStm stream lists further objects.
// Each revision holds one signature; the newest is recorded first.
TEST(PDFReader, MixedSectionFormsAlongThePrevChain) {
  enum Form { TABLE, STREAM, HYBRID };
  struct Case {
    const char* what;
    std::vector<Form> revisions;  // oldest first
  };
  const Case cases[] = {
      {"table, then a stream update", {TABLE, STREAM}},
      {"stream, then a table update", {STREAM, TABLE}},
      {"table, stream, table, stream", {TABLE, STREAM, TABLE, STREAM}},
      {"a hybrid table alone", {HYBRID}},
      {"table, then a hybrid update", {TABLE, HYBRID}},
      {"stream, hybrid, stream", {STREAM, HYBRID, STREAM}},
  };
  for (const Case& c : cases) {
    Writer w;
    w.obj(1, "<< /Type /Catalog >>");
    long prev = -1;
    int next = 10;
    for (size_t r = 0; r < c.revisions.size(); ++r) {
      int sig = next++;
      w.obj(sig, sigDict("<0" + std::to_string(r) + ">"));
      if (c.revisions[r] == TABLE) {
        prev = static_cast<long>(w.xref(prev));
      } else if (c.revisions[r] == STREAM) {
        prev = static_cast<long>(w.xrefStream(next++, prev));
      } else {
        // the table lists the catalog, the hidden stream the signature dictionary
        auto dictionary = w.objects.back();
        w.objects.pop_back();
        w.obj(1, "<< /Type /Catalog >>");
        auto visible = w.objects;
        w.objects = {dictionary};
        size_t hidden = w.xrefStream(next++, -1, true);
        w.objects = visible;
        prev = static_cast<long>(w.xref(prev, false, " /XRefStm " + std::to_string(hidden)));
      }
    }
    w.fillRanges();
    Buffer work;
    PDFFile f(&work);
    EXPECT_TRUE(load(f, w.s)) << c.what;
    EXPECT_EQ(f.signaturesCount(), static_cast<int>(c.revisions.size())) << c.what;
    for (int i = 0; i < f.signaturesCount() && f.signaturesCount() == static_cast<int>(c.revisions.size()); ++i) {
      f.setCurrentSignature(i);
      EXPECT_EQ(orvotest::hex(f.getContents(), f.getContentsLen(), ""),
                "0" + std::to_string(c.revisions.size() - 1 - static_cast<size_t>(i)))
          << c.what << ": signature " << i;
      EXPECT_TRUE(f.signOverall()) << c.what << ": signature " << i;
    }
  }
}

// A hybrid table whose /XRefStm names no readable stream is read as a reader
// that knows only tables reads it; a /Prev to a stream that is not one fails as
// before.
TEST(PDFReader, BrokenHiddenStreamsAndStreamSections) {
  auto hybrid = [](const std::string& xrefStm) {
    Writer w;
    w.obj(1, "<< /Type /Catalog >>");
    w.obj(4, sigDict("<01>"));
    size_t first = w.xref();
    w.obj(5, sigDict("<02>"));
    w.xref(static_cast<long>(first), false, " /XRefStm " + xrefStm);
    w.fillRanges();
    return w.s;
  };
  std::string otherType;
  {
    Writer w;
    w.obj(1, "<< /Type /Catalog >>");
    w.obj(4, sigDict("<01>"));
    size_t first = w.xref();
    w.obj(5, sigDict("<02>"));
    w.xrefStream(6, static_cast<long>(first));
    w.fillRanges();
    size_t at = w.s.rfind("/Type /XRef");
    w.s.replace(at, 11, "/Type /XRes");
    otherType = w.s;
  }
  struct Case {
    const char* what;
    std::string pdf;
    bool loads;
    int signatures;
  } cases[] = {
      {"/XRefStm at the catalog", hybrid("9"), true, 2},
      {"/XRefStm past the end", hybrid("99999999"), true, 2},
      {"/XRefStm not a number", hybrid("/Nope"), true, 2},
      {"newest stream section of another /Type", otherType, false, 0},
  };
  for (Case& c : cases) {
    Buffer work;
    PDFFile f(&work);
    EXPECT_EQ(load(f, c.pdf), c.loads) << c.what;
    EXPECT_EQ(f.signaturesCount(), c.signatures) << c.what;
  }
}

TEST(PDFReader, CrossReferenceStreams) {
  struct Case {
    const char* what;
    std::string pdf;
    bool loads;
    int signatures;
  };
  std::vector<Case> cases = {
      {"plain rows", streamDocument("", false, 0), true, 1},
      {"Flate, PNG Up rows, 5 columns (the last row counts)", streamDocument("FlateDecode", true, 0), true, 1},
      {"LZW rows", streamDocument("LZWDecode", false, 0), true, 1},
      // 20,000 free rows before the real ones compress far more than 15 times
      {"Flate expanding more than 15 times", streamDocument("FlateDecode", false, 20000), true, 1},
      {"LZW expanding more than 3 times", streamDocument("LZWDecode", false, 20000), true, 1},
      // no /Size or /Index: nothing bounds it but the ceiling
      {"Flate bomb with no known size", streamDocument("FlateDecode", false, 14000000, "/Prev 0"), false, 0},
  };
  {
    std::string wide = streamDocument("", false, 0);
    size_t at = wide.find("/W [1 3 1]");
    wide.replace(at, 10, "/W [1 5 1]");
    cases.push_back({"field width over 4 bytes", wide, false, 0});
    std::string other = streamDocument("", false, 0);
    at = other.find("/Type /XRef");
    other.replace(at, 11, "/Type /XRes");
    cases.push_back({"/Type other than /XRef", other, false, 0});
  }
  for (auto& c : cases) {
    Buffer work;
    PDFFile f(&work);
    EXPECT_EQ(load(f, c.pdf), c.loads) << c.what;
    EXPECT_EQ(f.signaturesCount(), c.signatures) << c.what;
    if (f.signaturesCount() == 1) {
      f.setCurrentSignature(0);
      EXPECT_TRUE(f.signOverall()) << c.what;
    }
  }
}

TEST(PDFReader, GrowingTablesAndTruncatedFiles) {
  // 40 signature dictionaries in one section: 40 records, no table limit
  Writer w;
  w.obj(1, "<< /Type /Catalog >>");
  for (int i = 0; i < 40; ++i) w.obj(10 + i, sigDict("<0" + std::to_string(i % 10) + ">"));
  w.xref();
  w.fillRanges();
  Buffer work;
  PDFFile f(&work);
  ASSERT_TRUE(load(f, w.s));
  EXPECT_EQ(f.signaturesCount(), 40);
  // every prefix of the document loads or fails without reading past it
  for (size_t n = 0; n < w.s.size(); n += 37) {
    PDFFile g(&work);
    g.fromBytes(reinterpret_cast<const unsigned char*>(w.s.data()), n);
    for (int i = 0; i < g.signaturesCount(); ++i) {
      g.setCurrentSignature(i);
      (void)g.signOverall();
      (void)g.toDigest2();
    }
  }
}

// ---- the file form: a read-only mapping of the file ----

namespace {

// What the reader found, in a form two readers can be compared by.
struct Seen {
  bool loaded = false;
  std::vector<std::string> rows;  // per signature: ranges, contents, coverage marks, range bytes
  std::string original;           // the bytes saveOrigFile would write, or "none"
};

Seen seen(PDFFile& f, bool loaded) {
  Seen out;
  out.loaded = loaded;
  for (int i = 0; i < f.signaturesCount(); ++i) {
    f.setCurrentSignature(i);
    const PDFFile::signatureEntry* s = f.signature(i);
    std::string ranges;
    bool read = f.readRanges([&](const unsigned char* p, size_t n) {
      ranges.append(reinterpret_cast<const char*>(p), n);
      return true;
    });
    std::string direct;
    if (f.toDigest1() && f.toDigest2()) {
      direct.assign(reinterpret_cast<const char*>(f.toDigest1()), f.toDigestLen1());
      direct.append(reinterpret_cast<const char*>(f.toDigest2()), f.toDigestLen2());
    }
    EXPECT_EQ(read, f.toDigest1() && f.toDigest2());
    EXPECT_TRUE(ranges == direct) << "signature " << i << ": the pieces read are not the range bytes";
    out.rows.push_back(std::to_string(s->byteRange[0]) + " " + std::to_string(s->byteRange[1]) + " " +
                       std::to_string(s->byteRange[2]) + " " + std::to_string(s->byteRange[3]) + " " +
                       orvotest::hex(f.getContents(), f.getContentsLen(), "") + " overall=" +
                       std::to_string(f.signOverall()) + " after=" + std::to_string(f.changedAfter()) +
                       " read=" + std::to_string(read) + " bytes=" + std::to_string(std::hash<std::string>()(ranges)));
  }
  uint32_t n = 0;
  out.original = f.origFileLength(&n) ? std::to_string(n) : "none";
  return out;
}

// Loads the document both ways, from a file (mapped) and from bytes in memory:
// both find its two signatures, each covering its revision, and agree on all.
void expectSameBothWays(const std::string& pdf, const std::string& path, const std::string& what) {
  orvotest::writeFile(path, pdf);
  Buffer work;
  PDFFile mapped(&work), held(&work);
  bool m = mapped.fromFile(path.c_str());
  bool h = load(held, pdf);
  Seen a = seen(mapped, m), b = seen(held, h);
  EXPECT_TRUE(a.loaded) << what;
  ASSERT_EQ(a.rows.size(), 2u) << what;
  // newest first: the older signature is followed by the newer revision
  EXPECT_NE(a.rows[0].find("overall=1 after=0 read=1"), std::string::npos) << what << ": " << a.rows[0];
  EXPECT_NE(a.rows[1].find("overall=1 after=1 read=1"), std::string::npos) << what << ": " << a.rows[1];
  EXPECT_EQ(a.loaded, b.loaded) << what;
  EXPECT_EQ(a.rows, b.rows) << what;
  EXPECT_EQ(a.original, b.original) << what;
  EXPECT_TRUE(mapped.intact()) << what;
}

// Two signed revisions after a stream of `filler` bytes (slashes, names and
// near-keywords that must not match), the newer dictionary padded inside by
// `pad` spaces before its /ByteRange.
std::string afterFiller(size_t filler, size_t pad, bool sparse = false) {
  static const std::string dense = "ab/cd endobjs xy/Lengthy 0123 %%EO stre ";
  static const std::string rare = dense + std::string(4000, 'x');
  const std::string& cycle = sparse ? rare : dense;
  std::string body;
  body.reserve(filler);
  while (body.size() < filler) body += cycle;
  body.resize(filler);
  Writer w;
  w.obj(1, "<< /Type /Catalog /AcroForm << /Fields [4 0 R] >> >>");
  w.obj(2, "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream");
  w.obj(4, "<< /FT /Sig /T (A) /V 5 0 R >>");
  w.obj(5, sigDict("<0a0b>"));
  size_t first = w.xref();
  w.obj(6, "<< /FT /Sig /T (B) /V 7 0 R >>");
  w.obj(7, sigDict("<0c0d>", std::string(pad, ' ')));
  w.xref(static_cast<long>(first));
  w.fillRanges();
  return w.s;
}

}  // namespace

TEST(PDFReader, MappedFileReadsAsTheBytesInMemory) {
  orvotest::TempDir dir;
  std::string path = dir.file("doc.pdf");
  const size_t MiB = 1u << 20;
  // The forward scans search in steps of 1 MiB: the byte they look for at
  // every distance around a step from where the search starts, that is the
  // newest dictionary's "/ByteRange" that many bytes after the end of its
  // sub-filter name, and the "j" of its "endobj" that many bytes after the one
  // of "7 0 obj".
  const std::string name = "/ETSI.CAdES.detached";
  auto keyAfterName = [&](const std::string& d) {
    size_t at = d.rfind(name) + name.size();
    return d.find("/ByteRange", at) - at;
  };
  auto endobjAfterObj = [](const std::string& d) {
    size_t at = d.rfind("7 0 obj") + 7;
    return d.find("endobj", at) + 5 - at;
  };
  for (int delta = -3; delta <= 3; ++delta) {
    size_t target = MiB + static_cast<size_t>(delta);
    size_t padA = target, padB = target;
    std::string a = afterFiller(1000, padA), b = afterFiller(1000, padB);
    padA += target - keyAfterName(a);
    padB += target - endobjAfterObj(b);
    a = afterFiller(1000, padA);
    b = afterFiller(1000, padB);
    ASSERT_EQ(keyAfterName(a), target);
    ASSERT_EQ(endobjAfterObj(b), target);
    expectSameBothWays(a, path, "/ByteRange 1 MiB " + std::to_string(delta) + " after the name before it");
    expectSameBothWays(b, path, "endobj 1 MiB " + std::to_string(delta) + " after the last j");
  }
  // long enough for the mapping's resident pages to be given back during the
  // scans and for the ranges to be read in many pieces
  std::string big = afterFiller(40 * MiB, 0, true);
  Buffer work;
  PDFFile held(&work);
  ASSERT_TRUE(load(held, big));
  ASSERT_EQ(held.signaturesCount(), 2);
  expectSameBothWays(big, path, "40 MiB stream");
}

TEST(PDFReader, FileChangedAfterItWasMappedIsNotRead) {
  // cut short (pages past the new end would fault if read), emptied, grown
  struct Case {
    const char* what;
    long newSize;  // -1: 100 bytes appended
  };
  orvotest::TempDir dir;
  std::string pdf = oneSignature(sigDict());
  for (Case c : {Case{"cut to half", static_cast<long>(pdf.size() / 2)}, Case{"emptied", 0}, Case{"grown", -1}}) {
    std::string path = dir.file("changed.pdf");
    orvotest::writeFile(path, pdf);
    Buffer work;
    PDFFile f(&work);
    ASSERT_TRUE(f.fromFile(path.c_str())) << c.what;
    ASSERT_EQ(f.signaturesCount(), 1);
    f.setCurrentSignature(0);
    ASSERT_TRUE(f.intact());
    ASSERT_TRUE(f.signOverall());
    if (c.newSize >= 0) {
      ASSERT_EQ(truncate(path.c_str(), c.newSize), 0);
    } else {
      int fd = open(path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      std::string more(100, '\n');
      ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
      close(fd);
    }
    EXPECT_FALSE(f.intact()) << c.what;
    EXPECT_FALSE(f.signOverall()) << c.what;
    EXPECT_EQ(f.toDigest1(), nullptr) << c.what;
    EXPECT_EQ(f.toDigest2(), nullptr) << c.what;
    EXPECT_EQ(f.toDigestLen2(), 0u) << c.what;
    bool called = false;
    EXPECT_FALSE(f.readRanges([&](const unsigned char*, size_t) { return called = true; })) << c.what;
    uint32_t n = 0;
    EXPECT_FALSE(f.origFileLength(&n)) << c.what;
    int out = open("/dev/null", O_WRONLY);
    EXPECT_FALSE(f.saveOrigFile(out)) << c.what;
    close(out);
    // what was recorded stays readable
    EXPECT_EQ(orvotest::hex(f.getContents(), f.getContentsLen(), ""), "3082000A0102") << c.what;
  }
}

TEST(PDFReader, OnlyRegularFilesAreRead) {
  orvotest::TempDir dir;
  std::string fifo = dir.file("fifo.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string empty = dir.file("empty.pdf");
  orvotest::writeFile(empty, std::string());
  // a FIFO without a writer must not block the reader
  for (const std::string& path : {fifo, dir.path(), empty, std::string("/dev/null"), dir.file("missing.pdf")}) {
    Buffer work;
    PDFFile f(&work);
    EXPECT_FALSE(f.fromFile(path.c_str())) << path;
    EXPECT_EQ(f.signaturesCount(), 0) << path;
  }
}

// ---- files signed by pdfsig ----

namespace {

struct Witness {
  std::vector<std::vector<uint64_t>> ranges;  // per signature: off1 end1 off2 end2
  std::vector<bool> total;
  std::vector<bool> valid;
};

Witness pdfsigWitness(const std::string& name) {
  std::string text;
  orvotest::Bytes b = orvotest::readFile(fixture(name + ".pdfsig.txt"));
  text.assign(b.begin(), b.end());
  Witness w;
  std::regex ranges(R"(Signed Ranges: \[(\d+) - (\d+)\], \[(\d+) - (\d+)\])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), ranges); it != std::sregex_iterator(); ++it) {
    w.ranges.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3]), std::stoull((*it)[4])});
  }
  for (size_t at = text.find("Signature #"); at != std::string::npos; at = text.find("Signature #", at + 1)) {
    size_t next = text.find("Signature #", at + 1);
    std::string part = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    w.total.push_back(part.find("- Total document signed") != std::string::npos);
    w.valid.push_back(part.find("Signature is Valid.") != std::string::npos);
  }
  return w;
}

// qpdf's structure check of the fixture passed.
bool qpdfClean(const std::string& name) {
  orvotest::Bytes b = orvotest::readFile(fixture(name + ".qpdf.txt"));
  return std::string(b.begin(), b.end()).find("No syntax or stream encoding errors found") != std::string::npos;
}

}  // namespace

TEST(PDFReaderPeers, RangesAndCoverageAgreeWithPdfsig) {
  for (const char* name : {"text-s1", "text-s2", "objstm-s1", "objstm-s2", "line-s32"}) {
    Witness wit = pdfsigWitness(name);
    ASSERT_FALSE(wit.ranges.empty()) << name;
    EXPECT_TRUE(qpdfClean(name)) << name;
    Buffer work;
    PDFFile f(&work);
    ASSERT_TRUE(f.fromFile(fixture(std::string(name) + ".pdf").c_str())) << name;
    ASSERT_EQ(static_cast<size_t>(f.signaturesCount()), wit.ranges.size()) << name;
    // pdfsig lists the oldest first, the reader the newest section's first
    std::multiset<std::vector<uint64_t>> ours, theirs(wit.ranges.begin(), wit.ranges.end());
    size_t totals = 0;
    for (int i = 0; i < f.signaturesCount(); ++i) {
      f.setCurrentSignature(i);
      const PDFFile::signatureEntry* s = f.signature(i);
      ours.insert({s->byteRange[0], uint64_t(s->byteRange[0]) + s->byteRange[1], s->byteRange[2],
                   uint64_t(s->byteRange[2]) + s->byteRange[3]});
      EXPECT_TRUE(f.signOverall()) << name << " signature " << i;
      EXPECT_TRUE(f.isSubFilter("adbe.pkcs7.detached")) << name;
      EXPECT_GT(f.getContentsLen(), 0u);
      if (f.signOverall() && !f.changedAfter()) ++totals;
      // index 0 is the newest revision's signature, the one pdfsig lists last
      if (i == 0) {
        EXPECT_FALSE(f.changedAfter()) << name;
      }
    }
    EXPECT_EQ(ours, theirs) << name;
    size_t pdfsigTotals = 0;
    for (bool t : wit.total) pdfsigTotals += t ? 1 : 0;
    EXPECT_EQ(totals, pdfsigTotals) << name;
  }
}

TEST(PDFReaderPeers, ExtractedRevisionIsTheOnceSignedFile) {
  for (auto pair : {std::make_pair("text-s2", "text-s1"), std::make_pair("objstm-s2", "objstm-s1")}) {
    Buffer work;
    PDFFile f(&work);
    ASSERT_TRUE(f.fromFile(fixture(std::string(pair.first) + ".pdf").c_str()));
    orvotest::TempDir dir;
    std::string out = dir.path() + "/x-EXTRACTED.pdf";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(f.saveOrigFile(fd));
    close(fd);
    EXPECT_EQ(orvotest::readFile(out), orvotest::readFile(fixture(std::string(pair.second) + ".pdf"))) << pair.first;
    orvotest::CommandResult r = orvotest::run("pdfsig -nocert '" + out + "'", true);
    EXPECT_NE(r.output.find("Signature is Valid."), std::string::npos) << r.output;
  }
}
