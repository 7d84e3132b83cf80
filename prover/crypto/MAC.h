// CBC-MAC over a block cipher: the first n bytes of the last whole cipher
// block of the CBC encryption of the data.
#pragma once

class Cipher;
class Key;

class MAC {
 public:
  MAC() = default;
  ~MAC() = default;
  MAC(const MAC&) = delete;
  MAC& operator=(const MAC&) = delete;

  // Used, not owned; it must outlive the MAC.
  void setCipher(Cipher* c) { cipher = c; }
  // Stores the MAC length and sets the cipher up in CBC (mode 2) with the key.
  void init(Key* key, unsigned int n);
  // New array of n bytes; null without a cipher, for data shorter than one
  // block, for n above 8, or when the cipher fails.
  unsigned char* getMAC(const unsigned char* data, unsigned long len);
  unsigned int getMACLenght() const { return macLen; }

 private:
  Cipher* cipher = nullptr;
  unsigned int macLen = 0;
};
