#include "Launcher.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <orvo/InstallPaths.h>

#include "SafeCopy.h"

namespace cardmenu {

namespace {
Starter realStarter;
Starter* current = &realStarter;
QString logOverride;
}  // namespace

void Starter::startProgram(const QString& program, const QStringList& arguments) {
  // Detached, so closing the launcher never ends a program in the middle of its
  // work (a signature, a backup).
  QProcess::startDetached(program, arguments);
}

void Starter::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

void Starter::endProcess(int status) {
  // At once: no window or application teardown, so the folder and the started
  // programs stay as they are.
  std::fflush(nullptr);
  std::_Exit(status);
}

Starter& starter() { return *current; }
void setStarter(Starter* s) { current = s ? s : &realStarter; }

QString programPath(const QString& name, const QString& binDir) { return binDir + QLatin1Char('/') + name; }

QString documentPath(const QString& name, const QString& documentsDir) {
  return documentsDir + QLatin1Char('/') + name;
}

int ShellExecute(const QString& program, const QString& argument) {
  starter().startProgram(program, argument.isNull() ? QStringList() : QStringList{argument});
  return 0;
}

void openDocument(const QString& path) { starter().startProgram(QStringLiteral("xdg-open"), {path}); }

QString logFilePath() {
  return logOverride.isEmpty() ? QFile::decodeName(orvo::userLogFile("kvcrypto.log").c_str()) : logOverride;
}

void setLogFilePath(const QString& path) { logOverride = path; }

void PrintLog(const char* text) {
  if (!QFile::exists(logFilePath())) return;
  char line[512];
  std::snprintf(line, sizeof line, "%s", text ? text : "");
  char when[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%d %b %Y %H:%M.%S", &local);
  orvo::appendFileSafely(logFilePath(), QByteArray(when) + " - " + line + '\n');
}

}  // namespace cardmenu
