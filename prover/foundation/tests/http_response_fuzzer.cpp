// The HTTP response parser: header block, status and redirect scan, and the
// DER/Base64 body reader, on bytes a server might send. A length the server
// announces must not size the body's storage before its bytes come: the
// storage stays within twice what was sent and one growth step.
#include <cstddef>
#include <cstdint>

#include "Buffer.h"
#include "HTTP.h"
#include "Transport.h"
#include "transport_fuzzer_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FedTransport fed(data, size);
  char lines[HTTP::HEADER_LINES][HTTP::LINE_SIZE];
  HTTP::receiveHeaders(&fed.t, lines, HTTP::HEADER_LINES - 1);
  if (lines[0][0]) {
    Buffer body;
    HTTP::readDERBody(&fed.t, lines, &body, true);
    if (body.getMaxSize() > 2 * size + Transport::RECEIVE_STEP) __builtin_trap();
  }
  return 0;
}
