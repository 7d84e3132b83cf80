// What the main window reads from the settings file at start, and the writes it
// makes there (the time-stamping URL and the default output kinds), without a
// window.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace signdesk {

class CryptoServices;

// The eight accepted endpoints: four hosts, each by http and https, path
// "/cdie/DtsService"; the first is the https production endpoint (the default).
QStringList knownMarcaturaUrls();
QString defaultMarcaturaUrl();

struct StartSettings {
  bool hasFont = false;
  QFont font;
  int iconSize = 48;
  QString lastDir;
  bool tokenUSB = false;
  QString reader, user, pwd, userProxy, pwdProxy, nameProxy, portProxy;  // passwords in clear
  QString marcaturaURL;
  bool showAwareness = false;  // the menu entry's tick: exactly "true"
};

// Reads the start keys of the file at iniPath and writes back, each only when
// needed, Settings/MarcaturaURL, Settings/FirmaMarca, Settings/Marca and
// Settings/Associa. Throws Exception 5 when a stored password cannot be deciphered.
StartSettings readStartSettings(const QString& iniPath, CryptoServices& crypto);

}  // namespace signdesk
