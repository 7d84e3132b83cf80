// SIGTERM, SIGINT and SIGHUP end a program of the suite as the user's close
// does. The handler only writes the signal's number into a pipe (the self-pipe
// form: nothing that is unsafe in a signal handler runs there); the event loop
// reads the pipe and closes the windows as the user would, modal dialogs first,
// so that their close events write the settings they write at a close and the
// windows empty their temporary folders; then every event loop ends. A workflow
// waiting on a dialog (the PIN pad, a question, a progress dialog) sees it
// cancelled and unwinds without going on; a card or file operation that is
// running when the signal comes ends first (its output, written through the
// atomic writer, appears whole or not at all). Whatever the program is doing,
// it ends within two seconds of the signal: a watchdog thread ends the process
// with the same exit code when the event loop has not ended the run 1.5 s after
// the signal (the loop held up by a blocking call, or a box shown after the
// windows were closed). The per-run folders left are removed at the program's
// normal exit, and those of an ended process at the next start.
#pragma once

namespace orvo {

// Installs the handlers and the pipe's watcher; after the application object
// exists, before its loop runs. Once per process.
void installEndSignals();

// The signal that ended the run; 0 while none came.
int endSignal();

// The exit code of a run ended by a signal: 128 + its number, as a shell
// reports a program that a signal ended.
int endSignalExitCode(int signal);

// The application's event loop, unless a signal already ended the run (while a
// dialog before the loop, such as a first-run question, was open): its exit
// code at once then. A loop that a signal ends gives the signal's exit code.
int execUntilEnd();

}  // namespace orvo
