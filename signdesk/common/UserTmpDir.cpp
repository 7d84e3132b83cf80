#include "UserTmpDir.h"

#include "Exception.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {
namespace {

// Makes (or accepts) one private folder level; false when the path is a link,
// not a folder, or someone else's.
bool privateFolder(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(name.constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 07777) != 0700 && chmod(name.constData(), 0700) != 0) return false;
  return true;
}

}  // namespace

QString userBaseDir() {
  const QString base = QDir::tempPath() + QStringLiteral("/orvo-") + QString::number(geteuid());
  if (!privateFolder(base)) throw Exception(Exception::TempFileAccess);
  return base;
}

QString makeUserTmpDir() { return makeUserFolder(QStringLiteral("tqtmpdir")); }

QString makeUserFolder(const QString& name) {
  const QString dir = userBaseDir() + QLatin1Char('/') + name;
  if (!privateFolder(dir)) throw Exception(Exception::TempFileAccess);
  return dir;
}

}  // namespace orvo
