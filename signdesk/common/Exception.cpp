/*
 * Turns an error code and an optional detail into the text shown to the user. The texts are looked
 * up by the code's number, so the array and the enumeration in the header must keep the same order
 * and grow together.
 */
#include "Exception.h"

namespace {
const char* const kTexts[] = {
    "OK: ",
    "generico: ",
    "Errore nella lettura del file di inizializzazione",
    "Errore nella connessione al token",
    "Errore nell'accesso al file di configurazione del browser Firefox",
    "Errore nell'operazione di cifratura/decifratura della password",
    "Errore nell'apertura del file temporaneo",
    "Errore nella lettura del codice ATR del token",
    "Errore nel caricamento della libreria PKCS#11",
    "Errore nella lettura dei certificati dal token",
    "Errore nell'inizializzazione della libreria di verifica",
    "Errore nella lettura dell'esito della verifica",
    "Nessun certificato di firma presente sul token",
    "Errore nella lettura dello slot",
    "Errore nella lettura del file di inizializzazione di ClamWin",
    "Errore nell'esecuzione del programma",
    "Errore nella connessione internet",
    "Errore nell'accesso a un file temporaneo",
    "Errore nella decodifica del file da base 64",
    "Errore nella ricerca del token",
    "Nessun certificato di cifratura presente nel token",
};
// Computed from the array, so a text added at the end extends the range that getMessage() accepts.
constexpr int kCount = sizeof(kTexts) / sizeof(kTexts[0]);
}  // namespace

Exception::Exception(Code code, const QString& detail) : code_(code), detail_(detail) {}

Exception::~Exception() = default;

QString Exception::getMessage() const {
  // The code may hold a number outside the enumeration, so both ends are checked: 20 gives the
  // last text, while 21 and -1 give the fallback.
  const int index = static_cast<int>(code_);
  QString message = (index >= 0 && index < kCount) ? QString::fromLatin1(kTexts[index])
                                                   : QStringLiteral("undefined exception ");
  if (!detail_.isNull()) message += QLatin1Char('\n') + detail_;
  return message;
}
