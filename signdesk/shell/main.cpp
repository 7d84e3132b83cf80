/*
 * Answers a usage request before checking the display, so it works without one; the application is
 * built only afterwards.
 */
#include "Application.h"
#include "DisplayCheck.h"
#include "ItalianTranslations.h"
#include "Usage.h"

int main(int argc, char** argv) {
  if (orvo::answerUsage(argc, argv, signdesk::kUsage)) return 0;
  if (!orvo::displayReachable(argc, argv, "signdesk")) return -1;
  signdesk::SigndeskApplication app(argc, argv);
  orvo::installItalianTranslations();
  return signdesk::runSigndesk(app);
}
