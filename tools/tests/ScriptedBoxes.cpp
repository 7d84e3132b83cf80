// Linked into the test copies of the programs (their own main, unchanged): every
// box is appended to the file named by TOOLS_BOX_LOG as one line
// "title<TAB>text" (line breaks as "\n") and answered with its own button, so a
// program runs to its end on the offscreen platform. Never part of an installed
// program.
#include <QFile>

#include "ToolFrame.h"

namespace {

class LogBoxes : public tools::Boxes {
 public:
  QMessageBox::StandardButton show(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                   QMessageBox::StandardButton button) override {
    QString t = text;
    t.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    QFile f(qEnvironmentVariable("TOOLS_BOX_LOG"));
    if (f.open(QIODevice::Append)) f.write(title.toUtf8() + '\t' + t.toUtf8() + '\n');
    return button;
  }
};

struct Install {
  Install() { tools::setBoxes(&boxes); }
  ~Install() { tools::setBoxes(nullptr); }
  LogBoxes boxes;
} install;

}  // namespace
