// The PKCS#11 vocabulary of CryptoKi: Italian messages for return values (the texts
// a user sees for token failures) and the names of mechanisms, key and certificate
// types, flags and session states (English, after the PKCS#11 constant names).
#include <string.h>

#include <string>

#include "CryptoKi.h"

namespace {

// Copies text with its terminator into a new[] array, so whoever receives a result of the CryptoKi
// methods below must release it with delete[]. text must not be null, since strlen reads it at
// once; the lookup functions keep to this by returning a default string for unknown codes.
char* copyText(const char* text) {
  size_t n = strlen(text);
  char* out = new char[n + 1];
  memcpy(out, text, n + 1);
  return out;
}

// One row of a flag table: a mask with a single bit set and the text for it. name points to a
// string literal, so a row owns nothing.
struct FlagName {
  unsigned long bit;
  const char* name;
};

// Names of the flags set in word, in the order of the list, each followed by a blank.
template <size_t N>
char* flagText(const FlagName (&names)[N], unsigned long word) {
  // N is deduced from the array, so a table can gain rows without a change here, but a plain
  // pointer cannot be passed. A bit that has no row is left out of the text without notice, and a
  // word of 0 gives an empty string.
  std::string text;
  for (const FlagName& f : names)
    if (word & f.bit) {
      text += f.name;
      // The blank also follows the last name: 0x5 with tokenFlags gives "RNG LOGIN_REQUIRED " with
      // a trailing blank, which matters to callers that compare or join the text.
      text += ' ';
    }
  return copyText(text.c_str());
}

// Maps a return value to a string literal, which must not be released or changed; getErrorMessage
// hands out a copy. The codes are grouped by their high digits as in PKCS#11, so 0xA0 to 0xA4
// concern the PIN and 0xB0 to 0xB8 the session. A code listed twice would not compile.
static const char* errorText(unsigned long code) {
  switch (code) {
    case 0x0UL: return "OK";
    case 0x1UL: return "cancel";
    case 0x2UL: return "errore di memoria su host";
    case 0x3UL: return "identificatore dello slot non valido";
    case 0x5UL: return "errore generico";
    case 0x6UL: return "funzione fallita";
    case 0x7UL: return "argomenti non validi";
    case 0x8UL: return "nessun evento";
    case 0x9UL: return "e' necessario creare threads";
    case 0xAUL: return "impossibile creare il lock";
    case 0x10UL: return "attributo sola lettura";
    case 0x11UL: return "attributo sensitivo";
    case 0x12UL: return "tipo dell'attributo non valido";
    case 0x13UL: return "valore dell'attributo non valido";
    case 0x20UL: return "dati non validi";
    case 0x21UL: return "lunghezza dei dati non valida";
    case 0x30UL: return "errore sul dispositivo";
    case 0x31UL: return "errore di memoria sul dispositivo";
    case 0x32UL: return "dispositivo rimosso";
    case 0x40UL: return "dati criptati non validi";
    case 0x41UL: return "lunghezza di dati criptati non valida";
    case 0x50UL: return "funzione  cancellata";
    case 0x51UL: return "nessuna funzione parallella";
    case 0x54UL: return "funzione non supportata";
    case 0x60UL: return "handle della chiave non valida";
    case 0x62UL: return "lunghezza della chiave non valida";
    case 0x63UL: return "tipo della chiave inconsistente";
    case 0x64UL: return "chiave non richiesta";
    case 0x65UL: return "chiave cambiata";
    case 0x66UL: return "chiave richiesta";
    case 0x67UL: return "impossibile fare il digest della chiave";
    case 0x68UL: return "utilizzo della chiave non valido";
    case 0x69UL: return "impossibile fare il wrap della chiave";
    case 0x6AUL: return "chiave non estraibile";
    case 0x70UL: return "meccanismo non valido";
    case 0x71UL: return "parametro del meccanismo non valido";
    case 0x82UL: return "handle dell'oggetto non valido";
    case 0x90UL: return "operazione attiva";
    case 0x91UL: return "operazione non inizializzata";
    // These codes call for different reactions: 0xA0 is a wrong PIN, 0xA1 and 0xA2 reject the
    // characters or the length of a PIN, and 0xA4 means that the PIN is locked, so trying again
    // does not help.
    case 0xA0UL: return "PIN non corretto";
    case 0xA1UL: return "PIN non valido";
    case 0xA2UL: return "lunghezza del PIN non valida";
    case 0xA3UL: return "PIN scaduto";
    case 0xA4UL: return "PIN bloccato";
    case 0xB0UL: return "sessione chiusa";
    case 0xB1UL: return "troppe sessioni aperte";
    case 0xB3UL: return "handle della sessione non valido";
    case 0xB4UL: return "sessione parallella non supportata";
    case 0xB5UL: return "sessione a sola lettura";
    case 0xB6UL: return "una sessione esiste gia'";
    case 0xB7UL: return "una sessione a sola lettura esiste gia'";
    case 0xB8UL: return "una sessione di lettura/scrittuta esiste gia'";
    case 0xC0UL: return "firma non valida";
    case 0xC1UL: return "lunghezza della firma non valida";
    case 0xD0UL: return "template non completo";
    case 0xD1UL: return "template inconsistente";
    case 0xE0UL: return "token non presente";
    case 0xE1UL: return "token non riconosciuto";
    case 0xE2UL: return "token protetto in scrittura";
    // 0xF0 to 0xF2 concern the key that unwraps, 0x113 to 0x115 the key that wraps, and 0x110 and
    // 0x112 the wrapped key itself; the three groups are easy to confuse.
    case 0xF0UL: return "handle della chiave di unwrapping non valida";
    case 0xF1UL: return "lunghezza della chiave di unwrapping non vaida";
    case 0xF2UL: return "tipo della chiave di unwrapping inconsistente";
    case 0x100UL: return "utente gia' loggato";
    case 0x101UL: return "utente non loggato";
    case 0x102UL: return "PIN non inizializzato";
    case 0x103UL: return "tipo dell'utente non valido";
    case 0x104UL: return "altro utente gia' loggato";
    case 0x105UL: return "troppi tipi per l'utente";
    case 0x110UL: return "chiave criptata non valida";
    case 0x112UL: return "lunghezza della chiave criptata non valida";
    case 0x113UL: return "handle della chiave di wrapping non valido";
    case 0x114UL: return "lunghezza della chiave di wrapping non valida";
    case 0x115UL: return "tipo della chiave di wrapping inconsistente";
    case 0x120UL: return "inizializzazione del generatore random non supportata";
    case 0x121UL: return "generatore random non disponibile";
    case 0x150UL: return "buffer troppo piccolo";
    case 0x160UL: return "stato salvato non valido";
    case 0x170UL: return "informazione sensitiva";
    case 0x180UL: return "stato non salvabile";
    case 0x190UL: return "cryptoki non inizializzato";
    case 0x191UL: return "cryptoki gia' inizializzato";
    case 0x1A0UL: return "mutex non valido";
    case 0x1A1UL: return "mutex non bloccato";
    // Matches the single value 0x80000000. Another code in the vendor range, such as 0x80000001,
    // gets the default text.
    case 0x80000000UL: return "definito dal produttore";
    // Covers gaps such as 0x4 and any other code not listed, which keeps the result non-null for
    // copyText. The number does not appear in the text, so a caller that needs it must report rv
    // as well.
    default: return "errore sconosciuto";
  }
}

// Works like errorText, for mechanism types. Some texts keep the CKM_ prefix, such as CKM_AES_CBC,
// and others have none, such as DES_CBC, so code that compares names must use the exact spelling
// given here.
static const char* mechanismText(unsigned long code) {
  switch (code) {
    case 0x0UL: return "RSA_PKCS_KEY_PAIR_GEN";
    case 0x1UL: return "RSA_PKCS";
    case 0x2UL: return "RSA_9796";
    case 0x3UL: return "RSA_X_509";
    case 0x4UL: return "MD2_RSA_PKCS";
    case 0x5UL: return "MD5_RSA_PKCS";
    case 0x6UL: return "SHA1_RSA_PKCS";
    case 0x7UL: return "RIPEMD128_RSA_PKCS";
    case 0x8UL: return "RIPEMD160_RSA_PKCS";
    case 0x9UL: return "RSA_PKCS_OAEP";
    case 0xBUL: return "CKM_RSA_X9_31";
    case 0xDUL: return "CKM_RSA_PKCS_PSS";
    case 0x10UL: return "DSA_KEY_PAIR_GEN";
    case 0x11UL: return "DSA";
    case 0x12UL: return "DSA_SHA1";
    case 0x20UL: return "DH_PKCS_KEY_PAIR_GEN";
    case 0x21UL: return "DH_PKCS_DERIVE";
    case 0x40UL: return "SHA256_RSA_PKCS";
    case 0x41UL: return "SHA384_RSA_PKCS";
    case 0x42UL: return "SHA512_RSA_PKCS";
    // Several block ciphers share this layout: key generation at the base code, then ECB, CBC,
    // MAC, MAC_GENERAL and CBC_PAD at +1 to +5. RC2_CBC_PAD is thus 0x100 + 5 = 0x105, and
    // CAST5_CBC_PAD 0x320 + 5 = 0x325.
    case 0x100UL: return "RC2_KEY_GEN";
    case 0x101UL: return "RC2_ECB";
    case 0x102UL: return "RC2_CBC";
    case 0x103UL: return "RC2_MAC";
    case 0x104UL: return "RC2_MAC_GENERAL";
    case 0x105UL: return "RC2_CBC_PAD";
    case 0x110UL: return "RC4_KEY_GEN";
    case 0x111UL: return "RC4";
    case 0x120UL: return "DES_KEY_GEN";
    case 0x121UL: return "DES_ECB";
    case 0x122UL: return "DES_CBC";
    case 0x123UL: return "DES_MAC";
    case 0x124UL: return "DES_MAC_GENERAL";
    case 0x125UL: return "DES_CBC_PAD";
    // Two key generators, for double and triple length keys, share one set of modes, so each mode
    // sits one higher than in the DES block: DES_ECB is 0x121 but DES3_ECB is 0x132.
    case 0x130UL: return "DES2_KEY_GEN";
    case 0x131UL: return "DES3_KEY_GEN";
    case 0x132UL: return "DES3_ECB";
    case 0x133UL: return "DES3_CBC";
    case 0x134UL: return "DES3_MAC";
    case 0x135UL: return "DES3_MAC_GENERAL";
    case 0x136UL: return "DES3_CBC_PAD";
    case 0x140UL: return "CDMF_KEY_GEN";
    case 0x141UL: return "CDMF_ECB";
    case 0x142UL: return "CDMF_CBC";
    case 0x143UL: return "CDMF_MAC";
    case 0x144UL: return "CDMF_MAC_GENERAL";
    case 0x145UL: return "CDMF_CBC_PAD";
    // Each digest from here to SHA512 takes three codes: the plain hash, its HMAC at +1 and the
    // HMAC with selectable output length at +2. SHA256 has 0x250, 0x251 and 0x252.
    case 0x200UL: return "MD2";
    case 0x201UL: return "MD2_HMAC";
    case 0x202UL: return "MD2_HMAC_GENERAL";
    case 0x210UL: return "MD5";
    case 0x211UL: return "MD5_HMAC";
    case 0x212UL: return "MD5_HMAC_GENERAL";
    case 0x220UL: return "SHA_1";
    case 0x221UL: return "SHA_1_HMAC";
    case 0x222UL: return "SHA_1_HMAC_GENERAL";
    case 0x230UL: return "RIPEMD128";
    case 0x231UL: return "RIPEMD128_HMAC";
    case 0x232UL: return "RIPEMD128_HMAC_GENERAL";
    case 0x240UL: return "RIPEMD160";
    case 0x241UL: return "RIPEMD160_HMAC";
    case 0x242UL: return "RIPEMD160_HMAC_GENERAL";
    case 0x250UL: return "SHA256";
    case 0x251UL: return "CKM_SHA256_HMAC";
    case 0x252UL: return "CKM_SHA256_HMAC_GENERAL";
    case 0x260UL: return "SHA384";
    case 0x261UL: return "CKM_SHA384_HMAC";
    case 0x262UL: return "CKM_SHA384_HMAC_GENERAL";
    case 0x270UL: return "SHA512";
    case 0x271UL: return "CKM_SHA512_HMAC";
    case 0x272UL: return "CKM_SHA512_HMAC_GENERAL";
    case 0x300UL: return "CAST_KEY_GEN";
    case 0x301UL: return "CAST_ECB";
    case 0x302UL: return "CAST_CBC";
    case 0x303UL: return "CAST_MAC";
    case 0x304UL: return "CAST_MAC_GENERAL";
    case 0x305UL: return "CAST_CBC_PAD";
    case 0x310UL: return "CAST3_KEY_GEN";
    case 0x311UL: return "CAST3_ECB";
    case 0x312UL: return "CAST3_CBC";
    case 0x313UL: return "CAST3_MAC";
    case 0x314UL: return "CAST3_MAC_GENERAL";
    case 0x315UL: return "CAST3_CBC_PAD";
    // PKCS#11 uses the same numbers for CAST5 and CAST128, so a separate CAST128 case here would
    // be a duplicate label and fail to compile.
    case 0x320UL: return "CAST5_KEY_GEN";
    case 0x321UL: return "CAST5_ECB";
    case 0x322UL: return "CAST5_CBC";
    case 0x323UL: return "CAST5_MAC";
    case 0x324UL: return "CAST5_MAC_GENERAL";
    case 0x325UL: return "CAST5_CBC_PAD";
    case 0x330UL: return "RC5_KEY_GEN";
    case 0x331UL: return "RC5_ECB";
    case 0x332UL: return "RC5_CBC";
    case 0x333UL: return "RC5_MAC";
    case 0x334UL: return "RC5_MAC_GENERAL";
    case 0x335UL: return "RC5_CBC_PAD";
    case 0x340UL: return "IDEA_KEY_GEN";
    case 0x341UL: return "IDEA_ECB";
    case 0x342UL: return "IDEA_CBC";
    case 0x343UL: return "IDEA_MAC";
    case 0x344UL: return "IDEA_MAC_GENERAL";
    case 0x345UL: return "IDEA_CBC_PAD";
    case 0x350UL: return "GENERIC_SECRET_KEY_GEN";
    case 0x360UL: return "CONCATENATE_BASE_AND_KEY";
    case 0x362UL: return "CONCATENATE_BASE_AND_DATA";
    case 0x363UL: return "CONCATENATE_DATA_AND_BASE";
    case 0x364UL: return "XOR_BASE_AND_DATA";
    case 0x365UL: return "EXTRACT_KEY_FROM_KEY";
    case 0x370UL: return "SSL3_PRE_MASTER_KEY_GEN";
    case 0x371UL: return "SSL3_MASTER_KEY_DERIVE";
    case 0x372UL: return "SSL3_KEY_AND_MAC_DERIVE";
    case 0x380UL: return "SSL3_MD5_MAC";
    case 0x381UL: return "SSL3_SHA1_MAC";
    case 0x390UL: return "MD5_KEY_DERIVATION";
    case 0x391UL: return "MD2_KEY_DERIVATION";
    case 0x392UL: return "SHA1_KEY_DERIVATION";
    case 0x393UL: return "CKM_SHA256_KEY_DERIVATION";
    case 0x394UL: return "CKM_SHA384_KEY_DERIVATION";
    case 0x395UL: return "CKM_SHA512_KEY_DERIVATION";
    case 0x3A0UL: return "PBE_MD2_DES_CBC";
    case 0x3A1UL: return "PBE_MD5_DES_CBC";
    case 0x3A2UL: return "PBE_MD5_CAST_CBC";
    case 0x3A3UL: return "PBE_MD5_CAST3_CBC";
    case 0x3A4UL: return "PBE_MD5_CAST128_CBC";
    case 0x3A5UL: return "PBE_SHA1_CAST5_CBC";
    case 0x3A6UL: return "PBE_SHA1_RC4_128";
    case 0x3A7UL: return "PBE_SHA1_RC4_40";
    case 0x3A8UL: return "PBE_SHA1_DES3_EDE_CBC";
    case 0x3A9UL: return "PBE_SHA1_DES2_EDE_CBC";
    case 0x3AAUL: return "PBE_SHA1_RC2_128_CBC";
    case 0x3ABUL: return "PBE_SHA1_RC2_40_CBC";
    case 0x3B0UL: return "PKCS5_PBKD2";
    case 0x3C0UL: return "PBA_SHA1_WITH_SHA1_HMAC";
    case 0x400UL: return "KEY_WRAP_LYNKS";
    case 0x401UL: return "KEY_WRAP_SET_OAEP";
    case 0x1000UL: return "SKIPJACK_KEY_GEN";
    case 0x1001UL: return "SKIPJACK_ECB64";
    case 0x1002UL: return "SKIPJACK_CBC64";
    case 0x1003UL: return "SKIPJACK_OFB64";
    case 0x1004UL: return "SKIPJACK_CFB64";
    case 0x1005UL: return "SKIPJACK_CFB32";
    case 0x1006UL: return "SKIPJACK_CFB16";
    case 0x1007UL: return "SKIPJACK_CFB8";
    case 0x1008UL: return "SKIPJACK_WRAP";
    case 0x1009UL: return "SKIPJACK_PRIVATE_WRAP";
    case 0x100AUL: return "SKIPJACK_RELAYX";
    case 0x1010UL: return "KEA_KEY_PAIR_GEN";
    case 0x1011UL: return "KEA_KEY_DERIVE";
    case 0x1020UL: return "FORTEZZA_TIMESTAMP";
    case 0x1030UL: return "BATON_KEY_GEN";
    case 0x1031UL: return "BATON_ECB128";
    case 0x1032UL: return "BATON_ECB96";
    case 0x1033UL: return "BATON_CBC128";
    case 0x1034UL: return "BATON_COUNTER";
    case 0x1035UL: return "BATON_SHUFFLE";
    case 0x1036UL: return "BATON_WRAP";
    case 0x1040UL: return "ECDSA_KEY_PAIR_GEN";
    case 0x1041UL: return "ECDSA";
    case 0x1042UL: return "ECDSA_SHA1";
    case 0x1060UL: return "JUNIPER_KEY_GEN";
    case 0x1061UL: return "JUNIPER_ECB128";
    case 0x1062UL: return "JUNIPER_CBC128";
    case 0x1063UL: return "JUNIPER_COUNTER";
    case 0x1064UL: return "JUNIPER_SHUFFLE";
    case 0x1065UL: return "JUNIPER_WRAP";
    case 0x1070UL: return "FASTHASH";
    case 0x1080UL: return "CKM_AES_KEY_GEN";
    case 0x1081UL: return "CKM_AES_ECB";
    case 0x1082UL: return "CKM_AES_CBC";
    case 0x1083UL: return "CKM_AES_MAC";
    case 0x1084UL: return "CKM_AES_MAC_GENERAL";
    case 0x1085UL: return "CKM_AES_CBC_PAD";
    case 0x80000000UL: return "VENDOR_DEFINED";
    default: return "Unknown Mechanism";
  }
}

// Key types are numbered apart from mechanisms: 0x11 is RC2 here but DSA in mechanismText, so a
// value must go to the function for its own kind. An unlisted type, such as 0x4, gives "Unknown
// type".
static const char* keyTypeText(unsigned long code) {
  switch (code) {
    case 0x0UL: return "RSA";
    case 0x1UL: return "DSA";
    case 0x2UL: return "DH";
    case 0x3UL: return "ECDSA";
    case 0x5UL: return "KEA";
    case 0x10UL: return "GENERIC_SECRET";
    case 0x11UL: return "RC2";
    case 0x12UL: return "RC4";
    case 0x13UL: return "DES";
    case 0x14UL: return "DES2";
    case 0x15UL: return "DES3";
    case 0x16UL: return "CAST";
    case 0x17UL: return "CAST3";
    case 0x18UL: return "CAST5";
    case 0x19UL: return "RC5";
    case 0x1AUL: return "IDEA";
    case 0x1BUL: return "SKIPJACK";
    case 0x1CUL: return "BATON";
    case 0x1DUL: return "JUNIPER";
    case 0x1EUL: return "CDMF";
    case 0x80000000UL: return "VENDOR DEFINED";
    default: return "Unknown type";
  }
}

// Type 0 is a real value, so a zeroed field reads as X509 rather than as unknown. The default text
// is the same as in keyTypeText and does not tell which lookup produced it.
static const char* certTypeText(unsigned long code) {
  switch (code) {
    case 0x0UL: return "X509";
    case 0x1UL: return "X509 Attribute";
    case 0x2UL: return "WTLS";
    case 0x80000000UL: return "VENDOR DEFINED";
    default: return "Unknown type";
  }
}

// A state combines the access of the session (RO or RW) with who is logged in: nobody, the user or
// the security officer, who appears only with RW, at 0x4. The states are successive numbers, not
// bits, so they go through a switch instead of flagText.
static const char* sessionStateText(unsigned long code) {
  switch (code) {
    case 0x0UL: return "RO_PUBLIC_SESSION";
    case 0x1UL: return "RO_USER_FUNCTIONS";
    case 0x2UL: return "RW_PUBLIC_SESSION";
    case 0x3UL: return "RW_USER_FUNCTIONS";
    case 0x4UL: return "RW_SO_FUNCTIONS";
    default: return "Unknown State";
  }
}

// Rows are tested in this order, which is also the order of the names in the text: 0x5 gives
// TOKEN_PRESENT, then HW_SLOT. A removable hardware reader with no card in it would have 0x6 and
// so lack TOKEN_PRESENT.
static const FlagName slotFlags[] = {
    {0x1UL, "TOKEN_PRESENT"},
    {0x2UL, "REMOVABLE_DEVICE"},
    {0x4UL, "HW_SLOT"},
};

// The PIN warnings come in two groups of four: the user's from 0x10000 to 0x80000, and the
// security officer's four bits higher, so USER_PIN_LOCKED at 0x40000 pairs with SO_PIN_LOCKED at
// 0x400000. A word of 0x40D is 0x400 + 0x8 + 0x4 + 0x1 and gives RNG, LOGIN_REQUIRED,
// USER_PIN_INITIALIZED and TOKEN_INITIALIZED, in table order.
static const FlagName tokenFlags[] = {
    {0x1UL, "RNG"},
    {0x2UL, "WRITE_PROTECTED"},
    {0x4UL, "LOGIN_REQUIRED"},
    {0x8UL, "USER_PIN_INITIALIZED"},
    {0x20UL, "RESTORE_KEY_NOT_NEEDED"},
    {0x40UL, "CLOCK_ON_TOKEN"},
    {0x100UL, "PROTECTED_AUTHENTICATION_PATH"},
    {0x200UL, "DUAL_CRYPTO_OPERATIONS"},
    {0x400UL, "TOKEN_INITIALIZED"},
    {0x800UL, "SECONDARY_AUTHENTICATION"},
    {0x10000UL, "USER_PIN_COUNT_LOW"},
    {0x20000UL, "USER_PIN_FINAL_TRY"},
    {0x40000UL, "USER_PIN_LOCKED"},
    {0x80000UL, "USER_PIN_TO_BE_CHANGED"},
    {0x100000UL, "SO_PIN_COUNT_LOW"},
    {0x200000UL, "SO_PIN_FINAL_TRY"},
    {0x400000UL, "SO_PIN_LOCKED"},
    {0x800000UL, "SO_PIN_TO_BE_CHANGED"},
};

// Tells what a mechanism can be used for: 0x2801 is 0x2000 + 0x800 + 0x1 and gives HW, SIGN and
// VERIFY. The highest bit, 0x80000000, still fits an unsigned long of 32 bits.
static const FlagName mechanismFlags[] = {
    {0x1UL, "HW"},
    {0x100UL, "ENCRYPT"},
    {0x200UL, "DECRYPT"},
    {0x400UL, "DIGEST"},
    {0x800UL, "SIGN"},
    {0x1000UL, "SIGN_RECOVER"},
    {0x2000UL, "VERIFY"},
    {0x4000UL, "VERIFY_RECOVER"},
    {0x8000UL, "GENERATE"},
    {0x10000UL, "GENERATE_KEY_PAIR"},
    {0x20000UL, "WRAP"},
    {0x40000UL, "UNWRAP"},
    {0x80000UL, "DERIVE"},
    {0x80000000UL, "EXTENSION"},
};

// A read-only session has no bit of its own: it shows as a missing RW_SESSION, so 0x4 gives
// SERIAL_SESSION alone and 0x6 gives both names.
static const FlagName sessionFlags[] = {
    {0x2UL, "RW_SESSION"},
    {0x4UL, "SERIAL_SESSION"},
};

}  // namespace

// The returned array belongs to the caller, even for an unknown code; the same holds for the
// methods that follow.
char* CryptoKi::getErrorMessage(unsigned long rv) { return copyText(errorText(rv)); }
char* CryptoKi::getMechanismName(unsigned long type) { return copyText(mechanismText(type)); }
char* CryptoKi::getKeyType(unsigned long type) { return copyText(keyTypeText(type)); }
char* CryptoKi::getCertType(unsigned long type) { return copyText(certTypeText(type)); }
// A null info counts as a word of 0 and gives an empty string, the same as a slot with none of the
// listed flags set, so the caller has to check info itself to tell them apart.
char* CryptoKi::getSlotInfoFlags(CK_SLOT_INFO* info) { return flagText(slotFlags, info ? info->flags : 0); }
char* CryptoKi::getTokenInfoFlags(CK_TOKEN_INFO* info) { return flagText(tokenFlags, info ? info->flags : 0); }
char* CryptoKi::getMechanismInfoFlags(CK_MECHANISM_INFO* info) {
  return flagText(mechanismFlags, info ? info->flags : 0);
}
char* CryptoKi::getSessionFlags(CK_SESSION_INFO* info) { return flagText(sessionFlags, info ? info->flags : 0); }
char* CryptoKi::getSessionState(CK_SESSION_INFO* info) {
  // A null info gives the same text as a state outside 0 to 4. Treating it as 0, as the flag
  // methods do, would report RO_PUBLIC_SESSION.
  return copyText(info ? sessionStateText(info->state) : "Unknown State");
}
