// RFC 5280 GeneralName (CHOICE of nine forms), GeneralNames, AnotherName and
// EDIPartyName. The CHOICE is held as the tag byte of the chosen alternative.
#pragma once

#include "Vector.h"

class Buffer;
class Name;
class OID;
class UTF8;

// AnotherName: SEQUENCE { type-id OBJECT IDENTIFIER, value [0] EXPLICIT ANY }.
// The value is kept for the user principal name (a UTF8String) and the object
// GUID (an OCTET STRING kept whole, with a terminator after its bytes); for
// other types the value's bytes are kept raw so that they are written back
// unchanged.
class OtherName {
 public:
  static const char* const UPN;   // 1.3.6.1.4.1.311.20.2.3
  static const char* const GUID;  // 1.3.6.1.4.1.311.25.1

  OtherName();
  ~OtherName();
  OtherName(const OtherName&) = delete;
  OtherName& operator=(const OtherName&) = delete;
  OtherName* clone() const;

  void setTypeID(const char* oid);  // null clears (and drops the value)
  char* getTypeID() const;
  // A zero-terminated text read by the type id, which is set first.
  void setValue(const void* value);
  // UPN: a new UTF8; GUID: a new text, null when its bytes hold 0x00 (they
  // have no C-string form); otherwise null.
  void* getValue() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  int kind() const;  // 1 UPN, 2 GUID, 0 other
  void clearValue();
  unsigned int valueLength(Buffer* b) const;
  unsigned int contentLength(Buffer* b) const;
  OID* typeId;
  UTF8* upn;
  char* guid;
  unsigned int guidLen;  // bytes of guid, 0x00 bytes included
  unsigned char* raw;  // the [0] content of another type, as read
  unsigned int rawLen;
};

// EDIPartyName: SEQUENCE { nameAssigner [0] OPTIONAL, partyName [1] }, each
// carried as primitive implicit text. The texts are held as C strings: one
// holding a 0x00 byte fails the decoding.
class EDIPartyName {
 public:
  EDIPartyName();
  ~EDIPartyName();
  EDIPartyName(const EDIPartyName&) = delete;
  EDIPartyName& operator=(const EDIPartyName&) = delete;
  EDIPartyName* clone() const;
  void setNameAssigner(const char* text);
  char* getNameAssigner() const;
  void setPartyName(const char* text);
  char* getPartyName() const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  char* nameAssigner;
  char* partyName;
};

class GeneralName {
 public:
  GeneralName();
  ~GeneralName();
  GeneralName(const GeneralName&) = delete;
  GeneralName& operator=(const GeneralName&) = delete;
  GeneralName* clone() const;

  // 0xA0 otherName, 0x81 rfc822Name, 0x82 dNSName, 0xA3 x400Address,
  // 0xA4 directoryName, 0xA5 ediPartyName, 0x86 URI, 0x87 iPAddress,
  // 0x88 registeredID; 0 for a new name.
  unsigned char getChoice() const { return choice; }

  void setOtherName(const OtherName* o);
  OtherName* getOtherName() const;
  void setRegisteredID(const char* oid);
  char* getRegisteredID() const;
  // The four text forms share one text; the getters do not look at the choice.
  // A decoded text is kept whole: one holding a 0x00 byte is encoded with all
  // its bytes, but the getters (and _getText) give null for it, since the
  // C string would end there and name another host or mailbox.
  void setRfc822Name(const char* text);
  void setDNSName(const char* text);
  void setX400Address(const char* text);
  // Percent-encodes every byte outside letters, digits and $-_.+!*'(),;/?:@&
  void setUniformResourceIdentifier(const char* text);
  char* getRfc822Name() const;
  char* getDNSName() const;
  char* getX400Address() const;
  char* getUniformResourceIdentifier() const;
  const char* _getText() const;
  unsigned int getTextLen() const { return textLen; }  // bytes of the text, 0x00 included
  void setDirectoryName(const Name* n);
  Name* getDirectoryName() const;
  const Name* _getDirectoryName() const { return directoryName; }
  void setEDIPartyName(const EDIPartyName* e);
  EDIPartyName* getEDIPartyName() const;
  void setIPAddress(const unsigned char* address, unsigned int len);
  unsigned char* getIPAddress() const;
  int getIPAddressLen() const { return ipLen; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  void setText(unsigned char tag, const char* t);
  unsigned char choice;
  OtherName* otherName;
  char* text;
  unsigned int textLen;
  Name* directoryName;
  EDIPartyName* ediPartyName;
  unsigned char* ipAddress;
  int ipLen;
  OID* registeredID;
};

class GeneralNameList {
 public:
  GeneralNameList();
  explicit GeneralNameList(const GeneralName* g);
  ~GeneralNameList();
  GeneralNameList(const GeneralNameList&) = delete;
  GeneralNameList& operator=(const GeneralNameList&) = delete;
  GeneralNameList* clone() const;
  void addGeneralName(const GeneralName* g);
  GeneralName* getGeneralName(int i) const;
  GeneralName* _getGeneralName(int i) const;
  unsigned char delGeneralName(int i);
  unsigned char substituteGeneralName(int i, const GeneralName* g);
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};
