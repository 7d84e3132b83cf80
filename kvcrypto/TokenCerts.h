// The DER-to-PEM step of the token certificate readers, for the library's own use.
#pragma once

#include <cstddef>
#include <string>

// The certificate's PEM text (the crypto library's certificate PEM writer) and
// the first byte of its key usage (left as it was when there is none; hasUsage,
// when given, tells). 0, or -1 when the bytes are not a DER certificate.
int kvDerToPem(const unsigned char* der, size_t length, std::string& pem, unsigned char& keyUsage, bool* hasUsage);
