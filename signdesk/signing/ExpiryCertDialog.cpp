/*
 * Asks the user to take note of an expiring certificate and remembers both the answer and the
 * place of the window. The constructor moves the window to its stored position before building the
 * widgets. OK stores the check box and then the position, and ends with 1; rejectClicked() and
 * closeEvent() store the position alone, so a tick made before leaving that way is dropped. Each
 * read or write opens its own short-lived SettingsFile on settingsPath_.
 */
#include "ExpiryCertDialog.h"

#include "Globals.h"
#include "SettingsFile.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace signdesk {

ExpiryCertDialog::ExpiryCertDialog(QWidget* parent, const QString& settingsPath)
    : QDialog(parent), settingsPath_(settingsPath) {
  readSettings();
  auto* layout = new QGridLayout(this);
  layout->addWidget(createDLGGroup(), 0, 0);
  buttons_ = new QDialogButtonBox(Qt::Horizontal);
  buttons_->setFont(tqfont());
  buttons_->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
  connect(buttons_, &QDialogButtonBox::accepted, this, &ExpiryCertDialog::okClicked);
  layout->addWidget(buttons_, 1, 0);
  setWindowTitle(tr("Certificato in scadenza"));
  setWindowIcon(QIcon(QStringLiteral(":/Resources/warning_yellow.png")));
  // The given size is the least one: the layout grows it to fit its texts.
  resize(310, 170);
}

ExpiryCertDialog::~ExpiryCertDialog() = default;

// The outer box is made without a parent; the constructor's grid layout gives it to the dialog,
// which then owns the whole tree.
QGroupBox* ExpiryCertDialog::createDLGGroup() {
  auto* outer = new QGroupBox(QString());
  auto* outerBox = new QVBoxLayout(outer);
  auto* inner = new QGroupBox(QString());
  auto* innerBox = new QVBoxLayout(inner);
  label_ = new QLabel(tr("<font color='darkblue'> <b>Il Certificato di Firma sta per scadere:</b> </font><br><br>"
                         "puoi rinnovarlo con la procedura di \"Rinnovo Certificati\"<br><br><br>"));
  label_->setFont(tqfont());
  label_->setOpenExternalLinks(true);
  label_->setWordWrap(true);
  innerBox->addWidget(label_);
  outerBox->addWidget(inner);
  check_ = new QCheckBox(tr("Non mostrare più il messaggio"));
  check_->setFont(tqfont());
  check_->setChecked(false);
  outerBox->addWidget(check_);
  return outer;
}

void ExpiryCertDialog::okClicked() {
  checkedAtOk_ = check_->isChecked() ? 1 : 0;
  {
    // The block ends this SettingsFile before writeSettings() opens another on the same path.
    orvo::SettingsFile ini(settingsPath_);
    // Stored inverted: a ticked box gives checkedAtOk_ 1 and writes 0, an unticked one writes 1.
    ini.setValue(QStringLiteral("notifyExpiryCert"), checkedAtOk_ ? 0 : 1);
  }
  writeSettings();
  done(1);
}

void ExpiryCertDialog::rejectClicked() {
  writeSettings();
  done(0);
}

void ExpiryCertDialog::closeEvent(QCloseEvent* event) {
  writeSettings();
  event->accept();
}

void ExpiryCertDialog::readSettings() {
  orvo::SettingsFile ini(settingsPath_);
  // Without a stored position the window goes to (200, 200).
  move(ini.value(QStringLiteral("Windows/ExpiryCertDialog_pos"), QPoint(200, 200)).toPoint());
}

void ExpiryCertDialog::writeSettings() {
  orvo::SettingsFile ini(settingsPath_);
  ini.setValue(QStringLiteral("Windows/ExpiryCertDialog_pos"), pos());
}

}  // namespace signdesk
