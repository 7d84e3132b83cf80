/*
 * Reads and writes the programs' INI settings without regard to the case of keys, and derives the
 * reader, module, slot and window look from them. ToolSettings holds only the path, and each
 * access opens the file anew. value() asks storedKey for the spelling the file really uses, while
 * setValue writes the given spelling and removes the others.
 */
#include "ToolSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QSettings>
#include <QWidget>

#include <orvo/InstallPaths.h>

#include "SettingsFile.h"

namespace tools {

QString settingsPath() { return QFile::decodeName(orvo::userSettingsFile().c_str()); }
QString atrTablePath() { return QStringLiteral(ORVO_SHARE_DIR "/atr.ini"); }

ToolSettings::ToolSettings(const QString& path) : path_(path) {}

// A directory of that name does not count as a settings file.
bool ToolSettings::fileExists() const { return QFileInfo(path_).isFile(); }

// An empty result means no such key. Asked for "settings/p11lib", it returns "Settings/P11Lib" if
// the file holds only that.
QString ToolSettings::storedKey(const QString& key) const {
  if (!QFileInfo::exists(path_)) return QString();
  QSettings ini(path_, QSettings::IniFormat);
  const QStringList keys = ini.allKeys();
  if (keys.contains(key)) return key;  // the exact spelling first
  for (const QString& k : keys)
    if (k.compare(key, Qt::CaseInsensitive) == 0) return k;
  return QString();
}

QVariant ToolSettings::value(const QString& key, const QVariant& fallback) const {
  const QString stored = storedKey(key);
  if (stored.isEmpty()) return fallback;
  QSettings ini(path_, QSettings::IniFormat);
  return ini.value(stored, fallback);
}

void ToolSettings::setValue(const QString& key, const QVariant& value) {
  // Collects the other spellings before writing. If they stayed, a read under a third spelling
  // could find the old value. The inner block also ends the QSettings object before SettingsFile
  // opens the same path.
  QStringList others;
  if (QFileInfo::exists(path_)) {
    QSettings ini(path_, QSettings::IniFormat);
    for (const QString& k : ini.allKeys())
      if (k != key && k.compare(key, Qt::CaseInsensitive) == 0) others << k;
  }
  orvo::SettingsFile file(path_);
  for (const QString& k : others) file.remove(k);
  file.setValue(key, value);
  file.sync();
}

QByteArray ToolSettings::readerName() const {
  QByteArray bytes = text(QStringLiteral("settings/reader")).toLocal8Bit();
  // Cuts at the first zero byte, where a C string would end too.
  const int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return bytes;
}

QString ToolSettings::modulePath() const {
  // An empty path sends runDevice to the reader branch, so no module is loaded from a file that
  // fails this check.
  if (!orvo::settingsFileTrusted(path_)) return QString();
  return text(QStringLiteral("settings/p11lib"));
}

unsigned long ToolSettings::slot() const {
  const QString t = text(QStringLiteral("settings/p11slot"));
  // toULong alone would accept a sign, as in "+2"; here that gives 0. Empty or overflowing text
  // fails the conversion and gives 0 as well.
  for (QChar c : t)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
  bool ok = false;
  const unsigned long n = t.toULong(&ok);
  return ok ? n : 0;
}

bool ToolSettings::tokenUsb() const {
  // "TRUE" counts as true, but "1" does not.
  return text(QStringLiteral("Settings/TokenUSB")).toLower() == QLatin1String("true");
}

Look readLook(const ToolSettings& settings) {
  Look look;
  const QVariant font = settings.value(QStringLiteral("Windows/signdesk_font"));
  QFont parsed;
  // Tries the font's text form first, then a stored QFont; if neither fits, look.font keeps its
  // initial value.
  if (font.isValid() && parsed.fromString(font.toString())) {
    look.font = parsed;
  } else if (font.canConvert<QFont>() && font.typeId() == QMetaType::QFont) {
    look.font = font.value<QFont>();
  }
  // Takes a stored QColor or a text such as "#ff0000". A missing or unreadable value gives the
  // fallback.
  auto colour = [&](const char* key, Qt::GlobalColor fallback) {
    const QVariant v = settings.value(QString::fromLatin1(key));
    QColor c;
    if (v.typeId() == QMetaType::QColor) c = v.value<QColor>();
    else if (v.isValid()) c = QColor::fromString(v.toString());
    return c.isValid() ? c : QColor(fallback);
  };
  look.back = colour("Windows/backColor", Qt::lightGray);
  look.fore = colour("Windows/foreColor", Qt::black);
  return look;
}

void applyLook(QWidget* widget, const Look& look) {
  QPalette palette = widget->palette();
  // Sets all three groups, so the colours hold when the window loses focus or is disabled.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setBrush(group, widget->backgroundRole(), QBrush(look.back, Qt::SolidPattern));
    palette.setBrush(group, widget->foregroundRole(), QBrush(look.fore, Qt::SolidPattern));
  }
  widget->setPalette(palette);
}

}  // namespace tools
