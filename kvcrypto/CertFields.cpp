// Certificate field extraction: names, serial number, validity dates, key usage,
// the holder's names and tax code in the old and new layouts of Italian signature
// certificates, the validity check and the DER/PEM conversion.
#include "CertFields.h"

#include <climits>
#include <cstring>
#include <ctime>

#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "KvState.h"
#include "kvcrypto.h"

namespace {

// Log texts of the getters that log a failed read: memory stream, then decode.
struct ReadLog {
  // Null here silences both messages, as logIf writes nothing without an operation.
  const char* operation;
  const char* bioFailed;
  const char* notCertificate;
};

// For getters that report a failed read through the library code alone.
constexpr ReadLog kSilent = {nullptr, nullptr, nullptr};

ReadLog fieldLog(const char* operation) { return {operation, "BIO_new_mem_buf == NULL", "PEM_read_bio_X509 == NULL"}; }

void logIf(const char* operation, const char* text) {
  if (operation && text) logit(QString::fromLatin1(operation), QString::fromLatin1(text));
}

// Decodes the certificate bytes as DER, then as PEM text. Sets the library code and
// logs on failure.
X509* readCertificate(const unsigned char* data, long length, const ReadLog& log) {
  // The upper bound protects the later cast to int. A negative length must not get through either,
  // because BIO_new_mem_buf would then measure the data as a zero-terminated string.
  if (!data || length < 0 || length > INT_MAX) {
    logIf(log.operation, log.bioFailed);
    kvSetErr(KVE_BIO_NEW);
    return nullptr;
  }
  // d2i_X509 may move the pointer it is given, so a copy is used and data still marks the start
  // for the PEM attempt.
  const unsigned char* p = data;
  // PEM text fails here quickly: it begins with "-" (0x2D), while a DER certificate begins with
  // the SEQUENCE tag 0x30.
  X509* cert = d2i_X509(nullptr, &p, length);
  if (cert) return cert;
  BIO* bio = BIO_new_mem_buf(data, static_cast<int>(length));
  if (!bio) {
    logIf(log.operation, log.bioFailed);
    kvSetErr(KVE_BIO_NEW);
    return nullptr;
  }
  cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) {
    logIf(log.operation, log.notCertificate);
    kvSetErr(KVE_CERT_READ);
  }
  return cert;
}

// The common frame of the getters: clear the code, start the crypto library, read.
struct Getter {
  // Null when reading failed, with the code already set; each getter tests this before using it.
  X509* cert = nullptr;
  // Clearing the code comes first, so that a code found after the call belongs to this read. It
  // also means that a getter calling another getter loses any code set before.
  Getter(const unsigned char* data, long length, const ReadLog& log) {
    kvSetErr(0);
    kvCryptoStartup();
    cert = readCertificate(data, length, log);
  }
  // The certificate is released before the library is shut down. X509_free accepts null, so a
  // failed read needs no special case.
  ~Getter() {
    X509_free(cert);
    kvCryptoShutdown();
  }
  // A copy would free the same certificate twice and shut the library down twice.
  Getter(const Getter&) = delete;
  Getter& operator=(const Getter&) = delete;
};

int clampSize(long size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

// Text of the first attribute of a type, raw bytes, at most size-1 and a zero;
// the count copied, or -1 when absent.
int nameText(X509_NAME* name, int nid, char* out, long size) {
  // A null buffer must be stopped here, because OpenSSL would answer it with a length instead of a
  // failure. An unusable buffer thus looks the same to callers as an absent attribute.
  if (!out || size < 1) return -1;
  return X509_NAME_get_text_by_NID(name, nid, out, clampSize(size));
}

// The same text turned from UTF-8 into the programs' ISO 8859-1 in place.
int nameTextLatin1(X509_NAME* name, int nid, char* out, long size) {
  int n = nameText(name, nid, out, size);
  if (n < 0) return -1;
  // Folding shortens the text when it holds multi-byte characters, but the returned count is the
  // one before folding: 7 UTF-8 bytes with one two-byte letter become 6, and 7 is returned.
  // Callers here test the sign alone.
  long folded = n;
  kvDecodeFromUTF8(out, &folded);
  return n;
}

// One-line subject text, attributes in certificate order.
std::string subjectLine(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return std::string();
  // The short names produce the keys "SN=", "GN=" and "serialNumber=" that oldLayoutName and
  // kvGetCodFisc search for, and the comma separator is where oldLayoutName cuts. Changing these
  // flags breaks both. A typical line is C=IT,SN=ABC,GN=DEF.
  const unsigned long flags = XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_FN_SN | ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                              ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER |
                              ASN1_STRFLGS_ESC_QUOTE;
  X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, flags);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The memory stream has no terminating zero and owns its bytes, so they are copied by length
  // before it is freed.
  std::string line(data ? data : "", data && n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(bio);
  size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  if (line.size() > 2047) line.resize(2047);
  return line;
}

// Text that does not fit is cut and still ends in a zero: a size of 17 holds a 16-character code
// whole, a size of 16 keeps 15 characters. A null or empty buffer is left alone.
void copyBounded(const std::string& text, char* out, long size) {
  if (!out || size < 1) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Run before anything can fail, so the caller finds an empty string and not old data when a getter
// gives up.
void zeroFill(char* out, long size) {
  if (out && size > 0) std::memset(out, 0, static_cast<size_t>(size));
}

// Old layout: the value after "SN=" or "GN=" in the one-line subject.
int oldLayoutName(unsigned char* cert, long length, const char* key, char* out, long size) {
  // A missing key or an empty subject gives 0 with out left empty, as holderName has cleared it.
  // For C=IT,SN=ABC,GN=DEF and the key "SN=", the text after the key is ABC,GN=DEF and the cut
  // leaves ABC.
  char dn[1024] = {};
  if (kvGetSubjectDN(cert, length, dn, sizeof dn) != 0 || !dn[0]) return 0;
  const char* hit = std::strstr(dn, key);
  if (!hit) return 0;
  std::string value(hit + std::strlen(key));
  // The value ends at the next "/" of the old slash form, or at the "," that begins
  // the next attribute of the one-line form; without the second cut the answer would
  // carry every later attribute along.
  size_t end = value.find_first_of("/,");
  if (end != std::string::npos) value.resize(end);
  copyBounded(value, out, size);
  return 0;
}

// Shared by the first and last name getters. The layout decides the source: the old one is
// searched as text in the subject line, the new one is read from the attribute nid. An absent name
// is therefore 0 with empty text in the old layout, but -1 in the new one.
int holderName(unsigned char* cert, long length, char* out, long size, int nid, const char* oldKey,
               const char* operation) {
  zeroFill(out, size);
  int layout = kvIsNewCertificate(cert, length);
  if (layout == -1) {
    logit(QString::fromLatin1(operation), QStringLiteral("kvIsNewCertificate error"));
    return -1;
  }
  if (layout == 0) return oldLayoutName(cert, length, oldKey, out, size);
  Getter g(cert, length, fieldLog(operation));
  if (!g.cert) return -1;
  if (nameTextLatin1(X509_get_subject_name(g.cert), nid, out, size) < 0) {
    logit(QString::fromLatin1(operation), QStringLiteral("X509_NAME_get_text_by_NID error"));
    return -1;
  }
  return 0;
}

// Writes 14 digits, YYYYMMDDHHMMSS, and a zero, so out must hold 15 bytes. The UTCTime
// 250131120000Z has a two-digit year and becomes 20250131120000; GeneralizedTime already has four
// digits and is copied. The length tests keep the copy inside the ASN.1 string.
bool timeFields(const ASN1_TIME* t, char* out) {
  if (!t || !out) return false;
  const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(t));
  int n = ASN1_STRING_length(t);
  if (ASN1_STRING_type(t) == V_ASN1_UTCTIME) {
    if (n < 12) return false;
    std::memcpy(out, "20", 2);
    std::memcpy(out + 2, data, 12);
  } else {
    if (n < 14) return false;
    std::memcpy(out, data, 14);
  }
  out[14] = '\0';
  return true;
}

// The null test matters: ASN1_TIME_to_tm takes null as the current time and would succeed. The
// fields are in UTC, hence timegm and not mktime, which would apply the local time zone.
bool toEpoch(const ASN1_TIME* t, time_t& out) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  out = timegm(&tm);
  return true;
}

// Adapts password_callback to the untyped data pointer of OpenSSL's callback type.
int pemPassword(char* buffer, int size, int verify, void* data) {
  return password_callback(buffer, size, verify, static_cast<pw_cb_data*>(data));
}

// Unlike readCertificate, this tries just the format it is told and returns null for any other
// than DER or PEM. The caller keeps the stream and owns the certificate.
X509* readInFormat(BIO* bio, int format) {
  if (format == KV_FORMAT_DER) return d2i_X509_bio(bio, nullptr);
  if (format == KV_FORMAT_PEM) {
    pw_cb_data data = {nullptr, nullptr};
    return PEM_read_bio_X509_AUX(bio, nullptr, pemPassword, &data);
  }
  return nullptr;
}

}  // namespace

// The first byte carries digitalSignature as 0x80 and nonRepudiation as 0x40. On false, byte is
// not written, so callers set a starting value. False covers a missing or undecodable extension as
// well as an empty bit string, which has no first byte to read.
bool kvKeyUsageByte(X509* cert, unsigned char& byte) {
  auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr));
  if (!usage) return false;
  bool present = ASN1_STRING_length(usage) >= 1;
  if (present) byte = ASN1_STRING_get0_data(usage)[0];
  ASN1_BIT_STRING_free(usage);
  return present;
}

// An absent commonName is a failure here, and kvIsNewCertificate relies on that to tell it from an
// empty one.
int kvGetSubjectCN(unsigned char* cert, long length, char* out, long size) {
  Getter g(cert, length, kSilent);
  if (!g.cert) return -1;
  return nameTextLatin1(X509_get_subject_name(g.cert), NID_commonName, out, size) < 0 ? -1 : 0;
}

int kvGetIssuerCN(unsigned char* cert, long length, char* out, long size) {
  Getter g(cert, length, kSilent);
  if (!g.cert) return -1;
  // The result is ignored: an issuer without a commonName still gives 0, and out then keeps what
  // the caller put there.
  nameTextLatin1(X509_get_issuer_name(g.cert), NID_commonName, out, size);
  return 0;
}

int kvGetSubjectDN(unsigned char* cert, long length, char* out, long size) {
  zeroFill(out, size);
  Getter g(cert, length, kSilent);
  if (!g.cert) return -1;
  // Tested after the Getter is built, because its constructor clears the code and would wipe this
  // one.
  if (!out || size < 1) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  copyBounded(subjectLine(g.cert), out, size);
  return 0;
}

int kvX509GetSerial(unsigned char* cert, long length, unsigned long* serial) {
  Getter g(cert, length, {"kvX509GetSerial", "BIO_new_mem_buf", "PEM_read_bio_X509"});
  if (!g.cert) return -1;
  const ASN1_INTEGER* number = X509_get0_serialNumber(g.cert);
  int n = ASN1_STRING_length(number);
  // Longer serial numbers are refused, not cut, so a returned value is the complete number.
  if (n > 4 || !serial) return -1;
  const unsigned char* bytes = ASN1_STRING_get0_data(number);
  unsigned long value = 0;
  // The bytes are big-endian: 01 02 03 becomes 0x010203, that is 66051.
  for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
  *serial = value;
  return 0;
}

// Both buffers need 15 bytes, as timeFields fills them. If the second date fails, the first has
// already been written.
int kvGetCertDate(unsigned char* cert, long length, char* notBefore, char* notAfter) {
  Getter g(cert, length, {"kvGetCertDate", "errore BIO_new_mem_buf", "errore PEM_read_bio_X509"});
  if (!g.cert) return -1;
  if (!timeFields(X509_get0_notBefore(g.cert), notBefore) || !timeFields(X509_get0_notAfter(g.cert), notAfter)) {
    kvSetErr(KVE_CERT_READ);
    return -1;
  }
  return 0;
}

// Answers 1 for the new layout, 0 for the old and -1 for an unreadable certificate. A certificate
// without the nonRepudiation bit counts as old whatever its names look like; the other getters
// choose their source from this answer.
int kvIsNewCertificate(unsigned char* cert, long length) {
  unsigned char usage = 0;
  bool hasUsage;
  {
    // The inner block ends this Getter, and with it the library's startup and shutdown pair,
    // before kvGetSubjectCN opens its own.
    Getter g(cert, length, fieldLog("kvIsNewCertificate"));
    if (!g.cert) return -1;
    hasUsage = kvKeyUsageByte(g.cert, usage);
  }
  if (!hasUsage || !(usage & 0x40)) return 0;
  char cn[1024] = {};
  // With no readable commonName there are no slash-separated fields, so the layout is taken as
  // new.
  if (kvGetSubjectCN(cert, length, cn, sizeof cn) != 0) return 1;
  const char* first = std::strchr(cn, '/');
  const char* second = first ? std::strchr(first + 1, '/') : nullptr;
  const char* third = second ? std::strchr(second + 1, '/') : nullptr;
  // Three slashes mark the old layout: A/B/CODE/D gives 0, while A B or A/B gives 1.
  return third ? 0 : 1;
}

int kvIsNonRepudiation(unsigned char* cert, long length) {
  Getter g(cert, length, fieldLog("kvIsNonRepudiation"));
  if (!g.cert) return -1;
  unsigned char usage = 0;
  // A usage byte of 0xC0 gives 1 and 0x80 gives 0; a missing extension also gives 0.
  return kvKeyUsageByte(g.cert, usage) && (usage & 0x40) ? 1 : 0;
}

int kvGetUsageMode(unsigned char* cert, long length, unsigned char& keyUsage) {
  Getter g(cert, length, fieldLog("kvGetUsageMode"));
  if (!g.cert) return -1;
  // A missing key usage is logged but is no failure: the result stays 0 and keyUsage keeps the
  // caller's value.
  if (!kvKeyUsageByte(g.cert, keyUsage)) logit(QStringLiteral("kvGetUsageMode"), QStringLiteral("errore getUsageKey"));
  return 0;
}

int kvGetLastName(unsigned char* cert, long length, char* out, long size) {
  return holderName(cert, length, out, size, NID_surname, "SN=", "kvGetLastName");
}

int kvGetFirstName(unsigned char* cert, long length, char* out, long size) {
  return holderName(cert, length, out, size, NID_givenName, "GN=", "kvGetFirstName");
}

// The code comes from one of three places: the serialNumber attribute in the new layout, the
// commonName fields in an old signature certificate, or the subject line in the remaining cases. A
// result of 0 with empty text means that no code was found.
int kvGetCodFisc(unsigned char* cert, long length, char* out, long size) {
  zeroFill(out, size);
  int layout = kvIsNewCertificate(cert, length);
  if (layout == -1) {
    logit(QStringLiteral("kvGetCodFisc"), QStringLiteral("kvIsNewCertificate  error"));
    return -1;
  }
  unsigned char usage = 0;
  bool hasUsage;
  {
    Getter g(cert, length, fieldLog("kvGetCodFisc"));
    if (!g.cert) return -1;
    hasUsage = kvKeyUsageByte(g.cert, usage);
    // 0xC0 joins digitalSignature and nonRepudiation: a certificate that states its usage must
    // have one of them. One with no key usage at all goes on to the subject line search.
    if (hasUsage && !(usage & 0xC0)) return -1;
    if (layout == 1) {
      char value[1024] = {};
      int n = nameText(X509_get_subject_name(g.cert), NID_serialNumber, value, sizeof value);
      // A holder known by pseudonym has this word in place of a code; that is a valid answer with
      // empty text.
      if (n < 0 || std::strcmp(value, "pseudonimo") == 0) return 0;
      // The first three characters are a prefix and are dropped: IT:ABC gives ABC. A value of
      // three characters or fewer is copied whole.
      copyBounded(n > 3 ? std::string(value + 3) : std::string(value), out, size);
      return 0;
    }
  }
  if (hasUsage && (usage & 0x40)) {
    // Old layout: the commonName holds "/"-separated fields, the third is the code.
    char cn[1024] = {};
    if (kvGetSubjectCN(cert, length, cn, sizeof cn) != 0) return -1;
    std::string text(cn);
    size_t a = text.find('/');
    // A missing slash is carried along as npos, so one test of c covers all three. In A/B/CODE/D
    // the slashes are at 1, 3 and 8, and the four characters from position 4 are CODE.
    size_t b = a == std::string::npos ? a : text.find('/', a + 1);
    size_t c = b == std::string::npos ? b : text.find('/', b + 1);
    if (c == std::string::npos) return -1;
    copyBounded(text.substr(b + 1, c - b - 1), out, size);
    return 0;
  }
  char dn[1024] = {};
  if (kvGetSubjectDN(cert, length, dn, sizeof dn) != 0 || !dn[0]) return 0;
  const char* hit = std::strstr(dn, "serialNumber=");
  if (!hit) return 0;
  // 13 is the length of "serialNumber=". Taking 16 characters, the length of an Italian tax code,
  // leaves the following attributes out.
  copyBounded(std::string(hit + 13).substr(0, 16), out, size);
  return 0;
}

int kvGetPseudonym(unsigned char* cert, long length, char* out, long size) {
  zeroFill(out, size);
  int layout = kvIsNewCertificate(cert, length);
  if (layout == -1) {
    logit(QStringLiteral("kvGetPseudonym"), QStringLiteral("kvIsNewCertificate error"));
    return -1;
  }
  // The old layout has no pseudonym attribute to read, so it fails just as a new certificate
  // without one does.
  if (layout == 0) return -1;
  Getter g(cert, length, fieldLog("kvGetPseudonym"));
  if (!g.cert) return -1;
  return nameTextLatin1(X509_get_subject_name(g.cert), NID_pseudonym, out, size) < 0 ? -1 : 0;
}

// Works in place because a step writes one byte after consuming at least one, so output never
// overtakes input. The buffer needs one byte beyond the given length for the zero. The two bytes
// C3 A8 become the single byte E8, and length drops by one.
int kvDecodeFromUTF8(char* text, long* length) {
  if (!text || !length || *length < 0) return 0;
  auto* bytes = reinterpret_cast<unsigned char*>(text);
  long total = *length;
  long in = 0;
  long out = 0;
  while (in < total) {
    // The following bytes are taken from a bounded copy, so that a sequence cut by
    // the length is never completed from bytes past it.
    unsigned char following[6] = {};
    for (long k = 0; k < 5 && in + 1 + k < total; ++k) following[k] = bytes[in + 1 + k];
    unsigned int codePoint = 0;
    int count = 0;
    // An invalid or cut sequence ends the conversion; what was converted before it is kept and the
    // rest is dropped.
    if (DecodeUTF8BytesToChar(&codePoint, bytes[in], following, nullptr, &count) != 0) break;
    bytes[out++] = static_cast<unsigned char>(codePoint & 0xFF);
    in += count > 0 ? count : 1;
  }
  bytes[out] = 0;
  *length = out;
  return static_cast<int>(out);
}

// Takes PEM text only. Every failure gives -1, and the code tells them apart: it is nonzero when
// the certificate could not be read and stays 0 when the dates do not cover the present moment.
// Both limits count as valid.
int CheckCertDate(char* pem) {
  kvSetErr(0);
  kvCryptoStartup();
  int result = -1;
  // Null text joins the path of a failed stream, so one branch reports both.
  BIO* bio = pem ? BIO_new_mem_buf(pem, -1) : nullptr;
  if (!bio) {
    kvSetErr(KVE_BIO_NEW);
  } else {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) {
      kvSetErr(KVE_CERT_READ);
    } else {
      time_t from = 0;
      time_t until = 0;
      time_t now = time(nullptr);
      if (toEpoch(X509_get0_notBefore(cert), from) && toEpoch(X509_get0_notAfter(cert), until) && from <= now &&
          now <= until)
        result = 0;
      X509_free(cert);
    }
  }
  kvCryptoShutdown();
  return result;
}

// Only the first character counts, in either case. PKCS12 written out is therefore taken as PEM
// because of its P; that format is chosen by a leading 1.
int str2fmt(char* format) {
  if (!format) return KV_FORMAT_UNDEF;
  switch (format[0]) {
    case 'D': case 'd': return KV_FORMAT_DER;
    case 'T': case 't': return KV_FORMAT_TEXT;
    case 'P': case 'p': return KV_FORMAT_PEM;
    case 'N': case 'n': return KV_FORMAT_NETSCAPE;
    case 'S': case 's': return KV_FORMAT_SMIME;
    case '1': return KV_FORMAT_PKCS12;
    default: return KV_FORMAT_UNDEF;
  }
}

// Just the path and the format are used; the unnamed parameters have no effect. The caller frees
// the certificate.
X509* load_cert(BIO*, const char* file, int format, const char*, void*, const char*) {
  if (!file) return nullptr;
  BIO* bio = BIO_new_file(file, "rb");
  if (!bio) return nullptr;
  X509* cert = readInFormat(bio, format);
  BIO_free(bio);
  return cert;
}

// On failure out is normally empty, as it is cleared first and filled only after a successful
// write. An output format other than DER or PEM fails after the input has been read.
bool kvConvertCertificate(const unsigned char* in, size_t length, int inFormat, int outFormat, std::string& out) {
  out.clear();
  if (!in || length > INT_MAX) return false;
  BIO* source = BIO_new_mem_buf(in, static_cast<int>(length));
  if (!source) return false;
  X509* cert = readInFormat(source, inFormat);
  BIO_free(source);
  if (!cert) return false;
  BIO* sink = BIO_new(BIO_s_mem());
  bool ok = sink != nullptr;
  if (ok && outFormat == KV_FORMAT_DER)
    ok = i2d_X509_bio(sink, cert) == 1;
  else if (ok && outFormat == KV_FORMAT_PEM)
    ok = PEM_write_bio_X509(sink, cert) == 1;
  else
    ok = false;
  if (ok) {
    char* data = nullptr;
    long n = BIO_get_mem_data(sink, &data);
    // Copied by length, since DER may contain zero bytes, and before the stream that owns the
    // bytes is freed.
    out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(sink);
  X509_free(cert);
  return ok;
}

int ConvertFormat(char* in, unsigned int inLength, char* out, unsigned int* outLength, char* inFormat,
                  char* outFormat) {
  kvCryptoStartup();
  kvSetErr(0);
  std::string converted;
  bool ok = kvConvertCertificate(reinterpret_cast<const unsigned char*>(in), inLength, str2fmt(inFormat),
                                 str2fmt(outFormat), converted);
  if (ok && out && outLength) {
    // No zero is added, not even after PEM text, so outLength is the sole measure of the result.
    std::memcpy(out, converted.data(), converted.size());
    *outLength = static_cast<unsigned int>(converted.size());
  }
  kvCryptoShutdown();
  return ok && out && outLength ? 0 : -1;
}

// The four fields have the fixed widths of PKCS#11, padded with blanks and without a final zero,
// so they must not be handled as C strings. The module has to be initialized first, because the
// calls go through its function table.
int kvCheckSmartCard(char slotDescription[64], char manufacturer[32], char model[16], char serialNumber[16]) {
  KvState& s = kvState();
  if (!s.initialized) {
    kvSetErr(KVE_NOT_INITIALIZED);
    return -1;
  }
  CK_SLOT_INFO slotInfo;
  CK_RV rv = s.p->C_GetSlotInfo(kvSlotId(s.slot), &slotInfo);
  if (rv != CKR_OK) {
    kvSetErr(rv);
    return -1;
  }
  std::memcpy(slotDescription, slotInfo.slotDescription, 64);
  CK_TOKEN_INFO token;
  // This fails when the slot has no token. slotDescription is already filled by then, while the
  // other three fields are untouched.
  rv = s.p->C_GetTokenInfo(kvSlotId(s.slot), &token);
  if (rv != CKR_OK) {
    kvSetErr(rv);
    return -1;
  }
  std::memcpy(manufacturer, token.manufacturerID, 32);
  std::memcpy(model, token.model, 16);
  std::memcpy(serialNumber, token.serialNumber, 16);
  return 0;
}
