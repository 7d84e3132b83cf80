// The token information dialog on a SoftHSM2 token in token mode: its four
// fields as pkcs11-tool shows the token and slot.
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "InfoCarta.h"
#include "ToolSettings.h"
#include "ToolsTestSupport.h"

using toolstest::str;

namespace {

const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// A field of `pkcs11-tool -L` ("  token label        : TestCard"), trailing blanks
// dropped as pkcs11-tool prints them.
QString listed(const QString& listing, const QString& field) {
  const QRegularExpression re("^\\s*" + QRegularExpression::escape(field) + "\\s*:\\s*(.*?)\\s*$",
                              QRegularExpression::MultilineOption);
  return re.match(listing).captured(1);
}

TEST(TokenInfoSoftHsm, FieldsAsPkcs11ToolShowsThem) {
  QTemporaryDir dir;
  QProcess make;
  make.start("bash", {TOOLS_TEST_SOFTHSM_SCRIPT, dir.path(), "Carta Prova", "87654321", "12345678"});
  ASSERT_TRUE(make.waitForFinished(60000));
  ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
  const QString slot = QString::fromLatin1(make.readAllStandardOutput()).trimmed();
  qputenv("SOFTHSM2_CONF", QFile::encodeName(dir.filePath("softhsm2.conf")));

  QProcess list;
  list.start("pkcs11-tool", {"--module", kSoftHsm, "-L", "-v"});
  ASSERT_TRUE(list.waitForFinished(60000));
  const QString listing = QString::fromLatin1(list.readAllStandardOutput());
  ASSERT_EQ(str(listed(listing, "token label")), "Carta Prova") << str(listing);

  const QString settings = dir.filePath("signdesk.ini");
  tools::ToolSettings ini(settings);
  ini.setValue("settings/p11lib", kSoftHsm);
  ini.setValue("settings/p11slot", slot);
  for (int round = 0; round < 2; ++round) {  // twice in one run: the library was closed after the first
    InfoCarta d(nullptr, settings);
    const QString model = d.modelValue()->text(), serial = d.serialValue()->text();
    const QString label = d.labelValue()->text(), maker = d.manufacturerValue()->text();
    EXPECT_EQ(model.size(), 16);
    EXPECT_EQ(serial.size(), 16);
    EXPECT_EQ(label.size(), 32);
    EXPECT_EQ(maker.size(), 32);
    EXPECT_EQ(str(model.trimmed()), str(listed(listing, "token model")));
    EXPECT_EQ(str(serial.trimmed()), str(listed(listing, "serial num")));
    EXPECT_EQ(str(label.trimmed()), "Carta Prova");
    EXPECT_EQ(str(maker.trimmed()), str(listed(listing, "manufacturer")));
  }
  // A slot text that is no number opens slot 0, which here is not the token's.
  ini.setValue("settings/p11slot", "abc");
  InfoCarta none(nullptr, settings);
  EXPECT_NE(str(none.labelValue()->text().trimmed()), "Carta Prova");
  qunsetenv("SOFTHSM2_CONF");
}

}  // namespace
