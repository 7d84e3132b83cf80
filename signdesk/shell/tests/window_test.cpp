// The main window over doubles of its seams: start state, action states per
// opened kind, shortcuts, drops, close, batch hand-over and the content view.
#include "BatchMode.h"
#include "Consapevolezza.h"
#include "ContentView.h"
#include "CryptoDouble.h"
#include "FileRules.h"
#include "Globals.h"
#include "QtWidgetsApp.h"
#include "Services.h"
#include "SharedFolders.h"
#include "Signdesk.h"
#include "TempFolder.h"
#include "UserTmpDir.h"
#include "VerificationViews.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using sdtest::TempFolder;
using signdesk::ActionStates;

namespace {

const auto* const env = ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_window_test"));

// Shows nothing and records each request. Unlike a single fixed answer, the open dialog takes its
// answers from a queue, because one test may open several files.
class PromptsDouble : public signdesk::Prompts {
 public:
  void message(QWidget*, Kind kind, const QString& title, const QString& text) override {
    boxes << QString::number(kind) + "|" + title + "|" + text;
  }
  QString openFileName(QWidget*, const QString& title, const QString& start) override {
    opens << title + "|" + start;
    // An empty queue returns a null string, which is what a cancelled file dialog gives. Tests
    // rely on this: one queued answer serves one dialog, and the next dialog counts as cancelled.
    if (openAnswers.empty()) return QString();
    QString a = openAnswers.front();
    openAnswers.pop_front();
    return a;
  }
  QString saveFileName(QWidget*, const QString&, const QString& proposed, const QString& filter) override {
    saves << proposed + "|" + filter;
    return saveAnswer;
  }
  int awareness(QWidget*, const QString& document, const QString& tmpDir, const QString&, const QString&,
                const QString&) override {
    notices << document + "|" + tmpDir;
    return awarenessAnswer;
  }
  QStringList boxes, opens, saves, notices;
  std::deque<QString> openAnswers;
  QString saveAnswer;
  int awarenessAnswer = 1;
};

class ViewsDouble : public signdesk::VerificationViews {
 public:
  int doverify(Signdesk&, const QString& file, QString& output, const QString& second) override {
    calls << file + "|" + second;
    output = outputText;
    // detachedResult applies only when a second file is given, that is for a stamp checked against
    // its document. Verifying a file alone gives 0 whatever the test has set.
    return second.isEmpty() ? 0 : detachedResult;
  }
  QStringList calls;
  QString outputText;
  int detachedResult = 0;
};

// Replaces just these four operations. Others, such as countersigning or multiple signing, would
// run the base class's own code.
class WorkflowsDouble : public signdesk::Workflows {
 public:
  void sign(Signdesk&) override { calls << "sign"; }
  void mark(Signdesk&) override { calls << "mark"; }
  void impTS(Signdesk&) override { calls << "impTS"; }
  void associaMarca(Signdesk&) override { calls << "associaMarca"; }
  QStringList calls;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // First of all, since a window takes its temporary folder from the base in force when it is
    // built.
    over = std::make_unique<sdtest::TmpDirOverride>(tmpBase.path());
    QFile::remove(ini());
    signdesk::setCrypto(&crypto);
    signdesk::setPrompts(&prompts);
    signdesk::setVerificationViews(&views);
    signdesk::setWorkflows(&flows);
  }
  void TearDown() override {
    // Destroyed before the doubles are withdrawn, as its destructor may still use them; the folder
    // override is lifted last.
    window.reset();
    signdesk::setCrypto(nullptr);
    signdesk::setPrompts(nullptr);
    signdesk::setVerificationViews(nullptr);
    signdesk::setWorkflows(nullptr);
    QFile::remove(ini());
    over.reset();
  }
  static QString ini() { return QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini"); }
  Signdesk& make() {
    // The new window is built before the assignment destroys the old one, so on repeated calls two
    // windows exist for a moment. They share globals such as curFile and userTmpDir; a test that
    // needs the old one gone first resets it itself.
    window = std::make_unique<Signdesk>();
    // Shown because visibility checks on tool bars and keyboard shortcuts have no meaning on a
    // hidden window.
    window->show();
    return *window;
  }

  TempFolder tmpBase, files;
  std::unique_ptr<sdtest::TmpDirOverride> over;
  sdtest::CryptoDouble crypto;
  PromptsDouble prompts;
  ViewsDouble views;
  WorkflowsDouble flows;
  // Declared last and so destroyed first, before the doubles it refers to.
  std::unique_ptr<Signdesk> window;
};

// Takes the flags in the order in which show() prints them, so a row of arguments can be compared
// with a failure message digit by digit.
ActionStates states(bool view, bool extract, bool sign, bool mark, bool signAndMark, bool counter, bool separa,
                    bool pdf) {
  ActionStates s;
  s.view = view, s.extract = extract, s.sign = sign, s.mark = mark, s.signAndMark = signAndMark;
  s.counterSign = counter, s.separa = separa, s.pdfVisible = pdf;
  return s;
}

// One digit per flag, so a failed comparison shows which action differs. An opened .p7m gives
// "11111100": everything on except separa and the PDF action.
std::string show(const ActionStates& s) {
  std::string r;
  for (bool b : {s.view, s.extract, s.sign, s.mark, s.signAndMark, s.counterSign, s.separa, s.pdfVisible})
    r += b ? '1' : '0';
  return r;
}

TEST_F(WindowTest, StartState) {
  Signdesk& w = make();
  // Before a file is opened, the window must match a default-constructed ActionStates.
  EXPECT_EQ(show(w.actionStates()), show(ActionStates{}));
  for (QAction* a : {w.openAct, w.multiSignAct, w.impTSAct, w.dispTSAct, w.associaMarcaAct, w.exitAct, w.awarenessAct})
    EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
  EXPECT_FALSE(w.signPDFAct->isVisible());
  EXPECT_FALSE(w.crlToolBar->isVisible());
  EXPECT_EQ(w.currentFileLabel->text(), "File selezionato: ");
  EXPECT_EQ(w.fileToolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(w.windowTitle(), "Orvo Lite");
  EXPECT_EQ(w.signAndMarkAct->shortcut(), QKeySequence("Ctrl+M"));
  EXPECT_EQ(w.estraiDocOrigAct->text(), "&Estrai Documento \nda File Firmato...");
  // The window exports the path of its settings file in the environment, encoded as a file name
  // and not as plain text.
  EXPECT_EQ(qgetenv("ORVO_CONFIG"), QFile::encodeName(ini()));
  // The folder has three levels: the base, one folder per effective user id, and one per running
  // program. The last lets several instances work side by side.
  EXPECT_EQ(userTmpDir, tmpBase.path() + "/orvo-" + QString::number(geteuid()) + "/" +
                            orvo::instanceFolderName("tqtmpdir"));
  EXPECT_EQ(w.reportFile, userTmpDir + "/pvlog.xml");
  QSettings s(ini(), QSettings::IniFormat);
  // SetUp removed the settings file, so this value must have been written by the window as its
  // default.
  EXPECT_EQ(s.value("Settings/FirmaMarca").toString(), "CADES-T");
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(ini()), &st), 0);
  // The mask drops the file type bits and keeps the permissions; 0600 means that only the owner
  // can read or write.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a settings file the program creates is private";
}

TEST_F(WindowTest, ActionStatesByOpenedKind) {
  // Four groups cover all the cases: signed envelopes, time-stamped containers, PDF and the rest.
  // A name without an extension belongs to the rest, and so does a stamp file opened without its
  // document.
  const ActionStates p7m = states(1, 1, 1, 1, 1, 1, 0, 0), m7m = states(1, 1, 0, 0, 0, 0, 1, 0),
                     pdf = states(1, 0, 1, 1, 1, 0, 0, 1), other = states(1, 0, 1, 1, 1, 0, 0, 0);
  struct Case {
    const char* name;
    ActionStates expected;
  };
  const Case cases[] = {{"a.p7m", p7m},  {"a.P7M", p7m},   {"a.m7m", m7m}, {"a.tsd", m7m},
                        {"a.pdf", pdf},  {"a.xml", other}, {"a.txt", other}, {"README", other},
                        {"a.tsr", other}, {"a.tst", other}};
  for (const Case& c : cases) {
    const QString path = files.write(c.name, "data");
    EXPECT_EQ(show(signdesk::actionStatesFor(path)), show(c.expected)) << c.name;
    // A new window for every case, because some openings leave part of the earlier states in
    // place, as the mismatched stamp below shows.
    Signdesk& w = make();
    // For .tsr and .tst this also asks for the stamped document. No answer is queued, so the
    // question counts as cancelled and the stamp is opened alone.
    w.openFile(path);
    EXPECT_EQ(show(w.actionStates()), show(c.expected)) << c.name;
    EXPECT_EQ(curFile, path) << c.name;
    EXPECT_EQ(w.currentFileLabel->text(), "File selezionato: " + path);
    // Read through a fresh QSettings, so the folder must really have been stored and not just kept
    // in the window.
    EXPECT_EQ(QSettings(ini(), QSettings::IniFormat).value("Settings/lastDir").toString(), files.path()) << c.name;
  }
}

TEST_F(WindowTest, DetachedStampDocumentChosenCancelledOrMismatched) {
  const QString stamp = files.write("x.pdf.tsr", "stamp");
  const QString doc = files.write("x.pdf", "doc");
  const QString p7m = files.write("y.p7m", "env");
  Signdesk& w = make();
  // Chosen and matching.
  prompts.openAnswers = {doc};
  w.openFile(stamp);
  // The proposal is the stamp's path without its last extension: x.pdf.tsr gives x.pdf in the same
  // folder.
  EXPECT_EQ(prompts.opens.last(), "Selezione Documento relativo alla Marca Temporale|" + doc);
  EXPECT_EQ(views.calls.last(), stamp + "|" + doc);
  EXPECT_EQ(show(w.actionStates()), show(states(1, 0, 1, 1, 1, 0, 0, 0)));
  // Cancelled: the stamp alone.
  w.openFile(stamp);
  EXPECT_EQ(views.calls.last(), stamp + "|");
  // Mismatched after a .p7m: the box, extract off, the rest as before.
  w.openFile(p7m);
  views.detachedResult = -1;
  prompts.openAnswers = {doc};
  w.openFile(stamp);
  EXPECT_EQ(prompts.boxes.last(), QString("2|Selezione del file|La marca temporale: '%1'\n\nnon è relativa al documento: '%2'").arg(stamp, doc));
  EXPECT_EQ(curFile, stamp);
  // Extract goes from 1 to 0, while the sixth flag, countersigning, keeps the 1 that the .p7m gave
  // it. A stamp opened afresh would have 0 there.
  EXPECT_EQ(show(w.actionStates()), show(states(1, 0, 1, 1, 1, 1, 0, 0)));
  // A stamp named x.TSR proposes itself.
  const QString upper = files.write("x.TSR", "stamp");
  w.openFile(upper);
  // Only the lower-case extension is removed for the proposal. The queue is empty again, so no
  // document is chosen and the mismatch set above doesn't apply.
  EXPECT_EQ(prompts.opens.last(), "Selezione Documento relativo alla Marca Temporale|" + upper);
}

TEST_F(WindowTest, UnsignedPdfEmptiesTheReport) {
  Signdesk& w = make();
  QFile report(w.reportFile);
  ASSERT_TRUE(report.open(QIODevice::WriteOnly));
  // Stands for the report of an earlier file, which must not remain on show for a PDF that has no
  // signature of its own.
  report.write("<proVer/>");
  report.close();
  // This text is the window's only sign that the PDF is unsigned, since the double returns 0 as it
  // does for any single file.
  views.outputText = "Errore nella verifica del file\nIl file non contiene nessuna PDF Signature";
  w.openFile(files.write("u.pdf", "%PDF-1.4"));
  // QFileInfo also gives 0 for a file that doesn't exist, so the check accepts an emptied report
  // and a removed one.
  EXPECT_EQ(QFileInfo(w.reportFile).size(), 0);
  EXPECT_FALSE(w.crlToolBar->isVisible());
  EXPECT_TRUE(w.signPDFAct->isVisible());
}

TEST_F(WindowTest, EmptyMissingOrFolderChangesNothing) {
  Signdesk& w = make();
  const QString good = files.write("a.p7m", "x");
  w.openFile(good);
  // An empty file, a missing one and a folder are refused with the same message. The list of boxes
  // is cleared each time so that exactly one box per attempt can be asserted.
  for (const QString& bad : {files.write("empty.pdf", ""), files.file("gone.pdf"), files.path()}) {
    prompts.boxes.clear();
    w.openFile(bad);
    ASSERT_EQ(prompts.boxes.size(), 1);
    EXPECT_TRUE(prompts.boxes[0].startsWith("1|Selezione del file|Il file selezionato è vuoto"));
    EXPECT_EQ(curFile, good);
  }
  w.openFile(QString());  // dialog cancelled
  EXPECT_EQ(curFile, good);
}

TEST_F(WindowTest, ShortcutsSharedByTwoActions) {
  Signdesk& w = make();
  w.activateWindow();
  // Shortcuts are delivered only to an active window; without the wait the key presses could be
  // lost.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
  // With no file open, the actions on a document are disabled, so each key combination has a
  // single enabled owner and reaches it.
  EXPECT_EQ(flows.calls, QStringList({"impTS", "associaMarca"}));
  flows.calls.clear();
  w.openFile(files.write("a.p7m", "x"));
  QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
  QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
  // With an envelope open, two enabled actions share each combination. Qt treats that as ambiguous
  // and triggers neither, so nothing may be recorded.
  EXPECT_TRUE(flows.calls.isEmpty()) << flows.calls.join(",").toStdString();
}

TEST_F(WindowTest, DropsOpenTheFirstLocalFile) {
  Signdesk& w = make();
  const QString first = files.write(QString::fromUtf8("à b.p7m"), "x");
  const QString second = files.write("b.pdf", "x");
  QMimeData two;
  two.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
  // Just the first of several files counts. Its name has an accent and a space, so it also checks
  // that the URL is decoded back to the real path.
  EXPECT_EQ(signdesk::droppedPath(&two), first);
  EXPECT_EQ(QFileInfo(first).size(), 1);
  w.openDropped(&two);
  EXPECT_EQ(curFile, first);
  QMimeData text;
  text.setText(second);
  // A path dropped as plain text is not a file drop, even when the file exists.
  EXPECT_TRUE(signdesk::droppedPath(&text).isEmpty());
  w.openDropped(&text);
  EXPECT_EQ(curFile, first);
  QMimeData remote;
  remote.setUrls({QUrl("https://example.invalid/x.pdf")});
  // Only local files are accepted: a web address gives an empty path, and dropping it leaves the
  // current file as it was.
  EXPECT_TRUE(signdesk::droppedPath(&remote).isEmpty());
  w.openDropped(&remote);
  EXPECT_EQ(curFile, first);
}

TEST_F(WindowTest, CloseEmptiesTheTemporaryFolder) {
  for (bool hidden : {false, true}) {
    Signdesk& w = make();
    // Copied before closing, so that the checks don't depend on what the global holds afterwards.
    const QString dir = userTmpDir;
    QFile(dir + "/certificatiFromToken.txt").open(QIODevice::WriteOnly);
    if (hidden) QFile(dir + "/.keep").open(QIODevice::WriteOnly);
    w.close();
    EXPECT_FALSE(QFileInfo::exists(dir + "/certificatiFromToken.txt"));
    // Visible files are deleted in both passes, while a dot file is left alone. The folder goes
    // only when nothing remains in it: removed in the first pass, kept in the second.
    EXPECT_EQ(QFileInfo::exists(dir), hidden);
    EXPECT_EQ(QFileInfo::exists(dir + "/.keep"), hidden);
    // Destroyed here so that the next pass builds its window with no older one still alive.
    window.reset();
  }
}

TEST_F(WindowTest, BatchHandOver) {
  struct Case {
    const char* what;
    QStringList tail;  // after the file; "@" the scratch folder
    QString outDir;
    QStringList calls;
    bool resultEmptied;
  };
  // A usable result file is emptied before anything starts. If it can't be opened, outDir stays
  // empty and no workflow runs. NOPIN prepares the folder and the result file but starts nothing,
  // and CLOSE touches neither.
  const Case cases[] = {
      {"sign", {"@/out", "@/r.txt"}, "@/out/", {"sign"}, true},
      {"trailing slash kept", {"@/out/", "@/r.txt"}, "@/out/", {"sign"}, true},
      {"marca", {"@/out", "@/r.txt", "marca"}, "@/out/", {"mark"}, true},
      {"nopin", {"@/out", "@/r.txt", "NOPIN"}, "@/out/", {}, true},
      {"unwritable result file", {"@/out", "@/no/such/r.txt"}, "", {}, false},
      {"close", {"CLOSE"}, "", {}, false},
  };
  QDir(files.path()).mkpath("out");
  const QString file = files.write("x.p7m", "x");
  for (const Case& c : cases) {
    // Written anew for each case, so that an emptied file can be told from one left alone.
    files.write("r.txt", "old result\n");
    flows.calls.clear();
    Signdesk& w = make();
    // The document arrives wrapped in quotes, and curFile must hold the path without them.
    QStringList args{"signdesk", "\"" + file + "\""};
    for (QString t : c.tail) args << t.replace("@", files.path());
    w.openParametric(args);
    EXPECT_EQ(curFile, file) << c.what;
    EXPECT_EQ(w.outDir, QString(c.outDir).replace("@", files.path())) << c.what;
    EXPECT_EQ(flows.calls, c.calls) << c.what;
    EXPECT_EQ(QFileInfo(files.file("r.txt")).size() == 0, c.resultEmptied) << c.what;
    EXPECT_TRUE(w.isVisible()) << c.what;
  }
}

TEST_F(WindowTest, AwarenessMenuEntryFollowsTheSetting) {
  // Tells a key that is absent from one stored as an empty string. Both mean off, but unticking
  // the entry writes the empty value and doesn't remove the key.
  const auto stored = [] {
    QSettings s(ini(), QSettings::IniFormat);
    return s.contains("Settings/ShowAwareness") ? s.value("Settings/ShowAwareness").toString() : "<missing>";
  };
  Signdesk& w = make();
  EXPECT_FALSE(w.awarenessAct->isChecked()) << "missing: off";
  EXPECT_FALSE(w.showAwareness());
  EXPECT_EQ(w.toolsMenu->actions().last(), w.awarenessAct);
  // Off: no notice, the workflow goes on.
  EXPECT_TRUE(signdesk::confirmAwareness(w, "doc", userTmpDir));
  EXPECT_TRUE(prompts.notices.isEmpty());
  w.awarenessAct->trigger();
  EXPECT_EQ(stored(), "true");
  EXPECT_TRUE(w.showAwareness());
  w.awarenessAct->trigger();
  EXPECT_EQ(stored(), "");
  EXPECT_FALSE(w.showAwareness());

  // "True": shown, the entry unticked; confirmed, the entry follows what the
  // notice wrote; cancelled, the workflow stops.
  QSettings(ini(), QSettings::IniFormat).setValue("Settings/ShowAwareness", "True");
  w.awarenessMenuUpdate();
  EXPECT_FALSE(w.awarenessAct->isChecked());
  EXPECT_TRUE(w.showAwareness());
  prompts.awarenessAnswer = 0;
  EXPECT_FALSE(signdesk::confirmAwareness(w, "doc", userTmpDir));
  EXPECT_FALSE(w.awarenessAct->isChecked());
  QSettings(ini(), QSettings::IniFormat).setValue("Settings/ShowAwareness", "true");  // as an accepted notice writes
  prompts.awarenessAnswer = 1;
  EXPECT_TRUE(signdesk::confirmAwareness(w, "doc", userTmpDir));
  EXPECT_TRUE(w.awarenessAct->isChecked());
  // Two records for three calls: the cancelled notice and the accepted one. The call made while
  // the setting was off left none.
  EXPECT_EQ(prompts.notices, QStringList({"doc|" + userTmpDir, "doc|" + userTmpDir}));
}

// A workflow whose request waits in a local event loop, as a time-stamp request
// does; meanwhile the user tries to start other operations, drops a file and
// closes the window.
class StallingWorkflows : public signdesk::Workflows {
 public:
  // The drop data is borrowed, not owned, and must outlive this object.
  explicit StallingWorkflows(QMimeData* drop) : drop_(drop) {}
  void sign(Signdesk& w) override {
    // Only the first call stalls. A later one is counted and returns at once, so a wrongly started
    // inner signing shows in the count and doesn't nest another loop.
    if (++signs > 1) return;
    QEventLoop loop;
    // A timer of zero fires as soon as the loop below runs, so the whole block executes while
    // sign() is still on the stack.
    QTimer::singleShot(0, [&] {
      menuDuring = w.menuBar()->isEnabled();
      toolBarDuring = w.fileToolBar->isEnabled();
      dropsDuring = w.acceptDrops();
      w.signAct->trigger();
      w.counterSignAct->trigger();
      w.multiSignAct->trigger();
      w.markAct->trigger();
      // Called directly, past the window's acceptDrops flag: the window must also refuse the file
      // itself while an operation runs.
      w.openDropped(drop_);
      if (closeDuring) w.close();
      visibleAfterClose = w.isVisible();
      loop.quit();
    });
    loop.exec();
  }
  void counterSign(Signdesk&) override { ++others; }
  void multiSign(Signdesk&) override { ++others; }
  void mark(Signdesk&) override { ++others; }
  QMimeData* drop_;
  int signs = 0, others = 0;
  bool closeDuring = false;
  // The starting values are the ones that fail the test, so a block that never ran can't pass for
  // a window that was properly locked.
  bool menuDuring = true, toolBarDuring = true, dropsDuring = true, visibleAfterClose = false;
};

TEST_F(WindowTest, NothingStartsWhileAnOperationRuns) {
  for (bool closeDuring : {false, true}) {
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(files.write("dropped.pdf", "x"))});
    StallingWorkflows stalling(&drop);
    stalling.closeDuring = closeDuring;
    signdesk::setWorkflows(&stalling);
    Signdesk& w = make();
    const QString doc = files.write("doc.p7m", "x");
    w.openFile(doc);
    const QString tmp = userTmpDir;
    w.signAct->trigger();
    EXPECT_EQ(stalling.signs, 1) << "a second signing started inside the first";
    EXPECT_EQ(stalling.others, 0);
    EXPECT_FALSE(stalling.menuDuring);
    EXPECT_FALSE(stalling.toolBarDuring);
    EXPECT_FALSE(stalling.dropsDuring);
    EXPECT_EQ(curFile, doc) << "a drop opened a file meanwhile";
    if (closeDuring) {
      EXPECT_TRUE(stalling.visibleAfterClose) << "the window closed under the operation";
    }
    // Afterwards the window is as before, and a close asked for meanwhile follows.
    EXPECT_TRUE(w.menuBar()->isEnabled());
    EXPECT_TRUE(w.fileToolBar->isEnabled());
    EXPECT_TRUE(w.acceptDrops());
    EXPECT_TRUE(w.signAct->isEnabled());
    // A close asked for during the operation is put off, not dropped: the window stays visible
    // until sign() returns and is closed then, its temporary folder with it.
    EXPECT_EQ(w.isVisible(), !closeDuring);
    EXPECT_EQ(QFileInfo::exists(tmp), !closeDuring);
    if (!closeDuring) {
      // The window is usable again after the operation: the second trigger raises the count to 2,
      // and the drop refused before now opens its file.
      w.signAct->trigger();
      EXPECT_EQ(stalling.signs, 2);
      w.openDropped(&drop);
      EXPECT_EQ(curFile, files.file("dropped.pdf"));
    }
    // The stalling double and its drop data live only for this pass, so the window is destroyed
    // and the fixture's double put back before they go out of scope.
    window.reset();
    signdesk::setWorkflows(&flows);
  }
}

TEST(BatchLogTest, WriteLogLines) {
  TempFolder tmp;
  const QString r = tmp.file("r.txt");
  ASSERT_TRUE(signdesk::resetResultFile(r));
  // The text is passed without a final newline; writeLogTo adds one, as the expected bytes show.
  signdesk::writeLogTo(r, "0\nFirma completata con successo.");
  QFile f(r);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("0\nFirma completata con successo.\n"));
  signdesk::writeLogTo(tmp.file("gone/r.txt"), "-1\nx");  // nothing, no crash
  EXPECT_FALSE(signdesk::resetResultFile(tmp.file("gone/r.txt")));
}

// A FIFO as the result file: opened once when the batch starts and held, so its
// reader gets every line and sees the end only when the program ends; with no
// reader it cannot be opened, at once. Each run in a child of its own (the held
// file is the process's).
TEST(BatchLogTest, FifoResultFileIsHeldOpenForItsReader) {
  TempFolder tmp;
  const QString r = tmp.file("r"), got = tmp.file("got");
  ASSERT_EQ(mkfifo(QFile::encodeName(r).constData(), 0600), 0);
  const pid_t reader = orvotest::startFifoReader(r.toStdString(), got.toStdString());
  // Runs in a child with a time limit, so an open that blocks on the FIFO gives the timeout value
  // and doesn't hang the whole test program.
  const int written = orvotest::runBounded([&] {
    if (!signdesk::resetResultFile(r)) return 1;
    signdesk::writeLogTo(r, "0\nFirma completata con successo.");
    signdesk::writeLogTo(r, "-1\nseconda riga");
    return 0;
  });
  // A reader that never saw a writer is given one, so that it ends.
  const int fd = ::open(QFile::encodeName(r).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  EXPECT_TRUE(orvotest::waitFifoReader(reader));
  EXPECT_EQ(written, 0) << "1: not opened, " << orvotest::kTimedOut << ": waited";
  QFile f(got);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Both writes arrive in order. Had the file been closed after the first, the reader would have
  // seen the end there and missed the second.
  EXPECT_EQ(f.readAll(), QByteArray("0\nFirma completata con successo.\n-1\nseconda riga\n"));
  EXPECT_TRUE(orvotest::isFifo(r.toStdString()));
  // The reader has ended by now. A result of 0 means that the open was refused straight away, not
  // that it succeeded.
  const int alone = orvotest::runBounded([&] { return signdesk::resetResultFile(r) ? 1 : 0; });
  EXPECT_EQ(alone, 0) << "a FIFO nobody reads: 1 opened, " << orvotest::kTimedOut << " waited";
}

TEST(FileRulesTest, ContentNamesAndExtensions) {
  // Envelope extensions are stripped repeatedly and without regard to case, and the folder is
  // dropped: doc.pdf.p7m.tsd loses .tsd, then .p7m, and stops at doc.pdf.
  const struct {
    const char* file;
    const char* content;
  } names[] = {{"/t/Contratto.PDF.P7M", "Contratto.PDF"}, {"doc.pdf.p7m.p7m", "doc.pdf"},
               {"doc.pdf.p7m.tsd", "doc.pdf"},          {"doc.pdf.tsd", "doc.pdf"},
               {"mail.mime", "mail"},                   {"doc.pdf.m7m", "doc.pdf"},
               {"a.eml", "a"},                          {"x.MIM", "x"}};
  for (const auto& n : names) {
    EXPECT_TRUE(signdesk::isEnvelopeKind(n.file)) << n.file;
    EXPECT_EQ(signdesk::contentName(n.file), n.content) << n.file;
  }
  const struct {
    const char* name;
    const char* ext;
  } exts[] = {{"archive.tar.gz", ".gz"}, {"README", ""}, {"/a.b/c", ".b/c"}, {"X.PDF", ".pdf"}};
  // The extension starts at the last dot of the whole string and is put in lower case. The folder
  // isn't split off first, which is why "/a.b/c" gives ".b/c".
  for (const auto& e : exts) EXPECT_EQ(signdesk::getExtension(e.name), e.ext) << e.name;
  EXPECT_EQ(signdesk::stampDocumentProposal("/d/x.pdf.tsr"), "/d/x.pdf");
  EXPECT_EQ(signdesk::stampDocumentProposal("/d/x.TSR"), "/d/x.TSR");
}

TEST(FileRulesTest, IsWritableLimits) {
  TempFolder tmp;
  EXPECT_TRUE(signdesk::isWritable(tmp.file("new.p7m")));
  // Testing a new name may create the file for a moment, but must leave nothing behind.
  EXPECT_FALSE(QFileInfo::exists(tmp.file("new.p7m")));
  EXPECT_TRUE(signdesk::isWritable(tmp.write("old.p7m", "x")));
  // One character over the 255-byte limit for a name on the usual Linux file systems.
  EXPECT_FALSE(signdesk::isWritable(tmp.file(QString(256, 'n'))));
  const QString big = tmp.file("big.p7m");
  QFile b(big);
  ASSERT_TRUE(b.open(QIODevice::WriteOnly));
  ASSERT_TRUE(b.resize(300LL * 1024 * 1024));  // sparse
  b.close();
  EXPECT_FALSE(signdesk::isWritable(big));
  // 209715200 is 200 × 1024 × 1024, so a file of exactly 200 MiB is still accepted, while the 300
  // MiB one above is refused.
  ASSERT_TRUE(b.resize(209715200LL));
  EXPECT_TRUE(signdesk::isWritable(big));
  EXPECT_FALSE(signdesk::isWritable(tmp.file("no/such/folder/x")));
  EXPECT_FALSE(signdesk::isWritable(""));
}

// A recording xdg-open first on PATH.
class ContentTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    QDir(bin.path()).mkpath(".");
    // For each call the script appends the number of arguments and then every argument in
    // brackets. One call with one path gives "1", then the path in brackets on the next line.
    const QString script = bin.write("xdg-open",
                                     "#!/bin/sh\n"
                                     "printf '%s\\n' \"$#\" >> \"$(dirname \"$0\")/calls\"\n"
                                     "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$(dirname \"$0\")/calls\"; done\n");
    chmod(QFile::encodeName(script), 0755);
    oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the old PATH must return before later tests
    // start programs.
    qputenv("PATH", oldPath);
    WindowTest::TearDown();
  }
  QString calls() {
    QFile f(bin.file("calls"));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QString c = QString::fromLocal8Bit(f.readAll());
    f.close();
    // Deleted after reading, so each check covers only the calls since the one before; an empty
    // string means that the opener was not started.
    f.remove();
    return c;
  }
  TempFolder bin;
  QByteArray oldPath;
};

TEST_F(ContentTest, XdgOpenGetsOneArgument) {
  Signdesk& w = make();
  // Spaces, quotes, a semicolon and a command substitution in one name. If a shell took part, the
  // name would be split or changed; it must arrive as a single argument, exactly as written.
  const QString odd = files.write("a b \"q\" ;$(touch pwned) 'x'.pdf", "%PDF");
  w.openFile(odd);
  w.view();
  EXPECT_EQ(calls(), "1\n[" + odd + "]\n");
  EXPECT_FALSE(QFileInfo::exists(files.file("pwned")));
  for (const char* name : {"s.tsr", "s.tst", "s.p7s", "s.p7e"}) {
    w.openFile(files.write(name, "x"));
    w.view();
    // Stamps and detached signatures have no document to show, so the opener must not be started
    // for them.
    EXPECT_EQ(calls(), "") << name;
  }
  EXPECT_TRUE(crypto.verified.isEmpty());
}

TEST_F(ContentTest, EnvelopeContentIsVerifiedForAndShown) {
  Signdesk& w = make();
  // Plays the library's part: writes the content into the folder it is given, under the name the
  // window will look for, and returns 1 for success.
  crypto.onVerify = [](const QByteArray& file, const QByteArray& second, bool) {
    QFile out(QFile::decodeName(second) + "/" + signdesk::contentName(QFile::decodeName(file)));
    if (out.open(QIODevice::WriteOnly)) out.write("content");
    return 1;
  };
  const QString env = files.write("doc.pdf.p7m", "env");
  w.openFile(env);
  w.view();
  EXPECT_EQ(crypto.verified, QStringList({env + "|" + userTmpDir + "|0"}));
  EXPECT_EQ(crypto.times, QStringList({"null"}));
  EXPECT_EQ(calls(), "1\n[" + userTmpDir + "/doc.pdf]\n");
  w.view();  // the content is there: no second verification
  EXPECT_EQ(crypto.verified.size(), 1);
  // The earlier record was deleted when it was read, so this is a second start of the opener, made
  // from the content already extracted.
  EXPECT_EQ(calls(), "1\n[" + userTmpDir + "/doc.pdf]\n");
}

// A content left by an earlier envelope of the same name is never shown or saved
// for an envelope whose extraction fails; a failed save leaves the target.
TEST_F(ContentTest, StaleContentIsNotShownAndFailedSaveKeepsTarget) {
  Signdesk& w = make();
  // Bears the very name that doc.pdf.p7m unpacks to, so a window that only looked whether the file
  // exists would show the wrong document.
  QFile planted(userTmpDir + "/doc.pdf");
  ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
  planted.write("earlier envelope's document");
  planted.close();
  w.openFile(files.write("doc.pdf.p7m", "bad envelope"));
  w.view();
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(prompts.boxes.last(),
            "1|Visualizza Documenti|Attenzione: non è stato possibile estrarre il file \"doc.pdf\" dalla busta selezionata.");
  const QString target = files.write("copia.pdf", "keep me");
  // The answer has no extension, so .pdf is added from the content's name and the real target
  // becomes the existing copia.pdf. The error box must name that path.
  prompts.saveAnswer = files.file("copia");
  w.estraiDocOrig();
  EXPECT_EQ(prompts.saves.last(), "doc.pdf|All Files (*);;Text Files (*.txt)");
  // Saving verifies with the last flag at 1, where viewing used 0.
  EXPECT_EQ(crypto.verified.last(), curFile + "|" + userTmpDir + "|1");
  QFile t(target);
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  EXPECT_EQ(t.readAll(), QByteArray("keep me"));
  EXPECT_TRUE(prompts.boxes.last().startsWith("2|Estrai Documento da File Firmato|")) << prompts.boxes.last().toStdString();
  EXPECT_TRUE(prompts.boxes.last().contains(target));
}

TEST_F(ContentTest, ExtractPlainFileAndOverwriteRule) {
  Signdesk& w = make();
  const QString pdf = files.write("a.pdf", "%PDF");
  w.openFile(pdf);
  // Saving onto the opened file itself is refused before any copying.
  prompts.saveAnswer = pdf;
  w.estraiDocOrig();
  EXPECT_EQ(prompts.boxes.last(), "1|Estrai Documento da File Firmato|Impossibile sovrascrivere lo stesso documento selezionato");
  prompts.saveAnswer = files.file("copia.PDF");
  w.estraiDocOrig();
  // The extension is compared without regard to case: copia.PDF already counts as a .pdf name and
  // gets no second extension.
  EXPECT_EQ(prompts.boxes.last(), "0|Estrai Documento da File Firmato| File \"" + files.file("copia.PDF") + "\" salvato correttamente");
  EXPECT_EQ(QFileInfo(files.file("copia.PDF")).size(), 4);
}

}  // namespace
