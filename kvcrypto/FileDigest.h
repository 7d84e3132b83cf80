// Digests of files and buffers (binary or lower-case hex) and base64 conversion
// of files and buffers, as the time-stamp and signing calls need them.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

// Digest of the file at path, or without a path of `length` bytes at data, with
// "SHA1", "SHA256" or "RIPEMD160", written to output as "BIN" bytes or "HEX"
// text (no terminator). 0 written; -1 failure (last-error code set);
// 0x90000021 for an unknown output form.
KV_EXPORT int kvDigest(const char* path, const char* data, long length, const char* digestName, char* output,
             const char* form);

// Reads `input` (a chain ending in a digest filter) to its end and writes the
// digest, or the signature made with key, to output; with a signature, checks it.
KV_EXPORT int kvdo_fp(BIO* output, unsigned char* buffer, BIO* input, const char* unused, int binary,
            EVP_PKEY* key, unsigned char* signature, int signatureLength);

// "e"/"E" encodes the input file to base64 lines of 64 characters; "d"/"D"
// decodes. 0 / -1.
KV_EXPORT int kvFileToBase64(const char* inPath, const char* outPath, const char* mode);

// A base64 PKCS#7 structure read from the stream; null when none decodes.
KV_EXPORT PKCS7* B64_read_PKCS7(BIO* input);

// Base64 of a buffer: "e"/"E" encodes into lines of 64 characters each ended by
// a line feed, "d"/"D" decodes (line breaks and blanks are skipped). *outLength
// gives out's capacity on entry and the result's length on return. 0 / -1.
KV_EXPORT int kvBufferToBase64(const char* in, long inLength, char* out, long* outLength, const char* mode);
