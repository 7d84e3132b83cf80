#include <memory>

#include "PinDialog.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, true, [] {
    return std::make_unique<tools::PinDialog>(tools::PinKind::PukChange, tools::settingsPath(), tools::atrTablePath());
  });
}
