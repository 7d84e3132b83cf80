// The MIME multipart reader on arbitrary files: every part read as it stands
// and, by a second reader over the same file, decoded as it is read; the two
// must agree (the decoded part is the strict decoding of the text, with the
// same verdict).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Base64.h"
#include "Buffer.h"
#include "MIME.h"

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

namespace {

// The written bytes of b, as a new array of at least one byte.
unsigned char* contentOf(Buffer& b, unsigned int* n) {
  unsigned char* p = nullptr;
  b.toByteArray(&p, n);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("mime", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  MIME mime, decoding, streaming;
  mime.setFile(path.c_str());
  decoding.setFile(path.c_str());
  streaming.setFile(path.c_str());
  for (int part = 0; part < 64; ++part) {
    bool more = mime.seekAttachment();
    CHECK(more == decoding.seekAttachment());
    CHECK(more == streaming.seekAttachment());
    if (!more) break;
    Buffer b, d;
    mime.readAttachment(&b);
    bool ok = decoding.readDecodedAttachment(&d);
    CHECK(mime.getReadPEM() == decoding.getReadPEM());
    unsigned int n = 0, m = 0;
    unsigned char* text = contentOf(b, &n);
    unsigned char* decoded = contentOf(d, &m);
    // Streamed: the extent is the text, decoded when it begins with 'M'.
    std::string streamed;
    MIME::Extent where;
    bool streamOK = streaming.streamAttachment(
        [&](const unsigned char* p, unsigned int k) { streamed.append(reinterpret_cast<const char*>(p), k); }, &where);
    CHECK(streaming.getReadPEM() == mime.getReadPEM());
    CHECK(where.offset + where.length <= size && where.length == n);
    CHECK(n == 0 || std::memcmp(data + where.offset, text, n) == 0);
    CHECK(where.decoded == (n > 0 && text[0] == 'M'));
    if (!where.decoded) CHECK(streamOK && streamed.size() == n && std::memcmp(streamed.data(), text, n) == 0);
    if (mime.getReadPEM()) {
      unsigned int k = n;
      bool strict = Base64::decode(reinterpret_cast<const char*>(text), text, &k) != 0;
      CHECK(ok == strict);
      if (ok) CHECK(k == m && std::memcmp(text, decoded, m) == 0);
      if (where.decoded) {
        CHECK(streamOK == ok);
        if (ok) CHECK(streamed.size() == m && std::memcmp(streamed.data(), decoded, m) == 0);
      }
      if (!ok) CHECK(m == 0);
    } else {
      CHECK(ok && n == m && std::memcmp(text, decoded, m) == 0);
    }
    delete[] text;
    delete[] decoded;
  }
  close(fd);
  return 0;
}
