// cardmenu: the suite's launcher.
#include <QApplication>

#include <memory>

#include "Avvertenza.h"
#include "DisplayCheck.h"
#include "EndSignals.h"
#include "Exception.h"
#include "KvMenu.h"
#include "ToolFrame.h"
#include "Usage.h"

// Takes the launcher from its usage answer to its exit code. The usage text comes before the
// display check and the application object, so it needs neither. The window is shown before the
// consent question, and the reader is chosen only after consent.
int main(int argc, char** argv) {
  if (orvo::answerUsage(argc, argv,
                        TOOLS_USAGE("cardmenu", "Avvia i programmi di orvoKV e mostra la carta e il lettore in uso.")))
    return 0;
  if (!orvo::displayReachable(argc, argv, "cardmenu")) return -1;
  tools::ToolApplication app(argc, argv);
  orvo::installEndSignals();
  // Declared outside the try so that the handlers can destroy the window before they show the
  // fatal message.
  std::unique_ptr<kvMenu> window;
  try {
    const cardmenu::LauncherConfig config = cardmenu::installedConfig();
    window = std::make_unique<kvMenu>(nullptr, Qt::WindowFlags(), config);
    window->show();
    // A refusal gives -1, unless an end signal has arrived, whose own exit code then wins.
    if (!cardmenu::askConsent(config.settingsPath, cardmenu::termsPath(config.documentsDir)))
      return orvo::endSignal() != 0 ? orvo::endSignalExitCode(orvo::endSignal()) : -1;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window->setReader();
    QApplication::restoreOverrideCursor();
    const int code = orvo::execUntilEnd();
    window.reset();
    return code;
  } catch (const Exception& e) {
    window.reset();
    tools::showFatal(e.getMessage());
  } catch (...) {
    window.reset();
    tools::showFatal(QStringLiteral("Errore generico nell'esecuzione dell'applicazione"));
  }
  return -1;
}
