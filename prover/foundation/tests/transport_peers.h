// The real peers of the transport tests beyond PeerProcess.h (the scripted HTTP
// server, waits on a peer's log or port file), and small socket helpers for
// scripted peers inside the test process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "TestSupport.h"

namespace peers {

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
    if (in >> port && port > 0 && orvotest::accepts(port)) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(what + " wrote no port into " + file);
}

inline std::string script(const std::string& name) { return orvotest::sourceDir() + "/tests/peers/" + name; }

// The scripted HTTP server of tests/peers/http_server.py, with its request log.
struct HttpServer {
  orvotest::TempDir dir;
  int port = 0;
  std::unique_ptr<orvotest::Process> proc;
  explicit HttpServer(bool http11 = false) {
    proc.reset(new orvotest::Process({"/usr/bin/python3", script("http_server.py"), dir.file("port"),
                                      dir.file("requests.log"), orvotest::pki(), http11 ? "http11" : "http10"},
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
