/*
 * Checks the three entries of a PIN task and then drives the signing device through it, each part
 * ending in an Outcome that the dialog shows as one box. checkEntries works on the text alone.
 * runDevice opens the device, logs in, changes or unblocks, and on failure reads the library's
 * last error before it finalizes, turning known error numbers into Italian advice. It reaches the
 * library only through CardDevice; KvDevice forwards those calls to the kv functions and copies
 * each PIN or PUK into a PinBuffer first.
 */
#include "PinOperation.h"

#include <QFile>

#include <cstdint>
#include <cstring>

#include "ToolFrame.h"
#include "kvcrypto.h"

namespace tools {

namespace {

// The PKCS#11 return values CKR_FUNCTION_FAILED, CKR_PIN_INCORRECT and CKR_PIN_LOCKED, compared
// with the number that lastError delivers.
constexpr long kFunctionFailed = 0x06;
constexpr long kPinIncorrect = 0xA0;
constexpr long kPinLocked = 0xA4;
const char* const kKeysDropped =
    "Sblocco del PIN eseguito, ma le chiavi private del Dispositivo di Firma non si sono potute conservare e "
    "sono state rimosse: per firmare occorrono una nuova chiave e un nuovo certificato";

// The texts of one kind, with title and button shared by all its refusals. The initialisers in
// textsFor are positional, so a member added or moved here must be moved in all three of them.
struct CheckTexts {
  const char* title;
  QMessageBox::StandardButton button;
  const char* currentEmpty;
  const char* currentLength;
  const char* freshEmpty;
  const char* freshLength;
  const char* repeatedEmpty;
  const char* repeatedDiffers;
  const char* sameAsCurrent;      // nullptr: not checked
  const char* reversedCurrent;    // nullptr: not checked
};

// The sets are function statics, so the returned reference stays valid for callers to keep.
const CheckTexts& textsFor(PinKind kind) {
  static const CheckTexts pin{"Cambio pin",
                              QMessageBox::Ok,
                              "Il PIN attuale non è valorizzato",
                              "Il PIN deve essere lungo 8 caratteri",
                              "Il PIN nuovo non è valorizzato",
                              "Il PIN nuovo deve essere lungo 8 caratteri",
                              "Il PIN nuovo non è stato ripetuto",
                              "Il PIN nuovo non è stato ripetuto correttamente",
                              "Il PIN nuovo è uguale al PIN vecchio",
                              "Il PIN nuovo non può essere uguale al PIN vecchio invertito"};
  static const CheckTexts puk{"Cambio PUK",
                              QMessageBox::Ok,
                              "Il PUK attuale non è valorizzato",
                              "Il PUK deve essere lungo 8 caratteri",
                              "Il PUK nuovo non è valorizzato",
                              "Il PUK nuovo deve essere lungo 8 caratteri",
                              "Il PUK nuovo non è stato ripetuto",
                              "Il PUK nuovo non è stato ripetuto correttamente",
                              "Il PUK nuovo è uguale al PUK vecchio",
                              "Il PUK nuovo non può essere uguale al PUK vecchio invertito"};
  // Here the first entry is a PUK and the second a PIN, so they may be equal or reversed: the two
  // null texts switch those checks off.
  static const CheckTexts unblock{"Sblocco PIN",
                                  QMessageBox::Close,
                                  "Non è valorizzato il PUK del Dispositivo di Firma",
                                  "Il PUK del Dispositivo di Firma deve essere lungo 8 caratteri",
                                  "Il PIN del Dispositivo di Firma non è valorizzato",
                                  "Il PIN del Dispositivo di Firma deve essere lungo 8 caratteri",
                                  "Il PIN del Dispositivo di Firma non è stato ripetuto",
                                  "Il PIN del Dispositivo di Firma non è stato ripetuto correttamente",
                                  nullptr,
                                  nullptr};
  switch (kind) {
    case PinKind::PinChange: return pin;
    case PinKind::PukChange: return puk;
    case PinKind::PinUnblock: break;
  }
  return unblock;
}

// Leaves icon and done at their defaults, Critical and false, so the result is a failure that
// keeps the dialog open unless the caller changes it.
Outcome box(const QString& title, const QString& text, QMessageBox::StandardButton button = QMessageBox::Ok) {
  Outcome o;
  o.title = title;
  o.text = text;
  o.button = button;
  return o;
}

// The library writes a terminator after the eighth byte: it gets a 9-byte buffer,
// wiped after the call.
class PinBuffer {
 public:
  explicit PinBuffer(const QString& text) {
    // Zeroed first and filled with at most eight bytes, so the ninth is zero whatever the text. A
    // four-digit text would leave five zero bytes behind it.
    std::memset(bytes_, 0, sizeof bytes_);
    const QByteArray b = text.toLatin1();
    std::memcpy(bytes_, b.constData(), qMin<qsizetype>(b.size(), 8));
  }
  ~PinBuffer() {
    // Writing through volatile keeps the compiler from dropping stores to an object about to die.
    volatile char* p = bytes_;
    for (size_t i = 0; i < sizeof bytes_; ++i) p[i] = 0;
  }
  // Not copyable, so no second buffer with the same digits can arise unnoticed.
  PinBuffer(const PinBuffer&) = delete;
  PinBuffer& operator=(const PinBuffer&) = delete;
  char* data() { return bytes_; }

 private:
  char bytes_[9];
};

QString local(const QByteArray& bytes) { return QString::fromLocal8Bit(bytes); }

}  // namespace

// Stops at the first failure, so the user sees one message at a time, and later tests may rely on
// earlier ones.
std::optional<Outcome> checkEntries(PinKind kind, const QString& current, const QString& fresh,
                                    const QString& repeated) {
  const CheckTexts& t = textsFor(kind);
  auto fail = [&](const char* text) { return box(QString::fromUtf8(t.title), QString::fromUtf8(text), t.button); };
  if (current.isEmpty()) return fail(t.currentEmpty);
  if (current.size() != 8) return fail(t.currentLength);
  if (fresh.isEmpty()) return fail(t.freshEmpty);
  if (fresh.size() != 8) return fail(t.freshLength);
  if (repeated.isEmpty()) return fail(t.repeatedEmpty);
  // The repeated entry needs no length test of its own: it must equal fresh, which has eight
  // characters by now.
  if (fresh != repeated) return fail(t.repeatedDiffers);
  if (t.sameAsCurrent && fresh == current) return fail(t.sameAsCurrent);
  if (t.reversedCurrent) {
    // With current 12345678, reversed becomes 87654321 and that new value is refused. A palindrome
    // such as 12344321 never gets this far, since the equality test above has caught it.
    QString reversed(current.size(), QChar());
    for (int i = 0; i < current.size(); ++i) reversed[i] = current[current.size() - 1 - i];
    if (fresh == reversed) return fail(t.reversedCurrent);
  }
  return std::nullopt;
}

Outcome runDevice(PinKind kind, const DeviceChoice& where, const QString& current, const QString& fresh,
                  CardDevice& device) {
  const QString title = kind == PinKind::PinChange  ? QStringLiteral("Cambio PIN")
                        : kind == PinKind::PukChange ? QStringLiteral("Cambio PUK")
                                                     : QStringLiteral("Sblocco PIN");
  QByteArray errorText;
  long errorNumber = 0;

  // Open the device.
  int rv = 0;
  // A module path takes precedence; reader and ATR table count only when it is empty.
  if (!where.module.isEmpty()) {
    const QByteArray module = where.module.toLocal8Bit();
    // The limit is on encoded bytes, not characters, so an accented letter may count twice. 63
    // bytes pass; 64 are refused before any device call, which leaves nothing to finalize.
    if (module.size() > kMaxModulePath)
      return box(title, QStringLiteral("Errore nell'inizializzazione del Dispositivo di Firma\n%1")
                            .arg(QStringLiteral("Percorso del modulo PKCS#11 troppo lungo")));
    rv = device.openToken(module, where.slot);
  } else {
    rv = device.openCard(where.reader, QFile::encodeName(where.atrTable));
  }
  // The one failure after a device call that returns without finalize, because nothing was opened.
  if (rv != 0) {
    device.lastError(errorText, errorNumber);
    return box(title, QStringLiteral("Errore nell'inizializzazione del Dispositivo di Firma\n%1").arg(local(errorText)));
  }

  // Log in: the user with the PIN, or the security officer with the PUK.
  rv = kind == PinKind::PinChange ? device.login(current.toLatin1()) : device.loginSO(current.toLatin1());
  if (rv != 0) {
    device.lastError(errorText, errorNumber);
    QString detail = local(errorText);
    // The same number calls for different advice: a locked PIN can be unblocked with the PUK,
    // while a locked PUK ends the device's use. Other numbers keep the library's own text.
    if (kind == PinKind::PinChange) {
      if (errorNumber == kPinLocked) detail = QStringLiteral("PIN BLOCCATO: Sbloccare il Dispositivo di Firma");
      else if (errorNumber == kPinIncorrect) detail = QStringLiteral("PIN ERRATO");
    } else {
      if (errorNumber == kPinLocked) detail = QStringLiteral("PUK BLOCCATO: il Dispositivo di Firma non è più utilizzabile");
      else if (errorNumber == kPinIncorrect) detail = QStringLiteral("PUK ERRATO");
    }
    device.finalize();
    return box(title, QStringLiteral("Impossibile effettuare l'operazione di Login!\n%1").arg(detail));
  }

  // initPin takes only the new PIN and relies on the PUK login above. The other two kinds share
  // setPin, which is not told the kind: only the login before it differs.
  if (kind == PinKind::PinUnblock) {
    rv = device.initPin(fresh.toLatin1());
    if (rv != 0) {
      // getError passes the number through int, so a code with the top bit set is negative here.
      // The cast to uint32_t in the test below undoes that: 0x80000001 arrives as -2147483647 and
      // becomes 0x80000001 again.
      device.lastError(errorText, errorNumber);
      // The software token set the PIN but could not keep its private keys:
      // the PIN is unblocked, and the user learns that the keys are gone.
      if (static_cast<uint32_t>(errorNumber) == CKR_PRIVATE_OBJECTS_DROPPED) {
        device.finalize();
        Outcome dropped = box(title, QString::fromUtf8(kKeysDropped), QMessageBox::Close);
        dropped.icon = QMessageBox::Warning;
        // Done although initPin reported an error: the new PIN is already in force, so the dialog
        // must close rather than invite a second try.
        dropped.done = true;
        return dropped;
      }
      QString detail = local(errorText);
      if (errorNumber == kPinLocked)
        detail = QStringLiteral("PUK DS BLOCCATO: il Dispositivo di Firma non è più utilizzabile");
      device.finalize();
      return box(title, QStringLiteral("Impossibile effettuare l'operazione di Sblocco Pin!\n%1").arg(detail));
    }
  } else {
    rv = device.setPin(current.toLatin1(), fresh.toLatin1());
    if (rv != 0) {
      device.lastError(errorText, errorNumber);
      QString detail = local(errorText);
      // Given this meaning only in the change step; at login the same number keeps the library's
      // text.
      if (errorNumber == kFunctionFailed) {
        detail = QStringLiteral("PIN DI FIRMA DIGITALE BLOCCATO: Sbloccare il Dispositivo di Firma");
      } else if (errorNumber == kPinIncorrect) {
        // Appended, not substituted. The login has just accepted this same entry, so a wrong-PIN
        // error now hints at a device holding two different PINs.
        detail += QObject::tr(
            "\n\nATTENZIONE:\nL'errore potrebbe indicare che il Dispositivo di Firma inserito ha il PIN di Carta\n"
            "diverso dal PIN di Firma Digitale.\nUtilizzare l'opzione di menu \"PIN di Firma\" settando la voce "
            "\"Due PIN\";\npoi riprovare il cambio PIN digitando i PIN quando richiesti.");
      }
      device.finalize();
      // The change step of the PUK program keeps the PIN program's title.
      return box(QStringLiteral("Cambio PIN"),
                 QStringLiteral("Impossibile effettuare l'operazione di Cambio PIN\n%1").arg(detail));
    }
  }

  // Success finalizes as well, before the dialog shows its box, so the device is not held while
  // the user reads.
  device.finalize();
  Outcome ok;
  ok.icon = QMessageBox::Information;
  ok.title = title;
  ok.text = kind == PinKind::PinChange   ? QStringLiteral("Cambio del PIN eseguito correttamente")
            : kind == PinKind::PukChange ? QStringLiteral("Cambio del PUK eseguito correttamente")
                                         : QStringLiteral("Sblocco del PIN eseguito correttamente");
  ok.button = QMessageBox::Close;
  ok.done = true;
  return ok;
}

int KvDevice::openToken(const QByteArray& module, unsigned long slot) {
  return kvOpenSessionLite(module.constData(), static_cast<int>(slot));
}

// The library takes writable char pointers. Calling data() on these local copies detaches them, so
// the caller's arrays stay untouched.
int KvDevice::openCard(const QByteArray& reader, const QByteArray& atrTable) {
  QByteArray r = reader;
  QByteArray a = atrTable;
  return kvInitializeFromATRLite(r.data(), a.data());
}

// No length goes along, unlike in the calls below, so the zero after the eighth byte matters here.
int KvDevice::login(const QByteArray& pin) {
  PinBuffer b(QString::fromLatin1(pin));
  return kvLogin(b.data());
}

// The length is fixed at 8, which holds because checkEntries let only eight-character entries
// through. A shorter one would be sent padded with zero bytes.
int KvDevice::loginSO(const QByteArray& puk) {
  PinBuffer b(QString::fromLatin1(puk));
  return kvLoginSO(b.data(), 8);
}

// Each value has its own buffer, and both live until the call has returned.
int KvDevice::setPin(const QByteArray& oldPin, const QByteArray& newPin) {
  PinBuffer o(QString::fromLatin1(oldPin));
  PinBuffer n(QString::fromLatin1(newPin));
  return kvSetPin(o.data(), 8, n.data(), 8);
}

int KvDevice::initPin(const QByteArray& newPin) {
  PinBuffer n(QString::fromLatin1(newPin));
  return kvInitPin(n.data(), 8);
}

void KvDevice::finalize() { kvFinalize(); }

void KvDevice::lastError(QByteArray& text, long& number) { getError(text, number); }

}  // namespace tools
