/*
 * Keeps the time-stamping account in the main window's user and pwd and, when wanted, in the
 * settings file. Both entry points, impTS and getUserNamePwdMark, ask through askAccount, which
 * runs a replaceable prompt or else the MarkSettings dialog. The dialog writes the container
 * choices to the settings itself when OK is pressed, but hands the account back for the caller to
 * store. The password is enciphered before it is written, and a cipher failure travels as an
 * Exception that both entry points turn into a message. getUserNamePwdMark also works on the
 * application's override cursor, which its callers have to reckon with.
 */
#include "TimeStampAccount.h"

#include "Exception.h"
#include "Globals.h"
#include "Services.h"
#include "SettingsFile.h"
#include "Signdesk.h"
#include "SigndeskConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace signdesk {

// The macro has to be a string literal, since it is joined to the prefix at compile time.
QString credentialRequestPage() { return QStringLiteral("http://" SIGNDESK_TSA_PRODUCTION_HOST); }

namespace {

// The layout is built on the box, so each added button becomes the box's child. Radio buttons
// exclude each other by parent, which keeps equal labels such as TSD in different boxes
// independent.
QGroupBox* radioGroup(const QString& title, const char* name, std::initializer_list<QRadioButton*> buttons) {
  auto* box = new QGroupBox(title);
  box->setObjectName(QLatin1String(name));
  auto* row = new QHBoxLayout(box);
  for (QRadioButton* b : buttons) row->addWidget(b);  // one parent: the buttons exclude each other
  return box;
}

QRadioButton* radio(const char* name, const QString& text) {
  auto* b = new QRadioButton(text);
  b->setObjectName(QLatin1String(name));
  return b;
}

}  // namespace

MarkSettings::MarkSettings(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("MarkSettings"));
  resize(462, 529);
  auto* top = new QVBoxLayout(this);

  auto* label = new QLabel(tr("E' necessario autenticarsi per accedere al servizio di marcatura temporale. \n"
                              "Digitare, di seguito, l'Identificativo e la Password."));
  label->setObjectName(QStringLiteral("label"));
  QFont bold = label->font();
  bold.setPointSize(9);
  bold.setBold(true);
  label->setFont(bold);
  label->setWordWrap(true);
  top->addWidget(label);

  auto* account = new QGroupBox;
  account->setObjectName(QStringLiteral("groupBox"));
  auto* grid = new QGridLayout(account);
  auto* label2 = new QLabel(tr("Identificativo:"));
  label2->setObjectName(QStringLiteral("label_2"));
  idLineEdit = new QLineEdit;
  idLineEdit->setObjectName(QStringLiteral("idLineEdit"));
  auto* label3 = new QLabel(tr("Password:"));
  label3->setObjectName(QStringLiteral("label_3"));
  pwdLineEdit = new QLineEdit;
  pwdLineEdit->setObjectName(QStringLiteral("pwdLineEdit"));
  pwdLineEdit->setEchoMode(QLineEdit::Password);
  saveCheckBox = new QCheckBox(tr("Salva impostazioni"));
  saveCheckBox->setObjectName(QStringLiteral("saveCheckBox"));
  grid->addWidget(label2, 0, 0);
  grid->addWidget(idLineEdit, 0, 1);
  grid->addWidget(label3, 1, 0);
  grid->addWidget(pwdLineEdit, 1, 1);
  grid->addWidget(saveCheckBox, 2, 0, 1, 2);
  top->addWidget(account);

  // The numbers do not follow the boxes: 1 to 3 belong to Settings/FirmaMarca, 4 and 5 to
  // Settings/Marca, 7 and 8 to Settings/Associa, and 6 and 9 to Settings/extRidottaTSD.
  radio1 = radio("radio1", tr("CADES-T"));
  radio2 = radio("radio2", tr("TSD"));
  radio3 = radio("radio3", tr("M7M"));
  radio4 = radio("radio4", tr("TSD"));
  radio5 = radio("radio5", tr("M7M"));
  radio7 = radio("radio7", tr("TSD"));
  radio8 = radio("radio8", tr("M7M"));
  radio6 = radio("radio6", tr("nomefile.p7m.tds"));
  radio9 = radio("radio9", tr("nomefile.tds"));
  top->addWidget(radioGroup(tr("Configura \"Firma e Marca\""), "groupBox_2", {radio1, radio2, radio3}));
  top->addWidget(radioGroup(tr("Configura \" Marca\""), "groupBox_3", {radio4, radio5}));
  top->addWidget(radioGroup(tr("Configura \" Associa Marca a Documento\""), "groupBox_4", {radio7, radio8}));
  top->addWidget(radioGroup(tr("File TSD"), "groupBox_5", {radio6, radio9}));

  auto* credentials = new QGroupBox(tr("Credenziali accesso"));
  credentials->setObjectName(QStringLiteral("groupBox_6"));
  auto* credRow = new QHBoxLayout(credentials);
  auto* label4 = new QLabel(tr("Non hai le credenziali di accesso al servizio?"));
  label4->setObjectName(QStringLiteral("label_4"));
  QFont bold4 = label4->font();
  bold4.setBold(true);
  label4->setFont(bold4);
  requestButton = new QPushButton(tr("Richiedi..."));
  requestButton->setObjectName(QStringLiteral("requestButton"));
  credRow->addWidget(label4);
  credRow->addWidget(requestButton);
  top->addWidget(credentials);

  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  top->addWidget(buttonBox);
  buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Annulla"));
  buttonBox->button(QDialogButtonBox::Cancel)->setIcon(QIcon(QStringLiteral(":/Resources/cancel.png")));
  buttonBox->button(QDialogButtonBox::Ok)->setIcon(QIcon(QStringLiteral(":/Resources/ok.png")));
  connect(buttonBox, &QDialogButtonBox::accepted, this, &MarkSettings::okClicked);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &MarkSettings::rejectClicked);
  connect(requestButton, &QPushButton::clicked, this, &MarkSettings::requestClicked);

  // The defaults are set first, so a missing or unknown setting leaves its group with a button
  // checked. okClicked relies on that: it tests all but the last choice of a group and takes the
  // last one for granted.
  radio1->setChecked(true);
  radio4->setChecked(true);
  radio7->setChecked(true);
  radio6->setChecked(true);
  const orvo::SettingsFile ini(signdeskINI);
  const auto read = [&](const char* key) { return ini.value(QLatin1String(key), QString()).toString(); };
  const QString firmaMarca = read("Settings/FirmaMarca"), marca = read("Settings/Marca"),
                associa = read("Settings/Associa"), ridotta = read("Settings/extRidottaTSD");
  if (firmaMarca == QLatin1String("CADES-T")) radio1->setChecked(true);
  else if (firmaMarca == QLatin1String("TSD")) radio2->setChecked(true);
  else if (firmaMarca == QLatin1String("M7M")) radio3->setChecked(true);
  if (marca == QLatin1String("TSD")) radio4->setChecked(true);
  else if (marca == QLatin1String("M7M")) radio5->setChecked(true);
  if (associa == QLatin1String("TSD")) radio7->setChecked(true);
  else if (associa == QLatin1String("M7M")) radio8->setChecked(true);
  // Here "1" selects the short name: a.p7m becomes a.tsd with it and a.p7m.tsd without it.
  if (ridotta == QLatin1String("1")) radio9->setChecked(true);
  else if (ridotta == QLatin1String("0")) radio6->setChecked(true);

  setWindowTitle(tr("Parametri Marcatura"));
  // Replaces the whole set of window flags. Qt hides a visible window on this call, so it belongs
  // here, before the dialog is shown.
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowIcon(QIcon(QStringLiteral(":/Resources/mark.png")));
}

void MarkSettings::setParamId(const QString& id) { idLineEdit->setText(id); }
void MarkSettings::setParamPwd(const QString& pwd) { pwdLineEdit->setText(pwd); }

// Takes the place of QWidget's setHidden for callers that hold a MarkSettings, and acts on the
// save box alone, not on the dialog.
void MarkSettings::setHidden(bool hidden) {
  if (!hidden) return;
  saveCheckBox->setChecked(true);
  saveCheckBox->hide();
}

void MarkSettings::okClicked() {
  id_ = idLineEdit->text();
  pwd_ = pwdLineEdit->text();
  // The two fields must be both filled or both empty. Identifier "abc" with no password is refused
  // with the password message; two empty fields pass, and through impTS they erase the stored
  // account.
  if (id_.isEmpty() != pwd_.isEmpty()) {
    prompts().message(this, Prompts::Critical, tr("Errore"),
                      id_.isEmpty() ? tr("Identificativo non valorizzato") : tr("Password non valorizzata"));
    return;
  }
  // The box concerns the account alone. The container choices below are written on each accepted
  // OK, ticked or not.
  saveState_ = static_cast<int>(saveCheckBox->checkState());
  orvo::SettingsFile ini(signdeskINI);
  ini.setValue(QStringLiteral("Settings/FirmaMarca"),
               radio1->isChecked() ? "CADES-T" : radio2->isChecked() ? "TSD" : "M7M");
  ini.setValue(QStringLiteral("Settings/Marca"), radio4->isChecked() ? "TSD" : "M7M");
  ini.setValue(QStringLiteral("Settings/Associa"), radio7->isChecked() ? "TSD" : "M7M");
  ini.setValue(QStringLiteral("Settings/extRidottaTSD"), radio9->isChecked() ? "1" : "0");
  done(1);
}

// Nothing is written on this way out, so the container choices keep their stored values.
void MarkSettings::rejectClicked() { done(0); }

// QProcess::execute waits for the launcher to end, so the dialog takes no input until then.
void MarkSettings::requestClicked() {
  // As documents are opened: the launcher with one argument, never a shell.
  QProcess::execute(QStringLiteral("xdg-open"), {credentialRequestPage()});
}

// Leaves the dialog result at the 0 that exec() starts with, so dialogPrompt reads a closed window
// as cancelled.
void MarkSettings::closeEvent(QCloseEvent* event) { event->accept(); }

namespace {

// Shared by the whole process; while it is empty askAccount runs the dialog.
AccountPrompt currentPrompt;

AccountAnswer dialogPrompt(const QString& id, const QString& pwd, bool hideSave) {
  MarkSettings dialog;
  dialog.setParamId(id);
  dialog.setParamPwd(pwd);
  dialog.setHidden(hideSave);
  AccountAnswer a;
  a.result = dialog.exec() == 1 ? 1 : 0;
  // The values are copied after a cancel too and may then hold input that OK refused, so callers
  // test the result first.
  a.id = dialog.id();
  a.password = dialog.password();
  a.saveState = dialog.saveState();
  return a;
}

// Stores the account: the identifier, then the cipher text of the password
// (Exception 5 when it cannot be made, leaving Settings/pwd and pwd as they were).
void storeAccount(Signdesk& w, const QString& id, const QString& password) {
  orvo::SettingsFile ini(signdeskINI);
  ini.setValue(QStringLiteral("Settings/user"), id);
  // An empty identifier means that the account is removed: the stored password is blanked without
  // calling the cipher, and the one in memory goes with it.
  if (id.isEmpty()) {
    ini.setValue(QStringLiteral("Settings/pwd"), QString());
    w.pwd.clear();
    return;
  }
  QString stored;
  // The cipher runs before either copy of the password changes, so a throw leaves the file and the
  // memory with the old one.
  if (crypto().cryptPwd(password, stored) != 0) throw Exception(Exception::PasswordCipher, QString());
  ini.setValue(QStringLiteral("Settings/pwd"), stored);
  // Memory keeps the plain password, because the requests are built from it.
  w.pwd = password;
}

void showFailure(const QString& text) { prompts().message(nullptr, Prompts::Critical, QStringLiteral("Errore"), text); }

const char kGeneric[] = "Errore generico nell'esecuzione dell'applicazione";

}  // namespace

// Set it before the workflows run; a later call replaces the earlier prompt.
void setAccountPrompt(AccountPrompt prompt) { currentPrompt = std::move(prompt); }

AccountAnswer askAccount(const QString& id, const QString& pwd, bool hideSave) {
  return currentPrompt ? currentPrompt(id, pwd, hideSave) : dialogPrompt(id, pwd, hideSave);
}

// Unlike getUserNamePwdMark, this asks even when an account is present and starts from its values.
// The save box is ticked and hidden, and its state is not looked at, since the account is stored
// in any case.
void impTS(Signdesk& w) {
  try {
    const AccountAnswer a = askAccount(w.user, w.pwd, true);
    if (a.result != 1) return;
    // repaint() draws at once; an ordinary update would wait for the event loop, which does not
    // run before this slot returns.
    w.repaint();
    w.user = a.id;
    storeAccount(w, a.id, a.password);
  } catch (const Exception& e) {
    // Nothing may leave the slot as an exception, since Qt does not support throwing through its
    // event loop.
    showFailure(e.getMessage());
  } catch (...) {
    showFailure(QString::fromUtf8(kGeneric));
  }
}

// Expects the caller's wait cursor to be up. With the account present the cursor is not touched,
// and an accepted prompt takes it down and puts one up again. After a cancel or a failure it stays
// down, so a caller that gets -1 must not count on its cursor.
int getUserNamePwdMark(Signdesk& w) {
  // Both parts are needed; if one is missing, the prompt asks for both again from empty fields.
  if (!w.user.isEmpty() && !w.pwd.isEmpty()) return 0;
  QApplication::restoreOverrideCursor();
  // Tells the handlers whether the wait cursor was put up again, so that they take down no more
  // than was added here.
  bool waiting = false;
  try {
    const AccountAnswer a = askAccount(QString(), QString(), false);
    if (a.result != 1) return -1;
    w.repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waiting = true;
    w.user = a.id;
    // Unticked: the account is held in memory and nothing goes to the settings file.
    if (a.saveState == 0) {
      w.pwd = a.password;
      return 0;
    }
    // Ticked with both fields empty: the identifier is written, the cipher of an
    // empty password fails (code 5).
    orvo::SettingsFile ini(signdeskINI);
    ini.setValue(QStringLiteral("Settings/user"), a.id);
    QString stored;
    if (crypto().cryptPwd(a.password, stored) != 0) throw Exception(Exception::PasswordCipher, QString());
    ini.setValue(QStringLiteral("Settings/pwd"), stored);
    // Comes after the cipher and the write, so a password that could not be enciphered is not
    // taken into memory.
    w.pwd = a.password;
    return 0;
  } catch (const Exception& e) {
    // The cursor is restored before the message, so the box does not appear under the wait cursor.
    if (waiting) QApplication::restoreOverrideCursor();
    showFailure(e.getMessage());
  } catch (...) {
    if (waiting) QApplication::restoreOverrideCursor();
    showFailure(QString::fromUtf8(kGeneric));
  }
  // The failure has been shown by now, so callers can stop without a message of their own.
  return -1;
}

}  // namespace signdesk
