#include "AtomicFile.h"

#include "FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

std::atomic<bool> gUnnamedAllowed{true};
std::atomic<void (*)(const std::string&)> gBeforeOpen{nullptr};

// How long an open waits for the reader of a FIFO: one started together with
// the writer (`cat R & program R`) opens its end within this.
constexpr long kFifoReaderWaitMs = 1000;

long elapsedMs(const struct timespec& since) {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_nsec - since.tv_nsec) / 1000000L;
}

bool isFifo(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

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

// procfs: its names (/proc/self/fd/1 behind /dev/stdout) are written in place.
bool underProc(const std::string& path) {
  struct statfs fs {};
  return statfs(folderOf(path).c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == 0x9fa0UL;
}

// A link is followed only when neither it nor its folder can be of another
// user's making: the link belongs to the caller or root, and so does its folder,
// which no group or other user may write.
bool trustedLink(const std::string& name, const struct stat& link) {
  const uid_t me = geteuid();
  if (link.st_uid != me && link.st_uid != 0) return false;
  struct stat folder {};
  if (stat(folderOf(name).c_str(), &folder) != 0) return false;
  if (folder.st_uid != me && folder.st_uid != 0) return false;
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

enum class Found { Nothing, Regular, Stream, Proc, PlantedLink };

// Follows the trusted links from path; name is where the writer writes, found
// what lies there. 0, or the errno of a name that is never written.
int resolveName(const std::string& path, std::string& name, Found& found, struct stat& st) {
  name = path;
  for (int hops = 0;; ++hops) {
    if (underProc(name)) {
      found = Found::Proc;
      return 0;
    }
    if (lstat(name.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      found = Found::Nothing;
      return 0;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!trustedLink(name, st)) {
        found = Found::PlantedLink;
        return 0;
      }
      if (hops >= 40) return ELOOP;
      char to[4096];
      const ssize_t n = readlink(name.c_str(), to, sizeof to);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof to) return n < 0 ? errno : ENAMETOOLONG;
      std::string next(to, static_cast<size_t>(n));
      name = next[0] == '/' ? next : folderOf(name) + "/" + next;
      continue;
    }
    if (S_ISREG(st.st_mode)) found = Found::Regular;
    else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) found = Found::Stream;
    else if (S_ISDIR(st.st_mode)) return EISDIR;
    else if (S_ISSOCK(st.st_mode)) return ENXIO;
    else return ENOTSUP;  // a block device, or a kind of file no writer expects
    return 0;
  }
}

// A planted link that this caller cannot replace: another user's, in a sticky
// folder that is not the caller's (root replaces anything).
bool unreplaceable(const std::string& name, const struct stat& link) {
  const uid_t me = geteuid();
  if (me == 0 || link.st_uid == me) return false;
  struct stat folder {};
  if (stat(folderOf(name).c_str(), &folder) != 0) return false;
  return (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != me;
}

}  // namespace

std::string AtomicFile::resolve(const std::string& path) {
  std::string name;
  Found found;
  struct stat st {};
  if (resolveName(path, name, found, st) != 0 || found == Found::PlantedLink) return path;
  return name;
}

int AtomicFile::probe(const std::string& path) {
  std::string name;
  Found found;
  struct stat st {};
  if (path.empty()) return ENOENT;
  if (int code = resolveName(path, name, found, st)) return code;
  if (found == Found::Proc || found == Found::Stream) return access(name.c_str(), W_OK) == 0 ? 0 : errno;
  if (found == Found::PlantedLink && unreplaceable(name, st)) return EPERM;
  AtomicFile out(path);
  if (!out.open()) return out.error() ? out.error() : EIO;
  out.discard();
  return 0;
}

bool AtomicFile::writesInPlace(const std::string& path) {
  std::string name;
  Found found;
  struct stat st {};
  return resolveName(path, name, found, st) == 0 && (found == Found::Proc || found == Found::Stream);
}

bool AtomicFile::writeWhole(const std::string& path, const void* data, size_t length, int mode, int* error) {
  AtomicFile out(path, mode);
  const bool ok = out.open() && (length == 0 || out.write(data, length)) && out.commit();
  if (error) *error = ok ? 0 : out.error();
  return ok;
}

bool AtomicFile::copyFile(const std::string& source, const std::string& target, int mode, int* error) {
  if (error) *error = 0;
  // Only a regular file is copied; a FIFO or a device at the source is refused
  // at once, never waited on.
  int in = fileread::openRegular(source.c_str());
  if (in < 0) {
    if (error) *error = errno;
    return false;
  }
  AtomicFile out(target, mode);
  bool ok = out.open();
  char block[65536];
  while (ok) {
    ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) out.error_ = errno;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = out.write(block, static_cast<size_t>(n));
  }
  ::close(in);
  ok = ok && out.commit();
  if (!ok) out.discard();
  if (error && !ok) *error = out.error() ? out.error() : EIO;
  return ok;
}

std::string AtomicFile::errorText() const {
  if (error_ == 0) return std::string();
  const char* why;
  switch (error_) {
    case EISDIR: why = "è una cartella, non un file"; break;
    case ENXIO: why = "è un socket, non un file"; break;
    case ENOTSUP: why = "è un dispositivo a blocchi, non un file"; break;
    case EPERM:
      why = "è un collegamento simbolico di un altro utente in una cartella condivisa e non può essere sostituito";
      break;
    case ENAMETOOLONG: why = "il percorso è troppo lungo"; break;
    case EPIPE: why = "è una FIFO che nessun processo legge"; break;
    default: why = std::strerror(error_); break;
  }
  return "\"" + path_ + "\": " + why + " (errno " + std::to_string(error_) + ")";
}

bool AtomicFile::fail(int code) {
  error_ = code;
  return false;
}

void AtomicFile::allowUnnamed(bool allowed) { gUnnamedAllowed = allowed; }

void AtomicFile::setBeforeOpen(void (*hook)(const std::string& name)) { gBeforeOpen = hook; }

AtomicFile::AtomicFile(std::string finalPath, int mode) : path_(std::move(finalPath)), final_(path_), mode_(mode) {}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open() { return start(false); }

bool AtomicFile::openAppend() { return start(true); }

bool AtomicFile::start(bool append) {
  discard();
  failed_ = false;
  error_ = 0;
  kind_ = Kind::Replace;
  final_ = path_;
  if (path_.empty() || path_.back() == '/') return fail(path_.empty() ? ENOENT : EISDIR);
  std::string name;
  Found found;
  struct stat st {};
  if (int code = resolveName(path_, name, found, st)) return fail(code);
  final_ = name;
  if (auto hook = gBeforeOpen.load()) hook(final_);
  switch (found) {
    case Found::Proc: return openStream(append, true);
    case Found::Stream: {
      if (!openStream(append, false)) return false;
      struct stat opened {};
      // Still the device or FIFO that was looked at (nothing swapped in between).
      if (fstat(fd_, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        discard();
        return fail(EAGAIN);
      }
      return true;
    }
    case Found::PlantedLink:
      if (unreplaceable(final_, st)) return fail(EPERM);
      break;
    case Found::Nothing:
    case Found::Regular:
      break;
  }
  if (!append) return openReplace();
  if (found != Found::PlantedLink) {
    // O_NOFOLLOW: a link planted since the look is refused, never followed.
    const mode_t create = mode_ < 0 ? 0666 : static_cast<mode_t>(mode_);
    int fd = ::open(final_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, create);
    if (fd < 0) return fail(errno);
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      return fail(EAGAIN);
    }
    fd_ = fd;
    kind_ = Kind::Append;
    return true;
  }
  // A new empty file takes the planted link's place; the appending goes on in it.
  if (!openNamed()) return fail(errno ? errno : EEXIST);
  if (::rename(work_.c_str(), final_.c_str()) != 0) {
    const int code = errno;
    discard();
    return fail(code);
  }
  work_.clear();
  (void)fcntl(fd_, F_SETFL, O_APPEND);
  kind_ = Kind::Append;
  return true;
}

bool AtomicFile::openStream(bool append, bool follow) {
  // follow: a name under /proc, whose links are the kernel's own; /dev/stdout
  // led to a file is emptied as a shell's ">" does. A device or FIFO has nothing
  // to empty, and O_TRUNC there would empty a file swapped in since the look.
  // O_NONBLOCK: the open of a FIFO never waits for a reader (ENXIO instead),
  // nor that of a device for its line; the descriptor blocks again afterwards.
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : follow ? O_TRUNC : 0) |
                    (follow ? 0 : O_NOFOLLOW);
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  int fd;
  for (;;) {
    fd = ::open(final_.c_str(), flags);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    // ENXIO at a FIFO: no process reads it (yet); at a socket under /proc it is
    // the socket's refusal.
    if (errno != ENXIO || !isFifo(final_)) return fail(errno == ELOOP && !follow ? EAGAIN : errno);
    if (elapsedMs(start) >= kFifoReaderWaitMs) return fail(EPIPE);
    struct timespec pause {0, 10 * 1000000L};
    nanosleep(&pause, nullptr);
  }
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    ::close(fd);
    return fail(errno);
  }
  int refused = S_ISDIR(opened.st_mode) ? EISDIR
                : S_ISSOCK(opened.st_mode) ? ENXIO
                : (S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode) || S_ISREG(opened.st_mode)) ? 0
                                                                                                      : ENOTSUP;
  if (refused) {
    ::close(fd);
    return fail(refused);
  }
  fd_ = fd;
  kind_ = Kind::Stream;
  return true;
}

bool AtomicFile::openReplace() {
  const mode_t create = mode_ < 0 ? 0666 : static_cast<mode_t>(mode_);
#ifdef O_TMPFILE
  // The link into place goes through /proc/self/fd; without it only a named work
  // file can take the output's name.
  if (gUnnamedAllowed && access("/proc/self/fd", X_OK) == 0) {
    int fd = ::open(folderOf(final_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create);
    if (fd >= 0) {
      if (mode_ >= 0 && fchmod(fd, create) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
      }
      fd_ = fd;
      return true;
    }
    // A missing or unwritable folder fails either way; other refusals mean the
    // file system has no unnamed files.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS || errno == ENOSPC ||
        errno == EDQUOT || errno == ENAMETOOLONG)
      return fail(errno);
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
        const int code = errno;
        ::close(fd);
        ::unlink(name.c_str());
        return fail(code);
      }
      fd_ = fd;
      work_ = name;
      return true;
    }
    if (errno != EEXIST) return fail(errno);
  }
  return fail(EEXIST);
}

bool AtomicFile::write(const void* data, size_t length) {
  if (fd_ < 0 || failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd_, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return fail(n < 0 ? errno : EIO);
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
      return fail(n < 0 ? errno : EIO);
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
    return fail(errno);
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
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  if (kind_ != Kind::Replace) {
    // A stream or a log: the bytes are where they belong; close tells of a late
    // failure (a full disk behind a file under /proc).
    const bool closed = ::close(fd_) == 0;
    if (!closed) error_ = errno;
    fd_ = -1;
    return closed;
  }
  bool ok = fsync(fd_) == 0;
  if (ok) ok = work_.empty() ? linkUnnamed() : ::rename(work_.c_str(), final_.c_str()) == 0;
  if (!ok) error_ = errno;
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
