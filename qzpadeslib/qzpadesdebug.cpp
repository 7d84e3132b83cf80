/*
 * Formats a diagnostic into fixed buffers and prints it as one flushed line; levels outside 0 to 4
 * are dropped and messages past 1023 bytes cut.
 */
#include "qzpadesdebug.h"

#include <cstdarg>
#include <cstdio>

namespace qz {

void qz_pades_log(int level, const char* module, const char* function, int line, const char* format, ...) {
  if (level < 0 || level > 4) return;
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "%s.%s:%d", module, function, line);
  char message[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  std::printf("%s %s\n", prefix, message);
  std::fflush(stdout);
}

}  // namespace qz
