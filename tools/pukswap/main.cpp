/*
 * Starts the PIN dialog in its PUK change mode, built by the factory given to runTool.
 */
#include <memory>

#include "PinDialog.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, TOOLS_USAGE("pukSwap", "Cambia il PUK della carta di firma."), true, [] {
    return std::make_unique<tools::PinDialog>(tools::PinKind::PukChange, tools::settingsPath(), tools::atrTablePath());
  });
}
