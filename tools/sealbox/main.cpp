/*
 * Hands runTool the arguments, the usage text and a factory for the sealing window. The factory
 * calls QApplication::arguments(), so it needs the application object to exist, and mid(1) drops
 * the program name.
 */
#include <memory>

#include "SealBox.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

namespace {
const char* const kUsage =
    "uso: sealBox [FILE...]\n"
    "\n"
    "Cifra i FILE (o quelli scelti nella finestra) per il titolare della carta.\n"
    "Un file il cui nome comincia con '-' si indica con il percorso, come ./-h.\n"
    "\n"
    "  -h, --help   mostra questo aiuto\n";
}  // namespace

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, kUsage, false, [] {
    return std::make_unique<tools::SealBox>(tools::settingsPath(), tools::boxFiles(QApplication::arguments().mid(1)));
  });
}
