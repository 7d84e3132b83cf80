#include <QApplication>

#include "ItalianTranslations.h"
#include "SelfCheck.h"
#include "ToolSettings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  orvo::installItalianTranslations();
  tools::SelfCheck dialog(tools::settingsPath(), tools::atrTablePath());
  dialog.show();
  return app.exec();
}
