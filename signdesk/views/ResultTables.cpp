/*
 * Builds the two result tables and the area that holds them from the rows of ReportReader.
 * makeSignatureTable and makeTimeStampTable create a table, give each row empty items, write
 * verdicts and texts into them and fit the columns last; the verdict functions only compute and
 * touch no widget. Column numbers are a contract with other code: esitoPkcs7 reads columns 0 and
 * 17 of the signatures and 0 and 3 of the stamps, and it recognises verdicts by their wording.
 * makeResultArea then puts the finished tables into a splitter.
 */
#include "ResultTables.h"

#include <kvcrypto.h>

#include <QDate>
#include <QGroupBox>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QSplitter>
#include <QTableWidget>

#include "Globals.h"

namespace signdesk {

namespace {

// Digest algorithms come as object identifiers in text and are compared whole; any other one
// leaves the digest column empty.
const char* const kSha256 = "2.16.840.1.101.3.4.2.1";
const char* const kSha1 = "1.3.14.3.2.26";
// The last day that still passes, since dateLaterThan is strict; cutoff() in Pkcs7Note must name
// the same day.
const char* const kCutoff = "30/06/2011";
const char* const kUnitLimit = "11/01/2008";
const int kRowHeight = 50;

// item() returns null for a cell never set, and the fill functions write to cells without a test,
// so this must run first. The table owns the items it is given.
void putEmptyItems(QTableWidget* table, int row, int columns) {
  for (int c = 0; c < columns; ++c) {
    auto* item = new QTableWidgetItem;
    item->setTextAlignment(Qt::AlignLeft);
    table->setItem(row, c, item);
  }
}

void setIcon(QTableWidgetItem* item, const char* path) {
  item->setIcon(QIcon(QString::fromLatin1(path)));
  // A QIcon does not tell which resource it came from, so the path is stored next to it.
  item->setData(kIconPathRole, QString::fromLatin1(path));
}

void applyVerdict(QTableWidgetItem* item, const Verdict& v) {
  item->setText(v.text);
  item->setTextAlignment(v.alignment);
  if (v.foreground) item->setForeground(*v.foreground);
  if (v.warning) setIcon(item, kIconWarning);
}

Verdict ok(const QString& text, bool warning = false) {
  Verdict v;
  v.text = text;
  v.alignment = Qt::AlignCenter;
  v.foreground = QColor(Qt::darkGreen);
  v.warning = warning;
  return v;
}

// The verdict of an OK signer of one document kind: label "Firma XML",
// "Firma PDF" or "Firma PKCS7".
Verdict okSigner(const verifyRow& row, const char* label, bool strong) {
  // strong is a SHA-256 digest for XML and PDF and always false for envelopes; it skips the date
  // test.
  if (strong) return ok(QStringLiteral("%1 OK\n%2").arg(QLatin1String(label), row.verificationTime));
  // This text must not contain OK: pkcs7Answer takes a PKCS7 verdict without it as the one to
  // explain.
  if (verifiedAfterCutoff(row))
    return ok(QStringLiteral("%1\nClicca per dettagli... ").arg(QLatin1String(label)), true);
  return ok(QStringLiteral("%1 OK\n%2").arg(QLatin1String(label), row.verificationTime));
}

}  // namespace

void fillSignatureRow(QTableWidget* t, int r, const verifyRow& row, DocumentKind kind, const CertificateTests* tests) {
  const CertificateTests cert = tests ? *tests : certificateTests(row.certificate);
  auto cell = [&](int c) { return t->item(r, c); };
  applyVerdict(cell(0), signatureVerdict(row, kind));
  if (!row.isSignatureTimeStamp) {
    setIcon(cell(1), kIconVerifyAtDate);
    cell(1)->setText(QStringLiteral("verifica alla data?\nclicca qui... "));
  }
  if (row.digestAlgorithm == QLatin1String(kSha256))
    cell(2)->setText(QStringLiteral("SHA-256"));
  else if (row.digestAlgorithm == QLatin1String(kSha1))
    cell(2)->setText(QStringLiteral("SHA-1"));
  // The three cells come from one call because, without the new format, name and codes may all sit
  // in the common name.
  const NamesAndCodes names = namesAndCodes(row, cert.newFormat);
  cell(3)->setText(names.name);
  cell(5)->setText(names.fiscalCode);
  cell(9)->setText(names.identCode);
  cell(4)->setText(row.issuerCommonName);
  cell(6)->setText(row.country);
  cell(7)->setText(row.organization);
  cell(8)->setText(row.organizationalUnit);
  cell(10)->setText(row.certNotBefore);
  cell(11)->setText(row.certNotAfter);
  cell(12)->setText(row.signingTime);
  if (!row.qcCompliance.isEmpty())
    cell(13)->setText(row.qcCompliance);
  else if (!row.isSignatureTimeStamp)
    cell(13)->setText(QStringLiteral("qcStatements non indicati"));
  cell(14)->setText(row.qcLimitValue);
  cell(15)->setText(row.policyText);
  setIcon(cell(16), cert.nonRepudiation ? kIconRosette : kIconCertificate);
  cell(17)->setText(row.certificate);
  cell(18)->setText(row.revocationInfoTime);
  cell(19)->setText(row.counterSignedSigner);
  cell(20)->setText(row.stampedSigner);
  cell(21)->setText(row.issuerOrganization);
  cell(22)->setText(row.issuerOrganizationalUnit);
  cell(23)->setText(row.serialNumber);
  if (!row.counterSignedSigner.isEmpty())
    for (int c = 0; c < kSignatureColumns; ++c) cell(c)->setBackground(lightgray);
}

namespace {

void fillTimeStampRow(QTableWidget* t, int r, const verifyRowTS& row) {
  auto cell = [&](int c) { return t->item(r, c); };
  applyVerdict(cell(0), timeStampVerdict(row));
  cell(1)->setText(row.commonName);
  cell(2)->setText(row.issuerCommonName);
  cell(3)->setText(row.timeStampDate);
  cell(4)->setText(row.timeStampSerial);
  cell(5)->setText(row.certNotBefore);
  cell(6)->setText(row.certNotAfter);
  setIcon(cell(7), kIconCertificate);
  cell(8)->setText(row.certificate);
  cell(9)->setText(row.organizationalUnit);
  cell(10)->setText(row.issuerOrganization);
  cell(11)->setText(row.issuerOrganizationalUnit);
  cell(12)->setText(row.organization);
}

QTableWidget* newTable(int columns, const QStringList& headers) {
  auto* t = new QTableWidget(0, columns);
  t->setHorizontalHeaderLabels(headers);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return t;
}

// Column widths fitted to the contents once, after the rows are in: a header in
// ResizeToContents mode measures every cell again on each change.
void fitColumns(QTableWidget* t) {
  t->resizeColumnsToContents();
  t->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

}  // namespace

DocumentKind documentKind(const QString& openFile, const QString& verifiedFile) {
  // A PDF taken from an envelope counts as the envelope: doc.pdf open with doc.pdf.p7m verified
  // gives Envelope, doc.pdf for both gives Pdf. The xml test comes first and ignores the verified
  // file.
  const QString open = openFile.toLower();
  if (open.endsWith(QLatin1String(".xml"))) return DocumentKind::Xml;
  if (open.endsWith(QLatin1String(".pdf")) && !verifiedFile.toLower().endsWith(QLatin1String(".p7m")))
    return DocumentKind::Pdf;
  return DocumentKind::Envelope;
}

bool dateLaterThan(const QString& text, const QString& limit) {
  // Only the first ten characters count, so 11/01/2008  09.30.00 is not later than 11/01/2008. A
  // text that does not read as a date is never later.
  const QDate date = QDate::fromString(text.left(10), QStringLiteral("dd/MM/yyyy"));
  const QDate bound = QDate::fromString(limit, QStringLiteral("dd/MM/yyyy"));
  return date.isValid() && date > bound;
}

bool verifiedAfterCutoff(const verifyRow& row) {
  QString date = row.verificationTime;
  // Without the prefix, "Data di verifica: 01/07/2011  08.00.00 (UTC Time)" starts with its day
  // and gives true; 30/06/2011 gives false, and so does an empty time.
  date.remove(QStringLiteral("Data di verifica: "));
  return dateLaterThan(date, QLatin1String(kCutoff));
}

Verdict signatureVerdict(const verifyRow& row, DocumentKind kind) {
  if (row.status == QLatin1String("OK")) {
    // Tested before the document kind, because stamps and countersignatures are worded alike in
    // all kinds.
    if (row.isSignatureTimeStamp)
      return ok(QStringLiteral("Marca sulla Firma OK\nData Marca: %1").arg(row.timeStampDate));
    if (!row.counterSignedSigner.isEmpty()) {
      if (row.cadesCompliant) return ok(QStringLiteral("ControFirma CADES OK\n%1").arg(row.verificationTime));
      if (verifiedAfterCutoff(row)) return ok(QStringLiteral("ControFirma PKCS7\nClicca per dettagli... "), true);
      return ok(QStringLiteral("ControFirma PKCS7 OK\n%1").arg(row.verificationTime));
    }
    const bool sha256 = row.digestAlgorithm == QLatin1String(kSha256);
    switch (kind) {
      case DocumentKind::Xml:
        return okSigner(row, "Firma XML", sha256);
      case DocumentKind::Pdf:
        return okSigner(row, "Firma PDF", sha256);
      case DocumentKind::Envelope:
        // Envelopes go by CAdES compliance instead of the digest: a SHA-256 signature that is not
        // compliant still takes the date test.
        if (row.cadesCompliant) return ok(QStringLiteral("Firma CADES OK\n%1").arg(row.verificationTime));
        return okSigner(row, "Firma PKCS7", false);
    }
  }
  if (row.status == QLatin1String("KO")) {
    Verdict v;
    v.alignment = Qt::AlignCenter;
    const QString issuer = row.issuerCommonName.toLower();
    // For these two issuers the actual error is replaced by a fixed text in blue, whatever it was.
    if (issuer == QLatin1String("solvenza firma digitale") || issuer == QLatin1String("solvenza firma digitale 2")) {
      v.text = QStringLiteral("Certificato di CA non più attivo");
      v.foreground = QColor(Qt::blue);
      return v;
    }
    // Both values go into one arg call, so a percent sign with a digit inside the error text is
    // not taken for a place marker.
    v.text = QStringLiteral("%1\n%2").arg(row.errorText, row.verificationTime);
    // The whole text must match once in lower case; an expiry message joined with a further line
    // turns red.
    v.foreground = row.errorText.toLower() == QLatin1String("certificato del firmatario scaduto")
                       ? QColor(Qt::darkGreen)
                       : QColor(Qt::red);
    return v;
  }
  return Verdict();
}

Verdict timeStampVerdict(const verifyRowTS& row) {
  Verdict v;
  if (row.status == QLatin1String("OK")) {
    // pkcs7Answer compares this text exactly, so a changed wording would make good stamps count as
    // undecided.
    v.text = QStringLiteral("Verifica Marca OK");
    v.foreground = QColor(Qt::darkGreen);
  } else {
    v.text = row.errorText;
    v.foreground = QColor(Qt::red);
  }
  // Stamps of two units of the issuer whose signing-certificate attribute does
  // not name their certificate count as good (one unit up to 11 January 2008).
  if (v.text.startsWith(QLatin1String("L'attributo SigningCertificate non identifica il firmatario")) &&
      (row.commonName == QLatin1String("KVDTS01200707") ||
       (row.commonName.startsWith(QLatin1String("KVEDTS")) &&
        !dateLaterThan(row.timeStampDate, QLatin1String(kUnitLimit))))) {
    // Same wording as a stamp that verified, so pkcs7Answer does not tell them apart.
    v.text = QStringLiteral("Verifica Marca OK");
    v.alignment = Qt::AlignCenter;
    v.foreground = QColor(Qt::darkGreen);
  }
  return v;
}

CertificateTests certificateTests(const QString& pem) {
  // Holds the bytes for both library calls, which get a raw pointer into it; an empty text returns
  // before either call.
  QByteArray bytes = pem.toLocal8Bit();
  CertificateTests t;
  if (bytes.isEmpty()) return t;
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  const long length = static_cast<long>(bytes.size());
  t.newFormat = kvIsNewCertificate(data, length) != 0;
  // Only 1 counts as yes here, whereas the format test accepts every nonzero value.
  t.nonRepudiation = kvIsNonRepudiation(data, length) == 1;
  return t;
}

NamesAndCodes namesAndCodes(const verifyRow& row, bool newFormat) {
  NamesAndCodes n;
  const QString given = QStringLiteral("%1 %2").arg(row.givenName, row.surname);
  n.fiscalCode = row.subjectSerialNumber;
  n.identCode = row.dnQualifier;
  if (newFormat) {
    n.name = row.pseudonym.isEmpty() ? given : row.pseudonym;
    return n;
  }
  const QStringList pieces = row.commonName.split(QLatin1Char('/'));
  // Four pieces are surname, given name and the two codes: A/B/C/D gives the name "B A", fiscal
  // code C and ident code D. Three pieces keep the codes set above and take the name from the
  // given and surname fields; any other count shows the common name whole.
  if (pieces.size() == 4) {
    n.name = QStringLiteral("%1 %2").arg(pieces.at(1), pieces.at(0));
    n.fiscalCode = pieces.at(2);
    n.identCode = pieces.at(3);
  } else if (pieces.size() == 3) {
    n.name = given;
  } else {
    n.name = row.commonName;
  }
  return n;
}

void addRow(QTableWidget* table) {
  const int r = table->rowCount();
  table->insertRow(r);
  putEmptyItems(table, r, kSignatureColumns);
}

void addRowTS(QTableWidget* table) {
  const int r = table->rowCount();
  table->insertRow(r);
  putEmptyItems(table, r, kTimeStampColumns);
}

QTableWidget* makeSignatureTable(const std::vector<verifyRow>& rows, DocumentKind kind) {
  QTableWidget* t = newTable(kSignatureColumns, {QStringLiteral("Esito Verifica"),
                                                 QStringLiteral("Verifica alla data"),
                                                 QStringLiteral("Algoritmo Digest"),
                                                 QStringLiteral("Firmatario"),
                                                 QStringLiteral("Ente Certificatore"),
                                                 QStringLiteral("Cod. Fiscale"),
                                                 QStringLiteral("Stato"),
                                                 QStringLiteral("Organizzazione"),
                                                 QStringLiteral("Unità Organizzativa"),
                                                 QStringLiteral("Cod. Ident."),
                                                 QStringLiteral("Validità dal"),
                                                 QStringLiteral("al"),
                                                 QStringLiteral("Data e ora firma"),
                                                 QStringLiteral("Certificato Qualificato"),
                                                 QStringLiteral("Limite di Valore"),
                                                 QStringLiteral("Limite D'uso"),
                                                 QStringLiteral("Certificato"),
                                                 QString(),
                                                 QStringLiteral("Data aggiornamento CRL"),
                                                 QStringLiteral("Controfirma"),
                                                 QStringLiteral("Marca di:"),
                                                 QString(),
                                                 QString(),
                                                 QString()});
  t->setIconSize(QSize(32, 32));
  // Hidden columns keep data for readers that go by column number: the certificate, the issuer's
  // organization and unit, and the serial number.
  for (int c : {17, 21, 22, 23}) t->setColumnHidden(c, true);
  t->setUpdatesEnabled(false);
  QHash<QString, CertificateTests> tests;
  // The row count is set once: inserting row by row costs a layout pass each.
  t->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    putEmptyItems(t, r, kSignatureColumns);
    t->setRowHeight(r, kRowHeight);
    const verifyRow& row = rows[static_cast<size_t>(r)];
    // The signers of an envelope often share certificates: each is decoded once.
    auto known = tests.find(row.certificate);
    if (known == tests.end()) known = tests.insert(row.certificate, certificateTests(row.certificate));
    // The pointer into the hash is used only during this call, so a later insert cannot upset it.
    fillSignatureRow(t, r, row, kind, &known.value());
  }
  for (int c = 0; c < kSignatureColumns; ++c) {
    // Its text is empty in each row, so the test below would hide it.
    if (c == 16) continue;  // icons only
    bool empty = true;
    // The scan stops at the first filled cell. With no rows nothing is found, so every column but
    // 16 is hidden.
    for (int r = 0; r < t->rowCount() && empty; ++r) empty = t->item(r, c)->text().isEmpty();
    if (empty) t->setColumnHidden(c, true);
  }
  fitColumns(t);
  t->setUpdatesEnabled(true);
  return t;
}

QTableWidget* makeTimeStampTable(const std::vector<verifyRowTS>& rows) {
  QTableWidget* t = newTable(
      kTimeStampColumns,
      {QStringLiteral("Esito"), QStringLiteral("Firmatario"), QStringLiteral("Ente Certificatore"),
       QStringLiteral("Data marcatura"), QStringLiteral("Num. serie"), QStringLiteral("Validità dal"),
       QStringLiteral("al"), QStringLiteral("Certificato"), QString(), QString(), QString(), QString(), QString()});
  // The columns without a header carry data for readers by number; unlike in the signature table,
  // empty columns stay visible.
  for (int c = 8; c <= 12; ++c) t->setColumnHidden(c, true);
  t->setUpdatesEnabled(false);
  t->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    putEmptyItems(t, r, kTimeStampColumns);
    t->setRowHeight(r, kRowHeight);
    fillTimeStampRow(t, r, rows[static_cast<size_t>(r)]);
  }
  fitColumns(t);
  t->setUpdatesEnabled(true);
  return t;
}

QWidget* makeResultArea(QTableWidget* signatures, QTableWidget* timeStamps, bool showTimeStamps, const QFont& font) {
  auto* splitter = new QSplitter(Qt::Vertical);
  QFont bold = font;
  bold.setWeight(QFont::Bold);  // 75 in Qt 5's scale
  // Adding the table to the layout makes the box its parent, and the splitter owns the box, so
  // both go with the returned area.
  auto group = [&](const QString& title, QTableWidget* table) {
    auto* box = new QGroupBox(title);
    box->setFont(bold);
    auto* layout = new QHBoxLayout(box);
    layout->addWidget(table);
    splitter->addWidget(box);
    // The table now draws in the group's bold font: its columns are fitted
    // again, or the headers fitted in the plain font would be cut.
    fitColumns(table);
  };
  // Must come first: it gives signatures the parent that the hidden stamp table is attached to
  // below.
  group(QStringLiteral("Dati firme"), signatures);
  if (showTimeStamps) {
    group(QStringLiteral("Dati Marcatura Temporale"), timeStamps);
  } else {
    // Not shown, but it lives as long as the area: the views reach it by
    // pointer.
    timeStamps->setParent(signatures->parentWidget());
    // An explicit hide keeps the table out of sight when its parent is shown later.
    timeStamps->hide();
  }
  return splitter;
}

}  // namespace signdesk
