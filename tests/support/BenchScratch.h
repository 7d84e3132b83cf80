// Scratch folder of a benchmark program: made with mkdtemp under $TMPDIR (/tmp
// when it is unset) at first use, removed with everything in it when the
// program ends. A program that cannot make it stops, so a benchmark never
// writes its inputs anywhere else.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvobench {

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvo-bench.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::perror(("mkdtemp " + tmpl).c_str());
      std::exit(2);
    }
    path_ = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The program's one scratch folder. A child process made with fork() must leave
// with _exit(), or it removes the folder under its parent.
inline ScratchDir& scratch() {
  static ScratchDir dir;
  return dir;
}

// Peak resident memory in KiB of this process (RUSAGE_SELF) or of its ended
// children (RUSAGE_CHILDREN).
inline long maxRssKiB(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss;
}

// Runs a shell command; its exit status as std::system gives it.
inline int sh(const std::string& command) { return std::system(command.c_str()); }

}  // namespace orvobench
