// Hand-made DER for the structures the crypto library has no type for (the ESS
// signingCertificateV2 value, the RFC 5544 time-stamped-data container, the
// attached form of a signed envelope). Blocks are heap records; every
// constructor takes over the blocks it is given, so a whole structure is
// written as one nested expression, e.g.
//   SEQUENCE(_INTEGER(v, 1), var_tlv(0x04, CreateADATA(p, n, n), nullptr), nullptr)
#pragma once

#include <cstddef>
#include <string>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

struct ADATA {
  unsigned long length;
  unsigned char* data;  // exactly length bytes; null when length is 0
};

// A new block of `size` zero bytes with the first `count` bytes copied from
// `source` when both are given; null when memory runs out.
KV_EXPORT ADATA* CreateADATA(const unsigned char* source, unsigned long size, unsigned long count);
// The first block's bytes followed by the second's; a missing block counts as
// empty; both blocks are freed.
KV_EXPORT ADATA* ConcatenateADATA(ADATA* first, ADATA* second);
// Tag, DER definite length and the concatenation of first and the further blocks
// (the list ends with a null). All blocks are consumed.
KV_EXPORT ADATA* ConstructADATA(unsigned char tag, ADATA* first, ...);
KV_EXPORT ADATA* var_tlv(unsigned char tag, ...);
KV_EXPORT ADATA* SET(ADATA* first, ...);
KV_EXPORT ADATA* SEQUENCE(ADATA* first, ...);
// INTEGER (0x02) around big-endian bytes, with a 0x00 put in front when the top
// bit of the first byte is set.
KV_EXPORT ADATA* _INTEGER(const unsigned char* bytes, unsigned long length);
KV_EXPORT ADATA* _BOOLEAN(const unsigned char* bytes, unsigned long length);
KV_EXPORT void FreeADATA(ADATA* block);

// The DER length field of a contents length, into out (at least 5 bytes);
// returns the number of bytes written.
KV_EXPORT size_t derLengthBytes(unsigned long length, unsigned char* out);

// The tag and DER length field of a contents length, as bytes.
inline std::string derHeader(unsigned char tag, unsigned long long length) {
  unsigned char h[6];
  h[0] = tag;
  size_t n = 1 + derLengthBytes(static_cast<unsigned long>(length), h + 1);
  return std::string(reinterpret_cast<char*>(h), n);
}

// The size of a whole TLV (single-byte tag) with that many contents bytes.
inline unsigned long long derTlvSize(unsigned long long contents) {
  unsigned char h[6];
  return 1 + derLengthBytes(static_cast<unsigned long>(contents), h) + contents;
}

// Reads the TLV header at p (n bytes available): single-byte tag, definite length
// of at most four bytes. false when it is malformed or its contents would run
// past the n bytes.
KV_EXPORT bool derReadHeader(const unsigned char* p, size_t n, unsigned char* tag, size_t* headerLength,
                             size_t* contentLength);

// Where one TLV stands in a DER string: its offset and the lengths of its header
// and contents.
struct DerTlv {
  size_t offset = 0, header = 0, length = 0;
  size_t start() const { return offset + header; }
  size_t end() const { return offset + header + length; }
};

// The TLV at offset of der, within limit, into out; false when there is none, when
// it is malformed or runs past limit, or when its tag is not expectedTag.
inline bool derReadTlv(const std::string& der, size_t offset, size_t limit, unsigned char expectedTag, DerTlv& out) {
  unsigned char tag;
  if (offset >= limit) return false;
  if (!derReadHeader(reinterpret_cast<const unsigned char*>(der.data()) + offset, limit - offset, &tag, &out.header,
                     &out.length) ||
      tag != expectedTag)
    return false;
  out.offset = offset;
  return true;
}
