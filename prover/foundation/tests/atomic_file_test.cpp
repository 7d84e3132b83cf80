// The output writer: a file appears under its name whole or not at all, an
// earlier file stays whole until replaced, a link at the name is replaced and
// never followed, and neither a failure nor a killed writer leaves anything
// beside the output. Each case runs with unnamed work files and with the named
// work file used where a file system refuses unnamed ones.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "TestSupport.h"

namespace {

using orvotest::TempDir;

struct Mode {
  const char* name;
  bool unnamed;
};
const Mode kModes[] = {{"unnamed work file", true}, {"named work file", false}};

struct UnnamedAllowed {
  explicit UnnamedAllowed(bool allowed) { AtomicFile::allowUnnamed(allowed); }
  ~UnnamedAllowed() { AtomicFile::allowUnnamed(true); }
};

std::string readText(const std::string& path) {
  orvotest::Bytes b = orvotest::readFile(path);
  return std::string(b.begin(), b.end());
}

bool writeWhole(const std::string& path, const std::string& text, int mode = -1) {
  AtomicFile out(path, mode);
  return out.open() && out.write(text.data(), text.size()) && out.commit();
}

TEST(AtomicFile, WritesAndReplacesWholeWithNothingBeside) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file; "->": a symbolic link to another file
  };
  const Case cases[] = {{"new file", nullptr}, {"earlier file", "earlier"}, {"link at the name", "->"}};
  for (const Mode& m : kModes) {
    UnnamedAllowed allowed(m.unnamed);
    for (const Case& c : cases) {
      TempDir dir;
      const std::string out = dir.file("out.p7m"), target = dir.file("target");
      if (c.before && std::string(c.before) == "->") {
        orvotest::writeFile(target, std::string("not to be touched"));
        ASSERT_EQ(symlink(target.c_str(), out.c_str()), 0);
      } else if (c.before) {
        orvotest::writeFile(out, std::string(c.before));
      }
      AtomicFile file(out, 0644);
      ASSERT_TRUE(file.open()) << m.name << ", " << c.name;
      EXPECT_EQ(file.unnamed(), m.unnamed) << m.name;
      ASSERT_TRUE(file.write("new ", 4));
      ASSERT_TRUE(file.write("content", 7));
      ASSERT_TRUE(file.writeAt(0, "NEW", 3));
      // Until the commit the name shows the earlier state.
      if (c.before && std::string(c.before) != "->") {
        EXPECT_EQ(readText(out), c.before) << m.name << ", " << c.name;
      }
      ASSERT_TRUE(file.commit()) << m.name << ", " << c.name;
      EXPECT_EQ(readText(out), "NEW content") << m.name << ", " << c.name;
      struct stat st;
      ASSERT_EQ(lstat(out.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << m.name << ", " << c.name << ": the link was followed";
      EXPECT_EQ(st.st_mode & 07777, 0644u) << m.name << ", " << c.name;
      if (c.before && std::string(c.before) == "->") {
        EXPECT_EQ(readText(target), "not to be touched") << m.name;
      }
      std::vector<std::string> expected{"out.p7m"};
      if (c.before && std::string(c.before) == "->") expected.push_back("target");
      EXPECT_EQ(dir.names(), expected) << m.name << ", " << c.name;
    }
  }
}

TEST(AtomicFile, FailuresKeepTheEarlierFileAndLeaveNothing) {
  for (const Mode& m : kModes) {
    UnnamedAllowed allowed(m.unnamed);
    TempDir dir;
    const std::string out = dir.file("out");
    orvotest::writeFile(out, std::string("earlier"));
    {
      AtomicFile dropped(out);
      ASSERT_TRUE(dropped.open());
      ASSERT_TRUE(dropped.write("half", 4));
    }  // never committed
    EXPECT_EQ(readText(out), "earlier") << m.name;
    {
      AtomicFile discarded(out);
      ASSERT_TRUE(discarded.open());
      ASSERT_TRUE(discarded.write("half", 4));
      discarded.discard();
      EXPECT_FALSE(discarded.commit()) << m.name;
    }
    EXPECT_EQ(readText(out), "earlier") << m.name;
    EXPECT_FALSE(AtomicFile(dir.file("no/such/folder/out")).open()) << m.name;
    EXPECT_FALSE(AtomicFile("").open()) << m.name;
    EXPECT_FALSE(AtomicFile(dir.path() + "/").open()) << m.name;
    // A folder at the name is never replaced.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    EXPECT_FALSE(writeWhole(dir.file("folder"), "x")) << m.name;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder", "out"})) << m.name;
    EXPECT_TRUE(dir.names("folder").empty()) << m.name;
  }
}

// Writers killed at random moments of a large write, then one that ends: the
// folder holds the output alone.
TEST(AtomicFile, KilledWritersLeaveNothingBehind) {
  TempDir dir;
  const std::string out = dir.file("out.p7m");
  const std::string block(1 << 20, 'x');
  auto writer = [&](int blocks) {
    AtomicFile file(out);
    if (!file.open()) _exit(2);
    for (int i = 0; i < blocks; ++i) {
      if (!file.write(block.data(), block.size())) _exit(3);
      usleep(2000);
    }
    _exit(file.commit() ? 0 : 4);
  };
  std::mt19937 random(4242);
  for (int round = 0; round < 8; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) writer(64);
    usleep(5000 + random() % 150000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) writer(4);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.p7m"});
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4 << 20);
}

// A file system too small for the output: the write fails, the earlier file
// stays whole, nothing is left and the space comes back.
TEST(AtomicFile, FullFileSystemKeepsTheEarlierFile) {
  TempDir dir;
  const std::string small = dir.file("small");
  ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "a small tmpfs needs root";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string out = small + "/out";
  for (const Mode& m : kModes) {
    UnnamedAllowed allowed(m.unnamed);
    orvotest::writeFile(out, std::string("earlier"));
    EXPECT_FALSE(writeWhole(out, std::string(2 << 20, 'y'))) << m.name;
    EXPECT_EQ(readText(out), "earlier") << m.name;
    EXPECT_EQ(TempDir::namesOf(small), std::vector<std::string>{"out"}) << m.name;
    struct statvfs fs;
    ASSERT_EQ(statvfs(small.c_str(), &fs), 0);
    EXPECT_GT(fs.f_bavail * fs.f_frsize, 900u * 1024) << m.name << ": the space was not given back";
    // What fits is written as ever.
    EXPECT_TRUE(writeWhole(out, std::string(512 << 10, 'z'))) << m.name;
    EXPECT_EQ(orvotest::readFile(out).size(), 512u << 10) << m.name;
  }
}

}  // namespace
