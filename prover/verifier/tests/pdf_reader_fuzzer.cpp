// Fuzz target: the PDF reader on memory input, then every accessor of every
// recorded signature and the extraction into /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "Buffer.h"
#include "pdf/PDFFile.h"

// Each input gets its own buffers and reader, so no state carries over between runs. The load
// result is ignored, and the loops then run up to whatever counts the reader reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Skipping inputs above 4 MiB (4194304 bytes) also keeps the cast to unsigned int below
  // lossless.
  if (size > (4u << 20)) return 0;
  Buffer in;
  in.fromByteArray(data, static_cast<unsigned int>(size));
  Buffer work;
  PDFFile f(&work);
  f.fromBuffer(&in);
  // Bytes read are added here and the return value depends on the sum, so the reads cannot be
  // optimised away.
  unsigned long sum = 0;
  for (int i = 0; i < f.signaturesCount(); ++i) {
    f.setCurrentSignature(i);
    sum += f.signOverall() + f.changedAfter() + f.isSubFilter("ETSI.CAdES.detached");
    const unsigned char* p = f.getContents();
    for (uint32_t k = 0; p && k < f.getContentsLen(); ++k) sum += p[k];
    p = f.getCert();
    for (uint32_t k = 0; p && k < f.getCertLen(); ++k) sum += p[k];
    p = f.toDigest1();
    // The ends of the range are enough to touch memory outside it; a zero length would wrap the
    // last index.
    if (p && f.toDigestLen1()) sum += p[0] + p[f.toDigestLen1() - 1];
    p = f.toDigest2();
    if (p && f.toDigestLen2()) sum += p[0] + p[f.toDigestLen2() - 1];
    // The caller owns this array; delete[] accepts null.
    delete[] f.getSigningTime();
  }
  for (int i = 0; i < f.fieldsCount(); ++i) {
    f.setCurrentSignature(i);
    sum += f.hasValue();
  }
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  sum += f.saveOrigFile(fd);
  if (fd >= 0) close(fd);
  return sum == 0xFFFFFFFFul ? 1 : 0;
}
