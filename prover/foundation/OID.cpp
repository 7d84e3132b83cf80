#include "OID.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Buffer.h"

OID::OID() { clear(); }

OID::OID(const char* text) { setValue(text); }

OID::~OID() {}

void OID::clear() {
  std::memset(arcs, 0, sizeof arcs);
  length = 0;
  error = 0;
}

unsigned char OID::setValue(const char* text) {
  clear();
  if (!text) return 1;
  size_t n = std::strlen(text);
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
  return 1;
}

unsigned char OID::setLength(int n) {
  if (n > MAX_ARCS) {
    length = MAX_ARCS;
    error = 0xFF;
    return 0;
  }
  if (n < 0) {
    length = 0;
    return 0;
  }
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
  return o;
}

unsigned char OID::isEqual(const OID* other) const {
  if (error || !other || other->error) return 0;
  if (length != other->length) return 0;
  return std::memcmp(arcs, other->arcs, static_cast<size_t>(length) * sizeof(unsigned int)) == 0 ? 1 : 0;
}

unsigned char OID::isEqual(const char* text) const {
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
  for (int i = 0; i < list.getCount(); ++i) copy->addOID(_getOID(i));
  return copy;
}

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
  for (int i = 0; i < list.getCount(); ++i) content += b->lenASN1(_getOID(i));
  return b->lenASN1Sequence(content);
}

void OIDList::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

void OIDList::wrapASN1(unsigned char tag, Buffer* b) const {
  unsigned int content = 0;
  for (int i = 0; i < list.getCount(); ++i) content += b->lenASN1(_getOID(i));
  b->writeASN1Header(tag, content);
  for (int i = 0; i < list.getCount(); ++i) b->writeASN1(_getOID(i));
}

unsigned char OIDList::unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }

unsigned char OIDList::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned char t = 0, definite = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&t, &len, &definite) || t != tag || !definite) return 0;
  unsigned long end = static_cast<unsigned long>(b->getReadPos()) + len;
  while (b->getReadPos() < end) {
    OID* o = new OID();
    if (!b->readASN1(o) || b->getReadPos() > end) {
      delete o;
      return 0;
    }
    list.addElement(reinterpret_cast<char*>(o));
  }
  return 1;
}
