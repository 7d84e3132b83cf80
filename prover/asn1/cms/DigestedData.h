// Digested data (RFC 5652 section 7 and PKCS#7): CMS versions 2 and 4 carry an
// EncapsulatedContentInfo, PKCS#7 version 0 a full ContentInfo.
#pragma once

#include "ContentInfo.h"

class AlgorithmIdentifier;

// Holds the fields that both forms share. The protected constructor means objects are made through
// a subclass, which adds the inner content and calls the head and tail helpers around it.
class DigestedData : public Content {
 public:
  ~DigestedData() override;
  int getVersion() const { return version; }
  void setDigestAlgorithm(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getDigestAlgorithm() const;
  void setDigest(const unsigned char* d, unsigned int n);  // a copy; null clears
  unsigned char* getDigest() const;
  unsigned int getDigestLen() const { return digestLen; }
  // As SignedData::peekVersion.
  static int peekVersion(Buffer* b);

 protected:
  explicit DigestedData(int v) : version(v) {}
  void copyInto(DigestedData* c) const;
  unsigned int contentLength(Buffer* b, unsigned int inner) const;
  void writeHead(Buffer* b, unsigned int inner) const;
  // Fills x with the extent of the SEQUENCE, which the caller must keep for readTail.
  unsigned char readHead(Buffer* b, cmscodec::Extent* x);
  unsigned char readTail(Buffer* b, const cmscodec::Extent& x);
  int version;
  AlgorithmIdentifier* digestAlgorithm = nullptr;
  // Owned; digestLen has to change with it, since copying and encoding rely on the pair.
  unsigned char* digest = nullptr;
  unsigned int digestLen = 0;
};

class CMSDigestedData : public DigestedData {
 public:
  CMSDigestedData() : DigestedData(4) {}
  // Takes the version found in the input, 2 or 4 when contentFor makes the object.
  explicit CMSDigestedData(int v) : DigestedData(v) {}
  ~CMSDigestedData() override;
  Content* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned char _unwrapASN1(Buffer* b) override;
  void setEncapContentInfo(const EncapsulatedContentInfo* e);
  EncapsulatedContentInfo* getEncapContentInfo() const;
  // Still owned by this object: setEncapContentInfo, another decode or destruction makes the
  // pointer stale.
  EncapsulatedContentInfo* _getEncapContentInfo() const { return encap; }

 private:
  unsigned char decode(Buffer* b, bool zeroCopy);
  // Null until set or decoded; encoding then leaves the field out.
  EncapsulatedContentInfo* encap = nullptr;
};

class PKCS7DigestedData : public DigestedData {
 public:
  PKCS7DigestedData() : DigestedData(0) {}
  ~PKCS7DigestedData() override;
  Content* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned char _unwrapASN1(Buffer* b) override;
  void setContentInfo(const ContentInfo* c);
  ContentInfo* getContentInfo() const;
  ContentInfo* _getContentInfo() const { return contentInfo; }

 private:
  unsigned char decode(Buffer* b, bool zeroCopy);
  // Decoding replaces this object before reading into it, so after a failure it may be only partly
  // filled.
  ContentInfo* contentInfo = nullptr;
};
