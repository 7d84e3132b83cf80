/*
 * Posts percent-encoded forms to a time-stamping service and hands the answer back in the caller's
 * buffer. The file and memory entry points reduce their input to a SHA-256 digest and meet in
 * markDigest, which sends it through requestTimeStamp; the count query posts its own form and has
 * no TimeStampResp to decode. A time-stamp reply is judged in a fixed order: transport, the
 * service's ERRNO= text, the HTTP status, then the decoded response. Failure details travel in the
 * process-wide error code beside the -1 result.
 */
#include "TimeStampClient.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <QUrl>

#include <openssl/ts.h>

#include "FileDigest.h"
#include "HttpsClient.h"
#include "SignState.h"

using kvsign::setErrorCode;

namespace {

const long kMarkReplyCapacity = 4096;    // the programs' time-stamp reply buffers
const long kCountReplyCapacity = 255;    // the programs' availability reply buffer
// Fills fHASH in the count query, which has no document to digest.
const char kZeroDigest[] = "0000000000000000000000000000000000000000";

QString text8(const char* s) { return s ? QString::fromLocal8Bit(s) : QString(); }

kvsign::HttpsOutcome post(const char* url, const QByteArray& form, const char* proxyHost, const char* proxyUser,
                          const char* proxyPassword, const char* proxyPort) {
  return kvsign::httpsExchange("POST", text8(url), QString(), QString(), form, text8(proxyHost),
                               text8(proxyUser), text8(proxyPassword), text8(proxyPort));
}

}  // namespace

namespace kvsign {

QByteArray timeStampForm(bool bounded, const char* type, const char* user, const char* digestHex,
                         const char* password) {
  // Every value is percent-encoded: an "&" or "=" in a password must not change
  // the form the service reads.
  auto value = [](const char* s) { return QUrl::toPercentEncoding(QByteArray(s ? s : "")); };
  QByteArray form = "fTIPO=" + value(type);
  // In the open form a null user drops the field, while an empty one still sends "&fUSER=" with no
  // value; fPSW follows the same rule.
  if (bounded || user) form += "&fUSER=" + value(user);
  form += "&fHASH=" + value(digestHex);
  form += "&fSERIAL_NUMBER=0";
  if (bounded || password) form += "&fPSW=" + value(password);
  return form;
}

bool examineServiceReply(const QByteArray& reply) {
  int errno_ = reply.indexOf("ERRNO=");
  if (errno_ < 0) return false;
  // Skips the six characters of "ERRNO=".
  int start = errno_ + 6;
  int descr = reply.indexOf("DESCR=", start);
  // Without a DESCR= within 255 bytes the error code stays as it was, yet the reply still counts
  // as an error text.
  if (descr >= 0 && descr - start <= 255) {
    QByteArray number = reply.mid(start, descr - start);
    // Parsing stops at the first non-digit after the number, so "ERRNO=12&DESCR=x" gives 12 and
    // the code 3012; a field without a number gives 3000.
    long n = std::strtol(number.constData(), nullptr, 10);
    setErrorCode(static_cast<unsigned long long>(static_cast<long long>(n) + 3000));
  }
  return true;
}

unsigned long long grantedReplyCode(const QByteArray& replyText) {
  // Decoded base64 is shorter than its text, so the text's size plus a small margin is enough
  // room.
  std::string der(replyText.size() + 8, '\0');
  long length = static_cast<long>(der.size());
  // The decoder may leave its own error code; the earlier one is put back because this function
  // reports by return value and its caller decides what to set.
  unsigned long long saved = errorCode();
  if (kvBufferToBase64(replyText.constData(), replyText.size(), &der[0], &length, "d") != 0) {
    setErrorCode(saved);
    return 0x9000006B;
  }
  // d2i_TS_RESP advances the pointer it is given, so it works on this copy and not on the buffer
  // itself.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  TS_RESP* resp = d2i_TS_RESP(nullptr, &p, length);
  if (!resp) return 0x9000006B;
  unsigned long long code = 0;
  long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp)));
  if (status != 0 && status != 1) code = 0x90000069;  // granted or grantedWithMods only
  else if (!TS_RESP_get_token(resp)) code = 0x9000006B;
  // The status and token examined above belong to resp, so it is released after the last look at
  // them.
  TS_RESP_free(resp);
  return code;
}

int requestTimeStamp(const char* url, bool boundedForm, const char* user, const char* password,
                     const char* digestHex, const char* proxyHost, const char* proxyUser,
                     const char* proxyPassword, const char* proxyPort, QByteArray& reply, bool& transportFailed) {
  transportFailed = false;
  HttpsOutcome outcome = post(url, timeStampForm(boundedForm, "HASH-MARCA", user, digestHex, password), proxyHost,
                              proxyUser, proxyPassword, proxyPort);
  // An empty body is handled like a failed transfer, since it holds nothing to judge.
  if (outcome.status != 0 || outcome.body.isEmpty()) {
    logTransportFailure(outcome);
    setTransportError(outcome);
    reply = outcome.status != 0 ? outcome.errorText.toUtf8() : QByteArray();
    transportFailed = true;
    return -1;
  }
  reply = outcome.body;
  // Looked at before the HTTP status, so that an error page sent with a status such as 500 still
  // yields the service's own number and not the general 0x9000004A.
  if (examineServiceReply(reply)) return -1;
  if (outcome.httpStatus != 200) {
    logLine("kvHTTPS", QString("HTTP status %1").arg(outcome.httpStatus));
    setErrorCode(0x9000004A);
    return -1;
  }
  unsigned long long code = grantedReplyCode(reply);
  if (code) {
    logLine("kvHTTPS", "reply is not a granted TimeStampResp");
    setErrorCode(code);
    return -1;
  }
  return 0;
}

}  // namespace kvsign

namespace {

// Copies the reply text into the caller's buffer of `capacity` bytes.
void handBack(const QByteArray& text, char* reply, long* replyLen, long capacity) {
  // The terminator needs a byte too: a capacity of 4096 takes at most 4095 bytes of text. A longer
  // text is dropped whole, leaving an empty string and length 0.
  if (static_cast<long>(text.size()) >= capacity) {
    kvsign::logLine("kvHTTPS", QString("reply too long: %1 bytes").arg(text.size()));
    if (reply) reply[0] = '\0';
    if (replyLen) *replyLen = 0;
    return;
  }
  // The extra byte copies the zero that QByteArray keeps after its data.
  if (reply) std::memcpy(reply, text.constData(), static_cast<size_t>(text.size()) + 1);
  if (replyLen) *replyLen = text.size();
}

// The capacity of the caller's reply buffer: *replyLen on entry, else the
// programs' buffer size.
long capacityOf(const long* replyLen, long fallback) { return replyLen && *replyLen > 0 ? *replyLen : fallback; }

int markDigest(const char* url, const char* digestHex, const char* user, const char* password,
               const char* proxyHost, const char* proxyUser, const char* proxyPassword, const char* proxyPort,
               char* reply, long* replyLen) {
  long capacity = capacityOf(replyLen, kMarkReplyCapacity);
  QByteArray text;
  bool transportFailed = false;
  int rc = kvsign::requestTimeStamp(url, true, user, password, digestHex, proxyHost, proxyUser, proxyPassword,
                                    proxyPort, text, transportFailed);
  // Tested for success only: when the request has already failed, its error code is kept and
  // handBack below merely empties the buffer if the text is too long.
  if (static_cast<long>(text.size()) >= capacity && rc == 0) {
    // A cut TimeStampResp is useless: refuse it rather than overrun the buffer.
    handBack(text, reply, replyLen, capacity);
    setErrorCode(0x9000003D);
    return -1;
  }
  // Always handed back, so no earlier text (an old ERRNO=) stays in the buffer.
  handBack(text, reply, replyLen, capacity);
  return rc;
}

}  // namespace

int kvMarkFile(const char* url, const char* file, const char* user, const char* password, const char* proxyHost,
               const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
               long* replyLen) {
  // Sixty-four hexadecimal digits of SHA-256 and the terminating zero.
  char digest[65] = {0};
  // Must be refused here, because a null file name is how kvMarkHash asks kvDigest to digest
  // memory instead.
  if (!file || !*file) {
    setErrorCode(0x90000004);
    return -1;
  }
  if (kvDigest(file, nullptr, 0, "SHA256", digest, "HEX") != 0) return -1;
  return markDigest(url, digest, user, password, proxyHost, proxyUser, proxyPassword, proxyPort, reply, replyLen);
}

int kvMarkHash(const char* url, const char* data, long length, const char* user, const char* password,
               const char* proxyHost, const char* proxyUser, const char* proxyPassword, const char* proxyPort,
               char* reply, long* replyLen) {
  char digest[65] = {0};
  // A failed digest returns before anything is posted, and the caller's reply buffer is left
  // untouched.
  if (kvDigest(nullptr, data, length, "SHA256", digest, "HEX") != 0) return -1;
  return markDigest(url, digest, user, password, proxyHost, proxyUser, proxyPassword, proxyPort, reply, replyLen);
}

int kvGetMarksAvailibility(const char* url, const char* user, const char* password, const char* proxyHost,
                           const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
                           long* replyLen) {
  // The error code is not cleared first: after a transport failure it keeps its
  // earlier value.
  long capacity = capacityOf(replyLen, kCountReplyCapacity);
  kvsign::HttpsOutcome outcome =
      post(url, kvsign::timeStampForm(true, "CONTA-MARCA", user, kZeroDigest, password), proxyHost, proxyUser,
           proxyPassword, proxyPort);
  if (outcome.status != 0 || outcome.body.isEmpty()) {
    return kvsign::deliverReply(outcome, reply, replyLen, capacity);
  }
  // The counts are a short text for the user: a longer one is cut at the buffer.
  QByteArray text = outcome.body.left(static_cast<int>(std::min<long>(capacity - 1, outcome.body.size())));
  handBack(text, reply, replyLen, capacity);
  // Searches the whole body and not the cut text, so an ERRNO= beyond the caller's capacity is
  // still noticed. The text was handed back first, so the caller can show it on failure as well.
  if (kvsign::examineServiceReply(outcome.body)) return -1;
  if (outcome.httpStatus != 200) {
    kvsign::logLine("kvHTTPS", QString("HTTP status %1").arg(outcome.httpStatus));
    setErrorCode(0x9000004A);
    return -1;
  }
  return 0;
}
