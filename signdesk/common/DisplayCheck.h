// The X display checked before the application object is made. Qt ends the
// process with an abort (SIGABRT) when its platform cannot connect to the
// display; an X server that is still starting, or too busy for a moment to
// take a client, refuses the connection once and answers the next. So the
// display is tried again for a short while, and a display that never answers
// gives a refusal on standard error and an exit code, not an abort.
#pragma once

namespace orvo {

// True when the program can open its window: another platform than X11 is
// chosen (QT_QPA_PLATFORM set to something else than "xcb"), or the display
// (DISPLAY, or Qt's "-display" option) accepts a connection within two seconds.
// Otherwise "program: ..." with the reason is written to standard error and
// the result is false (the caller ends with -1).
bool displayReachable(int argc, char** argv, const char* program);

}  // namespace orvo
