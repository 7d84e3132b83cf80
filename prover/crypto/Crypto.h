// Abstract public-key engine and qxRSA, the library's RSA with PKCS#1 v1.5
// block formatting (type 1 for signatures, type 2 for encryption), raw RSA and
// the ISO 9796 entry points. Arithmetic is BigInteger; private-key operations
// use the CRT of RSAPrivateKey::pow_mod.
//
// Inputs are a byte array, an in/out length and a key (keyType 1 is a private
// key, anything else is used as a public key); outputs are new arrays
// (delete[]) with their length written back, or null on failure. Every input
// read as a number must be below the modulus.
#pragma once

class DES3Key;
class Key;
class RandomGenerator;

class Crypto {
 public:
  Crypto() = default;
  // Borrows the generator.
  explicit Crypto(RandomGenerator* g) : generator(g), borrowed(0xFF) {}
  virtual ~Crypto();
  Crypto(const Crypto&) = delete;
  Crypto& operator=(const Crypto&) = delete;

  virtual unsigned char* encode(const unsigned char* data, unsigned long* len, Key* key);
  virtual unsigned char* decode(const unsigned char* data, unsigned long* len, Key* key);
  virtual unsigned long getOutLength(Key* key);

  unsigned char getMode() const { return mode; }

 protected:
  unsigned char mode = 0;
  RandomGenerator* generator = nullptr;
  unsigned char borrowed = 0;  // 0: the engine owns the generator
};

class qxRSA : public Crypto {
 public:
  // With its own generator of the base class, which gives no bytes: block
  // type 2 then fails.
  qxRSA();
  explicit qxRSA(RandomGenerator* g);

  // PKCS#1 v1.5: private key signs (type 1), public key encrypts (type 2);
  // null when k < 12 or the data exceed k - 11 bytes.
  unsigned char* encode(const unsigned char* data, unsigned long* len, Key* key) override;
  // The inverse: private key decrypts type 2, public key recovers type 1.
  unsigned char* decode(const unsigned char* data, unsigned long* len, Key* key) override;
  unsigned long getOutLength(Key* key) override;

  // Raw RSA, no formatting.
  unsigned char* encodeX509(const unsigned char* data, unsigned long* len, Key* key);
  unsigned char* decodeX509(const unsigned char* data, unsigned long* len, Key* key);
  // Private-key operation on a k-byte block that starts with the data.
  unsigned char* signISO9796(const unsigned char* data, unsigned long* len, Key* key);
  // Public-key operation; the caller checks the block's format.
  unsigned char* verifyISO9796(const unsigned char* data, unsigned long* len, Key* key);

  // A new empty DES3Key (nothing of the RSA key goes into it).
  DES3Key* extractDES3Key(Key* key);
  DES3Key* extractDES3KeyFromPrivate(Key* key);
};
