/*
 * Starts the PIN dialog in its PIN change mode, built by the factory given to runTool.
 */
#include <memory>

#include "PinDialog.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, TOOLS_USAGE("pinSwap", "Cambia il PIN della carta di firma."), false, [] {
    return std::make_unique<tools::PinDialog>(tools::PinKind::PinChange, tools::settingsPath(), tools::atrTablePath());
  });
}
