// The awareness notice every signing workflow may show before the PIN: the user
// ticks a declaration that the document was examined and that the signature has
// legal value, and may open the document from here. Whether it is shown is the
// setting Settings/ShowAwareness ("true" or empty), which the notice itself can
// switch off and the main window's menu entry switches on and off.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class Signdesk;

class Ui_Consapevolezza {
 public:
  QLabel* label_text = nullptr;
  QPushButton* pushButton = nullptr;
  QCheckBox* checkBox = nullptr;
  QCheckBox* checkBox_nomore = nullptr;
  QDialogButtonBox* buttonBox = nullptr;

  void setupUi(QDialog* dialog);
  void retranslateUi(QDialog* dialog);
};

class Consapevolezza : public QDialog {
  Q_OBJECT

 public:
  // document: the file "Apri documento..." opens (empty: the button is hidden);
  // tmpDir: where an envelope's content is extracted for viewing; labelText and
  // declarationText replace the form's texts when not empty; settingsPath: the
  // settings file holding ShowAwareness. exec() gives 1 when confirmed, else 0.
  Consapevolezza(QWidget* parent, const QString& document, const QString& tmpDir, const QString& labelText,
                 const QString& declarationText, const QString& settingsPath);
  ~Consapevolezza() override;

  Ui_Consapevolezza ui;

 public slots:
  void okClicked();
  // Ends with 0 and writes nothing (it shadows QDialog's signal of that name,
  // which QDialog still emits itself).
  void rejected();
  void checkBoxStateChanged(int state);
  void viewDoc();

 private:
  QString document_;
  QString tmpDir_;
  QString settingsPath_;
};

namespace signdesk {

// The notice is wanted: ShowAwareness, lower-cased, is "true".
bool awarenessWanted(const QString& settingsPath);
// The menu entry's tick: ShowAwareness is exactly "true".
bool awarenessTicked(const QString& settingsPath);
// Writes ShowAwareness: "true" or the empty text.
void setAwareness(const QString& settingsPath, bool on);

// The notice step of a workflow: true when the notice is off or was confirmed
// (the menu entry then follows the setting and the window is repainted); false
// when the user cancelled it. document and tmpDir empty: nothing to open.
bool confirmAwareness(Signdesk& window, const QString& document, const QString& tmpDir,
                      const QString& labelText = QString(), const QString& declarationText = QString());

}  // namespace signdesk
