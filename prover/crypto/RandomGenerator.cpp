#include "RandomGenerator.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Fills n bytes from the kernel's generator. getrandom blocks only until the
// pool is initialised at boot; signals restart the draw. Should the system call
// be missing, /dev/urandom serves. Without any source of randomness there is no
// safe way on: key material must never come from a guessable fallback.
void osRandom(unsigned char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = getrandom(out + done, n - done, 0);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  if (done == n) return;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && done < n) {
    ssize_t r = read(fd, out + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
  if (fd >= 0) close(fd);
  if (done != n) {
    std::fputs("libproVer: no operating-system random source available\n", stderr);
    std::abort();
  }
}

}  // namespace

RandomGenerator::~RandomGenerator() = default;
unsigned char* RandomGenerator::random8() { return nullptr; }
int RandomGenerator::random() { return 0; }
long RandomGenerator::lrandom() { return 0; }
void RandomGenerator::random(unsigned char*, unsigned int) {}

unsigned char SystemRandomGenerator::initialized = 0;

SystemRandomGenerator::~SystemRandomGenerator() = default;

unsigned char* SystemRandomGenerator::random8() {
  initialized = 0xFF;
  unsigned char* out = new unsigned char[8];
  osRandom(out, 8);
  return out;
}

int SystemRandomGenerator::random() {
  initialized = 0xFF;
  int v;
  osRandom(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

void SystemRandomGenerator::random(unsigned char* buf, unsigned int len) {
  if (!buf || !len) return;
  initialized = 0xFF;
  osRandom(buf, len);
}
