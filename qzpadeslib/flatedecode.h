// zlib streams for /FlateDecode contents.
#pragma once

#include <string>

namespace qz {

// zlib-format deflate at the default level; false for empty input or when zlib fails.
bool gzip_deflate(const std::string& in, std::string& out);
// The reverse, for checks; false when the data is no complete zlib stream.
bool flate_inflate(const std::string& in, std::string& out);

}  // namespace qz
