// The program started on a file and closed again, a bounded number of times,
// on Xvfb with and without a window manager: an envelope and a PDF, closed with
// "Esci" (its shortcut) and with the window's close button of the frame. Every
// run must end by itself with 0, say nothing of the sanitizers or of an abort,
// and leave no temporary folder. Without Xvfb, openbox, xdotool or xwininfo
// each test fails and names what is missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <memory>
#include <string>

#include <unistd.h>

#include "TempFolder.h"
#include "TestSupport.h"
#include "XvfbScreen.h"

namespace {

// Runs on each configuration: enough to meet a fault of one run in a few dozen
// across the table, few enough for the suite's time.
constexpr int kRunsEach = 6;

// The outside programs the runs need, named when some are missing ("" when all are there).
std::string missingTools() { return orvotest::missingTools({"Xvfb", "openbox", "xdotool", "xwininfo"}); }

QString client(const QString& display, const QString& program, const QStringList& args) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("DISPLAY", display);
  e.remove("XAUTHORITY");
  p.setProcessEnvironment(e);
  p.start(program, args);
  p.waitForFinished(20000);
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

int field(const QString& info, const char* label) {
  for (const QString& line : info.split('\n'))
    if (line.trimmed().startsWith(QLatin1String(label))) return line.section(':', 1).trimmed().toInt();
  return -1;
}

enum class Close { Esci, CloseButton };

struct Config {
  bool windowManager;
  const char* file;
  Close close;
};

TEST(StartClose, RepeatedRunsEndCleanly) {
  const std::string missing = missingTools();
  if (!missing.empty()) FAIL() << missing;
  sdtest::TempFolder work;
  const QString p7m = work.file("contratto.txt.p7m");
  const QString pdf = work.file("contratto.pdf");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(orvotest::buildDir() + "/signer-fixtures/cades.p7m"), p7m));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(orvotest::buildDir() + "/pdfsig-fixtures/cades.pdf"), pdf));
  const Config configs[] = {
      {true, "p7m", Close::Esci},  {true, "p7m", Close::CloseButton}, {true, "pdf", Close::Esci},
      {true, "pdf", Close::CloseButton}, {false, "p7m", Close::Esci}, {false, "pdf", Close::Esci},
  };
  for (const Config& c : configs) {
    orvotest::XServer x;
    ASSERT_TRUE(x.start());
    orvotest::WindowManager wm;
    if (c.windowManager) {
      ASSERT_TRUE(wm.start(x)) << wm.output();
    }
    for (int run = 0; run < kRunsEach; ++run) {
      SCOPED_TRACE(std::string(c.windowManager ? "openbox, " : "no window manager, ") + c.file +
                   (c.close == Close::Esci ? ", Esci" : ", close button") + ", run " + std::to_string(run + 1));
      const QString tmp = work.file(QStringLiteral("tmp-%1").arg(run));
      QDir().mkpath(tmp);
      QProcess p;
      QProcessEnvironment e = orvotest::programEnvironment(x.display(), tmp);
      e.remove("QT_FATAL_WARNINGS");
      p.setProcessEnvironment(e);
      p.start(SIGNDESK_REAL_PROGRAM, {QString(c.file) == "p7m" ? p7m : pdf});
      ASSERT_TRUE(p.waitForStarted(10000));
      const QString pid = QString::number(p.processId());
      QString window;
      QElapsedTimer t;
      t.start();
      while (window.isEmpty() && t.elapsed() < 30000 && p.state() == QProcess::Running) {
        window = client(x.display(), "xdotool", {"search", "--onlyvisible", "--pid", pid, "--name", "Orvo Lite"})
                     .section('\n', 0, 0)
                     .trimmed();
        if (window.isEmpty()) QThread::msleep(100);
      }
      ASSERT_FALSE(window.isEmpty()) << "no window; " << p.readAllStandardError().toStdString();
      QThread::msleep(static_cast<unsigned long>(100 * (run % 4)));  // closed at a few moments after it shows
      // Until it ends: a close that comes before the window takes input is given again.
      for (int attempt = 0; attempt < 5 && p.state() == QProcess::Running; ++attempt) {
        if (c.close == Close::Esci) {
          client(x.display(), "xdotool",
                 {c.windowManager ? "windowactivate" : "windowfocus", "--sync", window});
          client(x.display(), "xdotool", {"key", "--clearmodifiers", "ctrl+q"});
        } else {
          // openbox's close button: the frame's right end, on the title bar.
          const QString info = client(x.display(), "xwininfo", {"-id", window});
          const int left = field(info, "Absolute upper-left X"), top = field(info, "Absolute upper-left Y");
          const int width = field(info, "Width");
          client(x.display(), "xdotool",
                 {"mousemove", QString::number(left + width - 11), QString::number(top - 11)});
          QThread::msleep(200);
          client(x.display(), "xdotool", {"mousedown", "1"});
          QThread::msleep(100);
          client(x.display(), "xdotool", {"mouseup", "1"});
        }
        p.waitForFinished(3000);
      }
      if (p.state() == QProcess::Running) {
        p.kill();
        p.waitForFinished(5000);
        FAIL() << "the window did not close";
      }
      const std::string err = p.readAllStandardError().toStdString();
      EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err;
      EXPECT_EQ(p.exitCode(), 0) << err;
      for (const char* said : {"AddressSanitizer", "runtime error", "LeakSanitizer", "Aborted", "terminate called"})
        EXPECT_EQ(err.find(said), std::string::npos) << err;
      const QString base = tmp + "/orvo-" + QString::number(geteuid());
      EXPECT_TRUE(QDir(base).entryList({"tqtmpdir-*"}, QDir::Dirs).isEmpty()) << "temporary folder left";
    }
  }
}

// An X server that takes its connections a moment after the program starts
// (still starting, or too busy for a moment): the program waits for it and
// opens its window, where Qt alone would end it with an abort.
TEST(StartClose, DisplayThatAnswersLateIsWaitedFor) {
  const std::string missing = missingTools();
  if (!missing.empty()) FAIL() << missing;
  int number = 200 + static_cast<int>(getpid() % 500);
  while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) ++number;
  const QString display = QStringLiteral(":%1").arg(number);
  sdtest::TempFolder work;
  QProcess p;
  QProcessEnvironment e = orvotest::programEnvironment(display, work.path());
  p.setProcessEnvironment(e);
  p.start(SIGNDESK_REAL_PROGRAM, {});
  ASSERT_TRUE(p.waitForStarted(10000));
  QThread::msleep(500);
  QProcess xvfb;
  xvfb.start("Xvfb", {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
  ASSERT_TRUE(xvfb.waitForStarted(10000));
  QString window;
  QElapsedTimer t;
  t.start();
  while (window.isEmpty() && t.elapsed() < 30000 && p.state() == QProcess::Running) {
    window = client(display, "xdotool", {"search", "--onlyvisible", "--pid", QString::number(p.processId()), "--name",
                                         "Orvo Lite"})
                 .trimmed();
    if (window.isEmpty()) QThread::msleep(100);
  }
  const bool shown = !window.isEmpty();
  if (p.state() == QProcess::Running) {
    p.terminate();  // SIGTERM: ended as a close
    p.waitForFinished(20000);
  }
  xvfb.terminate();
  xvfb.waitForFinished(10000);
  const std::string err = p.readAllStandardError().toStdString();
  EXPECT_TRUE(shown) << err;
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err;
  EXPECT_EQ(p.exitCode(), 128 + 15) << err;
}

}  // namespace
