/*
 * Turns the settings file into one StartSettings value and fills in the keys that must not stay
 * empty or unknown. All plain reads come first, then the passwords are decrypted in place, and
 * only after that are keys written, so a password that fails to decrypt throws before any setValue
 * is reached. The URL list serves both as the filter for the stored URL and as the source of its
 * default.
 */
#include "StartSettings.h"

#include "Exception.h"
#include "Services.h"
#include "SettingsFile.h"
#include "SigndeskConfig.h"

namespace signdesk {

QStringList knownMarcaturaUrls() {
  QStringList hosts{QStringLiteral(SIGNDESK_TSA_PRODUCTION_HOST)};
  hosts += QString::fromLatin1(SIGNDESK_TSA_INTERNAL_HOSTS).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  QStringList urls;
  // The https loop must run first, because defaultMarcaturaUrl takes the first entry. Hosts A and
  // B give https A, https B, http A, http B.
  for (const QString& host : hosts) urls << QStringLiteral("https://") + host + QStringLiteral(SIGNDESK_TSA_PATH);
  for (const QString& host : hosts) urls << QStringLiteral("http://") + host + QStringLiteral(SIGNDESK_TSA_PATH);
  return urls;
}

QString defaultMarcaturaUrl() { return knownMarcaturaUrls().first(); }

StartSettings readStartSettings(const QString& iniPath, CryptoServices& crypto) {
  StartSettings s;
  orvo::SettingsFile ini(iniPath);
  const QVariant font = ini.value(QStringLiteral("Windows/signdesk_font"));
  // The font may be stored as a QFont or as its text form; a missing key or unparsable text leaves
  // hasFont false.
  if (font.userType() == QMetaType::QFont) {
    s.font = font.value<QFont>();
    s.hasFont = true;
  } else if (font.userType() == QMetaType::QString) {
    QFont f;
    if (f.fromString(font.toString())) {
      s.font = f;
      s.hasFont = true;
    }
  }
  s.iconSize = ini.value(QStringLiteral("Settings/iconSize")).toString() == QLatin1String("32") ? 32 : 48;
  s.lastDir = ini.value(QStringLiteral("Settings/lastDir")).toString();
  // Case is ignored here, so "True" counts, unlike for ShowAwareness below.
  s.tokenUSB = ini.value(QStringLiteral("Settings/TokenUSB")).toString().toLower() == QLatin1String("true");
  s.showAwareness = ini.value(QStringLiteral("Settings/ShowAwareness")).toString() == QLatin1String("true");
  s.reader = ini.value(QStringLiteral("Settings/reader")).toString();
  s.user = ini.value(QStringLiteral("Settings/user")).toString();
  s.pwd = ini.value(QStringLiteral("Settings/pwd")).toString();
  s.userProxy = ini.value(QStringLiteral("Settings/userProxy")).toString();
  s.pwdProxy = ini.value(QStringLiteral("Settings/pwdProxy")).toString();
  s.nameProxy = ini.value(QStringLiteral("Settings/nameProxy")).toString();
  s.portProxy = ini.value(QStringLiteral("Settings/portProxy")).toString();
  // An empty password skips decryption, so a file without passwords never throws here.
  for (QString* stored : {&s.pwd, &s.pwdProxy}) {
    if (stored->isEmpty()) continue;
    QString clear;
    if (crypto.decryptPwd(*stored, clear) != 0) throw Exception(Exception::PasswordCipher);
    *stored = clear;
  }
  s.marcaturaURL = ini.value(QStringLiteral("Settings/MarcaturaURL")).toString();
  // The match is exact: a trailing slash is enough to have the stored URL replaced.
  if (!knownMarcaturaUrls().contains(s.marcaturaURL)) {
    ini.setValue(QStringLiteral("Settings/MarcaturaURL"), defaultMarcaturaUrl());
    s.marcaturaURL = ini.value(QStringLiteral("Settings/MarcaturaURL")).toString();
  }
  const struct {
    const char* key;
    const char* fallback;
  } kinds[] = {{"Settings/FirmaMarca", "CADES-T"}, {"Settings/Marca", "TSD"}, {"Settings/Associa", "TSD"}};
  // Only missing or empty kinds are filled; other text is kept unchecked.
  for (const auto& k : kinds)
    if (ini.value(QLatin1String(k.key)).toString().isEmpty())
      ini.setValue(QLatin1String(k.key), QLatin1String(k.fallback));
  return s;
}

}  // namespace signdesk
