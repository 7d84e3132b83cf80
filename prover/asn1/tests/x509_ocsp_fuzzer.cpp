// Fuzz target: any bytes as an OCSP response, the basic response it carries
// (with the digest of its signed part) and its single responses' extension
// values; then as an OCSP request. Seeds (fuzz/x509_ocsp): good, revoked and
// unknown responses of `openssl ocsp` to requests of ours, and the requests.
#include <cstddef>
#include <cstdint>

#include "OCSPRequest.h"
#include "OCSPResponse.h"
#include "x509_fuzzer_common.h"

namespace {

void basic(const unsigned char* data, unsigned int n) {
  Buffer in;
  in.fromByteArray(data, n);
  BasicOCSPResponse r;
  if (!r.unwrapASN1AndDigest(&in)) return;
  fuzzx509::encodeChecked(r);
  const SingleResponseList* list = r._getTbsResponseData()->_getResponses();
  for (int i = 0; list && i < list->getCount(); ++i) {
    const ExtensionList* e = list->_getSingleResponse(i)->_getSingleExtensions();
    fuzzx509::extensionValues(e);
    for (int j = 0; e && j < e->getCount(); ++j)
      if (e->_getExtension(j)->isEqual("1.3.6.1.5.5.7.48.1.3") && e->_getExtension(j)->_getExtnValue())
        fuzzx509::roundTrip<CrlID>(e->_getExtension(j)->_getExtnValue(), e->_getExtension(j)->getVlen());
  }
  fuzzx509::roundTrip<BasicOCSPResponse>(data, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  unsigned int n = static_cast<unsigned int>(size);
  Buffer in;
  in.fromByteArray(data, n);
  OCSPResponse r;
  if (r.unwrapASN1(&in)) {
    fuzzx509::encodeChecked(r);
    const ResponseBytes* bytes = r._getResponseBytes();
    if (bytes && bytes->_getResponse()) basic(bytes->_getResponse(), bytes->getResponseLen());
  }
  basic(data, n);
  fuzzx509::roundTrip<OCSPRequest>(data, n);
  fuzzx509::roundTrip<ServiceLocator>(data, n);
  return 0;
}
