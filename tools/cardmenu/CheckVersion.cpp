/*
 * Downloads a release file through the stored proxy settings and compares its first line with the
 * release text built into the program. CheckVersion::run does it in one pass: settings, password,
 * address, download, first line, verdict. Only a differing release opens a box; the other verdicts
 * and the failures handled on the way end in a log line. compareRelease does no input or output,
 * so its rules can be tried on plain byte strings.
 */
#include "CheckVersion.h"

#include <QFile>

#include "CardmenuConfig.h"
#include "Launcher.h"
#include "ToolFrame.h"
#include "ToolSettings.h"
#include "kvcrypto.h"
#include "HttpsClient.h"

namespace cardmenu {

namespace {
// Only the first line counts; a longer one is no release text anyway.
constexpr qint64 kMaxFirstLine = 4096;
}  // namespace

QString installedRelease() { return QStringLiteral(CARDMENU_RELEASE); }

QString defaultReleaseUrl() { return QStringLiteral(CARDMENU_RELEASE_URL); }

// Cuts the line at the first zero byte, then judges its first character before trimming, so a
// leading space or a bare line end gives BadVersion and not Unreadable. The rest is plain text
// equality with no ordering: "1.2.0\n" matches an installed "1.2.0", while "1.2" and "1.10.0" both
// differ from it.
ReleaseVerdict compareRelease(const QByteArray& firstLine, const QString& installed) {
  QByteArray line = firstLine;
  const int zero = line.indexOf('\0');
  if (zero >= 0) line.truncate(zero);
  if (line.isEmpty()) return ReleaseVerdict::Unreadable;
  const char first = line.at(0);
  if (first < '1' || first > '9') return ReleaseVerdict::BadVersion;
  return QString::fromLatin1(line).trimmed() == installed ? ReleaseVerdict::Same : ReleaseVerdict::Differs;
}

// The page address goes in twice, as the link's target and as its visible text.
QString updateWarningText() {
  const QString page = QStringLiteral(CARDMENU_DOWNLOAD_URL);
  return QStringLiteral("Aggiornamenti disponibili. <br>Scaricare e installare gli aggiornamenti dal sito Velmora  ") +
         QStringLiteral("<a style='color: blue;' href='") + page + QStringLiteral("'> <br> ") + page +
         QStringLiteral(" </a>");
}

}  // namespace cardmenu

CheckVersion::CheckVersion(QObject* parent, const QString& settingsPath, const QString& folder)
    : QObject(parent), settingsPath_(settingsPath), folder_(folder) {}

void CheckVersion::run() {
  using namespace cardmenu;
  tools::ToolSettings settings(settingsPath_);
  const QString user = settings.text(QStringLiteral("Settings/userProxy"));
  const QString stored = settings.text(QStringLiteral("Settings/pwdProxy"));
  const QString host = settings.text(QStringLiteral("Settings/nameProxy"));
  const QString port = settings.text(QStringLiteral("Settings/portProxy"));
  QString url = settings.text(QStringLiteral("Settings/fileurl"));

  QString password;
  // An empty stored password skips the decryption and leaves password empty; a stored one that
  // fails to decrypt ends the check before anything is downloaded.
  if (!stored.isEmpty() && kvDecryptPwd(stored, password) != 0) {
    PrintLog("CheckVersion: errore kvDecryptPwd");
    return;
  }
  // The default address is written to the settings and read back, so later starts find it there
  // and a changed default does not replace it.
  if (url.isEmpty()) {
    settings.setValue(QStringLiteral("Settings/fileurl"), defaultReleaseUrl());
    url = settings.text(QStringLiteral("Settings/fileurl"));
  }
  const QString download = QStringLiteral("%1/%2").arg(folder_, QStringLiteral("fileCheckVersion"));

  // kvGet waits in a local event loop (the window keeps repainting) and gives up
  // on a server that stalls, so the start never hangs on it.
  const int rc = kvGet(url.toLocal8Bit().constData(), host.toLocal8Bit().constData(),
                       user.toLocal8Bit().constData(), password.toLocal8Bit().constData(),
                       port.toLocal8Bit().constData(), QFile::encodeName(download).constData());
  // Done before rc is tested, so the failed download's return passes through it too.
  password.fill(QLatin1Char('\0'));
  if (rc != 0) {
    PrintLog("CheckVersion: errore kvGet");
    return;
  }
  QFile file(download);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    PrintLog("CheckVersion: errore lettura file");
    return;
  }
  // readLine returns at most this many bytes, so a huge line is cut instead of filling memory; an
  // empty file gives an empty line and so Unreadable.
  const QByteArray line = file.readLine(kMaxFirstLine);
  file.close();
  // The file only feeds the comparison: nothing of it reaches the box.
  switch (compareRelease(line, installedRelease())) {
    case ReleaseVerdict::Unreadable: PrintLog("CheckVersion: errore lettura file"); break;
    case ReleaseVerdict::BadVersion: PrintLog("CheckVersion: errore versione"); break;
    case ReleaseVerdict::Same: PrintLog("CheckVersion: non necessario aggiornamento"); break;
    case ReleaseVerdict::Differs:
      tools::boxes().show(nullptr, QMessageBox::Warning, QString(), updateWarningText(), QMessageBox::Ok);
      break;
  }
}
