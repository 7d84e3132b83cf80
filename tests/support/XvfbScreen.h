// A private X server for screenshot tests (Xvfb on a display it picks itself),
// X clients run on it, a window manager on it, and a count of the pixels of a screenshot near a colour.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "TestSupport.h"

namespace orvotest {

// The programs of the list not found on PATH, named for a test's failure
// ("" when all are there). The set-up script installs every one of them.
inline std::string missingTools(std::initializer_list<const char*> tools) {
  std::string missing;
  for (const char* tool : tools)
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      missing += std::string(missing.empty() ? "" : ", ") + tool;
  return missing.empty() ? missing : missing + " missing (scripts/setup.sh installs them)";
}

class XServer {
 public:
  bool start() {
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    // -displayfd: the server picks a free display and writes its number.
    xvfb_.setArguments({"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    xvfb_.start();
    if (!xvfb_.waitForStarted(10000)) return false;
    QElapsedTimer t;
    t.start();
    // A loaded machine (a whole ctest beside builds) can take its time.
    while (!xvfb_.canReadLine() && t.elapsed() < 60000 && xvfb_.state() == QProcess::Running)
      xvfb_.waitForReadyRead(500);
    display_ = QString::fromLatin1(xvfb_.readLine()).trimmed();
    return !display_.isEmpty();
  }
  ~XServer() {
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(5000)) {
      xvfb_.kill();
      xvfb_.waitForFinished(5000);
    }
  }
  QString display() const { return QStringLiteral(":") + display_; }
  // Runs an X client on the server; true when it ends with status 0.
  bool run(const QString& client, const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display());
    env.remove("XAUTHORITY");
    p.setProcessEnvironment(env);
    p.start(client, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

 private:
  QProcess xvfb_;
  QString display_;
};

// The environment of a program of the suite run on the server: its display,
// Qt's X platform, the test's own TMPDIR and the suite's leak suppressions
// (the desktop libraries' own), as the test programs have them compiled in.
inline QProcessEnvironment programEnvironment(const QString& display, const QString& tmp) {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("DISPLAY", display);
  e.remove("XAUTHORITY");
  e.insert("QT_QPA_PLATFORM", "xcb");
  e.insert("TMPDIR", tmp);
  e.insert("LSAN_OPTIONS",
           QString::fromStdString("suppressions=" + sourceDir() + "/.ci/lsan.supp:print_suppressions=0"));
  return e;
}

// A window manager on the server (Debian's openbox), so that windows are placed,
// framed and activated as on a desktop. start() is false when openbox is not
// installed or does not come up.
class WindowManager {
 public:
  bool start(const XServer& x) {
    wm_.setProgram(QStringLiteral("openbox"));
    wm_.setArguments({"--sm-disable"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.remove("XAUTHORITY");
    env.insert("XDG_CONFIG_HOME", QStringLiteral("/nonexistent"));  // openbox's own defaults
    wm_.setProcessEnvironment(env);
    wm_.setProcessChannelMode(QProcess::MergedChannels);
    wm_.start();
    if (!wm_.waitForStarted(10000)) return false;
    // Running once it has claimed the screen: the supporting-window property on
    // the root window is set then (xdotool reads it as the desktop count).
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && wm_.state() == QProcess::Running) {
      if (x.run(QStringLiteral("xdotool"), {"get_num_desktops"})) return true;
      QProcess::execute(QStringLiteral("sleep"), {"0.2"});
    }
    return false;
  }
  // What openbox wrote, for a failure's message.
  std::string output() { return wm_.readAll().toStdString(); }
  ~WindowManager() {
    if (wm_.state() == QProcess::NotRunning) return;
    wm_.terminate();
    if (!wm_.waitForFinished(5000)) {
      wm_.kill();
      wm_.waitForFinished(5000);
    }
  }

 private:
  QProcess wm_;
};

// Pixels within a few steps of a colour, inside a rectangle of the image.
inline int pixelsNear(const QImage& image, const QRect& area, QRgb colour, int tolerance) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
          std::abs(qBlue(p) - qBlue(colour)) <= tolerance)
        ++n;
    }
  return n;
}

}  // namespace orvotest
