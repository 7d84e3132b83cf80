// The certificates an envelope, a time-stamp token or a signature carries,
// as the signer and time-stamp checks use them: one record per certificate
// with its identifiers and the extensions the certificate check reads, the
// lookups by issuer and serial or by key identifier, and the certificate
// block of the report (names, directory attributes, QC statements, policies,
// validity and the PEM text).
//
// A table grows with its certificate set (no fixed size). A position that
// holds no X.509 certificate (an attribute or extended certificate) keeps an
// empty record, and the lookups look past empty records, so a certificate
// after such a choice is still found.
#pragma once

#include <memory>
#include <string>
#include <vector>

class AttributeList;
class AuthorityInfoAccessSyntax;
class AuthorityKeyIdentifier;
class Certificate;
class CertificateSet;
class DistributionPointList;
class ExtCertificatesAndCertificates;
class GeneralNameList;
class Logger;
class Name;
class OIDList;
class PolicyInformationList;
class QCStatements;
class Validity;
class XMLFile;

struct infoEntry {
  std::string serial;                  // upper-case hexadecimal; empty: an empty record
  std::unique_ptr<Name> issuer;        // UTF-8
  std::unique_ptr<Name> subject;       // UTF-8
  std::vector<unsigned char> keyUsage; // the bit string's bytes (none: no extension)
  std::vector<unsigned char> keyIdentifier;
  std::unique_ptr<Validity> validity;
  std::unique_ptr<GeneralNameList> issuerAltNames;
  std::unique_ptr<AuthorityKeyIdentifier> authorityKeyIdentifier;
  std::unique_ptr<DistributionPointList> crlDistributionPoints;
  std::unique_ptr<AuthorityInfoAccessSyntax> authorityInfoAccess;
  std::unique_ptr<PolicyInformationList> policies;
  std::unique_ptr<QCStatements> qcStatements;
  std::unique_ptr<AttributeList> directoryAttributes;
  std::unique_ptr<OIDList> extendedKeyUsage;  // CMS and time-stamp tables only
  std::unique_ptr<Certificate> certificate;

  infoEntry();
  ~infoEntry();
  infoEntry(infoEntry&&) noexcept;
  infoEntry& operator=(infoEntry&&) noexcept;
  bool empty() const { return serial.empty(); }
};

namespace signer {

// The name key table: OID, report key and Italian label, 24 rows; lookups
// take the first row of an OID.
extern const char* const NAME_OIDS[];
extern const char* const NAME_KEYS[];
extern const char* const NAME_LABELS[];
extern const int NAME_ROWS;

// Fills a record from a certificate (a copy is kept); extendedKeyUsage asks
// for the extended key usage field. Logs 5222 for a certificate not in DER.
void fillEntry(infoEntry* e, const Certificate* c, bool extendedKeyUsage, Logger* log);
void cloneInfo(infoEntry* to, const infoEntry& from);
void cleanInfo(infoEntry* e);

class CertTable {
 public:
  void clear() {
    entries.clear();
    foreign.clear();
  }
  void load(const CertificateSet* set, bool extendedKeyUsage, Logger* log);
  void load(const ExtCertificatesAndCertificates* set, bool extendedKeyUsage, Logger* log);
  // Replaces the record at the index (the table grows to it).
  void set(int index, const Certificate* c, bool extendedKeyUsage, Logger* log);
  // Index of the first record with that serial text and issuer, or -1.
  int searchInfo(const char* serialHex, const Name* issuer) const;
  // Index of the first record with that key identifier, or -1.
  int searchInfo(const unsigned char* keyId, unsigned int length) const;
  const infoEntry& at(int i) const { return entries[static_cast<size_t>(i)]; }
  int size() const { return static_cast<int>(entries.size()); }
  // True when the set held a certificate with that serial text and issuer (or
  // that key identifier) whose public key the key table refuses.
  bool foreignKey(const char* serialHex, const Name* issuer) const;
  bool foreignKey(const unsigned char* keyId, unsigned int length) const;

 private:
  struct Foreign {
    std::string serial;
    std::shared_ptr<Name> issuer;  // shared: the table's users need not see Name
    std::vector<unsigned char> keyIdentifier;
  };
  template <class Set>
  void loadForeign(const Set* set);
  std::vector<infoEntry> entries;
  std::vector<Foreign> foreign;
};

// The contents of a DER OCTET STRING; false when the bytes are none.
bool octetString(const unsigned char* p, unsigned int n, std::vector<unsigned char>* out);

// The certificate's DER in PEM form (64-character lines, no line feed after
// the END line).
std::string pemText(const Certificate* c);
// Report writers of the certificate block.
void writeName(XMLFile* x, const char* element, const Name* n);
void getDirectoryAttributes(XMLFile* x, const AttributeList* list);
void getQualifiedStatements(XMLFile* x, const QCStatements* statements);
void getPolicyList(XMLFile* x, const PolicyInformationList* list);
// The name in printable form with the Italian labels (log lines); new text.
std::string printableName(const Name* n);

}  // namespace signer
