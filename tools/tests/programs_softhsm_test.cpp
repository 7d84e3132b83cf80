// certView and selfCheck on SoftHSM2 tokens in token mode: the rows and the file
// a press hands to the viewer (checked against pkcs11-tool's copy of the
// certificate), and the report's lines; selfCheck's save through QSaveFile.
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "CertView.h"
#include "Exception.h"
#include "SelfCheck.h"
#include "ToolsTestSupport.h"
#include "UserTmpDir.h"
#include "kvcrypto.h"

using namespace toolstest;

namespace {

// The tests build a SoftHSM2 token with chosen certificates, run certView's or selfCheck's own
// classes on it inside the test process, and read the result from their widgets, rows or
// exceptions. Token::make comes first in each token test, since it writes the settings file and
// the environment variable through which the classes reach the token. Other tests go without a
// token, to check the errors for a device that cannot be found and the saving of the report.
// openssl and pkcs11-tool supply the certificates and the independent values to compare with.
const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// Waits up to 60 seconds and returns standard output alone; the exit code goes to status only when
// the caller passes a pointer.
QByteArray run(const QString& program, const QStringList& args, int* status = nullptr) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(60000);
  if (status) *status = p.exitCode();
  return p.readAllStandardOutput();
}

class Token : public ::testing::Test {
 protected:
  // pkiDir: where the token script takes NAME.der and NAME.key from (the test
  // PKI when empty).
  void make(const QStringList& objects, const QString& pkiDir = QString()) {
    ASSERT_TRUE(dir.isValid());
    QProcess p;
    if (!pkiDir.isEmpty()) {
      // The other PKI folder is set for the script alone. The test process keeps its own
      // ORVO_TEST_PKI, which other tests read for the signer's subject and the CA files.
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("ORVO_TEST_PKI", pkiDir);
      p.setProcessEnvironment(env);
    }
    // Each object is NAME:ID with the ID in hexadecimal, so "signer:a1b2" stores signer under the
    // two bytes a1 b2. An empty list leaves a token without certificates.
    p.start("bash", QStringList{TOOLS_TEST_SOFTHSM_SCRIPT, dir.filePath("hsm"), "tools", "87654321", "12345678"} +
                        objects);
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray out = p.readAllStandardOutput();
    slot = QString::fromLatin1(out).trimmed();
    // Must be set before a view or check opens the library, which finds its token store through
    // it; pkcs11-tool inherits it too.
    qputenv("SOFTHSM2_CONF", QFile::encodeName(dir.filePath("hsm/softhsm2.conf")));
    ini = dir.filePath("signdesk.ini");
    // The slot stays text because it is only copied into the settings here. TokenUSB and p11lib
    // together select token mode with the SoftHSM library.
    writeFile(ini, "[Settings]\nTokenUSB=TRUE\np11lib=" + QByteArray(kSoftHsm) + "\np11slot=" + slot.toLatin1() + "\n");
  }
  QTemporaryDir dir;
  QString slot, ini;
};

TEST_F(Token, CertViewListsTheSignerAndHandsItsFileToTheViewer) {
  make({"signer:a1b2"});
  tools::CertView view(ini, dir.filePath("atr.ini"), nullptr, false);
  view.doit();
  ASSERT_EQ(view.rows().size(), 1u);
  // sep_multiline puts each part of the subject on a line of its own, so the name ends at the line
  // break: from "CN=Test\n" the check below skips three characters and keeps "Test".
  const QByteArray subject = run("openssl", {"x509", "-in", qEnvironmentVariable("ORVO_TEST_PKI") + "/signer.pem",
                                             "-noout", "-subject", "-nameopt", "sep_multiline"});
  const int cn = subject.indexOf("CN=");
  ASSERT_GE(cn, 0);
  EXPECT_EQ(str(view.nameLabels()[0]->text()), subject.mid(cn + 3).split('\n')[0].trimmed().toStdString());

  const QString seen = dir.filePath("seen.pem");
  const QString viewer = dir.filePath("viewer.sh");
  writeFile(viewer, "#!/bin/sh\ncp \"$1\" '" + seen.toLocal8Bit() + "'\necho \"$1\" > '" + seen.toLocal8Bit() + ".path'\n");
  QFile::setPermissions(viewer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  view.viewer = viewer;
  QTest::mousePress(view.nameLabels()[0], Qt::LeftButton);
  EXPECT_FALSE(QFile::exists(seen)) << "a press on the name does nothing";
  // The copy is looked for straight after this call, so the press has to return only once the
  // viewer has done its work.
  QTest::mousePress(view.iconLabels()[0], Qt::LeftButton);
  ASSERT_TRUE(QFile::exists(seen));
  QFile pathFile(seen + ".path");
  ASSERT_TRUE(pathFile.open(QIODevice::ReadOnly));
  const QString handed = QString::fromLocal8Bit(pathFile.readAll()).trimmed();
  // The file belongs in the per-run folder, whose name instanceFolderName gives, and not in the
  // directory the program was started from.
  EXPECT_TRUE(handed.endsWith("/" + orvo::instanceFolderName("tqtmpdir") + "/cert.cer")) << str(handed);
  EXPECT_NE(QFileInfo(handed).absolutePath(), QDir::currentPath());

  // Both copies are compared as DER, the certificate's exact bytes; PEM text could differ in line
  // breaks or headers for the same certificate.
  run("openssl", {"x509", "-in", seen, "-outform", "DER", "-out", dir.filePath("seen.der")});
  run("pkcs11-tool", {"--module", kSoftHsm, "--token-label", "tools", "--read-object", "--type", "cert", "--id", "a1b2",
                      "--output-file", dir.filePath("token.der")});
  // No viewer on the machine: the press returns, nothing breaks.
  view.viewer = dir.filePath("no-such-viewer");
  QTest::mousePress(view.iconLabels()[0], Qt::LeftButton);
  EXPECT_TRUE(view.isEnabled());

  QFile a(dir.filePath("seen.der")), b(dir.filePath("token.der"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  const QByteArray der = b.readAll();
  // Without this check two empty files would compare as equal.
  EXPECT_FALSE(der.isEmpty());
  EXPECT_EQ(a.readAll(), der);
}

TEST_F(Token, CertViewWithoutCertificatesIsCode12) {
  make({});
  tools::CertView view(ini, dir.filePath("atr.ini"), nullptr, false);
  // The catch is written out because the exception's code matters, not just its type; ADD_FAILURE
  // covers a doit that returns normally.
  try {
    view.doit();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getCode(), Exception::NoSigningCertificate);
  }
}

TEST(CertView, NeitherReaderNorModuleIsCode3) {
  QTemporaryDir dir;
  // none.ini is never created, so the view finds neither a reader nor a module in its settings. No
  // token is needed for this case.
  tools::CertView view(dir.filePath("none.ini"), dir.filePath("atr.ini"), nullptr, false);
  try {
    view.doit();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getCode(), Exception::TokenConnection);
  }
}

// A certificate of the test's own making in folder, as NAME.pem, NAME.der and
// NAME.key (key: an existing key file to reuse, else a new RSA key of bits).
void makeCertificate(const QString& folder, const QString& name, const QStringList& extensions, int bits = 2048,
                     const QString& key = QString()) {
  const QString keyFile = folder + "/" + name + ".key";
  if (key.isEmpty()) {
    run("openssl", {"genrsa", "-out", keyFile, QString::number(bits)});
  } else {
    // Reusing a key saves generating one; the certificates made from it differ in name but share
    // the key pair.
    QFile::copy(key, keyFile);
  }
  // With -x509 the request is signed by its own key at once, so the certificate is self-signed and
  // has no CA above it.
  QStringList args = {"req", "-x509", "-new", "-key", keyFile, "-subj", "/O=Orvo Test/CN=" + name, "-days", "30",
                      "-out", folder + "/" + name + ".pem"};
  for (const QString& e : extensions) args << "-addext" << e;
  run("openssl", args);
  // The token script reads NAME.der, while the size test looks at NAME.pem, so both forms are
  // kept.
  run("openssl", {"x509", "-in", folder + "/" + name + ".pem", "-outform", "DER", "-out", folder + "/" + name + ".der"});
}

TEST_F(Token, CertViewShowsThreeRowsOfFourCertificates) {
  make({"signer:01", "auth:02", "tsa:03", "revoked:04"});
  tools::CertView view(ini, dir.filePath("atr.ini"), nullptr, false);
  view.doit();
  // The fourth certificate is left out without an exception, and the name and icon lists stay as
  // long as the rows.
  EXPECT_EQ(view.rows().size(), 3u);
  EXPECT_EQ(view.nameLabels().size(), 3u);
  EXPECT_EQ(view.iconLabels().size(), 3u);
}

// The test CAs as the verification library's CA list in the build's share
// folder, for the object's life (certView's set-up reads that folder).
class ShareCaList {
 public:
  // The library's functions take writable char pointers, hence the named QByteArray copies. The CA
  // bundle lies in dir_, which lasts as long as the object.
  ShareCaList() {
    const auto readAll = [](const QString& path) {
      QFile f(path);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QString pki = qEnvironmentVariable("ORVO_TEST_PKI");
    const QString bundle = dir_.filePath("cas.pem");
    writeFile(bundle, readAll(pki + "/root.pem") + readAll(pki + "/ca.pem"));
    QByteArray share = QFile::encodeName(TOOLS_TEST_SHARE_DIR);
    QByteArray log = QFile::encodeName(dir_.filePath("proVer.log"));
    QByteArray b = QFile::encodeName(bundle);
    // Initialisation has to come before the import. Both calls return 0 on failure, and && skips
    // the import when the first one fails; the constructor cannot use ASSERT, so the test asks
    // ready().
    ready_ = pvInit_1(share.data(), share.data(), log.data(), 2) != 0 && pvImportCACertsList(b.data()) != 0;
  }
  // The share folder belongs to the whole build tree. A list left there would make certificates
  // trusted in later tests that expect plain rows.
  ~ShareCaList() {
    QFile::remove(QStringLiteral(TOOLS_TEST_SHARE_DIR "/caCertsList"));
    QFile::remove(QStringLiteral(TOOLS_TEST_SHARE_DIR "/LOGproVer.log"));
  }
  bool ready() const { return ready_; }

 private:
  QTemporaryDir dir_;
  bool ready_ = false;
};

TEST_F(Token, CertViewShowsTheRosetteForACertificateOfAListedCa) {
  make({"signer:a1b2"});
  {
    // Declared before the view, so it is destroyed after it. The end of the block removes the CA
    // list, which the second view below depends on.
    ShareCaList cas;
    ASSERT_TRUE(cas.ready());
    tools::CertView view(ini, dir.filePath("atr.ini"), nullptr, false);
    view.doit();
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_TRUE(view.rows()[0].trusted);
    EXPECT_TRUE(view.iconLabels()[0]->property("trusted").toBool());
    const QImage rosette = QIcon(":/images/Resources/coccarda.PNG").pixmap(48, 48).toImage();
    // A missing resource gives a null image, and two null images would compare as equal.
    ASSERT_FALSE(rosette.isNull());
    EXPECT_EQ(view.iconLabels()[0]->pixmap().toImage(), rosette);
  }
  // The CA list gone: the same certificate is a plain row with the plain icon.
  tools::CertView view(ini, dir.filePath("atr.ini"), nullptr, false);
  view.doit();
  ASSERT_EQ(view.rows().size(), 1u);
  EXPECT_FALSE(view.rows()[0].trusted);
  EXPECT_EQ(view.iconLabels()[0]->pixmap().toImage(),
            QIcon(":/images/Resources/certificate.PNG").pixmap(48, 48).toImage());
}

TEST_F(Token, CertViewSelfSignedCertificateIsAPlainRow) {
  const QString own = dir.filePath("own");
  QDir().mkpath(own);
  makeCertificate(own, "Autofirmato", {"keyUsage=critical,nonRepudiation"});
  make({"Autofirmato:0a"}, own);
  tools::CertView view(ini, dir.filePath("atr.ini"), nullptr, false);
  view.doit();
  ASSERT_EQ(view.rows().size(), 1u);
  // Being its own issuer does not make a certificate trusted: it is still listed, but without the
  // mark.
  EXPECT_FALSE(view.rows()[0].trusted);
  EXPECT_EQ(str(view.nameLabels()[0]->text()), "Autofirmato");
}

TEST_F(Token, CertViewPemOver4095BytesIsCode9) {
  const QString own = dir.filePath("own");
  QDir().mkpath(own);
  // PEM writes three bytes as four characters, so the 3200 bytes of this extension alone take
  // about 4267 characters, already past 4095.
  makeCertificate(own, "Grande", {"keyUsage=critical,nonRepudiation", "1.2.3.4=ASN1:UTF8String:" + QString(3200, 'x')});
  QFile pem(own + "/Grande.pem");
  ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
  // Checks the premise: a certificate that came out smaller would not reach the limit under test.
  ASSERT_GT(pem.size(), 4095);
  make({"Grande:0b"}, own);
  tools::CertView view(ini, dir.filePath("atr.ini"), nullptr, false);
  try {
    view.doit();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getCode(), Exception::TokenCertificates);
  }
}

// Calls the slot directly instead of clicking, then reads the finished report from the text field,
// so onOk must have written everything by the time it returns.
QStringList reportLines(tools::SelfCheck& check) {
  check.onOk();
  return check.ui.textEdit->toPlainText().split('\n');
}

TEST_F(Token, SelfCheckReportLineByLine) {
  make({"signer:41424344", "auth:45464748"});  // ASCII identifiers "ABCD", "EFGH"
  tools::SelfCheck check(ini, dir.filePath("atr.ini"));
  const QStringList lines = reportLines(check);
  // Guards the fixed indexes below; reading past the end of a QStringList is not allowed.
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(str(lines[0]), std::string(49, '*'));
  EXPECT_EQ(str(lines[1]), "*   Analisi del Dispositivo di Firma collegato");
  EXPECT_EQ(str(lines[2]), std::string(49, '*'));
  EXPECT_EQ(str(lines[3]), "");
  EXPECT_EQ(str(lines[4]), "Dispositivo rilevato: Library Information:");
  const QString text = lines.join('\n');
  // The fields pkcs11-tool shows for the token.
  const QByteArray listing = run("pkcs11-tool", {"--module", kSoftHsm, "-L"});
  EXPECT_TRUE(listing.contains("tools"));
  EXPECT_TRUE(text.contains("tools")) << str(text);
  // The exact count shows that each certificate has one block, which the contains checks alone
  // would not.
  EXPECT_EQ(text.count("CKA_ID : "), 2) << str(text);
  EXPECT_TRUE(text.contains("CKA_ID : ABCD")) << str(text);
  EXPECT_TRUE(text.contains("CKA_ID : EFGH")) << str(text);
  EXPECT_TRUE(text.contains("Label : signer") && text.contains("Label : auth")) << str(text);
  EXPECT_FALSE(text.contains("Errore")) << str(text);
  EXPECT_TRUE(check.ui.pushButton_save->isEnabled());
}

TEST_F(Token, SelfCheckKeepsEveryBlockOfFour4096BitCertificates) {
  const QString own = dir.filePath("own");
  QDir().mkpath(own);
  makeCertificate(own, "firma1", {"keyUsage=critical,nonRepudiation"}, 4096);
  // Making a 4096-bit RSA key is slow, so the other three certificates reuse the first one's.
  // Their size is what matters here: the report must hold four large blocks without losing any.
  for (const char* name : {"firma2", "firma3", "firma4"})
    makeCertificate(own, name, {"keyUsage=critical,nonRepudiation"}, 4096, own + "/firma1.key");
  make({"firma1:31", "firma2:32", "firma3:33", "firma4:34"}, own);
  tools::SelfCheck check(ini, dir.filePath("atr.ini"));
  const QString text = reportLines(check).join('\n');
  EXPECT_EQ(text.count("CKA_ID : "), 4) << str(text);
  // The identifiers 31 to 34 are hexadecimal for the ASCII digits 1 to 4, and the report shows
  // them as characters.
  for (const char* id : {"CKA_ID : 1", "CKA_ID : 2", "CKA_ID : 3", "CKA_ID : 4"}) EXPECT_TRUE(text.contains(id)) << id;
  for (const char* label : {"Label : firma1", "Label : firma2", "Label : firma3", "Label : firma4"})
    EXPECT_TRUE(text.contains(label)) << label;
  EXPECT_FALSE(text.contains("Errore")) << str(text);
}

TEST_F(Token, SelfCheckTokenWithoutCertificates) {
  make({});
  tools::SelfCheck check(ini, dir.filePath("atr.ini"));
  const QStringList lines = reportLines(check);
  EXPECT_EQ(str(lines[4]), "Dispositivo rilevato: Library Information:");
  // The device is still found and described; only the certificate part fails, so the error closes
  // the report instead of replacing it.
  EXPECT_EQ(str(lines.last()), "Errore nella lettura dei certificati dal Dispositivo di Firma");
}

TEST(SelfCheck, NoDeviceAndTokenModeWithoutModule) {
  QTemporaryDir dir;
  // The null array stands for no settings file at all, the second value for token mode with no
  // p11lib. The file is removed on each pass so that nothing carries over.
  for (const QByteArray& ini : {QByteArray(), QByteArray("[Settings]\nTokenUSB=true\n")}) {
    const QString path = dir.filePath("signdesk.ini");
    QFile::remove(path);
    if (!ini.isNull()) writeFile(path, ini);
    tools::SelfCheck check(path, dir.filePath("atr.ini"));
    const QStringList lines = reportLines(check);
    // Four heading lines and the error: nothing may follow once no device is found.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(str(lines[4]), "Errore nel rilevamento del Dispositivo di Firma");
    // A report of a failure can be saved as well.
    EXPECT_TRUE(check.ui.pushButton_save->isEnabled());
  }
}

TEST(SelfCheck, SaveKeepsTheOldFileWhenTheWriteFails) {
  QTemporaryDir dir;
  tools::SelfCheck check(dir.filePath("none.ini"), dir.filePath("atr.ini"));
  // Fills the report. No device is found, but the heading's first line alone has 49 characters,
  // more than the 16 bytes allowed below, so the save is bound to hit the limit.
  check.onOk();
  const QString target = dir.filePath("report.txt");
  writeFile(target, "old report");
  // Takes the place of the file dialog, which would wait for a user.
  check.askFileName = [&](QWidget*) { return target; };
  {
    BoxRecorder boxes;
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with an error that save can report, so this must come before the limit is
    // lowered.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit goes down. With the hard limit untouched, an ordinary user may raise it
    // again afterwards.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    check.save();
    // Restored before the checks, because the limit holds for every file the process writes,
    // including a log of the test's own output.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(str(boxes.seen[0].title), "Raroz Uvuzodu");
    EXPECT_EQ(str(boxes.seen[0].text), "Errore nell'apertura del file");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the earlier report whole.
    EXPECT_EQ(f.readAll(), QByteArray("old report"));
  }
  {
    BoxRecorder boxes;
    // The same object saves again with the limit lifted, which shows that the failure left nothing
    // behind to block a second try.
    check.save();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(str(boxes.seen[0].text), "Esito della diagnostica salvato correttamente");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(f.readAll()), check.ui.textEdit->toPlainText());
  }
  {
    BoxRecorder boxes;
    // An empty name is a cancelled dialog: save must return without any box, neither error nor
    // success.
    check.askFileName = [](QWidget*) { return QString(); };
    check.save();
    EXPECT_TRUE(boxes.seen.empty());
  }
}

}  // namespace
