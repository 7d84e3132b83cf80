// The rule every program of the suite follows for the shared settings file
// (signdesk.ini in the install folder). The file holds the time-stamp account and
// proxy passwords (under the settings-password cipher) and the PKCS#11 module the
// programs load, so:
//  - a file a program creates is made 0600 (the programs that read it run as the
//    same user);
//  - an existing file (one the package installs or an administrator shares) keeps
//    its mode when it is rewritten and never gains group or world write;
//  - "settings/p11lib" (and "Settings/p11lib") read from a file another user can
//    write (owner neither the user nor root, or group- or world-writable) is taken
//    as empty: no module named there is loaded.
// Keys keep the spelling and the stored form every program relies on. QSettings
// works on a private copy of the file; the file itself is written only through
// the suite's output writer, so a link at its name is followed only when it is
// the user's own in a folder no one else can write.
#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace orvo {

// True when no user other than the caller (or root) can change the file: its
// owner is the user or root and it is neither group- nor world-writable. A missing
// file is trusted (it names no module).
bool settingsFileTrusted(const QString& path);

// One use of the settings file: opened on the path in INI format, read and written
// through it, and synced with the rule above when dropped (or on sync()).
class SettingsFile {
 public:
  explicit SettingsFile(const QString& path);
  ~SettingsFile();
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
  void setValue(const QString& key, const QVariant& value);
  void remove(const QString& key);
  // A module-path key ("settings/p11lib", "Settings/p11lib"): empty when the file
  // is not trusted.
  QString modulePath(const QString& key) const;
  // Writes pending changes now and applies the mode rule.
  void sync();
  QSettings::Status status() const;
  const QString& path() const { return path_; }

 private:
  QString path_;
  QTemporaryDir copyFolder_;  // 0700: the copy QSettings reads and writes
  QString copy_;
  std::unique_ptr<QSettings> settings_;
  bool existed_ = false;
  bool writeFailed_ = false;
  unsigned mode_ = 0;  // mode of the existing file when it was opened
  bool wrote_ = false;
};

}  // namespace orvo
