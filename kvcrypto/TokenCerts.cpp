// Token certificates before any PIN: the certificate list file and the
// three-entry array readers, in reader mode (slot found by the reader name) and
// token mode (slot given), and the DER-to-PEM step they share.
//
// Every value is read at its own size (two-call C_GetAttributeValue), so any
// certificate the token holds is listed or left out by its key usage alone; the
// key identifier is written with its own length up to its first zero byte.
#include "TokenCerts.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <QFile>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "AtomicFile.h"
#include "CertFields.h"
#include "KvState.h"
#include "ProVer.h"
#include "kvcrypto.h"

namespace {

// Far above any certificate; a module that answers more is not believed.
const CK_ULONG kMaxValue = 1u << 20;
const size_t kArrayPem = 4096;  // one PEM entry of the array readers, with its zero
const size_t kArrayId = 64;     // one identifier entry, with its zero
const size_t kPemField = 16384;  // the buffer SCDERtoPEM writes over

struct TokenCert {
  std::vector<unsigned char> der;
  std::string id;  // CKA_ID text up to its first zero byte
  std::string pem;
  unsigned char keyUsage = 0;
  int trusted = 0;
};

enum class Take { Next, Stop, Fail };

void logLine(const char* operation, const QString& text) { logit(QString::fromLatin1(operation), text); }
void logRv(const char* operation, const char* call, CK_RV rv) { logLine(operation, kvRvText(call, rv)); }

// The handle of the module a reader loaded is kept in hModule; one kept by an
// earlier reader (no session open) is released once the new one is held, so
// that repeated readers hold the module once.
void keepModule(void* handle) {
  KvState& s = kvState();
  void* old = s.hModule;
  s.hModule = handle;
  if (old) dlclose(old);
}

void unloadKept() {
  KvState& s = kvState();
  if (s.hModule) dlclose(s.hModule);
  s.hModule = nullptr;
}

// Reads one certificate object: value and identifier at their sizes.
bool readObject(CK_FUNCTION_LIST_PTR p, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, TokenCert& cert) {
  CK_ATTRIBUTE sizes[] = {{CKA_VALUE, nullptr, 0}, {CKA_ID, nullptr, 0}};
  if (p->C_GetAttributeValue(h, object, sizes, 2) != CKR_OK) return false;
  if (sizes[0].ulValueLen > kMaxValue || sizes[1].ulValueLen > kMaxValue) return false;
  cert.der.assign(sizes[0].ulValueLen, 0);
  std::vector<char> id(sizes[1].ulValueLen + 1, 0);
  CK_ATTRIBUTE read[] = {{CKA_VALUE, cert.der.data(), sizes[0].ulValueLen}, {CKA_ID, id.data(), sizes[1].ulValueLen}};
  if (p->C_GetAttributeValue(h, object, read, 2) != CKR_OK) return false;
  if (read[0].ulValueLen > sizes[0].ulValueLen || read[1].ulValueLen > sizes[1].ulValueLen) return false;
  cert.der.resize(read[0].ulValueLen);
  cert.id.assign(id.data(), strnlen(id.data(), read[1].ulValueLen));
  return true;
}

// The readers' common walk (see TokenCerts.h). reader null: token mode on slot.
// finalFailed tells that only C_FindObjectsFinal failed, after a complete pass.
int walkTokenCerts(const char* operation, const char* modulePath, const char* reader, int slot,
                   const std::function<Take(const TokenCert&)>& take, bool& finalFailed) {
  KvState& s = kvState();
  finalFailed = false;
  QString error;
  void* handle = kvLoadModule(modulePath, error);
  if (!handle) {
    logLine(operation, QStringLiteral("dlopen: lib: %1 - error: %2").arg(QFile::decodeName(modulePath ? modulePath : ""), error));
    kvSetErr(KVE_DLOPEN);
    return -1;
  }
  keepModule(handle);
  CK_C_GetFunctionList getList = kvFindGetFunctionList(handle);
  if (!getList) {
    logLine(operation, QStringLiteral("pC_GetFunctionList: lib: %1").arg(QFile::decodeName(modulePath)));
    kvSetErr(KVE_DLSYM);
    unloadKept();
    return -1;
  }
  CK_FUNCTION_LIST_PTR p = nullptr;
  CK_RV rv = getList(&p);
  if (rv != CKR_OK || !p) {
    logRv(operation, "pC_GetFunctionList", rv);
    kvSetErr(rv != CKR_OK ? rv : CKR_GENERAL_ERROR);
    unloadKept();
    return -1;
  }
  rv = p->C_Initialize(nullptr);
  if (rv != CKR_OK) {
    logRv(operation, "C_Initialize", rv);
    kvSetErr(rv);
    unloadKept();
    return -1;
  }
  CK_SLOT_ID slotId;
  if (reader) {
    s.slot = -1;
    std::vector<CK_SLOT_ID> slotIds = kvTokenSlots(p);
    int chosen = slotIds.empty() ? -1 : kvMatchSlot(p, slotIds, reader);
    if (chosen == -1) {
      kvSetErr(KVE_NO_TOKEN);
      p->C_Finalize(nullptr);
      unloadKept();
      return -1;
    }
    s.slot = chosen;
    slotId = kvSlotId(chosen);
  } else {
    slotId = kvSlotId(slot);
  }
  CK_SESSION_HANDLE h = 0;
  rv = p->C_OpenSession(slotId, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
  if (rv != CKR_OK) {
    logRv(operation, "C_OpenSession", rv);
    kvSetErr(rv);
    p->C_Finalize(nullptr);
    return -1;
  }
  auto close = [&]() {
    p->C_CloseSession(h);
    p->C_Finalize(nullptr);
  };
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &certClass, sizeof certClass}};
  rv = p->C_FindObjectsInit(h, search, 1);
  if (rv != CKR_OK) {
    logRv(operation, "C_FindObjectsInit", rv);
    kvSetErr(rv);
    close();
    return -1;
  }
  bool first = true;
  for (;;) {
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG count = 0;
    rv = p->C_FindObjects(h, &object, 1, &count);
    if (rv != CKR_OK) {
      if (first) {
        logRv(operation, "C_FindObjects", rv);
        kvSetErr(rv);
      }
      p->C_FindObjectsFinal(h);
      close();
      return -1;
    }
    first = false;
    if (count != 1) break;
    TokenCert cert;
    if (!readObject(p, h, object, cert)) {
      logLine(operation, QStringLiteral("errore C_GetAttributeValue"));
      p->C_FindObjectsFinal(h);
      close();
      return -1;
    }
    cert.trusted = trustedCA(cert.der.data(), cert.der.size()) ? 1 : 0;
    if (kvDerToPem(cert.der.data(), cert.der.size(), cert.pem, cert.keyUsage, nullptr) != 0) {
      logLine(operation, QStringLiteral("errore SCDERtoPEM"));
      p->C_FindObjectsFinal(h);
      close();
      return -1;
    }
    if (!(cert.keyUsage & 0xC0)) continue;
    Take t = take(cert);
    if (t == Take::Fail) {
      p->C_FindObjectsFinal(h);
      close();
      return -1;
    }
    if (t == Take::Stop) break;
  }
  rv = p->C_FindObjectsFinal(h);
  close();
  if (rv != CKR_OK) {
    finalFailed = true;
    return -1;
  }
  return 0;
}

// A session of the process is open: the readers initialise the module
// themselves and would disturb it.
bool sessionOpen(const char* operation) {
  if (!kvState().initialized) return false;
  logLine(operation, QStringLiteral("libreria gi\u00e0 inizializzata"));
  kvSetErr(KVE_ALREADY_INITIALIZED);
  return true;
}

int writeList(const char* operation, const char* modulePath, const char* reader, int slot, const char* listPath) {
  if (sessionOpen(operation)) return -1;
  AtomicFile list(listPath ? listPath : "");
  if (!listPath || !list.open()) {
    logLine(operation, QStringLiteral("Errore apertura 'w' file : %1").arg(QFile::decodeName(listPath ? listPath : "")));
    return -1;
  }
  std::string text;
  auto take = [&](const TokenCert& c) {
    text += c.pem;
    text += c.id;
    text += "\n" + std::to_string(c.trusted) + "\n" + ((c.keyUsage & 0x40) ? "1\n" : "0\n");
    return Take::Next;
  };
  bool finalFailed = false;
  int r = walkTokenCerts(operation, modulePath, reader, slot, take, finalFailed);
  const bool written = list.write(text.data(), text.size()) && list.commit();
  if (finalFailed) r = 0;  // the list is complete
  if (r == 0 && !written) {
    logLine(operation, QStringLiteral("Errore scrittura file : %1").arg(QFile::decodeName(listPath)));
    return -1;
  }
  return r;
}

int fillArrays(const char* operation, const char* modulePath, const char* reader, int slot, char* pems[3],
               char* ids[3], int trusted[3], int nonRepudiation[3]) {
  if (sessionOpen(operation)) return -1;
  bool ok = pems && ids && trusted && nonRepudiation;
  for (int i = 0; ok && i < 3; ++i) ok = pems[i] && ids[i];
  if (!ok) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  int filled = 0;
  auto take = [&](const TokenCert& c) {
    // The entries hold 4096 bytes of PEM and 64 of identifier, zeros included.
    if (c.pem.size() + 1 > kArrayPem || c.id.size() + 1 > kArrayId) {
      logLine(operation, QStringLiteral("certificato troppo grande per il buffer"));
      kvSetErr(KVE_BUFFER_OVERFLOW);
      return Take::Fail;
    }
    std::memcpy(pems[filled], c.pem.c_str(), c.pem.size() + 1);
    std::memcpy(ids[filled], c.id.c_str(), c.id.size() + 1);
    trusted[filled] = c.trusted;
    nonRepudiation[filled] = (c.keyUsage & 0x40) ? 1 : 0;
    return ++filled == 3 ? Take::Stop : Take::Next;
  };
  bool finalFailed = false;
  return walkTokenCerts(operation, modulePath, reader, slot, take, finalFailed);
}

}  // namespace

int kvDerToPem(const unsigned char* der, size_t length, std::string& pem, unsigned char& keyUsage, bool* hasUsage) {
  pem.clear();
  if (hasUsage) *hasUsage = false;
  if (!der || length == 0 || length > static_cast<size_t>(INT_MAX)) return -1;
  const unsigned char* cursor = der;
  X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(length));
  if (!cert) return -1;
  bool usage = kvKeyUsageByte(cert, keyUsage);
  if (hasUsage) *hasUsage = usage;
  BIO* sink = BIO_new(BIO_s_mem());
  bool ok = sink && PEM_write_bio_X509(sink, cert) == 1;
  if (!sink) {
    logLine("SCDERtoPEM", QStringLiteral("error BIO_new"));
  } else if (!ok) {
    logLine("SCDERtoPEM", QStringLiteral("error PEM_write_bio_X509"));
  } else {
    char* data = nullptr;
    long n = BIO_get_mem_data(sink, &data);
    pem.assign(data, static_cast<size_t>(n));
  }
  BIO_free(sink);
  X509_free(cert);
  return ok ? 0 : -1;
}

int SCDERtoPEM(char* buffer, unsigned int* length, unsigned int* keyUsage) {
  if (!buffer || !length || !keyUsage || *length > kPemField) return -1;
  std::string pem;
  unsigned char usage = 0;
  bool hasUsage = false;
  if (kvDerToPem(reinterpret_cast<unsigned char*>(buffer), *length, pem, usage, &hasUsage) != 0) {
    kvCryptoShutdown();
    return -1;
  }
  // The buffer is the library's 16384-byte certificate field: a PEM text that
  // would run past it is refused.
  if (pem.size() > kPemField) {
    kvSetErr(KVE_BUFFER_OVERFLOW);
    return -1;
  }
  std::memcpy(buffer, pem.data(), pem.size());
  *length = static_cast<unsigned int>(pem.size());
  if (hasUsage) *keyUsage = usage;
  return 0;
}

int ReadCertLiteNew(char* modulePath, char* reader, char* listPath) {
  if (!reader) {
    kvSetErr(KVE_NO_TOKEN);
    return -1;
  }
  return writeList("ReadCertLiteNew", modulePath, reader, -1, listPath);
}

int ReadCertLiteHIDNew(char* modulePath, int slot, char* listPath) {
  return writeList("ReadCertLiteHIDNew", modulePath, nullptr, slot, listPath);
}

int ReadCertLite(char* modulePath, char* reader, char* pems[3], char* ids[3], int trusted[3], int nonRepudiation[3]) {
  if (!reader) {
    kvSetErr(KVE_NO_TOKEN);
    return -1;
  }
  return fillArrays("ReadCertLite", modulePath, reader, -1, pems, ids, trusted, nonRepudiation);
}

int ReadCertLiteHID(char* modulePath, int slot, char* pems[3], char* ids[3], int trusted[3], int nonRepudiation[3]) {
  return fillArrays("ReadCertLiteHID", modulePath, nullptr, slot, pems, ids, trusted, nonRepudiation);
}
