// The output writer: a file appears under its name whole or not at all, an
// earlier file stays whole until replaced, the caller's own link in a private
// folder is followed and any other link replaced, a device or FIFO is written in
// place, and neither a failure nor a killed writer leaves anything beside the
// output. Each case runs with unnamed work files and with the named
// work file used where a file system refuses unnamed ones.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "SharedFolders.h"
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
    const char* before;  // nullptr: no file; "->": the caller's own link to another file
  };
  const Case cases[] = {{"new file", nullptr}, {"earlier file", "earlier"}, {"own link at the name", "->"}};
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
      const bool link = c.before && std::string(c.before) == "->";
      // The caller's own link in its private folder leads to the file replaced.
      const std::string written = link ? target : out;
      struct stat st;
      ASSERT_EQ(lstat(written.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << m.name << ", " << c.name;
      EXPECT_EQ(st.st_mode & 07777, 0644u) << m.name << ", " << c.name;
      if (link) {
        EXPECT_TRUE(orvotest::isLink(out)) << m.name << ": the own link was replaced";
        EXPECT_EQ(readText(target), "NEW content") << m.name;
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

// What lies at the name decides: a device or FIFO is written in place and stays
// what it was, a folder, socket or block device is refused with its code.
TEST(AtomicFile, DevicesAndFifosAreWrittenInPlace) {
  TempDir dir;
  const std::string device = dir.file("null");
  if (!orvotest::makeNullDevice(device)) GTEST_SKIP() << "mknod is not permitted here";
  for (bool append : {false, true}) {
    AtomicFile out(device);
    ASSERT_TRUE(append ? out.openAppend() : out.open()) << out.errorText();
    EXPECT_TRUE(out.inPlace());
    EXPECT_TRUE(out.write("report", 6));
    EXPECT_TRUE(out.commit());
    EXPECT_TRUE(orvotest::isCharDevice(device)) << "append " << append;
  }
  // A FIFO read by a child gets the bytes, and stays a FIFO.
  const std::string fifo = dir.file("pipe"), got = dir.file("got");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t reader = orvotest::startFifoReader(fifo, got);
  EXPECT_TRUE(AtomicFile::writeWhole(fifo, "through the pipe", 16));
  EXPECT_TRUE(orvotest::waitFifoReader(reader));
  EXPECT_EQ(readText(got), "through the pipe");
  EXPECT_TRUE(orvotest::isFifo(fifo));
  // /dev/stdout's way: a name under /proc, here a pipe's descriptor.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const std::string proc = "/proc/self/fd/" + std::to_string(pipeFds[1]);
  const std::string ownLink = dir.file("stdout");
  ASSERT_EQ(symlink(proc.c_str(), ownLink.c_str()), 0);
  EXPECT_TRUE(AtomicFile::writeWhole(ownLink, "abc", 3));
  char buf[8] = {};
  EXPECT_EQ(read(pipeFds[0], buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(orvotest::isLink(ownLink));
  close(pipeFds[0]);
  close(pipeFds[1]);

  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  int sock = orvotest::bindSocket(dir.file("socket"));
  ASSERT_GE(sock, 0);
  ASSERT_TRUE(orvotest::makeBlockNode(dir.file("block")));
  struct Refused {
    const char* name;
    int code;
  };
  for (const Refused& r : {Refused{"folder", EISDIR}, Refused{"socket", ENXIO}, Refused{"block", ENOTSUP}}) {
    for (bool append : {false, true}) {
      AtomicFile out(dir.file(r.name));
      EXPECT_FALSE(append ? out.openAppend() : out.open()) << r.name;
      EXPECT_EQ(out.error(), r.code) << r.name;
      EXPECT_NE(out.errorText().find(r.name), std::string::npos) << out.errorText();
    }
  }
  close(sock);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"block", "folder", "got", "null", "pipe", "socket", "stdout"}));
}

// Links: the caller's own in a folder only it and root can write is followed;
// the caller's own in a sticky shared folder, and one planted there by another
// uid, are replaced and their targets stay untouched; another user who cannot
// replace the planted link gets EPERM.
TEST(AtomicFile, PlantedLinksAreReplacedNeverFollowed) {
  const std::string why = orvotest::plantingUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  orvotest::SharedFolders places;
  const std::string victim = places.file("victim");
  for (bool append : {false, true}) {
    for (bool planted : {false, true}) {
      orvotest::writeFile(victim, std::string("victim's bytes"));
      const std::string at = places.shared(planted ? "planted" : "own");
      if (planted) ASSERT_TRUE(orvotest::plantLink(victim, at));
      else ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
      AtomicFile out(at, 0600);
      ASSERT_TRUE(append ? out.openAppend() : out.open()) << out.errorText();
      ASSERT_TRUE(out.write("new", 3));
      ASSERT_TRUE(out.commit());
      EXPECT_EQ(readText(victim), "victim's bytes") << "planted " << planted << ", append " << append;
      EXPECT_TRUE(orvotest::isRegular(at));
      EXPECT_EQ(readText(at), "new");
      ::unlink(at.c_str());
    }
  }
  // A user who may not replace another's link in the sticky folder.
  const std::string planted = places.shared("doc.txt.p7m");
  ASSERT_TRUE(orvotest::plantLink(victim, planted));
  for (bool append : {false, true}) {
    const int code = orvotest::runAs(orvotest::kOtherUid + 1, [&] {
      AtomicFile out(planted);
      if (append ? out.openAppend() : out.open()) return 1;
      return out.error() == EPERM ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "append " << append;
    EXPECT_TRUE(orvotest::isLink(planted));
    EXPECT_EQ(readText(victim), "victim's bytes");
  }
  // The caller's own link in its 0755 folder is followed.
  const std::string own = places.file("own");
  ASSERT_EQ(symlink(victim.c_str(), own.c_str()), 0);
  EXPECT_EQ(AtomicFile::resolve(own), victim);
  EXPECT_EQ(AtomicFile::resolve(planted), planted);
  ASSERT_TRUE(AtomicFile::writeWhole(own, "mine", 4));
  EXPECT_EQ(readText(victim), "mine");
  EXPECT_TRUE(orvotest::isLink(own));
}

TEST(AtomicFile, AppendAddsToTheEnd) {
  TempDir dir;
  const std::string log = dir.file("log");
  for (const char* line : {"one\n", "two\n"}) {
    AtomicFile out(log, 0600);
    ASSERT_TRUE(out.openAppend());
    EXPECT_FALSE(out.unnamed());
    ASSERT_TRUE(out.write(line, 4));
    ASSERT_TRUE(out.commit());
  }
  EXPECT_EQ(readText(log), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"log"});
}

// The seam between the writer's look at a name and its open: a test changes
// what lies there, once, as another process racing the writer would.
std::function<void(const std::string&)>& pendingSwap() {
  static std::function<void(const std::string&)> swap;
  return swap;
}
struct SwapBeforeOpen {
  explicit SwapBeforeOpen(std::function<void(const std::string&)> swap) {
    pendingSwap() = std::move(swap);
    AtomicFile::setBeforeOpen([](const std::string& name) {
      std::function<void(const std::string&)> once = std::move(pendingSwap());
      pendingSwap() = nullptr;
      if (once) once(name);
    });
  }
  ~SwapBeforeOpen() {
    AtomicFile::setBeforeOpen(nullptr);
    pendingSwap() = nullptr;
  }
};

// What lies at the name changes between the look and the open: the writer
// writes nothing and leaves what was swapped in as it is. A file put in the
// place of a FIFO is caught by the node opened not being the node looked at; a
// link put in the place of a log by the open refusing to follow it.
TEST(AtomicFile, ChangeBetweenLookAndOpenIsRefused) {
  struct Case {
    const char* name;
    const char* before;  // "fifo", "file" or "nothing" at the name when it is looked at
    const char* after;   // "file" (another file renamed over it) or "link" (to the victim)
    bool append;
    int code;
  };
  const Case cases[] = {
      {"a file in place of the FIFO", "fifo", "file", false, EAGAIN},
      {"a file in place of the FIFO, appending", "fifo", "file", true, EAGAIN},
      {"a link in place of the FIFO", "fifo", "link", false, EAGAIN},
      {"a link in place of the log", "file", "link", true, ELOOP},
      {"a link where no log was", "nothing", "link", true, ELOOP},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string at = dir.file("out"), victim = dir.file("victim"), other = dir.file("other");
    orvotest::writeFile(victim, std::string("victim's bytes"));
    orvotest::writeFile(other, std::string("swapped in"));
    if (std::string(c.before) == "fifo") {
      ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    } else if (std::string(c.before) == "file") {
      orvotest::writeFile(at, std::string("log\n"));
    }
    const bool link = std::string(c.after) == "link";
    bool swapped = false;
    SwapBeforeOpen swap([&](const std::string& name) {
      swapped = name == at;
      if (!swapped) return;
      ::unlink(at.c_str());
        swapped = link ? symlink(victim.c_str(), at.c_str()) == 0 : rename(other.c_str(), at.c_str()) == 0;
    });
    AtomicFile out(at);
    const bool opened = c.append ? out.openAppend() : out.open();
    ASSERT_TRUE(swapped) << c.name;
    if (opened) {
      (void)out.write("written", 7);
      (void)out.commit();
    }
    EXPECT_FALSE(opened) << c.name;
    EXPECT_EQ(out.error(), c.code) << c.name << ": " << out.errorText();
    EXPECT_EQ(readText(victim), "victim's bytes") << c.name;
    if (link) {
      EXPECT_TRUE(orvotest::isLink(at)) << c.name;
    } else {
      EXPECT_EQ(readText(at), "swapped in") << c.name;
    }
  }
}

// A link of another uid in a folder of the caller's that no one else can write
// (left there from before, or given away with lchown): never followed, but
// replaced, its target untouched.
TEST(AtomicFile, AnotherUsersLinkInTheCallersFolderIsReplaced) {
  if (geteuid() != 0) FAIL() << "needs root: a link of another uid is made with lchown";
  for (bool append : {false, true}) {
    TempDir dir;
    const std::string at = dir.file("out"), victim = dir.file("victim");
    orvotest::writeFile(victim, std::string("victim's bytes"));
    ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
    ASSERT_EQ(lchown(at.c_str(), orvotest::kOtherUid, orvotest::kOtherUid), 0);
    EXPECT_EQ(AtomicFile::resolve(at), at) << "append " << append;
    AtomicFile out(at, 0600);
    ASSERT_TRUE(append ? out.openAppend() : out.open()) << out.errorText();
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(readText(victim), "victim's bytes") << "append " << append;
    EXPECT_TRUE(orvotest::isRegular(at)) << "append " << append;
    EXPECT_EQ(readText(at), "new") << "append " << append;
  }
}

// A FIFO that no process reads: the open gives up after a moment with EPIPE
// and says so, where a plain open would wait for ever; a reader that opens its
// end a moment after the writer began still gets the bytes.
TEST(AtomicFile, FifoWithoutAReaderIsRefusedAfterAMoment) {
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (bool append : {false, true}) {
    const int code = orvotest::runBounded([&] {
      AtomicFile out(fifo);
      if (append ? out.openAppend() : out.open()) return 1;
      if (out.error() != EPIPE) return 2;
      return out.errorText().find("FIFO") != std::string::npos ? 0 : 3;
    });
    EXPECT_NE(code, orvotest::kTimedOut) << "the open waited for a reader (append " << append << ")";
    EXPECT_EQ(code, 0) << "append " << append << ": 1 opened, 2 another code, 3 the text";
    EXPECT_TRUE(orvotest::isFifo(fifo));
  }
  const std::string got = dir.file("got");
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    usleep(300000);
    execlp("sh", "sh", "-c", ("exec cat '" + fifo + "' > '" + got + "'").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_TRUE(AtomicFile::writeWhole(fifo, "late reader", 11));
  EXPECT_TRUE(orvotest::waitFifoReader(reader));
  EXPECT_EQ(readText(got), "late reader");
}

}  // namespace
