/*
 * Builds the form common to both box programs and takes it through start-up. The constructor lays
 * out the fields and may start a timer for doit, which checks the installation, asks for the PIN
 * and tests the login. Derived classes add their browse buttons to grid_ and connect OK to their
 * run, calling formReady before it and endProgram after it. files_ holds the files to work on, and
 * the file field may show just a summary of them.
 */
#include "BoxWindow.h"

#include <QFile>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <orvo/InstallPaths.h>

#include "Pin.h"
#include "ToolFrame.h"

namespace tools {

BoxWindow::BoxWindow(const BoxWindowTexts& texts, const QString& settingsFile, const QStringList& files,
                     QWidget* parent, bool delayedStart)
    : QDialog(parent), texts_(texts), settings_(settingsFile) {
  atrTable_ = settingsFile;
  // The ATR table is expected beside the settings file: "/x/signdesk.ini" gives "/x/atr.ini". A
  // path without that name is left unchanged.
  atrTable_.replace(QStringLiteral("signdesk.ini"), QStringLiteral("atr.ini"));
  setWindowTitle(texts.title);
  setWindowIcon(QIcon(QStringLiteral(":/Resources/tq.png")));
  resize(settings_.value(QStringLiteral("Windows/%1_size").arg(texts.geometryKey), QSize(600, 150)).toSize());
  move(settings_.value(QStringLiteral("Windows/%1_pos").arg(texts.geometryKey), QPoint(200, 200)).toPoint());

  auto* group = new QGroupBox(QString());
  grid_ = new QGridLayout(group);
  fileField_ = new QLineEdit;
  folderField_ = new QLineEdit;
  QPalette palette = folderField_->palette();
  // The tint is set for each colour group, so it stays the same when the window loses focus or the
  // field is disabled.
  for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(g, QPalette::Base, QColor(0, 0, 0, 50));
  folderField_->setPalette(palette);
  grid_->addWidget(new QLabel(texts.fileLabel), 0, 0, 1, 2);
  grid_->addWidget(fileField_, 1, 0);
  grid_->addWidget(new QLabel(texts.folderLabel), 2, 0, 1, 2);
  grid_->addWidget(folderField_, 3, 0);

  auto* ok = new QPushButton(QStringLiteral("&OK"));
  ok->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("&Annulla"));
  cancel->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
  buttonBox_ = new QDialogButtonBox(Qt::Horizontal);
  buttonBox_->addButton(ok, QDialogButtonBox::AcceptRole);
  buttonBox_->addButton(cancel, QDialogButtonBox::RejectRole);
  connect(buttonBox_, &QDialogButtonBox::rejected, this, &BoxWindow::rejectClicked);

  // The layouts give their widgets to this dialog, which deletes them; the member pointers own
  // nothing.
  auto* main = new QVBoxLayout(this);
  main->addWidget(group);
  main->addWidget(buttonBox_);

  setFiles(files);
  if (!files.isEmpty()) folderField_->setText(firstFolder(files));
  // A path typed into the file field is the file to work on, as one picked with
  // "Sfoglia..." is (the field shows the picked files; typing replaces them).
  connect(fileField_, &QLineEdit::textEdited, this, [this](const QString& text) { files_ = typedFiles(text); });

  // The title is captured by value because the lambda outlives the constructor, whose texts
  // argument may be a temporary. A click on "Si" is needed for true; "No" is the default button,
  // so a plain Enter keeps the existing file.
  askReplace = [title = texts.questionTitle](const QString& output) {
    QMessageBox box(QMessageBox::Warning, title,
                    QStringLiteral("La cartella di destinazione contiene già il file: \n\n%1\n\nSostituire il file "
                                   "esistente?\n")
                        .arg(output));
    QPushButton* yes = box.addButton(QStringLiteral("Si"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.exec();
    return box.clickedButton() == yes;
  };

  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
  resize(600, 210);
  // The delay lets the window appear before the PIN pad opens over it. With delayedStart false,
  // doit has to be called separately.
  if (delayedStart) QTimer::singleShot(200, this, &BoxWindow::doit);
}

QPushButton* BoxWindow::createButton(const QString& text, const char* member) {
  auto* button = new QPushButton(text);
  button->setIcon(QIcon(QStringLiteral(":/Resources/find.png")));
  button->setDefault(false);
  button->setAutoDefault(false);
  // The slot is looked up by name at run time through the receiver's class. Derived constructors
  // must make this call: while the base constructor runs, the object does not yet know the derived
  // slots.
  connect(button, SIGNAL(clicked()), this, member);
  return button;
}

void BoxWindow::setFiles(const QStringList& files) {
  files_ = files;
  // setText does not emit textEdited, so a summary such as "Selezionati 3 file" is not taken for a
  // typed path and files_ keeps the full list.
  fileField_->setText(fileFieldText(files));
}

// Checks that need no PIN come first, so a missing device setting is reported before the user
// types anything.
void BoxWindow::doit() {
  prepareStartup(settings_, QFile::decodeName(orvo::userFolder(orvo::UserDir::Data).c_str()));
  Pin pad(this, 5, 8);
  if (pad.exec() != QDialog::Accepted || pad.pinText.isEmpty()) {
    QApplication::exit(0);
    // exit just tells the event loop to end; without this return the login would go ahead with no
    // PIN.
    return;
  }
  pin = pad.pinText;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  checkLogin(settings_, atrTable_, pin);
  if (!texts_.keepPin) wipePin();
  QApplication::restoreOverrideCursor();
}

// Reports the first gap, files before folder. It tests that something is entered, not that the
// paths exist.
bool BoxWindow::formReady(const QString& noFilesTitle, const QString& noFiles, const QString& noFolderTitle,
                          const QString& noFolder) {
  if (files_.isEmpty()) {
    boxes().show(this, QMessageBox::Warning, noFilesTitle, noFiles, QMessageBox::Ok);
    return false;
  }
  if (folderField_->text().isEmpty()) {
    boxes().show(this, QMessageBox::Warning, noFolderTitle, noFolder, QMessageBox::Ok);
    return false;
  }
  return true;
}

void BoxWindow::endProgram() {
  hide();
  QApplication::exit(0);
}

void BoxWindow::rejectClicked() { done(0); QApplication::exit(0); }

// The keys must match those read in the constructor, or the position would not be found at the
// next start.
void BoxWindow::writeSettings() {
  settings_.setValue(QStringLiteral("Windows/%1_pos").arg(texts_.geometryKey), pos());
  settings_.setValue(QStringLiteral("Windows/%1_size").arg(texts_.geometryKey), size());
}

void BoxWindow::closeEvent(QCloseEvent* event) {
  writeSettings();
  event->accept();
  QApplication::exit(0);
}

}  // namespace tools
