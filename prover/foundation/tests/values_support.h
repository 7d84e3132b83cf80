// Helpers shared by the value-type tests: DER made by `openssl asn1parse
// -genstr`, buffers from bytes and back, and owned results of the library's
// new[] getters.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Buffer.h"
#include "BufferBytes.h"
#include "TestSupport.h"

namespace valuestest {

using orvotest::Bytes;

// DER of one value given in openssl's generator syntax ("INTEGER:5",
// "FORMAT:UTF8,UTF8:...").
inline Bytes genstr(const std::string& spec) {
  orvotest::TempDir dir;
  std::string out = dir.file("v.der");
  std::string quoted = "'";
  for (char c : spec) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  orvotest::CommandResult r =
      orvotest::run("openssl asn1parse -genstr " + quoted + " -noout -out '" + out + "'", true);
  if (r.status != 0) throw std::runtime_error("openssl asn1parse -genstr " + spec + " failed: " + r.output);
  return orvotest::readFile(out);
}

// A buffer holding the bytes, read position 0.
inline std::unique_ptr<Buffer> bufferOf(const Bytes& b) {
  std::unique_ptr<Buffer> buf(new Buffer);
  buf->fromByteArray(b.data(), static_cast<unsigned int>(b.size()));
  return buf;
}

using orvotest::bytesOf;

// Encodes an object through its codec trio and checks that getWrapLength
// agrees with what wrapASN1 wrote.
template <class T>
Bytes encode(const T& obj) {
  Buffer b;
  unsigned int expected = obj.getWrapLength(&b);
  obj.wrapASN1(&b);
  Bytes out = bytesOf(b);
  EXPECT_EQ(expected, out.size()) << "getWrapLength disagrees with wrapASN1 for " << orvotest::hex(out);
  return out;
}

// Takes a new[] text and gives it back as a string ("<null>" for null).
inline std::string str(char* s) {
  std::string out = s ? s : "<null>";
  delete[] s;
  return out;
}

inline std::string hex(const Bytes& b) { return orvotest::hex(b); }
inline Bytes unhex(const std::string& s) { return orvotest::unhex(s); }

}  // namespace valuestest
