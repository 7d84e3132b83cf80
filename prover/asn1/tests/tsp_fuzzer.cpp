// libFuzzer target of the RFC 3161 messages and the ESS attribute values:
// TimeStampResp, TimeStampReq, TSTInfo in both layouts, signingCertificate
// and signingCertificateV2. What decodes must encode to exactly its own
// length.
//
// The seed corpus in fuzz/tsp was made with openssl ts (make-cms-fixtures.sh):
// queries with SHA-1 and SHA-256, replies with ESS identifiers in SHA-1 and
// SHA-256, a rejection, a token, and the TSTInfo and ESS values taken from
// them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Buffer.h"
#include "SigningCertificate.h"
#include "TSTInfo.h"
#include "TimeStampReq.h"
#include "TimeStampResp.h"

#define CHECK(cond) \
  do {              \
    if (!(cond)) __builtin_trap(); \
  } while (0)

namespace {

template <class T>
void tryDecode(unsigned char* storage, size_t size) {
  Buffer b;
  b.useByteArray(storage, static_cast<unsigned int>(size));
  {
    T object;
    if (object.unwrapASN1(&b)) {
      Buffer out;
      unsigned int n = object.getWrapLength(&out);
      object.wrapASN1(&out);
      CHECK(out.getWritePos() == n);
    }
    CHECK(b.getReadPos() <= size);
  }
  b.useByteArray(nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  unsigned char* storage = new unsigned char[size + Buffer::SLACK];
  std::memset(storage, Buffer::SENTINEL, size + Buffer::SLACK);
  if (size) std::memcpy(storage, data, size);
  tryDecode<TimeStampResp>(storage, size);
  tryDecode<TimeStampReq>(storage, size);
  tryDecode<TSTInfo>(storage, size);
  tryDecode<TSTInfoDraft09>(storage, size);
  tryDecode<SigningCertificate>(storage, size);
  tryDecode<SigningCertificateV2>(storage, size);
  tryDecode<PKIStatusInfo>(storage, size);
  tryDecode<AttributeTypeAndValueList>(storage, size);
  delete[] storage;
  return 0;
}
