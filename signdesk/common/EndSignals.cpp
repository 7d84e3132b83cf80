#include "EndSignals.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace orvo {
namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The time the event loop has to end the run after the signal; then the
// watchdog ends the process, whatever holds the loop up.
constexpr long kGraceMs = 1500;

int pipeEnds[2] = {-1, -1};
// The watchdog's pipe: its read end blocks, its write end does not.
int watchEnds[2] = {-1, -1};
volatile sig_atomic_t ended = 0;

void writeNumber(int fd, unsigned char number) {
  ssize_t n;
  do {
    n = write(fd, &number, 1);
  } while (n < 0 && errno == EINTR);
}

extern "C" void onEndSignal(int signal) {
  // write() is async-signal-safe; errno is the interrupted code's.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  writeNumber(pipeEnds[1], number);
  writeNumber(watchEnds[1], number);
  errno = saved;
}

// A thread of its own that waits for the first signal, gives the event loop
// kGraceMs to end the run as a close does, and then ends the process with the
// signal's exit code: a loop that cannot run (the program blocked in a system
// call, a library call that does not return, a box shown after the windows
// were closed) does not keep the program alive. Output written through the
// atomic writer is whole or absent either way; per-run folders left are removed
// at the next start.
extern "C" void* watchEnd(void*) {
  unsigned char number = 0;
  for (;;) {
    const ssize_t n = read(watchEnds[0], &number, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return nullptr;
  }
  struct timespec left {kGraceMs / 1000, (kGraceMs % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  _exit(endSignalExitCode(number));
}

bool startWatchdog() {
  if (pipe2(watchEnds, O_CLOEXEC) != 0) return false;
  const int flags = fcntl(watchEnds[1], F_GETFL);
  pthread_t thread;
  pthread_attr_t attr;
  // The thread takes none of the end signals: they reach the program's own threads.
  sigset_t all, before;
  sigemptyset(&all);
  for (int s : kSignals) sigaddset(&all, s);
  bool started = flags >= 0 && fcntl(watchEnds[1], F_SETFL, flags | O_NONBLOCK) == 0 &&
                 pthread_attr_init(&attr) == 0;
  if (started) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    started = pthread_create(&thread, &attr, watchEnd, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    close(watchEnds[0]);
    close(watchEnds[1]);
    watchEnds[0] = watchEnds[1] = -1;
  }
  return started;
}

// Run by the event loop when the pipe holds a signal's number.
void endRun() {
  unsigned char numbers[64];
  int signal = 0;
  ssize_t n;
  while ((n = read(pipeEnds[0], numbers, sizeof numbers)) > 0)
    if (signal == 0) signal = numbers[0];
  if (signal == 0 || ended != 0) return;  // a later signal while the run ends
  ended = signal;
  QApplication::closeAllWindows();
  QCoreApplication::exit(endSignalExitCode(signal));
}

}  // namespace

void installEndSignals() {
  if (pipeEnds[0] >= 0 || !QCoreApplication::instance()) return;
  if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipeEnds[0] = pipeEnds[1] = -1;
    return;
  }
  // Without the watchdog the signals still end the run through the event loop.
  (void)startWatchdog();
  auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { endRun(); });
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) {
    // A signal ignored at the start stays ignored (nohup, a background job of a
    // script): whoever started the program chose so.
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

int endSignal() { return ended; }

int endSignalExitCode(int signal) { return 128 + signal; }

int execUntilEnd() {
  if (ended != 0) return endSignalExitCode(ended);
  const int code = QApplication::exec();
  return ended != 0 ? endSignalExitCode(ended) : code;
}

}  // namespace orvo
