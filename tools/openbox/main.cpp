/*
 * Starts the decryption window through runTool. The window is built in a factory because
 * QApplication::arguments() needs the application object first; mid(1) drops the program name.
 */
#include <memory>

#include "OpenBox.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

namespace {
const char* const kUsage =
    "uso: openBox [FILE...]\n"
    "\n"
    "Decifra i FILE cifrati con sealBox (o quelli scelti nella finestra) con la carta.\n"
    "Un file il cui nome comincia con '-' si indica con il percorso, come ./-h.\n"
    "\n"
    "  -h, --help   mostra questo aiuto\n";
}  // namespace

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, kUsage, false, [] {
    return std::make_unique<tools::OpenBox>(tools::settingsPath(), tools::boxFiles(QApplication::arguments().mid(1)));
  });
}
