/*
 * Holds an algorithm identifier and a key, both as its own copies, and converts the pair to and
 * from DER. The algorithm's position in one table decides which key class decoding creates,
 * whether getKey hands the key out and how its length is measured. Encoding needs an algorithm to
 * be set and goes through contentLength and writeContent, which must agree byte for byte. Decoding
 * goes through readContent, under either a SEQUENCE or a tag chosen by the caller.
 */
#include "KeyInfo.h"

#include <cstring>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "DESKey.h"
#include "Key.h"
#include "OID.h"
#include "RSAPublicKey.h"

namespace {

// The order matters: known() returns the index + 1, and readContent and getKeyLen choose by ranges
// of that number, so an entry inserted in the middle would shift the others.
const char* const KNOWN[7] = {"1.2.840.113549.1.1.1", "2.5.8.1.1",          "1.3.14.3.2.6",      "1.3.14.3.2.7",
                              "1.3.14.3.2.9",         "1.2.840.113549.3.7", "1.2.840.113549.3.8"};

}  // namespace

KeyInfo::~KeyInfo() {
  delete algorithm;
  delete key;
}

KeyInfo* KeyInfo::clone() const {
  KeyInfo* c = new KeyInfo();
  c->algorithm = algorithm ? algorithm->clone() : nullptr;
  c->key = key ? key->clone() : nullptr;
  return c;
}

void KeyInfo::setAlgorithm(const AlgorithmIdentifier* a) {
  delete algorithm;
  algorithm = a ? a->clone() : nullptr;
}

void KeyInfo::setAlgorithm(const char* oid) {
  delete algorithm;
  algorithm = oid ? new AlgorithmIdentifier(oid) : nullptr;
}

AlgorithmIdentifier* KeyInfo::getAlgorithm() const { return algorithm ? algorithm->clone() : nullptr; }

char* KeyInfo::getAlgorithmName() const { return algorithm ? algorithm->getAlgorithm() : nullptr; }

void KeyInfo::setKey(const Key* k) {
  delete key;
  key = k ? k->clone() : nullptr;
}

int KeyInfo::known() const {
  if (!algorithm) return 0;
  for (int i = 0; i < 7; ++i)
    if (algorithm->isEqual(KNOWN[i])) return i + 1;
  return 0;
}

bool KeyInfo::knownAlgorithm(const OID* a) {
  if (!a) return false;
  for (const char* known : KNOWN)
    if (a->isEqual(known)) return true;
  return false;
}

Key* KeyInfo::getKey() const {
  if (!key || !known()) return nullptr;
  return key->clone();
}

unsigned int KeyInfo::getKeyLen() const {
  if (!key) return 0;
  const int k = known();
  if (k == 1 || k == 2) {
    // setKey accepts any kind of key, so the stored one need not fit the RSA algorithm; the cast
    // then gives null and the length is 0.
    const RSAPublicKey* rsa = dynamic_cast<const RSAPublicKey*>(key);
    return rsa ? rsa->getModulusLen() : 0;
  }
  return k ? key->getKeyLen() : 0;
}

unsigned char KeyInfo::isBEREncoded() const { return key ? key->isBEREncoded() : 0xFF; }

unsigned int KeyInfo::contentLength(Buffer* b) const {
  const unsigned int n = key ? key->getWrapLength(b) : 0;
  return algorithm->getWrapLength(b) + b->lenASN1BitString(n);
}

unsigned int KeyInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void KeyInfo::writeContent(Buffer* b) const {
  algorithm->wrapASN1(b);
  b->writeASN1BitStringHeader(key ? key->getWrapLength(b) : 0, 0);
  if (key) key->wrapASN1(b);
}

void KeyInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  writeContent(b);
}

void KeyInfo::wrapASN1(unsigned char tag, Buffer* b) const {
  b->writeASN1Header(tag, contentLength(b));
  writeContent(b);
}

unsigned char KeyInfo::readContent(Buffer* b) {
  delete algorithm;
  algorithm = new AlgorithmIdentifier();
  // A failure here leaves the object changed: the former algorithm is already gone, while the
  // former key stays until the BIT STRING header has been read.
  if (!algorithm->unwrapASN1(b)) return 0;
  unsigned int len;
  unsigned char unused;
  if (!b->readASN1BitStringHeader(&len, &unused)) return 0;
  delete key;
  key = nullptr;
  if (len == 0) return 0xFF;  // a BIT STRING without bits: no key
  // Has to follow the decoding of the algorithm, which known() looks at. For example, 1.3.14.3.2.7
  // is the fourth entry, so k is 4 and a DESKey is created.
  const int k = known();
  if (!k) return 0;
  if (k <= 2)
    key = new RSAPublicKey();
  else if (k <= 5)
    key = new DESKey();
  else
    key = new DES3Key();
  return key->unwrapASN1(b);
}

unsigned char KeyInfo::unwrapASN1(Buffer* b) {
  unsigned int len;
  if (!b->readASN1Sequence(&len)) return 0;
  return readContent(b);
}

unsigned char KeyInfo::unwrapASN1(unsigned char tag, Buffer* b) {
  unsigned char t;
  unsigned int len;
  if (!b->readASN1Header(&t, &len) || t != tag) return 0;
  return readContent(b);
}
