/*
 * Carries bytes and single bits between a codec and either memory blocks or files. Each compress
 * or uncompress call sets up the source and sink, runs deflate() or inflate(), then reports the
 * output size or finishes the files. Input comes through getIn and output leaves through putOut,
 * which choose file or memory by whether a stream is open. Bits are packed most significant first,
 * with one pending byte and mask per direction.
 */
#include "Compressor.h"

#include "AtomicFile.h"
#include "FileRead.h"

#include <unistd.h>

Compressor::Compressor()
    : inMem(nullptr), inSize(0), inPos(0), inFile(nullptr), eof(false), inByte(0), inMask(0x80),
      outMem(nullptr), outCap(0), outPos(0), outFile(nullptr), outAtomic(nullptr), outByte(0), outMask(0x80) {}

Compressor::~Compressor() {
  if (inFile) fclose(inFile);
  if (outFile) fclose(outFile);
  delete outAtomic;  // a file never finished is dropped
}

// A null block gets size 0, so the first read reports end of input and the first write throws. A
// mask of 0x80 means that no byte is partly used.
void Compressor::openMemory(unsigned char* out, unsigned long cap, unsigned char* in, unsigned long inLen) {
  inMem = in;
  inSize = in ? inLen : 0;
  inPos = 0;
  inFile = nullptr;
  eof = false;
  inByte = 0;
  inMask = 0x80;
  outMem = out;
  outCap = out ? cap : 0;
  outPos = 0;
  outFile = nullptr;
  outByte = 0;
  outMask = 0x80;
}

bool Compressor::openFiles(char* outPath, char* inPath) {
  openMemory(nullptr, 0, nullptr, 0);
  if (!outPath || !inPath) return false;
  inFile = fileread::openRegularStream(inPath);
  if (!inFile) return false;
  outAtomic = new AtomicFile(outPath);
  // The stream gets a duplicate descriptor because fclose closes the one it owns, while outAtomic
  // keeps its own until commit.
  int fd = outAtomic->open() ? dup(outAtomic->descriptor()) : -1;
  outFile = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!outFile) {
    if (fd >= 0) ::close(fd);
    delete outAtomic;
    outAtomic = nullptr;
    fclose(inFile);
    inFile = nullptr;
    return false;
  }
  return true;
}

// A codec that throws leaves its files open; close them before passing the
// error on, so that nothing is leaked and the partial output is on disk.
void Compressor::finish() {
  closeInput();
  if (outFile) {
    fclose(outFile);
    outFile = nullptr;
  }
  // The commit comes after fclose, which flushes the buffered bytes to the file.
  if (outAtomic) {
    outAtomic->commit();
    delete outAtomic;
    outAtomic = nullptr;
  }
}

int Compressor::compress(unsigned char* out, unsigned long* outLen, unsigned char* in, unsigned long inLen) {
  // On entry *outLen is the capacity of out; on return, and also when the codec throws, it is the
  // number of bytes written.
  openMemory(out, outLen ? *outLen : 0, in, inLen);
  try {
    deflate();
  } catch (...) {
    if (outLen) *outLen = outPos;
    throw;
  }
  if (outLen) *outLen = outPos;
  return 0;
}

int Compressor::uncompress(unsigned char* out, unsigned long* outLen, unsigned char* in, unsigned long inLen) {
  openMemory(out, outLen ? *outLen : 0, in, inLen);
  try {
    inflate();
  } catch (...) {
    if (outLen) *outLen = outPos;
    throw;
  }
  if (outLen) *outLen = outPos;
  return 0;
}

int Compressor::compress(char* outPath, char* inPath) {
  if (!openFiles(outPath, inPath)) return 0;  // nothing to read or nowhere to write
  try {
    deflate();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return 0;
}

int Compressor::uncompress(char* outPath, char* inPath) {
  if (!openFiles(outPath, inPath)) return 0;
  try {
    inflate();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return 0;
}

int Compressor::getIn() {
  if (inFile) {
    int c = fgetc(inFile);
    if (c == EOF) {
      eof = true;
      return 0;
    }
    ++inPos;
    return c;
  }
  if (!inMem || inPos >= inSize) {
    eof = true;
    // The 0 returned at the end looks like a real zero byte; only eof tells them apart.
    return 0;
  }
  return inMem[inPos++];
}

// Consumes the bit despite its name. A new byte is fetched only when the mask is back at 0x80, so
// past the end the bits read as 0.
int Compressor::peekBit() {
  if (inMask == 0x80) inByte = getIn();
  int bit = (inByte & inMask) ? 1 : 0;
  inMask >>= 1;
  if (inMask == 0) inMask = 0x80;
  return bit;
}

unsigned long Compressor::inputBits(int n) {
  unsigned long value = 0;
  for (int i = 0; i < n; ++i) value = (value << 1) | static_cast<unsigned long>(peekBit());
  return value;
}

void Compressor::putOut(unsigned char c) {
  if (outFile) {
    fputc(c, outFile);
    ++outPos;
    return;
  }
  // The capacity given by the caller is a hard limit: an expansion that does not
  // fit is an error, never a write past the block.
  if (!outMem || outPos >= outCap) throw "putOut::Output full";
  outMem[outPos++] = c;
}

void Compressor::outputBit(int bit) {
  if (bit) outByte |= outMask;
  outMask >>= 1;
  if (outMask == 0) {
    putOut(static_cast<unsigned char>(outByte));
    outByte = 0;
    outMask = 0x80;
  }
}

void Compressor::outputBits(unsigned long value, int n) {
  // The highest of the n bits goes first, matching inputBits: value 5 with n 3 sends 1, 0, 1.
  for (int i = n - 1; i >= 0; --i) outputBit(static_cast<int>((value >> i) & 1));
}

void Compressor::closeInput() {
  if (inFile) {
    fclose(inFile);
    inFile = nullptr;
  }
}

void Compressor::closeOutput() {
  // Pads a partial last byte with zero bits: after 1, 0, 1 the mask is 0x10 and 0xA0 is written.
  // This must precede fclose, as putOut needs the stream.
  if (outMask != 0x80) {
    putOut(static_cast<unsigned char>(outByte));
    outByte = 0;
    outMask = 0x80;
  }
  if (outFile) {
    fclose(outFile);
    outFile = nullptr;
  }
}

long Compressor::tell() {
  if (inFile) return ftell(inFile);
  return static_cast<long>(inPos);
}

void Compressor::doRewind() {
  if (inFile) rewind(inFile);
  inPos = 0;
  eof = false;
  // Dropping the partly read byte makes the next peekBit fetch the first byte again.
  inByte = 0;
  inMask = 0x80;
}
