/*
 * Does RSA in three steps: view takes the modulus and exponents from the key, the method lays out
 * its data, and apply raises the resulting number to the key's power. encode and decode add and
 * strip PKCS#1 v1.5 padding; the X509 and ISO9796 pairs work on bare numbers. The key's type, not
 * the method's name, picks the private or public operation, except that signISO9796 insists on a
 * private key and verifyISO9796 uses the public half. Calls share no state but the random
 * generator that encode draws on.
 */
#include "Crypto.h"

#include <cstring>
#include <vector>

#include "BigInteger.h"
#include "DESKey.h"
#include "RSAPrivateKey.h"
#include "RSAPublicKey.h"
#include "RandomGenerator.h"

Crypto::~Crypto() {
  if (!borrowed) delete generator;
}

unsigned char* Crypto::encode(const unsigned char*, unsigned long*, Key*) { return nullptr; }
unsigned char* Crypto::decode(const unsigned char*, unsigned long*, Key*) { return nullptr; }
unsigned long Crypto::getOutLength(Key*) { return 0; }

namespace {

// Holds pointers into the key object, so a view must not outlive its key. At most one of priv and
// pub is set; with neither, apply works from e and n alone.
struct RSAKeyView {
  const RSAPrivateKey* priv = nullptr;  // for the private-key operation
  const RSAPublicKey* pub = nullptr;    // for the public-key operation with a public key
  const BigInteger* n = nullptr;
  const BigInteger* e = nullptr;
  unsigned long k = 0;
};

// Goes by the object's dynamic type, not by keyType. False for a null key, a key of another class
// or an empty modulus, so callers may count on k > 0.
bool view(Key* key, RSAKeyView& v, bool asPublic = false) {
  if (!key) return false;
  if (const RSAPrivateKey* priv = dynamic_cast<const RSAPrivateKey*>(key)) {
    // verifyISO9796 takes any key as a public one: a private key gives its public half.
    if (!asPublic) v.priv = priv;
    v.n = &priv->_getModulus();
    v.e = &priv->_getPublExp();
  } else if (const RSAPublicKey* pub = dynamic_cast<const RSAPublicKey*>(key)) {
    v.pub = pub;
    v.n = &pub->_getModulus();
    v.e = &pub->_getExp();
  } else {
    return false;
  }
  v.k = static_cast<unsigned long>(v.n->size());
  return v.k > 0;
}

// The RSA operation on n bytes read as a big-endian number; null when the
// number is not below the modulus. The result is in BigInteger::toByteArray's
// whole-word form, cut to at most k bytes for moduli that are not whole words.
unsigned char* apply(const RSAKeyView& v, const unsigned char* data, unsigned long n, unsigned long* outLen) {
  BigInteger x;
  x.set(data, static_cast<int>(n));
  if (BigInteger::cmp(x, *v.n) >= 0) return nullptr;
  BigInteger y;
  if (v.priv) {
    y = v.priv->pow_mod(x);
  } else if (v.pub) {
    y = v.pub->pow_mod(x);
  } else {
    BigInteger::powm(y, x, *v.e, *v.n);
  }
  unsigned char* bytes = nullptr;
  unsigned long len = 0;
  y.toByteArray(&bytes, &len);
  // Null means failure to the callers, so a result without bytes becomes a real array of length 0.
  if (!bytes) {
    bytes = new unsigned char[1];
    len = 0;
  }
  // The number is below the modulus, so the bytes cut off are leading zeros. With k = 129 and a
  // 132-byte result, drop is 3 and the last 129 bytes move to the front.
  if (len > v.k) {
    const unsigned long drop = len - v.k;
    std::memmove(bytes, bytes + drop, v.k);
    len = v.k;
  }
  *outLen = len;
  return bytes;
}

}  // namespace

qxRSA::qxRSA() : Crypto() {
  mode = 1;
  generator = new RandomGenerator();
  borrowed = 0;
}

qxRSA::qxRSA(RandomGenerator* g) : Crypto(g) { mode = 1; }

unsigned long qxRSA::getOutLength(Key* key) {
  // An upper bound: apply may return fewer than k bytes, and decode returns just the message.
  RSAKeyView v;
  return view(key, v) ? v.k : 0;
}

unsigned char* qxRSA::encode(const unsigned char* data, unsigned long* len, Key* key) {
  RSAKeyView v;
  if (!len || !view(key, v)) return nullptr;
  const unsigned long n = *len, k = v.k;
  // Three fixed bytes and at least 8 of padding take 11. With k = 128 the data may have 117 bytes;
  // 20 bytes of data give ps = 105. Testing k first keeps k - 11 from wrapping.
  if (k < 12 || n > k - 11 || (n && !data)) return nullptr;
  std::vector<unsigned char> block(k, 0);
  const unsigned long ps = k - n - 3;
  if (v.priv) {
    block[1] = 0x01;
    std::memset(block.data() + 2, 0xFF, ps);
  } else {
    if (!generator) return nullptr;
    block[1] = 0x02;
    // Padding must not contain zero, because decode takes the first zero byte as the end of the
    // padding.
    for (unsigned long i = 0; i < ps; ++i) {
      unsigned char b = 0;
      // A source that keeps giving zero bytes (or none) fails instead of hanging.
      for (int tries = 0; b == 0; ++tries) {
        if (tries == 1000) return nullptr;
        generator->random(&b, 1);
      }
      block[2 + i] = b;
    }
  }
  block[2 + ps] = 0x00;
  if (n) std::memcpy(block.data() + 3 + ps, data, n);
  unsigned char* out = apply(v, block.data(), k, len);
  std::memset(block.data(), 0, k);
  return out;
}

unsigned char* qxRSA::decode(const unsigned char* data, unsigned long* len, Key* key) {
  RSAKeyView v;
  if (!len || !data || !view(key, v)) return nullptr;
  const unsigned long k = v.k;
  if (*len > k || k < 11) return nullptr;
  unsigned long rl = 0;
  unsigned char* r = apply(v, data, *len, &rl);
  if (!r) return nullptr;
  std::vector<unsigned char> block(k, 0);
  // Right-aligned, which restores leading zeros missing from the result: with k = 128 and rl = 124
  // the block starts with four zero bytes. apply keeps rl at or below k.
  std::memcpy(block.data() + (k - rl), r, rl);
  std::memset(r, 0, rl);
  delete[] r;

  const unsigned char type = v.priv ? 0x02 : 0x01;
  unsigned char* out = nullptr;
  if (block[0] == 0x00 && block[1] == type) {
    unsigned long i = 2;
    if (type == 0x01)
      while (i < k && block[i] == 0xFF) ++i;
    else
      while (i < k && block[i] != 0x00) ++i;
    // With k = 128 and a 20-byte message, i stops at 107, padding is 105 and n is 20. An empty
    // message still gets a one-byte array, so it differs from the null of a bad block. The
    // caller's length changes on success only.
    const unsigned long padding = i - 2;
    if (i < k && block[i] == 0x00 && padding >= 8) {
      const unsigned long n = k - padding - 3;
      out = new unsigned char[n ? n : 1];
      if (n) std::memcpy(out, block.data() + i + 1, n);
      *len = n;
    }
  }
  std::memset(block.data(), 0, k);
  return out;
}

unsigned char* qxRSA::encodeX509(const unsigned char* data, unsigned long* len, Key* key) {
  RSAKeyView v;
  if (!len || !view(key, v) || *len > v.k || (*len && !data)) return nullptr;
  // Leading zeros do not change the number, so the result equals that of decodeX509 for the same
  // input.
  std::vector<unsigned char> block(v.k, 0);
  if (*len) std::memcpy(block.data() + (v.k - *len), data, *len);
  return apply(v, block.data(), v.k, len);
}

unsigned char* qxRSA::decodeX509(const unsigned char* data, unsigned long* len, Key* key) {
  RSAKeyView v;
  if (!len || !view(key, v) || *len > v.k || (*len && !data)) return nullptr;
  return apply(v, data, *len, len);
}

unsigned char* qxRSA::signISO9796(const unsigned char* data, unsigned long* len, Key* key) {
  RSAKeyView v;
  if (!len || !key || key->keyType != Key::RSA_PRIVATE || !view(key, v)) return nullptr;
  if (*len > v.k || (*len && !data)) return nullptr;
  // The data stand at the front and zeros follow, so short data give a large number: 20 bytes with
  // k = 128 are shifted up by 108 bytes. apply returns null if that reaches the modulus.
  std::vector<unsigned char> block(v.k, 0);
  if (*len) std::memcpy(block.data(), data, *len);
  return apply(v, block.data(), v.k, len);
}

unsigned char* qxRSA::verifyISO9796(const unsigned char* data, unsigned long* len, Key* key) {
  RSAKeyView v;
  if (!len || !view(key, v, true) || *len > v.k || (*len && !data)) return nullptr;
  return apply(v, data, *len, len);
}

DES3Key* qxRSA::extractDES3Key(Key*) { return new DES3Key(); }

DES3Key* qxRSA::extractDES3KeyFromPrivate(Key*) { return new DES3Key(); }
