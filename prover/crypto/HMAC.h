// Keyed-hash MACs: the abstract PasswordBasedMac and HMAC (RFC 2104) over any
// MessageDigest, keyed with a secret or with a password through the
// password-based MAC key derivation of RFC 4211 (PBMParameter).
#pragma once

class AlgorithmIdentifier;
class DigestInfo;
class MessageDigest;
class PBMParameter;

class PasswordBasedMac {
 public:
  PasswordBasedMac() = default;
  virtual ~PasswordBasedMac();
  PasswordBasedMac(const PasswordBasedMac&) = delete;
  PasswordBasedMac& operator=(const PasswordBasedMac&) = delete;

  // Base: drops the parameter and the secret.
  virtual void reset();
  virtual void setSecret(const unsigned char* key, unsigned int len);  // null: no secret
  virtual void setPassword(const unsigned char* password, unsigned int len);
  virtual DigestInfo* calculate(const unsigned char* data, unsigned int len);
  virtual void update(const unsigned char* data, unsigned int len);
  virtual DigestInfo* final();

  // The digest engine is used, not owned; it must outlive the MAC.
  void setDigester(MessageDigest* d);
  // Stores a copy of the parameter and returns it (still owned by the MAC).
  PBMParameter* setParameters(MessageDigest* d, const PBMParameter* p);
  // The parameter's MAC algorithm (a copy), null without a parameter.
  AlgorithmIdentifier* getAlgorithm() const;
  unsigned int getPBMLenght() const { return macLen; }
  const unsigned char* _getSecret() const { return secret; }
  unsigned int _getSecretLen() const { return secretLen; }

 protected:
  void dropSecret();

  MessageDigest* digester = nullptr;
  PBMParameter* parameter = nullptr;
  unsigned char* secret = nullptr;
  unsigned int secretLen = 0;
  unsigned int macLen = 0;
};

// HMAC with the block length of its digest: 64 bytes, 128 for SHA-384 and
// SHA-512 (RFC 4231). Older code padded every key to 64 bytes, which gave
// wrong HMAC-SHA-384/512 values.
class HMAC : public PasswordBasedMac {
 public:
  HMAC() = default;
  ~HMAC() override;

  // Clears the pad block and the inner-started flag; key and digest stay.
  void reset() override;
  // RFC 4211 4.4: secret = H^c(password || salt) with the parameter's salt and
  // iteration count; the parameter must have been set with setParameters.
  void setPassword(const unsigned char* password, unsigned int len) override;
  // The MAC as a new DigestInfo; null without a digest engine.
  DigestInfo* calculate(const unsigned char* data, unsigned int len) override;
  void update(const unsigned char* data, unsigned int len) override;
  DigestInfo* final() override;

  unsigned int getBlockSize() const;

 private:
  // A secret longer than the block is replaced by its digest, for good.
  void shortenSecret();
  void makePad(unsigned char fill);
  unsigned char* innerDigest(DigestInfo* inner, unsigned int* n);

  unsigned char pad[128] = {0};
  unsigned char innerStarted = 0;
};
