/*
 * Both functions run one zlib stream over a whole string, collecting output in steps of 16384
 * bytes, and succeed only at Z_STREAM_END. A failed deflate empties out, while a failed inflate
 * leaves what it had decoded.
 */
#include "flatedecode.h"

#include <zlib.h>

namespace qz {

bool gzip_deflate(const std::string& in, std::string& out) {
  out.clear();
  if (in.empty()) return false;
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  const size_t step = 16384;
  out.resize(step);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  size_t produced = 0;
  int rc;
  do {
    // A full buffer makes deflate stop short of the end, so it grows and the call repeats.
    // next_out is taken anew because resize may move the bytes.
    if (produced == out.size()) out.resize(out.size() + step);
    z.next_out = reinterpret_cast<Bytef*>(&out[produced]);
    z.avail_out = static_cast<uInt>(out.size() - produced);
    rc = deflate(&z, Z_FINISH);
    produced = out.size() - z.avail_out;
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    out.clear();
    return false;
  }
  out.resize(produced);
  return true;
}

bool flate_inflate(const std::string& in, std::string& out) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  // Truncated input ends the loop with Z_BUF_ERROR and so gives false.
  return rc == Z_STREAM_END;
}

}  // namespace qz
