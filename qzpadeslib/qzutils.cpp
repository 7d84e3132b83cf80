/*
 * Helper functions for C string fields, file copying, work files, byte searches and timestamps.
 * They keep no state between calls, so they need no set order, except that a string field passed
 * in again must still hold its earlier heap buffer. Failures come back as -1, a null stream or an
 * unchanged or null field, and some are also printed.
 */
#include "qzutils.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "AtomicFile.h"
#include "FileRead.h"

namespace qz {

// The field must be null or come from malloc, since it may be freed here; pointers to the old text
// can then dangle. A field holding "abc" that receives 5 characters gets a new block of 133 bytes.
void qz_copy_string(char** field, const char* text, bool convert) {
  if (!field || !text) return;
  size_t n = std::strlen(text);
  if (!*field || std::strlen(*field) < n) {
    std::free(*field);
    *field = static_cast<char*>(std::malloc(n + 128));
    if (!*field) return;
  }
  // A reused buffer is at least as large as the text it held plus 128 bytes.
  std::memset(*field, 0, n + 128);
  if (!convert || n == 0) {
    std::memcpy(*field, text, n);
    return;
  }
  // Latin-1 takes one byte per character, so the result never outgrows n: "è" shrinks from 2 bytes
  // to 1. The extra zero byte terminates it for strlen.
  std::vector<char> work(5 * n + 1, 0);
  iconv_t cd = iconv_open("ISO_8859-1", "UTF-8");
  bool ok = false;
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    char* in = const_cast<char*>(text);
    size_t inLeft = n;
    char* out = work.data();
    size_t outLeft = 5 * n;
    ok = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
  }
  if (ok) {
    std::printf("%s -> %s\n", text, work.data());
    std::fflush(stdout);
    std::memcpy(*field, work.data(), std::strlen(work.data()));
  } else {
    // Text that Latin-1 cannot express is kept as its original UTF-8 bytes.
    std::fprintf(stderr, "iconv failed!: %s\n", std::strerror(errno ? errno : EILSEQ));
    std::memcpy(*field, text, n);
  }
}

// Comparing device and inode also matches links and different spellings of a path; a failed stat
// gives false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int qzpdf_copy_file(const std::string& from, const std::string& to) {
  if (same_file(from, to)) {
    std::printf("Impossibile aprire il file %s\n", to.c_str());
    return -1;
  }
  int error = 0;
  if (AtomicFile::copyFile(from, to, -1, &error)) return 0;
  std::printf("Impossibile aprire il file %s\n", error == 0 ? from.c_str() : to.c_str());
  return -1;
}

FILE* qzpdf_open_work(const std::string& path) {
  // The work file the library made itself, reached by the name its writer wrote:
  // never through a link, never a device.
  int fd = ::open(AtomicFile::resolve(path).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return nullptr;
  // Checking the open descriptor rather than the path ensures the file tested is the one used.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "r+b");
  // The stream owns the descriptor only if fdopen succeeds.
  if (!f) ::close(fd);
  return f;
}

long long qzpdf_find_string_in_file(const std::string& path, const std::string& text, bool last) {
  if (text.empty()) return -1;
  FILE* f = fileread::openRegularStream(path.c_str());
  if (!f) return -1;
  const size_t chunk = 1 << 20;
  std::vector<char> buf(chunk + text.size());
  size_t kept = 0;
  long long base = 0;  // file offset of buf[0]
  long long found = -1;
  for (;;) {
    size_t got = std::fread(buf.data() + kept, 1, chunk, f);
    if (got == 0) break;
    size_t have = kept + got;
    for (size_t i = 0; i + text.size() <= have; ++i) {
      if (buf[i] == text[0] && std::memcmp(buf.data() + i, text.data(), text.size()) == 0) {
        found = base + static_cast<long long>(i);
        if (!last) {
          std::fclose(f);
          return found;
        }
      }
    }
    // Keeping size - 1 bytes catches a match split across reads without counting one twice: for 4
    // bytes of text, 3 stay and base becomes 1048573 after a full first read.
    kept = text.size() - 1 < have ? text.size() - 1 : have;
    std::memmove(buf.data(), buf.data() + have - kept, kept);
    base += static_cast<long long>(have - kept);
  }
  std::fclose(f);
  return found;
}

void get_current_date_new(std::string& pdfDate, std::string& displayDate) {
  time_t now = std::time(nullptr);
  struct tm utc, local;
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  char buf[128];
  // The fixed +00'00' offset is right only because this uses utc.
  std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%S+00'00'", &utc);
  pdfDate = buf;
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &local);
  displayDate = buf;
}

}  // namespace qz
