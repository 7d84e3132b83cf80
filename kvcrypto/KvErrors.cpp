// The last-error code and its texts: PKCS#11 names, the time-stamping service's
// codes and the library's own codes 0x90000001-0x90000071.
#include <cstring>
#include <string>

#include "KvState.h"
#include "kvcrypto.h"

namespace {

// One row of the three tables below. A row holds only a number and a pointer to a string literal;
// literals live as long as the program, so find can hand the pointer out without copying the text.
struct CodeText {
  // As wide as KvState::ErrNum, so a lookup compares the full value. The library codes start at
  // 0x90000001, which a signed 32-bit int could not hold.
  uint64_t code;
  // Must not be null in a row, because find uses null to say that the code is absent. Accented
  // letters are written as UTF-8 bytes, for example \xc3\xa8.
  const char* text;
};

// PKCS#11 return values by their standard names; the two PIN codes have Italian
// texts and CKR_DOMAIN_PARAMS_INVALID has none.
const CodeText kPkcs11Texts[] = {
    {0x1, "CKR_CANCEL"},
    {0x2, "CKR_HOST_MEMORY"},
    {0x3, "CKR_SLOT_ID_INVALID"},
    {0x5, "CKR_GENERAL_ERROR"},
    {0x6, "CKR_FUNCTION_FAILED"},
    {0x7, "CKR_ARGUMENTS_BAD"},
    {0x8, "CKR_NO_EVENT"},
    {0x9, "CKR_NEED_TO_CREATE_THREADS"},
    {0xA, "CKR_CANT_LOCK"},
    {0x10, "CKR_ATTRIBUTE_READ_ONLY"},
    {0x11, "CKR_ATTRIBUTE_SENSITIVE"},
    {0x12, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {0x13, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {0x20, "CKR_DATA_INVALID"},
    {0x21, "CKR_DATA_LEN_RANGE"},
    {0x30, "CKR_DEVICE_ERROR"},
    {0x31, "CKR_DEVICE_MEMORY"},
    {0x32, "CKR_DEVICE_REMOVED"},
    {0x40, "CKR_ENCRYPTED_DATA_INVALID"},
    {0x41, "CKR_ENCRYPTED_DATA_LEN_RANGE"},
    {0x50, "CKR_FUNCTION_CANCELED"},
    {0x51, "CKR_FUNCTION_NOT_PARALLEL"},
    {0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
    {0x60, "CKR_KEY_HANDLE_INVALID"},
    {0x62, "CKR_KEY_SIZE_RANGE"},
    {0x63, "CKR_KEY_TYPE_INCONSISTENT"},
    {0x64, "CKR_KEY_NOT_NEEDED"},
    {0x65, "CKR_KEY_CHANGED"},
    {0x66, "CKR_KEY_NEEDED"},
    {0x67, "CKR_KEY_INDIGESTIBLE"},
    {0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {0x69, "CKR_KEY_NOT_WRAPPABLE"},
    {0x6A, "CKR_KEY_UNEXTRACTABLE"},
    {0x70, "CKR_MECHANISM_INVALID"},
    {0x71, "CKR_MECHANISM_PARAM_INVALID"},
    {0x82, "CKR_OBJECT_HANDLE_INVALID"},
    {0x90, "CKR_OPERATION_ACTIVE"},
    {0x91, "CKR_OPERATION_NOT_INITIALIZED"},
    {0xA0, "PIN errato"},
    {0xA1, "CKR_PIN_INVALID"},
    {0xA2, "CKR_PIN_LEN_RANGE"},
    {0xA3, "CKR_PIN_EXPIRED"},
    {0xA4, "PIN bloccato"},
    {0xB0, "CKR_SESSION_CLOSED"},
    {0xB1, "CKR_SESSION_COUNT"},
    {0xB3, "CKR_SESSION_HANDLE_INVALID"},
    {0xB4, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"},
    {0xB5, "CKR_SESSION_READ_ONLY"},
    {0xB6, "CKR_SESSION_EXISTS"},
    {0xB7, "CKR_SESSION_READ_ONLY_EXISTS"},
    {0xB8, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
    {0xC0, "CKR_SIGNATURE_INVALID"},
    {0xC1, "CKR_SIGNATURE_LEN_RANGE"},
    {0xD0, "CKR_TEMPLATE_INCOMPLETE"},
    {0xD1, "CKR_TEMPLATE_INCONSISTENT"},
    {0xE0, "CKR_TOKEN_NOT_PRESENT"},
    {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"},
    {0xE2, "CKR_TOKEN_WRITE_PROTECTED"},
    {0xF0, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"},
    {0xF1, "CKR_UNWRAPPING_KEY_SIZE_RANGE"},
    {0xF2, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
    {0x101, "CKR_USER_NOT_LOGGED_IN"},
    {0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
    {0x103, "CKR_USER_TYPE_INVALID"},
    {0x104, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
    {0x105, "CKR_USER_TOO_MANY_TYPES"},
    {0x110, "CKR_WRAPPED_KEY_INVALID"},
    {0x112, "CKR_WRAPPED_KEY_LEN_RANGE"},
    {0x113, "CKR_WRAPPING_KEY_HANDLE_INVALID"},
    {0x114, "CKR_WRAPPING_KEY_SIZE_RANGE"},
    {0x115, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"},
    {0x120, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
    {0x121, "CKR_RANDOM_NO_RNG"},
    {0x150, "CKR_BUFFER_TOO_SMALL"},
    {0x160, "CKR_SAVED_STATE_INVALID"},
    {0x170, "CKR_INFORMATION_SENSITIVE"},
    {0x180, "CKR_STATE_UNSAVEABLE"},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    {0x1A0, "CKR_MUTEX_BAD"},
    {0x1A1, "CKR_MUTEX_NOT_LOCKED"},
    {0x80000000, "CKR_VENDOR_DEFINED"},
};

// Time-stamping service codes: 3000 plus the service's ERRNO.
const CodeText kServiceTexts[] = {
    {4000, "Errore nel formato MIME passato dall'applicativo client alla servlet"},
    {4100, "Errori di configurazione della servlet"},
    {4200, "Errori interni alla servlet eseguendo il parse del MIME ricevuto dal client."},
    {4300, "Errori nei parametri passati dal client alla servlet"},
    {4400, "Errori interni alla servlet nella gestione dei dati temporanei"},
    {4500, "Informazioni di debug"},
    {4600, "Errori interni dovuti alla libreria DTS"},
    {4700, "Errori interni dovuti alla libreria MIME"},
    {4900, "Errori interni dovuti alla libreria MIME"},
};

// The KVE_ constants in KvState.h must keep the numbers used here: KVE_BAD_ARGUMENT is 0x90000021
// and so yields "Argomento errato". 0x9000003E has no row and gets the generic text of
// kvGetErrDescr. Some texts occur twice, such as those of 0x90000011 and 0x9000001A, so the code
// rather than the text identifies the error. In a new text, a \x escape directly followed by a
// digit or a letter from a to f needs the literal split there, since the escape would otherwise
// swallow that character.
const CodeText kLibraryTexts[] = {
    {0x90000001, "Formato di input errato per l'oggetto specificato"},
    {0x90000002, "Formato di output errato per l'oggetto specificato"},
    {0x90000003, "Errore nella funzione 'BIO_new'"},
    {0x90000004, "Nome del file di input errato"},
    {0x90000005, "Nome del file di output errato"},
    {0x90000006, "Unable to load PKCS7 object"},
    {0x90000007, "Errore nella funzione 'BIO_write_filename'"},
    {0x90000008, "Error in function 'BIO_read_filename'"},
    {0x90000009, "Impossibile scrivere l'oggetto cms"},
    {0x9000000A, "Errore nella funzione 'PEM_read_bio_X509'"},
    {0x9000000B, "Errore nella funzione 'PEM_read_bio_PrivateKey'"},
    {0x9000000C, "Errore nella funzione 'add signature'"},
    {0x9000000D, "Errore nella funzione 'cms dataInit'"},
    {0x9000000E, "Errore nella funzione 'cms dataFinal'"},
    {0x9000000F, "Errore nella funzione 'PEM_write_bio'"},
    {0x90000010, "Nessun file di firma da verificare"},
    {0x90000011, "Errore nell'apertura del file di output"},
    {0x90000012, "Errore nell'apertura del file della chiave"},
    {0x90000013, "Errore nella lettura del file della chiave"},
    {0x90000014, "Errore nell'apertura del file della firma"},
    {0x90000015, "Errore nella lettura del file della firma"},
    {0x90000016, "Memoria esaurita"},
    {0x90000017, "Chiave di firma/verifica mancante"},
    {0x90000018, "Errore nella lettura della password"},
    {0x90000019, "Errore nell'apertura del file di input"},
    {0x9000001A, "Errore nell'apertura del file di output"},
    {0x9000001B, "Errore nell'apertura del file del certificato"},
    {0x9000001C, "Errore: 'can't key certificate'"},
    {0x9000001D, "Errore nella lettura del file temporaneo"},
    {0x9000001E, "Errore nella scrittura nel file temporaneo"},
    {0x9000001F, "Errore nell'apertura del file temporaneo"},
    {0x90000020, "Algoritmo errato o mancante"},
    {0x90000021, "Argomento errato"},
    {0x90000022, "Errore nel file di configurazione"},
    {0x90000023, "Errore nella funzione 'loading extension section'"},
    {0x90000024, "Chiave privata mancante"},
    {0x90000025, "The certificate request appears to corrupted, it does not contain a public key"},
    {0x90000026, "Errore nello spacchettamento della chiave privata"},
    {0x90000027, "Errore nella verifica della firma"},
    {0x90000028, "La firma non corrisponde al certificato della richiesta"},
    {0x90000029, "Unable to load serial number"},
    {0x9000002A, "Errore nella conversione"},
    {0x9000002B, "Errore nella funzione 'Add_word'"},
    {0x9000002C, "Il certificato della CA e quello della chiave privata non corrispondono"},
    {0x9000002D, "Errore nella lettura delle variabili d'ambiente"},
    {0x9000002E, "Errore nella verifica dei dati"},
    {0x9000002F, "Errore nella firma dei dati"},
    {0x90000030, "Errore nell'allocazione di memoria"},
    {0x90000031, "Errore nel calcolo della hash"},
    {0x90000032, "Errore nella creazione del pacchetto cms"},
    {0x90000033, "Errore nel cambio del PIN"},
    {0x90000034, "L'utente non ha eseguito la login"},
    {0x90000035, "Errore nell'operazione di logout"},
    {0x90000036, "Procedura non inizializzata"},
    {0x90000037, "Errore nella lettura del certificato dal dispositivo di firma"},
    {0x90000038, "Errore nello spacchettamento del cms"},
    {0x90000039, "Errore nella firma della hash"},
    {0x9000003A, "Errore nell'aggiunta del 'signer info'"},
    {0x9000003B, "Certificato scaduto"},
    {0x9000003C, "File MIME corrotto"},
    {0x9000003D, "Buffer overflow"},
    {0x9000003F, "Certificato non caricato"},
    {0x90000040, "Lettore dispositivo di firma occupato"},
    {0x90000041, "Metodo di cifratura sconosciuto"},
    {0x90000042, "Errore nella decifratura"},
    {0x90000043, "Nessun lettore di Smart Card rilevato"},
    {0x90000044, "Nessun dispositivo di firma rilevato"},
    {0x90000045, "ATR non trovato"},
    {0x90000046, "URL errata"},
    {0x90000047, "Errore nella funzione 'internet open'"},
    {0x90000048, "Errore nella funzione 'internet connect'"},
    {0x90000049, "Errore nella funzione 'internet send request'"},
    {0x9000004A, "Errore nella funzione 'internet send request', stato non ok"},
    {0x9000004B, "Errore nella funzione 'C_GetTokenInfo'"},
    {0x9000004C, "Errore, 'CKAID' non trovato"},
    {0x9000004D, "Errore, Cambio PIN non permesso"},
    {0x9000004E, "Errore nella funzione 'card connect'"},
    {0x9000004F, "Errore nella funzione 'card status'"},
    {0x90000050, "Errore nella funzione 'c_initialize'"},
    {0x90000051, "Operazione annullata"},
    {0x90000052, "PIN errato"},
    {0x90000053, "Errore nella funzione di login al dispositivo di firma"},
    {0x90000054, "Errore nella ricerca della directory di sistema di Windows"},
    {0x90000055, "Libraria 'incryptoki2.so' non trovata"},
    {0x90000056, "Errore nella lettura del file 'incryptoki2.so'"},
    {0x90000057, "Errore nella scrittura del file 'incryptoki2.conf'"},
    {0x90000058, "Error creating incryptoki2.conf"},
    {0x90000059, "Errore nella funzione 'pvInit'"},
    {0x9000005A, "Errore nella funzione 'pvVerifyDocument'"},
    {0x9000005B, "Errore nella lettura del certificato"},
    {0x9000005C, "Errore di autenticazione al Proxy"},
    {0x9000005D, "Errore 'internet open request'"},
    {0x9000005E, "Errore 'establish context'"},
    {0x9000005F, "Errore nella ricerca dei lettori Smart Card"},
    {0x90000060, "Errore, non \xc3\xa8 un dispositivo di firma CNS"},
    {0x90000061, "Errore nell'esecuzione della controfirma"},
    {0x90000062, "Chiave privata non trovata"},
    {0x90000063, "Errore nella conversione del formato"},
    {0x90000064, "Errore nella funzione 'dlopen'"},
    {0x90000065, "Errore nella funzione 'dlsym'"},
    {0x90000066, "Token gi\xc3\xa0 inizializzato"},
    {0x90000067, "Dispositivo di firma non inserito"},
    {0x90000068, "Servizio smart card non attivo"},
    {0x90000069, "Errore nell'operazione di marcatura temporale"},
    {0x9000006A, "Errore nella lettura del firmatario"},
    {0x9000006B, "Errore nella lettura del TimeStamping Response"},
    {0x9000006C, "Errore nell'operazione di controfirma"},
    // Writing a signed envelope under its output name failed.
    {0x9000006D, "Errore nella scrittura del file firmato"},
    // The input read for the envelope is not the one digested and signed: it was
    // changed during the signing. Nothing was written.
    {0x9000006E, "Il file \xc3\xa8 stato modificato durante la firma: firma non eseguita"},
    // A request to a service that brought no usable reply, by what failed; the
    // service's host follows the text.
    {0x9000006F, "Servizio non raggiungibile: host sconosciuto"},
    {0x90000070, "Servizio non raggiungibile: connessione non riuscita"},
    {0x90000071, "Servizio senza risposta valida"},
};

// Taking the table by reference to an array lets the compiler deduce N, so rows can be added
// without keeping a count. A plain pointer would not compile here.
template <size_t N>
const char* find(const CodeText (&table)[N], uint64_t code) {
  // A linear scan, so the rows need no sorting. If a code were listed twice in one table, the
  // earlier row would win.
  for (const CodeText& row : table)
    if (row.code == code) return row.text;
  // Null is not an error for the caller: it makes kvGetErrDescr go on to the next table and, after
  // the last one, build a text from the number.
  return nullptr;
}

// Text handed out by kvGetErrDescr; valid until the next call.
std::string& descrBuffer() {
  // One string for the whole process. Being static, it keeps the characters alive after
  // kvGetErrDescr has returned its pointer into them.
  static std::string text;
  return text;
}

}  // namespace

// Reading does not reset the code, so repeated calls give the same value until another kvSetErr.
// Where long has 64 bits the library codes stay positive, 0x90000021 being returned as 2415919137,
// while KVE_ALL_ONES comes back as -1.
long kvLastErrno() { return static_cast<long>(kvState().ErrNum); }

// A second name for the same value; it has no state of its own.
long kvGetErrNum() { return kvLastErrno(); }

// Builds the text anew from the current code at each call and never returns null. The state is
// only read, so asking for the text does not clear the error. Code 0 has no row either and gives
// the generic text ending in 0x0. A caller that needs the text for longer must copy it, also
// because kvLastError goes through this function and overwrites the same buffer.
const char* kvGetErrDescr() {
  uint64_t code = kvState().ErrNum;
  // The number ranges of the three tables do not overlap: up to 0x1A1 plus 0x80000000 here, 4000
  // to 4900 for the service, 0x90000001 and above for the library. The order of the lookups
  // therefore does not change the result. Code 0xA0 is found at once as "PIN errato"; 4100, which
  // is ERRNO 1100 of the service, is found in the second table.
  const char* text = find(kPkcs11Texts, code);
  if (!text) text = find(kServiceTexts, code);
  if (!text) text = find(kLibraryTexts, code);
  // It has to be a reference: with a local copy, the pointer returned at the end would refer to a
  // destroyed string.
  std::string& out = descrBuffer();
  // A code without a row is shown in lower-case hexadecimal without padding, 0x9000003E as
  // "codice: 0x9000003e". Its detail, if there is one, is not added.
  if (text) {
    // The assignment drops the text of the previous call before the detail is appended.
    out = text;
    // Both forms of kvSetErr write this field, the one without a detail by emptying it, so a host
    // named by an earlier error does not turn up behind a later one.
    const std::string& detail = kvState().ErrDetail;
    // With KVE_SERVICE_HOST and the detail "host1" the result is "Servizio non raggiungibile: host
    // sconosciuto (host1)".
    if (!detail.empty()) out += " (" + detail + ")";
  } else
    out = "Errore nell'applicazione, codice: 0x" + kvHex(code).toStdString();
  return out.c_str();
}

// Copies the current text to the caller. The incoming value of length is not read: the buffer must
// have room for the whole text and its terminating zero. A null buffer asks for the length alone.
int kvLastError(char* buffer, int& length) {
  // The text is rebuilt here, so a length obtained by an earlier call holds only while the error
  // code and its detail are unchanged.
  const char* text = kvGetErrDescr();
  // Counts bytes, not letters: an accented letter in UTF-8 counts as two.
  size_t n = std::strlen(text);
  // The extra byte is the terminating zero. For "PIN errato" n is 10 and eleven bytes are copied.
  if (buffer) std::memcpy(buffer, text, n + 1);
  // Set with or without a buffer, and without the terminating zero, so a caller allocating from it
  // must add one.
  length = static_cast<int>(n);
  // The result is 0 in every case and does not tell whether an error is recorded; kvLastErrno
  // gives the code.
  return 0;
}
