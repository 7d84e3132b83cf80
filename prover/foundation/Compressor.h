// Base of the bit-stream codecs: reads and writes bits most significant first,
// from and to a memory block or a stdio file. The codec itself is the derived
// class's deflate (compress) and inflate (expand).
#pragma once

#include <cstdio>

class AtomicFile;

class Compressor {
 public:
  Compressor();
  virtual ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  virtual void deflate() {}
  virtual void inflate() {}

  // Memory to memory: out is a block whose capacity comes in *outLen; *outLen
  // receives the bytes produced. The output never passes the capacity: a codec
  // whose output would not fit throws the text "putOut::Output full".
  int compress(unsigned char* out, unsigned long* outLen, unsigned char* in, unsigned long inLen);
  int uncompress(unsigned char* out, unsigned long* outLen, unsigned char* in, unsigned long inLen);
  // File to file (output path, input path).
  int compress(char* outPath, char* inPath);
  int uncompress(char* outPath, char* inPath);

  int getIn();                // next input byte, 0 at the end (and the end flag set)
  bool endOfInput() const { return eof; }
  unsigned long inputBits(int n);
  int peekBit();              // reads and consumes one bit
  void putOut(unsigned char c);
  void outputBit(int bit);
  void outputBits(unsigned long value, int n);
  void closeInput();
  void closeOutput();         // writes a partly filled last byte, low bits zero
  long tell();
  void doRewind();
  unsigned long outputLength() const { return outPos; }

 protected:
  // input
  const unsigned char* inMem;
  unsigned long inSize;
  unsigned long inPos;
  FILE* inFile;
  bool eof;
  int inByte;
  int inMask;
  // output
  unsigned char* outMem;
  unsigned long outCap;
  unsigned long outPos;
  FILE* outFile;  // over outAtomic's descriptor
  AtomicFile* outAtomic;
  int outByte;
  int outMask;

 private:
  void openMemory(unsigned char* out, unsigned long cap, unsigned char* in, unsigned long inLen);
  bool openFiles(char* outPath, char* inPath);
  void finish();
};
