// The batch signing form of the program on a SoftHSM2 token, end to end: the
// token holds the test PKI's signer key and certificate, the settings name
// SoftHSM2's module and slot, the verification library's CA list in the install
// folder holds the test CAs. The run must write the success lines, an attached
// CAdES envelope that openssl verifies against the test chain with the input as
// its content, and verify its own envelope without an error box.
#include "ShareCaList.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <kvcrypto.h>

#include "KvTestSupport.h"

#include <string>

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(BatchSignPeerTest, SoftHsmTokenSignsAVerifiedEnvelope) {
  const QString ini = QStringLiteral(SIGNDESK_SHARE_DIR "/signdesk.ini");
  QFile::remove(ini);
  kvtest::SoftHsmToken token;
  sdtest::ShareCaList cas;
  ASSERT_TRUE(cas.ready());
  ASSERT_TRUE(QFile::exists(QStringLiteral(SIGNDESK_SHARE_DIR "/caCertsList")));
  {
    QSettings s(ini, QSettings::IniFormat);
    s.setValue("Settings/TokenUSB", "true");
    s.setValue("settings/p11lib", kvtest::kSoftHsm);
    s.setValue("settings/p11slot", QString::number(token.slot()));
  }

  sdtest::TempFolder work, tmp;
  static const char raw[] = "Contratto di prova\n\x01\x02\0 e altri byte\n";
  const QByteArray body(raw, sizeof raw - 1);
  const QString doc = work.write("doc.txt", body);
  const QString outDir = work.file("out");
  ASSERT_TRUE(QDir().mkpath(outDir));
  const QString result = work.file("r.txt");
  const QString promptLog = work.file("prompts.log");

  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("SIGNDESK_TEST_PIN", kvtest::kPin);
  e.insert("SIGNDESK_PROMPT_LOG", promptLog);
  e.insert("QT_QPA_PLATFORM", "offscreen");
  e.insert("TMPDIR", tmp.path());
  p.setProcessEnvironment(e);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(SIGNDESK_PROGRAM, {doc, outDir, result});
  ASSERT_TRUE(p.waitForFinished(120000));
  const std::string output = p.readAll().toStdString();
  const std::string prompts = readAll(promptLog).toStdString();
  QFile::remove(ini);

  EXPECT_EQ(readAll(result).toStdString(), "0\nFirma completata con successo.\n") << prompts << output;
  // The one box: the success message; the verification of the new envelope showed none.
  EXPECT_EQ(prompts, "information\tFirma\tFirma eseguita correttamente\n") << output;

  const QString envelope = outDir + "/doc.txt.p7m";
  ASSERT_TRUE(QFile::exists(envelope)) << prompts;
  const QString content = work.file("content");
  const orvotest::CommandResult verify =
      orvotest::run("openssl cms -verify -binary -inform DER -in '" + envelope.toStdString() + "' -CAfile '" +
                        orvotest::pki("chain.pem") + "' -out '" + content.toStdString() + "' 2>&1",
                    true);
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(readAll(content), body);
  // CAdES: a SigningCertificateV2 attribute.
  const orvotest::CommandResult print = orvotest::run(
      "openssl cms -cmsout -print -inform DER -in '" + envelope.toStdString() + "' 2>&1", true);
  EXPECT_NE(print.output.find("id-smime-aa-signingCertificateV2"), std::string::npos);
}

}  // namespace
