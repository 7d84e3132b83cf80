/*
 * Hands runTool a factory, so the dialog is built only once the application object exists.
 */
#include <memory>

#include "CertView.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, TOOLS_USAGE("certView", "Mostra i certificati della carta di firma."), true, [] {
    return std::make_unique<tools::CertView>(tools::settingsPath(), tools::atrTablePath());
  });
}
