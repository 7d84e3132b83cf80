/*
 * Builds, reads and writes the GeneralName CHOICE of X.509 with its structured alternatives
 * OtherName and EDIPartyName, and lists of such names. A GeneralName stores the DER tag of its
 * current alternative in choice, and that byte steers both measuring and writing. Setters and
 * unwrapASN1 set it together with the matching field, while fields of other alternatives are left
 * as they are. Text is kept with an explicit length, so that zero bytes read from a certificate
 * survive re-encoding. Measuring and writing are separate passes, and their branches have to
 * match.
 */
#include "GeneralName.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Buffer.h"
#include "ISO10646.h"
#include "Name.h"
#include "OID.h"
#include "X509Codec.h"

using namespace x509codec;

// The two type ids whose values OtherName interprets; a value read under another id is kept as raw
// bytes.
const char* const OtherName::UPN = "1.3.6.1.4.1.311.20.2.3";
const char* const OtherName::GUID = "1.3.6.1.4.1.311.25.1";

// ---------------------------------------------------------------- OtherName

OtherName::OtherName() : typeId(nullptr), upn(nullptr), guid(nullptr), guidLen(0), raw(nullptr), rawLen(0) {}

OtherName::~OtherName() {
  clearValue();
  delete typeId;
}

// Resets the three forms a value can take. At most one is set at a time, which valueLength and
// wrapASN1 rely on when they test them in turn.
void OtherName::clearValue() {
  delete upn;
  upn = nullptr;
  delete[] guid;
  guid = nullptr;
  guidLen = 0;
  delete[] raw;
  raw = nullptr;
  rawLen = 0;
}

// Gives 1 for a UPN, 2 for a GUID and 0 for another or missing type id. It is computed from typeId
// on each call, so the id must be in place before a value is set or read.
int OtherName::kind() const {
  if (!typeId) return 0;
  if (typeId->isEqual(UPN)) return 1;
  if (typeId->isEqual(GUID)) return 2;
  return 0;
}

OtherName* OtherName::clone() const {
  OtherName* o = new OtherName;
  o->typeId = typeId ? typeId->clone() : nullptr;
  o->upn = upn ? static_cast<UTF8*>(upn->clone()) : nullptr;
  // Copied by length, not up to the first zero byte, because a GUID's bytes can contain 0x00.
  o->guid = dervec::copyText(guid, guidLen);
  o->guidLen = guidLen;
  o->raw = copyBytes(raw, rawLen);
  o->rawLen = rawLen;
  return o;
}

void OtherName::setTypeID(const char* oid) {
  // A value has meaning just under its type id, so changing the id drops it. Call setTypeID first
  // and setValue second.
  clearValue();
  delete typeId;
  typeId = oid ? new OID(oid) : nullptr;
}

char* OtherName::getTypeID() const { return typeId ? typeId->getValue() : nullptr; }

void OtherName::setValue(const void* value) {
  clearValue();
  if (!value) return;
  const char* t = static_cast<const char*>(value);
  // For both known types value is taken as zero-terminated text. Under another type nothing is
  // stored, since raw is filled by reading or cloning.
  switch (kind()) {
    case 1:
      upn = new UTF8(t);
      break;
    case 2:
      guid = copyText(t);
      guidLen = static_cast<unsigned int>(std::strlen(t));
      break;
    default:
      break;
  }
}

void* OtherName::getValue() const {
  switch (kind()) {
    case 1:
      // The result's type depends on the id: a cloned string object for a UPN, a char array for a
      // GUID. The caller has to choose the cast and the form of delete to suit.
      return upn ? upn->clone() : nullptr;
    case 2:
      // A plain char pointer can't tell its length, so a GUID with a zero byte gives null instead
      // of a cut-off text.
      return dervec::holdsZero(guid, guidLen) ? nullptr : copyText(guid);
    default:
      return nullptr;
  }
}

unsigned int OtherName::valueLength(Buffer* b) const {
  if (upn) return upn->getWrapLength(b);
  if (guid) return b->lenASN1(reinterpret_cast<const unsigned char*>(guid), guidLen);
  return raw ? rawLen : 0;
}

unsigned int OtherName::contentLength(Buffer* b) const {
  unsigned int v = valueLength(b);
  // The value sits in an explicit [0]: its own encoding plus the A0 header. For a value of 20
  // bytes that adds 2 header bytes, 22 in all, next to the type id.
  return b->lenASN1(typeId) + v + b->lenASN1Header(0xA0, v);
}

unsigned int OtherName::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }
void OtherName::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

void OtherName::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  b->writeASN1(typeId);
  b->writeASN1Header(0xA0, valueLength(b));
  if (upn) {
    upn->wrapASN1(b);
  } else if (guid) {
    b->writeASN1(reinterpret_cast<const unsigned char*>(guid), guidLen);
  } else if (raw) {
    // The raw bytes already include the value's own tag and length, so no header is added.
    b->writeBytes(raw, rawLen);
  }
}

unsigned char OtherName::unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }

unsigned char OtherName::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned int end = 0, valueEnd = 0;
  if (!readHeader(b, tag, &end)) return 0;
  clearValue();
  delete typeId;
  typeId = new OID;
  if (!b->readASN1(typeId)) return 0;
  // The inner element may not reach past the outer one; this also bounds the raw copy below.
  if (!readHeader(b, 0xA0, &valueEnd) || valueEnd > end) return 0;
  unsigned char ok = 1;
  switch (kind()) {
    case 1:
      upn = new UTF8;
      ok = upn->unwrapASN1(b);
      break;
    case 2: {
      unsigned char* bytes = nullptr;
      unsigned int n = 0;
      ok = b->readASN1(&bytes, &n);
      if (ok && bytes) {
        // Kept whole with a terminator after it: a GUID's bytes may well hold
        // 0x00, and are written back as read.
        guid = dervec::copyText(reinterpret_cast<const char*>(bytes), n);
        guidLen = n;
      }
      delete[] bytes;
      break;
    }
    default: {
      // Another type: its value is kept as read and skipped, so that the
      // enclosing list goes on after the element.
      unsigned int n = valueEnd - b->getReadPos();
      // At least one byte is allocated, so an empty value still has an array, with rawLen 0.
      raw = new unsigned char[n ? n : 1];
      rawLen = n;
      ok = b->readBytes(raw, n);
      break;
    }
  }
  // The value must fill the [0] exactly, and the [0] must be the last part of the name.
  return ok && b->getReadPos() == valueEnd && valueEnd == end ? 1 : 0;
}

// ---------------------------------------------------------------- EDIPartyName

EDIPartyName::EDIPartyName() : nameAssigner(nullptr), partyName(nullptr) {}

EDIPartyName::~EDIPartyName() {
  delete[] nameAssigner;
  delete[] partyName;
}

EDIPartyName* EDIPartyName::clone() const {
  EDIPartyName* e = new EDIPartyName;
  e->nameAssigner = copyText(nameAssigner);
  e->partyName = copyText(partyName);
  return e;
}

void EDIPartyName::setNameAssigner(const char* t) {
  // Copied before the old text is freed, so the argument may be the present text.
  char* c = copyText(t);
  delete[] nameAssigner;
  nameAssigner = c;
}
char* EDIPartyName::getNameAssigner() const { return copyText(nameAssigner); }
void EDIPartyName::setPartyName(const char* t) {
  char* c = copyText(t);
  delete[] partyName;
  partyName = c;
}
char* EDIPartyName::getPartyName() const { return copyText(partyName); }

unsigned int EDIPartyName::contentLength(Buffer* b) const {
  // The assigner is optional and counted just when present, whereas the party name is counted in
  // every case; wrapASN1 follows the same pattern.
  return (nameAssigner ? b->lenASN1(nameAssigner, static_cast<unsigned char>(0x80)) : 0) +
         b->lenASN1(partyName, static_cast<unsigned char>(0x81));
}

unsigned int EDIPartyName::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }
void EDIPartyName::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

void EDIPartyName::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  if (nameAssigner) b->writeASN1(nameAssigner, static_cast<unsigned char>(0x80));
  b->writeASN1(partyName, static_cast<unsigned char>(0x81));
}

unsigned char EDIPartyName::unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }

unsigned char EDIPartyName::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, tag, &end)) return 0;
  unsigned char t = 0;
  // Peeked before the fields are cleared: a bad header or a missing tag leaves the former names
  // untouched.
  if (!peekTag(b, &t)) return 0;
  delete[] nameAssigner;
  nameAssigner = nullptr;
  delete[] partyName;
  partyName = nullptr;
  // Tag 0x80 announces the optional assigner. With another tag the read goes straight to the party
  // name, which must be there under 0x81.
  if (t == 0x80 && !dervec::readWholeText(b, 0x80, &nameAssigner)) return 0;
  if (!dervec::readWholeText(b, 0x81, &partyName)) return 0;
  return b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- GeneralName

GeneralName::GeneralName()
    : choice(0),
      otherName(nullptr),
      text(nullptr),
      textLen(0),
      directoryName(nullptr),
      ediPartyName(nullptr),
      ipAddress(nullptr),
      ipLen(0),
      registeredID(nullptr) {}

// Deletes every alternative, not just the one choice points to, because earlier ones stay stored
// after a switch.
GeneralName::~GeneralName() {
  delete otherName;
  delete[] text;
  delete directoryName;
  delete ediPartyName;
  delete[] ipAddress;
  delete registeredID;
}

GeneralName* GeneralName::clone() const {
  GeneralName* g = new GeneralName;
  // Stored alternatives that choice doesn't select are copied too, so the clone answers each
  // getter like its source.
  g->choice = choice;
  g->otherName = otherName ? otherName->clone() : nullptr;
  g->text = dervec::copyText(text, textLen);
  g->textLen = textLen;
  g->directoryName = directoryName ? directoryName->clone() : nullptr;
  g->ediPartyName = ediPartyName ? ediPartyName->clone() : nullptr;
  g->ipAddress = copyBytes(ipAddress, static_cast<unsigned int>(ipLen));
  g->ipLen = ipLen;
  g->registeredID = registeredID ? registeredID->clone() : nullptr;
  return g;
}

void GeneralName::setOtherName(const OtherName* o) {
  OtherName* c = o ? o->clone() : nullptr;
  delete otherName;
  otherName = c;
  choice = 0xA0;
}
OtherName* GeneralName::getOtherName() const { return otherName ? otherName->clone() : nullptr; }

void GeneralName::setRegisteredID(const char* oid) {
  // Null is ignored: the former name and choice stay.
  if (!oid) return;
  delete registeredID;
  registeredID = new OID(oid);
  choice = 0x88;
}
char* GeneralName::getRegisteredID() const { return registeredID ? registeredID->getValue() : nullptr; }

// The four textual alternatives share one buffer and differ in the tag alone: setting a DNS name
// after an e-mail address replaces the address.
void GeneralName::setText(unsigned char tag, const char* t) {
  if (!t) return;
  // Copied before the old text is freed, since t may be the pointer returned by _getText().
  char* c = copyText(t);
  delete[] text;
  text = c;
  textLen = static_cast<unsigned int>(std::strlen(t));
  choice = tag;
}

void GeneralName::setRfc822Name(const char* t) { setText(0x81, t); }
void GeneralName::setDNSName(const char* t) { setText(0x82, t); }
// 0xA3 has the constructed bit set, unlike the other text tags; the text is written as the content
// under that tag.
void GeneralName::setX400Address(const char* t) { setText(0xA3, t); }

void GeneralName::setUniformResourceIdentifier(const char* t) {
  if (!t) return;
  // Characters kept as they are besides letters and digits. '%' is not among them, so callers pass
  // unescaped text: "a b" becomes "a%20b", and "100%" becomes "100%25".
  static const char keep[] = "$-_.+!*'(),;/?:@&";
  std::string out;
  // Read as unsigned bytes: a negative char would print as more than two hex digits and not fit
  // the escape.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t); *p; ++p) {
    bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                 std::strchr(keep, *p) != nullptr;
    if (plain) {
      out += static_cast<char>(*p);
    } else {
      // Percent sign, two hex digits and the terminator.
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", *p);
      out += esc;
    }
  }
  setText(0x86, out.c_str());
}

// Null for text with a zero byte inside, since a caller would see just the part before it and
// could take "a\0b" for "a".
const char* GeneralName::_getText() const { return dervec::holdsZero(text, textLen) ? nullptr : text; }
char* GeneralName::getRfc822Name() const { return copyText(_getText()); }
// The text getters don't look at choice, so each returns the shared text whichever textual
// alternative was set.
char* GeneralName::getDNSName() const { return copyText(_getText()); }
char* GeneralName::getX400Address() const { return copyText(_getText()); }
char* GeneralName::getUniformResourceIdentifier() const { return copyText(_getText()); }

void GeneralName::setDirectoryName(const Name* n) {
  if (!n) return;
  // Cloned before the old name is deleted, which lets the caller pass the name held here.
  Name* c = n->clone();
  delete directoryName;
  directoryName = c;
  choice = 0xA4;
}
Name* GeneralName::getDirectoryName() const { return directoryName ? directoryName->clone() : nullptr; }

void GeneralName::setEDIPartyName(const EDIPartyName* e) {
  if (!e) return;
  EDIPartyName* c = e->clone();
  delete ediPartyName;
  ediPartyName = c;
  choice = 0xA5;
}
EDIPartyName* GeneralName::getEDIPartyName() const { return ediPartyName ? ediPartyName->clone() : nullptr; }

void GeneralName::setIPAddress(const unsigned char* a, unsigned int len) {
  unsigned char* c = copyBytes(a, len);
  delete[] ipAddress;
  ipAddress = c;
  // Has to match the array, as clone() and getIPAddress() copy this many bytes.
  ipLen = static_cast<int>(len);
  choice = 0x87;
}
unsigned char* GeneralName::getIPAddress() const { return copyBytes(ipAddress, static_cast<unsigned int>(ipLen)); }

unsigned int GeneralName::getWrapLength(Buffer* b) const {
  // Each case must give the size wrapASN1 produces for the same choice, because enclosing elements
  // write their length from it. With choice 0, nothing set yet, both yield nothing.
  switch (choice) {
    case 0x81:
    case 0x82:
    case 0x86:
    case 0xA3:
      if (!text) return b->lenASN1(static_cast<const char*>(nullptr), choice);
      return b->lenASN1(reinterpret_cast<const unsigned char*>(text), textLen, choice);
    case 0x87:
      return b->lenASN1(ipAddress, static_cast<unsigned int>(ipLen), choice);
    case 0x88: {
      unsigned int n = b->lenASN1(registeredID);  // the same length under any one-byte tag
      return n;
    }
    case 0xA0:
      // Measured with the SEQUENCE tag but written under 0xA0; both tags take one byte, so the
      // length is the same.
      return otherName ? otherName->getWrapLength(b) : b->lenASN1Header(0xA0, 0);
    case 0xA4: {
      Name empty;
      // Name is itself a CHOICE, so [4] is explicit: the whole encoded name, its own SEQUENCE
      // header included, goes inside A4. An empty Name stands in for a missing one.
      unsigned int n = (directoryName ? directoryName : &empty)->getWrapLength(b);
      return n + b->lenASN1Header(0xA4, n);
    }
    case 0xA5:
      return ediPartyName ? ediPartyName->getWrapLength(b) : b->lenASN1Header(0xA5, 0);
    default:
      return 0;
  }
}

void GeneralName::wrapASN1(Buffer* b) const {
  switch (choice) {
    case 0x81:
    case 0x82:
    case 0x86:
    case 0xA3:
      // Written whole, by its length: a 0x00 byte inside stays.
      if (text) {
        b->writeASN1(reinterpret_cast<const unsigned char*>(text), textLen, choice);
      } else {
        // The cast selects the text overload; a bare nullptr would fit the one for OID as well.
        b->writeASN1(static_cast<const char*>(nullptr), choice);
      }
      break;
    case 0x87:
      b->writeASN1(ipAddress, static_cast<unsigned int>(ipLen), choice);
      break;
    case 0x88:
      b->writeASN1(registeredID, choice);
      break;
    case 0xA0:
      if (otherName) {
        otherName->wrapASN1(0xA0, b);
      } else {
        b->writeASN1Header(0xA0, 0);
      }
      break;
    case 0xA4: {
      Name empty;
      const Name* n = directoryName ? directoryName : &empty;
      b->writeASN1Header(0xA4, n->getWrapLength(b));
      n->wrapASN1(b);
      break;
    }
    case 0xA5:
      if (ediPartyName) {
        // The tag passed in replaces 0x30, as this alternative is tagged implicitly, unlike the
        // directory name above.
        ediPartyName->wrapASN1(0xA5, b);
      } else {
        b->writeASN1Header(0xA5, 0);
      }
      break;
    default:
      break;
  }
}

unsigned char GeneralName::unwrapASN1(Buffer* b) {
  unsigned char t = 0;
  // The tag is just looked at, as the reader of each alternative consumes it. An unknown tag thus
  // returns 0 with the object unchanged.
  if (!peekTag(b, &t)) return 0;
  switch (t) {
    case 0x81:
    case 0x82:
    case 0x86:
    case 0xA3: {
      char* s = nullptr;
      unsigned int n = 0;
      // Read into locals first, then swapped in. The swap happens on failure too, so the old text
      // is gone either way.
      unsigned char ok = dervec::readTextAndLength(b, t, &s, &n);
      delete[] text;
      text = s;
      textLen = n;
      choice = t;
      return ok;
    }
    case 0x87: {
      unsigned char* a = nullptr;
      unsigned int n = 0;
      unsigned char ok = b->readASN1(&a, &n, t);
      delete[] ipAddress;
      ipAddress = a;
      // No length is kept from a failed read, so later copies take no bytes.
      ipLen = ok ? static_cast<int>(n) : 0;
      choice = t;
      return ok;
    }
    case 0x88:
      // Set before the value is read, so a failed read leaves the new choice with an incomplete
      // value; discard the object after a 0.
      choice = t;
      delete registeredID;
      registeredID = new OID;
      return b->readASN1(registeredID, t);
    case 0xA0:
      choice = t;
      delete otherName;
      otherName = new OtherName;
      return otherName->unwrapASN1(0xA0, b);
    case 0xA4: {
      choice = t;
      delete directoryName;
      directoryName = new Name;
      unsigned int end = 0;
      if (!readHeader(b, 0xA4, &end)) return 0;
      // The name must end exactly where its A4 wrapper ends.
      return directoryName->unwrapASN1(b) && b->getReadPos() == end ? 1 : 0;
    }
    case 0xA5:
      choice = t;
      delete ediPartyName;
      ediPartyName = new EDIPartyName;
      return ediPartyName->unwrapASN1(0xA5, b);
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- GeneralNameList

using GN = List<GeneralName>;

GeneralNameList::GeneralNameList() {}
GeneralNameList::GeneralNameList(const GeneralName* g) { GN::add(items, g); }
GeneralNameList::~GeneralNameList() { GN::clear(items); }
GeneralNameList* GeneralNameList::clone() const {
  // Deep copy: the new list gets its own elements.
  GeneralNameList* l = new GeneralNameList;
  GN::copy(items, l->items);
  return l;
}
void GeneralNameList::addGeneralName(const GeneralName* g) { GN::add(items, g); }
GeneralName* GeneralNameList::getGeneralName(int i) const { return GN::get(items, i); }
GeneralName* GeneralNameList::_getGeneralName(int i) const { return GN::at(items, i); }
unsigned char GeneralNameList::delGeneralName(int i) { return GN::del(items, i); }
unsigned char GeneralNameList::substituteGeneralName(int i, const GeneralName* g) {
  return GN::substitute(items, i, g);
}
unsigned int GeneralNameList::getWrapLength(Buffer* b) const { return GN::length(items, b); }
void GeneralNameList::wrapASN1(Buffer* b) const { GN::write(items, 0x30, b); }
// For fields with an implicit tag, such as the cRLIssuer [2] of a distribution point, where 0xA2
// takes the place of 0x30.
void GeneralNameList::wrapASN1(unsigned char tag, Buffer* b) const { GN::write(items, tag, b); }
unsigned char GeneralNameList::unwrapASN1(Buffer* b) { return GN::read(items, 0x30, b); }
unsigned char GeneralNameList::unwrapASN1(unsigned char tag, Buffer* b) { return GN::read(items, tag, b); }
