// The LDAP v3 protocol operations (RFC 4511 section 4.2 to 4.12) that an
// LDAPMessage carries, with the bind authentication choice and SASL
// credentials. Requests derive from LDAPOperation, responses from LDAPResult.
#pragma once

#include "LDAPAttributes.h"
#include "LDAPFilter.h"
#include "LDAPMessage.h"
#include "URLList.h"

class Buffer;

// SaslCredentials ::= SEQUENCE { mechanism LDAPString, credentials OCTET STRING OPTIONAL }
class SaslCredentials {
 public:
  SaslCredentials();
  ~SaslCredentials();
  // Copying is disabled because a memberwise copy would leave two objects holding the same raw
  // pointers; clone() is the way to duplicate.
  SaslCredentials(const SaslCredentials&) = delete;
  SaslCredentials& operator=(const SaslCredentials&) = delete;
  SaslCredentials* clone() const;

  char* getMechanism() const;
  void setMechanism(const char* m);
  unsigned char* getCredentials() const;
  // Takes no length, so the text has to end at its first zero byte. Credentials that may contain
  // zero bytes, as binary SASL tokens can, need the overload with a length.
  void setCredentials(const char* text);
  void setCredentials(const unsigned char* c, unsigned int len);
  unsigned int getCredentialsLen() const { return credentialsLen; }

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  // The tag is a parameter because the same content appears under different tags: a plain SEQUENCE
  // is 0x30, while as the sasl alternative of a bind the implicit tag [3] replaces it with 0xA3.
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // The header's tag must equal the argument.
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  char* mechanism;
  unsigned char* credentials;
  // Counts the bytes at credentials, which may include zeros, so strlen cannot replace it. A
  // length of 0 does not tell empty credentials from absent ones: in the encoding, empty ones
  // still take a tag and a length byte, while absent ones take nothing.
  unsigned int credentialsLen;
};

// AuthenticationChoice: simple [0], the LDAPv2 krbv42LDAP [1] and krbv42DSA [2],
// sasl [3]; the choice is the tag byte of the alternative (0xFF: none).
class AuthChoice {
 public:
  // Context-specific tags are 0x80 plus the alternative's number, so [0], [1] and [2] give 0x80,
  // 0x81 and 0x82.
  static const unsigned char SIMPLE = 0x80;
  static const unsigned char KRBV42LDAP = 0x81;
  static const unsigned char KRBV42DSA = 0x82;
  // Alternative [3] holds a SEQUENCE, so the constructed bit is added: 0x80 + 0x20 + 3 = 0xA3.
  // Without that bit a peer would read the content as a plain string.
  static const unsigned char SASL = 0xA3;

  AuthChoice();
  ~AuthChoice();
  AuthChoice(const AuthChoice&) = delete;
  AuthChoice& operator=(const AuthChoice&) = delete;
  AuthChoice* clone() const;

  unsigned char getChoice() const { return choice; }
  // The choice argument is the full tag byte, such as SIMPLE, and not the bare alternative number
  // 0. The text form stops at the first zero byte.
  void setValue(unsigned char choice, const char* text);
  void setValue(unsigned char choice, const unsigned char* v, unsigned int len);
  unsigned char* getValue() const;
  unsigned int getValueLen() const { return valueLen; }
  // Choice sasl; the value becomes absent.
  void setSasl(const SaslCredentials* s);
  SaslCredentials* getSasl() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  // Tells which of the members below is meaningful: value with valueLen for the simple and
  // Kerberos alternatives, sasl for SASL.
  unsigned char choice;
  unsigned char* value;
  unsigned int valueLen;
  SaslCredentials* sasl;
};

// BindRequest ::= [APPLICATION 0] SEQUENCE { version INTEGER, name LDAPDN,
//                                            authentication AuthenticationChoice }
class BindRequest : public LDAPOperation {
 public:
  BindRequest();
  ~BindRequest() override;
  BindRequest* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  unsigned char getVersion() const { return version; }
  // Stores the number unchecked. The protocol allows 1 to 127, and a wider integer is cut to one
  // byte: 259 would arrive as 3.
  void setVersion(unsigned char v) { version = v; }
  char* getName() const;
  void setName(const char* dn);  // null stores the empty text
  // An empty password has a meaning of its own in LDAP: with a name it asks for an unauthenticated
  // bind, which a server may accept without checking any password. A caller that verifies
  // passwords has to reject empty ones first.
  void setSimple(const char* password);
  void setSimple(const unsigned char* password, unsigned int len);
  void setKerberosLDAP(const char* v);
  void setKerberosLDAP(const unsigned char* v, unsigned int len);
  void setKerberosDSA(const char* v);
  void setKerberosDSA(const unsigned char* v, unsigned int len);
  void setSasl(const SaslCredentials* s);
  AuthChoice* getAuthentication() const;

 private:
  // Private, so code outside the class duplicates a request through clone(), which also keeps the
  // dynamic type when only a base pointer is at hand.
  BindRequest(const BindRequest& o);
  // The outer header has to state the size of the content before the content is written. For
  // version 3, an empty name and an empty simple password, the elements take 3 + 2 + 2 = 7 bytes,
  // and the tag and length bytes bring the request to 9.
  unsigned int contentLength(Buffer* b) const;
  AuthChoice* newAuth();
  unsigned char version;
  char* name;
  AuthChoice* authentication;
};

// BindResponse ::= [APPLICATION 1] SEQUENCE { COMPONENTS OF LDAPResult,
//                                             serverSaslCreds [7] OCTET STRING OPTIONAL }
class BindResponse : public LDAPResult {
 public:
  BindResponse();
  ~BindResponse() override;
  BindResponse* clone() const override;
  using LDAPResult::unwrapASN1;
  using LDAPResult::wrapASN1;
  // Declaring this name here hides base overloads of the same name, which is why the using
  // declarations above bring back those of wrapASN1 and unwrapASN1.
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  // In a SASL bind of several steps these bytes are the server's challenge. They feed the
  // mechanism's next step, whose output goes into the credentials of a further BindRequest.
  unsigned char* getServerSaslCreds() const;
  unsigned int getSaslCredsLen() const { return credsLen; }
  void setServerSaslCreds(const unsigned char* c, unsigned int len);

 private:
  BindResponse(const BindResponse& o);
  unsigned char* creds;
  unsigned int credsLen;
};

// UnbindRequest ::= [APPLICATION 2] NULL
class UnbindRequest : public LDAPOperation {
 public:
  // The protocol defines no response to an unbind, so after sending one a caller must not wait in
  // receiveLDAPMessage for an answer.
  UnbindRequest();
  UnbindRequest* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;
};

// SearchRequest ::= [APPLICATION 3] SEQUENCE { baseObject, scope, derefAliases,
//   sizeLimit, timeLimit, typesOnly, filter, attributes }
class SearchRequest : public LDAPOperation {
 public:
  // scope
  static const unsigned char BASE_OBJECT = 0;
  // Covers the immediate children of the base and leaves out the base entry itself, whereas
  // WHOLE_SUBTREE includes it.
  static const unsigned char SINGLE_LEVEL = 1;
  static const unsigned char WHOLE_SUBTREE = 2;
  // derefAliases
  static const unsigned char NEVER_DEREF = 0;
  // Aliases are followed below the base but not while locating it; DEREF_FINDING_BASE is the
  // reverse, and DEREF_ALWAYS does both.
  static const unsigned char DEREF_IN_SEARCHING = 1;
  static const unsigned char DEREF_FINDING_BASE = 2;
  static const unsigned char DEREF_ALWAYS = 3;

  SearchRequest();
  ~SearchRequest() override;
  SearchRequest* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  char* getBaseObject() const;
  void setBaseObject(const char* dn);
  unsigned char getScope() const { return scope; }
  void setScope(unsigned char s) { scope = s; }
  unsigned char getDerefAliases() const { return derefAliases; }
  void setDerefAliases(unsigned char d) { derefAliases = d; }
  int getSizeLimit() const { return sizeLimit; }
  // In the protocol 0 asks for no client limit, and the largest legal value, 2147483647, just fits
  // a 32-bit int. Negative numbers are outside the range but are stored as given.
  void setSizeLimit(int n) { sizeLimit = n; }
  int getTimeLimit() const { return timeLimit; }
  void setTimeLimit(int n) { timeLimit = n; }
  unsigned char getTypesOnly() const { return typesOnly; }
  // A nonzero value asks for attribute names without their values, so entries in the answer then
  // carry empty value sets.
  void setTypesOnly(unsigned char t) { typesOnly = t; }
  Filter* getFilter() const;
  void setFilter(const Filter* f);
  AttrDescrList* getAttributes() const;
  // By the protocol an empty list requests all user attributes, so it does not mean that none are
  // wanted.
  void setAttributes(const AttrDescrList* a);  // null stores a new empty list
  // The filter's isVersion3 (false without a filter).
  bool isVersion3() const;

 private:
  SearchRequest(const SearchRequest& o);
  unsigned int contentLength(Buffer* b) const;
  char* baseObject;
  unsigned char scope;
  unsigned char derefAliases;
  int sizeLimit;
  int timeLimit;
  unsigned char typesOnly;
  Filter* filter;
  AttrDescrList* attributes;
};

// SearchResultEntry ::= [APPLICATION 4] SEQUENCE { objectName LDAPDN,
//                                                  attributes PartialAttributeList }
class SearchResultEntry : public LDAPOperation {
 public:
  SearchResultEntry();
  ~SearchResultEntry() override;
  SearchResultEntry* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  char* getObjectName() const;
  void setObjectName(const char* dn);
  PartialAttributeList* getAttributes() const;
  void setAttributes(const PartialAttributeList* a);
  // Hands out the entry's own list without a copy. The pointer must not be deleted, and must not
  // be used after the entry is destroyed or its list replaced.
  const PartialAttributeList* _getAttributes() const { return attributes; }

 private:
  SearchResultEntry(const SearchResultEntry& o);
  unsigned int contentLength(Buffer* b) const;
  char* objectName;
  PartialAttributeList* attributes;
};

// The responses that are a bare LDAPResult under their own tag.
class PlainLDAPResponse : public LDAPResult {
 public:
  using LDAPResult::unwrapASN1;
  using LDAPResult::wrapASN1;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  // The tag given to the constructor identifies the response type, since the content of these
  // responses has the same layout in each case.
  unsigned char unwrapASN1(Buffer* b) override;

 protected:
  // Protected, so only a derived class that fixes its own tag can be built on it.
  explicit PlainLDAPResponse(unsigned char tag) : LDAPResult(tag) {}
  // Lets the implicit copy constructors of the derived classes work, on which their clone()
  // relies, while outside code cannot copy just this base part of a response.
  PlainLDAPResponse(const PlainLDAPResponse&) = default;
};

// Ends the answer to a search, even one that found no entries, so a caller reads messages until
// this one arrives. Its tag is application class 0x40, constructed bit 0x20 and number 5, together
// 0x65.
class SearchResultDone : public PlainLDAPResponse {
 public:
  SearchResultDone() : PlainLDAPResponse(0x65) {}
  SearchResultDone* clone() const override { return new SearchResultDone(*this); }
};
class ModifyResponse : public PlainLDAPResponse {
 public:
  ModifyResponse() : PlainLDAPResponse(0x67) {}
  ModifyResponse* clone() const override { return new ModifyResponse(*this); }
};
class AddResponse : public PlainLDAPResponse {
 public:
  AddResponse() : PlainLDAPResponse(0x69) {}
  AddResponse* clone() const override { return new AddResponse(*this); }
};
class DelResponse : public PlainLDAPResponse {
 public:
  // Number 11 with the constructed bit gives 0x60 + 11 = 0x6B. The matching request is a bare
  // string without that bit, 0x40 + 10 = 0x4A, so response tags cannot be derived by adding one to
  // the request tag.
  DelResponse() : PlainLDAPResponse(0x6B) {}
  DelResponse* clone() const override { return new DelResponse(*this); }
};
class ModifyDNResponse : public PlainLDAPResponse {
 public:
  ModifyDNResponse() : PlainLDAPResponse(0x6D) {}
  ModifyDNResponse* clone() const override { return new ModifyDNResponse(*this); }
};
class CompareResponse : public PlainLDAPResponse {
 public:
  CompareResponse() : PlainLDAPResponse(0x6F) {}
  CompareResponse* clone() const override { return new CompareResponse(*this); }
};

// ModifyRequest ::= [APPLICATION 6] SEQUENCE { object LDAPDN, changes SEQUENCE OF ... }
class ModifyRequest : public LDAPOperation {
 public:
  ModifyRequest();
  ~ModifyRequest() override;
  ModifyRequest* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  char* getObject() const;
  void setObject(const char* dn);
  void setModification(const OperationList* l);  // null stores a new empty list
  // The request's own list (not a copy): the request keeps ownership.
  OperationList* getModification() const { return modification; }

 private:
  // Copies come from clone(); a memberwise copy would leave two requests pointing to one
  // modification list.
  ModifyRequest(const ModifyRequest& o);
  unsigned int contentLength(Buffer* b) const;
  char* object;
  OperationList* modification;
};

// AddRequest ::= [APPLICATION 8] SEQUENCE { entry LDAPDN, attributes AttributeList }
class AddRequest : public LDAPOperation {
 public:
  AddRequest();
  ~AddRequest() override;
  AddRequest* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  char* getEntry() const;
  void setEntry(const char* dn);
  PartialAttributeList* getAttributes() const;
  // The list class is shared with SearchResultEntry, but the protocol is stricter here: each
  // attribute to be added needs at least one value, which a search entry may lack.
  void setAttributes(const PartialAttributeList* a);

 private:
  AddRequest(const AddRequest& o);
  unsigned int contentLength(Buffer* b) const;
  char* entry;
  PartialAttributeList* attributes;
};

// DelRequest ::= [APPLICATION 10] LDAPDN
class DelRequest : public LDAPOperation {
 public:
  DelRequest();
  ~DelRequest() override;
  DelRequest* clone() const override;
  // The DN is the whole content, with no SEQUENCE around it. A DN of 20 bytes takes 22: the tag,
  // one length byte and the text. From 128 bytes on, the length itself needs more than one byte.
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  char* getEntry() const;
  void setEntry(const char* dn);

 private:
  char* entry;
};

// ModifyDNRequest ::= [APPLICATION 12] SEQUENCE { entry, newrdn, deleteoldrdn,
//                                                 newSuperior [0] OPTIONAL }
// Version 2 writes only entry and newrdn.
class ModifyDNRequest : public LDAPOperation {
 public:
  ModifyDNRequest();
  ~ModifyDNRequest() override;
  ModifyDNRequest* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  unsigned char getVersion() const { return version; }
  // Selects the layout and is not itself an element of the encoding. Setting it does not touch the
  // version in a BindRequest, so the caller has to keep the two in step.
  void setVersion(unsigned char v) { version = v; }
  char* getEntry() const;
  void setEntry(const char* dn);
  char* getNewRDN() const;
  void setNewRDN(const char* rdn);
  unsigned char getDeleteOldRDN() const { return deleteOldRDN; }
  // Decides whether the old RDN's values are removed from the entry or stay as ordinary attribute
  // values. It has no effect on a version 2 encoding, which leaves this element out.
  void setDeleteOldRDN(unsigned char d) { deleteOldRDN = d; }
  char* getNewSuperior() const;
  // Names the new parent when the entry is to move; a plain rename leaves this element out.
  // Version 2 does not write it, so a move needs the version 3 form.
  void setNewSuperior(const char* dn);

 private:
  unsigned int contentLength(Buffer* b) const;
  unsigned char version;
  char* entry;
  char* newRDN;
  unsigned char deleteOldRDN;
  char* newSuperior;
};

// CompareRequest ::= [APPLICATION 14] SEQUENCE { entry LDAPDN, ava AttributeValueAssertion }
class CompareRequest : public LDAPOperation {
 public:
  CompareRequest();
  ~CompareRequest() override;
  CompareRequest* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  char* getEntry() const;
  void setEntry(const char* dn);
  AttrValueAssertion* getAva() const;
  void setAva(const AttrValueAssertion* a);

 private:
  // Must cover both the entry name and the nested assertion, including the assertion's own header,
  // because the outer length is written ahead of them.
  unsigned int contentLength(Buffer* b) const;
  char* entry;
  AttrValueAssertion* ava;
};

// AbandonRequest ::= [APPLICATION 16] MessageID
class AbandonRequest : public LDAPOperation {
 public:
  AbandonRequest();
  AbandonRequest* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  int getMessageID() const { return messageID; }
  // This is the ID of the earlier request to give up, not the ID of the message that carries the
  // abandon. As with unbind, no response follows, and results already on their way may still
  // arrive.
  void setMessageID(int id) { messageID = id; }

 private:
  int messageID;
};

// SearchResultReference ::= [APPLICATION 19] SEQUENCE OF URI
class SearchResultReference : public LDAPOperation {
 public:
  SearchResultReference();
  explicit SearchResultReference(const char* url);
  ~SearchResultReference() override;
  SearchResultReference* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  // The protocol requires at least one URL in a reference, so an object made with the default
  // constructor needs this call before it is sent. Several URLs in one reference are alternatives
  // for continuing the same part of the search.
  void addLDAPUrl(const char* url);
  char* getLDAPUrl(int i) const;
  int getCount() const;

 private:
  URLList* urls;
};

// ExtendedRequest ::= [APPLICATION 23] SEQUENCE { requestName [0] LDAPOID,
//                                                 requestValue [1] OCTET STRING OPTIONAL }
class ExtendedRequest : public LDAPOperation {
 public:
  ExtendedRequest();
  ~ExtendedRequest() override;
  ExtendedRequest* clone() const override;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  char* getRequestName() const;
  void setRequestName(const char* oid);
  unsigned char* getRequestValue() const;
  void setRequestValue(const char* text);
  // Use this form for binary values, as many extensions carry a BER structure here and a zero byte
  // would cut the text form short.
  void setRequestValue(const unsigned char* v, unsigned int len);
  unsigned int getLen() const { return valueLen; }

 private:
  unsigned int contentLength(Buffer* b) const;
  char* requestName;
  unsigned char* value;
  unsigned int valueLen;
};

// ExtendedResponse ::= [APPLICATION 24] SEQUENCE { COMPONENTS OF LDAPResult,
//   responseName [10] LDAPOID OPTIONAL, responseValue [11] OCTET STRING OPTIONAL }
class ExtendedResponse : public LDAPResult {
 public:
  ExtendedResponse();
  ~ExtendedResponse() override;
  ExtendedResponse* clone() const override;
  using LDAPResult::unwrapASN1;
  using LDAPResult::wrapASN1;
  unsigned int getWrapLength(Buffer* b) const override;
  void wrapASN1(Buffer* b) const override;
  unsigned char unwrapASN1(Buffer* b) override;

  char* getResponseName() const;
  void setResponseName(const char* oid);
  unsigned char* getResponseValue() const;
  void setResponseValue(const char* text);
  void setResponseValue(const unsigned char* v, unsigned int len);
  unsigned int getResponseValueLen() const { return valueLen; }

 private:
  ExtendedResponse(const ExtendedResponse& o);
  // The optional elements sit in the same SEQUENCE as the LDAPResult components, not in a nested
  // one, so the single outer length has to include them. For example, a 3-byte value under [11]
  // adds 5 bytes: tag 0x8B, length 3 and the data.
  unsigned int extraLength(Buffer* b) const;
  char* responseName;
  unsigned char* value;
  // Must change together with value. As elsewhere, 0 alone does not separate an empty value from
  // an absent one.
  unsigned int valueLen;
};
