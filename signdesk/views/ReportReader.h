// The verification report (proVer XML) read into row records: one verifyRow per
// signer, countersigner and signature time stamp, one verifyRowTS per time
// stamp that stands outside a signer. Rows are appended in report order; a
// signature's time stamps come before the row of the signature they stamp, and
// a signer's countersignatures (each after its own time stamps) right after
// the signer's row.
#pragma once

#include <QString>
#include <vector>

class QDomElement;
class QDomNode;

namespace signdesk {

// A row of the signature table.
struct verifyRow {
  bool isCounterSigner = false;
  bool isSignatureTimeStamp = false;
  bool cadesCompliant = false;
  QString displayName;
  QString issuerCommonName;
  QString givenName;
  QString surname;
  QString pseudonym;
  QString country;
  QString locality;
  QString organization;
  QString organizationalUnit;
  QString commonName;
  QString subjectSerialNumber;
  QString title;
  QString dnQualifier;
  QString status;
  QString errorText;
  QString counterSignedSigner;
  QString stampedSigner;
  QString certNotBefore;
  QString certNotAfter;
  QString signingTime;
  QString certificate;
  QString qcCompliance;
  QString qcLimitValue;
  QString policyText;
  QString revocationInfoTime;
  QString verificationTime;
  QString digestAlgorithm;
  QString timeStampDate;
  QString issuerOrganization;
  QString issuerOrganizationalUnit;
  QString serialNumber;
};

// A row of the time-stamp table.
struct verifyRowTS {
  QString commonName;
  QString issuerCommonName;
  QString status;
  QString errorText;
  QString certNotBefore;
  QString certNotAfter;
  QString certificate;
  QString timeStampSerial;
  QString timeStampDate;
  QString issuerOrganization;
  QString issuerOrganizationalUnit;
  QString organization;
  QString organizationalUnit;
};

// An ASN.1 time text as "DD/MM/YYYY  hh.mm.ss". A "+" offset is cut off (in the
// caller's text too) and replaced by "Z", not applied; a text of a length that
// is neither UTCTime (13) nor GeneralizedTime (15, 17-19) comes back unchanged.
QString convertUTC(QString& text);
// The first text child of the node, trimmed; empty (not null) when there is
// none.
QString getText(const QDomNode& node);
// Character references that stand literally in certificate names, replaced by
// plain letters: the short list (subject CN) and the full list (GIVEN, SUR).
QString shortAccents(QString text);
QString fullAccents(QString text);
// "given surname", or the common name when that is blank: the name under which
// a countersignature or a signature time stamp refers to its signer.
QString parentName(const verifyRow& parent);

class ReportReader {
 public:
  ReportReader(std::vector<verifyRow>& rows, std::vector<verifyRowTS>& timeStamps)
      : rows_(rows), timeStamps_(timeStamps) {}

  // Reads the report file and appends its rows. Throws Exception 11 when the
  // file cannot be read, is not well-formed or its root is not proVer (nothing
  // is appended then).
  void parseXmlProVer(const QString& reportPath);
  // The same over report bytes already in memory.
  void parseReport(const QByteArray& bytes);

  void parseEntrySignedData(const QDomElement& signedData);
  void parseEntrySigner(const QDomElement& signer);
  void parseEntryCounterSigner(const QDomElement& counterSigner, const verifyRow& parent);
  void parseEntrySTS(const QDomElement& stamp, const verifyRow& parent);
  void parseEntryTS(const QDomElement& stamp);

 private:
  std::vector<verifyRow>& rows_;
  std::vector<verifyRowTS>& timeStamps_;
};

}  // namespace signdesk
