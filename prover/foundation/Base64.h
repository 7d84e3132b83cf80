// Base64 codec (RFC 4648 alphabet, '=' padding). Every result is a new array
// that the caller releases with delete[].
#pragma once

class Base64 {
 public:
  // "A".."Z", "a".."z", "0".."9", "+", "/" and the terminator.
  static const char alphabet[65];
  // 6-bit value of each byte, 255 for every byte outside the alphabet ('='
  // included).
  static const unsigned char codes[256];

  // Standard encoding without line breaks, zero-terminated; null for null data
  // (n = 0 gives the empty text).
  static char* encode(const unsigned char* data, unsigned int n);

  // Lenient decoder: every byte outside the alphabet (line breaks, '=', armour
  // residue) is skipped. Null when the text or len is null, n is 0, or the
  // decoded count differs from the expected one. *len receives the expected
  // length. The result is not zero-terminated.
  static unsigned char* decode(const char* text, unsigned int n, unsigned int* len);
  // The same over the whole zero-terminated text.
  static unsigned char* decode(const char* text, unsigned int* len);

  // Strict decoder into out (which may be the same memory as text): *len gives
  // the number of input characters and receives the decoded length. Padding
  // only as the 3rd and 4th character of a group ("x=" must be "=="), input
  // ending on a whole group. False (with *len 0) on a violation.
  static unsigned char decode(const char* text, unsigned char* out, unsigned int* len);
};
