// Every program of the suite as installed by the build (bin/), run as a process
// with a home and a temporary folder of its own: "--help" and "-h" answer with
// the usage on standard output and exit 0 without a display; SIGTERM, SIGINT and
// SIGHUP end a running program as its close does: exit status 128 + the signal,
// the per-run folder gone, every other file as it was (the settings a window
// writes at its close written).
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include "ProgramRun.h"
#include "TestSupport.h"
#include "ToolsTestSupport.h"

using toolstest::str;

namespace {

QString program(const char* name) { return QStringLiteral(TOOLS_TEST_BIN_DIR "/") + name; }

QProcessEnvironment ownHome(const QString& root) {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("HOME", root + "/home");
  e.insert("XDG_CONFIG_HOME", root + "/home/.config");
  e.insert("XDG_DATA_HOME", root + "/home/.local/share");
  e.insert("XDG_STATE_HOME", root + "/home/.local/state");
  e.insert("XDG_CACHE_HOME", root + "/home/.cache");
  e.insert("TMPDIR", root + "/tmp");
  e.insert("XDG_RUNTIME_DIR", root + "/run");
  QDir().mkpath(root + "/home");
  QDir().mkpath(root + "/tmp");
  QDir().mkpath(root + "/run");
  QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return e;
}

// The settings file the programs of the build tree read and write.
const QString kIni = QStringLiteral(TOOLS_TEST_SHARE_DIR "/signdesk.ini");

// Every file under root with the hash of its bytes, Qt's runtime folder aside,
// and the settings file.
std::map<QString, QByteArray> filesUnder(const QString& root) {
  std::map<QString, QByteArray> out;
  QFile ini(kIni);
  out[kIni] = ini.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(ini.readAll(), QCryptographicHash::Sha256) : "-";
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.startsWith(root + "/run/")) continue;
    QFile f(path);
    out[path.mid(root.size() + 1)] =
        f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : "?";
  }
  return out;
}

// The process catches the signal: its handlers are installed, so it is past the
// start of its application object.
bool catches(qint64 pid, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("SigCgt:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

const char* const kPrograms[] = {"signdesk", "cardmenu", "sealBox",   "openBox",    "certView",
                                 "pinSwap",  "pukSwap",  "pinFree",   "selfCheck", "orvo-calist"};

TEST(ProgramEnd, HelpAnswersWithoutADisplay) {
  for (const char* name : kPrograms) {
    for (const char* option : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(name) + " " + option);
      QTemporaryDir root;
      QProcess p;
      QProcessEnvironment e = ownHome(root.path());
      // A window would need this display, which is not there.
      e.remove("DISPLAY");
      e.remove("WAYLAND_DISPLAY");
      e.insert("QT_QPA_PLATFORM", "xcb");
      p.setProcessEnvironment(e);
      p.start(program(name), {option});
      ASSERT_TRUE(p.waitForFinished(30000));
      EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(p.exitCode(), 0);
      const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
      EXPECT_TRUE(out.startsWith(QStringLiteral("uso: %1").arg(name))) << str(out);
      EXPECT_TRUE(out.contains("--help")) << str(out);
      EXPECT_EQ(str(QString::fromLocal8Bit(p.readAllStandardError())), "");
      EXPECT_TRUE(QDir(root.path() + "/tmp").isEmpty()) << "the program set itself up";
    }
  }
}

// Without a display to connect to, each window program refuses on standard
// error and ends with -1; Qt would end it with an abort.
TEST(ProgramEnd, UnreachableDisplayIsRefused) {
  for (const char* name : kPrograms) {
    if (std::string(name) == "orvo-calist") continue;  // no window
    SCOPED_TRACE(name);
    QTemporaryDir root;
    QProcess p;
    QProcessEnvironment e = ownHome(root.path());
    e.remove("WAYLAND_DISPLAY");
    e.insert("QT_QPA_PLATFORM", "xcb");
    e.insert("DISPLAY", ":9876");  // no server there
    p.setProcessEnvironment(e);
    p.start(program(name), {});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << str(err);
    EXPECT_EQ(p.exitCode(), 255) << str(err);
    EXPECT_TRUE(err.contains(QStringLiteral("%1: impossibile connettersi al display :9876").arg(name))) << str(err);
    EXPECT_TRUE(QDir(root.path() + "/tmp").isEmpty()) << "the program set itself up";
  }
}

struct EndCase {
  const char* program;
  QStringList args;
  const char* folder;  // the per-run folder's kind; nullptr: none
  int signal;
  const char* settingsKey;  // written by the window's close; nullptr: none checked; "ask": the
                            // launcher's first-run question is open
};

TEST(ProgramEnd, SignalsEndAsACloseDoes) {
  QTemporaryDir docs;
  const QString p7m = docs.filePath("contratto.txt.p7m");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(orvotest::pki("..")) + "/signer-fixtures/cades.p7m", p7m));
  const EndCase cases[] = {
      {"signdesk", {p7m}, "tqtmpdir", SIGTERM, nullptr},
      {"signdesk", {p7m}, "tqtmpdir", SIGINT, nullptr},
      {"signdesk", {p7m}, "tqtmpdir", SIGHUP, nullptr},
      {"cardmenu", {}, "signdeskTmpdir", SIGTERM, nullptr},
      {"cardmenu", {}, "signdeskTmpdir", SIGHUP, nullptr},
      // The first-run question open: ended as when it is declined.
      {"cardmenu", {}, "signdeskTmpdir", SIGINT, "ask"},
      // On a SoftHSM2 token: the start-up check passes and the PIN pad is up
      // over the window, which writes its place and size at its close.
      {"sealBox", {p7m}, "tqtmpdir", SIGTERM, "Windows/sealbox_pos"},
      {"openBox", {}, "tqtmpdir", SIGHUP, "Windows/openbox_pos"},
      {"certView", {}, nullptr, SIGTERM, "Windows/certview_pos"},
      {"pinSwap", {}, nullptr, SIGTERM, nullptr},
      {"pukSwap", {}, nullptr, SIGINT, nullptr},
      {"pinFree", {}, nullptr, SIGTERM, nullptr},
      {"selfCheck", {}, nullptr, SIGTERM, nullptr},
  };
  // A token for the backup programs' start-up check.
  QTemporaryDir hsm;
  QProcess made;
  made.start("bash", {TOOLS_TEST_SOFTHSM_SCRIPT, hsm.filePath("t"), "box", "87654321", "12345678", "signer:a1b2"});
  ASSERT_TRUE(made.waitForFinished(60000));
  ASSERT_EQ(made.exitCode(), 0) << made.readAllStandardError().toStdString();
  const QString slot = QString::fromLatin1(made.readAllStandardOutput()).trimmed();
  for (const EndCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " signal " + std::to_string(c.signal));
    QTemporaryDir root;
    const QProcessEnvironment env = ownHome(root.path());
    toolstest::InstalledFile installed(kIni);
    const QString settings = kIni;
    {
      QSettings ini(settings, QSettings::IniFormat);
      ini.setValue("settings/p11lib", "/usr/lib/softhsm/libsofthsm2.so");
      ini.setValue("settings/p11slot", slot);
      ini.setValue("Settings/fexe", c.settingsKey && QString(c.settingsKey) == "ask" ? "0" : "1");
      ini.setValue("Settings/fileurl", "http://127.0.0.1:9/release.txt");  // the update check fails at once
      ini.setValue("notifyExpiryCert", "0");
    }
    QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess p;
    QProcessEnvironment e = env;
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("SOFTHSM2_CONF", hsm.filePath("t/softhsm2.conf"));
    p.setProcessEnvironment(e);
    p.start(program(c.program), c.args);
    ASSERT_TRUE(p.waitForStarted(10000));
    const QString base = root.path() + "/tmp/orvo-" + QString::number(geteuid());
    const QString folderStart = c.folder ? QStringLiteral("%1-%2-").arg(c.folder).arg(p.processId()) : QString();
    auto folders = [&] {
      return c.folder ? QDir(base).entryList({folderStart + "*"}, QDir::Dirs | QDir::NoDotAndDotDot) : QStringList();
    };
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && p.state() == QProcess::Running &&
           !(catches(p.processId(), c.signal) && (!c.folder || !folders().isEmpty())))
      QThread::msleep(50);
    ASSERT_EQ(p.state(), QProcess::Running) << str(QString::fromLocal8Bit(p.readAllStandardError()));
    ASSERT_TRUE(catches(p.processId(), c.signal));
    ASSERT_TRUE(!c.folder || !folders().isEmpty()) << "no per-run folder " << str(folderStart);
    QThread::msleep(1500);  // the program at rest: its window up, its first work done
    const std::map<QString, QByteArray> before = filesUnder(root.path());
    ::kill(static_cast<pid_t>(p.processId()), c.signal);
    ASSERT_TRUE(p.waitForFinished(30000)) << "still running after the signal";
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << str(err);
    EXPECT_EQ(p.exitCode(), 128 + c.signal) << str(err);
    EXPECT_FALSE(err.contains("ERROR: AddressSanitizer") || err.contains("runtime error")) << str(err);
    EXPECT_TRUE(folders().isEmpty()) << "per-run folder left: " << str(folders().join(" "));
    // Everything else as before the signal, but the settings its close writes.
    std::map<QString, QByteArray> after = filesUnder(root.path());
    const QString settingsName = kIni;
    for (auto& [name, hash] : before) {
      if (!folderStart.isEmpty() && name.contains("/" + folderStart)) continue;
      if (c.settingsKey && name == settingsName && QString(c.settingsKey) != "ask") continue;
      EXPECT_TRUE(after.count(name) && after[name] == hash) << "changed or removed: " << str(name);
    }
    for (const auto& [name, hash] : after)
      EXPECT_TRUE(before.count(name)) << "new file: " << str(name);
    if (c.settingsKey && QString(c.settingsKey) != "ask") {
      EXPECT_TRUE(QSettings(settings, QSettings::IniFormat).contains(c.settingsKey)) << c.settingsKey;
    }
  }
}

}  // namespace
