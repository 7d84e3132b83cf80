// The update check against a local release server (release_server.py on
// 127.0.0.1, plain HTTP and HTTPS from the test CA) and through tinyproxy with
// the stored proxy password; never a server outside the machine.
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include "CardmenuTestSupport.h"
#include "CheckVersion.h"
#include "HttpsClient.h"
#include "PeerProcess.h"
#include "TestSupport.h"
#include "ToolSettings.h"
#include "kvcrypto.h"

using toolstest::str;

namespace {

// The release server in a scratch folder, with its files.
class ReleaseServer {
 public:
  // Starts the Python server on the work folder and waits for the file "port" to appear: 250 polls
  // of 20 ms, so about 5 seconds. Without that file, or with no number in it, port() gives 0, and
  // callers must check for that first.
  ReleaseServer(const QString& work, const QStringList& extra = {}) : work_(work) {
    QDir().mkpath(work + "/files");
    std::vector<std::string> argv = {"/usr/bin/python3", CARDMENU_RELEASE_SERVER, work.toStdString()};
    for (const QString& a : extra) argv.push_back(a.toStdString());
    process_ = std::make_unique<orvotest::Process>(argv, (work + "/server.log").toStdString());
    for (int i = 0; i < 250 && !QFile::exists(work + "/port"); ++i) QThread::msleep(20);
    QFile f(work + "/port");
    if (f.open(QIODevice::ReadOnly)) port_ = f.readAll().toInt();
  }
  int port() const { return port_; }
  void put(const QString& name, const QByteArray& body) { toolstest::writeFile(work_ + "/files/" + name, body); }
  // One entry per line of the server's request file; a file that does not exist yet counts as no
  // requests.
  QStringList requests() const {
    QFile f(work_ + "/requests");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

 private:
  QString work_;
  std::unique_ptr<orvotest::Process> process_;
  int port_ = 0;
};

// Gives each test its own scratch folder with a settings file, a log and a running server. The log
// path, the timeout and the trust anchors are set through global functions and outlive a test, so
// SetUp and TearDown both reset them to keep one test's values out of the next.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    server = std::make_unique<ReleaseServer>(dir.filePath("server"));
    ASSERT_GT(server->port(), 0) << "the release server did not start";
    settings = dir.filePath("signdesk.ini");
    folder = dir.filePath("launcher");
    QDir().mkpath(folder);
    log = dir.filePath("kvcrypto.log");
    // The log must exist beforehand: the check writes no line when the file is absent, as
    // NoLogFileNoLine shows.
    toolstest::writeFile(log, "");
    cardmenu::setLogFilePath(log);
    kvSetHttpsTimeout(0);
    kvSetHttpsTrustAnchors(nullptr);
  }
  void TearDown() override {
    cardmenu::setLogFilePath(QString());
    kvSetHttpsTimeout(0);
    kvSetHttpsTrustAnchors(nullptr);
  }
  QString url(const QString& name, const char* scheme = "http") const {
    return QStringLiteral("%1://127.0.0.1:%2/%3").arg(scheme).arg(server->port()).arg(name);
  }
  void set(const QString& key, const QVariant& value) { tools::ToolSettings(settings).setValue(key, value); }
  void run() {
    CheckVersion check(nullptr, settings, folder);
    check.run();
  }
  QString logText() const {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
  }

  QTemporaryDir dir;
  std::unique_ptr<ReleaseServer> server;
  QString settings, folder, log;
};

// Each body leads to one of two outcomes: a warning box with nothing logged, or one log line and
// no box.
TEST_F(UpdateCheck, ReleaseFiles) {
  struct Case {
    const char* name;
    QByteArray body;
    bool warning;
    const char* logged;  // the log line's text, nullptr: none
  };
  // The check is for a different version, not a higher one: 1.0.0 warns just as 1.0.2 does. A
  // trailing blank, a CR or further lines after 1.0.1 change nothing. The "nul" body passes its
  // length, 7 for the NUL and six characters, since a QByteArray made from the bare literal would
  // end at the NUL; the literal is split because "\01" would be read as a single octal escape.
  const std::vector<Case> cases = {
      {"same", "1.0.1\n", false, "CheckVersion: non necessario aggiornamento"},
      {"same-no-newline", "1.0.1", false, "CheckVersion: non necessario aggiornamento"},
      {"same-crlf-more", "1.0.1 \r\nnote di rilascio\n", false, "CheckVersion: non necessario aggiornamento"},
      {"newer", "1.0.2\n", true, nullptr},
      {"older", "1.0.0\n", true, nullptr},
      {"markup", "1.0.2<a href='http://evil.invalid/'>clic</a>\n", true, nullptr},
      {"zero", "0.9\n", false, "CheckVersion: errore versione"},
      {"letter", "v1.0.1\n", false, "CheckVersion: errore versione"},
      {"empty", "", false, "CheckVersion: errore lettura file"},
      {"nul", QByteArray("\0" "1.0.1\n", 7), false, "CheckVersion: errore lettura file"},
      {"huge", "1.0.1" + QByteArray(10 * 1024 * 1024, 'x') + "\n", true, nullptr},
  };
  for (const Case& c : cases) {
    server->put(c.name, c.body);
    set("Settings/fileurl", url(c.name));
    // Emptied for each case, so that the line count below covers this run alone.
    toolstest::writeFile(log, "");
    toolstest::BoxRecorder boxes;
    run();
    if (c.warning) {
      ASSERT_EQ(boxes.seen.size(), 1u) << c.name;
      EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning) << c.name;
      EXPECT_EQ(str(boxes.seen[0].title), "") << c.name;
      // The text is the same for each warning, so the link in the "markup" body must not show up
      // in the box.
      EXPECT_EQ(str(boxes.seen[0].text), str(cardmenu::updateWarningText())) << c.name;
      EXPECT_EQ(str(logText()), "") << c.name;
    } else {
      EXPECT_TRUE(boxes.seen.empty()) << c.name;
      EXPECT_TRUE(logText().endsWith(QString(" - ") + c.logged + "\n")) << c.name << ": " << str(logText());
      EXPECT_EQ(logText().count('\n'), 1) << c.name;
    }
  }
  const QString text = cardmenu::updateWarningText();
  EXPECT_TRUE(text.startsWith("Aggiornamenti disponibili. <br>Scaricare e installare gli aggiornamenti dal sito "
                              "Velmora  <a style='color: blue;' href='"));
  EXPECT_TRUE(text.endsWith(" </a>"));
}

TEST_F(UpdateCheck, DownloadFailuresOnlyLog) {
  // One recorder spans both runs: neither a missing file nor a stalled server may open a box.
  toolstest::BoxRecorder boxes;
  set("Settings/fileurl", url("missing"));
  run();
  EXPECT_TRUE(logText().endsWith(" - CheckVersion: errore kvGet\n")) << str(logText());
  // A server that never answers: the download gives up, the start goes on.
  kvSetHttpsTimeout(1500);
  // Without this the line of the first run would satisfy the check below, as both runs log the
  // same text.
  toolstest::writeFile(log, "");
  set("Settings/fileurl", url("stall"));
  QElapsedTimer t;
  t.start();
  run();
  EXPECT_LT(t.elapsed(), 15000);
  EXPECT_TRUE(logText().endsWith(" - CheckVersion: errore kvGet\n")) << str(logText());
  EXPECT_TRUE(boxes.seen.empty());
}

// Nothing sets fileurl here, so the run must store the default address and then go on to the
// download, which is expected to fail with the usual log line.
TEST_F(UpdateCheck, AbsentAddressGetsTheDefaultWritten) {
  kvSetHttpsTimeout(3000);
  toolstest::BoxRecorder boxes;
  run();
  QSettings ini(settings, QSettings::IniFormat);
  EXPECT_EQ(str(ini.value("Settings/fileurl").toString()), str(cardmenu::defaultReleaseUrl()));
  EXPECT_TRUE(cardmenu::defaultReleaseUrl().endsWith("/orvolinux/orvolinuxRelease"));
  EXPECT_TRUE(logText().endsWith(" - CheckVersion: errore kvGet\n")) << str(logText());
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(UpdateCheck, UndecipherablePasswordStopsBeforeTheDownload) {
  // A newer version is on offer, so a run that got past the password would leave both a request
  // and a box.
  server->put("same", "1.0.2\n");
  set("Settings/fileurl", url("same"));
  set("Settings/pwdProxy", "zz-not-hex");
  toolstest::BoxRecorder boxes;
  run();
  EXPECT_TRUE(logText().endsWith(" - CheckVersion: errore kvDecryptPwd\n")) << str(logText());
  EXPECT_TRUE(server->requests().isEmpty());
  EXPECT_TRUE(boxes.seen.empty());
}

// The server's request list proves that the check got as far as the download, even though it left
// no log.
TEST_F(UpdateCheck, NoLogFileNoLine) {
  QFile::remove(log);
  server->put("same", "1.0.1\n");
  set("Settings/fileurl", url("same"));
  run();
  EXPECT_FALSE(QFile::exists(log));
  EXPECT_EQ(server->requests(), QStringList{"/same"});
}

TEST_F(UpdateCheck, OverHttpsWithTheTestCa) {
  // A server certificate for 127.0.0.1 from the test CA.
  const QString key = dir.filePath("server.key"), csr = dir.filePath("server.csr"), crt = dir.filePath("server.pem");
  const QString ext = dir.filePath("server.ext");
  // The URL names the host by its IP, so the certificate must carry that IP as a subjectAltName
  // entry.
  toolstest::writeFile(ext, "basicConstraints=CA:false\nkeyUsage=digitalSignature,keyEncipherment\n"
                            "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
  const std::string q = "'";
  // Hides the command's output and prints "ok" only when it succeeds, so comparing with "ok\n"
  // tests the exit status.
  auto sh = [&](const QString& cmd) { return orvotest::run(cmd.toStdString() + " >/dev/null 2>&1 && echo ok"); };
  ASSERT_EQ(sh("openssl genrsa -out '" + key + "' 2048").output, "ok\n");
  ASSERT_EQ(sh("openssl req -new -key '" + key + "' -subj '/O=Orvo Test/CN=127.0.0.1' -out '" + csr + "'").output, "ok\n");
  ASSERT_EQ(sh("openssl x509 -req -in '" + csr + "' -CA '" + QString::fromStdString(orvotest::pki("ca.pem")) +
               "' -CAkey '" + QString::fromStdString(orvotest::pki("ca.key")) + "' -CAcreateserial -CAserial '" +
               dir.filePath("ca.srl") + "' -days 2 -sha256 -extfile '" + ext + "' -out '" + crt + "'")
                .output,
            "ok\n");
  ReleaseServer tls(dir.filePath("tls"), {"--tls", crt, key});
  ASSERT_GT(tls.port(), 0);
  tls.put("rel", "1.0.2\n");
  set("Settings/fileurl", QStringLiteral("https://127.0.0.1:%1/rel").arg(tls.port()));
  {
    // The system's CAs do not know the test CA: refused.
    toolstest::BoxRecorder boxes;
    run();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(logText().endsWith(" - CheckVersion: errore kvGet\n")) << str(logText());
  }
  // Must come after the refused run, which needs the system's CAs; TearDown takes these anchors
  // away again.
  kvSetHttpsTrustAnchors(orvotest::pki("chain.pem").c_str());
  toolstest::BoxRecorder boxes;
  run();
  ASSERT_EQ(boxes.seen.size(), 1u) << str(logText());
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
}

TEST_F(UpdateCheck, ThroughTinyproxyWithTheStoredPassword) {
  const int port = orvotest::freePort();
  const QString conf = dir.filePath("tinyproxy.conf");
  toolstest::writeFile(conf, QStringLiteral("Port %1\nListen 127.0.0.1\nAllow 127.0.0.1\nBasicAuth alice s3cret\n"
                                            "Timeout 30\nMaxClients 10\nLogLevel Info\n")
                                 .arg(port)
                                 .toLatin1());
  // -d keeps tinyproxy in the foreground, so the Process object holds the proxy itself and not a
  // parent that has already exited.
  orvotest::Process proxy({"tinyproxy", "-d", "-c", conf.toStdString()}, dir.filePath("tinyproxy.log").toStdString());
  orvotest::waitForPort(port, "tinyproxy");
  // The version is the current one, so success shows as a log line and opens no box, for which
  // this test has no recorder.
  server->put("rel", "1.0.1\n");
  set("Settings/fileurl", url("rel"));
  set("Settings/nameProxy", "127.0.0.1");
  set("Settings/portProxy", QString::number(port));
  set("Settings/userProxy", "alice");
  struct Case {
    const char* password;
    const char* logged;
  };
  for (const Case& c : {Case{"s3cret", "CheckVersion: non necessario aggiornamento"},
                        Case{"wrong", "CheckVersion: errore kvGet"}}) {
    QString stored;
    // Stored encrypted, since the check decrypts pwdProxy before the download. The wrong password
    // decrypts as well as the right one, so it is the proxy that turns it away.
    ASSERT_EQ(kvCryptPwd(QString::fromLatin1(c.password), stored), 0);
    set("Settings/pwdProxy", stored);
    toolstest::writeFile(log, "");
    run();
    EXPECT_TRUE(logText().endsWith(QString(" - ") + c.logged + "\n")) << c.password << ": " << str(logText());
  }
  // Only the right password reached the server, through the proxy.
  EXPECT_EQ(server->requests().size(), 1);
}

}  // namespace
