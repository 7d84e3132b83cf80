// The MIME multipart reader on arbitrary files.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Buffer.h"
#include "MIME.h"

// Puts the input into an in-memory file, opens it in MIME through its /proc/self/fd path and reads
// at most 64 attachments, each into a new Buffer. The descriptor stays open until then because the
// path depends on it.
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
  MIME mime;
  mime.setFile(path.c_str());
  for (int part = 0; part < 64 && mime.seekAttachment(); ++part) {
    Buffer b;
    mime.readAttachment(&b);
    mime.getReadPEM();
  }
  close(fd);
  return 0;
}
