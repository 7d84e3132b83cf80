// Abstract block cipher of the library: set up with a key object and a numeric
// mode, then encodes or decodes whole buffers in one call, each call from the
// stored IV. No padding: that is the caller's business.
#pragma once

class Key;

class Cipher {
 public:
  Cipher() = default;
  virtual ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  virtual void initDecode(Key* key, unsigned char mode);
  virtual void initEncode(Key* key, unsigned char mode);
  // New array of len bytes (delete[]), or null.
  virtual unsigned char* encode(const unsigned char* data, unsigned long len);
  virtual unsigned char* decode(const unsigned char* data, unsigned long len);
  virtual unsigned long getOutLength(unsigned long len);

  unsigned char getMode() const { return mode; }

 protected:
  unsigned char mode = 0;
};
