/*
 * Lets the user pick sealed files and a destination folder, then decrypts them with the card. OK
 * goes from okClicked, which checks the form and derives the output names, to DeCifra, which takes
 * working copies and hands them to openFiles in BoxCore. BoxWindow supplies the form, the start-up
 * login and the shared members used here.
 */
#include "OpenBox.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

namespace tools {

namespace {
// The values fill BoxWindowTexts by position, so their order must follow the struct. The last one,
// keepPin, is true because openFiles logs in again with the PIN entered at start-up.
BoxWindowTexts openTexts() {
  return {QStringLiteral("Decifratura File"),
          QStringLiteral("Selezionare il File (o i Files) da Decifrare cliccando su \"Sfoglia\":"),
          QStringLiteral("Selezionare la cartella del disco dove salvare il File (o i Files) originali risultanti:"),
          QStringLiteral("openbox"), QStringLiteral("Decifratura con Dispositivo di Firma"), true};
}
}  // namespace

OpenBox::OpenBox(const QString& settingsFile, const QStringList& files, QWidget* parent, bool delayedStart)
    : BoxWindow(openTexts(), settingsFile, files, parent, delayedStart) {
  grid_->addWidget(createButton(QStringLiteral("Sfoglia..."), SLOT(browseDec_1())), 1, 1);
  grid_->addWidget(createButton(QStringLiteral("Sfoglia..."), SLOT(browseDec_1_1())), 3, 1);
  connect(buttonBox_, &QDialogButtonBox::accepted, this, &OpenBox::okClicked);
}

// The PIN stays for the run's login until the program ends.
OpenBox::~OpenBox() { wipePin(); }

void OpenBox::browseDec_1() {
  const QStringList picked = QFileDialog::getOpenFileNames(this, QStringLiteral("File Da Decifrare"),
                                                           QDir::currentPath(), QStringLiteral("*.p7e"));
  if (!picked.isEmpty()) setFiles(picked);
}

void OpenBox::browseDec_1_1() {
  folderField_->setText(QFileDialog::getExistingDirectory(
      this, QStringLiteral("Selezione cartella"), QDir::currentPath(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks));
}

// Output names are built at this moment, so a folder edited just before OK still counts.
void OpenBox::okClicked() {
  if (!formReady(QStringLiteral("File da Decifrare"), QStringLiteral("Selezionare almeno un file da decifrare"),
                 QStringLiteral("File Decifrato"),
                 QStringLiteral("Valorizzare la cartella per la memorizzazione dei files cifrati")))
    return;
  outputs_ = openOutputNames(folderField_->text(), files_);
  DeCifra();
}

void OpenBox::parametriDecifraturaScelti() {
  runFiles_ = files_;
  runOutputs_ = outputs_;
}

// Stopped leaves the window open for another try; Finished and Failed both end the program.
void OpenBox::DeCifra() {
  parametriDecifraturaScelti();
  if (openFiles(settings_, atrTable_, certificateListPath(), runFiles_, runOutputs_, askReplace) != RunEnd::Stopped)
    endProgram();
}

}  // namespace tools
