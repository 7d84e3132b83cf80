// LZW code of the PDF LZWDecode filter: 9- to 12-bit codes, clear-table code 256,
// end-of-data code 257. Errors are thrown as constant texts (const char*):
// "findChildNode::Bad index", "decodeString::Bad Code", "putOut::Output full".
#pragma once

#include "Compressor.h"

class LZW : public Compressor {
 public:
  static const int TABLE_SIZE = 5021;  // prime number of hash slots

  LZW();
  ~LZW() override;

  void setEarlyChange(bool on) { earlyChange = on; }
  void initializeDictionary();
  int findChildNode(int prefix, int character);
  unsigned int decodeString(unsigned int count, unsigned int code);
  void deflate() override;
  void inflate() override;

 private:
  bool earlyChange;
  int code[TABLE_SIZE];
  int prefixCode[TABLE_SIZE];
  unsigned char character[TABLE_SIZE];
  unsigned char decodeStack[TABLE_SIZE + 1];
  unsigned short nextCode;
  int codeBits;
  unsigned short nextBump;

  void growWidth(bool writer);
};
