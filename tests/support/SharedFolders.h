// Scratch places for the writer's link and device rules: a 0755 folder under
// $TMPDIR with a sticky 1777 folder inside (as /tmp is), links planted there by
// another uid (setpriv), and device nodes made with mknod inside the scratch
// folder, never the machine's own /dev entries.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace orvotest {

// The uid that plants links: no account of the machine.
constexpr unsigned kOtherUid = 4242;

class SharedFolders {
 public:
  SharedFolders() {
    std::string base = env("TMPDIR", "/tmp");
    std::string tmpl = base + "/orvo-shared.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    chmod(root_.c_str(), 0755);
    sticky_ = root_ + "/shared";
    mkdir(sticky_.c_str(), 0700);
    chmod(sticky_.c_str(), 01777);
  }
  ~SharedFolders() { run("rm -rf '" + root_ + "'"); }
  SharedFolders(const SharedFolders&) = delete;
  SharedFolders& operator=(const SharedFolders&) = delete;
  // The 0755 folder (the caller's) and the sticky folder anyone writes.
  std::string file(const std::string& name) const { return root_ + "/" + name; }
  std::string shared(const std::string& name) const { return sticky_ + "/" + name; }
  const std::string& root() const { return root_; }
  const std::string& sticky() const { return sticky_; }

 private:
  std::string root_, sticky_;
};

// Why the planted-link cases cannot run here; empty when they can.
inline std::string plantingUnavailable() {
  if (geteuid() != 0) return "planting a link as another uid needs root";
  if (run("command -v setpriv >/dev/null").status != 0) return "setpriv is not installed";
  return std::string();
}

// A symbolic link at link to target, made by another uid.
inline bool plantLink(const std::string& target, const std::string& link, unsigned uid = kOtherUid) {
  const std::string id = std::to_string(uid);
  return run("setpriv --reuid " + id + " --regid " + id + " --clear-groups ln -s '" + target + "' '" + link +
             "'").status == 0;
}

// A character device like the null device, made inside a scratch folder; false
// where creating one is not permitted.
inline bool makeNullDevice(const std::string& path) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// A block device node whose device does not exist (nothing can reach a disk).
inline bool makeBlockNode(const std::string& path) {
  return mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0;
}

// A listening-free Unix socket bound at path; the descriptor stays open with the test.
inline int bindSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

// What lies at the name itself (lstat: a link is a link).
inline bool hasType(const std::string& path, mode_t type) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}
inline bool isCharDevice(const std::string& path) { return hasType(path, S_IFCHR); }
inline bool isFifo(const std::string& path) { return hasType(path, S_IFIFO); }
inline bool isLink(const std::string& path) { return hasType(path, S_IFLNK); }
inline bool isRegular(const std::string& path) { return hasType(path, S_IFREG); }

// A child that reads the FIFO at path whole into the file into; waitFifoReader
// returns once it has ended.
inline pid_t startFifoReader(const std::string& path, const std::string& into) {
  pid_t child = fork();
  if (child == 0) {
    int rc = std::system(("cat '" + path + "' > '" + into + "'").c_str());
    _exit(rc == 0 ? 0 : 1);
  }
  return child;
}
inline bool waitFifoReader(pid_t child) {
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs work in a child process and waits for it at most `seconds`: its exit
// code, kTimedOut when it had not ended by then (it is killed), -1 when a
// signal ended it. For work that must end at once where a fault would wait for
// ever (an open of a FIFO).
constexpr int kTimedOut = 1000;
inline int runBounded(const std::function<int()>& work, int seconds = 10) {
  pid_t child = fork();
  if (child == 0) _exit(work());
  if (child < 0) return -1;
  int status = 0;
  for (int waited = 0; waited < seconds * 20; ++waited) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    usleep(50000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return kTimedOut;
}

// Runs work in a child under another uid and gid; its return value is the exit code.
inline int runAs(unsigned uid, const std::function<int()>& work) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(99);
    _exit(work());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace orvotest
