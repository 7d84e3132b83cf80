// The launcher's windows on a desktop: Xvfb with a window manager, the desktop's
// fonts, the programs' application object (Qt's Italian texts loaded). The
// licence box with the shipped terms, the launcher window and Qt's file dialog
// are shown at the default font and a larger one; every text must have the
// room its font needs (checked by size), Qt's own texts read in Italian, and a
// screenshot of each is kept in the build tree (screenshots/). Skipped without
// Xvfb, openbox, xdotool or import.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

#include "Avvertenza.h"
#include "DesktopChecks.h"
#include "KvMenu.h"
#include "ToolFrame.h"

namespace {

using orvotest::Desktop;

using orvotest::FontScope;

void keepScreenshot(const QString& name) { orvotest::keepScreenshot(QStringLiteral(CARDMENU_SCREENSHOT_DIR), name); }

class LauncherDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Desktop::up()) << Desktop::whyDown();
  }
  QTemporaryDir tmp;
};

TEST_F(LauncherDesktop, LicenceBoxShowsItsWholeDeclaration) {
  for (const orvotest::FontCase& f : orvotest::kDesktopFonts) {
    SCOPED_TRACE(f.name);
    FontScope font(f.pointSize);
    Avvertenza box(nullptr, QStringLiteral(CARDMENU_SHIPPED_TERMS));
    ASSERT_TRUE(orvotest::waitManaged(&box));
    EXPECT_GE(box.width(), 710);
    EXPECT_GE(box.height(), 650);
    EXPECT_EQ(orvotest::cutTexts(&box).join("\n").toStdString(), "");
    EXPECT_EQ(box.view()->textCursor().selectedText(), QString::fromLatin1("LICENZA D\x92USO"));
    keepScreenshot(QStringLiteral("licence-%1").arg(f.name));
  }
}

TEST_F(LauncherDesktop, LauncherWindowFramed) {
  cardmenu::LauncherConfig config;
  config.settingsPath = tmp.filePath("signdesk.ini");
  config.binDir = tmp.path();
  config.documentsDir = tmp.path();
  config.checkVersion = false;
  config.listReaders = [] { return QStringList(); };
  kvMenu window(nullptr, Qt::WindowFlags(), config);
  ASSERT_TRUE(orvotest::waitManaged(&window));
  EXPECT_EQ(orvotest::cutTexts(&window).join("\n").toStdString(), "");
  keepScreenshot(QStringLiteral("launcher"));
}

// Qt's own dialogs and buttons, as the programs open them, in Italian.
TEST_F(LauncherDesktop, QtDialogsInItalian) {
  for (const orvotest::FontCase& f : orvotest::kDesktopFonts) {
    SCOPED_TRACE(f.name);
    FontScope font(f.pointSize);
    QFileDialog dialog(nullptr, QStringLiteral("File Da Cifrare"), tmp.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    ASSERT_TRUE(orvotest::waitManaged(&dialog));
    QStringList labels;
    for (QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Cerca in:"))) << labels.join(" | ").toStdString();
    QStringList buttons;
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Annulla"))) << buttons.join(" | ").toStdString();
    EXPECT_EQ(orvotest::cutTexts(&dialog).join("\n").toStdString(), "");
    keepScreenshot(QStringLiteral("file-dialog-%1").arg(f.name));

    QMessageBox box(QMessageBox::Question, QStringLiteral("Errore"), QStringLiteral("Uscire?"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Close);
    ASSERT_TRUE(orvotest::waitManaged(&box));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Annulla"));
    EXPECT_EQ(box.button(QMessageBox::Close)->text(), QStringLiteral("Chiudi"));
    EXPECT_EQ(orvotest::cutTexts(&box).join("\n").toStdString(), "");
    keepScreenshot(QStringLiteral("message-box-%1").arg(f.name));
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvotest::Desktop desktop;
  tools::ToolApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
