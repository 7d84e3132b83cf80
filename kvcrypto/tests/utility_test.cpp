// Small utilities: file copy and size, SHA-256, replace-all and the UTF-8 coder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KvTestSupport.h"
#include "kvcrypto.h"

namespace {

using orvotest::Bytes;

// The two copies cover both kinds of destination: dst exists already and is overwritten, fresh
// doesn't exist and is created. Either way the result is 0 and the bytes equal the source's.
TEST(KvCopyFile, ReplacesTheDestination) {
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("src"), std::string("new content"));
  orvotest::writeFile(dir.file("dst"), std::string("old"));
  EXPECT_EQ(copyFile(QString::fromStdString(dir.file("src")), QString::fromStdString(dir.file("dst"))), 0);
  EXPECT_EQ(orvotest::readFile(dir.file("dst")), orvotest::readFile(dir.file("src")));
  EXPECT_EQ(copyFile(QString::fromStdString(dir.file("src")), QString::fromStdString(dir.file("fresh"))), 0);
  EXPECT_EQ(orvotest::readFile(dir.file("fresh")), orvotest::readFile(dir.file("src")));
}

// A failed copy keeps the destination that was there (the old routine removed it
// before finding that the source was missing).
TEST(KvCopyFile, MissingSourceKeepsTheDestination) {
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("dst"), std::string("precious"));
  EXPECT_EQ(copyFile(QString::fromStdString(dir.file("missing")), QString::fromStdString(dir.file("dst"))), 1);
  Bytes kept = orvotest::readFile(dir.file("dst"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
  // Here the source can be read and the destination's directory is absent, so the failure lies on
  // the writing side. It gives the same 1 as a missing source.
  EXPECT_EQ(copyFile(QString::fromStdString(dir.file("dst")), QString::fromStdString(dir.file("no/such/dir/x"))), 1);
}

// A size of 0 stands both for an empty file and for one that can't be opened, so the result alone
// doesn't tell them apart.
TEST(KvFileSize, EmptyMissingAndSized) {
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("empty"), std::string());
  orvotest::writeFile(dir.file("five"), std::string("12345"));
  EXPECT_EQ(getFileSize(dir.file("empty").c_str()), 0);
  EXPECT_EQ(getFileSize(dir.file("missing").c_str()), 0);
  EXPECT_EQ(getFileSize(dir.file("five").c_str()), 5);
}

TEST(KvSha256, AgreesWithOpenssl) {
  orvotest::TempDir dir;
  std::string text = "Documento di prova";
  orvotest::writeFile(dir.file("t"), text);
  unsigned char out[32] = {};
  makehash256frombuffer(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), out);
  // The -r format puts the digest first, so the leading 64 hex digits are its 32 bytes. Passing
  // them through unhex and hex gives both sides the same letter case and separators.
  orvotest::CommandResult r = orvotest::run("openssl dgst -sha256 -r '" + dir.file("t") + "'");
  EXPECT_EQ(orvotest::hex(out, 32, ""), orvotest::hex(orvotest::unhex(r.output.substr(0, 64)), ""));
}

// The rows cover a replacement that contains the pattern, an empty replacement that deletes it, a
// pattern that isn't there, and a replacement that is part of the pattern.
TEST(KvReplaceAll, InsertedTextIsNotSearchedAgain) {
  const std::vector<std::vector<std::string>> cases = {
      {"aaa", "a", "aa", "aaaaaa"}, {"a-b-c", "-", "", "abc"}, {"xyz", "q", "w", "xyz"}, {"abab", "ab", "b", "bb"}};
  for (const auto& c : cases) {
    std::string text = c[0];
    // replaceAll edits its argument and returns a reference to it, so the result and the variable
    // are both compared.
    EXPECT_EQ(replaceAll(text, c[1], c[2]), c[3]) << c[0];
    EXPECT_EQ(text, c[3]);
  }
}

// One row of the decoder test. For a sequence whose continuation bytes are all well formed, count
// is its length, even if the character is refused. When a continuation byte is refused, count is
// the number of good ones before it, without the lead byte: E2 82 41 gives 1 and C3 41 gives 0.
struct DecodeCase {
  Bytes bytes;
  int result;
  unsigned int codePoint;  // checked when result is 0
  int count;
};

TEST(KvUtf8, DecodeFromBuffer) {
  const DecodeCase cases[] = {
      {{0x41}, 0, 0x41, 1},
      {{0xC3, 0xA8}, 0, 0xE8, 2},
      {{0xC0, 0x80}, -1, 0, 2},                // overlong NUL
      {{0xE0, 0xA0, 0x80}, 0, 0x800, 3},
      {{0xED, 0xA0, 0x80}, 0, 0xD800, 3},      // surrogates are accepted
      {{0xF4, 0x90, 0x80, 0x80}, -1, 0, 4},    // above U+10FFFF
      {{0xEF, 0xBF, 0xBE}, -1, 0, 3},          // U+FFFE
      {{0xF0, 0x9F, 0x98, 0x80}, 0, 0x1F600, 4},
      {{0xC3, 0x41}, -1, 0, 0},
      {{0xE2, 0x82, 0x41}, -1, 0, 1},
      {{0x80}, -1, 0, 1},
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, -1, 0, 5},
  };
  for (const DecodeCase& c : cases) {
    // The lead byte is passed by itself, so following starts at the second byte. The 0 added at
    // the end is no continuation byte, so decoding would stop there if a row were shorter than its
    // lead byte asks for.
    Bytes following(c.bytes.begin() + 1, c.bytes.end());
    following.push_back(0);
    unsigned int cp = 0;
    int count = -1;
    EXPECT_EQ(DecodeUTF8BytesToChar(&cp, c.bytes[0], following.data(), nullptr, &count), c.result) << orvotest::hex(c.bytes);
    // The decoder stores a value for refused input too, so the code point is compared only in rows
    // that succeed.
    if (c.result == 0) {
      EXPECT_EQ(cp, c.codePoint) << orvotest::hex(c.bytes);
    }
    EXPECT_EQ(count, c.count) << orvotest::hex(c.bytes);
  }
  unsigned int cp = 0;
  int count = 0;
  EXPECT_EQ(DecodeUTF8BytesToChar(&cp, kvEndOfStream, nullptr, nullptr, &count), 0);
  EXPECT_EQ(cp, kvEndOfStream);
  EXPECT_EQ(count, 1);
  // A lead byte that needs a continuation, with neither a buffer nor a source to take it from, is
  // an error that counts the lead byte alone.
  EXPECT_EQ(DecodeUTF8BytesToChar(&cp, 0xC3, nullptr, nullptr, &count), -1);
  EXPECT_EQ(count, 1);
}

// An in-memory stream for the source callbacks. Bytes given back are recorded in pushedBack and at
// is not moved, so the test can see exactly what was returned.
struct ByteSource {
  Bytes data;
  size_t at = 0;
  std::vector<unsigned char> pushedBack;
};

TEST(KvUtf8, DecodeFromSourcePushesBackTheRefusedByte) {
  ByteSource src{{0x41, 0x42}, 0, {}};
  TidyInputSource source;
  source.sourceData = &src;
  source.getByte = [](void* d) -> unsigned int {
    auto* s = static_cast<ByteSource*>(d);
    return s->at < s->data.size() ? s->data[s->at++] : kvEndOfStream;
  };
  source.ungetByte = [](void* d, unsigned char b) { static_cast<ByteSource*>(d)->pushedBack.push_back(b); };
  // Turns true as soon as the last byte has been handed out, before a read fails; the decoder asks
  // it ahead of each getByte.
  source.eof = [](void* d) { auto* s = static_cast<ByteSource*>(d); return s->at >= s->data.size(); };
  unsigned int cp = 0;
  int count = -1;
  // C3 needs one continuation byte and gets 0x41. That is refused at index 0, hence the count of
  // 0, and it goes back to the source because it may begin the next character.
  EXPECT_EQ(DecodeUTF8BytesToChar(&cp, 0xC3, nullptr, &source, &count), -1);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(src.pushedBack.size(), 1u);
  EXPECT_EQ(src.pushedBack[0], 0x41);

  // E2 leaves the payload 2; 0x82 makes it 0x82, and 0xAC makes it 0x20AC. The count of 3 includes
  // the lead byte, which didn't come from the source.
  ByteSource good{{0x82, 0xAC}, 0, {}};
  source.sourceData = &good;
  EXPECT_EQ(DecodeUTF8BytesToChar(&cp, 0xE2, nullptr, &source, &count), 0);
  EXPECT_EQ(cp, 0x20ACu);
  EXPECT_EQ(count, 3);
}

TEST(KvUtf8, Encode) {
  struct Case {
    unsigned int cp;
    int result;
    Bytes bytes;
  };
  const Case cases[] = {
      {0x41, 0, {0x41}},
      {0xE8, 0, {0xC3, 0xA8}},
      {0x20AC, 0, {0xE2, 0x82, 0xAC}},
      {0x1F600, 0, {0xF0, 0x9F, 0x98, 0x80}},
      {0xFFFE, -1, {0xEF, 0xBF, 0xBE}},
      {0x110000, -1, {0xF4, 0x90, 0x80, 0x80}},
      {0x200000, -1, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {0x80000000u, -1, {}},
  };
  for (const Case& c : cases) {
    // Eight bytes leave room for the longest form the encoder writes, which is six.
    unsigned char buffer[8] = {};
    Bytes sunk;
    TidyOutputSink sink;
    sink.sinkData = &sunk;
    sink.putByte = [](void* d, unsigned char b) { static_cast<Bytes*>(d)->push_back(b); };
    int count = -1;
    EXPECT_EQ(EncodeCharToUTF8Bytes(c.cp, buffer, &sink, &count), c.result) << std::hex << c.cp;
    EXPECT_EQ(count, static_cast<int>(c.bytes.size())) << std::hex << c.cp;
    // The buffer receives the bytes of refused code points as well, up to 0x7FFFFFFF; above that
    // nothing is written and the count is 0.
    EXPECT_EQ(Bytes(buffer, buffer + c.bytes.size()), c.bytes) << std::hex << c.cp;
    EXPECT_EQ(sunk, c.result == 0 ? c.bytes : Bytes()) << "only valid characters reach the sink";
  }
}

}  // namespace
