/*
 * Deals with a usage request and an unreachable display before QApplication is created. The
 * translations are installed before the dialog is built, because setupUi looks its texts up once,
 * during construction.
 */
#include <QApplication>

#include "DisplayCheck.h"
#include "EndSignals.h"
#include "ItalianTranslations.h"
#include "SelfCheck.h"
#include "ToolFrame.h"
#include "ToolSettings.h"
#include "Usage.h"

int main(int argc, char** argv) {
  if (orvo::answerUsage(argc, argv,
                        TOOLS_USAGE("selfCheck", "Scrive un rapporto sui lettori, la carta, le librerie e le impostazioni.")))
    return 0;
  if (!orvo::displayReachable(argc, argv, "selfCheck")) return -1;
  QApplication app(argc, argv);
  orvo::installItalianTranslations();
  orvo::installEndSignals();
  tools::SelfCheck dialog(tools::settingsPath(), tools::atrTablePath());
  dialog.show();
  return orvo::execUntilEnd();
}
