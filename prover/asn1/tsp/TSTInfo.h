// The signed part of an RFC 3161 time stamp: TimeStampToken (the ContentInfo
// that carries the signed data), TSTInfo with Accuracy, and the older layout
// of draft 09 of the time-stamp protocol, TSTInfoDraft09 with AccuracyDraft09
// (policy as a PolicyInformation SEQUENCE, accuracy fractions under [0] and
// [1], no nonce flag). The two readers never accept the same encoding: the RFC
// policy is a bare OID, the draft one a SEQUENCE.
#pragma once

#include "BigInteger.h"
#include "ContentInfo.h"

class Buffer;
class ExtensionList;
class GeneralName;
class MessageImprint;
class OID;
class PolicyInformation;
class SignedData;
class X500Time;

class TimeStampToken : public ContentInfo {
 public:
  TimeStampToken() : ContentInfo(ContentInfo::SIGNED_DATA) {}
  ~TimeStampToken() override = default;
  // The signed data of the token, or null.
  SignedData* _getSignedData() const;
  // The TSTInfo bytes (eContent) of the token's signed data, or null.
  const unsigned char* _getTSTInfoBytes(unsigned int* len) const;
};

// seconds -1, millis 0 and micros 0 are absent.
class Accuracy {
 public:
  Accuracy() = default;
  Accuracy* clone() const;
  void setSeconds(int s) { seconds = s; }
  int getSeconds() const { return seconds; }
  void setMillis(int m) { millis = m; }
  int getMillis() const { return millis; }
  void setMicros(int m) { micros = m; }
  int getMicros() const { return micros; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  int seconds = -1;
  int millis = 0;
  int micros = 0;
};

// seconds always present; millis -1 and micros -1 are absent.
class AccuracyDraft09 {
 public:
  AccuracyDraft09() = default;
  AccuracyDraft09* clone() const;
  void setSeconds(int s) { seconds = s; }
  int getSeconds() const { return seconds; }
  void setMillis(int m) { millis = m; }
  int getMillis() const { return millis; }
  void setMicros(int m) { micros = m; }
  int getMicros() const { return micros; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  int seconds = 0;
  int millis = -1;
  int micros = -1;
};

// Members and codec shared by both layouts.
template <class Policy, class Acc>
class TSTInfoFields {
 public:
  TSTInfoFields(const TSTInfoFields&) = delete;
  TSTInfoFields& operator=(const TSTInfoFields&) = delete;
  void setVersion(int v) { version = v; }
  int getVersion() const { return version; }
  void setMessageImprint(const MessageImprint* m);
  MessageImprint* getMessageImprint() const;
  const MessageImprint* _getMessageImprint() const { return messageImprint; }
  void setSerialNumber(BigInteger s) { serial = s; }
  BigInteger getSerialNumber() const { return serial; }
  char* printSerial(int radix) const;
  void setGenTime(const X500Time* t);
  X500Time* getGenTime() const;
  const X500Time* _getGenTime() const { return genTime; }
  void setAccuracy(const Acc* a);
  Acc* getAccuracy() const;
  void setOrdering(unsigned char o) { ordering = o; }
  unsigned char getOrdering() const { return ordering; }
  BigInteger getNonce() const { return nonce; }
  char* printNonce(int radix) const;
  void setTSA(const GeneralName* g);
  GeneralName* getTSA() const;
  void setExtensions(const ExtensionList* e);
  ExtensionList* getExtensions() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 protected:
  TSTInfoFields(int v);
  ~TSTInfoFields();
  void copyInto(TSTInfoFields* c) const;
  bool nonceWritten() const;
  unsigned int contentLength(Buffer* b) const;
  int version;
  Policy* policy;
  MessageImprint* messageImprint;
  BigInteger serial;
  X500Time* genTime;
  Acc* accuracy;
  unsigned char ordering;
  BigInteger nonce;
  GeneralName* tsa;
  ExtensionList* extensions;
  // The RFC layout writes the nonce when this flag is set, the draft layout
  // when the nonce is not zero.
  unsigned char nonceFlag;
};

class TSTInfo : public TSTInfoFields<OID, Accuracy> {
 public:
  TSTInfo() : TSTInfoFields(1) {}
  explicit TSTInfo(int v) : TSTInfoFields(v) {}
  ~TSTInfo() = default;
  TSTInfo* clone() const;
  void setPolicy(const char* oid);  // null clears
  void setPolicy(const OID* oid);
  char* getPolicy() const;
  using TSTInfoFields::setSerialNumber;
  void setSerialNumber(int s) { serial = BigInteger(static_cast<unsigned long>(s)); }
  void setNonce(BigInteger n) {
    nonce = n;
    nonceFlag = 0xFF;
  }
  void setNonce(long n) { setNonce(BigInteger(static_cast<unsigned long>(n))); }
  unsigned char hasNonce() const { return nonceFlag; }
};

class TSTInfoDraft09 : public TSTInfoFields<PolicyInformation, AccuracyDraft09> {
 public:
  TSTInfoDraft09() : TSTInfoFields(1) {}
  ~TSTInfoDraft09() = default;
  TSTInfoDraft09* clone() const;
  void setPolicy(const PolicyInformation* p);
  PolicyInformation* getPolicy() const;
  using TSTInfoFields::setSerialNumber;
  void setSerialNumber(long s) { serial = BigInteger(static_cast<unsigned long>(s)); }
  void setNonce(BigInteger n) { nonce = n; }
  void setNonce(long n) { nonce = BigInteger(static_cast<unsigned long>(n)); }
};
