// Real peers of the time-stamp tests: the HTTPS time-stamping service of
// tests/peers/tsa_service.py and a tinyproxy with Basic auth, each on
// 127.0.0.1 and a free port, stopped by their PID when the object goes.
#pragma once

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

namespace tsapeer {

// The source tree, for the peer scripts under tests/peers.
inline std::string sourceDir() {
  std::string dir = orvotest::env("ORVO_SOURCE_DIR");
#ifdef KVSIGN_SOURCE_DIR
  if (dir.empty()) dir = KVSIGN_SOURCE_DIR;
#endif
  return dir.empty() ? "." : dir;
}

inline pid_t spawn(const std::vector<std::string>& args, const std::string& logFile) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* log = std::fopen(logFile.c_str(), "w");
    if (log) {
      dup2(fileno(log), 1);
      dup2(fileno(log), 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

inline bool canConnect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

inline int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

class TsaService {
 public:
  explicit TsaService(const std::string& workDir, bool selfSigned = false) : work_(workDir) {
    std::vector<std::string> args = {"/usr/bin/python3", sourceDir() + "/tests/peers/tsa_service.py",
                                     work_, orvotest::pki()};
    if (selfSigned) args.push_back("--self-signed");
    pid_ = spawn(args, work_ + ".log");
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it ended: its log says why
        pid_ = -1;
        break;
      }
      std::ifstream in(work_ + "/port");
      if (!(in >> port_)) port_ = 0;
      if (!port_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~TsaService() { stop(pid_); }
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
  std::string work_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// tinyproxy with Basic auth that tunnels (CONNECT) to one port only.
class Tinyproxy {
 public:
  Tinyproxy(const std::string& dir, int connectPort, const std::string& user, const std::string& password) {
    port_ = freePort();
    std::string conf = dir + "/tinyproxy.conf";
    orvotest::writeFile(conf, "Port " + std::to_string(port_) +
                                  "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
                                  "BasicAuth " + user + " " + password + "\nConnectPort " +
                                  std::to_string(connectPort) + "\nLogLevel Error\n");
    pid_ = spawn({"/usr/bin/tinyproxy", "-d", "-c", conf}, dir + "/tinyproxy.log");
    for (int i = 0; i < 400 && !canConnect(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~Tinyproxy() { stop(pid_); }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tsapeer
