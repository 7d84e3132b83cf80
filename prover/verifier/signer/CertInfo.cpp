/*
 * Turns parsed certificates into entries with decoded extensions, finds them again by issuer and
 * serial or by key identifier, and writes their names, statements and policies as XML.
 * CertTable::load clears the table, fills one slot per position of the set through fillEntry, and
 * then collects the set's foreign-key certificates in a separate list. Searches compare serials as
 * hexadecimal text, so both lists are filled with the same spelling. The XML writers accept a null
 * document and then do nothing.
 */
#include "signer/CertInfo.h"
#include "TextValue.h"

#include <cstring>

#include "Attribute.h"
#include "AuthorityKeyIdentifier.h"
#include "Base64.h"
#include "Buffer.h"
#include "CertificatePolicies.h"
#include "CertificateSet.h"
#include "Certificate.h"
#include "DirectoryString.h"
#include "DistributionPoint.h"
#include "Extension.h"
#include "GeneralName.h"
#include "ISO10646.h"
#include "Logger.h"
#include "Name.h"
#include "OCSPResponse.h"
#include "OID.h"
#include "QCStatement.h"
#include "ResultCodes.h"
#include "X500Time.h"
#include "XMLFile.h"
#include "report/Report.h"

// Defaulted here, where the types an entry owns are complete. Entries are moved rather than
// copied; cloneInfo makes a deep copy where one is needed.
infoEntry::infoEntry() = default;
infoEntry::~infoEntry() = default;
infoEntry::infoEntry(infoEntry&&) noexcept = default;
infoEntry& infoEntry::operator=(infoEntry&&) noexcept = default;

namespace signer {

const char* const NAME_OIDS[] = {
    "2.5.4.6", "2.5.4.10", "2.5.4.11", "2.5.4.8", "2.5.4.7", "2.5.4.3", "2.5.4.5", "0.9.2342.19200300.100.1.25",
    "2.5.4.4", "2.5.4.42", "2.5.4.12", "2.5.4.46", "2.5.4.65", "1.2.840.113549.1.9.1", "2.5.4.13", "2.5.4.8",
    "2.5.4.5", "0.9.2342.19200300.100.1.25", "2.5.4.4", "2.5.4.42", "2.5.4.46", "2.5.4.65",
    "1.2.840.113549.1.9.1", "2.5.4.13"};
const char* const NAME_KEYS[] = {"C",     "O",        "OU",     "PROV",  "L",     "CN",           "SER",
                                 "DOM",   "SUR",      "GIVEN",  "TITLE", "DNQUALIF", "PSEUD",   "EMAIL",
                                 "DESCR", "ST",       "SERIALNUMBER", "DC", "SN",    "GIVENNAME",   "DNQUALIFIER",
                                 "PSEUDONYM", "EMAILADDRESS", "DESCRIPTION"};
const char* const NAME_LABELS[] = {
    "Stato", "Organizzazione", "Unita' Organizzativa", "Provincia", "Localita'", "Common Name",
    "Numero Seriale", "Dominio", "Cognome", "Nome", "Titolo", "Codice Identificativo", "Pseudonimo",
    "Indirizzo Email", "Descrizione", "Provincia", "Numero Seriale", "Dominio", "Cognome", "Nome",
    "Codice Identificativo", "Pseudonimo", "Indirizzo Email", "Descrizione"};
// Passed along with the tables as their length, so it must equal the number of rows in each.
const int NAME_ROWS = 24;

namespace {

// Null means the extension is absent or has no value; a non-null result does not prove that the
// decoding succeeded.
template <class T>
std::unique_ptr<T> decodeValue(const Extension* e) {
  if (!e || !e->_getExtnValue()) return nullptr;
  Buffer b;
  b.fromByteArray(e->_getExtnValue(), e->getVlen());
  std::unique_ptr<T> v(new T());
  // A value that does not decode leaves the field as far as it was read.
  v->unwrapASN1(&b);
  return v;
}

// The contents of a DER element with the given tag (short or one- or two-byte
// long length), or false.
bool derContents(const unsigned char* p, unsigned int n, unsigned char tag, unsigned int* at, unsigned int* len) {
  // The length test comes first because both header bytes are read without a further check.
  if (n < 2 || p[0] != tag) return false;
  *len = p[1];
  *at = 2;
  if (*len & 0x80) {
    unsigned int k = *len & 0x7F;
    // k is the number of length bytes. 0 would be the indefinite form, which DER forbids, and more
    // than 2 is refused, so a length cannot exceed 65535.
    if (k == 0 || k > 2 || n < 2 + k) return false;
    *len = 0;
    // For 04 82 01 00, k is 2, the length becomes 0x0100 = 256 and the contents start at offset 4.
    for (unsigned int i = 0; i < k; ++i) *len = (*len << 8) | p[2 + i];
    *at = 2 + k;
  }
  // With at most 4 + 65535 the sum cannot overflow. Bytes left over behind the element are
  // accepted.
  return *at + *len <= n;
}

// The bytes of a DER BIT STRING (without its unused-bits byte), or none.
std::vector<unsigned char> bitStringBytes(const unsigned char* p, unsigned int n) {
  unsigned int at, len;
  // The contents must hold at least the unused-bits byte. For 03 02 05 A0 the offset is 2 and the
  // length 2, so the result is the single byte A0.
  if (n < 3 || !derContents(p, n, 0x03, &at, &len) || len < 1) return {};
  return std::vector<unsigned char>(p + at + 1, p + at + len);
}

// The contents of a DER OCTET STRING.
std::vector<unsigned char> octetStringBytes(const unsigned char* p, unsigned int n) {
  unsigned int at, len;
  // Malformed input and an empty string both give an empty vector; octetString tells them apart.
  if (!derContents(p, n, 0x04, &at, &len)) return {};
  return std::vector<unsigned char>(p + at, p + at + len);
}

using verifier::takeText;

}  // namespace

// The output is replaced whenever the tag matches, even if the result is then false. 04 00 is a
// valid empty string and gives true, while 04 05 AA promises more bytes than it has and gives
// false.
bool octetString(const unsigned char* p, unsigned int n, std::vector<unsigned char>* out) {
  if (n < 2 || p[0] != 0x04) return false;
  *out = octetStringBytes(p, n);
  unsigned int len = p[1];
  return len == 0 || !out->empty();
}

void fillEntry(infoEntry* e, const Certificate* c, bool withEKU, Logger* log) {
  // Cleaning first means that a null certificate, or one without its inner info, leaves an empty
  // entry and no remains of the previous one.
  cleanInfo(e);
  const CertificateInfo* info = c ? c->_getCertInfo() : nullptr;
  if (!info) return;
  // Only a log entry: a certificate that is BER encoded is still loaded.
  if (!c->isBEREncoded() && log)
    log->print(4, 5222u, "%s", resultcodes::text(5222));
  e->certificate.reset(c->clone());
  e->serial = takeText(info->printSerial(16));
  // loadForeign uses the same "0" for an empty text, so a serial search needs only one spelling.
  if (e->serial.empty()) e->serial = "0";
  if (info->_getIssuer()) {
    // The entry converts its own clone to UTF-8, so the names inside the certificate stay as they
    // were decoded.
    e->issuer.reset(info->_getIssuer()->clone());
    e->issuer->toUTF8();
  }
  if (info->_getSubject()) {
    e->subject.reset(info->_getSubject()->clone());
    e->subject->toUTF8();
  }
  if (info->_getValidity()) e->validity.reset(info->_getValidity()->clone());
  const ExtensionList* list = info->_getExtensions();
  // A certificate without extensions has a null list and skips the loop. If an extension occurs
  // twice, the later one replaces the earlier. Extended key usage is decoded only when withEKU is
  // set and otherwise stays null.
  for (int i = 0; list && i < list->getCount(); ++i) {
    const Extension* x = list->_getExtension(i);
    if (!x || !x->_getExtnValue()) continue;
    if (list->isEqual(i, "2.5.29.15"))
      e->keyUsage = bitStringBytes(x->_getExtnValue(), x->getVlen());
    else if (list->isEqual(i, "2.5.29.18"))
      e->issuerAltNames = decodeValue<GeneralNameList>(x);
    else if (list->isEqual(i, "2.5.29.35"))
      e->authorityKeyIdentifier = decodeValue<AuthorityKeyIdentifier>(x);
    else if (list->isEqual(i, "2.5.29.14"))
      e->keyIdentifier = octetStringBytes(x->_getExtnValue(), x->getVlen());
    else if (list->isEqual(i, "2.5.29.31"))
      e->crlDistributionPoints = decodeValue<DistributionPointList>(x);
    else if (list->isEqual(i, "1.3.6.1.5.5.7.1.1"))
      e->authorityInfoAccess = decodeValue<AuthorityInfoAccessSyntax>(x);
    else if (list->isEqual(i, "2.5.29.32"))
      e->policies = decodeValue<PolicyInformationList>(x);
    else if (list->isEqual(i, "2.5.29.9"))
      e->directoryAttributes = decodeValue<AttributeList>(x);
    else if (list->isEqual(i, "1.3.6.1.5.5.7.1.3"))
      e->qcStatements = decodeValue<QCStatements>(x);
    else if (withEKU && list->isEqual(i, "2.5.29.37"))
      e->extendedKeyUsage = decodeValue<OIDList>(x);
  }
}

// The target is cleaned before anything is read, so the two entries must be different objects.
// Owned parts are cloned, and either entry can be destroyed without touching the other.
void cloneInfo(infoEntry* to, const infoEntry& from) {
  cleanInfo(to);
  to->serial = from.serial;
  if (from.issuer) to->issuer.reset(from.issuer->clone());
  if (from.subject) to->subject.reset(from.subject->clone());
  to->keyUsage = from.keyUsage;
  // The first byte holds the key usage flags 0 to 7; flag 8, decipherOnly, sits in the second byte
  // and is therefore absent from copies.
  if (!to->keyUsage.empty()) to->keyUsage.resize(1);  // copies keep the first byte
  to->keyIdentifier = from.keyIdentifier;
  if (from.validity) to->validity.reset(from.validity->clone());
  if (from.issuerAltNames) to->issuerAltNames.reset(from.issuerAltNames->clone());
  if (from.authorityKeyIdentifier) to->authorityKeyIdentifier.reset(from.authorityKeyIdentifier->clone());
  if (from.crlDistributionPoints) to->crlDistributionPoints.reset(from.crlDistributionPoints->clone());
  if (from.authorityInfoAccess) to->authorityInfoAccess.reset(from.authorityInfoAccess->clone());
  if (from.policies) to->policies.reset(from.policies->clone());
  if (from.qcStatements) to->qcStatements.reset(from.qcStatements->clone());
  if (from.directoryAttributes) to->directoryAttributes.reset(from.directoryAttributes->clone());
  if (from.extendedKeyUsage) to->extendedKeyUsage.reset(from.extendedKeyUsage->clone());
  if (from.certificate) to->certificate.reset(from.certificate->clone());
}

// Move-assigning a fresh entry releases all that the old one owned.
void cleanInfo(infoEntry* e) { *e = infoEntry(); }

void CertTable::set(int index, const Certificate* c, bool withEKU, Logger* log) {
  if (index < 0) return;
  // The table grows to reach the index and leaves empty entries in the gap: index 3 on an empty
  // table creates slots 0 to 3. Growing may move the entries, so pointers to them taken earlier
  // become invalid.
  if (static_cast<size_t>(index) >= entries.size()) entries.resize(static_cast<size_t>(index) + 1);
  fillEntry(&entries[static_cast<size_t>(index)], c, withEKU, log);
}

template <class Set>
void CertTable::loadForeign(const Set* set) {
  // These certificates are held by the set as raw DER. Ones that cannot be read are skipped, so
  // positions in this list do not match positions in the set.
  for (int i = 0; set && i < set->getForeignKeyCount(); ++i) {
    const std::vector<unsigned char>& der = set->_getForeignKey(i);
    ForeignKeyCertificate c;
    if (!readForeignKeyCertificate(der.data(), static_cast<unsigned int>(der.size()), &c)) continue;
    Foreign f;
    f.serial = takeText(c.serial.toString(16));
    if (f.serial.empty()) f.serial = "0";
    f.issuer = std::move(c.issuer);
    // Relies on readForeignKeyCertificate having supplied an issuer whenever it returns true.
    f.issuer->toUTF8();
    f.keyIdentifier = std::move(c.keyIdentifier);
    foreign.push_back(std::move(f));
  }
}

void CertTable::load(const CertificateSet* set, bool withEKU, Logger* log) {
  clear();
  // A position without a certificate still gets an empty slot, so index i in the table always
  // means certificate i of the set.
  for (int i = 0; set && i < set->getCount(); ++i) set->_getCertificate(i) ? this->set(i, set->_getCertificate(i), withEKU, log)
                                                                            : entries.resize(static_cast<size_t>(i) + 1);
  loadForeign(set);
}

void CertTable::load(const ExtCertificatesAndCertificates* set, bool withEKU, Logger* log) {
  clear();
  // Keeps the same rule of one slot per position as the overload for CertificateSet.
  for (int i = 0; set && i < set->getCount(); ++i) set->_getCertificate(i) ? this->set(i, set->_getCertificate(i), withEKU, log)
                                                                            : entries.resize(static_cast<size_t>(i) + 1);
  loadForeign(set);
}

// Tells whether the wanted certificate was in the set but was put on the foreign list, where
// searchInfo does not look. The serial must be spelt exactly as stored, with "0" for zero.
bool CertTable::foreignKey(const char* serialHex, const Name* issuer) const {
  if (!serialHex || !issuer) return false;
  for (const Foreign& f : foreign)
    if (f.serial == serialHex && f.issuer->isEqual(issuer)) return true;
  return false;
}

bool CertTable::foreignKey(const unsigned char* keyId, unsigned int length) const {
  if (!keyId) return false;
  // Sizes are compared first, so memcmp never reads beyond the stored identifier.
  for (const Foreign& f : foreign)
    if (f.keyIdentifier.size() == length && memcmp(f.keyIdentifier.data(), keyId, length) == 0) return true;
  return false;
}

// The result is the position in the loaded set, or -1. Empty slots are passed over, and of several
// matches the first wins.
int CertTable::searchInfo(const char* serialHex, const Name* issuer) const {
  if (!serialHex || !issuer) return -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const infoEntry& e = entries[i];
    if (!e.empty() && e.serial == serialHex && e.issuer && e.issuer->isEqual(issuer)) return static_cast<int>(i);
  }
  return -1;
}

int CertTable::searchInfo(const unsigned char* keyId, unsigned int length) const {
  if (!keyId) return -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    const infoEntry& e = entries[i];
    if (!e.empty() && e.keyIdentifier.size() == length && memcmp(e.keyIdentifier.data(), keyId, length) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

// The certificate is encoded again from its parsed form. Null gives the two marker lines with
// nothing between them, and no line feed follows the last line.
std::string pemText(const Certificate* c) {
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  if (c) {
    Buffer b;
    c->wrapASN1(&b);
    unsigned char* der = nullptr;
    unsigned int n = 0;
    b.toByteArray(&der, &n);
    char* b64 = der ? Base64::encode(der, n) : nullptr;
    // The array from toByteArray belongs to this function and is no longer needed once the Base64
    // text exists.
    delete[] der;
    if (b64) {
      size_t len = strlen(b64);
      // Lines hold 64 characters and the last one the remainder: 100 characters give a line of 64
      // and one of 36.
      for (size_t i = 0; i < len; i += 64) {
        out.append(b64 + i, len - i < 64 ? len - i : 64);
        out += '\n';
      }
      delete[] b64;
    }
  }
  out += "-----END CERTIFICATE-----";
  return out;
}

// The element is written even for a null name, and is then empty.
void writeName(XMLFile* x, const char* element, const Name* n) {
  if (!x) return;
  x->openTag(element);
  if (n) n->getXMLRepresentation(NAME_OIDS, NAME_KEYS, NAME_ROWS, x);
  x->closeTag();
}

std::string printableName(const Name* n) {
  return n ? takeText(n->getPrintableString(NAME_OIDS, NAME_LABELS, NAME_ROWS)) : std::string();
}

void getDirectoryAttributes(XMLFile* x, const AttributeList* list) {
  if (!x || !list) return;
  // Runs parallel to names below. Index 4, the date of birth, is the only time value, and the
  // decoding depends on that position.
  static const char* const oids[] = {"1.3.6.1.5.5.7.9.3", "1.3.6.1.5.5.7.9.2", "1.3.6.1.5.5.7.9.4",
                                     "1.3.6.1.5.5.7.9.5", "1.3.6.1.5.5.7.9.1"};
  static const char* const names[] = {"gender", "placeOfBirth", "countryOfCitizenship", "countryOfResidence",
                                      "dateOfBirth"};
  // The parent element is opened with the first value that decodes, so a list with nothing usable
  // leaves no empty element behind.
  bool open = false;
  for (int i = 0; i < list->getCount(); ++i) {
    const Attribute* a = list->_getAttribute(i);
    // Only the first value of each attribute is reported.
    const AttributeValue* v = a && a->_getValues() ? a->_getValues()->_getAttrValue(0) : nullptr;
    if (!v || !v->_getValue()) continue;
    for (int k = 0; k < 5; ++k) {
      if (!a->isEqual(oids[k])) continue;
      Buffer b;
      b.fromByteArray(v->_getValue(), v->getValueLen());
      std::string value;
      if (k == 4) {
        // A value that does not decode as a time leaves the inner loop, and the next attribute is
        // tried.
        X500Time t;
        if (t.unwrapASN1(&b)) value = takeText(t.getValue());
        else break;
      } else {
        DirectoryString s;
        if (s.unwrapASN1(&b)) value = takeText(s.getPrintableValue());
        else break;
      }
      if (!open) x->openTag("directoryAttributes");
      open = true;
      report::insertText(x, names[k], value.c_str());
      break;
    }
  }
  if (open) x->closeTag();
}

void getQualifiedStatements(XMLFile* x, const QCStatements* statements) {
  if (!x || !statements) return;
  bool open = false;
  // Each branch calls this just before it writes, so qcStatements appears only if a known
  // statement is found and is closed once at the end.
  auto opened = [&]() {
    if (!open) x->openTag("qcStatements");
    open = true;
  };
  for (int i = 0; i < statements->getCount(); ++i) {
    const QCStatement* s = statements->_getQCStatement(i);
    if (!s) continue;
    if (s->isEqual("0.4.0.1862.1.1")) {
      opened();
      x->insertTag("qcCompliance");
    } else if (s->isEqual("0.4.0.1862.1.4")) {
      opened();
      x->insertTag("qcSSCD");
    } else if (s->isEqual("0.4.0.1862.1.2")) {
      // getStatementInfo hands over an object whose type depends on the statement's OID, so the
      // cast holds only inside this branch. The unique_ptr deletes it.
      std::unique_ptr<MonetaryValue> m(static_cast<MonetaryValue*>(s->getStatementInfo()));
      if (!m) continue;
      // The amount times ten for each unit of a positive exponent, held in 64
      // bits and written as the report's decimal text.
      long long amount = m->getAmount();
      // An amount of 25 with exponent 3 becomes 25000; a zero or negative exponent leaves it
      // unchanged. The limit of 18 keeps an exponent read from the certificate from driving a long
      // loop.
      for (int k = 0; k < m->getExponent() && k < 18; ++k) amount *= 10;
      std::unique_ptr<ISO4217CurrencyCode> cur(m->getCurrency());
      std::string alpha = cur ? takeText(cur->getAlphabetic()) : std::string();
      // The currency is given by its letters if there are any, else by its number, else left out:
      // "EUR 25000", "978 25000" or "25000". snprintf cuts longer text to fit.
      char text[96];
      if (!alpha.empty())
        snprintf(text, sizeof text, "%s %lld", report::safeText(alpha.c_str()).c_str(), amount);
      else if (cur && cur->getNumeric() != 0)
        snprintf(text, sizeof text, "%d %lld", cur->getNumeric(), amount);
      else
        snprintf(text, sizeof text, "%lld", amount);
      opened();
      report::insertText(x, "qcLimitValue", text);
    } else if (s->isEqual("0.4.0.1862.1.3")) {
      // For this statement the info is a plain int on the heap, owned here.
      std::unique_ptr<int> years(static_cast<int*>(s->getStatementInfo()));
      if (!years) continue;
      opened();
      x->insertTag("qcRetensionPeriod", static_cast<long>(*years));
    }
  }
  if (open) x->closeTag();
}

void getPolicyList(XMLFile* x, const PolicyInformationList* list) {
  // An empty list writes no element at all, unlike a null name in writeName.
  if (!x || !list || list->getCount() == 0) return;
  x->openTag("policyInformationList");
  for (int i = 0; i < list->getCount(); ++i) {
    const PolicyInformation* p = list->_getPolicyInformation(i);
    if (!p) continue;
    x->openTag("policyInformation");
    report::insertText(x, "policyID", takeText(p->getPolicyIdentifier()).c_str());
    const PolicyQualifierInfoList* q = p->_getPolicyQualifier();
    // The list element is opened only when there are qualifiers, so a policy without them shows
    // just its ID.
    if (q && q->getCount() > 0) {
      x->openTag("policyQualifierList");
      for (int k = 0; k < q->getCount(); ++k) {
        const PolicyQualifierInfo* info = q->_getPolicyQualifierInfo(k);
        if (!info) continue;
        x->openTag("policyQualifier");
        report::insertText(x, "policyQualifierID", takeText(info->getPolicyQualifierId()).c_str());
        const Qualifier* qual = info->_getQualifier();
        const UserNotice* notice = qual ? qual->_getUserNotice() : nullptr;
        if (notice) {
          if (notice->_getExplicitText()) {
            // Built from pointer and length, so the text need not be zero-terminated.
            std::string raw(reinterpret_cast<const char*>(notice->_getExplicitText()), notice->getExplicitTextLen());
            // Tag 12 is UTF8String, so the bytes are already in the form insertText expects; text
            // under other tags goes through UTF8::encode first.
            if (notice->getExplicitTextTag() == 12) {
              report::insertText(x, "explicitText", raw.c_str());
            } else {
              std::string utf8 = takeText(UTF8::encode(raw.c_str()));
              report::insertText(x, "explicitText", utf8.c_str());
            }
          }
        } else if (qual) {
          // Reached only when the qualifier is not a user notice. Without a URI the element keeps
          // just its ID.
          std::string uri = takeText(qual->getCpsUri());
          if (!uri.empty()) report::insertText(x, "cpsUri", uri.c_str());
        }
        x->closeTag();
      }
      x->closeTag();
    }
    x->closeTag();
  }
  x->closeTag();
}

}  // namespace signer
