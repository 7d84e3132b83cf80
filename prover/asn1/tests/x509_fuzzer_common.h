// Shared checks of the X.509 fuzz targets: a decoded object must encode with
// the length it announces, its encoding must decode again, and the extension
// values a certificate or CRL carries are decoded with their classes too.
#pragma once

#include <cstring>
#include <vector>

#include "AuthorityKeyIdentifier.h"
#include "Buffer.h"
#include "CertificatePolicies.h"
#include "DistributionPoint.h"
#include "Extension.h"
#include "GeneralName.h"
#include "QCStatement.h"

namespace fuzzx509 {

template <class T>
std::vector<unsigned char> encodeChecked(const T& obj) {
  Buffer b;
  unsigned int n = obj.getWrapLength(&b);
  obj.wrapASN1(&b);
  if (n != b.getWritePos()) __builtin_trap();
  unsigned char* out = nullptr;
  unsigned int len = 0;
  b.toByteArray(&out, &len);
  std::vector<unsigned char> r(out, out + len);
  delete[] out;
  return r;
}

// Decodes bytes as T; on success checks the encoding, that it decodes again,
// and a copy.
template <class T>
void roundTrip(const unsigned char* data, unsigned int size) {
  Buffer in;
  in.fromByteArray(data, size);
  T obj;
  if (!obj.unwrapASN1(&in)) return;
  std::vector<unsigned char> once = encodeChecked(obj);
  Buffer again;
  again.fromByteArray(once.data(), static_cast<unsigned int>(once.size()));
  T second;
  if (!second.unwrapASN1(&again)) __builtin_trap();
  // A copy encodes with its own announced length. (It need not give the same
  // bytes: an RSA key's redundant leading zero bytes are not copied.)
  T* copy = obj.clone();
  encodeChecked(*copy);
  delete copy;
}

// The values of the extensions the verifier reads, by their ids.
inline void extensionValues(const ExtensionList* list) {
  for (int i = 0; list && i < list->getCount(); ++i) {
    const Extension* e = list->_getExtension(i);
    const unsigned char* v = e->_getExtnValue();
    unsigned int n = e->getVlen();
    if (!v) continue;
    if (e->isEqual("2.5.29.35")) roundTrip<AuthorityKeyIdentifier>(v, n);
    if (e->isEqual("2.5.29.19")) roundTrip<BasicConstraintsSyntax>(v, n);
    if (e->isEqual("1.3.6.1.5.5.7.1.1")) roundTrip<AuthorityInfoAccessSyntax>(v, n);
    if (e->isEqual("2.5.29.31")) roundTrip<DistributionPointList>(v, n);
    if (e->isEqual("2.5.29.28")) roundTrip<IssuingDistPointSyntax>(v, n);
    if (e->isEqual("2.5.29.32")) roundTrip<PolicyInformationList>(v, n);
    if (e->isEqual("1.3.6.1.5.5.7.1.3")) roundTrip<QCStatements>(v, n);
    if (e->isEqual("2.5.29.17") || e->isEqual("2.5.29.18")) roundTrip<GeneralNameList>(v, n);
    delete[] e->getExtnName();
  }
}

}  // namespace fuzzx509
