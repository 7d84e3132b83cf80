// Compression functions of the library's own hash engines (MD5, SHA-1, SHA-256,
// SHA-512, RIPEMD-160). The engine classes keep the buffering and padding; these
// functions only run whole blocks over a chaining value.
//
// SHA-1 and SHA-256 use the x86 SHA extensions when the processor has them
// (detected once at run time). Without them SHA-1, SHA-256 and SHA-512 compute
// their message schedule with SSSE3 (and use BMI2 where present). SHA-512 works
// the schedule of two blocks at once with AVX2 where present, and uses
// AVX-512VL where present; plain C serves every other processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace digestcore {

void md5Blocks(uint32_t state[4], const unsigned char* data, size_t blocks);
void sha1Blocks(uint32_t state[5], const unsigned char* data, size_t blocks);
void sha256Blocks(uint32_t state[8], const unsigned char* data, size_t blocks);
void sha512Blocks(uint64_t state[8], const unsigned char* data, size_t blocks);
void ripemd160Blocks(uint32_t state[5], const unsigned char* data, size_t blocks);

// True when SHA-1 and SHA-256 run on the SHA extensions.
bool shaExtensionsInUse();
// Turns the use of the SHA extensions off (false) or back to what the processor
// offers (true). Used by the tests and the benchmark to reach the portable path.
void allowShaExtensions(bool allow);
// Turns off (false) every processor-specific path, SHA extensions included, or
// turns them back on (true): the plain C code then runs on this machine too.
void allowSimd(bool allow);
// The vector code levels, from the plainest: each takes the one below it where
// an algorithm has no code of its own at that level.
enum SimdLevel { PORTABLE = 0, SSSE3 = 1, AVX_BMI2 = 2, AVX2 = 3, AVX512VL = 4 };
// Caps the vector code at `level`, never above what the processor offers, and
// returns the level now in use (the SHA extensions are left as they are). Used
// by the tests and the benchmark to reach each path.
int limitSimd(int level);
int simdLevelInUse();

}  // namespace digestcore
