// Certificate reading shared inside the library: the DER-then-PEM decoder of the
// field getters and the DER/PEM conversion with a bounded output.
#pragma once

#include <string>

#include <openssl/bio.h>
#include <openssl/x509.h>

// Format codes of str2fmt.
enum KvFormat { KV_FORMAT_UNDEF = 0, KV_FORMAT_DER = 1, KV_FORMAT_TEXT = 2, KV_FORMAT_PEM = 3,
                KV_FORMAT_NETSCAPE = 4, KV_FORMAT_PKCS12 = 5, KV_FORMAT_SMIME = 6 };

// The certificate in a file, in DER (1) or PEM (3); null otherwise. The error
// stream and the last three arguments are not used.
X509* load_cert(BIO* err, const char* file, int format, const char* pass, void* engine, const char* description);

// Converts a certificate between DER and PEM into out; false when the input does
// not decode in its format or the output format is neither.
bool kvConvertCertificate(const unsigned char* in, size_t length, int inFormat, int outFormat, std::string& out);

// The first byte of the keyUsage BIT STRING; false when there is none.
bool kvKeyUsageByte(X509* cert, unsigned char& byte);
