// The verifier's own PDF reader.
//
// PDFFile builds no object model: it reads the whole file, follows the
// cross-reference sections from the newest back through their /Prev links
// (classic tables and cross-reference streams in any mix, a hybrid table's
// /XRefStm stream, compressed object streams, Flate and LZW with the PNG and
// TIFF predictors), and runs a byte scanner over every object in use that
// recognises two kinds of objects only: signature fields (/FT /Sig with an
// indirect /V) and signature dictionaries (a hex /Contents and a /ByteRange).
// Every section is scanned, so older copies of an object and the signatures of
// every revision are seen, and the recorded /Contents positions are the file's
// own.
//
// All recognition happens in fromFile or fromBuffer; afterwards only the current
// signature index changes. Positions, offsets and lengths are 32-bit: a file of
// 4 GiB or more is refused.
//
// Bounds kept on hostile input: no scan reads outside the file or the held
// object stream; a section reached twice through /Prev is read once; a decoded
// stream is bounded by what its reader needs (a cross-reference stream's
// entries) or by a fixed ceiling, never by a ratio to its input; and the whole
// scan has a work budget proportional to the file, so no input makes it hang.
//
// Memory: fromFile maps the file read-only (private) in place of a heap copy.
// The scans report the bytes they pass, and once a window's worth has been
// scanned every resident page of the mapping is given back, so a large file
// keeps only a window of itself resident; the ranges are digested through
// pread in fixed pieces. The size is read once and that size is mapped; a file
// that changes afterwards (size or modification time) is no longer "intact",
// and its bytes are not handed out (the scan itself still reads the mapping: a
// file cut short by another process during the scan can fault, which no check
// short of a process-wide signal handler prevents). fromBuffer and fromBytes
// keep a copy of the caller's bytes (the PDFs found inside containers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Buffer;

class PDFFile {
 public:
  // Largest decoded size of one stream whose needed size is not known.
  static const uint32_t DECODE_CEILING = 64u << 20;

  struct signatureFieldEntry {
    uint32_t objectNumber = 0;
    int32_t valueObject = -1;
    bool alreadyPresent = false;
  };

  struct signatureEntry {
    uint32_t objectNumber = 0;
    // The /Contents bytes live in a store shared by the copies of one
    // dictionary met in several sections.
    std::shared_ptr<std::vector<unsigned char>> contents;
    uint32_t contentsStart = 0;
    uint32_t contentsEnd = 0;
    bool hasCert = false;
    std::vector<unsigned char> cert;
    bool hasSubFilter = false;
    std::string subFilter;
    bool hasSigningTime = false;
    std::string signingTime;
    uint32_t byteRange[4] = {0, 0, 0, 0};
    bool inFile = true;  // read from the file itself, not from an object stream
  };

  explicit PDFFile(Buffer* workBuffer);
  ~PDFFile();
  PDFFile(const PDFFile&) = delete;
  PDFFile& operator=(const PDFFile&) = delete;

  // A regular file under 4 GiB (never opened blocking: a FIFO is refused).
  bool fromFile(const char* path);
  bool fromBuffer(Buffer* b);
  // The same over bytes the caller keeps (copied).
  bool fromBytes(const unsigned char* bytes, size_t n);

  int signaturesCount() const { return static_cast<int>(signatures.size()); }
  void setCurrentSignature(int i) { current = i; }
  bool signOverall() const;
  bool isSubFilter(const char* name) const;
  const unsigned char* getContents() const;
  uint32_t getContentsLen() const;
  const unsigned char* getCert() const;
  uint32_t getCertLen() const;
  char* getSigningTime() const;  // new copy (delete[]) or null
  // The file bytes of the byte ranges; null and 0 when a range does not lie
  // inside the file or the file is no longer intact.
  const unsigned char* toDigest1() const;
  uint32_t toDigestLen1() const;
  const unsigned char* toDigest2() const;
  uint32_t toDigestLen2() const;
  // The current signature's first range and then its second, handed to sink
  // in pieces (of a mapped file: read with pread, so the digested pages do not
  // stay resident); false when a range does not lie inside the file, the file
  // cannot be read or is no longer intact, or sink says false.
  bool readRanges(const std::function<bool(const unsigned char*, size_t)>& sink) const;
  // False once the file read by fromFile has changed (size or modification
  // time) since it was mapped; always true for bytes held in memory.
  bool intact() const;
  // Gives back the resident pages of the mapped file (after a caller has read
  // through toDigest1/toDigest2); nothing for bytes held in memory.
  void releasePages() const;
  // The position just after the current signature's second range, and whether
  // bytes other than line ends and blanks follow it (changes made after the
  // signature: later revisions).
  uint64_t rangeEnd() const;
  // The current signature's /ByteRange (offset, length, offset, length), null when there is none.
  const uint32_t* byteRange() const;
  bool changedAfter() const;
  // The first recorded signature's document before its revision, written to fd.
  bool saveOrigFile(int out) const;
  // The bytes saveOrigFile writes (offset 0, length), false when there are none.
  bool origFileLength(uint32_t* n) const;

  int fieldsCount() const { return static_cast<int>(fields.size()); }
  bool hasValue() const;

  // The verifier's work buffer the reader was made with.
  Buffer* getWorkBuffer() const { return work; }

  const signatureEntry* signature(int i) const;
  const signatureFieldEntry* field(int i) const;
  uint32_t size() const { return dataLen; }

  // Pages of the mapping made resident by the scans: the bytes passed are
  // counted, and past a window every page is given back (MADV_DONTNEED on a
  // private read-only mapping drops them from this process only; the page
  // cache keeps them and a later read maps them again).
  struct Residency {
    const unsigned char* base = nullptr;  // the mapping; null for bytes in memory
    size_t length = 0;
    uint64_t scanned = 0;
    bool holds(const unsigned char* at) const {
      auto a = reinterpret_cast<uintptr_t>(at), b = reinterpret_cast<uintptr_t>(base);
      return base && a >= b && a - b < length;
    }
    void passed(const unsigned char* region, uint64_t n);
    void releaseAll();
  };

 private:
  // A byte region being scanned: the file or the held object stream.
  struct Region {
    const unsigned char* p;
    uint32_t n;
  };

  Buffer* work;
  // The document: a copy in memory (owned) or the read-only mapping of the file.
  const unsigned char* data = nullptr;
  std::unique_ptr<unsigned char[]> owned;
  uint32_t dataLen = 0;
  int fd = -1;  // the mapped file, kept open for the range reads
  int64_t mappedSize = 0;
  int64_t mappedTime[2] = {0, 0};  // modification time (seconds, nanoseconds)
  mutable Residency residency;
  uint32_t tailEnd = 0;  // just after the last byte that is not white space
  uint32_t pos = 0;
  int current = 0;
  std::vector<signatureFieldEntry> fields;
  std::vector<signatureEntry> signatures;
  std::map<uint64_t, std::shared_ptr<std::vector<unsigned char>>> contentsStore;
  uint64_t contentsBytes = 0;

  // cross-reference stream being read
  uint32_t w[3] = {0, 0, 0};
  std::vector<std::pair<uint32_t, uint32_t>> indexRuns;
  uint32_t xrefSize = 0;
  std::vector<unsigned char> xrefData;
  // decode parameters of the stream being decoded
  uint32_t predictor = 1, colors = 1, bitsPerComponent = 8, columns = 1;
  // the held object stream
  std::vector<unsigned char> objStm;
  uint32_t objStmNumber = 0;
  uint32_t objStmFirst = 0;
  std::vector<std::pair<uint32_t, uint32_t>> objStmPairs;
  // positions of "endobj" in the file, ascending
  std::vector<uint32_t> endobjs;
  std::set<uint32_t> visited;
  uint64_t budget = 0;

  void unload();
  bool load();
  bool charge(uint64_t n);
  void resetDecodeParms();

  // How the reading of one cross-reference section ends: the chain goes on
  // through its /Prev, stops there with what was read, or fails.
  enum SectionRead { SECTION_NEXT, SECTION_LAST, SECTION_FAIL };
  bool scanXRefs();
  // Whether the section at offset is a classic table; when it is, the position
  // is just past its "xref" line.
  bool classicSectionAt(uint32_t offset);
  SectionRead readClassicSection(uint32_t* prev);
  bool scanXRef(bool* malformed);
  // newest: a section that cannot be decoded fails the whole reading.
  SectionRead readStreamSection(uint32_t offset, bool newest, uint32_t* prev);
  bool scanCrossReferenceStreamData();
  void readStreamSignatures(uint32_t stream, uint32_t index);
  bool readObjectStream(uint32_t stream);
  bool readSignatureField(uint32_t offset);
  bool readSignatureField(uint32_t start, uint32_t end, uint32_t number, uint32_t generation);
  bool readSignatureDict(uint32_t offset);
  bool readSignatureDict(uint32_t start, uint32_t end, uint32_t number, uint32_t generation);
  bool scanField(Region r, uint32_t start, uint32_t end, uint32_t number);
  bool scanDict(Region r, uint32_t start, uint32_t end, uint32_t number, bool inFile, uint64_t storeKey);
  bool alreadyPresent(uint32_t number) const;
  uint32_t objectEnd(uint32_t start) const;

  bool flateDecode(const unsigned char* in, uint32_t n, uint64_t need, std::vector<unsigned char>* out);
  bool lzwDecode(const unsigned char* in, uint32_t n, uint64_t need, std::vector<unsigned char>* out);
  bool decode(const std::string& filter, const unsigned char* in, uint32_t n, uint64_t need,
              std::vector<unsigned char>* out);
  bool applyPredictor(std::vector<unsigned char>* bytes) const;
  void getNextLine(const unsigned char* in, unsigned char* row, const unsigned char* previous,
                   uint32_t rowBytes, uint32_t pixelBytes, bool png) const;
  uint64_t rawNeed(uint64_t decoded) const;

  bool findSection(const char* word);
  bool isSection(const char* word);
  bool findDictionaryValue(const char* key);
};
