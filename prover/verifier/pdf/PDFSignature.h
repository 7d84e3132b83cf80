// PDF signature verification for the document verifier: every signature
// dictionary the reader (PDFFile) found in every revision is checked for
// coverage of its whole revision, its byte ranges are digested and the
// signature is verified by its sub-filter:
//   adbe.x509.rsa_sha1   raw PKCS#1 SHA-1 signature by the /Cert certificate
//   adbe.pkcs7.detached  PKCS#7 SignedData over the byte ranges
//   adbe.pkcs7.sha1      PKCS#7 SignedData whose content is the ranges' SHA-1
//   ETSI.CAdES.detached  CMS (or PKCS#7) SignedData over the byte ranges
// Other sub-filters are passed over without a report element. The signers
// themselves go through SignerVerification; this class chooses the digests
// they are checked against.
//
// A signature whose ranges end before the end of the file was followed by
// later revisions (form data, annotations, or any other change): its verdict
// stands, and the report says so in a `modifiedAfterSignature` element whose
// text is the number of bytes the signature covers up to its end.
//
// The ranges of a file are digested as the reader reads them, in pieces; a
// file that changed after it was read (cut short, grown, rewritten) is not
// examined further: each of its signatures gets 5193, as ranges without bytes.
#pragma once

#include <map>
#include <memory>
#include <string>

class Buffer;
class Certificate;
class DigestInfo;
class ContentInfo;
class DocVerifier;
class PDFFile;
class SignedData;

class PDFSignature {
 public:
  explicit PDFSignature(DocVerifier& verifier);
  ~PDFSignature();
  PDFSignature(const PDFSignature&) = delete;
  PDFSignature& operator=(const PDFSignature&) = delete;

  // A PDF file in its own `signedData` element; with a content base, the
  // document before its latest signature goes to contentBase + "-EXTRACTED.pdf".
  // False only when the file is not a readable PDF or holds no signature.
  unsigned char verifyFile(const char* path, const char* contentBase);
  // PDF bytes (the content of a time-stamped-data envelope) at the report's
  // current element.
  unsigned char verifyBuffer(Buffer* b);

 private:
  unsigned char verifySignatures();
  unsigned char verifyRawSigner();
  unsigned char verifyPKCS7Signer(ContentInfo* ci);
  unsigned char verifyPADESSigner(ContentInfo* ci);
  // Fills the digest table from the byte ranges; compliant (optional) is
  // cleared for adbe.pkcs7.sha1.
  bool calculateDigests(const SignedData* sd, bool* compliant);
  void extract(const char* contentBase);
  void noteLaterChanges();

  DocVerifier& d;
  std::unique_ptr<PDFFile> reader;
  // The digests of the byte ranges already read, by algorithm and ranges:
  // signatures that cover the same ranges read them once.
  std::map<std::string, std::unique_ptr<DigestInfo>> rangeDigests;
};
