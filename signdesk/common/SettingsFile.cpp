#include "SettingsFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo {

bool settingsFileTrusted(const QString& path) {
  struct stat st {};
  if (stat(QFile::encodeName(path).constData(), &st) != 0) return true;
  if (st.st_uid != geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

SettingsFile::SettingsFile(const QString& path) : path_(path) {
  struct stat st {};
  if (stat(QFile::encodeName(path_).constData(), &st) == 0) {
    existed_ = true;
    mode_ = st.st_mode & 07777;
  }
  settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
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
  const QByteArray name = QFile::encodeName(path_);
  if (!existed_) {
    // Create the file ourselves, private, before QSettings writes it: its atomic
    // rewrite keeps the mode of the file it replaces.
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      close(fd);
      existed_ = true;
      mode_ = 0600;
    }
  }
  settings_->sync();
  wrote_ = false;
  struct stat st {};
  if (existed_ && lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 07777) != mode_ && st.st_uid == geteuid()) {
    // The rewrite must not widen the mode (the file keeps what it had).
    chmod(name.constData(), mode_);
  }
  if (!existed_ && lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
    chmod(name.constData(), 0600);
    existed_ = true;
    mode_ = 0600;
  }
}

}  // namespace orvo
