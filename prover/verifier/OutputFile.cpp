#include "OutputFile.h"

#include "AtomicFile.h"
#include "ResultCodes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace outputfile {

namespace {
thread_local std::string lastError;

// A name refused before any open, in the words the writer uses for its own failures.
Result refuse(const char* path, const char* why, int code) {
  lastError = "\"" + std::string(path ? path : "") + "\": " + why + " (errno " + std::to_string(code) + ")";
  return FAILED;
}
}  // namespace

const char* lastErrorText() { return lastError.c_str(); }

std::string failureLine(const std::string& why) {
  const std::string head = resultcodes::text(resultcodes::OUTPUT_FILE);
  return why.empty() ? head : head + ": " + why;
}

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
  lastError.clear();
  if (!path || !*path) return refuse(path, "nessun nome di file", ENOENT);
  if (strlen(path) > MAX_PATH) return refuse(path, "il percorso è troppo lungo", ENAMETOOLONG);
  if (path[strlen(path) - 1] == '/') return refuse(path, "è una cartella, non un file", EISDIR);
  // The name the writer writes: a link it follows leads there, any other link is
  // replaced, so only that file itself can be an input.
  struct stat target;
  if (lstat(AtomicFile::resolve(path).c_str(), &target) == 0) {
    for (const char* in : inputs) {
      struct stat si;
      if (in && stat(in, &si) == 0 && si.st_dev == target.st_dev && si.st_ino == target.st_ino)
        return REFUSED_INPUT;
    }
  }
  AtomicFile out(path, 0644);
  if (out.open() && produce([&out](const void* p, size_t k) { return out.write(p, k); }) && out.commit()) return OK;
  lastError = out.errorText();
  return FAILED;
}

}  // namespace outputfile
