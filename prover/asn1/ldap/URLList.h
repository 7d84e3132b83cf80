// A list of texts (URLs), SEQUENCE OF OCTET STRING; the LDAP search-result
// reference keeps its URLs in one, under its own APPLICATION tag.
#pragma once

#include "Vector.h"

class Buffer;

class URLList {
 public:
  URLList();
  // A list holding a copy of the text; a null text is held as a null element,
  // written as NULL.
  explicit URLList(const char* url);
  ~URLList();
  URLList(const URLList&) = delete;
  URLList& operator=(const URLList&) = delete;
  URLList* clone() const;  // a null element stays null

  // Ignores null; skips leading blanks and appends a copy without trailing
  // blanks.
  void addURL(const char* url);
  // A copy of element i; null out of range or for a null element.
  char* getURL(int i) const;
  int getCount() const { return items.getCount(); }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // The header's tag must equal the argument.
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned char readElements(Buffer* b, unsigned int end);
  Vector items;
};
