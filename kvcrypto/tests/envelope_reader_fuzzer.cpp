// libFuzzer target of the card library's envelope readers: the input, as a file,
// goes through the signed-envelope walk (with and without SHA-256 added to the
// digestAlgorithms), the backup walk and the DER header reader. A layout that is
// read must give a skeleton that is one whole DER element, and content pieces that
// lie inside the file and stream to exactly the content's size; the crypto
// library then decodes the skeleton as it does for the card library.
//
// The seed corpus in fuzz/envelope_reader was made with openssl and a throw-away
// RSA-1024 key: cms -sign -nodetach (DER and -stream BER) and detached, without
// attributes or certificates; cms -encrypt -aes256 (DER and -stream BER). It also
// holds the crafted backup of three empty SEQUENCEs in its [0]
// (three-empty-sequences.p7e), whose walk filled the vector holding its header.
#include <openssl/cms.h>
#include <openssl/pkcs7.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "BerReader.h"
#include "DerBlocks.h"

#define CHECK(cond)                \
  do {                             \
    if (!(cond)) __builtin_trap(); \
  } while (0)

namespace {

bool countBytes(void* context, const unsigned char*, size_t n) {
  *static_cast<uint64_t*>(context) += n;
  return true;
}

void checkPieces(const kvenv::BerReader& r, const kvenv::Pieces& pieces, uint64_t size) {
  uint64_t total = 0;
  for (const auto& p : pieces) {
    CHECK(p.first <= r.size() && p.second <= r.size() - p.first);
    total += p.second;
  }
  CHECK(size == UINT64_MAX || total == size);
  uint64_t streamed = 0;
  CHECK(r.stream(pieces, countBytes, &streamed));
  CHECK(streamed == total);
}

void checkSkeleton(const std::string& skeleton) {
  unsigned char tag;
  size_t h, n;
  CHECK(derReadHeader(reinterpret_cast<const unsigned char*>(skeleton.data()), skeleton.size(), &tag, &h, &n));
  CHECK(tag == 0x30 && h + n == skeleton.size());
}

// Every DER element of the input, as the card library's DER reader finds them.
void walkDer(const unsigned char* p, size_t n, int depth) {
  while (n > 0 && depth < 32) {
    unsigned char tag;
    size_t h, len;
    if (!derReadHeader(p, n, &tag, &h, &len)) return;
    CHECK(h + len <= n);
    if (tag & 0x20) walkDer(p + h, len, depth + 1);
    p += h + len;
    n -= h + len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("envelope", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) {
      ::close(fd);
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  kvenv::BerReader r(fd, size);

  for (bool ensureSha256 : {false, true}) {
    kvenv::SignedLayout signedLayout;
    if (!kvenv::readSignedLayout(r, ensureSha256, signedLayout)) break;
    checkSkeleton(signedLayout.skeleton);
    CHECK(signedLayout.attached || signedLayout.content.empty());
    checkPieces(r, signedLayout.content, signedLayout.contentSize);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(signedLayout.skeleton.data());
    CMS_ContentInfo_free(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signedLayout.skeleton.size())));
  }

  kvenv::EnvelopedLayout envelopedLayout;
  if (kvenv::readEnvelopedLayout(r, envelopedLayout)) {
    checkSkeleton(envelopedLayout.skeleton);
    checkPieces(r, envelopedLayout.content, UINT64_MAX);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(envelopedLayout.skeleton.data());
    PKCS7_free(d2i_PKCS7(nullptr, &p, static_cast<long>(envelopedLayout.skeleton.size())));
  }

  walkDer(data, size, 0);
  ::close(fd);
  return 0;
}
