#include "SafeCopy.h"

#include <QFile>

#include "AtomicFile.h"

namespace orvo {

namespace {
std::string nameOf(const QString& path) { return QFile::encodeName(path).toStdString(); }
}  // namespace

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
  return out.openAppend() && out.write(bytes.constData(), static_cast<size_t>(bytes.size())) && out.commit();
}

}  // namespace orvo
