// Token information reports for people: the six identification fields, the
// three-block text report of library, slot and token, the certificate list
// with a summary of each certificate, and the token's certificates as records. Fixed-width PKCS#11 fields are printed
// with exactly their width, never read past it.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include "KvState.h"
#include "ProVer.h"
#include "TokenCerts.h"
#include "kvcrypto.h"

namespace {

const size_t kReportRoom = 8192;  // the report buffer the callers pass
// Ceiling of 1,048,576 bytes for one attribute, applied before memory is allocated for a size the
// module reported.
const CK_ULONG kMaxValue = 1u << 20;

void logLine(const char* operation, const char* text) { logit(QString::fromLatin1(operation), QString::fromLatin1(text)); }

// A blank-padded field as text of its width (cut at a zero byte should one occur).
std::string field(const CK_UTF8CHAR* bytes, size_t width) {
  const char* p = reinterpret_cast<const char*>(bytes);
  // PKCS#11 gives these fields no terminating zero, so the width bounds the scan. Trailing blanks
  // are kept.
  return std::string(p, strnlen(p, width));
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list again;
  // The measuring pass consumes args, so the writing pass needs a copy taken before it.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The first pass gave the length without the zero; the extra byte lets vsnprintf write its
  // terminator over the one the string already has. A failed measurement (n below 0) yields an
  // empty string.
  if (n > 0) std::vsnprintf(&out[0], out.size() + 1, pattern, again);
  va_end(again);
  return out;
}

// Appends to the zero-terminated report, keeping it within its 8192 bytes.
void appendReport(char* report, const std::string& block) {
  // The buffer must hold a terminated string on entry, because the block is added after it. If no
  // zero occurs in the first 8191 bytes the report counts as full, and its last byte becomes the
  // terminator.
  size_t have = strnlen(report, kReportRoom - 1);
  // What does not fit is cut: with 8000 bytes present there is room for 191, so a block of 300
  // loses its last 109.
  size_t n = block.size() < kReportRoom - 1 - have ? block.size() : kReportRoom - 1 - have;
  std::memcpy(report + have, block.data(), n);
  report[have + n] = '\0';
}

bool sessionFor(const char* operation) {
  if (kvState().initialized && kvState().p) return true;
  kvSetErr(KVE_NOT_INITIALIZED);
  logLine(operation, "error ERR_NOT_INITIALIZED");
  return false;
}

// Whether a token query answered CKR_OK; otherwise its code is set and logged
// for the operation.
bool answered(const char* operation, const char* call, CK_RV rv) {
  if (rv == CKR_OK) return true;
  kvSetErr(rv);
  logLine(operation, ("error " + std::string(call)).c_str());
  return false;
}

// Keeps the low 32 bits so the value fits %d. A PKCS#11 count the token does not disclose has all
// bits set and therefore prints as -1.
int signed32(CK_ULONG v) { return static_cast<int>(static_cast<uint32_t>(v)); }

// One attribute at its own size; empty when it cannot be read.
std::string attribute(CK_FUNCTION_LIST_PTR p, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a = {type, nullptr, 0};
  // The first call has a null pointer and asks for the size alone. A value the token will not
  // reveal is reported with a length of all ones, which the ceiling also rejects.
  if (p->C_GetAttributeValue(h, o, &a, 1) != CKR_OK || a.ulValueLen > kMaxValue) return std::string();
  std::string value(a.ulValueLen, '\0');
  a.pValue = value.empty() ? nullptr : &value[0];
  // The length is checked again because the module rewrites it; a claim larger than the buffer is
  // treated as unreadable, and a smaller one shortens the value below.
  if (p->C_GetAttributeValue(h, o, &a, 1) != CKR_OK || a.ulValueLen > value.size()) return std::string();
  value.resize(a.ulValueLen);
  return value;
}

std::string upToZero(const std::string& s) { return std::string(s.c_str(), strnlen(s.c_str(), s.size())); }

// A key identifier for the list: as text when it is printable text, else (the
// usual binary identifiers, which as text would print nothing or control bytes)
// in upper-case hexadecimal.
std::string keyIdText(const std::string& id) {
  // One byte outside 0x20 to 0x7E turns the whole identifier into hexadecimal: the bytes 41 00
  // become "4100", not "A". An empty identifier passes as printable and stays empty.
  bool printable = true;
  for (unsigned char c : id) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) return id;
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : id) {
    hex += digits[c >> 4];
    hex += digits[c & 0x0F];
  }
  return hex;
}

// The line at marker (from position from), without its line feed; npos when absent.
size_t lineAt(const std::string& dump, const char* marker, size_t from, std::string& line) {
  size_t at = dump.find(marker, from);
  if (at == std::string::npos) return at;
  size_t end = dump.find('\n', at);
  line = dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // The position is returned so that a caller can continue the search from this line, as summary
  // does between the two validity dates. When the marker is absent, line keeps its old content.
  return at;
}

// The text from marker up to the next "X509v3" after it (or fallback, or the end).
bool blockAt(const std::string& dump, const char* marker, std::string& block, const char* fallback = nullptr) {
  size_t at = dump.find(marker);
  if (at == std::string::npos) return false;
  // The search for the end starts behind the marker, since the markers begin with "X509v3"
  // themselves and would otherwise be found as their own end, giving an empty block.
  size_t from = at + std::strlen(marker);
  size_t end = dump.find("X509v3", from);
  // The fallback matters for the last extension, which has no further "X509v3" after it; without
  // one the block would run on through the signature bytes.
  if (end == std::string::npos && fallback) end = dump.find(fallback, from);
  block = dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return true;
}

// Picks the wanted items out of an X509_print dump in a fixed order, leaves out those the
// certificate lacks, and then tidies labels and white space over the whole result.
std::string summary(const std::string& dump) {
  std::string out, piece;
  if (lineAt(dump, "Issuer:", 0, piece) != std::string::npos) out += piece + "\n";
  size_t validity = dump.find("Validity");
  if (validity != std::string::npos) {
    size_t before = lineAt(dump, "Not Before:", validity, piece);
    if (before != std::string::npos) out += "Validity " + piece + "\n";
    // The marker has no colon because the printer writes "Not After :" with a blank before it. The
    // search resumes at the Not Before line when there was one, else at the start of the dump.
    if (lineAt(dump, "Not After", before == std::string::npos ? 0 : before, piece) != std::string::npos)
      out += "Validity " + piece + "\n";
  }
  if (lineAt(dump, "Subject:", 0, piece) != std::string::npos) out += piece + "\n";
  const char* const akiMarker = "X509v3 Authority Key Identifier:";
  size_t aki = dump.find(akiMarker);
  if (aki != std::string::npos) {
    out += "Authority Key Identifier: ";
    // Older printers put "keyid:" before the identifier; OpenSSL 3 prints the
    // identifier alone on the next line. Either way the item is the text up to
    // the next extension and ends with a line feed, so that it never runs into
    // the following item.
    size_t keyid = dump.find("keyid:", aki);
    size_t from = keyid != std::string::npos ? keyid : aki + std::strlen(akiMarker);
    size_t end = dump.find("X509v3", from);
    std::string text = dump.substr(from, end == std::string::npos ? std::string::npos : end - from);
    // When the text is nothing but blanks and line feeds, find_first_not_of gives npos; the
    // minimum turns that into the full length and everything is erased.
    text.erase(0, std::min(text.find_first_not_of(" \n"), text.size()));  // the identifier beside its label
    out += replaceAll(text, "keyid:", "") + "\n";
  }
  // The "X509v3 " prefix is part of the marker so that it cannot match inside "X509v3 Extended Key
  // Usage:".
  if (blockAt(dump, "X509v3 Key Usage:", piece)) out += piece + "\n";
  if (blockAt(dump, "X509v3 CRL Distribution Points", piece)) out += piece + "\n";
  if (blockAt(dump, "X509v3 Extended Key Usage:", piece)) out += piece + "\n";
  if (blockAt(dump, "X509v3 Subject Key Identifier:", piece, "Signature Algorithm")) out += piece + "\n";
  replaceAll(out, "X509v3 ", "");
  // Runs of blanks must shrink to one first, because the next two replacements look for a line
  // feed followed by exactly one blank. They remove blank-only lines and the remaining
  // indentation, and the last loop closes up empty lines.
  for (int i = 0; i < 20; ++i) replaceAll(out, "  ", " ");
  replaceAll(out, "\n \n", "\n");
  replaceAll(out, "\n ", "\n");
  for (int i = 0; i < 10; ++i) replaceAll(out, "\n\n", "\n");
  return out;
}

// The crypto library's text dump of a DER certificate and one line feed; false
// with the code set when the value is not a certificate.
bool dumpCertificate(const std::string& der, std::string& dump) {
  // The BIO reads directly from der without copying, so der must outlive it; it is freed as soon
  // as the certificate has been parsed into its own memory.
  BIO* source = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
  if (!source) {
    kvSetErr(KVE_BIO_NEW);
    logLine("kvFindCertsInfo", "BIO_new_mem_buf");
    return false;
  }
  X509* cert = d2i_X509_bio(source, nullptr);
  BIO_free(source);
  if (!cert) {
    kvSetErr(KVE_CERT_READ);
    logLine("kvFindCertsInfo", "x509==NULL");
    return false;
  }
  BIO* sink = BIO_new(BIO_s_mem());
  bool ok = sink && X509_print(sink, cert) == 1;
  if (ok) {
    char* data = nullptr;
    long n = BIO_get_mem_data(sink, &data);
    // The pointer from BIO_get_mem_data belongs to sink, so the text is copied out before sink is
    // freed.
    dump.assign(data, static_cast<size_t>(n));
    dump += "\n";
  }
  // BIO_free accepts null, which covers the case where BIO_new failed.
  BIO_free(sink);
  X509_free(cert);
  return ok;
}

}  // namespace

// Copies the raw blank-padded fields at their PKCS#11 widths: 32 bytes for manufacturer,
// libraryDescription and label, 64 for slotDescription, 16 for model and serialNumber. No
// terminating zero is added, so a caller that wants strings must provide it. When a later query
// fails, the fields copied before it stay filled.
int kvGetInfoHID(char* manufacturer, char* libraryDescription, char* slotDescription, char* label, char* model,
                 char* serialNumber) {
  if (!sessionFor("kvGetInfoHID")) return -1;
  if (!manufacturer || !libraryDescription || !slotDescription || !label || !model || !serialNumber) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  KvState& s = kvState();
  CK_INFO info;
  if (!answered("kvGetInfoHID", "C_GetInfo", s.p->C_GetInfo(&info))) return -1;
  std::memcpy(manufacturer, info.manufacturerID, 32);
  std::memcpy(libraryDescription, info.libraryDescription, 32);
  CK_SLOT_INFO slot;
  if (!answered("kvGetInfoHID", "C_GetSlotInfo", s.p->C_GetSlotInfo(kvSlotId(s.slot), &slot))) return -1;
  std::memcpy(slotDescription, slot.slotDescription, 64);
  // Replaces the library's manufacturer copied above, so on success the caller receives the
  // slot's.
  std::memcpy(manufacturer, slot.manufacturerID, 32);
  CK_TOKEN_INFO token;
  if (!answered("kvGetInfoHID", "C_GetTokenInfo", s.p->C_GetTokenInfo(kvSlotId(s.slot), &token))) return -1;
  std::memcpy(label, token.label, 32);
  std::memcpy(model, token.model, 16);
  std::memcpy(serialNumber, token.serialNumber, 16);
  return 0;
}

// Adds three blocks to the text already in report, so the caller must pass an initialised string.
// Each block is appended right after its query, and a failure at the token leaves the library and
// slot blocks in place.
int kvGetInfo(char* report) {
  if (!sessionFor("kvGetInfo")) return -1;
  if (!report) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  KvState& s = kvState();
  CK_INFO info;
  if (!answered("kvGetInfo", "C_GetInfo", s.p->C_GetInfo(&info))) return -1;
  appendReport(report, format("Library Information:\n > Cryptoki Version:    %d.%d\n > Manufacturer Id:     %s\n"
                              " > Flags:               %04X\n > Library Description: %s\n"
                              " > Library Version:     %d.%d\n",
                              info.cryptokiVersion.major, info.cryptokiVersion.minor,
                              field(info.manufacturerID, 32).c_str(), static_cast<unsigned>(info.flags & 0xFFFFFFFFu),
                              field(info.libraryDescription, 32).c_str(), info.libraryVersion.major,
                              info.libraryVersion.minor));
  CK_SLOT_INFO slot;
  if (!answered("kvGetInfo", "C_GetSlotInfo", s.p->C_GetSlotInfo(kvSlotId(s.slot), &slot))) return -1;
  appendReport(report, format("Slot Information for slot %d:\n > Slot Description:    %s\n > Manufacturer Id:     %s\n"
                              " > Flags:               %s %s %s\n > Hardware Version:    %d.%d\n"
                              " > Firmware Version:    %d.%d\n",
                              s.slot, field(slot.slotDescription, 64).c_str(), field(slot.manufacturerID, 32).c_str(),
                              (slot.flags & CKF_TOKEN_PRESENT) ? "CKF_TOKEN_PRESENT" : "",
                              (slot.flags & CKF_REMOVABLE_DEVICE) ? "CKF_REMOVABLE_DEVICE" : "",
                              (slot.flags & CKF_HW_SLOT) ? "CKF_HW_SLOT" : "", slot.hardwareVersion.major,
                              slot.hardwareVersion.minor, slot.firmwareVersion.major, slot.firmwareVersion.minor));
  CK_TOKEN_INFO t;
  if (!answered("kvGetInfo", "C_GetTokenInfo", s.p->C_GetTokenInfo(kvSlotId(s.slot), &t))) return -1;
  // The order follows the PKCS#11 flag bits 0 to 9, as the loop uses the bit number as index.
  // Flags of 0x40D set bits 0, 2, 3 and 10: the first three print as CKF_RNG, CKF_LOGIN_REQUIRED
  // and CKF_USER_PIN_INITIALIZED, and bit 10 has no word here. Inserting a word in the middle
  // would mislabel those after it.
  static const char* const kFlagWords[] = {
      "CKF_RNG ", "CKF_WRITE_PROTECTED ", "CKF_LOGIN_REQUIRED ", "CKF_USER_PIN_INITIALIZED ", "CKF_EXCLUSIVE_EXISTS ",
      "CKF_RESTORE_KEY_NOT_NEEDED ", "CKF_CLOCK_ON_TOKEN ", "CKF_SUPPORTS_PARALLEL ",
      "CKF_PROTECTED_AUTHENTICATION_PATH ", "CKF_DUAL_CRYPTO_OPERATIONS "};
  std::string flags;
  for (int bit = 0; bit < 10; ++bit)
    if (t.flags & (1ul << bit)) flags += kFlagWords[bit];
  appendReport(report,
               format("Token Information for slot %d:\n > Label:                %s\n > Manufacturer Id:      %s\n"
                      " > Model:                %s\n > Serial Number:        %s\n > Flags:                %s\n"
                      " > Max sessions:         %d\n > Current sessions:     %d\n > Max R/W sessions      %d\n"
                      " > Current R/W sessions: %d\n > Max Pin Len:          %d\n > Min Pin Len:          %d\n"
                      " > Total public memory:  %d\n > Free public memory:   %d\n > Total private memory: %d\n"
                      " > Free private memory:  %d\n > Hardware Version:     %d.%d\n > Firmware Version:     %d.%d\n",
                      s.slot, field(t.label, 32).c_str(), field(t.manufacturerID, 32).c_str(),
                      field(t.model, 16).c_str(), field(t.serialNumber, 16).c_str(), flags.c_str(),
                      signed32(t.ulMaxSessionCount), signed32(t.ulSessionCount), signed32(t.ulMaxRwSessionCount),
                      signed32(t.ulRwSessionCount), signed32(t.ulMaxPinLen), signed32(t.ulMinPinLen),
                      signed32(t.ulTotalPublicMemory), signed32(t.ulFreePublicMemory),
                      signed32(t.ulTotalPrivateMemory), signed32(t.ulFreePrivateMemory), t.hardwareVersion.major,
                      t.hardwareVersion.minor, t.firmwareVersion.major, t.firmwareVersion.minor));
  return 0;
}

// Replaces a zero-terminated certificate dump with its summary in the same buffer. The size of
// that buffer is unknown here, so the result is limited to the length of the incoming text and the
// final zero lands no further than the old one.
void parseCert(char* text) {
  if (!text) return;
  std::string dump(text);
  std::string out = summary(dump);
  // The summary is made of pieces of the dump; it never grows past it.
  size_t n = out.size() < dump.size() ? out.size() : dump.size();
  std::memcpy(text, out.data(), n);
  text[n] = '\0';
}

// Lists the certificates visible in the open session as text. *length is the capacity of out on
// entry and, once the list is written, the length of the text without its zero.
int kvFindCertsInfo(char* out, long* length) {
  kvSetErr(0);
  KvState& s = kvState();
  if (!s.hModule || !s.p || !s.initialized) {
    kvSetErr(KVE_NOT_INITIALIZED);
    logLine("kvFindCertsInfo", "hModule == 0");
    return -1;
  }
  if (!out || !length || *length <= 0) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  if (!IsTokenPresent(static_cast<unsigned long>(static_cast<uint32_t>(s.slot)))) {
    // Finalizing comes before the code is set, so whatever the shutdown leaves there, the caller
    // sees 1070.
    kvFinalize();
    kvSetErr(1070);
    logLine("kvFindCertsInfo", "!IsTokenPresent");
    return -1;
  }
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &certClass, sizeof certClass}};
  CK_RV rv = s.p->C_FindObjectsInit(s.hSession, search, 1);
  if (rv != CKR_OK) {
    kvSetErr(rv);
    logit(QStringLiteral("kvFindCertsInfo"), kvRvText("C_FindObjectsInit", rv));
    return -1;
  }
  struct Found {
    std::string label, id, value;
  };
  // The objects are gathered first and the search is closed before any parsing, so the loop that
  // builds the text can leave early without ending a search.
  std::vector<Found> found;
  for (;;) {
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG count = 0;
    rv = s.p->C_FindObjects(s.hSession, &object, 1, &count);
    if (rv != CKR_OK) {
      kvSetErr(rv);
      logit(QStringLiteral("kvFindCertsInfo"), kvRvText("C_FindObjects", rv));
      // An active search has to be ended even after an error, or the next C_FindObjectsInit in
      // this session would be refused.
      s.p->C_FindObjectsFinal(s.hSession);
      return -1;
    }
    if (count == 0) break;
    found.push_back({attribute(s.p, s.hSession, object, CKA_LABEL), attribute(s.p, s.hSession, object, CKA_ID),
                     attribute(s.p, s.hSession, object, CKA_VALUE)});
  }
  rv = s.p->C_FindObjectsFinal(s.hSession);
  if (rv != CKR_OK) {
    kvSetErr(rv);
    logit(QStringLiteral("kvFindCertsInfo"), kvRvText("C_FindObjectsFinal", rv));
    return -1;
  }
  std::string text;
  int written = 0;
  // With a capacity of 1000 and two entries of 600 bytes, the first needs 601 with the zero and is
  // written; the second would need 1201, so the loop stops and 1 is returned.
  for (const Found& f : found) {
    std::string dump;
    if (!dumpCertificate(f.value, dump)) return static_cast<int>(found.size());
    std::string entry = "Label : " + upToZero(f.label) + "\nCKA_ID : " + keyIdText(f.id) + "\n" + summary(dump) + "\n";
    // Whole certificates only, as many as fit the caller's capacity with the zero.
    if (text.size() + entry.size() + 1 > static_cast<unsigned long>(*length)) break;
    text += entry;
    ++written;
  }
  // The capacity was checked to be at least 1, so there is room for the zero even when no entry
  // fitted and the text is empty.
  std::memcpy(out, text.c_str(), text.size() + 1);
  *length = static_cast<long>(text.size());
  return written;
}

// Appends one record per certificate to records without clearing it. Records added before a
// failure remain, so a caller that gets -1 must not assume the vector is unchanged.
int ReadAllCerts(std::vector<certData>& records) {
  KvState& s = kvState();
  if (!s.initialized || !s.p) {
    logLine("ReadAllCerts", "token not initialized");
    kvSetErr(KVE_NOT_INITIALIZED);
    return -1;
  }
  // endSearch tells whether a search is active: it is false when C_FindObjectsInit itself failed
  // and when C_FindObjectsFinal has already been called.
  auto fail = [&](const char* call, CK_RV rv, bool endSearch) {
    logit(QStringLiteral("ReadAllCerts"), kvRvText(call, rv));
    if (endSearch) s.p->C_FindObjectsFinal(s.hSession);
    return -1;
  };
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &certClass, sizeof certClass}};
  CK_RV rv = s.p->C_FindObjectsInit(s.hSession, search, 1);
  if (rv != CKR_OK) return fail("C_FindObjectsInit", rv, false);
  CK_OBJECT_HANDLE object = 0;
  CK_ULONG count = 0;
  rv = s.p->C_FindObjects(s.hSession, &object, 1, &count);
  if (rv != CKR_OK) return fail("C_FindObjects", rv, true);
  while (count == 1) {
    // Built aside (the record is 17 KB) and appended only when whole.
    std::unique_ptr<certData> record(new certData());
    // Reads straight into the record's fixed fields in one call, without asking for sizes first. A
    // certificate or identifier too large for its field makes the call fail, and that ends the
    // whole listing rather than skipping the object.
    CK_ATTRIBUTE read[] = {{CKA_VALUE, record->certificate, sizeof record->certificate},
                           {CKA_ID, record->keyIdentifier, sizeof record->keyIdentifier}};
    rv = s.p->C_GetAttributeValue(s.hSession, object, read, 2);
    if (rv == CKR_OK && (read[0].ulValueLen > sizeof record->certificate || read[1].ulValueLen > sizeof record->keyIdentifier))
      rv = CKR_BUFFER_TOO_SMALL;  // a module that claims more than it was given
    if (rv != CKR_OK) return fail("C_GetAttributeValue", rv, true);
    record->certificateLength = static_cast<int>(read[0].ulValueLen);
    record->trusted = trustedCA(record->certificate, read[0].ulValueLen) ? 1 : 0;
    // A certificate without a readable common name is still listed, with an empty name.
    if (kvGetSubjectCN(record->certificate, record->certificateLength, record->commonName, 128) != 0)
      record->commonName[0] = '\0';
    std::string pem;
    unsigned char usage = 0;
    bool hasUsage = false;
    // The PEM text is not kept; the call serves to obtain the key usage byte and to reject a value
    // that is not a certificate.
    if (kvDerToPem(record->certificate, read[0].ulValueLen, pem, usage, &hasUsage) != 0) {
      logLine("ReadAllCerts", "errore SCDERtoPEM");
      s.p->C_FindObjectsFinal(s.hSession);
      return -1;
    }
    // A certificate with no key usage extension is recorded as 0, the same as one whose first
    // usage byte has no bits set.
    record->keyUsage = hasUsage ? usage : 0;
    records.push_back(*record);
    // Fetches the next object for the loop condition; a count of 0 ends the loop.
    rv = s.p->C_FindObjects(s.hSession, &object, 1, &count);
    if (rv != CKR_OK) return fail("p->C_FindObjects", rv, true);
  }
  rv = s.p->C_FindObjectsFinal(s.hSession);
  if (rv != CKR_OK) return fail("p->C_FindObjectsFinal", rv, false);
  return 0;
}
