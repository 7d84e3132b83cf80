// Fuzz target: any bytes as an LDAP message and as a search filter. A decoded
// object must encode with the length it announces, and its encoding must decode
// again to the same encoding; the text forms of a decoded filter must not fail.
// Seeds (fuzz/ldap): req-* are requests and filter-* a filter written by hand in
// BER; resp-* are the replies a private slapd (tests/peers/slapd-peer.sh) sent
// to those requests, captured on loopback.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Buffer.h"
#include "LDAPFilter.h"
#include "LDAPMessage.h"
#include "LDAPOperations.h"

namespace {

template <class T>
std::vector<unsigned char> encodeChecked(const T& obj) {
  Buffer b;
  unsigned int n = obj.getWrapLength(&b);
  obj.wrapASN1(&b);
  if (n != b.getWritePos()) __builtin_trap();
  unsigned char* out = nullptr;
  unsigned int len = 0;
  b.toByteArray(&out, &len);
  std::vector<unsigned char> r(out, out + len);
  delete[] out;
  return r;
}

template <class T>
void roundTrip(const T& decoded) {
  std::vector<unsigned char> first = encodeChecked(decoded);
  Buffer again;
  again.fromByteArray(first.data(), static_cast<unsigned int>(first.size()));
  T second;
  if (!second.unwrapASN1(&again)) __builtin_trap();
  if (encodeChecked(second) != first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  {
    Buffer b;
    b.fromByteArray(data, static_cast<unsigned int>(size));
    LDAPMessage m;
    if (m.unwrapASN1(&b) && m._getProtocolOp()) {
      roundTrip(m);
      if (m._getProtocolOp()->getType() == 0x63) {
        const SearchRequest* s = static_cast<const SearchRequest*>(m._getProtocolOp());
        Filter* f = s->getFilter();
        if (f) {
          delete[] f->unparse();
          delete[] f->toRFC4515();
          delete f;
        }
      }
    }
  }
  {
    Buffer b;
    b.fromByteArray(data, static_cast<unsigned int>(size));
    Filter f;
    if (f.unwrapASN1(&b)) {
      roundTrip(f);
      delete[] f.unparse();
      delete[] f.toRFC4515();
    }
  }
  return 0;
}
