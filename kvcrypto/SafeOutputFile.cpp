/*
 * Writes a file under a temporary name beside its final path and renames it on commit, so the
 * final path holds either its earlier file or the finished new one. open must succeed before
 * write, and a commit ends the writing. One failed write sets failed_, after which further writes
 * are refused and commit discards. Destruction without a commit deletes the temporary file.
 */
#include "SafeOutputFile.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

SafeOutputFile::SafeOutputFile(const std::string& finalPath) : final_(finalPath) {}

SafeOutputFile::~SafeOutputFile() { discard(); }

bool SafeOutputFile::open() {
  discard();
  if (final_.empty()) return false;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    // In process 42 the first name begins with ".part-42-1-"; the growing counter gives a new name
    // after each collision.
    std::snprintf(suffix, sizeof suffix, ".part-%ld-%u-%ld", static_cast<long>(getpid()), ++counter,
                  static_cast<long>(std::time(nullptr)) ^ (attempt * 7919L));
    std::string name = final_ + suffix;
    // 0666 under the umask, like a file made with fopen.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      work_ = name;
      failed_ = false;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool SafeOutputFile::write(const void* data, size_t length) {
  if (fd_ < 0 || failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd_, p, length);
    // An interrupted call wrote nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool SafeOutputFile::commit() {
  if (fd_ < 0 || failed_) {
    discard();
    return false;
  }
  // The close result counts, since some write errors appear only there.
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 || ::rename(work_.c_str(), final_.c_str()) != 0) {
    ::unlink(work_.c_str());
    work_.clear();
    return false;
  }
  work_.clear();
  return true;
}

void SafeOutputFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!work_.empty()) {
    ::unlink(work_.c_str());
    work_.clear();
  }
}
