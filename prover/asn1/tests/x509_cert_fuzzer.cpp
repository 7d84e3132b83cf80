// Fuzz target: any bytes as an X.509 certificate (with the digest of its signed
// part), its text form, its extension values and its strict reading; then as
// a tagged list of certificates. Seeds (fuzz/x509_cert): certificates of the
// test PKI and of make-x509-fixtures.sh.
#include <cstddef>
#include <cstdint>

#include "Certificate.h"
#include "x509_fuzzer_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  unsigned int n = static_cast<unsigned int>(size);
  Buffer in;
  in.fromByteArray(data, n);
  isWellFormedCertificate(data, n);
  Certificate cert;
  if (cert.unwrapASN1AndDigest(&in)) {
    cert.isWellFormed();
    fuzzx509::encodeChecked(cert);
    delete[] cert.getPrintableString();
    fuzzx509::extensionValues(cert._getCertInfo()->_getExtensions());
    fuzzx509::roundTrip<Certificate>(data, n);
  }
  fuzzx509::roundTrip<CertList>(data, n);
  return 0;
}
