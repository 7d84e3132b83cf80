// Helpers of the utility-program tests: a scratch folder, a settings file, and a
// box recorder in place of the message boxes.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "ToolFrame.h"

namespace toolstest {

struct Box {
  QMessageBox::Icon icon;
  QString title;
  QString text;
  QMessageBox::StandardButton button;
};

// Records every box and answers it with its own button.
class BoxRecorder : public tools::Boxes {
 public:
  BoxRecorder() { tools::setBoxes(this); }
  ~BoxRecorder() override { tools::setBoxes(nullptr); }
  QMessageBox::StandardButton show(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                   QMessageBox::StandardButton button) override {
    seen.push_back({icon, title, text, button});
    return button;
  }
  std::vector<Box> seen;
};

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

inline std::string str(const QString& s) { return s.toStdString(); }

}  // namespace toolstest
