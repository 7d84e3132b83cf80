// Helpers shared by the tests of the crypto primitives.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Buffer.h"
#include "DigestInfo.h"
#include "TestSupport.h"

namespace cryptotest {

using orvotest::Bytes;

// Takes a new[] array, returns its bytes and releases it; null gives an empty
// vector and sets *wasNull.
inline Bytes adopt(unsigned char* p, unsigned long n, bool* wasNull = nullptr) {
  if (wasNull) *wasNull = (p == nullptr);
  Bytes b;
  if (p) b.assign(p, p + n);
  delete[] p;
  return b;
}

// The digest bytes of a result, which is released.
inline Bytes adopt(DigestInfo* d) {
  Bytes b;
  if (d && d->_getDigest()) b.assign(d->_getDigest(), d->_getDigest() + d->getDigestLen());
  delete d;
  return b;
}

// The DER an object writes into a fresh buffer.
template <typename T>
Bytes der(const T& obj) {
  Buffer b;
  obj.wrapASN1(&b);
  unsigned char* p = nullptr;
  unsigned long n = 0;
  b.toByteArray(&p, &n);
  Bytes out(p, p + n);
  delete[] p;
  EXPECT_EQ(n, static_cast<unsigned long>(obj.getWrapLength(&b))) << "getWrapLength disagrees with wrapASN1";
  return out;
}

// Runs a command that must succeed; returns its standard output.
inline std::string must(const std::string& command) {
  orvotest::CommandResult r = orvotest::run(command, true);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return r.output;
}

// The hexadecimal digits of an openssl answer ("SHA256(f)= ab..", "AB:CD:..").
inline Bytes hexAnswer(const std::string& out) {
  std::string s = out;
  const size_t eq = s.rfind("= ");
  if (eq != std::string::npos) s = s.substr(eq + 2);
  return orvotest::unhex(s);
}

inline std::string h(const Bytes& b) { return orvotest::hex(b, ""); }

}  // namespace cryptotest
