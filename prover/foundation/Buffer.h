// Byte buffer and BER/DER codec of the library.
//
// A Buffer keeps a growable block of bytes with independent read and write
// positions. Writing is DER-shaped with definite lengths (indefinite forms only
// where a caller asks for them); reading is lenient (0x00 bytes before a tag are
// skipped, indefinite lengths and non-minimal long forms are accepted).
//
// Reading never faults: reads are bounded by maxSize, and a byte read at maxSize
// yields the sentinel value 1 without advancing. Storage that was never written
// holds the value 1 as well, so a decoder that runs off the end of a truncated
// input sees 1s (never 00 00, which would look like an end-of-contents marker)
// and never an uninitialised byte.
//
// The order of the virtual operations below is part of the interface:
// SecureBuffer and every caller rely on it. Keep it.
//
// Every element is held to the element that contains it (X.690 8.1.1): the
// header readers remember the content of each element they read, and a
// definite length that reaches past the end of the content holding it makes
// the header read false, wherever the decoder reading it is (a BIT STRING or
// OCTET STRING read in place as DER counts as a container too). The content
// of an enclosing element is forgotten once the read position leaves it, so
// a decoder that tries alternatives or starts again is judged afresh.
//
// All boolean results are unsigned char: 0 false, non-zero true.
#pragma once

#include <vector>

class OID;

class Buffer {
 public:
  // Every storage block has this many bytes beyond capacity; the byte at index
  // capacity is the sentinel.
  static const unsigned int SLACK = 20;
  // Value of the sentinel and of every byte of storage not yet written.
  static const unsigned char SENTINEL = 1;
  // A single-byte append into a full buffer grows it by this many bytes.
  static const unsigned int GROW_STEP = 4096;
  // Size of the caller's label buffer of the PEM readers, terminator included;
  // a longer label is refused by the PEM readers and writers.
  static const unsigned int PEM_LABEL_SIZE = 72;

  Buffer();
  explicit Buffer(unsigned int size);
  // An empty buffer with storage for other->getMaxSize() bytes; the content is
  // not copied.
  explicit Buffer(Buffer* other);

  // ---- virtual operations, in slot order ----

  // destruction
  virtual ~Buffer();

  // bytes
  virtual void writeByte(unsigned char b);
  virtual unsigned char readByte();
  virtual unsigned char peekByte();
  virtual unsigned char peekByte(unsigned int k);
  virtual void writeBytes(const unsigned char* src, unsigned int n);
  // Copies min(n, maxSize - readPos) bytes; true when all n were copied.
  virtual unsigned char readBytes(unsigned char* dst, unsigned int n);
  // New array of n bytes (caller releases with delete[]); bytes beyond the
  // limit hold the sentinel value.
  virtual unsigned char* readBytes(unsigned int n);

  // end of contents
  virtual void writeEOC();
  virtual unsigned char readEOC();
  virtual unsigned int lenEOC();

  // headers (tags are one identifier byte)
  virtual void writeASN1Header(unsigned char tag);                       // indefinite: tag 0x80
  virtual unsigned char readASN1Header(unsigned char* tag);              // true when length byte is 0x80
  virtual unsigned char peekASN1Header(unsigned char* tag);
  virtual unsigned int lenASN1Header(unsigned char tag);                 // 2
  virtual void writeASN1Header(unsigned char tag, unsigned int len);     // definite
  virtual unsigned int lenASN1Header(unsigned char tag, unsigned int len);
  virtual unsigned char readASN1Header(unsigned char* tag, unsigned int* len);
  virtual unsigned char readASN1Header(unsigned char* tag, unsigned int* len, unsigned char* definite);
  virtual unsigned char peekASN1Header(unsigned char* tag, unsigned int* len);
  virtual unsigned char peekASN1Header(unsigned char* tag, unsigned int* len, unsigned char* definite);

  // lengths
  virtual void writeASN1Length(unsigned int len);
  virtual unsigned int lenASN1Length(unsigned int len);
  virtual unsigned char readASN1Length(unsigned int* len);

  // SEQUENCE
  virtual void writeASN1Sequence();                 // 30 80
  virtual unsigned int lenASN1Sequence();           // 2
  virtual unsigned char readASN1Sequence();         // true on 30 80
  virtual void writeASN1Sequence(unsigned int len);
  virtual unsigned int lenASN1Sequence(unsigned int len);  // len + header
  virtual unsigned char readASN1Sequence(unsigned int* len);
  virtual unsigned char readASN1Sequence(unsigned int* len, unsigned char* definite);

  // SET
  virtual void writeASN1Set(unsigned int len);
  virtual unsigned int lenASN1Set(unsigned int len);
  virtual unsigned char readASN1Set(unsigned int* len);
  virtual unsigned char readASN1Set(unsigned int* len, unsigned char* definite);

  // BIT STRING (content: unused-bit count, then the bits)
  virtual unsigned int lenASN1BitString(unsigned int len);
  virtual void writeASN1BitString(const unsigned char* data, unsigned int len, unsigned char unusedBits);
  virtual unsigned char readASN1BitString(unsigned char** data, unsigned int* len, unsigned char* unusedBits);
  virtual void writeASN1BitStringHeader(unsigned int len, unsigned char unusedBits);
  virtual unsigned char readASN1BitStringHeader(unsigned int* len, unsigned char* unusedBits);
  virtual void writeASN1BitString(const unsigned char* data, unsigned int len, unsigned char unusedBits,
                                  unsigned char tag);
  virtual unsigned char readASN1BitString(unsigned char** data, unsigned int* len, unsigned char* unusedBits,
                                          unsigned char tag);

  // NULL
  virtual void writeASN1();
  virtual unsigned int lenASN1();
  virtual unsigned char readASN1();
  virtual void writeNULL();
  virtual unsigned int lenNULL();
  virtual unsigned char readNULL();
  virtual void writeNULL(unsigned char tag);
  virtual unsigned char readNULL(unsigned char tag);

  // one-byte INTEGER and ENUMERATED (the byte is written as given)
  virtual void writeASN1(unsigned char v);
  virtual unsigned int lenASN1(unsigned char v);
  virtual unsigned char readASN1(unsigned char* v);
  virtual void writeASN1Enum(unsigned char v);
  virtual unsigned int lenASN1Enum(unsigned char v);
  virtual unsigned char readASN1Enum(unsigned char* v);

  // BOOLEAN (callers pass 0xFF for TRUE, 0 for FALSE)
  virtual void writeBoolean(unsigned char v);
  virtual unsigned int lenBoolean();
  virtual unsigned char readBoolean(unsigned char* v);
  virtual void writeBoolean(unsigned char v, unsigned char tag);
  virtual unsigned int lenBoolean(unsigned char tag);
  virtual unsigned char readBoolean(unsigned char* v, unsigned char tag);

  // OCTET STRING as bytes (null data is written as NULL 05 00)
  virtual void writeASN1(const unsigned char* data, unsigned int len);
  virtual unsigned int lenASN1(const unsigned char* data, unsigned int len);
  virtual unsigned char readASN1(unsigned char** data, unsigned int* len);   // new copy
  // Zero-copy: result 1 with a pointer into the storage (or null for NULL),
  // 2 with a new joined copy of a constructed OCTET STRING that the caller
  // owns, 0 on failure.
  virtual unsigned char _readASN1(unsigned char** data, unsigned int* len);
  virtual void writeASN1(const unsigned char* data, unsigned int len, unsigned char tag);
  virtual unsigned int lenASN1(const unsigned char* data, unsigned int len, unsigned char tag);
  virtual unsigned char readASN1(unsigned char** data, unsigned int* len, unsigned char tag);
  virtual unsigned char _readASN1(unsigned char** data, unsigned int* len, unsigned char tag);

  // text (OCTET STRING or the given tag; content without the terminator)
  virtual void writeASN1(const char* text);
  virtual unsigned int lenASN1(const char* text);
  virtual unsigned char readASN1(char** text);
  virtual void writeASN1(const char* text, unsigned int n);
  virtual unsigned int lenASN1(const char* text, unsigned int n);
  virtual unsigned char readASN1(char** text, unsigned int* len);
  virtual void writeASN1(const char* text, unsigned char tag);   // null: tag 00
  virtual unsigned int lenASN1(const char* text, unsigned char tag);
  virtual unsigned char readASN1(char** text, unsigned char tag);

  // 32-bit INTEGER
  virtual void writeASN1(int v);
  virtual unsigned int lenASN1(int v);
  virtual unsigned char readASN1(int* v);

  // 64-bit INTEGER
  virtual void writeLong(long v);
  virtual unsigned int lenLong(long v);
  virtual unsigned char readLong(long* v);
  virtual void writeLong(long v, unsigned char tag);
  virtual unsigned int lenLong(long v, unsigned char tag);
  virtual unsigned char readLong(long* v, unsigned char tag);

  // tagged 32-bit INTEGER
  virtual void writeASN1(int v, unsigned char tag);
  virtual unsigned int lenASN1(int v, unsigned char tag);
  virtual unsigned char readASN1(int* v, unsigned char tag);

  // OBJECT IDENTIFIER
  virtual void writeASN1(const OID* oid);
  virtual unsigned int lenASN1(const OID* oid);
  virtual unsigned char readASN1(OID* oid);
  virtual void writeASN1(const OID* oid, unsigned char tag);
  virtual unsigned char readASN1(OID* oid, unsigned char tag);

  // raw TLV (tag of 1 to 4 bytes by value)
  virtual void writeTLV(unsigned int tag, unsigned int len, const unsigned char* data);
  virtual unsigned int lenTLV(unsigned int tag, unsigned int len);
  virtual unsigned int lenTLVHeader(unsigned int tag, unsigned int len);

  // ---- non-virtual operations ----

  // positions and size
  void rewind();
  unsigned char isEmpty() const;
  unsigned char isFull() const;
  unsigned int getMaxSize() const { return maxSize; }
  unsigned int getReadPos() const { return readPos; }
  unsigned int getWritePos() const { return writePos; }
  void setMaxSize(unsigned int n);
  void setReadPos(unsigned int n);
  void setWritePos(unsigned int n);
  void enlarge(unsigned int n);
  void dumpPacket();
  int dumpPacket(const char* path);

  // Joins the primitive segments of a constructed OCTET STRING whose header has
  // just been read (len holds its length, definite its definite flag).
  unsigned char readConstructed(unsigned char** data, unsigned int* len, unsigned char definite);

  // byte arrays
  void fromByteArray(const unsigned char* src, unsigned int n);
  // The array becomes the storage (no copy); the buffer releases it with
  // delete[] on growth or destruction. The previous storage is not released.
  // A caller that only lends the array (a view buffer) detaches it with
  // useByteArray(nullptr, 0) before the buffer can grow or be destroyed.
  void useByteArray(unsigned char* src, unsigned int n);
  void appendByteArray(const unsigned char* src, unsigned int n);
  void toByteArray(unsigned char** out, unsigned int* n);
  void toByteArray(unsigned char** out, unsigned long* n);

  // files (a descriptor of -1 gives false)
  // fromFile(fd) replaces the content with everything from the descriptor's
  // position to its end, read in large blocks straight into the storage (which
  // takes the file's size first); a file that grows or shrinks meanwhile, a
  // pipe or a socket reads whole as well. Storage beyond the content holds the
  // sentinel.
  unsigned char fromFile(int fd);
  unsigned char fromFile(const char* path);
  unsigned char fromLockedFile(const char* path);
  unsigned char fromFile(int fd, int n);
  unsigned char toFile(int fd);
  unsigned char toFile(const char* path);
  unsigned char toLockedFile(const char* path);

  // PEM (label buffers are the caller's, PEM_LABEL_SIZE bytes)
  unsigned char toPEMFile(int fd, const char* label);
  unsigned char toPEMFile(const char* path, const char* label);
  unsigned char fromPEMFile(int fd, char* label);
  unsigned char fromPEMFile(const char* path, char* label);
  unsigned char fromPEMFiles(int fd, char* label);
  unsigned char fromPEMFiles(const char* path, char* label);
  unsigned char decodePEM();

 protected:
  // Storage block (capacity + SLACK bytes when the buffer allocated it); null for
  // a buffer built empty.
  unsigned char* data;
  unsigned int capacity;
  unsigned int maxSize;
  unsigned int readPos;
  unsigned int writePos;

  // Allocates a block for n usable bytes, every byte (sentinel included) set
  // to SENTINEL.
  static unsigned char* allocate(unsigned int n);
  // Bytes of written content left from readPos (bounded by maxSize and writePos).
  unsigned int available() const;
  void clampReadPos() { if (readPos > maxSize) readPos = maxSize; }
  // Reads n content bytes byte by byte into a new array (false when they are not
  // all present; the read position then stops at the limit).
  unsigned char copyContent(unsigned char** out, unsigned int n, unsigned int extra);
  void skipContent(unsigned int n);
  unsigned char readInteger(unsigned char tag, unsigned int maxBytes, long* v);
  void writeInteger(long v, unsigned int maxBytes, unsigned char tag);
  unsigned int lenInteger(long v, unsigned int maxBytes);
  unsigned char readOneByte(unsigned char tag, unsigned char* v);
  unsigned char readText(char** text, unsigned int* len, unsigned char tag);
  unsigned char readOctets(unsigned char** data, unsigned int* len, unsigned char tag, bool zeroCopy,
                           bool constructedAllowed);
  unsigned char readBitString(unsigned char** data, unsigned int* len, unsigned char* unusedBits,
                              unsigned char tag);
  unsigned char decodePEMText(const unsigned char* text, unsigned int n);
  // The enclosing contents are forgotten (the content is replaced).
  void forgetEnclosing() { enclosing.clear(); }

 private:
  // The content [start, end) of an element whose header was read; an
  // indefinite one ends where the element holding it ends.
  struct Enclosing {
    unsigned int start;
    unsigned int end;
  };
  // Checks the header read at tagPos, whose content starts at contentStart,
  // against the innermost element holding it, and remembers its content
  // unless a header is only being peeked at. False when a definite content
  // reaches past its container.
  unsigned char admitElement(unsigned int tagPos, unsigned int contentStart, unsigned int len, bool definite);
  std::vector<Enclosing> enclosing;
  bool peeking = false;

  void newFileBlock(unsigned int n, unsigned int keep);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};
