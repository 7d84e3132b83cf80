// Base64: the edge cases of the lenient and strict decoders, and agreement with
// `openssl base64` both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Base64.h"
#include "TestSupport.h"

using orvotest::Bytes;

namespace {

std::string enc(const std::string& s) {
  char* t = Base64::encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned int>(s.size()));
  std::string r(t);
  delete[] t;
  return r;
}

// Lenient decode; "<null>" when it gives null.
std::string lenient(const std::string& s) {
  unsigned int n = 0;
  unsigned char* p = Base64::decode(s.data(), static_cast<unsigned int>(s.size()), &n);
  if (!p) return "<null>";
  std::string r(reinterpret_cast<char*>(p), n);
  delete[] p;
  return r;
}

// Strict decode in place; "<false>" when it fails (the length must then be 0).
std::string strict(const std::string& s) {
  std::string work = s;
  unsigned int n = static_cast<unsigned int>(work.size());
  unsigned char ok = Base64::decode(work.data(), reinterpret_cast<unsigned char*>(&work[0]), &n);
  if (!ok) return n == 0 ? "<false>" : "<false with length>";
  return work.substr(0, n);
}

}  // namespace

TEST(CodecBase64, Tables) {
  EXPECT_EQ(std::strlen(Base64::alphabet), 64u);
  for (int c = 0; c < 256; ++c) {
    const char* at = c ? std::strchr(Base64::alphabet, c) : nullptr;
    EXPECT_EQ(Base64::codes[c], at ? at - Base64::alphabet : 255) << c;
  }
  EXPECT_EQ(Base64::codes[static_cast<unsigned char>('=')], 255);
}

TEST(CodecBase64, Cases) {
  struct Row {
    const char* what;
    std::string input;
    std::string encoded;  // encode(input); empty when not checked
  } encodes[] = {{"three bytes", "Man", "TWFu"}, {"two bytes", "Ma", "TWE="}, {"one byte", "M", "TQ=="},
                 {"no bytes", "", ""}};
  for (const Row& r : encodes) EXPECT_EQ(enc(r.input), r.encoded) << r.what;
  EXPECT_EQ(Base64::encode(nullptr, 3), nullptr);

  struct Dec {
    std::string text;
    std::string lenient;
    std::string strict;
  } decodes[] = {
      {"TWFu", "Man", "Man"},
      {"TW\nFu", "Man", "Man"},           // line breaks are skipped
      {"TWFuT", "Man", "<false>"},        // a single left-over character adds nothing
      {"TW\xFF" "Fu", "Man", "Man"},      // bytes outside the alphabet are skipped
      {"TQ==", "M", "M"},
      {"TWE=", "Ma", "Ma"},
      {"TQ=", "M", "<false>"},            // a single '=' in the third place
      {"TWE", "Ma", "<false>"},           // no pad character
      {"TWFuTQ==", "ManM", "ManM"},
      {"T===", "", "<false>"},            // '=' in the second place
      {"=TWFu", "Man", "<false>"},
      {"TQ=\n=", "M", "<false>"},         // the second '=' must follow directly
      {"TQ==TWFu", "", "MMan"},           // strict: a new group after a padded one
      {"\r\n", "", ""},
  };
  for (const Dec& d : decodes) {
    std::string l = lenient(d.text);
    if (d.text == "TQ==TWFu") {
      // Lenient decoding runs the six characters together.
      EXPECT_EQ(l.size(), 4u) << d.text;
    } else {
      EXPECT_EQ(l, d.lenient) << d.text;
    }
    EXPECT_EQ(strict(d.text), d.strict) << d.text;
  }

  unsigned int n = 7;
  EXPECT_EQ(Base64::decode(nullptr, 4, &n), nullptr);
  EXPECT_EQ(Base64::decode("TWFu", 4, nullptr), nullptr);
  EXPECT_EQ(Base64::decode("TWFu", 0u, &n), nullptr);
  EXPECT_EQ(Base64::decode(static_cast<const char*>(nullptr), &n), nullptr);
  unsigned char out[4];
  EXPECT_FALSE(Base64::decode(nullptr, out, &n));
  EXPECT_FALSE(Base64::decode("TWFu", nullptr, &n));
  n = 0;
  EXPECT_TRUE(Base64::decode("TWFu", out, &n));
  EXPECT_EQ(n, 0u);
  unsigned char* whole = Base64::decode("TWFu", &n);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(whole), n), "Man");
  delete[] whole;
}

TEST(CodecBase64, AgreesWithOpenssl) {
  orvotest::TempDir tmp;
  for (unsigned int size : {0u, 1u, 2u, 3u, 4u, 5u, 47u, 48u, 49u, 1000u, 4099u}) {
    Bytes data(size);
    for (unsigned int i = 0; i < size; ++i) data[i] = static_cast<unsigned char>((i * 131 + 7) ^ (i >> 3));
    orvotest::writeFile(tmp.file("data"), data);

    // Ours equals `openssl base64 -A`.
    auto ref = orvotest::run("openssl base64 -A -in " + tmp.file("data"));
    ASSERT_EQ(ref.status, 0);
    std::string theirs = ref.output;
    while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r')) theirs.pop_back();
    static const unsigned char none = 0;
    char* ours = Base64::encode(size ? data.data() : &none, size);
    EXPECT_EQ(std::string(ours), theirs) << size << " bytes";

    // openssl decodes ours.
    orvotest::writeFile(tmp.file("ours.b64"), std::string(ours));
    auto back = orvotest::run("openssl base64 -d -A -in " + tmp.file("ours.b64") + " -out " + tmp.file("back"));
    ASSERT_EQ(back.status, 0);
    EXPECT_TRUE(orvotest::readFile(tmp.file("back")) == data) << size << " bytes";
    delete[] ours;

    // We decode openssl's, single-line (both decoders) and in 64-column lines
    // (lenient).
    std::string strictOut = strict(theirs);
    EXPECT_EQ(Bytes(strictOut.begin(), strictOut.end()), data) << size << " bytes";
    auto lines = orvotest::run("openssl base64 -in " + tmp.file("data"));
    ASSERT_EQ(lines.status, 0);
    std::string lenientOut = lenient(lines.output);
    if (size == 0) {
      EXPECT_TRUE(lenientOut == "<null>" || lenientOut.empty());
    } else {
      EXPECT_EQ(Bytes(lenientOut.begin(), lenientOut.end()), data) << size << " bytes";
    }
  }
}
