/*
 * Builds, compares, copies and DER-codes the tree of policies, qualifiers and notices found in a
 * certificate. Setters store deep copies and most getters hand out copies, so an object owns its
 * whole subtree and frees it in its destructor. Writing takes two passes over the same tree:
 * getWrapLength sums the sizes from the leaves up, then wrapASN1 writes each header from that sum,
 * followed by the content. Reading runs top down: a SEQUENCE reader takes the end position from
 * readHeader, lets its parts advance the shared Buffer, and compares the read position with that
 * end. Readers return 1 for success and 0 for failure, and a failed read can leave an object
 * partly replaced.
 */
#include "CertificatePolicies.h"

#include "Buffer.h"
#include "OID.h"
#include "X509Codec.h"

using namespace x509codec;

namespace {

// Counts the terminating zero as content, so "abc" gives a length of 4. The result is a new array
// that the caller must delete[].
unsigned char* copyWithTerminator(const char* text, unsigned int* len) {
  *len = static_cast<unsigned int>(std::strlen(text)) + 1;
  return copyBytes(reinterpret_cast<const unsigned char*>(text), *len);
}

}  // namespace

// ---------------------------------------------------------------- NoticeReference

NoticeReference::NoticeReference() : organization(nullptr), organizationTag(0), organizationLen(0), numbers(nullptr) {}

NoticeReference::~NoticeReference() {
  // The organization comes from an array allocation, while the number cells are single objects, so
  // the two need different forms of delete.
  delete[] organization;
  clearNumbers();
}

void NoticeReference::clearNumbers() {
  if (!numbers) return;
  // The vector holds plain char pointers, but each cell was made with new long. The cast back
  // gives delete the type that was allocated.
  for (int i = 0; i < numbers->getCount(); ++i) delete reinterpret_cast<long*>(numbers->elementAt(i));
  delete numbers;
  // Null means that no list is present, and it makes a second call harmless, for instance from the
  // destructor after a setter has already cleared the list.
  numbers = nullptr;
}

NoticeReference* NoticeReference::clone() const {
  NoticeReference* n = new NoticeReference;
  // The new object holds nothing yet, so its fields can be filled directly with nothing to free.
  // The numbers go through the setter because their cells must be duplicated one by one.
  n->organization = copyBytes(organization, organizationLen);
  n->organizationTag = organizationTag;
  n->organizationLen = organizationLen;
  n->setNoticeNumbers(numbers);
  return n;
}

void NoticeReference::setOrganization(unsigned char tag, const unsigned char* bytes, unsigned int len) {
  // The copy is made before the old array is freed, so bytes may point into the organization
  // already held.
  unsigned char* c = copyBytes(bytes, len);
  delete[] organization;
  organization = c;
  organizationTag = tag;
  // A null input is recorded with length 0 whatever len says, which keeps the length in step with
  // the stored bytes.
  organizationLen = bytes ? len : 0;
}

void NoticeReference::setOrganizationVisible(const char* text) {
  // Null leaves the present organization as it is; this call can't be used to clear it.
  if (!text) return;
  unsigned int n = 0;
  unsigned char* c = copyWithTerminator(text, &n);
  setOrganization(0x1A, c, n);
  // setOrganization has stored its own copy, so this temporary one must be freed here.
  delete[] c;
}
void NoticeReference::setOrganizationUTF8(const unsigned char* bytes, unsigned int len) {
  setOrganization(0x0C, bytes, len);
}
void NoticeReference::setOrganizationBMP(const unsigned char* bytes, unsigned int len) {
  setOrganization(0x1E, bytes, len);
}
unsigned char* NoticeReference::getOrganization() const { return copyBytes(organization, organizationLen); }

// Replaces the list with fresh cells holding the same values. An empty vector gives a present but
// empty list, which is the way to prepare a new object for addNoticeNumber.
void NoticeReference::setNoticeNumbers(const Vector* v) {
  Vector* copy = nullptr;
  if (v) {
    copy = new Vector;
    for (int i = 0; i < v->getCount(); ++i) {
      // A null element is stored as the number 0, so no cell made here is null and later code can
      // read through the pointers.
      const long* cell = reinterpret_cast<const long*>(v->elementAt(i));
      copy->addElement(reinterpret_cast<char*>(new long(cell ? *cell : 0)));
    }
  }
  // Clearing comes after copying, because v may be the very list this object holds.
  clearNumbers();
  numbers = copy;
}

// Both the vector and its cells are new, so changes made by the caller don't reach this object. An
// empty list comes back as an empty vector, not as null.
Vector* NoticeReference::getNoticeNumbers() const {
  if (!numbers) return nullptr;
  Vector* out = new Vector;
  for (int i = 0; i < numbers->getCount(); ++i)
    out->addElement(reinterpret_cast<char*>(new long(*reinterpret_cast<long*>(numbers->elementAt(i)))));
  return out;
}

void NoticeReference::addNoticeNumber(long n) {
  // Without a list the number is dropped silently. unwrapASN1 therefore creates the vector before
  // it adds the first number.
  if (numbers) numbers->addElement(reinterpret_cast<char*>(new long(n)));
}

long NoticeReference::getNoticeNumber(int i) const {
  const long* cell = numbers ? reinterpret_cast<const long*>(numbers->elementAt(i)) : nullptr;
  // A result of 0 can be a stored zero or a missing cell; getNoticeNumberCount tells a caller
  // which indexes are in use.
  return cell ? *cell : 0;
}

// Gives the size of the encoded INTEGERs without the SEQUENCE header around them. For the numbers
// 1 and 2 that is 3 + 3 = 6 bytes; with no list it is 0.
unsigned int NoticeReference::numbersLength(Buffer* b) const {
  unsigned int n = 0;
  for (int i = 0; numbers && i < numbers->getCount(); ++i) n += b->lenLong(getNoticeNumber(i));
  return n;
}

unsigned int NoticeReference::contentLength(Buffer* b) const {
  // With "abc" set as VisibleString and the numbers 1 and 2, the organization takes 2 + 4 = 6
  // bytes and the number list 2 + 6 = 8, so the content is 14 and getWrapLength gives 16.
  return b->lenASN1(organization, organizationLen, organizationTag) + b->lenASN1Sequence(numbersLength(b));
}

unsigned int NoticeReference::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void NoticeReference::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(organization, organizationLen, organizationTag);
  // The inner SEQUENCE is written even without a list, as 30 00. Reading that back gives an empty
  // list instead of an absent one.
  b->writeASN1Sequence(numbersLength(b));
  for (int i = 0; numbers && i < numbers->getCount(); ++i) b->writeLong(getNoticeNumber(i));
}

unsigned char NoticeReference::unwrapASN1(Buffer* b) {
  unsigned int end = 0, numbersEnd = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  unsigned char t = 0;
  // The string type isn't fixed in advance: the tag found is kept and passed to the reader, so the
  // same tag is used when the object is written again.
  if (!peekTag(b, &t)) return 0;
  delete[] organization;
  // The pointer is nulled before the read, so a read that fails early can't leave the destructor
  // with an array that is already freed.
  organization = nullptr;
  organizationTag = t;
  if (!b->readASN1(&organization, &organizationLen, t)) return 0;
  // The inner list may not claim to reach beyond the SEQUENCE that holds it.
  if (!readHeader(b, 0x30, &numbersEnd) || numbersEnd > end) return 0;
  clearNumbers();
  numbers = new Vector;
  while (b->getReadPos() < numbersEnd) {
    long v = 0;
    if (!b->readLong(&v)) return 0;
    addNoticeNumber(v);
  }
  // Bytes left over after the numbers, or a read that ran beyond the outer SEQUENCE, make the
  // whole notice reference fail.
  return b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- UserNotice

UserNotice::UserNotice() : noticeRef(nullptr), text(nullptr), textTag(0), textLen(0) {}

UserNotice::~UserNotice() {
  delete noticeRef;
  delete[] text;
}

UserNotice* UserNotice::clone() const {
  UserNotice* u = new UserNotice;
  u->noticeRef = noticeRef ? noticeRef->clone() : nullptr;
  u->text = copyBytes(text, textLen);
  u->textTag = textTag;
  u->textLen = textLen;
  return u;
}

void UserNotice::setNoticeReference(const NoticeReference* r) {
  // Cloning first allows r to be the reference this notice already holds. Null removes the
  // reference.
  NoticeReference* c = r ? r->clone() : nullptr;
  delete noticeRef;
  noticeRef = c;
}
NoticeReference* UserNotice::getNoticeReference() const { return noticeRef ? noticeRef->clone() : nullptr; }

void UserNotice::setText(unsigned char tag, const unsigned char* bytes, unsigned int len) {
  unsigned char* c = copyBytes(bytes, len);
  delete[] text;
  text = c;
  textTag = tag;
  textLen = len;
}

void UserNotice::setExplicitTextVisible(const char* t) {
  if (!t) return;
  unsigned int n = 0;
  unsigned char* c = copyWithTerminator(t, &n);
  setText(0x1A, c, n);
  delete[] c;
}
void UserNotice::setExplicitTextUTF8(const char* t) {
  if (!t) return;
  unsigned int n = 0;
  unsigned char* c = copyWithTerminator(t, &n);
  setText(0x0C, c, n);
  delete[] c;
}
void UserNotice::setExplicitTextBMP(const unsigned char* bytes, unsigned int len) { setText(0x1E, bytes, len); }
unsigned char* UserNotice::getExplicitText() const { return copyBytes(text, textLen); }

unsigned char UserNotice::isTextEqual(const UserNotice* o) const {
  // Only notices made of text alone can be equal. If either has a notice reference the answer is
  // 0, even when both references have the same content.
  if (!o || noticeRef || o->noticeRef) return 0;
  // The tag counts as part of the text: "abc" as VisibleString (0x1A) and "abc" as UTF8String
  // (0x0C) are different.
  if (textTag != o->textTag || textLen != o->textLen) return 0;
  if (!textLen) return 1;
  // With a nonzero length but a missing array, memcmp must not run; here the texts are equal only
  // if both arrays are missing.
  if (!text || !o->text) return text == o->text ? 1 : 0;
  return std::memcmp(text, o->text, textLen) == 0 ? 1 : 0;
}

unsigned int UserNotice::contentLength(Buffer* b) const {
  // Both parts are optional and add nothing when absent. The conditions must stay the same as in
  // wrapASN1, or the SEQUENCE header would announce a wrong size.
  return (noticeRef ? noticeRef->getWrapLength(b) : 0) + (text ? b->lenASN1(text, textLen, textTag) : 0);
}

unsigned int UserNotice::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void UserNotice::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  if (noticeRef) noticeRef->wrapASN1(b);
  if (text) b->writeASN1(text, textLen, textTag);
}

unsigned char UserNotice::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  // A SEQUENCE with no content is valid, since neither part is required.
  if (b->getReadPos() >= end) return 1;
  if (!peekTag(b, &textTag)) return 0;
  // The first tag tells the parts apart: a notice reference is a SEQUENCE (0x30), and anything
  // else is read as the explicit text.
  if (textTag == 0x30) {
    delete noticeRef;
    noticeRef = new NoticeReference;
    if (!noticeRef->unwrapASN1(b)) return 0;
    // The peek put 0x30 into textTag. It is reset so that a notice without text doesn't report the
    // SEQUENCE tag as its text type.
    textTag = 0;
    // Ending exactly at end is success without text; having read beyond it is a failure.
    if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
    if (!peekTag(b, &textTag)) return 0;
  }
  delete[] text;
  text = nullptr;
  if (!b->readASN1(&text, &textLen, textTag)) return 0;
  return b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- Qualifier

Qualifier::Qualifier() : cpsUri(nullptr), userNotice(nullptr) {}

Qualifier::~Qualifier() {
  delete[] cpsUri;
  delete userNotice;
}

Qualifier* Qualifier::clone() const {
  Qualifier* q = new Qualifier;
  q->cpsUri = copyText(cpsUri);
  q->userNotice = userNotice ? userNotice->clone() : nullptr;
  return q;
}

void Qualifier::setCpsUri(const char* uri) {
  if (!uri) return;
  // The copy comes first, since uri may point to the string held here. Dropping the notice
  // afterwards keeps at most one alternative set.
  char* c = copyText(uri);
  delete[] cpsUri;
  cpsUri = c;
  delete userNotice;
  userNotice = nullptr;
}
char* Qualifier::getCpsUri() const { return copyText(cpsUri); }

void Qualifier::setUserNotice(const UserNotice* n) {
  if (!n) return;
  UserNotice* c = n->clone();
  delete userNotice;
  userNotice = c;
  delete[] cpsUri;
  cpsUri = nullptr;
}
UserNotice* Qualifier::getUserNotice() const { return userNotice ? userNotice->clone() : nullptr; }

unsigned int Qualifier::getWrapLength(Buffer* b) const {
  // The URI is tested first here and in wrapASN1, so the length and the bytes describe the same
  // alternative. With neither set, the length is 0 and nothing is written.
  if (cpsUri) return b->lenASN1(cpsUri, static_cast<unsigned char>(0x16));
  return userNotice ? userNotice->getWrapLength(b) : 0;
}

void Qualifier::wrapASN1(Buffer* b) const {
  if (cpsUri) {
    b->writeASN1(cpsUri, static_cast<unsigned char>(0x16));
  } else if (userNotice) {
    userNotice->wrapASN1(b);
  }
}

unsigned char Qualifier::unwrapASN1(Buffer* b) {
  unsigned char t = 0;
  if (!peekTag(b, &t)) return 0;
  delete[] cpsUri;
  cpsUri = nullptr;
  delete userNotice;
  userNotice = nullptr;
  // 0x16 is IA5String, the URI form. Other tags go to UserNotice, whose reader demands 0x30, so a
  // qualifier of a third kind fails.
  if (t == 0x16) return dervec::readWholeText(b, 0x16, &cpsUri);
  userNotice = new UserNotice;
  return userNotice->unwrapASN1(b);
}

// ---------------------------------------------------------------- PolicyQualifierInfo

const char* const PolicyQualifierInfo::CPS = "1.3.6.1.5.5.7.2.1";
// Both identifiers are in dotted form, as setPolicyQualifierId and the text overload of isEqual
// take them.
const char* const PolicyQualifierInfo::USER_NOTICE = "1.3.6.1.5.5.7.2.2";

PolicyQualifierInfo::PolicyQualifierInfo() : qualifierId(nullptr), qualifier(nullptr) {}

PolicyQualifierInfo::~PolicyQualifierInfo() {
  delete qualifierId;
  delete qualifier;
}

PolicyQualifierInfo* PolicyQualifierInfo::clone() const {
  PolicyQualifierInfo* p = new PolicyQualifierInfo;
  p->qualifierId = qualifierId ? qualifierId->clone() : nullptr;
  p->qualifier = qualifier ? qualifier->clone() : nullptr;
  return p;
}

void PolicyQualifierInfo::setPolicyQualifierId(const char* oid) {
  // Null keeps the present identifier, whereas setQualifier with null removes the qualifier.
  if (!oid) return;
  delete qualifierId;
  qualifierId = new OID(oid);
}
char* PolicyQualifierInfo::getPolicyQualifierId() const { return qualifierId ? qualifierId->getValue() : nullptr; }
void PolicyQualifierInfo::setQualifier(const Qualifier* q) {
  Qualifier* c = q ? q->clone() : nullptr;
  delete qualifier;
  qualifier = c;
}
Qualifier* PolicyQualifierInfo::getQualifier() const { return qualifier ? qualifier->clone() : nullptr; }
unsigned char PolicyQualifierInfo::isEqual(const char* oid) const {
  return qualifierId && oid && qualifierId->isEqual(oid) ? 1 : 0;
}
unsigned char PolicyQualifierInfo::isEqual(const OID* oid) const {
  return qualifierId && oid && qualifierId->isEqual(oid) ? 1 : 0;
}
unsigned char PolicyQualifierInfo::isEqual(const PolicyQualifierInfo* o) const {
  // Only the identifiers are compared, so two CPS entries with different URIs are equal. If either
  // identifier is missing, the answer is 0.
  return o ? isEqual(o->qualifierId) : 0;
}

unsigned int PolicyQualifierInfo::contentLength(Buffer* b) const {
  return b->lenASN1(qualifierId) + (qualifier ? qualifier->getWrapLength(b) : 0);
}

unsigned int PolicyQualifierInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void PolicyQualifierInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(qualifierId);
  if (qualifier) qualifier->wrapASN1(b);
}

unsigned char PolicyQualifierInfo::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete qualifierId;
  qualifierId = new OID;
  if (!b->readASN1(qualifierId)) return 0;
  delete qualifier;
  qualifier = new Qualifier;
  // The qualifier is picked by its own tag and isn't checked against the identifier. The end test
  // also refuses an entry with no qualifier, because reading one would run into the bytes that
  // follow.
  return qualifier->unwrapASN1(b) && b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- PolicyQualifierInfoList

using Qualifiers = List<PolicyQualifierInfo>;

PolicyQualifierInfoList::PolicyQualifierInfoList() {}
PolicyQualifierInfoList::PolicyQualifierInfoList(const PolicyQualifierInfo* p) { Qualifiers::add(items, p); }
PolicyQualifierInfoList::~PolicyQualifierInfoList() { Qualifiers::clear(items); }
PolicyQualifierInfoList* PolicyQualifierInfoList::clone() const {
  PolicyQualifierInfoList* l = new PolicyQualifierInfoList;
  // The elements are copied through the List helper because items holds bare pointers; sharing
  // them would make both destructors free the same elements.
  Qualifiers::copy(items, l->items);
  return l;
}
void PolicyQualifierInfoList::addPolicyQualifierInfo(const PolicyQualifierInfo* p) { Qualifiers::add(items, p); }
PolicyQualifierInfo* PolicyQualifierInfoList::getPolicyQualifierInfo(int i) const { return Qualifiers::get(items, i); }
PolicyQualifierInfo* PolicyQualifierInfoList::_getPolicyQualifierInfo(int i) const {
  // Lends the stored element itself. setPolicyQualifierId below relies on this to change an entry
  // in place, and the comparisons don't delete what they get.
  return Qualifiers::at(items, i);
}
unsigned char PolicyQualifierInfoList::delPolicyQualifierInfo(int i) { return Qualifiers::del(items, i); }
unsigned char PolicyQualifierInfoList::isEqual(int i, const char* oid) const {
  PolicyQualifierInfo* p = Qualifiers::at(items, i);
  // With no element at i the answer is 0, the same as for a different identifier.
  return p ? p->isEqual(oid) : 0;
}
unsigned char PolicyQualifierInfoList::isEqual(int i, const OID* oid) const {
  PolicyQualifierInfo* p = Qualifiers::at(items, i);
  return p ? p->isEqual(oid) : 0;
}
unsigned char PolicyQualifierInfoList::isEqual(int i, const PolicyQualifierInfo* o) const {
  PolicyQualifierInfo* p = Qualifiers::at(items, i);
  return p ? p->isEqual(o) : 0;
}
void PolicyQualifierInfoList::setPolicyQualifierId(int i, const char* oid) {
  PolicyQualifierInfo* p = Qualifiers::at(items, i);
  if (p) p->setPolicyQualifierId(oid);
}
unsigned int PolicyQualifierInfoList::getWrapLength(Buffer* b) const { return Qualifiers::length(items, b); }
void PolicyQualifierInfoList::wrapASN1(Buffer* b) const { Qualifiers::write(items, 0x30, b); }
unsigned char PolicyQualifierInfoList::unwrapASN1(Buffer* b) { return Qualifiers::read(items, 0x30, b); }

// ---------------------------------------------------------------- PolicyInformation

PolicyInformation::PolicyInformation() : policyId(nullptr), qualifiers(nullptr) {}
PolicyInformation::PolicyInformation(const char* oid) : policyId(oid ? new OID(oid) : nullptr), qualifiers(nullptr) {}

PolicyInformation::~PolicyInformation() {
  delete policyId;
  delete qualifiers;
}

PolicyInformation* PolicyInformation::clone() const {
  PolicyInformation* p = new PolicyInformation;
  p->policyId = policyId ? policyId->clone() : nullptr;
  p->qualifiers = qualifiers ? qualifiers->clone() : nullptr;
  return p;
}

void PolicyInformation::setPolicyIdentifier(const char* oid) {
  delete policyId;
  // Null clears the identifier, unlike setPolicyQualifierId, which ignores null.
  policyId = oid ? new OID(oid) : nullptr;
}
char* PolicyInformation::getPolicyIdentifier() const { return policyId ? policyId->getValue() : nullptr; }
void PolicyInformation::setPolicyQualifier(const PolicyQualifierInfoList* l) {
  PolicyQualifierInfoList* c = l ? l->clone() : nullptr;
  delete qualifiers;
  qualifiers = c;
}
PolicyQualifierInfoList* PolicyInformation::getPolicyQualifier() const {
  return qualifiers ? qualifiers->clone() : nullptr;
}
unsigned char PolicyInformation::isEqual(const char* oid) const {
  return policyId && oid && policyId->isEqual(oid) ? 1 : 0;
}
unsigned char PolicyInformation::isEqual(const OID* oid) const {
  return policyId && oid && policyId->isEqual(oid) ? 1 : 0;
}
// Compares the policy identifiers alone; qualifiers play no part. Two objects that both lack an
// identifier are not equal.
unsigned char PolicyInformation::isEqual(const PolicyInformation* o) const { return o ? isEqual(o->policyId) : 0; }
void PolicyInformation::setPolicyQualifierId(int i, const char* oid) {
  if (qualifiers) qualifiers->setPolicyQualifierId(i, oid);
}

unsigned int PolicyInformation::contentLength(Buffer* b) const {
  // The qualifier list is optional, and a null pointer leaves it out completely. An empty list
  // object is still passed on to its own getWrapLength.
  return b->lenASN1(policyId) + (qualifiers ? qualifiers->getWrapLength(b) : 0);
}

unsigned int PolicyInformation::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void PolicyInformation::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(policyId);
  if (qualifiers) qualifiers->wrapASN1(b);
}

unsigned char PolicyInformation::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete policyId;
  policyId = new OID;
  if (!b->readASN1(policyId)) return 0;
  // A policy may consist of its identifier alone, so reaching the end here is success.
  if (b->getReadPos() >= end) return b->getReadPos() == end ? 1 : 0;
  delete qualifiers;
  qualifiers = new PolicyQualifierInfoList;
  // The list must fill the rest of the SEQUENCE exactly; anything after it makes the policy fail.
  return qualifiers->unwrapASN1(b) && b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- PolicyInformationList

using Policies = List<PolicyInformation>;

PolicyInformationList::PolicyInformationList() {}
PolicyInformationList::PolicyInformationList(const PolicyInformation* p) { Policies::add(items, p); }
PolicyInformationList::~PolicyInformationList() { Policies::clear(items); }
PolicyInformationList* PolicyInformationList::clone() const {
  PolicyInformationList* l = new PolicyInformationList;
  Policies::copy(items, l->items);
  return l;
}
void PolicyInformationList::addPolicyInformation(const PolicyInformation* p) { Policies::add(items, p); }
PolicyInformation* PolicyInformationList::getPolicyInformation(int i) const { return Policies::get(items, i); }
PolicyInformation* PolicyInformationList::_getPolicyInformation(int i) const { return Policies::at(items, i); }
unsigned char PolicyInformationList::delPolicyInformation(int i) { return Policies::del(items, i); }
unsigned char PolicyInformationList::substitutePolicyInformation(int i, const PolicyInformation* p) {
  return Policies::substitute(items, i, p);
}
unsigned char PolicyInformationList::isEqual(int i, const char* oid) const {
  PolicyInformation* p = Policies::at(items, i);
  return p ? p->isEqual(oid) : 0;
}
unsigned char PolicyInformationList::isEqual(int i, const OID* oid) const {
  PolicyInformation* p = Policies::at(items, i);
  return p ? p->isEqual(oid) : 0;
}
unsigned char PolicyInformationList::isEqual(int i, const PolicyInformation* o) const {
  PolicyInformation* p = Policies::at(items, i);
  return p ? p->isEqual(o) : 0;
}
void PolicyInformationList::setPolicyQualifierId(int i, int j, const char* oid) {
  PolicyInformation* p = Policies::at(items, i);
  // Here i selects the policy and j the qualifier inside it. The call passes through both lists,
  // and a missing policy, list or qualifier at any step leaves everything unchanged.
  if (p) p->setPolicyQualifierId(j, oid);
}
unsigned int PolicyInformationList::getWrapLength(Buffer* b) const { return Policies::length(items, b); }
void PolicyInformationList::wrapASN1(Buffer* b) const { Policies::write(items, 0x30, b); }
// Writes the list under a tag chosen by the caller in place of 0x30, for structures that tag it
// implicitly. Reading it back needs the matching unwrapASN1 with the same tag.
void PolicyInformationList::wrapASN1(unsigned char tag, Buffer* b) const { Policies::write(items, tag, b); }
unsigned char PolicyInformationList::unwrapASN1(Buffer* b) { return Policies::read(items, 0x30, b); }
unsigned char PolicyInformationList::unwrapASN1(unsigned char tag, Buffer* b) {
  return Policies::read(items, tag, b);
}
