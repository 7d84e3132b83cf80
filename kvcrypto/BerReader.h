// The BER walk of the card library's envelope files: a reader that finds the
// headers of a file's elements without reading the contents it passes over, and
// the two envelope layouts read with it (a signed envelope, a backup envelope).
// Each layout gives the envelope without its content, re-encoded as DER for the
// crypto library, and where the content's pieces lie in the file, so a large
// content is never held in memory. Needs neither Qt nor the crypto library.
#pragma once

#include <cstdint>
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
// over. The headers handed in are taken by value: a caller may pass an element
// of the vector that receives the result.
class BerReader {
 public:
  BerReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const { return size_; }
  // false when the header is malformed or its contents run past limit.
  bool header(uint64_t off, uint64_t limit, BerHeader& h) const;
  // The children of a constructed element and the offset just past it.
  bool children(BerHeader h, uint64_t limit, std::vector<BerHeader>& out, uint64_t& end, int depth = 0) const;
  bool elementEnd(BerHeader h, uint64_t limit, uint64_t& end, int depth = 0) const;
  // The bytes in [from, to) (a small part: at most 64 MiB), or a whole element.
  bool bytes(uint64_t from, uint64_t to, std::string& out) const;
  bool element(BerHeader h, uint64_t limit, std::string& out) const;
  // The primitive pieces of a string with that primitive tag, or of its
  // constructed form (the tag with 0x20).
  bool pieces(BerHeader h, unsigned char primitiveTag, uint64_t limit, Pieces& out, int depth = 0) const;
  // Hands the pieces' bytes, in order, to sink.
  bool stream(const Pieces& pieces, bool (*sink)(void*, const unsigned char*, size_t), void* context) const;

 private:
  int fd_;
  uint64_t size_;
};

// A SignedData ContentInfo: `skeleton` is its DER with an encapContentInfo that
// holds only the eContentType; `content` the pieces of the embedded content
// (none when detached).
struct SignedLayout {
  std::string skeleton;
  bool attached = false;
  Pieces content;
  uint64_t contentSize = 0;
};
// ensureSha256: SHA-256 joins the digestAlgorithms when it is not there. false
// when the file is not such an envelope.
bool readSignedLayout(const BerReader& r, bool ensureSha256, SignedLayout& out);

// An EnvelopedData ContentInfo (version, recipientInfos, encryptedContentInfo and
// optional unprotectedAttrs, no originatorInfo): `skeleton` is its DER without
// the encryptedContent, `content` the ciphertext's pieces.
struct EnvelopedLayout {
  std::string skeleton;
  Pieces content;
};
bool readEnvelopedLayout(const BerReader& r, EnvelopedLayout& out);

}  // namespace kvenv
