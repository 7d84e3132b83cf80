/*
 * Joins content and its RFC 3161 time stamp in one output file, either as a two-part MIME text or
 * as a DER TimeStampedData. The marking calls digest the input, send the digest through
 * requestTimeStamp and pass the reply text on. The MIME path embeds that text unchanged, while the
 * TSD path decodes it from base64, cuts the token out of the response and wraps it behind the
 * content. Output goes through AtomicFile, with commit() as the last step. Failures return -1, and
 * the detail travels through the shared error code.
 */
#include "TsContainers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

#include <openssl/ts.h>

#include "DerBlocks.h"
#include "FileDigest.h"
#include "AtomicFile.h"
#include "FileRead.h"
#include "SignState.h"
#include "TimeStampClient.h"

using kvsign::errorCode;
using kvsign::logLine;
using kvsign::setErrorCode;

namespace {

const long kDecodedLimit = 8192;        // decoded TimeStampResp and token
const long kMimeReplyCapacity = 16000;  // reply buffer of the M7M call
const long kTsdReplyCapacity = 4096;    // the programs' time-stamp reply buffers

// id-ct-timestampedData 1.2.840.113549.1.9.16.1.31
const unsigned char kTimestampedDataOid[] = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                              0x01, 0x09, 0x10, 0x01, 0x1F};

// A text that does not fit together with its terminator is dropped, not cut: with capacity 4096,
// 4095 bytes are copied whole and 4096 bytes yield an empty string. The size + 1 in the copy takes
// along the zero that QByteArray keeps behind its data.
void handBack(const QByteArray& text, char* reply, long capacity) {
  if (!reply) return;
  if (static_cast<long>(text.size()) >= capacity) {
    reply[0] = '\0';
    return;
  }
  std::memcpy(reply, text.constData(), static_cast<size_t>(text.size()) + 1);
}

}  // namespace

namespace kvsign {

// Walks the DER by hand instead of re-encoding a parsed token, so the signed bytes stay identical.
// The outer SEQUENCE header is entered and the status SEQUENCE skipped whole: for a status of 30
// 03 02 01 00, sh is 2 and slen is 3, so p moves 5 bytes on to the token.
bool timeStampTokenBytes(const unsigned char* der, size_t n, std::string& token) {
  unsigned char tag;
  size_t h, len;
  if (!derReadHeader(der, n, &tag, &h, &len) || tag != 0x30) return false;
  const unsigned char* p = der + h;
  size_t left = len;
  size_t sh, slen;
  if (!derReadHeader(p, left, &tag, &sh, &slen) || tag != 0x30) return false;
  p += sh + slen;
  left -= sh + slen;
  size_t th, tlen;
  // Nothing left after the status means the response carries no token. The tag must again be a
  // SEQUENCE, because a token is a CMS ContentInfo.
  if (left == 0 || !derReadHeader(p, left, &tag, &th, &tlen) || tag != 0x30) return false;
  token.assign(reinterpret_cast<const char*>(p), th + tlen);
  return true;
}

}  // namespace kvsign

namespace {

// The RFC 5544 file from a decoded TimeStampResp and the content file, streamed
// so the content never has to sit in memory whole.
int buildTsd(const char* outFile, const char* contentFile, const unsigned char* der, long derLength,
             const char* emptyText, const char* logName) {
  // d2i_TS_RESP advances the pointer it is given, so it works on a copy; der must still point at
  // the start when timeStampTokenBytes reads it below.
  const unsigned char* p = der;
  TS_RESP* resp = d2i_TS_RESP(nullptr, &p, derLength);
  if (!resp) {
    logLine(logName, "d2i_TS_RESP_bio");
    setErrorCode(0x9000006B);
    return -1;
  }
  // Status and token presence are read before TS_RESP_free because both accessors return pointers
  // into resp. RFC 3161 defines 0 as granted and 1 as granted with modifications, the two outcomes
  // that come with a token.
  long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp)));
  bool hasToken = TS_RESP_get_token(resp) != nullptr;
  TS_RESP_free(resp);
  std::string token;
  if (!hasToken || (status != 0 && status != 1) ||
      !kvsign::timeStampTokenBytes(der, static_cast<size_t>(derLength), token)) {
    logLine(logName, "TS_RESP_get_token");
    setErrorCode(0x9000006B);
    return -1;
  }
  if (static_cast<long>(token.size()) > kDecodedLimit) {
    setErrorCode(0x9000003D);
    return -1;
  }

  struct stat st;
  if (!contentFile || stat(contentFile, &st) != 0 || !S_ISREG(st.st_mode)) {
    setErrorCode(0x9000001F);
    return -1;
  }
  if (st.st_size == 0) {
    logLine(logName, emptyText);
    setErrorCode(0x9000001F);
    return -1;
  }
  std::FILE* in = fileread::openRegularStream(contentFile);
  if (!in) {
    setErrorCode(0x9000001F);
    return -1;
  }
  // The size found by stat is fixed here, since the DER lengths are written ahead of the content.
  // If the file grows later, the extra bytes are left out; if it shrinks, the copy count check
  // below fails the call.
  unsigned long long size = static_cast<unsigned long long>(st.st_size);

  // Evidence is the [0] choice, whose implicit tag replaces that of the outer list. Inside it sits
  // one SEQUENCE holding the token alone, without the optional CRL.
  ADATA* evidence = var_tlv(0xA0, SEQUENCE(CreateADATA(reinterpret_cast<const unsigned char*>(token.data()),
                                                       token.size(), token.size()),
                                           static_cast<ADATA*>(nullptr)),
                            static_cast<ADATA*>(nullptr));
  if (!evidence) {
    std::fclose(in);
    setErrorCode(0x90000030);
    return -1;
  }
  // Lengths are worked out from the inside out, because each DER header states the size of what
  // follows. With 1000 content bytes and 3000 of evidence, the content TLV takes 1004, tsdContents
  // is 3 + 1004 + 3000 = 4007, explicitContents is 4011 and ciContents is 13 + 4 + 4011 = 4028.
  unsigned long long tsdContents = 3 + derTlvSize(size) + evidence->length;
  unsigned long long explicitContents = derTlvSize(tsdContents);
  unsigned long long ciContents = sizeof kTimestampedDataOid + derTlvSize(explicitContents);
  std::string head = derHeader(0x30, ciContents);
  head.append(reinterpret_cast<const char*>(kTimestampedDataOid), sizeof kTimestampedDataOid);
  head += derHeader(0xA0, explicitContents);
  head += derHeader(0x30, tsdContents);
  // The version INTEGER with value 1; these are the 3 bytes counted in tsdContents. The explicit
  // length keeps the string independent of terminators.
  head += std::string("\x02\x01\x01", 3);
  head += derHeader(0x04, size);

  AtomicFile out(outFile ? outFile : "");
  if (!out.open()) {
    FreeADATA(evidence);
    std::fclose(in);
    return -1;  // the code stays as it was
  }
  bool ok = out.write(head.data(), head.size());
  std::vector<char> buffer(1 << 16);
  unsigned long long copied = 0;
  // Reads at most what the header promised: 150000 bytes arrive as 65536, 65536 and 18928. A write
  // failure ends the loop through ok, a short read through got.
  while (ok && copied < size) {
    size_t want = static_cast<size_t>(std::min<unsigned long long>(buffer.size(), size - copied));
    size_t got = std::fread(buffer.data(), 1, want, in);
    if (got == 0) break;
    ok = out.write(buffer.data(), got);
    copied += got;
  }
  std::fclose(in);
  // Only a shortage of input lands here, and it returns before commit(). Failed writes fall
  // through to the code set further down.
  if (ok && copied != size) {
    FreeADATA(evidence);
    setErrorCode(0x9000001F);
    return -1;
  }
  ok = ok && out.write(evidence->data, evidence->length) && out.commit();
  FreeADATA(evidence);
  if (!ok) {
    setErrorCode(0x9000001A);
    return -1;
  }
  return 0;
}

int markMime(const char* url, const char* file, const char* outFile, const char* digestName, const char* user,
             const char* password, const char* proxyHost, const char* proxyUser, const char* proxyPassword,
             const char* proxyPort, const char* boundary, bool base64Flag) {
  setErrorCode(0);
  // Room for 128 hex digits and the terminator, enough for a 64-byte digest; SHA1 uses 40 digits.
  char digest[129] = {0};
  if (kvDigest(file, nullptr, 0, digestName, digest, "HEX") != 0) return -1;
  QByteArray reply;
  bool transportFailed = false;
  int rc = kvsign::requestTimeStamp(url, false, user, password, digest, proxyHost, proxyUser, proxyPassword,
                                    proxyPort, reply, transportFailed);
  logLine("kvMarkFileMIME, out:", QString::fromLatin1(reply));
  if (transportFailed) return -1;
  if (rc != 0) {
    if (reply.contains("ERRNO=")) logLine("kvMarkFileMIME", QString::number(errorCode()));
    return -1;
  }
  // A reply of 15999 bytes still passes and one of 16000 is refused, which leaves space for a
  // terminator within the stated capacity.
  if (static_cast<long>(reply.size()) >= kMimeReplyCapacity) {
    setErrorCode(0x9000003D);
    return -1;
  }
  return kvMakeMIME(outFile, file, reply.constData(), reply.size(), boundary, base64Flag);
}

}  // namespace

int kvMakeMIME(const char* outFile, const char* envelopeFile, const char* replyText, long replyLength,
               const char* boundary, bool base64Flag) {
  // Without a reply the second part is still written, with its headers and an empty body.
  if (!replyText) replyLength = 0;
  std::FILE* in = envelopeFile ? fileread::openRegularStream(envelopeFile) : nullptr;
  if (!in) {
    setErrorCode(0x90000019);
    return -1;
  }
  AtomicFile out(outFile ? outFile : "");
  if (!out.open()) {
    std::fclose(in);
    setErrorCode(0x9000001A);
    return -1;
  }
  std::string b = boundary ? boundary : "";
  std::string path = envelopeFile;
  // base64Flag changes only the transfer-encoding label. The envelope is copied byte for byte, so
  // the caller must set the flag to match how the file is already encoded. The path goes into name
  // and filename exactly as given, directories included.
  std::string head = "Mime-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n"
                     "\r\n"
                     "--" + b + "\r\n"
                     "Content-Type: application/pkcs7-mime; smime-type=signed-data; name=\"" + path + "\"\r\n" +
                     (base64Flag ? "Content-Transfer-Encoding: base64\r\n" : "Content-Transfer-Encoding: binary\r\n") +
                     "Content-Disposition: attachment; filename=\"" + path + "\"\r\n"
                     "Content-Description: Signed envelope\r\n"
                     "\r\n";
  bool ok = out.write(head.data(), head.size());
  char buffer[4096];
  while (ok) {
    size_t n = std::fread(buffer, 1, sizeof buffer, in);
    if (n == 0) break;
    ok = out.write(buffer, n);
  }
  // fread returns 0 both at the end and on an error, so ferror has to tell them apart, and it must
  // be asked before fclose.
  bool readError = std::ferror(in) != 0;
  std::fclose(in);
  if (readError) return -1;  // the code stays as it was
  // The CRLF before the dashes belongs to the MIME delimiter, not to the envelope. With boundary
  // abc, each part starts at --abc and --abc-- closes the container.
  std::string middle = "\r\n--" + b + "\r\n"
                       "Content-Type: application/timestamp-reply; name=\"" + path + ".tsr\"\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "Content-Disposition: attachment; filename=\"" + path + ".tsr\"\r\n"
                       "Content-Description: time-stamp response\r\n"
                       "\r\n";
  std::string tail = "\r\n--" + b + "--\r\n";
  ok = ok && out.write(middle.data(), middle.size()) &&
       (replyLength <= 0 || out.write(replyText, static_cast<size_t>(replyLength))) &&
       out.write(tail.data(), tail.size()) && out.commit();
  if (!ok) {
    setErrorCode(0x9000001A);
    return -1;
  }
  return 0;
}

int kvMakeTSD(const char* outFile, const char* contentFile, const char* replyText) {
  setErrorCode(0);
  std::vector<char> der(kDecodedLimit);
  long length = kDecodedLimit;
  long textLength = replyText ? static_cast<long>(std::strlen(replyText)) : 0;
  if (textLength == 0) {
    setErrorCode(0x9000001F);
    logLine("kvMakeTSD", "Error kvBufferToBase64");
    return -1;
  }
  // length goes in as the capacity of der and comes back as the number of decoded bytes, which
  // buildTsd takes as the DER length.
  if (kvBufferToBase64(replyText, textLength, der.data(), &length, "d") != 0) {
    logLine("kvMakeTSD", "Error kvBufferToBase64");
    return -1;
  }
  return buildTsd(outFile, contentFile, reinterpret_cast<unsigned char*>(der.data()), length, "file p7m size == 0",
                  "kvMakeTSD");
}

int kvMarkFileMIME(const char* url, const char* file, const char* outFile, const char* user, const char* password,
                   const char* proxyHost, const char* proxyUser, const char* proxyPassword, const char* proxyPort,
                   const char* boundary, bool base64Flag) {
  return markMime(url, file, outFile, "SHA1", user, password, proxyHost, proxyUser, proxyPassword, proxyPort,
                  boundary, base64Flag);
}

int kvMarkAttached(const char* inFile, const char* outFile, const char* kind, const char* hashAlgorithm,
                   const char* url, const char* user, const char* password, const char* proxyHost,
                   const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
                   long replyLength, const char* boundary, bool base64Flag) {
  setErrorCode(0);
  // A null kind becomes an empty string and so ends in the bad-argument branch below.
  QByteArray k = QByteArray(kind ? kind : "").toUpper();
  const char* digestName = hashAlgorithm && *hashAlgorithm ? hashAlgorithm : "SHA1";
  if (k == "M7M") {
    // The imprint uses the digest the caller asked for.
    return markMime(url, inFile, outFile, digestName, user, password, proxyHost, proxyUser, proxyPassword,
                    proxyPort, boundary, base64Flag);
  }
  if (k != "TSD") {
    logLine("kvMarkAttached", "ERR_BAD_ARGUMENT");
    setErrorCode(0x90000021);
    return -1;
  }
  char digest[129] = {0};
  if (kvDigest(inFile, nullptr, 0, digestName, digest, "HEX") != 0) {
    logLine("kvMarkAttached", "kvDigest");
    return -1;
  }
  QByteArray text;
  bool transportFailed = false;
  int rc = kvsign::requestTimeStamp(url, false, user, password, digest, proxyHost, proxyUser, proxyPassword,
                                    proxyPort, text, transportFailed);
  // The caller's buffer holds replyLength bytes (the programs' 4096 when not given).
  handBack(text, reply, replyLength > 0 ? replyLength : kTsdReplyCapacity);
  // The reply was handed back before these checks, so the caller can read the service's text even
  // when the call fails. A text too long for that buffer does not stop the TSD, which is built
  // from the full text.
  if (transportFailed) {
    logLine("kvMarkAttached", QString::fromLatin1(text));
    return -1;
  }
  // Tested ahead of rc so that an error text from the service sets its own code, whatever rc says.
  if (text.contains("ERRNO")) {
    logLine("kvMarkAttached", QString::fromLatin1(text));
    setErrorCode(0x90000069);
    return -1;
  }
  if (rc != 0) return -1;
  std::vector<char> der(kDecodedLimit);
  long length = kDecodedLimit;
  if (kvBufferToBase64(text.constData(), text.size(), der.data(), &length, "d") != 0) {
    logLine("kvMarkAttached", "error kvBufferToBase64");
    return -1;
  }
  return buildTsd(outFile, inFile, reinterpret_cast<unsigned char*>(der.data()), length, "buffer.st_size == 0",
                  "kvMarkAttached");
}
