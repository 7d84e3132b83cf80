// Card side of the library: PC/SC reader listing, card presence and ATR, and the
// ATR table atr.ini that names the card maker's PKCS#11 module.
#include <cstdlib>
#include <cstring>

#include <QFile>

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include "KvState.h"
#include "kvcrypto.h"

namespace {

// Reader names travel through 64-byte fields, the joined reader list and the module
// path through the callers' 255-byte buffers.
constexpr size_t kReaderField = 64;
constexpr size_t kCallerBuffer = 255;
constexpr DWORD kStateWaitMs = 1000;

void logPcsc(const char* operation, const char* call, LONG rc) {
  logit(QString::fromLatin1(operation), kvRcText(call, static_cast<unsigned long>(rc)));
}

// The PC/SC multi-string of reader names, or a PC/SC failure code.
LONG listReaders(const char* operation, std::vector<std::string>& names) {
  KvState& s = kvState();
  SCARDCONTEXT context = 0;
  LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rc != SCARD_S_SUCCESS) {
    logPcsc(operation, "SCardEstablishContext", rc);
    kvSetErr(static_cast<unsigned long>(rc));
    return rc;
  }
  s.hContext = context;
  DWORD size = 0;
  rc = SCardListReaders(context, nullptr, nullptr, &size);
  if (rc != SCARD_S_SUCCESS) {
    SCardReleaseContext(context);
    logPcsc(operation, "SCardListReaders", rc);
    kvSetErr(static_cast<unsigned long>(rc));
    return rc;
  }
  char* list = static_cast<char*>(std::calloc(size + 1, 1));
  if (!list) {
    SCardReleaseContext(context);
    logit(QString::fromLatin1(operation), QStringLiteral("malloc mszReaders == NULL"));
    kvSetErr(1);
    return 1;
  }
  rc = SCardListReaders(context, nullptr, list, &size);
  if (rc != SCARD_S_SUCCESS) {
    std::free(list);
    SCardReleaseContext(context);
    logPcsc(operation, "SCardListReaders", rc);
    kvSetErr(static_cast<unsigned long>(rc));
    return rc;
  }
  for (const char* name = list; name < list + size && *name; name += std::strlen(name) + 1) names.emplace_back(name);
  SCardReleaseContext(context);
  std::free(list);
  return SCARD_S_SUCCESS;
}

}  // namespace

int kvGetReaderName(char* out, long* length) {
  kvSetErr(0);
  if (!out || !length) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return 1;
  }
  std::vector<std::string> names;
  if (listReaders("kvGetReaderName", names) != SCARD_S_SUCCESS) return 1;
  // The caller's buffer (255 bytes) may already hold text; the names are appended
  // only when all of them fit, so nothing is ever written past it.
  std::string text(out, strnlen(out, kCallerBuffer));
  for (const std::string& name : names) {
    if (!text.empty()) text += '|';
    text += name;
  }
  if (text.size() >= kCallerBuffer) {
    kvSetErr(KVE_BUFFER_OVERFLOW);
    logit(QStringLiteral("kvGetReaderName"), QStringLiteral("lista dei lettori troppo lunga: %1 byte").arg(text.size()));
    return 1;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  if (text.empty()) return 255;
  *length = static_cast<long>(text.size());
  return 0;
}

int kvGetReaders(std::vector<std::string>& readers, bool withCardOnly) {
  kvSetErr(0);
  std::vector<std::string> names;
  if (listReaders("kvGetReaders", names) != SCARD_S_SUCCESS) return 1;
  for (const std::string& name : names) {
    if (withCardOnly) {
      std::string atr;
      if (scInserted(name, atr) == 0) continue;
    }
    readers.push_back(name);
  }
  return 0;
}

int connectCard(long* card, char* reader) {
  kvSetErr(0);
  KvState& s = kvState();
  if (!s.hContext) {
    logit(QStringLiteral("connectCard"), QStringLiteral("!hContext"));
    kvSetErr(KVE_ALL_ONES);
    return -1;
  }
  SCARD_READERSTATE state;
  std::memset(&state, 0, sizeof state);
  state.szReader = reader;
  state.dwCurrentState = SCARD_STATE_EMPTY;
  LONG rc = SCardGetStatusChange(s.hContext, kStateWaitMs, &state, 1);
  // pcsc-lite answers a wait on an empty reader that stays empty with a timeout
  // rather than with the empty state: either way no card came, which is no error.
  if (rc == SCARD_E_TIMEOUT) {
    logit(QStringLiteral("connectCard"), QStringLiteral("SCARD_STATE_EMPTY"));
    kvSetErr(0);
    return -1;
  }
  if (rc != SCARD_S_SUCCESS) {
    logPcsc("connectCard", "SCardGetStatusChange", rc);
    kvSetErr(static_cast<unsigned long>(rc));
    return -1;
  }
  // pcsc-lite adds the change flag and an event counter to the state it reports; the
  // reader is empty when, apart from those, only SCARD_STATE_EMPTY remains.
  DWORD event = state.dwEventState & 0xFFFF & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
  if (event == SCARD_STATE_EMPTY) {
    logit(QStringLiteral("connectCard"), QStringLiteral("SCARD_STATE_EMPTY"));
    kvSetErr(0);
    return -1;
  }
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  rc = SCardConnect(s.hContext, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol);
  if (rc != SCARD_S_SUCCESS) {
    logPcsc("connectCard", "SCardConnect", rc);
    kvSetErr(static_cast<unsigned long>(rc));
    return -1;
  }
  *card = handle;
  return 0;
}

int disconnectCard(long* card) {
  if (!card || *card == 0) return -1;
  LONG rc = SCardDisconnect(*card, SCARD_RESET_CARD);
  *card = 0;
  if (rc != SCARD_S_SUCCESS) {
    logPcsc("disconnectCard", "SCardDisconnect", rc);
    return -1;
  }
  return 0;
}

int scInserted(const std::string& reader, std::string& atr) {
  kvSetErr(0);
  atr.clear();
  KvState& s = kvState();
  // Reader names live in 64-byte fields: a longer one cannot be any reader of ours.
  if (reader.size() >= kReaderField || reader.find('\0') != std::string::npos) {
    logit(QStringLiteral("scInserted"), QStringLiteral("nome del lettore troppo lungo"));
    kvSetErr(KVE_BAD_ARGUMENT);
    return 0;
  }
  char name[kReaderField] = {};
  std::memcpy(name, reader.data(), reader.size());
  unsigned char atrBytes[MAX_ATR_SIZE] = {};

  SCARDCONTEXT context = 0;
  LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rc != SCARD_S_SUCCESS) {
    logPcsc("scInserted", "SCardEstablishContext", rc);
    kvSetErr(static_cast<unsigned long>(rc));
    return 0;
  }
  s.hContext = context;
  long card = 0;
  if (connectCard(&card, name) != 0) {
    atr.clear();
    disconnectCard(&card);
    SCardReleaseContext(context);
    return 0;
  }
  char readerName[512];
  DWORD readerLength = sizeof readerName;
  DWORD cardState = 0;
  DWORD protocol = 0;
  DWORD atrLength = sizeof atrBytes;
  rc = SCardStatus(card, readerName, &readerLength, &cardState, &protocol, atrBytes, &atrLength);
  if (rc != SCARD_S_SUCCESS) {
    logPcsc("scInserted", "SCardStatus", rc);
    disconnectCard(&card);
    SCardReleaseContext(context);
    kvSetErr(static_cast<unsigned long>(rc));
    return 0;
  }
  static const char digits[] = "0123456789abcdef";
  for (DWORD i = 0; i < atrLength && i < sizeof atrBytes; ++i) {
    atr += digits[atrBytes[i] >> 4];
    atr += digits[atrBytes[i] & 15];
  }
  disconnectCard(&card);
  SCardReleaseContext(context);
  return 1;
}

namespace {

QString tableLine(QFile& file) {
  QByteArray raw = file.readLine();
  int zero = raw.indexOf('\0');
  if (zero >= 0) raw.truncate(zero);
  return QFile::decodeName(raw);
}

bool containsAll(const QString& atr) {
  return atr.contains(QLatin1String("01434e53")) && atr.contains(QLatin1String("3180")) &&
         (atr.contains(QLatin1String("3bff1800ff8131fe55006b0209020001")) ||
          atr.contains(QLatin1String("3bff1800ff8131fe55006b0209030301")));
}

}  // namespace

int atr2lib(const QString& iniPath, QString& atr, QString& module) {
  KvState& s = kvState();
  s.isCNSINCARD = false;
  kvSetErr(0);
  QFile file(iniPath);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    kvSetErr(KVE_ATR_NOT_FOUND);
    return -1;
  }
  atr = atr.toLower();
  while (!file.atEnd()) {
    QString line = tableLine(file).trimmed().toLower();
    if (!line.startsWith(QLatin1String("atr="))) continue;
    QString pattern = line.mid(4);
    if (pattern.size() != atr.size()) continue;
    if (pattern != atr) {
      bool match = true;
      for (qsizetype i = 0; i < pattern.size() && match; ++i)
        if (pattern[i] != QLatin1Char('_') && pattern[i] != atr[i]) match = false;
      if (!match) continue;
      // A 25-byte ATR of the INCARD national services card family, matched by a
      // pattern: its PIN may still need activating.
      if (pattern.size() == 50 && containsAll(atr)) s.isCNSINCARD = true;
    }
    // The module line: a four-character key, then the path (case kept).
    QString next = file.atEnd() ? QString() : tableLine(file).trimmed();
    module = next.mid(4).trimmed();
    return 0;
  }
  kvSetErr(KVE_ATR_NOT_FOUND);
  return -1;
}

int kvGetPkcs11FromATR(const std::string& reader, const std::string& iniPath, std::string& module) {
  kvSetErr(0);
  std::string atr;
  if (scInserted(reader, atr) == 0) {
    logit(QStringLiteral("kvGetPkcs11FromATR"), QStringLiteral("Smart Card not inserted"));
    return -1;
  }
  QString atrText = QString::fromLatin1(atr.c_str());
  QString path;
  if (atr2lib(QFile::decodeName(QByteArray::fromStdString(iniPath)), atrText, path) != 0) {
    logit(QStringLiteral("kvGetPkcs11FromATR"),
          QStringLiteral("errore atr2lib, non trovata libreria corrispondente all'ATR: %1").arg(atrText));
    kvSetErr(KVE_ATR_NOT_FOUND);
    return -1;
  }
  module = QFile::encodeName(path).toStdString();
  return 0;
}

int kvGetPKCS11FromATRLite(char* reader, char* moduleOut, char* iniPath) {
  std::string module;
  int rc = -1;
  if (reader && iniPath && moduleOut) {
    rc = kvGetPkcs11FromATR(reader, iniPath, module);
  } else {
    kvSetErr(KVE_BAD_ARGUMENT);
  }
  if (rc != 0) {
    logit(QStringLiteral("kvGetPKCS11FromATRLite"), QStringLiteral("errore kvGetPkcs11FromATR"));
    return -1;
  }
  // The callers' buffer holds 255 bytes: a longer path is refused, not cut.
  if (module.size() >= kCallerBuffer) {
    kvSetErr(KVE_BUFFER_OVERFLOW);
    logit(QStringLiteral("kvGetPKCS11FromATRLite"), QStringLiteral("percorso del modulo troppo lungo"));
    return -1;
  }
  std::memcpy(moduleOut, module.c_str(), module.size() + 1);
  return 0;
}

int kvIsCNSINCARD() { return kvState().isCNSINCARD ? 1 : 0; }
