// Fuzz target: any bytes as what an LDAP server sends on the connection, read
// by LDAPSession::receiveLDAPMessage until it fails (at most a few messages).
// A message length in a header must not size the work buffer before the
// message's bytes come: the buffer stays within its first size, twice what was
// sent and one growth step.
// Seeds (fuzz/ldap_session): the resp-* replies of fuzz/ldap, which a private
// slapd sent, and the regress-* inputs of mended faults.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Buffer.h"
#include "LDAPMessage.h"
#include "LDAPSession.h"
#include "Transport.h"
#include "transport_fuzzer_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const unsigned int first = 4096;
  Buffer work(first);
  LDAPSession s(&work, "127.0.0.1", 389);
  FedTransport fed(data, size, s._getSession()->_getTransport());
  for (int i = 0; i < 4; ++i) {
    std::unique_ptr<LDAPMessage> m(s.receiveLDAPMessage());
    if (work.getMaxSize() > first + 2 * size + Transport::RECEIVE_STEP) __builtin_trap();
    if (!m) break;
  }
  return 0;
}
