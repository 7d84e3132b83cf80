// The start of the main window on the shared settings file, without a window.
#include "CryptoDouble.h"
#include "Exception.h"
#include "StartSettings.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSet>
#include <QSettings>

using sdtest::TempFolder;

namespace {

// Every key of the file in its four sections, with the other programs' keys, and
// the start keys already present.
const char kFixture[] =
    "[General]\n"
    "notifyExpiryCert=0\n"
    "[Settings]\n"
    "reader=ACS ACR 38U-CCID 00 00\n"
    "TokenUSB=TRUE\n"
    "tokenusb=false\n"
    "user=U123\n"
    "pwd=enc:7365677265746f\n"
    "MarcaturaURL=https://marcatura.orvo.invalid/cdie/DtsService\n"
    "FirmaMarca=TSD\n"
    "Marca=M7M\n"
    "Associa=M7M\n"
    "extRidottaTSD=1\n"
    "ShowAwareness=True\n"
    "iconSize=32\n"
    "lastDir=/home/u/docs\n"
    "nameProxy=proxy.lan\n"
    "portProxy=3128\n"
    "userProxy=pu\n"
    "pwdProxy=enc:7070\n"
    "remoteServer=verify.lan\n"
    "portServer=8500\n"
    "AuthNTLM=1\n"
    "p11lib=/usr/lib/a.so\n"
    "p11slot=2\n"
    "fexe=1\n"
    "fileurl=http://updates.invalid/orvolinux/orvolinuxRelease\n"
    "[settings]\n"
    "p11lib=/usr/lib/b.so\n"
    "p11slot=1\n"
    "reader=Other Reader\n"
    "[Windows]\n"
    "backColor=@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\xc0\\xc0\\xc0\\xc0\\xc0\\xc0\\0\\0)\n"
    "ExpiryCertDialog_pos=@Point(10 20)\n"
    "showCerts_size=@Size(1050 300)\n"
    "sealbox_pos=@Point(200 200)\n"
    "certview_size=@Size(600 150)\n";

// Reads the file through a QSettings object of its own into a map sorted by key, with the section
// in front as in "Settings/Marca". Two maps are equal only if keys, spelling and values agree,
// which lets the tests prove that nothing was added, lost or changed.
QMap<QString, QVariant> allKeys(const QString& path) {
  QSettings s(path, QSettings::IniFormat);
  QMap<QString, QVariant> m;
  for (const QString& k : s.allKeys()) m[k] = s.value(k);
  return m;
}

TEST(StartSettingsTest, FixtureReadsAndOnlyMissingStartKeysAreWritten) {
  TempFolder tmp;
  const QString ini = tmp.write("signdesk.ini", kFixture);
  // Taken before readStartSettings, which may write to the file; it is the reference for the last
  // check.
  const auto before = allKeys(ini);
  // The fixture has 33 keys when case counts. If names differing only in case were merged, 29
  // would be left, so this also shows that TokenUSB and tokenusb, or [Settings] and [settings],
  // stay apart.
  ASSERT_GT(before.size(), 30);
  sdtest::CryptoDouble crypto;
  const signdesk::StartSettings s = signdesk::readStartSettings(ini, crypto);
  // The file also holds tokenusb=false, which must not win; the value TRUE is accepted in
  // capitals.
  EXPECT_TRUE(s.tokenUSB);
  EXPECT_EQ(s.iconSize, 32);
  EXPECT_EQ(s.lastDir, "/home/u/docs");
  // The [settings] section has another reader, so this shows which of the two sections is read.
  EXPECT_EQ(s.reader, "ACS ACR 38U-CCID 00 00");
  EXPECT_EQ(s.user, "U123");
  EXPECT_EQ(s.pwd, "segreto");  // the stored cipher text arrives in clear
  EXPECT_EQ(s.pwdProxy, "pp");
  EXPECT_EQ(s.nameProxy, "proxy.lan");
  EXPECT_EQ(s.portProxy, "3128");
  EXPECT_EQ(s.userProxy, "pu");
  EXPECT_EQ(s.marcaturaURL, "https://marcatura.orvo.invalid/cdie/DtsService");
  EXPECT_FALSE(s.showAwareness);  // "True" is not exactly "true"
  // Nothing was missing: every key reads back with its value and spelling.
  EXPECT_EQ(allKeys(ini), before);
}

TEST(StartSettingsTest, StartKeysByCase) {
  struct Case {
    const char* what;
    const char* file;
    bool tokenUSB;
    int iconSize;
    bool awareness;
  };
  // Each row gives a file and the three values expected from it, with false, 48 and false as the
  // results when nothing usable is stored. The quotes in "32 " keep the blank, which QSettings
  // would trim from an unquoted value, so the text is not exactly 32 and the size stays 48.
  const Case cases[] = {
      {"TRUE selects token mode", "[Settings]\nTokenUSB=TRUE\n", true, 48, false},
      {"lower-case key does not", "[Settings]\ntokenusb=true\n", false, 48, false},
      {"lower-case section does not", "[settings]\nTokenUSB=true\n", false, 48, false},
      {"icon size with a blank", "[Settings]\niconSize=\"32 \"\n", false, 48, false},
      {"icon size 32", "[Settings]\niconSize=32\n", false, 32, false},
      {"awareness ticked", "[Settings]\nShowAwareness=true\n", false, 48, true},
      {"not an INI file", "\x01\x02\xff garbage ]]][[\n=\n", false, 48, false},
  };
  for (const Case& c : cases) {
    TempFolder tmp;
    const QString ini = tmp.write("signdesk.ini", c.file);
    // A new double for each case, so its count of decryptions starts again.
    sdtest::CryptoDouble crypto;
    const signdesk::StartSettings s = signdesk::readStartSettings(ini, crypto);
    EXPECT_EQ(s.tokenUSB, c.tokenUSB) << c.what;
    EXPECT_EQ(s.iconSize, c.iconSize) << c.what;
    EXPECT_EQ(s.showAwareness, c.awareness) << c.what;
    // None of these files has a pwd or pwdProxy key, so the cipher must not be called at all.
    EXPECT_EQ(crypto.decrypts, 0) << c.what << ": no password, no deciphering";
  }
}

TEST(StartSettingsTest, MarcaturaUrlIsNormalised) {
  const QStringList known = signdesk::knownMarcaturaUrls();
  ASSERT_EQ(known.size(), 8);
  // The set drops duplicates, so a size of 8 proves the eight addresses differ.
  ASSERT_EQ(QSet<QString>(known.begin(), known.end()).size(), 8);
  struct Case {
    QString stored;
    bool kept;
  };
  // Twelve cases: the eight known addresses, which are kept, and four values that must give way to
  // the default.
  std::vector<Case> cases;
  for (const QString& u : known) cases.push_back({u, true});
  QString upper = known.first();
  upper[9] = upper[9].toUpper();
  cases.push_back({upper, false});
  cases.push_back({known.first() + "/", false});
  cases.push_back({"", false});
  cases.push_back({"https://evil.example/cdie/DtsService", false});
  for (const Case& c : cases) {
    TempFolder tmp;
    const QString ini = tmp.write("signdesk.ini", "[Settings]\nMarcaturaURL=" + c.stored.toUtf8() + "\n");
    sdtest::CryptoDouble crypto;
    const signdesk::StartSettings s = signdesk::readStartSettings(ini, crypto);
    // The expected value applies twice below, to what is returned and to what the file holds
    // afterwards, so a refused address must also be replaced on disk.
    const QString expected = c.kept ? c.stored : signdesk::defaultMarcaturaUrl();
    EXPECT_EQ(s.marcaturaURL, expected) << c.stored.toStdString();
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("Settings/MarcaturaURL").toString(), expected);
  }
  EXPECT_TRUE(signdesk::defaultMarcaturaUrl().startsWith("https://"));
}

TEST(StartSettingsTest, DeletedFileComesBackWithTheFourStartKeys) {
  TempFolder tmp;
  // Only the path is made here; the file does not exist until readStartSettings writes it.
  const QString ini = tmp.file("signdesk.ini");
  sdtest::CryptoDouble crypto;
  signdesk::readStartSettings(ini, crypto);
  QMap<QString, QVariant> expected{{"Settings/MarcaturaURL", signdesk::defaultMarcaturaUrl()},
                                   {"Settings/FirmaMarca", "CADES-T"},
                                   {"Settings/Marca", "TSD"},
                                   {"Settings/Associa", "TSD"}};
  // The whole map is compared, so a fifth key written at start would fail as much as a missing
  // one.
  EXPECT_EQ(allKeys(ini), expected);
  // Only the empty ones are filled.
  const QString partial = tmp.write("p.ini", "[Settings]\nMarca=M7M\nAssocia=\n");
  // Covers three states at once: Marca has a value and keeps it, Associa is present but empty and
  // gets TSD, FirmaMarca is absent and gets CADES-T.
  signdesk::readStartSettings(partial, crypto);
  QSettings p(partial, QSettings::IniFormat);
  EXPECT_EQ(p.value("Settings/Marca").toString(), "M7M");
  EXPECT_EQ(p.value("Settings/Associa").toString(), "TSD");
  EXPECT_EQ(p.value("Settings/FirmaMarca").toString(), "CADES-T");
}

TEST(StartSettingsTest, UndecipherablePasswordIsCode5) {
  // One file for each of the two stored passwords, so either one alone must stop the start.
  for (const char* file : {"[Settings]\npwd=zz-not-a-cipher\n", "[Settings]\npwdProxy=???\n"}) {
    TempFolder tmp;
    const QString ini = tmp.write("signdesk.ini", file);
    sdtest::CryptoDouble crypto;
    try {
      signdesk::readStartSettings(ini, crypto);
      // Reached only when nothing was thrown; it records the failure and lets the loop go on to
      // the other file.
      ADD_FAILURE() << file;
    } catch (const Exception& e) {
      EXPECT_EQ(e.getCode(), Exception::PasswordCipher) << file;
    }
  }
}

}  // namespace

// The application object outlives the tests, since it is destroyed only after RUN_ALL_TESTS has
// returned.
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);  // fonts in settings need the GUI types
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
