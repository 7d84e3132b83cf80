// The certificatePolicies extension (2.5.29.32, RFC 5280 4.2.1.4) with its
// qualifiers: PolicyInformationList, PolicyInformation,
// PolicyQualifierInfoList, PolicyQualifierInfo, Qualifier, UserNotice and
// NoticeReference. A DisplayText is kept as its tag byte and raw content bytes.
#pragma once

#include "Vector.h"

// Pointers are all that is needed of these two, so a declaration is enough. Vector has to be
// complete, since the list classes hold one by value.
class Buffer;
class OID;

// Owns the organization bytes and the number cells. Setters and getters copy, so no pointer to its
// contents is shared with callers.
class NoticeReference {
 public:
  NoticeReference();
  ~NoticeReference();
  // A default copy would duplicate the raw owning pointers and free them twice; clone() is the way
  // to copy. The same holds for the other classes here.
  NoticeReference(const NoticeReference&) = delete;
  NoticeReference& operator=(const NoticeReference&) = delete;
  NoticeReference* clone() const;
  // The zero-terminated forms store the terminator too (length + 1).
  void setOrganizationVisible(const char* text);  // VisibleString
  // Takes an explicit length and stores exactly that many bytes, adding no terminator.
  void setOrganizationUTF8(const unsigned char* bytes, unsigned int len);
  void setOrganizationBMP(const unsigned char* bytes, unsigned int len);
  // A new array that the caller must delete[]; its size is getOrganizationLen().
  unsigned char* getOrganization() const;
  unsigned char getOrganizationTag() const { return organizationTag; }
  unsigned int getOrganizationLen() const { return organizationLen; }
  // Copies of the 64-bit numbers the vector's elements point to; null: absent.
  void setNoticeNumbers(const Vector* numbers);
  // A new vector of new 8-byte cells (the caller deletes both), or null.
  Vector* getNoticeNumbers() const;
  void addNoticeNumber(long n);  // the list must exist
  // Gives 0 when there is no list.
  long getNoticeNumber(int i) const;
  // 0 stands for both an absent and an empty list.
  int getNoticeNumberCount() const { return numbers ? numbers->getCount() : 0; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  void setOrganization(unsigned char tag, const unsigned char* bytes, unsigned int len);
  void clearNumbers();
  unsigned int numbersLength(Buffer* b) const;
  unsigned int contentLength(Buffer* b) const;
  unsigned char* organization;
  // The tag the text is written under: 0x1A, 0x0C or 0x1E from the setters, or whatever tag was
  // read. It is 0 until one is set.
  unsigned char organizationTag;
  unsigned int organizationLen;
  // Null when absent. The elements are long cells made with new and stored as char pointers, so
  // they must be cast back before use or deletion.
  Vector* numbers;
};

class UserNotice {
 public:
  UserNotice();
  ~UserNotice();
  UserNotice(const UserNotice&) = delete;
  UserNotice& operator=(const UserNotice&) = delete;
  UserNotice* clone() const;
  void setNoticeReference(const NoticeReference* r);
  NoticeReference* getNoticeReference() const;
  // Borrowed, not copied: the pointer is valid until the reference is replaced, unwrapASN1
  // replaces it, or the notice is destroyed.
  const NoticeReference* _getNoticeReference() const { return noticeRef; }
  void setExplicitTextVisible(const char* text);
  // Takes zero-terminated text, unlike the UTF-8 setter of NoticeReference, which takes bytes and
  // a length.
  void setExplicitTextUTF8(const char* text);
  void setExplicitTextBMP(const unsigned char* bytes, unsigned int len);
  unsigned char* getExplicitText() const;  // no terminator added
  // Borrowed pointer into this object; use getExplicitTextLen() for its size instead of looking
  // for a terminator.
  const unsigned char* _getExplicitText() const { return text; }
  unsigned char getExplicitTextTag() const { return textTag; }
  unsigned int getExplicitTextLen() const { return textLen; }
  // Compares type, length and bytes, and gives 0 whenever a notice reference is involved.
  unsigned char isTextEqual(const UserNotice* other) const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  void setText(unsigned char tag, const unsigned char* bytes, unsigned int len);
  unsigned int contentLength(Buffer* b) const;
  // Owned, and null when the notice has no reference; it is then left out of the encoding.
  NoticeReference* noticeRef;
  unsigned char* text;
  unsigned char textTag;
  unsigned int textLen;
};

// CHOICE { cPSuri IA5String, userNotice UserNotice }, by its own first tag.
class Qualifier {
 public:
  Qualifier();
  ~Qualifier();
  Qualifier(const Qualifier&) = delete;
  Qualifier& operator=(const Qualifier&) = delete;
  Qualifier* clone() const;
  void setCpsUri(const char* uri);  // drops the user notice
  char* getCpsUri() const;
  void setUserNotice(const UserNotice* n);  // drops the CPS URI
  UserNotice* getUserNotice() const;
  const UserNotice* _getUserNotice() const { return userNotice; }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  // At most one of the two pointers is set, which both setters and unwrapASN1 maintain. If both
  // are null, nothing is encoded.
  char* cpsUri;
  UserNotice* userNotice;
};

class PolicyQualifierInfo {
 public:
  static const char* const CPS;          // 1.3.6.1.5.5.7.2.1
  static const char* const USER_NOTICE;  // 1.3.6.1.5.5.7.2.2
  PolicyQualifierInfo();
  ~PolicyQualifierInfo();
  PolicyQualifierInfo(const PolicyQualifierInfo&) = delete;
  PolicyQualifierInfo& operator=(const PolicyQualifierInfo&) = delete;
  PolicyQualifierInfo* clone() const;
  void setPolicyQualifierId(const char* oid);
  char* getPolicyQualifierId() const;
  void setQualifier(const Qualifier* q);
  Qualifier* getQualifier() const;
  // Lent for reading only; setQualifier and unwrapASN1 delete the object behind it.
  const Qualifier* _getQualifier() const { return qualifier; }
  unsigned char isEqual(const char* oid) const;
  unsigned char isEqual(const OID* oid) const;
  // A match on identifier only, not on the qualifier content.
  unsigned char isEqual(const PolicyQualifierInfo* other) const;
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  // Created from dotted text or by reading; null until then, and a null identifier never compares
  // equal.
  OID* qualifierId;
  Qualifier* qualifier;
};

class PolicyQualifierInfoList {
 public:
  PolicyQualifierInfoList();
  explicit PolicyQualifierInfoList(const PolicyQualifierInfo* p);
  ~PolicyQualifierInfoList();
  PolicyQualifierInfoList(const PolicyQualifierInfoList&) = delete;
  PolicyQualifierInfoList& operator=(const PolicyQualifierInfoList&) = delete;
  PolicyQualifierInfoList* clone() const;
  void addPolicyQualifierInfo(const PolicyQualifierInfo* p);
  PolicyQualifierInfo* getPolicyQualifierInfo(int i) const;
  // The live element, still owned by the list: don't delete it, and don't keep it once the element
  // has been removed.
  PolicyQualifierInfo* _getPolicyQualifierInfo(int i) const;
  unsigned char delPolicyQualifierInfo(int i);
  unsigned char isEqual(int i, const char* oid) const;
  unsigned char isEqual(int i, const OID* oid) const;
  unsigned char isEqual(int i, const PolicyQualifierInfo* p) const;
  void setPolicyQualifierId(int i, const char* oid);
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  // Holds owned PolicyQualifierInfo pointers, which the destructor frees through the List helper.
  Vector items;
};

class PolicyInformation {
 public:
  PolicyInformation();
  explicit PolicyInformation(const char* oid);
  ~PolicyInformation();
  PolicyInformation(const PolicyInformation&) = delete;
  PolicyInformation& operator=(const PolicyInformation&) = delete;
  PolicyInformation* clone() const;
  // Null removes the identifier.
  void setPolicyIdentifier(const char* oid);
  char* getPolicyIdentifier() const;
  // Stores a clone; null removes the list, so the policy is then written without qualifiers.
  void setPolicyQualifier(const PolicyQualifierInfoList* l);
  PolicyQualifierInfoList* getPolicyQualifier() const;
  const PolicyQualifierInfoList* _getPolicyQualifier() const { return qualifiers; }
  unsigned char isEqual(const char* oid) const;
  unsigned char isEqual(const OID* oid) const;
  unsigned char isEqual(const PolicyInformation* other) const;
  void setPolicyQualifierId(int i, const char* oid);  // the qualifier list is required
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  OID* policyId;
  // Null means the optional list is left out.
  PolicyQualifierInfoList* qualifiers;
};

class PolicyInformationList {
 public:
  PolicyInformationList();
  explicit PolicyInformationList(const PolicyInformation* p);
  ~PolicyInformationList();
  PolicyInformationList(const PolicyInformationList&) = delete;
  PolicyInformationList& operator=(const PolicyInformationList&) = delete;
  PolicyInformationList* clone() const;
  void addPolicyInformation(const PolicyInformation* p);
  PolicyInformation* getPolicyInformation(int i) const;
  // Gives direct access to the stored policy, so changes made through it alter this list.
  PolicyInformation* _getPolicyInformation(int i) const;
  unsigned char delPolicyInformation(int i);
  unsigned char substitutePolicyInformation(int i, const PolicyInformation* p);
  unsigned char isEqual(int i, const char* oid) const;
  unsigned char isEqual(int i, const OID* oid) const;
  unsigned char isEqual(int i, const PolicyInformation* p) const;
  // First the policy index, then the qualifier index within that policy.
  void setPolicyQualifierId(int i, int j, const char* oid);
  int getCount() const { return items.getCount(); }
  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  // The tag must be the one the list was written with.
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  Vector items;
};
