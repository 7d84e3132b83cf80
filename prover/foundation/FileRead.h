// Reading an input file given by path, as every reader of the suite does:
// opened without waiting (a FIFO named as an input opens at once instead of
// blocking for a writer, a terminal line without waiting for its carrier) and
// kept only when it is a regular file, then read to its end in pieces, so a
// file larger than memory is never held whole.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <functional>

namespace fileread {

// A read-only descriptor of path when it is a regular file (its status in st),
// otherwise -1 with errno set (EISDIR for a folder, EINVAL for any other kind
// that is not a regular file). extraFlags are added to the open flags
// (O_NOFOLLOW; O_RDWR for a descriptor that writes as well).
int openRegular(const char* path, struct stat* st = nullptr, int extraFlags = 0);

// The same opened as a stdio stream for reading ("rb"); null as above.
std::FILE* openRegularStream(const char* path);

// Reads fd from its position to the end in pieces of at most `piece` bytes,
// handing each to feed. False on a read error or when feed answers false.
bool readPieces(int fd, size_t piece, const std::function<bool(const unsigned char*, size_t)>& feed);

}  // namespace fileread
