// CAdES-T: a CAdES-BES signer that carries, as the unsigned attribute
// id-aa-signatureTimeStampToken, a time stamp of its own signature value from
// the HTTPS time-stamping service.
#pragma once

#include <openssl/cms.h>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

namespace kvenv {
class SignedEnvelope;
}

// hashAlgorithm "SHA1" or "SHA256"; reply receives the service's reply text and
// holds replyLength bytes (4096 when replyLength is 0 or less). 0 / -1. When the
// time stamp cannot be obtained, outFile keeps the CAdES-BES envelope.
KV_EXPORT int kvSignFile_T(const char* inFile, const char* outFile, const char* ckaid, const char* hashAlgorithm,
                           const char* url, const char* user, const char* password, const char* proxyHost,
                           const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
                           long replyLength);
KV_EXPORT int kvAddSignFile_T(const char* inFile, const char* outFile, const char* ckaid, const char* hashAlgorithm,
                              const char* url, const char* user, const char* password, const char* proxyHost,
                              const char* proxyUser, const char* proxyPassword, const char* proxyPort, char* reply,
                              long replyLength);

namespace kvsign {

struct StampRequest {
  const char* hashAlgorithm;
  const char* url;
  const char* user;
  const char* password;
  const char* proxyHost;
  const char* proxyUser;
  const char* proxyPassword;
  const char* proxyPort;
  bool boundedForm;
  char* reply;
  long replyLength;
  const char* logName;  // null: no log lines
};

// Time-stamps the signer's signature value, appends the token to its unsigned
// attributes and writes the envelope to outPath. 0 / -1 with the code set.
int stampSignerAndWrite(kvenv::SignedEnvelope& envelope, CMS_SignerInfo* si, const StampRequest& request,
                        const char* outPath);

}  // namespace kvsign
