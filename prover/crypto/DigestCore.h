// Compression functions of the library's own hash engines (MD5, SHA-1, SHA-256,
// SHA-512, RIPEMD-160). The engine classes keep the buffering and padding; these
// functions only run whole blocks over a chaining value.
//
// SHA-1 and SHA-256 use the x86 SHA extensions when the processor has them
// (detected once at run time). Without them SHA-256 and SHA-512 compute their
// message schedule with SSSE3 (and use BMI2 where present; SHA-512 uses
// AVX-512VL where present); plain C serves every other processor.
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
// Turns the AVX-512 code off (false) or back to what the processor offers
// (true), leaving the other paths as they are.
void allowAvx512(bool allow);

}  // namespace digestcore
