// Runs of a benchmark's work in a child process or of an outside program: wall
// time and peak resident memory of the child, so each run's memory figure is its
// own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace orvobench {

struct ChildRun {
  double seconds = 0;
  double peakMiB = 0;
  double startMiB = -1;  // -1: not measured (a program run on its own)
  long reported = 0;  // what fn returned; -1 when the child gave nothing
};

// VmRSS of this process, in KiB.
inline long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// fn run in a child; the number it returns comes back in reported, with the
// child's resident memory before fn in startMiB.
template <class Fn>
ChildRun inChild(Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long v[2] = {0, residentKiB()};
    v[0] = fn();
    if (write(fds[1], v, sizeof v) != static_cast<ssize_t>(sizeof v)) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  ChildRun r;
  long v[2] = {-1, -1};
  if (read(fds[0], v, sizeof v) != static_cast<ssize_t>(sizeof v)) v[0] = -1;
  r.reported = v[0];
  if (v[1] >= 0) r.startMiB = v[1] / 1024.0;
  close(fds[0]);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakMiB = ru.ru_maxrss / 1024.0;
  return r;
}

// The program (looked up in PATH) with its output thrown away.
inline ChildRun command(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  ChildRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peakMiB = ru.ru_maxrss / 1024.0;
  return r;
}

}  // namespace orvobench
