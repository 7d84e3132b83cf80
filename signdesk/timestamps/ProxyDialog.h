// SetProxyParam, "Configurazione Proxy HTTP": the HTTP proxy's address, port,
// user id and password, or the choice of going on without a proxy. It checks the
// port and hands the values to its caller; it reads and writes no settings.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QLineEdit;

namespace signdesk {

// Empty, or a decimal integer (QString::toInt, base 10).
bool proxyPortValid(const QString& port);

class SetProxyParam : public QDialog {
  Q_OBJECT

 public:
  explicit SetProxyParam(QDialog* parent = nullptr);

  QString proxyName, proxyPort, proxyUser, proxyPassword;
  bool noProxy = false;

  QGroupBox* groupBox;
  QLineEdit *lineEdit_proxyname, *lineEdit_proxyport, *lineEdit_proxyuser, *lineEdit_proxypassword;
  QCheckBox* checkBox;
  QDialogButtonBox* buttonBox;

 public slots:
  void accepted();
  void rejected();
  void checkNoProxy(int state);
};

}  // namespace signdesk
