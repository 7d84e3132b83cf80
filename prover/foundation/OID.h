// Object identifiers: at most 64 arcs of 32 bits, set from and given out as
// dotted decimal text. The OBJECT IDENTIFIER codec is on Buffer.
//
// An identifier read from an encoding that does not fit (an arc wider than 32
// bits, such as the UUID arcs under 2.25, or more than 64 arcs) keeps the
// content bytes as read beside the error flag: it is written back with them,
// given out as its full dotted text, and equals only an identifier read from
// the same bytes.
#pragma once

#include <vector>

#include "Vector.h"

class Buffer;

class OID {
 public:
  static const int MAX_ARCS = 64;

  OID();
  // Parses dotted decimal (see setValue).
  explicit OID(const char* text);
  ~OID();

  // Splits at '.', skipping empty pieces; each piece is converted as strtol does
  // (a piece without digits gives 0). A piece outside 0..4294967295 ends the
  // parse: the arcs before it stay and the error flag is set. More than 64
  // pieces keep the first 64 and set the error flag. True when the flag is clear.
  unsigned char setValue(const char* text);
  // No arcs, error flag clear.
  void clear();
  // New dotted text (delete[]); an OID without arcs gives "0.0.0.0.0.0.0.".
  char* getValue() const;
  // Arc i; 0 when i is outside 0..63.
  unsigned int getPos(int i) const;
  // Stores arc i (length unchanged); i above 63 sets the error flag, false.
  unsigned char setPos(int i, unsigned int value);
  int getLength() const { return length; }
  // n above 64 gives 64, sets the error flag and false.
  unsigned char setLength(int n);
  // 0, or 0xFF once the value overflowed.
  unsigned char getError() const { return error; }
  void printValue() const;
  OID* clone() const;

  // False when either side's error flag is set (the text's once parsed): an
  // identifier that overflowed equals nothing, except (isEqual(OID*)) one
  // read from the same content bytes.
  unsigned char isEqual(const char* text) const;
  bool operator==(const char* text) const;
  unsigned char isEqual(const OID* other) const;
  bool operator==(const OID& other) const;
  // True when this OID begins with the prefix's arcs (this OID's error flag not
  // consulted; a prefix whose flag is set matches nothing).
  unsigned char hasPrefix(const char* text) const;
  unsigned char hasPrefix(const OID* prefix) const;

  // The content bytes of an identifier read from an encoding that did not
  // fit (empty otherwise); the reader stores them with the error flag.
  const std::vector<unsigned char>& _getAsRead() const { return asRead; }
  void keepAsRead(const unsigned char* content, unsigned int n);

 protected:
  unsigned int arcs[MAX_ARCS];
  int length;
  unsigned char error;
  std::vector<unsigned char> asRead;
};

// SEQUENCE OF OBJECT IDENTIFIER.
class OIDList {
 public:
  OIDList();
  explicit OIDList(const char* text);
  ~OIDList();
  OIDList* clone() const;

  void addOID(const char* text);
  // Stores a clone.
  void addOID(const OID* oid);
  int getCount() const { return list.getCount(); }
  // Dotted text of element i (delete[]); null when out of range.
  char* getOID(int i) const;
  // Element i itself (the list keeps it); null when out of range.
  OID* _getOID(int i) const;
  unsigned char isEqual(int i, const char* text) const;
  unsigned char isEqual(int i, const OID* oid) const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 protected:
  Vector list;

 private:
  OIDList(const OIDList&) = delete;
  OIDList& operator=(const OIDList&) = delete;
};
