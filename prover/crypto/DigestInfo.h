// PKCS#1 DigestInfo (RFC 8017, 9.2): SEQUENCE { digestAlgorithm
// AlgorithmIdentifier, digest OCTET STRING }. The digest and MAC engines hand
// out their results in this form.
#pragma once

class AlgorithmIdentifier;
class Buffer;

class DigestInfo {
 public:
  DigestInfo() = default;
  ~DigestInfo();
  DigestInfo(const DigestInfo&) = delete;
  DigestInfo& operator=(const DigestInfo&) = delete;
  DigestInfo* clone() const;

  AlgorithmIdentifier* getDigestAlgorithm() const;  // copy or null
  char* getDigestAlgName() const;                   // dotted text or null
  unsigned char* getDigest() const;                 // copy or null
  unsigned int getDigestLen() const { return digestLen; }
  const unsigned char* _getDigest() const { return digest; }
  const AlgorithmIdentifier* _getDigestAlgorithm() const { return digestAlgorithm; }

  // Equal lengths and equal bytes; the algorithms are not compared.
  unsigned char isEqual(const DigestInfo* other) const;

  // Write-parameters flag of the algorithm (0xFF: NULL written); need an algorithm.
  void setUseAlgorithmParameters(unsigned char use);
  unsigned char getUseAlgorithmParameters() const;

  // For the digest and MAC engines: takes ownership of a finished result.
  void _adopt(AlgorithmIdentifier* algorithm, unsigned char* bytes, unsigned int len);

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  AlgorithmIdentifier* digestAlgorithm = nullptr;
  unsigned char* digest = nullptr;
  unsigned int digestLen = 0;
};
