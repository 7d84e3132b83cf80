// The usage of a program: "--help" or "-h" as the first argument prints it on
// standard output, before any window or library is set up (no display is
// needed), and the program ends with 0. Any other argument keeps its meaning: a
// file whose name begins with "-" stays a file ("./-h" names a file called
// "-h"). Plain C++, for the command-line tools as well.
#pragma once

namespace orvo {

// True when argv asks for the usage; it has then been written to standard
// output and the caller returns 0.
bool answerUsage(int argc, char** argv, const char* usage);

}  // namespace orvo
