// Signing a SHA-256 hash on the token: raw PKCS #1 v1.5 (CKM_RSA_PKCS) over a
// DigestInfo the library builds itself, with the private key whose CKA_ID is
// the signer's key identifier. The token never sees the document.
#pragma once

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

// Signs the 32-byte hash; signature receives at most 256 bytes. Returns the
// signature's length, or -1 with the last-error code set.
KV_EXPORT int kvSignHash(const char* keyId, const char* hash, char* signature, const char* digestName);
// The DER DigestInfo of RFC 8017 9.2 ("SHA1", "SHA256", else RIPEMD-160) and its
// total length.
KV_EXPORT void MakeDigestInfo(const unsigned char* hash, unsigned char hashLength, unsigned char* digestInfo,
                              unsigned char* digestInfoLength, const char* digestName);
