#include "DirectoryString.h"

#include <cstring>

#include "Buffer.h"

namespace {

char* copyText(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s);
  char* out = new char[n + 1];
  std::memcpy(out, s, n + 1);
  return out;
}

bool isWide(unsigned char t) { return t == 12 || t == 28 || t == 30; }
bool isText(unsigned char t) { return t == 19 || t == 20; }

}  // namespace

DirectoryString::~DirectoryString() { clear(); }

void DirectoryString::clear() {
  delete[] text;
  text = nullptr;
  delete wide;
  wide = nullptr;
}

DirectoryString* DirectoryString::clone() const {
  DirectoryString* d = new DirectoryString;
  d->type = type;
  d->text = copyText(text);
  d->wide = wide ? wide->clone() : nullptr;
  return d;
}

void DirectoryString::setValue(unsigned char tag, const wchar_t* s) {
  clear();
  type = tag;
  if (tag == 12) wide = new UTF8(s);
  if (tag == 30) wide = new Unicode(s);
}

void DirectoryString::setValue(unsigned char tag, const char* s) {
  clear();
  type = tag;
  if (tag == 12) wide = new UTF8(s);
  if (tag == 30) wide = new Unicode(s);
}

void DirectoryString::setValue(const char* s) { setValue(static_cast<unsigned char>(19), s); }

char* DirectoryString::getPrintableValue() const {
  if (isWide(type)) return wide ? wide->getPrintable() : copyText("");
  if (isText(type)) return copyText(text ? text : "");
  return nullptr;
}

bool DirectoryString::isEqual(const DirectoryString* o) const {
  if (!o || o->type != type) return false;
  if (isText(type)) return std::strcmp(text ? text : "", o->text ? o->text : "") == 0;
  if (isWide(type)) {
    if (!wide || !o->wide) return !wide && !o->wide;
    return *wide == *o->wide;
  }
  return false;
}

unsigned int DirectoryString::getWrapLength(Buffer* b) const {
  if (isWide(type)) return wide ? wide->getWrapLength(b) : b->lenASN1Header(type, 0);
  if (isText(type)) return b->lenASN1(text ? text : "", type);
  return 0;
}

void DirectoryString::wrapASN1(Buffer* b) const {
  if (isWide(type)) {
    // A type set without a value is written as an empty string of that type.
    if (wide) {
      wide->wrapASN1(b);
    } else {
      b->writeASN1Header(type, 0);
    }
  } else if (isText(type)) {
    b->writeASN1(text ? text : "", type);
  }
}

unsigned char DirectoryString::unwrapASN1(Buffer* b) {
  clear();
  unsigned char tag = 0;
  unsigned int len = 0;
  if (!b->peekASN1Header(&tag, &len)) return 0;
  type = tag;
  switch (tag) {
    case 12:
      wide = new UTF8;
      return wide->unwrapASN1(b);
    case 28:
      wide = new ISO10646;
      return wide->unwrapASN1(b);
    case 30:
      wide = new Unicode;
      return wide->unwrapASN1(b);
    case 19:
    case 20:
      return b->readASN1(&text, tag) && text ? 1 : 0;
    default:
      return 0;
  }
}
