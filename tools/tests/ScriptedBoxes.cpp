// Linked into the test copies of the programs (their own main, unchanged): every
// box is appended to the file named by TOOLS_BOX_LOG as one line
// "title<TAB>text" (line breaks as "\n") and answered with its own button, so a
// program runs to its end on the offscreen platform. Never part of an installed
// program.
// With TOOLS_ENTRIES="a|b|c" the first dialog with text fields that shows gets
// them typed in, in order, and its accept button pressed; a dialog still open
// afterwards is closed, so the program ends.
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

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

bool fillFirstDialog(const QStringList& entries) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(w);
    if (!dialog || !dialog->isVisible()) continue;
    const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
    auto* box = dialog->findChild<QDialogButtonBox*>();
    if (fields.isEmpty() || !box) continue;
    for (int i = 0; i < fields.size() && i < entries.size(); ++i) {
      fields[i]->setFocus();
      fields[i]->clear();
      fields[i]->insert(entries[i]);
    }
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) {
        b->click();
        break;
      }
    if (dialog->isVisible()) dialog->reject();
    return true;
  }
  return false;
}

void startEntryDriver() {
  if (!qEnvironmentVariableIsSet("TOOLS_ENTRIES")) return;
  const QStringList entries = qEnvironmentVariable("TOOLS_ENTRIES").split(QLatin1Char('|'));
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [timer, entries] {
    if (fillFirstDialog(entries)) timer->stop();
  });
  timer->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startEntryDriver)
