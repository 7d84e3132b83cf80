/*
 * Turns bytes into Base64 text and back, using one reverse table for all decoding. The lenient
 * decoder makes two passes: it counts the alphabet characters to size a new array, then packs
 * their 6-bit values into it. The strict decoder runs a Decoder over the caller's array: feed
 * keeps the open group between pieces, and the verdict is read after the last piece. Nothing
 * resets a Decoder, so each text needs a new one.
 */
#include "Base64.h"

#include <cstring>

const char Base64::alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {
// Inverse of the alphabet: 'A' gives 0, '/' gives 63. It is built as a constant expression, so
// static initialisers elsewhere may already decode.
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
unsigned long long expectedLength(unsigned long long k) {
  static const unsigned int rest[4] = {0, 0, 1, 2};
  // 10 characters give 2 * 3 + rest[2] = 7 bytes: of their 60 bits, 56 make whole bytes and 4 are
  // left over.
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
  // Four characters for each started group of three bytes: n = 4 gives 4 * (6 / 3) = 8.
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
    // Two bytes fill two characters and 4 bits of a third, whose low bits are zero: 4D 61 becomes
    // "TWE=". A single byte 4D becomes "TQ==" in the branch below.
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
  unsigned int expected = static_cast<unsigned int>(expectedLength(countAlphabet(t, n)));
  *len = expected;
  // At least one byte is allocated, so a text without alphabet characters gives a non-null array
  // with *len 0.
  unsigned char* out = new unsigned char[expected ? expected : 1];
  unsigned int bits = 0, nbits = 0, o = 0;
  for (unsigned int i = 0; i < n; ++i) {
    unsigned char c = codes[t[i]];
    if (c == 255) continue;
    bits = (bits << 6) | c;
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      // Writes stop at the array's end while o goes on counting, which lets the check after the
      // loop see a mismatch.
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
  Decoder d;
  unsigned int o = d.feed(reinterpret_cast<const unsigned char*>(text), n, out);
  // Bytes decoded before the violation are already in out, so with in-place decoding the start of
  // the text is overwritten even on failure.
  if (d.malformed()) {
    *len = 0;
    return 0;
  }
  *len = o;
  return d.whole() ? 1 : 0;
}

// Catches what malformed lets through: "TQ==TQ==" closes both groups, but its 4 alphabet
// characters call for 3 bytes and only 2 were produced.
bool Base64::Decoder::whole() const { return produced == expectedLength(alphabet); }

// Each call writes from out[0] again, so the caller must use the bytes or advance out between
// pieces.
unsigned int Base64::Decoder::feed(const unsigned char* t, unsigned int n, unsigned char* out) {
  if (bad || n == 0) return 0;
  // The output never overtakes the input: a group of four characters gives at
  // most three bytes, so o <= i whenever out[o] is written, and decoding in
  // place works.
  unsigned int i = 0, o = 0;
  if (wantPad) {
    // The second '=' must follow the first directly.
    if (t[0] != '=') {
      bad = true;
      return 0;
    }
    wantPad = false;
    group = 0;
    bits = 0;
    i = 1;
  }
  while (i < n) {
    if (group == 0) {
      // Whole groups of four alphabet characters at a time (255, outside the
      // alphabet, is the only code with bit 7 set).
      while (n - i >= 4) {
        // All four codes are in locals before the first byte is written, since in place the output
        // may start on these same characters.
        unsigned int a = kReverse.v[t[i]], b = kReverse.v[t[i + 1]], c = kReverse.v[t[i + 2]],
                     d = kReverse.v[t[i + 3]];
        if ((a | b | c | d) & 0x80) break;
        unsigned int v = (a << 18) | (b << 12) | (c << 6) | d;
        out[o] = static_cast<unsigned char>(v >> 16);
        out[o + 1] = static_cast<unsigned char>(v >> 8);
        out[o + 2] = static_cast<unsigned char>(v);
        o += 3;
        i += 4;
        alphabet += 4;
      }
      // The fast loop may have used up the input; reading on would pass its end.
      if (i >= n) break;
    }
    unsigned char ch = t[i++];
    if (ch == '=') {
      // Padding only as the 3rd and 4th character of a group ("x=" must be
      // "=="); a padded group is complete, its leftover bits dropped.
      if (group == 2) {
        if (i >= n) {
          wantPad = true;
          break;
        }
        // A line break is skipped elsewhere, but not between the two '=' of a group.
        if (t[i] != '=') {
          bad = true;
          break;
        }
        ++i;
      } else if (group != 3) {
        bad = true;
        break;
      }
      group = 0;
      bits = 0;
      continue;
    }
    unsigned int c = kReverse.v[ch];
    // The group stays as it is, so a line break may fall inside it.
    if (c == 255) continue;
    ++alphabet;
    // The open group holds 6, then 4, then 2 leftover bits. For "TQ", 19 and 16 join to 0x4D0: the
    // byte 4D goes out and the low 4 bits wait.
    switch (group) {
      case 0:
        bits = c;
        group = 1;
        break;
      case 1:
        bits = (bits << 6) | c;
        out[o++] = static_cast<unsigned char>(bits >> 4);
        bits &= 0x0F;
        group = 2;
        break;
      case 2:
        bits = (bits << 6) | c;
        out[o++] = static_cast<unsigned char>(bits >> 2);
        bits &= 0x03;
        group = 3;
        break;
      default:
        out[o++] = static_cast<unsigned char>((bits << 6) | c);
        bits = 0;
        group = 0;
        break;
    }
  }
  produced += o;
  return o;
}
