/*
 * Lets the user pick the files to sign, or a source and a destination folder, and passes the
 * choice on through public fields. The buttons only edit the widgets; okClicked() checks the page
 * in front and copies it into the fields. That page decides the mode, and the fields of the other
 * mode are emptied so the caller can tell which one was used. startDir follows each accepted
 * chooser, so the next one opens where the user last was.
 */
#include "SelezioneMult.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace {
// The free helpers and the Ui class have no tr() of their own; this one uses the dialog's
// translation context.
QString tr(const char* text) { return QCoreApplication::translate("SelezioneMult", text); }

// Makes a button without its text, which retranslateUi() adds later.
QPushButton* button(QWidget* parent, const char* name, const QRect& at, const char* icon) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(at);
  b->setIcon(QIcon(QString::fromLatin1(icon)));
  return b;
}

// A chooser with the labels the dialog gives it; Qt's own dialog, since a
// platform dialog ignores them.
QFileDialog* chooser(QWidget* parent, const QString& caption, const QString& start, QFileDialog::FileMode mode,
                     const QString& lookIn, const QString& fileName) {
  // The caller owns the result and deletes it after use. The parent would otherwise keep every
  // chooser until the selection dialog itself ends.
  auto* d = new QFileDialog(parent, caption, start);
  d->setOption(QFileDialog::DontUseNativeDialog);
  d->setFileMode(mode);
  if (mode == QFileDialog::Directory) d->setOption(QFileDialog::ShowDirsOnly);
  d->setLabelText(QFileDialog::LookIn, lookIn);
  d->setLabelText(QFileDialog::FileName, fileName);
  d->setLabelText(QFileDialog::FileType, QString());
  d->setLabelText(QFileDialog::Accept, tr("OK"));
  d->setLabelText(QFileDialog::Reject, tr("Annulla"));
  return d;
}
}  // namespace

void Ui_SelezioneMult::setupUi(QDialog* dialog) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("SelezioneMult"));
  dialog->resize(599, 480);
  label_3 = new QLabel(dialog);
  label_3->setObjectName(QStringLiteral("label_3"));
  label_3->setGeometry(QRect(10, 10, 41, 31));
  label_3->setPixmap(QPixmap(QStringLiteral(":/Resources/signandmark32.png")));
  checkBox_mark = new QCheckBox(dialog);
  checkBox_mark->setObjectName(QStringLiteral("checkBox_mark"));
  checkBox_mark->setGeometry(QRect(50, 20, 371, 17));
  tabWidget = new QTabWidget(dialog);
  tabWidget->setObjectName(QStringLiteral("tabWidget"));
  tabWidget->setGeometry(QRect(10, 50, 581, 381));

  // The page has no parent yet; addTab() below hands it to the tab widget.
  tab = new QWidget();
  tab->setObjectName(QStringLiteral("tab"));
  pushButton_add = button(tab, "pushButton_add", QRect(240, 10, 91, 23), ":/Resources/plus-16.png");
  pushButton_remove = button(tab, "pushButton_remove", QRect(350, 10, 81, 23), ":/Resources/minus-16.png");
  pushButton_removeAll = button(tab, "pushButton_removeAll", QRect(440, 10, 121, 23), ":/Resources/cancel.png");
  listWidget_selected = new QListWidget(tab);
  listWidget_selected->setObjectName(QStringLiteral("listWidget_selected"));
  listWidget_selected->setGeometry(QRect(10, 40, 551, 301));
  // This page must stay first, because okClicked() takes index 0 as list mode. The empty label is
  // filled in by retranslateUi().
  tabWidget->addTab(tab, QIcon(QStringLiteral(":/Resources/sint.png")), QString());

  tab_2 = new QWidget();
  tab_2->setObjectName(QStringLiteral("tab_2"));
  label = new QLabel(tab_2);
  label->setObjectName(QStringLiteral("label"));
  label->setGeometry(QRect(10, 50, 81, 31));
  lineEdit_folder = new QLineEdit(tab_2);
  lineEdit_folder->setObjectName(QStringLiteral("lineEdit_folder"));
  lineEdit_folder->setGeometry(QRect(120, 60, 361, 20));
  pushButton_browse = button(tab_2, "pushButton_browse", QRect(490, 60, 81, 23), ":/Resources/find.png");
  label_2 = new QLabel(tab_2);
  label_2->setObjectName(QStringLiteral("label_2"));
  label_2->setGeometry(QRect(10, 100, 111, 41));
  lineEdit_folder_out = new QLineEdit(tab_2);
  lineEdit_folder_out->setObjectName(QStringLiteral("lineEdit_folder_out"));
  lineEdit_folder_out->setGeometry(QRect(120, 120, 361, 20));
  pushButton_browse_1 = button(tab_2, "pushButton_browse_1", QRect(490, 120, 81, 23), ":/Resources/find.png");
  tabWidget->addTab(tab_2, QIcon(QStringLiteral(":/Resources/folder.png")), QString());
  tabWidget->setCurrentIndex(0);

  buttonBox = new QDialogButtonBox(dialog);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  buttonBox->setGeometry(QRect(430, 440, 156, 31));
  buttonBox->setOrientation(Qt::Horizontal);
  buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // Comes last because it sets texts on the widgets created above and looks up both pages in the
  // tab widget.
  retranslateUi(dialog);
}

void Ui_SelezioneMult::retranslateUi(QDialog* dialog) {
  dialog->setWindowTitle(tr("Firma Multipla"));
  checkBox_mark->setText(tr("aggiungi la marca temporale ai file firmati"));
  pushButton_add->setText(tr("Aggiungi..."));
  pushButton_remove->setText(tr("Rimuovi"));
  pushButton_removeAll->setText(tr("Rimuovi tutto"));
  // The tab is found through its page and not by a number, so the label stays with the right page
  // if the tabs are reordered.
  tabWidget->setTabText(tabWidget->indexOf(tab), tr("Elenco File da firmare"));
  label->setText(tr("Cartella\nda Firmare:"));
  pushButton_browse->setText(tr("Sfoglia..."));
  label_2->setText(tr("Cartella\ndi Destinazione:"));
  pushButton_browse_1->setText(tr("Sfoglia..."));
  tabWidget->setTabText(tabWidget->indexOf(tab_2), tr("Cartella da firmare"));
}

SelezioneMult::SelezioneMult(QWidget* parent)
    : QDialog(parent, Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint) {
  ui.setupUi(this);
  // The standard buttons exist only after setupUi(). Cancel gets a new text and icon but keeps its
  // role, so it still leads to rejected().
  QPushButton* cancel = ui.buttonBox->button(QDialogButtonBox::Cancel);
  cancel->setText(tr("Annulla"));
  cancel->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
  ui.buttonBox->button(QDialogButtonBox::Ok)->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  // OK goes to okClicked() and not straight to accept(), so that a refused choice leaves the
  // dialog open.
  connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &SelezioneMult::okClicked);
  connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &SelezioneMult::reject);
  connect(ui.pushButton_browse, &QPushButton::clicked, this, &SelezioneMult::browse);
  connect(ui.pushButton_browse_1, &QPushButton::clicked, this, &SelezioneMult::browse1);
  connect(ui.pushButton_add, &QPushButton::clicked, this, &SelezioneMult::addClicked);
  connect(ui.pushButton_remove, &QPushButton::clicked, this, &SelezioneMult::removeClicked);
  connect(ui.pushButton_removeAll, &QPushButton::clicked, this, &SelezioneMult::removeAllClicked);
}

SelezioneMult::~SelezioneMult() = default;

// ExistingFiles allows several files in one go; addClicked() adds them all.
QFileDialog* SelezioneMult::makeFileChooser() {
  return chooser(this, tr("Selezionare uno o più file"), startDir, QFileDialog::ExistingFiles, tr("Cerca File in"),
                 tr("File scelti"));
}

QFileDialog* SelezioneMult::makeFolderChooser() {
  return chooser(this, tr("Selezionare una Directory"), startDir, QFileDialog::Directory, tr("Cerca Cartella in"),
                 tr("Cartella scelta"));
}

void SelezioneMult::addClicked() {
  // Deletes the chooser on each way out, although it also has a parent.
  std::unique_ptr<QFileDialog> d(makeFileChooser());
  if (d->exec() != QDialog::Accepted) return;
  // New paths go after those already listed and are not compared with them, so a file picked in
  // two rounds appears twice.
  for (const QString& path : d->selectedFiles()) ui.listWidget_selected->addItem(path);
  // Reached only when the chooser was accepted; a cancelled one leaves startDir alone.
  startDir = d->directory().absolutePath();
}

void SelezioneMult::removeClicked() {
  const int row = ui.listWidget_selected->currentRow();
  // The current row is -1 when nothing is current, and then nothing happens. takeItem() gives up
  // ownership of the item, so it has to be deleted here.
  if (row >= 0) delete ui.listWidget_selected->takeItem(row);
}

// Takes row 0 until the list is empty, since the remaining rows move up after each removal.
void SelezioneMult::removeAllClicked() {
  while (ui.listWidget_selected->count() > 0) delete ui.listWidget_selected->takeItem(0);
}

QString SelezioneMult::chooseFolder() {
  std::unique_ptr<QFileDialog> d(makeFolderChooser());
  if (d->exec() != QDialog::Accepted) return QString();
  // The selection and the directory are read here because the chooser is destroyed on return.
  const QStringList chosen = d->selectedFiles();
  startDir = d->directory().absolutePath();
  return chosen.isEmpty() ? QString() : chosen.first();
}

// A cancelled chooser gives an empty name and changes neither field. The first folder chosen fills
// both fields when the destination is empty; a destination already entered is kept when the source
// is changed later.
void SelezioneMult::browse() {
  const QString folder = chooseFolder();
  if (folder.isEmpty()) return;
  ui.lineEdit_folder->setText(folder);
  // The destination defaults to the folder to sign.
  if (ui.lineEdit_folder_out->text().isEmpty()) ui.lineEdit_folder_out->setText(folder);
}

void SelezioneMult::browse1() {
  const QString folder = chooseFolder();
  if (!folder.isEmpty()) ui.lineEdit_folder_out->setText(folder);
}

// Only shows the warning. Each caller returns right after it without done(), so the user can
// correct the entry and press OK again.
void SelezioneMult::refuse(const QString& text) {
  QMessageBox::warning(this, tr("Firma Multipla"), text, QMessageBox::Ok);
}

// Checks the page in front only: files left on the first tab are ignored when OK is pressed on the
// second, and folders typed there are ignored in list mode.
void SelezioneMult::okClicked() {
  if (ui.tabWidget->currentIndex() == 0) {
    if (ui.listWidget_selected->count() == 0) {
      refuse(tr("Nessun file selezionato"));
      return;
    }
    // Starts afresh, so that an earlier accepted run of the same dialog leaves no paths behind.
    fileList.clear();
    for (int i = 0; i < ui.listWidget_selected->count(); ++i) fileList << ui.listWidget_selected->item(i)->text();
    // The empty sourceFolder is what makes multiSignRun() choose signList() over signFolder().
    sourceFolder.clear();
    destFolder.clear();
  } else {
    // Taken as typed: not trimmed, not made absolute.
    sourceFolder = ui.lineEdit_folder->text();
    // sourceFolder is already overwritten when one of these checks refuses, so the fields are
    // valid only once the dialog has been accepted.
    if (sourceFolder.isEmpty()) return refuse(tr("Cartella da Firmare non selezionata"));
    // A relative path is tested against the current working directory. A path that names a file is
    // refused with the same text as a missing one.
    if (!QFileInfo(sourceFolder).isDir()) return refuse(tr("Cartella da Firmare non esistente"));
    destFolder = ui.lineEdit_folder_out->text();
    if (destFolder.isEmpty()) return refuse(tr("Cartella di Destinazione non selezionata"));
    if (!QFileInfo(destFolder).isDir()) return refuse(tr("Cartella di Destinazione non esistente"));
    fileList.clear();
  }
  addTimeStamp = ui.checkBox_mark->isChecked();
  // 1 is QDialog::Accepted, so exec() reports an accepted dialog.
  done(1);
}
