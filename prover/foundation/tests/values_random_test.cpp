// The random source draws from the operating system: two processes started in
// the same second get different bytes (a clock-seeded generator gave them the
// same), every byte asked for is written and no other.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>

#include "RandomGenerator.h"

TEST(RandomGenerator, DrawsFromTheOperatingSystem) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // The fork comes before either process makes a generator in this test, and the child sends its
  // 32 bytes through the pipe.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SystemRandomGenerator g;
    unsigned char b[32];
    g.random(b, sizeof b);
    ssize_t w = write(fds[1], b, sizeof b);
    _exit(w == static_cast<ssize_t>(sizeof b) ? 0 : 1);
  }
  // The parent must close its copy of the write end, or read would never report the end if the
  // child died early.
  close(fds[1]);
  unsigned char theirs[32], ours[32];
  size_t got = 0;
  // A pipe may deliver fewer bytes than asked, so the loop collects until all 32 are there.
  while (got < sizeof theirs) {
    ssize_t r = read(fds[0], theirs + got, sizeof theirs - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(sizeof theirs, got);
  SystemRandomGenerator g;
  g.random(ours, sizeof ours);
  EXPECT_NE(0, std::memcmp(theirs, ours, sizeof ours)) << "two processes drew the same bytes";
  EXPECT_EQ(0xFF, SystemRandomGenerator::initialized);
}

TEST(RandomGenerator, FillsExactlyWhatIsAsked) {
  SystemRandomGenerator g;
  for (unsigned int n : {0u, 1u, 7u, 8u, 13u, 4096u}) {
    // Eight guard bytes follow the part to be filled. For n = 13 the bytes 13 to 20 must still be
    // 0x5A.
    std::vector<unsigned char> buf(n + 8, 0x5A);
    g.random(buf.data(), n);
    for (unsigned int i = n; i < n + 8; ++i) EXPECT_EQ(0x5A, buf[i]) << "byte " << i << " of a " << n << "-byte draw";
  }
  std::vector<unsigned char> big(65536);
  g.random(big.data(), static_cast<unsigned int>(big.size()));
  std::set<unsigned char> seen(big.begin(), big.end());
  // Each value is expected about 256 times, so a missing one is practically impossible by chance.
  EXPECT_EQ(256u, seen.size()) << "64 KiB of random bytes hold every byte value";

  unsigned char* a = g.random8();
  unsigned char* b = g.random8();
  EXPECT_NE(0, std::memcmp(a, b, 8));
  delete[] a;
  delete[] b;
  std::set<int> words;
  for (int i = 0; i < 16; ++i) words.insert(g.random());
  // At least 15 of 16 words must differ, which tolerates one chance repeat.
  EXPECT_GT(words.size(), 14u);
  EXPECT_EQ(0, g.lrandom());

  // The base class draws nothing: null, 0 and an untouched array.
  RandomGenerator base;
  EXPECT_EQ(nullptr, base.random8());
  EXPECT_EQ(0, base.random());
  unsigned char untouched[4] = {1, 2, 3, 4};
  base.random(untouched, 4);
  EXPECT_EQ(1, untouched[0]);
}
