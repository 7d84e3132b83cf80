// Copying a content to the place the user chose: through QSaveFile, so a target
// that already exists survives a failed copy untouched.
#pragma once

#include <QString>

namespace orvo {

// Copies source to target; false (target unchanged) when the source cannot be
// read or the target cannot be written.
bool copyFileSafely(const QString& source, const QString& target);

}  // namespace orvo
