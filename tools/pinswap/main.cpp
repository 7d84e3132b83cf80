#include <memory>

#include "PinDialog.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, false, [] {
    return std::make_unique<tools::PinDialog>(tools::PinKind::PinChange, tools::settingsPath(), tools::atrTablePath());
  });
}
