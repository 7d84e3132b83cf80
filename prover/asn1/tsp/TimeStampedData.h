// RFC 5544 time-stamped data (content type 1.2.840.113549.1.9.16.1.31): a
// document or a reference to it, with metadata, bound to time-stamp tokens.
// `_unwrapASN1` leaves the embedded content in the source Buffer (see
// ContentInfo.h).
#pragma once

#include "ContentInfo.h"

// Incomplete types are enough where the classes below only hold or pass pointers; code that calls
// into these objects must include their own headers.
class AlgorithmIdentifierList;
class AttributeSet;
class CertificateList;
class TimeStampToken;

// Descriptive fields that travel with the document. The three pointer members start as null, which
// stands for a field that is not there, while hashProtected has a value from the start.
class MetaData {
 public:
  MetaData() = default;
  ~MetaData();
  // The object holds raw pointers that its destructor has to release, so a memberwise copy would
  // leave two owners of the same memory. Use clone() for a second object.
  MetaData(const MetaData&) = delete;
  MetaData& operator=(const MetaData&) = delete;
  MetaData* clone() const;
  // Stored exactly as given, without being reduced to 0 or 1, so test the getter's result for zero
  // or nonzero.
  void setHashProtected(unsigned char h) { hashProtected = h; }
  unsigned char getHashProtected() const { return hashProtected; }
  void setFileName(const char* n);  // null clears
  char* getFileName() const;
  void setMediaType(const char* t);
  char* getMediaType() const;
  void setOtherMetaData(const AttributeSet* a);
  AttributeSet* getOtherMetaData() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  unsigned char hashProtected = 0;
  char* fileName = nullptr;
  char* mediaType = nullptr;
  AttributeSet* otherMetaData = nullptr;
};

// SEQUENCE { timeStamp ContentInfo, crl CertificateList OPTIONAL }.
class TimeStampAndCRL {
 public:
  TimeStampAndCRL() = default;
  ~TimeStampAndCRL();
  TimeStampAndCRL(const TimeStampAndCRL&) = delete;
  TimeStampAndCRL& operator=(const TimeStampAndCRL&) = delete;
  TimeStampAndCRL* clone() const;
  void setTimeStamp(const ContentInfo* token);  // its clone (a plain ContentInfo)
  ContentInfo* getTimeStamp() const;
  // Hands out the member itself, not a copy: do not delete it, and do not use it after this object
  // is changed or destroyed. Null until a token has been set or read.
  const ContentInfo* _getTimeStamp() const { return timeStamp; }
  void setCrl(const CertificateList* c);
  CertificateList* getCrl() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  // The two pointers differ in meaning when null: the sequence requires a timeStamp, so null means
  // an unfinished object, while a null crl is simply the optional field left out.
  ContentInfo* timeStamp = nullptr;
  CertificateList* crl = nullptr;
};

// SEQUENCE OF TimeStampAndCRL: both length forms.
class TimeStampAndCRLList {
 public:
  TimeStampAndCRLList() = default;
  explicit TimeStampAndCRLList(const TimeStampAndCRL* t);
  ~TimeStampAndCRLList();
  TimeStampAndCRLList(const TimeStampAndCRLList&) = delete;
  TimeStampAndCRLList& operator=(const TimeStampAndCRLList&) = delete;
  TimeStampAndCRLList* clone() const;
  void addTimeStampAndCRL(const TimeStampAndCRL* t);
  TimeStampAndCRL* getTimeStampAndCRL(int i) const;
  TimeStampAndCRL* _getTimeStampAndCRL(int i) const;
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // For use under an implicit tag: the given byte takes the place of the sequence's own 0x30. As
  // alternative [0] of Evidence the list would start with 0xA0, the constructed context tag 0.
  void wrapASN1(Buffer* b, unsigned char tag) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(Buffer* b, unsigned char tag);

 private:
  Vector items;
};

// SEQUENCE { oeType OBJECT IDENTIFIER, oeValue ANY }, the value kept raw.
class OtherEvidence {
 public:
  OtherEvidence() = default;
  ~OtherEvidence();
  OtherEvidence(const OtherEvidence&) = delete;
  OtherEvidence& operator=(const OtherEvidence&) = delete;
  OtherEvidence* clone() const;
  void setOeType(const char* oid);  // null clears
  char* getOeType() const;
  bool isEqual(const char* oid) const;
  bool isEqual(const OID* oid) const;
  bool isEqual(const OtherEvidence* o) const;
  unsigned char* getOeValue() const;
  // Counts the bytes of the whole raw element, so its own tag and length octets are included, not
  // just the payload.
  unsigned int getOeValueLen() const { return valueLen; }
  // Copies as many bytes as the current value length; null drops the value.
  void setOeValue(const void* v);
  // Copies n bytes of raw DER (null drops the value).
  void setOeValue(const unsigned char* der, unsigned int n);
  unsigned int getWrapLength(Buffer* b) const;
  // 0x30 is the plain SEQUENCE tag for an element that stands alone; inside Evidence the implicit
  // alternative [2] needs the overload with a tag, as 0xA2.
  void wrapASN1(Buffer* b) const { wrapASN1(b, 0x30); }
  void wrapASN1(Buffer* b, unsigned char tag) const;
  unsigned char unwrapASN1(Buffer* b) { return unwrapASN1(b, 0x30); }
  unsigned char unwrapASN1(Buffer* b, unsigned char tag);

 private:
  unsigned int contentLength(Buffer* b) const;
  OID* type = nullptr;
  unsigned char* value = nullptr;
  // Starts at 0, so on a new object the one-argument setOeValue has no bytes to copy; the length
  // must first come from the two-argument form or from a read. The pointer given to the
  // one-argument form must then offer at least this many bytes.
  unsigned int valueLen = 0;
};

// RFC 4998 evidence record: a placeholder without an encoding (its length is
// 0, it writes nothing and cannot be read).
class EvidenceRecord {
 public:
  EvidenceRecord() = default;
  ~EvidenceRecord();
  EvidenceRecord(const EvidenceRecord&) = delete;
  EvidenceRecord& operator=(const EvidenceRecord&) = delete;
  EvidenceRecord* clone() const;
  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setDigestAlgorithms(const AlgorithmIdentifierList* l);
  AlgorithmIdentifierList* getDigestAlgorithms() const;
  // Must agree with the empty wrapASN1 below, because an enclosing structure puts its content
  // length in its header before the content is written.
  unsigned int getWrapLength(Buffer*) const { return 0; }
  void wrapASN1(Buffer*) const {}
  void wrapASN1(Buffer*, unsigned char) const {}
  // 0 is the failure result of the unwrap methods, so a caller that checks it refuses the record
  // instead of going on with one that was not read.
  unsigned char unwrapASN1(Buffer*) { return 0; }
  unsigned char unwrapASN1(Buffer*, unsigned char) { return 0; }

 private:
  // Version and algorithms exist in memory only: they can be set, fetched and cloned but do not
  // survive a trip through the encoding.
  int version = 1;
  AlgorithmIdentifierList* digestAlgorithms = nullptr;
};

// CHOICE { tstEvidence [0], ersEvidence [1], otherEvidence [2] } (IMPLICIT).
class Evidence {
 public:
  Evidence() = default;
  ~Evidence();
  Evidence(const Evidence&) = delete;
  Evidence& operator=(const Evidence&) = delete;
  Evidence* clone() const;
  void setTSTEvidence(const TimeStampAndCRLList* l);
  TimeStampAndCRLList* getTSTEvidence() const;
  const TimeStampAndCRLList* _getTSTEvidence() const { return tst; }
  void setERSEvidence(const EvidenceRecord* e);
  EvidenceRecord* getERSEvidence() const;
  void setOtherEvidence(const OtherEvidence* o);
  OtherEvidence* getOtherEvidence() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  // One pointer for each alternative of the CHOICE; the one that is not null shows which kind of
  // evidence is held. An encoded CHOICE has room for a single alternative.
  TimeStampAndCRLList* tst = nullptr;
  EvidenceRecord* ers = nullptr;
  OtherEvidence* other = nullptr;
};

// Ties the document, or the URI that points to it, to its metadata and evidence, and plugs into
// ContentInfo as a Content. The two unwrap methods differ in who owns the document bytes
// afterwards, which isBorrowed reports.
class TimeStampedData : public Content {
 public:
  TimeStampedData() = default;
  ~TimeStampedData() override;
  Content* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  unsigned char _unwrapASN1(Buffer* b) override;

  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setDataUri(const char* uri);  // null clears
  char* getDataUri() const;
  void setMetaData(const MetaData* m);
  MetaData* getMetaData() const;
  const MetaData* _getMetaData() const { return metaData; }
  void setContent(const unsigned char* d, unsigned int n);  // owned copy; null clears
  unsigned char* getContent() const;
  // Points into this object or, when isBorrowed is nonzero, into the Buffer that was read. In the
  // second case that Buffer must outlive each use of the pointer; getContentLen gives the size, as
  // the bytes have no terminator.
  const unsigned char* _getContent() const { return content.data; }
  unsigned int getContentLen() const { return content.length; }
  unsigned char isBorrowed() const { return content.borrowed; }
  void setTemporalEvidence(const Evidence* e);
  Evidence* getTemporalEvidence() const;
  const Evidence* _getTemporalEvidence() const { return evidence; }

 private:
  // Common reader behind both unwrap methods; zeroCopy selects whether content refers to the
  // Buffer's memory or gets its own copy.
  unsigned char decode(Buffer* b, bool zeroCopy);
  unsigned int contentLength(Buffer* b) const;
  int version = 1;
  char* dataUri = nullptr;
  MetaData* metaData = nullptr;
  // Keeps pointer, length and the borrowed flag together, since the flag decides whether the bytes
  // are this object's to free.
  cmscodec::Bytes content;
  Evidence* evidence = nullptr;
};
