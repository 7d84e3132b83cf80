/*
 * Holds one X.509 extension as an id, a critical flag and undecoded value bytes, and keeps such
 * extensions in an ordered list. Encoding first sums the content length and then writes the parts
 * in the same order, so the two steps have to stay in line. Decoding replaces the fields one after
 * the other and returns 0 at the first mismatch, which can leave an object partly filled. The list
 * leaves storage, copying and DER framing to the List template and adds lookup by id. Names for
 * known ids come from static tables searched by prefix and next arc.
 */
#include "Extension.h"

#include "Buffer.h"
#include "OID.h"
#include "X509Codec.h"

using namespace x509codec;

Extension::Extension() : extnId(nullptr), critical(0), value(nullptr), vlen(0) {}

Extension::~Extension() {
  delete extnId;
  delete[] value;
}

Extension* Extension::clone() const {
  Extension* e = new Extension;
  e->extnId = extnId ? extnId->clone() : nullptr;
  e->critical = critical;
  // A separate array, so that either object can free its own bytes.
  e->value = copyBytes(value, vlen);
  e->vlen = vlen;
  return e;
}

void Extension::setExtnId(const OID* oid) {
  // Cloned before the old id is deleted, so that passing this object's own id from _getExtnId()
  // works.
  OID* o = oid ? oid->clone() : nullptr;
  delete extnId;
  extnId = o;
}

void Extension::setExtnId(const char* oid) {
  delete extnId;
  extnId = oid ? new OID(oid) : nullptr;
}

char* Extension::getExtnId() const { return extnId ? extnId->getValue() : nullptr; }

// A missing id on either side gives 0, so two extensions without ids don't count as equal.
unsigned char Extension::isEqual(const char* oid) const { return extnId && oid && extnId->isEqual(oid) ? 1 : 0; }
unsigned char Extension::isEqual(const OID* oid) const { return extnId && oid && extnId->isEqual(oid) ? 1 : 0; }
unsigned char Extension::isEqual(const Extension* o) const { return o ? isEqual(o->extnId) : 0; }

void Extension::setExtnValue(const unsigned char* v, unsigned int len) {
  // Copied before the old array is freed: v may point into the current value, as returned by
  // _getExtnValue().
  unsigned char* c = copyBytes(v, len);
  delete[] value;
  value = c;
  vlen = len;
}

unsigned char* Extension::getExtnValue() const { return copyBytes(value, vlen); }

namespace {

// The last arc of an id below a group's prefix, with the name to show for it.
struct ArcName {
  unsigned int arc;
  const char* name;
};

// count has to match the length of the array behind arcs: the pointer carries no size, and
// getExtnName loops up to count.
struct NameGroup {
  const char* prefix;
  const ArcName* arcs;
  int count;
};

const ArcName PKIX_PE[] = {{1, "authorityInfoAccess"}, {2, "biometricInfo"}, {3, "qcStatements"},
                           {11, "subjectInfoAccess"}};
const ArcName PKIX_OCSP[] = {{5, "ocspNoCheck"}, {6, "ocspArchiveCutoff"}, {7, "ocspServiceLocator"}};
const ArcName CE[] = {{9, "subjectDirectoryAttributes"},
                      {14, "subjectKeyIdentifier"},
                      {15, "keyUsage"},
                      {16, "privateKeyUsagePeriod"},
                      {17, "subjectAltName"},
                      {18, "issuerAltName"},
                      {19, "basicConstraints"},
                      {20, "cRLNumber"},
                      {21, "reasonCode"},
                      {23, "instructionCode"},
                      {24, "invalidityDate"},
                      {27, "deltaCRLIndicator"},
                      {28, "issuingDistributionPoint"},
                      {29, "certificateIssuer"},
                      {30, "nameConstraints"},
                      {31, "cRLDistributionPoints"},
                      {32, "certificatePolicies"},
                      {33, "policyMappings"},
                      {35, "authorityKeyIdentifier"},
                      {36, "policyConstraints"},
                      {37, "extKeyUsage"},
                      {60, "expiredCertsOnCRL"}};
const ArcName NETSCAPE[] = {{1, "netscapeCertificateType"}, {2, "netscapeBaseURL"},
                            {3, "netscapeRevocationURL"},   {4, "netscapeCARevocationURL"},
                            {7, "netscapeCertRenewalURL"},  {8, "netscapeCAPolicyURL"},
                            {12, "netscapeSSLServerName"},  {13, "netscapeComment"}};
// Adding a row to one of the tables above means raising its count here, or the new row is never
// searched.
const NameGroup GROUPS[] = {{"1.3.6.1.5.5.7.1", PKIX_PE, 4},
                            {"1.3.6.1.5.5.7.48.1", PKIX_OCSP, 3},
                            {"2.5.29", CE, 22},
                            {"2.16.840.1.113730.1", NETSCAPE, 8}};

}  // namespace

char* Extension::getExtnName() const {
  if (!extnId) return nullptr;
  for (const NameGroup& g : GROUPS) {
    if (!extnId->hasPrefix(g.prefix)) continue;
    OID prefix(g.prefix);
    // An id equal to the prefix has no further arc to look up. The check also keeps getPos below
    // within the id.
    if (extnId->getLength() <= prefix.getLength()) continue;
    unsigned int arc = extnId->getPos(prefix.getLength());
    for (int i = 0; i < g.count; ++i)
      if (g.arcs[i].arc == arc) return copyText(g.arcs[i].name);
  }
  // Reached for an unknown arc as well as an unknown prefix. Both this text and the names are new
  // arrays that the caller frees.
  return extnId->getValue();
}

unsigned int Extension::contentLength(Buffer* b) const {
  unsigned int n = b->lenASN1(extnId);
  // FALSE is the default of critical, and DER leaves default values out, so the BOOLEAN is counted
  // and written just for a critical extension.
  if (critical) n += b->lenBoolean();
  n += b->lenASN1(value, vlen);
  return n;
}

unsigned int Extension::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void Extension::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(extnId);
  if (critical) b->writeBoolean(critical);
  b->writeASN1(value, vlen);
}

unsigned char Extension::unwrapASN1(Buffer* b) {
  unsigned int end = 0;
  if (!readHeader(b, 0x30, &end)) return 0;
  delete extnId;
  extnId = new OID;
  if (!b->readASN1(extnId)) return 0;
  unsigned char tag = 0;
  // The flag is optional, so the next tag decides: 0x01 is a BOOLEAN, and with another tag
  // critical stays 0 and the value is read at once.
  if (!peekTag(b, &tag)) return 0;
  critical = 0;
  if (tag == 0x01 && !b->readBoolean(&critical)) return 0;
  delete[] value;
  // Cleared before the read, so that a failure leaves no pointer to freed memory for the
  // destructor.
  value = nullptr;
  vlen = 0;
  if (!b->readASN1(&value, &vlen)) return 0;
  // Nothing may follow the value inside the extension.
  return b->getReadPos() == end ? 1 : 0;
}

// ---------------------------------------------------------------- ExtensionList

using Ext = List<Extension>;

ExtensionList::ExtensionList() {}
ExtensionList::ExtensionList(const Extension* e) { Ext::add(items, e); }
ExtensionList::~ExtensionList() { Ext::clear(items); }

ExtensionList* ExtensionList::clone() const {
  // The elements are copied into the new list's own Vector, so the lists can be changed and
  // deleted independently.
  ExtensionList* l = new ExtensionList;
  Ext::copy(items, l->items);
  return l;
}

void ExtensionList::addExtension(const Extension* e) { Ext::add(items, e); }
Extension* ExtensionList::getExtension(int i) const { return Ext::get(items, i); }
Extension* ExtensionList::_getExtension(int i) const { return Ext::at(items, i); }
unsigned char ExtensionList::delExtension(int i) { return Ext::del(items, i); }
unsigned char ExtensionList::substituteExtension(int i, const Extension* e) { return Ext::substitute(items, i, e); }

unsigned char ExtensionList::isEqual(int i, const char* oid) const {
  Extension* e = Ext::at(items, i);
  // An index without an element compares as 0 rather than being an error.
  return e ? e->isEqual(oid) : 0;
}
unsigned char ExtensionList::isEqual(int i, const OID* oid) const {
  Extension* e = Ext::at(items, i);
  return e ? e->isEqual(oid) : 0;
}
unsigned char ExtensionList::isEqual(int i, const Extension* o) const {
  Extension* e = Ext::at(items, i);
  return e ? e->isEqual(o) : 0;
}

char* ExtensionList::getExtensionID(int i) const {
  Extension* e = Ext::at(items, i);
  return e ? e->getExtnId() : nullptr;
}

Extension* ExtensionList::_findExtension(const char* oid) const {
  // A linear search in list order; the index stays below getCount(), so the element is used
  // without a null check.
  for (int i = 0; i < items.getCount(); ++i)
    if (Ext::at(items, i)->isEqual(oid)) return Ext::at(items, i);
  return nullptr;
}

unsigned int ExtensionList::getWrapLength(Buffer* b) const { return Ext::length(items, b); }
void ExtensionList::wrapASN1(Buffer* b) const { Ext::write(items, 0x30, b); }
// For places where an implicit context tag replaces the SEQUENCE tag 0x30; the elements inside
// stay the same.
void ExtensionList::wrapASN1(unsigned char tag, Buffer* b) const { Ext::write(items, tag, b); }
unsigned char ExtensionList::unwrapASN1(Buffer* b) { return Ext::read(items, 0x30, b); }
unsigned char ExtensionList::unwrapASN1(unsigned char tag, Buffer* b) { return Ext::read(items, tag, b); }
