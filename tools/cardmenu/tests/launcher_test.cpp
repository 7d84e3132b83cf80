// The launcher window on the offscreen platform: its form, the hover and press
// rules, drops and the on-top toggle, by QTest pointer moves and presses, with a
// recording starter in place of the process starter.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

#include "CardmenuTestSupport.h"
#include "Exception.h"
#include "EntryTable.h"
#include "KvMenu.h"
#include "UserTmpDir.h"

using namespace cardmenutest;
using cardmenu::DropTarget;
using toolstest::str;

namespace {

// Plays pointer moves, presses and drops on the launcher window and compares its size, page,
// images and started programs with tables of cases. A table case opens a new window, hovers its
// entries in order, acts, and destroys the window, so no state passes to the next case. Entries
// react only while the window is active, so open() waits for activation before any event is sent.
// The recorder takes the place of the process starter; the two tests that really start something
// use a small shell script and wait for its output.
const char* const kBin = "/opt/orvo/bin";
const char* const kDocs = "/opt/orvo/doc";

// A program that writes its argument count and arguments, one a line, to out.
void writeArgvRecorder(const QString& program, const QString& out) {
  // The script writes to a side file and then renames it, so a test that waits for out to exist
  // never reads half of it. The count comes first: an argument with spaces that had been split
  // would show as more than 1.
  toolstest::writeFile(program, ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out + ".tmp'; mv '" + out + ".tmp' '" +
                                 out + "'\n").toUtf8());
  // Without the execute right the script could not be started as a program.
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class LauncherWindow : public ::testing::Test {
 protected:
  // Only the configuration is prepared. The window is left to open(), so a test can change config
  // first or open several windows in turn. The empty reader list keeps the tests independent of
  // the readers on the machine.
  void SetUp() override {
    config.settingsPath = tmp.dir.filePath("signdesk.ini");
    config.binDir = kBin;
    config.documentsDir = kDocs;
    config.checkVersion = false;
    config.listReaders = [] { return QStringList(); };
  }
  // Destroys the window while the recorder and the scratch folder still exist; after a loop that
  // has already reset it, this does nothing.
  void TearDown() override { window.reset(); }

  // The new window is built before the assignment frees an old one. The loops therefore reset
  // window at the end of a case, or two windows would exist at once.
  void open() {
    window = std::make_unique<kvMenu>(nullptr, Qt::WindowFlags(), config);
    window->show();
    activate();
  }
  // Needed again after the on-top toggle as well as on opening, since presses and hovers on an
  // inactive window are ignored.
  void activate() {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // The offscreen platform does not activate a window shown again after its
    // flags changed; the desktop's window manager would.
    if (!QTest::qWaitFor([this] { return window->isActiveWindow(); }, 500)) QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(window->isActiveWindow());
  }
  // The failure is only recorded, as an ASSERT cannot be used in a function that returns a value.
  // Callers go on to use the pointer, so the name must be one of the entry table.
  QLabel* label(const char* name) {
    QLabel* l = window->entryLabel(QString::fromLatin1(name));
    EXPECT_NE(l, nullptr) << name;
    return l;
  }
  // From a spot of the background first: Qt drops a move to where the pointer
  // already is.
  void hover(const char* name) {
    // This point is right of the pages, which are 721 wide, and inside the 731 by 150 window. It
    // stays inside when the window grows to 290.
    QTest::mouseMove(window.get(), QPoint(725, 140));
    QLabel* l = label(name);
    QTest::mouseMove(l, l->rect().center());
  }
  // Sends the press straight to the label without hovering over anything first. For an entry on a
  // page the test has to hover over its category beforehand.
  void click(const char* name) {
    QLabel* l = label(name);
    QTest::mouseClick(l, Qt::LeftButton, Qt::NoModifier, l->rect().center());
  }
  // The label carries the file name of its picture in a property, so the tests compare names and
  // not pixels.
  QString image(const char* name) { return label(name)->property("image").toString(); }
  // A drag entering the window, moving and dropped, delivered through the
  // window's platform side as the desktop's drag and drop delivers it.
  bool drop(QMimeData* data, QPoint at = QPoint(20, 20)) {
    // The platform window exists only once the widget has been shown, so drop() needs open()
    // before it.
    QWindow* handle = window->windowHandle();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &event);
    // The answer is the acceptance of the drop itself. The enter and move events may be accepted
    // for data that the drop then refuses.
    return event.isAccepted();
  }

  // Members are destroyed in reverse order, so the scratch folder and the old TMPDIR come back
  // last, after the window that keeps its temporary folder there.
  ScratchTmp tmp;
  StartRecorder recorder;
  cardmenu::LauncherConfig config;
  std::unique_ptr<kvMenu> window;
};

TEST_F(LauncherWindow, FormFollowsTheEntryTable) {
  open();
  EXPECT_EQ(window->size(), QSize(731, 150));
  EXPECT_EQ(str(window->windowTitle()), "kvMenu");
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->acceptDrops());
  EXPECT_EQ(window->pages()->currentIndex(), 2);
  // The pages begin at y = 150, just under the small window's lower edge, so they are out of sight
  // at first. They end at 150 + 131 = 281, which fits when a category makes the window 290 high.
  EXPECT_EQ(window->pages()->geometry(), QRect(0, 150, 721, 131));
  EXPECT_EQ(window->entryLabel("token")->toolTip(), QString());
  int tracked = 0;
  for (const cardmenu::Entry& e : cardmenu::entryTable()) {
    QLabel* l = window->entryLabel(e.objectName);
    ASSERT_NE(l, nullptr) << str(e.objectName);
    EXPECT_EQ(l->geometry(), e.geometry) << str(e.objectName);
    EXPECT_EQ(l->toolTip(), e.tooltip) << str(e.objectName);
    // Entries of the top row and the right column lie on the window itself; the others must be
    // inside the stacked pages, or they would not change with the category.
    const bool onPage = e.place != cardmenu::Place::TopRow && e.place != cardmenu::Place::RightColumn;
    EXPECT_EQ(onPage, window->pages()->isAncestorOf(l)) << str(e.objectName);
    if (l->hasMouseTracking()) ++tracked;
  }
  // Without mouse tracking a label gets no move while no button is held, so its hover rule would
  // never run. 22 entries of the table need it.
  EXPECT_EQ(tracked, 22);
  EXPECT_EQ(str(image("primoPiano")), "blocca-finestra.png");
  EXPECT_EQ(str(image("firmaVerifica")), "orvo.png");
  // The pages start with their normal images too.
  EXPECT_EQ(str(image("lettori")), "selezione_lettore.png");
  EXPECT_EQ(str(image("guida")), "guida.png");
  EXPECT_EQ(str(image("cifra")), "cifra.png");
}

// Hovers over a sequence of entries and checks the four things they can change: height, page,
// background and the target of a later drop. The state depends on the order, so the cases list
// whole sequences and not single entries.
TEST_F(LauncherWindow, HoverRules) {
  struct Case {
    std::vector<const char*> moves;
    int height;
    int page;
    bool small;
    DropTarget drop;
  };
  // A category makes the window 290 high and turns to its page. "registroImprese" and
  // "firmaVerifica" bring it back to 150 but leave the page as it was, so after "gestioneCarta" it
  // stays 0. The drop target follows the last entry: "cifra" sets SealBox, and "minimizza" or
  // "proxy" after it clears the target again while the height stays 290.
  const std::vector<Case> cases = {
      {{}, 150, 2, true, DropTarget::None},
      {{"firmaVerifica"}, 150, 2, true, DropTarget::Signdesk},
      {{"gestioneCarta"}, 290, 0, false, DropTarget::None},
      {{"utilita"}, 290, 2, false, DropTarget::None},
      {{"informazioni"}, 290, 1, false, DropTarget::None},
      {{"utilita", "cifra"}, 290, 2, false, DropTarget::SealBox},
      {{"utilita", "decifra"}, 290, 2, false, DropTarget::OpenBox},
      {{"utilita", "cifra", "minimizza"}, 290, 2, false, DropTarget::None},
      {{"utilita", "cifra", "proxy"}, 290, 2, false, DropTarget::None},
      {{"firmaVerifica", "utilita"}, 290, 2, false, DropTarget::None},
      {{"gestioneCarta", "registroImprese"}, 150, 0, true, DropTarget::None},
      {{"gestioneCarta", "firmaVerifica"}, 150, 0, true, DropTarget::Signdesk},
      {{"gestioneCarta", "cambioPin", "token"}, 290, 0, false, DropTarget::None},
  };
  for (const Case& c : cases) {
    // The names of the sequence, shown with a failure so that the case can be found in the table.
    std::string seq;
    for (const char* m : c.moves) seq += std::string(m) + " ";
    open();
    for (const char* m : c.moves) hover(m);
    EXPECT_EQ(window->height(), c.height) << seq;
    EXPECT_EQ(window->pages()->currentIndex(), c.page) << seq;
    EXPECT_EQ(window->smallBackground(), c.small) << seq;
    EXPECT_EQ(window->dropTarget(), c.drop) << seq;
    window.reset();
  }
}

TEST_F(LauncherWindow, HoverImagesAndLeaving) {
  open();
  hover("utilita");
  hover("cifra");
  EXPECT_EQ(str(image("utilita")), "utility_roll_over.png");
  EXPECT_EQ(str(image("cifra")), "cifra_roll_over.png");
  hover("decifra");
  // A page entry puts back its own page only.
  EXPECT_EQ(str(image("cifra")), "cifra.png");
  EXPECT_EQ(str(image("decifra")), "decifra_roll_over.png");
  EXPECT_EQ(str(image("utilita")), "utility_roll_over.png");
  // A hover in the top row puts back the other category's picture, which the moves between page
  // entries left alone.
  hover("gestioneCarta");
  EXPECT_EQ(str(image("utilita")), "utility.png");
  EXPECT_EQ(str(image("gestioneCarta")), "gestione-carta_roll_over.png");
  // Leaving the entries and the window changes nothing.
  QTest::mouseMove(window.get(), QPoint(720, 285));
  // The earlier point is below the pages, which end at 281, but still inside the 290-pixel window;
  // this one is outside it altogether.
  QTest::mouseMove(window.get(), QPoint(900, 500));
  EXPECT_EQ(window->height(), 290);
  EXPECT_EQ(window->pages()->currentIndex(), 0);
  EXPECT_EQ(str(image("gestioneCarta")), "gestione-carta_roll_over.png");
}

TEST_F(LauncherWindow, PressesStartTheirTargets) {
  struct Case {
    const char* before;  // a category hovered first, so its page is on the window
    const char* entry;
    QString program;
    QStringList arguments;
    QString url;
    bool ends;
  };
  const QString bin = QString::fromLatin1(kBin) + "/";
  const QString docs = QString::fromLatin1(kDocs) + "/";
  // An empty program or url means that nothing may be started or opened. The suite's programs go
  // by their full path in the programs' folder, while the two PDF documents are handed as an
  // argument to "xdg-open", named without a folder. The categories and "token" react to a press
  // with no start at all.
  const std::vector<Case> cases = {
      {nullptr, "firmaVerifica", bin + "signdesk", {}, {}, false},
      {nullptr, "registroImprese", {}, {}, cardmenu::businessRegisterUrl(), false},
      {nullptr, "gestioneCarta", {}, {}, {}, false},
      {nullptr, "utilita", {}, {}, {}, false},
      {nullptr, "informazioni", {}, {}, {}, false},
      {nullptr, "token", {}, {}, {}, false},
      {nullptr, "infoLicenza", "xdg-open", {docs + "Contratto_Licenza_software.pdf"}, {}, false},
      {nullptr, "chiudi", {}, {}, {}, true},
      {"gestioneCarta", "verificaCertificati", bin + "certView", {}, {}, false},
      {"gestioneCarta", "cambioPin", bin + "pinSwap", {}, {}, false},
      {"gestioneCarta", "sbloccoPin", bin + "pinFree", {}, {}, false},
      {"gestioneCarta", "cambioPuk", bin + "pukSwap", {}, {}, false},
      {"gestioneCarta", "secondoPin", bin + "signPinConf", {}, {}, false},
      {"informazioni", "informazioniCns", {}, {}, cardmenu::cardSiteUrl(), false},
      {"informazioni", "guida", "xdg-open", {docs + "ManualeUtente_ORVO_KV.pdf"}, {}, false},
      {"utilita", "cifra", bin + "sealBox", {}, {}, false},
      {"utilita", "decifra", bin + "openBox", {}, {}, false},
      {"utilita", "proxy", bin + "proxyConf", {}, {}, false},
      {"utilita", "selfcheck", bin + "selfCheck", {}, {}, false},
  };
  for (const Case& c : cases) {
    open();
    if (c.before) hover(c.before);
    // The recorder outlives the windows, so it is emptied after the hover and just before the
    // press. What it holds afterwards comes from that press alone.
    recorder.started.clear();
    recorder.urls.clear();
    recorder.ends.clear();
    click(c.entry);
    if (c.program.isEmpty()) {
      // The message is evaluated only when the check fails, so started[0] is read only when there
      // is an element.
      EXPECT_TRUE(recorder.started.empty()) << c.entry << " started " << str(recorder.started[0].program);
    } else {
      ASSERT_EQ(recorder.started.size(), 1u) << c.entry;
      EXPECT_EQ(str(recorder.started[0].program), str(c.program)) << c.entry;
      EXPECT_EQ(recorder.started[0].arguments, c.arguments) << c.entry;
    }
    if (c.url.isEmpty()) {
      EXPECT_TRUE(recorder.urls.empty()) << c.entry;
    } else {
      ASSERT_EQ(recorder.urls.size(), 1u) << c.entry;
      EXPECT_EQ(str(recorder.urls[0].toString()), str(c.url)) << c.entry;
    }
    // "chiudi" must ask exactly once for the end of the process, with status 0. The recorder only
    // notes it, so the test run goes on.
    EXPECT_EQ(recorder.ends, c.ends ? std::vector<int>{0} : std::vector<int>{}) << c.entry;
    window.reset();
  }
}

TEST_F(LauncherWindow, DoubleClickStartsOnce) {
  open();
  QLabel* l = label("firmaVerifica");
  const QPointF at = l->rect().center();
  // What Qt delivers for a double click: press, release, press, double click,
  // release, the second press within the double-click interval.
  auto send = [&](QEvent::Type type, quint64 time, Qt::MouseButtons held) {
    QMouseEvent e(type, at, l->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    // The times are set by hand, so the result does not depend on how fast the test runs.
    e.setTimestamp(time);
    QApplication::sendEvent(l, &e);
  };
  send(QEvent::MouseButtonPress, 10000, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 10050, Qt::NoButton);
  // This press comes 150 ms after the first one and must not start the program again; neither must
  // the double click, which carries the same time.
  send(QEvent::MouseButtonPress, 10150, Qt::LeftButton);
  send(QEvent::MouseButtonDblClick, 10150, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 10200, Qt::NoButton);
  EXPECT_EQ(recorder.started.size(), 1u);
  // 20000 - 10150 = 9850 ms after the last press, far outside a double click, so this one counts
  // as a new press and starts the program a second time.
  send(QEvent::MouseButtonPress, 20000, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 20050, Qt::NoButton);
  EXPECT_EQ(recorder.started.size(), 2u);
}

TEST_F(LauncherWindow, InactiveWindowIgnoresEntries) {
  open();
  QWidget other;
  other.resize(100, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(window->isActiveWindow());
  // The events are sent directly to the labels and so do arrive there. That nothing starts and the
  // height stays 150 is the window's own decision, made because another window is active.
  click("firmaVerifica");
  hover("utilita");
  EXPECT_TRUE(recorder.started.empty());
  EXPECT_EQ(window->height(), 150);
}

TEST_F(LauncherWindow, OnTopToggle) {
  open();
  click("primoPiano");
  EXPECT_TRUE(window->onTop());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  // Changing the flags of a shown widget hides it in Qt, so the toggle has to show the window
  // again.
  EXPECT_TRUE(window->isVisible());
  // The picture names what the next press does: "sblocca" while the window is kept on top,
  // "blocca" while it is not.
  EXPECT_EQ(str(image("primoPiano")), "sblocca-finestra.png");
  // The window shown again is not active by itself here, and an inactive one would ignore the
  // second press.
  activate();
  click("primoPiano");
  EXPECT_FALSE(window->onTop());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(str(image("primoPiano")), "blocca-finestra.png");
}

TEST_F(LauncherWindow, Drops) {
  struct Case {
    const char* name;
    std::vector<const char*> moves;
    QList<QUrl> urls;
    QString program;  // empty: nothing started, the drop not accepted
    QString argument;
  };
  const QString bin = QString::fromLatin1(kBin) + "/";
  // 8 characters before the name, 300 in it and 4 for the extension make a path of 312, well
  // beyond 254.
  const QString longPath = "/home/u/" + QString(300, QLatin1Char('x')) + ".pdf";
  const QUrl web("https://example.org/doc.pdf");
  auto file = [](const QString& p) { return QUrl::fromLocalFile(p); };
  // Of several files only the last is passed on, so a, b and c give c.pdf. One link that is not a
  // local file refuses the whole drop, whether it comes first or last. The expected argument
  // includes the double quotes around the path. The euro sign has no place in Latin-1, so a
  // conversion through it would lose the name.
  const std::vector<Case> cases = {
      {"no entry hovered", {}, {file("/home/u/a.pdf")}, {}, {}},
      {"three files after Cifra", {"utilita", "cifra"},
       {file("/home/u/a.pdf"), file("/home/u/b.pdf"), file("/home/u/c.pdf")}, bin + "sealBox", "\"/home/u/c.pdf\""},
      {"file then web link", {"firmaVerifica"}, {file("/home/u/a.pdf"), web}, {}, {}},
      {"web link then file", {"firmaVerifica"}, {web, file("/home/u/a.pdf")}, {}, {}},
      {"Cifra then Minimizza", {"utilita", "cifra", "minimizza"}, {file("/home/u/a.pdf")}, {}, {}},
      {"Firma e Verifica", {"firmaVerifica"}, {file("/home/u/a.pdf")}, bin + "signdesk", "\"/home/u/a.pdf\""},
      {"characters outside Latin-1", {"utilita", "decifra"}, {file(QString::fromUtf8("/tmp/a é €.pdf"))},
       bin + "openBox", QString::fromUtf8("\"/tmp/a é €.pdf\"")},
      {"a path longer than 254 bytes", {"firmaVerifica"}, {file(longPath)}, bin + "signdesk", "\"" + longPath + "\""},
  };
  for (const Case& c : cases) {
    open();
    for (const char* m : c.moves) hover(m);
    recorder.started.clear();
    QMimeData data;
    data.setUrls(c.urls);
    const bool accepted = drop(&data);
    if (c.program.isEmpty()) {
      EXPECT_TRUE(recorder.started.empty()) << c.name;
      EXPECT_FALSE(accepted) << c.name;
    } else {
      ASSERT_EQ(recorder.started.size(), 1u) << c.name;
      EXPECT_EQ(str(recorder.started[0].program), str(c.program)) << c.name;
      EXPECT_EQ(recorder.started[0].arguments, QStringList{c.argument}) << c.name;
      EXPECT_TRUE(accepted) << c.name;
    }
    window.reset();
  }
}

// The target is fixed by the last hover before the drag, not by the place of the drop. The file is
// let go over "firmaVerifica", whose program is signdesk, and still goes to sealBox.
TEST_F(LauncherWindow, DropAnywhereGoesToTheLastHoveredTarget) {
  open();
  hover("utilita");
  hover("cifra");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/home/u/a.pdf")});
  // Dragging over the entries does not change the target.
  EXPECT_TRUE(drop(&data, label("firmaVerifica")->geometry().center()));
  ASSERT_EQ(recorder.started.size(), 1u);
  EXPECT_EQ(str(recorder.started[0].program), std::string(kBin) + "/sealBox");
}

TEST_F(LauncherWindow, PlainTextIsAcceptedWhileDraggedButStartsNothing) {
  open();
  hover("firmaVerifica");
  QMimeData data;
  data.setText("solo testo");
  // The enter and move events go to the window widget itself, so the acceptance seen is the one
  // its own handlers gave. Text is let through while it is dragged; the drop then finds no file in
  // it and is not accepted.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &move);
  EXPECT_TRUE(move.isAccepted());
  EXPECT_FALSE(drop(&data));
  EXPECT_TRUE(recorder.started.empty());
}

TEST_F(LauncherWindow, TemporaryFolderIsPrivateAndCleanedWithTheWindow) {
  open();
  const QString folder = window->tempFolder();
  // The folder is found as TMPDIR, then a folder starting with "orvo-", then the instance's own
  // name. That the path starts in the scratch folder shows that TMPDIR is respected.
  EXPECT_TRUE(folder.startsWith(tmp.dir.path() + "/orvo-")) << str(folder);
  EXPECT_TRUE(folder.endsWith("/" + orvo::instanceFolderName("signdeskTmpdir"))) << str(folder);
  const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                      QFile::WriteOther | QFile::ExeOther;
  // Masks out the owner's rights, so any right left over for the group or others fails the check.
  EXPECT_EQ(QFile::permissions(folder) & others, QFileDevice::Permissions());
  // A file left in the folder shows later whether the content is removed along with it.
  toolstest::writeFile(folder + "/fileCheckVersion", "1.0.1\n");
  // "Chiudi l'applicazione" ends the process at once: the folder stays.
  click("chiudi");
  EXPECT_EQ(recorder.ends, std::vector<int>{0});
  EXPECT_TRUE(QFile::exists(folder + "/fileCheckVersion"));
  // The end was only recorded, so the window is still there. Its destruction removes the file and
  // then the folder.
  window.reset();
  EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(LauncherWindow, CleaningLeavesSubfoldersAndTheFolderWithThem) {
  open();
  const QString folder = window->tempFolder();
  // One plain file and one subfolder: the cleaning deletes the first and does not go into the
  // second. The folder is then not empty, so it stays too.
  toolstest::writeFile(folder + "/plain", "x");
  ASSERT_TRUE(QDir(folder).mkdir("sub"));
  window.reset();
  EXPECT_FALSE(QFile::exists(folder + "/plain"));
  EXPECT_TRUE(QFileInfo(folder + "/sub").isDir());
}

TEST_F(LauncherWindow, TemporaryFolderTakenByALinkIsRefused) {
  const QString base = tmp.dir.filePath(QStringLiteral("orvo-%1").arg(geteuid()));
  ASSERT_TRUE(QDir().mkpath(base));
  // The base folder belongs to the user alone, as the launcher expects, so the refusal can only
  // come from the link inside it.
  QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The link leads to a folder that exists and can be written, so a check that simply followed it
  // would find nothing amiss.
  ASSERT_TRUE(QFile::link(tmp.dir.path(), base + "/" + orvo::instanceFolderName("signdeskTmpdir")));
  try {
    kvMenu w(nullptr, Qt::WindowFlags(), config);
    // Reached only when the constructor did not throw; without this line the test would pass
    // silently in that case.
    ADD_FAILURE() << "the launcher took a link as its folder";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getCode(), Exception::TempFileAccess);
  }
}

TEST_F(LauncherWindow, DropStartsTheProgramWithTheQuotedPathAsItsOneArgument) {
  // The programs' folder holds a "signdesk" that writes down its arguments.
  QTemporaryDir bin;
  const QString out = bin.filePath("argv");
  writeArgvRecorder(bin.filePath("signdesk"), out);
  // Has to be set before open(), which hands the configuration to the window.
  config.binDir = bin.path();
  open();
  hover("firmaVerifica");
  // From here a drop starts a real process, so the change comes after the hover and directly
  // before the drop.
  cardmenu::setStarter(nullptr);  // the real starter
  QMimeData data;
  const QString path = QString::fromUtf8("/home/u/Documenti/contratto firmato è €.pdf");
  data.setUrls({QUrl::fromLocalFile(path)});
  EXPECT_TRUE(drop(&data));
  // The process has been started by now, so the recorder can take over again before its output is
  // there.
  cardmenu::setStarter(&recorder);
  // The program runs on its own, so the test polls for its file, 250 times 20 ms or about 5
  // seconds at most.
  for (int i = 0; i < 250 && !QFile::exists(out); ++i) QTest::qWait(20);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the program was not started";
  // The path contains spaces, so the 1 on the first line proves that it arrived as a single
  // argument. The quotes around it are part of the argument and were not removed on the way.
  EXPECT_EQ(str(QString::fromUtf8(f.readAll())), str("1\n\"" + path + "\"\n"));
}

TEST(LauncherLog, WritesOnlyIntoAnExistingLogFile) {
  QTemporaryDir dir;
  const QString log = dir.filePath("kvcrypto.log");
  cardmenu::setLogFilePath(log);
  // The file does not exist yet, so this call must write nothing and must not create it.
  cardmenu::PrintLog("checkInstallPCSC 1");
  EXPECT_FALSE(QFile::exists(log));
  toolstest::writeFile(log, "earlier line\n");
  cardmenu::PrintLog("checkInstallPCSC 1");
  // The path is shared by the whole program, so it is cleared before the checks, one of which can
  // end the test early.
  cardmenu::setLogFilePath(QString());
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromLocal8Bit(f.readAll());
  // The earlier line must still come first, so the log is extended and not overwritten. The new
  // line has a two-digit day, a month, a four-digit year and a time with a dot before its last two
  // digits, as in 12:30.45.
  const QRegularExpression line("^earlier line\\n\\d\\d \\S+ \\d{4} \\d\\d:\\d\\d\\.\\d\\d - checkInstallPCSC 1\\n$");
  EXPECT_TRUE(line.match(text).hasMatch()) << str(text);
}

TEST(LauncherStarter, DetachedChildGetsTheQuotedPathExactly) {
  QTemporaryDir dir;
  const QString script = dir.filePath("child.sh");
  const QString out = dir.filePath("argv");
  writeArgvRecorder(script, out);
  const QString argument = QString::fromUtf8("\"/tmp/a é €.pdf\"");
  // A starter of its own, used without a window or the shared one, so only the start of the
  // process is tested.
  cardmenu::Starter real;
  real.startProgram(script, {argument});
  for (int i = 0; i < 250 && !QFile::exists(out); ++i) QTest::qWait(20);
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the child did not run";
  // Compared as bytes: é takes two and the euro sign three in UTF-8, so a wrong encoding on the
  // way to the child shows here, as does a lost quote or a split at the spaces.
  EXPECT_EQ(f.readAll(), QByteArray("1\n") + argument.toUtf8() + "\n");
}

}  // namespace
