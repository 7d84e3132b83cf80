// LDAP v3 message envelope (RFC 4511 section 4.1): LDAPMessage with its
// message ID, one protocol operation and optional controls; the polymorphic
// operation base, the result shared by every response, and the small envelope
// types Control, Controls and Referral.
//
// Texts (LDAPDN, LDAPString, LDAPOID, URI) are owned zero-terminated arrays,
// written as OCTET STRINGs without the terminator; byte values are owned arrays
// with a length. Getters return copies (delete[] / delete), setters store
// copies, lists own their elements.
#pragma once

#include "Vector.h"

class Buffer;

// Base of every protocol operation; the member is the operation's APPLICATION
// tag byte (0xFF when none).
class LDAPOperation {
 public:
  LDAPOperation();
  virtual ~LDAPOperation();
  // The base has no encoding of its own: clone gives null, length 0, nothing
  // written, decoding succeeds without reading.
  virtual LDAPOperation* clone() const;
  virtual unsigned int getWrapLength(Buffer* b) const;
  virtual void wrapASN1(Buffer* b) const;
  virtual unsigned char unwrapASN1(Buffer* b);

  unsigned char getType() const { return type; }
  void setType(unsigned char t) { type = t; }
  // Tag byte of the next header (0x00 bytes before it skipped); the read
  // position does not move.
  static unsigned char peekType(Buffer* b);

 protected:
  explicit LDAPOperation(unsigned char tag) : type(tag) {}
  LDAPOperation(const LDAPOperation&) = default;
  LDAPOperation& operator=(const LDAPOperation&) = delete;

  unsigned char type;
};

// Control ::= SEQUENCE { controlType LDAPOID, criticality BOOLEAN DEFAULT FALSE,
//                        controlValue OCTET STRING OPTIONAL }
class Control {
 public:
  Control();
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  Control* clone() const;

  char* getControlType() const;
  void setControlType(const char* oid);
  unsigned char getCriticality() const { return criticality; }
  void setCriticality(unsigned char c) { criticality = c; }
  unsigned char* getControlValue() const;
  void setControlValue(const char* text);
  void setControlValue(const unsigned char* value, unsigned int len);
  unsigned int getControlValueLen() const { return valueLen; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  char* controlType;
  unsigned char criticality;
  unsigned char* value;
  unsigned int valueLen;
};

// Controls ::= SEQUENCE OF Control (written under [0] inside a message).
class Controls {
 public:
  Controls();
  explicit Controls(const Control* c);
  ~Controls();
  Controls(const Controls&) = delete;
  Controls& operator=(const Controls&) = delete;
  Controls* clone() const;

  void addControl(const Control* c);
  Control* getControl(int i) const;
  int getCount() const { return items.getCount(); }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Reads a header of any tag (the argument is not compared).
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned char readElements(Buffer* b, unsigned int end);
  Vector items;
};

// Referral ::= SEQUENCE OF URI (written under [3] inside a result).
class Referral {
 public:
  Referral();
  explicit Referral(const char* url);
  ~Referral();
  Referral(const Referral&) = delete;
  Referral& operator=(const Referral&) = delete;
  Referral* clone() const;

  void addLDAPUrl(const char* url);
  char* getLDAPUrl(int i) const;
  int getCount() const { return items.getCount(); }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // Reads a header of any tag (the argument is not compared).
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned char readElements(Buffer* b, unsigned int end);
  Vector items;
};

// LDAPResult ::= SEQUENCE { resultCode ENUMERATED, matchedDN LDAPDN,
//   diagnosticMessage LDAPString, referral [3] Referral OPTIONAL }
// The base of every response; the responses write it under their own tag.
class LDAPResult : public LDAPOperation {
 public:
  LDAPResult();
  ~LDAPResult() override;
  LDAPOperation* clone() const override;  // null: only the concrete responses copy
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
  // The same content under the given tag.
  virtual void wrapASN1(unsigned char tag, Buffer* b) const;
  // Header with the given tag and a length of the result's content plus
  // extraLength; the caller appends exactly extraLength bytes right after.
  virtual void wrapASN1(unsigned char tag, int extraLength, Buffer* b) const;
  // False unless the header's tag equals the argument.
  virtual unsigned char unwrapASN1(unsigned char tag, Buffer* b);

  unsigned char getResultCode() const { return resultCode; }
  void setResultCode(unsigned char c) { resultCode = c; }
  char* getMatchedDN() const;
  void setMatchedDN(const char* dn);  // null stores the empty text
  char* getErrorMessage() const;
  void setErrorMessage(const char* msg);  // null stores the empty text
  Referral* getReferral() const;
  void setReferral(const Referral* r);

 protected:
  explicit LDAPResult(unsigned char tag);
  LDAPResult(const LDAPResult& other);
  // Content length of the result's own fields.
  unsigned int contentLength(Buffer* b) const;
  void writeContent(Buffer* b) const;
  // Reads the fields from the read position up to end; the bytes after them
  // (a response's own fields) are left unread.
  unsigned char readContent(Buffer* b, unsigned int end);
  // Reads the header (tag compared) and the fields; *end is the element's end.
  unsigned char readResult(unsigned char tag, Buffer* b, unsigned int* end);

  unsigned char resultCode;
  char* matchedDN;
  char* errorMessage;
  Referral* referral;
};

// LDAPMessage ::= SEQUENCE { messageID MessageID, protocolOp CHOICE {...},
//                            controls [0] Controls OPTIONAL }
class LDAPMessage {
 public:
  LDAPMessage();
  ~LDAPMessage();
  LDAPMessage(const LDAPMessage&) = delete;
  LDAPMessage& operator=(const LDAPMessage&) = delete;
  LDAPMessage* clone() const;

  int getMessageId() const { return messageId; }
  void setMessageId(unsigned int id) { messageId = static_cast<int>(id); }
  // A copy made by the operation's clone (null when none).
  LDAPOperation* getProtocolOp() const;
  // Stores the argument's clone; the caller keeps its own object.
  void setProtocolOp(const LDAPOperation* op);
  const LDAPOperation* _getProtocolOp() const { return protocolOp; }
  Controls* getControls() const;
  void setControls(const Controls* c);
  // True when controls are present.
  bool isVersion3() const { return controls != nullptr; }

  // The operation must be set before these two are called.
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // Decodes one message at the read position; afterwards the read position is
  // after the message, so several messages can be read from one buffer.
  unsigned char unwrapASN1(Buffer* b);

  // Content length from the SEQUENCE header at the read position (the tag is not
  // checked); the read position is restored. 0 when the header cannot be read.
  static unsigned int peekLen(Buffer* b);
  // Header length + content length - 10: how many bytes of the message follow
  // its first 10 bytes. The read position is restored. The second argument is
  // not consulted. A header that cannot be read gives INT_MIN; a total above
  // INT_MAX is clamped to INT_MAX.
  static int remainingBytes(Buffer* b, unsigned int received);

  // A new operation object for a protocolOp tag, or null for a tag that has no
  // class (IntermediateResponse, LDAPv2-only operations, anything else).
  static LDAPOperation* createOperation(unsigned char tag);

 private:
  int messageId;
  LDAPOperation* protocolOp;
  Controls* controls;
};
