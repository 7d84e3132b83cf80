// The document verifier: verifies one input file at a time. It detects the
// file's kind from its content, loads it, opens the file's element in the
// report, hands envelopes, time stamps, XML and PDF signatures to their
// verifications, follows envelopes nested inside envelopes, extracts the
// signed content and the parts of time-stamped containers when asked, and
// closes the element.
//
// The verifications of signers, time-stamp tokens, XML and PDF signatures and
// the remote server are virtual operations, filled by the checking classes
// (signer/, xml/, pdf/, remote/); tests may replace them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SecureBuffer.h"

class AlgorithmIdentifier;
class CACache;
class CertVerifier;
class CMSSignedData;
class Content;
class ContentInfo;
class CryptoDevice;
class DigestInfo;
class Logger;
class PKCS7SignedData;
class ServerInterface;
class SignedData;
class TimeStampAndCRL;
class TimeStampAndCRLList;
class TimeStampedData;
class X500Time;
class XMLFile;

// One row of the digest table: the digest of the document under one digest
// algorithm of the current SignedData.
struct digestTableEntry {
  char* algorithm = nullptr;   // dotted OID text (owned)
  DigestInfo* digest = nullptr;  // owned; null when the algorithm has no digest
};

class DocVerifier {
  // Signer and time-stamp checks (signer/SignerVerification.h) work on this state.
  friend class SignerVerification;
  // PDF signatures (pdf/PDFSignature.h) too.
  friend class PDFSignature;
  // XML signatures (xml/XMLSignature.h) too.
  friend class XMLSignature;

 public:
  // The kinds guessInputType gives.
  enum InputKind {
    KIND_UNKNOWN = -1,
    KIND_UNREADABLE = 0,
    KIND_TSR = 1,
    KIND_PKCS7 = 2,
    KIND_TST = 3,
    KIND_M7M = 4,
    KIND_XML = 5,
    KIND_PDF = 6,
    KIND_TSD = 7,
    KIND_CMS = 8,
  };
  static const unsigned int WORK_BUFFER_SIZE = 16384;
  // Most envelope levels verified (an envelope inside the content of an
  // envelope, and so on): a deeper one is refused.
  static const int MAX_ENVELOPE_LEVELS = 24;
  static const unsigned int HEAD_SIZE = 128;

  // A SecureBuffer whose bytes the verifier reads in place.
  class DocBuffer : public SecureBuffer {
   public:
    DocBuffer(CryptoDevice* d, unsigned int size) : SecureBuffer(d, size) {}
    const unsigned char* bytes() const { return writePos ? data : nullptr; }
    unsigned int length() const { return writePos; }
    // Empty, with storage for n bytes whose pages are left untouched until
    // written: a large part reserved at once costs only what it fills. Until
    // seal() the bytes beyond the content are not the sentinel.
    void reserveUntouched(unsigned int n);
    // The storage ends with the content, the sentinel after it.
    void seal();
  };

  DocVerifier(CryptoDevice* device, CACache* cache);
  virtual ~DocVerifier();
  DocVerifier(const DocVerifier&) = delete;
  DocVerifier& operator=(const DocVerifier&) = delete;

  // Class initialisation: the CA cache class's own (its lists live there).
  static void init();

  // ---- settings ----
  void setCheckCRLPKCS7(unsigned char v) { checkCRLPKCS7 = v; }
  void setCheckCRLTS(unsigned char v) { checkCRLTS = v; }
  void setCheckCACRL(unsigned char v) { checkCACRL = v; }
  void setUseOCSP(unsigned char v) { useOCSP = v; }
  void forceBase64(unsigned char v) { forceB64 = v; }
  void setCheckCertificateValidity(unsigned char v) { checkCertificateValidity = v; }
  void setCheckSigningCertificateAttr(unsigned char v) { checkSigningCertificateAttr = v; }
  void setCheckAugust2010Constraint(unsigned char v) { checkAugust2010 = v; }
  void setErrorOnExpiredCRL(unsigned char v) { errorOnExpiredCRL = v; }
  void setCheckJuly2011Constraint(unsigned char v) { july2011 = v; }
  void setCheckEncapSigs(unsigned char v) { encapSigs = v; }
  unsigned char getCheckCRLPKCS7() const { return checkCRLPKCS7; }
  unsigned char getCheckCRLTS() const { return checkCRLTS; }
  unsigned char getCheckCACRL() const { return checkCACRL; }
  unsigned char getUseOCSP() const { return useOCSP; }
  unsigned char getForceBase64() const { return forceB64; }
  unsigned char getCheckCertificateValidity() const { return checkCertificateValidity; }
  unsigned char getCheckSigningCertificateAttr() const { return checkSigningCertificateAttr; }
  unsigned char getCheckAugust2010Constraint() const { return checkAugust2010; }
  unsigned char getErrorOnExpiredCRL() const { return errorOnExpiredCRL; }
  unsigned char getCheckJuly2011Constraint() const { return july2011; }
  unsigned char getCheckEncapSigs() const { return encapSigs; }

  void setXMLOutput(XMLFile* x) { report = x; }
  XMLFile* getXMLOutput() const { return report; }
  void setServerName(const char* name);
  void setServerPort(unsigned short port) { serverPort = port; }
  const char* getServerName() const { return serverName.empty() ? nullptr : serverName.c_str(); }
  unsigned short getServerPort() const { return serverPort; }
  unsigned char isServerMode() const { return serverMode; }
  // The reference time (a copy is kept when it lies in the past), or null for now.
  void setVerificationTime(const X500Time* t);
  const X500Time* _getVerificationTime() const { return verificationTime; }
  void enableLog(unsigned char level);
  void disableLog();
  unsigned long getErrCode() const { return errCode; }
  // A failure after the verification that the caller must see (the report not written).
  void setErrCode(unsigned long code) { errCode = code; }
  void resetBuffer();
  // The remote server's status query (the API asks it before the first file
  // of a report in remote mode).
  unsigned char askServerStatus() { return checkServerStatus(); }
  // ---- remote verification ----
  // The remote server's status of a certificate (base64 DER) with the given
  // revocation check; authority 0 for a signer, non-zero for a time-stamping
  // authority. The code, revocation date and expired-certificates date of the
  // answer are the client's (getServer()).
  unsigned char askServer(char* base64Cert, unsigned char checkCRL, unsigned char authority);
  ServerInterface* getServer();
  // The certificate verifier on the CA cache (none without a cache).
  CertVerifier* _getCertVerifier() const { return certVerifier.get(); }
  // The kind the last dispatch found for its input.
  int getLastInputKind() const { return lastInputKind; }

  // ---- detection ----
  int guessInputType(const char* path);
  int guessInputType(Buffer* b);

  // ---- dispatch ----
  // Verifies one file (second path: none, a folder to extract into, or the
  // detached document); true when the file was recognised and processed.
  unsigned char verifyDocuments(const char* input, const char* second, bool extract);
  // The path extracted content is written under: the folder and the input's
  // file name without its envelope extensions; new text (delete[]), or null
  // when it would exceed 4095 characters.
  static char* getContentFile(const char* folder, const char* input);

  // ---- file-level entry points ----
  unsigned char verifyCMSFile(const char* input, const char* detached, const char* contentPath);
  unsigned char verifyPKCS7File(const char* input, const char* detached, const char* contentPath);
  unsigned char verifyTSRFile(const char* input, const char* document);
  unsigned char verifyTSTFile(const char* input, const char* document);
  unsigned char verifyDetachedTimeStamp(const char* signedFile, const char* timeStampFile, const char* contentPath);
  unsigned char verifyMIMEFile(const char* input, const char* base, const char* contentPath);
  unsigned char verifyTSDFile(const char* input, const char* document, const char* base, const char* contentPath);

  // ---- digest table ----
  // Digests of the data under every digest algorithm of the SignedData, plus
  // SHA-256; refuses with 5193 when there is no data.
  unsigned char calculateDigests(const SignedData* sd, const unsigned char* data, unsigned int length);
  // The same table over the detached document given as a file, read in
  // pieces (its size never held in memory); refuses with 5193 when no
  // document was given or it cannot be read.
  unsigned char calculateDocumentDigests(const SignedData* sd);
  // A detached document was given apart from the document buffer (it may be
  // empty): a file that could be opened, or bytes already in memory (the
  // content of a time-stamped file, read in place).
  bool haveDocumentFile() const { return !documentFile.empty() || documentMemory; }
  // The detached document's bytes handed to feed piece by piece, after the
  // bytes the stamp covers before it (when set); with base64 the document is
  // read as Base64 text and its decoded bytes are handed instead. False when
  // the file cannot be read (or the text is no Base64).
  bool feedDocument(const std::function<void(const unsigned char*, unsigned int)>& feed, bool base64 = false) const;
  // The detached document's first byte, -1 when it is empty or unreadable.
  int documentFirstByte() const;
  // The detached document's digest under the algorithm, read in pieces (as
  // Base64 text decoded with base64): -1 when the library has no engine of
  // the algorithm, 0 when the file cannot be read through, 1 with *out set.
  int digestDocument(const AlgorithmIdentifier* algorithm, bool base64, std::unique_ptr<DigestInfo>* out) const;
  // Index of the row of the algorithm; -1 when it has no digest, -2 when none matches.
  int getDataDigest(const AlgorithmIdentifier* algorithm) const;
  const std::vector<digestTableEntry>& _getDigestTable() const { return digestTable; }
  void cleanDigests();

 protected:
  // ---- verifications the checking classes provide ----
  virtual unsigned char verifyCMS(CMSSignedData* sd);
  virtual unsigned char verifyPKCS7(PKCS7SignedData* sd);
  // The time-stamp response or token in the envelope buffer over the data in
  // the document buffer; sets the time-stamp time on success.
  virtual unsigned char verifyTSRFile(unsigned char retention);
  virtual unsigned char verifyTSTFile(unsigned char retention);
  // A token already decoded (the tokens of a TSD).
  virtual unsigned char verifyCMS(Content* token, unsigned char retention);
  virtual unsigned char verifyXMLFile(const char* input);
  virtual unsigned char verifyPDFFile(const char* input, const char* contentPath);
  virtual unsigned char verifyPDFFile(Buffer* b);
  virtual unsigned char checkServerStatus();

  // ---- loading and the envelope chain ----
  unsigned char loadDoc(const char* path);
  unsigned char loadBase64(int fd);
  unsigned char loadDetached(const char* path);
  // The input loaded into the envelope buffer and the detached document (when
  // named) taken from its file, with its attribute and log line.
  void loadWithDocument(const char* input, const char* document);
  unsigned char verifyEnvelopeFile(const char* input, const char* detached, const char* contentPath, bool cms);
  // A time-stamp file (and its detached document) loaded and checked by verify in
  // its own timeStamp element.
  unsigned char verifyTimeStampFile(const char* input, const char* document,
                                    unsigned char (DocVerifier::*verify)(unsigned char));
  // Decodes the envelope buffer and runs the chain (its failures refused in the report).
  unsigned char verifyEnvelope(const char* contentPath, bool cms);
  unsigned char envelopeChain(const char* contentPath, ContentInfo* top, bool cms);
  // The time stamp in the envelope buffer over the document, then the signed
  // envelope: the document buffer's bytes (decoded when text is set and they
  // are Base64 text), or *decoded when given (the document then read from its
  // file).
  unsigned char detachedTimeStampSteps(const char* contentPath, unsigned char text,
                                       std::unique_ptr<DocBuffer>* decoded = nullptr);
  // work at the report's current element, which it leaves there. An
  // allocation that fails anywhere in it ends the work at that element with
  // 5183: buffers, digests, the detached document, the report and the times
  // put back as they were; *failed (when given) tells it happened.
  unsigned char guarded(const std::function<unsigned char()>& work, bool* failed = nullptr);
  // The content of a time-stamped file, verified in place: a signed envelope,
  // a PDF or plain data, extracted when asked.
  unsigned char verifyTSDContent(const unsigned char* data, unsigned int n, const char* base, const char* contentPath,
                                 unsigned char* isSigned, unsigned char* extracted);
  // The steps of verifyTSDFile: the file loaded and decoded, the stamped data
  // taken as the document (never copied: the TSD's own content where the
  // loaded file holds it, or the separate document read from its file), the
  // first token saved beside the extraction base, the tokens in turn, then
  // the content (or the detached document's report).
  struct TSDReport;
  unsigned char verifyLoadedTSD(const char* input, const char* document, const char* base, const char* contentPath);
  // The file's timeStamp element holding only the refusal (with the separate
  // document's attribute when named; the code already set and logged when
  // logged is true).
  void refuseTSD(const char* input, unsigned long code, const char* document = nullptr, bool logged = false);
  void loadStampedData(const TimeStampedData& tsd, const char* document);
  bool saveFirstToken(const TimeStampAndCRL& entry, const char* base, std::string* path);
  unsigned char verifyTSDTokens(const TimeStampAndCRLList& list, bool external);
  unsigned char verifyTSDData(TSDReport& r, const unsigned char* data, unsigned int n, const char* input,
                              const char* base, const char* contentPath);
  unsigned char reportDetachedTSD(TSDReport& r, const char* input, const char* document);

  // ---- extraction writers ----
  unsigned char savePlainData(const char* path, const unsigned char* data, unsigned int length);
  unsigned char saveSignedData(const char* base, int n, const unsigned char* data, unsigned int length);
  // A container part (no code set, log lines at level 6); base64 text lines when asked.
  bool saveContainerPart(const char* path, const unsigned char* data, unsigned int length, bool asBase64,
                         const char* attribute);
  // The same for a part that stays in its file: length bytes from offset of the input.
  bool saveContainerPart(const char* path, const char* input, unsigned long long offset, unsigned long long length,
                         const char* attribute);
  // The attribute and log lines of a container part written (result OK), or its failure's.
  bool containerPartWritten(int result, const char* path, const char* attribute);

  // ---- report and log helpers (all do nothing without a report or logger) ----
  void openTag(const char* name);
  void closeTag();
  void setAttribute(const char* name, const char* value);
  void refuse(unsigned long code);  // sets the code, logs it at level 3, writes the pair
  void refuseText(const char* text);
  void log(int level, unsigned int number, const char* format, const char* arg = nullptr);
  // The log line of an output file that was not written, with the writer's reason.
  void logOutputFailure(int level);

  // Time-stamp time handling around a time-stamped content.
  void referToTimeStamp(X500Time** keptVerificationTime);
  void restoreVerificationTime(X500Time* kept);

  CryptoDevice* device;
  CACache* cache;
  std::unique_ptr<CertVerifier> certVerifier;
  std::vector<digestTableEntry> digestTable;
  unsigned long errCode = 0xFFFFFFFFul;
  unsigned char serverMode = 0;
  unsigned char allValid = 0xFF;
  unsigned char checkCRLPKCS7 = 0xFF;
  unsigned char checkCRLTS = 0xFF;
  unsigned char checkCACRL = 0xFF;
  unsigned char useOCSP = 0;
  unsigned char forceB64 = 0;
  unsigned char checkCertificateValidity = 0xFF;
  unsigned char checkSigningCertificateAttr = 0;
  unsigned char checkAugust2010 = 0xFF;
  unsigned char errorOnExpiredCRL = 0xFF;
  unsigned char july2011 = 2;
  unsigned char encapSigs = 1;
  std::unique_ptr<DocBuffer> workBuffer;
  std::unique_ptr<Buffer> viewBuffer;
  std::unique_ptr<DocBuffer> envelopeBuffer;
  std::unique_ptr<DocBuffer> documentBuffer;
  std::unique_ptr<Logger> logger;
  XMLFile* report = nullptr;
  std::string serverName;
  std::unique_ptr<ServerInterface> server;  // remote verification client, made on first use
  unsigned short serverPort = 8500;
  X500Time* verificationTime = nullptr;
  X500Time* timeStampTime = nullptr;
  X500Time* timeStampRefTime = nullptr;
  int lastInputKind = KIND_UNKNOWN;
  // The files of the verification under way, which extraction never overwrites.
  std::string currentInput;
  std::string currentDocument;
  // The detached document of the envelope or time stamp under way when given
  // as a file: digested straight from the file, the document buffer stays
  // empty. Empty when there is none.
  std::string documentFile;
  // The document's place in its file (the whole file unless set), and its
  // decoded bytes when it is Base64 text already decoded (else null).
  unsigned long long documentOffset = 0;
  unsigned long long documentLength = ~0ull;
  const DocBuffer* documentDecoded = nullptr;
  // The document when it is held in memory apart from the document buffer
  // (not owned), or null; and what the stamp covers before the document
  // (RFC 5544: the metadata's DER when it is hash-protected), or nothing.
  const unsigned char* documentMemory = nullptr;
  unsigned int documentMemoryLength = 0;
  std::vector<unsigned char> documentPrefix;
  // Takes the detached document's path when the file can be opened for
  // reading; null leaves no detached document at all.
  void useDocumentFile(const char* path);
  // Takes n bytes in memory (n > 0) as the document; they must outlive its use.
  void useDocumentBytes(const unsigned char* p, unsigned int n);
  // Takes length bytes at offset of path as the document; decoded, when given,
  // is their decoded form.
  void useDocumentPart(const char* path, unsigned long long offset, unsigned long long length,
                       const DocBuffer* decoded);

  // The digest table over what feeds it (the data, or the document file).
  unsigned char digestTableOver(const SignedData* sd,
                                const std::function<bool(const std::function<void(const unsigned char*, unsigned int)>&)>&
                                    source);
};
