/*
 * Holds text as a counted wide string, str with count, and converts it to and from big-endian
 * ASN.1 strings, UTF-8, Latin-1 and locale text. Values enter through assign(), which replaces
 * both fields together, and the count lets a zero character sit inside the text. ISO10646 and
 * Unicode share readWide() and writeWide(), differing in tag and bytes per character. UTF8 keeps a
 * second, encoded form beside the wide text: encode() builds it on first need, and decode() goes
 * the other way after bytes are read.
 */
#include "ISO10646.h"

#include <clocale>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "Buffer.h"
#include "DerVector.h"

namespace {

size_t wideLen(const wchar_t* s) { return s ? std::wcslen(s) : 0; }

// RFC 2279 UTF-8 of one code point (up to 6 bytes).
void appendUTF8(std::string& out, unsigned int c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  int n;
  unsigned char lead;
  if (c < 0x800) {
    n = 2;
    lead = 0xC0;
  } else if (c <= 0xFFFF) {
    n = 3;
    lead = 0xE0;
  } else if (c <= 0x1FFFFF) {
    n = 4;
    lead = 0xF0;
  } else if (c <= 0x3FFFFFF) {
    n = 5;
    lead = 0xF8;
  } else {
    n = 6;
    lead = 0xFC;
  }
  char bytes[6];
  for (int i = n - 1; i > 0; --i) {
    bytes[i] = static_cast<char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  bytes[0] = static_cast<char>(lead | (c & (0xFFu >> (n + 1))));
  out.append(bytes, static_cast<size_t>(n));
}

// A null s gives an empty string, whatever n is.
std::string wideToUTF8(const wchar_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; s && i < n; ++i) appendUTF8(out, static_cast<unsigned int>(s[i]));
  return out;
}

// A copy of all the string's bytes (0x00 included) and a terminator.
char* newText(const std::string& s) {
  char* out = new char[s.size() + 1];
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Multibyte text of the current LC_CTYPE, stopping at the first character the
// locale cannot represent. False when a character stopped it.
bool toMultibyte(const std::wstring& w, std::string& out) {
  out.clear();
  std::mbstate_t st{};
  char buf[MB_LEN_MAX];
  for (wchar_t c : w) {
    size_t n = std::wcrtomb(buf, c, &st);
    if (n == static_cast<size_t>(-1)) return false;
    out.append(buf, n);
  }
  return true;
}

// The encoded size of n characters of unit big-endian bytes each under the
// tag; a NULL when there is no string.
unsigned int wideLength(Buffer* b, const wchar_t* str, unsigned int n, unsigned char tag, unsigned int unit) {
  if (!str) return b->lenNULL();
  return b->lenASN1Header(tag, unit * n) + unit * n;
}

void writeWide(Buffer* b, const wchar_t* str, unsigned int n, unsigned char tag, unsigned int unit) {
  if (!str) {
    b->writeNULL();
    return;
  }
  b->writeASN1Header(tag, unit * n);
  for (unsigned int i = 0; i < n; ++i) {
    unsigned int c = static_cast<unsigned int>(str[i]);
    unsigned char be[4];
    // The highest byte goes first, whatever the host's byte order: with unit 2, 0x20AC is shifted
    // by 8 and then by 0, giving 20 AC.
    for (unsigned int k = 0; k < unit; ++k) be[k] = static_cast<unsigned char>(c >> (8 * (unit - 1 - k)));
    b->writeBytes(be, unit);
  }
}

}  // namespace

// ---- ISO10646 ----

ISO10646::ISO10646() : str(nullptr), count(0) {}
ISO10646::ISO10646(const wchar_t* s) : str(nullptr), count(0) { setValue(s); }
ISO10646::ISO10646(const char* latin1) : str(nullptr), count(0) { setValue(latin1); }
ISO10646::~ISO10646() { delete[] str; }

// The copy is made before the old text is freed, so s may point into str itself. A null s leaves
// no value, which stays distinct from an empty string: that one gets an allocated terminator and
// count 0.
void ISO10646::assign(const wchar_t* s, size_t n) {
  wchar_t* copy = nullptr;
  if (s) {
    copy = new wchar_t[n + 1];
    std::wmemcpy(copy, s, n);
    copy[n] = 0;
  }
  delete[] str;
  str = copy;
  count = copy ? static_cast<unsigned int>(n) : 0;
}

void ISO10646::setValue(const wchar_t* s) { assign(s, wideLen(s)); }

void ISO10646::setValue(const char* latin1) {
  if (!latin1) {
    assign(nullptr, 0);
    return;
  }
  std::wstring w;
  // Reading through unsigned char keeps bytes from 0x80 up positive, so 0xE9 becomes character
  // 0xE9 even where char is signed.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(latin1); *p; ++p) w += static_cast<wchar_t>(*p);
  assign(w.c_str(), w.size());
}

ISO10646* ISO10646::clone() const {
  ISO10646* c = new ISO10646;
  c->assign(str, count);
  return c;
}

// The caller owns the copy and frees it with delete[]; null means there is no value.
wchar_t* ISO10646::getValue() const {
  if (!str) return nullptr;
  wchar_t* out = new wchar_t[count + 1];
  std::wmemcpy(out, str, count + 1);
  return out;
}

unsigned int ISO10646::getLen() const { return count; }

bool ISO10646::holdsZero() const { return str && std::wmemchr(str, 0, count) != nullptr; }

// Orders by the first differing character, then by length, so a prefix sorts before the longer
// text. Zero characters are compared like others. A null string has count 0 and is never read, so
// it equals an empty one.
int ISO10646::compare(const wchar_t* a, size_t na, const wchar_t* b, size_t nb) {
  for (size_t i = 0; i < na && i < nb; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return na == nb ? 0 : na < nb ? -1 : 1;
}

bool ISO10646::operator==(const ISO10646& o) const { return compare(str, count, o.str, o.count) == 0; }
bool ISO10646::operator!=(const ISO10646& o) const { return !(*this == o); }
bool ISO10646::operator<(const ISO10646& o) const { return compare(str, count, o.str, o.count) < 0; }
bool ISO10646::operator<=(const ISO10646& o) const { return compare(str, count, o.str, o.count) <= 0; }
bool ISO10646::operator>(const ISO10646& o) const { return compare(str, count, o.str, o.count) > 0; }
bool ISO10646::operator>=(const ISO10646& o) const { return compare(str, count, o.str, o.count) >= 0; }

// Pattern match in which a '%' in this object stands for exactly one character of o. Lengths must
// agree, so "a%c" matches "abc" but not "abbc". The test is one-sided: a '%' in o is an ordinary
// character.
bool ISO10646::operator%=(const ISO10646& o) const {
  size_t n = count;
  if (n != o.count) return false;
  for (size_t i = 0; i < n; ++i) {
    if (str[i] != L'%' && str[i] != o.str[i]) return false;
  }
  return true;
}

char* ISO10646::getPrintable() const {
  if (holdsZero()) return nullptr;
  // Selects the environment's locale for the whole process, since wcrtomb() converts by the
  // current LC_CTYPE; the earlier setting is not restored.
  std::setlocale(LC_CTYPE, "");
  std::wstring w(str ? str : L"", count);
  std::string out;
  if (!toMultibyte(w, out)) {
    // Fold the IPA and combining-mark range down to its low byte (Latin-1
    // letters misencoded that way by some issuers), then try again.
    for (auto& c : w) {
      if (c >= 0x0251 && c <= 0x036F) c = static_cast<wchar_t>(c & 0xFF);
    }
    // The result is ignored on purpose of the partial text: if a character still cannot be
    // converted, the caller gets what came before it.
    toMultibyte(w, out);
  }
  return newText(out);
}

char* ISO10646::toUTF8Text() const { return holdsZero() ? nullptr : newText(wideToUTF8(str, count)); }

unsigned int ISO10646::getWrapLength(Buffer* b) const { return wideLength(b, str, getLen(), 28, 4); }

void ISO10646::wrapASN1(Buffer* b) const { writeWide(b, str, getLen(), 28, 4); }

unsigned char ISO10646::readWide(Buffer* b, unsigned char tag, unsigned int unit) {
  // The old value is dropped first, so a failed read leaves the object without a value.
  assign(nullptr, 0);
  unsigned char* data = nullptr;
  unsigned int len = 0;
  if (!b->readASN1(&data, &len, tag)) return 0;
  if (!data) return 1;  // NULL in place of the string: no value
  std::wstring w;
  // Only whole units are taken: with unit 2, five content bytes give two characters and the last
  // byte is ignored.
  for (unsigned int i = 0; i + unit <= len; i += unit) {
    unsigned int c = 0;
    for (unsigned int k = 0; k < unit; ++k) c = (c << 8) | data[i + k];
    w += static_cast<wchar_t>(c);
  }
  delete[] data;
  assign(w.c_str(), w.size());
  return 1;
}

unsigned char ISO10646::unwrapASN1(Buffer* b) { return readWide(b, 28, 4); }

// ---- Unicode ----

Unicode::Unicode(const unsigned char* ucs2be, unsigned int n) {
  if (!ucs2be) return;
  std::wstring w;
  // An odd final byte is ignored, as in readWide().
  for (unsigned int i = 0; i + 2 <= n; i += 2) w += static_cast<wchar_t>((ucs2be[i] << 8) | ucs2be[i + 1]);
  assign(w.c_str(), w.size());
}

ISO10646* Unicode::clone() const {
  Unicode* c = new Unicode;
  c->assign(str, count);
  return c;
}

unsigned short* Unicode::getValue() const {
  if (!str) return nullptr;
  unsigned int n = getLen();
  unsigned short* out = new unsigned short[n + 1];
  // Written bytewise, so memory holds each character high byte first on every host. On a
  // little-endian machine the shorts therefore do not read as the character numbers.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
  for (unsigned int i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(static_cast<unsigned int>(str[i]) >> 8);
    bytes[2 * i + 1] = static_cast<unsigned char>(str[i]);
  }
  out[n] = 0;
  return out;
}

unsigned int Unicode::getWrapLength(Buffer* b) const { return wideLength(b, str, getLen(), 30, 2); }

void Unicode::wrapASN1(Buffer* b) const { writeWide(b, str, getLen(), 30, 2); }

unsigned char Unicode::unwrapASN1(Buffer* b) { return readWide(b, 30, 2); }

// ---- UTF8 ----

UTF8::UTF8() : utf8(nullptr), utf8Len(0) {}
UTF8::UTF8(const wchar_t* s) : ISO10646(s), utf8(nullptr), utf8Len(0) {}

UTF8::UTF8(const char* text) : utf8(nullptr), utf8Len(0) {
  if (!text) return;
  utf8 = newText(text);
  // The form and its length must be set before decode(), which takes both from the object.
  utf8Len = static_cast<unsigned int>(std::strlen(text));
  decode();
}

UTF8::~UTF8() { delete[] utf8; }

ISO10646* UTF8::clone() const {
  UTF8* u = new UTF8;
  u->assign(str, count);
  if (utf8) {
    // The encoded bytes are copied rather than rebuilt from the wide text, because decode() can
    // accept a form whose cut-off tail has no wide counterpart.
    u->utf8 = dervec::copyText(utf8, utf8Len);
    u->utf8Len = utf8Len;
  }
  return u;
}

// The returned text still belongs to the object. Callers that use utf8Len must call this first, as
// the length is not valid until the form exists.
const char* UTF8::encode() const {
  if (!utf8) {
    std::string form = wideToUTF8(str, count);
    utf8 = newText(form);
    utf8Len = static_cast<unsigned int>(form.size());
  }
  return utf8;
}

const char* UTF8::_getUTF8() const { return encode(); }

char* UTF8::getValue() const {
  const char* form = encode();
  // Null is returned for text holding a zero, because a caller given only a terminated string
  // would see it end early.
  return holdsZero() ? nullptr : dervec::copyText(form, utf8Len);
}

bool UTF8::holdsZero() const { return ISO10646::holdsZero() || dervec::holdsZero(utf8, utf8Len); }

// Counts encoded bytes, not characters: a lone 0x20AC gives 3.
unsigned int UTF8::getLen() const {
  encode();
  return utf8Len;
}

// Returns the byte count of one well-formed character at p, or 0 if there is none within left
// bytes.
size_t UTF8::sequenceLength(const unsigned char* p, size_t left) {
  if (left == 0) return 0;
  unsigned char c = p[0];
  size_t n;
  unsigned int min;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
  else return 0;
  if (left < n) return 0;
  unsigned int v = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes
  // require. Surrogates and values past 0x10FFFF are refused too.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return n;
}

bool UTF8::decode() {
  if (!utf8) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  size_t n = utf8Len;
  std::wstring w;
  for (size_t i = 0; i < n;) {
    unsigned char lead = p[i];
    if (lead < 0x80) {
      w += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    int ones = 0;
    while (ones < 8 && (lead & (0x80 >> ones))) ++ones;
    if (ones == 1 || ones > 6) {
      // A continuation byte (or 0xFE/0xFF) where a character must start.
      delete[] utf8;
      utf8 = nullptr;
      utf8Len = 0;
      return false;
    }
    // This still counts as success: 41 E2 82 yields the single wide character 0x41, while utf8
    // keeps all three bytes.
    if (i + static_cast<size_t>(ones) > n) break;  // cut short: decoding ends here
    unsigned int c = lead & (0xFFu >> (ones + 1));
    for (int k = 1; k < ones; ++k) c = (c << 6) | (p[i + static_cast<size_t>(k)] & 0x3F);
    w += static_cast<wchar_t>(c);
    i += static_cast<size_t>(ones);
  }
  assign(w.c_str(), w.size());
  return true;
}

char* UTF8::encode(const char* latin1) {
  std::string out;
  if (latin1) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(latin1); *p; ++p) {
      if (*p < 0x80) {
        out += static_cast<char>(*p);
      } else {
        // Two bytes suffice for Latin-1: 0xE9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (*p >> 6));
        out += static_cast<char>(0x80 | (*p & 0x3F));
      }
    }
  }
  return newText(out);
}

// The form is written whole, by its length: a 0x00 byte inside stays.
unsigned int UTF8::getWrapLength(Buffer* b) const {
  const unsigned char* form = reinterpret_cast<const unsigned char*>(encode());
  return b->lenASN1(form, utf8Len, static_cast<unsigned char>(12));
}

void UTF8::wrapASN1(Buffer* b) const {
  const unsigned char* form = reinterpret_cast<const unsigned char*>(encode());
  b->writeASN1(form, utf8Len, static_cast<unsigned char>(12));
}

unsigned char UTF8::unwrapASN1(Buffer* b) {
  delete[] utf8;
  utf8 = nullptr;
  utf8Len = 0;
  char* text = nullptr;
  unsigned int n = 0;
  if (!dervec::readTextAndLength(b, static_cast<unsigned char>(12), &text, &n)) return 0;
  if (!text) {
    // NULL in place of the string: an empty value
    assign(L"", 0);
    return 1;
  }
  // The object takes over the buffer, and decode() then fills the wide text from it or frees it on
  // a bad lead byte.
  utf8 = text;
  utf8Len = n;
  return decode() ? 1 : 0;
}
