// The frame: the settings layer (letter case, the file rule, defaults), the look,
// the digits-only validator and the entry point's catch of an Exception thrown
// from a slot.
#include <QDialog>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Exception.h"
#include "ToolSettings.h"
#include "ToolsTestSupport.h"

using namespace toolstest;

namespace {

// One settings file and what ToolSettings and readLook must make of it. A null ini stands for no
// file at all, not for an empty one.
struct SettingsCase {
  const char* name;
  QByteArray ini;
  QString reader, module;
  unsigned long slot;
  bool tokenUsb;
  QColor back, fore;
};

TEST(ToolSettings, KeysMatchIgnoringCase) {
  // Bad values must fall back to the defaults: a slot that is not plain digits reads as 0, even
  // "+2", and TokenUSB=yes reads as false. 192, 192, 192 is the same colour as Qt::lightGray, so a
  // bad colour, an unset one and a missing file all expect the same background.
  const std::vector<SettingsCase> cases = {
      {"launcher spelling", "[Settings]\nreader=ACME Reader 00 00\np11lib=/usr/lib/x.so\np11slot=3\n",
       "ACME Reader 00 00", "/usr/lib/x.so", 3, false, QColor(Qt::lightGray), QColor(Qt::black)},
      {"lower-case group", "[settings]\nReader=R1\nP11LIB=/m.so\n", "R1", "/m.so", 0, false,
       QColor(Qt::lightGray), QColor(Qt::black)},
      {"slot not a number", "[settings]\np11slot=abc\n", "", "", 0, false, QColor(Qt::lightGray),
       QColor(Qt::black)},
      {"slot with sign", "[settings]\np11slot=+2\n", "", "", 0, false, QColor(Qt::lightGray), QColor(Qt::black)},
      {"TokenUSB capital", "[Settings]\nTokenUSB=TRUE\n", "", "", 0, true, QColor(Qt::lightGray),
       QColor(Qt::black)},
      {"TokenUSB other text", "[Settings]\nTokenUSB=yes\n", "", "", 0, false, QColor(Qt::lightGray),
       QColor(Qt::black)},
      {"colours", "[Windows]\nbackColor=#102030\nforeColor=#ff0000\n", "", "", 0, false, QColor(0x10, 0x20, 0x30),
       QColor(255, 0, 0)},
      {"colour not a colour", "[windows]\nbackcolor=x\n", "", "", 0, false, QColor(192, 192, 192),
       QColor(Qt::black)},
      {"no file", QByteArray(), "", "", 0, false, QColor(192, 192, 192), QColor(Qt::black)},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath("signdesk.ini");
    // isNull() holds only for the default-built QByteArray of the "no file" row, so there the path
    // names a file that does not exist.
    if (!c.ini.isNull()) {
      writeFile(path, c.ini);
      // Keeps the write bit for others clear whatever the umask; a file others can write gives an
      // empty module path, which would fail the p11lib rows.
      chmod(QFile::encodeName(path).constData(), 0644);
    }
    tools::ToolSettings s(path);
    EXPECT_EQ(s.readerName(), c.reader.toLocal8Bit()) << c.name;
    EXPECT_EQ(str(s.modulePath()), str(c.module)) << c.name;
    EXPECT_EQ(s.slot(), c.slot) << c.name;
    EXPECT_EQ(s.tokenUsb(), c.tokenUsb) << c.name;
    const tools::Look look = tools::readLook(s);
    EXPECT_EQ(look.back, c.back) << c.name << " saw " << str(look.back.name());
    EXPECT_EQ(look.fore, c.fore) << c.name;
  }
}

TEST(ToolSettings, GarbledFontGivesTheDefaultFont) {
  // One value has commas like a font description but nonsense in its fields, the other is nothing
  // but 5000 commas; both must end in the family of a default QFont.
  for (const QByteArray& value : {QByteArray("\"\\x1,,zz,-5,@@,,,,,,,,,,,,,,,,,,\""), QByteArray(5000, ',')}) {
    QTemporaryDir dir;
    const QString path = dir.filePath("signdesk.ini");
    writeFile(path, "[Windows]\nsigndesk_font=" + value + "\n");
    const tools::Look look = tools::readLook(tools::ToolSettings(path));
    EXPECT_EQ(look.font.family(), QFont().family()) << value.left(40).toStdString();
  }
}

TEST(ToolSettings, ModuleFromAFileOthersCanWriteIsEmpty) {
  QTemporaryDir dir;
  const QString path = dir.filePath("signdesk.ini");
  writeFile(path, "[Settings]\np11lib=/m.so\nreader=R\n");
  // The umask could strip write bits from the new file, so 0666 is set explicitly. Only the module
  // path is withheld; the reader name from the same file is still returned.
  chmod(QFile::encodeName(path).constData(), 0666);
  tools::ToolSettings s(path);
  EXPECT_EQ(str(s.modulePath()), "");
  EXPECT_EQ(s.readerName(), QByteArray("R"));
}

TEST(ToolSettings, WriteUsesOneSpellingAndKeepsTheMode) {
  QTemporaryDir dir;
  const QString path = dir.filePath("signdesk.ini");
  writeFile(path, "[windows]\ncertview_pos=@Point(1 2)\n[Settings]\nreader=R\n");
  chmod(QFile::encodeName(path).constData(), 0640);
  tools::ToolSettings s(path);
  s.setValue("Windows/certview_pos", QPoint(5, 6));
  // A plain QSettings reads the file without the case-blind matching of ToolSettings, so it can
  // tell [windows] from [Windows]: the old lower-case key must be gone, not left beside the new
  // one.
  QSettings raw(path, QSettings::IniFormat);
  EXPECT_FALSE(raw.contains("windows/certview_pos"));
  EXPECT_EQ(raw.value("Windows/certview_pos").toPoint(), QPoint(5, 6));
  EXPECT_EQ(raw.value("Settings/reader").toString(), QString("R"));
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(DigitValidator, TakesDigitsOnlyWithinTheRange) {
  struct Case {
    const char* input;
    qulonglong top;
    QValidator::State state;
  };
  // The limit is on the value, not the length: with top 1410065407 that ten-digit number passes
  // and 1410065408 does not, while leading zeros are fine. Empty text is Intermediate, so the
  // field can be cleared while editing.
  const std::vector<Case> cases = {
      {"12345678", 999999999, QValidator::Acceptable}, {"+1234567", 999999999, QValidator::Invalid},
      {"1,234", 999999999, QValidator::Invalid},       {"12.34", 999999999, QValidator::Invalid},
      {"-1", 999999999, QValidator::Invalid},          {"1 2", 999999999, QValidator::Invalid},
      {"999999999", 999999999, QValidator::Acceptable}, {"1000000000", 999999999, QValidator::Invalid},
      {"1410065407", 1410065407, QValidator::Acceptable}, {"1410065408", 1410065407, QValidator::Invalid},
      {"00000000", 999999999, QValidator::Acceptable}, {"", 999999999, QValidator::Intermediate},
      {"١٢٣", 999999999, QValidator::Invalid},  // Arabic-Indic digits are digits to Qt, not to a card
  };
  tools::DigitValidator* v = nullptr;
  for (const auto& c : cases) {
    QObject owner;
    // Each validator belongs to this pass's owner and is deleted with it, so v may be used only
    // until the end of the loop body.
    v = new tools::DigitValidator(c.top, &owner);
    QString in = QString::fromUtf8(c.input);
    int pos = 0;
    EXPECT_EQ(v->validate(in, pos), c.state) << c.input;
  }
}

class ThrowingDialog : public QDialog {
 public:
  void doit() { throw Exception(Exception::TokenConnection); }
};

TEST(ToolApplication, ExceptionFromASlotEndsWithTheErrorBox) {
  BoxRecorder boxes;
  ThrowingDialog dialog;
  dialog.show();
  // The zero timer fires only once exec() runs, so the throw happens inside event dispatch, where
  // the application's catch applies; calling doit() directly would throw into the test itself.
  QTimer::singleShot(0, &dialog, [&] { dialog.doit(); });
  EXPECT_EQ(QApplication::exec(), -1);
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(str(boxes.seen[0].title), "Errore");
  EXPECT_EQ(str(boxes.seen[0].text), "Errore nella connessione al token");
  EXPECT_EQ(boxes.seen[0].button, QMessageBox::Ok);
}

TEST(ToolApplication, AnyOtherExceptionGivesTheGenericText) {
  BoxRecorder boxes;
  QDialog dialog;
  dialog.show();
  // An int matches no handler for Exception or std::exception, so it has to end in the generic
  // branch.
  QTimer::singleShot(0, &dialog, [] { throw 42; });
  EXPECT_EQ(QApplication::exec(), -1);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(str(boxes.seen[0].text), "Errore generico nell'esecuzione dell'applicazione");
}

}  // namespace
