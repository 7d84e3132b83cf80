// Texts the library's getters hand out as new[] copies, taken over by the
// verifier's code.
#pragma once

#include <string>

namespace verifier {

// The text of a string the callee allocated with new[], which is freed; empty for null.
inline std::string takeText(char* t) {
  std::string s = t ? t : "";
  delete[] t;
  return s;
}

}  // namespace verifier
