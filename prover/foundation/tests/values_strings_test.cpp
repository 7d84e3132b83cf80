// The X.520 string types against openssl's UTF8String, BMPString,
// UniversalString, T61String and PrintableString encoders, the locale rule of
// the printable forms and the DirectoryString choice.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>

#include "DirectoryString.h"
#include "ISO10646.h"
#include "values_support.h"

using namespace valuestest;

namespace {

// One text in two forms: UTF-8 for the openssl command line and wide characters for the types
// under test. The wide form needs a 32-bit wchar_t, so that U+1F600 is a single element.
struct Text {
  const char* utf8;
  const wchar_t* wide;
};

const Text TEXTS[] = {
    {"AB", L"AB"},
    {"Citt\xC3\xA0", L"Citt\u00E0"},
    {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", L"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1"},
    {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
    {"", L""},
    {"\xF0\x9F\x98\x80x", L"\U0001F600x"},  // beyond the BMP: UTF8String and UniversalString only
};

// A BMPString has two bytes for each character, so code points above 0xFFFF do not fit. An empty
// text passes.
bool inBMP(const wchar_t* w) {
  for (; *w; ++w) {
    if (static_cast<unsigned int>(*w) > 0xFFFF) return false;
  }
  return true;
}

std::wstring wideOf(const ISO10646& s) { return s._getValue() ? s._getValue() : L"<none>"; }

// Sets the locale environment the printable forms read.
void useLocale(const char* lang) {
  // LC_ALL and LC_CTYPE take precedence over LANG, so they have to go first. With a null argument
  // all three are unset, which means the C locale. The environment stays changed after the test,
  // so a test that depends on it calls this at its start.
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  if (lang) setenv("LANG", lang, 1); else unsetenv("LANG");
}

}  // namespace

TEST(TextEncodings, RoundTripWithOpenssl) {
  struct Kind {
    const char* spec;
    bool bmpOnly;
    // The lambdas must return exactly ISO10646* to convert to this pointer type, hence the casts
    // for UTF8 and Unicode. UniversalString needs none: it is ISO10646 itself.
    ISO10646* (*make)();
    ISO10646* (*fromWide)(const wchar_t*);
  };
  const Kind kinds[] = {
      {"UTF8", false, [] { return static_cast<ISO10646*>(new UTF8); },
       [](const wchar_t* w) { return static_cast<ISO10646*>(new UTF8(w)); }},
      {"BMPSTRING", true, [] { return static_cast<ISO10646*>(new Unicode); },
       [](const wchar_t* w) { return static_cast<ISO10646*>(new Unicode(w)); }},
      {"UNIVERSALSTRING", false, [] { return new ISO10646; },
       [](const wchar_t* w) { return new ISO10646(w); }},
  };
  for (const Kind& k : kinds) {
    for (const Text& t : TEXTS) {
      if (k.bmpOnly && !inBMP(t.wide)) continue;
      // The encoding made by openssl is the reference. It is decoded, encoded again, cloned and
      // also rebuilt from the wide text, and each result must give the same bytes.
      Bytes der = genstr(std::string("FORMAT:UTF8,") + k.spec + ":" + t.utf8);
      std::unique_ptr<ISO10646> s(k.make());
      auto in = bufferOf(der);
      ASSERT_TRUE(s->unwrapASN1(in.get())) << k.spec << " " << hex(der);
      EXPECT_EQ(std::wstring(t.wide), wideOf(*s)) << k.spec << " " << hex(der);
      EXPECT_EQ(hex(der), hex(encode(*s))) << k.spec << " re-encoded";
      std::unique_ptr<ISO10646> made(k.fromWide(t.wide));
      EXPECT_EQ(hex(der), hex(encode(*made))) << k.spec << " made from the wide text of " << hex(der);
      EXPECT_EQ(std::string(t.utf8), str(s->toUTF8Text())) << k.spec;
      std::unique_ptr<ISO10646> copy(s->clone());
      EXPECT_EQ(hex(der), hex(encode(*copy))) << k.spec << " clone";
    }
  }
}

TEST(TextEncodings, LatinOneAndUtf8Forms) {
  // A narrow string given to ISO10646 or Unicode is read as Latin-1, one character per byte, so E9
  // becomes U+00E9. It is not taken for UTF-8.
  ISO10646 e("\xE9");
  ASSERT_EQ(1u, e.getLen());
  EXPECT_EQ(0xE9, e._getValue()[0]);
  Unicode u("\xE9");
  EXPECT_EQ("1E 02 00 E9", hex(encode(u)));
  unsigned short* units = u.getValue();
  // The units lie in memory with the high byte first whatever the host's byte order, and a zero
  // unit closes them. The array belongs to the caller.
  EXPECT_EQ("00 E9 00 00", orvotest::hex(reinterpret_cast<unsigned char*>(units), 4));
  delete[] units;
  UTF8 w(L"\u00E9");
  EXPECT_EQ("0C 02 C3 A9", hex(encode(w)));
  EXPECT_EQ("\xC3\xA9", str(UTF8::encode("\xE9")));
  EXPECT_EQ("1C 08 00 00 00 41 00 00 00 42", hex(encode(ISO10646("AB"))));
  EXPECT_EQ("05 00", hex(encode(ISO10646()))) << "no value is written as NULL";
  // Four bytes make two characters, 0041 and 20AC. The byte vector is a temporary that is gone by
  // the next line, so the value must not depend on it afterwards.
  Unicode fromBytes(unhex("00 41 20 AC").data(), 4);
  EXPECT_EQ(std::wstring(L"A\u20AC"), wideOf(fromBytes));

  // RFC 2279 lengths, up to six bytes.
  UTF8 wide(L"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF");
  // The characters sit on both sides of each length limit: 7F takes one byte, 80 and 7FF two, 800
  // and FFFF three, 10000 and 10FFFF four. The first two encode() calls form one range, so both
  // must return the same storage.
  EXPECT_EQ("7F C2 80 DF BF E0 A0 80 EF BF BF F0 90 80 80 F4 8F BF BF", hex(Bytes(
      reinterpret_cast<const unsigned char*>(wide.encode()),
      reinterpret_cast<const unsigned char*>(wide.encode()) + std::strlen(wide.encode()))));
  // 0x200000 is the first code point that needs five bytes and 0x4000000 the first that needs six.
  // They go in as numbers because they lie beyond Unicode's last code point.
  wchar_t big[] = {static_cast<wchar_t>(0x200000), static_cast<wchar_t>(0x4000000), 0};
  UTF8 rfc2279(big);
  std::string five = rfc2279.encode();
  EXPECT_EQ("F8 88 80 80 80 FC 84 80 80 80 80", orvotest::hex(reinterpret_cast<const unsigned char*>(five.data()),
                                                              five.size()));
  UTF8 back(five.c_str());
  EXPECT_EQ(std::wstring(big), wideOf(back));
}

TEST(TextEncodings, MalformedInput) {
  // The literal is split because a, b and c are hex digits and would otherwise be read as part of
  // the escape.
  UTF8 stray("\x80" "abc");
  EXPECT_EQ(nullptr, stray._getValue()) << "a continuation byte in lead position fails";
  UTF8 cut("A\xC3");
  EXPECT_EQ(std::wstring(L"A"), wideOf(cut)) << "a sequence cut short ends the text";

  struct Case { const char* der; int kind; bool ok; const wchar_t* value; };
  // Kind is the tag number of the type that decodes: 12, 28 or 30. NULL depends on that type: UTF8
  // turns it into an empty text, ISO10646 into no value. In the first row five content bytes give
  // one whole four-byte character and one byte left over.
  const Case cases[] = {
      {"1C 05 00 00 00 41 00", 28, true, L"A"},    // trailing bytes ignored
      {"1E 03 00 41 00", 30, true, L"A"},
      {"05 00", 28, true, nullptr},                // NULL: no value
      {"05 00", 12, true, L""},
      {"0C 02 80 41", 12, false, nullptr},
      {"0C 05 41", 12, false, nullptr},            // truncated
      {"1C 08 00 00", 28, false, nullptr},
      {"1E 84 7F FF FF FF 00", 30, false, nullptr},
      {"04 02 41 42", 28, false, nullptr},         // wrong tags
      {"0C 02 41 42", 30, false, nullptr},
      {"1E 02 00 41", 12, false, nullptr},
      {"", 12, false, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ISO10646> s(c.kind == 12 ? new UTF8 : c.kind == 30 ? new Unicode : new ISO10646);
    auto in = bufferOf(unhex(c.der));
    EXPECT_EQ(c.ok, s->unwrapASN1(in.get()) != 0) << c.der;
    // After a refused decode the value is not looked at; the table fixes it for accepted input
    // alone.
    if (c.ok) {
      EXPECT_EQ(std::wstring(c.value ? c.value : L"<none>"), wideOf(*s)) << c.der;
    }
  }
}

TEST(TextEncodings, Comparisons) {
  // The percent sign stands for the B. The pattern must then match to the end, so "ABCD" with its
  // extra D fails.
  EXPECT_TRUE(ISO10646("A%C") %= ISO10646("ABC"));
  EXPECT_FALSE(ISO10646("A%C") %= ISO10646("ABCD"));
  EXPECT_FALSE(ISO10646("A%C") %= ISO10646("ABD"));
  EXPECT_FALSE(ISO10646("ABC") %= ISO10646("A%C")) << "only this side is the pattern";
  EXPECT_TRUE(ISO10646("") == ISO10646(""));
  // A missing value equals an empty text here, although the two are encoded differently, as 05 00
  // and 1C 00.
  EXPECT_TRUE(ISO10646() == ISO10646(""));
  // The first differing character decides, not the length: a comes before b although "ab" is
  // longer.
  EXPECT_TRUE(ISO10646("ab") < ISO10646("b"));
  EXPECT_TRUE(ISO10646("b") >= ISO10646("ab"));
  EXPECT_TRUE(UTF8("Citt\xC3\xA0") == ISO10646("Citt\xE0")) << "code points decide, not the string type";
}

TEST(TextEncodings, PrintableFollowsTheLocale) {
  useLocale("C.UTF-8");
  EXPECT_EQ("Citt\xC3\xA0", str(UTF8("Citt\xC3\xA0").getPrintable()));
  EXPECT_EQ("x\xC9\xA1y", str(ISO10646(L"x\u0261y").getPrintable()));
  useLocale(nullptr);
  EXPECT_EQ("Citt", str(UTF8("Citt\xC3\xA0").getPrintable())) << "C locale: the text ends where it cannot go on";
  // 0x0261 keeps its low byte 0x61, which is the letter a. The fold belongs to the C locale; under
  // UTF-8 the same character came out above as C9 A1.
  EXPECT_EQ("xay", str(ISO10646(L"x\u0261y").getPrintable())) << "U+0251..U+036F fold to their low byte";
  EXPECT_EQ("", str(ISO10646().getPrintable()));
  // The locale is process-wide, so it is put back for the tests that follow.
  std::setlocale(LC_CTYPE, "C");
}

TEST(TextEncodings, DirectoryStringChoice) {
  useLocale("C.UTF-8");
  struct Case { const char* spec; unsigned char type; const char* printable; };
  const Case cases[] = {
      {"FORMAT:UTF8,UTF8:Citt\xC3\xA0", 12, "Citt\xC3\xA0"},
      {"PRINTABLESTRING:Hello", 19, "Hello"},
      {"T61STRING:abc", 20, "abc"},
      {"FORMAT:UTF8,UNIVERSALSTRING:Citt\xC3\xA0", 28, "Citt\xC3\xA0"},
      {"FORMAT:UTF8,BMPSTRING:Citt\xC3\xA0", 30, "Citt\xC3\xA0"},
  };
  for (const Case& c : cases) {
    Bytes der = genstr(c.spec);
    DirectoryString d;
    auto in = bufferOf(der);
    ASSERT_TRUE(d.unwrapASN1(in.get())) << c.spec;
    EXPECT_EQ(c.type, d.getType());
    EXPECT_EQ(c.printable, str(d.getPrintableValue())) << c.spec;
    EXPECT_EQ(hex(der), hex(encode(d))) << c.spec;
    std::unique_ptr<DirectoryString> copy(d.clone());
    EXPECT_TRUE(copy->isEqual(&d)) << c.spec;
    DirectoryString again;
    auto in2 = bufferOf(der);
    again.unwrapASN1(in2.get());
    EXPECT_TRUE(again.isEqual(&d)) << "two decodings of " << c.spec << " are equal";
  }
  // In order: a tag that is none of the five choices, NULL, a continuation byte in lead position,
  // a length of 5 with one byte present, and no input at all.
  for (const char* bad : {"16 01 41", "05 00", "0C 02 80 41", "13 05 41", ""}) {
    DirectoryString d;
    auto in = bufferOf(unhex(bad));
    EXPECT_FALSE(d.unwrapASN1(in.get())) << bad;
  }

  DirectoryString s;
  s.setValue("ignored");
  EXPECT_EQ(19, s.getType());
  EXPECT_EQ("13 00", hex(encode(s))) << "types 19, 20, 28 keep no value from the setters";
  // For type 30 a narrow text is read as Latin-1, so E0 becomes 00 E0: five characters of two
  // bytes make the length 0A.
  s.setValue(30, "Citt\xE0");
  EXPECT_EQ("1E 0A 00 43 00 69 00 74 00 74 00 E0", hex(encode(s)));
  s.setValue(12, L"Citt\u00E0");
  EXPECT_EQ("0C 06 43 69 74 74 C3 A0", hex(encode(s)));
  s.setValue(28, L"x");
  // The text set just before for type 12 is gone too: choosing type 28 replaces it with an empty
  // value.
  EXPECT_EQ("1C 00", hex(encode(s)));
  DirectoryString other;
  // For type 12 a narrow text is read as UTF-8, unlike type 30 above, so C3 A0 is one character
  // and equals the wide form.
  other.setValue(12, "Citt\xC3\xA0");
  s.setValue(12, L"Citt\u00E0");
  EXPECT_TRUE(s.isEqual(&other));
  std::setlocale(LC_CTYPE, "C");
}

namespace {

// The type name and content length `openssl asn1parse` reads from one element.
std::pair<std::string, int> asn1parseOf(const Bytes& der) {
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("v.der"), der);
  auto r = orvotest::run("openssl asn1parse -inform DER -in '" + dir.file("v.der") + "'", true);
  std::string line = r.output.substr(0, r.output.find('\n'));
  // The leading space matters: without it the search would stop at "hl=", the header length that
  // openssl prints first.
  size_t l = line.find(" l=");
  size_t prim = line.find("prim:");
  // A failed run comes back as openssl's whole output with length -1, so the comparison in the
  // test fails and shows why.
  if (r.status != 0 || l == std::string::npos || prim == std::string::npos) return {"<" + r.output + ">", -1};
  std::string type = line.substr(prim + 5);
  // Blanks before the type name are dropped, then the name is cut at the first space or colon, so
  // " UTF8STRING   :M" gives "UTF8STRING". stoi skips the padding before the number and stops
  // after its digits.
  type = type.substr(type.find_first_not_of(' '));
  type = type.substr(0, type.find_first_of(" :"));
  return {type, std::stoi(line.substr(l + 3))};
}

}  // namespace

TEST(TextEncodings, ZeroCharactersAreKeptWholeAndHaveNoTextForm) {
  // The same bytes through openssl and through our types: openssl reads the
  // whole content (its length counts every byte after the zero); so do we.
  // The value then re-encodes to the same bytes, compares unequal to the text
  // before the zero, and its C-string forms are refused instead of ending
  // there ("Mario Rossi" for "Mario Rossi\0x").
  useLocale("C.UTF-8");
  // IMPLICIT puts the string tag on an OCTETSTRING given in hex, which lets openssl build contents
  // with a zero inside. The counts are characters, not bytes: "Mario Rossi", the zero and x make
  // 13, and twelve bytes of UNIVERSALSTRING make 3.
  struct Row {
    const char* spec;         // -genstr of the value holding the zero
    const char* prefix;       // -genstr of the value cut at the zero
    int kind;                 // 12, 28, 30
    const char* opensslType;  // asn1parse's name of the type
    unsigned int characters;
  } rows[] = {
      {"IMPLICIT:12U,FORMAT:HEX,OCTETSTRING:4D6172696F20526F7373690078", "UTF8:Mario Rossi", 12, "UTF8STRING", 13},
      {"IMPLICIT:12U,FORMAT:HEX,OCTETSTRING:4D00", "UTF8:M", 12, "UTF8STRING", 2},
      // U+0000 written as the overlong pair C0 80: no 0x00 byte, still U+0000.
      {"IMPLICIT:12U,FORMAT:HEX,OCTETSTRING:4DC08078", "UTF8:M", 12, "UTF8STRING", 3},
      {"IMPLICIT:30U,FORMAT:HEX,OCTETSTRING:004D00000078", "BMPSTRING:M", 30, "BMPSTRING", 3},
      {"IMPLICIT:28U,FORMAT:HEX,OCTETSTRING:0000004D0000000000000078", "UNIVERSALSTRING:M", 28, "UNIVERSALSTRING",
       3},
  };
  auto make = [](int kind) -> ISO10646* {
    return kind == 12 ? new UTF8 : kind == 30 ? static_cast<ISO10646*>(new Unicode) : new ISO10646;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.spec);
    Bytes der = genstr(r.spec);
    auto theirs = asn1parseOf(der);
    EXPECT_EQ(theirs.first, r.opensslType);
    std::unique_ptr<ISO10646> s(make(r.kind));
    auto in = bufferOf(der);
    ASSERT_TRUE(s->unwrapASN1(in.get()));
    // The header is one tag byte and one length byte, which holds for contents below 128 bytes. In
    // the first row 15 - 2 = 13.
    EXPECT_EQ(static_cast<int>(der.size()) - 2, theirs.second) << "openssl reads the whole content";
    EXPECT_EQ(r.characters, s->getLen()) << "every character is kept";
    EXPECT_TRUE(s->holdsZero());
    EXPECT_EQ("<null>", str(s->getPrintable()));
    EXPECT_EQ("<null>", str(s->toUTF8Text()));
    if (r.kind == 12) {
      EXPECT_EQ("<null>", str(static_cast<UTF8*>(s.get())->getValue())) << "the C-string form";
    }
    // The rows with 00 and with C0 80 both hold U+0000, yet each must come back in its own
    // spelling. The code points alone do not tell which one was read, so a decoded value and its
    // clone must keep that difference.
    EXPECT_EQ(hex(der), hex(encode(*s))) << "re-encoded whole";
    std::unique_ptr<ISO10646> copy(s->clone());
    EXPECT_EQ(hex(der), hex(encode(*copy))) << "clone";
    EXPECT_TRUE(*copy == *s);

    std::unique_ptr<ISO10646> shorter(make(r.kind));
    auto in2 = bufferOf(genstr(r.prefix));
    ASSERT_TRUE(shorter->unwrapASN1(in2.get()));
    EXPECT_FALSE(*s == *shorter) << "the value is not the text before its zero";
    // The shorter text sorts first because it ends where the other goes on with its zero.
    EXPECT_TRUE(*shorter < *s);
    EXPECT_FALSE(*s %= *shorter);

    // The same bytes as a DirectoryString.
    DirectoryString d;
    auto in3 = bufferOf(der);
    ASSERT_TRUE(d.unwrapASN1(in3.get()));
    EXPECT_EQ("<null>", str(d.getPrintableValue()));
    EXPECT_EQ(hex(der), hex(encode(d)));
  }
  // The 8-bit alternatives of the DirectoryString.
  for (const char* tag : {"19", "20"}) {
    // Tags 19 and 20 have no class of their own in this test, so they are checked through
    // DirectoryString alone.
    std::string spec = std::string("IMPLICIT:") + tag + "U,FORMAT:HEX,OCTETSTRING:4D6172696F20526F7373690078";
    SCOPED_TRACE(spec);
    Bytes der = genstr(spec);
    EXPECT_EQ(static_cast<int>(der.size()) - 2, asn1parseOf(der).second);
    DirectoryString d, again, shorter;
    auto in = bufferOf(der);
    ASSERT_TRUE(d.unwrapASN1(in.get()));
    EXPECT_EQ("<null>", str(d.getPrintableValue()));
    EXPECT_EQ(hex(der), hex(encode(d)));
    std::unique_ptr<DirectoryString> copy(d.clone());
    EXPECT_EQ(hex(der), hex(encode(*copy)));
    auto in2 = bufferOf(der);
    ASSERT_TRUE(again.unwrapASN1(in2.get()));
    EXPECT_TRUE(again.isEqual(&d));
    auto in3 = bufferOf(genstr(std::string("IMPLICIT:") + tag + "U,OCTETSTRING:Mario Rossi"));
    ASSERT_TRUE(shorter.unwrapASN1(in3.get()));
    EXPECT_EQ("Mario Rossi", str(shorter.getPrintableValue()));
    // Both directions are checked, since a comparison that stopped at a zero, or at the length of
    // one side, could find them equal one way round.
    EXPECT_FALSE(shorter.isEqual(&d));
    EXPECT_FALSE(d.isEqual(&shorter));
  }
  std::setlocale(LC_CTYPE, "C");
}
