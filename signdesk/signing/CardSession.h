// The one sequence in which every signing workflow talks to the card or token:
// open, refuse a card not yet activated, check the signer certificate's expiry,
// log in, run the operations, log out, close. libkvcrypto keeps one session per
// process: a CardSession closes what it opened, on every path (also when it is
// destroyed while still open).
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <functional>

namespace signdesk {

// The libkvcrypto calls of the sequence, so tests can log or replace them.
class CardLibrary {
 public:
  virtual ~CardLibrary();
  virtual int initializeFromATR(char* reader, char* atrIni);
  virtual int readerSlot();
  virtual int openSession(const char* module, int slot);
  virtual int toBeActivated(long slot);
  virtual int certDate(const QByteArray& pem, char* notBefore, char* notAfter);
  virtual int login(char* pin);
  virtual int logout();
  virtual int finalize();
  // The library's text and code of its last error.
  virtual void lastError(QByteArray& text, long& code);
};
CardLibrary& cardLibrary();
void setCardLibrary(CardLibrary* library);  // nullptr: libkvcrypto

// Where the token is and how to reach it, from the window's state and the
// settings file.
struct CardSettings {
  bool tokenMode = false;  // tokenUSB on and no reader name
  QString reader;
  QString module;          // settings/p11lib
  unsigned int slot = 0;   // settings/p11slot, 0 when not a number
  QString atrIni;
  QString settingsPath;    // holds notifyExpiryCert
};
CardSettings cardSettings(bool tokenUSB, const QString& reader, const QString& settingsPath, const QString& atrIni);

// The library failure text: message, line break, "error code:  " and the code in
// lower-case hexadecimal.
QString libraryFailureText(const QByteArray& text, long code);

class CardSession {
 public:
  // expiryNotice: shown (and waited for) when the certificate ends within 92 days.
  CardSession(const CardSettings& settings, std::function<void()> expiryNotice,
              CardLibrary& library = cardLibrary());
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  // Steps open to login. 0: logged in; -1: closed again, message set. The PIN's
  // characters are wiped before it returns (wipeText), so every copy sharing them
  // reads zeros: a PIN is given once.
  int open(const QString& pin, const QByteArray& certPem, QString& message);
  // One operation on the open session: its result; non-zero sets the library
  // failure text.
  int operate(const std::function<int()>& operation, QString& message);
  // Logout and close; nothing when not open.
  void close();
  // The whole sequence with one operation: 0, -1 before the operation, or the
  // operation's non-zero result.
  int run(const QString& pin, const QByteArray& certPem, const std::function<int()>& operation, QString& message);

  bool isOpen() const { return open_; }
  // The end of validity when the last open() refused an expired certificate;
  // null otherwise (a workflow may word that refusal its own way).
  QDate expiredOn() const { return expiredOn_; }
  // Today's date for the expiry check (tests move it).
  void setToday(const QDate& today) { today_ = today; }

 private:
  bool expiryCheckOn();
  CardSettings settings_;
  std::function<void()> expiryNotice_;
  CardLibrary& lib_;
  bool open_ = false;
  bool loggedIn_ = false;
  QDate today_;
  QDate expiredOn_;
};

}  // namespace signdesk
