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

namespace kvenv {

// One BER/DER header read from a file: single-byte tags, definite lengths of up
// to eight bytes, indefinite lengths on constructed values.
struct BerHeader {
  unsigned char tag = 0;
  uint64_t off = 0;    // of the tag
  size_t hlen = 0;     // tag and length bytes
  bool indef = false;  // indefinite length, ended by 00 00
  uint64_t len = 0;    // contents length when definite
  uint64_t start() const { return off + hlen; }
};

// Offset and length of each primitive piece of a string value.
using Pieces = std::vector<std::pair<uint64_t, uint64_t>>;

// Walks the BER structure of a file without reading the contents it passes
// over, so a large content is never held in memory.
class BerReader {
 public:
  BerReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const { return size_; }
  // false when the header is malformed or its contents run past limit.
  bool header(uint64_t off, uint64_t limit, BerHeader& h) const;
  // The children of a constructed element and the offset just past it.
  bool children(const BerHeader& h, uint64_t limit, std::vector<BerHeader>& out, uint64_t& end, int depth = 0) const;
  bool elementEnd(const BerHeader& h, uint64_t limit, uint64_t& end, int depth = 0) const;
  // The bytes in [from, to) (a small part: at most 64 MiB), or a whole element.
  bool bytes(uint64_t from, uint64_t to, std::string& out) const;
  bool element(const BerHeader& h, uint64_t limit, std::string& out) const;
  // The primitive pieces of a string with that primitive tag, or of its
  // constructed form (the tag with 0x20).
  bool pieces(const BerHeader& h, unsigned char primitiveTag, uint64_t limit, Pieces& out, int depth = 0) const;
  // Hands the pieces' bytes, in order, to sink.
  bool stream(const Pieces& pieces, bool (*sink)(void*, const unsigned char*, size_t), void* context) const;

 private:
  int fd_;
  uint64_t size_;
};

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
