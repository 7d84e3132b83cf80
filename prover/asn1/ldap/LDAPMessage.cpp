/*
 * Encodes and decodes the LDAP message envelope in BER: a message number, one protocol operation
 * and optional controls, along with the result fields that responses share. Encoding takes two
 * passes, because a header holds the length of its content: the length methods add up the parts,
 * then the wrap methods write the same parts in the same order. Decoding opens an element, reads
 * its fields up to the element's end and returns 0 at the first failure. Objects own their parts;
 * setters and getters exchange copies, so callers delete what a getter or clone returns.
 */
#include "LDAPMessage.h"

#include <climits>

#include "Buffer.h"
#include "LDAPCodec.h"
#include "LDAPOperations.h"

using namespace ldapber;

// ---- LDAPOperation ----

LDAPOperation::LDAPOperation() : type(0xFF) {}
LDAPOperation::~LDAPOperation() {}
// The base has nothing to copy and returns null. A derived operation must override this to be
// stored in an LDAPMessage, whose setter and getter both go through clone.
LDAPOperation* LDAPOperation::clone() const { return nullptr; }
unsigned int LDAPOperation::getWrapLength(Buffer*) const { return 0; }
void LDAPOperation::wrapASN1(Buffer*) const {}
// Reports success without consuming any bytes.
unsigned char LDAPOperation::unwrapASN1(Buffer*) { return 1; }

// Returns the first non-zero byte ahead without moving the read position, so the chosen operation
// still decodes from its own header. For the bytes 00 00 61 it returns 0x61, with the position
// still on the first 00.
unsigned char LDAPOperation::peekType(Buffer* b) {
  unsigned int k = 0;
  unsigned int pos = b->getReadPos();
  unsigned int max = b->getMaxSize();
  while (pos + k < max && b->peekByte(k) == 0) ++k;
  return b->peekByte(k);
}

// ---- Control ----

Control::Control() : controlType(nullptr), criticality(0), value(nullptr), valueLen(0) {}
Control::~Control() {
  delete[] controlType;
  delete[] value;
}

Control* Control::clone() const {
  Control* c = new Control();
  c->controlType = dupText(controlType);
  c->criticality = criticality;
  c->value = dupBytes(value, valueLen);
  // Keeps the length at 0 whenever there is no value, so the pair stays consistent in the copy.
  c->valueLen = value ? valueLen : 0;
  return c;
}

char* Control::getControlType() const { return dupText(controlType); }
void Control::setControlType(const char* oid) { setText(controlType, oid); }
unsigned char* Control::getControlValue() const { return dupBytes(value, valueLen); }
void Control::setControlValue(const char* text) { setBytes(value, valueLen, text); }
void Control::setControlValue(const unsigned char* v, unsigned int len) { setBytes(value, valueLen, v, len); }

unsigned int Control::getWrapLength(Buffer* b) const {
  unsigned int n = b->lenASN1(controlType);
  // Criticality is DEFAULT FALSE in the protocol, so it takes up bytes only when set. This test
  // and the one for the value must match those in wrapASN1, or enclosing headers would announce
  // the wrong length.
  if (criticality) n += b->lenBoolean();
  if (value) n += b->lenASN1(value, valueLen);
  return b->lenASN1Sequence(n);
}

void Control::wrapASN1(Buffer* b) const {
  unsigned int n = b->lenASN1(controlType);
  if (criticality) n += b->lenBoolean();
  if (value) n += b->lenASN1(value, valueLen);
  b->writeASN1Sequence(n);
  b->writeASN1(controlType);
  if (criticality) b->writeBoolean(criticality);
  if (value) b->writeASN1(value, valueLen);
}

unsigned char Control::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  delete[] controlType;
  if (!readText(b, end, &controlType)) return 0;
  criticality = 0;
  // An absent BOOLEAN leaves the default of 0 set just above; only one that is present and
  // unreadable is an error.
  if (nextTag(b, end) == 0x01 && !readBool(b, end, &criticality)) return 0;
  // Anything left before the end is taken as the control value.
  if (b->getReadPos() < end) {
    delete[] value;
    if (!readBytes(b, end, &value, &valueLen)) return 0;
  }
  return closeElement(b, end);
}

// ---- Controls ----

Controls::Controls() {}
Controls::Controls(const Control* c) { addControl(c); }
Controls::~Controls() { clearAll<Control>(items); }

Controls* Controls::clone() const {
  Controls* c = new Controls();
  for (int i = 0; i < items.getCount(); ++i) c->addControl(at<Control>(items, i));
  return c;
}

// Null is ignored, so the constructor taking a Control accepts null and yields an empty list.
void Controls::addControl(const Control* c) {
  if (c) add(items, c->clone());
}

Control* Controls::getControl(int i) const {
  Control* c = at<Control>(items, i);
  return c ? c->clone() : nullptr;
}

unsigned int Controls::getWrapLength(Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i) n += at<Control>(items, i)->getWrapLength(b);
  return b->lenASN1Sequence(n);
}

void Controls::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

// The tag is a parameter because the list is a plain SEQUENCE on its own but carries tag 0xA0
// inside a message. Both tags are one byte, so getWrapLength holds for either.
void Controls::wrapASN1(unsigned char tag, Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i) n += at<Control>(items, i)->getWrapLength(b);
  b->writeASN1Header(tag, n);
  for (int i = 0; i < items.getCount(); ++i) at<Control>(items, i)->wrapASN1(b);
}

unsigned char Controls::readElements(Buffer* b, unsigned int end) {
  while (b->getReadPos() < end) {
    unsigned int before = b->getReadPos();
    Control* c = new Control();
    // The control finds its own bound from the buffer, not from this list's end, so an overrun is
    // checked afterwards. Requiring progress keeps the loop from running forever on an element
    // that consumes nothing.
    if (!c->unwrapASN1(b) || b->getReadPos() <= before || b->getReadPos() > end) {
      delete c;
      return 0;
    }
    add(items, c);
  }
  return 1;
}

unsigned char Controls::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  return readElements(b, end);
}

// The tag argument is ignored and 0 goes to openElement in its place. The caller does the
// comparing beforehand, as LDAPMessage does for 0xA0.
unsigned char Controls::unwrapASN1(unsigned char, Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0, contentEnd(b), &end)) return 0;
  return readElements(b, end);
}

// ---- Referral ----

Referral::Referral() {}
Referral::Referral(const char* url) { addLDAPUrl(url); }
Referral::~Referral() { clearTexts(items); }

Referral* Referral::clone() const {
  Referral* r = new Referral();
  for (int i = 0; i < items.getCount(); ++i) add(r->items, dupText(at<char>(items, i)));
  return r;
}

void Referral::addLDAPUrl(const char* url) {
  if (url) add(items, dupText(url));
}

char* Referral::getLDAPUrl(int i) const { return dupText(at<char>(items, i)); }

unsigned int Referral::getWrapLength(Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i) n += b->lenASN1(at<char>(items, i));
  return b->lenASN1Sequence(n);
}

void Referral::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

void Referral::wrapASN1(unsigned char tag, Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; i < items.getCount(); ++i) n += b->lenASN1(at<char>(items, i));
  b->writeASN1Header(tag, n);
  for (int i = 0; i < items.getCount(); ++i) b->writeASN1(at<char>(items, i));
}

unsigned char Referral::readElements(Buffer* b, unsigned int end) {
  while (b->getReadPos() < end) {
    unsigned int before = b->getReadPos();
    char* url = nullptr;
    // Here readText is given the list's end, so only progress needs checking. On success the list
    // takes over the new text.
    if (!readText(b, end, &url) || b->getReadPos() <= before) {
      delete[] url;
      return 0;
    }
    if (url) add(items, url);  // a NULL in the list carries no URL
  }
  return 1;
}

unsigned char Referral::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  return readElements(b, end);
}

unsigned char Referral::unwrapASN1(unsigned char, Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0, contentEnd(b), &end)) return 0;
  return readElements(b, end);
}

// ---- LDAPResult ----

LDAPResult::LDAPResult() : LDAPResult(0xFF) {}

// Both texts start empty rather than null because they are mandatory in the encoding; the setters
// turn null into empty text for the same reason.
LDAPResult::LDAPResult(unsigned char tag)
    : LDAPOperation(tag), resultCode(0), matchedDN(dupText("")), errorMessage(dupText("")), referral(nullptr) {}

// Copies deeply, so the two results never share texts or a referral that both destructors would
// delete.
LDAPResult::LDAPResult(const LDAPResult& o)
    : LDAPOperation(o),
      resultCode(o.resultCode),
      matchedDN(dupText(o.matchedDN)),
      errorMessage(dupText(o.errorMessage)),
      referral(o.referral ? o.referral->clone() : nullptr) {}

LDAPResult::~LDAPResult() {
  delete[] matchedDN;
  delete[] errorMessage;
  delete referral;
}

LDAPOperation* LDAPResult::clone() const { return nullptr; }

char* LDAPResult::getMatchedDN() const { return dupText(matchedDN); }
void LDAPResult::setMatchedDN(const char* dn) { setText(matchedDN, dn ? dn : ""); }
char* LDAPResult::getErrorMessage() const { return dupText(errorMessage); }
void LDAPResult::setErrorMessage(const char* msg) { setText(errorMessage, msg ? msg : ""); }
Referral* LDAPResult::getReferral() const { return referral ? referral->clone() : nullptr; }
void LDAPResult::setReferral(const Referral* r) {
  // Copying before deleting keeps this correct even when r is the referral already held.
  Referral* c = r ? r->clone() : nullptr;
  delete referral;
  referral = c;
}

// Must count exactly what writeContent writes. Success with empty texts takes 3 + 2 + 2 = 7 bytes:
// the ENUMERATED 0A 01 00 and two empty strings.
unsigned int LDAPResult::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1Enum(resultCode) + b->lenASN1(matchedDN) + b->lenASN1(errorMessage);
  if (referral) n += referral->getWrapLength(b);
  return n;
}

void LDAPResult::writeContent(Buffer* b) const {
  b->writeASN1Enum(resultCode);
  b->writeASN1(matchedDN);
  b->writeASN1(errorMessage);
  if (referral) referral->wrapASN1(0xA3, b);
}

unsigned int LDAPResult::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void LDAPResult::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

void LDAPResult::wrapASN1(unsigned char tag, Buffer* b) const { wrapASN1(tag, 0, b); }

// The header's length includes extraLength bytes that are not written here; the caller must append
// exactly that many next. With 7 bytes of result content and extraLength 5, the header says 12 and
// 7 follow.
void LDAPResult::wrapASN1(unsigned char tag, int extraLength, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b) + static_cast<unsigned int>(extraLength));
  writeContent(b);
}

unsigned char LDAPResult::readContent(Buffer* b, unsigned int end) {
  if (!readEnum(b, end, &resultCode)) return 0;
  delete[] matchedDN;
  if (!readText(b, end, &matchedDN)) return 0;
  delete[] errorMessage;
  if (!readText(b, end, &errorMessage)) return 0;
  unsigned char t = nextTag(b, end);
  // Accepts context tag 3 in both its constructed form (0xA3) and its primitive form (0x83);
  // writing uses 0xA3.
  if (t == 0xA3 || t == 0x83) {
    delete referral;
    referral = new Referral();
    if (!referral->unwrapASN1(t, b)) return 0;
  }
  // The position may still be short of the end, which leaves room for fields that follow the
  // common ones. Passing the end is a failure.
  return b->getReadPos() <= end;
}

// Leaves the element open and hands back its end, so a caller can read further fields before
// calling closeElement. The unwrapASN1 below has none and closes at once.
unsigned char LDAPResult::readResult(unsigned char tag, Buffer* b, unsigned int* end) {
  if (!openElement(b, tag, contentEnd(b), end)) return 0;
  return readContent(b, *end);
}

unsigned char LDAPResult::unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }

unsigned char LDAPResult::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned int end;
  if (!readResult(tag, b, &end)) return 0;
  return closeElement(b, end);
}

// ---- LDAPMessage ----

LDAPMessage::LDAPMessage() : messageId(0), protocolOp(nullptr), controls(nullptr) {}

LDAPMessage::~LDAPMessage() {
  delete protocolOp;
  delete controls;
}

LDAPMessage* LDAPMessage::clone() const {
  LDAPMessage* m = new LDAPMessage();
  m->messageId = messageId;
  m->protocolOp = protocolOp ? protocolOp->clone() : nullptr;
  m->controls = controls ? controls->clone() : nullptr;
  return m;
}

LDAPOperation* LDAPMessage::getProtocolOp() const { return protocolOp ? protocolOp->clone() : nullptr; }

// An operation whose clone returns null, such as a plain LDAPResult, leaves the message with no
// operation.
void LDAPMessage::setProtocolOp(const LDAPOperation* op) {
  LDAPOperation* c = op ? op->clone() : nullptr;
  delete protocolOp;
  protocolOp = c;
}

Controls* LDAPMessage::getControls() const { return controls ? controls->clone() : nullptr; }

void LDAPMessage::setControls(const Controls* c) {
  Controls* n = c ? c->clone() : nullptr;
  delete controls;
  controls = n;
}

// An operation must be set before measuring or writing, since protocolOp is used without a null
// test.
unsigned int LDAPMessage::getWrapLength(Buffer* b) const {
  unsigned int n = b->lenASN1(messageId) + protocolOp->getWrapLength(b);
  if (controls) n += controls->getWrapLength(b);
  return b->lenASN1Sequence(n);
}

void LDAPMessage::wrapASN1(Buffer* b) const {
  unsigned int n = b->lenASN1(messageId) + protocolOp->getWrapLength(b);
  if (controls) n += controls->getWrapLength(b);
  b->writeASN1Sequence(n);
  b->writeASN1(messageId);
  protocolOp->wrapASN1(b);
  if (controls) controls->wrapASN1(0xA0, b);
}

// Maps an application tag to a new, empty operation that the caller owns, or null for an unlisted
// tag. Constructed operations are 0x60 plus their number, so 19 gives 0x73; primitive ones are
// 0x40 plus it, so 10 gives 0x4A.
LDAPOperation* LDAPMessage::createOperation(unsigned char tag) {
  switch (tag) {
    case 0x60: return new BindRequest();
    case 0x61: return new BindResponse();
    case 0x42: return new UnbindRequest();
    case 0x63: return new SearchRequest();
    case 0x64: return new SearchResultEntry();
    case 0x65: return new SearchResultDone();
    case 0x66: return new ModifyRequest();
    case 0x67: return new ModifyResponse();
    case 0x68: return new AddRequest();
    case 0x69: return new AddResponse();
    case 0x4A: return new DelRequest();
    case 0x6B: return new DelResponse();
    case 0x6C: return new ModifyDNRequest();
    case 0x6D: return new ModifyDNResponse();
    case 0x6E: return new CompareRequest();
    case 0x6F: return new CompareResponse();
    case 0x50: return new AbandonRequest();
    case 0x73: return new SearchResultReference();
    case 0x77: return new ExtendedRequest();
    case 0x78: return new ExtendedResponse();
    default: return nullptr;
  }
}

unsigned char LDAPMessage::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, 0x30, contentEnd(b), &end)) return 0;
  if (!readInt(b, end, &messageId)) return 0;
  LDAPOperation* op = createOperation(LDAPOperation::peekType(b));
  if (!op) return 0;
  unsigned char ok = op->unwrapASN1(b);
  // The operation is decoded apart and replaces the old one only after it succeeds and stays
  // inside the message. The message number has already been overwritten by then, even when this
  // fails.
  if (!ok || b->getReadPos() > end) {
    delete op;
    return 0;
  }
  delete protocolOp;
  protocolOp = op;
  // Controls may follow any operation (RFC 4511 section 4.1.11).
  if (nextTag(b, end) == 0xA0) {
    delete controls;
    controls = new Controls();
    if (!controls->unwrapASN1(0xA0, b)) return 0;
  }
  return closeElement(b, end);
}

// Gives the content length of the next element and restores the read position. The result is 0
// both for an unreadable header and for empty content.
unsigned int LDAPMessage::peekLen(Buffer* b) {
  unsigned int pos = b->getReadPos();
  unsigned char tag = 0;
  unsigned int len = 0;
  if (!b->readASN1Header(&tag, &len)) len = 0;
  b->setReadPos(pos);
  return len;
}

int LDAPMessage::remainingBytes(Buffer* b, unsigned int) {
  unsigned int pos = b->getReadPos();
  unsigned char tag = 0;
  unsigned int len = 0;
  unsigned char ok = b->readASN1Header(&tag, &len);
  unsigned int header = b->getReadPos() - pos;
  b->setReadPos(pos);
  if (!ok) return INT_MIN;
  // Header size plus content length minus 10, so it can be negative: 30 0C gives 2 + 12 - 10 = 4,
  // and 30 05 gives -3. The 64-bit sum keeps a huge length from wrapping before it is capped at
  // INT_MAX. INT_MIN is out of reach here and so marks just an unreadable header.
  long long total = static_cast<long long>(header) + len - 10;
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}
