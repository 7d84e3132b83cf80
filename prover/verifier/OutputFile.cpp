#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace outputfile {

bool sameFile(const char* a, const char* b) {
  if (!a || !b) return false;
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result write(const char* path, const void* data, size_t n, std::initializer_list<const char*> inputs) {
  if (!path || !*path || strlen(path) > MAX_PATH || path[strlen(path) - 1] == '/') return FAILED;
  // lstat: a link at the name is replaced, so only the file itself can be an input.
  struct stat target;
  if (lstat(path, &target) == 0) {
    if (S_ISDIR(target.st_mode)) return FAILED;
    for (const char* in : inputs) {
      struct stat si;
      if (in && stat(in, &si) == 0 && si.st_dev == target.st_dev && si.st_ino == target.st_ino)
        return REFUSED_INPUT;
    }
  }
  std::string work = std::string(path) + ".XXXXXX";
  if (work.size() > MAX_PATH) return FAILED;
  int fd = mkstemp(&work[0]);
  if (fd < 0) return FAILED;
  bool ok = fchmod(fd, 0644) == 0;
  const char* p = static_cast<const char*>(data);
  size_t left = data ? n : 0;
  while (ok && left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // On the disk before the name moves: a crash never leaves an empty file under it.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(work.c_str(), path) != 0) ok = false;
  if (!ok) {
    unlink(work.c_str());
    return FAILED;
  }
  return OK;
}

}  // namespace outputfile
