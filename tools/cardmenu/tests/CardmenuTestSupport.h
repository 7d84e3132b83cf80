// Helpers of the launcher's tests: a recording starter, a private temporary
// folder for the launcher, and driving a modal dialog from inside its exec().
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <vector>

#include "Launcher.h"
#include "ToolsTestSupport.h"

namespace cardmenutest {

struct Started {
  QString program;
  QStringList arguments;
};

class StartRecorder : public cardmenu::Starter {
 public:
  StartRecorder() { cardmenu::setStarter(this); }
  ~StartRecorder() override { cardmenu::setStarter(nullptr); }
  void startProgram(const QString& program, const QStringList& arguments) override {
    started.push_back({program, arguments});
  }
  void openUrl(const QUrl& url) override { urls.push_back(url); }
  void endProcess(int status) override { ends.push_back(status); }
  std::vector<Started> started;
  std::vector<QUrl> urls;
  std::vector<int> ends;
};

// Points the system temporary folder (TMPDIR) at a scratch folder for the
// object's life, so each test's launcher folder is its own.
class ScratchTmp {
 public:
  ScratchTmp() : old_(qgetenv("TMPDIR")), had_(qEnvironmentVariableIsSet("TMPDIR")) {
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
  }
  ~ScratchTmp() {
    if (had_) qputenv("TMPDIR", old_);
    else qunsetenv("TMPDIR");
  }
  QTemporaryDir dir;

 private:
  QByteArray old_;
  bool had_;
};

// Runs f on the first modal dialog that opens while the object lives (looking
// every 20 ms), from inside that dialog's event loop.
class WhenModal {
 public:
  explicit WhenModal(std::function<void(QWidget*)> f) : f_(std::move(f)) {
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
      QWidget* w = QApplication::activeModalWidget();
      if (!w) return;
      timer_.stop();
      f_(w);
    });
    timer_.start(20);
  }
  bool fired() const { return !timer_.isActive(); }

 private:
  std::function<void(QWidget*)> f_;
  QTimer timer_;
};

}  // namespace cardmenutest
