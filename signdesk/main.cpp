/*
 * Builds the application object and returns runSigndesk's result as exit code.
 */
#include "Application.h"

int main(int argc, char** argv) {
  signdesk::SigndeskApplication app(argc, argv);
  return signdesk::runSigndesk(app);
}
