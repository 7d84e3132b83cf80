// X.509 Extension and Extensions (RFC 5280) of certificates, CRLs, CRL
// entries, OCSP messages, time-stamp requests and tokens. The value stays an
// opaque byte array: callers decode it with the class of its extension.
#pragma once

#include "Vector.h"

class Buffer;
class OID;

class Extension {
 public:
  Extension();
  ~Extension();
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;
  Extension* clone() const;

  void setExtnId(const OID* oid);   // a copy; null clears
  void setExtnId(const char* oid);  // dotted text; null clears
  char* getExtnId() const;          // new dotted text or null
  const OID* _getExtnId() const { return extnId; }
  // Equal extension ids (the id must be present).
  unsigned char isEqual(const char* oid) const;
  unsigned char isEqual(const OID* oid) const;
  unsigned char isEqual(const Extension* other) const;

  // A copy of the bytes; a null pointer leaves the value absent, the length is
  // stored all the same.
  void setExtnValue(const unsigned char* value, unsigned int len);
  unsigned char* getExtnValue() const;  // copy or null
  const unsigned char* _getExtnValue() const { return value; }
  unsigned int getVlen() const { return vlen; }

  void setCritical() { critical = 0xFF; }
  void setNotCritical() { critical = 0; }
  unsigned char getCritical() const { return critical; }

  // Short name of the id ("basicConstraints", ...), else its dotted text.
  char* getExtnName() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  OID* extnId;
  unsigned char critical;
  unsigned char* value;
  unsigned int vlen;
};

class ExtensionList {
 public:
  ExtensionList();
  explicit ExtensionList(const Extension* e);
  ~ExtensionList();
  ExtensionList(const ExtensionList&) = delete;
  ExtensionList& operator=(const ExtensionList&) = delete;
  ExtensionList* clone() const;

  void addExtension(const Extension* e);  // a copy
  Extension* getExtension(int i) const;   // a copy or null
  Extension* _getExtension(int i) const;  // element i itself
  unsigned char delExtension(int i);
  unsigned char substituteExtension(int i, const Extension* e);
  unsigned char isEqual(int i, const char* oid) const;
  unsigned char isEqual(int i, const OID* oid) const;
  unsigned char isEqual(int i, const Extension* e) const;
  char* getExtensionID(int i) const;
  int getCount() const { return items.getCount(); }
  // The first extension with that id (the list keeps it), or null.
  Extension* _findExtension(const char* oid) const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};
