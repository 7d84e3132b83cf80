/*
 * Reads the settings file once, at construction, and writes it back only when setValue() or
 * remove() was called since the last sync(). Changes another process makes in between are not seen
 * by value(). The destructor calls sync() too, so a caller that must know whether the write worked
 * calls sync() itself and then status().
 */
#include "SettingsFile.h"

#include <QFile>

#include "SafeCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

bool settingsFileTrusted(const QString& path) {
  // stat() follows a symbolic link, so the owner and mode examined are those of the file it leads
  // to.
  struct stat st {};
  if (stat(QFile::encodeName(path).constData(), &st) != 0) return true;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

SettingsFile::SettingsFile(const QString& path) : path_(path) {
  struct stat st {};
  QByteArray bytes;
  if (stat(QFile::encodeName(path_).constData(), &st) == 0) {
    existed_ = true;
    // Keeps the permission, set-id and sticky bits and drops the file type.
    mode_ = st.st_mode & 07777;
    QFile in(path_);
    // A settings file is small; a device or FIFO at the name gives nothing.
    if (openRegularFile(in)) bytes = in.read(4 << 20);
  }
  copy_ = copyFolder_.isValid() ? copyFolder_.filePath(QStringLiteral("settings.ini")) : QString();
  if (!copy_.isEmpty()) writeFileSafely(copy_, bytes, 0600);
  settings_ = std::make_unique<QSettings>(copy_.isEmpty() ? path_ : copy_, QSettings::IniFormat);
}

QSettings::Status SettingsFile::status() const {
  // A failed write-back comes first, because QSettings knows only the state of its copy.
  return writeFailed_ ? QSettings::AccessError : settings_->status();
}

SettingsFile::~SettingsFile() { sync(); }

QVariant SettingsFile::value(const QString& key, const QVariant& fallback) const {
  return settings_->value(key, fallback);
}

void SettingsFile::setValue(const QString& key, const QVariant& value) {
  settings_->setValue(key, value);
  wrote_ = true;
}

void SettingsFile::remove(const QString& key) {
  settings_->remove(key);
  wrote_ = true;
}

QString SettingsFile::modulePath(const QString& key) const {
  if (!settingsFileTrusted(path_)) return QString();
  return settings_->value(key).toString();
}

void SettingsFile::sync() {
  if (!wrote_) return;
  // QSettings holds changes in memory; without this flush the bytes read from the copy below would
  // be the old ones.
  settings_->sync();
  wrote_ = false;
  if (copy_.isEmpty()) {
    writeFailed_ = true;
    return;
  }
  QFile copy(copy_);
  if (!copy.open(QIODevice::ReadOnly)) {
    writeFailed_ = true;
    return;
  }
  // A new file is private; an existing one keeps its mode (never widened).
  writeFailed_ = !writeFileSafely(path_, copy.readAll(), existed_ ? static_cast<int>(mode_) : 0600);
  // A second sync() of the same object then takes the path of an existing file.
  if (!writeFailed_ && !existed_) {
    existed_ = true;
    mode_ = 0600;
  }
}

}  // namespace orvo
