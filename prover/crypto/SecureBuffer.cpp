/*
 * Feeds the bytes of a Buffer to a CryptoDevice for digests, signatures and encryption, and loads
 * decrypted results back into the buffer. Ranges pass through span(), which trims them to what is
 * stored; digestSpan and signSpan then choose between one device call and a stream of pieces.
 * Results of the setFrom methods go through takeResult, which replaces the contents and rewinds
 * reading. The device is only borrowed: it must outlive the buffer, and algorithms set here are
 * set on the device itself.
 */
#include "SecureBuffer.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "CryptoDevice.h"
#include "DigestInfo.h"
#include "FileRead.h"
#include "Signature.h"

SecureBuffer::SecureBuffer(CryptoDevice* d) : Buffer(), device(d) {}
SecureBuffer::SecureBuffer(CryptoDevice* d, unsigned int size) : Buffer(size), device(d) {}
SecureBuffer::SecureBuffer(SecureBuffer* other)
    : Buffer(static_cast<Buffer*>(other)), device(other ? other->device : nullptr) {}
SecureBuffer::~SecureBuffer() {}

void SecureBuffer::setDigestAlgorithm(const AlgorithmIdentifier* a) { device->setDigestAlgorithm(a); }
void SecureBuffer::setSignAlgorithm(const AlgorithmIdentifier* a) { device->setSignAlgorithm(a); }
void SecureBuffer::setCryptoAlgorithm(const AlgorithmIdentifier* a) { device->setCryptoAlgorithm(a); }
void SecureBuffer::setCipherAlgorithm(const AlgorithmIdentifier* a) { device->setCipherAlgorithm(a); }

// Returns a pointer to start itself and trims *end in place. With 100 bytes stored, the range 40
// to 150 becomes 40 to 100; a start of 120 gives an empty range, with *end = 120. A buffer without
// storage yields a non-null dummy pointer.
const unsigned char* SecureBuffer::span(unsigned int start, unsigned int* end) const {
  unsigned int stored = writePos < capacity ? writePos : capacity;
  if (*end > stored) *end = stored;
  if (start > *end) *end = start;
  static const unsigned char empty[1] = {0};
  return data != nullptr ? data + start : empty;
}

// Up to ONE_SHOT_MAX bytes go to the device in one call, longer ranges as init, updates and final.
// A failed init gives null.
DigestInfo* SecureBuffer::digestSpan(unsigned int start, unsigned int end) {
  const unsigned char* p = span(start, &end);
  if (start > end) start = end;
  unsigned long n = end - start;
  if (n <= ONE_SHOT_MAX) return device->digest(p, n);
  if (device->initDigest() != CKR_OK) return nullptr;
  unsigned long done = 0;
  for (; n - done >= PIECE; done += PIECE) device->updateDigest(p + done, PIECE);
  // Sends the remainder shorter than PIECE; when the length is an exact multiple there is none,
  // and no empty update is made.
  if (n - done != 0) device->updateDigest(p + done, n - done);
  return device->finalDigest();
}

Signature* SecureBuffer::signSpan(unsigned int start, unsigned int end) {
  const unsigned char* p = span(start, &end);
  if (start > end) start = end;
  unsigned long n = end - start;
  if (n <= ONE_SHOT_MAX) return device->sign(p, n);
  if (device->initSign() != CKR_OK) return nullptr;
  unsigned long done = 0;
  for (; n - done >= PIECE; done += PIECE) device->updateSign(p + done, PIECE);
  if (n - done != 0) device->updateSign(p + done, n - done);
  return device->finalSign();
}

DigestInfo* SecureBuffer::digestOutputMessage() { return digestSpan(0, writePos); }
DigestInfo* SecureBuffer::digestOutputMessage(unsigned int start) { return digestSpan(start, writePos); }
// Input means the bytes already read, up to readPos, while the output variants run up to writePos.
DigestInfo* SecureBuffer::digestInputMessage() { return digestSpan(0, readPos); }
DigestInfo* SecureBuffer::digestInputMessage(unsigned int start) { return digestSpan(start, readPos); }

// Unlike the overloads above, this one makes a single device call whatever the length.
DigestInfo* SecureBuffer::digestInputMessage(unsigned int start, unsigned int end) {
  const unsigned char* p = span(start, &end);
  if (start > end) start = end;
  return device->digest(p, end - start);
}

DigestInfo* SecureBuffer::digestMessage(unsigned int start, unsigned int end, unsigned int piece) {
  const unsigned char* p = span(start, &end);
  if (start > end) start = end;
  if (piece == 0) piece = end - start;
  if (device->initDigest() != CKR_OK) return nullptr;
  unsigned int pos = start;
  // The strict comparison leaves the last 1 to piece bytes for the update after the loop: 10 bytes
  // in pieces of 4 go as 4, 4, 2, and 8 bytes as 4, 4. An empty range still gets one update, of
  // length 0.
  while (end - pos > piece) {
    device->updateDigest(p + (pos - start), piece);
    pos += piece;
  }
  device->updateDigest(p + (pos - start), end - pos);
  return device->finalDigest();
}

Signature* SecureBuffer::signMessage() { return signSpan(0, writePos); }
Signature* SecureBuffer::signMessage(unsigned int start) { return signSpan(start, writePos); }

// A BIT STRING holding 128 bytes: 03 81 81 00 and the bytes.
unsigned int SecureBuffer::getSignLength() { return 132; }

// Takes ownership of result and frees it with delete[]. A null result returns 0 and leaves the old
// contents and positions alone.
unsigned char SecureBuffer::takeResult(unsigned char* result, unsigned long n) {
  if (result == nullptr) return 0;
  if (n > capacity) enlarge(static_cast<unsigned int>(n));
  // Bounded by the capacity actually present after enlarge, so the copy cannot run past the
  // storage.
  unsigned int count = n > capacity ? capacity : static_cast<unsigned int>(n);
  if (count) memcpy(data, result, count);
  delete[] result;
  writePos = count;
  readPos = 0;
  return 0xFF;
}

unsigned char* SecureBuffer::getCrypted(const KeyInfo* key, unsigned long* outLength) {
  unsigned int end = writePos;
  const unsigned char* p = span(0, &end);
  *outLength = end;
  return device->encrypt(p, outLength, key);
}

unsigned char SecureBuffer::setFromCrypted(const unsigned char* bytes, unsigned long n) {
  // len goes in as the input length and is read back after the call as the length of the result.
  unsigned long len = n;
  unsigned char* r = device->decrypt(bytes, &len);
  return takeResult(r, len);
}

unsigned char SecureBuffer::setFromCrypted(const KeyInfo* key, const unsigned char* bytes, unsigned long n) {
  unsigned long len = n;
  unsigned char* r = device->decrypt(bytes, &len, key);
  return takeResult(r, len);
}

unsigned char* SecureBuffer::getCiphered(const KeyInfo* key, unsigned long* outLength) {
  unsigned int end = writePos;
  const unsigned char* p = span(0, &end);
  *outLength = end;
  // The length is passed by value here, so *outLength stays the number of bytes given to the
  // device.
  return device->encode(p, *outLength, key);
}

unsigned char* SecureBuffer::getCiphered(const unsigned char* keyBytes, unsigned int keyLen,
                                         unsigned long* outLength) {
  unsigned int end = writePos;
  const unsigned char* p = span(0, &end);
  *outLength = end;
  return device->encode(p, outLength, keyBytes, keyLen);
}

unsigned char SecureBuffer::setFromCiphered(const unsigned char* keyBytes, unsigned int keyLen,
                                            const unsigned char* bytes, unsigned long n) {
  unsigned long len = n;
  unsigned char* r = device->decode(bytes, &len, keyBytes, keyLen);
  return takeResult(r, len);
}

unsigned char SecureBuffer::setFromCiphered(const KeyInfo* key, const unsigned char* bytes, unsigned long n) {
  unsigned char* r = device->decode(bytes, n, key);
  // This decode cannot report a length, so the result is taken to be n bytes, as long as the
  // input.
  return takeResult(r, n);
}

unsigned char SecureBuffer::toCipheredFile(const char* path, const KeyInfo* key) {
  if (path == nullptr) return 0;
  unsigned int end = writePos;
  const unsigned char* p = span(0, &end);
  // Encoding comes before any file work, so a device failure leaves an existing file at path
  // untouched.
  unsigned char* ciphered = device->encode(p, end, key);
  if (ciphered == nullptr) return 0;
  // Private from the start; the file takes its name only whole.
  const bool ok = AtomicFile::writeWhole(path, ciphered, end, 0600);
  // Marks the contents as read whether or not the write succeeded.
  readPos = writePos;
  delete[] ciphered;
  return ok ? 0xFF : 0;
}

unsigned char SecureBuffer::fromCipheredFile(const char* path, const KeyInfo* key) {
  if (path == nullptr) return 0;
  int fd = fileread::openRegular(path);
  if (fd < 0) return 0;
  // The descriptor is closed before the outcome is tested, so a failed read does not leak it.
  unsigned char ok = fromFile(fd);
  ::close(fd);
  if (!ok) return 0;
  unsigned int end = writePos;
  const unsigned char* p = span(0, &end);
  unsigned char* plain = device->decode(p, end, key);
  if (plain == nullptr) return 0;
  // The plaintext overwrites the ciphertext just loaded, at the same length, so writePos needs no
  // change.
  if (end) memcpy(data, plain, end);
  delete[] plain;
  return 0xFF;
}
