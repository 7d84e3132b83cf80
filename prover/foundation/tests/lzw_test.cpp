// LZW of the PDF LZWDecode filter: known code sequences, round trips over every
// width and clear code, and both directions against qpdf's decoder.
#include <gtest/gtest.h>

#include <random>

#include "LZW.h"
#include "TestSupport.h"

using orvotest::Bytes;

namespace {

// Packs and expands byte blocks with the LZW class and compares the results with known codes, with
// the input, and with what qpdf and a separate Python encoder make of the same data. The two block
// helpers use a new LZW object for each call and pass a length that holds the room on entry and
// the bytes written on return. Twice the input plus 64 is enough room for packing, since a code
// has at most 12 bits and stands for at least one byte, apart from the few clear and end codes.
// The qpdf tests wrap the packed bytes in a small PDF and run the tools as commands.
Bytes compressBytes(const Bytes& in, bool early = false) {
  Bytes out(in.size() * 2 + 64);
  unsigned long n = out.size();
  LZW l;
  l.setEarlyChange(early);
  l.compress(out.data(), &n, const_cast<unsigned char*>(in.data()), in.size());
  out.resize(n);
  return out;
}

// Room is a hard limit: a stream that expands past it throws a const char*, which this helper lets
// through. Callers mostly pass some spare bytes, so a decoder that writes slightly too much shows
// up as a wrong size.
Bytes expandBytes(const Bytes& in, size_t room, bool early = false) {
  Bytes out(room);
  unsigned long n = out.size();
  LZW l;
  l.setEarlyChange(early);
  l.uncompress(out.data(), &n, const_cast<unsigned char*>(in.data()), in.size());
  out.resize(n);
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Text with enough repetition to fill the dictionary many times over.
Bytes sample(size_t n, unsigned seed) {
  // The generator's sequence is fixed by the standard, so a seed gives the same draws in every
  // run.
  std::mt19937 rng(seed);
  static const char* words[] = {"Firma ", "digitale ", "certificato ", "qualificato ", "\n", "%PDF-", "0 obj ",
                                "<< /Length ", ">>\nstream\n", "endstream "};
  Bytes out;
  while (out.size() < n) {
    // About one draw in four adds a random byte, which breaks up the repeats; the others add a
    // whole word.
    if (rng() % 4 == 0) {
      out.push_back(static_cast<unsigned char>(rng()));
    } else {
      const char* w = words[rng() % 10];
      out.insert(out.end(), w, w + strlen(w));
    }
  }
  // The last word may run past n, so the surplus is cut off.
  out.resize(n);
  return out;
}

// A one-page PDF whose object 4 is the given stream with /LZWDecode.
std::string pdfWith(const Bytes& stream, int earlyChange) {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
      "<< /Length " + std::to_string(stream.size()) + " /Filter /LZWDecode /DecodeParms << /EarlyChange " +
          std::to_string(earlyChange) + " >> >>\nstream\n" + std::string(stream.begin(), stream.end()) +
          "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // Must be taken before the object is appended, because the cross-reference table needs the
    // position where "N 0 obj" begins.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, so the space before the line feed counts:
    // 10 digits, space, 5 digits, space, n, space, line feed.
    snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// An independent LZW encoder of the PDF filter (EarlyChange 1, the filter's
// default), as producers write it.
const char* kPythonEncoder = R"PY(
import sys
data = open(sys.argv[1], 'rb').read()
out = bytearray()
acc = nbits = 0
width = 9
def put(code):
    global acc, nbits
    acc = ((acc << width) | code) & ((1 << 40) - 1)
    nbits += width
    while nbits >= 8:
        nbits -= 8
        out.append((acc >> nbits) & 0xFF)
def reset():
    global table, width
    table = {bytes([i]): i for i in range(256)}
    width = 9
reset()
put(256)
w = b''
for b in data:
    wc = w + bytes([b])
    if wc in table:
        w = wc
        continue
    put(table[w])
    table[wc] = len(table) + 2
    free = len(table) + 2
    if free >= 4096:
        put(256)
        reset()
    elif free == (1 << width):
        width += 1
    w = bytes([b])
if w:
    put(table[w])
    if len(table) + 3 == (1 << width) and width < 12:
        width += 1  # the reader adds one more entry before the end code
put(257)
if nbits:
    out.append((acc << (8 - nbits)) & 0xFF)
open(sys.argv[2], 'wb').write(out)
)PY";

}  // namespace

TEST(LZWCodes, KnownSequence) {
  // 9-bit codes 256, 45, 258, 258, 65, 259, 66, 257.
  Bytes packed = orvotest::unhex("80 0B 60 50 22 0C 0C 85 01");
  // Code 45 is "-", 258 is "--" and 259 is "---", so 45, 258, 258 give the five dashes. The first
  // 258 arrives before the decoder has finished that entry, which it must then build from the
  // previous string plus its own first byte. Eight codes of 9 bits fill exactly 9 bytes.
  EXPECT_EQ(orvotest::hex(packed), orvotest::hex(compressBytes(text("-----A---B"))));
  EXPECT_EQ("-----A---B", std::string(reinterpret_cast<const char*>(expandBytes(packed, 64).data()), 10));
}

TEST(LZWCodes, EmptyInput) {
  Bytes packed = compressBytes(Bytes());
  // 256, 257, 257 in 9 bits: 1000 0000 0100 0000 0110 0000 001(0 0000)
  EXPECT_EQ("80 40 60 20", orvotest::hex(packed));
  EXPECT_TRUE(expandBytes(packed, 16).empty());
}

TEST(LZWCodes, CloseOutputPadsTheLastByte) {
  unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  unsigned long n = sizeof out;
  Compressor c;
  c.compress(out, &n, nullptr, 0);  // sets up memory output; the base codec does nothing
  // Nine one bits fill the first byte and leave one bit over; closeOutput() pads it with seven
  // zeros to 1000 0000, or 0x80. The 0xAA filling would show if old bits of the block were left in
  // place.
  c.outputBits(0x1FF, 9);
  c.closeOutput();
  EXPECT_EQ(2u, c.outputLength());
  EXPECT_EQ(0xFF, out[0]);
  EXPECT_EQ(0x80, out[1]);
}

TEST(LZWRoundTrip, EveryLengthAndWidth) {
  // Lengths around every width step and several dictionary resets, both
  // schedules: the end code must be read with the width the writer used.
  Bytes big = sample(300000, 7);
  for (bool early : {false, true}) {
    Bytes packed = compressBytes(big, early);
    EXPECT_EQ(big, expandBytes(packed, big.size() + 16, early)) << "early change " << early;
    // Checks every length below 1200, then every 37th to save time.
    for (size_t n = 0; n < 5000; n += (n < 1200 ? 1 : 37)) {
      Bytes part(big.begin(), big.begin() + static_cast<long>(n));
      Bytes out = expandBytes(compressBytes(part, early), n + 16, early);
      ASSERT_EQ(part.size(), out.size()) << "length " << n << " early " << early;
      ASSERT_TRUE(part == out) << "length " << n << " early " << early;
    }
  }
}

TEST(LZWErrors, BadInputIsAnErrorNeverAnOverflow) {
  Bytes big = sample(20000, 3);
  Bytes packed = compressBytes(big);
  // The output block is a hard limit.
  Bytes small(100);
  unsigned long n = small.size();
  LZW l;
  try {
    l.uncompress(small.data(), &n, packed.data(), packed.size());
    FAIL() << "expansion into 100 bytes did not fail";
  } catch (const char* e) {
    EXPECT_STREQ("putOut::Output full", e);
  }
  EXPECT_EQ(100u, n);
  // A code beyond the next code.
  Bytes bad = orvotest::unhex("80 0B 7F F0");  // 256, 45, 511
  // The length is both input and output, so it is set again before the block is reused. After 256
  // and 45 the next free code is 258, the highest a valid stream could use here.
  n = small.size();
  try {
    l.uncompress(small.data(), &n, bad.data(), bad.size());
    FAIL() << "code 511 with 258 entries was accepted";
  } catch (const char* e) {
    EXPECT_STREQ("decodeString::Bad Code", e);
  }
  // A stream cut short ends with what it had.
  Bytes cut(packed.begin(), packed.begin() + 100);
  // The first 100 bytes hold no end code, yet the decoder returns normally. The size check below
  // keeps an empty result from passing as a matching prefix.
  Bytes out = expandBytes(cut, big.size());
  ASSERT_GT(out.size(), 0u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), big.begin()));
}

TEST(LZWFiles, CompressAndUncompressFiles) {
  orvotest::TempDir dir;
  Bytes data = sample(70000, 11);
  orvotest::writeFile(dir.file("in"), data);
  LZW l;
  std::string in = dir.file("in"), z = dir.file("z"), back = dir.file("back");
  // The output path comes first, then the input path.
  EXPECT_EQ(0, l.compress(const_cast<char*>(z.c_str()), const_cast<char*>(in.c_str())));
  EXPECT_EQ(0, l.uncompress(const_cast<char*>(back.c_str()), const_cast<char*>(z.c_str())));
  EXPECT_EQ(data, orvotest::readFile(back));
  std::string missing = dir.file("missing");
  EXPECT_EQ(0, l.uncompress(const_cast<char*>(back.c_str()), const_cast<char*>(missing.c_str())));
}

TEST(LZWQpdf, OurStreamsExpandInQpdf) {
  orvotest::TempDir dir;
  for (size_t n : {size_t(0), size_t(1), size_t(700), size_t(2047), size_t(4000), size_t(250000)}) {
    Bytes data = sample(n, static_cast<unsigned>(n) + 1);
    // The stream is packed with the helper's default, setEarlyChange(false), yet labelled
    // /EarlyChange 1. The flag is therefore not the PDF parameter's value, and changing either one
    // alone would make qpdf switch code widths at the wrong place.
    orvotest::writeFile(dir.file("our.pdf"), pdfWith(compressBytes(data), 1));
    auto r = orvotest::run("qpdf --show-object=4 --filtered-stream-data '" + dir.file("our.pdf") + "' > '" +
                           dir.file("out") + "' 2> '" + dir.file("err") + "'");
    // The text after << is evaluated only when the check fails, so cat runs only then.
    EXPECT_EQ(0, r.status) << "qpdf on " << n << " bytes: " << orvotest::run("cat " + dir.file("err")).output;
    EXPECT_TRUE(data == orvotest::readFile(dir.file("out"))) << "qpdf expanded " << n << " bytes differently";
  }
}

TEST(LZWQpdf, IndependentStreamsExpandHere) {
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("enc.py"), std::string(kPythonEncoder));
  for (size_t n : {size_t(5), size_t(1000), size_t(3000), size_t(120000)}) {
    Bytes data = sample(n, static_cast<unsigned>(n) * 3);
    orvotest::writeFile(dir.file("in"), data);
    auto r = orvotest::run("/usr/bin/python3 " + dir.file("enc.py") + " " + dir.file("in") + " " + dir.file("z"));
    ASSERT_EQ(0, r.status);
    Bytes z = orvotest::readFile(dir.file("z"));
    // qpdf agrees that the independent stream holds the data...
    orvotest::writeFile(dir.file("p.pdf"), pdfWith(z, 1));
    r = orvotest::run("qpdf --show-object=4 --filtered-stream-data '" + dir.file("p.pdf") + "' > '" +
                      dir.file("q") + "'");
    ASSERT_EQ(0, r.status);
    // Stops here if qpdf disagrees, so that a failure of the last check points to our decoder and
    // not to the Python encoder.
    ASSERT_TRUE(data == orvotest::readFile(dir.file("q"))) << "the reference encoder is wrong at " << n;
    // ...and so do we.
    EXPECT_TRUE(data == expandBytes(z, n + 16)) << "length " << n;
  }
}
