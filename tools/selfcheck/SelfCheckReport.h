// selfCheck's report without its window: banner, the device's library, slot and
// token information and the certificate summary, or the line of the step that
// failed. The library is closed again on every path.
#pragma once

#include <QByteArray>

#include "ToolSettings.h"

namespace tools {

QByteArray checkTQ(const ToolSettings& settings, const QString& atrTable);

}  // namespace tools
