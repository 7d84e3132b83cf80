#include "LZW.h"

namespace {
const unsigned CLEAR_CODE = 256;
const unsigned END_CODE = 257;
const unsigned FIRST_CODE = 258;
const unsigned MAX_CODES = 4096;  // 12-bit codes
}  // namespace

LZW::LZW() : earlyChange(false), nextCode(FIRST_CODE), codeBits(9), nextBump(511) {
  initializeDictionary();
}

LZW::~LZW() {}

void LZW::initializeDictionary() {
  for (int i = 0; i < TABLE_SIZE; ++i) code[i] = -1;
  nextCode = FIRST_CODE;
  codeBits = 9;
  nextBump = earlyChange ? 510 : 511;
}

// The width schedule. Without early change the reader widens when its next code
// reaches 511, 1023, 2047 and the writer (one entry ahead) when its next code
// passes them. With early change both sides widen one code sooner: the reader at
// 510, 1022, 2046, the writer past them.
void LZW::growWidth(bool writer) {
  if (writer) {
    if (nextCode < MAX_CODES && nextBump < nextCode && codeBits < 12) {
      ++codeBits;
      nextBump = static_cast<unsigned short>(nextBump * 2 + (earlyChange ? 2 : 1));
    }
    return;
  }
  while (codeBits <= 11 && nextCode == nextBump) {
    ++codeBits;
    nextBump = static_cast<unsigned short>(nextCode * 2 + (earlyChange ? 2 : 1));
  }
}

int LZW::findChildNode(int prefix, int ch) {
  int index = (ch << 4) ^ prefix;
  int offset = index == 0 ? 1 : TABLE_SIZE - index;
  for (;;) {
    if (index < 0 || index >= TABLE_SIZE) throw "findChildNode::Bad index";
    if (code[index] == -1) return index;
    if (prefixCode[index] == prefix && character[index] == ch) return index;
    index -= offset;
    if (index < 0) index += TABLE_SIZE;
  }
}

// Pushes the string of a code onto the decode stack, last character first, after
// the count bytes already there; returns the new count.
unsigned int LZW::decodeString(unsigned int count, unsigned int c) {
  while (c > 255) {
    if (c >= static_cast<unsigned>(TABLE_SIZE) || count >= static_cast<unsigned>(TABLE_SIZE))
      throw "decodeString::Bad Code";
    decodeStack[count++] = character[c];
    c = static_cast<unsigned>(prefixCode[c]);
  }
  if (count >= sizeof decodeStack) throw "decodeString::Bad Code";
  decodeStack[count++] = static_cast<unsigned char>(c);
  return count;
}

void LZW::inflate() {
  for (;;) {
    initializeDictionary();
    unsigned c = static_cast<unsigned>(inputBits(codeBits));
    while (c == CLEAR_CODE && !endOfInput()) c = static_cast<unsigned>(inputBits(codeBits));
    // A stream cut short (no end code) ends where its input ends.
    if (endOfInput() || c == END_CODE) break;
    if (c > 255) throw "decodeString::Bad Code";  // no table entries yet
    putOut(static_cast<unsigned char>(c));
    unsigned previous = c;
    unsigned char first = static_cast<unsigned char>(c);
    bool cleared = false;
    for (;;) {
      c = static_cast<unsigned>(inputBits(codeBits));
      if (endOfInput() || c == END_CODE) break;
      if (c == CLEAR_CODE) {
        cleared = true;
        break;
      }
      unsigned count;
      if (c < nextCode) {
        count = decodeString(0, c);
      } else if (c == nextCode) {
        // The code being defined: the previous string and its own first character.
        decodeStack[0] = first;
        count = decodeString(1, previous);
      } else {
        throw "decodeString::Bad Code";
      }
      first = decodeStack[count - 1];
      while (count > 0) putOut(decodeStack[--count]);
      // A stream that goes on past entry 4095 without a clear code keeps its
      // full table.
      if (nextCode < MAX_CODES) {
        prefixCode[nextCode] = static_cast<int>(previous);
        character[nextCode] = first;
        ++nextCode;
        growWidth(false);
      }
      previous = c;
    }
    if (!cleared) break;
  }
  closeInput();
  closeOutput();
}

void LZW::deflate() {
  initializeDictionary();
  outputBits(CLEAR_CODE, codeBits);
  int prefix = getIn();
  if (endOfInput()) prefix = END_CODE;
  for (;;) {
    int ch = getIn();
    if (endOfInput()) break;
    int index = findChildNode(prefix, ch);
    if (code[index] != -1) {
      prefix = code[index];
      continue;
    }
    code[index] = nextCode;
    prefixCode[index] = prefix;
    character[index] = static_cast<unsigned char>(ch);
    ++nextCode;
    outputBits(static_cast<unsigned long>(prefix), codeBits);
    if (nextCode < MAX_CODES) {
      growWidth(true);
    } else {
      outputBits(CLEAR_CODE, codeBits);
      initializeDictionary();
    }
    prefix = ch;
  }
  outputBits(static_cast<unsigned long>(prefix), codeBits);
  // The reader adds an entry for the code just written before it reads the end
  // code; widen here as it will, or an input that ends next to a width step gets
  // an end code the reader takes with the wrong width.
  if (prefix != static_cast<int>(END_CODE) && nextCode < MAX_CODES) {
    ++nextCode;
    growWidth(true);
  }
  outputBits(END_CODE, codeBits);
  closeInput();
  closeOutput();
}
