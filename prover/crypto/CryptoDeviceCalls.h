// Helpers shared by the crypto device's source files (not part of its interface).
#pragma once

#include "CryptoDevice.h"

namespace devicecalls {

// PKCS#11 takes input buffers as non-const pointers it does not write through.
inline CK_BYTE_PTR bytes(const unsigned char* p) { return const_cast<CK_BYTE_PTR>(p); }

// Variable-length output in the PKCS#11 two-call form: call(nullptr, n) asks for
// the length, call(buffer, n) fills a buffer of that length. rv keeps the last
// call's result. The buffer (new[], *n elements) or null when a call failed.
template <typename T, typename Call>
T* twoCallOutput(CK_RV& rv, CK_ULONG* n, Call call) {
  *n = 0;
  rv = call(static_cast<T*>(nullptr), n);
  if (rv != CKR_OK) return nullptr;
  T* out = new T[*n ? *n : 1]();
  rv = call(out, n);
  if (rv != CKR_OK) {
    delete[] out;
    return nullptr;
  }
  return out;
}

}  // namespace devicecalls
