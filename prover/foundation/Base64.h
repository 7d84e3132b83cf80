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

  // The strict decoder for a text that arrives in pieces (a file read block by
  // block): each piece is decoded as it comes into the caller's array, and the
  // verdict at the end is the one the in-place decoder gives for the whole
  // text. Nothing is decoded after a violation.
  class Decoder {
   public:
    // Output room that a piece of n characters can need.
    static unsigned long room(unsigned long n) { return n / 4 * 3 + 3; }
    // Decodes text[0, n) into out (room(n) bytes; it may be the text itself
    // when the whole text comes in one piece); the count of bytes written.
    unsigned int feed(const unsigned char* text, unsigned int n, unsigned char* out);
    // A misplaced '=', or the text ends inside a group.
    bool malformed() const { return bad || wantPad || group != 0; }
    // Every alphabet character's bits arrived (padding dropped none that
    // make a byte).
    bool whole() const;
    bool ok() const { return !malformed() && whole(); }

   private:
    unsigned int bits = 0;   // bits of the open group not yet in a byte
    unsigned int group = 0;  // alphabet characters of the open group
    bool wantPad = false;    // a "x=" group waits for its second '='
    bool bad = false;
    unsigned long long alphabet = 0;
    unsigned long long produced = 0;
  };
};
