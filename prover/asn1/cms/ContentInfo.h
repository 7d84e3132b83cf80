// The CMS and PKCS#7 envelope (RFC 5652 ContentInfo) with the abstract base of
// its contents, the content of type data (PlainData), and the CMS inner
// envelope (EncapsulatedContentInfo).
//
// Decoding chooses the content class from the content type and, for signed
// and digested data, from the version inside the content. `_unwrapASN1`
// decodes without copying the content bytes: they stay in the source Buffer,
// which must outlive the decoded object and every clone of it, and must not
// grow or be rewritten meanwhile. A constructed OCTET STRING, which the buffer
// has to join, is the exception: its joined copy is owned.
//
// Decoders give 0 on failure and 1 on success; a signed data that stopped at a
// certificates field it could not read gives 2, passed on unchanged.
#pragma once

#include "CMSCodec.h"

class Buffer;
class OID;

class Content {
 public:
  Content() = default;
  virtual ~Content();
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;
  virtual Content* clone() const;
  virtual unsigned int getWrapLength(Buffer* b) const;
  virtual void wrapASN1(Buffer* b) const;
  virtual unsigned char unwrapASN1(Buffer* b);
  virtual unsigned char _unwrapASN1(Buffer* b);
};

// Content type data (1.2.840.113549.1.7.1): an OCTET STRING.
class PlainData : public Content {
 public:
  PlainData() = default;
  ~PlainData() override = default;
  Content* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned char _unwrapASN1(Buffer* b) override;

  void setData(const unsigned char* d, unsigned int n);  // a copy; null clears
  unsigned char* getData() const;                        // a copy or null
  const unsigned char* _getData() const { return data.data; }
  unsigned int getDataLength() const { return data.length; }
  unsigned char isBorrowed() const { return data.borrowed; }

 private:
  cmscodec::Bytes data;
};

class EncapsulatedContentInfo {
 public:
  EncapsulatedContentInfo() = default;
  explicit EncapsulatedContentInfo(const char* type);
  ~EncapsulatedContentInfo();
  EncapsulatedContentInfo(const EncapsulatedContentInfo&) = delete;
  EncapsulatedContentInfo& operator=(const EncapsulatedContentInfo&) = delete;
  EncapsulatedContentInfo* clone() const;

  void setEContentType(const char* type);  // dotted text; null clears
  char* getEContentType() const;           // new dotted text or null
  const OID* _getEContentTypeOID() const { return eContentType; }
  bool isEqual(const char* type) const;
  // A copy; null makes the content detached.
  void setEContent(const unsigned char* d, unsigned int n);
  unsigned char* getEContent() const;  // a copy or null
  const unsigned char* _getEContent() const { return eContent.data; }
  unsigned int getEContentLength() const { return eContent.length; }
  unsigned char isBorrowed() const { return eContent.borrowed; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned int getIndefiniteWrapLength(Buffer* b) const;
  void wrapIndefiniteASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char _unwrapASN1(Buffer* b);

 private:
  unsigned char decode(Buffer* b, bool zeroCopy);
  unsigned int contentLength(Buffer* b) const;
  OID* eContentType = nullptr;
  cmscodec::Bytes eContent;
};

class ContentInfo {
 public:
  static const char* const DATA;               // 1.2.840.113549.1.7.1
  static const char* const SIGNED_DATA;        // 1.2.840.113549.1.7.2
  static const char* const DIGESTED_DATA;      // 1.2.840.113549.1.7.5
  static const char* const ENCRYPTED_DATA;     // 1.2.840.113549.1.7.6
  static const char* const TIME_STAMPED_DATA;  // 1.2.840.113549.1.9.16.1.31
  static const char* const TST_INFO;           // 1.2.840.113549.1.9.16.1.4

  ContentInfo();
  explicit ContentInfo(const char* type);
  virtual ~ContentInfo();
  ContentInfo(const ContentInfo&) = delete;
  ContentInfo& operator=(const ContentInfo&) = delete;
  virtual ContentInfo* clone() const;
  virtual unsigned int getIndefiniteWrapLength(Buffer* b) const;
  virtual void wrapIndefiniteASN1(Buffer* b) const;
  virtual unsigned int getWrapLength(Buffer* b) const;
  virtual void wrapASN1(Buffer* b) const;
  virtual unsigned char unwrapASN1(Buffer* b);
  virtual unsigned char _unwrapASN1(Buffer* b);

  void setContentType(const char* type);  // dotted text; null clears
  char* getContentType() const;           // new dotted text or null
  const OID* _getContentTypeOID() const { return contentType; }
  bool isEqual(const char* type) const;
  void setContent(const Content* c);  // a clone; null clears
  Content* getContent() const;        // a clone or null
  Content* _getContent() const { return content; }

 private:
  unsigned char decode(Buffer* b, bool zeroCopy);
  OID* contentType;
  Content* content;
};
