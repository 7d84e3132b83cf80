// Encrypted data (RFC 5652 section 8) with its EncryptedContentInfo. The
// content-encryption algorithm is decoded with its parameter object, so a
// cipher outside the algorithm-parameter table is refused.
#pragma once

#include "ContentInfo.h"

class AlgorithmIdentifier;

class EncryptedContentInfo {
 public:
  EncryptedContentInfo() = default;
  ~EncryptedContentInfo();
  // Both pointer members are freed by this object, so a member-wise copy would leave two owners of
  // one contentType and one algorithm; clone() is the way to duplicate it.
  EncryptedContentInfo(const EncryptedContentInfo&) = delete;
  EncryptedContentInfo& operator=(const EncryptedContentInfo&) = delete;
  EncryptedContentInfo* clone() const;
  void setContentType(const char* type);  // null clears
  char* getContentType() const;
  void setEncryptionAlgorithm(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getEncryptionAlgorithm() const;
  // Lends the member itself: it is null until an algorithm is set or decoded, and the caller must
  // not delete it or keep it beyond this object.
  const AlgorithmIdentifier* _getEncryptionAlgorithm() const { return algorithm; }
  void setEncryptedContent(const unsigned char* d, unsigned int n);  // owned copy; null clears
  unsigned char* getEncryptedContent() const;
  // Raw bytes that may contain zeros, so the pointer is only usable together with
  // getEncryptedContentLen().
  const unsigned char* _getEncryptedContent() const { return content.data; }
  unsigned int getEncryptedContentLen() const { return content.length; }
  unsigned char isBorrowed() const { return content.borrowed; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char _unwrapASN1(Buffer* b);

 private:
  unsigned char decode(Buffer* b, bool zeroCopy);
  unsigned int contentLength(Buffer* b) const;
  OID* contentType = nullptr;
  AlgorithmIdentifier* algorithm = nullptr;
  cmscodec::Bytes content;
};

class EncryptedData : public Content {
 public:
  EncryptedData() = default;
  ~EncryptedData() override;
  Content* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned char _unwrapASN1(Buffer* b) override;
  // Stores any value as given; nothing here ties the version to the rest of the structure.
  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setEncryptedContentInfo(const EncryptedContentInfo* e);
  EncryptedContentInfo* getEncryptedContentInfo() const;
  // Lends the owned object through a non-const pointer even from a const EncryptedData, so changes
  // made through it alter this object.
  EncryptedContentInfo* _getEncryptedContentInfo() const { return info; }

 private:
  unsigned char decode(Buffer* b, bool zeroCopy);
  int version = 0;
  EncryptedContentInfo* info = nullptr;
};
