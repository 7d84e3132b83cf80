/*
 * Holds a list of texts and turns it into a BER SEQUENCE of strings and back. The list owns the
 * heap copies it stores. Writing measures the elements first, then writes the header and the
 * elements; reading appends to what the list already holds.
 */
#include "URLList.h"

#include <cstring>

#include "Buffer.h"
#include "LDAPCodec.h"

using namespace ldapber;

URLList::URLList() {}
URLList::URLList(const char* url) { add(items, dupText(url)); }
URLList::~URLList() { clearTexts(items); }

URLList* URLList::clone() const {
  URLList* c = new URLList();
  for (int i = 0; i < items.getCount(); ++i) add(c->items, dupText(at<char>(items, i)));
  return c;
}

void URLList::addURL(const char* url) {
  if (!url) return;
  while (*url == ' ') ++url;
  // Measured after the leading blanks are gone: " ab " gives n = 3, then 2 once the last blank is
  // dropped, so 3 bytes are allocated. A text of blanks alone becomes an empty element.
  size_t n = std::strlen(url);
  while (n > 0 && url[n - 1] == ' ') --n;
  char* c = new char[n + 1];
  std::memcpy(c, url, n);
  c[n] = 0;
  add(items, c);
}

char* URLList::getURL(int i) const { return dupText(at<char>(items, i)); }

unsigned int URLList::getWrapLength(Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i) n += b->lenASN1(at<char>(items, i));
  return b->lenASN1Sequence(n);
}

void URLList::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

void URLList::wrapASN1(unsigned char tag, Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i) n += b->lenASN1(at<char>(items, i));
  b->writeASN1Header(tag, n);
  for (int i = 0; i < items.getCount(); ++i) b->writeASN1(at<char>(items, i));
}

unsigned char URLList::readElements(Buffer* b, unsigned int end) {
  while (b->getReadPos() < end) {
    unsigned int before = b->getReadPos();
    char* url = nullptr;
    // Each pass must move the read position forward, or the loop could run forever, and must not
    // go past end. Elements read before a failure stay in the list.
    if (!readText(b, end, &url) || b->getReadPos() <= before || b->getReadPos() > end) {
      delete[] url;
      return 0;
    }
    add(items, url);  // NULL is kept as a null element
  }
  return 1;
}

unsigned char URLList::unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }

unsigned char URLList::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned int end;
  if (!openElement(b, tag, contentEnd(b), &end)) return 0;
  return readElements(b, end);
}
