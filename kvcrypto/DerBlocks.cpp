/*
 * Builds DER from the inside out in heap blocks and reads single TLV headers back. The public
 * constructors pass their arguments to constructOrEmpty() and constructList(), which join the
 * blocks and put the tag and the length from derLengthBytes() in front. Joining frees its inputs,
 * so a block handed over must not be used or freed again. Argument lists are read up to the first
 * null pointer.
 */
#include "DerBlocks.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

ADATA* CreateADATA(const unsigned char* source, unsigned long size, unsigned long count) {
  ADATA* block = static_cast<ADATA*>(std::malloc(sizeof(ADATA)));
  if (!block) return nullptr;
  block->length = size;
  block->data = nullptr;
  if (size > 0) {
    block->data = static_cast<unsigned char*>(std::calloc(size, 1));
    if (!block->data) {
      std::free(block);
      return nullptr;
    }
    // The copy is clipped to the block: size 4 with count 6 copies 4 bytes, while size 6 with
    // count 4 leaves two zero bytes at the end.
    if (source && count > 0) std::memcpy(block->data, source, count < size ? count : size);
  }
  return block;
}

void FreeADATA(ADATA* block) {
  if (!block) return;
  std::free(block->data);
  std::free(block);
}

// Both inputs are freed even when the new block cannot be allocated, so they must be two different
// blocks.
ADATA* ConcatenateADATA(ADATA* first, ADATA* second) {
  unsigned long a = first ? first->length : 0;
  unsigned long b = second ? second->length : 0;
  ADATA* out = CreateADATA(nullptr, a + b, 0);
  if (out) {
    if (a) std::memcpy(out->data, first->data, a);
    if (b) std::memcpy(out->data + a, second->data, b);
  }
  FreeADATA(first);
  FreeADATA(second);
  return out;
}

// Below 0x80 the length is its own single byte; above that, a count byte comes before the
// big-endian value. 127 gives 7F, 200 gives 81 C8 and 300 gives 82 01 2C.
size_t derLengthBytes(unsigned long length, unsigned char* out) {
  if (length < 0x80) {
    out[0] = static_cast<unsigned char>(length);
    return 1;
  }
  size_t n = length < 0x100 ? 1 : length < 0x10000 ? 2 : length < 0x1000000 ? 3 : 4;
  out[0] = static_cast<unsigned char>(0x80 + n);
  for (size_t i = 0; i < n; ++i) out[1 + i] = static_cast<unsigned char>(length >> (8 * (n - 1 - i)));
  return n + 1;
}

namespace {

// Consumes first and the null-ended list; a failed allocation on the way still
// frees every block handed over.
ADATA* constructList(unsigned char tag, ADATA* first, va_list args) {
  ADATA* contents = first;
  bool failed = false;
  for (ADATA* next = va_arg(args, ADATA*); next; next = va_arg(args, ADATA*)) {
    if (failed) {
      FreeADATA(next);
      continue;
    }
    contents = ConcatenateADATA(contents ? contents : CreateADATA(nullptr, 0, 0), next);
    if (!contents) failed = true;
  }
  if (failed) return nullptr;
  unsigned long length = contents ? contents->length : 0;
  // One tag byte and at most five length bytes.
  unsigned char header[6];
  header[0] = tag;
  size_t h = 1 + derLengthBytes(length, header + 1);
  // Only the h header bytes are copied here; the rest of the block is room for the contents.
  ADATA* out = CreateADATA(header, h + length, h);
  if (out && length) std::memcpy(out->data + h, contents->data, length);
  FreeADATA(contents);
  return out;
}

// The block of first and the rest of the list; no contents at all give the tag
// with a zero length.
ADATA* constructOrEmpty(unsigned char tag, ADATA* first, va_list args) {
  // With a null first the list has already ended, so no further argument may be read.
  // SEQUENCE(nullptr) gives 30 00.
  if (first) return constructList(tag, first, args);
  unsigned char empty[2] = {tag, 0x00};
  return CreateADATA(empty, 2, 2);
}

}  // namespace

ADATA* ConstructADATA(unsigned char tag, ADATA* first, ...) {
  va_list args;
  va_start(args, first);
  ADATA* out = constructOrEmpty(tag, first, args);
  va_end(args);
  return out;
}

ADATA* var_tlv(unsigned char tag, ...) {
  va_list args;
  va_start(args, tag);
  // The first block is itself a variadic argument here and must be taken before the rest of the
  // list is passed on.
  ADATA* first = va_arg(args, ADATA*);
  ADATA* out = constructOrEmpty(tag, first, args);
  va_end(args);
  return out;
}

ADATA* SET(ADATA* first, ...) {
  va_list args;
  va_start(args, first);
  ADATA* out = constructOrEmpty(0x31, first, args);
  va_end(args);
  return out;
}

ADATA* SEQUENCE(ADATA* first, ...) {
  va_list args;
  va_start(args, first);
  ADATA* out = constructOrEmpty(0x30, first, args);
  va_end(args);
  return out;
}

namespace {

// The added zero byte keeps a value with its top bit set from reading as negative: 80 becomes 02
// 02 00 80, while 7F becomes 02 01 7F. CreateADATA has already zeroed that byte.
ADATA* numberLike(unsigned char tag, const unsigned char* bytes, unsigned long length) {
  bool pad = length > 0 && (bytes[0] & 0x80);
  ADATA* contents = CreateADATA(nullptr, length + (pad ? 1 : 0), 0);
  if (!contents) return nullptr;
  if (length) std::memcpy(contents->data + (pad ? 1 : 0), bytes, length);
  return ConstructADATA(tag, contents, static_cast<ADATA*>(nullptr));
}

}  // namespace

ADATA* _INTEGER(const unsigned char* bytes, unsigned long length) { return numberLike(0x02, bytes, length); }
ADATA* _BOOLEAN(const unsigned char* bytes, unsigned long length) { return numberLike(0x01, bytes, length); }

bool derReadHeader(const unsigned char* p, size_t n, unsigned char* tag, size_t* headerLength,
                   size_t* contentLength) {
  // Low tag bits 1F announce a tag of several bytes, which is refused.
  if (!p || n < 2 || (p[0] & 0x1F) == 0x1F) return false;
  size_t h = 2;
  size_t length = p[1];
  if (length & 0x80) {
    size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || n < 2 + bytes) return false;  // no indefinite lengths
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | p[2 + i];
    h += bytes;
  }
  // n is at least h here, so the subtraction cannot wrap. The outputs are set only after this last
  // check.
  if (length > n - h) return false;
  *tag = p[0];
  *headerLength = h;
  *contentLength = length;
  return true;
}
