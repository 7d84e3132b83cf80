// cardmenu: the suite's launcher.
#include <QApplication>

#include <memory>

#include "Avvertenza.h"
#include "Exception.h"
#include "KvMenu.h"
#include "ToolFrame.h"

int main(int argc, char** argv) {
  tools::ToolApplication app(argc, argv);
  std::unique_ptr<kvMenu> window;
  try {
    const cardmenu::LauncherConfig config = cardmenu::installedConfig();
    window = std::make_unique<kvMenu>(nullptr, Qt::WindowFlags(), config);
    window->show();
    if (!cardmenu::askConsent(config.settingsPath, cardmenu::termsPath(config.documentsDir))) return -1;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window->setReader();
    QApplication::restoreOverrideCursor();
    const int code = app.exec();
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
