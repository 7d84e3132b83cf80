// Small helpers of the LDAP tests: encode an object into bytes (checking that
// getWrapLength agrees with what wrapASN1 writes) and decode bytes into one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Buffer.h"
#include "BufferBytes.h"
#include "TestSupport.h"

namespace ldaptest {

using orvotest::Bytes;
using orvotest::hex;
using orvotest::unhex;

template <class T>
Bytes encode(const T& obj) {
  Buffer b;
  unsigned int n = obj.getWrapLength(&b);
  obj.wrapASN1(&b);
  EXPECT_EQ(n, b.getWritePos()) << "getWrapLength disagrees with the bytes written";
  return orvotest::bytesOf(b);
}

// Decodes into obj; the buffer holds exactly the bytes given.
template <class T>
bool decode(T& obj, const Bytes& bytes, unsigned int* readPos = nullptr) {
  Buffer b;
  b.fromByteArray(bytes.data(), static_cast<unsigned int>(bytes.size()));
  bool ok = obj.unwrapASN1(&b) != 0;
  if (readPos) *readPos = b.getReadPos();
  return ok;
}

// Owned new[] text to std::string ("<null>" for null).
inline std::string take(char* s) {
  std::string r = s ? s : "<null>";
  delete[] s;
  return r;
}

inline Bytes takeBytes(unsigned char* p, unsigned int n) {
  if (!p) return Bytes();
  Bytes r(p, p + n);
  delete[] p;
  return r;
}

}  // namespace ldaptest
