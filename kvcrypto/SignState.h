// What the signing, time-stamp and container code takes from the library's
// process-wide state: the last-error code and the log file. Kept in one place so
// those sources do not depend on how the state is stored.
#pragma once

#include <QString>

namespace kvsign {

void setErrorCode(unsigned long long code);
unsigned long long errorCode();
// One line of kvcrypto.log under the given function name.
void logLine(const QString& function, const QString& text);

}  // namespace kvsign
