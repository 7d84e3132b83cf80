// Fuzz target: PKCS#8 private-key information and encrypted private-key
// information decoded from arbitrary bytes, and re-encoded when they decode.
// Seeds (fuzz/pkcs8): a 512-bit RSA key from `openssl pkcs8 -topk8 -nocrypt`,
// the same under -v1 PBE-SHA1-3DES and -v1 PBE-MD5-DES, and an encrypted key
// whose data is a BIT STRING.
#include <stddef.h>
#include <stdint.h>

#include "Buffer.h"
#include "Key.h"
#include "PrivateKeyInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  {
    Buffer b;
    b.fromByteArray(data, static_cast<unsigned int>(size));
    PrivateKeyInfo info;
    if (info.unwrapASN1(&b) && info._getAlgorithm() != nullptr && info.getKey() != nullptr) {
      Buffer out;
      out.enlarge(info.getWrapLength(&out));
      info.wrapASN1(&out);
    }
    delete info.getKey();
  }
  {
    Buffer b;
    b.fromByteArray(data, static_cast<unsigned int>(size));
    EncryptPrivateKeyInfo info;
    if (info.unwrapASN1(&b)) {
      Buffer out;
      out.enlarge(info.getWrapLength(&out));
      info.wrapASN1(&out);
    }
  }
  return 0;
}
