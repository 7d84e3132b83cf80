// libFuzzer target of RFC 5544 time-stamped data: the TimeStampedData content
// through its copying and zero-copy decoders, and the same bytes as the
// content of a ContentInfo. What decodes must encode to exactly its own length,
// and borrowed content must lie inside the input.
//
// The seed corpus in fuzz/tsd holds time-stamped data built by the tests
// around an openssl ts token (attached, detached, indefinite forms) and an
// other-evidence sample.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Buffer.h"
#include "TimeStampedData.h"

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  unsigned char* storage = new unsigned char[size + Buffer::SLACK];
  std::memset(storage, Buffer::SENTINEL, size + Buffer::SLACK);
  if (size) std::memcpy(storage, data, size);
  for (int zeroCopy = 0; zeroCopy < 2; ++zeroCopy) {
    Buffer b;
    b.useByteArray(storage, static_cast<unsigned int>(size));
    {
      TimeStampedData tsd;
      unsigned char r = zeroCopy ? tsd._unwrapASN1(&b) : tsd.unwrapASN1(&b);
      if (r) {
        Buffer out;
        unsigned int n = tsd.getWrapLength(&out);
        tsd.wrapASN1(&out);
        CHECK(out.getWritePos() == n);
        if (tsd.isBorrowed())
          CHECK(tsd._getContent() >= storage && tsd._getContent() + tsd.getContentLen() <= storage + size);
        Content* copy = tsd.clone();
        Buffer again;
        unsigned int c = copy->getWrapLength(&again);
        copy->wrapASN1(&again);
        CHECK(again.getWritePos() == c);
        delete copy;
      }
    }
    b.setReadPos(0);
    {
      ContentInfo ci;
      unsigned char r = zeroCopy ? ci._unwrapASN1(&b) : ci.unwrapASN1(&b);
      if (r == 1) {
        Buffer out;
        unsigned int n = ci.getWrapLength(&out);
        ci.wrapASN1(&out);
        CHECK(out.getWritePos() == n);
      }
    }
    b.useByteArray(nullptr, 0);
  }
  delete[] storage;
  return 0;
}
