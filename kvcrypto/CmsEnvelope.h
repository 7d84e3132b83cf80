// A signed envelope (.p7m) opened for rewriting without bringing its content into
// memory: every part of the SignedData but the embedded content is decoded into
// the crypto library's CMS object, where signers and attributes are added; the
// content stays in the file and is streamed into the new file when the envelope
// is written again. Input may be DER, BER (indefinite lengths, a constructed
// content string, as `openssl cms -sign -stream` writes) or base64 of either;
// output is always DER, written beside the final name and renamed over it.
#pragma once

#include <openssl/cms.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BerReader.h"

namespace kvenv {

enum class ReadResult { Ok, CannotOpen, TempFile, NotEnvelope };
// ContentChanged: the content read for the writing is not the one digested
// earlier (the file changed meanwhile); nothing was written.
enum class WriteResult { Ok, CannotCreate, Encode, Write, ContentChanged };

class SignedEnvelope {
 public:
  SignedEnvelope() = default;
  ~SignedEnvelope();
  SignedEnvelope(const SignedEnvelope&) = delete;
  SignedEnvelope& operator=(const SignedEnvelope&) = delete;

  // ensureSha256: SHA-256 joins the digestAlgorithms when it is not there (the
  // crypto library adds it itself for a new signer, but not for a countersigner).
  ReadResult read(const char* path, bool ensureSha256 = false);
  CMS_ContentInfo* cms() const { return cms_; }
  bool attached() const { return attached_; }
  // SHA-256 of the embedded content, read from the file. write() checks the
  // content it copies against it.
  bool contentDigest(unsigned char digest[32]) const;
  // The embedded content's digest, taken once so that write() can check the
  // content it copies; false when it cannot be read.
  bool holdContentDigest() const;
  WriteResult write(const char* outPath) const;

 private:
  int fd_ = -1;
  std::string temp_;  // the decoded form of a base64 input
  CMS_ContentInfo* cms_ = nullptr;
  bool attached_ = false;
  uint64_t contentSize_ = 0;
  Pieces chunks_;  // the content's pieces in the file
  mutable bool digested_ = false;
  mutable unsigned char digest_[32] = {};
  bool parse(bool ensureSha256);
  bool streamContent(bool (*sink)(void*, const unsigned char*, size_t), void* context) const;
};

}  // namespace kvenv

class AtomicFile;

namespace kvenv {

// Writes the DER of a SignedData ContentInfo whose encapContentInfo holds only
// its eContentType, with contentSize bytes of content put in as [0] { OCTET
// STRING } and every enclosing length adjusted; `content` writes exactly those
// bytes. false on a malformed encoding or a failed write.
bool writeAttached(const std::string& der, uint64_t contentSize, const std::function<bool()>& content,
                   AtomicFile& out);

// The first signer whose identifier names the certificate; null when none.
CMS_SignerInfo* signerFor(CMS_ContentInfo* cms, X509* cert);
// The bytes of the signer's signature value.
std::string signatureValue(CMS_SignerInfo* si);
// A certificate from DER bytes, failing that from PEM text.
X509* certificateFrom(const char* bytes, size_t length);
// Adds the certificate to the envelope's certificates unless it is there.
bool addCertificateOnce(CMS_ContentInfo* cms, X509* cert);
// The DER of the one SignerInfo of a SignedData envelope encoding; empty when the
// encoding is not such.
std::string firstSignerInfoDer(const std::string& contentInfoDer);
// A temporary file under $TMPDIR (or /tmp), created empty; "" on failure.
std::string makeTempFile();

}  // namespace kvenv
