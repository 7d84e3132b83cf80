// Password-based key derivation and encryption: PBKDF1 and PBKDF2 of PKCS#5
// (RFC 8018), the PKCS#12 derivation (RFC 7292 B.2), PBES1-style DES encryption
// and the PKCS#12 schemes with triple DES and 40-bit RC2.
#pragma once

class AlgorithmIdentifier;
class AlgorithmParameter;
class Cipher;
class DESKey;
class MD5;
class MessageDigest;
class SHA1;

class PBE {
 public:
  // Pseudo-random function of PBKDF2: (key, key length, data, data length) to a
  // new array of hLen bytes, which PBKDF2 releases.
  typedef unsigned char* (*PRF)(const unsigned char*, unsigned int, const unsigned char*, unsigned int);

  PBE();
  ~PBE();
  PBE(const PBE&) = delete;
  PBE& operator=(const PBE&) = delete;

  // Password (copied) and the salt and count of a PBEParameter.
  void init(const unsigned char* password, int len, const AlgorithmParameter* p);
  // PKCS#12 form: each character as 00 and its byte, then 00 00; null: none.
  void setPassword(const char* text);

  // PKCS#5 PBKDF1; null when n exceeds the digest length.
  unsigned char* PBKDF1(MessageDigest* d, unsigned int n);
  // The derivation behind PBES1 and makeDESKey, kept bit for bit because the
  // software token's files are encrypted with it: each round is the engine's
  // one-shot digest of the first (password + salt) bytes of the previous output,
  // so SHA engines chain from the previous round. n gets the result length.
  unsigned char* _PBKDF1(MessageDigest* d, unsigned int* n = nullptr);
  // PKCS#5 PBKDF2 with the given PRF over the stored password and salt.
  unsigned char* PBKDF2(PRF prf, unsigned int hLen, unsigned int dkLen);
  // PKCS#12 derivation of n bytes for ID 1 (key), 2 (IV) or 3 (MAC key), with
  // the digest's block length as v.
  unsigned char* P12KDF(int n, unsigned char id, MessageDigest* d);
  // The same; null when the password or the salt is empty.
  unsigned char* PBKDF3(MessageDigest* d, unsigned int n, unsigned char id);
  // PKCS#12 MAC key with SHA-1 ("1.3.14.3.2.26"); any other digest gives null.
  unsigned char* generateKeyMAC(int n, const unsigned char* salt, int saltLen, int count, const char* digestOid);

  // HMAC-SHA-1, the PRF the token uses with PBKDF2.
  static unsigned char* SHA1HMAC(const unsigned char* key, unsigned int keyLen, const unsigned char* data,
                                 unsigned int len);

  // DES key and IV from _PBKDF1 (bytes 0-7 and 8-15); null for a weak key.
  DESKey* mkDESKey(MessageDigest* d);
  DESKey* makeDESKey(const unsigned char* password, int len, const AlgorithmParameter* p, MessageDigest* d);

  // PKCS#5 padding (1 to 8 bytes of value p); len grows by p.
  unsigned char* padd(const unsigned char* data, unsigned long* len);
  // Strips the padding: null when the bytes before the last do not all equal
  // it or it exceeds the length; a last byte 0 strips nothing.
  unsigned char* parse(const unsigned char* data, unsigned long* len);
  unsigned long getOutLength(unsigned long len) { return (len & ~7UL) + 8; }

  // PBES1 with the given cipher and mode (DES-CBC is mode 2); null on a weak
  // derived key, and on decoding for bad padding or a length that is not a
  // positive multiple of 8.
  unsigned char* encode(Cipher* c, MessageDigest* d, unsigned char mode, const unsigned char* data,
                        unsigned long* len);
  unsigned char* decode(Cipher* c, MessageDigest* d, unsigned char mode, const unsigned char* data,
                        unsigned long* len);
  // PKCS#12 pbeWithSHAAnd3-KeyTripleDES-CBC (1.2.840.113549.1.12.1.3) and
  // pbeWithSHAAnd40BitRC2-CBC (1.2.840.113549.1.12.1.6); null for other OIDs.
  // The password must be in the PKCS#12 form (setPassword).
  unsigned char* encode(const AlgorithmIdentifier* a, const unsigned char* data, unsigned long* len);
  unsigned char* decode(const AlgorithmIdentifier* a, const unsigned char* data, unsigned long* len);

  int getCount() const { return count; }
  int getSaltLength() const { return saltLen; }

 private:
  void setSalt(const unsigned char* s, int n);
  void dropPassword();
  unsigned char* pkcs12(const AlgorithmIdentifier* a, const unsigned char* data, unsigned long* len, bool enc);

  SHA1* sha1;
  MD5* md5;
  unsigned char* password = nullptr;
  unsigned char* salt = nullptr;
  int passwordLen = 0;
  int saltLen = 0;
  int count = 0;
};
