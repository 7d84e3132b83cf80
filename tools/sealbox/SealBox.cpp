/*
 * Lets the user pick files and a folder, then encrypts the files for a certificate read from the
 * token. OK goes from okClicked, which checks the form and names the outputs, to Cifra, which
 * chooses the certificate and calls sealFiles. BoxWindow supplies the form and the start-up login;
 * the encryption run itself does not log in again.
 */
#include "SealBox.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tools {

namespace {
// keepPin is left out and so stays false: doit wipes the PIN as soon as the login test has passed.
BoxWindowTexts sealTexts() {
  return {QStringLiteral("Cifratura File"),
          QStringLiteral("Selezionare il File (o i Files) da Cifrare cliccando su \"Sfoglia\":"),
          QStringLiteral("Selezionare la cartella del disco dove salvare il File (o i Files) Cifrati risultanti:"),
          QStringLiteral("sealbox"), QStringLiteral("Cifratura con certificato su Dispositivo di Firma")};
}
}  // namespace

SealBox::SealBox(const QString& settingsFile, const QStringList& files, QWidget* parent, bool delayedStart)
    : BoxWindow(sealTexts(), settingsFile, files, parent, delayedStart) {
  grid_->addWidget(createButton(QStringLiteral("Sfoglia..."), SLOT(browse_1())), 1, 1);
  grid_->addWidget(createButton(QStringLiteral("Sfoglia..."), SLOT(browse_1_1())), 3, 1);
  grid_->addWidget(new QLabel(QStringLiteral(
                       "Indicare dove risiede il certificato di cifratura (su File o Dispositivo di Firma):")),
                   4, 0, 1, 2);
  location_ = new QComboBox;
  location_->addItems({QStringLiteral("File"), QStringLiteral("Dispositivo di Firma")});
  grid_->addWidget(location_, 5, 0, 1, 2);
  connect(buttonBox_, &QDialogButtonBox::accepted, this, &SealBox::okClicked);
  updateLocationsTable();
}

// Index 1 is "Dispositivo di Firma". The box is locked on it because Cifra takes its certificate
// from the device and does not read this choice.
void SealBox::updateLocationsTable() {
  location_->setCurrentIndex(1);
  location_->setEnabled(false);
}

void SealBox::browse_1() {
  const QStringList picked = QFileDialog::getOpenFileNames(this, QStringLiteral("File Da Cifrare"), QDir::currentPath());
  // A cancelled dialog returns an empty list, and the earlier selection is then kept.
  if (!picked.isEmpty()) setFiles(picked);
}

void SealBox::browse_1_1() {
  folderField_->setText(QFileDialog::getExistingDirectory(
      this, QStringLiteral("Seleziona cartella"), QDir::currentPath(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks));
}

void SealBox::okClicked() {
  if (!formReady(QStringLiteral("File da Cifrare"), QStringLiteral("Selezionare almeno un file da cifrare"),
                 QStringLiteral("File Cifrato"),
                 QStringLiteral("Valorizzare la cartella di destinazione dei files cifrati")))
    return;
  outputs_ = sealOutputNames(folderField_->text(), files_);
  Cifra();
}

void SealBox::parametriScelti() {
  runFiles = files_;
  runOutputs = outputs_;
  files_.clear();
  outputs_.clear();
}

void SealBox::Cifra() {
  parametriScelti();
  // Set before the certificate is read, since fail and the end of the run each take one wait
  // cursor back.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Chosen once for the whole run and before the first file, so a token with no suitable
  // certificate throws before any output is written.
  const BoxCertificate cert = chooseCertificate(settings_, atrTable_, certificateListPath());
  if (sealFiles(runFiles, runOutputs, cert.pem, askReplace) != RunEnd::Stopped) endProgram();
}

}  // namespace tools
