// Qt's own texts in Italian: the standard buttons, the file dialog's labels and
// the calendar's names after the shared loader ran on the application.
#include "ItalianTranslations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <QFile>

namespace {

TEST(ItalianTranslationsTest, QtButtonsDialogsAndMonthsInItalian) {
  ASSERT_TRUE(QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_it.qm"))
      << "Qt's Italian catalogue is missing (scripts/setup.sh installs qt6-translations-l10n)";
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "italian_translations_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ASSERT_TRUE(orvo::installItalianTranslations());
  ASSERT_TRUE(orvo::installItalianTranslations()) << "a second call";
  EXPECT_EQ(app.findChildren<QTranslator*>().size(), 1) << "the catalogue is installed once";

  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Close |
                       QDialogButtonBox::Yes | QDialogButtonBox::No);
  struct Case {
    QDialogButtonBox::StandardButton button;
    const char* text;
  } const buttons[] = {{QDialogButtonBox::Cancel, "Annulla"},
                       {QDialogButtonBox::Close, "Chiudi"},
                       {QDialogButtonBox::Yes, "&S\u00ec"},
                       {QDialogButtonBox::No, "&No"}};
  for (const Case& c : buttons) EXPECT_EQ(box.button(c.button)->text(), QString::fromUtf8(c.text)) << c.text;

  // The file dialog's and the message box's own texts.
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Cerca in:"));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("File &name:"));
  QMessageBox message(QMessageBox::Question, "t", "x", QMessageBox::Cancel);
  EXPECT_EQ(message.button(QMessageBox::Cancel)->text(), QStringLiteral("Annulla"));

  // Month and day names from the default locale (the calendar and date fields).
  EXPECT_EQ(QLocale().monthName(1), QStringLiteral("gennaio"));
  EXPECT_EQ(QLocale().dayName(1), QStringLiteral("luned\u00ec"));
  // The programs' own texts, which have no catalogue, show as written.
  EXPECT_EQ(QCoreApplication::translate("Consapevolezza", "Apri documento..."), QStringLiteral("Apri documento..."));
}

}  // namespace
