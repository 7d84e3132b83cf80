// Framed XML messages (4-byte length, then the text) as a peer might send them,
// then the canonical forms and a transform chain over what was parsed.
#include <cstddef>
#include <cstdint>

#include "XMLFile.h"
#include "transport_fuzzer_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FedTransport fed(data, size);
  XMLFile x;
  if (!x.fromNetwork(&fed.t)) return 0;
  x.getXML();
  x.canonizeC14n(1);
  x.canonizeC14nx(0);
  if (x.findTag("Signature")) x.getXMLSubTree(1);
  if (x.startTransforms()) {
    x.applyEnvSig();
    x.applyC14n11(0);
    x.getTransformsResult();
  }
  return 0;
}
