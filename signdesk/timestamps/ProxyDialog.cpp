/*
 * Collects the HTTP proxy's parameters in a modal form and leaves them in public fields for the
 * caller. The constructor builds the widgets and ties the button box and the check box to three
 * slots. OK checks the port before the other fields are copied and ends with result 1; closing
 * ends with 0. The fields are meant to be read after result 1, since a refused port has already
 * been copied into proxyPort.
 */
#include "ProxyDialog.h"

#include "Services.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace signdesk {

bool proxyPortValid(const QString& port) {
  if (port.isEmpty()) return true;
  bool ok = false;
  // The number itself is dropped and just the success of the conversion counts: 8080 passes, while
  // 80a and 3000000000, which does not fit an int, fail.
  port.toInt(&ok, 10);
  return ok;
}

SetProxyParam::SetProxyParam(QDialog* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SetProxyParam"));
  resize(416, 309);
  auto* top = new QVBoxLayout(this);
  auto* note = new QLabel(
      tr("<p><span style=\"color:#0000ff;\">E' stata rilevata la presenza di un proxy HTTP.</span></p>"
         "<p><span style=\"color:#0000ff;\">Configurare i campi sottostanti prima di proseguire con</span></p>"
         "<p><span style=\"color:#0000ff;\"> la richiesta</span></p>"));
  note->setObjectName(QStringLiteral("label_5"));
  QFont bold = note->font();
  bold.setPointSize(10);
  bold.setBold(true);
  note->setFont(bold);
  note->setFrameShape(QFrame::NoFrame);
  top->addWidget(note);

  groupBox = new QGroupBox;
  groupBox->setObjectName(QStringLiteral("groupBox"));
  auto* grid = new QGridLayout(groupBox);
  // Builds one label and edit pair in grid row r and returns the edit, so that the caller can keep
  // it in its member. The object names are set here for both widgets.
  const auto row = [&](int r, const char* labelName, const QString& text, const char* editName) {
    auto* l = new QLabel(text);
    l->setObjectName(QLatin1String(labelName));
    auto* e = new QLineEdit;
    e->setObjectName(QLatin1String(editName));
    grid->addWidget(l, r, 0);
    grid->addWidget(e, r, 1);
    return e;
  };
  lineEdit_proxyname = row(0, "label", tr("Indirizzo Proxy:"), "lineEdit_proxyname");
  lineEdit_proxyport = row(1, "label_2", tr("Porta:"), "lineEdit_proxyport");
  lineEdit_proxyport->setMaximumWidth(80);
  lineEdit_proxyuser = row(2, "label_3", tr("ID utente:"), "lineEdit_proxyuser");
  lineEdit_proxypassword = row(3, "label_4", tr("Password:"), "lineEdit_proxypassword");
  lineEdit_proxypassword->setEchoMode(QLineEdit::Password);
  top->addWidget(groupBox);

  checkBox = new QCheckBox(tr("Continua senza specificare i parametri del proxy HTTP"));
  checkBox->setObjectName(QStringLiteral("checkBox"));
  top->addWidget(checkBox);
  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Chiudi"));
  top->addWidget(buttonBox);

  // setTabOrder needs both widgets in the same window, so the chain comes after the layouts have
  // taken them in.
  setTabOrder(lineEdit_proxyname, lineEdit_proxyport);
  setTabOrder(lineEdit_proxyport, lineEdit_proxyuser);
  setTabOrder(lineEdit_proxyuser, lineEdit_proxypassword);
  setTabOrder(lineEdit_proxypassword, checkBox);
  setTabOrder(checkBox, buttonBox);
  // Within this class the names accepted and rejected mean its own slots, which hide the QDialog
  // signals of the same names.
  connect(buttonBox, &QDialogButtonBox::accepted, this, &SetProxyParam::accepted);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &SetProxyParam::rejected);
  connect(checkBox, &QCheckBox::stateChanged, this, &SetProxyParam::checkNoProxy);
  setWindowTitle(tr("Configurazione Proxy HTTP"));
  setWindowIcon(QIcon(QStringLiteral(":/images/Orvo.png")));
}

void SetProxyParam::accepted() {
  proxyPort = lineEdit_proxyport->text();
  if (!proxyPortValid(proxyPort)) {
    prompts().message(this, Prompts::Critical, tr("Errore"), tr("Il campo 'Porta' non è numerico"));
    // The dialog stays open with the input kept, so that the port can be corrected.
    return;
  }
  proxyName = lineEdit_proxyname->text();
  proxyUser = lineEdit_proxyuser->text();
  proxyPassword = lineEdit_proxypassword->text();
  // The four texts are handed over whatever the box says, so noProxy has to be looked at before
  // they are used.
  noProxy = checkBox->checkState() != Qt::Unchecked;
  done(1);
}

void SetProxyParam::rejected() { done(0); }

// State 0 is Qt::Unchecked. Disabling the group disables the four edits in it and keeps their
// text.
void SetProxyParam::checkNoProxy(int state) { groupBox->setEnabled(state == 0); }

}  // namespace signdesk
