/*
 * Encodes and decodes the bodies of the LDAP protocol operations as BER, one class per operation,
 * plus the credential types a bind carries. Writing adds up the sizes of the fields first, then
 * writes a header with that sum and the same fields in the same order, so the size code and the
 * write code must change together. Reading opens the element by its tag, reads the fields up to
 * its end and closes it. Responses leave the common fields to LDAPResult and append their own. A
 * decode replaces fields as it goes, so a failed one can leave the object partly filled.
 */
#include "LDAPOperations.h"

#include "Buffer.h"
#include "LDAPCodec.h"

using namespace ldapber;

// ---- SaslCredentials ----

SaslCredentials::SaslCredentials() : mechanism(nullptr), credentials(nullptr), credentialsLen(0) {}
SaslCredentials::~SaslCredentials() {
  delete[] mechanism;
  delete[] credentials;
}

// The setters store copies, so the clone and the original share no memory and can be deleted in
// either order.
SaslCredentials* SaslCredentials::clone() const {
  SaslCredentials* c = new SaslCredentials();
  c->setMechanism(mechanism);
  c->setCredentials(credentials, credentialsLen);
  return c;
}

char* SaslCredentials::getMechanism() const { return dupText(mechanism); }
void SaslCredentials::setMechanism(const char* m) { setText(mechanism, m); }
unsigned char* SaslCredentials::getCredentials() const { return dupBytes(credentials, credentialsLen); }
void SaslCredentials::setCredentials(const char* t) { setBytes(credentials, credentialsLen, t); }
void SaslCredentials::setCredentials(const unsigned char* c, unsigned int n) {
  setBytes(credentials, credentialsLen, c, n);
}

// The pointer, not the length, decides whether credentials are counted, and wrapASN1 uses the same
// test. Mechanism "PLAIN" takes 7 bytes and 5 bytes of credentials take 7, so the content is 14
// and the whole element 16; without credentials these are 7 and 9.
unsigned int SaslCredentials::contentLength(Buffer* b) const {
  return b->lenASN1(mechanism) + (credentials ? b->lenASN1(credentials, credentialsLen) : 0);
}

unsigned int SaslCredentials::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }
void SaslCredentials::wrapASN1(Buffer* b) const { wrapASN1(0x30, b); }

// The same content can stand alone under 0x30 or inside a bind under the SASL choice tag. Both
// tags are one byte, which is why getWrapLength needs no tag argument.
void SaslCredentials::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  b->writeASN1(mechanism);
  if (credentials) b->writeASN1(credentials, credentialsLen);
}

unsigned char SaslCredentials::unwrapASN1(Buffer* b) { return unwrapASN1(0x30, b); }

unsigned char SaslCredentials::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned int end;
  // Nothing has been freed yet at this point, so a header that is refused leaves the old mechanism
  // and credentials as they were.
  if (!openElement(b, tag, contentEnd(b), &end)) return 0;
  // The old text is freed here because readText only fills in the pointer. It has to store a new
  // value or null even when it fails, since the destructor frees whatever the pointer holds; the
  // other decoders in this code rely on the same rule.
  delete[] mechanism;
  if (!readText(b, end, &mechanism)) return 0;
  // Credentials are optional: bytes left before the element's end mean that they are present.
  if (b->getReadPos() < end) {
    delete[] credentials;
    if (!readBytes(b, end, &credentials, &credentialsLen)) return 0;
  }
  return closeElement(b, end);
}

// ---- AuthChoice ----

AuthChoice::AuthChoice() : choice(0xFF), value(nullptr), valueLen(0), sasl(nullptr) {}
AuthChoice::~AuthChoice() {
  delete[] value;
  delete sasl;
}

AuthChoice* AuthChoice::clone() const {
  AuthChoice* c = new AuthChoice();
  c->choice = choice;
  c->value = dupBytes(value, valueLen);
  // Keeps the rule that a null value goes with length 0.
  c->valueLen = value ? valueLen : 0;
  c->sasl = sasl ? sasl->clone() : nullptr;
  return c;
}

void AuthChoice::setValue(unsigned char ch, const char* text) {
  choice = ch;
  setBytes(value, valueLen, text);
}

void AuthChoice::setValue(unsigned char ch, const unsigned char* v, unsigned int n) {
  choice = ch;
  setBytes(value, valueLen, v, n);
}

unsigned char* AuthChoice::getValue() const { return dupBytes(value, valueLen); }

void AuthChoice::setSasl(const SaslCredentials* s) {
  // The copy is made before the old object is deleted, so an argument that is the stored object
  // itself can still be read.
  SaslCredentials* c = s ? s->clone() : nullptr;
  // The choice becomes SASL even for a null argument; the result is then an empty SASL element,
  // not a missing one.
  choice = SASL;
  setBytes(value, valueLen, static_cast<const unsigned char*>(nullptr), 0);
  delete sasl;
  sasl = c;
}

SaslCredentials* AuthChoice::getSasl() const { return sasl ? sasl->clone() : nullptr; }

unsigned int AuthChoice::getWrapLength(Buffer* b) const {
  // With no credentials object the element is just a tag byte and a zero length byte, hence 2;
  // wrapASN1 writes exactly that header.
  if (choice == SASL) return sasl ? sasl->getWrapLength(b) : 2;
  return b->lenASN1(value, valueLen, choice);
}

void AuthChoice::wrapASN1(Buffer* b) const {
  if (choice == SASL) {
    if (sasl)
      sasl->wrapASN1(SASL, b);
    else
      b->writeASN1Header(SASL, 0);
    return;
  }
  b->writeASN1(value, valueLen, choice);
}

// The tag is looked at first, without being consumed, because it decides how the element is read.
// SASL goes to a nested decoder that reads the header again; any other non-zero tag is read as
// plain bytes and kept in choice, so it is written back under the same tag. The limit is the
// buffer's content end, as this method is not told where the enclosing request stops.
unsigned char AuthChoice::unwrapASN1(Buffer* b) {
  unsigned int limit = contentEnd(b);
  unsigned char t = nextTag(b, limit);
  if (!t) return 0;
  choice = t;
  if (t == SASL) {
    delete sasl;
    sasl = new SaslCredentials();
    return sasl->unwrapASN1(SASL, b);
  }
  delete[] value;
  return readBytes(b, limit, &value, &valueLen, t);
}

// ---- BindRequest ----

BindRequest::BindRequest() : LDAPOperation(0x60), version(2), name(dupText("")), authentication(nullptr) {}

BindRequest::BindRequest(const BindRequest& o)
    : LDAPOperation(o),
      version(o.version),
      name(dupText(o.name)),
      authentication(o.authentication ? o.authentication->clone() : nullptr) {}

BindRequest::~BindRequest() {
  delete[] name;
  delete authentication;
}

BindRequest* BindRequest::clone() const { return new BindRequest(*this); }

char* BindRequest::getName() const { return dupText(name); }
// Null becomes the empty text, so that the name field is still written, as a zero-length string.
void BindRequest::setName(const char* dn) { setText(name, dn ? dn : ""); }

// Every authentication setter and the decoder start from a fresh AuthChoice, so nothing of an
// earlier choice, such as SASL credentials before a simple password, survives. The request keeps
// ownership of the returned object.
AuthChoice* BindRequest::newAuth() {
  delete authentication;
  authentication = new AuthChoice();
  return authentication;
}

void BindRequest::setSimple(const char* p) { newAuth()->setValue(AuthChoice::SIMPLE, p); }
void BindRequest::setSimple(const unsigned char* p, unsigned int n) { newAuth()->setValue(AuthChoice::SIMPLE, p, n); }
void BindRequest::setKerberosLDAP(const char* v) { newAuth()->setValue(AuthChoice::KRBV42LDAP, v); }
void BindRequest::setKerberosLDAP(const unsigned char* v, unsigned int n) {
  newAuth()->setValue(AuthChoice::KRBV42LDAP, v, n);
}
void BindRequest::setKerberosDSA(const char* v) { newAuth()->setValue(AuthChoice::KRBV42DSA, v); }
void BindRequest::setKerberosDSA(const unsigned char* v, unsigned int n) {
  newAuth()->setValue(AuthChoice::KRBV42DSA, v, n);
}
void BindRequest::setSasl(const SaslCredentials* s) { newAuth()->setSasl(s); }
AuthChoice* BindRequest::getAuthentication() const { return authentication ? authentication->clone() : nullptr; }

// For version 3, name "cn=a" and a two-byte simple password the parts are 3 + 6 + 4 = 13 bytes;
// the header adds 2, so getWrapLength gives 15. Without an authentication only version and name
// are written, although the decoder goes on to read a third field, so one of the setters has to be
// called before encoding.
unsigned int BindRequest::contentLength(Buffer* b) const {
  return b->lenASN1(version) + b->lenASN1(name) + (authentication ? authentication->getWrapLength(b) : 0);
}

unsigned int BindRequest::getWrapLength(Buffer* b) const {
  unsigned int n = contentLength(b);
  return n + b->lenASN1Header(type, n);
}

void BindRequest::wrapASN1(Buffer* b) const {
  b->writeASN1Header(type, contentLength(b));
  b->writeASN1(version);
  b->writeASN1(name);
  if (authentication) authentication->wrapASN1(b);
}

unsigned char BindRequest::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, type, contentEnd(b), &end)) return 0;
  if (!readSmallInt(b, end, &version)) return 0;
  delete[] name;
  if (!readText(b, end, &name)) return 0;
  // The choice decoder is not given this request's end, so the closeElement that follows is the
  // step that ties its read position back to the request.
  if (!newAuth()->unwrapASN1(b)) return 0;
  return closeElement(b, end);
}

// ---- BindResponse ----

BindResponse::BindResponse() : LDAPResult(0x61), creds(nullptr), credsLen(0) {}

// The base copy constructor takes the result fields and the tag; credsLen falls back to 0 when
// there are no credentials to copy.
BindResponse::BindResponse(const BindResponse& o)
    : LDAPResult(o), creds(dupBytes(o.creds, o.credsLen)), credsLen(o.creds ? o.credsLen : 0) {}

BindResponse::~BindResponse() { delete[] creds; }
BindResponse* BindResponse::clone() const { return new BindResponse(*this); }

unsigned char* BindResponse::getServerSaslCreds() const { return dupBytes(creds, credsLen); }
void BindResponse::setServerSaslCreds(const unsigned char* c, unsigned int n) { setBytes(creds, credsLen, c, n); }

// The header is sized for the result's fields and the credentials together, so
// that the length stays right when the credentials push it past a length
// boundary (127, 255, ... bytes).
unsigned int BindResponse::getWrapLength(Buffer* b) const {
  // With 120 bytes of result fields and 10 bytes of credentials, extra is 12 and the content 132.
  // That no longer fits a one-byte length, so the header takes 3 bytes and the total is 135;
  // sizing the result alone would have allowed only 2 header bytes.
  unsigned int extra = creds ? b->lenASN1(creds, credsLen, static_cast<unsigned char>(0x87)) : 0;
  return b->lenASN1Sequence(contentLength(b) + extra);
}

void BindResponse::wrapASN1(Buffer* b) const {
  unsigned int extra = creds ? b->lenASN1(creds, credsLen, static_cast<unsigned char>(0x87)) : 0;
  // The call is qualified to reach the base encoder, which writes the header and the common
  // fields. The credentials must follow at once, since their bytes are already counted in the
  // header.
  LDAPResult::wrapASN1(type, static_cast<int>(extra), b);
  if (creds) b->writeASN1(creds, credsLen, static_cast<unsigned char>(0x87));
}

// The credentials are looked for up to the end of the response itself, so that
// controls or a following message are not taken for them.
unsigned char BindResponse::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!readResult(type, b, &end)) return 0;
  // readResult stops after the common fields, so anything left before the end has to be the
  // credentials under tag 0x87.
  if (b->getReadPos() < end) {
    delete[] creds;
    if (!readBytes(b, end, &creds, &credsLen, 0x87)) return 0;
  }
  return closeElement(b, end);
}

// ---- UnbindRequest ----

UnbindRequest::UnbindRequest() : LDAPOperation(0x42) {}
UnbindRequest* UnbindRequest::clone() const { return new UnbindRequest(*this); }
// The request has no content: tag 0x42 and a zero length byte.
unsigned int UnbindRequest::getWrapLength(Buffer*) const { return 2; }
void UnbindRequest::wrapASN1(Buffer* b) const { b->writeNULL(type); }

// readNULL gets no limit of its own, so the fits test has to come first; when it fails, nothing is
// read.
unsigned char UnbindRequest::unwrapASN1(Buffer* b) { return fits(b, contentEnd(b)) && b->readNULL(type); }

// ---- SearchRequest ----

SearchRequest::SearchRequest()
    : LDAPOperation(0x63),
      baseObject(nullptr),
      scope(WHOLE_SUBTREE),
      derefAliases(NEVER_DEREF),
      sizeLimit(0),
      timeLimit(0),
      typesOnly(0),
      filter(nullptr),
      attributes(new AttrDescrList()) {}

SearchRequest::SearchRequest(const SearchRequest& o)
    : LDAPOperation(o),
      baseObject(dupText(o.baseObject)),
      scope(o.scope),
      derefAliases(o.derefAliases),
      sizeLimit(o.sizeLimit),
      timeLimit(o.timeLimit),
      typesOnly(o.typesOnly),
      filter(o.filter ? o.filter->clone() : nullptr),
      attributes(o.attributes ? o.attributes->clone() : new AttrDescrList()) {}

SearchRequest::~SearchRequest() {
  delete[] baseObject;
  delete filter;
  delete attributes;
}

SearchRequest* SearchRequest::clone() const { return new SearchRequest(*this); }

char* SearchRequest::getBaseObject() const { return dupText(baseObject); }
void SearchRequest::setBaseObject(const char* dn) { setText(baseObject, dn); }
Filter* SearchRequest::getFilter() const { return filter ? filter->clone() : nullptr; }

// Copying before deleting keeps the old filter if the copy throws, and allows the stored filter
// itself as the argument.
void SearchRequest::setFilter(const Filter* f) {
  Filter* c = f ? f->clone() : nullptr;
  delete filter;
  filter = c;
}

AttrDescrList* SearchRequest::getAttributes() const { return attributes->clone(); }

// Null stands for an empty list, which in LDAP asks for all user attributes.
void SearchRequest::setAttributes(const AttrDescrList* a) {
  AttrDescrList* c = a ? a->clone() : new AttrDescrList();
  delete attributes;
  attributes = c;
}

// The answer comes from the filter alone; without a filter it is false.
bool SearchRequest::isVersion3() const { return filter && filter->isVersion3(); }

// For base "dc=x" the fixed fields take 6 + 3 + 3 + 3 + 3 + 3 = 21 bytes when both limits are 0. A
// filter of 13 bytes and an empty attribute list of 2 bring the content to 36, and the header
// makes 38.
unsigned int SearchRequest::contentLength(Buffer* b) const {
  return b->lenASN1(baseObject) + b->lenASN1Enum(scope) + b->lenASN1Enum(derefAliases) + b->lenASN1(sizeLimit) +
         b->lenASN1(timeLimit) + b->lenBoolean() + (filter ? filter->getWrapLength(b) : 0) +
         attributes->getWrapLength(b);
}

unsigned int SearchRequest::getWrapLength(Buffer* b) const {
  unsigned int n = contentLength(b);
  return n + b->lenASN1Header(type, n);
}

void SearchRequest::wrapASN1(Buffer* b) const {
  b->writeASN1Header(type, contentLength(b));
  b->writeASN1(baseObject);
  b->writeASN1Enum(scope);
  b->writeASN1Enum(derefAliases);
  b->writeASN1(sizeLimit);
  b->writeASN1(timeLimit);
  b->writeBoolean(typesOnly);
  if (filter) filter->wrapASN1(b);
  attributes->wrapASN1(b);
}

// The fields have no tags that name them, only their order, so the reads must stay in the order in
// which wrapASN1 writes.
unsigned char SearchRequest::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, type, contentEnd(b), &end)) return 0;
  delete[] baseObject;
  if (!readText(b, end, &baseObject)) return 0;
  if (!readEnum(b, end, &scope) || !readEnum(b, end, &derefAliases)) return 0;
  if (!readInt(b, end, &sizeLimit) || !readInt(b, end, &timeLimit)) return 0;
  if (!readBool(b, end, &typesOnly)) return 0;
  delete filter;
  filter = new Filter();
  // The filter decoder does not know this request's end, so its read position is checked here;
  // otherwise a filter running past the end would let the attribute list be read from the bytes
  // behind the request.
  if (!filter->unwrapASN1(b) || b->getReadPos() > end) return 0;
  delete attributes;
  attributes = new AttrDescrList();
  if (!attributes->unwrapASN1(b)) return 0;
  return closeElement(b, end);
}

// ---- SearchResultEntry ----

SearchResultEntry::SearchResultEntry() : LDAPOperation(0x64), objectName(nullptr), attributes(nullptr) {}

SearchResultEntry::SearchResultEntry(const SearchResultEntry& o)
    : LDAPOperation(o),
      objectName(dupText(o.objectName)),
      attributes(o.attributes ? o.attributes->clone() : nullptr) {}

SearchResultEntry::~SearchResultEntry() {
  delete[] objectName;
  delete attributes;
}

SearchResultEntry* SearchResultEntry::clone() const { return new SearchResultEntry(*this); }

char* SearchResultEntry::getObjectName() const { return dupText(objectName); }
void SearchResultEntry::setObjectName(const char* dn) { setText(objectName, dn); }
PartialAttributeList* SearchResultEntry::getAttributes() const { return attributes ? attributes->clone() : nullptr; }

void SearchResultEntry::setAttributes(const PartialAttributeList* a) {
  PartialAttributeList* c = a ? a->clone() : nullptr;
  delete attributes;
  attributes = c;
}

// A missing attribute list is written as an empty one.
unsigned int SearchResultEntry::contentLength(Buffer* b) const {
  return b->lenASN1(objectName) + (attributes ? attributes->getWrapLength(b) : b->lenASN1Sequence(0));
}

unsigned int SearchResultEntry::getWrapLength(Buffer* b) const {
  unsigned int n = contentLength(b);
  return n + b->lenASN1Header(type, n);
}

void SearchResultEntry::wrapASN1(Buffer* b) const {
  b->writeASN1Header(type, contentLength(b));
  b->writeASN1(objectName);
  // The list is mandatory in the encoding, so the null case writes 30 00, the 2 bytes that
  // contentLength counted for it.
  if (attributes)
    attributes->wrapASN1(b);
  else
    b->writeASN1Sequence(0);
}

unsigned char SearchResultEntry::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, type, contentEnd(b), &end)) return 0;
  delete[] objectName;
  if (!readText(b, end, &objectName)) return 0;
  delete attributes;
  // Decoding into a new list keeps attributes set earlier from mixing with those read now; after a
  // decode the list is therefore never null, even for an entry without attributes.
  attributes = new PartialAttributeList();
  if (!attributes->unwrapASN1(b)) return 0;
  return closeElement(b, end);
}

// ---- the plain responses ----

unsigned int PlainLDAPResponse::getWrapLength(Buffer* b) const { return LDAPResult::getWrapLength(b); }
// The object's tag makes the difference between these responses: it is written in place of the
// SEQUENCE tag, and on reading a header with another tag is refused. The length does not depend on
// it, as each tag is one byte.
void PlainLDAPResponse::wrapASN1(Buffer* b) const { LDAPResult::wrapASN1(type, b); }
unsigned char PlainLDAPResponse::unwrapASN1(Buffer* b) { return LDAPResult::unwrapASN1(type, b); }

// ---- ModifyRequest ----

ModifyRequest::ModifyRequest() : LDAPOperation(0x66), object(nullptr), modification(new OperationList()) {}

ModifyRequest::ModifyRequest(const ModifyRequest& o)
    : LDAPOperation(o), object(dupText(o.object)), modification(o.modification->clone()) {}

ModifyRequest::~ModifyRequest() {
  delete[] object;
  delete modification;
}

ModifyRequest* ModifyRequest::clone() const { return new ModifyRequest(*this); }

char* ModifyRequest::getObject() const { return dupText(object); }
void ModifyRequest::setObject(const char* dn) { setText(object, dn); }

// Null empties the list. The copy is taken before the old list goes, so the stored list may be
// passed in.
void ModifyRequest::setModification(const OperationList* l) {
  OperationList* c = l ? l->clone() : new OperationList();
  delete modification;
  modification = c;
}

unsigned int ModifyRequest::contentLength(Buffer* b) const {
  return b->lenASN1(object) + modification->getWrapLength(b);
}

unsigned int ModifyRequest::getWrapLength(Buffer* b) const {
  unsigned int n = contentLength(b);
  return n + b->lenASN1Header(type, n);
}

void ModifyRequest::wrapASN1(Buffer* b) const {
  b->writeASN1Header(type, contentLength(b));
  b->writeASN1(object);
  modification->wrapASN1(b);
}

unsigned char ModifyRequest::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, type, contentEnd(b), &end)) return 0;
  delete[] object;
  if (!readText(b, end, &object)) return 0;
  delete modification;
  modification = new OperationList();
  if (!modification->unwrapASN1(b)) return 0;
  return closeElement(b, end);
}

// ---- AddRequest ----

AddRequest::AddRequest() : LDAPOperation(0x68), entry(nullptr), attributes(nullptr) {}

AddRequest::AddRequest(const AddRequest& o)
    : LDAPOperation(o), entry(dupText(o.entry)), attributes(o.attributes ? o.attributes->clone() : nullptr) {}

AddRequest::~AddRequest() {
  delete[] entry;
  delete attributes;
}

AddRequest* AddRequest::clone() const { return new AddRequest(*this); }

char* AddRequest::getEntry() const { return dupText(entry); }
void AddRequest::setEntry(const char* dn) { setText(entry, dn); }
PartialAttributeList* AddRequest::getAttributes() const { return attributes ? attributes->clone() : nullptr; }

void AddRequest::setAttributes(const PartialAttributeList* a) {
  PartialAttributeList* c = a ? a->clone() : nullptr;
  delete attributes;
  attributes = c;
}

// A missing attribute list counts as an empty SEQUENCE of 2 bytes, matching what wrapASN1 writes;
// the attribute list is not an optional field.
unsigned int AddRequest::contentLength(Buffer* b) const {
  return b->lenASN1(entry) + (attributes ? attributes->getWrapLength(b) : b->lenASN1Sequence(0));
}

unsigned int AddRequest::getWrapLength(Buffer* b) const {
  unsigned int n = contentLength(b);
  return n + b->lenASN1Header(type, n);
}

void AddRequest::wrapASN1(Buffer* b) const {
  b->writeASN1Header(type, contentLength(b));
  b->writeASN1(entry);
  if (attributes)
    attributes->wrapASN1(b);
  else
    b->writeASN1Sequence(0);
}

unsigned char AddRequest::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, type, contentEnd(b), &end)) return 0;
  delete[] entry;
  if (!readText(b, end, &entry)) return 0;
  delete attributes;
  attributes = new PartialAttributeList();
  if (!attributes->unwrapASN1(b)) return 0;
  return closeElement(b, end);
}

// ---- DelRequest ----

DelRequest::DelRequest() : LDAPOperation(0x4A), entry(nullptr) {}
DelRequest::~DelRequest() { delete[] entry; }

DelRequest* DelRequest::clone() const {
  DelRequest* c = new DelRequest();
  // The default constructor sets the standard tag, so a tag changed through setType has to be
  // carried over separately.
  c->type = type;
  c->setEntry(entry);
  return c;
}

char* DelRequest::getEntry() const { return dupText(entry); }
void DelRequest::setEntry(const char* dn) { setText(entry, dn); }
// Tag, length and text are the whole operation: "dc=x" gives 4A 04 and four text bytes, 6 in all.
unsigned int DelRequest::getWrapLength(Buffer* b) const { return b->lenASN1(entry, type); }
void DelRequest::wrapASN1(Buffer* b) const { b->writeASN1(entry, type); }

unsigned char DelRequest::unwrapASN1(Buffer* b) {
  // There is no outer element to open, so the text is freed before the tag has been checked and is
  // gone even when the read fails.
  delete[] entry;
  return readText(b, contentEnd(b), &entry, type);
}

// ---- ModifyDNRequest ----

ModifyDNRequest::ModifyDNRequest()
    : LDAPOperation(0x6C), version(3), entry(nullptr), newRDN(nullptr), deleteOldRDN(0xFF), newSuperior(nullptr) {}

ModifyDNRequest::~ModifyDNRequest() {
  delete[] entry;
  delete[] newRDN;
  delete[] newSuperior;
}

ModifyDNRequest* ModifyDNRequest::clone() const {
  ModifyDNRequest* c = new ModifyDNRequest();
  c->type = type;
  c->version = version;
  c->setEntry(entry);
  c->setNewRDN(newRDN);
  c->deleteOldRDN = deleteOldRDN;
  c->setNewSuperior(newSuperior);
  return c;
}

char* ModifyDNRequest::getEntry() const { return dupText(entry); }
void ModifyDNRequest::setEntry(const char* dn) { setText(entry, dn); }
char* ModifyDNRequest::getNewRDN() const { return dupText(newRDN); }
void ModifyDNRequest::setNewRDN(const char* rdn) { setText(newRDN, rdn); }
char* ModifyDNRequest::getNewSuperior() const { return dupText(newSuperior); }
void ModifyDNRequest::setNewSuperior(const char* dn) { setText(newSuperior, dn); }

// The version is not written; it only selects the form. With entry "cn=a" and new RDN "cn=b"
// version 2 has 6 + 6 = 12 content bytes. Version 3 adds 3 for the boolean and, for a new superior
// "o=x", 5 more, giving 20. A new superior set on a version 2 request is left out.
unsigned int ModifyDNRequest::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1(entry) + b->lenASN1(newRDN);
  if (version == 3) {
    n += b->lenBoolean();
    if (newSuperior) n += b->lenASN1(newSuperior, static_cast<unsigned char>(0x80));
  }
  return n;
}

unsigned int ModifyDNRequest::getWrapLength(Buffer* b) const {
  unsigned int n = contentLength(b);
  return n + b->lenASN1Header(type, n);
}

void ModifyDNRequest::wrapASN1(Buffer* b) const {
  b->writeASN1Header(type, contentLength(b));
  b->writeASN1(entry);
  b->writeASN1(newRDN);
  if (version == 3) {
    b->writeBoolean(deleteOldRDN);
    if (newSuperior) b->writeASN1(newSuperior, static_cast<unsigned char>(0x80));
  }
}

// The optional fields are looked for up to the end of the request itself (an
// LDAPv2 request ends after newrdn).
unsigned char ModifyDNRequest::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, type, contentEnd(b), &end)) return 0;
  delete[] entry;
  if (!readText(b, end, &entry)) return 0;
  delete[] newRDN;
  if (!readText(b, end, &newRDN)) return 0;
  // The version is derived from the shape: a request that ends here has no deleteoldrdn field and
  // is therefore taken as version 2, so that encoding it again gives the same form.
  if (b->getReadPos() >= end) {
    version = 2;
    return closeElement(b, end);
  }
  version = 3;
  if (!readBool(b, end, &deleteOldRDN)) return 0;
  // The new superior is optional even in version 3; only bytes left inside the request lead to
  // reading it, under tag 0x80.
  if (b->getReadPos() < end) {
    delete[] newSuperior;
    if (!readText(b, end, &newSuperior, 0x80)) return 0;
  }
  return closeElement(b, end);
}

// ---- CompareRequest ----

CompareRequest::CompareRequest() : LDAPOperation(0x6E), entry(nullptr), ava(nullptr) {}

CompareRequest::~CompareRequest() {
  delete[] entry;
  delete ava;
}

CompareRequest* CompareRequest::clone() const {
  CompareRequest* c = new CompareRequest();
  c->type = type;
  c->setEntry(entry);
  c->setAva(ava);
  return c;
}

char* CompareRequest::getEntry() const { return dupText(entry); }
void CompareRequest::setEntry(const char* dn) { setText(entry, dn); }
AttrValueAssertion* CompareRequest::getAva() const { return ava ? ava->clone() : nullptr; }

// Null removes the assertion. The copy comes first, so the argument may be the stored assertion.
void CompareRequest::setAva(const AttrValueAssertion* a) {
  AttrValueAssertion* c = a ? a->clone() : nullptr;
  delete ava;
  ava = c;
}

// The assertion is counted only when set, with the same test as in wrapASN1, so that the header
// length and the bytes written agree.
unsigned int CompareRequest::contentLength(Buffer* b) const {
  return b->lenASN1(entry) + (ava ? ava->getWrapLength(b) : 0);
}

unsigned int CompareRequest::getWrapLength(Buffer* b) const {
  unsigned int n = contentLength(b);
  return n + b->lenASN1Header(type, n);
}

void CompareRequest::wrapASN1(Buffer* b) const {
  b->writeASN1Header(type, contentLength(b));
  b->writeASN1(entry);
  if (ava) ava->wrapASN1(b);
}

unsigned char CompareRequest::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, type, contentEnd(b), &end)) return 0;
  delete[] entry;
  if (!readText(b, end, &entry)) return 0;
  delete ava;
  ava = new AttrValueAssertion();
  // The assertion decoder receives only the buffer; closeElement then has the request's real end
  // to compare with.
  if (!ava->unwrapASN1(b)) return 0;
  return closeElement(b, end);
}

// ---- AbandonRequest ----

AbandonRequest::AbandonRequest() : LDAPOperation(0x50), messageID(0) {}
// The implicit copy is enough, since the object holds a number and the tag but no owned memory.
AbandonRequest* AbandonRequest::clone() const { return new AbandonRequest(*this); }
// The ID is written directly as an integer under the operation's tag, so abandoning message 5
// gives 50 01 05, 3 bytes.
unsigned int AbandonRequest::getWrapLength(Buffer* b) const { return b->lenASN1(messageID, type); }
void AbandonRequest::wrapASN1(Buffer* b) const { b->writeASN1(messageID, type); }

unsigned char AbandonRequest::unwrapASN1(Buffer* b) {
  return fits(b, contentEnd(b)) && b->readASN1(&messageID, type);
}

// ---- SearchResultReference ----

SearchResultReference::SearchResultReference() : LDAPOperation(0x73), urls(new URLList()) {}

// Delegating to the default constructor creates the list before the URL is added to it, and means
// that the destructor frees the list if adding throws.
SearchResultReference::SearchResultReference(const char* url) : SearchResultReference() { urls->addURL(url); }

SearchResultReference::~SearchResultReference() { delete urls; }

SearchResultReference* SearchResultReference::clone() const {
  SearchResultReference* c = new SearchResultReference();
  c->type = type;
  // The default constructor has already made an empty list; it must go before the copy takes its
  // place, or it would leak.
  delete c->urls;
  c->urls = urls->clone();
  return c;
}

void SearchResultReference::addLDAPUrl(const char* url) { urls->addURL(url); }
char* SearchResultReference::getLDAPUrl(int i) const { return urls->getURL(i); }
int SearchResultReference::getCount() const { return urls->getCount(); }
// The operation is the URL list under another tag. The list's own length can be used because 0x73
// is one byte, like the SEQUENCE tag it replaces.
unsigned int SearchResultReference::getWrapLength(Buffer* b) const { return urls->getWrapLength(b); }
void SearchResultReference::wrapASN1(Buffer* b) const { urls->wrapASN1(type, b); }

unsigned char SearchResultReference::unwrapASN1(Buffer* b) {
  delete urls;
  // A new list ensures that the result holds just the URLs of this element, not ones added before.
  urls = new URLList();
  return urls->unwrapASN1(type, b);
}

// ---- ExtendedRequest ----

ExtendedRequest::ExtendedRequest() : LDAPOperation(0x77), requestName(nullptr), value(nullptr), valueLen(0) {}

ExtendedRequest::~ExtendedRequest() {
  delete[] requestName;
  delete[] value;
}

ExtendedRequest* ExtendedRequest::clone() const {
  ExtendedRequest* c = new ExtendedRequest();
  c->type = type;
  c->setRequestName(requestName);
  c->setRequestValue(value, valueLen);
  return c;
}

char* ExtendedRequest::getRequestName() const { return dupText(requestName); }
void ExtendedRequest::setRequestName(const char* oid) { setText(requestName, oid); }
unsigned char* ExtendedRequest::getRequestValue() const { return dupBytes(value, valueLen); }
void ExtendedRequest::setRequestValue(const char* t) { setBytes(value, valueLen, t); }
void ExtendedRequest::setRequestValue(const unsigned char* v, unsigned int n) { setBytes(value, valueLen, v, n); }

// The name is counted whether or not it is set, as it is the mandatory field; the value is counted
// only when its pointer is not null. A value that is present but empty still takes 2 bytes, 81 00,
// which differs from no value at all.
unsigned int ExtendedRequest::contentLength(Buffer* b) const {
  return b->lenASN1(requestName, static_cast<unsigned char>(0x80)) +
         (value ? b->lenASN1(value, valueLen, static_cast<unsigned char>(0x81)) : 0);
}

unsigned int ExtendedRequest::getWrapLength(Buffer* b) const {
  unsigned int n = contentLength(b);
  return n + b->lenASN1Header(type, n);
}

void ExtendedRequest::wrapASN1(Buffer* b) const {
  b->writeASN1Header(type, contentLength(b));
  b->writeASN1(requestName, static_cast<unsigned char>(0x80));
  if (value) b->writeASN1(value, valueLen, static_cast<unsigned char>(0x81));
}

unsigned char ExtendedRequest::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!openElement(b, type, contentEnd(b), &end)) return 0;
  delete[] requestName;
  if (!readText(b, end, &requestName, 0x80)) return 0;
  // A request such as StartTLS consists of the name alone and ends here; only remaining bytes are
  // read as the value.
  if (b->getReadPos() < end) {
    delete[] value;
    if (!readBytes(b, end, &value, &valueLen, 0x81)) return 0;
  }
  return closeElement(b, end);
}

// ---- ExtendedResponse ----

ExtendedResponse::ExtendedResponse() : LDAPResult(0x78), responseName(nullptr), value(nullptr), valueLen(0) {}

ExtendedResponse::ExtendedResponse(const ExtendedResponse& o)
    : LDAPResult(o),
      responseName(dupText(o.responseName)),
      value(dupBytes(o.value, o.valueLen)),
      valueLen(o.value ? o.valueLen : 0) {}

ExtendedResponse::~ExtendedResponse() {
  delete[] responseName;
  delete[] value;
}

ExtendedResponse* ExtendedResponse::clone() const { return new ExtendedResponse(*this); }

char* ExtendedResponse::getResponseName() const { return dupText(responseName); }
void ExtendedResponse::setResponseName(const char* oid) { setText(responseName, oid); }
unsigned char* ExtendedResponse::getResponseValue() const { return dupBytes(value, valueLen); }
void ExtendedResponse::setResponseValue(const char* t) { setBytes(value, valueLen, t); }
void ExtendedResponse::setResponseValue(const unsigned char* v, unsigned int n) { setBytes(value, valueLen, v, n); }

// Both fields are optional and independent of each other, so the sum is 0 when neither is set.
// getWrapLength and wrapASN1 both take it from here, which keeps the computed size and the written
// header equal.
unsigned int ExtendedResponse::extraLength(Buffer* b) const {
  unsigned int n = 0;
  if (responseName) n += b->lenASN1(responseName, static_cast<unsigned char>(0x8A));
  if (value) n += b->lenASN1(value, valueLen, static_cast<unsigned char>(0x8B));
  return n;
}

// As for BindResponse, the header is sized for all the fields together.
unsigned int ExtendedResponse::getWrapLength(Buffer* b) const {
  return b->lenASN1Sequence(contentLength(b) + extraLength(b));
}

void ExtendedResponse::wrapASN1(Buffer* b) const {
  // After this call the name and value have to follow in this order and with exactly the counted
  // bytes; the decoder also expects the name first.
  LDAPResult::wrapASN1(type, static_cast<int>(extraLength(b)), b);
  if (responseName) b->writeASN1(responseName, static_cast<unsigned char>(0x8A));
  if (value) b->writeASN1(value, valueLen, static_cast<unsigned char>(0x8B));
}

unsigned char ExtendedResponse::unwrapASN1(Buffer* b) {
  unsigned int end;
  if (!readResult(type, b, &end)) return 0;
  // Four shapes are accepted after the common fields: nothing, name only, value only, or name then
  // value. Each step tests for the end first, so that a following element is not read as part of
  // this response.
  if (b->getReadPos() >= end) return closeElement(b, end);
  // The tag is only looked at here; readText consumes it. When it is not 0x8A the name is skipped
  // and the same bytes are read as the value under 0x8B.
  if (nextTag(b, end) == 0x8A) {
    delete[] responseName;
    if (!readText(b, end, &responseName, 0x8A)) return 0;
    if (b->getReadPos() >= end) return closeElement(b, end);
  }
  delete[] value;
  if (!readBytes(b, end, &value, &valueLen, 0x8B)) return 0;
  return closeElement(b, end);
}
