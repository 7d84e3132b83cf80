// Files the verifier writes (extracted contents, container parts, the report):
// each goes through AtomicFile, so a planted symbolic link is replaced rather
// than followed, a device or FIFO is written in place, a failure or a kill never leaves half a file under the name or
// a work file beside it, and a file that exists is replaced whole. A name that is one of the inputs (the same device and inode)
// is refused, so an extraction never overwrites the file being verified.
#pragma once

#include <functional>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace outputfile {

// The longest path the verifier writes or reads; longer paths are refused,
// never cut to another name.
const size_t MAX_PATH = 4095;

enum Result { OK = 0, REFUSED_INPUT, FAILED };

// Writes the bytes to path (mode 0644). The inputs (null entries ignored) must
// not be the file path names.
Result write(const char* path, const void* data, size_t n, std::initializer_list<const char*> inputs = {});
// Takes the bytes of one piece; false when they could not be written.
using Sink = std::function<bool(const void*, size_t)>;
// Writes what produce hands to its sink, piece by piece, under the rules of
// write; produce answers false when its source fails, and the file is then not
// written (FAILED).
Result write(const char* path, const std::function<bool(const Sink&)>& produce,
             std::initializer_list<const char*> inputs = {});
// Why the last write of this thread failed, with the name and the code ("" after success).
const char* lastErrorText();
// The log line of an output that was not written: the output file's text and why.
std::string failureLine(const std::string& why);
// True when both paths name the same existing file.
bool sameFile(const char* a, const char* b);

}  // namespace outputfile
