#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

std::atomic<bool> gUnnamedAllowed{true};

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name beside the final one that no other writer picks: process, a counter and
// the clock.
std::string sideName(const std::string& finalPath, int attempt) {
  static std::atomic<unsigned> counter{0};
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  char suffix[80];
  std::snprintf(suffix, sizeof suffix, ".part-%ld-%u-%lx", static_cast<long>(getpid()), ++counter,
                static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(attempt) * 7919UL));
  return finalPath + suffix;
}

void syncFolder(const std::string& path) {
  int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // Some file systems cannot sync a folder; the file itself is on the disk already.
  (void)fsync(dir);
  ::close(dir);
}

}  // namespace

void AtomicFile::allowUnnamed(bool allowed) { gUnnamedAllowed = allowed; }

AtomicFile::AtomicFile(std::string finalPath, int mode) : final_(std::move(finalPath)), mode_(mode) {}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open() {
  discard();
  failed_ = false;
  if (final_.empty() || final_.back() == '/') return false;
  const mode_t create = mode_ < 0 ? 0666 : static_cast<mode_t>(mode_);
#ifdef O_TMPFILE
  // The link into place goes through /proc/self/fd; without it only a named work
  // file can take the output's name.
  if (gUnnamedAllowed && access("/proc/self/fd", X_OK) == 0) {
    int fd = ::open(folderOf(final_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create);
    if (fd >= 0) {
      if (mode_ >= 0 && fchmod(fd, create) != 0) {
        ::close(fd);
        return false;
      }
      fd_ = fd;
      return true;
    }
    // A missing or unwritable folder fails either way; other refusals mean the
    // file system has no unnamed files.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS || errno == ENOSPC ||
        errno == EDQUOT)
      return false;
  }
#endif
  return openNamed();
}

bool AtomicFile::openNamed() {
  const mode_t create = mode_ < 0 ? 0666 : static_cast<mode_t>(mode_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = sideName(final_, attempt);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create);
    if (fd >= 0) {
      if (mode_ >= 0 && fchmod(fd, create) != 0) {
        ::close(fd);
        ::unlink(name.c_str());
        return false;
      }
      fd_ = fd;
      work_ = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool AtomicFile::write(const void* data, size_t length) {
  if (fd_ < 0 || failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd_, p, length);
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

bool AtomicFile::writeAt(uint64_t offset, const void* data, size_t length) {
  if (fd_ < 0 || failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::pwrite(fd_, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool AtomicFile::truncate(uint64_t offset) {
  if (fd_ < 0 || failed_) return false;
  if (ftruncate(fd_, static_cast<off_t>(offset)) != 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    failed_ = true;
    return false;
  }
  return true;
}

bool AtomicFile::linkUnnamed() {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (linkat(AT_FDCWD, self, AT_FDCWD, final_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) return false;
  // The name is taken (an earlier output, a link): a side name for the instant
  // between the link and the rename that replaces the old file whole.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string side = sideName(final_, attempt);
    if (linkat(AT_FDCWD, self, AT_FDCWD, side.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(side.c_str(), final_.c_str()) == 0) return true;
    ::unlink(side.c_str());
    return false;
  }
  return false;
}

bool AtomicFile::commit() {
  if (fd_ < 0 || failed_) {
    discard();
    return false;
  }
  bool ok = fsync(fd_) == 0;
  if (ok) ok = work_.empty() ? linkUnnamed() : ::rename(work_.c_str(), final_.c_str()) == 0;
  if (ok) work_.clear();
  // After fsync a failing close loses nothing.
  (void)::close(fd_);
  fd_ = -1;
  if (!work_.empty()) {
    ::unlink(work_.c_str());
    work_.clear();
  }
  if (ok) syncFolder(final_);
  return ok;
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!work_.empty()) {
    ::unlink(work_.c_str());
    work_.clear();
  }
}
