/*
 * Encodes and decodes private keys, plain with algorithm, key and optional attributes, or
 * encrypted with a cipher algorithm and an opaque byte string. Encoding runs in two passes over
 * the same fields: contentLength adds up the sizes for the SEQUENCE header, then wrapASN1 writes
 * the fields, so the two must change together. The encrypted class drives the plain one: it
 * serialises a PrivateKeyInfo into a SecureBuffer and keeps the ciphertext, and for the way back
 * fills the buffer from the ciphertext and decodes a new PrivateKeyInfo. Decoders return 0 on
 * failure and non-zero on success, but not one fixed success value.
 */
#include "PrivateKeyInfo.h"

#include <string.h>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "Attribute.h"
#include "Buffer.h"
#include "DESKey.h"
#include "ISO10646.h"
#include "Key.h"
#include "RSAPrivateKey.h"
#include "SecureBuffer.h"

// ---------------------------------------------------------------- PrivateKeyInfo

PrivateKeyInfo::~PrivateKeyInfo() {
  // The key is left alone here, so whoever deletes this object must have fetched the key first or
  // still hold it elsewhere.
  delete algorithm;
  delete attributes;
}

PrivateKeyInfo* PrivateKeyInfo::clone() const {
  PrivateKeyInfo* c = new PrivateKeyInfo;
  c->version = version;
  c->algorithm = algorithm ? algorithm->clone() : nullptr;
  c->key = key ? key->clone() : nullptr;
  c->attributes = attributes ? attributes->clone() : nullptr;
  return c;
}

void PrivateKeyInfo::setAlgorithm(const char* oid) {
  delete algorithm;
  algorithm = oid ? new AlgorithmIdentifier(oid) : nullptr;
}

char* PrivateKeyInfo::getAlgorithm() const { return algorithm ? algorithm->getAlgorithm() : nullptr; }

void PrivateKeyInfo::setAttributes(const AttributeSet* a) {
  delete attributes;
  attributes = a ? a->clone() : nullptr;
}

AttributeSet* PrivateKeyInfo::getAttributes() const { return attributes ? attributes->clone() : nullptr; }

// Algorithm and key are dereferenced without a check, so both must be set before a length is asked
// for or anything is written.
unsigned int PrivateKeyInfo::contentLength(Buffer* b) const {
  unsigned int keyLen = key->getWrapLength(b);
  // The key encoding sits inside an OCTET STRING, so it counts once as content and once more for
  // its header. A version of 0 takes 3 bytes (02 01 00), and a key encoding of 300 bytes adds 4
  // header bytes (04 82 01 2C) plus the 300.
  unsigned int n = b->lenASN1(version) + algorithm->getWrapLength(b) + b->lenASN1Header(0x04, keyLen) + keyLen;
  if (attributes) n += attributes->getWrapLength(b);
  return n;
}

unsigned int PrivateKeyInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void PrivateKeyInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  b->writeASN1(version);
  algorithm->wrapASN1(b);
  b->writeASN1Header(0x04, key->getWrapLength(b));
  key->wrapASN1(b);
  // The implicit tag 0xA0 takes the place of the set's own one-byte tag, so the untagged length
  // counted in contentLength still fits.
  if (attributes) attributes->wrapASN1(0xA0, b);
}

// Fields are replaced as they are read, so a failure can leave the object partly updated. The key
// is stored before the attributes are read, so a caller that gets 0 may still have a new key to
// delete.
unsigned char PrivateKeyInfo::unwrapASN1(Buffer* b) {
  unsigned int len = 0;
  unsigned char definite = 0xFF;
  if (!b->readASN1Sequence(&len, &definite)) return 0;
  // Meaningful for a definite length only; the indefinite form is recognised by its end marker
  // further down.
  unsigned int end = b->getReadPos() + len;
  if (!b->readASN1(&version)) return 0;
  delete algorithm;
  algorithm = new AlgorithmIdentifier;
  if (!algorithm->unwrapASN1(b)) return 0;
  Key* k = nullptr;
  // The algorithm picks the class that parses the key bytes: two identifiers lead to RSA, one to
  // DES and one to triple DES. Any other identifier fails before the OCTET STRING is touched, and
  // the key pointer keeps its former value.
  if (algorithm->isEqual("1.2.840.113549.1.1.1") || algorithm->isEqual("2.5.8.1.1")) k = new RSAPrivateKey;
  else if (algorithm->isEqual("1.3.14.3.2.7")) k = new DESKey;
  else if (algorithm->isEqual("1.2.840.113549.3.7")) k = new DES3Key;
  else return 0;
  unsigned char tag = 0;
  unsigned int keyLen = 0;
  if (!b->readASN1Header(&tag, &keyLen) || tag != 0x04) {
    // Until it is stored in the member, the new key is known only here, so each early return has
    // to delete it.
    delete k;
    return 0;
  }
  if (!k->unwrapASN1(b)) {
    delete k;
    return 0;
  }
  key = k;
  if (definite && b->getReadPos() >= end) return 0xFF;
  // In the indefinite form a 0x00 byte here begins the end-of-contents marker, which means that no
  // attributes follow.
  if (!definite && b->peekByte() == 0x00) return 0xFF;
  b->peekASN1Header(&tag, &len);
  if (tag != 0xA0) return 0xFF;
  delete attributes;
  attributes = new AttributeSet;
  return attributes->unwrapASN1(0xA0, b);
}

// Writes the flat PKCS#1 layout: the version and the key's own fields share one SEQUENCE, with no
// algorithm, OCTET STRING or attributes around them. The header therefore needs the version length
// plus what getPEMLength reports for the fields that wrapPEM writes.
unsigned char PrivateKeyInfo::writePEMFile(int fd, Buffer* work) const {
  if (key == nullptr || work == nullptr) return 0;
  work->rewind();
  unsigned int body = key->getPEMLength(work);
  work->writeASN1Sequence(work->lenASN1(version) + body);
  work->writeASN1(version);
  key->wrapPEM(work);
  return work->toPEMFile(fd, "RSA PRIVATE KEY");
}

unsigned char PrivateKeyInfo::readPEMFile(int fd, Buffer* work) {
  if (work == nullptr) return 0;
  work->rewind();
  char label[Buffer::PEM_LABEL_SIZE] = {0};
  if (!work->fromPEMFile(fd, label)) return 0;
  unsigned int len = 0;
  if (!work->readASN1Sequence(&len)) return 0;
  if (!work->readASN1(&version)) return 0;
  delete algorithm;
  algorithm = new AlgorithmIdentifier;
  // The PKCS#1 content names no algorithm, so the armour label has to supply it. With "RSA" in the
  // label a new RSA key replaces the stored pointer; with another label the key given earlier
  // through setKey does the parsing, and without one the read fails.
  if (strstr(label, "RSA") != nullptr) {
    algorithm->setAlgorithm("1.2.840.113549.1.1.1");
    key = new RSAPrivateKey;
  }
  if (key == nullptr) return 0;
  return key->unwrapPEM(work);
}

// ---------------------------------------------------------------- EncryptPrivateKeyInfo

const char* const EncryptPrivateKeyInfo::PEM_LABEL = "ENCRYPTED PRIVATE KEY";
const char* const EncryptPrivateKeyInfo::LEGACY_PEM_LABEL = "RSA PRIVATE KEY";

EncryptPrivateKeyInfo::~EncryptPrivateKeyInfo() {
  delete algorithm;
  delete[] data;
}

EncryptPrivateKeyInfo* EncryptPrivateKeyInfo::clone() const {
  EncryptPrivateKeyInfo* c = new EncryptPrivateKeyInfo;
  c->setAlgorithmIdentifier(algorithm);
  c->setEncryptData(data, dataLen);
  return c;
}

// Replaces the whole identifier, parameters included, so setAlgorithmParameter has to come after
// this call.
void EncryptPrivateKeyInfo::setAlgorithm(const char* oid) {
  delete algorithm;
  algorithm = oid ? new AlgorithmIdentifier(oid) : nullptr;
}

char* EncryptPrivateKeyInfo::getAlgorithm() const { return algorithm ? algorithm->getAlgorithm() : nullptr; }

void EncryptPrivateKeyInfo::setAlgorithmIdentifier(const AlgorithmIdentifier* a) {
  // Cloning before the delete keeps the call valid when the argument is this object's own
  // identifier, as _getAlgorithmIdentifier returns it.
  AlgorithmIdentifier* copy = a ? a->clone() : nullptr;
  delete algorithm;
  algorithm = copy;
}

AlgorithmIdentifier* EncryptPrivateKeyInfo::getAlgorithmIdentifier() const {
  return algorithm ? algorithm->clone() : nullptr;
}

void EncryptPrivateKeyInfo::setAlgorithmParameter(const AlgorithmParameter* p) {
  // Parameters may arrive before an algorithm is named; they are then held by an identifier that
  // has no object identifier yet.
  if (algorithm == nullptr) algorithm = new AlgorithmIdentifier;
  algorithm->setParameters(p);
}

AlgorithmParameter* EncryptPrivateKeyInfo::getAlgorithmParameter() const {
  return algorithm ? algorithm->getParameters() : nullptr;
}

void EncryptPrivateKeyInfo::setEncryptData(const unsigned char* bytes, unsigned long n) {
  // The copy is complete before the old array goes, so the bytes may come from this object's own
  // data. A null pointer or a zero length both end as no data with length 0.
  unsigned char* copy = nullptr;
  if (bytes != nullptr && n != 0) {
    copy = new unsigned char[n];
    memcpy(copy, bytes, n);
  }
  delete[] data;
  data = copy;
  dataLen = copy ? static_cast<unsigned int>(n) : 0;
}

unsigned char* EncryptPrivateKeyInfo::getEncryptData() const {
  if (data == nullptr || dataLen == 0) return nullptr;
  unsigned char* copy = new unsigned char[dataLen];
  memcpy(copy, data, dataLen);
  return copy;
}

unsigned int EncryptPrivateKeyInfo::contentLength(Buffer* b) const {
  // Absent data is encoded as an ASN.1 NULL; wrapASN1 makes the same choice, or the SEQUENCE
  // length would be wrong.
  return algorithm->getWrapLength(b) + (data ? b->lenASN1(data, dataLen) : b->lenNULL());
}

unsigned int EncryptPrivateKeyInfo::getWrapLength(Buffer* b) const { return b->lenASN1Sequence(contentLength(b)); }

void EncryptPrivateKeyInfo::wrapASN1(Buffer* b) const {
  b->writeASN1Sequence(contentLength(b));
  algorithm->wrapASN1(b);
  if (data) b->writeASN1(data, dataLen);
  else b->writeNULL();
}

unsigned char EncryptPrivateKeyInfo::unwrapASN1(Buffer* b) {
  unsigned int len = 0;
  if (!b->readASN1Sequence(&len)) return 0;
  // Decoded into a temporary first, so input with a bad algorithm leaves the object as it was.
  // Once this part succeeds the old data is dropped, and a failure after that leaves the new
  // algorithm without data.
  AlgorithmIdentifier* a = new AlgorithmIdentifier;
  if (!a->unwrapASN1(b)) {
    delete a;
    return 0;
  }
  delete algorithm;
  algorithm = a;
  delete[] data;
  data = nullptr;
  dataLen = 0;
  unsigned int start = b->getReadPos();
  unsigned char* bytes = nullptr;
  unsigned int n = 0;
  if (!b->readASN1(&bytes, &n)) {
    // Some writers put the encrypted key in a BIT STRING.
    b->setReadPos(start);
    // The position was set back to the tag so that the second attempt reads the same element from
    // its start.
    unsigned char unused = 0;
    if (!b->readASN1BitString(&bytes, &n, &unused)) return 0;
  }
  // Takes over the array the reader allocated; the destructor frees it.
  data = bytes;
  dataLen = n;
  return 0xFF;
}

unsigned int EncryptPrivateKeyInfo::getWrapLength(SecureBuffer* b) const {
  // The cast selects the Buffer overload; without it this function would call itself without end.
  // The two wrappers below do the same.
  return getWrapLength(static_cast<Buffer*>(b));
}
void EncryptPrivateKeyInfo::wrapASN1(SecureBuffer* b) const { wrapASN1(static_cast<Buffer*>(b)); }
unsigned char EncryptPrivateKeyInfo::unwrapASN1(SecureBuffer* b) { return unwrapASN1(static_cast<Buffer*>(b)); }

unsigned char EncryptPrivateKeyInfo::writePEMFile(int fd, Buffer* work) const {
  if (algorithm == nullptr || work == nullptr) return 0;
  work->rewind();
  wrapASN1(work);
  // Written under the label of RFC 5958; the label "RSA PRIVATE KEY" used before
  // made other tools take the file for a plain PKCS#1 key.
  return work->toPEMFile(fd, PEM_LABEL);
}

unsigned char EncryptPrivateKeyInfo::readPEMFile(int fd, Buffer* work) {
  if (work == nullptr) return 0;
  work->rewind();
  // Either label (and any other armour) is accepted: the content decides.
  char label[Buffer::PEM_LABEL_SIZE] = {0};
  if (!work->fromPEMFile(fd, label)) return 0;
  return unwrapASN1(work);
}

// The old ciphertext is dropped first, so after any null return the object holds no data. The
// returned pointer is the object's own array, not a copy, and must not be deleted by the caller.
unsigned char* EncryptPrivateKeyInfo::setEncryptData(SecureBuffer* work, PrivateKeyInfo* info,
                                                     const unsigned char* keyBytes, unsigned int keyLen) {
  delete[] data;
  data = nullptr;
  dataLen = 0;
  if (work == nullptr || info == nullptr || info->_getAlgorithm() == nullptr || info->getKey() == nullptr)
    return nullptr;
  work->rewind();
  unsigned int need = info->getWrapLength(work);
  // The plain encoding has to fit in the work buffer before it is written, so the buffer grows if
  // its capacity is below the computed length.
  if (work->getMaxSize() < need) work->enlarge(need);
  info->wrapASN1(work);
  work->setCipherAlgorithm(algorithm);
  unsigned long n = 0;
  unsigned char* out = work->getCiphered(keyBytes, keyLen, &n);
  if (out == nullptr) return nullptr;
  data = out;
  dataLen = static_cast<unsigned int>(n);
  return out;
}

PrivateKeyInfo* EncryptPrivateKeyInfo::getPrivateKeyInfo(SecureBuffer* work, const unsigned char* keyBytes,
                                                         unsigned int keyLen) {
  if (work == nullptr || data == nullptr) return nullptr;
  work->setCipherAlgorithm(algorithm);
  if (!work->setFromCiphered(keyBytes, keyLen, data, dataLen)) return nullptr;
  PrivateKeyInfo* info = new PrivateKeyInfo;
  if (info->unwrapASN1(work)) return info;
  // Deleting the info does not delete its key, and decoding can fail after the key was stored. The
  // info is new here, so the key is either null or one made by that decoding.
  delete info->getKey();
  delete info;
  return nullptr;
}

PrivateKeyInfo* EncryptPrivateKeyInfo::getPrivateKeyInfo(SecureBuffer* work, Unicode* password) {
  unsigned int chars = password ? password->ISO10646::getLen() : 0;
  unsigned short* units = password ? password->getValue() : nullptr;
  // Two bytes for each character plus the two terminating zero bytes: a password of 3 characters
  // gives 8 bytes. A null password gives just the two zero bytes.
  unsigned int n = 2 * chars + 2;
  // The trailing parentheses zero the array, which is what supplies the terminator, as the copy
  // below fills only the first 2 * chars bytes.
  unsigned char* material = new unsigned char[n]();
  if (units) memcpy(material, units, 2 * chars);
  delete[] units;
  PrivateKeyInfo* info = getPrivateKeyInfo(work, material, n);
  memset(material, 0, n);
  delete[] material;
  return info;
}
