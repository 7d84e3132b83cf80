// A writer of canonical forms for tests: the pieces joined, counted, and
// refused once the text reaches stopAt (0: never).
#pragma once

#include <cstddef>
#include <string>

namespace xmltest {

struct Pieces {
  std::string text;
  int count = 0;
  size_t stopAt = 0;
  static bool collect(void* user, const unsigned char* p, size_t n) {
    Pieces* out = static_cast<Pieces*>(user);
    out->text.append(reinterpret_cast<const char*>(p), n);
    ++out->count;
    return out->stopAt == 0 || out->text.size() < out->stopAt;
  }
};

}  // namespace xmltest
