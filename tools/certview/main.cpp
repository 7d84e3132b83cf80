#include <memory>

#include "CertView.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  return tools::runTool(argc, argv, true, [] {
    return std::make_unique<tools::CertView>(tools::settingsPath(), tools::atrTablePath());
  });
}
