/*
 * Compares the first argument with the two spellings and flushes the text before returning true.
 */
#include "Usage.h"

#include <cstdio>
#include <cstring>

namespace orvo {

bool answerUsage(int argc, char** argv, const char* usage) {
  if (argc < 2 || !argv[1] || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0))
    return false;
  std::fputs(usage, stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace orvo
