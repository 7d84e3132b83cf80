// A document and its time stamp in one file: the M7M MIME container (signed
// envelope plus the service's base64 reply) and the RFC 5544 TimeStampedData
// (.tsd) holding the document's bytes and the time-stamp token.
#pragma once

#include <cstddef>
#include <string>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

KV_EXPORT int kvMakeMIME(const char* outFile, const char* envelopeFile, const char* replyText, long replyLength,
                         const char* boundary, bool base64Flag);
KV_EXPORT int kvMakeTSD(const char* outFile, const char* contentFile, const char* replyText);
KV_EXPORT int kvMarkFileMIME(const char* url, const char* file, const char* outFile, const char* user,
                             const char* password, const char* proxyHost, const char* proxyUser,
                             const char* proxyPassword, const char* proxyPort, const char* boundary,
                             bool base64Flag);
// kind "M7M" or "TSD" (any case); hashAlgorithm "SHA1" or "SHA256". reply
// receives the service's text for TSD; it holds replyLength bytes (4096 when 0
// or less).
KV_EXPORT int kvMarkAttached(const char* inFile, const char* outFile, const char* kind, const char* hashAlgorithm,
                             const char* url, const char* user, const char* password, const char* proxyHost,
                             const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
                             long replyLength, const char* boundary, bool base64Flag);

namespace kvsign {

// The TimeStampToken exactly as the DER TimeStampResp carries it (the element
// after the PKIStatusInfo); false when there is none.
bool timeStampTokenBytes(const unsigned char* der, size_t n, std::string& token);

}  // namespace kvsign
