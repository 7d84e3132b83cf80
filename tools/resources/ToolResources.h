// The utility programs' compiled-in images (":/Resources/..." and certView's
// ":/images/Resources/..."), linked from a static library: registered once by
// the programs' application object.
#pragma once

namespace tools {

void initResources();

}  // namespace tools
