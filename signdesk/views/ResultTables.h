// The two result tables of a verification: the rules (verdicts, names and
// codes, empty columns) as plain functions, and the tables built from the row
// records.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <optional>
#include <vector>

#include "ReportReader.h"

class QTableWidget;
class QWidget;

namespace signdesk {

// Columns of the signature table and of the time-stamp table.
constexpr int kSignatureColumns = 24;
constexpr int kTimeStampColumns = 13;
// The resource path of a cell's icon, kept beside the icon itself.
constexpr int kIconPathRole = Qt::UserRole + 1;

const char* const kIconVerifyAtDate = ":/Resources/verificadoc.png";
const char* const kIconWarning = ":/Resources/warning_yellow.png";
const char* const kIconCertificate = ":/Resources/certificate.png";
const char* const kIconRosette = ":/Resources/coccarda.png";

enum class DocumentKind { Xml, Pdf, Envelope };
// XML and PDF by the open file; a PDF opened from a .p7m envelope is an
// envelope.
DocumentKind documentKind(const QString& openFile, const QString& verifiedFile);

// The first ten characters of a table date as "dd/MM/yyyy" later than limit; a
// text that does not read as a date is never later.
bool dateLaterThan(const QString& text, const QString& limit);
// A row's verificationTime after 30/06/2011.
bool verifiedAfterCutoff(const verifyRow& row);

struct Verdict {
  QString text;
  Qt::Alignment alignment = Qt::AlignLeft;
  std::optional<QColor> foreground;
  bool warning = false;  // the warning icon on the verdict cell
};
Verdict signatureVerdict(const verifyRow& row, DocumentKind kind);
// commonName: column 1 of the time-stamp table; timeStampDate its column 3.
Verdict timeStampVerdict(const verifyRowTS& row);

struct CertificateTests {
  bool newFormat = true;
  bool nonRepudiation = false;
};
// kvIsNewCertificate and kvIsNonRepudiation of the PEM text; a text that is not
// a certificate reads as new format without non-repudiation.
CertificateTests certificateTests(const QString& pem);

struct NamesAndCodes {
  QString name;        // column 3
  QString fiscalCode;  // column 5
  QString identCode;   // column 9
};
NamesAndCodes namesAndCodes(const verifyRow& row, bool newFormat);

// The tables, made with their headers, hidden columns and rows; kind applies to
// signer rows.
QTableWidget* makeSignatureTable(const std::vector<verifyRow>& rows, DocumentKind kind);
QTableWidget* makeTimeStampTable(const std::vector<verifyRowTS>& rows);
// The splitter with "Dati firme" and, when there are time stamps,
// "Dati Marcatura Temporale"; the tables become its children.
QWidget* makeResultArea(QTableWidget* signatures, QTableWidget* timeStamps, bool showTimeStamps, const QFont& font);

// Fills the 24 cells of a signature-table row made by addRow; tests: the
// record's certificate tests when already known.
void fillSignatureRow(QTableWidget* table, int row, const verifyRow& record, DocumentKind kind,
                      const CertificateTests* tests = nullptr);
void addRow(QTableWidget* table);    // 24 empty, left-aligned items
void addRowTS(QTableWidget* table);  // 13

}  // namespace signdesk
