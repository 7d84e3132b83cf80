// The window sealBox and openBox share: the file and folder rows, the button
// box, the geometry keys and the start-up check 200 ms after it is built. The
// programs' own classes give the texts and the run.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "BoxCore.h"
#include "ToolSettings.h"

class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace tools {

struct BoxWindowTexts {
  QString title, fileLabel, folderLabel, geometryKey;  // geometryKey: "sealbox" or "openbox"
  QString questionTitle;                             // of the overwrite question
  bool keepPin = false;                              // the run logs in again (openBox)
};

class BoxWindow : public QDialog {
  Q_OBJECT

 public:
  BoxWindow(const BoxWindowTexts& texts, const QString& settingsFile, const QStringList& files, QWidget* parent,
            bool delayedStart);

  QLineEdit* fileField() const { return fileField_; }
  QLineEdit* folderField() const { return folderField_; }
  const QStringList& files() const { return files_; }
  // The overwrite question; tests put their answer in.
  ReplaceQuestion askReplace;

 public slots:
  void doit();
  void rejectClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void writeSettings();
  QPushButton* createButton(const QString& text, const char* member);
  void setFiles(const QStringList& files);
  // The form's check; true when the run may start.
  bool formReady(const QString& noFilesTitle, const QString& noFiles, const QString& noFolderTitle,
                 const QString& noFolder);
  // After a run that finished or failed.
  void endProgram();

  BoxWindowTexts texts_;
  ToolSettings settings_;
  QString atrTable_;
  QStringList files_, outputs_;
  QGridLayout* grid_ = nullptr;
  QLineEdit* fileField_ = nullptr;
  QLineEdit* folderField_ = nullptr;
  QDialogButtonBox* buttonBox_ = nullptr;
};

}  // namespace tools
