/*
 * Shows a notice whose local and UTC times are rewritten by a repeating one-second timer until the
 * dialog is closed. The two buttons go straight to QDialog's accept and reject, so the answer is
 * the dialog result alone. Closing the window is handled apart, because the override takes the
 * place of QDialog's own close handling.
 */
#include "MsgSTime.h"

#include "Globals.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace signdesk {

MsgSTime::MsgSTime(QWidget* parent) : QDialog(parent) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(tr("Firma"));
  text_ = new QTextEdit;
  text_->setReadOnly(true);
  confirm_ = new QPushButton(tr("&Conferma Firma"));
  cancel_ = new QPushButton(tr("&Annulla"));
  confirm_->setFont(tqfont());
  cancel_->setFont(tqfont());
  cancel_->setDefault(true);
  connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(confirm_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addLayout(buttons);
  timer_ = new QTimer(this);
  // This update() hides the QWidget overloads of the same name, so the pointer is unambiguous
  // here.
  connect(timer_, &QTimer::timeout, this, &MsgSTime::update);
  timer_->start(1000);
  // The first tick comes after 1000 ms; this call fills the text before then.
  update();
}

MsgSTime::~MsgSTime() = default;

void MsgSTime::update() {
  // One reading feeds both times, so they cannot fall on different seconds.
  const QDateTime now = QDateTime::currentDateTime();
  const QString format = QStringLiteral("dd/MM/yyyy hh:mm:ss");
  text_->setHtml(tr("<font color=red><b>ATTENZIONE:</b></font> l'operazione di firma assume la data e l'ora "
                    "dall'orologio del PC; della loro correttezza risponde il solo firmatario.<br><br>") +
                 QStringLiteral("<font color=red>%1</font> <font color=DarkBlue> (UTC: %2)</font><br>")
                     .arg(now.toString(format), now.toUTC().toString(format)));
}

void MsgSTime::closeEvent(QCloseEvent* event) {
  // Closing the window counts as the refusal.
  setResult(QDialog::Rejected);
  event->accept();
}

}  // namespace signdesk
