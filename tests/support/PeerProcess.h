// The one harness for tests that talk to a real peer process (Python servers,
// tinyproxy, microsocks, openssl ...): a free loopback port to give it, a wait
// until it accepts connections there, and the process itself, started with its
// output in a log file and stopped by its PID when the object goes; and a
// loopback listener for peers scripted inside the test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvotest {

// A loopback port nobody listens on at the moment of the call.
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

// True when something on 127.0.0.1 takes a connection on the port.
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

// Waits until the port accepts a connection, looking every `step`; false when it
// still does not once `timeout` has passed.
inline bool waitForPort(int port, std::chrono::milliseconds timeout,
                        std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  for (auto waited = std::chrono::milliseconds(0); waited < timeout; waited += step) {
    if (accepts(port)) return true;
    std::this_thread::sleep_for(step);
  }
  return false;
}

// The same with five seconds, for peers that must be there: throws, naming the peer.
inline void waitForPort(int port, const std::string& what) {
  if (!waitForPort(port, std::chrono::seconds(5)))
    throw std::runtime_error(what + " did not start listening on port " + std::to_string(port));
}

// A child process running argv (argv[0] looked up in PATH unless it has a slash),
// its standard output and error in the log file. Stopped (SIGTERM, then SIGKILL
// after two seconds) and reaped when the object goes.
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

  // Ends the child and waits for its end; nothing when it has already ended.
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

  // False once the child has ended (it is then reaped, and stop() leaves its PID alone).
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A listening socket on 127.0.0.1 and a port of the system's choosing, for a
// peer scripted inside the test process.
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
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return port_; }
  int acceptOne() { return accept(fd_, nullptr, nullptr); }
  int fd() const { return fd_; }

 private:
  int fd_;
  int port_;
};

}  // namespace orvotest
