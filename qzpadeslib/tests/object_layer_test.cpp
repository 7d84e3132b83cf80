// The library's own object layer, printers, parser, deflate, cross-reference
// writers, rectangle and appearance builders, tested without outside tools.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "PdfFixtures.h"
#include "PdfObject.h"
#include "PdfParser.h"
#include "PdfReader.h"
#include "flatedecode.h"
#include "pades_template.h"
#include "pdfclean.h"
#include "pdfutils.h"

using qz::PdfObject;

namespace {

// Entries go in through put one by one, so the dictionary keeps the order they are listed in,
// which the printing tests below compare exactly. A key listed twice would keep its first place
// and take the later value.
PdfObject dictOf(std::initializer_list<std::pair<const char*, PdfObject>> entries) {
  PdfObject d = PdfObject::dict();
  for (auto& e : entries) d.put(e.first, e.second);
  return d;
}

// Strings have two printed forms and the table pins the choice between them by example. The byte
// E8 alone gives <E8>, but inside readable text it becomes the octal escape \350 (232 = 3*64 +
// 5*8) and the string stays in round brackets. The empty string prints as <>, not (). Reals carry
// six decimals even when whole, and no space is put before a token that begins with its own
// delimiter, as in 2/N or R(x).
TEST(QzPdfObjectPrinter, CompactForms) {
  struct Case {
    PdfObject obj;
    std::string want;
  };
  PdfObject arr = PdfObject::array();
  arr.push(PdfObject::integer(1));
  arr.push(PdfObject::integer(2));
  arr.push(PdfObject::name("N"));
  arr.push(PdfObject::ref(3, 0));
  arr.push(PdfObject::string("x"));
  std::vector<Case> cases = {
      {dictOf({{"F", PdfObject::integer(132)}, {"Type", PdfObject::name("Annot")}}), "<</F 132/Type/Annot>>"},
      {PdfObject::real(595), "595.000000"},
      {PdfObject::real(-0.5), "-0.500000"},
      {PdfObject::integer(-7), "-7"},
      {PdfObject::boolean(true), "true"},
      {PdfObject::null(), "null"},
      {PdfObject::string("abc"), "(abc)"},
      {PdfObject::string("a (b) c\\d"), "(a \\(b\\) c\\\\d)"},
      {PdfObject::string(std::string("\0\0\x01", 3)), "<000001>"},
      {PdfObject::string(""), "<>"},
      {PdfObject::string("\n"), "<0A>"},
      {PdfObject::string("ab\n"), "(ab\\n)"},
      {PdfObject::string("\xE8"), "<E8>"},
      {PdfObject::string("caff\xE8 ok"), "(caff\\350 ok)"},
      {PdfObject::string("\xAB\xCD"), "<ABCD>"},
      {PdfObject::ref(5, 0), "5 0 R"},
      {arr, "[1 2/N 3 0 R(x)]"},
      {PdfObject::name("A B"), "/A#20B"},
      {dictOf({{"", PdfObject::integer(1)}, {"N", PdfObject::name("")}}), "<</ 1/N/>>"},
      {dictOf({{"Contents", PdfObject::string(std::string(4, '\0'))}}), "<</Contents<00000000>>>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.obj.compact(), c.want);
}

// These strings must take a known number of bytes once printed. Binary content goes out as hex,
// two digits a byte plus the angle brackets: 2 * 10240 + 2 = 20482. The 92 letters need no escape,
// so they go out as they are between brackets, 94 bytes in all.
TEST(QzPdfObjectPrinter, PlaceholdersHaveFixedPrintedSizes) {
  std::string contents(10240, '\0');
  // One byte that is not zero shows that the hex form, and so the size, does not depend on the
  // content being all zeros.
  contents[0] = '\xFF';
  EXPECT_EQ(PdfObject::string(contents).compact().size(), 2u * 10240 + 2);
  std::string range =
      "fdnfiudierhgidghiugdnhihreideghiunheingchcinbhircibhrinhtirchgcinirnvihituhtuihtuighirtghtut";
  // Checks the literal itself first: an edit that changed its length would otherwise still pass
  // the comparison below, which is built from the same string.
  ASSERT_EQ(range.size(), 92u);
  EXPECT_EQ(PdfObject::string(range).compact(), "(" + range + ")");
}

// Key order is part of what gets written, so both ways of changing it are pinned. Removing FT from
// A B FT C D puts the last entry, D, in the free slot and gives A B D C, not A B C D. Putting B
// again changes its value where it stands, and the new key E goes to the end.
TEST(QzPdfObjectDict, PutReplacesInPlaceAndRemoveMovesTheLastEntry) {
  PdfObject d = PdfObject::dict();
  for (const char* k : {"A", "B", "FT", "C", "D"}) d.put(k, PdfObject::integer(1));
  d.remove("FT");
  std::string keys;
  for (auto& e : d.entries()) keys += e.first + " ";
  EXPECT_EQ(keys, "A B D C ");
  d.put("B", PdfObject::integer(9));
  d.put("E", PdfObject::integer(2));
  EXPECT_EQ(d.compact(), "<</A 1/B 9/D 1/C 1/E 2>>");
  // Removing a key that is not there changes nothing: A, B, D, C and E remain.
  d.remove("missing");
  EXPECT_EQ(d.entries().size(), 5u);
}

TEST(QzPdfObjectPrinter, ExpandedPrintsOneEntryALine) {
  PdfObject d = dictOf({{"Size", PdfObject::integer(13)}, {"Type", PdfObject::name("XRef")}});
  EXPECT_EQ(d.expanded(), "<<\n  /Size 13\n  /Type /XRef\n>>");
}

// The printed text differs from the source where the source had more than one spelling, so the
// round trip is checked from the printed form on. \050 is an octal "(" and comes back as \(; <41
// 4> has an odd number of digits, the missing one counts as 0, and 41 40 gives A@; -3.5 gains its
// six decimals.
TEST(QzPdfParser, ReadsWhatThePrinterWrites) {
  const std::string text = "<< /A 1 /B [1 2 0 R -3.5] /C (x\\)y\\050) /D <41 4> /E /N#20x /F << /G null >> /H true >>";
  PdfObject o;
  size_t pos = 0;
  ASSERT_TRUE(qz::parseObject(reinterpret_cast<const unsigned char*>(text.data()), text.size(), pos, o)) << text;
  std::string printed = o.compact();
  EXPECT_EQ(printed, "<</A 1/B[1 2 0 R -3.500000]/C(x\\)y\\()/D(A@)/E/N#20x/F<</G null>>/H true>>");
  PdfObject again;
  // Parsing starts at pos, so it has to go back to 0 before another text is read.
  pos = 0;
  ASSERT_TRUE(qz::parseObject(reinterpret_cast<const unsigned char*>(printed.data()), printed.size(), pos, again));
  EXPECT_EQ(again.compact(), printed);
}

// Each text breaks a different rule: a dictionary, array or string left open, a digit that is not
// hex, a close without an open, a key that is not a name, and 200 nested arrays with no end. The
// parser must return false for each rather than give back a partial object.
TEST(QzPdfParser, RefusesBrokenSyntax) {
  for (std::string bad : std::vector<std::string>{"<< /A 1", "[1 2", "(abc", "<4G>", ">>", "<< 1 2 >>", std::string(200, '[')}) {
    PdfObject o;
    size_t pos = 0;
    EXPECT_FALSE(qz::parseObject(reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), pos, o)) << bad;
  }
}

TEST(QzPdfParser, RepeatedKeysAndSpelledOutReferences) {
  struct Case {
    std::string text, want;
  };
  std::vector<Case> cases = {
      // A key given again keeps its first place and takes the last value.
      {"<< /A 1 /B 2 /A 3 >>", "<</A 3/B 2>>"},
      // "+0" is no generation for the lookahead: the R keyword joins the two integers.
      {"[7 1 +0 R 2 +0 R /N]", "[7 1 0 R 2 0 R/N]"},
  };
  for (const auto& c : cases) {
    PdfObject o;
    size_t pos = 0;
    ASSERT_TRUE(qz::parseObject(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), pos, o)) << c.text;
    EXPECT_EQ(o.compact(), c.want);
  }
  // Many keys, some repeated: the order and values of put, key by key.
  PdfObject byPut = PdfObject::dict();
  // The dictionary made from a whole vector of entries must equal one filled by put. 7 and 1000
  // share no factor, so i * 7 % 1000 runs through 1000 different keys and then starts again: each
  // key comes three times. k7, for one, is set at i = 1, 1001 and 2001; it must keep the second
  // place and hold 2001.
  std::vector<PdfObject::Entry> entries;
  for (int i = 0; i < 3000; ++i) {
    std::string key = "k" + std::to_string(i * 7 % 1000);
    byPut.put(key, PdfObject::integer(i));
    entries.emplace_back(key, PdfObject::integer(i));
  }
  // The comparison is of the printed text, so a difference in key order fails as surely as a
  // difference in values.
  EXPECT_EQ(PdfObject::dict(std::move(entries)).compact(), byPut.compact());
}

TEST(QzDeflate, IncompressibleDataRoundTrips) {
  // The fixed seed gives the same bytes in every run. Random bytes hardly shrink, so the packed
  // size stays near 40000 and passes the 32768 checked below.
  std::mt19937 rng(7);
  std::string data(40000, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::string packed, back;
  ASSERT_TRUE(qz::gzip_deflate(data, packed));
  EXPECT_GT(packed.size(), 32768u);  // the output buffer grew twice
  ASSERT_TRUE(qz::flate_inflate(packed, back));
  EXPECT_EQ(back, data);
  // Empty input is refused with false rather than turned into an empty deflate stream, so callers
  // have to handle it themselves.
  EXPECT_FALSE(qz::gzip_deflate("", packed));
}

// Writes rows through the cross-reference writers into a scratch file and returns its text.
std::string writeXref(const std::vector<int>& numbers, bool stream, long long offsetBase = 1000,
                      long long prev = 77) {
  orvotest::TempDir dir;
  std::string path = dir.file("x");
  FILE* f = std::fopen(path.c_str(), "w+b");
  qz::RevFile out(f);
  std::vector<qz::RevRow> rows;
  for (size_t i = 0; i < numbers.size(); ++i) {
    qz::RevRow r;
    r.num = numbers[i];
    // Offsets follow the order in which the numbers are given, not their size: for 9, 3, 10 from
    // 69900, object 9 gets 69900, object 3 gets 70000 and object 10 gets 70100. A writer that
    // sorts the rows must therefore carry each offset along with its number.
    r.offset = offsetBase + static_cast<long long>(i) * 100;
    rows.push_back(r);
  }
  // Stands for the trailer of the document being updated; its /Root has to turn up in what the
  // writers produce.
  PdfObject input = dictOf({{"Root", PdfObject::ref(1, 0)}});
  int size = 0;
  // /Size is one more than the highest object number, so it is taken from the maximum and not from
  // the count of rows: 20, 5, 11 gives 21.
  for (int n : numbers) size = std::max(size, n + 1);
  if (stream) {
    // The stream object is written after some bytes, like in a revision.
    out.write(std::string(static_cast<size_t>(offsetBase + 5000), ' '));
    qz::writeCrossRefStream(out, rows, input, prev);
  } else {
    qz::writeXRef_2(out, rows, qz::createNewTrailer(input, size, prev));
  }
  // Closing writes out what stdio still buffers; the text is read back by path right after, so
  // this has to come first.
  std::fclose(f);
  std::string text = pdftest::readText(path);
  // The padding is cut off again, so the returned text starts at the cross-reference object
  // itself, while the offset recorded for that object still counts the padding.
  return stream ? text.substr(static_cast<size_t>(offsetBase + 5000)) : text;
}

// Rows come unsorted and must be written as runs of consecutive numbers, with object 0 added as
// the free entry. 20, 5, 11, 10, 12 gives the runs 0, 5, 10 to 12 and 20. With 7, 1, 2, 3 the
// added object 0 joins 1 to 3 into a single run, "0 4".
TEST(QzCrossReference, ClassicSubsections) {
  struct Case {
    std::vector<int> numbers;
    std::vector<std::string> headers;
  };
  std::vector<Case> cases = {
      {{20, 5, 11, 10, 12}, {"0 1", "5 1", "10 3", "20 1"}},
      {{7, 1, 2, 3}, {"0 4", "7 1"}},
      {{1, 5}, {"0 2", "5 1"}},
  };
  for (const auto& c : cases) {
    std::string text = writeXref(c.numbers, false);
    ASSERT_EQ(text.compare(0, 5, "xref\n"), 0) << text;
    std::istringstream in(text.substr(5));
    std::string line;
    std::vector<std::string> headers;
    int entries = 0;
    while (std::getline(in, line) && line != "trailer") {
      // An entry is exactly 20 bytes with its line feed: 10 digits, a space, 5 digits, a space,
      // the letter, a space. getline drops the line feed and leaves 19. The subsection headers are
      // far shorter, so length alone tells the two apart.
      if (line.size() == 19) {  // "%010d %05d n " without the line feed
        ++entries;
      } else {
        headers.push_back(line);
      }
    }
    EXPECT_EQ(headers, c.headers) << text;
    // One entry more than the rows given: the free entry of object 0, which the writer adds.
    EXPECT_EQ(entries, static_cast<int>(c.numbers.size()) + 1) << text;
    EXPECT_NE(text.find("0000000000 65535 f \n"), std::string::npos);
    // The loop stopped after taking the "trailer" line, so the next line is the trailer
    // dictionary.
    std::getline(in, line);
    int highest = *std::max_element(c.numbers.begin(), c.numbers.end());
    EXPECT_EQ(line, "<</Size " + std::to_string(highest + 1) + "/Root 1 0 R/Prev 77>>") << text;
  }
}

// A cross-reference stream object taken apart: its dictionary, its records after inflating, and
// the object number from its header.
struct XrefStream {
  PdfObject dict;
  std::string records;
  int number = 0;
};

// Works on text that begins with the object header, as writeXref returns it for a stream. The
// checks inside are EXPECT and not ASSERT because an ASSERT returns without a value, which a
// function with a result does not allow; a failed step therefore shows up in the caller's
// comparisons as well.
XrefStream parseXrefStream(const std::string& text) {
  XrefStream x;
  size_t obj = text.find(" 0 obj\n");
  // atoi stops at the first character that is not a digit, so "12 0 obj" gives 12.
  x.number = std::atoi(text.c_str());
  // " 0 obj\n" is 7 characters long, so pos lands on the dictionary. The parse then moves pos past
  // it, and the search for "stream\n", also 7 characters, goes on from there.
  size_t pos = obj + 7;
  EXPECT_TRUE(qz::parseObject(reinterpret_cast<const unsigned char*>(text.data()), text.size(), pos, x.dict));
  size_t s = text.find("stream\n", pos) + 7;
  size_t e = text.find("endstream", s);
  EXPECT_TRUE(qz::flate_inflate(text.substr(s, e - s), x.records));
  return x;
}

// The stream takes the number after the highest row, 12, and has an entry for itself, so /Size is
// 13 and the sorted numbers 3, 4, 9, 10, 11, 12 give /Index [3 2 9 4]. Its own offset, 74900, is
// the largest and does not fit in two bytes, hence a middle field of three.
TEST(QzCrossReference, StreamListsItselfAndSizesTheOffsetField) {
  std::string text = writeXref({9, 3, 10, 4, 11}, true, 69900);
  XrefStream x = parseXrefStream(text);
  EXPECT_EQ(x.number, 12);
  EXPECT_EQ(x.dict.get("Size")->intValue(), 13);
  EXPECT_EQ(x.dict.get("Index")->compact(), "[3 2 9 4]");
  EXPECT_EQ(x.dict.get("W")->compact(), "[1 3 2]");
  EXPECT_EQ(x.dict.get("Prev")->intValue(), 77);
  // Six records, five rows and the stream itself, of 1 + 3 + 2 bytes each. The last one therefore
  // starts at byte 30, which is where it is read below.
  ASSERT_EQ(x.records.size(), 6u * 6);
  // Object 3 is the second row written: offset 70000.
  EXPECT_EQ(orvotest::hex(reinterpret_cast<const unsigned char*>(x.records.data()), 6, ""), "010111700000");
  // Its own entry (last record) points at the stream object: offset 69900 + 5000.
  EXPECT_EQ(orvotest::hex(reinterpret_cast<const unsigned char*>(x.records.data()) + 30, 6, ""), "010124940000");

  // Offsets past 16 MiB need a wider field.
  XrefStream big = parseXrefStream(writeXref({3, 4}, true, 20LL << 20));
  EXPECT_EQ(big.dict.get("W")->compact(), "[1 4 2]");
  // Objects 3 and 4 and the stream itself, at 1 + 4 + 2 bytes a record. 20 MiB is hex 1400000,
  // seven digits, one more than three bytes can hold.
  ASSERT_EQ(big.records.size(), 3u * 7);
  EXPECT_EQ(orvotest::hex(reinterpret_cast<const unsigned char*>(big.records.data()), 7, ""), "01014000000000");
}

// Opens a PDF text with the library's reader.
struct OpenDoc {
  // The reader is opened on a pointer into this string, so the string lives beside it. It is
  // declared first, which means it is built before the reader and destroyed after it; keep that
  // order.
  std::string data;
  qz::PdfReader reader;
  explicit OpenDoc(std::string text) : data(std::move(text)) {
    EXPECT_EQ(reader.openMemory(reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              qz::PdfReader::Status::Ok);
  }
  // The lookup gives a reference to the page, counted from 0; resolve turns it into the page
  // dictionary that the rectangle code needs.
  PdfObject page(int i) { return reader.resolve(qz::qzpdf_find_page_obj(reader, i)); }
};

// On the 612 x 792 page the box is 200 x 80. With -1, -1 it sits 40 from the right edge and 20
// from the top: 612 - 40 - 200 = 372 and 792 - 20 - 80 = 692. Each existing one moves it down by
// 80, so two give 692 - 160 = 532. A given point becomes the centre: 300, 400 gives 200, 360. A
// box that would pass those margins is held at them, so x 700 gives 372 again and y 900 gives 692.
TEST(QzWidgetRectangle, Placements) {
  struct Case {
    int rotate, existing;
    double x, y;
    std::vector<int> want;
  };
  std::vector<Case> cases = {
      {0, 0, -1, -1, {372, 692, 572, 772}}, {0, 2, -1, -1, {372, 532, 572, 612}},
      {0, 0, 300, 400, {200, 360, 400, 440}}, {0, 0, 700, 400, {372, 360, 572, 440}},
      {0, 0, 300, 900, {200, 692, 400, 772}}, {90, 0, 300, 400, {260, 300, 340, 500}},
      {90, 0, -1, -1, {432, 752, 512, 952}},
  };
  for (const auto& c : cases) {
    pdftest::PdfLayout layout;
    layout.rotateFirst = c.rotate;
    OpenDoc doc(pdftest::makePdf(layout));
    // W and rotated are filled in by the call. They start at values that the checks after it would
    // reject for a rotated page, so a call that left them alone would be noticed.
    float W = 0;
    bool rotated = false;
    qz::SigRect r = qz::createNewRect(doc.reader, doc.page(0), c.existing, c.x, c.y, W, rotated);
    EXPECT_EQ((std::vector<int>{r.x1, r.y1, r.x2, r.y2}), c.want)
        << "rotate " << c.rotate << " existing " << c.existing << " at " << c.x << "," << c.y;
    EXPECT_EQ(rotated, c.rotate != 0);
    EXPECT_EQ(W, 612.0f);
  }
  // No box anywhere: 240 x 180.
  std::string noBox = pdftest::assemblePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R >>"},
      "/Root 1 0 R");
  OpenDoc doc(noBox);
  float W = 0;
  bool rotated = false;
  qz::SigRect r = qz::createNewRect(doc.reader, doc.page(0), 0, -1, -1, W, rotated);
  // The same margins on the smaller page: 240 - 40 - 200 = 0 and 180 - 20 - 80 = 80.
  EXPECT_EQ((std::vector<int>{r.x1, r.y1, r.x2, r.y2}), (std::vector<int>{0, 80, 200, 160}));
}

// Pages are counted in reading order across the levels: the nested node 3 gives pages 4 and 5, and
// page 6, a direct kid of the root, comes after them as index 2. An index past the end or below
// zero must give something that is not a reference, which the check turns into -1.
TEST(QzPageLookup, WalksTheTree) {
  // Root with a Pages node as first kid (two pages) and a page after it.
  std::string pdf = pdftest::assemblePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
       "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>", "<< /Type /Page /Parent 3 0 R >>",
       "<< /Type /Page /Parent 3 0 R >>", "<< /Type /Page /Parent 2 0 R >>"},
      "/Root 1 0 R");
  OpenDoc doc(pdf);
  struct Case {
    int index, num;
  };
  for (Case c : std::vector<Case>{{0, 4}, {1, 5}, {2, 6}, {3, -1}, {5, -1}, {-1, -1}}) {
    PdfObject ref = qz::qzpdf_find_page_obj(doc.reader, c.index);
    EXPECT_EQ(ref.isRef() ? ref.refNum() : -1, c.num) << "index " << c.index;
  }
}

// A node of the page tree met a second time must not be walked again, whether it closes a loop or
// is merely shared, while a page listed twice is still two pages. With kids 3, 3, 5, index 1 is
// page 3 and index 2 is page 5. The /Count values promise more pages than the broken trees hold,
// so the lookup cannot rely on them to stop.
TEST(QzPageLookup, LoopsAndSharedNodesEndTheWalk) {
  const std::string page = "<< /Type /Page /Parent 2 0 R >>";
  struct Case {
    const char* name;
    std::map<int, std::string> objs;
    int index, num;
  };
  // Sixty levels of nodes, each listing the next one twice, the last empty:
  // walked without the check, the tree holds 2^60 paths.
  std::map<int, std::string> shared;
  for (int n = 2; n < 62; ++n)
    shared[n] = "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R " + std::to_string(n + 1) + " 0 R] /Count 99 >>";
  shared[62] = "<< /Type /Pages /Kids [] /Count 99 >>";
  std::vector<Case> cases = {
      {"nodes shared on sixty levels", shared, 1, -1},
      {"node listing itself", {{2, "<< /Type /Pages /Kids [3 0 R 2 0 R 2 0 R 2 0 R 2 0 R] /Count 99 >>"}, {3, page}}, 5, -1},
      {"node listing the root", {{2, "<< /Type /Pages /Kids [4 0 R] /Count 9 >>"},
                                 {4, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 9 >>"}, {3, page}}, 1, -1},
      {"node with two parents", {{2, "<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 2 >>"},
                                 {4, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, page}}, 1, -1},
      // A page listed twice still counts twice.
      {"page listed twice", {{2, "<< /Type /Pages /Kids [3 0 R 3 0 R 5 0 R] /Count 3 >>"}, {3, page}, {5, page}}, 2, 5},
      {"page listed twice, first", {{2, "<< /Type /Pages /Kids [3 0 R 3 0 R 5 0 R] /Count 3 >>"}, {3, page}, {5, page}}, 1, 3},
  };
  for (auto& c : cases) {
    // The catalog is the same for every case, so it is added here; this is why the loop takes the
    // cases by a reference that is not const.
    c.objs[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    // The map is sorted by key, so its last key is the highest object number and /Size is one
    // more: 63 for the sixty shared levels.
    OpenDoc doc(pdftest::pdfWithNumbers(c.objs, "<< /Size " + std::to_string(c.objs.rbegin()->first + 1) +
                                                    " /Root 1 0 R >>"));
    PdfObject ref = qz::qzpdf_find_page_obj(doc.reader, c.index);
    EXPECT_EQ(ref.isRef() ? ref.refNum() : -1, c.num) << c.name;
  }
}

// Object numbers and the counts of cross-reference streams bound what the reader
// keeps only as far as the file's bytes can hold them: past that the file does
// not open (qpdf would keep an entry for each number a deflated stream announces).
TEST(QzPdfReader, CountsTheFileCannotHoldAreRefused) {
  using St = qz::PdfReader::Status;
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>", pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  // A file of three objects only, whose page tree carries whatever number is asked for. The file
  // stays a few hundred bytes long while its numbering, and its /Size, can be made as large as
  // wanted.
  auto sparse = [&](int pagesNum) {
    std::string tree = "<< /Type /Catalog /Pages " + std::to_string(pagesNum) + " 0 R >>";
    return pdftest::pdfWithNumbers({{1, tree}, {3, "<< /Type /Page /Parent " + std::to_string(pagesNum) + " 0 R >>"},
                                    {pagesNum, pages}},
                                   "<< /Size " + std::to_string(pagesNum + 1) + " /Root 1 0 R >>");
  };
  std::string zeros;
  // 4 MiB of zeros pack into a few kilobytes, yet with /W [1 2 1] they stand for 4194304 / 4 =
  // 1048576 entries. The number of entries therefore has to be judged against the packed size in
  // the file, not against the inflated data.
  ASSERT_TRUE(qz::gzip_deflate(std::string(4 << 20, '\0'), zeros));
  // A classic table whose trailer names a cross-reference stream (object 5) in /XRefStm.
  std::string hybrid = pdftest::pdfWithNumbers(
      {{1, catalog}, {2, pages}, {3, page},
       {5, "<< /Type /XRef /Size 1048576 /W [1 2 1] /Filter /FlateDecode /Length " + std::to_string(zeros.size()) +
               " >>\nstream\n" + zeros + "\nendstream"}},
      "<< /Size 6 /Root 1 0 R /XRefStm 0000000000 >>");
  char at[16];
  // The offset of object 5 is known only once the file is built. It is printed with ten digits
  // over the ten zeros of the placeholder, so nothing moves and the offsets already in the table
  // stay right. "/XRefStm " is 9 characters, hence the + 9.
  std::snprintf(at, sizeof at, "%010zu", hybrid.find("5 0 obj"));
  hybrid.replace(hybrid.find("/XRefStm ") + 9, 10, at);
  struct Case {
    const char* name;
    std::string pdf;
    St want;
    int tableSize;
  };
  // An object number or stream count that is too large stops the file from opening, but a trailer
  // /Size that is too large does not: with 8388000 stated, the table still ends up at 4, objects 0
  // to 3. Ranges count by their sum, so 60000 twice is refused for data of only 20 bytes. The
  // table size of a refused file is not compared.
  std::vector<Case> cases = {
      {"page tree numbered 200000202", sparse(200000202), St::Failed, 0},
      {"sparse number the floor allows", sparse(60000), St::Ok, 60001},
      {"/Size the file cannot hold", pdftest::pdfWithNumbers({{1, catalog}, {2, pages}, {3, page}},
                                                             "<< /Size 8388000 /Root 1 0 R >>"),
       St::Ok, 4},
      {"stream /Index of 2000000000", pdftest::xrefStreamPdf("/Size 5 /W [1 2 1] /Index [0 2000000000]",
                                                             std::string(20, '\0')),
       St::Failed, 0},
      {"stream ranges adding up past the file", pdftest::xrefStreamPdf("/Size 5 /W [1 2 1] /Index [0 60000 0 60000]",
                                                                       std::string(20, '\0')),
       St::Failed, 0},
      {"deflated stream of a million entries",
       pdftest::xrefStreamPdf("/Size 1048576 /W [1 2 1] /Filter /FlateDecode", zeros), St::Failed, 0},
      {"stream /Size by reference", pdftest::xrefStreamPdf("/Size 3 0 R /W [1 2 1]", std::string(20, '\0')),
       St::Failed, 0},
      {"/XRefStm of a million entries", hybrid, St::Failed, 0},
      {"correct cross-reference stream", pdftest::xrefStreamPdf("/Size 5 /W [1 2 1]"), St::Ok, 5},
  };
  orvotest::TempDir dir;
  for (const auto& c : cases) {
    qz::PdfReader r;
    EXPECT_EQ(r.openMemory(reinterpret_cast<const unsigned char*>(c.pdf.data()), c.pdf.size()), c.want) << c.name;
    if (c.want == St::Ok) {
      EXPECT_EQ(r.tableSize(), c.tableSize) << c.name;
    }
    // A file is read by qpdf through its own input, the caps apply the same.
    std::string path = dir.file("case.pdf");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.pdf.data(), 1, c.pdf.size(), f);
    // Closed before the second reader opens it, since buffered bytes would not yet be in the file.
    std::fclose(f);
    qz::PdfReader fromFile;
    EXPECT_EQ(fromFile.openFile(path), c.want) << c.name << " (file)";
    if (c.want == St::Ok) {
      EXPECT_EQ(fromFile.tableSize(), c.tableSize) << c.name << " (file)";
    }
  }
}

// The reader reads plain objects from the file's bytes and leaves the rest to
// qpdf: both readings must give the same objects, key order included, and the
// bytes only what nobody may read another way.
TEST(QzPdfReader, PlainObjectsReadAsQpdfReadsThem) {
  // plain says which side is expected to read the body: true when the reader takes it from the
  // file's bytes itself, false when it leaves it to qpdf. The values must agree in both cases.
  struct Case {
    std::string body;
    bool plain;
  };
  // 70 levels of arrays, properly closed: valid syntax that is nested too deep for the reading
  // from bytes and so goes to qpdf.
  std::string deep = std::string(70, '[') + "1" + std::string(70, ']');
  // Small differences decide the side. A dictionary holding arrays of dictionaries or references
  // is plain, while the same kind of array as the whole object is not. An escaped line break in a
  // string is plain, a bare CR LF is not; a name with a # escape, an exponent, a 20-digit integer
  // and a reference of generation 1 go to qpdf. The body with zero bytes is given its length, 23,
  // because a C string would end at the first of them.
  std::vector<Case> cases = {
      {"<< /Type /Annot /Subtype /Link /Rect [1 2.5 -3 .5] /Border [0 0 0] /A << /S /GoTo /D (sec.1) >> /P 3 0 R >>",
       true},
      {"<< /Z 1 /A null /M [null 1] >>", true},
      {"<< /B << /Y 1 /X 2 >> /A [<< /Q 1 /P 2 >> 7] >>", true},
      {"[<< /Q 1 /P 2 >> 3]", false},
      {"(a\\(b\\)\\n\\101\\7777 \\\r\n cont)", true},
      {"(line\r\nbreak)", false},
      {"/A#20B", false},
      {"<48656C6C6F2>", true},
      {"[1 0 R 2 0 R 99 0 R]", false},
      {"<< /K 3 0 R /L [1 0 R 2 0 R] >>", true},
      {"3.14159265", true},
      {"-0.0", true},
      {"<< /A 1 /A 2 /B 3 >>", true},
      {"null", true},
      {"<< /A 1 % a comment >>\n /B 2 >>", true},
      {"<< /Length 3 >>\nstream\nabc\nendstream", false},
      {deep, false},
      {"5 0 R", false},
      {"[+5 -7 007 5. -.5 123456.1234567 0.000001 -999999999.5]", true},
      {"(caf\\351 \\000 end \xE8)", true},
      {"<< /Empty << >> /EA [] >>", true},
      {"<< /R 3 1 R >>", false},
      {"true", true},
      {"<< /N -2.5e0 >>", false},
      {"12345678901234567890", false},
      {std::string("<< /A\0 1 /B <41\0 42> >>", 23), true},
      {"<< /A 1 /B (x)/C[1]/D<</E/F>>>>", true},
  };
  // Three fixed objects come first, so case i of the sorted table becomes object i + 4.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
  // Plain objects first: a warning of qpdf about one of the others (a top-level
  // reference, deep nesting) leaves the rest of the document to qpdf.
  std::stable_partition(cases.begin(), cases.end(), [](const Case& c) { return c.plain; });
  for (const Case& c : cases) objs.push_back(c.body);
  orvotest::TempDir dir;
  std::string path = dir.file("plain.pdf");
  {
    std::ofstream f(path, std::ios::binary);
    f << pdftest::pdfWithTable(objs, objs.size() + 1, "/Root 1 0 R");
  }
  qz::PdfReader plain, full;
  ASSERT_EQ(plain.openFile(path), qz::PdfReader::Status::Ok);
  ASSERT_EQ(full.openFile(path), qz::PdfReader::Status::Ok);
  // Switches the reading from bytes off for this reader only, which makes it the yardstick: all
  // its objects come through qpdf, and its counter must still be 0 at the end.
  full.readPlainObjects(false);
  for (size_t i = 0; i < cases.size(); ++i) {
    int num = static_cast<int>(i) + 4;
    PdfObject a, b;
    bool sa = true, sb = true;
    // The counter only grows, so the difference around a single load tells which way that one
    // object was read. Without this check, equal values could come from both readers using qpdf.
    size_t before = plain.plainReads();
    ASSERT_TRUE(plain.load(num, 0, a, &sa)) << cases[i].body;
    ASSERT_TRUE(full.load(num, 0, b, &sb)) << cases[i].body;
    EXPECT_EQ(plain.plainReads() - before, cases[i].plain ? 1u : 0u) << cases[i].body;
    EXPECT_EQ(a.compact(), b.compact()) << cases[i].body;
    EXPECT_EQ(sa, sb) << cases[i].body;
  }
  EXPECT_EQ(full.plainReads(), 0u);
  // Object 4 was loaded in the loop already. Asking for it again must not read it from the bytes a
  // second time, so the counter stays where it is.
  size_t before = plain.plainReads();
  PdfObject again;
  ASSERT_TRUE(plain.load(4, 0, again));
  EXPECT_EQ(plain.plainReads(), before);
  // The stored key order, at every level of a dictionary.
  PdfObject nested;
  // Object 6 is the third plain case. It is read here through qpdf, which keeps dictionary keys
  // sorted, so /B before /A and /Y before /X show that the file's own order was put back.
  ASSERT_TRUE(full.load(6, 0, nested));
  EXPECT_EQ(nested.compact(), "<</B<</Y 1/X 2>>/A[<</Q 1/P 2>>7]>>");
}

// The clean rewrite writes the same bytes whichever way the objects are read,
// for every file of the fuzz corpus (object streams, cross-reference streams,
// damaged tables, odd values) and for a document updated incrementally.
TEST(QzCleanRewrite, SameBytesWithAndWithoutThePlainReading) {
  orvotest::TempDir dir;
  std::vector<std::string> inputs;
  for (const char* name : {"classic.pdf", "info-rotate.pdf", "objstm.pdf", "odd-objstm.pdf", "odd-values.pdf",
                           "regress-page-tree-loop", "regress-stream-length-huge", "regress-xref-prev-loop"})
    inputs.push_back(std::string(QZPDF_CORPUS_DIR) + "/" + name);
  // An update that frees object 4 and replaces object 3; /Length by reference
  // to an object read before the stream.
  std::string base = pdftest::pdfWithTable(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>", "(gone)", "5",
       "<< /Length 5 0 R /Zed 1 /Alpha 2 >>\nstream\nq Q\n\nendstream"},
      7, "/Root 1 0 R");
  // "startxref\n" is 10 characters; stoul reads the offset after it and stops at the line end.
  // rfind takes the last one in the file. The update needs this offset as its /Prev.
  size_t prev = std::stoul(base.substr(base.rfind("startxref\n") + 10));
  // The new object 3 is appended right at the old end, so the old length is its offset.
  size_t at = base.size();
  base += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R /Rotate 90 >>\nendobj\n";
  size_t xref = base.size();
  char line[64];
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
  // The subsection "3 2" covers objects 3 and 4: the first entry points at the new page, the
  // second marks object 4 as free. The other objects are still found through /Prev, in the older
  // table.
  base += "xref\n0 1\n0000000000 65535 f \n3 2\n" + std::string(line) + "0000000000 00001 f \ntrailer\n<< /Size 7 /Root 1 0 R /Prev " +
          std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::string updated = dir.file("updated.pdf");
  {
    std::ofstream f(updated, std::ios::binary);
    f << base;
  }
  inputs.push_back(updated);
  int cleaned = 0;
  for (const std::string& in : inputs) {
    qz::PdfReader plain, full;
    qz::PdfReader::Status st = plain.openFile(in);
    // Both readers must agree on whether the file opens at all. One that opens for neither is then
    // passed over, as damaged files may be refused.
    ASSERT_EQ(full.openFile(in), st) << in;
    if (st != qz::PdfReader::Status::Ok) continue;
    full.readPlainObjects(false);
    std::string a = dir.file("plain.pdf"), b = dir.file("full.pdf");
    int ra = qz::pdfclean(plain, in, a), rb = qz::pdfclean(full, in, b);
    // The same for the rewrite: a refusal is accepted as long as both readings give the same code.
    ASSERT_EQ(ra, rb) << in;
    if (ra != 0) continue;
    ++cleaned;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole PDF files.
    EXPECT_TRUE(pdftest::readText(a) == pdftest::readText(b)) << in;
  }
  // The skips above could otherwise leave the test with nothing compared; at least six of the nine
  // inputs have to get as far as the byte comparison.
  EXPECT_GE(cleaned, 6);
  std::string out = dir.file("updated-clean.pdf");
  ASSERT_EQ(qz::pdfclean(updated, out), 0);
  std::string text = pdftest::readText(out);
  // The rewrite must follow the update: the replaced page is there with its new box, the freed
  // object's text is gone, and the stream dictionary keeps its key order and its /Length
  // reference.
  EXPECT_NE(text.find("/MediaBox[0 0 595 842]"), std::string::npos);
  EXPECT_EQ(text.find("(gone)"), std::string::npos);
  EXPECT_NE(text.find("/Length 5 0 R/Zed 1/Alpha 2"), std::string::npos);
}

TEST(QzCleanRewrite, ALargeDocumentReadsTheSameAfterItsPagesGoBack) {
  // 24 MiB of streams: the reader hands the pages of its mapping back as it
  // reads, and what it reads afterwards (stream bytes through qpdf, the stored
  // key order through its own parser) must be the file's bytes all the same.
  const int streams = 24;
  const size_t size = 1u << 20;
  std::string letters;
  while (letters.size() < size + 26) letters += "abcdefghijklmnopqrstuvwxyz";
  // Stream i starts i letters into the alphabet. With 24 streams and 26 letters no two are alike,
  // so bytes taken from the wrong stream would be noticed. The 26 extra letters above leave room
  // for the largest shift.
  auto content = [&](int i) { return letters.substr(static_cast<size_t>(i), size); };
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
  for (int i = 0; i < streams; ++i)
    objs.push_back("<< /Zed " + std::to_string(i) + " /Length " + std::to_string(size) + " /Alpha " +
                   std::to_string(i) + " >>\nstream\n" + content(i) + "\nendstream");
  orvotest::TempDir dir;
  std::string in = dir.file("large.pdf"), out = dir.file("large-clean.pdf");
  std::string pdf = pdftest::pdfWithTable(objs, objs.size() + 1, "/Root 1 0 R");
  FILE* f = std::fopen(in.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(pdf.data(), 1, pdf.size(), f);
  std::fclose(f);
  pdf.clear();
  ASSERT_EQ(qz::pdfclean(in, out), 0);
  qz::PdfReader rewritten;
  ASSERT_EQ(rewritten.openFile(out), qz::PdfReader::Status::Ok);
  // A wrong offset in the written table would make the reader rebuild it, and the objects might
  // still be found; this makes sure that the table was usable as written.
  EXPECT_FALSE(rewritten.repaired());
  for (int i = 0; i < streams; ++i) {
    int num = 4 + i;
    PdfObject dict;
    ASSERT_TRUE(rewritten.load(num, 0, dict)) << "object " << num;
    std::string printed;
    // /Zed stands before /Alpha, so a rewrite that sorted the keys would fail here.
    dict.printCompact(printed);
    EXPECT_EQ(printed, "<</Zed " + std::to_string(i) + "/Length " + std::to_string(size) + "/Alpha " +
                           std::to_string(i) + ">>")
        << "object " << num;
    std::string got;
    ASSERT_TRUE(rewritten.rawStream(num, 0, got)) << "object " << num;
    EXPECT_TRUE(got == content(i)) << "object " << num;
  }
}

TEST(QzCleanRewrite, StreamsPassThroughAsTheReaderHandsThemOut) {
  // The rewrite copies stream bytes in pieces and writes the dictionary first:
  // a stated length that is wrong (the reader recovers the real one) or given
  // by reference must still give the reader's bytes and a /Length naming them,
  // also for a stream of many pieces, and nothing may remain of a first try.
  std::mt19937 rng(7);
  auto bytes = [&](size_t n) {
    std::string b(n, '\0');
    for (auto& c : b) c = static_cast<char>('A' + rng() % 26);  // never "endstream"
    return b;
  };
  // length is what the stream's dictionary states, and an empty one leaves /Length out.
  // lengthObject is the body of object 5, which matters only to the two cases that refer to it.
  struct Case {
    const char* name;
    size_t size;
    std::string length;  // the stated /Length
    std::string lengthObject;
  };
  // The wrong lengths miss in both directions. 33 ends inside the 40 bytes of data, while 47 runs
  // past them into the endstream keyword. The 300000-byte cases repeat this with a stream that
  // takes many pieces.
  const std::vector<Case> cases = {
      {"stated right", 40, "40", "0"},
      {"stated too long", 40, "47", "0"},
      {"stated too short", 40, "33", "0"},
      {"by reference, right", 40, "5 0 R", "40"},
      {"by reference, wrong", 40, "5 0 R", "31"},
      {"missing", 40, "", "0"},
      {"many pieces, right", 300000, "300000", "0"},
      {"many pieces, stated short", 300000, "299000", "0"},
      {"many pieces, stated long", 300000, "300100", "0"},
  };
  orvotest::TempDir dir;
  for (const auto& c : cases) {
    std::string data = bytes(c.size);
    std::string dict = c.length.empty() ? "<< >>" : "<< /Length " + c.length + " >>";
    std::string pdf = pdftest::pdfWithTable({"<< /Type /Catalog /Pages 2 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                             dict + "\nstream\n" + data + "\nendstream", c.lengthObject},
                                            6, "/Root 1 0 R");
    std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    std::fclose(f);
    qz::PdfReader source;
    ASSERT_EQ(source.openFile(in), qz::PdfReader::Status::Ok) << c.name;
    // The yardstick is what the reader returns for the source file, not the data put in. Where the
    // stated length is wrong, the rewrite has to match the reader's recovery, whatever bytes that
    // settles on.
    std::string want;
    ASSERT_TRUE(source.rawStream(4, 0, want)) << c.name;
    std::string pieces;
    // Reading in pieces must give the same bytes as reading at once, also when the stated length
    // is wrong. The rewrite depends on this.
    ASSERT_TRUE(source.rawStreamChunks(4, 0, [&](const char* p, size_t n) { pieces.append(p, n); })) << c.name;
    EXPECT_EQ(pieces, want) << c.name;

    ASSERT_EQ(qz::pdfclean(in, out), 0) << c.name;
    std::string text = pdftest::readText(out);
    // If a first try had been longer than the final output, its leftover would stand after the end
    // marker.
    EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n") << c.name;
    qz::PdfReader rewritten;
    ASSERT_EQ(rewritten.openFile(out), qz::PdfReader::Status::Ok) << c.name;
    EXPECT_FALSE(rewritten.repaired()) << c.name;
    std::string got;
    ASSERT_TRUE(rewritten.rawStream(4, 0, got)) << c.name;
    EXPECT_EQ(got, want) << c.name;
    PdfObject stream;
    ASSERT_TRUE(rewritten.load(4, 0, stream)) << c.name;
    // The rewritten /Length may be a number or still a reference, so it is resolved before the
    // comparison. A missing key becomes null and fails the integer check.
    PdfObject length = stream.get("Length") ? rewritten.resolve(*stream.get("Length")) : PdfObject::null();
    ASSERT_TRUE(length.isInt()) << c.name;
    EXPECT_EQ(length.intValue(), static_cast<long long>(want.size())) << c.name;
    // The stream's bytes sit right between "stream" and "endstream".
    std::string framed = "stream\n" + want + "endstream\nendobj\n";
    EXPECT_NE(text.find(framed), std::string::npos) << c.name;
  }
}

TEST(QzAppearance, TextLayerLinesAndEscapes) {
  OpenDoc tpl(std::string(reinterpret_cast<const char*>(pades_adv), pades_adv_len));
  qz::AppearanceInput in;
  in.rect = {372, 692, 572, 772};
  in.W = 612;
  // Text is cut into pieces of 27 characters. This name is longer, and its first piece ends at
  // "lon", as the sixth line of the content shows.
  in.signer = "Mario Rossi with a name longer than twenty-seven";
  // The 27 r fill the first line exactly. The second takes "a (b) c\\d", 9 characters, and 18 of
  // the z. Counting after escaping would fit fewer z, so the order of cutting and escaping shows
  // in the result.
  in.reason = std::string(27, 'r') + "a (b) c\\d" + std::string(40, 'z');
  // Far longer than a content line may get, with a bracket at the very end. The bracket falls past
  // the cut and must not appear. The line keeps 1019 letters, which with "(" and ")Tj" make 1023
  // characters.
  in.location = std::string(2000, 'L') + "(";
  in.displayDate = "21/12/2026 13:30:00";
  in.fontName = "qzpdfsign_font_1";
  in.fontRef = PdfObject::ref(20, 0);
  PdfObject dict;
  std::string stream, content;
  ASSERT_TRUE(qz::createNewN2(tpl.reader, in, dict, stream));
  ASSERT_TRUE(qz::flate_inflate(stream, content));
  EXPECT_EQ(dict.get("Length")->intValue(), static_cast<long long>(stream.size()));
  EXPECT_EQ(dict.get("BBox")->compact(), "[372 692 572 772]");
  EXPECT_EQ(dict.get("Resources")->get("Font")->compact(), "<</qzpdfsign_font_1 20 0 R>>");
  std::vector<std::string> lines;
  std::istringstream s(content);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  // An ASSERT, since the checks below index into the lines up to 18.
  ASSERT_EQ(lines.size(), 19u) << content;
  EXPECT_EQ(lines[0], "BT");
  EXPECT_EQ(lines[1], "/qzpdfsign_font_1 9.00 Tf");
  // The text starts 2 to the right of the rectangle's left edge and 10 below its top: 372 + 2 and
  // 772 - 10.
  EXPECT_EQ(lines[2], "1 0 0 1 374.000000 762.000000 Tm");
  EXPECT_EQ(lines[5], "(Mario Rossi with a name lon)Tj");
  EXPECT_EQ(lines[9], "(" + std::string(27, 'r') + ")Tj");
  // Characters 28 to 54, escaped after the cut.
  EXPECT_EQ(lines[11], "(a \\(b\\) c\\\\d" + std::string(18, 'z') + ")Tj");
  EXPECT_EQ(lines[13], "(Luogo:)Tj");
  // A long location is cut before escaping: the line keeps its ")Tj".
  EXPECT_EQ(lines[15].size(), 1023u);
  EXPECT_EQ(lines[15].substr(lines[15].size() - 3), ")Tj");
  EXPECT_EQ(lines[17], "(Data: 21/12/2026 13:30:00)Tj");
  EXPECT_EQ(lines[18], "ET");
}

TEST(QzAppearance, RotatedFrameAndImage) {
  OpenDoc tpl(std::string(reinterpret_cast<const char*>(pades_adv), pades_adv_len));
  qz::AppearanceInput in;
  in.rect = {260, 300, 340, 500};
  in.rotated = true;
  in.W = 612;
  in.fontName = "f";
  in.fontRef = PdfObject::ref(20, 0);
  in.imageRef = PdfObject::ref(21, 0);
  PdfObject dict;
  std::string stream, content;
  ASSERT_TRUE(qz::createNewN2(tpl.reader, in, dict, stream));
  ASSERT_TRUE(qz::flate_inflate(stream, content));
  // On a rotated page the box is described in the turned frame: x runs over the rectangle's y
  // range, 300 to 500, and y is the page width less its x values, 612 - 340 = 272 and 612 - 260 =
  // 352.
  EXPECT_EQ(dict.get("BBox")->compact(), "[300.000000 272.000000 500.000000 352.000000]");
  // The image is a square of 73, kept 3 from the right and bottom edges of that turned box: 500 -
  // 3 - 73 = 424 and 272 + 3 = 275.
  EXPECT_EQ(content.substr(0, 48), "q\n73.000000 0 0 73.000000 424.000000 275.000000 ");
  EXPECT_EQ(dict.get("Resources")->get("XObject")->compact(), "<</Im1 21 0 R>>");
  PdfObject frm;
  std::string frmContent;
  ASSERT_TRUE(qz::createNewFRM(tpl.reader, in.rect, PdfObject::ref(30, 0), true, 612, PdfObject::ref(31, 0), frm,
                               frmContent));
  // The matrix turns the frame back onto the page by sending x, y to 612 - y, x. The box corner
  // 300, 272 goes to 340, 300 and the corner 500, 352 to 260, 500, which are corners of the
  // rectangle given above.
  EXPECT_EQ(frmContent,
            "q 0.00 1.00 -1.00 0.00 612.00 0.00 cm /n0 Do Q\nq 0.00 1.00 -1.00 0.00 612.00 0.00 cm /n2 Do Q");
  EXPECT_EQ(frm.get("Resources")->get("XObject")->compact(), "<</n0 31 0 R/n2 30 0 R>>");
  // The frame's content is handed back as plain text, so its dictionary must not name a filter.
  EXPECT_FALSE(frm.get("Filter"));
}

// A JPEG of the given components made with libjpeg.
void writeJpeg(const std::string& path, int width, int height, int components) {
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager has to live as long as the compressor, which keeps the pointer. libjpeg's
  // standard handler ends the process on a fatal error, so no return code is checked below.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  // Has to be set before jpeg_set_defaults, which picks the colour space of the file from it.
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  // One row of equal samples serves for every line of the picture; only its size and number of
  // components matter to the test.
  std::vector<unsigned char> row(static_cast<size_t>(width * components), 90);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Writes the remaining data and the end marker to f, so it has to come before fclose.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

TEST(QzAppearance, ImageColourSpaceFollowsTheJpeg) {
  orvotest::TempDir dir;
  struct Case {
    int components;
    const char* space;
  };
  // The colour space is taken from the number of components in the JPEG header. The dictionary
  // also has to state the size handed back through the last argument as its /Length, or a reader
  // would look for the end of the image in the wrong place.
  for (Case c : std::vector<Case>{{1, "/DeviceGray"}, {3, "/DeviceRGB"}, {4, "/DeviceCMYK"}}) {
    std::string path = dir.file("i" + std::to_string(c.components) + ".jpg");
    writeJpeg(path, 640, 480, c.components);
    std::string text;
    long long size = 0;
    ASSERT_TRUE(qz::createNewImage(path, text, size)) << c.components;
    EXPECT_NE(text.find("/Width 640 /Height 480 /ColorSpace " + std::string(c.space) + " /BitsPerComponent 8"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("/Length " + std::to_string(size) + " /Filter /DCTDecode >>"), std::string::npos) << text;
  }
  orvotest::writeFile(dir.file("not.jpg"), std::string("GIF89a not a jpeg at all"));
  // A correct start cut short: the APP0 segment announces 16 bytes and the file ends after "JFIF".
  // The length is given as 10 because the bytes include a zero.
  orvotest::writeFile(dir.file("cut.jpg"), std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
  std::string text;
  long long size = 0;
  EXPECT_FALSE(qz::createNewImage(dir.file("not.jpg"), text, size));
  EXPECT_FALSE(qz::createNewImage(dir.file("cut.jpg"), text, size));
  EXPECT_FALSE(qz::createNewImage(dir.file("missing.jpg"), text, size));
}

// The built-in template is addressed by fixed object numbers, and the order of its keys is pinned
// here. If the template is made anew, the numbers 76, 84 and 85 and these orders must still hold,
// or the code relying on them has to change with it.
TEST(QzTemplate, HoldsTheObjectsTheRevisionCopies) {
  OpenDoc tpl(std::string(reinterpret_cast<const char*>(pades_adv), pades_adv_len));
  PdfObject v, widget;
  ASSERT_TRUE(tpl.reader.load(76, 0, v));
  // Guards the look at the first entry below, which would be out of range in an empty dictionary.
  ASSERT_FALSE(v.entries().empty());
  EXPECT_EQ(v.entries()[0].first, "Contents");
  // The same 10240 bytes as in the printer test above, where they print as 20482 characters.
  EXPECT_EQ(v.get("Contents")->text().size(), 10240u);
  ASSERT_TRUE(tpl.reader.load(85, 0, widget));
  std::string keys;
  for (auto& e : widget.entries()) keys += "/" + e.first;
  EXPECT_EQ(keys, "/F/Type/Subtype/Rect/FT/DR/T/V/P/AP");
  std::string raw, text;
  // Object 84 is read as stored, so it is inflated here before its drawing operators can be
  // compared.
  ASSERT_TRUE(tpl.reader.rawStream(84, 0, raw));
  ASSERT_TRUE(qz::flate_inflate(raw, text));
  EXPECT_EQ(text, "q 1 0 0 1 0 0 cm /FRM Do Q\n");
}

}  // namespace
