// Client of the HTTPS time-stamping service's form protocol: a form of fTIPO,
// fUSER, fHASH, fSERIAL_NUMBER and fPSW posted over HTTPS; the service answers
// with a base64 RFC 3161 TimeStampResp, a text with the account's counts, or an
// error text with ERRNO= and DESCR=.
#pragma once

#include <QByteArray>
#include <QString>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

// The account's time-stamp counts, as the service's text, cut to the capacity
// that comes in *replyLen (255 when it is 0 or less).
KV_EXPORT int kvGetMarksAvailibility(const char* url, const char* user, const char* password, const char* proxyHost,
                           const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
                           long* replyLen);
// A time stamp of the SHA-256 digest of the file / of length bytes at data. On
// success reply holds the service's base64 TimeStampResp text as received (at
// most *replyLen - 1 bytes and a terminator: the capacity comes in *replyLen,
// 4096 when it is 0 or less).
KV_EXPORT int kvMarkFile(const char* url, const char* file, const char* user, const char* password, const char* proxyHost,
               const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
               long* replyLen);
KV_EXPORT int kvMarkHash(const char* url, const char* data, long length, const char* user, const char* password,
               const char* proxyHost, const char* proxyUser, const char* proxyPassword, const char* proxyPort,
               char* reply, long* replyLen);

namespace kvsign {

// The form with every value percent-encoded. The bounded form always carries
// fUSER and fPSW; the open form leaves out a user or password that is not given.
KV_EXPORT QByteArray timeStampForm(bool bounded, const char* type, const char* user, const char* digestHex,
                         const char* password);

// Sets the error code from an ERRNO=/DESCR= text (3000 plus the service's
// number); true when the reply holds "ERRNO=" at all.
KV_EXPORT bool examineServiceReply(const QByteArray& reply);

// 0 when the reply text is the base64 of a granted TimeStampResp holding a
// token; otherwise the library code to report (0x9000006B not a TimeStampResp,
// 0x90000069 refused by the service).
KV_EXPORT unsigned long long grantedReplyCode(const QByteArray& replyText);

// Posts a HASH-MARCA form of the digest and judges the answer: status 200, no
// ERRNO=, a granted TimeStampResp. 0 with the reply text in `reply`; -1 with the
// error code set (unchanged after a transport failure, as the digest step left
// it) and `reply` holding whatever text came back.
int requestTimeStamp(const char* url, bool boundedForm, const char* user, const char* password,
                     const char* digestHex, const char* proxyHost, const char* proxyUser,
                     const char* proxyPassword, const char* proxyPort, QByteArray& reply, bool& transportFailed);

}  // namespace kvsign
