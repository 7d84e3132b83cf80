// A signature value, encoded as a BIT STRING with 0 unused bits.
#pragma once

class Buffer;

class Signature {
 public:
  Signature() = default;
  Signature(const unsigned char* bytes, unsigned int len);  // null: empty
  ~Signature();
  Signature(const Signature&) = delete;
  Signature& operator=(const Signature&) = delete;
  Signature* clone() const;

  void setSign(const unsigned char* bytes, unsigned int len);  // null: empty
  unsigned char* getSign() const;                              // copy or null
  unsigned int getLength() const { return length; }
  const unsigned char* _getSign() const { return sign; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned char* sign = nullptr;
  unsigned int length = 0;
};
