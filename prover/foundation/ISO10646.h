// Wide string types of X.520: UniversalString (ISO10646), BMPString (Unicode)
// and UTF8String (UTF8). Values are held as wide strings of a counted length,
// one code point per wchar_t, with a terminator after them. A decoded value may
// hold U+0000: it keeps every character (encoding, comparison and getLen count
// them all), and the operations that hand out its text as a C string refuse it
// (null), since that text would end early and read as another value.
#pragma once

#include <cstddef>
#include <cwchar>

class Buffer;

// UniversalString, tag 28: four bytes per character, big-endian.
class ISO10646 {
 public:
  ISO10646();
  explicit ISO10646(const wchar_t* s);
  explicit ISO10646(const char* latin1);  // each byte becomes the code point of its value
  virtual ~ISO10646();
  ISO10646(const ISO10646&) = delete;
  ISO10646& operator=(const ISO10646&) = delete;

  void setValue(const char* latin1);
  void setValue(const wchar_t* s);
  virtual ISO10646* clone() const;
  wchar_t* getValue() const;  // new copy (delete[]) of all getLen() characters and a terminator, or null
  const wchar_t* _getValue() const { return str; }
  unsigned int getLen() const;  // characters, U+0000 included
  // True when a character is U+0000: the value has no C-string form.
  bool holdsZero() const;

  bool operator==(const ISO10646& o) const;
  bool operator!=(const ISO10646& o) const;
  bool operator<(const ISO10646& o) const;
  bool operator<=(const ISO10646& o) const;
  bool operator>(const ISO10646& o) const;
  bool operator>=(const ISO10646& o) const;
  // Wildcard equality: equal lengths, and each '%' of this string matches any
  // character of the other.
  bool operator%=(const ISO10646& o) const;

  // New multibyte text (delete[]) in the encoding of the environment's locale.
  // Sets the process's LC_CTYPE from the environment first. Null when the
  // value holds U+0000.
  char* getPrintable() const;
  // New UTF-8 text (delete[]) of the code points; empty for no value; null
  // when the value holds U+0000.
  char* toUTF8Text() const;

  virtual void wrapASN1(Buffer* b) const;
  virtual unsigned char unwrapASN1(Buffer* b);
  virtual unsigned int getWrapLength(Buffer* b) const;

 protected:
  void assign(const wchar_t* s, size_t n);
  // wcscmp's order over counted strings: the first differing code point, else
  // the shorter first.
  static int compare(const wchar_t* a, size_t na, const wchar_t* b, size_t nb);
  unsigned char readWide(Buffer* b, unsigned char tag, unsigned int unit);

  wchar_t* str;
  unsigned int count;  // characters in str
};

// BMPString, tag 30: UCS-2 big-endian, two bytes per character.
class Unicode : public ISO10646 {
 public:
  Unicode() = default;
  explicit Unicode(const wchar_t* s) : ISO10646(s) {}
  explicit Unicode(const char* latin1) : ISO10646(latin1) {}
  Unicode(const unsigned char* ucs2be, unsigned int n);
  ISO10646* clone() const override;
  // New array (delete[]) of 16-bit units, each character's low 16 bits stored
  // big-endian, then a zero unit; null for no value.
  // (Hides the wide getValue of the base, as the BMPString's own form.)
  unsigned short* getValue() const;

  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned int getWrapLength(Buffer* b) const override;
};

// UTF8String, tag 12: the wide value plus a UTF-8 form made when first needed.
class UTF8 : public ISO10646 {
 public:
  UTF8();
  explicit UTF8(const wchar_t* s);
  explicit UTF8(const char* utf8text);  // copied and decoded
  ~UTF8() override;
  ISO10646* clone() const override;

  // The UTF-8 form hides the wide getValue/getLen of the base; the wide value
  // stays reachable through _getValue() and ISO10646::getLen().
  // New copy of the UTF-8 form (made when missing); null when the value holds
  // U+0000 or the form a 0x00 byte (holdsZero), which has no C-string form.
  char* getValue() const;
  unsigned int getLen() const;  // bytes of the UTF-8 form, 0x00 bytes included
  const char* _getUTF8() const;  // the form itself, getLen() bytes and a terminator
  // U+0000 in the wide value or a 0x00 byte in the UTF-8 form (hides the base's).
  bool holdsZero() const;
  // The length of the well-formed UTF-8 sequence at p (RFC 3629: the shortest
  // form, no surrogate, nothing past U+10FFFF), 0 when there is none.
  static size_t sequenceLength(const unsigned char* p, size_t left);

  // Makes the UTF-8 form from the wide value (RFC 2279, up to 6 bytes each).
  const char* encode() const;
  // Makes the wide value from all getLen() bytes of the UTF-8 form; false (and
  // the form released) on a stray continuation byte in lead position.
  bool decode();
  // New UTF-8 text (delete[]) from 8-bit Latin-1 text.
  static char* encode(const char* latin1);

  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned int getWrapLength(Buffer* b) const override;

 private:
  mutable char* utf8;
  mutable unsigned int utf8Len;  // bytes in utf8
};
