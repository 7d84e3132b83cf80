// Fuzz target: the key, public-key, digest and signature decoders, and the
// PKCS#12 decryption and RSA operations they feed, on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "Crypto.h"
#include "DESKey.h"
#include "DigestInfo.h"
#include "KeyInfo.h"
#include "PBE.h"
#include "RSAPrivateKey.h"
#include "RSAPublicKey.h"
#include "Signature.h"

namespace {

template <typename T>
T* decode(const uint8_t* data, size_t size) {
  Buffer b;
  b.fromByteArray(data, static_cast<unsigned int>(size));
  T* obj = new T();
  if (!obj->unwrapASN1(&b)) {
    delete obj;
    return nullptr;
  }
  Buffer out;
  obj->wrapASN1(&out);
  return obj;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  delete decode<DigestInfo>(data, size);
  delete decode<Signature>(data, size);
  delete decode<DESKey>(data, size);
  delete decode<DES3Key>(data, size);
  // An RSA private key read from the input signs a block made of the input,
  // whatever its numbers (even, negative or disagreeing ones included).
  if (RSAPrivateKey* priv = decode<RSAPrivateKey>(data, size)) {
    const unsigned int lens[] = {priv->getModulusLen(), priv->getPublExpLen(), priv->getPrime1Len(),
                                 priv->getPrime2Len(),  priv->getExponent1Len(), priv->getExponent2Len(),
                                 priv->getCoefficientLen()};
    bool small = true;
    for (unsigned int len : lens) small = small && len <= 160;
    if (small) {
      qxRSA rsa;
      unsigned long n = size < priv->getModulusLen() ? size : priv->getModulusLen();
      delete[] rsa.decodeX509(data, &n, priv);
      n = size < 40 ? size : 40;
      delete[] rsa.encode(data, &n, priv);
    }
    delete priv;
  }
  if (KeyInfo* info = decode<KeyInfo>(data, size)) {
    info->getKeyLen();
    delete info->getKey();
    delete info;
  }
  // An RSA public key read from the input recovers a block made of the input.
  if (RSAPublicKey* pub = decode<RSAPublicKey>(data, size)) {
    if (pub->getModulusLen() <= 512 && pub->getExpLen() <= 8) {
      qxRSA rsa;
      unsigned long n = size < pub->getModulusLen() ? size : pub->getModulusLen();
      delete[] rsa.decode(data, &n, pub);
      n = size < pub->getModulusLen() ? size : pub->getModulusLen();
      delete[] rsa.decodeX509(data, &n, pub);
    }
    delete pub;
  }
  // An AlgorithmIdentifier followed by ciphertext, as in an encrypted PKCS#8 key.
  Buffer b;
  b.fromByteArray(data, static_cast<unsigned int>(size));
  AlgorithmIdentifier alg;
  if (alg.unwrapASN1(&b)) {
    const unsigned int pos = b.getReadPos();
    if (pos <= size && size - pos <= 4096) {
      const AlgorithmParameter* p = alg._getParameters();
      PBE pbe;
      pbe.setPassword("fuzz");
      unsigned long n = size - pos;
      // Keep the iteration count small: the count is read from the input.
      if (!p || (pbe.init(nullptr, 0, p), pbe.getCount() <= 64)) {
        pbe.setPassword("fuzz");
        delete[] pbe.decode(&alg, data + pos, &n);
      }
    }
  }
  return 0;
}
