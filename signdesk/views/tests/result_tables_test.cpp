// The result-table rules (verdicts, names and codes, dates) and the two tables
// built from rows: texts, colours, alignment, icons, grey countersigner rows
// and hidden columns, with certificates of the test PKI and ones made here.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTableWidget>
#include <string>

#include "Globals.h"
#include "ReportReader.h"
#include "ResultTables.h"
#include "TempFolder.h"

namespace {

using signdesk::DocumentKind;
using signdesk::verifyRow;
using signdesk::verifyRowTS;

// QString::toStdString() gives UTF-8, so accented expected texts such as "non più attivo" compare
// byte for byte with the literals, and a failed EXPECT_EQ prints readable text.
std::string s(const QString& q) { return q.toStdString(); }

// A file that cannot be opened gives a null string instead of stopping the test. The certificate
// table still notices: an empty PEM yields newFormat true and nonRepudiation false, which matches
// neither signer.pem nor auth.pem.
QString pkiPem(const char* name) {
  QFile f(QStringLiteral(ORVO_TEST_PKI_DIR "/") + QLatin1String(name));
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// A self-signed certificate made now with subject and key usage (empty: none).
QString makeCertificate(const sdtest::TempFolder& dir, const QString& subject, const QString& keyUsage) {
  // -nodes leaves the key without a passphrase, so openssl has nothing to ask for. Each call in
  // the same folder writes the same k.pem and c.pem, so the text is read into memory before the
  // next call replaces them.
  QStringList args = {"req",    "-x509",           "-newkey",
                      "ec",     "-pkeyopt",        "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout",         dir.file("k.pem"),
                      "-out",   dir.file("c.pem"), "-days",
                      "30",     "-subj",           subject};
  // With an empty keyUsage no extension is asked for at all, which is a different case from a key
  // usage that lacks non-repudiation.
  if (!keyUsage.isEmpty())
    args << "-addext"
         << "keyUsage=critical," + keyUsage;
  QProcess p;
  // The arguments go as a list and not through a shell, so spaces and backslashes in the subject
  // reach openssl unchanged.
  p.start("openssl", args);
  // This blocks for at most 30 seconds. The exit code is not read: when no c.pem can be opened the
  // function returns a null string, and the callers assert that the result is not empty.
  p.waitForFinished(30000);
  QFile f(dir.file("c.pem"));
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// The first day on which a plain PKCS7 signature, or an XML or PDF one with SHA-1, gets the
// warning text; june30 in the verdict test is the last second before it.
const char* const kVerified = "Data di verifica: 01/07/2011  10.00.00 (UTC Time)";

// Each case fills one row, asks signatureVerdict for the result cell and compares text, colour,
// alignment and warning together, because one rule decides all four.
TEST(ResultTablesTest, SignatureVerdicts) {
  struct Case {
    const char* what;
    const char* status;
    // 1 is carried over as a non-empty counterSignedSigner and 2 as isSignatureTimeStamp; 0 leaves
    // both unset.
    int kind;  // 0 signer, 1 countersigner, 2 signature time stamp
    DocumentKind doc;
    bool cades;
    const char* digest;
    // Serves twice: it is the second line of most verdicts, and the date inside it decides between
    // "OK" and "Clicca per dettagli".
    const char* verification;
    const char* issuer;
    const char* error;
    const char* text;
    Qt::GlobalColor colour;  // Qt::transparent: none
    bool centred;
    // True in just those cases whose text ends with "Clicca per dettagli... ".
    bool warning;
  };
  // The digest matters for XML and PDF: late SHA-256 stays OK, late SHA-1 warns. For an envelope
  // the CAdES flag decides instead, so late CAdES with SHA-1 is OK while late PKCS7 with SHA-256
  // warns.
  const char* sha256 = "2.16.840.1.101.3.4.2.1";
  const char* sha1 = "1.3.14.3.2.26";
  const char* june30 = "Data di verifica: 30/06/2011  23.59.59 (UTC Time)";
  // The cases also fix which rule wins. A countersigner in a PDF with SHA-256 still warns when
  // late, so the countersigner rule precedes the document kind. XML with SHA-1 warns even with the
  // CAdES flag set. A date that cannot be read counts as in time. For KO, a retired issuer
  // replaces the error "x" with its own blue text, and an expired certificate is dark green, not
  // red. Status is case-sensitive: "ok" matches neither OK nor KO and leaves the cell empty,
  // uncoloured and left-aligned.
  const Case cases[] = {
      {"stamp", "OK", 2, DocumentKind::Envelope, true, "", kVerified, "", "", "Marca sulla Firma OK\nData Marca: D",
       Qt::darkGreen, true, false},
      {"countersigner cades", "OK", 1, DocumentKind::Envelope, true, "", kVerified, "", "",
       "ControFirma CADES OK\nData di verifica: 01/07/2011  10.00.00 (UTC "
       "Time)",
       Qt::darkGreen, true, false},
      {"countersigner pkcs7 late", "OK", 1, DocumentKind::Pdf, false, sha256, kVerified, "", "",
       "ControFirma PKCS7\nClicca per dettagli... ", Qt::darkGreen, true, true},
      {"countersigner pkcs7 in time", "OK", 1, DocumentKind::Envelope, false, "", june30, "", "",
       "ControFirma PKCS7 OK\nData di verifica: 30/06/2011  23.59.59 (UTC "
       "Time)",
       Qt::darkGreen, true, false},
      {"xml sha256 late", "OK", 0, DocumentKind::Xml, false, sha256, kVerified, "", "",
       "Firma XML OK\nData di verifica: 01/07/2011  10.00.00 (UTC Time)", Qt::darkGreen, true, false},
      {"xml sha1 late", "OK", 0, DocumentKind::Xml, true, sha1, kVerified, "", "", "Firma XML\nClicca per dettagli... ",
       Qt::darkGreen, true, true},
      {"xml sha1 in time", "OK", 0, DocumentKind::Xml, false, sha1, june30, "", "",
       "Firma XML OK\nData di verifica: 30/06/2011  23.59.59 (UTC Time)", Qt::darkGreen, true, false},
      {"pdf sha256", "OK", 0, DocumentKind::Pdf, false, sha256, kVerified, "", "",
       "Firma PDF OK\nData di verifica: 01/07/2011  10.00.00 (UTC Time)", Qt::darkGreen, true, false},
      {"pdf sha1 late", "OK", 0, DocumentKind::Pdf, false, sha1, kVerified, "", "",
       "Firma PDF\nClicca per dettagli... ", Qt::darkGreen, true, true},
      {"cades", "OK", 0, DocumentKind::Envelope, true, sha1, kVerified, "", "",
       "Firma CADES OK\nData di verifica: 01/07/2011  10.00.00 (UTC Time)", Qt::darkGreen, true, false},
      {"pkcs7 late", "OK", 0, DocumentKind::Envelope, false, sha256, kVerified, "", "",
       "Firma PKCS7\nClicca per dettagli... ", Qt::darkGreen, true, true},
      {"pkcs7 in time", "OK", 0, DocumentKind::Envelope, false, sha256, june30, "", "",
       "Firma PKCS7 OK\nData di verifica: 30/06/2011  23.59.59 (UTC Time)", Qt::darkGreen, true, false},
      {"pkcs7 date unreadable", "OK", 0, DocumentKind::Envelope, false, "", "Data di verifica: 2011-07-01", "", "",
       "Firma PKCS7 OK\nData di verifica: 2011-07-01", Qt::darkGreen, true, false},
      {"old CA", "KO", 0, DocumentKind::Envelope, false, "", kVerified, "SOLVENZA Firma Digitale 2", "x",
       "Certificato di CA non più attivo", Qt::blue, true, false},
      {"old CA, other name", "KO", 1, DocumentKind::Envelope, false, "", "", "Solvenza Firma Digitale", "x",
       "Certificato di CA non più attivo", Qt::blue, true, false},
      {"expired", "KO", 0, DocumentKind::Envelope, false, "", "V", "", "Certificato del Firmatario SCADUTO",
       "Certificato del Firmatario SCADUTO\nV", Qt::darkGreen, true, false},
      {"other KO", "KO", 2, DocumentKind::Envelope, false, "", "", "", "Firma non valida", "Firma non valida\n",
       Qt::red, true, false},
      {"lower-case ok", "ok", 0, DocumentKind::Envelope, true, "", kVerified, "", "", "", Qt::transparent, false,
       false},
      {"empty status", "", 0, DocumentKind::Envelope, true, "", kVerified, "", "", "", Qt::transparent, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new row for each case, so no field set for one case reaches the next.
    verifyRow row;
    row.status = c.status;
    row.isSignatureTimeStamp = c.kind == 2;
    if (c.kind == 1) row.counterSignedSigner = "MARIO ROSSI";
    row.cadesCompliant = c.cades;
    row.digestAlgorithm = c.digest;
    row.verificationTime = c.verification;
    row.issuerCommonName = c.issuer;
    row.errorText = c.error;
    // Only the stamp case expects "D" in its text; in any other case its appearance would mean
    // that the wrong date was used.
    row.timeStampDate = "D";
    const signdesk::Verdict v = signdesk::signatureVerdict(row, c.doc);
    EXPECT_EQ(s(v.text), c.text);
    // Presence is compared first, because "no colour" is a result of its own and not the same as a
    // default colour.
    EXPECT_EQ(v.foreground.has_value(), c.colour != Qt::transparent);
    // EXPECT_EQ does not stop the test, so the optional is tested again before it is dereferenced.
    if (v.foreground && c.colour != Qt::transparent) {
      EXPECT_EQ(*v.foreground, QColor(c.colour));
    }
    EXPECT_EQ(v.alignment, c.centred ? Qt::Alignment(Qt::AlignCenter) : Qt::Alignment(Qt::AlignLeft));
    EXPECT_EQ(v.warning, c.warning);
  }
}

// The extension is compared without regard to case. The same first path gives Pdf when the second
// path equals it and Envelope when the second ends in .P7M, so a signed envelope around a PDF is
// not treated as a PDF signature. Empty paths fall back to Envelope.
TEST(ResultTablesTest, DocumentKinds) {
  EXPECT_EQ(signdesk::documentKind("/d/A.XML", "/d/A.XML"), DocumentKind::Xml);
  EXPECT_EQ(signdesk::documentKind("/d/a.pdf", "/d/a.pdf"), DocumentKind::Pdf);
  EXPECT_EQ(signdesk::documentKind("/d/a.pdf", "/d/a.pdf.P7M"), DocumentKind::Envelope);
  EXPECT_EQ(signdesk::documentKind("/d/a.p7m", "/d/a.p7m"), DocumentKind::Envelope);
  EXPECT_EQ(signdesk::documentKind("", ""), DocumentKind::Envelope);
}

TEST(ResultTablesTest, TimeStampVerdicts) {
  // The one error that can be forgiven, and only for certain stamping units. The case with " (x)"
  // appended shows that the error text need not be equal to this one, only contain it.
  const QString sc = "L'attributo SigningCertificate non identifica il firmatario";
  struct Case {
    const char* what;
    const char* status;
    QString error;
    // Stored as the row's common name, which is where the exception looks for the unit.
    const char* unit;
    const char* date;
    // Null means that the verdict must repeat the row's own error text.
    const char* text;
    Qt::GlobalColor colour;
    // Only the forgiven stamps are centred; a plain OK stamp is left-aligned, unlike an OK
    // signature.
    bool centred;
  };
  // KVDTS01200707 is forgiven whatever the date, KVEDTS02 only up to the end of 11 January 2008:
  // 23.59.59 on the 11th passes and 00.00.00 on the 12th fails. A date that cannot be read passes
  // too. KVDTS01200708 differs in the last digit and stays red, as does the lower-case kvedts02.
  // Any status other than "OK" takes the error path, so "ko" shows "x".
  const Case cases[] = {
      {"ok", "OK", "", "TSA", "", "Verifica Marca OK", Qt::darkGreen, false},
      {"ko", "KO", "Marca non valida", "TSA", "", "Marca non valida", Qt::red, false},
      {"neither", "ko", "x", "TSA", "", "x", Qt::red, false},
      {"KVDTS any date", "KO", sc, "KVDTS01200707", "12/01/2020  00.00.00 (UTC Time)", "Verifica Marca OK",
       Qt::darkGreen, true},
      {"KVEDTS on 11 January 2008", "KO", sc + " (x)", "KVEDTS02", "11/01/2008  23.59.59 (UTC Time)",
       "Verifica Marca OK", Qt::darkGreen, true},
      {"KVEDTS on 12 January 2008", "KO", sc, "KVEDTS02", "12/01/2008  00.00.00 (UTC Time)", nullptr, Qt::red, false},
      {"KVEDTS unreadable date", "KO", sc, "KVEDTS02", "2008-01-12", "Verifica Marca OK", Qt::darkGreen, true},
      {"other unit", "KO", sc, "KVDTS01200708", "01/01/2000", nullptr, Qt::red, false},
      {"lower-case unit", "KO", sc, "kvedts02", "01/01/2000", nullptr, Qt::red, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    verifyRowTS row;
    row.status = c.status;
    row.errorText = c.error;
    row.commonName = c.unit;
    row.timeStampDate = c.date;
    const signdesk::Verdict v = signdesk::timeStampVerdict(row);
    EXPECT_EQ(s(v.text), c.text ? std::string(c.text) : s(c.error));
    // ASSERT and not EXPECT, because the next line dereferences the optional. Every time stamp
    // verdict here carries a colour, even for a status that is neither OK nor KO.
    ASSERT_TRUE(v.foreground.has_value());
    EXPECT_EQ(*v.foreground, QColor(c.colour));
    EXPECT_EQ(v.alignment, c.centred ? Qt::Alignment(Qt::AlignCenter) : Qt::Alignment(Qt::AlignLeft));
    EXPECT_FALSE(v.warning);
  }
}

TEST(ResultTablesTest, NamesCodesAndCertificateTests) {
  sdtest::TempFolder dir;
  // In -subj a slash starts a new name component, so each one belonging to the name is escaped.
  // The common name becomes ROSSI/MARIO/RSSMRA80A01H501U/123456, four pieces, which is what makes
  // the certificate old-format.
  const QString oldFormat = makeCertificate(dir, "/CN=ROSSI\\/MARIO\\/RSSMRA80A01H501U\\/123456", "nonRepudiation");
  ASSERT_FALSE(oldFormat.isEmpty());
  const QString noUsage = makeCertificate(dir, "/CN=Senza Uso", "");
  ASSERT_FALSE(noUsage.isEmpty());
  struct Case {
    const char* what;
    QString pem;
    bool newFormat, nonRepudiation;
  };
  // Text that is no certificate, or no text at all, gives newFormat true and nonRepudiation false.
  // The table test below relies on this for a countersigner that comes without a certificate. A
  // certificate without key usage counts as lacking non-repudiation.
  const Case certs[] = {
      {"signer of the test PKI", pkiPem("signer.pem"), true, true},
      {"authentication certificate", pkiPem("auth.pem"), false, false},
      {"old-format name", oldFormat, false, true},
      {"no key usage", noUsage, false, false},
      {"not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", true, false},
      {"empty", "", true, false},
  };
  for (const Case& c : certs) {
    SCOPED_TRACE(c.what);
    const signdesk::CertificateTests t = signdesk::certificateTests(c.pem);
    EXPECT_EQ(t.newFormat, c.newFormat);
    EXPECT_EQ(t.nonRepudiation, c.nonRepudiation);
  }

  // Shared by all the name cases. These four fields stay fixed, so an output of "MARIO ROSSI",
  // "SER" or "DNQ" shows that the separate fields were used and not the pieces of the common name.
  verifyRow row;
  row.givenName = "MARIO";
  row.surname = "ROSSI";
  row.subjectSerialNumber = "SER";
  row.dnQualifier = "DNQ";
  struct Name {
    const char* what;
    bool newFormat;
    const char* pseudonym;
    const char* commonName;
    const char *name, *fiscal, *ident;
  };
  // In the new format the common name is ignored, even with four pieces, and a pseudonym replaces
  // the name. In the old format four pieces are surname, given name, fiscal code and
  // identification code, and the pseudonym is ignored. "/MARIO//" splits into "", "MARIO", "", "":
  // the name is "MARIO" plus a space plus nothing, and both codes stay empty instead of falling
  // back to SER and DNQ. Three pieces use the separate fields, while an unsplit name is taken
  // whole.
  const Name names[] = {
      {"new format", true, "", "x/y/z/w", "MARIO ROSSI", "SER", "DNQ"},
      {"new format, pseudonym", true, "Pseudo", "", "Pseudo", "SER", "DNQ"},
      {"four pieces", false, "Pseudo", "ROSSI/MARIO/RSSMRA80A01H501U/123456", "MARIO ROSSI", "RSSMRA80A01H501U",
       "123456"},
      {"four pieces, empty ones kept", false, "", "/MARIO//", "MARIO ", "", ""},
      {"three pieces", false, "", "a/b/c", "MARIO ROSSI", "SER", "DNQ"},
      {"other count", false, "", "ROSSI MARIO", "ROSSI MARIO", "SER", "DNQ"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.what);
    row.pseudonym = n.pseudonym;
    row.commonName = n.commonName;
    const signdesk::NamesAndCodes out = signdesk::namesAndCodes(row, n.newFormat);
    EXPECT_EQ(s(out.name), n.name);
    EXPECT_EQ(s(out.fiscalCode), n.fiscal);
    EXPECT_EQ(s(out.identCode), n.ident);
  }
}

// Returns the flags of all columns, so one comparison catches both a column wrongly shown and one
// wrongly hidden.
std::vector<bool> hidden(const QTableWidget& t) {
  std::vector<bool> out;
  for (int c = 0; c < t.columnCount(); ++c) out.push_back(t.isColumnHidden(c));
  return out;
}

TEST(ResultTablesTest, SignatureTableFromAReport) {
  // Trimmed so that the text put in the report and expected in the certificate cell has no line
  // end from the file.
  const QString signer = pkiPem("signer.pem").trimmed();
  // The report covers both date forms: a four-digit year in the stamp, 20100315090000Z, and a
  // two-digit one in the verification time, 140315090000Z, shown as 2010 and 2014. The
  // countersigner has neither a certificate nor a verification time, which drives its expectations
  // below.
  const QString report = QStringLiteral(
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<proVer>\n"
                             "<signedData filename=\"a.p7m\"><signer cadesCompliant=\"true\">"
                             "<subject><GIVEN>MARIO</GIVEN><SUR>ROSSI</SUR><CN>ROSSI "
                             "MARIO</CN><SER>TINIT-X</SER>"
                             "</subject><issuer><CN>Orvo Test "
                             "CA</CN><O>IO</O></issuer><certificate>%1</certificate>"
                             "<signatureTimeStamp><subject><CN>TSA</CN></"
                             "subject><timeStampDate>20100315090000Z"
                             "</timeStampDate><status>OK</status></signatureTimeStamp>"
                             "<verificationTime>140315090000Z</verificationTime>"
                             "<digestAlgorithm>2.16.840.1.101.3.4.2.1</"
                             "digestAlgorithm><status>OK</status>"
                             "<countersigner "
                             "cadesCompliant=\"false\"><subject><CN>CONTRO</CN></subject>"
                             "<status>OK</status></countersigner></signer></signedData>\n</"
                             "proVer>\n")
                             .arg(signer);
  std::vector<verifyRow> rows;
  std::vector<verifyRowTS> stamps;
  signdesk::ReportReader(rows, stamps).parseReport(report.toUtf8());
  // The stamp lies inside the signer element, so it becomes a signature row of its own. The
  // assertion guards the row indexes used below.
  ASSERT_EQ(rows.size(), 3u);
  // The table gets no parent here, so the unique_ptr destroys it. A widget needs a QApplication;
  // the global environment registered beside the tree-model tests supplies it.
  std::unique_ptr<QTableWidget> t(signdesk::makeSignatureTable(rows, DocumentKind::Envelope));
  ASSERT_EQ(t->columnCount(), 24);
  ASSERT_EQ(t->rowCount(), 3);
  EXPECT_EQ(s(t->horizontalHeaderItem(0)->text()), "Esito Verifica");
  EXPECT_EQ(s(t->horizontalHeaderItem(8)->text()), "Unità Organizzativa");
  EXPECT_EQ(s(t->horizontalHeaderItem(19)->text()), "Controfirma");
  EXPECT_EQ(s(t->horizontalHeaderItem(20)->text()), "Marca di:");
  EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(t->iconSize(), QSize(32, 32));
  EXPECT_EQ(t->rowHeight(0), 50);
  // Row 0: the stamp on the signature; row 1: the signer; row 2: the
  // countersigner, right after the signer it countersigns.
  EXPECT_EQ(s(t->item(0, 0)->text()), "Marca sulla Firma OK\nData Marca: 15/03/2010  09.00.00 (UTC Time)");
  // A stamp row offers no verification at a date and, in column 13, gets no remark about missing
  // qcStatements; the signer's row has both.
  EXPECT_EQ(s(t->item(0, 1)->text()), "");
  EXPECT_EQ(s(t->item(0, 13)->text()), "");
  EXPECT_EQ(s(t->item(0, 20)->text()), "MARIO ROSSI");
  // Without a verification time there is no date to be late, so the PKCS7 countersigner is OK and
  // its second line is empty.
  EXPECT_EQ(s(t->item(2, 0)->text()), "ControFirma PKCS7 OK\n");
  EXPECT_EQ(s(t->item(2, 19)->text()), "MARIO ROSSI");
  EXPECT_EQ(s(t->item(2, 3)->text()),
            " ");  // the countersigner's new-format name rule, no names
  EXPECT_EQ(s(t->item(1, 0)->text()), "Firma CADES OK\nData di verifica: 15/03/2014  09.00.00 (UTC Time)");
  EXPECT_EQ(t->item(1, 0)->foreground().color(), QColor(Qt::darkGreen));
  EXPECT_EQ(t->item(1, 0)->textAlignment(), int(Qt::AlignCenter));
  EXPECT_EQ(t->item(1, 1)->text().toStdString(), "verifica alla data?\nclicca qui... ");
  // A QIcon cannot tell which file it came from, so the path is kept in the item under its own
  // role and compared there.
  EXPECT_EQ(s(t->item(1, 1)->data(signdesk::kIconPathRole).toString()), signdesk::kIconVerifyAtDate);
  EXPECT_EQ(s(t->item(1, 2)->text()), "SHA-256");
  EXPECT_EQ(s(t->item(1, 3)->text()), "MARIO ROSSI");
  EXPECT_EQ(s(t->item(1, 5)->text()), "TINIT-X");
  EXPECT_EQ(s(t->item(1, 13)->text()), "qcStatements non indicati");
  // The signer's certificate passes the nonRepudiation test and gets the rosette; the
  // countersigner, without a certificate, gets the plain icon.
  EXPECT_EQ(s(t->item(1, 16)->data(signdesk::kIconPathRole).toString()), signdesk::kIconRosette);
  EXPECT_EQ(s(t->item(2, 16)->data(signdesk::kIconPathRole).toString()), signdesk::kIconCertificate);
  // Columns 17 and 21 hold text although they are hidden, so their data can still be read from the
  // items.
  EXPECT_EQ(s(t->item(1, 17)->text()), s(signer));
  EXPECT_EQ(s(t->item(1, 21)->text()), "IO");
  EXPECT_EQ(t->item(1, 4)->textAlignment(), int(Qt::AlignLeft));
  // Countersigner grey across the row, the others not.
  for (int c = 0; c < 24; ++c) {
    EXPECT_EQ(t->item(2, c)->background().color(), lightgray) << c;
    // NoBrush means that no background was set on the item, which differs from one set to white.
    EXPECT_EQ(t->item(1, c)->background().style(), Qt::NoBrush) << c;
  }
  // Hidden: the fixed four and every empty column but the icons.
  std::vector<bool> want(24, true);
  // These stay visible. Columns 17 and 21 are not listed although they hold text, so they are
  // among the fixed hidden ones; column 16 has only icons and stays because of the exception for
  // icons.
  for (int c : {0, 1, 2, 3, 4, 5, 13, 16, 19, 20}) want[static_cast<size_t>(c)] = false;
  EXPECT_EQ(hidden(*t), want);
}

TEST(ResultTablesTest, EmptyAndStampOnlyTables) {
  std::unique_ptr<QTableWidget> none(signdesk::makeSignatureTable({}, DocumentKind::Envelope));
  // Without rows every column counts as empty, so all are expected hidden but one.
  std::vector<bool> all(24, true);
  all[16] = false;  // the icon column is never hidden by the empty-column rule
  EXPECT_EQ(hidden(*none), all);

  // ko has no certificate and neither row has a date, so the checks below also cover cells without
  // data.
  verifyRowTS ok, ko;
  ok.status = "OK";
  ok.commonName = "TSA";
  ok.certificate = "PEM";
  ko.status = "KO";
  ko.errorText = "Marca non valida";
  std::unique_ptr<QTableWidget> t(signdesk::makeTimeStampTable({ok, ko}));
  ASSERT_EQ(t->rowCount(), 2);
  EXPECT_EQ(t->columnCount(), 13);
  EXPECT_EQ(s(t->horizontalHeaderItem(3)->text()), "Data marcatura");
  EXPECT_EQ(s(t->item(0, 0)->text()), "Verifica Marca OK");
  EXPECT_EQ(t->item(0, 0)->foreground().color(), QColor(Qt::darkGreen));
  EXPECT_EQ(t->item(0, 0)->textAlignment(), int(Qt::AlignLeft));
  EXPECT_EQ(s(t->item(1, 0)->text()), "Marca non valida");
  EXPECT_EQ(t->item(1, 0)->foreground().color(), QColor(Qt::red));
  EXPECT_EQ(s(t->item(0, 8)->text()), "PEM");
  // Both rows get the certificate icon, including the one without a certificate.
  for (int r = 0; r < 2; ++r)
    EXPECT_EQ(s(t->item(r, 7)->data(signdesk::kIconPathRole).toString()), signdesk::kIconCertificate);
  // Hiding is fixed in this table: the date column stays visible though it is empty, and column 8
  // is hidden though it holds "PEM".
  std::vector<bool> want(13, false);
  for (int c = 8; c <= 12; ++c) want[static_cast<size_t>(c)] = true;
  EXPECT_EQ(hidden(*t), want);
}

}  // namespace
