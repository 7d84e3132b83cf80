// Running the test copies of the programs (their own main, boxes logged by
// ScriptedBoxes.cpp) as processes on the offscreen platform, against the build
// tree's installed files.
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <utility>
#include <vector>

namespace toolstest {

// An installed file (settings file, ATR table) for one test: an existing one is
// kept aside and put back afterwards (the tests that use it hold one lock).
class InstalledFile {
 public:
  explicit InstalledFile(const QString& path) : path_(path) {
    if (QFile::exists(path_)) QFile::rename(path_, path_ + ".aside");
  }
  ~InstalledFile() {
    QFile::remove(path_);
    if (QFile::exists(path_ + ".aside")) QFile::rename(path_ + ".aside", path_);
  }
  const QString& path() const { return path_; }

 private:
  QString path_;
};

struct ProgramRun {
  int status = -1;
  bool finished = false;
  QString boxes;
  QString errors;  // what it wrote on standard error
};

// Runs a test copy of a program until it ends or `wait` ms have passed (then it
// is ended and `finished` is false). env: variables added for the program.
inline ProgramRun runProgram(const QString& program, const QString& boxLog, int wait = 20000,
                             const std::vector<std::pair<QString, QString>>& env = {}) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("QT_QPA_PLATFORM", "offscreen");
  e.insert("TOOLS_BOX_LOG", boxLog);
  e.insert("TMPDIR", QFileInfo(boxLog).absolutePath());  // the programs' folders go with the test's
  for (const auto& [name, value] : env) e.insert(name, value);
  p.setProcessEnvironment(e);
  p.start(QStringLiteral(TOOLS_TEST_SCRIPTED_DIR "/") + program, {});
  ProgramRun r;
  r.finished = p.waitForFinished(wait);
  if (!r.finished) {
    p.terminate();
    if (!p.waitForFinished(3000)) p.kill();
    p.waitForFinished(3000);
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.errors = QString::fromLocal8Bit(p.readAllStandardError());
  QFile f(boxLog);
  if (f.open(QIODevice::ReadOnly)) r.boxes = QString::fromUtf8(f.readAll());
  return r;
}

}  // namespace toolstest
