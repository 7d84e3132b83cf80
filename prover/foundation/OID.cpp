/*
 * Converts object identifiers between dotted text, a fixed array of arcs and, for encodings the
 * array cannot hold, the content bytes as read; an owning list with a SEQUENCE codec builds on
 * this. While asRead is filled it takes the place of the arcs for text output and OID-to-OID
 * equality. Changing an arc or the length drops those bytes but leaves the error flag up; clear,
 * which setValue runs first, resets everything. The list keeps its OIDs in a Vector of char
 * pointers, hence the casts.
 */
#include "OID.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Buffer.h"

OID::OID() { clear(); }

OID::OID(const char* text) { setValue(text); }

OID::~OID() {}

void OID::clear() {
  std::memset(arcs, 0, sizeof arcs);
  length = 0;
  error = 0;
  asRead.clear();
}

// Arcs and length are left as they are, so getPos and hasPrefix still work on whatever was stored
// there.
void OID::keepAsRead(const unsigned char* content, unsigned int n) {
  asRead.assign(content, content + n);
  error = 0xFF;
}

namespace {

// Decimal text of a subidentifier of any width: its base-128 groups folded
// into base-10^9 limbs, least significant first.
std::string bigDecimal(const unsigned char* groups, size_t n, unsigned int subtract) {
  std::vector<unsigned int> limbs(1, 0);
  // Each step multiplies the whole number by 128 and adds the next seven bits: 0x88 0x37 gives 8,
  // then 8·128 + 55 = 1079. The product is 64 bits wide because a limb near 10^9 times 128 does
  // not fit 32.
  for (size_t i = 0; i < n; ++i) {
    unsigned long long carry = groups[i] & 0x7F;
    for (unsigned int& l : limbs) {
      unsigned long long v = static_cast<unsigned long long>(l) * 128 + carry;
      l = static_cast<unsigned int>(v % 1000000000ULL);
      carry = v / 1000000000ULL;
    }
    if (carry) limbs.push_back(static_cast<unsigned int>(carry));
  }
  // The first subidentifier holds 40·a0 + a1, with a0 = 2 past 80.
  unsigned long long borrow = subtract;
  for (size_t i = 0; i < limbs.size() && borrow; ++i) {
    if (limbs[i] >= borrow) {
      limbs[i] -= static_cast<unsigned int>(borrow);
      borrow = 0;
    } else {
      // Borrows from the next limb: {5, 1} minus 80 becomes {999999925, 0}, and the zero top limb
      // is dropped before printing.
      limbs[i] = static_cast<unsigned int>(limbs[i] + 1000000000ULL - borrow);
      borrow = 1;
    }
  }
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  std::string out = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    char piece[16];
    // Lower limbs need their leading zeros: {7, 1} must print as 1000000007, not 17.
    std::snprintf(piece, sizeof piece, "%09u", limbs[i]);
    out += piece;
  }
  return out;
}

// Dotted text of OBJECT IDENTIFIER content bytes (well formed, as the reader
// keeps them).
std::string dottedOf(const std::vector<unsigned char>& content) {
  std::string out;
  size_t start = 0;
  bool first = true;
  for (size_t i = 0; i < content.size(); ++i) {
    // A set high bit means more groups follow, so only the last byte of a subidentifier gets past
    // this line.
    if (content[i] & 0x80) continue;
    if (first) {
      // a0 is 0 or 1 only below 80, where the subidentifier fits one or two
      // groups; anything longer names an arc under 2.
      unsigned long v = 0;
      // Four groups give at most 28 bits, so v cannot overflow; for longer runs the group count
      // alone decides below.
      for (size_t k = start; k <= i && k - start < 4; ++k) v = (v << 7) | (content[k] & 0x7F);
      bool small = i - start < 2 && v < 80;
      unsigned int a0 = small ? (v < 40 ? 0 : 1) : 2;
      // For 0x88 0x37, v is 1079, so a0 is 2 and taking off 80 gives 2.999; the single byte 0x2A
      // is 42, which gives 1.2.
      out = std::to_string(a0) + "." + bigDecimal(&content[start], i + 1 - start, 40 * a0);
      first = false;
    } else {
      out += "." + bigDecimal(&content[start], i + 1 - start, 0);
    }
    start = i + 1;
  }
  return out;
}

}  // namespace

unsigned char OID::setValue(const char* text) {
  clear();
  if (!text) return 1;
  size_t n = std::strlen(text);
  // The parse overwrites dots with terminators, so it works on a private copy.
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  char* p = copy;
  while (*p) {
    char* dot = std::strchr(p, '.');
    if (dot) *dot = '\0';
    if (*p) {  // empty pieces (two dots in a row, a final dot) are skipped
      if (length == MAX_ARCS) {
        error = 0xFF;
        break;
      }
      // An arc that 32 bits cannot hold (a negative one included) ends the
      // parse with the error flag: keeping its low bits would make it another
      // identifier (2.5.4294967325 would read as 2.5.29).
      errno = 0;
      // A 64-bit result lets values just above 4294967295 be seen and refused even where long has
      // 32 bits; ERANGE catches those too large for 64.
      long long v = std::strtoll(p, nullptr, 10);
      if (errno == ERANGE || v < 0 || v > static_cast<long long>(UINT_MAX)) {
        error = 0xFF;
        break;
      }
      arcs[length++] = static_cast<unsigned int>(v);
    }
    if (!dot) break;
    p = dot + 1;
  }
  delete[] copy;
  return error ? 0 : 1;
}

char* OID::getValue() const {
  if (!asRead.empty()) {
    std::string text = dottedOf(asRead);
    char* full = new char[text.size() + 1];
    std::memcpy(full, text.c_str(), text.size() + 1);
    return full;
  }
  // Each arc takes at most a dot and ten digits, and one more byte holds the terminator.
  char* out = new char[MAX_ARCS * 11 + 1];
  if (length == 0) {
    std::strcpy(out, "0.0.0.0.0.0.0.");
    return out;
  }
  size_t o = 0;
  for (int i = 0; i < length; ++i)
    o += static_cast<size_t>(std::snprintf(out + o, MAX_ARCS * 11 + 1 - o, i ? ".%u" : "%u", arcs[i]));
  return out;
}

unsigned int OID::getPos(int i) const {
  if (i < 0 || i >= MAX_ARCS) return 0;
  return arcs[i];
}

unsigned char OID::setPos(int i, unsigned int value) {
  if (i < 0 || i >= MAX_ARCS) {
    error = 0xFF;
    return 0;
  }
  arcs[i] = value;
  // The kept bytes would otherwise still be printed and compared instead of the edited arcs.
  asRead.clear();
  return 1;
}

unsigned char OID::setLength(int n) {
  asRead.clear();
  if (n > MAX_ARCS) {
    length = MAX_ARCS;
    error = 0xFF;
    return 0;
  }
  if (n < 0) {
    length = 0;
    return 0;
  }
  // Arcs gained by growing keep what they held: zero after clear, or a value stored earlier with
  // setPos.
  length = n;
  return 1;
}

void OID::printValue() const {
  std::printf("%d", static_cast<int>(arcs[0]));
  for (int i = 1; i < length; ++i) std::printf(".%d", static_cast<int>(arcs[i]));
}

OID* OID::clone() const {
  OID* o = new OID();
  std::memcpy(o->arcs, arcs, sizeof arcs);
  o->length = length;
  o->error = error;
  o->asRead = asRead;
  return o;
}

unsigned char OID::isEqual(const OID* other) const {
  if (!other) return 0;
  // An identifier that did not fit is itself only: the same bytes as read.
  if (!asRead.empty() || !other->asRead.empty()) return asRead == other->asRead ? 1 : 0;
  // Here neither side has kept bytes, so a set flag means the arcs do not tell the whole
  // identifier; even a clone of such an OID compares unequal to it.
  if (error || other->error) return 0;
  if (length != other->length) return 0;
  return std::memcmp(arcs, other->arcs, static_cast<size_t>(length) * sizeof(unsigned int)) == 0 ? 1 : 0;
}

unsigned char OID::isEqual(const char* text) const {
  // Kept bytes come with the flag set, so such an identifier does not equal even its own dotted
  // text. A null text parses to no arcs and equals an OID without arcs.
  if (error) return 0;
  OID parsed(text);
  if (parsed.error || length != parsed.length) return 0;
  return std::memcmp(arcs, parsed.arcs, static_cast<size_t>(length) * sizeof(unsigned int)) == 0 ? 1 : 0;
}

bool OID::operator==(const char* text) const { return isEqual(text) != 0; }

bool OID::operator==(const OID& other) const { return isEqual(&other) != 0; }

unsigned char OID::hasPrefix(const OID* prefix) const {
  // A prefix that overflowed is cut short and would match too much.
  if (!prefix || prefix->error || prefix->length > length) return 0;
  // A prefix without arcs compares zero bytes and so matches every OID.
  return std::memcmp(arcs, prefix->arcs, static_cast<size_t>(prefix->length) * sizeof(unsigned int)) == 0 ? 1 : 0;
}

unsigned char OID::hasPrefix(const char* text) const {
  OID prefix(text);
  return hasPrefix(&prefix);
}

// ---- OIDList ----

OIDList::OIDList() {}

OIDList::OIDList(const char* text) { addOID(text); }

OIDList::~OIDList() {
  for (int i = 0; i < list.getCount(); ++i) delete reinterpret_cast<OID*>(list.elementAt(i));
}

OIDList* OIDList::clone() const {
  OIDList* copy = new OIDList();
  // addOID clones each element, so the two lists share no OID and can be deleted independently.
  for (int i = 0; i < list.getCount(); ++i) copy->addOID(_getOID(i));
  return copy;
}

// The element is stored even when the text fails to parse; its error flag then tells.
void OIDList::addOID(const char* text) { list.addElement(reinterpret_cast<char*>(new OID(text))); }

void OIDList::addOID(const OID* oid) {
  if (oid) list.addElement(reinterpret_cast<char*>(oid->clone()));
}

OID* OIDList::_getOID(int i) const { return reinterpret_cast<OID*>(list.elementAt(i)); }

char* OIDList::getOID(int i) const {
  OID* o = _getOID(i);
  return o ? o->getValue() : nullptr;
}

unsigned char OIDList::isEqual(int i, const char* text) const {
  OID* o = _getOID(i);
  return o ? o->isEqual(text) : 0;
}

unsigned char OIDList::isEqual(int i, const OID* oid) const {
  OID* o = _getOID(i);
  return o ? o->isEqual(oid) : 0;
}

unsigned int OIDList::getWrapLength(Buffer* b) const {
  unsigned int content = 0;
  // The same sum as in wrapASN1, so that the announced size agrees with what is written.
  for (int i = 0; i < list.getCount(); ++i) content += b->lenASN1(_getOID(i));
  return b->lenASN1Sequence(content);
}

void OIDList::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

void OIDList::wrapASN1(unsigned char tag, Buffer* b) const {
  unsigned int content = 0;
  for (int i = 0; i < list.getCount(); ++i) content += b->lenASN1(_getOID(i));
  // The header carries the content length, which is why the elements are measured before any is
  // written.
  b->writeASN1Header(tag, content);
  for (int i = 0; i < list.getCount(); ++i) b->writeASN1(_getOID(i));
}

unsigned char OIDList::unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }

// Appends to what the list already holds; on failure, elements read before the bad one remain. An
// indefinite length is refused because the loop needs a known end.
unsigned char OIDList::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned char t = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&t, &len, &definite) || t != tag || !definite) return 0;
  unsigned long end = static_cast<unsigned long>(b->getReadPos()) + len;
  while (b->getReadPos() < end) {
    OID* o = new OID();
    // An element that reads well but runs past the sequence's end is refused too. It is not yet in
    // the list, so it must be deleted here.
    if (!b->readASN1(o) || b->getReadPos() > end) {
      delete o;
      return 0;
    }
    list.addElement(reinterpret_cast<char*>(o));
  }
  return 1;
}
