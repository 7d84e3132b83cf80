// Real peers of the time-stamp tests: the HTTPS time-stamping service of
// tests/peers/tsa_service.py and a tinyproxy with Basic auth, each on
// 127.0.0.1 and a free port, stopped by their PID when the object goes; and the
// SoftHSM2 token with the library's session that the token suites share.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "TestSupport.h"
#include "kvcrypto.h"

namespace tsapeer {

// The source tree, for the peer scripts under tests/peers.
inline std::string sourceDir() {
  std::string dir = orvotest::env("ORVO_SOURCE_DIR");
#ifdef KVSIGN_SOURCE_DIR
  if (dir.empty()) dir = KVSIGN_SOURCE_DIR;
#endif
  return dir.empty() ? "." : dir;
}

// A suite's SoftHSM2 token made in folder by tests/peers/softhsm-token.sh with
// args (label, SO PIN, PIN, objects); SOFTHSM2_CONF then points at it. false
// with the reason in error when the script fails.
inline bool startSoftHsmToken(const std::string& folder, const std::string& args, unsigned long* slot,
                              std::string* error) {
  orvotest::CommandResult r =
      orvotest::run("bash '" + sourceDir() + "/tests/peers/softhsm-token.sh' '" + folder + "' " + args, true);
  if (r.status != 0) {
    *error = "softhsm-token.sh failed: " + r.output;
    return false;
  }
  setenv("SOFTHSM2_CONF", (folder + "/softhsm2.conf").c_str(), 1);
  *slot = std::stoul(r.output);
  return true;
}

// The library's session on the token's slot, logged in; empty, or why not.
inline std::string openTokenSession(const char* module, int slot, char* pin) {
  if (kvOpenSessionLite(module, slot) != 0 || kvLogin(pin) != 0)
    return "no session on the SoftHSM2 token, code " + std::to_string(static_cast<unsigned long>(kvLastErrno()));
  return std::string();
}

// Ends the session and lets go of the token store.
inline void closeTokenSession() {
  kvLogout();
  kvFinalize();
  unsetenv("SOFTHSM2_CONF");
}

class TsaService {
 public:
  explicit TsaService(const std::string& workDir, bool selfSigned = false)
      : work_(workDir), proc_(arguments(work_, selfSigned), work_ + ".log") {
    for (int i = 0; i < 600 && port_ == 0 && proc_.running(); ++i) {  // once it ends, its log says why
      std::ifstream in(work_ + "/port");
      if (!(in >> port_)) port_ = 0;
      if (!port_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  TsaService(const TsaService&) = delete;
  TsaService& operator=(const TsaService&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/tsa/servlet") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string lastBody() const { return read("last-body"); }
  std::string lastPath() const { return read("last-path"); }
  std::string log() const {
    try {
      orvotest::Bytes b = orvotest::readFile(work_ + ".log");
      return std::string(b.begin(), b.end());
    } catch (...) {
      return "";
    }
  }
  void setPassword(const std::string& password) const { orvotest::writeFile(work_ + "/password", password); }

 private:
  std::string read(const std::string& name) const {
    try {
      orvotest::Bytes b = orvotest::readFile(work_ + "/" + name);
      return std::string(b.begin(), b.end());
    } catch (...) {
      return "";
    }
  }
  static std::vector<std::string> arguments(const std::string& work, bool selfSigned) {
    std::vector<std::string> args = {"/usr/bin/python3", sourceDir() + "/tests/peers/tsa_service.py", work,
                                     orvotest::pki()};
    if (selfSigned) args.push_back("--self-signed");
    return args;
  }
  std::string work_;
  orvotest::Process proc_;
  int port_ = 0;
};

// tinyproxy with Basic auth that tunnels (CONNECT) to one port only.
class Tinyproxy {
 public:
  Tinyproxy(const std::string& dir, int connectPort, const std::string& user, const std::string& password) {
    port_ = orvotest::freePort();
    std::string conf = dir + "/tinyproxy.conf";
    orvotest::writeFile(conf, "Port " + std::to_string(port_) +
                                  "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
                                  "BasicAuth " + user + " " + password + "\nConnectPort " +
                                  std::to_string(connectPort) + "\nLogLevel Error\n");
    proc_.reset(new orvotest::Process({"/usr/bin/tinyproxy", "-d", "-c", conf}, dir + "/tinyproxy.log"));
    orvotest::waitForPort(port_, std::chrono::seconds(10), std::chrono::milliseconds(25));
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<orvotest::Process> proc_;
};

}  // namespace tsapeer
