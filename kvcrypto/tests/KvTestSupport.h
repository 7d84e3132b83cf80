// Helpers of the card library's tests: the library's log file, certificates of the
// test PKI and of the field tests, and SoftHSM2 tokens in scratch folders.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <orvo/InstallPaths.h>

#include "TestSupport.h"

namespace kvtest {

inline std::string logPath() { return std::string(ORVO_SHARE_DIR) + "/kvcrypto.log"; }

// The log's text from a given byte offset on (tests note the size before a call).
inline size_t logSize() {
  std::ifstream in(logPath(), std::ios::binary | std::ios::ate);
  return in ? static_cast<size_t>(in.tellg()) : 0;
}
inline std::string logSince(size_t offset) {
  std::ifstream in(logPath(), std::ios::binary);
  if (!in) return std::string();
  in.seekg(static_cast<std::streamoff>(offset));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string kvCert(const std::string& name) { return std::string(KV_TEST_CERTS) + "/" + name; }

constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kSoPin = "87654321";
constexpr const char* kPin = "12345678";

// A SoftHSM2 token "TestCard" with the signer's certificate and key (CKA_ID 01);
// SOFTHSM2_CONF points at it while the object lives.
class SoftHsmToken {
 public:
  explicit SoftHsmToken(const std::string& label = "TestCard", const std::string& objects = "signer:01") {
    orvotest::CommandResult r = orvotest::run("bash '" + std::string(KV_TEST_SOFTHSM_SCRIPT) + "' '" + dir_.path() +
                                              "' '" + label + "' " + kSoPin + " " + kPin + " " + objects, true);
    if (r.status != 0) throw std::runtime_error("softhsm-token.sh failed: " + r.output);
    slot_ = std::stoul(r.output);
    conf_ = dir_.file("softhsm2.conf");
    setenv("SOFTHSM2_CONF", conf_.c_str(), 1);
  }
  ~SoftHsmToken() { unsetenv("SOFTHSM2_CONF"); }
  unsigned long slot() const { return slot_; }
  const std::string& dir() const { return dir_.path(); }
  // Adds another token to the same store.
  void addToken(const std::string& label) {
    orvotest::CommandResult r = orvotest::run("SOFTHSM2_CONF='" + conf_ + "' softhsm2-util --init-token --free --label '" +
                                              label + "' --so-pin " + kSoPin + " --pin " + kPin, true);
    if (r.status != 0) throw std::runtime_error("softhsm2-util failed: " + r.output);
  }
  // pkcs11-tool's exit status for a command on this token.
  int tool(const std::string& args) const {
    return orvotest::run("SOFTHSM2_CONF='" + conf_ + "' pkcs11-tool --module " + kSoftHsm +
                         " --token-label TestCard " + args + " >/dev/null 2>&1")
        .status;
  }

 private:
  orvotest::TempDir dir_;
  std::string conf_;
  unsigned long slot_ = 0;
};

}  // namespace kvtest
