// Small helpers every test program shares: where the test PKI lies, running an
// outside command (openssl, pkcs11-tool, ...) and capturing its output, scratch
// folders that clean up after themselves, and hex and file utilities.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvotest {

using Bytes = std::vector<unsigned char>;

inline std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Folder made by tests/pki/make-pki.sh for this build.
inline std::string pki(const std::string& file = "") {
  std::string dir = env("ORVO_TEST_PKI");
  if (dir.empty()) throw std::runtime_error("ORVO_TEST_PKI is not set: run the test through ctest");
  return file.empty() ? dir : dir + "/" + file;
}

inline std::string buildDir() { return env("ORVO_BUILD_DIR", "."); }
inline std::string sourceDir() { return env("ORVO_SOURCE_DIR", "."); }

struct CommandResult {
  int status = -1;      // exit code, or -1 when the command did not end normally
  std::string output;   // standard output (standard error too when asked)
};

// Runs a command line through /bin/sh. Only tests use this, with command lines of
// their own making.
inline CommandResult run(const std::string& command, bool withStderr = false) {
  CommandResult r;
  std::string line = withStderr ? "(" + command + ") 2>&1" : command;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return r;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) r.output.append(chunk, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline void writeFile(const std::string& path, const std::string& text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

inline std::string hex(const unsigned char* p, size_t n, const char* sep = " ") {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i && sep) s += sep;
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string hex(const Bytes& b, const char* sep = " ") { return hex(b.data(), b.size(), sep); }

// "30 03 02 01 05" or "3003020105" to bytes.
inline Bytes unhex(const std::string& text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) hi = v;
    else { out.push_back(static_cast<unsigned char>(hi * 16 + v)); hi = -1; }
  }
  return out;
}

// A scratch folder under the build tree's tmp, removed when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string base = buildDir() + "/tmp";
    mkdir(base.c_str(), 0700);
    std::string tmpl = base + "/t.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() {
    if (env("ORVO_KEEP_TMP").empty()) run("rm -rf '" + path_ + "'");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder (or in a folder inside it), sorted; "." and ".." left out.
  std::vector<std::string> names(const std::string& sub = std::string()) const {
    return namesOf(sub.empty() ? path_ : file(sub));
  }
  static std::vector<std::string> namesOf(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

}  // namespace orvotest
