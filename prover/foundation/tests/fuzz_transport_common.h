// Feeding a fuzz input to the transport code through one end of a socketpair.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "Transport.h"

// Writes the bytes into the peer end (from a thread: the input may be larger
// than the socket buffer) and closes it; the transport reads the other end.
class FedTransport {
 public:
  FedTransport(const uint8_t* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    t.setTimeout(2);
    t._useSocket(fds[0]);
    int w = fds[1];
    writer = std::thread([w, data, size] {
      size_t done = 0;
      while (done < size) {
        ssize_t n = write(w, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(w);
    });
  }
  ~FedTransport() {
    t.shutdownConnect();  // unblocks the writer if the reader stopped early
    if (writer.joinable()) writer.join();
  }
  Transport t;

 private:
  std::thread writer;
};
