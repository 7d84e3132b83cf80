// CAdES-BES signing on the card or token: a DER CMS SignedData (.p7m) whose one
// signer carries contentType, signingTime (unless switched off), messageDigest
// and the ESS signingCertificateV2 attribute, signed through kvSignHash with the
// key of the signer's key identifier. The private key never leaves the token.
#pragma once

#include <openssl/cms.h>
#include <openssl/x509.h>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

// 0 written; -1 failure before the envelope is made; 1 failure while making or
// writing it. certText receives the signer certificate's PEM text (it must hold
// 4096 bytes).
KV_EXPORT int signFileSigningTime(const char* keyId, const char* inPath, const char* outPath, bool detached,
                                  char* certText);
KV_EXPORT int kvSignFileLite(const char* keyId, const char* inPath, const char* outPath);
KV_EXPORT int kvSignFile(const char* keyId, const char* inPath, const char* outPath);
KV_EXPORT int kvSignFileDetached(const char* keyId, const char* inPath, const char* outPath);
KV_EXPORT int kvSignFileDetachedNoSTime(const char* keyId, const char* unused, const char* inPath,
                                        const char* outPath);
KV_EXPORT int kvSignFileDetached_T(const char* inPath, const char* outPath, const char* keyId, const char*,
                                   const char*, const char*, const char*, const char*, const char*, const char*,
                                   const char*, const char*, long);
// The detached CMS of kvSignFileDetachedNoSTime whose signer carries a time stamp
// of its signature value, obtained as kvSignFile_T obtains it (digest "SHA1" or
// "SHA256", the service, account and proxy, the reply buffer of replyLength
// bytes). Without a time stamp it fails and writes no CMS.
KV_EXPORT int kvSignFileDetached_TNoSTime(const char* inPath, const char* outPath, const char* keyId,
                                          const char* digestName, const char* url, const char* user,
                                          const char* password, const char* proxyHost, const char* proxyUser,
                                          const char* proxyPassword, const char* proxyPort, char* reply,
                                          long replyLength);
// 0 written, 1 failure.
KV_EXPORT int cms_create(X509* signer, const char* inPath, const char* outPath, bool detached);

// The signer routines of the library's own, over OpenSSL's CMS types: the
// signature is made on the token, SHA-256 is the default digest, the signature
// algorithm is rsaEncryption, signingCertificateV2 is always added, and a signer
// that already holds a signature is left untouched, so the same routines add
// signers to an existing envelope.
namespace kvcms {

KV_EXPORT CMS_SignerInfo* CMS_add1_signer(CMS_ContentInfo* cms, X509* signer, EVP_PKEY* unused,
                                          const EVP_MD* md, unsigned int flags);
KV_EXPORT int CMS_SignerInfo_sign(CMS_SignerInfo* si);
// contentDigest: the SHA-256 of the content streamed by the caller (used when the
// envelope embeds no content of its own).
KV_EXPORT int cms_SignedData_final(CMS_ContentInfo* cms, const unsigned char* contentDigest);

}  // namespace kvcms

KV_EXPORT void kvadd_signed_seq2string(CMS_SignerInfo* si, const unsigned char* certHash);
