// RFC 3161 time-stamp request with its message imprint, and the RFC 4211
// AttributeTypeAndValue (an OID and a value of any type) with its list.
#pragma once

#include "BigInteger.h"
#include "Vector.h"

#include <cwchar>

class AlgorithmIdentifier;
class Buffer;
class ExtensionList;
class ISO10646;
class OID;

class MessageImprint {
 public:
  MessageImprint() = default;
  ~MessageImprint();
  MessageImprint(const MessageImprint&) = delete;
  MessageImprint& operator=(const MessageImprint&) = delete;
  MessageImprint* clone() const;
  void setHashAlgorithm(const AlgorithmIdentifier* a);
  void setHashAlgorithm(const char* oid);
  AlgorithmIdentifier* getHashAlgorithm() const;
  const AlgorithmIdentifier* _getHashAlgorithm() const { return hashAlgorithm; }
  void setHashedMessage(const unsigned char* h, unsigned int n);  // null clears
  unsigned char* getHashedMessage() const;
  const unsigned char* _getHashedMessage() const { return hashed; }
  unsigned int getHashedMessageLen() const { return hashedLen; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // Also takes a bare hash OID in place of the AlgorithmIdentifier.
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  AlgorithmIdentifier* hashAlgorithm = nullptr;
  unsigned char* hashed = nullptr;
  unsigned int hashedLen = 0;
};

class TimeStampReq {
 public:
  TimeStampReq();
  ~TimeStampReq();
  TimeStampReq(const TimeStampReq&) = delete;
  TimeStampReq& operator=(const TimeStampReq&) = delete;
  TimeStampReq* clone() const;
  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setMessageImprint(const MessageImprint* m);
  MessageImprint* getMessageImprint() const;
  void setReqPolicy(const char* oid);
  void setReqPolicy(const OID* oid);
  OID* getReqPolicy() const;
  void setNonce(BigInteger n);
  void setNonce(long n);
  BigInteger getNonce() const { return nonce; }
  char* printNonce(int radix) const;
  unsigned char hasNonce() const { return nonceFlag; }
  // Stored as given (0xFF for TRUE); 0 leaves the BOOLEAN out.
  void setCertReq(unsigned char c) { certReq = c; }
  unsigned char getCertReq() const { return certReq; }
  void setExtensions(const ExtensionList* e);
  ExtensionList* getExtensions() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // The content length of the message at the read position (not moved).
  static unsigned int peekLen(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  int version;
  MessageImprint* messageImprint;
  OID* reqPolicy;
  BigInteger nonce;
  unsigned char certReq;
  ExtensionList* extensions;
  unsigned char nonceFlag;
};

class PKIAttributeTypeAndValue {
 public:
  PKIAttributeTypeAndValue() = default;
  ~PKIAttributeTypeAndValue();
  PKIAttributeTypeAndValue(const PKIAttributeTypeAndValue&) = delete;
  PKIAttributeTypeAndValue& operator=(const PKIAttributeTypeAndValue&) = delete;
  PKIAttributeTypeAndValue* clone() const;
  void setType(const char* oid);  // null clears
  char* getType() const;
  bool isType(const char* oid) const;
  void setValue(int v);                                            // INTEGER (2)
  void setValue(const unsigned char* der, int n);                  // raw TLV (48)
  void setValue(const unsigned char* bits, int n, unsigned char unused);  // BIT STRING (3)
  void setValue(const char* text, unsigned char valueType);       // 4, 19, 20, 22, 12, 28, 30
  void setValue(const wchar_t* text, unsigned char valueType);    // 12, 28, 30
  // New copy in the stored form (see the source); null for a text holding 0x00
  // or U+0000, which has no C-string form. getPrintable likewise.
  void* getValue() const;
  unsigned char* getValue(unsigned int* len) const;
  int getIntValue() const { return length; }
  int getBitstringLen() const { return length; }
  unsigned char getValueType() const { return valueType; }
  char* getPrintable() const;
  bool isEqual(const PKIAttributeTypeAndValue* o) const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  void cleanValues();
  unsigned int valueLength(Buffer* b) const;
  OID* type = nullptr;
  unsigned char* bytes = nullptr;  // BIT STRING, raw TLV
  char* text = nullptr;            // 4, 19, 20, 22, kept whole (0x00 bytes included)
  unsigned int textLen = 0;        // bytes of text
  ISO10646* wide = nullptr;        // 12, 28, 30
  int length = 0;
  unsigned char valueType = 0;
  unsigned char unusedBits = 0;
};

class AttributeTypeAndValueList {
 public:
  AttributeTypeAndValueList() = default;
  explicit AttributeTypeAndValueList(const PKIAttributeTypeAndValue* a);
  ~AttributeTypeAndValueList();
  AttributeTypeAndValueList(const AttributeTypeAndValueList&) = delete;
  AttributeTypeAndValueList& operator=(const AttributeTypeAndValueList&) = delete;
  AttributeTypeAndValueList* clone() const;
  void addAttributeTypeAndValue(const PKIAttributeTypeAndValue* a);
  PKIAttributeTypeAndValue* getAttributeTypeAndValue(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  Vector items;
};
