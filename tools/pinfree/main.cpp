/*
 * Starts the PIN dialog in its unblock mode through runTool, using the shared settings and ATR
 * table.
 */
#include <memory>

#include "PinDialog.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, TOOLS_USAGE("pinFree", "Sblocca il PIN della carta di firma con il PUK."), true, [] {
    return std::make_unique<tools::PinDialog>(tools::PinKind::PinUnblock, tools::settingsPath(), tools::atrTablePath());
  });
}
