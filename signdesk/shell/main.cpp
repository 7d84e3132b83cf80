#include "Application.h"
#include "ItalianTranslations.h"

int main(int argc, char** argv) {
  signdesk::SigndeskApplication app(argc, argv);
  orvo::installItalianTranslations();
  return signdesk::runSigndesk(app);
}
