#include "ToolResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a global function: called from outside any namespace.
static void registerToolImages() { Q_INIT_RESOURCE(tools); }

namespace tools {

void initResources() {
  static const bool once = (registerToolImages(), true);
  (void)once;
}

}  // namespace tools
