// The verification set-up and run of the main window over a recording double of
// the pv pass-through: the set-up calls in order with their arguments, the run's
// calls, and what a run hands back and shows for each outcome of the library.
#include "CardSession.h"
#include "CryptoDouble.h"
#include "Exception.h"
#include "Globals.h"
#include "QtWidgetsApp.h"
#include "Services.h"
#include "Signdesk.h"
#include "TempFolder.h"
#include "VerificationViews.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeView>

#include <memory>
#include <optional>

namespace {

// GoogleTest takes ownership of the environment and deletes it. The constant exists so that the
// registration runs during static initialisation, before the tests start.
const auto* const env = ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_verification_test"));

// Stands in for the message boxes, so that a run with an error does not wait for a click. The
// three lists grow together: the same index in each describes the same box.
class PromptsDouble : public signdesk::Prompts {
 public:
  void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override {
    boxes << QString::number(kind) + "|" + title + "|" + text;
    parents << parent;
    // Read while the box would be open, since whether the wait cursor was lifted cannot be seen
    // once doverify has returned.
    cursorDuringBox << (QApplication::overrideCursor() != nullptr);
  }
  QString openFileName(QWidget*, const QString&, const QString&) override { return QString(); }
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return QString(); }
  QStringList boxes;
  QList<QWidget*> parents;
  QList<bool> cursorDuringBox;
};

// The library's last error, as the card library would give it.
class ErrorDouble : public signdesk::CardLibrary {
 public:
  // The code appears in the expected message in hexadecimal without a prefix: "error code:
  // 90000037".
  void lastError(QByteArray& text, long& code) override {
    text = "Impossibile aprire il file";
    code = 0x90000037;
  }
};

class VerificationRunTest : public ::testing::Test {
 protected:
  // Runs before any window exists, because the constructor of Signdesk already calls the library.
  // The settings file is removed so that no value from an earlier test is read.
  void SetUp() override {
    over = std::make_unique<sdtest::TmpDirOverride>(tmpBase.path());
    QFile::remove(ini());
    signdesk::setCrypto(&crypto);
    signdesk::setPrompts(&prompts);
    signdesk::setCardLibrary(&errors);
    signdesk::setVerificationViews(nullptr);  // the views over the pass-through
  }
  // The window goes first, while the doubles and the temporary folder it may use are still in
  // place. The pointers are then set to null, because the doubles die with the fixture.
  void TearDown() override {
    window.reset();
    signdesk::setCrypto(nullptr);
    signdesk::setPrompts(nullptr);
    signdesk::setCardLibrary(nullptr);
    QFile::remove(ini());
    over.reset();
  }
  static QString ini() { return QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini"); }
  // QSettings writes its values at the latest when it is destroyed, so the file is up to date when
  // this returns and a window can read it.
  static void setting(const QString& key, const QString& value) {
    QSettings s(ini(), QSettings::IniFormat);
    s.setValue(key, value);
  }
  // The new window is complete before the old one is destroyed, because the assignment releases
  // the old one last. The reference is good until the next make() or TearDown.
  Signdesk& make() {
    window = std::make_unique<Signdesk>();
    return *window;
  }

  sdtest::TempFolder tmpBase, files;
  std::unique_ptr<sdtest::TmpDirOverride> over;
  sdtest::CryptoDouble crypto;
  PromptsDouble prompts;
  ErrorDouble errors;
  // Last member, so it would be destroyed before the doubles even if TearDown had not reset it.
  std::unique_ptr<Signdesk> window;
};

TEST_F(VerificationRunTest, SetUpCallsInOrder) {
  const QString share = QStringLiteral(SIGNDESK_SHARE_DIR);
  struct Case {
    const char* what;
    const char* host;
    const char* port;
    const char* user;
    const char* password;  // in clear; stored enciphered
    const char* proxyCall;  // nullptr: no proxy call
  };
  // A proxy call needs both host and port; a host alone is not enough. A port that is no number
  // still counts as given and is passed on as 0.
  const Case cases[] = {
      {"no proxy", "", "", "", "", nullptr},
      {"host without port: no proxy", "proxy.lan", "", "u", "p", nullptr},
      {"proxy with account", "proxy.lan", "3128", "mario", "segreto", "proxy(proxy.lan,3128,mario,segreto)"},
      {"port that is no number", "proxy.lan", "abc", "", "", "proxy(proxy.lan,0,,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(ini());
    setting("Settings/nameProxy", c.host);
    setting("Settings/portProxy", c.port);
    setting("Settings/userProxy", c.user);
    // The stored form is "enc:" and the hex of the clear bytes, so "p" becomes enc:70; the
    // expected proxy call contains the clear text again. With an empty password the key is not
    // written at all.
    if (*c.password) setting("Settings/pwdProxy", "enc:" + QString::fromLatin1(QByteArray(c.password).toHex()));
    // Cleared before make(), because the constructor itself makes the set-up calls.
    crypto.pv.clear();
    Signdesk& w = make();
    // Built after make(), so userTmpDir has the value in force once the window exists.
    QStringList want = {"init(" + share + "," + share + "," + share + "/LOGproVer.log,2)",
                        "useOCSP(1)",
                        "checkCRL(0)",
                        "checkCRLTS(0)",
                        "checkCACRL(0)",
                        "output(" + userTmpDir + "/pvlog.xml)",
                        "flat(0)"};
    if (c.proxyCall) want << c.proxyCall;
    // Comparing the whole list checks order and number as well as arguments, so an extra or
    // missing call fails too.
    EXPECT_EQ(crypto.pv, want);
    EXPECT_EQ(w.reportFile, userTmpDir + "/pvlog.xml");
    EXPECT_FALSE(w.crlToolBar->isVisible());
  }
}

TEST_F(VerificationRunTest, SetUpFailureIsCode10AndStops) {
  // 0 makes the double report a failed initialisation.
  crypto.initResult = 0;
  try {
    make();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getCode(), Exception::VerifierInit);
    EXPECT_EQ(e.getMessage(), QString("Errore nell'inizializzazione della libreria di verifica"));
  }
  // A single recorded call proves that the constructor stopped at init and did not go on to
  // configure the library. The assertion also protects first() on an empty list.
  ASSERT_EQ(crypto.pv.size(), 1);
  EXPECT_TRUE(crypto.pv.first().startsWith("init("));
}

TEST_F(VerificationRunTest, RunOutcomes) {
  const QByteArray signedReport =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<proVer version=\"1\">\n  <signedData filename=\"a.p7m\">\n"
      "    <signer>\n      <status>OK</status>\n    </signer>\n  </signedData>\n</proVer>\n";
  // errorMessageCode comes before errorMessage, so a search for the bare beginning of the tag
  // would pick up 5122; the second errorMessage checks that the first one wins.
  auto failedReport = [](const QByteArray& message) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<proVer version=\"1\">\n  <!--Copyright-->\n"
           "  <errorMessageCode>5122</errorMessageCode>\n  <errorMessage>" +
           message + "</errorMessage>\n  <status>KO</status>\n  <errorMessage>second</errorMessage>\n</proVer>\n";
  };
  struct Case {
    const char* what;
    int r;                            // the library's result
    std::optional<QByteArray> report;  // none: no report file after the run
    // The caller's text in the in-out argument. It decides one case: refused without a message,
    // the text is replaced only if it was empty.
    QString outBefore;
    int result;
    QString out;      // "=report": the report text
    bool box;
  };
  const QString failed = "Errore nella verifica del file";
  // The result follows the library: 1 gives 0 even when the report is missing, and 0 gives -1. On
  // refusal the text is the general sentence, a line break and the first message. With no message
  // a text from the caller survives, but with no report at all it is overwritten. An XML file
  // without a signature is refused like the others, only without a box.
  const std::vector<Case> cases = {
      {"verified", 1, signedReport, "", 0, "=report", false},
      {"verified, report missing: the library's error", 1, std::nullopt, "", 0,
       "Impossibile aprire il file\nerror code:  90000037", true},
      {"XML without signature: no box", 0, failedReport("Il file non contiene nessuna XML Signature"), "", -1,
       failed + "\nIl file non contiene nessuna XML Signature", false},
      {"refused: the first message, entities resolved", 0, failedReport("Firma &apos;non&apos; valida &amp; altro"),
       "", -1, failed + "\nFirma 'non' valida & altro", true},
      {"refused without message, out empty", 0, QByteArray("<?xml version=\"1.0\"?>\n<proVer>\n</proVer>\n"), "", -1,
       failed, true},
      {"refused without message, out kept", 0, QByteArray("<?xml version=\"1.0\"?>\n<proVer>\n</proVer>\n"),
       "dal chiamante", -1, "dal chiamante", true},
      {"refused, report missing", 0, std::nullopt, "dal chiamante", -1, failed, true},
  };
  // One window serves all the cases, so whatever a run changes is put back at the top of the loop.
  Signdesk& w = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = files.write("a.p7m", "x");
    // Called in place of the library in the middle of doverify. The old report is removed first,
    // or the cases without a report would read the one left by the case before. The file object
    // closes at the end of its block, so the report is complete on disk before doverify reads it.
    crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) {
      QFile::remove(w.reportFile);
      if (c.report) {
        QFile f(w.reportFile);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(*c.report);
      }
      return c.r;
    };
    prompts.boxes.clear();
    prompts.parents.clear();
    prompts.cursorDuringBox.clear();
    w.verifiedFile.clear();
    w.crlToolBar->hide();
    w.viewSintButton->setText("Visualizzazione tabellare");
    // Plays the caller, who sets the wait cursor before starting a verification.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString out = c.outBefore;
    const int result = w.doverify(file, out, QString());
    // Override cursors form a stack. One must still be there after the run, and after a single
    // restore none may be left, so doverify has to lift and set exactly in balance.
    EXPECT_NE(QApplication::overrideCursor(), nullptr) << "the caller's wait cursor is set again";
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.out == "=report" ? QString::fromUtf8(*c.report) : c.out);
    EXPECT_EQ(w.verifiedFile, file);
    // The window is not shown in the test, so isVisible() would be false anyway; isVisibleTo()
    // tells whether the bar would appear together with the window.
    EXPECT_TRUE(w.crlToolBar->isVisibleTo(&w));
    if (c.box) {
      // The box shows the same text that the caller gets back in out.
      EXPECT_EQ(prompts.boxes, QStringList{"2|Errore|" + out});
      EXPECT_EQ(prompts.parents, QList<QWidget*>{nullptr});
      EXPECT_EQ(prompts.cursorDuringBox, QList<bool>{false}) << "the box lifts the wait cursor";
    } else {
      EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.boxes.join(";").toStdString();
    }
    // A report read shows the table, whose toggle then names the outline.
    EXPECT_EQ(w.viewSintButton->text(), c.out == "=report" ? "Visualizzazione ad albero" : "Visualizzazione tabellare");
  }
}

TEST_F(VerificationRunTest, RunCallsAndServerSettings) {
  Signdesk& w = make();
  const QString file = files.write("a b.p7m", "x");
  const QString stamped = files.write("doc.pdf", "x");
  struct Case {
    const char* what;
    const char* server;
    const char* port;
    QString second;
    QStringList calls;
  };
  const QString tmp = userTmpDir;
  // A server name switches to remote mode and sets skipValidity; without one the server is null,
  // the port 0 and validity is checked, even if a port is still stored. Ports "abc" and "-1" both
  // become 0. An empty third argument is replaced by the temporary folder. The last case follows
  // remote ones, so it also shows that the remote setting does not stick.
  const std::vector<Case> cases = {
      {"local, content to the temporary folder", "", "", "",
       {"server(null,0)", "skipValidity(0)", "time(null)", "verify(" + file + "," + tmp + ",0)"}},
      {"remote server with its port, the document named", "verifica.lan", "8443", stamped,
       {"server(verifica.lan,8443)", "skipValidity(1)", "time(null)", "verify(" + file + "," + stamped + ",0)"}},
      {"port that is no number: the default", "verifica.lan", "abc", "",
       {"server(verifica.lan,0)", "skipValidity(1)", "time(null)", "verify(" + file + "," + tmp + ",0)"}},
      {"negative port: the default", "verifica.lan", "-1", "",
       {"server(verifica.lan,0)", "skipValidity(1)", "time(null)", "verify(" + file + "," + tmp + ",0)"}},
      {"server cleared: local again, validity checked", "", "8443", "",
       {"server(null,0)", "skipValidity(0)", "time(null)", "verify(" + file + "," + tmp + ",0)"}},
  };
  // A successful run with an empty report, so that only the calls before it matter.
  crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) {
    QFile f(w.reportFile);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?>\n<proVer>\n</proVer>\n");
    return 1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written with the window already open: the server settings have to be read again at each run,
    // not only at construction.
    setting("Settings/remoteServer", c.server);
    setting("Settings/portServer", c.port);
    // Also drops the set-up calls of the constructor before the first case.
    crypto.pv.clear();
    QString out;
    EXPECT_EQ(w.doverify(file, out, c.second), 0);
    EXPECT_EQ(crypto.pv, c.calls);
  }
}

TEST_F(VerificationRunTest, ToggleNamesTheOtherView) {
  Signdesk& w = make();
  QPushButton* b = w.viewSintButton;
  // The button's text holds the state: it names the view that the next viewSint() opens, and is
  // changed afterwards to name the other one.
  b->setText("Visualizzazione tabellare");
  // The table view reads the report: without one, Exception 11.
  try {
    w.viewSint();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getCode(), Exception::VerifyResultRead);
  }
  {
    QFile f(w.reportFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<proVer/>\n");
  }
  // Set again so that the second attempt starts from a known state, whatever the failed one left.
  b->setText("Visualizzazione tabellare");
  w.viewSint();
  EXPECT_EQ(b->text(), "Visualizzazione ad albero");
  ASSERT_NE(tableWidget, nullptr);
  EXPECT_TRUE(w.centralWidget()->isAncestorOf(tableWidget));
  // The outline replaces the tables; the table pointers are cleared with them.
  w.viewSint();
  // Objects released with deleteLater() go only when their events are delivered. No event loop
  // runs here, so they are delivered by hand before the pointers are checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(tableWidget, nullptr);
  EXPECT_EQ(tableWidgetTS, nullptr);
  // The outline is the central widget itself, while a table is only somewhere inside it.
  EXPECT_EQ(w.centralWidget(), w.outlineView);
  b->setText("Visualizzazione tabellare");
  w.viewSint();
  ASSERT_NE(tableWidget, nullptr);
  EXPECT_EQ(b->toolTip(), "Visualizza in formato ad albero");
  w.viewSint();
  EXPECT_EQ(b->text(), "Visualizzazione tabellare");
  EXPECT_EQ(b->toolTip(), "Visualizza in formato tabellare");
  // Two successful runs in a row: each shows the table first.
  crypto.onVerify = [&](const QByteArray&, const QByteArray&, bool) {
    QFile f(w.reportFile);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<proVer/>\n");
    return 1;
  };
  const QString file = files.write("a.p7m", "x");
  // After the first run the button already says "Visualizzazione ad albero". A doverify that
  // merely toggled would open the outline in the second run and change the text.
  for (int run = 0; run < 2; ++run) {
    QString out;
    EXPECT_EQ(w.doverify(file, out, QString()), 0);
    EXPECT_EQ(b->text(), "Visualizzazione ad albero") << run;
  }
}

TEST(FirstErrorMessageTest, Forms) {
  struct Case {
    const char* report;
    const char* want;  // nullptr: none
  };
  // An element without content gives an empty text, a missing one gives null. A message without
  // its end tag runs to the end of the text, but a start tag that is not closed counts as missing.
  // Known entities are resolved, &#xF2; becoming the two UTF-8 bytes C3 B2, while a lone ampersand
  // stays as it is.
  const Case cases[] = {
      {"<proVer>\n  <status>KO</status>\n</proVer>\n", nullptr},
      {"  <errorMessageCode>1</errorMessageCode>\n  <errorMessage>uno</errorMessage>\n  <errorMessage>due</errorMessage>", "uno"},
      {"<errorMessage lang=\"it\">con attributo</errorMessage>", "con attributo"},
      {"<errorMessage/>", ""},
      {"<errorMessage>NICOL&#xF2; &lt;x&gt;</errorMessage>", "NICOL\xC3\xB2 <x>"},
      {"<errorMessage>senza fine", "senza fine"},
      {"<errorMessage>a & b</errorMessage>", "a & b"},
      {"<errorMessage", nullptr},
  };
  for (const Case& c : cases) {
    const QString got = signdesk::firstErrorMessage(QString::fromUtf8(c.report));
    if (!c.want) {
      // isNull() and not isEmpty(), because an empty message would also count as empty and "no
      // message" has to be told apart from it.
      EXPECT_TRUE(got.isNull()) << c.report;
    } else {
      EXPECT_EQ(got, QString::fromUtf8(c.want)) << c.report;
    }
  }
}

}  // namespace
