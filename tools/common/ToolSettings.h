// The utility programs' view of the shared settings file. Groups and keys are
// matched without regard to letter case ("Settings/reader" written by the
// launcher is "settings/reader" here); a write uses the caller's spelling and
// drops every other spelling of the key. Reading and writing follow the suite's
// settings-file rule (orvo::SettingsFile): a module path stored in a file that
// another user can write is taken as empty, and a rewrite keeps the file's mode.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>
#include <QVariant>

class QWidget;

namespace tools {

// The fixed paths of the installed suite.
QString settingsPath();
QString atrTablePath();

class ToolSettings {
 public:
  explicit ToolSettings(const QString& path);

  const QString& path() const { return path_; }
  bool fileExists() const;

  // The stored spelling of key ("group/name"), matched ignoring case; empty when
  // the file has no such key.
  QString storedKey(const QString& key) const;
  QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
  QString text(const QString& key) const { return value(key).toString(); }
  void setValue(const QString& key, const QVariant& value);

  // The reader name as 8-bit text up to the first zero byte.
  QByteArray readerName() const;
  // settings/p11lib, empty when the file is not safe to take a module from.
  QString modulePath() const;
  // settings/p11slot as an unsigned decimal number; empty or not a number: 0.
  unsigned long slot() const;
  // Settings/TokenUSB is "true" in any letter case.
  bool tokenUsb() const;

 private:
  QString path_;
};

// Font and colours of a dialog, read once.
struct Look {
  QFont font;
  QColor back;
  QColor fore;
};

Look readLook(const ToolSettings& settings);
// Solid brushes of the two colours on the widget's background and foreground
// roles, for every colour group.
void applyLook(QWidget* widget, const Look& look);

}  // namespace tools
