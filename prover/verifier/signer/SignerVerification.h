// Signer and time-stamp verification for the document verifier: the signers
// of CMS (version 3 or 4) and PKCS#7 (version 1) SignedData envelopes with
// their signed attributes, ESS signing-certificate checks, digests,
// signatures, signature time stamps, the SHA-1 and 2011 rules, the
// certificate check, the status at the reference time and nested
// countersignatures; and RFC 3161 time stamps (responses, tokens, tokens of
// time-stamped data and signature time stamps) with imprint, ESS, SHA-1 rule,
// retention and the time-stamping authority's status.
//
// It works on the document verifier's state (codes, switches, buffers, times,
// report, device and certificate verifier); one object serves one envelope
// level or one stand-alone time stamp.
#pragma once

#include <memory>
#include <string>

#include "DerVector.h"
#include "signer/CertInfo.h"

class AlgorithmIdentifier;
class AttributeValue;
class Certificate;
class CMSSignedData;
class Content;
class DigestInfo;
class DocVerifier;
class MessageImprint;
class PKCS7SignedData;
class SignedData;
class SignerInfo;
class SignerInfoBase;
class X500Time;

class SignerVerification {
 public:
  // Countersigners one envelope level is read for, nested ones included
  // and to any depth (each set of them is bounded on its own as well): past
  // it the next countersigner fails unread and its set is left.
  static const int MAX_COUNTERSIGNERS = dervec::SetLimit::LIMIT;

  explicit SignerVerification(DocVerifier& verifier);
  ~SignerVerification();
  SignerVerification(const SignerVerification&) = delete;
  SignerVerification& operator=(const SignerVerification&) = delete;

  unsigned char verifyCMS(CMSSignedData* sd);
  unsigned char verifyPKCS7(PKCS7SignedData* sd);
  // A time-stamp token's SignedData; covered: the signer whose signature
  // value the stamp covers, or null for the document; text: also covered.
  unsigned char verifyTimeStamp(Content* token, const SignerInfoBase* covered, bool coveredCMS, const char* text,
                                unsigned char retention);
  unsigned char verifyTSRFile(unsigned char retention);
  unsigned char verifyTSTFile(unsigned char retention);
  // The signers of a PDF signature's envelope over the digest table the
  // caller filled from the signed byte ranges. compliant: the verdict each
  // signer's cadesCompliant starts from; conformance2011: whether the rule on
  // envelopes that are not CAdES applies. The table is emptied afterwards.
  unsigned char verifyTableSigners(SignedData* sd, bool compliant, bool conformance2011);
  // A raw PKCS#1 v1.5 SHA-1 signature (DER OCTET STRING in value) by the
  // certificate over the two ranges (null ranges: no document, 5193);
  // signingTime is the signature dictionary's own, or null.
  unsigned char verifyRawSigner(const Certificate* certificate, const char* signingTime, const unsigned char* value,
                                unsigned int valueLen, const unsigned char* range1, unsigned int len1,
                                const unsigned char* range2, unsigned int len2);
  // A signer whose certificate comes alone (an XML signature's KeyInfo), in
  // steps around the caller's own checks: the report's certificate block; the
  // certificate check (the remote server's in server mode), false when it
  // refused with its answer written, the outcome kept; once the signature
  // verified, the status judgement at the reference time on that outcome.
  void writeSignerCertificate(const infoEntry& e);
  bool checkSignerCertificate(const infoEntry& e);
  void judgeSignerStatus(const infoEntry& e);
  void reportVerificationTime() { writeVerificationTime(); }

 private:
  // Every signer of one envelope level against the level's certificate set; the
  // table is emptied afterwards (the digest table stays until the next level).
  template <class SignerSet, class CertSet>
  unsigned char verifySigners(const SignerSet* signers, const CertSet* certificates, bool cms);
  struct CheckOutcome;
  struct OpenSigner;
  // A signer of the envelope with its countersignatures, each countersigner's
  // element inside the element of what it countersigns.
  unsigned char verifySigner(const SignerInfoBase* s, bool cms);
  // The checks of one signer or countersigner (countersigned: the signature
  // value it signs), in its element, which is left open for its
  // countersigners; follow is cleared when they are not to be examined.
  unsigned char signerSteps(const SignerInfoBase* s, bool cms, const unsigned char* countersigned,
                            unsigned int countersignedLen, bool counter, bool* follow);
  // The next countersignature value of the signer, or null.
  AttributeValue* nextCountersignature(OpenSigner* o, bool cms);
  // The countersigner in the value, or null after writing a failing one.
  std::unique_ptr<OpenSigner> readCountersigner(OpenSigner* above, AttributeValue* v, bool cms);
  void failingCountersigner(unsigned long code);
  // The steps of signerSteps. Each check gives 0 or the refusal's code.
  // The signer's record in the envelope's table with its report block, or
  // null after writing the refusal.
  const infoEntry* findEnvelopeSigner(const SignerInfoBase* s, bool cms, bool counter);
  // The signed attributes and the ESS signing certificate; compliant is
  // cleared without a version 2 one or for one hashed other than by SHA-256.
  unsigned long checkSignerAttributes(const SignerInfoBase* s, bool cms, const infoEntry& e, std::string* messageDigest,
                                      bool* haveDigest, bool* compliant);
  // Every signature time stamp in its own element, timeStampOK the last
  // one's verdict; false after writing the refusal of an undecodable one.
  bool checkSignatureTimeStamps(const SignerInfoBase* s, bool cms, bool* timeStampOK);
  // The digest algorithm and the cadesCompliant verdict into the report;
  // compliant is cleared for a digest other than SHA-256.
  std::string writeDigestAlgorithm(const SignerInfoBase* s, bool* compliant);
  // The SHA-1 rule and the rule on envelopes that are not CAdES.
  unsigned long checkDateRules(const infoEntry& e, const std::string& digestOID, bool compliant);
  // The digest of what was signed: the countersigned signature value, or the
  // document's row in the digest table.
  unsigned long signerDigest(const SignerInfoBase* s, bool counter, const unsigned char* countersigned,
                             unsigned int countersignedLen, std::unique_ptr<DigestInfo>* digest);
  bool selectSignatureOf(const SignerInfoBase* s, bool cms);
  bool readSignedAttributes(const SignerInfoBase* s, bool cms, bool tokenSigner, std::string* messageDigest, bool* haveDigest,
                            std::unique_ptr<class ESSCertID>* v1, std::unique_ptr<class ESSCertIDV2>* v2);
  bool checkESS(const class ESSCertID* id, const infoEntry& e);
  bool checkESSV2(const class ESSCertIDV2* id, const infoEntry& e, bool* compliant);
  bool checkCert(const infoEntry& e, unsigned char checkCRL, unsigned char keyUsage, const char* purpose,
                 CheckOutcome* out);
  // The status of a signer's certificate (authority: a time-stamping
  // authority's): the local check, or the remote server's answer in server
  // mode; false when refused, with the refusal written.
  bool certificateStatus(const infoEntry& e, bool authority, CheckOutcome* out);
  // Sets the device to the signature algorithm: false for one it does not
  // verify.
  bool selectSignature(const AlgorithmIdentifier* alg);
  bool checkSignature(DigestInfo* digest, const SignerInfoBase* s, bool cms, const infoEntry& e);
  DigestInfo* signedDigest(const SignerInfoBase* s, bool cms, const unsigned char* base, unsigned int baseLen,
                           const std::string& messageDigest, bool haveDigest, unsigned long* failure);
  void writeCertificateBlock(const infoEntry& e, bool withSerial, const char* serialText, const Name* issuerShown);
  void statusJudgement(const infoEntry& e, const CheckOutcome& o);
  void writeVerificationTime();
  long referenceNow() const;
  // The refusal of a signer not in the table (the issuer and serial written
  // unless it is named by key identifier).
  void refuseUnknownSigner(bool byKeyId, const std::string& serial, const Name* issuer, unsigned long code);

  // The steps of verifyTimeStamp. Each check gives 0 or the refusal's code.
  // The end of the check: its closing log line and, without an error, the
  // stamp verified.
  unsigned char finishTimeStamp();
  unsigned char refuseTimeStamp(unsigned long code);
  // The token's certificates into the table; its first signer, or null.
  const SignerInfo* loadTokenSigner(const CMSSignedData* sd, signer::CertTable* table);
  // The authority's record in the table with its report block, or null after
  // writing the refusal.
  const infoEntry* findTimeStampSigner(const SignerInfo* tsa, const signer::CertTable& table, bool withSerial);
  void writeTokenFields(const std::string& serial, const X500Time* genTime, const MessageImprint* imprint);
  // The imprint against the covered signature value and text, or else the
  // detached document file, or else the document in memory (none: 0).
  unsigned long checkImprint(const MessageImprint* imprint, const SignerInfoBase* covered, const char* coveredText);
  bool imprintMatches(const MessageImprint* imprint, const unsigned char* p, unsigned int n, unsigned long* code);
  bool documentFileMatches(const MessageImprint* imprint, bool base64, unsigned long* code);
  bool documentBufferMatches(const MessageImprint* imprint, unsigned long* code);
  // The signed attributes and, when asked for, the ESS signing certificate.
  unsigned long checkTokenAttributes(const SignerInfo* tsa, const infoEntry& e, std::string* messageDigest,
                                     bool* haveDigest);
  // The digest algorithm into the report; the August 2010 rule when on.
  unsigned long checkTokenDigestAlgorithm(const SignerInfo* tsa, const infoEntry& e, long genTime);
  unsigned long checkTokenSignature(const SignerInfo* tsa, const infoEntry& e, const unsigned char* tst,
                                    unsigned int tstLen, const std::string& messageDigest, bool haveDigest);
  // The authority's status at genTime after the retention check (retention
  // on); refusals written, the verdict left in the error code.
  void judgeTimeStampStatus(const infoEntry& e, const CheckOutcome& o, long genTime, unsigned char retention);
  bool retentionHolds(long genTime);

  DocVerifier& d;
  signer::CertTable envelopeTable;
  bool cmsEnvelope = true;
  bool initialCompliant = true;
  bool conformance2011 = true;
  int countersigners = 0;  // read so far for this envelope level
  std::unique_ptr<CheckOutcome> keptOutcome;  // of checkSignerCertificate
};
