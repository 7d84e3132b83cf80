// The LZW decoder on arbitrary streams, into a fixed output block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LZW.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> out(3 * size + 64);
  unsigned long n = out.size();
  LZW lzw;
  lzw.setEarlyChange(size > 0 && (data[0] & 1));
  try {
    lzw.uncompress(out.data(), &n, const_cast<unsigned char*>(data), size);
  } catch (const char*) {
  }
  return 0;
}
