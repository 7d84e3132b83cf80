// The library's own hash engines behind one interface: MD5 (RFC 1321), SHA-1,
// SHA-256, SHA-384, SHA-512 (FIPS 180-4) and RIPEMD-160. OpenSSL is not used.
//
// A message is hashed with reset, update..., final, or in one call with digest.
// digest differs by class, and the password-based schemes rely on it: MD5 and
// RIPEMD-160 reset first; the SHA classes continue from the chaining value they
// hold (the initial value after reset, else the last result) and count only the
// bytes of this call in the length field.
#pragma once

#include "DigestInfo.h"  // every result is a DigestInfo

class AlgorithmIdentifier;
class PBMParameter;

class MessageDigest {
 public:
  MessageDigest() = default;
  virtual ~MessageDigest();
  MessageDigest(const MessageDigest&) = delete;
  MessageDigest& operator=(const MessageDigest&) = delete;

  virtual void reset();
  virtual void update(const unsigned char* data, unsigned long len);
  // The digest of the message as a new DigestInfo (the caller deletes it).
  virtual DigestInfo* final();
  virtual DigestInfo* digest(const unsigned char* data, unsigned long len);
  virtual unsigned int getDigestLength();
  // Nothing in any digest class.
  virtual void setPassword(const unsigned char* password, unsigned int len);
  virtual void setPassword(const unsigned char* password, unsigned int len, PBMParameter* p);

  unsigned char getMode() const { return mode; }
  AlgorithmIdentifier* getAlgorithm() const;  // copy or null
  // Bytes per compressed block: 128 for SHA-384 and SHA-512, else 64.
  unsigned int getBlockLength() const { return (mode == 6 || mode == 7) ? 128 : 64; }

  // Digest lengths by mode number and by OID text, from fixed tables that do not
  // know SHA-384 and SHA-512 (both give 0).
  static unsigned int getDigestLength(unsigned char mode);
  static unsigned int getDigestLength(const char* oid);

 protected:
  MessageDigest(unsigned char mode, const char* oid);
  // A new DigestInfo with a copy of the algorithm and n bytes of out.
  DigestInfo* result(const unsigned char* out, unsigned int n) const;

  unsigned char mode = 0;
  AlgorithmIdentifier* algorithm = nullptr;
};

class MD5 : public MessageDigest {
 public:
  MD5();
  void reset() override;
  void update(const unsigned char* data, unsigned long len) override;
  DigestInfo* final() override;
  DigestInfo* digest(const unsigned char* data, unsigned long len) override;
  unsigned int getDigestLength() override { return 16; }

 private:
  void clear();
  unsigned int state[4];
  unsigned long long bits;
  unsigned char buffer[64];
};

class SHA1 : public MessageDigest {
 public:
  SHA1();
  void reset() override;
  void update(const unsigned char* data, unsigned long len) override;
  DigestInfo* final() override;
  DigestInfo* digest(const unsigned char* data, unsigned long len) override;
  unsigned int getDigestLength() override { return 20; }

 private:
  unsigned int state[5];
  unsigned int buffered;
  unsigned long long total;
  unsigned char buffer[64];
};

class RIPEMD160 : public MessageDigest {
 public:
  RIPEMD160();
  void reset() override;
  void update(const unsigned char* data, unsigned long len) override;
  DigestInfo* final() override;
  DigestInfo* digest(const unsigned char* data, unsigned long len) override;
  unsigned int getDigestLength() override { return 20; }

 private:
  unsigned int state[5];
  unsigned int buffered;
  unsigned long long total;
  unsigned char buffer[64];
};

class SHA256 : public MessageDigest {
 public:
  SHA256();
  void reset() override;
  void update(const unsigned char* data, unsigned long len) override;
  DigestInfo* final() override;
  DigestInfo* digest(const unsigned char* data, unsigned long len) override;
  unsigned int getDigestLength() override { return 32; }

 private:
  unsigned int state[8];
  unsigned int buffered;
  unsigned long long total;
  unsigned char buffer[64];
};

// SHA-384 and SHA-512 share the engine; they differ in the initial value and
// the length of the result.
class SHA512Family : public MessageDigest {
 public:
  void update(const unsigned char* data, unsigned long len) override;
  DigestInfo* final() override;
  DigestInfo* digest(const unsigned char* data, unsigned long len) override;

 protected:
  SHA512Family(unsigned char mode, const char* oid) : MessageDigest(mode, oid) {}
  void start(const unsigned long long* iv);
  unsigned long long state[8];
  unsigned int buffered = 0;
  unsigned long long total = 0;
  unsigned char buffer[128];
};

class SHA384 : public SHA512Family {
 public:
  SHA384();
  void reset() override;
  unsigned int getDigestLength() override { return 48; }
};

class SHA512 : public SHA512Family {
 public:
  SHA512();
  void reset() override;
  unsigned int getDigestLength() override { return 64; }
};
