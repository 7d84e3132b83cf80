// RFC 3161 time-stamp response: the status (RFC 4210 PKIStatusInfo with its
// free text) and the token, read as a TimeStampToken.
#pragma once

#include "Vector.h"

class Buffer;
class ContentInfo;

// SEQUENCE OF UTF8String.
class PKIFreeText {
 public:
  PKIFreeText() = default;
  explicit PKIFreeText(const char* text);
  ~PKIFreeText();
  PKIFreeText(const PKIFreeText&) = delete;
  PKIFreeText& operator=(const PKIFreeText&) = delete;
  PKIFreeText* clone() const;
  void addUTF8String(const char* text);
  char* getUTF8String(int i) const;  // a copy or null
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  Vector items;
};

class PKIStatusInfo {
 public:
  PKIStatusInfo() = default;
  ~PKIStatusInfo();
  PKIStatusInfo(const PKIStatusInfo&) = delete;
  PKIStatusInfo& operator=(const PKIStatusInfo&) = delete;
  PKIStatusInfo* clone() const;
  // 0 granted, 1 grantedWithMods, 2 rejection, 3 waiting, 4 revocationWarning,
  // 5 revocationNotification.
  void setStatus(int s) { status = s; }
  int getStatus() const { return status; }
  void setStatusString(const PKIFreeText* t);
  PKIFreeText* getStatusString() const;
  // The PKIFailureInfo bit string's content bytes (no unused-bits byte).
  void setFailInfo(const unsigned char* f, unsigned int n);
  unsigned char* getFailInfo() const;
  unsigned int getFailInfoLen() const { return failLen; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // The content length of the SEQUENCE at the read position (not moved);
  // 0 when no SEQUENCE header stands there.
  static unsigned int peekLen(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  int status = 0;
  PKIFreeText* statusString = nullptr;
  unsigned char* failInfo = nullptr;
  unsigned int failLen = 0;
};

class TimeStampResp {
 public:
  TimeStampResp() = default;
  ~TimeStampResp();
  TimeStampResp(const TimeStampResp&) = delete;
  TimeStampResp& operator=(const TimeStampResp&) = delete;
  TimeStampResp* clone() const;
  void setStatus(const PKIStatusInfo* s);
  PKIStatusInfo* getStatus() const;
  const PKIStatusInfo* _getStatus() const { return status; }
  // Copies are made by ContentInfo::clone: plain ContentInfo objects.
  void setTimeStampToken(const ContentInfo* token);
  ContentInfo* getTimeStampToken() const;
  const ContentInfo* _getTimeStampToken() const { return token; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  static unsigned int peekLen(Buffer* b);

 private:
  PKIStatusInfo* status = nullptr;
  ContentInfo* token = nullptr;
};
