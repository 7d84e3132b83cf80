#include <memory>

#include "OpenBox.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, false, [] {
    return std::make_unique<tools::OpenBox>(tools::settingsPath(), tools::boxFiles(QApplication::arguments().mid(1)));
  });
}
