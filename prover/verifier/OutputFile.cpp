#include "OutputFile.h"

#include "AtomicFile.h"

#include <sys/stat.h>

#include <cstring>

namespace outputfile {

bool sameFile(const char* a, const char* b) {
  if (!a || !b) return false;
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result write(const char* path, const void* data, size_t n, std::initializer_list<const char*> inputs) {
  return write(
      path, [&](const Sink& sink) { return !data || n == 0 || sink(data, n); }, inputs);
}

Result write(const char* path, const std::function<bool(const Sink&)>& produce,
             std::initializer_list<const char*> inputs) {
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
  AtomicFile out(path, 0644);
  if (!out.open()) return FAILED;
  if (!produce([&out](const void* p, size_t k) { return out.write(p, k); })) return FAILED;
  return out.commit() ? OK : FAILED;
}

}  // namespace outputfile
