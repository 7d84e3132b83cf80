// The bytes a libproVer Buffer holds, for the tests of proVer's own classes.
#pragma once

#include "Buffer.h"
#include "TestSupport.h"

namespace orvotest {

// The written bytes of the buffer (read position and contents left as they are).
inline Bytes bytesOf(Buffer& b) {
  unsigned char* p = nullptr;
  unsigned int n = 0;
  b.toByteArray(&p, &n);
  Bytes out(p, p + n);
  delete[] p;
  return out;
}

}  // namespace orvotest
