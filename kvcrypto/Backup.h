// Backup envelopes (.p7e): a file encrypted as a PKCS #7 EnvelopedData with
// AES-256-CBC for one recipient certificate, and opened with the card, whose
// private key unwraps the content key on the token (CKM_RSA_PKCS) and never
// leaves it. Content is streamed both ways; outputs are written beside their
// final name and renamed over it only when complete.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

// 0 / -1. The recipient certificate from a file (DER or PEM) or from memory
// (PEM only).
KV_EXPORT int kvEncodeCert_AES(const char* inFile, const char* outFile, const char* certificateFile);
KV_EXPORT int kvEncodeHID_AES(const char* inFile, const char* outFile, const char* certificatePem,
                              int certificateLength);
// 0 / 1. The envelope may be DER, BER or base64 of either; certificatePem is the
// card certificate whose key (CKA_ID ckaid) decrypts. reservedText is not read.
KV_EXPORT int kvDecodeSC(const char* inFile, const char* outFile, const char* reservedText, const char* certificatePem,
                         int certificateLength, const char* ckaid);
// The wrapped key unwrapped on the token into out (outCapacity bytes): its
// length, or -1. The four-argument form takes the first 128 bytes (a 1024-bit
// key); the library passes the encryptedKey's own length.
KV_EXPORT int kvDecodificaKey(const unsigned char* wrappedKey, unsigned char* out, long outCapacity, const char* ckaid);
KV_EXPORT int kvDecodificaKey(const unsigned char* wrappedKey, long wrappedLength, unsigned char* out, long outCapacity,
                              const char* ckaid);
// kvDecodificaKey with the capacity of publicKey's size + 10.
KV_EXPORT int kvEVP_PKEY_decrypt(unsigned char* out, const unsigned char* wrappedKey, int wrappedLength,
                                 EVP_PKEY* publicKey, const char* ckaid);
// A readable stream of the decrypted content of an envelope held in memory (or of
// dataSource); null on failure.
KV_EXPORT BIO* kvPKCS7_dataDecode(PKCS7* envelope, EVP_PKEY* publicKey, BIO* dataSource, X509* certificate,
                                  const char* ckaid);
