/*
 * Builds, decodes, encodes, compares and prints X.500 distinguished names as three nested levels:
 * a list of RDNs, the attributes of each RDN, and one OID with one value per attribute. Work on a
 * name is passed down level by level to AttributeTypeAndValue, where the ASN.1 tag in type decides
 * how the untyped value pointer is stored, copied, freed and written. Adding an element stores a
 * clone, and getters without a leading underscore return objects or new[] texts that the caller
 * frees. Lengths are computed before writing, so the length and write methods have to stay in
 * step.
 */
#include "Name.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <map>

#include "Attribute.h"
#include "Buffer.h"
#include "DerVector.h"
#include "ISO10646.h"
#include "OID.h"

namespace {

// Attribute types bound to one string tag, 19 here and 22 in the next table, both when a name is
// built from text and when it is converted to UTF-8. The entry counts 3 and 2 are written out at
// the oneOf calls, so they must change together with the tables: a larger table would have its new
// entries ignored, a smaller one would be read past its end.
const char* const PRINTABLE_TYPES[] = {"2.5.4.6", "2.5.4.5", "2.5.4.46"};            // country, serial, dnQualifier
const char* const IA5_TYPES[] = {"0.9.2342.19200300.100.1.25", "1.2.840.113549.1.9.1"};  // dc, emailAddress

// Tags whose value is a new char[] of size bytes plus a terminator: OCTET STRING, PrintableString,
// T61String and IA5String. The storage is the same for all four, so a value can move between them
// by changing type alone.
bool isText(unsigned char t) { return t == 4 || t == 19 || t == 20 || t == 22; }
// Tags whose value is an ISO10646 object or one derived from it: UTF8String (12, UTF8),
// UniversalString (28, ISO10646) and BMPString (30, Unicode).
bool isWide(unsigned char t) { return t == 12 || t == 28 || t == 30; }

// Copies size() + 1 bytes, so a zero byte inside the text is kept along with the terminator. The
// result is released with delete[].
char* newText(const std::string& s) {
  char* out = new char[s.size() + 1];
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

char* copyText(const char* s) { return s ? newText(s) : nullptr; }

// Takes ownership of a new[] text and gives it back as a string ("" for null).
std::string take(char* s, bool* wasNull = nullptr) {
  if (wasNull) *wasNull = s == nullptr;
  std::string out = s ? s : "";
  delete[] s;
  return out;
}

// Equal lengths and the same bytes ignoring ASCII case.
bool asciiEqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Neither argument may be null. When one text ends first, its terminator differs from the other's
// character and gives false; the end is reached with true only when both terminators meet.
bool asciiEqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

bool oneOf(const OID* o, const char* const* list, size_t n) {
  if (!o) return false;
  for (size_t i = 0; i < n; ++i) {
    if (o->isEqual(list[i])) return true;
  }
  return false;
}

using dervec::append;
using dervec::at;
using dervec::contentEnd;
using dervec::copyAll;
using dervec::releaseAll;
using dervec::sumLengths;
using dervec::writeAll;

// A definite SET or SEQUENCE under the given tag, elements to its end.
template <class T>
unsigned char readAll(Vector& v, unsigned char tag, Buffer* b) {
  unsigned char t = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&t, &len, &definite) || t != tag || !definite) return 0;
  return dervec::readElements<T>(v, b, len, definite);
}

// Elements are paired by position, so two RDNs holding the same attributes in a different order
// are not equal.
template <class T, class Cmp>
bool sameElements(const Vector& a, const Vector& b, Cmp cmp) {
  if (a.getCount() != b.getCount()) return false;
  for (int i = 0; i < a.getCount(); ++i) {
    if (!cmp(at<T>(a, i), at<T>(b, i))) return false;
  }
  return true;
}

// The '#' comes first even for no bytes. The two bytes 05 00 give "#0500".
std::string hexOf(const unsigned char* p, unsigned int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s = "#";
  for (unsigned int i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Text made safe inside an XML element or a double-quoted attribute.
std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Index of the table entry whose OID equals the attribute type; -1 when none.
int tableIndex(const OID* type, const char* const* oids, int n) {
  if (!type || !oids) return -1;
  for (int j = 0; j < n; ++j) {
    if (oids[j] && type->isEqual(oids[j])) return j;
  }
  return -1;
}

// The OID hands out a new[] text, which take frees; a missing type gives "" instead of a null
// pointer.
std::string dotted(const OID* o) { return o ? take(o->getValue()) : std::string(); }

}  // namespace

// ---------------------------------------------------------------- AttributeTypeAndValue

AttributeTypeAndValue::AttributeTypeAndValue() : attrType(nullptr), value(nullptr), type(0), size(0), unusedBits(0) {}

AttributeTypeAndValue::~AttributeTypeAndValue() {
  clearValue();
  delete attrType;
}

// The current type tells how value was allocated, so this has to run before type is changed;
// otherwise the wrong form of delete is used. The wide case deletes a UTF8 or Unicode object
// through ISO10646, which relies on a virtual destructor there. The type itself is left for the
// caller to set.
void AttributeTypeAndValue::clearValue() {
  if (value) {
    if (isText(type)) {
      delete[] static_cast<char*>(value);
    } else if (isWide(type)) {
      delete static_cast<ISO10646*>(value);
    } else {
      delete[] static_cast<unsigned char*>(value);
    }
  }
  value = nullptr;
  size = 0;
  unusedBits = 0;
}

// Copies by the same three storage kinds that clearValue frees, so a new kind of value has to be
// added in both. Text is copied by size and not up to its first zero byte, which keeps a text with
// 0x00 inside whole.
AttributeTypeAndValue* AttributeTypeAndValue::clone() const {
  AttributeTypeAndValue* a = new AttributeTypeAndValue;
  a->attrType = attrType ? attrType->clone() : nullptr;
  a->type = type;
  a->size = size;
  a->unusedBits = unusedBits;
  if (value) {
    if (isText(type)) {
      a->value = dervec::copyText(static_cast<const char*>(value), size);
    } else if (isWide(type)) {
      a->value = static_cast<const ISO10646*>(value)->clone();
    } else {
      a->value = dervec::copyBytes(static_cast<const unsigned char*>(value), size);
    }
  }
  return a;
}

// A null oid removes the type. An attribute without a type can still be written, but its SEQUENCE
// then holds the value alone.
void AttributeTypeAndValue::setType(const char* oid) {
  OID* o = oid ? new OID(oid) : nullptr;
  delete attrType;
  attrType = o;
}

char* AttributeTypeAndValue::getType() const { return attrType ? attrType->getValue() : nullptr; }
bool AttributeTypeAndValue::isType(const char* oid) const { return attrType && oid && attrType->isEqual(oid); }

// Single-byte tags copy the text as it stands, and wide tags build the matching object from it.
// With a null text or a tag outside both groups only the tag is kept and value stays null.
void AttributeTypeAndValue::setValue(const char* text, unsigned char tag) {
  clearValue();
  type = tag;
  if (!text) return;
  if (isText(tag)) {
    value = copyText(text);
    size = static_cast<unsigned int>(std::strlen(text));
  } else if (tag == 12) {
    value = new UTF8(text);
  } else if (tag == 28) {
    value = new ISO10646(text);
  } else if (tag == 30) {
    value = new Unicode(text);
  }
}

// Takes wide tags only; with a single-byte tag the attribute ends up with that tag and no value.
void AttributeTypeAndValue::setValue(const wchar_t* text, unsigned char tag) {
  clearValue();
  type = tag;
  if (!text) return;
  if (tag == 12) {
    value = new UTF8(text);
  } else if (tag == 28) {
    value = new ISO10646(text);
  } else if (tag == 30) {
    value = new Unicode(text);
  }
}

// Accepts BIT STRING (tag 3) only. n counts bytes, and clearValue has set unusedBits to 0, so the
// bits given are taken as whole bytes.
void AttributeTypeAndValue::setValue(const unsigned char* bits, unsigned char tag, unsigned int n) {
  clearValue();
  type = tag;
  if (tag != 3 || !bits) return;
  value = dervec::copyBytes(bits, n);
  size = n;
}

// Returns a new[] copy in the value's own encoding. For text and wide values a terminator follows
// the bytes but is not counted in *len; bit strings and raw elements get none. A null result means
// there is no value, and *len is then 0.
unsigned char* AttributeTypeAndValue::getValue(unsigned int* len) const {
  if (len) *len = 0;
  if (!value) return nullptr;
  std::string bytes;
  if (isText(type)) {
    bytes.assign(static_cast<const char*>(value), size);
    bytes += '\0';
    if (len) *len = size;
  } else if (type == 12) {
    const UTF8* u = static_cast<const UTF8*>(value);
    bytes.assign(u->_getUTF8(), u->getLen());
    bytes += '\0';
    if (len) *len = u->getLen();
  } else if (type == 28) {
    const ISO10646* w = static_cast<const ISO10646*>(value);
    const wchar_t* s = w->_getValue() ? w->_getValue() : L"";
    // n includes the terminator: a two-character text gives n = 3, so three wchar_t are copied and
    // *len is 2 * sizeof(wchar_t).
    size_t n = (w->_getValue() ? w->getLen() : 0) + 1;
    bytes.assign(reinterpret_cast<const char*>(s), n * sizeof(wchar_t));
    if (len) *len = static_cast<unsigned int>((n - 1) * sizeof(wchar_t));
  } else if (type == 30) {
    const Unicode* u = static_cast<const Unicode*>(value);
    // The qualified call takes the length kept by the base class, used here as the number of
    // two-byte units. For "AB", n is 2: six bytes are copied, terminator included, and *len is 4.
    unsigned int n = u->ISO10646::getLen();
    unsigned short* units = u->getValue();
    if (units) bytes.assign(reinterpret_cast<const char*>(units), (n + 1) * 2);
    delete[] units;
    if (len) *len = n * 2;
  } else {
    bytes.assign(static_cast<const char*>(value), size);
    if (len) *len = size;
  }
  // At least one byte is allocated, so a present but empty value gives a non-null pointer and can
  // be told from a missing one.
  unsigned char* out = new unsigned char[bytes.size() ? bytes.size() : 1];
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

// Tells whether a zero character lies inside the value, where a terminated text would be cut
// short. Bit strings and raw elements are not text and give false.
bool AttributeTypeAndValue::holdsZero() const {
  if (!value) return false;
  if (isText(type)) return dervec::holdsZero(static_cast<const char*>(value), size);
  if (type == 12) return static_cast<const UTF8*>(value)->holdsZero();
  if (isWide(type)) return static_cast<const ISO10646*>(value)->holdsZero();
  return false;
}

// Null stands for three cases: no value, a zero character inside, or a tag that is neither
// single-byte nor wide text. Callers print it as "(null)" or as nothing.
char* AttributeTypeAndValue::getPrintable() const {
  if (!value || holdsZero()) return nullptr;
  if (isText(type)) return copyText(static_cast<const char*>(value));
  if (isWide(type)) return static_cast<const ISO10646*>(value)->getPrintable();
  return nullptr;
}

// Unlike getPrintable, this also renders values that are not text, as '#' and hex digits. A bit
// string shows only its content bytes, while a raw element shows its header too: an ASN.1 NULL
// gives "#0500".
char* AttributeTypeAndValue::getUTF8String() const {
  if (holdsZero()) return nullptr;
  if (isText(type)) return copyText(static_cast<const char*>(value));
  if (type == 12) return value ? static_cast<const UTF8*>(value)->getValue() : nullptr;
  if (isWide(type)) return value ? static_cast<const ISO10646*>(value)->toUTF8Text() : nullptr;
  if (!value) return nullptr;
  return newText(hexOf(static_cast<const unsigned char*>(value), size));
}

// Has to give exactly the number of bytes that wrapASN1 writes for the same type and value, branch
// by branch. The enclosing length headers are written first from these sums, so a difference here
// would corrupt the whole encoding.
unsigned int AttributeTypeAndValue::valueLength(Buffer* b) const {
  if (type == 3) return b->lenASN1BitString(size);
  if (isText(type)) {
    if (!value) return b->lenASN1(static_cast<const char*>(nullptr), type);
    return b->lenASN1(static_cast<const unsigned char*>(value), size, type);
  }
  if (isWide(type)) return value ? static_cast<const ISO10646*>(value)->getWrapLength(b) : b->lenASN1Header(type, 0);
  return value ? size : 0;
}

unsigned int AttributeTypeAndValue::getWrapLength(Buffer* b) const {
  unsigned int n = (attrType ? b->lenASN1(attrType) : 0) + valueLength(b);
  return b->lenASN1Sequence(n);
}

// Writes the SEQUENCE header from the computed content length, then the type OID, then the value
// in the form its tag asks for.
void AttributeTypeAndValue::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence((attrType ? b->lenASN1(attrType) : 0) + valueLength(b));
  if (attrType) b->writeASN1(attrType);
  if (type == 3) {
    b->writeASN1BitString(static_cast<const unsigned char*>(value), size, unusedBits);
  } else if (isText(type)) {
    // Written whole, by its length: a 0x00 byte inside stays.
    if (value) {
      b->writeASN1(static_cast<const unsigned char*>(value), size, type);
    } else {
      b->writeASN1(static_cast<const char*>(nullptr), type);
    }
  } else if (isWide(type)) {
    if (value) {
      static_cast<const ISO10646*>(value)->wrapASN1(b);
    } else {
      b->writeASN1Header(type, 0);
    }
  } else if (value && size) {
    // A raw element still carries the tag and length it was read with, so it goes out as plain
    // bytes; a header added here would wrap it twice.
    b->writeBytes(static_cast<const unsigned char*>(value), size);
  }
}

// A wrong outer header returns 0 with the attribute unchanged. After that the old type and value
// are dropped, so a later failure leaves the attribute partly filled and not as it was before.
unsigned char AttributeTypeAndValue::unwrapASN1(Buffer* b) {
  unsigned char t = 0, definite = 0;
  unsigned int len = 0, end = 0;
  if (!b->readASN1Header(&t, &len, &definite) || t != 0x30 || !definite) return 0;
  if (!contentEnd(b, len, &end)) return 0;
  delete attrType;
  attrType = new OID;
  // Must come before type is reset, since the old type selects how the old value is freed.
  clearValue();
  type = 0;
  if (!b->readASN1(attrType)) return 0;
  unsigned char tag = 0;
  unsigned int vlen = 0;
  // The value has to start inside this SEQUENCE. Without the position check, an attribute holding
  // only an OID would take the element after it as its value.
  if (b->getReadPos() >= end || !b->peekASN1Header(&tag, &vlen)) return 0;
  type = tag;
  if (tag == 3) {
    unsigned char* bits = nullptr;
    unsigned int n = 0;
    if (!b->readASN1BitString(&bits, &n, &unusedBits)) return 0;
    value = bits;
    size = bits ? n : 0;
  } else if (isText(tag)) {
    char* text = nullptr;
    unsigned int n = 0;
    if (!dervec::readTextAndLength(b, tag, &text, &n)) return 0;
    value = text;
    size = n;
  } else if (isWide(tag)) {
    // The pointer is kept as void* and later cast to ISO10646, UTF8 or Unicode according to type,
    // so the ISO10646 base has to stay at the start of the derived objects.
    ISO10646* w = tag == 12 ? new UTF8 : tag == 28 ? new ISO10646 : new Unicode;
    value = w;
    // A wide string that does not decode leaves the attribute without text but
    // does not fail the name.
    unsigned int before = b->getReadPos();
    if (!w->unwrapASN1(b) && b->getReadPos() == before) return 0;
  } else {
    // Any other value is kept as its raw element, sized from the header as
    // read (a non-minimal length keeps all its bytes).
    unsigned int n = 0;
    if (!AttributeValue::peekElementSize(b, &n)) return 0;
    unsigned char* raw = new unsigned char[n ? n : 1];
    // The header was only peeked at, so this read takes the complete element and moves past it.
    b->readBytes(raw, n);
    value = raw;
    size = n;
  }
  // A value that runs beyond the SEQUENCE is refused. Otherwise reading resumes at the end of the
  // SEQUENCE, also when a wide string stopped part-way through its content.
  if (b->getReadPos() > end) return 0;
  b->setReadPos(end);
  return 1;
}

// The type OID and the string tag must both match, so the same text as PrintableString and as
// UTF8String is not equal; toUTF8 on both sides brings them to a common tag first. Only this
// object's value acts as the pattern, so a wildcard comparison is not symmetric. Tags other than
// bit string, text and wide text give false.
bool AttributeTypeAndValue::compare(const AttributeTypeAndValue* o, bool wildcard) const {
  if (!o || !attrType || !o->attrType || !attrType->isEqual(o->attrType) || type != o->type) return false;
  if (type == 3) {
    if (size != o->size) return false;
    if (!size) return true;
    return value && o->value && std::memcmp(value, o->value, size) == 0;
  }
  if (isText(type)) {
    // Whole texts, by their lengths: a value holding 0x00 is not equal to the
    // text before that byte.
    std::string pattern = value ? std::string(static_cast<const char*>(value), size) : std::string();
    std::string other = o->value ? std::string(static_cast<const char*>(o->value), o->size) : std::string();
    if (wildcard && pattern.find('%') != std::string::npos) {
      // Each '%' takes the character at its own position in the other text, and one at or past
      // that text's end cuts the pattern there. "A%C" against "ABC" becomes "ABC" and matches;
      // "A%%%" against "AB" becomes "AB" and matches; "A%" against "ABC" becomes "AB" and does
      // not.
      size_t otherLen = other.size();
      for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i >= otherLen) {
          pattern.resize(i);
          break;
        }
        pattern[i] = other[i];
      }
    }
    // PrintableString and IA5String ignore ASCII case; OCTET STRING and T61String must match byte
    // for byte.
    if (type == 19 || type == 22) return asciiEqualNoCase(pattern, other);
    return pattern == other;
  }
  if (isWide(type)) {
    // A missing value compares as an empty text, as it does for the single-byte tags above.
    static const ISO10646 empty;
    const ISO10646& a = value ? *static_cast<const ISO10646*>(value) : empty;
    const ISO10646& other = o->value ? *static_cast<const ISO10646*>(o->value) : empty;
    return wildcard ? (a %= other) : (a == other);
  }
  return false;
}

bool AttributeTypeAndValue::isEqual(const AttributeTypeAndValue* o) const { return compare(o, false); }
bool AttributeTypeAndValue::isEqualWithWildcard(const AttributeTypeAndValue* o) const { return compare(o, true); }

// Brings text to UTF8String, except for the attribute types in the two tables, which get their
// fixed tag. Bit strings, raw elements and values already in UTF8String with no fixed tag are left
// alone.
void AttributeTypeAndValue::toUTF8() {
  // A value holding 0x00 or U+0000 has no text to convert: it stays as read
  // rather than being cut at that character.
  if (holdsZero()) return;
  unsigned char target = 12;
  if (oneOf(attrType, PRINTABLE_TYPES, 3)) target = 19;
  if (oneOf(attrType, IA5_TYPES, 2)) target = 22;
  if (target != 12) {
    if (isWide(type)) {
      // The text is taken out before clearValue frees the object it comes from. Where getPrintable
      // returns null, the attribute ends up with an empty text.
      std::string text = value ? take(static_cast<const ISO10646*>(value)->getPrintable()) : std::string();
      clearValue();
      type = target;
      value = newText(text);
      size = static_cast<unsigned int>(text.size());
    } else if (isText(type)) {
      // Only the tag changes, because the single-byte tags share one storage form.
      type = target;
    }
    return;
  }
  if (isText(type)) {
    std::string latin1 = value ? static_cast<const char*>(value) : "";
    std::string utf8 = take(UTF8::encode(latin1.c_str()));
    clearValue();
    type = 12;
    value = new UTF8(utf8.c_str());
  } else if (type == 28 || type == 30) {
    // The new object reads from the old value, so it is built before clearValue deletes that
    // value.
    UTF8* u = new UTF8(value ? static_cast<const ISO10646*>(value)->_getValue() : L"");
    clearValue();
    type = 12;
    value = u;
  }
}

// ---------------------------------------------------------------- RelativeDistinguishedName

RelativeDistinguishedName::RelativeDistinguishedName(const AttributeTypeAndValue* a) { addAttributeTypeAndValue(a); }
RelativeDistinguishedName::~RelativeDistinguishedName() { releaseAll<AttributeTypeAndValue>(items); }

RelativeDistinguishedName* RelativeDistinguishedName::clone() const {
  RelativeDistinguishedName* r = new RelativeDistinguishedName;
  copyAll<AttributeTypeAndValue>(items, r->items);
  return r;
}

void RelativeDistinguishedName::addAttributeTypeAndValue(const AttributeTypeAndValue* a) {
  if (a) append(items, a->clone());
}

// Gives a clone that the caller deletes, or null when there is no such element. The variant with
// the underscore below returns the stored object, which stays owned by this RDN.
AttributeTypeAndValue* RelativeDistinguishedName::getAttributeTypeAndValue(int i) const {
  AttributeTypeAndValue* a = at<AttributeTypeAndValue>(items, i);
  return a ? a->clone() : nullptr;
}

AttributeTypeAndValue* RelativeDistinguishedName::_getAttributeTypeAndValue(int i) const {
  return at<AttributeTypeAndValue>(items, i);
}

int RelativeDistinguishedName::getCount() const { return items.getCount(); }

// Puts all recognised pieces into this one RDN, while Name::setValue makes a separate RDN for
// each. "o=Acme,ou=Lab" adds two PrintableString attributes. Keys match in lower case only and
// spaces are not trimmed, so " ou=Lab" after a comma is skipped, as is a piece without '='.
void RelativeDistinguishedName::addRDN(const char* text) {
  if (!text) return;
  static const char* const keys[] = {"o", "ou", "c", "cn"};
  static const char* const oids[] = {"2.5.4.10", "2.5.4.11", "2.5.4.6", "2.5.4.3"};
  std::string all = text;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    std::string piece = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // After the last piece pos becomes size + 1, which ends the loop; stopping at size would run
    // it once more on an empty piece.
    pos = comma == std::string::npos ? all.size() + 1 : comma + 1;
    size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    std::string key = piece.substr(0, eq);
    // Keys other than these four would give an attribute without a type, which
    // cannot be encoded: they are skipped.
    for (int j = 0; j < 4; ++j) {
      if (key == keys[j]) {
        AttributeTypeAndValue* a = new AttributeTypeAndValue;
        a->setType(oids[j]);
        a->setValue(piece.c_str() + eq + 1, static_cast<unsigned char>(19));
        // The attribute is handed over without a clone, so the RDN owns it from here on.
        append(items, a);
        break;
      }
    }
  }
}

unsigned int RelativeDistinguishedName::contentLength(Buffer* b) const {
  return sumLengths<AttributeTypeAndValue>(items, b);
}
unsigned int RelativeDistinguishedName::getWrapLength(Buffer* b) const { return b->lenASN1Set(contentLength(b)); }
void RelativeDistinguishedName::wrapASN1(Buffer* b) const { writeAll<AttributeTypeAndValue>(items, 0x31, b); }
void RelativeDistinguishedName::wrapASN1(unsigned char tag, Buffer* b) const {
  writeAll<AttributeTypeAndValue>(items, tag, b);
}
unsigned char RelativeDistinguishedName::unwrapASN1(Buffer* b) { return readAll<AttributeTypeAndValue>(items, 0x31, b); }
unsigned char RelativeDistinguishedName::unwrapASN1(unsigned char tag, Buffer* b) {
  return readAll<AttributeTypeAndValue>(items, tag, b);
}

bool RelativeDistinguishedName::isEqual(const RelativeDistinguishedName* o) const {
  return o && sameElements<AttributeTypeAndValue>(items, o->items, [](const AttributeTypeAndValue* x,
                                                                       const AttributeTypeAndValue* y) {
           return x->isEqual(y);
         });
}

bool RelativeDistinguishedName::isEqualWithWildcard(const RelativeDistinguishedName* o) const {
  return o && sameElements<AttributeTypeAndValue>(items, o->items, [](const AttributeTypeAndValue* x,
                                                                       const AttributeTypeAndValue* y) {
           return x->isEqualWithWildcard(y);
         });
}

void RelativeDistinguishedName::toUTF8() {
  for (int i = 0; i < items.getCount(); ++i) at<AttributeTypeAndValue>(items, i)->toUTF8();
}

// ---------------------------------------------------------------- RelativeDistinguishedNameList

RelativeDistinguishedNameList::RelativeDistinguishedNameList(const RelativeDistinguishedName* r) {
  addRelativeDistinguishedName(r);
}
RelativeDistinguishedNameList::~RelativeDistinguishedNameList() { releaseAll<RelativeDistinguishedName>(items); }

RelativeDistinguishedNameList* RelativeDistinguishedNameList::clone() const {
  RelativeDistinguishedNameList* l = new RelativeDistinguishedNameList;
  copyAll<RelativeDistinguishedName>(items, l->items);
  return l;
}

void RelativeDistinguishedNameList::addRelativeDistinguishedName(const RelativeDistinguishedName* r) {
  if (r) append(items, r->clone());
}

RelativeDistinguishedName* RelativeDistinguishedNameList::getRelativeDistinguishedName(int i) const {
  RelativeDistinguishedName* r = at<RelativeDistinguishedName>(items, i);
  return r ? r->clone() : nullptr;
}

RelativeDistinguishedName* RelativeDistinguishedNameList::_getRelativeDistinguishedName(int i) const {
  return at<RelativeDistinguishedName>(items, i);
}

int RelativeDistinguishedNameList::getCount() const { return items.getCount(); }

unsigned int RelativeDistinguishedNameList::contentLength(Buffer* b) const {
  return sumLengths<RelativeDistinguishedName>(items, b);
}
unsigned int RelativeDistinguishedNameList::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(contentLength(b));
}
void RelativeDistinguishedNameList::wrapASN1(Buffer* b) const { writeAll<RelativeDistinguishedName>(items, 0x30, b); }
void RelativeDistinguishedNameList::wrapASN1(unsigned char tag, Buffer* b) const {
  writeAll<RelativeDistinguishedName>(items, tag, b);
}
unsigned char RelativeDistinguishedNameList::unwrapASN1(Buffer* b) {
  return readAll<RelativeDistinguishedName>(items, 0x30, b);
}
unsigned char RelativeDistinguishedNameList::unwrapASN1(unsigned char tag, Buffer* b) {
  return readAll<RelativeDistinguishedName>(items, tag, b);
}

bool RelativeDistinguishedNameList::isEqual(const RelativeDistinguishedNameList* o) const {
  return o && sameElements<RelativeDistinguishedName>(
                  items, o->items,
                  [](const RelativeDistinguishedName* x, const RelativeDistinguishedName* y) { return x->isEqual(y); });
}

bool RelativeDistinguishedNameList::isEqualWithWildcard(const RelativeDistinguishedNameList* o) const {
  return o && sameElements<RelativeDistinguishedName>(items, o->items,
                                                      [](const RelativeDistinguishedName* x,
                                                         const RelativeDistinguishedName* y) {
                                                        return x->isEqualWithWildcard(y);
                                                      });
}

void RelativeDistinguishedNameList::toUTF8() {
  for (int i = 0; i < items.getCount(); ++i) at<RelativeDistinguishedName>(items, i)->toUTF8();
}

// ---------------------------------------------------------------- Name

namespace {

// Calls f(attribute) for every attribute in RDN order.
template <class F>
void forEachAttribute(const RelativeDistinguishedNameList* l, F f) {
  if (!l) return;
  for (int i = 0; i < l->getCount(); ++i) {
    const RelativeDistinguishedName* r = l->_getRelativeDistinguishedName(i);
    for (int k = 0; k < r->getCount(); ++k) f(r->_getAttributeTypeAndValue(k));
  }
}

// printf's rendering of a null string in the line forms.
std::string orNull(char* s) {
  bool wasNull = false;
  std::string v = take(s, &wasNull);
  return wasNull ? "(null)" : v;
}

}  // namespace

Name::Name() : rdnSequence(nullptr) {}

Name::Name(const char* text, unsigned char defaultTag, const char* const* oids, const char* const* keys, int n)
    : rdnSequence(nullptr) {
  setValue(text, defaultTag, oids, keys, n);
}

Name::~Name() { delete rdnSequence; }

Name* Name::clone() const {
  Name* c = new Name;
  c->rdnSequence = rdnSequence ? rdnSequence->clone() : nullptr;
  return c;
}

// The copy is made before the old list is deleted, so l may be the very list this name holds.
void Name::setRDNSequence(const RelativeDistinguishedNameList* l) {
  RelativeDistinguishedNameList* copy = l ? l->clone() : nullptr;
  delete rdnSequence;
  rdnSequence = copy;
}

RelativeDistinguishedNameList* Name::getRDNSequence() const { return rdnSequence ? rdnSequence->clone() : nullptr; }

// The attribute's type must be set before this call, since it can override defaultTag: a country
// gets PrintableString even when the caller asks for UTF8String.
void Name::setAttrValue(AttributeTypeAndValue* a, const char* value, unsigned char defaultTag) {
  const OID* type = a->_getType();
  unsigned char tag = defaultTag;
  if (oneOf(type, PRINTABLE_TYPES, 3)) tag = 19;
  if (oneOf(type, IA5_TYPES, 2)) tag = 22;
  a->setValue(value, tag);
}

// Parses "CN=Bob, O=Acme" into one RDN per piece, in text order. oids and keys are parallel tables
// of n entries; keys match without regard to ASCII case, and the first match decides. Unknown keys
// are skipped. There is no escape for a comma, so "O=Acme, Inc" fails at the piece "Inc". On false
// the name keeps its earlier content.
bool Name::setValue(const char* text, unsigned char defaultTag, const char* const* oids, const char* const* keys,
                    int n) {
  if (!text || !oids || !keys) return false;
  RelativeDistinguishedNameList* list = new RelativeDistinguishedNameList;
  std::string all = text;
  size_t pos = 0;
  bool any = false;
  while (pos < all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    std::string piece = all.substr(pos, comma - pos);
    pos = comma + 1;
    // Empty pieces, as in "CN=Bob,,O=Acme", are passed over. A piece of blanks only gets past this
    // test, is trimmed to nothing and then fails for lack of '='.
    if (piece.empty()) continue;
    size_t start = piece.find_first_not_of(" \t\n");
    piece = start == std::string::npos ? std::string() : piece.substr(start);
    size_t eq = piece.find('=');
    if (eq == std::string::npos) {
      // A piece without '=' ends parsing and nothing is taken.
      delete list;
      return false;
    }
    std::string key = piece.substr(0, eq);
    int j = -1;
    for (int i = 0; i < n; ++i) {
      if (keys[i] && asciiEqualNoCase(keys[i], key.c_str())) {
        j = i;
        break;
      }
    }
    // A key listed with a null OID is treated like an unknown one.
    if (j < 0 || !oids[j]) continue;
    AttributeTypeAndValue a;
    a.setType(oids[j]);
    setAttrValue(&a, piece.c_str() + eq + 1, defaultTag);
    RelativeDistinguishedName rdn(&a);
    list->addRelativeDistinguishedName(&rdn);
    any = true;
  }
  if (!any) {
    delete list;
    return false;
  }
  // The old list is replaced only now, when parsing has succeeded with at least one attribute.
  delete rdnSequence;
  rdnSequence = list;
  return true;
}

// Upper-cases the ASCII letters of each key, leaves values alone and drops empty pieces:
// "cn=Bob,,o=Acme" gives "CN=Bob,O=Acme". Blanks are kept, and a piece without '=' is upper-cased
// whole. A null text gives an empty string.
char* Name::toCanonicalForm(const char* text) {
  std::string out;
  std::string all = text ? text : "";
  size_t pos = 0;
  while (pos < all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    std::string piece = all.substr(pos, comma - pos);
    pos = comma + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    size_t keyEnd = eq == std::string::npos ? piece.size() : eq;
    for (size_t i = 0; i < keyEnd; ++i) {
      if (piece[i] >= 'a' && piece[i] <= 'z') piece[i] = static_cast<char>(piece[i] - 32);
    }
    if (!out.empty()) out += ',';
    out += piece;
  }
  return newText(out);
}

// A name without a list counts as an empty SEQUENCE, the same form that wrapASN1 writes and that
// isEqual compares.
unsigned int Name::getWrapLength(Buffer* b) const {
  return rdnSequence ? rdnSequence->getWrapLength(b) : b->lenASN1Sequence(0);
}

void Name::wrapASN1(Buffer* b) const {
  if (rdnSequence) {
    rdnSequence->wrapASN1(b);
  } else {
    b->writeASN1Sequence(0u);
  }
}

// The earlier list is deleted before reading starts, so a failed decode does not bring the old
// name back.
unsigned char Name::unwrapASN1(Buffer* b) {
  delete rdnSequence;
  rdnSequence = new RelativeDistinguishedNameList;
  return rdnSequence->unwrapASN1(b);
}

bool Name::isEqual(const Name* o) const {
  if (!o) return false;
  RelativeDistinguishedNameList empty;
  const RelativeDistinguishedNameList* a = rdnSequence ? rdnSequence : &empty;
  const RelativeDistinguishedNameList* other = o->rdnSequence ? o->rdnSequence : &empty;
  return a->isEqual(other);
}

// This name holds the '%' patterns and o is the name tested against them. Both must have the same
// number of RDNs, and of attributes in each; a wildcard covers text within a value, not a missing
// element.
bool Name::isEqualWithWildcard(const Name* o) const {
  if (!o) return false;
  RelativeDistinguishedNameList empty;
  const RelativeDistinguishedNameList* a = rdnSequence ? rdnSequence : &empty;
  const RelativeDistinguishedNameList* other = o->rdnSequence ? o->rdnSequence : &empty;
  return a->isEqualWithWildcard(other);
}

void Name::toUTF8() {
  if (rdnSequence) rdnSequence->toUTF8();
}

// Turns the order of the RDNs round but not the attributes inside one. The result is a new name
// that the caller deletes.
Name* Name::reverse() const {
  Name* r = new Name;
  if (!rdnSequence) return r;
  r->rdnSequence = new RelativeDistinguishedNameList;
  for (int i = rdnSequence->getCount() - 1; i >= 0; --i) {
    r->rdnSequence->addRelativeDistinguishedName(rdnSequence->_getRelativeDistinguishedName(i));
  }
  return r;
}

// Returns a clone of the first attribute whose dotted OID is exactly the given text, or null. The
// test on found keeps the first match while the walk goes on through the rest.
AttributeTypeAndValue* Name::getAttributeValue(const char* oid) const {
  if (!oid) return nullptr;
  const AttributeTypeAndValue* found = nullptr;
  forEachAttribute(rdnSequence, [&](const AttributeTypeAndValue* a) {
    if (!found && dotted(a->_getType()) == oid) found = a;
  });
  return found ? found->clone() : nullptr;
}

// The temporary clone can be deleted here because the returned text is a separate allocation. Null
// means either no such attribute or no printable text in it.
char* Name::getPrintableValue(const char* oid) const {
  AttributeTypeAndValue* a = getAttributeValue(oid);
  char* v = a ? a->getPrintable() : nullptr;
  delete a;
  return v;
}

char* Name::getUTF8Value(const char* oid) const {
  AttributeTypeAndValue* a = getAttributeValue(oid);
  char* v = a ? a->getUTF8String() : nullptr;
  delete a;
  return v;
}

namespace {

// Selects which of the two attribute getters the output functions below use, so each layout is
// written once for both.
enum class Form { Printable, UTF8 };

char* valueOf(const AttributeTypeAndValue* a, Form f) {
  return f == Form::Printable ? a->getPrintable() : a->getUTF8String();
}

char* lines(const RelativeDistinguishedNameList* l, Form f) {
  std::string out;
  forEachAttribute(l, [&](const AttributeTypeAndValue* a) {
    out += "    " + dotted(a->_getType()) + ": " + orNull(valueOf(a, f)) + "\n";
  });
  return newText(out);
}

// The label comes from the table entry with the same index as the matching OID; without one, the
// dotted OID is the label. The labels table must therefore have as many entries as oids.
char* labelledLines(const RelativeDistinguishedNameList* l, Form f, const char* const* oids,
                    const char* const* labels, int n) {
  std::string out;
  forEachAttribute(l, [&](const AttributeTypeAndValue* a) {
    int j = tableIndex(a->_getType(), oids, n);
    std::string label = j >= 0 && labels && labels[j] ? labels[j] : dotted(a->_getType());
    out += "\t" + label + ": " + orNull(valueOf(a, f)) + "\n";
  });
  return newText(out);
}

char* shortForm(const RelativeDistinguishedNameList* l, Form f, const char* const* oids, const char* const* keys,
                int n) {
  std::string out;
  bool first = true;
  forEachAttribute(l, [&](const AttributeTypeAndValue* a) {
    int j = tableIndex(a->_getType(), oids, n);
    std::string key = j >= 0 && keys && keys[j] ? keys[j] : "??";
    if (!first) out += ",";
    first = false;
    out += key + "=" + take(valueOf(a, f));
  });
  return newText(out);
}

}  // namespace

char* Name::getPrintableString() const { return lines(rdnSequence, Form::Printable); }
char* Name::getUTF8String() const { return lines(rdnSequence, Form::UTF8); }

char* Name::getPrintableString(const char* const* oids, const char* const* labels, int n) const {
  return labelledLines(rdnSequence, Form::Printable, oids, labels, n);
}

char* Name::getUTF8String(const char* const* oids, const char* const* labels, int n) const {
  return labelledLines(rdnSequence, Form::UTF8, oids, labels, n);
}

char* Name::getPrintableShortString(const char* const* oids, const char* const* keys, int n) const {
  return shortForm(rdnSequence, Form::Printable, oids, keys, n);
}

char* Name::getShortUTF8String(const char* const* oids, const char* const* keys, int n) const {
  return shortForm(rdnSequence, Form::UTF8, oids, keys, n);
}

// Values are escaped, but keys go out as they stand and have to be valid XML element names. An
// attribute outside the table becomes an oid element carrying its dotted OID.
char* Name::getXMLRepresentation(const char* const* oids, const char* const* keys, int n) const {
  std::string out;
  forEachAttribute(rdnSequence, [&](const AttributeTypeAndValue* a) {
    int j = tableIndex(a->_getType(), oids, n);
    std::string value = xmlEscape(orNull(a->getUTF8String()));
    if (j >= 0 && keys && keys[j]) {
      out += std::string("<") + keys[j] + ">\n\t" + value + "\n</" + keys[j] + ">\n";
    } else {
      out += "<oid value = \"" + dotted(a->_getType()) + "\">\n\t" + value + "\n</oid>\n";
    }
  });
  return newText(out);
}

// Attributes that are not in the table are left out, because there is no key to name them by.
char* Name::getXMLAttributesRepresentation(const char* const* oids, const char* const* keys, int n) const {
  std::string out;
  std::map<std::string, int> seen;
  forEachAttribute(rdnSequence, [&](const AttributeTypeAndValue* a) {
    int j = tableIndex(a->_getType(), oids, n);
    if (j < 0 || !keys || !keys[j]) return;
    std::string key = keys[j];
    // An XML element may not repeat an attribute name, so later uses of a key are numbered. The
    // map starts a new key at 0: three OU attributes come out as OU, OU1 and OU2.
    int earlier = seen[key]++;
    if (earlier > 0) key += std::to_string(earlier);
    out += "       " + key + "=\"" + xmlEscape(take(a->getUTF8String())) + "\"\n\n";
  });
  return newText(out);
}
