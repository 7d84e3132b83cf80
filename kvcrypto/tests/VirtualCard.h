// A virtual card of vcard.py in "Virtual PCD 00 00" of the vpcd driver that
// tests/peers/pcsc-session.sh runs beside a private pcscd.
#pragma once

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "kvcrypto.h"

namespace kvtest {

inline const char* const kReader = "Virtual PCD 00 00";

inline int vpcdPort() {
  const char* v = std::getenv("KV_VPCD_PORT");
  return v ? std::atoi(v) : 0;
}

inline bool cardPresent(const char* reader) {
  std::string atr;
  return scInserted(reader, atr) == 1;
}

// A virtual card in reader 00 00 for as long as the object lives.
class VirtualCard {
 public:
  explicit VirtualCard(const std::string& atr) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::string port = std::to_string(vpcdPort());
      execl("/usr/bin/python3", "python3", KV_TEST_VCARD, port.c_str(), atr.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The pipe stays open while the card runs, so that the card never writes into a
    // closed pipe.
    output_ = fds[0];
    std::string line;
    char c;
    while (line.size() < 16 && read(output_, &c, 1) == 1 && c != '\n') line += c;
    if (line != "ready") {
      stop();
      throw std::runtime_error("virtual card did not connect to vpcd");
    }
    // pcscd sees the card about half a second after it connects; each empty look
    // waits up to a second for it.
    bool present = false;
    for (int i = 0; i < 15 && !(present = cardPresent(kReader)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!present) {
      stop();
      throw std::runtime_error("pcscd did not see the virtual card with ATR " + atr);
    }
  }
  ~VirtualCard() { stop(); }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      close(output_);
      for (int i = 0; i < 30 && cardPresent(kReader); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

}  // namespace kvtest
