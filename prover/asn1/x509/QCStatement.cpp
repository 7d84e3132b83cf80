/*
 * Models the qualified certificate statements of an X.509 certificate: a list of statements, each
 * an object identifier with optional information whose type depends on that identifier.
 * QCStatement::kind turns the identifier into a small number, and the setter, getter, length,
 * writer and reader switch on it, so a new information type has to be added to all of them. The
 * smaller classes hold the information: a monetary limit with its currency, or a semantics
 * identifier with naming authorities. Objects passed to setters are cloned, so the caller keeps
 * its own. Each class computes its length from the same fields that it writes, and the two must
 * agree.
 */
#include "QCStatement.h"

#include "Buffer.h"
#include "GeneralName.h"
#include "OID.h"
#include "X509Codec.h"

using namespace x509codec;

// ---------------------------------------------------------------- ISO4217CurrencyCode

ISO4217CurrencyCode::ISO4217CurrencyCode() : alphabetic(nullptr), numeric(0) {}
ISO4217CurrencyCode::~ISO4217CurrencyCode() { delete[] alphabetic; }

// Works on the members directly, since the setters each reset the other form.
ISO4217CurrencyCode* ISO4217CurrencyCode::clone() const {
  ISO4217CurrencyCode* c = new ISO4217CurrencyCode;
  c->alphabetic = copyText(alphabetic);
  c->numeric = numeric;
  return c;
}

void ISO4217CurrencyCode::setAlphabetic(const char* code) {
  // Null is ignored here and does not clear the code; setNumeric is the way to leave the
  // alphabetic form.
  if (!code) return;
  char* c = copyText(code);
  delete[] alphabetic;
  alphabetic = c;
  // A non-null alphabetic text is what marks the alphabetic form, so the number is reset to keep a
  // single form set.
  numeric = 0;
}
char* ISO4217CurrencyCode::getAlphabetic() const { return copyText(alphabetic); }
void ISO4217CurrencyCode::setNumeric(int code) {
  // The text must go, because the length and the writer prefer it over the number whenever it is
  // present.
  delete[] alphabetic;
  alphabetic = nullptr;
  numeric = code;
}

unsigned int ISO4217CurrencyCode::getWrapLength(Buffer* b) const {
  // 0x13 is the PrintableString tag; the numeric form is a plain INTEGER. The euro as "EUR" takes
  // 5 bytes (13 03 45 55 52), while its number 978 takes 4 (02 02 03 D2).
  return alphabetic ? b->lenASN1(alphabetic, static_cast<unsigned char>(0x13)) : b->lenASN1(numeric);
}

void ISO4217CurrencyCode::wrapASN1(Buffer* b) const {
  if (alphabetic) {
    b->writeASN1(alphabetic, static_cast<unsigned char>(0x13));
  } else {
    b->writeASN1(numeric);
  }
}

unsigned char ISO4217CurrencyCode::unwrapASN1(Buffer* b) {
  unsigned char t = 0;
  // The tag is only looked at, not consumed, because the reader chosen below parses the element
  // from its tag on. If there is no tag to peek at, the old code is kept.
  if (!peekTag(b, &t)) return 0;
  delete[] alphabetic;
  alphabetic = nullptr;
  if (t == 0x13) return dervec::readWholeText(b, 0x13, &alphabetic);
  // Any tag other than PrintableString goes to the INTEGER reader, whose result decides whether
  // the input is accepted.
  return b->readASN1(&numeric);
}

// ---------------------------------------------------------------- MonetaryValue

MonetaryValue::MonetaryValue() : currency(nullptr), amount(0), exponent(0) {}
MonetaryValue::~MonetaryValue() { delete currency; }

MonetaryValue* MonetaryValue::clone() const {
  MonetaryValue* m = new MonetaryValue;
  m->currency = currency ? currency->clone() : nullptr;
  m->amount = amount;
  m->exponent = exponent;
  return m;
}

void MonetaryValue::setCurrency(const ISO4217CurrencyCode* c) {
  // Null leaves the present currency in place, so a currency once set can be replaced but not
  // removed.
  if (!c) return;
  ISO4217CurrencyCode* copy = c->clone();
  delete currency;
  currency = copy;
}
ISO4217CurrencyCode* MonetaryValue::getCurrency() const { return currency ? currency->clone() : nullptr; }

unsigned int MonetaryValue::contentLength(Buffer* b) const {
  // The currency is mandatory and is dereferenced unchecked, so setCurrency or a successful
  // decoding must come before any encoding. The value meant is amount times ten to the power of
  // exponent: amount 5 with exponent 3 stands for 5000 units.
  return currency->getWrapLength(b) + b->lenASN1(amount) + b->lenASN1(exponent);
}

unsigned int MonetaryValue::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void MonetaryValue::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  currency->wrapASN1(b);
  b->writeASN1(amount);
  b->writeASN1(exponent);
}

unsigned char MonetaryValue::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  // On return, end is the read position just past the content, which the last check compares with
  // the position reached.
  if (!readHeader(b, 0x30, &end)) return 0;
  delete currency;
  currency = new ISO4217CurrencyCode;
  if (!currency->unwrapASN1(b) || !b->readASN1(&amount) || !b->readASN1(&exponent)) return 0;
  // The three fields must fill the SEQUENCE exactly; bytes left over or a field running past the
  // end make the decoding fail.
  return b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- NameRegistrationAuthorities

using Authorities = List<GeneralName>;

NameRegistrationAuthorities::NameRegistrationAuthorities() {}
NameRegistrationAuthorities::NameRegistrationAuthorities(const GeneralName* g) { Authorities::add(items, g); }
// The list helper works on a plain Vector member from outside, so the elements have to be released
// explicitly here.
NameRegistrationAuthorities::~NameRegistrationAuthorities() { Authorities::clear(items); }
NameRegistrationAuthorities* NameRegistrationAuthorities::clone() const {
  NameRegistrationAuthorities* n = new NameRegistrationAuthorities;
  Authorities::copy(items, n->items);
  return n;
}
void NameRegistrationAuthorities::addGeneralName(const GeneralName* g) { Authorities::add(items, g); }
GeneralName* NameRegistrationAuthorities::getGeneralName(int i) const { return Authorities::get(items, i); }
unsigned int NameRegistrationAuthorities::getWrapLength(Buffer* b) const { return Authorities::length(items, b); }
// 0x30 is the SEQUENCE tag, and unwrapASN1 expects the same one.
void NameRegistrationAuthorities::wrapASN1(Buffer* b) const { Authorities::write(items, 0x30, b); }
unsigned char NameRegistrationAuthorities::unwrapASN1(Buffer* b) { return Authorities::read(items, 0x30, b); }

// ---------------------------------------------------------------- SemanticsInformation

SemanticsInformation::SemanticsInformation() : semanticsId(nullptr), authorities(nullptr) {}

SemanticsInformation::~SemanticsInformation() {
  delete semanticsId;
  delete authorities;
}

SemanticsInformation* SemanticsInformation::clone() const {
  SemanticsInformation* s = new SemanticsInformation;
  s->semanticsId = semanticsId ? semanticsId->clone() : nullptr;
  s->authorities = authorities ? authorities->clone() : nullptr;
  return s;
}

void SemanticsInformation::setSemanticsIdentifier(const char* oid) {
  delete semanticsId;
  semanticsId = oid ? new OID(oid) : nullptr;
}
char* SemanticsInformation::getSemanticsIdentifier() const { return semanticsId ? semanticsId->getValue() : nullptr; }
void SemanticsInformation::setNameRegistrationAuthorities(const NameRegistrationAuthorities* n) {
  // Cloned before the old value is deleted, so passing the object already held here would still
  // work. Null clears the authorities.
  NameRegistrationAuthorities* c = n ? n->clone() : nullptr;
  delete authorities;
  authorities = c;
}
NameRegistrationAuthorities* SemanticsInformation::getNameRegistrationAuthorities() const {
  return authorities ? authorities->clone() : nullptr;
}

// Length, writer and reader go through a matching trio of helpers and must be given the two fields
// in the same order: identifier first, then authorities.
unsigned int SemanticsInformation::contentLength(Buffer* b) const { return idAndValueLength(b, semanticsId, authorities); }

unsigned int SemanticsInformation::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void SemanticsInformation::wrapASN1(Buffer* b) const { writeIdAndValue(b, semanticsId, authorities); }

unsigned char SemanticsInformation::unwrapASN1(Buffer* b) { return readIdAndValue(b, semanticsId, authorities); }

// ---------------------------------------------------------------- QCStatement

const char* const QCStatement::SEMANTICS_V1 = "1.3.6.1.5.5.7.11.1";
const char* const QCStatement::COMPLIANCE = "0.4.0.1862.1.1";
const char* const QCStatement::LIMIT_VALUE = "0.4.0.1862.1.2";
const char* const QCStatement::RETENTION = "0.4.0.1862.1.3";
const char* const QCStatement::SSCD = "0.4.0.1862.1.4";

QCStatement::QCStatement() : statementId(nullptr), semantics(nullptr), limit(nullptr), retention(nullptr) {}

QCStatement::~QCStatement() {
  clearInfo();
  delete statementId;
}

// Also resets the pointers, because the object lives on after most calls and a stale pointer would
// be deleted a second time.
void QCStatement::clearInfo() {
  delete semantics;
  semantics = nullptr;
  delete limit;
  limit = nullptr;
  delete retention;
  retention = nullptr;
}

// Returns 1 for semantics information, 2 for a limit value, 3 for a retention period, and 0 when
// no information can be held. COMPLIANCE and SSCD fall under 0 together with unknown identifiers
// and a missing one.
int QCStatement::kind() const {
  if (!statementId) return 0;
  if (statementId->isEqual(SEMANTICS_V1)) return 1;
  if (statementId->isEqual(LIMIT_VALUE)) return 2;
  if (statementId->isEqual(RETENTION)) return 3;
  return 0;
}

QCStatement* QCStatement::clone() const {
  QCStatement* s = new QCStatement;
  s->statementId = statementId ? statementId->clone() : nullptr;
  s->semantics = semantics ? semantics->clone() : nullptr;
  s->limit = limit ? limit->clone() : nullptr;
  // The retention period is kept behind a pointer so that null can mean absent, which a plain int
  // of 0 could not express.
  s->retention = retention ? new int(*retention) : nullptr;
  return s;
}

// Information already held is not cleared here. It is neither returned nor written while the new
// identifier selects another kind, so set the identifier first and the information after it.
void QCStatement::setStatementId(const char* oid) {
  delete statementId;
  statementId = oid ? new OID(oid) : nullptr;
}
char* QCStatement::getStatementId() const { return statementId ? statementId->getValue() : nullptr; }
unsigned char QCStatement::isEqual(const char* oid) const {
  return statementId && oid && statementId->isEqual(oid) ? 1 : 0;
}
unsigned char QCStatement::isEqual(const OID* oid) const {
  return statementId && oid && statementId->isEqual(oid) ? 1 : 0;
}
// Compares the identifiers only: two limit statements with different amounts count as equal. A
// missing identifier on either side gives 0.
unsigned char QCStatement::isEqual(const QCStatement* o) const { return o ? isEqual(o->statementId) : 0; }

// The pointer is untyped, so it must point to what the present identifier calls for:
// SemanticsInformation for kind 1, MonetaryValue for 2, int for 3. Another type would be misread
// with no error. For kind 0 the old information is dropped and the new is ignored.
void QCStatement::setStatementInfo(const void* info) {
  clearInfo();
  if (!info) return;
  switch (kind()) {
    case 1:
      semantics = static_cast<const SemanticsInformation*>(info)->clone();
      break;
    case 2:
      limit = static_cast<const MonetaryValue*>(info)->clone();
      break;
    case 3:
      retention = new int(*static_cast<const int*>(info));
      break;
    default:
      break;
  }
}

// Returns a new object of the type that kind selects. The caller has to cast it back to that type
// before deleting it, since deleting through a void pointer runs no destructor.
void* QCStatement::getStatementInfo() const {
  switch (kind()) {
    case 1:
      return semantics ? semantics->clone() : nullptr;
    case 2:
      return limit ? limit->clone() : nullptr;
    case 3:
      return retention ? new int(*retention) : nullptr;
    default:
      return nullptr;
  }
}

// Information that is absent adds nothing, so the statement then consists of its identifier alone.
// For RETENTION with 10, the identifier takes 8 bytes and the INTEGER 3 (02 01 0A), giving 11 here
// and 13 with the SEQUENCE header.
unsigned int QCStatement::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1(statementId);
  switch (kind()) {
    case 1:
      if (semantics) n += semantics->getWrapLength(b);
      break;
    case 2:
      if (limit) n += limit->getWrapLength(b);
      break;
    case 3:
      if (retention) n += b->lenASN1(*retention);
      break;
    default:
      break;
  }
  return n;
}

unsigned int QCStatement::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void QCStatement::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(statementId);
  // The cases and null checks mirror contentLength; a field written here but not counted there
  // would corrupt the enclosing SEQUENCE.
  switch (kind()) {
    case 1:
      if (semantics) semantics->wrapASN1(b);
      break;
    case 2:
      if (limit) limit->wrapASN1(b);
      break;
    case 3:
      if (retention) b->writeASN1(*retention);
      break;
    default:
      break;
  }
}

unsigned char QCStatement::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  // Old information is dropped only after the header was accepted, so input with another tag
  // leaves the statement unchanged. It has to go before the new identifier is read, as the switch
  // below fills just one of the three pointers.
  clearInfo();
  delete statementId;
  statementId = new OID;
  if (!b->readASN1(statementId)) return 0;
  // No bytes after the identifier means that the optional information is absent, which is accepted
  // for every kind. A position beyond the end means the identifier overran the SEQUENCE, and that
  // fails.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  unsigned char ok = 0;
  switch (kind()) {
    case 1:
      semantics = new SemanticsInformation;
      ok = semantics->unwrapASN1(b);
      break;
    case 2:
      limit = new MonetaryValue;
      ok = limit->unwrapASN1(b);
      break;
    case 3:
      retention = new int(0);
      // The information is stored before it is read, so a failed read still leaves it in the
      // member, where clearInfo or the destructor frees it.
      ok = b->readASN1(retention);
      break;
    default:
      // Compliance and SSCD carry no info; an info of a statement the library
      // does not know cannot be read.
      return 0;
  }
  // Reading well is not enough: the information must also end exactly where the SEQUENCE does, so
  // trailing elements are refused.
  return ok && b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- QCStatements

using Statements = List<QCStatement>;

QCStatements::QCStatements() {}
QCStatements::QCStatements(const QCStatement* s) { Statements::add(items, s); }
QCStatements::~QCStatements() { Statements::clear(items); }
QCStatements* QCStatements::clone() const {
  QCStatements* l = new QCStatements;
  Statements::copy(items, l->items);
  return l;
}
void QCStatements::addQCStatement(const QCStatement* s) { Statements::add(items, s); }
QCStatement* QCStatements::getQCStatement(int i) const { return Statements::get(items, i); }
QCStatement* QCStatements::_getQCStatement(int i) const { return Statements::at(items, i); }
unsigned char QCStatements::delQCStatement(int i) { return Statements::del(items, i); }
unsigned char QCStatements::isEqual(int i, const char* oid) const {
  QCStatement* s = Statements::at(items, i);
  // An index for which the list yields no element compares as 0, the same answer as a different
  // identifier. The two overloads below behave alike.
  return s ? s->isEqual(oid) : 0;
}
unsigned char QCStatements::isEqual(int i, const OID* oid) const {
  QCStatement* s = Statements::at(items, i);
  return s ? s->isEqual(oid) : 0;
}
unsigned char QCStatements::isEqual(int i, const QCStatement* o) const {
  QCStatement* s = Statements::at(items, i);
  return s ? s->isEqual(o) : 0;
}
unsigned int QCStatements::getWrapLength(Buffer* b) const { return Statements::length(items, b); }
void QCStatements::wrapASN1(Buffer* b) const { Statements::write(items, 0x30, b); }
unsigned char QCStatements::unwrapASN1(Buffer* b) { return Statements::read(items, 0x30, b); }
