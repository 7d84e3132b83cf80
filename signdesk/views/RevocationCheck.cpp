#include "RevocationCheck.h"

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>

#include "DialogRunner.h"
#include "Exception.h"
#include "Globals.h"
#include "ProxyDialog.h"
#include "Services.h"
#include "SettingsFile.h"
#include "Signdesk.h"

namespace signdesk {

const char* const kSystemProxySource =
    "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet "
    "Settings";

QString systemProxyServer() {
  QSettings system(QString::fromLatin1(kSystemProxySource), QSettings::NativeFormat);
  return system.value(QStringLiteral("ProxyServer")).toString();
}

namespace {

// Asks for the proxy; false when the user cancelled.
bool askProxy(Signdesk& w) {
  SetProxyParam dialog;
  if (runDialog(dialog) == 0) return false;
  if (dialog.noProxy) return true;
  // The password is enciphered before anything changes: a failure leaves the
  // window, the settings and the library as they were.
  QString stored;
  if (!dialog.proxyPassword.trimmed().isEmpty() && crypto().cryptPwd(dialog.proxyPassword, stored) != 0)
    throw Exception(Exception::PasswordCipher);
  w.nameProxy = dialog.proxyName;
  w.portProxy = dialog.proxyPort;
  w.userProxy = dialog.proxyUser;
  w.pwdProxy = dialog.proxyPassword;
  {
    orvo::SettingsFile ini(signdeskINI);
    ini.setValue(QStringLiteral("Settings/nameProxy"), w.nameProxy);
    ini.setValue(QStringLiteral("Settings/portProxy"), w.portProxy);
    ini.setValue(QStringLiteral("Settings/userProxy"), w.userProxy);
    ini.setValue(QStringLiteral("Settings/pwdProxy"), stored);
  }
  const long port = w.portProxy.isEmpty() ? 0 : w.portProxy.toLong(nullptr, 10);
  crypto().setHTTPProxy(w.nameProxy.toLatin1(), port, w.userProxy.toLatin1(), w.pwdProxy.toLatin1());
  return true;
}

}  // namespace

void checkCRL(Signdesk& w) {
  if (w.nameProxy.isEmpty() && !systemProxyServer().isEmpty() && !askProxy(w)) return;
  QProgressDialog progress(QStringLiteral("Controllo Stato di Revoca in corso..."), QString(), 0, 100, &w,
                           Qt::Window | Qt::WindowSystemMenuHint);
  progress.setWindowTitle(QStringLiteral("Signdesk"));
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  CryptoServices& lib = crypto();
  progress.setValue(10);
  lib.setCheckCRL(true);
  progress.setValue(20);
  lib.setCheckCRLTS(true);
  progress.setValue(50);
  QString report;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    // The run shows its own outcome (tables or its failure message).
    w.doverify(w.verifiedFile, report, QString());
  } catch (...) {
    QApplication::restoreOverrideCursor();
    lib.setCheckCRL(false);
    lib.setCheckCRLTS(false);
    throw;
  }
  QApplication::restoreOverrideCursor();
  progress.setValue(60);
  lib.setCheckCRL(false);
  progress.setValue(70);
  progress.setValue(90);
  lib.setCheckCRLTS(false);
  // The status label and the ok icon mark a re-check that ran, whatever the
  // verification found: a failed run has shown its own message.
  w.crlStatusLabel->show();
  w.crlButton->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  progress.close();
}

}  // namespace signdesk
