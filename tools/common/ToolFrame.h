// What the utility programs share: the entry point with its error handling, the
// message-box seam, the library's last error, the device opening rule and the
// digits-only field validator.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QValidator>

#include <functional>
#include <memory>

class QDialog;

namespace tools {

// The application object of a program. An Exception (or anything else) thrown
// from a slot or event handler is caught here, since it must not cross Qt's event
// loop: the windows are closed, the "Errore" box shown and the loop ended with -1.
// Qt's own texts are in Italian from construction on.
class ToolApplication : public QApplication {
 public:
  ToolApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Runs a program: "--help" or "-h" answered with usage (orvo::answerUsage, no
// window), the time zone fixed for the whole run (the verification library's
// rule), optionally the Windows widget style, then inside the handler the
// dialog made by make, shown, and the event loop, which SIGTERM, SIGINT and
// SIGHUP end as a close of the dialog does (orvo::installEndSignals). Returns
// the exit code.
int runTool(int argc, char** argv, const char* usage, bool windowsStyle,
            const std::function<std::unique_ptr<QDialog>()>& make);

// The usage line of a program that takes no argument of its own: "uso: " name,
// what it does (one line) and the help option.
#define TOOLS_USAGE(name, what) "uso: " name "\n\n" what "\n\n  -h, --help   mostra questo aiuto\n"

// The error box of the entry point (title "Errore", no parent, one OK button),
// its text also on standard error.
void showFatal(const QString& text);

// Every box of the programs goes through here; tests put their own answer in.
struct Boxes {
  virtual ~Boxes() = default;
  virtual QMessageBox::StandardButton show(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButton button);
};
Boxes& boxes();
void setBoxes(Boxes* b);  // nullptr: the real boxes

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButton button = QMessageBox::Ok);
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButton button = QMessageBox::Ok);

// The library's last error text (8-bit, at most 254 bytes) and number.
void getError(QByteArray& text, long& number);

// The longest module path the programs pass (the library's buffer holds 64 bytes
// with the terminator).
constexpr int kMaxModulePath = 63;

// The field validator of the PIN programs: the digits 0-9 only (no sign, no group
// separator), at most maxDigits of them, and a value not above top.
class DigitValidator : public QValidator {
 public:
  DigitValidator(qulonglong top, QObject* parent);
  State validate(QString& input, int& pos) const override;

 private:
  qulonglong top_;
};

}  // namespace tools
