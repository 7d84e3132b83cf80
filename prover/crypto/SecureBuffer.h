// A Buffer bound to a CryptoDevice: digests, signs, encrypts or ciphers a stretch
// of the bytes just written or read, without copying them out. The algorithms are
// state of the device; the setters here forward to it. The device is not owned
// and must outlive the buffer.
#pragma once

#include "Buffer.h"

class AlgorithmIdentifier;
class CryptoDevice;
class DigestInfo;
class KeyInfo;
class Signature;

class SecureBuffer : public Buffer {
 public:
  // Above this many bytes a span goes to the device in pieces of PIECE bytes.
  static const unsigned int ONE_SHOT_MAX = 0x7FFFF;
  static const unsigned int PIECE = 0x80000;

  explicit SecureBuffer(CryptoDevice* device);
  SecureBuffer(CryptoDevice* device, unsigned int size);
  // An empty buffer of the other's size on the same device (content not copied).
  explicit SecureBuffer(SecureBuffer* other);
  ~SecureBuffer() override;

  CryptoDevice* getDevice() const { return device; }

  void setDigestAlgorithm(const AlgorithmIdentifier* a);
  void setSignAlgorithm(const AlgorithmIdentifier* a);
  void setCryptoAlgorithm(const AlgorithmIdentifier* a);
  void setCipherAlgorithm(const AlgorithmIdentifier* a);

  // Digests (new DigestInfo or null).
  DigestInfo* digestOutputMessage();
  DigestInfo* digestOutputMessage(unsigned int start);
  DigestInfo* digestInputMessage();
  DigestInfo* digestInputMessage(unsigned int start);
  DigestInfo* digestInputMessage(unsigned int start, unsigned int end);
  DigestInfo* digestMessage(unsigned int start, unsigned int end, unsigned int piece);

  // Signatures (new Signature or null).
  Signature* signMessage();
  Signature* signMessage(unsigned int start);
  unsigned int getSignLength();

  // Public-key encryption.
  unsigned char* getCrypted(const KeyInfo* key, unsigned long* outLength);
  unsigned char setFromCrypted(const unsigned char* bytes, unsigned long n);
  unsigned char setFromCrypted(const KeyInfo* key, const unsigned char* bytes, unsigned long n);

  // Symmetric ciphering (key material is a password for the device's
  // password-based cipher).
  unsigned char* getCiphered(const KeyInfo* key, unsigned long* outLength);
  unsigned char* getCiphered(const unsigned char* keyBytes, unsigned int keyLen, unsigned long* outLength);
  unsigned char setFromCiphered(const unsigned char* keyBytes, unsigned int keyLen, const unsigned char* bytes,
                                unsigned long n);
  unsigned char setFromCiphered(const KeyInfo* key, const unsigned char* bytes, unsigned long n);
  unsigned char toCipheredFile(const char* path, const KeyInfo* key);
  unsigned char fromCipheredFile(const char* path, const KeyInfo* key);

 private:
  // Bytes [start, end) of the storage, clamped to what was written and stored.
  const unsigned char* span(unsigned int start, unsigned int* end) const;
  DigestInfo* digestSpan(unsigned int start, unsigned int end);
  Signature* signSpan(unsigned int start, unsigned int end);
  // Replaces the content by the device's result (released here).
  unsigned char takeResult(unsigned char* result, unsigned long n);

  CryptoDevice* device;
};
