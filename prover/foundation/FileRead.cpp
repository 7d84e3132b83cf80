/*
 * Opens a path without blocking, checks that it is a regular file, and feeds its bytes to a
 * callback piece by piece. The check uses fstat on the open descriptor, so it describes the very
 * file that will be read, even if the path changes meanwhile.
 */
#include "FileRead.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace fileread {

int openRegular(const char* path, struct stat* st, int extraFlags) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat own;
  struct stat* s = st ? st : &own;
  if (fstat(fd, s) != 0) {
    // close may overwrite errno, so the code of the real failure is saved around it.
    const int code = errno;
    close(fd);
    errno = code;
    return -1;
  }
  if (!S_ISREG(s->st_mode)) {
    close(fd);
    errno = S_ISDIR(s->st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}

std::FILE* openRegularStream(const char* path) {
  const int fd = openRegular(path);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    const int code = errno;
    close(fd);
    errno = code;
  }
  return f;
}

bool readPieces(int fd, size_t piece, const std::function<bool(const unsigned char*, size_t)>& feed) {
  if (fd < 0 || piece == 0) return false;
  std::unique_ptr<unsigned char[]> block(new unsigned char[piece]);
  for (;;) {
    ssize_t r = read(fd, block.get(), piece);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    // A short read is passed on with its own size; only a read of 0 ends the loop.
    if (!feed(block.get(), static_cast<size_t>(r))) return false;
  }
}

}  // namespace fileread
