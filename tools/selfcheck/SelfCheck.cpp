/*
 * Builds the diagnostic dialog and connects its buttons. OK runs checkTQ in the GUI thread and
 * puts the report into the read-only text field; saving reads the text back from that field, which
 * is the only place the report is kept. The save button stays disabled until a check has produced
 * some text.
 */
#include "SelfCheck.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include "SafeCopy.h"
#include <QTextEdit>

#include "SelfCheckReport.h"
#include "ToolFrame.h"
#include "ToolSettings.h"

namespace tools {

// The widgets are children of the dialog, so Qt deletes them with it. Positions are fixed and
// there is no layout: a changed size or longer text needs new geometry here. The constructor must
// call this before it touches any ui pointer.
void Ui_SelfCheckClass::setupUi(QDialog* dialog) {
  dialog->setObjectName(QStringLiteral("SelfCheckClass"));
  dialog->resize(588, 377);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowIcon(QIcon(QStringLiteral(":/Resources/tq.png")));
  label = new QLabel(dialog);
  label->setObjectName(QStringLiteral("label"));
  label->setGeometry(20, 10, 561, 61);
  QFont font(QStringLiteral("Microsoft Sans Serif"), 10);
  font.setBold(true);
  label->setFont(font);
  label->setWordWrap(true);
  textEdit = new QTextEdit(dialog);
  textEdit->setObjectName(QStringLiteral("textEdit"));
  textEdit->setGeometry(20, 90, 551, 231);
  textEdit->setReadOnly(true);
  pushButton_save = new QPushButton(dialog);
  pushButton_save->setObjectName(QStringLiteral("pushButton_save"));
  pushButton_save->setGeometry(20, 332, 121, 31);
  pushButton_save->setIcon(QIcon(QStringLiteral(":/Resources/floppy.png")));
  buttonBox = new QDialogButtonBox(dialog);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  buttonBox->setGeometry(405, 332, 161, 31);
  buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  dialog->setWindowTitle(QCoreApplication::translate("SelfCheckClass", "SelfCheck"));
  label->setText(QCoreApplication::translate(
      "SelfCheckClass",
      "Questo programma esegue la diagnostica del dispositivo collegato al sistema.\nAl termine dell'operazione "
      "verrà generato un resoconto che potrà essere inoltrato al servizio di assistenza."));
  pushButton_save->setText(QCoreApplication::translate("SelfCheckClass", "Salva su file..."));
}

SelfCheck::SelfCheck(const QString& settingsFile, const QString& atrTable, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), settingsFile_(settingsFile), atrTable_(atrTable) {
  ui.setupUi(this);
  connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &SelfCheck::onOk);
  connect(ui.pushButton_save, &QPushButton::clicked, this, &SelfCheck::save);
  // Replaces the label that Qt gives the standard button, so it reads the same under any loaded
  // translation.
  ui.buttonBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
  ui.pushButton_save->setEnabled(false);
  // This sets the whole flag set instead of adding to it. It belongs before show(), because
  // changing the flags of a visible window hides it.
  setWindowFlags(Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint);
  ui.buttonBox->button(QDialogButtonBox::Cancel)->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
  ui.buttonBox->button(QDialogButtonBox::Ok)->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  // An empty name means that the user cancelled, and save() relies on that. A replacement function
  // must keep to it.
  askFileName = [](QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Salva sul file"), QStringLiteral("selfcheck.txt"),
                                        QStringLiteral("All Files (*);;Text Files (*.txt)"));
  };
}

// The accepted signal leads here and not to QDialog::accept, so the dialog stays open and the
// check can be repeated. The settings object is built anew at each press.
void SelfCheck::onOk() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QByteArray report = checkTQ(ToolSettings(settingsFile_), atrTable_);
  // Latin-1 gives each byte one character, so no byte is rejected as malformed: 0xE0 is shown as
  // "à", and save() turns it back into 0xE0.
  ui.textEdit->setPlainText(QString::fromLatin1(report));
  // A report that ends in an error line isn't empty either, so failed checks can be saved too.
  ui.pushButton_save->setEnabled(!report.isEmpty());
  QApplication::restoreOverrideCursor();
}

void SelfCheck::save() {
  const QString name = askFileName(this);
  if (name.isEmpty()) return;
  // Through the output writer: a failed write leaves an existing report as it was.
  const bool ok = orvo::writeFileSafely(name, ui.textEdit->toPlainText().toLatin1());
  if (!ok) {
    boxes().show(this, QMessageBox::Critical, QStringLiteral("Raroz Uvuzodu"),
                 QStringLiteral("Errore nell'apertura del file"), QMessageBox::Ok);
    return;
  }
  boxes().show(this, QMessageBox::Information, QStringLiteral("Raroz Uvuzodu"),
               QStringLiteral("Esito della diagnostica salvato correttamente"), QMessageBox::Ok);
}

}  // namespace tools
