/*
 * Derives keys from one stored password, salt and iteration count, and encrypts or decrypts
 * buffers with them. init or setPassword supplies the password; salt and count come from init,
 * generateKeyMAC or the parameters of a PKCS#12 algorithm, and stay for later calls. _PBKDF1 feeds
 * mkDESKey and the encode and decode overloads that take a Cipher, while P12KDF feeds pkcs12,
 * PBKDF3 and generateKeyMAC. Byte results are new arrays that the caller releases with delete[],
 * and null reports failure.
 */
#include "PBE.h"

#include <cstring>
#include <vector>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "DES.h"
#include "DESKey.h"
#include "DigestInfo.h"
#include "HMAC.h"
#include "MessageDigest.h"
#include "RC2.h"
#include "RC2Key.h"

namespace {

// Digest bytes of a result, which is released; appended to out.
void take(DigestInfo* d, std::vector<unsigned char>& out) {
  // Emptying out first means a null digest leaves it with size 0, which _PBKDF1 and P12KDF test.
  // The digest's own input may be passed as out, because the digest is computed before this
  // function starts.
  out.clear();
  if (!d) return;
  const unsigned char* p = d->_getDigest();
  out.assign(p, p + d->getDigestLen());
  delete d;
}

unsigned char* newCopy(const unsigned char* p, size_t n) {
  unsigned char* c = new unsigned char[n ? n : 1];
  if (n) std::memcpy(c, p, n);
  return c;
}

void wipe(std::vector<unsigned char>& v) {
  if (!v.empty()) std::memset(v.data(), 0, v.size());
}

}  // namespace

PBE::PBE() : sha1(new SHA1()), md5(new MD5()) {}

PBE::~PBE() {
  delete sha1;
  delete md5;
  dropPassword();
  delete[] salt;
}

// The password is zeroed while passwordLen still matches the array. Pointer and length are then
// reset together, so a second call finds nothing to clear.
void PBE::dropPassword() {
  if (password) std::memset(password, 0, static_cast<size_t>(passwordLen));
  delete[] password;
  password = nullptr;
  passwordLen = 0;
}

// The old salt is released before the copy, so s must not point into it. A null pointer or a
// length below 1 leaves no salt.
void PBE::setSalt(const unsigned char* s, int n) {
  delete[] salt;
  salt = nullptr;
  saltLen = 0;
  if (!s || n < 1) return;
  salt = newCopy(s, static_cast<size_t>(n));
  saltLen = n;
}

// A null p, or one that is not a PBEParameter, fails the cast and leaves an empty salt and a count
// of 0. The password bytes are stored as given, without the two-byte form that setPassword builds.
void PBE::init(const unsigned char* pw, int len, const AlgorithmParameter* p) {
  const PBEParameter* pp = dynamic_cast<const PBEParameter*>(p);
  setSalt(pp ? pp->_getSalt() : nullptr, pp ? static_cast<int>(pp->getSaltLen()) : 0);
  count = pp ? pp->getCount() : 0;
  dropPassword();
  if (pw && len > 0) {
    password = newCopy(pw, static_cast<size_t>(len));
    passwordLen = len;
  }
}

void PBE::setPassword(const char* text) {
  dropPassword();
  if (!text) return;
  const size_t n = std::strlen(text);
  // The array starts zeroed, so only the odd positions need filling: "ab" becomes 00 61 00 62 00
  // 00, length 6. An empty text still gives two zero bytes, unlike null, which leaves a length of
  // 0.
  passwordLen = static_cast<int>(2 * (n + 1));
  password = new unsigned char[passwordLen]();
  for (size_t i = 0; i < n; ++i) password[2 * i + 1] = static_cast<unsigned char>(text[i]);
}

// Hashes password and salt together, then rehashes the result count - 1 times, so counts of 0 and
// 1 give the same key. Unlike _PBKDF1, it resets the digest before each round.
unsigned char* PBE::PBKDF1(MessageDigest* d, unsigned int n) {
  if (!d || n > d->getDigestLength()) return nullptr;
  std::vector<unsigned char> t(password, password + passwordLen);
  t.insert(t.end(), salt, salt + saltLen);
  d->reset();
  take(d->digest(t.data(), t.size()), t);
  for (int i = 1; i < count; ++i) {
    d->reset();
    take(d->digest(t.data(), t.size()), t);
  }
  if (t.size() < n) return nullptr;
  unsigned char* r = newCopy(t.data(), n);
  wipe(t);
  return r;
}

// The digest is reset once, before the rounds; a reset inside the loop would change the keys for
// engines that keep state between digest calls. With a count of 0 no round runs and the result is
// password and salt themselves.
unsigned char* PBE::_PBKDF1(MessageDigest* d, unsigned int* outLen) {
  if (outLen) *outLen = 0;
  if (!d) return nullptr;
  d->reset();
  // m stays the hashed length in each round. With 6 password bytes, 8 salt bytes and a 20-byte
  // digest, m is 14: x gets 20 bytes so that the output fits, but the next round reads only 14 of
  // them.
  const size_t m = static_cast<size_t>(passwordLen) + static_cast<size_t>(saltLen);
  // X holds password || salt; every round writes its output over the start of X
  // and the next round hashes the first m bytes again.
  std::vector<unsigned char> x(m > d->getDigestLength() ? m : d->getDigestLength(), 0);
  if (passwordLen) std::memcpy(x.data(), password, static_cast<size_t>(passwordLen));
  if (saltLen) std::memcpy(x.data() + passwordLen, salt, static_cast<size_t>(saltLen));
  size_t resultLen = m;
  std::vector<unsigned char> out;
  for (int i = 0; i < count; ++i) {
    take(d->digest(x.data(), m), out);
    if (out.empty()) return nullptr;
    std::memcpy(x.data(), out.data(), out.size());
    resultLen = out.size();
    wipe(out);
  }
  unsigned char* r = newCopy(x.data(), resultLen);
  wipe(x);
  if (outLen) *outLen = static_cast<unsigned int>(resultLen);
  return r;
}

unsigned char* PBE::PBKDF2(PRF prf, unsigned int hLen, unsigned int dkLen) {
  // The limit on dkLen keeps dkLen + hLen - 1 from wrapping. For 24 bytes from a 20-byte PRF, l is
  // 43 / 20 = 2, and the second block gives only its first 4 bytes.
  if (!prf || hLen == 0 || dkLen > 0xFFFFFFFFu - hLen) return nullptr;
  const unsigned int l = (dkLen + hLen - 1) / hLen;
  unsigned char* dk = new unsigned char[dkLen ? dkLen : 1];
  std::vector<unsigned char> block(static_cast<size_t>(saltLen) + 4);
  if (saltLen) std::memcpy(block.data(), salt, static_cast<size_t>(saltLen));
  std::vector<unsigned char> t(hLen);
  for (unsigned int i = 1; i <= l; ++i) {
    block[saltLen] = static_cast<unsigned char>(i >> 24);
    block[saltLen + 1] = static_cast<unsigned char>(i >> 16);
    block[saltLen + 2] = static_cast<unsigned char>(i >> 8);
    block[saltLen + 3] = static_cast<unsigned char>(i);
    unsigned char* u = prf(password, static_cast<unsigned int>(passwordLen), block.data(),
                           static_cast<unsigned int>(block.size()));
    if (!u) {
      delete[] dk;
      return nullptr;
    }
    std::memcpy(t.data(), u, hLen);
    for (int j = 2; j <= count; ++j) {
      // u is the input of this call, so it can be released only after prf returns.
      unsigned char* next = prf(password, static_cast<unsigned int>(passwordLen), u, hLen);
      delete[] u;
      u = next;
      if (!u) {
        delete[] dk;
        return nullptr;
      }
      for (unsigned int k = 0; k < hLen; ++k) t[k] ^= u[k];
    }
    delete[] u;
    const unsigned int off = (i - 1) * hLen;
    const unsigned int n = (i == l) ? dkLen - off : hLen;
    std::memcpy(dk + off, t.data(), n);
  }
  wipe(t);
  return dk;
}

// Matches the PRF type, so it can be passed to PBKDF2 with an hLen of 20. A null key, which PBKDF2
// passes when no password is stored, is replaced by a non-null pointer.
unsigned char* PBE::SHA1HMAC(const unsigned char* key, unsigned int keyLen, const unsigned char* data,
                             unsigned int len) {
  SHA1 sha;
  HMAC mac;
  mac.setDigester(&sha);
  mac.setSecret(key ? key : reinterpret_cast<const unsigned char*>(""), keyLen);
  DigestInfo* d = mac.calculate(data, len);
  if (!d) return nullptr;
  unsigned char* r = d->getDigest();
  delete d;
  return r;
}

// Hashes a block of id bytes followed by the stretched salt and password, rehashes count - 1
// times, and repeats with an altered input until there are n bytes. For 24 bytes with SHA-1, c is
// 43 / 20 = 2 and 24 of the 40 bytes are returned.
unsigned char* PBE::P12KDF(int n, unsigned char id, MessageDigest* d) {
  if (!d || n < 0) return nullptr;
  const unsigned int u = d->getDigestLength();
  if (u == 0) return nullptr;
  // v is the digest's block length (RFC 7292 B.2): 128 bytes for SHA-384 and
  // SHA-512. A fixed 64 gave wrong keys with those two; SHA-1 is unchanged.
  const size_t v = d->getBlockLength();
  std::vector<unsigned char> dv(v, id);
  auto stretch = [&](const unsigned char* p, size_t len) {
    std::vector<unsigned char> r;
    if (!len) return r;
    // Rounds up to whole v-byte blocks and repeats the input to fill them: with v = 64, 8 bytes
    // grow to 64 and 66 bytes to 128.
    r.resize(v * ((len + v - 1) / v));
    for (size_t i = 0; i < r.size(); ++i) r[i] = p[i % len];
    return r;
  };
  std::vector<unsigned char> iv = stretch(salt, static_cast<size_t>(saltLen));
  std::vector<unsigned char> pv = stretch(password, static_cast<size_t>(passwordLen));
  iv.insert(iv.end(), pv.begin(), pv.end());
  wipe(pv);
  const int c = static_cast<int>((static_cast<unsigned int>(n) + u - 1) / u);
  std::vector<unsigned char> out, a;
  for (int i = 1; i <= c; ++i) {
    d->reset();
    d->update(dv.data(), v);
    d->update(iv.data(), iv.size());
    take(d->final(), a);
    for (int j = 1; j < count; ++j) {
      d->reset();
      take(d->digest(a.data(), a.size()), a);
    }
    if (a.size() != u) return nullptr;
    out.insert(out.end(), a.begin(), a.end());
    if (i == c) break;
    // I_j = (I_j + B + 1) mod 2^(8v) for every v-byte block of I.
    unsigned char b[128];
    // The digest is repeated to v bytes, and v must not exceed the 128 bytes of b.
    for (size_t k = 0; k < v; ++k) b[k] = a[k % u];
    for (size_t off = 0; off < iv.size(); off += v) {
      // The carry starts at 1 to supply the + 1 and moves from the last byte to the first. FF + 00
      // + 1 is 0x100: the byte becomes 00 and 1 carries on. A carry out of the first byte is
      // dropped, which gives the modulus.
      unsigned int carry = 1;
      for (size_t k = v; k-- > 0;) {
        const unsigned int s = iv[off + k] + b[k] + carry;
        iv[off + k] = static_cast<unsigned char>(s);
        carry = s >> 8;
      }
    }
  }
  unsigned char* r = newCopy(out.data(), static_cast<size_t>(n));
  wipe(out);
  wipe(iv);
  return r;
}

unsigned char* PBE::PBKDF3(MessageDigest* d, unsigned int n, unsigned char id) {
  if (passwordLen <= 0 || saltLen <= 0) return nullptr;
  return P12KDF(static_cast<int>(n), id, d);
}

// Salt and count are stored before the OID is checked, so even a call that returns null replaces
// those used by later derivations.
unsigned char* PBE::generateKeyMAC(int n, const unsigned char* s, int sLen, int c, const char* digestOid) {
  setSalt(s, sLen);
  count = c;
  if (!digestOid || std::strcmp(digestOid, "1.3.14.3.2.26") != 0) return nullptr;
  return P12KDF(n, 3, sha1);
}

DESKey* PBE::mkDESKey(MessageDigest* d) {
  unsigned int n = 0;
  unsigned char* t = _PBKDF1(d, &n);
  if (!t) return nullptr;
  DESKey* key = nullptr;
  // Fewer than 16 bytes (a count of 0 with a short password and salt) cannot
  // give a key and an IV.
  if (n >= 16) {
    // t is zeroed and released below, so DESKey has to keep its own copies. MD5 gives 16 bytes,
    // just enough; of SHA-1's 20 the last 4 are unused.
    key = new DESKey(t, t + 8);
    if (key->checkWeakKey()) {
      delete key;
      key = nullptr;
    }
  }
  std::memset(t, 0, n);
  delete[] t;
  return key;
}

DESKey* PBE::makeDESKey(const unsigned char* pw, int len, const AlgorithmParameter* p, MessageDigest* d) {
  init(pw, len, p);
  return mkDESKey(d);
}

// A length that is already a multiple of 8 gains a whole block, so parse can tell padding from
// data: 13 bytes gain 3, 16 gain 8.
unsigned char* PBE::padd(const unsigned char* data, unsigned long* len) {
  const unsigned long n = *len;
  const unsigned char p = static_cast<unsigned char>(8 - n % 8);
  unsigned char* out = new unsigned char[n + p];
  if (n) std::memcpy(out, data, n);
  std::memset(out + n, p, p);
  *len = n + p;
  return out;
}

unsigned char* PBE::parse(const unsigned char* data, unsigned long* len) {
  const unsigned long n = *len;
  if (!data || n == 0) return nullptr;
  const unsigned char p = data[n - 1];
  if (p > n) return nullptr;
  for (unsigned long i = 1; i < p; ++i)
    if (data[n - 1 - i] != p) return nullptr;
  *len = n - p;
  return newCopy(data, n - p);
}

unsigned char* PBE::encode(Cipher* c, MessageDigest* d, unsigned char mode, const unsigned char* data,
                           unsigned long* len) {
  if (!c || !len || (*len && !data)) return nullptr;
  DESKey* key = mkDESKey(d);
  if (!key) return nullptr;
  c->initEncode(key, mode);
  delete key;
  unsigned long n = *len;
  unsigned char* padded = padd(data, &n);
  unsigned char* out = c->encode(padded, n);
  std::memset(padded, 0, n);
  delete[] padded;
  if (out) *len = n;
  return out;
}

unsigned char* PBE::decode(Cipher* c, MessageDigest* d, unsigned char mode, const unsigned char* data,
                           unsigned long* len) {
  if (!c || !len || !data || *len == 0 || *len % 8) return nullptr;
  DESKey* key = mkDESKey(d);
  if (!key) return nullptr;
  c->initDecode(key, mode);
  delete key;
  unsigned char* plain = c->decode(data, *len);
  if (!plain) return nullptr;
  // parse shrinks a copy, because *len must still give the full size of plain when it is zeroed.
  unsigned long n = *len;
  unsigned char* out = parse(plain, &n);
  std::memset(plain, 0, *len);
  delete[] plain;
  if (out) *len = n;
  return out;
}

unsigned char* PBE::pkcs12(const AlgorithmIdentifier* a, const unsigned char* data, unsigned long* len, bool enc) {
  if (!a || !len || (*len && !data)) return nullptr;
  if (!enc && (*len == 0 || *len % 8)) return nullptr;
  const bool des3 = a->isEqual("1.2.840.113549.1.12.1.3");
  const bool rc2 = a->isEqual("1.2.840.113549.1.12.1.6");
  if (!des3 && !rc2) return nullptr;
  const PBEParameter* pp = dynamic_cast<const PBEParameter*>(a->_getParameters());
  if (!pp) return nullptr;
  // The algorithm's salt and count replace the stored ones and remain after the call; only the
  // password comes from earlier calls.
  setSalt(pp->_getSalt(), static_cast<int>(pp->getSaltLen()));
  count = pp->getCount();

  const int keyLen = des3 ? 24 : 5;
  unsigned char* key = P12KDF(keyLen, 1, sha1);
  unsigned char* iv = P12KDF(8, 2, sha1);
  if (!key || !iv) {
    delete[] key;
    delete[] iv;
    return nullptr;
  }
  Key* k;
  Cipher* c;
  unsigned char mode;
  if (des3) {
    k = new DES3Key(key, iv);
    c = new DES();
    mode = DES::EDE3_CBC;
  } else {
    RC2Key* r = new RC2Key();
    r->setKey(key, 5);
    r->setIV(iv);
    r->setEffectiveKeyBits(40);
    k = r;
    c = new RC2();
    mode = 2;
  }
  // The key objects must hold their own copies by now, as both arrays are gone before the cipher
  // runs.
  std::memset(key, 0, static_cast<size_t>(keyLen));
  delete[] key;
  delete[] iv;

  unsigned char* out = nullptr;
  if (enc) {
    c->initEncode(k, mode);
    unsigned long n = *len;
    unsigned char* padded = padd(data, &n);
    out = c->encode(padded, n);
    std::memset(padded, 0, n);
    delete[] padded;
    if (out) *len = n;
  } else {
    c->initDecode(k, mode);
    unsigned char* plain = c->decode(data, *len);
    if (plain) {
      unsigned long n = *len;
      out = parse(plain, &n);
      std::memset(plain, 0, *len);
      delete[] plain;
      if (out) *len = n;
    }
  }
  delete c;
  delete k;
  return out;
}

unsigned char* PBE::encode(const AlgorithmIdentifier* a, const unsigned char* data, unsigned long* len) {
  return pkcs12(a, data, len, true);
}

unsigned char* PBE::decode(const AlgorithmIdentifier* a, const unsigned char* data, unsigned long* len) {
  return pkcs12(a, data, len, false);
}
