// The selection dialog of multiple signing: a list of files (first tab) or a
// folder to sign and a destination folder (second tab), and whether every signed
// file also gets a time stamp. The caller sets startDir, runs it and, when it was
// accepted, reads fileList (list mode) or sourceFolder and destFolder (folder
// mode) and addTimeStamp.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QDialogButtonBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

class Ui_SelezioneMult {
 public:
  QLabel* label_3 = nullptr;
  QCheckBox* checkBox_mark = nullptr;
  QTabWidget* tabWidget = nullptr;
  QWidget* tab = nullptr;
  QPushButton* pushButton_add = nullptr;
  QPushButton* pushButton_remove = nullptr;
  QPushButton* pushButton_removeAll = nullptr;
  QListWidget* listWidget_selected = nullptr;
  QWidget* tab_2 = nullptr;
  QLabel* label = nullptr;
  QLineEdit* lineEdit_folder = nullptr;
  QPushButton* pushButton_browse = nullptr;
  QLabel* label_2 = nullptr;
  QLineEdit* lineEdit_folder_out = nullptr;
  QPushButton* pushButton_browse_1 = nullptr;
  QDialogButtonBox* buttonBox = nullptr;

  void setupUi(QDialog* dialog);
  void retranslateUi(QDialog* dialog);
};

class SelezioneMult : public QDialog {
  Q_OBJECT

 public:
  explicit SelezioneMult(QWidget* parent);
  ~SelezioneMult() override;

  QStringList fileList;
  QString sourceFolder;
  QString destFolder;
  bool addTimeStamp = false;
  QString startDir;

  Ui_SelezioneMult ui;

  // The chooser the next addClicked(), browse() or browse1() runs (for callers
  // that drive it); made with its captions and labels, not yet shown.
  QFileDialog* makeFileChooser();
  QFileDialog* makeFolderChooser();

 public slots:
  void okClicked();
  void addClicked();
  void removeClicked();
  void removeAllClicked();
  void browse();
  void browse1();

 private:
  // Runs a folder chooser: its first selection (empty when cancelled); startDir follows it.
  QString chooseFolder();
  void refuse(const QString& text);
};
