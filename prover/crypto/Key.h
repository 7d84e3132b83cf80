// Abstract key of the library. The RSA engine, the block ciphers, the crypto
// device and the software token take every key through this interface and tell
// the kinds apart by the public keyType byte.
#pragma once

class Buffer;

class Key {
 public:
  // keyType values.
  static const unsigned char RSA_PRIVATE = 1;
  static const unsigned char RSA_PUBLIC = 2;
  static const unsigned char DES_SINGLE = 3;
  static const unsigned char DES_TWO_KEY = 4;
  static const unsigned char DES_THREE_KEY = 5;

  Key() = default;
  virtual ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // All bits set unless a number of the key was read with redundant bytes.
  virtual unsigned char isBEREncoded() const;
  // New copy of the key bytes (delete[]), or null.
  virtual unsigned char* getKey() const;
  virtual unsigned int getKeyLen() const;
  // Deep copy owned by the caller; null in the base.
  virtual Key* clone() const;
  virtual void wrapPEM(Buffer* b) const;
  virtual unsigned int getPEMLength(Buffer* b) const;
  virtual unsigned char unwrapPEM(Buffer* b);
  virtual void wrapASN1(Buffer* b) const;
  virtual unsigned int getWrapLength(Buffer* b) const;
  virtual unsigned char unwrapASN1(Buffer* b);

  unsigned char keyType = 0;
};
