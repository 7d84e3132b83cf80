/*
 * Adds a parallel signer, or a countersignature on an earlier signer, to a signed envelope that
 * already exists on disk. Apart from cms_add, the entry points check login and certificate date
 * first; the envelope is then read, changed in memory and written back to the same path, so a
 * failure before the write leaves the file as it was. The kvcms functions do the signing and take
 * the key id from shared state, which is why it is stored first. The last error code is shared
 * too, and is cleared before signing so that a fallback code is set only when none was recorded.
 */
#include "CadesAddSign.h"

#include <openssl/cms.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CadesSign.h"
#include "CmsEnvelope.h"
#include "FileDigest.h"
#include "GiveMeCert.h"
#include "KvState.h"
#include "kvcrypto.h"

namespace {

const size_t kCertField = 16384;
// Less than the real buffer by 384 bytes, so a text that uses all 16000 still has room for its
// terminating zero.
const long kCertAnnounced = 16000;
const size_t kCountersignatureLimit = 4096;
const unsigned int kFlags = CMS_BINARY | CMS_NOSMIMECAP;  // 0x280

// The id is cut to 31 characters: strncpy writes no terminator when it fills its count, so the
// last byte of the zeroed array is left out of the copy. A null keyId stores an empty id instead
// of keeping the one from an earlier call.
void storeKeyId(const char* keyId) {
  char id[32] = {0};
  if (keyId) std::strncpy(id, keyId, sizeof id - 1);
  setCKAID(id);
}

// The signer is added, signed on the token and the envelope rewritten; 0 or 1.
int addToEnvelope(X509* signer, const char* envelopePath, const char* contentPath, std::string* signature) {
  kvenv::SignedEnvelope envelope;
  switch (envelope.read(envelopePath)) {
    case kvenv::ReadResult::Ok:
      break;
    case kvenv::ReadResult::CannotOpen:
      kvSetErr(KVE_BIO_NEW);
      return 1;
    case kvenv::ReadResult::TempFile:
      logit("cms_add", "errore creazione temporary file");
      kvSetErr(KVE_TEMP_OPEN);
      return 1;
    case kvenv::ReadResult::NotEnvelope:
      kvSetErr(0x90000006);
      return 1;
  }
  // An attached call on an envelope without content has nothing to sign.
  if (!contentPath && !envelope.attached()) {
    logit("cms_add", "envelope without content");
    kvSetErr(0x90000038);
    return 1;
  }
  CMS_ContentInfo* cms = envelope.cms();
  // The kvcms wrapper acts on CMS_USE_KEYID, CMS_NOATTR and CMS_NOCERTS. None of them is given
  // here, so the signer is identified by issuer and serial, gets signed attributes, and has its
  // certificate added if the envelope lacks it.
  CMS_SignerInfo* si =
      kvcms::CMS_add1_signer(cms, signer, nullptr, nullptr, contentPath ? (kFlags | CMS_DETACHED) : kFlags);
  if (!si) {
    kvSetErr(0x9000003A);
    return 1;
  }
  unsigned char digest[32];
  if (contentPath) {
    if (kvDigest(contentPath, nullptr, 0, "SHA256", reinterpret_cast<char*>(digest), "BIN") != 0) return 1;
  } else if (!envelope.contentDigest(digest)) {
    kvSetErr(0x90000031);
    return 1;
  }
  kvSetErr(0);
  // Goes through the whole signer list but passes over signers that already have a signature
  // value, which leaves the one just added to be signed.
  if (!kvcms::cms_SignedData_final(cms, digest)) {
    if (kvState().ErrNum == 0) kvSetErr(0x90000032);
    return 1;
  }
  // Filled before the write, so it can hold a value even when the call ends in 1; it counts only
  // together with a result of 0.
  if (signature) *signature = kvenv::signatureValue(si);
  switch (envelope.write(envelopePath)) {
    case kvenv::WriteResult::Ok:
      return 0;
    case kvenv::WriteResult::CannotCreate:
      kvSetErr(KVE_BIO_NEW);
      return 1;
    case kvenv::WriteResult::ContentChanged:
      logit("cms_add", "envelope changed while it was signed");
      kvSetErr(KVE_CONTENT_CHANGED);
      return 1;
    default:
      kvSetErr(KVE_WRITE_SIGNED);
      return 1;
  }
}

}  // namespace

// Signs with the key id already in shared state and makes no login or date check of its own. The
// signer stays the caller's to free.
int cms_add(X509* signer, const char* envelopePath, const char* contentPath) {
  if (!signer) return 1;
  return addToEnvelope(signer, envelopePath, contentPath, nullptr);
}

namespace kvsign {

// A failed check here gives -1, while the 0 or 1 of addToEnvelope is passed on, so the caller can
// tell whether the envelope stage was reached.
int addSigner(const char* keyId, const char* envelopePath, const char* contentPath, char* certText,
              std::string* signature) {
  storeKeyId(keyId);
  kvCryptoStartup();
  // The destructor pairs kvCryptoStartup with its shutdown on each of the returns below, the early
  // ones included.
  struct Shutdown {
    ~Shutdown() { kvCryptoShutdown(); }
  } shutdown;
  if (!kvState().logged) {
    logit("kvAddSignSigningTime", "ERR_NOT_LOGGED");
    kvSetErr(0x90000034);
    return -1;
  }
  std::vector<char> pem(kCertField, 0);
  char format[] = "PEM";
  int length = kvGiveMeCert(format, getCKAID(), pem.data(), kCertAnnounced);
  if (length < 1) {
    kvSetErr(KVE_CERT_READ);
    return -1;
  }
  // Copied before the date check, so the caller has the text even when the certificate is then
  // refused. One byte more than length is taken for the terminating zero: 1801 bytes for a text of
  // 1800.
  if (certText) std::memcpy(certText, pem.data(), static_cast<size_t>(length) + 1);
  if (CheckCertDate(pem.data()) != 0) {
    kvSetErr(0x9000003B);
    return -1;
  }
  // The BIO reads straight from pem without copying it, so pem must stay unchanged until the BIO
  // is freed.
  BIO* bio = BIO_new_mem_buf(pem.data(), length);
  if (!bio) {
    kvSetErr(KVE_BIO_NEW);
    return -1;
  }
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) {
    kvSetErr(KVE_CERT_READ);
    return -1;
  }
  int result = addToEnvelope(cert, envelopePath, contentPath, signature);
  // Adding a signer takes references of its own, so this one is still owned here whether or not
  // the envelope was written.
  X509_free(cert);
  return result;
}

}  // namespace kvsign

int kvAddSignSigningTime(const char* keyId, const char* envelopePath, const char* contentPath, char* certText) {
  return kvsign::addSigner(keyId, envelopePath, contentPath, certText, nullptr);
}

// A null content path selects the attached case: the digest is taken from the content inside the
// envelope.
int kvAddSignLite(const char* keyId, const char* envelopePath) {
  return kvAddSignSigningTime(keyId, envelopePath, nullptr, nullptr);
}

int kvAddSign(const char* keyId, const char* envelopePath) {
  return kvAddSignSigningTime(keyId, envelopePath, nullptr, nullptr);
}

int kvAddSignDetached(const char* keyId, const char* envelopePath, const char* contentPath) {
  return kvAddSignSigningTime(keyId, envelopePath, contentPath, nullptr);
}

namespace {

void logCounter(const char* text) { logit("kvAddCounterSignLite", text); }

// The countersignature SignerInfo over the signature value, as DER; empty on
// failure with the code set by the failing step.
std::string countersignature(X509* countersigner, const std::string& signatureValue) {
  // A throwaway SignedData without content, needed because OpenSSL builds a SignerInfo inside a
  // CMS structure. CMS_NOCERTS keeps the certificate out of it; addCounterSign puts that into the
  // real envelope.
  CMS_ContentInfo* scratch = CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags | CMS_DETACHED | CMS_PARTIAL);
  CMS_SignerInfo* csi =
      scratch ? kvcms::CMS_add1_signer(scratch, countersigner, nullptr, nullptr, kFlags | CMS_NOCERTS) : nullptr;
  std::string der;
  unsigned char digest[32];
  // A countersignature signs the other signer's signature octets, so their SHA-256 becomes
  // messageDigest. CMS_SignerInfo_sign is then called directly, because cms_SignedData_final would
  // also add contentType, which CMS does not allow in a countersignature.
  makehash256frombuffer(reinterpret_cast<const unsigned char*>(signatureValue.data()),
                        static_cast<int>(signatureValue.size()), digest);
  if (csi && CMS_signed_add1_attr_by_NID(csi, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest, 32)) {
    // A countersignature always carries signingTime, whatever the switch says.
    KvState& s = kvState();
    // The switch is shared state, so its old value is put back after signing; a caller that had
    // set it to true finds it true again.
    bool skip = s.PKCS7SkipSigningTime;
    s.PKCS7SkipSigningTime = false;
    int signedOk = kvcms::CMS_SignerInfo_sign(csi);
    s.PKCS7SkipSigningTime = skip;
    unsigned char* p = nullptr;
    int n = signedOk ? i2d_CMS_ContentInfo(scratch, &p) : 0;
    if (n > 0) der = kvenv::firstSignerInfoDer(std::string(reinterpret_cast<char*>(p), static_cast<size_t>(n)));
    OPENSSL_free(p);
  }
  CMS_ContentInfo_free(scratch);
  if (der.empty() && kvState().ErrNum == 0) kvSetErr(0x9000006C);
  return der;
}

}  // namespace

namespace {

using X509Holder = std::unique_ptr<X509, void (*)(X509*)>;

// Which signer of the envelope is countersigned.
struct CounterSignTarget {
  bool byCertificate = false;   // the first signer identified by certificate
  X509* certificate = nullptr;  // (null: the certificate given could not be read)
  int position = -1;            // else the signer at this position (SignerInfo order)
  const unsigned char* signature = nullptr;  // with a position: its signature value must be this
  int signatureLength = 0;
};

// The result belongs to cms and is not to be freed. With two signers, positions 0 and 1 are
// accepted and 2 gives null; for a missing list the count is -1, so the range check refuses every
// position.
CMS_SignerInfo* chosenSigner(CMS_ContentInfo* cms, const CounterSignTarget& t) {
  if (t.byCertificate) return kvenv::signerFor(cms, t.certificate);
  STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms) : nullptr;
  if (t.position < 0 || t.position >= sk_CMS_SignerInfo_num(signers)) return nullptr;
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, t.position);
  if (t.signature &&
      kvenv::signatureValue(si) !=
          std::string(reinterpret_cast<const char*>(t.signature), static_cast<size_t>(t.signatureLength)))
    return nullptr;
  return si;
}

// The countersigning of the chosen signer, whichever way it was named; the
// checks and codes of kvAddCounterSignLite.
int addCounterSign(const char* certificate, int length, const char* keyId, const char* envelopePath,
                   CounterSignTarget target, uint64_t notFoundCode) {
  kvSetErr(0);
  storeKeyId(keyId);
  if (!kvState().logged) {
    logCounter("ERR_NOT_LOGGED");
    kvSetErr(0x90000034);
    return -1;
  }
  // The string copy supplies the terminating zero that certificate/length does not promise, and
  // even when empty it gives &pem[0] a readable zero byte.
  std::string pem = certificate && length > 0 ? std::string(certificate, static_cast<size_t>(length)) : "";
  if (CheckCertDate(&pem[0]) != 0) {
    logCounter("ERR_CERT_EXPIRED");
    kvSetErr(0x9000003B);
    return -1;
  }
  X509Holder hold(kvenv::certificateFrom(pem.data(), pem.size()), X509_free);
  X509* countersigner = hold.get();
  if (!countersigner || (target.byCertificate && !target.certificate)) {
    logCounter("ERR_GETTING_CERTIFICATE");
    kvSetErr(KVE_CERT_READ);
    return -1;
  }
  kvenv::SignedEnvelope envelope;
  switch (envelope.read(envelopePath, true)) {
    case kvenv::ReadResult::Ok:
      break;
    case kvenv::ReadResult::CannotOpen:
      logCounter("ERR_LOAD_PKCS7");
      kvSetErr(0x90000006);
      return -1;
    case kvenv::ReadResult::TempFile:
      logCounter("errore creazione temporary file");
      return -1;
    case kvenv::ReadResult::NotEnvelope:
      return -1;
  }
  // The content is copied into the rewritten envelope: digested now, so that a
  // change meanwhile is caught.
  if (!envelope.holdContentDigest()) {
    kvSetErr(0x90000031);
    return -1;
  }
  // Cleared again because countersignature sets its fallback code only while ErrNum is 0; a code
  // left by the steps above would hide it.
  kvSetErr(0);
  CMS_SignerInfo* signer = chosenSigner(envelope.cms(), target);
  if (!signer) {
    logCounter("ERR_SIGNER_NOT_FOUND");
    kvSetErr(notFoundCode);
    return -1;
  }
  std::string der = countersignature(countersigner, kvenv::signatureValue(signer));
  if (der.empty()) return -1;
  if (der.size() > kCountersignatureLimit) {
    logCounter("countersignature too long");
    kvSetErr(KVE_BUFFER_OVERFLOW);
    return -1;
  }
  // The attribute is unsigned, so it lies outside what the countersigned signer signed and that
  // signature stays valid. V_ASN1_SEQUENCE takes der complete with its own tag and length. If
  // either addition fails, the changed structure is dropped unwritten.
  if (!kvenv::addCertificateOnce(envelope.cms(), countersigner) ||
      !CMS_unsigned_add1_attr_by_NID(signer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, der.data(),
                                     static_cast<int>(der.size()))) {
    kvSetErr(0x9000006C);
    return -1;
  }
  switch (envelope.write(envelopePath)) {
    case kvenv::WriteResult::Ok:
      return 0;
    case kvenv::WriteResult::ContentChanged:
      logCounter("envelope changed while it was countersigned");
      kvSetErr(KVE_CONTENT_CHANGED);
      return -1;
    default:
      kvSetErr(KVE_WRITE_SIGNED);
      return -1;
  }
}

}  // namespace

int kvAddCounterSignLite(const char* certificate, int length, const char* keyId, const char* envelopePath,
                         const char* countersignedCert) {
  // Must outlive the call below, since target holds just the bare pointer.
  X509Holder countersigned(
      countersignedCert ? kvenv::certificateFrom(countersignedCert, std::strlen(countersignedCert)) : nullptr,
      X509_free);
  CounterSignTarget target;
  target.byCertificate = true;
  target.certificate = countersigned.get();
  return addCounterSign(certificate, length, keyId, envelopePath, target, KVE_CERT_READ);
}

int kvAddCounterSignToSigner(const char* certificate, int length, const char* keyId, const char* envelopePath,
                             int position, const unsigned char* signatureValue, int signatureLength) {
  CounterSignTarget target;
  target.position = position;
  // With a null pointer or a length of 0 or less, target.signature stays null and the signer is
  // chosen by position alone.
  if (signatureValue && signatureLength > 0) {
    target.signature = signatureValue;
    target.signatureLength = signatureLength;
  }
  return addCounterSign(certificate, length, keyId, envelopePath, target, 0x9000006A);
}
