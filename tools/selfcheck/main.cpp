#include <QApplication>

#include "SelfCheck.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  tools::SelfCheck dialog(tools::settingsPath(), tools::atrTablePath());
  dialog.show();
  return app.exec();
}
