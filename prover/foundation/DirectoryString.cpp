/*
 * Holds one string as a tag and a value kept in one of two stores: counted bytes for tags 19 and
 * 20, an owned ISO10646 object for 12, 28 and 30. The setters and the decoder clear both stores
 * first, so at most one is filled, and comparison, printing and encoding then choose their branch
 * from the tag. A tag in neither group prints as null, compares unequal and is written as nothing.
 */
#include "DirectoryString.h"

#include <cstring>

#include "Buffer.h"
#include "DerVector.h"

namespace {

using dervec::copyText;
using dervec::holdsZero;

bool isWide(unsigned char t) { return t == 12 || t == 28 || t == 30; }
bool isText(unsigned char t) { return t == 19 || t == 20; }

}  // namespace

DirectoryString::~DirectoryString() { clear(); }

void DirectoryString::clear() {
  delete[] text;
  text = nullptr;
  textLen = 0;
  delete wide;
  wide = nullptr;
}

DirectoryString* DirectoryString::clone() const {
  DirectoryString* d = new DirectoryString;
  d->type = type;
  d->text = copyText(text, textLen);
  d->textLen = textLen;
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
  // A type set without a value has null text and prints as an empty string.
  if (isText(type)) return holdsZero(text, textLen) ? nullptr : copyText(text ? text : "", textLen);
  return nullptr;
}

bool DirectoryString::isEqual(const DirectoryString* o) const {
  if (!o || o->type != type) return false;
  // Lengths are compared first, so memcmp stays inside both texts and is not called for two empty
  // ones, whose pointers may be null.
  if (isText(type)) return textLen == o->textLen && (!textLen || std::memcmp(text, o->text, textLen) == 0);
  if (isWide(type)) {
    if (!wide || !o->wide) return !wide && !o->wide;
    return *wide == *o->wide;
  }
  return false;
}

unsigned int DirectoryString::getWrapLength(Buffer* b) const {
  // Must count what wrapASN1 writes, branch by branch: a caller that puts the header first, as
  // dervec::writeAll does, relies on this sum.
  if (isWide(type)) return wide ? wide->getWrapLength(b) : b->lenASN1Header(type, 0);
  if (isText(type)) return b->lenASN1(reinterpret_cast<const unsigned char*>(text ? text : ""), textLen, type);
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
    // Written whole, by its length: a 0x00 byte inside stays.
    b->writeASN1(reinterpret_cast<const unsigned char*>(text ? text : ""), textLen, type);
  }
}

unsigned char DirectoryString::unwrapASN1(Buffer* b) {
  clear();
  unsigned char tag = 0;
  unsigned int len = 0;
  if (!b->peekASN1Header(&tag, &len)) return 0;
  // The tag is kept even when the value then fails to decode.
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
      // A NULL element reads successfully but gives no text, so the extra test refuses it.
      return dervec::readTextAndLength(b, tag, &text, &textLen) && text ? 1 : 0;
    default:
      return 0;
  }
}
