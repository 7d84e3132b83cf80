// The actions on the result tables over a recording double of the pv calls:
// certificate details, the PKCS#7 note, the verification at a date and the
// revocation re-check; certificates made here with openssl.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "CertificateDetails.h"
#include "ContentView.h"
#include "CryptoDouble.h"
#include "DialogRunner.h"
#include "Exception.h"
#include "Globals.h"
#include "Pkcs7Note.h"
#include "ProxyDialog.h"
#include "QtWidgetsApp.h"
#include "ResultTables.h"
#include "RevocationCheck.h"
#include "Services.h"
#include "Signdesk.h"
#include "TempFolder.h"
#include "TestSupport.h"
#include "VerificationViews.h"
#include "VerifyAtDate.h"

#include <X500Time.h>

#include <QThread>

namespace {

// Checks what a user's click on the result tables sets going, by running the real window code with
// doubles for the library, the message boxes and the dialogs. A test writes a small report, lets
// the views fill the tables from it, calls the window's slot and then compares two recordings: the
// library calls in crypto.pv and the boxes in prompts.boxes. The rules on dates and PKCS#7 answers
// are tested apart, without a window. The doubles, the temporary folder, the settings file, TZ and
// the working folder are process-wide state, so whatever changes one puts it back before the next
// test. The Qt application is registered here, during static initialisation, so that it exists
// before a test builds a widget.
const auto* const env = ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_view_actions_test"));

std::string s(const QString& q) { return q.toStdString(); }

// A file that cannot be opened gives the same empty array as an empty file, so comparing with
// non-empty bytes also proves that the file exists.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A self-signed certificate made now (or under faketime at a date) in dir.
QString makeCert(const sdtest::TempFolder& dir, const std::string& name, const std::string& extensions,
                 const std::string& serial = "", const std::string& fakeDate = "") {
  // Both files are named after the certificate, which lets a test find the PEM again as name +
  // ".pem". A second call with the same name in the same folder replaces the first pair.
  const std::string key = dir.file(QString::fromStdString(name + ".key")).toStdString();
  const std::string pem = dir.file(QString::fromStdString(name + ".pem")).toStdString();
  // faketime must come before openssl because it changes the clock openssl reads for the start
  // date. With 20000 days, a certificate dated 2003-01-01 runs into 2057, so it is still valid
  // today. The extensions text is appended directly after the subject and has to bring its own
  // leading space.
  std::string cmd = (fakeDate.empty() ? "" : "faketime '" + fakeDate + "' ") +
                    "openssl req -x509 -newkey ec -pkeyopt "
                    "ec_paramgen_curve:P-256 -nodes -keyout " +
                    key + " -out " + pem + " -days 20000 -subj '/CN=" + name + "'" + extensions;
  if (!serial.empty()) cmd += " -set_serial " + serial;
  const orvotest::CommandResult r = orvotest::run(cmd, true);
  // A non-fatal check, since the fatal form cannot be used in a function that returns a value. The
  // caller goes on with whatever text could be read, possibly none.
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output;
  return QString::fromLatin1(readAll(QString::fromStdString(pem)));
}

// Stands in for the message boxes and file questions, so no test waits for a user. Boxes are kept
// as kind|title|text and save questions as title|proposed|filter; the answer to a save question is
// saveAs, where an empty text means cancelled.
class PromptsDouble : public signdesk::Prompts {
 public:
  void message(QWidget*, Kind kind, const QString& title, const QString& text) override {
    boxes << QString::number(kind) + "|" + title + "|" + text;
  }
  QString openFileName(QWidget*, const QString&, const QString&) override { return QString(); }
  QString saveFileName(QWidget*, const QString& title, const QString& proposed, const QString& filter) override {
    asked << title + "|" + proposed + "|" + filter;
    return saveAs;
  }
  QStringList boxes, asked;
  QString saveAs;
};

// Fails the password encryption and leaves the rest of the recording double as it is, so its pv
// still shows whether a library call followed the failure.
class CipherFails : public sdtest::CryptoDouble {
 public:
  int cryptPwd(const QString&, QString&) override { return -1; }
};

// Installs the doubles before the window is built and takes them away after it is destroyed, so
// the window never meets a missing or dead double. Each test gets a new window, empty recordings
// and no settings file.
class ViewActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    over = std::make_unique<sdtest::TmpDirOverride>(tmpBase.path());
    // The settings file has a fixed path outside the temporary folders, so it would outlive a
    // test. It is removed before and after, or a proxy stored by one test would change the next.
    QFile::remove(ini());
    signdesk::setCrypto(&crypto);
    signdesk::setPrompts(&prompts);
    signdesk::setVerificationViews(nullptr);
    window = std::make_unique<Signdesk>();
    // Drops the calls recorded while the window was being built, so that a test can compare the
    // whole list with its own action.
    crypto.pv.clear();
  }
  void TearDown() override {
    signdesk::setDialogRunner(nullptr);
    // The window goes first, while crypto and prompts are still installed, because its destruction
    // may still use them.
    window.reset();
    signdesk::setCrypto(nullptr);
    signdesk::setPrompts(nullptr);
    QFile::remove(ini());
    over.reset();
  }
  static QString ini() { return QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini"); }

  // The tables of a report with one signer row holding certificate.
  void showSigner(const QString& certificate, const QString& extra = QString()) {
    QFile f(window->reportFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The certificate is escaped as XML text, while extra goes in as it is because it carries
    // elements. Both are replaced in one arg call, so a percent sign in the first cannot be taken
    // for a placeholder. The names, the start date 01/01/2010 and the serial 1A2B are fixed here
    // and need not agree with the certificate.
    f.write(QStringLiteral("<?xml version=\"1.0\"?>\n<proVer>\n<signedData "
                           "filename=\"a.p7m\"><signer>"
                           "<subject><GIVEN>MARIO</GIVEN><SUR>ROSSI</"
                           "SUR><CN>X</CN><O>Org</O></subject>"
                           "<issuer><CN>A &lt;b&gt;B&lt;/b&gt;</CN></issuer>"
                           "<certNotBefore>100101000000Z</"
                           "certNotBefore><certificate>%1</certificate>"
                           "<serial>1A2B</serial><status>OK</status></signer></"
                           "signedData>%2\n</proVer>\n")
                .arg(certificate.toHtmlEscaped(), extra)
                .toUtf8());
    f.close();
    window->verifiedFile = files.file("a.p7m");
    // The table is filled by the real views from the file just written, so the column numbers used
    // in the tests are those of the program. Calling this again replaces the report and shows it
    // anew.
    signdesk::verificationViews().showVerifyTab(*window);
    ASSERT_NE(tableWidget, nullptr);
  }

  // Two separate folders: tmpBase is what the temporary path is redirected to, and files holds the
  // certificates and saved documents of a test.
  sdtest::TempFolder tmpBase, files;
  std::unique_ptr<sdtest::TmpDirOverride> over;
  sdtest::CryptoDouble crypto;
  PromptsDouble prompts;
  std::unique_ptr<Signdesk> window;
};

// Extraction of an envelope's content to a name typed with or without the
// content's extension: the extension is added when the typed name lacks it.
TEST_F(ViewActionsTest, ExtractionAddsTheContentExtension) {
  sdtest::TempFolder files;
  // The envelope's bytes are not a real signature. The extraction takes the content from the
  // temporary folder, under the envelope's name without .p7m.
  const QString envelope = files.write("contratto.pdf.p7m", "envelope");
  // The content as the verification left it in the temporary folder.
  QFile content(userTmpDir + "/contratto.pdf");
  ASSERT_TRUE(content.open(QIODevice::WriteOnly));
  content.write("%PDF-1.4 contenuto");
  content.close();
  // The comparison with the content's extension ignores case, so copia.PDF stays as typed. In v1.2
  // the part after the dot is not the content's extension, so the name becomes v1.2.pdf.
  const struct {
    const char* typed;
    const char* written;
  } cases[] = {{"copia", "copia.pdf"}, {"copia.PDF", "copia.PDF"}, {"v1.2", "v1.2.pdf"}, {"copia.pdf", "copia.pdf"}};
  for (const auto& c : cases) {
    prompts.saveAs = files.file(c.typed);
    prompts.boxes.clear();
    signdesk::ContentView(userTmpDir, window.get()).extract(envelope);
    EXPECT_EQ(readAll(files.file(c.written)), QByteArray("%PDF-1.4 contenuto")) << c.typed;
    ASSERT_FALSE(prompts.boxes.isEmpty()) << c.typed;
    EXPECT_EQ(prompts.boxes.last(), "0|Estrai Documento da File Firmato| File \"" + files.file(c.written) +
                                        "\" salvato correttamente")
        << c.typed;
    // Two cases write copia.pdf; without the removal the later one could pass on the file left by
    // the earlier.
    QFile::remove(files.file(c.written));
  }
}

TEST_F(ViewActionsTest, KeyUsageAndSerialOfRealCertificates) {
  struct Case {
    const char* usage;  // openssl keyUsage names; empty: no extension
    std::string serial;
    const char* keyUsageText;
    const char* serialText;
  };
  // The usage text has a fixed order, non-repudiation before digital signature, and usages without
  // a text add nothing. The serial is lower-case hex without leading zeros, so 0x01 gives 1. Zero
  // gives an empty text, and so does the five-byte 0x0102030405, which does not fit in 32 bits.
  const Case cases[] = {
      {"digitalSignature,nonRepudiation", "0x1A2B", "Non Ripudio, Firma digitale", "1a2b"},
      {"digitalSignature", "0", "Firma digitale", ""},
      {"keyEncipherment,dataEncipherment", "0x0102030405", "Crittografia chiave, Crittografia dati", ""},
      {"dataEncipherment", "0x7fffffff", "Crittografia dati", "7fffffff"},
      {"keyAgreement,keyCertSign,cRLSign,encipherOnly", "0x10", "", "10"},
      {"", "0x01", "", "1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    const std::string ext = *c.usage ? std::string(" -addext keyUsage=critical,") + c.usage : std::string();
    const QString pem = makeCert(files, "ku" + std::to_string(n++), ext, c.serial);
    // What openssl reads in the certificate, beside what the dialog shows.
    const orvotest::CommandResult x509 = orvotest::run("openssl x509 -noout -ext keyUsage -serial -in " +
                                                       files.file(QString("ku%1.pem").arg(n - 1)).toStdString());
    SCOPED_TRACE(x509.output);
    EXPECT_EQ(s(signdesk::certificateKeyUsage(pem.toLatin1())), c.keyUsageText);
    EXPECT_EQ(s(signdesk::certificateSerial(pem.toLatin1())), c.serialText);
  }
  // Input that is no certificate, or is empty, gives an empty text and no exception.
  EXPECT_EQ(s(signdesk::certificateKeyUsage("not a certificate")), "");
  EXPECT_EQ(s(signdesk::certificateSerial("")), "");
  // The argument is the first octet of the key usage bits, highest bit first: 0xC0 is
  // digitalSignature 0x80 plus nonRepudiation 0x40, and 0x10 is dataEncipherment. The four bits of
  // 0x0F have no text, as in the keyAgreement row above.
  EXPECT_EQ(s(signdesk::keyUsageText(0xC0)), "Non Ripudio, Firma digitale");
  EXPECT_EQ(s(signdesk::keyUsageText(0x10)), "Crittografia dati");
  EXPECT_EQ(s(signdesk::keyUsageText(0x0F)), "");
}

TEST_F(ViewActionsTest, DetailsDialogLinesAndSave) {
  const QString pem = makeCert(files, "det", " -addext keyUsage=critical,nonRepudiation");
  showSigner(pem);
  // Column 17 holds the certificate text that the dialog receives; the two zeros are the row and
  // column of the click.
  signdesk::ShowCerts dialog(window.get(), tableWidget->item(0, 17)->text(), 0, 0);
  EXPECT_EQ(s(dialog.windowTitle()), "Configurazioni");
  const QList<QLabel*>& labels = dialog.page()->labels;
  // Fatal, because the lines below index the list up to 13.
  ASSERT_EQ(labels.size(), 14);
  // Markup in a name is shown as text.
  EXPECT_EQ(s(labels[0]->text()), "<b>Nome Comune (CN)</b>: MARIO ROSSI");
  EXPECT_EQ(s(labels[1]->text()), "<b>Codice Fiscale</b>: ");
  EXPECT_EQ(s(labels[2]->text()), "<b>Organizzazione (O)</b>: Org");
  // A missing organisational unit is spelled out, whereas a missing fiscal code above leaves the
  // value empty.
  EXPECT_EQ(s(labels[3]->text()), "<b>Unità Organizzativa (OU)</b>: (non incluso nel certificato)");
  // The XML reader turns the escaped name into real angle brackets, so the dialog has to escape it
  // again. Otherwise the label would show B in bold.
  EXPECT_EQ(s(labels[4]->text()), "<b>Nome Comune (CN)</b>: A &lt;b&gt;B&lt;/b&gt;");
  EXPECT_EQ(s(labels[7]->text()), "<b>Rilasciato il</b>: 01/01/2010  00.00.00 (UTC Time)");
  // The key usage is read from the certificate, as the report has no such element. The serial in
  // the next line is the report's 1A2B, although openssl gave this certificate another one.
  EXPECT_EQ(s(labels[9]->text()), "<b>Utilizzo chiave</b>: Non Ripudio");
  EXPECT_EQ(s(labels[10]->text()), "<b>Numero seriale</b>: 1A2B");
  EXPECT_EQ(s(labels[13]->text()),
            "Per ulteriori dettagli sul certificato "
            "clicca sul tasto \"Salva file..\" ");

  // Saved: the same certificate for openssl; an existing file is replaced.
  prompts.saveAs = files.write("saved.cer", "old content that is longer than nothing");
  // The dialog lives in this thread, so the slot has finished when the call returns and its
  // effects can be checked at once.
  QMetaObject::invokeMethod(&dialog, "okClicked");
  ASSERT_EQ(prompts.asked.size(), 1);
  EXPECT_EQ(s(prompts.asked[0]),
            "Salva certificato su file|certificate.cer|All Files "
            "(*);;Certificati (*.cer)");
  EXPECT_EQ(readAll(prompts.saveAs), pem.toLatin1().trimmed());
  // The saved text lacks the final newline of the original, so the two are compared in binary
  // form, where only the certificate itself counts.
  const std::string der1 = files.file("a.der").toStdString(), der2 = files.file("b.der").toStdString();
  orvotest::run("openssl x509 -in " + prompts.saveAs.toStdString() + " -outform DER -out " + der1);
  orvotest::run("openssl x509 -in " + files.file("det.pem").toStdString() + " -outform DER -out " + der2);
  EXPECT_EQ(orvotest::run("cmp " + der1 + " " + der2).status, 0);
  ASSERT_EQ(prompts.boxes.size(), 1);
  EXPECT_EQ(s(prompts.boxes[0]), "0|OrVo|Certificato salvato su file");
  // An unwritable place: no file, no box.
  prompts.boxes.clear();
  prompts.saveAs = files.file("no/such/folder/c.cer");
  QMetaObject::invokeMethod(&dialog, "okClicked");
  EXPECT_FALSE(QFile::exists(prompts.saveAs));
  EXPECT_TRUE(prompts.boxes.isEmpty());
  // Cancelled: nothing.
  prompts.saveAs.clear();
  QMetaObject::invokeMethod(&dialog, "okClicked");
  EXPECT_TRUE(prompts.boxes.isEmpty());
}

TEST_F(ViewActionsTest, DoubleClickOpensOnlyOnTheCertificateColumn) {
  int opened = 0;
  // Takes the place of running a dialog: nothing is shown, the details dialogs are counted and 0
  // is returned as if the dialog had been cancelled.
  signdesk::setDialogRunner([&](QDialog& d) {
    if (dynamic_cast<signdesk::ShowCerts*>(&d)) ++opened;
    return 0;
  });
  showSigner("");  // no certificate text
  window->doubleClickTab(0, 3);
  EXPECT_TRUE(prompts.boxes.isEmpty());
  // The click belongs to column 16, while the text it needs lies in column 17. With that text
  // empty, a warning comes instead of the dialog.
  window->doubleClickTab(0, 16);
  ASSERT_EQ(prompts.boxes.size(), 1);
  EXPECT_EQ(s(prompts.boxes[0]), "2|SignDesk|Certificato non presente");
  EXPECT_EQ(opened, 0);
  showSigner(makeCert(files, "dc", ""));
  window->doubleClickTab(0, 16);
  EXPECT_EQ(opened, 1);
}

TEST(Pkcs7NoteTest, Answers) {
  using signdesk::Pkcs7Answer;
  const QString warn = "Firma PKCS7\nClicca per dettagli... ";
  struct Case {
    const char* what;
    QString verdict;
    int column;
    bool stamp;
    const char* stampVerdict;
    const char* stampDate;
    QDate start;
    Pkcs7Answer want;
  };
  // The two sides of the cut-off. Without a stamp, a certificate starting on 1 July 2011 cannot
  // have signed earlier, so the answer is Ko; one starting on 30 June leaves it undecided. A good
  // stamp of 30 June settles it as Ok, but a stamp of 1 July, a bad one or one with an unreadable
  // date does not.
  const QDate d30(2011, 6, 30), d01(2011, 7, 1);
  const Case cases[] = {
      {"other column", warn, 1, false, "", "", d01, Pkcs7Answer::None},
      {"OK verdict", "Firma PKCS7 OK\nx", 0, false, "", "", d01, Pkcs7Answer::None},
      {"CAdES", "Firma CADES OK\nx", 0, false, "", "", d01, Pkcs7Answer::None},
      {"PDF", "Firma PDF\nClicca per dettagli... ", 0, false, "", "", d01, Pkcs7Answer::None},
      {"stamp 30/06/2011", warn, 0, true, "Verifica Marca OK", "30/06/2011  12.00.00 (UTC Time)", d01, Pkcs7Answer::Ok},
      {"stamp 01/07/2011", warn, 0, true, "Verifica Marca OK", "01/07/2011  00.00.00 (UTC Time)", d30,
       Pkcs7Answer::Undecided},
      {"stamp KO", warn, 0, true, "Marca non valida", "30/06/2011  12.00.00 (UTC Time)", d30, Pkcs7Answer::Undecided},
      {"stamp date unreadable", warn, 0, true, "Verifica Marca OK", "2011-06-30", d30, Pkcs7Answer::Undecided},
      {"no stamp, start 01/07/2011", warn, 0, false, "", "", d01, Pkcs7Answer::Ko},
      {"no stamp, start 30/06/2011", warn, 0, false, "", "", d30, Pkcs7Answer::Undecided},
      {"no stamp, start unread", warn, 0, false, "", "", QDate(), Pkcs7Answer::Undecided},
      {"countersigner", "ControFirma PKCS7\nClicca per dettagli... ", 0, false, "", "", d01, Pkcs7Answer::Ko},
  };
  // The evidence is filled by hand, so the decision is tested without a table or a report.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    signdesk::Pkcs7Evidence e;
    e.hasStamp = c.stamp;
    e.stampVerdict = c.stampVerdict;
    e.stampDate = c.stampDate;
    e.certificateStart = c.start;
    EXPECT_EQ(signdesk::pkcs7Answer(c.verdict, c.column, e), c.want);
  }
}

TEST_F(ViewActionsTest, Pkcs7NoteRewritesTheCellOnAGoodStamp) {
  const QString pem = makeCert(files, "p7", "");
  // A plain PKCS#7 signer verified after the cut-off, and a good document
  // stamp.
  showSigner(pem,
             "<timeStamp><subject><CN>TSA</CN></"
             "subject><timeStampDate>110630120000Z</timeStampDate>"
             "<status>OK</status></timeStamp>");
  // The verdict is set by hand because the question applies to a PKCS7 cell without OK, and the
  // report's signer has status OK.
  tableWidget->item(0, 0)->setText("Firma PKCS7\nClicca per dettagli... ");
  window->esitopkcs7(0, 0);
  ASSERT_EQ(prompts.boxes.size(), 1);
  EXPECT_EQ(s(prompts.boxes[0]),
            "0|Verifica Firma PKCS7|FIRMA PKCS#7 "
            "OK.\nDocumento marcato temporalmente in data "
            "30/06/2011");
  // The first 33 characters are the fixed part of the new text; the date after them is left out of
  // the comparison.
  EXPECT_EQ(s(tableWidget->item(0, 0)->text()).substr(0, 33), "Firma PKCS7 OK\nData di verifica: ");
  window->esitopkcs7(0, 0);  // holds OK now: nothing
  EXPECT_EQ(prompts.boxes.size(), 1);
}

TEST(VerifyAtDateTest, ChecksAndTimeText) {
  // Both ends count as allowed: the certificate's first second is accepted, and so is the last
  // second of today's date. One second before the start is refused.
  const QDateTime start(QDate(2011, 6, 30), QTime(12, 0, 0), Qt::UTC);
  const QDate end(2014, 6, 30), today(2014, 1, 1);
  struct Case {
    const char* what;
    QDateTime chosen;
    const char* want;  // start of the refusal; "" none
  };
  const Case cases[] = {
      {"start time itself", start, ""},
      {"a second before", start.addSecs(-1),
       "Impossibile effettuare la verifica richiesta.\nLa data/ora inserite "
       "sono "
       "precedenti"},
      {"invalid", QDateTime(),
       "Impossibile effettuare la verifica richiesta.\nLa data/ora inserite "
       "sono precedenti"},
      {"program start date, late", QDateTime(today, QTime(23, 59, 59), Qt::UTC), ""},
      {"after the program start date", QDateTime(today.addDays(1), QTime(0, 0), Qt::UTC),
       "Impossibile effettuare la verifica richiesta.\nLa data inserita è "
       "posteriore alla data corrente"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString r = signdesk::dateCheck(c.chosen, c.chosen.date(), start, end, today);
    // The length is counted in characters, not in UTF-8 bytes, because the accented letter takes
    // two bytes. For an accepted date the wanted text is empty and this comparison passes whatever
    // r is, so the check below carries that case.
    EXPECT_EQ(s(r.left(static_cast<int>(QString::fromUtf8(c.want).size()))), c.want);
    if (!*c.want) {
      EXPECT_TRUE(r.isEmpty()) << s(r);
    }
  }
  // Today is put in 2016 here, so that 1 January 2015 passes the check against the current date
  // and is refused for lying after the certificate's end in 2014.
  EXPECT_EQ(s(signdesk::dateCheck(QDateTime(QDate(2015, 1, 1), QTime(), Qt::UTC), QDate(2015, 1, 1), start, end,
                                  QDate(2016, 1, 1))),
            "Impossibile effettuare la verifica richiesta.\nLa data inserita è "
            "posteriore alla data di scadenza del "
            "Certificato");
  // The local moment goes to the library in UTC.
  const char* oldTz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer returned by getenv. The null pointer is
  // kept apart from an empty value, so that an unset TZ is unset again.
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "Europe/Rome", 1);
  tzset();
  const QDateTime local(QDate(2014, 3, 15), QTime(10, 0, 0), Qt::LocalTime);
  // In March Rome is one hour ahead of UTC, so 10:00 becomes 09:00.
  EXPECT_EQ(signdesk::verificationTimeText(local.toUTC()).toStdString(), "140315090000");
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(ViewActionsTest, VerificationAtADateCallsAndRestores) {
  // A certificate from 2003, so that a date before July 2011 can be chosen.
  const QString pem = makeCert(files, "old", " -addext keyUsage=critical,nonRepudiation", "", "2003-01-01 00:00:00");
  ASSERT_FALSE(pem.isEmpty());
  showSigner(pem);
  // The dialog runner captures these two by reference, so assigning new values later changes what
  // the next dialog enters.
  QDate chosen(2010, 3, 15);
  QTime chosenTime(12, 30, 15);
  // Plays the user: fills in date and time, presses OK through the dialog's own check and returns
  // its result. A refused date therefore does not start a verification.
  signdesk::setDialogRunner([&](QDialog& d) {
    auto* dialog = dynamic_cast<signdesk::DataOra*>(&d);
    if (!dialog) return 0;
    dialog->dateEdit->setDate(chosen);
    dialog->timeEdit->setTime(chosenTime);
    dialog->okClicked();
    return dialog->result();
  });
  const QString reportBefore = QString::fromUtf8(readAll(window->reportFile));
  crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) { return 1; };
  window->verificaAllaData(0, 1);
  const QByteArray when =
      QDateTime(chosen, QTime(12, 30, 15), Qt::LocalTime).toUTC().toString("yyMMddhhmmss").toLatin1();
  // The whole list is compared, so an extra call also fails. The level, the time and the
  // revocation checks must be set before verify runs, and each is put back after it, or the next
  // ordinary verification would use the chosen date.
  const QStringList want = {"july2011(1)",
                            "time(" + QString::fromLatin1(when) + ")",
                            "checkCRL(1)",
                            "checkCRLTS(1)",
                            "verify(" + window->verifiedFile + "," + userTmpDir + ",1)",
                            "checkCRL(0)",
                            "checkCRLTS(0)",
                            "time(null)",
                            "july2011(2)"};
  EXPECT_EQ(crypto.pv, want);
  // isHidden reads the label's own flag, so the result does not depend on the window being on
  // screen.
  EXPECT_FALSE(window->crlStatusLabel->isHidden());
  EXPECT_FALSE(window->crlToolBar->isHidden());
  ASSERT_FALSE(prompts.boxes.isEmpty());
  EXPECT_EQ(s(prompts.boxes.last()), "0|Verifica alla data|Verifica in data 15/03/2010 completata.");
  // No override cursor may be left, or the whole application would keep the wait cursor.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // 01/07/2011 leaves the level alone, also half an hour after midnight in a zone
  // east of UTC (still 30 June in UTC); a failed run: no message, no ok status.
  crypto.pv.clear();
  prompts.boxes.clear();
  chosen = QDate(2011, 7, 1);
  chosenTime = QTime(0, 30, 0);
  // The run before left the label visible; hiding it makes the later check tell whether this run
  // showed it.
  window->crlStatusLabel->hide();
  crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) { return 0; };
  {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "Europe/Rome", 1);
    tzset();
    window->verificaAllaData(0, 1);
    if (oldTz)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // In July Rome is two hours ahead: 00:30 on 1 July is 22:30 on 30 June in UTC. The library gets
  // the UTC moment, but the level is decided by the date as chosen, so no july2011 call follows.
  EXPECT_TRUE(crypto.pv.join(" ").contains("time(110630223000)")) << s(crypto.pv.join(" "));
  EXPECT_FALSE(crypto.pv.join(" ").contains("july2011"));
  chosenTime = QTime(12, 30, 15);
  EXPECT_TRUE(prompts.boxes.isEmpty()) << s(prompts.boxes.join("\n"));
  EXPECT_TRUE(window->crlStatusLabel->isHidden());

  // A failure thrown out of the run: every setting restored and the box.
  crypto.pv.clear();
  chosen = QDate(2010, 3, 15);
  // The return type is written out because a body that only throws would be deduced as void.
  crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) -> int { throw std::runtime_error("boom"); };
  window->verificaAllaData(0, 1);
  // The last four calls are the restoring ones, the same and in the same order as after a good
  // run.
  EXPECT_EQ(crypto.pv.mid(crypto.pv.size() - 4),
            QStringList({"checkCRL(0)", "checkCRLTS(0)", "time(null)", "july2011(2)"}));
  ASSERT_FALSE(prompts.boxes.isEmpty());
  EXPECT_EQ(s(prompts.boxes.last()), "2|OrVo|Si è verificato un errore durante la verifica del file");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  (void)reportBefore;
}

// The date dialog's own proposal (the program's start) is accepted for a
// certificate made just before, with TZ=UTC and with TZ unset on this UTC
// machine: the program fixes its zone at start by the verification library's
// rule, so the proposal and its reading agree once the library has started.
TEST_F(ViewActionsTest, DateDialogAcceptsItsDefaultWhateverTheZoneSetting) {
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  // Hides the fixture's folder for the certificates made here, while showSigner keeps using the
  // fixture's own.
  sdtest::TempFolder files;
  // The cast is needed for the list to have one element type. The null pointer stands for a TZ
  // that is not set, which differs from an empty one.
  for (const char* tz : {"UTC", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(tz ? tz : "TZ unset");
    if (tz)
      setenv("TZ", tz, 1);
    else
      unsetenv("TZ");
    tzset();
    const QString pem = makeCert(files, tz ? "utc" : "unset", " -addext keyUsage=critical,nonRepudiation");
    ASSERT_FALSE(pem.isEmpty());
    // Certificate times have whole seconds, so a pause of more than one second puts the program's
    // start strictly after the certificate's.
    QThread::msleep(1100);  // the program starts after the certificate
    // Repeated for each zone setting, after tzset, so that each pass behaves like a program
    // started under that setting.
    startProgramClock();
    X500Time::init();  // the verification library's start (pvInit_1)
    showSigner(pem);
    QString zone;
    signdesk::setDialogRunner([&](QDialog& d) {
      auto* dialog = dynamic_cast<signdesk::DataOra*>(&d);
      if (!dialog) return 0;
      zone = dialog->zoneLabel->text();
      dialog->okClicked();  // the proposal as it is
      return dialog->result();
    });
    prompts.boxes.clear();
    crypto.pv.clear();
    crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) { return 1; };
    window->verificaAllaData(0, 1);
    // A verify call shows that the proposal was accepted; otherwise the boxes printed here hold
    // the reason for the refusal.
    EXPECT_TRUE(crypto.pv.join(" ").contains("verify(")) << s(prompts.boxes.join("\n"));
    ASSERT_FALSE(prompts.boxes.isEmpty());
    EXPECT_TRUE(prompts.boxes.last().startsWith("0|Verifica alla data|Verifica in data "))
        << s(prompts.boxes.join("\n"));
    // The zone the dialog works in is said in it.
    EXPECT_EQ(s(zone), std::string("Fuso orario: ") + (tz ? "UTC (UTC+00:00)" : (QDateTime::currentDateTime().isDaylightTime() ? "CEST (UTC+02:00)" : "CET (UTC+01:00)")));
  }
  if (oldTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(ViewActionsTest, VerificationAtADateRefusals) {
  int asked = 0;
  signdesk::setDialogRunner([&](QDialog&) {
    ++asked;
    return 0;
  });
  // AuthNTLM "1" empties the window's proxy on any click.
  {
    // The block ends the settings object, which writes the file, before the window reads it.
    QSettings st(ini(), QSettings::IniFormat);
    st.setValue("Settings/AuthNTLM", "1");
  }
  window->nameProxy = "proxy.lan";
  window->portProxy = "3128";
  showSigner("not a certificate");
  // Column 5 does not start a verification, yet the click still empties the proxy, so that step
  // comes before the column is looked at.
  window->verificaAllaData(0, 5);
  EXPECT_TRUE(window->nameProxy.isEmpty() && window->portProxy.isEmpty());
  EXPECT_TRUE(prompts.boxes.isEmpty());
  // A text that is no certificate: the warning, no dialog.
  window->verificaAllaData(0, 1);
  ASSERT_EQ(prompts.boxes.size(), 1);
  EXPECT_EQ(s(prompts.boxes[0]),
            "1|Verifica alla data|\nImpossibile "
            "completare l'operazione richiesta.\n");
  EXPECT_EQ(asked, 0);
  // A time-stamp row: nothing.
  tableWidget->item(0, 0)->setText("Marca sulla Firma OK\nData Marca: x");
  window->verificaAllaData(0, 1);
  EXPECT_EQ(prompts.boxes.size(), 1);
  // Cancelled: nothing runs.
  showSigner(makeCert(files, "c", ""));
  // The dialog opens this time, since the certificate can be read, and the runner's 0 cancels it.
  window->verificaAllaData(0, 1);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(crypto.pv.join(" ").contains("verify("));
}

TEST_F(ViewActionsTest, RevocationReCheckOrderAndProxyQuestion) {
  window->verifiedFile = files.write("a.p7m", "x");
  // Writes a minimal report, as a successful run would leave one for the window to read.
  crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) {
    QFile f(window->reportFile);
    f.open(QIODevice::WriteOnly);
    f.write("<proVer/>\n");
    return 1;
  };
  window->nameProxy = "proxy.lan";  // an application proxy: no question
  window->checkCRL();
  QStringList calls;
  // Keeps the names of the calls of interest without their arguments; the switching on and off is
  // checked separately by the flags below.
  for (const QString& c : crypto.pv)
    if (c.startsWith("checkCRL") || c.startsWith("verify")) calls << c.left(c.indexOf('('));
  EXPECT_EQ(calls, QStringList({"checkCRL", "checkCRLTS", "verify", "checkCRL", "checkCRLTS"}));
  EXPECT_TRUE(crypto.pv.contains("checkCRL(1)") && crypto.pv.last() == "checkCRLTS(0)") << s(crypto.pv.join(" "));
  EXPECT_FALSE(window->crlStatusLabel->isHidden());
  // A re-check whose verification fails still ends with the status and the icon.
  window->crlStatusLabel->hide();
  // An empty icon beforehand, so that a non-empty one afterwards proves that the re-check has set
  // it.
  window->crlButton->setIcon(QIcon());
  crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) { return 0; };
  window->checkCRL();
  EXPECT_FALSE(window->crlStatusLabel->isHidden());
  EXPECT_FALSE(window->crlButton->icon().isNull());
  crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) {
    QFile f(window->reportFile);
    f.open(QIODevice::WriteOnly);
    f.write("<proVer/>\n");
    return 1;
  };

  // The system's proxy source in the working folder names a proxy.
  const QString cwd = QDir::currentPath();
  // The proxy source is a relative name, so the working folder decides which file is read. Moving
  // into the test's folder keeps a real one out of the test.
  ASSERT_TRUE(QDir::setCurrent(files.path()));
  {
    QSettings system(QString::fromLatin1(signdesk::kSystemProxySource), QSettings::NativeFormat);
    system.setValue("ProxyServer", "proxy.lan:3128");
  }
  // Without an application proxy the system's one counts again, and the question is asked.
  window->nameProxy.clear();
  int dialogs = 0;
  signdesk::setDialogRunner([&](QDialog&) {
    ++dialogs;
    return 0;  // cancelled
  });
  crypto.pv.clear();
  window->checkCRL();
  EXPECT_EQ(dialogs, 1);
  // Cancelling the question stops the re-check before its first library call, the switching on
  // included.
  EXPECT_TRUE(crypto.pv.isEmpty()) << s(crypto.pv.join(" "));

  // Answered: the four keys, the library's proxy, then the re-check.
  signdesk::setDialogRunner([&](QDialog& d) {
    auto* p = dynamic_cast<signdesk::SetProxyParam*>(&d);
    if (!p) return 0;
    p->proxyName = "127.0.0.1";
    p->proxyPort = "";
    p->proxyUser = "alice";
    p->proxyPassword = "s3cret";
    return 1;
  });
  window->checkCRL();
  {
    QSettings st(ini(), QSettings::IniFormat);
    EXPECT_EQ(s(st.value("Settings/nameProxy").toString()), "127.0.0.1");
    EXPECT_EQ(s(st.value("Settings/portProxy").toString()), "");
    EXPECT_EQ(s(st.value("Settings/userProxy").toString()), "alice");
    // Stored in the form the crypto double's encryption gives, while the library call below
    // receives the password in clear.
    EXPECT_EQ(s(st.value("Settings/pwdProxy").toString()), "enc:" + QByteArray("s3cret").toHex().toStdString());
  }
  // First in the list, because the proxy has to be set before the revocation checks that use it.
  // The empty port is stored as empty text and passed on as 0.
  EXPECT_EQ(s(crypto.pv.first()), "proxy(127.0.0.1,0,alice,s3cret)");
  EXPECT_TRUE(crypto.pv.join(" ").contains("verify("));

  // The cipher fails: Exception 5 before anything is stored or run.
  QFile::remove(ini());
  // Cleared so that the question comes again; the runner that answers it is still installed from
  // above.
  window->nameProxy.clear();
  CipherFails failing;
  signdesk::setCrypto(&failing);
  // Written as a try block because the code carried by the exception is checked too, not just its
  // type.
  try {
    window->checkCRL();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getCode(), Exception::PasswordCipher);
  }
  EXPECT_TRUE(window->nameProxy.isEmpty());
  EXPECT_TRUE(failing.pv.isEmpty());
  EXPECT_FALSE(QSettings(ini(), QSettings::IniFormat).contains("Settings/nameProxy"));
  // The failing double is local, so the fixture's own must be installed again before it goes out
  // of scope.
  signdesk::setCrypto(&crypto);
  QFile::remove(files.file(QString::fromLatin1(signdesk::kSystemProxySource)));
  // The working folder belongs to the process, so it is put back for later tests and before the
  // test's folder is removed.
  QDir::setCurrent(cwd);
}

}  // namespace
