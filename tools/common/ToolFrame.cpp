/*
 * Carries a utility program from its command line to its exit code. runTool answers the help
 * option, checks the display, then builds the application and the dialog and runs the event loop.
 * Exceptions have two nets: runTool catches those thrown while the dialog is made,
 * ToolApplication::notify those thrown in event handlers, and both go through showFatal towards
 * -1. Boxes are shown by the object that current points to, which setBoxes can swap.
 */
#include "ToolFrame.h"

#include <QDialog>
#include <QFile>
#include <QStyleFactory>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <exception>

#include "DisplayCheck.h"
#include "EndSignals.h"
#include "Exception.h"
#include "ItalianTranslations.h"
#include "Usage.h"
#include "ToolResources.h"
#include "kvcrypto.h"

#include <X500Time.h>

namespace tools {

namespace {
Boxes realBoxes;
Boxes* current = &realBoxes;
const char* const kGeneric = "Errore generico nell'esecuzione dell'applicazione";

// The wait cursor may still be set when a slot throws, so it is dropped first; without one the
// call does nothing. The exit is requested only after the box has been answered.
void endWithBox(const QString& text) {
  QApplication::restoreOverrideCursor();
  for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  showFatal(text);
  QApplication::exit(-1);
}
}  // namespace

ToolApplication::ToolApplication(int& argc, char** argv) : QApplication(argc, argv) {
  initResources();
  orvo::installItalianTranslations();
}

bool ToolApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const Exception& e) {
    endWithBox(e.getMessage());
  } catch (...) {
    endWithBox(QString::fromLatin1(kGeneric));
  }
  // The failed event counts as handled, so Qt does not offer it to a parent.
  return true;
}

int runTool(int argc, char** argv, const char* usage, bool windowsStyle,
            const std::function<std::unique_ptr<QDialog>()>& make) {
  // Comes before the display check, so help also works without a screen.
  if (orvo::answerUsage(argc, argv, usage)) return 0;
  // Cuts the path from the program name: "/usr/bin/certView" gives "certView". Without a slash
  // argv[0] is used whole, and without arguments an empty name.
  const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
  if (!orvo::displayReachable(argc, argv, slash ? slash + 1 : argc > 0 ? argv[0] : "")) return -1;
  // One time zone for the whole run: the verification library's own rule (TZ
  // set to CET when it is unset) applied before any local time is read, rather
  // than first when a program starts the library halfway through its run.
  X500Time::init();
  ToolApplication app(argc, argv);
  orvo::installEndSignals();
  if (windowsStyle) {
    // create() returns null for a style this Qt lacks; the default style then stays.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) QApplication::setStyle(style);
  }
  // make() runs outside the event loop, where notify cannot catch, hence these handlers.
  try {
    std::unique_ptr<QDialog> dialog = make();
    dialog->show();
    const int code = orvo::execUntilEnd();
    // Destroys the dialog while app still exists, as widgets require.
    dialog.reset();
    return code;
  } catch (const Exception& e) {
    showFatal(e.getMessage());
  } catch (...) {
    showFatal(QString::fromLatin1(kGeneric));
  }
  return -1;
}

void showFatal(const QString& text) {
  // Said on standard error as well, for a run started by another program or
  // without a screen (a private folder planted by another user, for one).
  std::fprintf(stderr, "%s: %s\n", QFile::encodeName(QCoreApplication::applicationName()).constData(),
               text.toLocal8Bit().constData());
  // Flushed before the box, which blocks until it is answered.
  std::fflush(stderr);
  boxes().show(nullptr, QMessageBox::Critical, QStringLiteral("Errore"), text, QMessageBox::Ok);
}

QMessageBox::StandardButton Boxes::show(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButton button) {
  QMessageBox box(icon, title, text, button, parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

Boxes& boxes() { return *current; }
// Null restores the real boxes, so current is never null. The object is not owned and must outlive
// its use.
void setBoxes(Boxes* b) { current = b ? b : &realBoxes; }

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButton button) {
  return boxes().show(parent, QMessageBox::Critical, title, text, button);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButton button) {
  return boxes().show(parent, QMessageBox::Information, title, text, button);
}

void getError(QByteArray& text, long& number) {
  char buffer[255];
  std::memset(buffer, 0, sizeof buffer);
  int length = 255;
  kvLastError(buffer, length);
  // Forces an end, so the text stays within 254 bytes even if the library filled the buffer.
  buffer[254] = 0;
  text = QByteArray(buffer);
  number = static_cast<long>(static_cast<int>(kvLastErrno()));
}

DigitValidator::DigitValidator(qulonglong top, QObject* parent) : QValidator(parent), top_(top) {}

QValidator::State DigitValidator::validate(QString& input, int&) const {
  // Intermediate rather than Invalid, so that a field can be cleared.
  if (input.isEmpty()) return Intermediate;
  for (QChar c : input)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
  // A top of 999999999 allows 9 characters, leading zeros included. Testing the length first keeps
  // the conversion below from overflowing, which would yield 0 and pass the range test.
  const int maxDigits = QString::number(top_).size();
  if (input.size() > maxDigits) return Invalid;
  if (input.toULongLong() > top_) return Invalid;
  return Acceptable;
}

}  // namespace tools
