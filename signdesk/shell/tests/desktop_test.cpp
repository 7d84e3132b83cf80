// signdesk's dialogs on a desktop: Xvfb with a window manager, Qt's Italian
// texts loaded as the program loads them. The awareness notice, the signer
// certificate chooser and the result table are shown with the desktop's fonts,
// at the default size and at a larger one; every text must have the room its
// font needs (checked by size) and a screenshot of each is kept in the build
// tree (screenshots/). Skipped without Xvfb, openbox, xdotool or import.
#include "CardSession.h"
#include "Consapevolezza.h"
#include "CounterSigning.h"
#include "DesktopChecks.h"
#include "Globals.h"
#include "KvTestSupport.h"
#include "ShareCaList.h"
#include "Signdesk.h"
#include "ItalianTranslations.h"
#include "ReportReader.h"
#include "ResultTables.h"
#include "Services.h"
#include "TempFolder.h"
#include "TokenCard.h"
#include "VerifyAtDate.h"

#include <gtest/gtest.h>
#include <CadesAddSign.h>
#include <CadesSign.h>
#include <kvcrypto.h>

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

using orvotest::Desktop;
using orvotest::FontScope;

// The code shows signdesk's dialogs and result tables on a virtual desktop and measures whether
// their texts have room, then keeps a picture of each. The desktop is brought up in main before
// the application object, and the fixture stops a test when it is down. A test sets the font or
// zone first, builds the widget next and waits until the window manager has it, since sizes are
// read after that. The countersigning test goes further: it signs with a token, verifies the
// envelope and compares the table's row order with what OpenSSL reads from the same file.
void keepScreenshot(const QString& name) { orvotest::keepScreenshot(QStringLiteral(SIGNDESK_SCREENSHOT_DIR), name); }

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no widget is built on a
    // desktop that is down.
    ASSERT_TRUE(Desktop::up()) << Desktop::whyDown();
  }
  // GoogleTest makes a new fixture object for each test, so tests share no files; the passes of a
  // loop within one test do share this folder.
  sdtest::TempFolder dir;
};

TEST_F(DesktopTest, AwarenessNoticeShowsItsWholeDeclaration) {
  for (const orvotest::FontCase& f : orvotest::kDesktopFonts) {
    SCOPED_TRACE(f.name);
    // Declared before the dialog, so that the dialog is built under this font and destroyed before
    // the scope ends.
    FontScope font(f.pointSize);
    Consapevolezza notice(nullptr, dir.write("contratto.pdf", "%PDF-1.4\n"), dir.path(), QString(), QString(),
                          dir.file("signdesk.ini"));
    ASSERT_TRUE(orvotest::waitManaged(&notice));
    // The bounds are the same at each font size: they are a minimum, and a larger font may make
    // the notice bigger.
    EXPECT_GE(notice.width(), 460);
    EXPECT_GE(notice.height(), 240);
    // The cut texts are joined and compared with an empty string, so a failure prints the texts
    // themselves and not just a count.
    EXPECT_EQ(orvotest::cutTexts(&notice).join("\n").toStdString(), "");
    // Qt's own button text is "Cancel"; "Annulla" appears only when main has installed the Italian
    // texts.
    EXPECT_EQ(notice.ui.buttonBox->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annulla"));
    keepScreenshot(QStringLiteral("notice-%1").arg(f.name));
  }
}

// Answers the message and file questions without a window, the file ones with an empty name as
// after a cancel. chooseCertificate is not overridden, so the chooser test runs the inherited
// dialog.
class NoPrompts : public signdesk::Prompts {
 public:
  void message(QWidget*, Kind, const QString&, const QString&) override {}
  QString openFileName(QWidget*, const QString&, const QString&) override { return QString(); }
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return QString(); }
};

TEST_F(DesktopTest, CertificateChooserShowsEveryName) {
  const QStringList labels = {QStringLiteral("ROSSI MARIO"), QStringLiteral("BIANCHI MARIA ADDOLORATA"),
                              QString::fromUtf8("DELL'ACQUA NICCOLÒ")};
  for (const orvotest::FontCase& f : orvotest::kDesktopFonts) {
    SCOPED_TRACE(f.name);
    FontScope font(f.pointSize);
    QStringList cut;
    bool managed = false;
    // chooseCertificate blocks until the box is answered, so the inspection is queued beforehand
    // and runs inside the box's own event loop. The results come back through the captured cut and
    // managed.
    QTimer::singleShot(0, [&] {
      QWidget* box = nullptr;
      if (!QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != nullptr; }, 10000)) return;
      if (!box) return;
      // Waiting comes first: before the window is managed its sizes may not be final, and cutTexts
      // would measure the wrong ones.
      managed = orvotest::waitManaged(box);
      cut = orvotest::cutTexts(box);
      keepScreenshot(QStringLiteral("chooser-%1").arg(f.name));
      // Clicking the button that bears labels[1] answers the box and ends the blocking call, so
      // the expected return value is that label's index, 1.
      for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == labels[1]) b->click();
    });
    NoPrompts prompts;
    EXPECT_EQ(prompts.chooseCertificate(labels), 1);
    // An empty cut list also results when no box was ever seen; this check tells that case from a
    // box whose texts all fit.
    EXPECT_TRUE(managed);
    EXPECT_EQ(cut.join("\n").toStdString(), "");
  }
}

TEST_F(DesktopTest, ResultTableColumnsFitTheirBoldHeaders) {
  std::vector<signdesk::verifyRow> rows(2);
  for (signdesk::verifyRow& r : rows) {
    r.status = QStringLiteral("OK");
    r.commonName = QStringLiteral("ROSSI MARIO");
    r.issuerCommonName = QStringLiteral("Orvo Test Qualified CA");
    r.subjectSerialNumber = QStringLiteral("TINIT-RSSMRA80A01H501U");
    r.dnQualifier = QStringLiteral("7");
    r.country = QStringLiteral("IT");
  }
  for (const orvotest::FontCase& f : orvotest::kDesktopFonts) {
    SCOPED_TRACE(f.name);
    FontScope font(f.pointSize);
    // Placed as the window places it: in its group, in the window's font.
    QTableWidget* table = signdesk::makeSignatureTable(rows, signdesk::DocumentKind::Envelope);
    std::unique_ptr<QWidget> area(
        signdesk::makeResultArea(table, signdesk::makeTimeStampTable({}), false, QApplication::font()));
    // A fixed size given before showing makes the column widths comparable between runs.
    area->resize(1200, 260);
    ASSERT_TRUE(orvotest::waitManaged(area.get()));
    QHeaderView* header = table->horizontalHeader();
    int shown = 0;
    for (int c = 0; c < table->columnCount(); ++c) {
      // Qt reports a size of 0 for a hidden section, which would fail both comparisons below.
      if (table->isColumnHidden(c)) continue;
      ++shown;
      const QString title = table->horizontalHeaderItem(c)->text();
      EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << title.toStdString();
      // QTableView redeclares sizeHintForColumn as protected, so the call goes through the base
      // class, where it is public. It is virtual, so the table's own version still runs.
      EXPECT_GE(header->sectionSize(c), static_cast<QAbstractItemView*>(table)->sizeHintForColumn(c)) << title.toStdString();
    }
    // Without this, a table with every column hidden would pass, as the loop would have compared
    // nothing.
    EXPECT_GT(shown, 3);
    keepScreenshot(QStringLiteral("signature-table-%1").arg(f.name));
  }
}

// The envelope's signers in file order (their places for the countersigning
// entry): the signing time as the table shows it and whether a countersignature
// is attached, read from the file with OpenSSL.
struct FileSigner {
  // Holds the exact text of the table's column 12, so the two can be compared as strings; empty
  // when the signer has no signing time.
  QString time;
  bool countersigned = false;
};
// Returns an empty list when the file cannot be opened or parsed; the caller's check on the number
// of signers catches that.
std::vector<FileSigner> fileSigners(const QString& path) {
  std::vector<FileSigner> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  const QByteArray der = f.readAll();
  // d2i_CMS_ContentInfo moves the pointer it is given past what it parsed, so it gets a separate
  // one, and der must outlive the call.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, der.size());
  if (!cms) return out;
  // A get0 result belongs to cms: it is not freed here, and cms has to stay alive until the loop
  // is done. For content that is not signed data the list is null, its count is -1 and the loop
  // does not run.
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
    FileSigner signer;
    // The lookup starts after index -1, thus at the first attribute, and gives a negative number
    // when there is none.
    signer.countersigned = CMS_unsigned_get_attr_by_NID(si, NID_pkcs9_countersignature, -1) >= 0;
    const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    const ASN1_TYPE* t = at < 0 ? nullptr : X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, at), 0);
    if (t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME)) {
      // The length is passed because ASN.1 string data need not end with a zero byte.
      QString text = QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t->value.asn1_string)),
                                         ASN1_STRING_length(t->value.asn1_string));
      signer.time = signdesk::convertUTC(text) + "\n(UTC Time)";
    }
    // A signer without a time is added too, so that an index in this list stays the signer's
    // position in the file.
    out.push_back(signer);
  }
  CMS_ContentInfo_free(cms);
  return out;
}

// Two signers made with one certificate, countersigned each in turn through the
// countersigning entry on a SoftHSM2 token, verified by the library and shown
// on the desktop: every countersignature row stands right after the row of the
// signer it countersigns, told by the signer's "Data e ora firma" (column 12),
// whichever signer is countersigned first.
TEST_F(DesktopTest, CountersignatureRowFollowsItsSignerOfASharedCertificate) {
  sdtest::ShareCaList cas;
  ASSERT_TRUE(cas.ready());
  kvtest::SoftHsmToken token("TestCard", "signer:414243 auth:4142");
  const signdesk::CardSettings card = sdtest::tokenCard(token, dir.file("card.ini"));
  QFile pemFile(QString::fromStdString(orvotest::pki("signer.pem")));
  ASSERT_TRUE(pemFile.open(QIODevice::ReadOnly));
  const QByteArray signerPem = pemFile.readAll();
  NoPrompts prompts;
  // The program keeps a pointer to this local object, so it is taken back at the end of the test,
  // before prompts goes out of scope.
  signdesk::setPrompts(&prompts);
  auto window = std::make_unique<Signdesk>();

  const QString doc = dir.write("contratto.txt", "Contratto firmato due volte\n");
  const QString env = dir.file("contratto.txt.p7m");
  // Opens a new card session for each operation and returns the operation's result through run;
  // the token key is usable by the library calls only while they run inside it.
  const auto onCard = [&](const std::function<int()>& operation) {
    signdesk::CardSession session(card, {});
    QString message;
    return session.run(kvtest::kPin, signerPem, operation, message);
  };
  ASSERT_EQ(onCard([&] {
              return kvSignFileLite("ABC", QFile::encodeName(doc).constData(), QFile::encodeName(env).constData());
            }),
            0);
  // Signing times count whole seconds, so a wait of 1100 ms is certain to cross into another one.
  QThread::msleep(1100);  // the second signer's signing time is a later second
  ASSERT_EQ(onCard([&] { return kvAddSignLite("ABC", QFile::encodeName(env).constData()); }), 0);

  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step == 0 ? "one signer countersigned" : "both countersigned");
    // The signer without a countersignature so far: the first, then the other.
    const QVector<signdesk::EnvelopeSigner> signers = signdesk::envelopeSigners(env);
    ASSERT_EQ(signers.size(), 2);
    ASSERT_EQ(signers[0].certificate, signers[1].certificate);
    // Read again in each step, because the countersignature made in the step before has rewritten
    // the envelope.
    const std::vector<FileSigner> inFile = fileSigners(env);
    ASSERT_EQ(inFile.size(), 2u);
    // With the same certificate on both signers, the signing time is all that tells their rows
    // apart, so equal times would make the later checks meaningless.
    ASSERT_NE(inFile[0].time, inFile[1].time);
    int target = -1;
    // In the first step neither is countersigned and target becomes 0; in the second it is
    // whichever index still has no countersignature. The index is then used on signers, so both
    // lists must be in file order.
    for (int i = 0; i < 2 && target < 0; ++i)
      if (!inFile[static_cast<size_t>(i)].countersigned) target = i;
    ASSERT_GE(target, 0);
    const signdesk::CounterSignOutcome out =
        signdesk::counterSignDoc(card, env, kvtest::kPin, signerPem, "ABC", signers[target], {});
    ASSERT_EQ(out.result, 0) << out.message.toStdString();
    QStringList countersigned;
    for (const FileSigner& f : fileSigners(env))
      if (f.countersigned) countersigned << f.time;
    ASSERT_EQ(countersigned.size(), step + 1);

    QString output;
    // Set to the same envelope that is passed to doverify, before the call.
    curFile = env;
    window->doverify(env, output, QString());
    std::vector<signdesk::verifyRow> rows;
    std::vector<signdesk::verifyRowTS> stamps;
    // The report exists only after doverify, so parsing has to follow it; output serves just for
    // the failure text.
    signdesk::ReportReader(rows, stamps).parseXmlProVer(window->reportFile);
    QTableWidget* table = signdesk::makeSignatureTable(rows, signdesk::DocumentKind::Envelope);
    std::unique_ptr<QWidget> area(
        signdesk::makeResultArea(table, signdesk::makeTimeStampTable(stamps), !stamps.empty(), QApplication::font()));
    area->resize(1200, 360);
    ASSERT_TRUE(orvotest::waitManaged(area.get()));
    // Two signers plus step + 1 countersignatures: 3 rows in the first step, 4 in the second.
    ASSERT_EQ(table->rowCount(), 3 + step) << output.toStdString();
    // A missing item reads as empty text, so column 19 can be tested without a null check.
    const auto cell = [&](int r, int c) { return table->item(r, c) ? table->item(r, c)->text() : QString(); };
    // A one-line picture of the table for failure messages, S for a signer's row and C for a
    // countersignature's, each with its column 12.
    std::string layout;
    for (int r = 0; r < table->rowCount(); ++r)
      layout += (cell(r, 19).isEmpty() ? "S " : "C ") + cell(r, 12).replace("\n", " ").toStdString() + "; ";
    for (int r = 0; r < table->rowCount(); ++r) {
      const bool counter = !cell(r, 19).isEmpty();
      if (counter) {
        // Fatal, because the checks below read row r - 1.
        ASSERT_GT(r, 0) << layout;
        EXPECT_TRUE(cell(r, 0).startsWith("ControFirma CADES OK")) << layout;
        // Each signer gets one countersignature here, so the row above must be a signer's.
        EXPECT_TRUE(cell(r - 1, 19).isEmpty()) << "a countersignature row after another: " << layout;
        EXPECT_TRUE(countersigned.contains(cell(r - 1, 12)))
            << "row " << r << " follows a signer that is not countersigned: " << layout;
      } else if (countersigned.contains(cell(r, 12))) {
        EXPECT_TRUE(r + 1 < table->rowCount() && !cell(r + 1, 19).isEmpty())
            << "the countersigned signer of row " << r << " has no countersignature after it: " << layout;
      } else {
        // A last row has nothing after it and passes: with S, C, S in the first step, row 2 is
        // such a row.
        EXPECT_TRUE(r + 1 >= table->rowCount() || cell(r + 1, 19).isEmpty())
            << "a signer not countersigned is followed by a countersignature: " << layout;
      }
    }
    keepScreenshot(QStringLiteral("countersigned-shared-certificate-%1").arg(step + 1));
  }
  // The window goes first, while the prompts it may use are still set, and only then is the
  // pointer cleared.
  window.reset();
  signdesk::setPrompts(nullptr);
}

// The date dialog's zone line whole in the zones a user meets: the system's
// own (TZ unset), Europe/Rome and UTC, at both font sizes.
TEST_F(DesktopTest, DateDialogShowsTheWholeZoneLine) {
  const QByteArray saved = qgetenv("TZ");
  // qgetenv gives an empty array both for an unset and for an empty variable, so whether it was
  // set is kept separately for the restore at the end.
  const bool hadZone = qEnvironmentVariableIsSet("TZ");
  for (const char* zone : {"", "Europe/Rome", "UTC"}) {
    if (*zone)
      qputenv("TZ", zone);
    else
      qunsetenv("TZ");
    // Makes the C library take over the changed variable; it comes before the dialog is built,
    // whose zone line depends on it.
    tzset();
    for (const orvotest::FontCase& f : orvotest::kDesktopFonts) {
      SCOPED_TRACE(std::string(*zone ? zone : "TZ unset") + ", " + f.name);
      FontScope font(f.pointSize);
      signdesk::DataOra dialog(nullptr);
      ASSERT_TRUE(orvotest::waitManaged(&dialog));
      const QString line = dialog.zoneLabel->text();
      EXPECT_TRUE(line.startsWith("Fuso orario: ") && line.endsWith(")")) << line.toStdString();
      EXPECT_GE(dialog.zoneLabel->width(), dialog.zoneLabel->sizeHint().width()) << line.toStdString();
      EXPECT_EQ(orvotest::cutTexts(&dialog).join("\n").toStdString(), "");
      // A slash would make a folder of the name's first part, so "Europe/Rome" becomes
      // "Europe-Rome".
      keepScreenshot(QStringLiteral("date-dialog-%1-%2").arg(*zone ? QString(zone).replace('/', '-') : "system", f.name));
    }
  }
  // The variable belongs to the whole process, so tests that run later would otherwise stay in
  // UTC, the last zone of the loop.
  if (hadZone)
    qputenv("TZ", saved);
  else
    qunsetenv("TZ");
  tzset();
}

}  // namespace

// The desktop comes before QApplication, which connects to the display when it is constructed, and
// is destroyed after it. The translations need the application object and must be in place before
// a test builds a dialog.
int main(int argc, char** argv) {
  orvotest::Desktop desktop;
  QApplication app(argc, argv);
  orvo::installItalianTranslations();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
