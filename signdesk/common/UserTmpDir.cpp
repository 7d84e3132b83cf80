#include "UserTmpDir.h"

#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace orvo {
namespace {

// Makes (or accepts) one private folder level. Empty when it is safe to use;
// otherwise why not (a link, not a folder, someone else's, not made private).
QString privateFolderProblem(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  if (mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
    return QStringLiteral("Impossibile creare la cartella %1").arg(path);
  struct stat st {};
  if (lstat(name.constData(), &st) != 0) return QStringLiteral("Impossibile creare la cartella %1").arg(path);
  if (S_ISLNK(st.st_mode))
    return QStringLiteral("%1 è un collegamento e non una cartella dell'utente").arg(path);
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 non è una cartella").arg(path);
  if (st.st_uid != geteuid()) return QStringLiteral("La cartella %1 appartiene a un altro utente").arg(path);
  if ((st.st_mode & 07777) != 0700 && chmod(name.constData(), 0700) != 0)
    return QStringLiteral("Impossibile rendere privata la cartella %1").arg(path);
  return QString();
}

// Exception 17 with the reason when the folder is not safe to use.
void requirePrivateFolder(const QString& path) {
  const QString problem = privateFolderProblem(path);
  if (!problem.isEmpty()) throw Exception(Exception::TempFileAccess, problem);
}

// Field 22 of /proc/PID/stat (the start time in clock ticks after boot); false
// when the process does not exist or the file cannot be read.
bool startTicksOf(long pid, unsigned long long& ticks) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The command name (field 2) is in parentheses and may hold blanks or ')'.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return false;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  // fields[0] is field 3 (the state): field 22 is fields[19].
  if (fields.size() < 20) return false;
  bool ok = false;
  ticks = fields[19].toULongLong(&ok);
  return ok;
}

// This process's start time, read again in a forked child (its own id).
unsigned long long ownStartTicks() {
  static std::mutex lock;
  static pid_t readFor = 0;
  static unsigned long long ticks = 0;
  std::lock_guard<std::mutex> hold(lock);
  if (readFor != getpid()) {
    readFor = getpid();
    if (!startTicksOf(static_cast<long>(readFor), ticks)) ticks = 0;
  }
  return ticks;
}

// The folders this process made, removed at its normal exit (not in a child
// that shares the list after fork).
struct OwnFolders {
  std::mutex lock;
  pid_t owner = 0;
  std::vector<std::string> paths;
};

OwnFolders& ownFolders() {
  static OwnFolders* folders = new OwnFolders;  // outlives every static destructor
  return *folders;
}

void removeOwnFolders() {
  OwnFolders& f = ownFolders();
  std::lock_guard<std::mutex> hold(f.lock);
  if (f.owner != getpid()) return;
  for (const std::string& path : f.paths) QDir(QFile::decodeName(path.c_str())).removeRecursively();
  f.paths.clear();
}

void removeAtExit(const QString& dir) {
  OwnFolders& f = ownFolders();
  std::lock_guard<std::mutex> hold(f.lock);
  if (f.owner != getpid()) {
    // First folder of this process (or of a forked child): a list of its own.
    if (f.owner == 0) std::atexit(removeOwnFolders);
    f.owner = getpid();
    f.paths.clear();
  }
  const std::string path = QFile::encodeName(dir).toStdString();
  for (const std::string& p : f.paths)
    if (p == path) return;
  f.paths.push_back(path);
}

// Removes the folders of that kind whose program is gone. Only real folders owned
// by the user are touched; removeRecursively removes links inside without
// following them.
void removeLeftFolders(const QString& base, const QString& name) {
  const QRegularExpression pattern(QStringLiteral("^%1-(\\d+)-(\\d+)$").arg(QRegularExpression::escape(name)));
  const QStringList entries = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
  for (const QString& entry : entries) {
    const QRegularExpressionMatch m = pattern.match(entry);
    if (!m.hasMatch()) continue;
    bool okPid = false, okTicks = false;
    const long pid = m.captured(1).toLong(&okPid);
    const unsigned long long ticks = m.captured(2).toULongLong(&okTicks);
    if (!okPid || !okTicks || pid <= 0 || instanceAlive(pid, ticks)) continue;
    const QString path = base + QLatin1Char('/') + entry;
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    QDir(path).removeRecursively();
  }
}

}  // namespace

bool instanceAlive(long pid, unsigned long long startTicks) {
  unsigned long long now = 0;
  if (startTicksOf(pid, now)) return now == startTicks;
  // No process information to read: the id alone tells.
  if (QFile::exists(QStringLiteral("/proc/self/stat"))) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

QString userBaseDir() {
  const QString base = QDir::tempPath() + QStringLiteral("/orvo-") + QString::number(geteuid());
  requirePrivateFolder(base);
  return base;
}

QString instanceFolderName(const QString& name) {
  return QStringLiteral("%1-%2-%3").arg(name).arg(static_cast<long>(getpid())).arg(ownStartTicks());
}

QString makeInstanceFolder(const QString& name) {
  const QString base = userBaseDir();
  removeLeftFolders(base, name);
  const QString dir = base + QLatin1Char('/') + instanceFolderName(name);
  requirePrivateFolder(dir);
  removeAtExit(dir);
  return dir;
}

QString makeUserTmpDir() { return makeInstanceFolder(QStringLiteral("tqtmpdir")); }

QString makeUserFolder(const QString& name) {
  const QString dir = userBaseDir() + QLatin1Char('/') + name;
  requirePrivateFolder(dir);
  return dir;
}

}  // namespace orvo
