// Feeding a fuzz input to the transport code through one end of a socketpair.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "Transport.h"

// Writes the bytes into the peer end (from a thread: the input may be larger
// than the socket buffer) and closes it; the transport t reads the other end,
// or the one given (a session's, without a connection), which must outlive
// this object.
class FedTransport {
 public:
  FedTransport(const uint8_t* data, size_t size) : FedTransport(data, size, nullptr) {}
  FedTransport(const uint8_t* data, size_t size, Transport* into) : reader(into ? into : &t) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    reader->setTimeout(2);
    reader->_useSocket(fds[0]);
    int w = fds[1];
    writer = std::thread([w, data, size] {
      size_t done = 0;
      while (done < size) {
        // MSG_NOSIGNAL: a reader that stops early closes its end, which must
        // end the writing, not the process.
        ssize_t n = send(w, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(w);
    });
  }
  ~FedTransport() {
    reader->shutdownConnect();  // unblocks the writer if the reader stopped early
    if (writer.joinable()) writer.join();
  }
  Transport t;

 private:
  Transport* reader;
  std::thread writer;
};
