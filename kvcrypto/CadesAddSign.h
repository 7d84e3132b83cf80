// Parallel signatures and countersignatures on an existing CAdES envelope. The
// envelope is rewritten as DER beside its name and renamed over it only when
// complete; its content, certificates and earlier signers keep their bytes, and
// the content is streamed, never held in memory whole.
#pragma once

#include <openssl/x509.h>

#include <string>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

// 0 written; -1 failure in its own checks; 1 failure while adding the signer.
// certText (null or at least 16384 bytes) receives the signer certificate's PEM.
KV_EXPORT int kvAddSignSigningTime(const char* keyId, const char* envelopePath, const char* contentPath,
                                   char* certText);
KV_EXPORT int kvAddSignLite(const char* keyId, const char* envelopePath);
KV_EXPORT int kvAddSign(const char* keyId, const char* envelopePath);
KV_EXPORT int kvAddSignDetached(const char* keyId, const char* envelopePath, const char* contentPath);
// 0 written, 1 failure.
KV_EXPORT int cms_add(X509* signer, const char* envelopePath, const char* contentPath);
// Countersigns the first signer identified by countersignedCert (zero-terminated
// PEM or DER); certificate/length: the countersigner's certificate. 0 / -1.
KV_EXPORT int kvAddCounterSignLite(const char* certificate, int length, const char* keyId, const char* envelopePath,
                                   const char* countersignedCert);
// Countersigns the signer at `position` (0 for the first SignerInfo, in the
// envelope's order), which tells apart signers made with one certificate. When
// signatureValue is not null, that signer's signature value must be those
// signatureLength bytes (an envelope changed since its signers were listed is
// refused). 0 written; -1 failure, code 0x9000006A when no such signer is there;
// the other checks and codes as kvAddCounterSignLite.
KV_EXPORT int kvAddCounterSignToSigner(const char* certificate, int length, const char* keyId,
                                       const char* envelopePath, int position, const unsigned char* signatureValue,
                                       int signatureLength);

namespace kvsign {

// kvAddSignSigningTime that also hands back the new signer's signature value.
int addSigner(const char* keyId, const char* envelopePath, const char* contentPath, char* certText,
              std::string* signature);

}  // namespace kvsign
