// The HTTP response parser: header block, status and redirect scan, and the
// DER/Base64 body reader, on bytes a server might send.
#include <cstddef>
#include <cstdint>

#include "Buffer.h"
#include "HTTP.h"
#include "fuzz_transport_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FedTransport fed(data, size);
  char lines[HTTP::HEADER_LINES][HTTP::LINE_SIZE];
  HTTP::receiveHeaders(&fed.t, lines, HTTP::HEADER_LINES - 1);
  if (lines[0][0]) {
    Buffer body;
    HTTP::readDERBody(&fed.t, lines, &body, true);
  }
  return 0;
}
