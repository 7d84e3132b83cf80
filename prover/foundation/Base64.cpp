#include "Base64.h"

#include <cstring>

const char Base64::alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
struct ReverseTable {
  unsigned char v[256];
  constexpr ReverseTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = 255;
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(a[i])] = static_cast<unsigned char>(i);
  }
};
constexpr ReverseTable kReverse;

// Bytes that k alphabet characters give: 3 per whole group, 2 for 3 left
// over, 1 for 2 left over, nothing for a single one.
unsigned int expectedLength(unsigned int k) {
  static const unsigned int rest[4] = {0, 0, 1, 2};
  return (k / 4) * 3 + rest[k % 4];
}

unsigned int countAlphabet(const unsigned char* t, unsigned int n) {
  unsigned int k = 0;
  for (unsigned int i = 0; i < n; ++i)
    if (kReverse.v[t[i]] != 255) ++k;
  return k;
}
}  // namespace

const unsigned char Base64::codes[256] = {
#define R(i) kReverse.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

char* Base64::encode(const unsigned char* data, unsigned int n) {
  if (!data) return nullptr;
  unsigned long outLen = 4UL * ((static_cast<unsigned long>(n) + 2) / 3);
  char* out = new char[outLen + 1];
  unsigned long o = 0;
  unsigned int i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned int v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out[o++] = alphabet[(v >> 18) & 63];
    out[o++] = alphabet[(v >> 12) & 63];
    out[o++] = alphabet[(v >> 6) & 63];
    out[o++] = alphabet[v & 63];
  }
  if (n - i == 2) {
    unsigned int v = (data[i] << 16) | (data[i + 1] << 8);
    out[o++] = alphabet[(v >> 18) & 63];
    out[o++] = alphabet[(v >> 12) & 63];
    out[o++] = alphabet[(v >> 6) & 63];
    out[o++] = '=';
  } else if (n - i == 1) {
    unsigned int v = data[i] << 16;
    out[o++] = alphabet[(v >> 18) & 63];
    out[o++] = alphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  }
  out[o] = '\0';
  return out;
}

unsigned char* Base64::decode(const char* text, unsigned int n, unsigned int* len) {
  if (!text || !len || n == 0) return nullptr;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  unsigned int expected = expectedLength(countAlphabet(t, n));
  *len = expected;
  unsigned char* out = new unsigned char[expected ? expected : 1];
  unsigned int bits = 0, nbits = 0, o = 0;
  for (unsigned int i = 0; i < n; ++i) {
    unsigned char c = codes[t[i]];
    if (c == 255) continue;
    bits = (bits << 6) | c;
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      if (o < expected) out[o] = static_cast<unsigned char>(bits >> nbits);
      ++o;
      bits &= (1u << nbits) - 1;
    }
  }
  if (o != expected) {
    delete[] out;
    return nullptr;
  }
  return out;
}

unsigned char* Base64::decode(const char* text, unsigned int* len) {
  if (!text) return nullptr;
  return decode(text, static_cast<unsigned int>(std::strlen(text)), len);
}

unsigned char Base64::decode(const char* text, unsigned char* out, unsigned int* len) {
  if (!text || !out || !len) return 0;
  unsigned int n = *len;
  if (n == 0) return 1;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  unsigned int expected = expectedLength(countAlphabet(t, n));
  // The output never overtakes the input: a group of four characters gives at
  // most three bytes, so o <= i whenever out[o] is written, and decoding in
  // place works.
  unsigned int bits = 0, nbits = 0, o = 0, group = 0;
  for (unsigned int i = 0; i < n; ++i) {
    unsigned char ch = t[i];
    if (ch == '=') {
      if (group == 2) {
        if (i + 1 >= n || t[i + 1] != '=') { *len = 0; return 0; }
        ++i;
      } else if (group != 3) {
        *len = 0;
        return 0;
      }
      // A padded group is complete: drop its leftover bits, start a new group.
      group = 0;
      bits = 0;
      nbits = 0;
      continue;
    }
    unsigned char c = codes[ch];
    if (c == 255) continue;
    bits = (bits << 6) | c;
    nbits += 6;
    group = (group + 1) & 3;
    if (nbits >= 8) {
      nbits -= 8;
      if (o < expected) out[o] = static_cast<unsigned char>(bits >> nbits);
      ++o;
      bits &= (1u << nbits) - 1;
    }
  }
  if (group != 0) { *len = 0; return 0; }
  *len = o;
  return o == expected ? 1 : 0;
}
