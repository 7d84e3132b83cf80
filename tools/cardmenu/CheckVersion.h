// The update check at each start: the release file's first line against the
// launcher's own release text, a warning when they differ, a log line otherwise.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace cardmenu {

// The launcher's release text.
QString installedRelease();

enum class ReleaseVerdict {
  Same,        // the published release is this one
  Differs,     // newer or older: the warning
  BadVersion,  // the first character is not a digit from 1 to 9
  Unreadable   // no first line
};
// firstLine: the release file's first line as read (its line end included).
ReleaseVerdict compareRelease(const QByteArray& firstLine, const QString& installed);

// The warning's rich text, with the download page as its link.
QString updateWarningText();
QString defaultReleaseUrl();

}  // namespace cardmenu

class CheckVersion : public QObject {
  Q_OBJECT

 public:
  // settingsPath: the shared settings file; folder: the launcher's own folder,
  // which receives the download.
  CheckVersion(QObject* parent, const QString& settingsPath, const QString& folder);

  void run();

 private:
  QString settingsPath_;
  QString folder_;
};
