#include "EndSignals.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace orvo {
namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1};
volatile sig_atomic_t ended = 0;

extern "C" void onEndSignal(int signal) {
  // write() is async-signal-safe; errno is the interrupted code's.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  ssize_t n;
  do {
    n = write(pipeEnds[1], &number, 1);
  } while (n < 0 && errno == EINTR);
  errno = saved;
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
