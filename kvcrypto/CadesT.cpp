/*
 * Obtains a time stamp for a freshly made signature and stores it in the signer. Both entry points
 * follow one path: the signing step writes a plain envelope to the output path, readSigned loads
 * it back, the new signer is located, and stampSignerAndWrite stamps that signer and rewrites the
 * file. The order is fixed because the stamp covers the signature value, which exists only once
 * the token has signed. The SignedEnvelope owns the CMS in memory throughout, so the signer
 * pointer is valid only while it lives.
 */
#include "CadesT.h"

#include <openssl/pem.h>
#include <openssl/ts.h>

#include <QString>
#include <cstring>
#include <vector>

#include "CadesAddSign.h"
#include "CadesSign.h"
#include "CmsEnvelope.h"
#include "FileDigest.h"
#include "HttpsClient.h"
#include "KvState.h"
#include "TimeStampClient.h"
#include "TsContainers.h"
#include "kvcrypto.h"

namespace {

// Also bounds the accepted reply when the caller passes no reply buffer.
const long kDefaultReplyCapacity = 4096;
const long kDecodedLimit = 8192;  // decoded TimeStampResp, and so the token
// Four times the 4096 bytes that signFileSigningTime requires for the certificate text.
const size_t kCertText = 16384;

void logAs(const char* name, const char* text) {
  if (name) logit(name, text);
}

QString text8(const char* s) { return s ? QString::fromLocal8Bit(s) : QString(); }

// The search starts from the beginning with -1 and yields an index, so 0 is already a hit.
bool hasTimeStamp(CMS_SignerInfo* si) {
  return CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1) >= 0;
}

// Reads the envelope just written by the signing step; -1 with the code set.
int readSigned(kvenv::SignedEnvelope& envelope, const char* path, const char* logName) {
  switch (envelope.read(path)) {
    case kvenv::ReadResult::Ok:
      // Its content is copied into the stamped envelope: digested now, so that a
      // change meanwhile is caught.
      if (envelope.holdContentDigest()) return 0;
      logAs(logName, "Error reading cms");
      kvSetErr(0x90000031);
      return -1;
    case kvenv::ReadResult::CannotOpen:
      logAs(logName, "Error reading cms");
      return -1;
    case kvenv::ReadResult::TempFile:
      logAs(logName, "errore creazione temporary file");
      return -1;
    case kvenv::ReadResult::NotEnvelope:
      logAs(logName, "Error loading cms file");
      kvSetErr(0x90000006);
      return -1;
  }
  return -1;
}

// The text must end in a zero, since length -1 makes OpenSSL measure it. The caller owns the
// returned certificate and frees it.
X509* pemCertificate(const char* pem, const char* logName) {
  BIO* bio = BIO_new_mem_buf(pem, -1);
  if (!bio) {
    logAs(logName, "Error BIO_new_mem_buf");
    kvSetErr(KVE_BIO_NEW);
    return nullptr;
  }
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) {
    logAs(logName, "Error reading certificate");
    kvSetErr(KVE_CERT_READ);
  }
  return cert;
}

}  // namespace

namespace kvsign {

int stampSignerAndWrite(kvenv::SignedEnvelope& envelope, CMS_SignerInfo* si, const StampRequest& rq,
                        const char* outPath) {
  const char* name = rq.logName;
  long capacity = rq.replyLength > 0 ? rq.replyLength : kDefaultReplyCapacity;
  // Emptied first, so that an early failure does not leave old text that looks like a reply.
  if (rq.reply) rq.reply[0] = '\0';
  std::string signature = kvenv::signatureValue(si);
  // Exactly "SHA1" selects SHA-1; null or other text gives SHA-256.
  bool sha1 = rq.hashAlgorithm && std::strcmp(rq.hashAlgorithm, "SHA1") == 0;
  // Room for the 64 hex digits of SHA-256 and a zero; SHA-1 fills 40.
  char digest[65] = {0};
  if (signature.empty() || kvDigest(nullptr, signature.data(), static_cast<long>(signature.size()),
                                    sha1 ? "SHA1" : "SHA256", digest, "HEX") != 0)
    return -1;
  // The service receives the digest of the signature with the account data, not the document or
  // the signature itself.
  HttpsOutcome outcome =
      httpsExchange("POST", text8(rq.url), QString(), QString(),
                    timeStampForm(rq.boundedForm, "HASH-MARCA", rq.user, digest, rq.password), text8(rq.proxyHost),
                    text8(rq.proxyUser), text8(rq.proxyPassword), text8(rq.proxyPort));
  long length = 0;
  // Done before the outcome is judged, so the caller can see the reply text of a failed request
  // too. The result is tested last, which lets the transport, size and ERRNO codes take precedence
  // over the general one.
  int delivered = deliverReply(outcome, rq.reply, &length, capacity);
  if (outcome.status != 0 || outcome.body.isEmpty()) {
    setTransportError(outcome);  // already logged
    return -1;
  }
  // The reply needs one more byte for its zero: with a capacity of 4096, a body of 4095 bytes
  // passes and one of 4096 is refused.
  if (static_cast<long>(outcome.body.size()) >= capacity) {
    // The reply does not fit the caller's buffer: refused, nothing written past it.
    kvSetErr(KVE_BUFFER_OVERFLOW);
    return -1;
  }
  if (outcome.body.contains("ERRNO")) {
    kvSetErr(0x90000069);
    return -1;
  }
  if (delivered != 0) {
    kvSetErr(0x9000004A);  // an HTTP error page
    return -1;
  }
  std::vector<char> der(kDecodedLimit);
  // Goes in as the room available and comes back as the number of bytes decoded.
  long derLength = kDecodedLimit;
  if (kvBufferToBase64(outcome.body.constData(), outcome.body.size(), der.data(), &derLength, "d") != 0) {
    logAs(name, "Error kvBufferToBase64");
    return -1;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // Parsing advances p, so the later token extraction starts again from der.data().
  TS_RESP* resp = d2i_TS_RESP(nullptr, &p, derLength);
  if (!resp) {
    logAs(name, "Error d2i_TS_RESP_bio");
    kvSetErr(0x9000006B);
    return -1;
  }
  // The token belongs to resp and goes with it, so only its presence is noted here; the bytes are
  // then taken from the received DER. A refusal from the service parses correctly but holds no
  // token.
  bool hasToken = TS_RESP_get_token(resp) != nullptr;
  TS_RESP_free(resp);
  std::string token;
  if (!hasToken ||
      !timeStampTokenBytes(reinterpret_cast<const unsigned char*>(der.data()), static_cast<size_t>(derLength), token)) {
    logAs(name, "Error TS_RESP_get_token");
    kvSetErr(0x9000006B);
    return -1;
  }
  // Appended to the signer's unsigned attributes, also when it has some already.
  if (!CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(),
                                     static_cast<int>(token.size()))) {
    logAs(name, "Error i2d_CMS_bio");
    kvSetErr(0x90000009);
    return -1;
  }
  switch (envelope.write(outPath)) {
    case kvenv::WriteResult::Ok:
      return 0;
    case kvenv::WriteResult::CannotCreate:
      logAs(name, "Error BIO_write_filename");
      kvSetErr(0x90000007);
      return -1;
    // The content no longer matches the digest that readSigned took with holdContentDigest.
    case kvenv::WriteResult::ContentChanged:
      logAs(name, "envelope changed while it was stamped");
      kvSetErr(KVE_CONTENT_CHANGED);
      return -1;
    default:
      logAs(name, "Error i2d_CMS_bio");
      kvSetErr(0x90000009);
      return -1;
  }
}

}  // namespace kvsign

int kvSignFile_T(const char* inFile, const char* outFile, const char* ckaid, const char* hashAlgorithm, const char* url,
                 const char* user, const char* password, const char* proxyHost, const char* proxyUser,
                 const char* proxyPassword, const char* proxyPort, char* reply, long replyLength) {
  const char* name = "kvSignFile_T";
  std::vector<char> certText(kCertText, 0);
  // The certificate text returned here later identifies the signer in the envelope.
  if (signFileSigningTime(ckaid, inFile, outFile, false, certText.data()) != 0) return -1;
  kvenv::SignedEnvelope envelope;
  if (readSigned(envelope, outFile, name) != 0) return -1;
  X509* cert = pemCertificate(certText.data(), name);
  if (!cert) return -1;
  // The envelope was just created with a single signer, so its certificate is enough to find it.
  // The result points into the envelope, and cert can be freed at once.
  CMS_SignerInfo* si = kvenv::signerFor(envelope.cms(), cert);
  X509_free(cert);
  if (!si) {
    kvSetErr(0x9000006A);
    return -1;
  }
  // Values go in by position and must follow the field order of StampRequest.
  kvsign::StampRequest rq{hashAlgorithm, url,       user,  password, proxyHost,   proxyUser,
                          proxyPassword, proxyPort, false, reply,    replyLength, name};
  return kvsign::stampSignerAndWrite(envelope, si, rq, outFile);
}

int kvAddSignFile_T(const char* inFile, const char* outFile, const char* ckaid, const char* hashAlgorithm,
                    const char* url, const char* user, const char* password, const char* proxyHost,
                    const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
                    long replyLength) {
  // Holds at most 31 characters; the zeroed last byte ends the text.
  char id[32] = {0};
  if (ckaid) std::strncpy(id, ckaid, sizeof id - 1);
  setCKAID(id);
  if (!inFile || !outFile) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  // The signer is added to outFile in place. With different names the input is copied first and
  // stays unchanged; with equal names there is nothing to copy.
  if (std::strcmp(inFile, outFile) != 0 &&
      copyFile(QString::fromLocal8Bit(inFile), QString::fromLocal8Bit(outFile)) != 0)
    return -1;
  std::vector<char> certText(kCertText, 0);
  std::string added;
  if (kvsign::addSigner(ckaid, outFile, nullptr, certText.data(), &added) != 0) return -1;
  kvenv::SignedEnvelope envelope;
  if (readSigned(envelope, outFile, nullptr) != 0) {
    // Some branches of readSigned set no code themselves, so a general one is supplied when none
    // is present.
    if (kvLastErrno() == 0) kvSetErr(0x90000006);
    return -1;
  }
  // The signer this call added, found by its signature value (an earlier signer
  // with the same certificate is never the one stamped).
  CMS_SignerInfo* si = nullptr;
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(envelope.cms());
  for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
    CMS_SignerInfo* candidate = sk_CMS_SignerInfo_value(signers, i);
    if (kvenv::signatureValue(candidate) != added) continue;
    // Two signers can hold the same signature value, for instance when the same attributes are
    // signed twice with RSA. If the first is stamped and the second is not, the second replaces
    // it; if neither is stamped, the first stays.
    if (!si || (hasTimeStamp(si) && !hasTimeStamp(candidate))) si = candidate;
  }
  if (!si) {
    kvSetErr(0x9000006A);
    return -1;
  }
  kvsign::StampRequest rq{hashAlgorithm, url,       user, password, proxyHost,   proxyUser,
                          proxyPassword, proxyPort, true, reply,    replyLength, nullptr};
  return kvsign::stampSignerAndWrite(envelope, si, rq, outFile);
}
