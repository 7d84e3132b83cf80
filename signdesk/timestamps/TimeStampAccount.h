// The time-stamping account and the choice of stamp containers: the dialog
// MarkSettings ("Parametri Marcatura"), the menu slot that edits and always
// stores the account, and getUserNamePwdMark, which every workflow that calls
// the service runs first and which asks only when the account is missing. The
// password reaches the settings file only as the settings-password cipher's text.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QCloseEvent;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class Signdesk;

namespace signdesk {

// The service operator's page for requesting credentials (plain http, no path).
QString credentialRequestPage();

class MarkSettings : public QDialog {
  Q_OBJECT

 public:
  explicit MarkSettings(QWidget* parent = nullptr);
  void setParamId(const QString& id);
  void setParamPwd(const QString& pwd);
  // true: the save box is ticked and hidden; false changes nothing.
  void setHidden(bool hidden);

  // Valid after the dialog was accepted.
  QString id() const { return id_; }
  QString password() const { return pwd_; }
  int saveState() const { return saveState_; }  // Qt::CheckState: 0 or 2

  QLineEdit *idLineEdit, *pwdLineEdit;
  QCheckBox* saveCheckBox;
  QRadioButton *radio1, *radio2, *radio3, *radio4, *radio5, *radio6, *radio7, *radio8, *radio9;
  QPushButton* requestButton;
  QDialogButtonBox* buttonBox;

 public slots:
  void okClicked();
  void rejectClicked();
  void requestClicked();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString id_, pwd_;
  int saveState_ = 0;
};

// What the account prompt answered: result 1 accepted (and the three values), 0
// cancelled.
struct AccountAnswer {
  int result = 0;
  QString id, password;
  int saveState = 0;
};
// The account prompt: the two fields' start values and whether the save box is
// hidden (and ticked). The default runs MarkSettings.
using AccountPrompt = std::function<AccountAnswer(const QString& id, const QString& pwd, bool hideSave)>;
void setAccountPrompt(AccountPrompt prompt);  // empty: the dialog
AccountAnswer askAccount(const QString& id, const QString& pwd, bool hideSave);

// The menu slot: edits the account and stores it (the password enciphered).
void impTS(Signdesk& w);
// 0 when the account is in memory (already, or just entered); -1 when the prompt
// was cancelled or the account could not be stored.
int getUserNamePwdMark(Signdesk& w);

}  // namespace signdesk
