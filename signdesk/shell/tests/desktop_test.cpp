// signdesk's dialogs on a desktop: Xvfb with a window manager, Qt's Italian
// texts loaded as the program loads them. The awareness notice, the signer
// certificate chooser and the result table are shown with the desktop's fonts,
// at the default size and at a larger one; every text must have the room its
// font needs (checked by size) and a screenshot of each is kept in the build
// tree (screenshots/). Skipped without Xvfb, openbox, xdotool or import.
#include "Consapevolezza.h"
#include "DesktopChecks.h"
#include "ItalianTranslations.h"
#include "ReportReader.h"
#include "ResultTables.h"
#include "Services.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <memory>

namespace {

using orvotest::Desktop;
using orvotest::FontScope;

void keepScreenshot(const QString& name) { orvotest::keepScreenshot(QStringLiteral(SIGNDESK_SCREENSHOT_DIR), name); }

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Desktop::up()) << Desktop::whyDown();
  }
  sdtest::TempFolder dir;
};

TEST_F(DesktopTest, AwarenessNoticeShowsItsWholeDeclaration) {
  for (const orvotest::FontCase& f : orvotest::kDesktopFonts) {
    SCOPED_TRACE(f.name);
    FontScope font(f.pointSize);
    Consapevolezza notice(nullptr, dir.write("contratto.pdf", "%PDF-1.4\n"), dir.path(), QString(), QString(),
                          dir.file("signdesk.ini"));
    ASSERT_TRUE(orvotest::waitManaged(&notice));
    EXPECT_GE(notice.width(), 460);
    EXPECT_GE(notice.height(), 240);
    EXPECT_EQ(orvotest::cutTexts(&notice).join("\n").toStdString(), "");
    EXPECT_EQ(notice.ui.buttonBox->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annulla"));
    keepScreenshot(QStringLiteral("notice-%1").arg(f.name));
  }
}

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
    QTimer::singleShot(0, [&] {
      QWidget* box = nullptr;
      if (!QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != nullptr; }, 10000)) return;
      if (!box) return;
      managed = orvotest::waitManaged(box);
      cut = orvotest::cutTexts(box);
      keepScreenshot(QStringLiteral("chooser-%1").arg(f.name));
      for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == labels[1]) b->click();
    });
    NoPrompts prompts;
    EXPECT_EQ(prompts.chooseCertificate(labels), 1);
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
    area->resize(1200, 260);
    ASSERT_TRUE(orvotest::waitManaged(area.get()));
    QHeaderView* header = table->horizontalHeader();
    int shown = 0;
    for (int c = 0; c < table->columnCount(); ++c) {
      if (table->isColumnHidden(c)) continue;
      ++shown;
      const QString title = table->horizontalHeaderItem(c)->text();
      EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << title.toStdString();
      EXPECT_GE(header->sectionSize(c), static_cast<QAbstractItemView*>(table)->sizeHintForColumn(c)) << title.toStdString();
    }
    EXPECT_GT(shown, 3);
    keepScreenshot(QStringLiteral("signature-table-%1").arg(f.name));
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvotest::Desktop desktop;
  QApplication app(argc, argv);
  orvo::installItalianTranslations();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
