// What the programs write goes through the suite's one output writer
// (AtomicFile): a regular file is replaced whole only once the new bytes are
// complete, a device or FIFO is written in place, and a symbolic link at the
// name is followed only when it is the user's own in a folder no one else can
// write (any other link is replaced, never followed). What they read from a
// name the user gave goes through the suite's one input reader (FileRead): a
// regular file only, opened without waiting.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;

namespace orvo {

// Opens file (its name set) for reading when a regular file lies there; false,
// at once, for anything else (a FIFO, a device, a folder) or when it cannot be
// opened.
bool openRegularFile(QFile& file);

// Copies source to target; false (target unchanged) when the source cannot be
// read or the target cannot be written.
bool copyFileSafely(const QString& source, const QString& target);

// Writes bytes as the whole of target; false (target unchanged) on any failure.
// mode < 0: 0666 under the umask.
bool writeFileSafely(const QString& target, const QByteArray& bytes, int mode = -1);

// Appends bytes to target (a log, a result file), created when missing.
bool appendFileSafely(const QString& target, const QByteArray& bytes);

}  // namespace orvo
