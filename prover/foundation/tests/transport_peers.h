// Starting and stopping the real peers of the transport tests (Python servers,
// microsocks, tinyproxy, openssl ocsp) on free loopback ports, and small socket
// helpers for scripted peers inside the test process.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace peers {

// A port nobody listens on at the moment of the call.
inline int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  close(s);
  return ntohs(a.sin_port);
}

inline bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A child process, stopped (SIGTERM, then SIGKILL) and reaped when the object goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& log) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

inline void waitForPort(int port, const std::string& what) {
  for (int i = 0; i < 250; ++i) {
    if (accepts(port)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(what + " did not start listening on port " + std::to_string(port));
}

// Waits for a line in a peer's log (for peers that a probing connection would
// keep busy, such as `openssl ocsp`, which serves one connection at a time).
inline void waitForLog(const std::string& log, const std::string& text, const std::string& what) {
  for (int i = 0; i < 250; ++i) {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find(text) != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(what + " did not write '" + text + "' into " + log);
}

// Waits for a server that writes its port into a file once it listens.
inline int waitForPortFile(const std::string& file, const std::string& what) {
  for (int i = 0; i < 250; ++i) {
    std::ifstream in(file);
    int port = 0;
    if (in >> port && port > 0 && accepts(port)) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(what + " wrote no port into " + file);
}

inline std::string script(const std::string& name) { return orvotest::sourceDir() + "/tests/peers/" + name; }

// The scripted HTTP server of tests/peers/http_server.py, with its request log.
struct HttpServer {
  orvotest::TempDir dir;
  int port = 0;
  std::unique_ptr<Process> proc;
  explicit HttpServer(bool http11 = false) {
    proc.reset(new Process({"/usr/bin/python3", script("http_server.py"), dir.file("port"), dir.file("requests.log"),
                            orvotest::pki(), http11 ? "http11" : "http10"},
                           dir.file("server.log")));
    port = waitForPortFile(dir.file("port"), "http_server.py");
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port) + path;
  }
  std::string log() const {
    std::ifstream in(dir.file("requests.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// A loopback listener in the test process: one scripted peer per test.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  int acceptOne() { return accept(fd_, nullptr, nullptr); }

 private:
  int fd_;
  int port_;
};

inline std::string readExactly(int fd, size_t n) {
  std::string s;
  char c;
  while (s.size() < n && read(fd, &c, 1) == 1) s += c;
  return s;
}

inline void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = write(fd, s.data() + done, s.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

}  // namespace peers
