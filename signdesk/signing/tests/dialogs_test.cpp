// The dialogs of the signing workflows, driven as a user drives them: the
// awareness notice and its setting, the multiple-signing selection (list tab,
// folder tab, choosers, refusals), the result dialog and the signer chooser.
#include "Consapevolezza.h"
#include "CounterSigning.h"
#include "CryptoDouble.h"
#include "ExpiryCertDialog.h"
#include "MsgSTime.h"
#include "FileRules.h"
#include "ModalAnswer.h"
#include "QtWidgetsApp.h"
#include "RisultatoFirme.h"
#include "SelezioneMult.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QLayout>
#include <QTextEdit>
#include <QTest>

using sdtest::TempFolder;

namespace {

// Registered during static initialisation, so the application object is set up before the first
// test creates a widget. GoogleTest takes ownership of the environment, so nothing here deletes
// it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new sdtest::QtWidgetsApp("signdesk_dialogs_test"));

// Opens the file anew to see what was really stored. The marker "<missing>" keeps an absent key
// apart from a key with an empty value.
QString showAwarenessIn(const QString& ini) {
  QSettings s(ini, QSettings::IniFormat);
  return s.contains("Settings/ShowAwareness") ? s.value("Settings/ShowAwareness").toString() : "<missing>";
}

// Each test gets its own folder and so its own settings file, which the dialogs receive by path.
class AwarenessTest : public ::testing::Test {
 protected:
  QString ini() const { return dir.file("signdesk.ini"); }
  void setValue(const char* value) {
    // Removing the file first is what makes nullptr mean "key missing"; otherwise the value of the
    // previous row would still be there.
    QFile::remove(ini());
    // The temporary QSettings is destroyed at the end of the statement and writes the value to
    // disk then, before a dialog reads the file.
    if (value) QSettings(ini(), QSettings::IniFormat).setValue("Settings/ShowAwareness", value);
  }
  TempFolder dir;
};

TEST_F(AwarenessTest, SettingReadersAndTheNoMoreBox) {
  // The two readers differ in how they treat case. "True" and "TRUE" make the notice wanted, but
  // only the exact "true" counts as ticked; "yes" is neither.
  const struct {
    const char* value;  // nullptr: key missing
    bool wanted, ticked;
  } cases[] = {{nullptr, false, false}, {"", false, false}, {"true", true, true},
               {"True", true, false},   {"TRUE", true, false}, {"yes", false, false}};
  for (const auto& c : cases) {
    setValue(c.value);
    const char* what = c.value ? c.value : "<missing>";
    EXPECT_EQ(signdesk::awarenessWanted(ini()), c.wanted) << what;
    EXPECT_EQ(signdesk::awarenessTicked(ini()), c.ticked) << what;
    // The constructor reads the setting, so the notice is built after setValue.
    Consapevolezza notice(nullptr, QString(), QString(), QString(), QString(), ini());
    // Unticked exactly when the notice is wanted.
    EXPECT_EQ(notice.ui.checkBox_nomore->isChecked(), !c.wanted) << what;
  }
  // A settings file that does not exist gives the same answer as a missing key.
  EXPECT_FALSE(signdesk::awarenessWanted(dir.file("no-such.ini")));
}

TEST_F(AwarenessTest, OkOnlyWhileTheDeclarationIsTicked) {
  setValue("true");
  // With a document path the notice offers the button that opens it; compare the notices below
  // that are built without one.
  Consapevolezza notice(nullptr, dir.write("doc.pdf", "%PDF"), dir.path(), QString(), QString(), ini());
  QPushButton* ok = notice.ui.buttonBox->button(QDialogButtonBox::Ok);
  QPushButton* cancel = notice.ui.buttonBox->button(QDialogButtonBox::Cancel);
  EXPECT_EQ(notice.windowTitle(), "Firma del file - Avviso");
  EXPECT_EQ(cancel->text(), "Annulla");
  // 460 x 240 at least, larger where the texts need it in the desktop's fonts.
  EXPECT_GE(notice.width(), 460);
  EXPECT_GE(notice.height(), 240);
  // The minimum equals the initial size, so the user cannot shrink the notice until its texts are
  // cut off.
  EXPECT_EQ(notice.minimumSize(), notice.size());
  EXPECT_GE(notice.width(), notice.layout()->totalMinimumSize().width());
  // isHidden rather than isVisible: before show() a child of the dialog is not visible even when
  // it is meant to appear.
  EXPECT_FALSE(notice.ui.pushButton->isHidden()) << "a document to open";
  EXPECT_FALSE(ok->isEnabled());
  notice.show();
  QTest::mouseClick(notice.ui.checkBox, Qt::LeftButton);
  EXPECT_TRUE(ok->isEnabled());
  QTest::mouseClick(notice.ui.checkBox, Qt::LeftButton);
  EXPECT_FALSE(ok->isEnabled());
  // Enter on the default button does not get past the declaration either.
  notice.okClicked();
  // The slot was called directly, because a disabled button would swallow a click. It has to check
  // the declaration itself, and must not write the setting when it refuses.
  EXPECT_TRUE(notice.isVisible());
  EXPECT_EQ(showAwarenessIn(ini()), "true");
}

// The ways a user can leave the notice; Close stands for the title bar.
enum How { Ok, Cancel, Escape, Close };

TEST_F(AwarenessTest, OutcomesAndWhatTheyWrite) {
  // before and after are the raw values in the file. Only OK writes: it turns "True" into "true",
  // while closing the notice leaves even the spelling as it was.
  const struct {
    const char* what;
    const char* before;
    bool declaration, noMore;
    How how;
    int result;
    const char* after;
  } cases[] = {
      {"ok keeps it on", "true", true, false, Ok, 1, "true"},
      {"ok with no-more writes empty", "true", true, true, Ok, 1, ""},
      {"True rewritten as true", "True", true, false, Ok, 1, "true"},
      {"cancel with no-more writes nothing", "true", true, true, Cancel, 0, "true"},
      {"escape", "true", true, true, Escape, 0, "true"},
      {"close", "True", true, true, Close, 0, "True"},
  };
  for (const auto& c : cases) {
    setValue(c.before);
    Consapevolezza notice(nullptr, QString(), QString(), QString(), QString(), ini());
    // Has to be set up before exec(), which blocks in its own event loop until this handler ends
    // the dialog.
    sdtest::onNextModal<Consapevolezza>([&c](Consapevolezza* d) {
      // The declaration comes first, since OK stays disabled without it and the click would do
      // nothing. setChecked gives both boxes a known state, however the constructor left them.
      d->ui.checkBox->setChecked(c.declaration);
      d->ui.checkBox_nomore->setChecked(c.noMore);
      switch (c.how) {
        case Ok: QTest::mouseClick(d->ui.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton); break;
        case Cancel: QTest::mouseClick(d->ui.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton); break;
        // QDialog turns the Escape key into a rejection, so exec() returns 0.
        case Escape: QTest::keyClick(d, Qt::Key_Escape); break;
        case Close: d->close(); break;
      }
    });
    EXPECT_EQ(notice.exec(), c.result) << c.what;
    EXPECT_EQ(showAwarenessIn(ini()), c.after) << c.what;
  }
}

TEST_F(AwarenessTest, SeveralDocumentsTextsAndNoDocument) {
  // Without a document there is nothing to open, so the button is hidden, and the texts passed in
  // replace the built-in ones.
  Consapevolezza notice(nullptr, QString(), QString(), "testo dei documenti", "dichiarazione dei documenti", ini());
  EXPECT_TRUE(notice.ui.pushButton->isHidden());
  EXPECT_EQ(notice.ui.label_text->text(), "testo dei documenti");
  EXPECT_EQ(notice.ui.checkBox->text(), "dichiarazione dei documenti");
  // Null texts select the built-in wording for a single document.
  Consapevolezza plain(nullptr, QString(), QString(), QString(), QString(), ini());
  EXPECT_EQ(plain.ui.label_text->text(),
            "Si sta firmando con un certificato a validità legale.\nE' necessario esaminare il documento prima di "
            "poter continuare");
  EXPECT_TRUE(plain.ui.checkBox->text().startsWith("Dichiaro di aver preso visione del documento"));
}

// "Apri documento...": the document opened by the desktop's opener (a recording
// xdg-open first on PATH), an envelope's content extracted into the notice's
// folder, without resetting the verification time the user may have chosen.
TEST_F(AwarenessTest, OpenDocumentButton) {
  // bin holds the fake opener and its log, while tmp receives extracted content. As the documents
  // lie in dir, the path in the log tells whether the original or the extracted file was opened.
  TempFolder bin, tmp;
  // The script appends each argument in brackets, on a line of its own, to the file "calls" beside
  // it. Opening /x/doc.pdf logs "[/x/doc.pdf]", and an unexpected second argument would show as a
  // second line.
  const QString opener = bin.write("xdg-open", "#!/bin/sh\nprintf '[%s]\\n' \"$@\" >> \"$(dirname \"$0\")/calls\"\n");
  // Without the execute permission the search along PATH would pass the script over.
  QFile(opener).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray oldPath = qgetenv("PATH");
  // The old PATH stays behind the new folder, because the script itself needs dirname.
  qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);
  sdtest::CryptoDouble crypto;
  // Stands in for the extraction: writes a content file into the given folder, under the name
  // contentName derives from the envelope, and returns 1.
  crypto.onVerify = [](const QByteArray& file, const QByteArray& second, bool) {
    QFile out(QFile::decodeName(second) + "/" + signdesk::contentName(QFile::decodeName(file)));
    if (out.open(QIODevice::WriteOnly)) out.write("content");
    return 1;
  };
  signdesk::setCrypto(&crypto);
  // Reads the log and then deletes it, so each row sees only its own calls. No log gives an empty
  // string, meaning the opener did not run.
  const auto opened = [&] {
    QFile f(bin.file("calls"));
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    f.remove();
    return text;
  };
  // The envelope opens as tmp/doc.pdf after extraction, the plain PDF opens where it lies, and the
  // .tsr starts no opener.
  const struct {
    const char* name;
    QString opened;
  } cases[] = {{"doc.pdf.p7m", "[" + tmp.file("doc.pdf") + "]\n"},
               {"doc.pdf", "[" + dir.file("doc.pdf") + "]\n"},
               {"doc.tsr", ""}};
  for (const auto& c : cases) {
    Consapevolezza notice(nullptr, dir.write(c.name, "x"), tmp.path(), QString(), QString(), ini());
    notice.show();
    QTest::mouseClick(notice.ui.pushButton, Qt::LeftButton);
    EXPECT_EQ(opened(), c.opened) << c.name;
    EXPECT_TRUE(notice.isVisible()) << "the notice stays open after viewing";
    // Viewing the document does not make the declaration for the user.
    EXPECT_FALSE(notice.ui.checkBox->isChecked());
  }
  // A single entry: only the .p7m went through the crypto, neither the plain PDF nor the .tsr.
  EXPECT_EQ(crypto.verified, QStringList({dir.file("doc.pdf.p7m") + "|" + tmp.path() + "|0"}));
  EXPECT_TRUE(crypto.times.isEmpty()) << "the verification time was reset";
  // crypto is a local object, so the global pointer to it is cleared before the test returns.
  signdesk::setCrypto(nullptr);
  qputenv("PATH", oldPath);
}

// Answers the next warning box, keeping its text.
void answerBox(QString& text) {
  // The handler runs later, when the box opens, and writes through the reference, so the caller's
  // string must still exist then. Accepting the box lets the blocked call that opened it return.
  sdtest::onNextModal<QMessageBox>([&text](QMessageBox* box) {
    text = box->windowTitle() + "|" + box->text();
    box->accept();
  });
}

TEST(SelezioneMultTest, FileListTabGivesTheRunsFiles) {
  TempFolder dir;
  // One name contains a blank, to check that it survives selection in the chooser as one file.
  const QString a = dir.write("a.txt", "a"), b = dir.write("b b.p7m", "b");
  SelezioneMult sel(nullptr);
  EXPECT_EQ(sel.windowTitle(), "Firma Multipla");
  EXPECT_EQ(sel.ui.tabWidget->tabText(0), "Elenco File da firmare");
  EXPECT_EQ(sel.ui.buttonBox->button(QDialogButtonBox::Cancel)->text(), "Annulla");
  EXPECT_FALSE(sel.windowFlags() & Qt::WindowContextHelpButtonHint);
  // Nothing listed: refused, the dialog stays.
  QString box;
  answerBox(box);
  sel.okClicked();
  EXPECT_EQ(box, "Firma Multipla|Nessun file selezionato");
  // The refusal did not accept the dialog.
  EXPECT_EQ(sel.result(), 0);

  // Two files through the chooser, then one again: three rows; startDir follows.
  sel.startDir = dir.path();
  sdtest::onNextModal<QFileDialog>([&](QFileDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Selezionare uno o più file");
    EXPECT_EQ(d->directory().absolutePath(), dir.path());
    EXPECT_EQ(d->labelText(QFileDialog::LookIn), "Cerca File in");
    EXPECT_EQ(d->labelText(QFileDialog::FileName), "File scelti");
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
    // Several names are given as a user would type them in the name field. The quotes keep "b
    // b.p7m" in one piece.
    d->selectFile("\"a.txt\" \"b b.p7m\"");
    // QFileDialog declares accept() protected, but it is public in QDialog. The call through the
    // base class still reaches the file dialog's own version.
    static_cast<QDialog*>(d)->accept();
  });
  sel.addClicked();
  sdtest::onNextModal<QFileDialog>([&](QFileDialog* d) {
    d->selectFile("a.txt");
    static_cast<QDialog*>(d)->accept();
  });
  sel.addClicked();
  sdtest::onNextModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  sel.addClicked();  // cancelled: nothing changes
  // Two rows from the first choice, one from the second, none from the cancelled one.
  ASSERT_EQ(sel.ui.listWidget_selected->count(), 3);
  EXPECT_EQ(sel.ui.listWidget_selected->item(0)->text(), a);
  EXPECT_EQ(sel.ui.listWidget_selected->item(1)->text(), b);
  EXPECT_EQ(sel.ui.listWidget_selected->item(2)->text(), a) << "the same file twice gives two rows";
  EXPECT_EQ(sel.startDir, dir.path());
  // Remove the current row (the second), then check the box and accept.
  sel.ui.listWidget_selected->setCurrentRow(1);
  sel.removeClicked();
  sel.ui.checkBox_mark->setChecked(true);
  sel.ui.lineEdit_folder->setText(dir.path());  // ignored on the first tab
  sel.okClicked();
  EXPECT_EQ(sel.result(), 1);
  // Only the open tab feeds the result: the list is filled, and both folders stay empty although a
  // folder was typed on the other tab.
  EXPECT_EQ(sel.fileList, QStringList({a, a}));
  EXPECT_TRUE(sel.sourceFolder.isEmpty());
  EXPECT_TRUE(sel.destFolder.isEmpty());
  EXPECT_TRUE(sel.addTimeStamp);
  sel.removeAllClicked();
  EXPECT_EQ(sel.ui.listWidget_selected->count(), 0);
}

TEST(SelezioneMultTest, FolderTabRefusalsAndChoice) {
  TempFolder dir;
  QDir(dir.path()).mkpath("src");
  QDir(dir.path()).mkpath("dst");
  const QString src = dir.file("src"), dst = dir.file("dst");
  // The source folder is checked, then the destination, first for a missing entry and then for
  // existence. An ordinary file does not pass as a folder.
  const struct {
    QString folder, dest, refusal;
  } cases[] = {
      {"", dst, "Cartella da Firmare non selezionata"},
      {dir.file("nope"), dst, "Cartella da Firmare non esistente"},
      {dir.write("plain", "x"), dst, "Cartella da Firmare non esistente"},
      {src, "", "Cartella di Destinazione non selezionata"},
      {src, dir.file("nope"), "Cartella di Destinazione non esistente"},
      {src, dst, ""},
      {src + "/", src, ""},  // as typed, and the same folder twice
  };
  for (const auto& c : cases) {
    // A new dialog for each row, so no field or result is carried over.
    SelezioneMult sel(nullptr);
    // An entry on the first tab, which must not reach fileList while the folder tab is open.
    sel.ui.listWidget_selected->addItem("ignored on the folder tab");
    sel.ui.tabWidget->setCurrentIndex(1);
    sel.ui.lineEdit_folder->setText(c.folder);
    sel.ui.lineEdit_folder_out->setText(c.dest);
    QString box;
    // Only a refused row opens a box, so only then is an answer prepared.
    if (!c.refusal.isEmpty()) answerBox(box);
    sel.okClicked();
    if (c.refusal.isEmpty()) {
      EXPECT_EQ(sel.result(), 1) << c.folder.toStdString();
      // The path is handed on exactly as typed: the last row keeps its trailing slash.
      EXPECT_EQ(sel.sourceFolder, c.folder);
      EXPECT_EQ(sel.destFolder, c.dest);
      EXPECT_TRUE(sel.fileList.isEmpty());
      EXPECT_FALSE(sel.addTimeStamp);
    } else {
      EXPECT_EQ(box, "Firma Multipla|" + c.refusal) << c.folder.toStdString() << " " << c.dest.toStdString();
      EXPECT_EQ(sel.result(), 0);
    }
  }
}

TEST(SelezioneMultTest, FolderChooserFillsTheDestinationWhenEmpty) {
  TempFolder dir;
  QDir(dir.path()).mkpath("src");
  QDir(dir.path()).mkpath("other");
  SelezioneMult sel(nullptr);
  sel.startDir = dir.path();
  // Prepares the answer to the next folder chooser and returns at once. The handler keeps its own
  // copy of folder, because it runs only when browse() or browse1() opens the chooser, after the
  // string passed in is gone.
  const auto choose = [&](const QString& folder) {
    sdtest::onNextModal<QFileDialog>([folder](QFileDialog* d) {
      EXPECT_EQ(d->windowTitle(), "Selezionare una Directory");
      EXPECT_EQ(d->labelText(QFileDialog::LookIn), "Cerca Cartella in");
      EXPECT_EQ(d->labelText(QFileDialog::FileName), "Cartella scelta");
      EXPECT_TRUE(d->testOption(QFileDialog::ShowDirsOnly));
      d->setDirectory(folder);
      d->selectFile(folder);
      static_cast<QDialog*>(d)->accept();
    });
  };
  choose(dir.file("src"));
  sel.browse();
  EXPECT_EQ(sel.ui.lineEdit_folder->text(), dir.file("src"));
  // The destination was empty, so the first choice of a source fills it too.
  EXPECT_EQ(sel.ui.lineEdit_folder_out->text(), dir.file("src"));
  choose(dir.file("other"));
  // browse1() sets the destination alone.
  sel.browse1();
  EXPECT_EQ(sel.ui.lineEdit_folder_out->text(), dir.file("other"));
  choose(dir.file("src"));
  sel.browse();  // a destination already there stays
  EXPECT_EQ(sel.ui.lineEdit_folder_out->text(), dir.file("other"));
}

TEST(RisultatoFirmeTest, ListsAndCounts) {
  // A failed entry carries the reason after the path; the dialog shows it unchanged and counts it
  // as one document.
  const QStringList signedList{"/d/a.txt.p7m", "/d/b.p7m"};
  const QStringList failedList{"/d/c.txt.p7m : sovrascrittura rifiutata"};
  RisultatoFirme r(nullptr, signedList, failedList);
  EXPECT_EQ(r.windowTitle(), "Firma Multipla");
  EXPECT_EQ(r.size(), QSize(611, 540));
  // Equal minimum and maximum make the window's size fixed.
  EXPECT_EQ(r.minimumSize(), r.maximumSize());
  EXPECT_EQ(r.ui.groupBox_ok->title(), "Documenti firmati correttamente: 2");
  EXPECT_EQ(r.ui.groupBox_err->title(), "Documenti non firmati: 1");
  ASSERT_EQ(r.ui.listWidget_firmati->count(), 2);
  EXPECT_EQ(r.ui.listWidget_firmati->item(1)->text(), "/d/b.p7m");
  EXPECT_EQ(r.ui.listWidget_errati->item(0)->text(), failedList[0]);
  r.show();
  // The button only closes the window; the result remains 0, as there is nothing to confirm.
  QTest::mouseClick(r.ui.pushButton, Qt::LeftButton);
  EXPECT_FALSE(r.isVisible());
  EXPECT_EQ(r.result(), 0);

  // Empty lists must still give titles with a count of 0.
  RisultatoFirme none(nullptr, {}, {});
  EXPECT_EQ(none.ui.groupBox_ok->title(), "Documenti firmati correttamente: 0");
  EXPECT_EQ(none.ui.groupBox_err->title(), "Documenti non firmati: 0");
  EXPECT_EQ(none.ui.listWidget_firmati->count() + none.ui.listWidget_errati->count(), 0);
}

TEST(CsTest, ChooserRowsAndOutcomes) {
  {
    Cs cs(nullptr);
    cs.cn({"Mario Rossi", "Anna Bianchi"});
    EXPECT_EQ(cs.windowTitle(), "Selezione del firmatario di cui eseguire la controfirma");
    EXPECT_EQ(cs.size(), QSize(535, 195));
    EXPECT_EQ(cs.chosenRow(), 0) << "OK without touching the list takes the first signer";
    EXPECT_TRUE(cs.okButton()->isEnabled());
    // Moves to the second row before clicking OK, so the row checked after exec() cannot be the
    // initial 0.
    sdtest::onNextModal<Cs>([](Cs* d) {
      d->list()->setCurrentRow(1);
      QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(cs.exec(), 1);
    EXPECT_EQ(cs.chosenRow(), 1);
  }
  {
    Cs cs(nullptr);
    cs.cn({"Mario Rossi"});
    sdtest::onNextModal<Cs>([](Cs* d) { d->close(); });
    EXPECT_EQ(cs.exec(), 0);
  }
  {
    Cs cs(nullptr);
    cs.cn({});
    EXPECT_FALSE(cs.okButton()->isEnabled());
    EXPECT_EQ(cs.chosenRow(), -1);
    // The handler goes on after the refused acceptance. If that had closed the dialog, exec()
    // would return 1 instead of 0.
    sdtest::onNextModal<Cs>([](Cs* d) {
      d->acceptClicked();  // nothing to choose: stays open
      QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(cs.exec(), 0);
  }
}

// The notice of a certificate near its end: OK with the box ticked turns the
// notice off (notifyExpiryCert 0), unticked keeps it on (1); OK and the title
// bar's close store the position; Escape stores nothing.
TEST(ExpiryCertDialogTest, TickedBoxTurnsTheNoticeOffAndThePositionIsKept) {
  TempFolder dir;
  const QString ini = dir.file("signdesk.ini");
  struct Case {
    const char* what;
    bool tick;
    int how;  // 0 OK, 1 title-bar close, 2 Escape
    const char* notify;  // after; "" untouched
    bool positionStored;
  };
  // The two settings are independent: closing from the title bar stores the position but not the
  // ticked box.
  const Case cases[] = {
      {"OK, ticked", true, 0, "0", true},
      {"OK, not ticked", false, 0, "1", true},
      {"closed from the title bar", true, 1, "", true},
      {"Escape", true, 2, "", false},
  };
  for (const Case& c : cases) {
    // Without a settings file the dialog starts at its default position with the box unticked,
    // whatever the previous row stored.
    QFile::remove(ini);
    signdesk::ExpiryCertDialog d(nullptr, ini);
    EXPECT_EQ(d.pos(), QPoint(200, 200)) << c.what;
    EXPECT_EQ(d.windowTitle(), "Certificato in scadenza");
    ASSERT_NE(d.checkBox(), nullptr);
    EXPECT_EQ(d.checkBox()->text(), "Non mostrare più il messaggio");
    EXPECT_FALSE(d.checkBox()->isChecked());
    d.show();
    // The move and the clicks below need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Moves away from the default, so a stored position differs from one never written.
    d.move(240, 260);
    // Clicks near the left edge, on the box itself. The middle of a wide check box can lie beyond
    // its text, where a click does not count.
    if (c.tick) QTest::mouseClick(d.checkBox(), Qt::LeftButton, Qt::NoModifier, QPoint(5, d.checkBox()->height() / 2));
    EXPECT_EQ(d.checkBox()->isChecked(), c.tick) << c.what;
    if (c.how == 0) {
      // value(0) gives a null pointer when the button box is empty, which the next line turns into
      // a clean failure.
      QAbstractButton* ok = d.findChild<QDialogButtonBox*>()->buttons().value(0);
      ASSERT_NE(ok, nullptr);
      EXPECT_EQ(ok->text(), "&OK");
      ok->click();
      EXPECT_EQ(d.result(), 1) << c.what;
    } else if (c.how == 1) {
      d.close();
    } else {
      QTest::keyClick(&d, Qt::Key_Escape);
    }
    EXPECT_FALSE(d.isVisible()) << c.what;
    QSettings s(ini, QSettings::IniFormat);
    // An absent key reads as an empty string, which is how "untouched" is recognised, since the
    // file was removed before the dialog opened.
    EXPECT_EQ(s.value("notifyExpiryCert").toString(), QString(c.notify)) << c.what;
    EXPECT_EQ(s.contains("Windows/ExpiryCertDialog_pos"), c.positionStored) << c.what;
    if (c.positionStored) {
      // A second dialog must open where the first was left. It is compared with the stored value,
      // not with 240, 260, so the check also holds if the window manager placed the window
      // elsewhere.
      signdesk::ExpiryCertDialog again(nullptr, ini);
      EXPECT_EQ(again.pos(), s.value("Windows/ExpiryCertDialog_pos").toPoint()) << c.what;
    }
  }
}

// The PC-clock notice: local time and UTC in its text, "&Conferma Firma"
// accepts, "&Annulla" (the default) and the window's close reject.
TEST(MsgSTimeTest, TimesAndButtons) {
  // 0 confirms, 1 cancels and 2 closes the window, each on a new dialog because the result is kept
  // in it.
  for (int how : {0, 1, 2}) {
    signdesk::MsgSTime d(nullptr);
    EXPECT_EQ(d.confirmButton()->text(), "&Conferma Firma");
    EXPECT_EQ(d.cancelButton()->text(), "&Annulla");
    EXPECT_TRUE(d.cancelButton()->isDefault());
    EXPECT_TRUE(d.text()->isReadOnly());
    const QString text = d.text()->toPlainText();
    EXPECT_TRUE(text.startsWith("ATTENZIONE:")) << text.toStdString();
    // Only the date is compared, because the time of day moves on after the dialog has built its
    // text.
    EXPECT_TRUE(text.contains(QStringLiteral(" (UTC: ") +
                              QDateTime::currentDateTimeUtc().toString("dd/MM/yyyy")))
        << text.toStdString();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    if (how == 0) d.confirmButton()->click();
    if (how == 1) d.cancelButton()->click();
    if (how == 2) d.close();
    // Closing the window counts as a refusal, so confirming is the one way to accept.
    EXPECT_EQ(d.result(), how == 0 ? QDialog::Accepted : QDialog::Rejected) << how;
  }
}

}  // namespace
