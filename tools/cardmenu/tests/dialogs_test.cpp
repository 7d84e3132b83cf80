// The launcher's dialogs: the reader choice (start-up rule, chooser, "Lettori"),
// the terms consent with a Windows-1252 document, and the token fields without
// a module.
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <orvo/InstallPaths.h>

#include "Avvertenza.h"
#include "CardmenuTestSupport.h"
#include "InfoCarta.h"
#include "KvMenu.h"
#include "ReaderSelect.h"
#include "ToolSettings.h"

using namespace cardmenutest;
using cardmenu::StartChoice;
using toolstest::str;

namespace {

// Drives the launcher's dialogs by clicks and keys, then checks what reached the ini file, the log
// and the recorded message boxes. A modal exec() blocks the test, so a WhenModal is set up before
// the call that opens the dialog. Its function runs inside the dialog's event loop, keeps what it
// sees in captured locals and ends the dialog, and the expectations follow once the call returns.
// Where no dialog may open, the same helper only notes that one did. Settings, terms and log live
// in temporary folders, so tests share no stored answers.
std::vector<QString> ticked(QListWidget* list) {
  std::vector<QString> out;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->checkState() == Qt::Checked) out.push_back(list->item(i)->text());
  return out;
}

// visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the list
// itself. The point is 20 pixels right of the row's centre, away from the check box at its left,
// so the tick has to follow from a click on the row's text area.
void clickItem(QListWidget* list, int row) {
  const QRect r = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center() + QPoint(20, 0));
}

// A stored name wins whatever the list holds, even when that reader is absent or no reader is
// found. Only with nothing stored does the count decide: 0 readers give Nothing, 1 gives
// StoreSingle, 2 give Ask. So "Assente" with "Lettore B" alone stays KeepStored and is not
// replaced by the single reader.
TEST(ReaderRule, StartupChoice) {
  struct Case {
    QString stored;
    QStringList names;
    StartChoice expected;
  };
  const std::vector<Case> cases = {
      {"", {}, StartChoice::Nothing},
      {"", {"Lettore A"}, StartChoice::StoreSingle},
      {"", {"Lettore A", "Lettore B"}, StartChoice::Ask},
      {"Lettore A", {"Lettore A", "Lettore B"}, StartChoice::KeepStored},
      {"Assente", {"Lettore B"}, StartChoice::KeepStored},
      {"Assente", {}, StartChoice::KeepStored},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cardmenu::startupChoice(c.stored, c.names), c.expected) << str(c.stored) << " " << c.names.size();
}

TEST(ReaderRule, NamesDropEmptyPartsAndKeepOrder) {
  EXPECT_EQ(cardmenu::readerNames({"a", "", "b"}), QStringList({"a", "b"}));
  // The text is 8 plain characters and the byte 0xE8, 9 in all. That byte is è in Latin-1 but not
  // valid UTF-8 on its own, so decoding the name as UTF-8 would fail here.
  EXPECT_EQ(cardmenu::readerNames({std::string("Lettore \xE8", 9)}), QStringList{QString::fromUtf8("Lettore è")});
  // More names than the library's 255-byte joined text could hold.
  std::vector<std::string> many;
  // The fixed part has 42 characters and the number adds one or two, so the twelve names take 10 *
  // 43 + 2 * 44 = 518 bytes, about twice the 255 of the joined text.
  for (int i = 0; i < 12; ++i) many.push_back("Virtual PCD with a long descriptive name 0" + std::to_string(i));
  EXPECT_EQ(cardmenu::readerNames(many).size(), 12);
}

TEST(ReaderDialog, PresetTickAndExclusiveClicks) {
  DialogSelect d;
  d.setTitle("Selezionare il lettore");
  // The preset has to be in place before setList, which makes the items and ticks the one whose
  // text matches.
  d.setReader("Lettore B");
  d.setList({"Lettore A", "Lettore B", "Lettore C"});
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(ticked(d.list()), std::vector<QString>{"Lettore B"});
  // The click must both tick row 0 and clear the preset on row 1. Comparing the whole list of
  // ticked names catches a second tick left behind.
  clickItem(d.list(), 0);
  EXPECT_EQ(ticked(d.list()), std::vector<QString>{"Lettore A"});
  clickItem(d.list(), 2);
  EXPECT_EQ(ticked(d.list()), std::vector<QString>{"Lettore C"});
  EXPECT_EQ(d.minimumSize(), QSize(500, 200));
  EXPECT_EQ(str(d.windowTitle()), "Selezionare il lettore");
}

// OK depends on the list having items, not on a tick. With an unknown preset it stays enabled, and
// pressing it with nothing ticked is then answered by a message box; with no items it is disabled.
TEST(ReaderDialog, PresetNotListedTicksNothingAndEmptyListDisablesOk) {
  DialogSelect d;
  d.setReader("Assente");
  d.setList({"Lettore A"});
  EXPECT_TRUE(ticked(d.list()).empty());
  EXPECT_TRUE(d.okButton()->isEnabled());
  DialogSelect empty;
  empty.setList({});
  EXPECT_FALSE(empty.okButton()->isEnabled());
}

// Builds a launcher window that is never shown and whose reader list is the readers field. Tests
// call setReader() or launchReader() on it and read the result back with stored().
class ReaderSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    config.settingsPath = tmp.dir.filePath("signdesk.ini");
    config.binDir = "/opt/orvo/bin";
    config.documentsDir = "/opt/orvo/doc";
    config.checkVersion = false;
    // The function reads the field when it is called, so a test can fill or change readers after
    // the window has been built.
    config.listReaders = [this] { return readers; };
    cardmenu::setLogFilePath(tmp.dir.filePath("kvcrypto.log"));
    window = std::make_unique<kvMenu>(nullptr, Qt::WindowFlags(), config);
  }
  // The window is destroyed before the log path is put back, while the scratch folder still
  // exists.
  void TearDown() override {
    window.reset();
    cardmenu::setLogFilePath(QString());
  }
  // A new ToolSettings is made for each call, so the value comes from the ini file and not from an
  // object the test wrote through. The group is spelled in lower case here and must still find
  // what is stored under Settings/reader.
  QString stored() { return tools::ToolSettings(config.settingsPath).text("settings/reader"); }

  // Declared first, so destroyed last: TMPDIR is already redirected when SetUp builds the window,
  // and the scratch folder outlives the members that use it.
  ScratchTmp tmp;
  StartRecorder recorder;
  toolstest::BoxRecorder boxes;
  cardmenu::LauncherConfig config;
  QStringList readers;
  std::unique_ptr<kvMenu> window;
};

TEST_F(ReaderSelection, OneReaderIsStoredWithoutAsking) {
  readers = {"Virtual PCD 00 00"};
  bool asked = false;
  WhenModal driver1([&](QWidget* w) {
    asked = true;
    // A dialog that should not open is closed at once, so the test fails on asked instead of
    // hanging in exec().
    w->close();
  });
  window->setReader();
  EXPECT_FALSE(asked);
  EXPECT_EQ(str(stored()), "Virtual PCD 00 00");
  // Plain QSettings reads the file a second time, which proves the group and key on disk without
  // relying on ToolSettings.
  QSettings ini(config.settingsPath, QSettings::IniFormat);
  EXPECT_EQ(str(ini.value("Settings/reader").toString()), "Virtual PCD 00 00");
}

// With no stored reader and two names the chooser opens with nothing ticked. The first OK gives
// one box and leaves the dialog open; after a click on row 1 the second OK closes it and the name
// of that row is stored.
TEST_F(ReaderSelection, TwoReadersAskUntilOneIsTicked) {
  readers = {"Virtual PCD 00 00", "Virtual PCD 00 01"};
  std::vector<QString> tickedAtStart;
  WhenModal driver2([&](QWidget* w) {
    auto* d = qobject_cast<DialogSelect*>(w);
    ASSERT_NE(d, nullptr);
    tickedAtStart = ticked(d->list());
    EXPECT_EQ(d->list()->count(), 2);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);  // nothing ticked: the box, the dialog stays
    EXPECT_TRUE(d->isVisible());
    clickItem(d->list(), 1);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  window->setReader();
  EXPECT_TRUE(tickedAtStart.empty());
  // An ASSERT, because the next lines index seen[0], which must not be read when the list is
  // empty.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(str(boxes.seen[0].title), "Tarquen Manager");
  EXPECT_EQ(str(boxes.seen[0].text), "Nessun lettore selezionato");
  EXPECT_EQ(str(stored()), "Virtual PCD 00 01");
}

TEST_F(ReaderSelection, CancelledStartupChoiceStoresNothing) {
  readers = {"a", "b"};
  WhenModal driver3([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  window->setReader();
  EXPECT_EQ(str(stored()), "");
  // Not even an empty value may be written: the settings file did not exist before, and a
  // cancelled choice must not create it.
  EXPECT_FALSE(QFile::exists(config.settingsPath));
}

// Two readers would bring up the chooser if nothing were stored. The stored name is in neither of
// them and still prevents the question and survives unchanged.
TEST_F(ReaderSelection, StoredReaderIsKept) {
  tools::ToolSettings(config.settingsPath).setValue("Settings/reader", "Assente");
  readers = {"a", "b"};
  bool asked = false;
  WhenModal driver4([&](QWidget* w) {
    asked = true;
    w->close();
  });
  window->setReader();
  EXPECT_FALSE(asked);
  EXPECT_EQ(str(stored()), "Assente");
}

TEST_F(ReaderSelection, ReaderEntryShowsTheStoredOneAndLogsACancel) {
  tools::ToolSettings(config.settingsPath).setValue("Settings/reader", "b");
  readers = {"a", "b"};
  std::vector<QString> shown;
  WhenModal driver5([&](QWidget* w) {
    auto* d = qobject_cast<DialogSelect*>(w);
    ASSERT_NE(d, nullptr);
    shown = ticked(d->list());
    clickItem(d->list(), 0);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  // Unlike setReader(), this entry opens the chooser although a reader is stored. "b" is ticked at
  // the start, the driver moves the tick to "a", and OK stores it.
  window->launchReader();
  EXPECT_EQ(shown, std::vector<QString>{"b"});
  EXPECT_EQ(str(stored()), "a");

  // Cancelled: the log line, only into an existing log file.
  WhenModal driver6([](QWidget* w) { qobject_cast<DialogSelect*>(w)->cancelButton()->click(); });
  // driver5 stopped its timer when it fired, so only driver6 meets this dialog. The cancel comes
  // while no log file exists, and none may be created.
  window->launchReader();
  EXPECT_FALSE(QFile::exists(tmp.dir.filePath("kvcrypto.log")));
  // From here on the log file exists, so the next cancel leaves a line in it. Emptying readers
  // makes the same run show that OK is disabled without items.
  toolstest::writeFile(tmp.dir.filePath("kvcrypto.log"), "");
  readers.clear();
  bool okEnabled = true;
  WhenModal driver7([&](QWidget* w) {
    auto* d = qobject_cast<DialogSelect*>(w);
    okEnabled = d->okButton()->isEnabled();
    d->cancelButton()->click();
  });
  window->launchReader();
  EXPECT_FALSE(okEnabled);
  QFile log(tmp.dir.filePath("kvcrypto.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // Only the end is compared, because the line starts with the current date and time.
  EXPECT_TRUE(log.readAll().endsWith(" - checkInstallPCSC 1\n"));
  EXPECT_EQ(str(stored()), "a");
}

// The terms document in the Windows-1252 code page, its heading far down.
QByteArray termsFixture(const QByteArray& heading) {
  // The 80 paragraphs push the heading below the visible part, so a view that only selected it
  // without scrolling would be noticed. The heading's text occurs again in the last paragraph,
  // which lets a test tell the first match from a later one. The accented letters are single
  // bytes, as in the code page.
  QByteArray html = "<html><head><title>Termini</title></head><body><h2>Premessa</h2>";
  for (int i = 0; i < 80; ++i) html += "<p>Paragrafo introduttivo numero " + QByteArray::number(i) + " perch\xE9 s\xEC.</p>";
  html += "<h1>" + heading + "</h1><p>Testo della licenza.</p><p>Ancora " + heading + ".</p></body></html>";
  return html;
}

class Consent : public ::testing::Test {
 protected:
  // Only the paths are set. Neither file exists yet, so a test writes the terms itself or leaves
  // them missing on purpose.
  void SetUp() override {
    settings = tmp.filePath("signdesk.ini");
    terms = tmp.filePath("Contratto_Licenza_software.html");
  }
  QTemporaryDir tmp;
  toolstest::BoxRecorder boxes;
  QString settings, terms;
};

TEST_F(Consent, OkOnlyWhileTickedAndTheAnswerIsStored) {
  toolstest::writeFile(terms, termsFixture("LICENZA D\x92USO"));
  // Each flag starts at the opposite of its expected value, so a driver that never ran, or stopped
  // early, fails the checks.
  bool before = true, whileTicked = false, afterClear = true;
  WhenModal driver8([&](QWidget* w) {
    auto* d = qobject_cast<Avvertenza*>(w);
    ASSERT_NE(d, nullptr);
    before = d->okButton()->isEnabled();
    d->acceptBox()->click();
    whileTicked = d->okButton()->isEnabled();
    d->acceptBox()->click();
    afterClear = d->okButton()->isEnabled();
    // The third click ticks the box again after the second cleared it, since OK can only be
    // pressed while it is ticked.
    d->acceptBox()->click();
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
  });
  EXPECT_TRUE(cardmenu::askConsent(settings, terms));
  EXPECT_FALSE(before);
  EXPECT_TRUE(whileTicked);
  EXPECT_FALSE(afterClear);
  QSettings ini(settings, QSettings::IniFormat);
  EXPECT_EQ(str(ini.value("Settings/fexe").toString()), "1");
  QFile f(settings);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The raw text is checked as well, so the spelling of the group and key in the file is fixed,
  // not just what QSettings finds.
  EXPECT_TRUE(f.readAll().contains("[Settings]\nfexe=1"));
  // Asked once: the next start goes on without the dialog.
  bool asked = false;
  WhenModal driver9([&](QWidget* w) {
    asked = true;
    w->close();
  });
  EXPECT_TRUE(cardmenu::askConsent(settings, terms));
  EXPECT_FALSE(asked);
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(Consent, OtherValuesAskAgainAndEscapeDeclines) {
  toolstest::writeFile(terms, termsFixture("LICENZA D\x92USO"));
  // Only "1" counts as consent. "true" would pass a conversion to bool, so it shows that the
  // stored text itself is compared.
  for (const char* value : {"2", "true"}) {
    tools::ToolSettings(settings).setValue("Settings/fexe", value);
    bool asked = false;
    WhenModal driver10([&](QWidget* w) {
      asked = true;
      QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_FALSE(cardmenu::askConsent(settings, terms)) << value;
    EXPECT_TRUE(asked) << value;
    // Declining writes nothing: the earlier value is still there, so the question would come again
    // at the next start.
    EXPECT_EQ(str(tools::ToolSettings(settings).text("Settings/fexe")), value);
  }
}

TEST_F(Consent, HeadingInWindows1252IsSelected) {
  // The second heading is in lower case, so the search for it has to ignore case.
  for (const QByteArray& heading : {QByteArray("LICENZA D\x92USO"), QByteArray("licenza d\x92uso")}) {
    toolstest::writeFile(terms, termsFixture(heading));
    Avvertenza d(nullptr, terms);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.size(), QSize(710, 650));
    EXPECT_EQ(str(d.windowTitle()), "Licenza d'uso TokenUSB");
    const QTextCursor c = d.view()->textCursor();
    // fromLatin1 keeps the byte 0x92 as the character U+0092. A view that had turned it into the
    // curly quote U+2019 would not match.
    EXPECT_EQ(c.selectedText(), QString::fromLatin1(heading)) << heading.toStdString();
    // The first occurrence, the heading, not the later one in the text.
    EXPECT_LT(c.selectionStart(), d.view()->document()->toPlainText().indexOf("Testo della licenza"));
    // The selection alone does not prove that the heading can be seen; the view must also have
    // scrolled down to it.
    EXPECT_GT(d.view()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(d.view()->document()->toPlainText().contains(QString::fromLatin1("perch\xE9 s\xEC")));
  }
  EXPECT_TRUE(boxes.seen.empty());
}

// The terms the package installs: under the name the launcher opens, read
// without an error and scrolled to their heading.
TEST_F(Consent, ShippedTermsOpenAtTheirHeading) {
  // Only the file names are compared, as the two folders may differ. A renamed document would
  // otherwise leave the installed launcher looking for a name that is not there.
  EXPECT_EQ(QFileInfo(cardmenu::termsPath(QStringLiteral(ORVO_DOCUMENTS_DIR))).fileName(),
            QFileInfo(QStringLiteral(CARDMENU_SHIPPED_TERMS)).fileName());
  Avvertenza d(nullptr, QStringLiteral(CARDMENU_SHIPPED_TERMS));
  EXPECT_TRUE(boxes.seen.empty()) << (boxes.seen.empty() ? std::string() : str(boxes.seen[0].text));
  EXPECT_EQ(d.view()->textCursor().selectedText(), QString::fromLatin1("LICENZA D\x92USO"));
  EXPECT_TRUE(d.view()->document()->toPlainText().contains(QString::fromUtf8("Validit\u00e0 della firma")));
}

TEST_F(Consent, MissingDocumentShowsTheErrorAndCanStillBeAccepted) {
  Avvertenza d(nullptr, terms);
  // The constructor reads the document and reports the failure, so the box is recorded although
  // the dialog is never shown.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(str(boxes.seen[0].title), "Errore");
  EXPECT_TRUE(boxes.seen[0].text.startsWith("Errore nella visualizzazione delle Licenza d'uso: ")) << str(boxes.seen[0].text);
  // The fixed opening has 50 characters, so a length above 52 means that at least 3 characters of
  // the reason follow it.
  EXPECT_GT(boxes.seen[0].text.size(), 52);
  EXPECT_TRUE(d.view()->document()->isEmpty());
  d.acceptBox()->click();
  EXPECT_TRUE(d.okButton()->isEnabled());
}

TEST(TokenInfo, NoModuleGivesEmptyFields) {
  QTemporaryDir dir;
  // An empty name, a path that does not exist, and a long name of 1 + 70 + 3 = 74 characters must
  // each give empty fields instead of an error.
  for (const QString& module : {QString(), QString("/nonexistent/libnone.so"), "/" + QString(70, 'm') + ".so"}) {
    const cardmenu::TokenFields f = cardmenu::readTokenFields(module, 0);
    EXPECT_TRUE(f.model.isEmpty() && f.serial.isEmpty() && f.label.isEmpty() && f.manufacturer.isEmpty())
        << str(module);
  }
  toolstest::BoxRecorder boxes;
  // The settings file was never created, so the dialog finds no module there. It must then open
  // with empty values and without a message box.
  InfoCarta d(nullptr, dir.filePath("signdesk.ini"));
  EXPECT_TRUE(d.modelValue()->text().isEmpty());
  EXPECT_TRUE(d.manufacturerValue()->text().isEmpty());
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(str(d.windowTitle()), "Informazioni Carta");
}

}  // namespace
