// Fuzz target: any bytes as a CRL (with the digest of its signed part), its
// entries' and its own extension values, encoded alike before and after the
// entries are read; then as a CRL cache record (a TBS on its own) and as a SET
// OF CRLs. Seeds (fuzz/x509_crl): CRLs of the test PKI and of
// make-x509-fixtures.sh.
#include <cstddef>
#include <cstdint>

#include "CertificateList.h"
#include "x509_fuzzer_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  unsigned int n = static_cast<unsigned int>(size);
  Buffer in;
  in.fromByteArray(data, n);
  CertificateList crl;
  if (crl.unwrapASN1AndDigest(&in)) {
    // Entries are read on demand: the encoding is the same before and after
    // every entry has been asked for.
    std::vector<unsigned char> before = fuzzx509::encodeChecked(crl);
    const CertificateListInfo* tbs = crl._getCertListInfo();
    fuzzx509::extensionValues(tbs->_getCrlExtensions());
    RevokedCertificateList* list = tbs->_getRevokedCertificatesPointer();
    for (int i = 0; list && i < list->getCount(); ++i) {
      fuzzx509::extensionValues(list->_getRevokedCertificatePointer(i)->_getCrlEntryExtensions());
      delete[] list->_getRevokedCertificatePointer(i)->printUserCertificate(16);
    }
    if (fuzzx509::encodeChecked(crl) != before) __builtin_trap();
    fuzzx509::roundTrip<CertificateList>(data, n);
  }
  fuzzx509::roundTrip<CertificateListInfo>(data, n);
  fuzzx509::roundTrip<CertificateRevocationLists>(data, n);
  return 0;
}
