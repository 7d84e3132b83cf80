/*
 * A thin layer in Qt types over the suite's file reader and writer: each function refuses an empty
 * name, encodes the path for the file system and reports the outcome as a bool.
 */
#include "SafeCopy.h"

#include <QFile>

#include <unistd.h>

#include "AtomicFile.h"
#include "FileRead.h"

namespace orvo {

namespace {
std::string nameOf(const QString& path) { return QFile::encodeName(path).toStdString(); }
}  // namespace

bool openRegularFile(QFile& file) {
  if (file.fileName().isEmpty()) return false;
  const int fd = fileread::openRegular(QFile::encodeName(file.fileName()).constData());
  if (fd < 0) return false;
  // On success AutoCloseHandle passes the descriptor to the QFile, which closes it; until then it
  // belongs to this function.
  if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
  ::close(fd);
  return false;
}

bool copyFileSafely(const QString& source, const QString& target) {
  if (source.isEmpty() || target.isEmpty()) return false;
  return AtomicFile::copyFile(nameOf(source), nameOf(target));
}

bool writeFileSafely(const QString& target, const QByteArray& bytes, int mode) {
  if (target.isEmpty()) return false;
  return AtomicFile::writeWhole(nameOf(target), bytes.constData(), static_cast<size_t>(bytes.size()), mode);
}

bool appendFileSafely(const QString& target, const QByteArray& bytes) {
  if (target.isEmpty()) return false;
  AtomicFile out(nameOf(target));
  // The chain stops at the first failure, so commit() is reached only after write() has reported
  // success.
  return out.openAppend() && out.write(bytes.constData(), static_cast<size_t>(bytes.size())) && out.commit();
}

}  // namespace orvo
