// The notice of a signer certificate near its end, shown inside the card session
// with the token open. Its check box turns the notice off for later signatures
// (notifyExpiryCert 0); the window's position is kept in the settings file.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QCloseEvent;
class QDialogButtonBox;
class QGroupBox;
class QLabel;

namespace signdesk {

class ExpiryCertDialog : public QDialog {
  Q_OBJECT

 public:
  // settingsPath: the settings file holding notifyExpiryCert and the position.
  explicit ExpiryCertDialog(QWidget* parent, const QString& settingsPath);
  ~ExpiryCertDialog() override;

  QCheckBox* checkBox() const { return check_; }
  // The check box state read when OK was clicked.
  int checkedAtOk() const { return checkedAtOk_; }

 public slots:
  void okClicked();
  void rejectClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void readSettings();
  void writeSettings();

 private:
  QGroupBox* createDLGGroup();

  QString settingsPath_;
  QCheckBox* check_ = nullptr;
  QLabel* label_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  int checkedAtOk_ = 0;
};

}  // namespace signdesk
