/*
 * Carries one operation through a card session: open the library, check activation and certificate
 * expiry, log in, run the operation, log out and finalise. CardLibrary puts the C calls behind an
 * object that can be exchanged, and CardSession drives it. The flags open_ and loggedIn_ record
 * how far the session got, so close() undoes just that much. Failures come back as a non-zero
 * result with the text to show in message.
 */
#include "CardSession.h"

#include "Exception.h"
#include "Pin.h"
#include "SettingsFile.h"

#include <QSettings>

#include <kvcrypto.h>

#include <cstring>

#include <string.h>

namespace signdesk {

CardLibrary::~CardLibrary() = default;
int CardLibrary::initializeFromATR(char* reader, char* atrIni) { return kvInitializeFromATRLite(reader, atrIni); }
int CardLibrary::readerSlot() { return getSlotSigndesk(); }
int CardLibrary::openSession(const char* module, int slot) { return kvOpenSessionLite(module, slot); }
int CardLibrary::toBeActivated(long slot) { return kvCNSToBeActivated(slot); }
int CardLibrary::certDate(const QByteArray& pem, char* notBefore, char* notAfter) {
  // The library wants a writable pointer; data() detaches the copy, so the caller's PEM cannot be
  // altered.
  QByteArray copy = pem;
  return kvGetCertDate(reinterpret_cast<unsigned char*>(copy.data()), copy.size(), notBefore, notAfter);
}
int CardLibrary::login(char* pin) { return kvLogin(pin); }
int CardLibrary::logout() { return kvLogout(); }
int CardLibrary::finalize() { return kvFinalize(); }
void CardLibrary::lastError(QByteArray& text, long& code) {
  char buffer[255];
  std::memset(buffer, 0, sizeof buffer);
  int length = 255;
  kvLastError(buffer, length);
  buffer[254] = 0;
  text = QByteArray(buffer);
  // Passing through unsigned int stops a negative code from being sign-extended where long has 64
  // bits: -1 becomes ffffffff.
  code = static_cast<long>(static_cast<unsigned int>(kvLastErrno()));
}

namespace {
CardLibrary defaultLibrary;
CardLibrary* currentLibrary = nullptr;

// A value copied into a fixed buffer of size bytes with its zero; false when it
// does not fit.
bool fits(const QByteArray& value, int size) { return value.size() < size && !value.contains('\0'); }
}  // namespace

CardLibrary& cardLibrary() { return currentLibrary ? *currentLibrary : defaultLibrary; }
// Only the pointer is kept, so the object must outlive its use here; null brings back the default
// library.
void setCardLibrary(CardLibrary* library) { currentLibrary = library; }

CardSettings cardSettings(bool tokenUSB, const QString& reader, const QString& settingsPath, const QString& atrIni) {
  CardSettings s;
  // A reader name wins over the USB flag: token mode needs the flag set and no reader.
  s.tokenMode = tokenUSB && reader.isEmpty();
  s.reader = reader;
  s.atrIni = atrIni;
  s.settingsPath = settingsPath;
  QSettings ini(settingsPath, QSettings::IniFormat);
  s.module = ini.value(QStringLiteral("settings/p11lib"), QString()).toString();
  bool ok = false;
  const unsigned int slot = ini.value(QStringLiteral("settings/p11slot"), QString()).toString().toUInt(&ok, 10);
  // A missing, negative or non-numeric slot becomes 0: "2" gives 2, "x" gives 0.
  s.slot = ok ? slot : 0;
  return s;
}

QString libraryFailureText(const QByteArray& text, long code) {
  return QString::fromLatin1(text) + QStringLiteral("\nerror code:  ") +
         QString::number(static_cast<unsigned int>(code), 16);
}

CardSession::CardSession(const CardSettings& settings, std::function<void()> expiryNotice, CardLibrary& library)
    : settings_(settings), expiryNotice_(std::move(expiryNotice)), lib_(library), today_(QDate::currentDate()) {}

// Covers an operation that throws; after a normal run() the session is already closed and this
// does nothing.
CardSession::~CardSession() { close(); }

bool CardSession::expiryCheckOn() {
  orvo::SettingsFile ini(settings_.settingsPath);
  QString value = ini.value(QStringLiteral("notifyExpiryCert")).toString();
  // A missing setting is stored as 1, so the check is on by default; a value other than "1" turns
  // it off.
  if (value.isEmpty()) {
    ini.setValue(QStringLiteral("notifyExpiryCert"), 1);
    ini.sync();
    value = ini.value(QStringLiteral("notifyExpiryCert")).toString();
  }
  return value == QLatin1String("1");
}

int CardSession::open(const QString& pin, const QByteArray& certPem, QString& message) {
  // The PIN is used once: wiped when the card has had it (or the session ended
  // before), with every copy that shares its characters.
  struct WipePin {
    const QString& pin;
    ~WipePin() { wipeText(pin); }
  } wipePin{pin};
  // An object used again first ends its earlier session, and the expiry date of that attempt is
  // dropped.
  close();
  expiredOn_ = QDate();
  QByteArray text;
  long code = 0;
  // 1. Open. Values that do not fit the library's fixed buffers are refused, never cut.
  long slot = 0;
  if (!settings_.tokenMode) {
    const QByteArray reader = settings_.reader.toLatin1();
    const QByteArray atr = settings_.atrIni.toLatin1();
    if (!fits(reader, 64) || !fits(atr, 128)) {
      message = Exception(Exception::TokenConnection).getMessage();
      return -1;
    }
    // Zero-filled and checked for size above, so the copied text is always terminated.
    char readerBuf[64] = {}, atrBuf[128] = {};
    std::memcpy(readerBuf, reader.constData(), reader.size());
    std::memcpy(atrBuf, atr.constData(), atr.size());
    if (lib_.initializeFromATR(readerBuf, atrBuf) != 0) {
      lib_.lastError(text, code);
      message = libraryFailureText(text, code);
      return -1;
    }
    slot = lib_.readerSlot();
  } else {
    const QByteArray module = settings_.module.toLocal8Bit();
    if (!fits(module, 64)) {
      message = Exception(Exception::TokenConnection).getMessage();
      return -1;
    }
    if (lib_.openSession(module.constData(), static_cast<int>(settings_.slot)) != 0) {
      lib_.lastError(text, code);
      message = libraryFailureText(text, code);
      return -1;
    }
    slot = static_cast<long>(settings_.slot);
  }
  // From here a failure must go through close(). The returns above skip it, since the library did
  // not open.
  open_ = true;

  // 2. A national services card whose user PIN was never set.
  if (lib_.toBeActivated(slot) == 1) {
    message = QObject::tr("Il Dispositivo di Firma non è stato ancora attivato");
    close();
    return -1;
  }

  // 3. Expiry of the signer certificate.
  if (expiryCheckOn()) {
    char notBefore[20] = {}, notAfter[20] = {};
    QDate end;
    if (lib_.certDate(certPem, notBefore, notAfter) == 0) {
      notAfter[19] = 0;
      // The first eight characters are year, month and day; the time of day is dropped.
      end = QDate::fromString(QString::fromLatin1(notAfter).left(8), QStringLiteral("yyyyMMdd"));
    }
    // An unreadable date counts as 0 days and is refused like an expired one. A certificate ending
    // today also gives 0 and is refused; one ending tomorrow gives 1 and passes.
    const qint64 days = end.isValid() ? today_.daysTo(end) : 0;
    if (days <= 0) {
      message = QObject::tr("Impossibile procedere con l'operazione di Firma!\n\nIl Certificato di Sottoscrizione è "
                            "SCADUTO in data:\n%1\n\nClicca OK per terminare.")
                    .arg(end.toString(QStringLiteral("dd/MM/yyyy")));
      expiredOn_ = end.isValid() ? end : today_;
      close();
      return -1;
    }
    // From 1 to 92 days left the user is warned and signing continues; at 93 there is no notice.
    if (days <= 92 && expiryNotice_) expiryNotice_();
  }

  // 4. Login.
  QByteArray pinBuf = pin.toLatin1();  // the library takes a writable, zero-terminated text
  const int loggedIn = lib_.login(pinBuf.data());
  // A plain memset on a buffer that is not read again may be optimised away; explicit_bzero is
  // not. It runs before the result is examined, so a failed login is wiped too.
  explicit_bzero(pinBuf.data(), static_cast<size_t>(pinBuf.size()));
  wipeText(pin);
  if (loggedIn != 0) {
    // Read before close(), whose own library calls could replace the last error.
    lib_.lastError(text, code);
    const unsigned int c = static_cast<unsigned int>(code);
    // 0xA0 and 0xA4 are the PKCS #11 codes for a wrong and a locked PIN; other codes get the
    // library's own text.
    if (c == 0xA0)
      message = QStringLiteral("Il PIN digitato è errato\nATTENZIONE: tre tentativi errati bloccano il PIN");
    else if (c == 0xA4)
      message = QStringLiteral(
          "Il PIN è bloccato a causa di tre tentativi errati;\nper sbloccarlo utilizzare la funzione 'Sblocco PIN' "
          "nel menu 'GESTIONE PIN'");
    else
      message = libraryFailureText(text, code);
    // loggedIn_ is still false here, so the library is finalised without a logout.
    close();
    return -1;
  }
  loggedIn_ = true;
  return 0;
}

int CardSession::operate(const std::function<int()>& operation, QString& message) {
  const int result = operation();
  if (result != 0) {
    QByteArray text;
    long code = 0;
    // The error is fetched straight after the operation, before another library call; on success
    // message stays as it was.
    lib_.lastError(text, code);
    message = libraryFailureText(text, code);
  }
  return result;
}

void CardSession::close() {
  // Makes repeated calls harmless, which run(), open() and the destructor rely on. Logout has to
  // come before finalising, which ends the use of the library.
  if (!open_) return;
  if (loggedIn_) lib_.logout();
  loggedIn_ = false;
  lib_.finalize();
  open_ = false;
}

int CardSession::run(const QString& pin, const QByteArray& certPem, const std::function<int()>& operation,
                     QString& message) {
  // A failed open() has already cleaned up and filled message, so the operation is not called.
  if (open(pin, certPem, message) != 0) return -1;
  const int result = operate(operation, message);
  close();
  return result;
}

}  // namespace signdesk
