// X.520 DirectoryString: CHOICE { UTF8String (12), PrintableString (19),
// TeletexString (20), UniversalString (28), BMPString (30) }, held as the tag of
// the chosen alternative and its value.
#pragma once

#include <cwchar>

#include "ISO10646.h"

class Buffer;

class DirectoryString {
 public:
  DirectoryString() = default;
  ~DirectoryString();
  DirectoryString(const DirectoryString&) = delete;
  DirectoryString& operator=(const DirectoryString&) = delete;
  DirectoryString* clone() const;
  unsigned char getType() const { return type; }

  // 12: UTF8 from the wide string or UTF-8 text; 30: Unicode from the wide
  // string or Latin-1 text; 19, 20 and 28 set the type and store no value.
  void setValue(unsigned char tag, const wchar_t* s);
  void setValue(unsigned char tag, const char* s);
  void setValue(const char* s);  // type 19

  // New text (delete[]): locale text for the wide types, a copy for 19 and 20;
  // null for a value holding a 0x00 byte or U+0000, which has no C-string form.
  char* getPrintableValue() const;
  // Same types and the same text: all the bytes for 19 and 20, all the code
  // points for the wide alternatives (a value holding 0x00 is compared whole).
  bool isEqual(const DirectoryString* o) const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  void clear();

  unsigned char type = 0;
  char* text = nullptr;
  unsigned int textLen = 0;  // bytes of text, as decoded (0x00 bytes included)
  ISO10646* wide = nullptr;
};
