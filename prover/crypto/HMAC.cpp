/*
 * Computes HMACs with a borrowed digest engine, as hash(key ^ 0x5C block || hash(key ^ 0x36 block
 * || data)). The key comes from setSecret or is derived from a password; setDigester or
 * setParameters must run before setPassword, which does nothing without an engine. calculate
 * handles a whole message at once, while update and final take it in pieces, with innerStarted
 * marking that the inner hash is open. Both ways share pad and the engine's running state, so a
 * calculate call in the middle of an update sequence destroys that sequence.
 */
#include "HMAC.h"

#include <cstring>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "DigestInfo.h"
#include "MessageDigest.h"

// ---------------------------------------------------------------- PasswordBasedMac

PasswordBasedMac::~PasswordBasedMac() {
  delete parameter;
  dropSecret();
}

void PasswordBasedMac::dropSecret() {
  if (secret) std::memset(secret, 0, secretLen);
  delete[] secret;
  secret = nullptr;
  secretLen = 0;
}

void PasswordBasedMac::reset() {
  delete parameter;
  parameter = nullptr;
  dropSecret();
}

void PasswordBasedMac::setSecret(const unsigned char* key, unsigned int len) {
  dropSecret();
  if (!key) return;
  // At least one byte is allocated, so an empty key still gives a non-null secret, unlike a null
  // key.
  secret = new unsigned char[len ? len : 1];
  std::memcpy(secret, key, len);
  secretLen = len;
}

void PasswordBasedMac::setPassword(const unsigned char*, unsigned int) {}
DigestInfo* PasswordBasedMac::calculate(const unsigned char*, unsigned int) { return nullptr; }
void PasswordBasedMac::update(const unsigned char*, unsigned int) {}
DigestInfo* PasswordBasedMac::final() { return nullptr; }

void PasswordBasedMac::setDigester(MessageDigest* d) {
  digester = d;
  macLen = d ? d->getDigestLength() : 0;
}

PBMParameter* PasswordBasedMac::setParameters(MessageDigest* d, const PBMParameter* p) {
  delete parameter;
  parameter = nullptr;
  setDigester(d);
  if (p) parameter = static_cast<PBMParameter*>(p->clone());
  return parameter;
}

AlgorithmIdentifier* PasswordBasedMac::getAlgorithm() const { return parameter ? parameter->getMac() : nullptr; }

// ---------------------------------------------------------------- HMAC

HMAC::~HMAC() { std::memset(pad, 0, sizeof pad); }

unsigned int HMAC::getBlockSize() const { return digester ? digester->getBlockLength() : 64; }

void HMAC::reset() {
  std::memset(pad, 0, sizeof pad);
  innerStarted = 0;
}

// The digest bytes of a result, which is released; n gets their count.
unsigned char* HMAC::innerDigest(DigestInfo* d, unsigned int* n) {
  *n = 0;
  if (!d) return nullptr;
  unsigned char* bytes = d->getDigest();
  *n = d->getDigestLen();
  delete d;
  return bytes;
}

void HMAC::setPassword(const unsigned char* password, unsigned int len) {
  if (!digester) return;
  dropSecret();
  digester->reset();
  const int c = parameter ? parameter->getIterationCount() : 0;
  // Without a parameter, or with a count below 1, the password itself is the key, hashed first if
  // it is longer than a block.
  if (c < 1) {
    if (len > getBlockSize()) {
      unsigned int n;
      secret = innerDigest(digester->digest(password, len), &n);
      secretLen = n;
    } else {
      setSecret(password ? password : reinterpret_cast<const unsigned char*>(""), len);
    }
    return;
  }
  const unsigned int saltLen = parameter->getSaltLen();
  unsigned char* joined = new unsigned char[len + saltLen + 1];
  if (len) std::memcpy(joined, password, len);
  if (saltLen) std::memcpy(joined + len, parameter->_getSalt(), saltLen);
  digester->reset();
  unsigned int n;
  unsigned char* base = innerDigest(digester->digest(joined, len + saltLen), &n);
  std::memset(joined, 0, len + saltLen);
  delete[] joined;
  // The salted hash above was iteration 1, so c = 3 runs this loop twice. Each pass needs the
  // reset because the SHA engines' digest goes on from the value they hold. digest reads the old n
  // before innerDigest overwrites it.
  for (int i = 1; i < c && base; ++i) {
    digester->reset();
    unsigned char* next = innerDigest(digester->digest(base, n), &n);
    std::memset(base, 0, n);
    delete[] base;
    base = next;
  }
  secret = base;
  secretLen = base ? n : 0;
}

void HMAC::shortenSecret() {
  if (!digester || secretLen <= getBlockSize()) return;
  digester->reset();
  unsigned int n;
  unsigned char* hashed = innerDigest(digester->digest(secret, secretLen), &n);
  dropSecret();
  secret = hashed;
  secretLen = hashed ? n : 0;
}

void HMAC::makePad(unsigned char fill) {
  const unsigned int b = getBlockSize();
  std::memset(pad, 0, sizeof pad);
  // Relies on shortenSecret having cut the secret to one block. The zeros behind it turn into
  // plain fill bytes: a 20-byte key with SHA-256 gives 20 mixed bytes and 44 bytes of fill.
  if (secret && secretLen) std::memcpy(pad, secret, secretLen);
  for (unsigned int i = 0; i < b; ++i) pad[i] ^= fill;
}

DigestInfo* HMAC::calculate(const unsigned char* data, unsigned int len) {
  if (!digester) return nullptr;
  shortenSecret();
  const unsigned int b = getBlockSize();
  makePad(0x36);
  digester->reset();
  digester->update(pad, b);
  digester->update(data, len);
  unsigned int n;
  unsigned char* inner = innerDigest(digester->final(), &n);
  makePad(0x5C);
  digester->reset();
  digester->update(pad, b);
  digester->update(inner, n);
  delete[] inner;
  std::memset(pad, 0, sizeof pad);
  return digester->final();
}

void HMAC::update(const unsigned char* data, unsigned int len) {
  if (!digester) return;
  if (!innerStarted) {
    shortenSecret();
    makePad(0x36);
    digester->reset();
    digester->update(pad, getBlockSize());
    innerStarted = 0xFF;
  }
  digester->update(data, len);
}

// innerStarted stays set afterwards, so reset() has to come before the next message. The secret
// must stay the same from the first update to here, since it is mixed in again for the outer pad.
DigestInfo* HMAC::final() {
  if (!digester) return nullptr;
  // Without an earlier update the inner hash is opened here, so an empty message gets a MAC too.
  if (!innerStarted) update(nullptr, 0);
  unsigned int n;
  unsigned char* inner = innerDigest(digester->final(), &n);
  makePad(0x5C);
  digester->reset();
  digester->update(pad, getBlockSize());
  digester->update(inner, n);
  delete[] inner;
  std::memset(pad, 0, sizeof pad);
  return digester->final();
}
