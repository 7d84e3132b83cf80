/*
 * Shows the token's certificates in a dialog with one icon and name per row, and opens a
 * certificate in an external viewer when its icon is pressed. The constructor builds an empty
 * frame; doit, started by a timer or by the caller, reads the rows and appends their labels. rows_
 * and iconLabels_ then share one index, by which eventFilter finds the certificate for a pressed
 * icon. Position and size are loaded at construction and stored by cancel and closeEvent.
 */
#include "CertView.h"

#include <QFile>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <orvo/InstallPaths.h>

namespace tools {

CertView::CertView(const QString& settingsFile, const QString& atrTable, QWidget* parent, bool delayedStart)
    : QDialog(parent), settings_(settingsFile), atrTable_(atrTable) {
  // Must come first: it fills look_, which applyLook and the button font use.
  readSettings();
  applyLook(this, look_);
  plain_ = QIcon(QStringLiteral(":/images/Resources/certificate.PNG"));
  trustedIcon_ = QIcon(QStringLiteral(":/images/Resources/coccarda.PNG"));

  auto* exit = new QPushButton(tr("&Esci"));
  exit->setAutoDefault(true);
  exit->setDefault(true);
  exit->setIcon(QIcon(QStringLiteral(":/images/Resources/cancel.png")));
  buttonBox_ = new QDialogButtonBox(Qt::Horizontal);
  buttonBox_->addButton(exit, QDialogButtonBox::RejectRole);
  buttonBox_->setFont(look_.font);
  connect(buttonBox_, &QDialogButtonBox::rejected, this, &CertView::cancel);

  auto* mainLayout = new QVBoxLayout(this);
  // Left empty until doit fills it; its place in the main layout keeps the rows above the button.
  rowsLayout_ = new QVBoxLayout;
  mainLayout->addLayout(rowsLayout_);
  mainLayout->addWidget(buttonBox_);

  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Verifica Certificati"));
  setWindowIcon(QIcon(QStringLiteral(":/images/Resources/tq.png")));
  if (delayedStart) QTimer::singleShot(200, this, &CertView::doit);
}

void CertView::readSettings() {
  look_ = readLook(settings_);
  const QPoint pos = settings_.value(QStringLiteral("Windows/certview_pos"), QPoint(200, 200)).toPoint();
  const QSize size = settings_.value(QStringLiteral("Windows/certview_size"), QSize(600, 150)).toSize();
  resize(size);
  move(pos);
}

void CertView::writeSettings() {
  settings_.setValue(QStringLiteral("Windows/certview_pos"), pos());
  settings_.setValue(QStringLiteral("Windows/certview_size"), size());
}

// Meant to run once: a second call would replace rows_ but append to iconLabels_, and the shared
// index would no longer hold.
void CertView::doit() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  applyLook(this, look_);
  rows_ = readCertRows(settings_, atrTable_, QFile::decodeName(orvo::userFolder(orvo::UserDir::Data).c_str()));
  for (const CertRow& row : rows_) {
    auto* line = new QHBoxLayout;
    auto* icon = new QLabel;
    // Only the icon is watched, so a press on the name opens nothing.
    icon->installEventFilter(this);
    icon->setPixmap((row.trusted ? trustedIcon_ : plain_).pixmap(48, 48));
    icon->setProperty("trusted", row.trusted);
    auto* name = new QLabel(row.name);
    name->setFont(look_.font);
    line->addWidget(icon);
    line->addWidget(name);
    line->addStretch();
    rowsLayout_->addLayout(line);
    iconLabels_.push_back(icon);
    nameLabels_.push_back(name);
  }
  QApplication::restoreOverrideCursor();
}

void CertView::cancel() {
  writeSettings();
  reject();
}

void CertView::closeEvent(QCloseEvent* event) {
  writeSettings();
  event->accept();
}

bool CertView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    for (size_t i = 0; i < iconLabels_.size(); ++i) {
      if (watched != iconLabels_[i]) continue;
      const QString path = writeRowFile(rows_[i]);
      if (path.isEmpty()) return false;
      // execute returns only when the viewer has exited, so the dialog waits for it.
      QProcess::execute(viewer, {path});
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace tools
