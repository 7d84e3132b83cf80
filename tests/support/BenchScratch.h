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

// A SoftHSM2 token labelled `label` in dir/hsm (SO PIN 87654321, user PIN pin),
// made by the source tree's tests/peers/softhsm-token.sh, holding the key of
// the PEM file `key` and the DER certificate `certDer` under the hex CKA_ID `id`
// (`usage`: pkcs11-tool's --usage-* options for the key). SOFTHSM2_CONF points at
// the token afterwards. The token's slot, or -1 when a step failed.
inline long softHsmKeyToken(const std::string& sourceDir, const std::string& dir, const std::string& label,
                            const std::string& key, const std::string& certDer, const std::string& id,
                            const std::string& usage, const std::string& pin = "12345678") {
  const std::string conf = dir + "/hsm/softhsm2.conf";
  const std::string tool = "SOFTHSM2_CONF='" + conf + "' pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so" +
                           " --token-label '" + label + "' --login --pin " + pin + " ";
  if (sh("openssl pkcs8 -topk8 -nocrypt -in '" + key + "' -outform DER -out '" + dir + "/token-key.p8' && bash '" +
         sourceDir + "/tests/peers/softhsm-token.sh' '" + dir + "/hsm' '" + label + "' 87654321 " + pin + " > '" + dir +
         "/token-slot' && " + tool + "--write-object '" + certDer + "' --type cert --id " + id + " >/dev/null && " +
         tool + "--write-object '" + dir + "/token-key.p8' --type privkey --id " + id + " " + usage +
         " >/dev/null") != 0)
    return -1;
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  long slot = -1;
  if (std::FILE* f = std::fopen((dir + "/token-slot").c_str(), "r")) {
    if (std::fscanf(f, "%ld", &slot) != 1) slot = -1;
    std::fclose(f);
  }
  return slot;
}

}  // namespace orvobench
