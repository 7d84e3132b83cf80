/*
 * Builds one window for three PIN tasks, the kind choosing labels, number limit, buttons and
 * title. On OK, ok() copies the trimmed fields into members, lets checkEntries refuse them, and
 * only then gives them to runDevice with the reader or module read from the settings. The outcome
 * appears in one box, and the dialog closes itself after it only when the outcome is marked done.
 */
#include "PinDialog.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Exception.h"
#include "ToolFrame.h"

namespace tools {

PinDialog::PinDialog(PinKind kind, const QString& settingsFile, const QString& atrTable, QWidget* parent,
                     CardDevice* device)
    : QDialog(parent), kind_(kind), settings_(settingsFile), atrTable_(atrTable),
      device_(device ? device : &ownDevice_) {
  // Thrown before any widget is built, so a start through runTool ends in its error box and -1,
  // with no dialog shown.
  if (!settings_.fileExists()) throw Exception(Exception::IniFileRead);
  // Must precede applyLook and the setFont calls below, which read look_.
  readSettings();
  applyLook(this, look_);

  // A PUK may be up to 1410065407 in the field, a PIN up to 999999999; only the
  // digits 0-9 are taken (the length rule is checked on OK).
  auto* validator = new DigitValidator(kind == PinKind::PukChange ? 1410065407ull : 999999999ull, this);

  // Indexed by the numeric value of PinKind, so the rows must keep the order of its enumerators.
  // Under PinUnblock row 0 takes the PUK and rows 1 and 2 the new PIN.
  static const char* const kLabels[3][3] = {
      {"PIN attuale:", "PIN nuovo:", "ripeti PIN:"},
      {"PUK Attuale:", "PUK nuovo:", "ripeti PUK nuovo:"},
      {"PUK:", "PIN:", "ripeti PIN:"}};
  const int k = static_cast<int>(kind);
  auto* mainLayout = new QVBoxLayout(this);
  group_ = new QGroupBox(this);
  group_->setFont(look_.font);
  auto* grid = new QGridLayout(group_);
  for (int row = 0; row < 3; ++row) {
    labels_[row] = new QLabel(tr(kLabels[k][row]), group_);
    fields_[row] = new QLineEdit(group_);
    fields_[row]->setEchoMode(QLineEdit::Password);
    // One validator serves all three fields. Both of its limits lie above 99999999, so any eight
    // digits can be typed.
    fields_[row]->setValidator(validator);
    labels_[row]->setBuddy(fields_[row]);
    grid->addWidget(labels_[row], row, 0);
    grid->addWidget(fields_[row], row, 1);
  }
  mainLayout->addWidget(group_);

  buttonBox_ = new QDialogButtonBox(Qt::Horizontal, this);
  buttonBox_->setFont(look_.font);
  if (kind == PinKind::PinChange) {
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    buttonBox_->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttonBox_->button(QDialogButtonBox::Cancel)->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
    buttonBox_->button(QDialogButtonBox::Ok)->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  } else {
    auto* cancel = new QPushButton(tr("&Annulla"));
    cancel->setAutoDefault(true);
    cancel->setDefault(false);
    cancel->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
    auto* okButton = new QPushButton(tr("&OK"));
    okButton->setAutoDefault(true);
    okButton->setDefault(true);
    okButton->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
    buttonBox_->addButton(cancel, QDialogButtonBox::RejectRole);
    buttonBox_->addButton(okButton, QDialogButtonBox::AcceptRole);
  }
  // The box emits these signals by button role, so the standard and the hand-made buttons reach
  // the same slots.
  connect(buttonBox_, &QDialogButtonBox::accepted, this, &PinDialog::ok);
  connect(buttonBox_, &QDialogButtonBox::rejected, this, &PinDialog::reject);
  mainLayout->addWidget(buttonBox_);
  mainLayout->setSizeConstraint(QLayout::SetFixedSize);

  setWindowIcon(QIcon(QStringLiteral(":/Resources/tq.png")));
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(kind == PinKind::PinChange   ? QStringLiteral("Cambio PIN")
                 : kind == PinKind::PukChange ? QStringLiteral("Cambio PUK")
                                              : QStringLiteral("Sblocco PIN"));
}

PinDialog::~PinDialog() {
  current_.fill(QLatin1Char('0'));
  fresh_.fill(QLatin1Char('0'));
  repeated_.fill(QLatin1Char('0'));
}

void PinDialog::readSettings() { look_ = readLook(settings_); }

// QDialog's own handler, which would call reject(), is not run.
void PinDialog::closeEvent(QCloseEvent* event) { event->accept(); }

void PinDialog::ok() {
  current_ = fields_[0]->text().trimmed();
  fresh_ = fields_[1]->text().trimmed();
  repeated_ = fields_[2]->text().trimmed();
  // A value here means refusal: the dialog stays open with its fields intact for another try.
  if (auto refused = checkEntries(kind_, current_, fresh_, repeated_)) {
    boxes().show(this, refused->icon, refused->title, refused->text, refused->button);
    return;
  }
  // The file was there at construction but may have gone since.
  if (kind_ == PinKind::PinChange && !settings_.fileExists()) {
    critical(this, QStringLiteral("Cambio pin"), QStringLiteral("Errore nella lettura del file .ini"));
    return;
  }
  DeviceChoice where;
  where.reader = settings_.readerName();
  where.module = settings_.modulePath();
  where.slot = settings_.slot();
  where.atrTable = atrTable_;
  // The device calls block the event loop. The cursor is restored before the box appears; if
  // runDevice throws, endWithBox restores it instead.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const Outcome outcome = runDevice(kind_, where, current_, fresh_, *device_);
  QApplication::restoreOverrideCursor();
  boxes().show(this, outcome.icon, outcome.title, outcome.text, outcome.button);
  // Also reached with a warning, when the PIN was unblocked but the private keys were dropped.
  if (outcome.done) accept();
}

}  // namespace tools
