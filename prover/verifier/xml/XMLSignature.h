// XML-DSig and XAdES signature verification for the document verifier: every
// Signature of an XML file with its references (same-document, whole
// document, enveloped, enveloping and files beside the XML file) and their
// transforms, the canonical SignedInfo and its RSA signature value with the
// certificate of KeyInfo, the signed properties (SigningTime,
// SigningCertificate), the signature time stamps over the canonical
// SignatureValue, the SHA-1 and 2011 rules, the certificate check, the status
// at the reference time and nested countersignatures.
//
// The certificate block, the certificate check, the status judgement and the
// time-stamp check are the signer checks' own (signer/SignerVerification).
// One object serves one XML document.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "XMLFile.h"
#include "signer/CertInfo.h"
#include "signer/SignerVerification.h"

class Certificate;
class DigestInfo;
class DocVerifier;

class XMLSignature {
 public:
  // Countersignatures nested deeper than this fail without being followed.
  static const int MAX_COUNTERSIGNATURE_DEPTH = 24;
  // Files larger than this are not read as XML.
  static const size_t MAX_FILE_SIZE = 1024ul * 1024ul * 1024ul;

  explicit XMLSignature(DocVerifier& verifier);
  ~XMLSignature();
  XMLSignature(const XMLSignature&) = delete;
  XMLSignature& operator=(const XMLSignature&) = delete;

  // The file's signatures in their own signedData element; false when the file
  // is not well-formed XML or holds no Signature.
  unsigned char verifyFile(const char* path);
  // The same for bytes, at the report's current element (no signedData);
  // relative file references are taken in folder.
  unsigned char verifyBytes(const char* data, size_t length, const std::string& folder);

 private:
  class ReferenceData;
  unsigned char guarded(const std::function<unsigned char()>& verification, bool closes);
  void refuseDocument();
  bool parse(const char* data, size_t length);
  bool read(const std::function<bool(XMLFile&)>& signatures, const std::function<bool(XMLFile&)>& whole);
  bool needsWholeDocument();
  unsigned char verifySignatures();
  bool verifySigner(bool counter, int depth);
  // The steps of verifySigner. Those that give a bool close the signer's
  // element when they refuse it; readSignedInfo gives the refusal's code.
  struct SignedInfoCheck;
  bool refuseSigner(unsigned long code);
  unsigned long readSignedInfo(SignedInfoCheck& info, bool* compliant);
  bool readSignerCertificate(Certificate& certificate, const infoEntry** entry);
  bool checkSignedProperties(const infoEntry& e, bool* compliant);
  unsigned long dateRule(const SignedInfoCheck& info, const infoEntry& e, bool compliant);
  bool refuseByDateRule(const SignedInfoCheck& info, const infoEntry& e, unsigned long rule);
  unsigned long verifyDigests(bool* compliant);
  unsigned long referenceData(const char* uri, ReferenceData* data);
  static unsigned long limitCode(XMLFile::Limit limit);
  bool applyTransforms(bool withoutComments);
  bool wholeDocument(ReferenceData* data);
  void verifySignatureTimeStamps(const std::string& coveredText);
  bool checkSigningCertificate(const infoEntry& e, bool* compliant);
  bool signatureMatches(DigestInfo* digest, const char* value, const infoEntry& e);
  bool checkSignature(DigestInfo* digest, const char* value, const infoEntry& e);
  bool verifyCounterSignatures(int depth);

  DocVerifier& d;
  SignerVerification signers;
  std::unique_ptr<XMLFile> doc;
  std::string folder;  // where relative file references are read
  bool tooLarge = false;  // the document was not read for its size
  signer::CertTable table;
};
