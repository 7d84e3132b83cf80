/*
 * Collects the signature fields and signature dictionaries of a PDF, held as a mapped file or as
 * bytes in memory, and hands out the data of the signature chosen by current. Each loader runs
 * load, which lists the places of "endobj" and then follows the cross-reference sections from the
 * newest back. An entry in use is offered to readSignatureField first and, if that declines, to
 * readSignatureDict; what they accept goes to fields and signatures, which the accessors read.
 * Object scans and decoding draw on one shared budget, and scans of the mapped file report to
 * residency so that its pages can be given back.
 */
#include "PDFFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Buffer.h"
#include "FileRead.h"
#include "LZW.h"

namespace {

// Positions and lengths are 32-bit throughout. fromFile and fromBytes refuse this size and above,
// so their dataLen is at most 0xFFFFFFFE and an index can step past the last byte without wrapping
// to zero.
const uint64_t MAX_FILE = 0xFFFFFFFFull;
// Stored /Contents and /Cert bytes of all records together.
const uint64_t MAX_STORED = 256ull << 20;
// Scanned bytes of a mapped file after which its resident pages are given
// back, and the step in which long forward scans report their progress.
const uint64_t RESIDENT_WINDOW = 32ull << 20;
// Also the size of one zlib input step, one write and one step of the backward search for "%%EOF".
// Thirty-two steps fill RESIDENT_WINDOW.
const uint32_t SCAN_STEP = 1u << 20;
// What one visit to a small object can make resident: the kernel maps the
// pages around a faulting one that the page cache already holds (64 KiB by
// default).
const uint64_t FAULT_AROUND = 64u << 10;
// Piece size of the range reads of a mapped file.
const size_t READ_CHUNK = 512u << 10;

// Progress of one forward scan over a region, reported to the residency
// accounting in steps (only for the mapped file; the held object stream and
// bytes in memory are not counted).
class Cursor {
 public:
  Cursor(PDFFile::Residency& r, const unsigned char* region, uint32_t start)
      : res(r.holds(region) ? &r : nullptr), p(region), last(start) {}
  // Reports the distance since the last report once it reaches a full step: from 0, position
  // 1048575 reports nothing and 1048576 reports 1048576 bytes. Testing i > last first keeps the
  // unsigned difference from wrapping when a scan jumps back. A remainder shorter than a step
  // stays unreported.
  void at(uint32_t i) {
    if (res && i > last && i - last >= SCAN_STEP) {
      res->passed(p, i - last);
      last = i;
    }
  }

 private:
  PDFFile::Residency* res;
  const unsigned char* p;
  uint32_t last;
};

// The first position in [i, end) that holds c, or end.
uint32_t findByte(const unsigned char* p, uint32_t i, uint32_t end, unsigned char c, Cursor& cur) {
  while (i < end) {
    // memchr gets at most one step at a time, so a long stretch without the byte still reports its
    // progress and lets pages go.
    uint32_t span = std::min(end - i, SCAN_STEP);
    const void* q = std::memchr(p + i, c, span);
    if (q) {
      i = static_cast<uint32_t>(static_cast<const unsigned char*>(q) - p);
      cur.at(i);
      return i;
    }
    i += span;
    cur.at(i);
  }
  return end;
}

// ASCII letters only, whatever the locale. The test decides where a keyword ends, so widening it
// would change which keys matchKey accepts.
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isWhite(unsigned char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0;
}
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of word stand at i and the byte after them is not a letter.
bool matchKey(const unsigned char* p, uint32_t n, uint32_t i, const char* word) {
  size_t k = std::strlen(word);
  // The test i > n comes first so that n - i cannot wrap; the comparison then stays inside the
  // region.
  if (i > n || n - i < k) return false;
  if (std::memcmp(p + i, word, k) != 0) return false;
  // Only a following letter refuses the match. "/Sig" is not found in "/SigFlags", nor "/M" in
  // "/MK", while a digit, bracket or space after the word is accepted, as in "/V12" or "/Index[".
  // A word that ends exactly at n counts as whole.
  return i + k >= n || !isLetter(p[i + k]);
}

uint32_t skipSpaces(const unsigned char* p, uint32_t n, uint32_t i) {
  while (i < n && p[i] == ' ') ++i;
  return i;
}

// Unsigned decimal after optional white space; false without a digit or past 32 bits.
bool readNumber(const unsigned char* p, uint32_t n, uint32_t* i, uint32_t* value) {
  // Works on a copy, so on failure neither *i nor *value changes. Callers rely on this: a missing
  // number leaves the default of the dictionary field in place, and the list loops stop on the
  // byte that was not a number.
  uint32_t k = *i;
  while (k < n && isWhite(p[k])) ++k;
  if (k >= n || !isDigit(p[k])) return false;
  uint64_t v = 0;
  while (k < n && isDigit(p[k])) {
    v = v * 10 + static_cast<uint64_t>(p[k] - '0');
    // Checked after each digit, so the 64-bit sum cannot overflow however long the digit run is.
    // 4294967295 is accepted and 4294967296 refused.
    if (v > 0xFFFFFFFFull) return false;
    ++k;
  }
  *value = static_cast<uint32_t>(v);
  *i = k;
  return true;
}

// "N G obj" at i (white space between its words): the header of an object.
bool objectHeaderAt(const unsigned char* p, uint32_t n, uint32_t i) {
  uint32_t number, generation;
  // readNumber would skip leading white space, so the digit test ties the header to i itself. i is
  // a copy here, and the caller's position does not move.
  if (i >= n || !isDigit(p[i]) || !readNumber(p, n, &i, &number) || !readNumber(p, n, &i, &generation)) return false;
  while (i < n && isWhite(p[i])) ++i;
  return matchKey(p, n, i, "obj");
}

// Hex digits in pairs from i up to ">"; false on another byte, an odd count or
// no closing bracket. *i ends just after ">".
bool readHex(const unsigned char* p, uint32_t n, uint32_t* i, std::vector<unsigned char>* out) {
  uint32_t k = *i;
  uint32_t close = k;
  while (close < n && p[close] != '>') ++close;
  // With an even distance, p[k + 1] below stays before the closing bracket. "3082>" gives the two
  // bytes 0x30 and 0x82. White space between the digits is no hex digit, so such a string is
  // refused.
  if (close >= n || (close - k) % 2 != 0) return false;
  out->clear();
  out->reserve((close - k) / 2);
  for (; k < close; k += 2) {
    int hi = hexValue(p[k]), lo = hexValue(p[k + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  *i = close + 1;
  return true;
}

// A literal string read from the byte after "(" (RFC-free PDF rules): nested
// parentheses, backslash escapes, three-character octal codes. *i ends after ")".
bool readLiteralString(const unsigned char* p, uint32_t n, uint32_t* i, std::vector<unsigned char>* out) {
  // out may be null when the text only has to be stepped over. *i moves only on success, though
  // out may then already hold part of the text when the read fails.
  uint32_t k = *i;
  // The caller has consumed the opening parenthesis, so one level is open from the start.
  int depth = 1;
  if (out) out->clear();
  while (k < n) {
    unsigned char c = p[k++];
    if (c == '\\') {
      if (k >= n) return false;
      unsigned char e = p[k++];
      unsigned char b;
      switch (e) {
        case '(': case ')': case '\\': b = e; break;
        case 'b': b = '\b'; break;
        case 'f': b = '\f'; break;
        case 'n': b = '\n'; break;
        case 'r': b = '\r'; break;
        case 't': b = '\t'; break;
        default: {
          // the escaped byte and the two after it are an octal code
          unsigned v = 0;
          unsigned char d[3] = {e, 0, 0};
          if (k + 2 > n) return false;
          d[1] = p[k];
          d[2] = p[k + 1];
          k += 2;
          // For the escape \101 the value runs 1, 8, 65, which is the letter A. The mask keeps
          // each digit within 0 to 7, and the cast below keeps the low eight bits of the sum.
          for (unsigned char x : d) v = v * 8 + static_cast<unsigned>((x - '0') & 7);
          b = static_cast<unsigned char>(v);
        }
      }
      if (out) out->push_back(b);
      continue;
    }
    if (c == '(') ++depth;
    // Only the parenthesis that closes the outer level ends the string; inner ones fall through
    // and are stored as text. After the opening byte, "a(b)c)" yields "a(b)c".
    if (c == ')' && --depth == 0) {
      *i = k;
      return true;
    }
    if (out) out->push_back(c);
  }
  return false;
}

// A name after "/" at i: up to a delimiter.
uint32_t skipName(const unsigned char* p, uint32_t n, uint32_t i) {
  // The result is the index of the delimiter itself, or n. Callers inside a scan loop subtract
  // one, so that the loop's own increment lands on the delimiter and a following "/" is seen as
  // the next key.
  if (i < n && p[i] == '/') ++i;
  while (i < n && !isWhite(p[i]) && p[i] != '/' && p[i] != '>' && p[i] != '<' && p[i] != '[' &&
         p[i] != ']' && p[i] != '(' && p[i] != ')')
    ++i;
  return i;
}

// The "/Filter" value at i: "/" must follow the spaces; the name up to the next
// "/", space or ">", trailing CR and LF removed.
bool readFilterName(const unsigned char* p, uint32_t n, uint32_t* i, std::string* name) {
  // A value that does not begin with "/", such as an array of filters, fails, and scanStreamDict
  // then gives up the whole dictionary. The name does not stop at a line end, so "FlateDecode"
  // followed by CR, LF and "/Length" first takes in both bytes, which the trimming then removes.
  uint32_t k = skipSpaces(p, n, *i);
  if (k >= n || p[k] != '/') return false;
  uint32_t s = ++k;
  while (k < n && p[k] != '/' && p[k] != ' ' && p[k] != '>') ++k;
  uint32_t e = k;
  while (e > s && (p[e - 1] == '\r' || p[e - 1] == '\n')) --e;
  name->assign(reinterpret_cast<const char*>(p + s), e - s);
  *i = k;
  return true;
}

// One shape for both kinds of stream: cross-reference streams use w, index, size and prev, object
// streams use first. The initial values apply when a key is absent: predictor 1 leaves the data as
// it is, and prev 0 means that there is no older section.
struct StreamDict {
  uint32_t length = 0;
  std::string filter;
  uint32_t prev = 0;
  uint32_t size = 0;
  uint32_t first = 0;
  uint32_t w[3] = {0, 0, 0};
  bool hasW = false;
  std::vector<std::pair<uint32_t, uint32_t>> index;
  uint32_t predictor = 1, colors = 1, bpc = 8, columns = 1;
  uint32_t dataStart = 0;
};

// SCAN_FAIL stands for a wrong /Type or an unreadable value, SCAN_ENDOBJ for an object that closes
// without stream data, SCAN_STREAM for success with dataStart set, and SCAN_END for a region that
// ran out before either word.
enum StreamScan { SCAN_FAIL, SCAN_ENDOBJ, SCAN_STREAM, SCAN_END };

// Reads a stream object's dictionary from i (cross-reference stream or object
// stream) up to "stream" or "endobj".
StreamScan scanStreamDict(const unsigned char* p, uint32_t n, uint32_t i, const char* type, StreamDict* d,
                          Cursor& cur) {
  // Each branch that consumes a value leaves i on its last byte, because the loop adds one. That
  // is why the positions are assigned as k - 1.
  for (; i < n; ++i) {
    cur.at(i);
    if (p[i] != '/' && p[i] != 'e' && p[i] != 's') continue;
    if (matchKey(p, n, i, "endobj")) return SCAN_ENDOBJ;
    if (matchKey(p, n, i, "stream")) {
      // Computed in 64 bits and cut to n, since the seven bytes may reach past the end. dataStart
      // is thus at most n, and the callers' dataLen - dataStart cannot wrap.
      uint64_t k = static_cast<uint64_t>(i) + 7;
      while (k < n && (p[k] == '\r' || p[k] == '\n')) ++k;
      if (k > n) k = n;
      d->dataStart = static_cast<uint32_t>(k);
      return SCAN_STREAM;
    }
    uint32_t k = i;
    if (matchKey(p, n, i, "/Length")) {
      k = i + 7;
      if (readNumber(p, n, &k, &d->length)) i = k - 1;
    } else if (matchKey(p, n, i, "/Filter")) {
      k = i + 7;
      if (!readFilterName(p, n, &k, &d->filter)) return SCAN_FAIL;
      i = k - 1;
    } else if (matchKey(p, n, i, "/DecodeParms")) {
      k = skipSpaces(p, n, i + 12);
      if (k + 1 < n && p[k] == '<' && p[k + 1] == '<') {
        for (k += 2; k < n && !(p[k] == '>' && k + 1 < n && p[k + 1] == '>'); ++k) {
          // target picks the field that the next number fills. Names without a target are passed
          // byte by byte, and j - 1 lets the loop continue just after the number read.
          uint32_t* target = nullptr;
          uint32_t skip = 0;
          if (matchKey(p, n, k, "/Predictor")) target = &d->predictor, skip = 10;
          else if (matchKey(p, n, k, "/Colors")) target = &d->colors, skip = 7;
          else if (matchKey(p, n, k, "/BitsPerComponent")) target = &d->bpc, skip = 17;
          else if (matchKey(p, n, k, "/Columns")) target = &d->columns, skip = 8;
          if (target) {
            uint32_t j = k + skip;
            if (readNumber(p, n, &j, target)) k = j - 1;
          }
        }
        i = k;
      }
    } else if (matchKey(p, n, i, "/Type")) {
      k = skipSpaces(p, n, i + 5);
      // A dictionary with another /Type is refused, so an offset that leads to the wrong kind of
      // stream is not decoded. One without any /Type passes.
      if (!matchKey(p, n, k, type)) return SCAN_FAIL;
      i = k + static_cast<uint32_t>(std::strlen(type)) - 1;
    } else if (matchKey(p, n, i, "/Size")) {
      k = i + 5;
      if (readNumber(p, n, &k, &d->size)) i = k - 1;
    } else if (matchKey(p, n, i, "/First")) {
      k = i + 6;
      if (readNumber(p, n, &k, &d->first)) i = k - 1;
    } else if (matchKey(p, n, i, "/Index")) {
      k = skipSpaces(p, n, i + 6);
      if (k >= n || p[k] != '[') return SCAN_FAIL;
      ++k;
      d->index.clear();
      // Reads pairs until something other than a number follows, normally the closing bracket. "[0
      // 3 10 2]" gives the runs (0,3) and (10,2), that is objects 0 to 2 and 10 to 11.
      for (;;) {
        uint32_t a, b;
        if (!readNumber(p, n, &k, &a) || !readNumber(p, n, &k, &b)) break;
        d->index.emplace_back(a, b);
      }
      i = k - 1;
    } else if (matchKey(p, n, i, "/Prev")) {
      k = i + 5;
      if (readNumber(p, n, &k, &d->prev)) i = k - 1;
    } else if (matchKey(p, n, i, "/W")) {
      k = skipSpaces(p, n, i + 2);
      if (k >= n || p[k] != '[') return SCAN_FAIL;
      ++k;
      // Column widths in bytes; "[1 2 1]" describes rows of four bytes. A width that is missing
      // becomes 0, and a row of total width 0 is refused later, before any division by it.
      for (uint32_t& v : d->w)
        if (!readNumber(p, n, &k, &v)) v = 0;
      d->hasW = true;
      i = k - 1;
    }
  }
  return SCAN_END;
}

}  // namespace

// Adds up scanned bytes and gives the pages back once 32 MiB have gathered. Regions other than the
// mapping are ignored, so callers can report without knowing where their bytes lie.
void PDFFile::Residency::passed(const unsigned char* region, uint64_t n) {
  if (!holds(region)) return;
  scanned += n;
  if (scanned >= RESIDENT_WINDOW) releaseAll();
}

void PDFFile::Residency::releaseAll() {
  scanned = 0;
  // The mapping is private and read-only, so there are no changed pages to lose. Pointers into it
  // stay valid, and the next access reads the page from the file again.
  if (base && length) madvise(const_cast<unsigned char*>(base), length, MADV_DONTNEED);
}

PDFFile::PDFFile(Buffer* workBuffer) : work(workBuffer) {}

PDFFile::~PDFFile() { unload(); }

// Can be called repeatedly, because each resource is reset after its release. It drops the bytes
// but not the collected records: those own their contents and are cleared by load, while the range
// accessors give null once data is null.
void PDFFile::unload() {
  if (residency.base) munmap(const_cast<unsigned char*>(residency.base), residency.length);
  residency = Residency();
  if (fd >= 0) close(fd);
  fd = -1;
  owned.reset();
  data = nullptr;
  dataLen = 0;
}

bool PDFFile::fromFile(const char* path) {
  unload();
  if (!path) return false;
  struct stat st;
  int f = fileread::openRegular(path, &st, O_NOCTTY);
  if (f < 0) return false;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) >= MAX_FILE) {
    close(f);
    return false;
  }
  // Stored before the mapping is attempted, so that unload closes the descriptor on each failure
  // below.
  fd = f;
  // Size and modification time as seen at opening; intact compares the descriptor with these
  // values from here on.
  mappedSize = st.st_size;
  mappedTime[0] = st.st_mtim.tv_sec;
  mappedTime[1] = st.st_mtim.tv_nsec;
  size_t n = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero. An empty file goes on with null data and dataLen 0, and
  // scanXRefs then turns it down as shorter than 64 bytes.
  if (n > 0) {
    void* m = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      unload();
      return false;
    }
    residency.base = static_cast<const unsigned char*>(m);
    residency.length = n;
    data = residency.base;
    dataLen = static_cast<uint32_t>(n);
  }
  // The size read once is the size mapped: a file cut down before the mapping
  // (whose missing pages could not be read) is refused, and so is one that
  // changed while it was scanned.
  if (!intact()) {
    unload();
    return false;
  }
  bool ok = load();
  residency.releaseAll();
  if (!intact()) {
    unload();
    // load has filled these by now. Without the clearing, the accessors would go on giving records
    // read from a file whose bytes changed during the scan.
    fields.clear();
    signatures.clear();
    contentsStore.clear();
    return false;
  }
  return ok;
}

bool PDFFile::fromBuffer(Buffer* b) {
  unload();
  if (!b) return false;
  unsigned char* bytes = nullptr;
  unsigned int n = 0;
  b->toByteArray(&bytes, &n);
  // owned takes over the array that toByteArray handed out, so the next unload releases it.
  owned.reset(bytes);
  data = owned.get();
  dataLen = n;
  return load();
}

bool PDFFile::fromBytes(const unsigned char* bytes, size_t n) {
  unload();
  if (n >= MAX_FILE) return false;
  // One byte is allocated even for empty input, so data is not null after this call.
  owned.reset(new unsigned char[n ? n : 1]);
  if (n) std::memcpy(owned.get(), bytes, n);
  data = owned.get();
  dataLen = static_cast<uint32_t>(n);
  return load();
}

// Asks the open descriptor, not the path, so a file renamed or replaced under the same name does
// not matter. Bytes held in memory have no descriptor and count as unchanged.
bool PDFFile::intact() const {
  if (fd < 0) return true;
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size == mappedSize && st.st_mtim.tv_sec == mappedTime[0] &&
         st.st_mtim.tv_nsec == mappedTime[1];
}

void PDFFile::releasePages() const { residency.releaseAll(); }

// Resets what an earlier document left behind, so one object can load several in turn. The endobjs
// list must be complete before scanXRefs runs, since objectEnd looks up the end of each object
// there.
bool PDFFile::load() {
  fields.clear();
  signatures.clear();
  contentsStore.clear();
  contentsBytes = 0;
  visited.clear();
  objStm.clear();
  objStmNumber = 0;
  current = 0;
  // Work budget: bytes scanned or decoded and entries read, a fixed multiple of
  // the file and a floor for small files with compressed sections.
  budget = 64ull * dataLen + (256ull << 20);
  endobjs.clear();
  const unsigned char* p = data;
  // Every "endobj", found by its last letter (rare in text and in binary
  // data alike).
  Cursor cur(residency, p, 0);
  // Starts at 5 because five bytes precede the final letter: a "j" at 105 gives a candidate at
  // 100. Positions are found in rising order, which the binary search in objectEnd depends on.
  for (uint32_t i = 5; i < dataLen; ++i) {
    i = findByte(p, i, dataLen, 'j', cur);
    if (i >= dataLen) break;
    uint32_t at = i - 5;
    if (std::memcmp(p + at, "endob", 5) == 0 && matchKey(p, dataLen, at, "endobj")) endobjs.push_back(at);
  }
  // End of the data without trailing white space. changedAfter compares it with the signed range,
  // so that line ends after the range do not count as a change.
  tailEnd = dataLen;
  while (tailEnd > 0 && isWhite(p[tailEnd - 1])) --tailEnd;
  return scanXRefs();
}

// Takes n from the work budget. A 1 MiB file starts with 64 MiB plus 256 MiB, 320 MiB in all. When
// the rest does not suffice it drops to zero, so loops that test for budget == 0 stop as well, and
// a smaller charge cannot slip through later.
bool PDFFile::charge(uint64_t n) {
  if (budget < n) {
    budget = 0;
    return false;
  }
  budget -= n;
  return true;
}

void PDFFile::resetDecodeParms() {
  predictor = 1;
  colors = 1;
  bitsPerComponent = 8;
  columns = 1;
}

// ---------------------------------------------------------------- positions

bool PDFFile::findSection(const char* word) {
  // Searches forward from pos. On success pos stands after the word and the line ends that follow
  // it; on failure it is unchanged.
  const unsigned char* p = data;
  uint32_t k = static_cast<uint32_t>(std::strlen(word));
  if (dataLen < k) return false;
  Cursor cur(residency, p, pos);
  for (uint32_t i = pos; i < dataLen && dataLen - i >= k; ++i) {
    i = findByte(p, i, dataLen - k + 1, static_cast<unsigned char>(word[0]), cur);
    if (i > dataLen - k) break;
    if (std::memcmp(p + i, word, k) != 0) continue;
    // For "xref" this is the tail of "startxref". The search stops there instead of running on
    // into the next revision, and classicSectionAt then reports that no table was found.
    if (i > 0 && isLetter(p[i - 1])) return false;
    if (i + k < dataLen && isLetter(p[i + k])) continue;
    uint32_t j = i + k;
    while (j < dataLen && p[j] != ' ' && p[j] != '\r' && p[j] != '\n') ++j;
    while (j < dataLen && (p[j] == '\r' || p[j] == '\n')) ++j;
    pos = j;
    return true;
  }
  return false;
}

// Tests at pos without searching and moves to the start of the next line on a match. On a mismatch
// pos stays, so readClassicSection can read the same place as another subsection.
bool PDFFile::isSection(const char* word) {
  const unsigned char* p = data;
  if (!matchKey(p, dataLen, pos, word)) return false;
  uint32_t j = pos;
  while (j < dataLen && p[j] != '\r' && p[j] != '\n') ++j;
  while (j < dataLen && (p[j] == '\r' || p[j] == '\n')) ++j;
  pos = j;
  return true;
}

bool PDFFile::findDictionaryValue(const char* key) {
  const unsigned char* p = data;
  if (pos + 1 >= dataLen || p[pos] != '<' || p[pos + 1] != '<') return false;
  // From here on pos has moved even if the key is not found, so a caller that looks up a second
  // key must first put pos back to the opening brackets.
  pos += 2;
  size_t k = std::strlen(key);
  Cursor cur(residency, p, pos);
  for (uint32_t i = pos; i < dataLen; ++i) {
    cur.at(i);
    if (p[i] == '>' && i + 1 < dataLen && p[i + 1] == '>') return false;
    if (p[i] == '/' && matchKey(p, dataLen, i + 1, key)) {
      pos = skipSpaces(p, dataLen, static_cast<uint32_t>(i + 1 + k));
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- sections

// The chain of cross-reference sections from the newest back through /Prev, each
// section a classic table or a stream, in any mix (an incremental update may use
// the other form than the revision before it), and a hybrid table's /XRefStm.
bool PDFFile::scanXRefs() {
  const unsigned char* p = data;
  // The search for "startxref" covers the last 64 bytes, and shorter data is refused so that the
  // subtraction below cannot wrap.
  if (dataLen < 64) return false;
  pos = dataLen - 64;
  if (!findSection("startxref")) return false;
  uint32_t offset;
  if (!readNumber(p, dataLen, &pos, &offset) || offset >= dataLen) return false;
  bool newest = true;
  for (;;) {
    uint32_t prev = 0;
    SectionRead r = classicSectionAt(offset) ? readClassicSection(&prev) : readStreamSection(offset, newest, &prev);
    if (r == SECTION_FAIL) return false;
    // These endings keep what has been collected and count as success: a closed chain, no /Prev, a
    // spent budget or a /Prev outside the data. Only SECTION_FAIL makes the load fail.
    if (r == SECTION_LAST || prev == 0 || budget == 0 || prev >= dataLen) return true;
    newest = false;
    offset = prev;
  }
}

// On true, pos stands after the word "xref", where readClassicSection begins; on false the caller
// uses the offset itself for a stream section. The two calls therefore belong together, with
// nothing moving pos in between.
bool PDFFile::classicSectionAt(uint32_t offset) {
  const unsigned char* p = data;
  uint32_t k = offset;
  while (k < dataLen && isWhite(p[k])) ++k;
  if (matchKey(p, dataLen, k, "xref")) {
    pos = k;
    return findSection("xref");
  }
  // A stream section's object header; anything else is looked up as the next
  // "xref", as an offset slightly off still finds its table.
  if (objectHeaderAt(p, dataLen, k)) return false;
  pos = offset;
  return findSection("xref");
}

PDFFile::SectionRead PDFFile::readClassicSection(uint32_t* prev) {
  const unsigned char* p = data;
  // A /Prev chain that comes back to a section read already ends here.
  if (!visited.insert(pos).second) return SECTION_LAST;
  // Each turn reads one subsection and then looks for the trailer. A malformed subsection ends the
  // chain, but records from the entries before it remain.
  while (pos < dataLen) {
    bool malformed = false;
    scanXRef(&malformed);
    if (malformed || budget == 0) return SECTION_LAST;
    if (isSection("trailer")) {
      uint32_t trailer = pos;
      // A hybrid file's table is completed by the stream its /XRefStm names,
      // read after the table and before the older sections. One that cannot be
      // read is passed over, as a reader that knows only tables does.
      uint32_t hidden;
      if (findDictionaryValue("XRefStm") && readNumber(p, dataLen, &pos, &hidden) && hidden < dataLen) {
        uint32_t ignored;
        // Passing false for newest lets an undecodable stream be tolerated, and its own /Prev goes
        // into ignored because the chain continues from the table's trailer.
        readStreamSection(hidden, false, &ignored);
      }
      pos = trailer;
      if (!findDictionaryValue("Prev")) return SECTION_LAST;
      if (!readNumber(p, dataLen, &pos, prev)) return SECTION_FAIL;
      // Older sections lie before newer ones.
      if (*prev > pos) return SECTION_LAST;
      return SECTION_NEXT;
    }
  }
  return SECTION_LAST;
}

bool PDFFile::scanXRef(bool* malformed) {
  const unsigned char* p = data;
  // first is read just to validate the subsection header. Records take their number from the
  // object found at the offset, not from its place in the table.
  uint32_t first, count;
  uint32_t k = pos;
  while (k < dataLen && (p[k] == ' ' || p[k] == '\t')) ++k;
  if (!readNumber(p, dataLen, &k, &first) || !readNumber(p, dataLen, &k, &count)) {
    *malformed = true;
    return false;
  }
  while (k < dataLen && p[k] != '\r' && p[k] != '\n') ++k;
  while (k < dataLen && (p[k] == '\r' || p[k] == '\n')) ++k;
  pos = k;
  Cursor cur(residency, p, pos);
  for (uint32_t e = 0; e < count; ++e) {
    cur.at(pos);
    if (dataLen - pos < 20 || !charge(20)) {
      *malformed = true;
      return false;
    }
    // Entries have a fixed width of 20 bytes: ten digits, a space, five digits, a space, the
    // letter and two bytes of line end. A last byte that is no line end shows that the rows are
    // out of step, and reading on would take wrong offsets.
    if (p[pos + 19] != '\r' && p[pos + 19] != '\n') {
      *malformed = true;
      return false;
    }
    uint32_t j = pos, offset = 0, generation = 0;
    // Limits the parsing to this row, so a short number cannot continue into the next entry.
    uint32_t entryEnd = pos + 20;
    bool ok = readNumber(p, entryEnd, &j, &offset) && readNumber(p, entryEnd, &j, &generation);
    j = skipSpaces(p, entryEnd, j);
    if (ok && j < entryEnd && p[j] == 'n') {
      // The field test comes first because its true result ends the matter. The same object is
      // tried as a signature dictionary only when it is no signature field.
      if (!readSignatureField(offset)) readSignatureDict(offset);
    }
    pos += 20;
  }
  return true;
}

// Computes how many bytes must be decoded before the predictor is undone. With 8 bits, one colour,
// 4 columns and predictor 12, 40 bytes of entries are 10 rows, and each has a tag byte in front,
// so 50 bytes are needed. A zero result means an unknown need to the decoders.
uint64_t PDFFile::rawNeed(uint64_t decoded) const {
  if (predictor == 1) return decoded;
  uint64_t rowBytes = (static_cast<uint64_t>(bitsPerComponent) * colors * columns + 7) / 8;
  if (rowBytes == 0) return 0;
  uint64_t rows = (decoded + rowBytes - 1) / rowBytes;
  return rows * (rowBytes + (predictor >= 10 ? 1 : 0));
}

PDFFile::SectionRead PDFFile::readStreamSection(uint32_t offset, bool newest, uint32_t* prev) {
  const unsigned char* p = data;
  pos = offset;
  if (!visited.insert(pos).second) return SECTION_LAST;
  StreamDict d;
  Cursor cur(residency, p, pos);
  StreamScan s = dataLen >= 4 && pos <= dataLen - 4 ? scanStreamDict(p, dataLen, pos + 4, "/XRef", &d, cur) : SCAN_END;
  if (s == SCAN_FAIL) return SECTION_FAIL;
  if (s == SCAN_ENDOBJ) return SECTION_LAST;
  if (s == SCAN_END) return newest ? SECTION_FAIL : SECTION_LAST;
  // Kept in members because later steps read them: readObjectStream finds a row through w,
  // indexRuns and xrefSize, and applyPredictor uses the four decode parameters.
  w[0] = d.w[0];
  w[1] = d.w[1];
  w[2] = d.w[2];
  indexRuns = d.index;
  xrefSize = d.size;
  predictor = d.predictor;
  colors = d.colors;
  bitsPerComponent = d.bpc;
  columns = d.columns;
  uint32_t avail = dataLen - d.dataStart;
  // A /Length past the end of the data is cut to what is there, so the decoders stay inside the
  // region.
  uint32_t len = std::min(d.length, avail);
  const unsigned char* raw = p + d.dataStart;
  // Rows needed: the entries the dictionary announces, times their size.
  uint64_t entries = 0;
  if (!indexRuns.empty()) {
    for (auto& r : indexRuns) entries += r.second;
  } else {
    entries = xrefSize;
  }
  // Five announced entries of four bytes give 20 bytes before any predictor is counted. The
  // decoder may stop there, so a stream that expands much further costs no extra work.
  uint64_t need = rawNeed(entries * (static_cast<uint64_t>(w[0]) + w[1] + w[2]));
  bool decoded = true;
  if (d.filter.empty()) {
    xrefData.assign(raw, raw + len);
    residency.passed(p, len);
    decoded = charge(len) && applyPredictor(&xrefData);
  } else if (d.filter == "FlateDecode" || d.filter == "LZWDecode") {
    decoded = decode(d.filter, raw, len, need, &xrefData) && applyPredictor(&xrefData);
  } else {
    decoded = false;
  }
  // An older section that cannot be decoded is passed over, and the chain goes on through its
  // /Prev; in the newest section the same failure ends the load. Unusable column widths fail in
  // both cases.
  if (decoded) {
    if (!scanCrossReferenceStreamData()) return SECTION_FAIL;
  } else if (newest) {
    return SECTION_FAIL;
  }
  *prev = d.prev;
  return SECTION_NEXT;
}

bool PDFFile::scanCrossReferenceStreamData() {
  uint32_t size = w[0] + w[1] + w[2];
  // Widths up to four bytes fit the 32-bit values below. The size test also protects the division
  // that gives the number of rows.
  if (size == 0 || w[0] > 4 || w[1] > 4 || w[2] > 4) return false;
  // The data of this section stays current while its object streams are read.
  std::vector<unsigned char> table(std::move(xrefData));
  xrefData.clear();
  uint64_t count = table.size() / size;
  for (uint64_t e = 0; e < count; ++e) {
    if (!charge(20)) break;
    const unsigned char* q = table.data() + e * size;
    uint32_t f[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      // Columns are big-endian. With widths 1, 2 and 1, the row 01 01 02 00 gives type 1, offset
      // 0x0102 = 258 and a third value of 0.
      for (uint32_t b = 0; b < w[k]; ++b) f[k] = (f[k] << 8) | *q++;
    }
    // Without a type column each row is an object at a file offset.
    if (w[0] == 0) f[0] = 1;
    if (f[0] == 1) {
      if (!readSignatureField(f[1])) readSignatureDict(f[1]);
    } else if (f[0] == 2) {
      // readObjectStream looks for the stream's own row in xrefData, so the table goes back there
      // for the call. Swapping moves no bytes, and the second swap restores table before the next
      // row is read.
      xrefData.swap(table);
      readStreamSignatures(f[1], f[2]);
      xrefData.swap(table);
    }
  }
  return true;
}

// ---------------------------------------------------------------- object streams

void PDFFile::readStreamSignatures(uint32_t stream, uint32_t index) {
  // The last decoded object stream is kept, so neighbouring entries of the same stream decode it
  // once. It is cleared before another is read, which keeps a failed read from leaving the old
  // objects under a new number.
  if (stream != objStmNumber || objStm.empty()) {
    objStm.clear();
    objStmPairs.clear();
    objStmNumber = 0;
    if (!readObjectStream(stream)) return;
  }
  if (index >= objStmPairs.size()) return;
  // An object reaches up to the start of the next one. With first 20 and the pairs (7,0) and
  // (9,45), object 7 covers 20 to 65 and object 9 runs from 65 to the end of the stream. The sums
  // are 64-bit so that large offsets cannot wrap past the checks.
  uint64_t start = static_cast<uint64_t>(objStmFirst) + objStmPairs[index].second;
  uint64_t end = index + 1 < objStmPairs.size() ? static_cast<uint64_t>(objStmFirst) + objStmPairs[index + 1].second
                                                : objStm.size();
  // Offsets outside the decoded stream, or running backwards, are malformed.
  if (start > objStm.size() || end > objStm.size() || end < start) return;
  uint32_t number = objStmPairs[index].first;
  auto s = static_cast<uint32_t>(start), t = static_cast<uint32_t>(end);
  if (!readSignatureField(s, t, number, 0)) readSignatureDict(s, t, number, 0);
}

bool PDFFile::readObjectStream(uint32_t stream) {
  const unsigned char* p = data;
  uint32_t size = w[0] + w[1] + w[2];
  if (size == 0) return false;
  // The object stream's row in the current cross-reference stream.
  uint64_t row = 0;
  bool found = false;
  if (indexRuns.empty()) {
    if (stream < xrefSize) row = stream, found = true;
  } else {
    // Adds the lengths of the runs before the one that holds the stream. With runs (0,3) and
    // (10,2), stream 11 lies in row 3 + 1 = 4.
    for (auto& r : indexRuns) {
      if (stream >= r.first && static_cast<uint64_t>(stream) < static_cast<uint64_t>(r.first) + r.second) {
        row += stream - r.first;
        found = true;
        break;
      }
      row += r.second;
    }
  }
  if (!found || (row + 1) * size > xrefData.size()) return false;
  const unsigned char* q = xrefData.data() + row * size;
  uint32_t f[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k)
    for (uint32_t b = 0; b < w[k]; ++b) f[k] = (f[k] << 8) | *q++;
  if (w[0] == 0) f[0] = 1;
  // Only an object at a file offset is accepted, so an object stream listed as stored inside
  // another one is refused and no recursion can arise.
  if (f[0] != 1 || f[1] >= dataLen) return false;
  uint32_t k = f[1], number = 0;
  if (!readNumber(p, dataLen, &k, &number)) return false;
  // The offset must lead to the object that was asked for; otherwise the objects of a different
  // stream would be read under this number.
  if (number != stream) {
    std::printf("\n object number mismatch %d != %d\n", static_cast<int>(stream), static_cast<int>(number));
    return false;
  }
  StreamDict d;
  Cursor cur(residency, p, f[1]);
  if (f[1] > dataLen - 4 || scanStreamDict(p, dataLen, f[1] + 4, "/ObjStm", &d, cur) != SCAN_STREAM) return false;
  // The xref stream's decode parameters are current again after this stream.
  uint32_t saved[4] = {predictor, colors, bitsPerComponent, columns};
  predictor = d.predictor;
  colors = d.colors;
  bitsPerComponent = d.bpc;
  columns = d.columns;
  uint32_t len = std::min(d.length, dataLen - d.dataStart);
  const unsigned char* raw = p + d.dataStart;
  bool ok;
  if (d.filter.empty()) {
    objStm.assign(raw, raw + len);
    residency.passed(p, len);
    ok = charge(len) && applyPredictor(&objStm);
  } else if (d.filter == "FlateDecode" || d.filter == "LZWDecode") {
    // The decoded size is not known beforehand, so a need of 0 asks for the whole stream, up to
    // the ceiling and the budget.
    ok = decode(d.filter, raw, len, 0, &objStm) && applyPredictor(&objStm);
  } else {
    ok = false;
  }
  predictor = saved[0];
  colors = saved[1];
  bitsPerComponent = saved[2];
  columns = saved[3];
  if (!ok || objStm.empty()) {
    objStm.clear();
    return false;
  }
  objStmNumber = stream;
  objStmFirst = d.first;
  uint32_t headerEnd = std::min<uint32_t>(d.first, static_cast<uint32_t>(objStm.size()));
  uint32_t j = 0;
  // The header holds pairs of object number and offset: "7 0 9 45" gives (7,0) and (9,45).
  // headerEnd keeps digits of the first object from being read as another pair. Pairs are
  // appended, which is why readStreamSignatures clears the list before the call.
  for (;;) {
    uint32_t a, b;
    if (!readNumber(objStm.data(), headerEnd, &j, &a) || !readNumber(objStm.data(), headerEnd, &j, &b)) break;
    objStmPairs.emplace_back(a, b);
  }
  return true;
}

// ---------------------------------------------------------------- filters

bool PDFFile::decode(const std::string& filter, const unsigned char* in, uint32_t n, uint64_t need,
                     std::vector<unsigned char>* out) {
  // Any name but FlateDecode goes to the LZW decoder, so callers must admit just these two
  // filters, as both of them do.
  return filter == "FlateDecode" ? flateDecode(in, n, need, out) : lzwDecode(in, n, need, out);
}

// zlib stream into a growing buffer. With a known need, output past it is not
// produced (the entries beyond are not read anyway); without one, a stream that
// passes the ceiling is not decoded.
bool PDFFile::flateDecode(const unsigned char* in, uint32_t n, uint64_t need, std::vector<unsigned char>* out) {
  out->clear();
  uint64_t limit = need ? std::min<uint64_t>(need, DECODE_CEILING) : DECODE_CEILING;
  // The budget also bounds the output. If it is what cuts the limit below need, reaching the limit
  // counts as failure and not as a complete decode.
  if (limit > budget) limit = budget;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return false;
  // The input goes in by steps, so a long stream of the mapped file is
  // counted as it is read.
  uint32_t fed = 0;
  size_t chunk = std::max<size_t>(4096, std::min<uint64_t>(limit, static_cast<uint64_t>(n) * 4));
  int rc = Z_OK;
  bool ok = false;
  for (;;) {
    size_t have = out->size();
    if (have >= limit) {
      // need reached: decoded; ceiling or budget reached with more to come: not decoded
      ok = need != 0 && limit == need;
      break;
    }
    // The block doubles as it fills, without passing the limit: for 1000 input bytes and a large
    // limit it grows to 4096, 8192 and then 16384.
    size_t grow = static_cast<size_t>(std::min<uint64_t>(std::max(chunk, have), limit - have));
    out->resize(have + grow);
    z.next_out = out->data() + have;
    z.avail_out = static_cast<uInt>(grow);
    // Input steps go in while this output block has room.
    do {
      if (z.avail_in == 0 && fed < n) {
        uint32_t step = std::min(n - fed, SCAN_STEP);
        z.next_in = const_cast<unsigned char*>(in + fed);
        z.avail_in = step;
        fed += step;
        residency.passed(in, step);
      }
      rc = inflate(&z, Z_NO_FLUSH);
    } while (rc == Z_OK && z.avail_out != 0 && z.avail_in == 0 && fed < n);
    // Cuts the vector to the bytes inflate wrote, so out->size() is the true output length at the
    // top of the next turn.
    out->resize(have + grow - z.avail_out);
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    // Z_BUF_ERROR with a full block only asks for more room, and the loop continues with a larger
    // one. Other errors leave ok false.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out == 0)) break;
    if (rc == Z_OK && z.avail_in == 0 && fed == n && z.avail_out != 0) break;  // truncated stream
  }
  inflateEnd(&z);
  if (!ok || !charge(out->size() + n)) {
    out->clear();
    return false;
  }
  return true;
}

// The foundation's LZW codec, into a block that doubles while the codec reports
// it full, up to the need or the ceiling.
bool PDFFile::lzwDecode(const unsigned char* in, uint32_t n, uint64_t need, std::vector<unsigned char>* out) {
  out->clear();
  uint64_t limit = need ? std::min<uint64_t>(need, DECODE_CEILING) : DECODE_CEILING;
  if (limit > budget) limit = budget;
  uint64_t cap = std::min<uint64_t>(limit, std::max<uint64_t>(4096, static_cast<uint64_t>(n) * 4));
  for (;;) {
    // Each attempt decodes from the beginning, so each is charged in full, with its output block
    // and its input.
    if (!charge(cap + n)) return false;
    residency.passed(in, n);
    out->resize(static_cast<size_t>(cap));
    // Goes in as the capacity of the block and comes back as the number of bytes written.
    unsigned long got = static_cast<unsigned long>(cap);
    LZW codec;
    try {
      codec.uncompress(out->data(), &got, const_cast<unsigned char*>(in), n);
      out->resize(got);
      return true;
    } catch (const char* what) {
      // The codec reports a full block by throwing this text, so the comparison must match it
      // exactly. Any other text means that the data cannot be decoded.
      if (std::strcmp(what, "putOut::Output full") != 0) break;
      if (cap >= limit) {
        if (need != 0 && limit == need) {
          out->resize(got);
          return true;
        }
        break;
      }
      cap = std::min<uint64_t>(limit, cap * 2);
    } catch (...) {
      break;
    }
  }
  out->clear();
  return false;
}

void PDFFile::getNextLine(const unsigned char* in, unsigned char* row, const unsigned char* previous,
                          uint32_t rowBytes, uint32_t pixelBytes, bool png) const {
  if (png) {
    unsigned char tag = in[0];
    const unsigned char* src = in + 1;
    for (uint32_t i = 0; i < rowBytes; ++i) {
      // Taken from row, which is already restored, not from the input, so the bytes must be
      // processed from left to right. Before the first pixel there is no neighbour and 0 is used.
      int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
      int up = previous[i];
      int upLeft = i >= pixelBytes ? previous[i - pixelBytes] : 0;
      int add = 0;
      switch (tag) {
        case 1: add = left; break;
        case 2: add = up; break;
        case 3: add = (left + up) / 2; break;
        case 4: {
          // Chooses the neighbour closest to left + up - upLeft. For left 10, up 20 and upLeft 12
          // the estimate is 18 and the distances are 8, 2 and 6, so up is added. On a tie left
          // goes before up, and up before upLeft.
          int pr = left + up - upLeft;
          int pa = std::abs(pr - left), pb = std::abs(pr - up), pc = std::abs(pr - upLeft);
          add = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : upLeft);
          break;
        }
        default: add = 0;
      }
      row[i] = static_cast<unsigned char>(src[i] + add);
    }
    return;
  }
  std::memcpy(row, in, rowBytes);
  // Rows of other predictor values below 10 stay as copied.
  if (predictor != 2) return;
  // TIFF horizontal differencing
  if (bitsPerComponent == 8) {
    // Each byte is a difference from the same component one pixel to the left: 5, 1, 1 with one
    // colour becomes 5, 6, 7. The rising order matters, because the left byte must already be
    // restored.
    for (uint32_t i = pixelBytes; i < rowBytes; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - pixelBytes]);
  } else if (bitsPerComponent == 1 || bitsPerComponent == 2 || bitsPerComponent == 4) {
    uint32_t bpc = bitsPerComponent;
    uint32_t mask = (1u << bpc) - 1;
    uint64_t samples = static_cast<uint64_t>(columns) * colors;
    // Samples smaller than a byte, packed from the high bits down. With 4 bits and one colour, the
    // byte 0x31 holds 3 and then the difference 1, giving 4, so the byte becomes 0x34. The first
    // pixel has no left neighbour, so the loop starts at colors.
    for (uint64_t s = colors; s < samples; ++s) {
      uint64_t bit = s * bpc, leftBit = (s - colors) * bpc;
      uint32_t shift = 8 - bpc - static_cast<uint32_t>(bit % 8);
      uint32_t leftShift = 8 - bpc - static_cast<uint32_t>(leftBit % 8);
      uint32_t v = (row[bit / 8] >> shift) & mask;
      uint32_t l = (row[leftBit / 8] >> leftShift) & mask;
      v = (v + l) & mask;
      row[bit / 8] = static_cast<unsigned char>((row[bit / 8] & ~(mask << shift)) | (v << shift));
    }
  }
}

bool PDFFile::applyPredictor(std::vector<unsigned char>* bytes) const {
  if (predictor == 1) return true;
  uint64_t rowBytes64 = (static_cast<uint64_t>(bitsPerComponent) * colors * columns + 7) / 8;
  uint64_t pixel64 = (static_cast<uint64_t>(colors) * bitsPerComponent + 7) / 8;
  // Sizes are computed in 64 bits and checked before they are narrowed and used for allocation. A
  // zero row would also make the division below impossible for a row without a tag byte.
  if (rowBytes64 == 0 || rowBytes64 > DECODE_CEILING || pixel64 == 0) return false;
  auto rowBytes = static_cast<uint32_t>(rowBytes64), pixelBytes = static_cast<uint32_t>(pixel64);
  bool png = predictor >= 10;
  uint64_t inRow = rowBytes + (png ? 1 : 0);
  // An incomplete last row is dropped: 52 bytes in rows of 5 give 10 rows.
  uint64_t rows = bytes->size() / inRow;
  std::vector<unsigned char> out(static_cast<size_t>(rows * rowBytes));
  // Stands in as the row above the first one, so getNextLine needs no special case.
  std::vector<unsigned char> zero(rowBytes, 0);
  for (uint64_t r = 0; r < rows; ++r) {
    const unsigned char* prev = r ? out.data() + (r - 1) * rowBytes : zero.data();
    getNextLine(bytes->data() + r * inRow, out.data() + r * rowBytes, prev, rowBytes, pixelBytes, png);
  }
  bytes->swap(out);
  return true;
}

// ---------------------------------------------------------------- objects

uint32_t PDFFile::objectEnd(uint32_t start) const {
  // Binary search for the first "endobj" at or after start. dataLen as the result means that there
  // is none, and both callers then discard the object.
  auto it = std::lower_bound(endobjs.begin(), endobjs.end(), start);
  return it == endobjs.end() ? dataLen : *it;
}

bool PDFFile::alreadyPresent(uint32_t number) const {
  // Sections are read from the newest back, so a number found here belongs to a field that a later
  // revision has recorded. The mark lets readSignatureDict skip values that only superseded
  // versions name.
  for (auto& f : fields)
    if (f.objectNumber == number) return true;
  return false;
}

bool PDFFile::readSignatureField(uint32_t offset) {
  if (offset >= dataLen) return false;
  // Counts a visit as 64 KiB although few bytes may be read, since that much can become resident.
  // After 512 such visits the pages are given back.
  residency.passed(data, FAULT_AROUND);
  uint32_t k = offset, number;
  if (!readNumber(data, dataLen, &k, &number)) return false;
  uint32_t end = objectEnd(offset);
  // An object without "endobj" is incomplete: not a field.
  if (end >= dataLen) return false;
  return scanField(Region{data, dataLen}, offset, end, number);
}

bool PDFFile::readSignatureField(uint32_t start, uint32_t end, uint32_t number, uint32_t) {
  return scanField(Region{objStm.data(), static_cast<uint32_t>(objStm.size())}, start, end, number);
}

bool PDFFile::scanField(Region r, uint32_t start, uint32_t end, uint32_t number) {
  if (!charge(end - start)) return false;
  const unsigned char* p = r.p;
  bool isField = false;
  Cursor cur(residency, p, start);
  for (uint32_t i = start; i < end; ++i) {
    i = findByte(p, i, end, '/', cur);
    if (i >= end) break;
    if (matchKey(p, end, i, "/FT")) {
      uint32_t k = skipSpaces(p, end, i + 3);
      if (matchKey(p, end, k, "/Sig")) {
        isField = true;
        break;
      }
    }
  }
  if (!isField) return false;
  signatureFieldEntry f;
  f.objectNumber = number;
  f.alreadyPresent = alreadyPresent(number);
  // A second pass from the start, because /V may stand before the /FT that identifies the field.
  // If several /V with a number occur, the last one counts.
  Cursor again(residency, p, start);
  for (uint32_t i = start; i < end; ++i) {
    i = findByte(p, i, end, '/', again);
    if (i >= end) break;
    if (!matchKey(p, end, i, "/V")) continue;
    uint32_t k = skipSpaces(p, end, i + 2), v;
    if (k < end && isDigit(p[k]) && readNumber(p, end, &k, &v) && v <= 0x7FFFFFFFu)
      f.valueObject = static_cast<int32_t>(v);
  }
  // True keeps the caller from trying the same object as a signature dictionary.
  if (f.valueObject < 0) return true;  // a field, but with no indirect value
  fields.push_back(f);
  return true;
}

bool PDFFile::readSignatureDict(uint32_t offset) {
  if (offset >= dataLen) return false;
  residency.passed(data, FAULT_AROUND);
  uint32_t k = offset, number;
  if (!readNumber(data, dataLen, &k, &number)) return false;
  // A dictionary named only by superseded fields is reported as handled without being read. One
  // that no field names so far is still scanned, because its field may come later in the table.
  bool named = false, fresh = false;
  for (auto& f : fields) {
    if (f.valueObject != static_cast<int32_t>(number)) continue;
    named = true;
    if (!f.alreadyPresent) fresh = true;
  }
  if (named && !fresh) return true;
  uint32_t end = objectEnd(offset);
  if (end >= dataLen) return false;  // no "endobj": discarded
  return scanDict(Region{data, dataLen}, offset, end, number, true, offset);
}

bool PDFFile::readSignatureDict(uint32_t start, uint32_t end, uint32_t number, uint32_t) {
  for (auto& f : fields)
    if (f.valueObject == static_cast<int32_t>(number) && f.alreadyPresent) return true;
  // Bit 63 separates these keys from those of dictionaries in the file, which are plain offsets
  // below 2^32. Without it, two different dictionaries could share one stored /Contents.
  uint64_t key = (static_cast<uint64_t>(objStmNumber) << 32 | start) | (1ull << 63);
  return scanDict(Region{objStm.data(), static_cast<uint32_t>(objStm.size())}, start, end, number, false, key);
}

// Accepts an object as a signature when it has /Contents and a /ByteRange with two non-empty
// ranges; a /Type, if present, must be /Sig. Values of known keys are stepped over, so that their
// text is not taken for further keys.
bool PDFFile::scanDict(Region r, uint32_t start, uint32_t end, uint32_t number, bool inFile, uint64_t storeKey) {
  if (!charge(end - start)) return false;
  const unsigned char* p = r.p;
  signatureEntry e;
  e.objectNumber = number;
  e.inFile = inFile;
  bool haveContents = false;
  std::vector<unsigned char> contents;
  Cursor cur(residency, p, start);
  for (uint32_t i = start; i < end; ++i) {
    i = findByte(p, i, end, '/', cur);
    if (i >= end) break;
    uint32_t k;
    if (matchKey(p, end, i, "/Type")) {
      k = skipSpaces(p, end, i + 5);
      if (!matchKey(p, end, k, "/Sig")) return false;
      i = k + 3;
    } else if (matchKey(p, end, i, "/Filter")) {
      k = skipSpaces(p, end, i + 7);
      if (k < end && p[k] == '/') i = skipName(p, end, k) - 1;
    } else if (matchKey(p, end, i, "/SubFilter")) {
      k = skipSpaces(p, end, i + 10);
      if (k >= end || p[k] != '/') return false;
      uint32_t s = ++k;
      while (k < end && p[k] != '/' && p[k] != '\r' && p[k] != '\n' && p[k] != ' ' && p[k] != '>') ++k;
      e.hasSubFilter = true;
      e.subFilter.assign(reinterpret_cast<const char*>(p + s), k - s);
      i = k - 1;
    } else if (matchKey(p, end, i, "/Contents")) {
      k = skipSpaces(p, end, i + 9);
      if (k >= end) return false;
      // Includes the opening bracket, as contentsEnd includes the closing one. signOverall
      // compares both with the byte range, which has to leave out exactly this stretch.
      e.contentsStart = k;
      if (p[k] == '<') {
        ++k;
        auto it = contentsStore.find(storeKey);
        if (it != contentsStore.end() && haveContents == false) {
          // the same dictionary in an earlier-read section: share its bytes
          uint32_t close = k;
          while (close < end && p[close] != '>') ++close;
          if (close >= end) return false;
          k = close + 1;
          e.contents = it->second;
        } else if (!readHex(p, end, &k, &contents)) {
          return false;
        }
      } else if (!inFile && p[k] == '(') {
        ++k;
        if (!readLiteralString(p, end, &k, &contents)) return false;
      } else {
        return false;
      }
      e.contentsEnd = k;
      haveContents = true;
      i = k - 1;
    } else if (matchKey(p, end, i, "/Cert")) {
      k = skipSpaces(p, end, i + 5);
      if (k >= end) return false;
      if (p[k] == '<') {
        ++k;
        if (!readHex(p, end, &k, &e.cert)) return false;
      } else if (p[k] == '(') {
        ++k;
        if (!readLiteralString(p, end, &k, &e.cert)) return false;
      } else {
        return false;
      }
      e.hasCert = true;
      i = k - 1;
    } else if (matchKey(p, end, i, "/ByteRange")) {
      k = skipSpaces(p, end, i + 10);
      if (k >= end || p[k] != '[') return false;
      ++k;
      // Four numbers as offset and length pairs: "[0 840 960 240]" covers bytes 0 to 839 and 960
      // to 1199.
      for (uint32_t& v : e.byteRange)
        if (!readNumber(p, end, &k, &v)) return false;
      while (k < end && p[k] != ']') ++k;
      if (k >= end) return false;
      i = k;
    } else if (matchKey(p, end, i, "/Reference")) {
      k = skipSpaces(p, end, i + 10);
      if (k >= end || p[k] != '[') return false;
      // Counts nested brackets to find the end of the array. Its inner dictionaries have keys such
      // as /Type, which would otherwise be judged as those of the signature.
      int depth = 0;
      for (; k < end; ++k) {
        if (p[k] == '[') ++depth;
        if (p[k] == ']' && --depth == 0) break;
      }
      if (k >= end) return false;
      i = k;
    } else if (matchKey(p, end, i, "/Changes")) {
      k = skipSpaces(p, end, i + 8);
      if (k >= end || p[k] != '[') return false;
      while (k < end && p[k] != ']') ++k;
      if (k >= end) return false;
      i = k;
    } else if (matchKey(p, end, i, "/Name") || matchKey(p, end, i, "/Location") ||
               matchKey(p, end, i, "/Reason") || matchKey(p, end, i, "/ContactInfo")) {
      k = i + 1;
      while (k < end && isLetter(p[k])) ++k;
      k = skipSpaces(p, end, k);
      if (k < end && p[k] == '(') {
        ++k;
        // Only the end of the string is needed; a text such as "(/Contents)" must not be read as a
        // key.
        if (!readLiteralString(p, end, &k, nullptr)) return false;
        i = k - 1;
      }
    } else if (matchKey(p, end, i, "/M")) {
      k = skipSpaces(p, end, i + 2);
      if (k >= end || p[k] != '(') return false;
      ++k;
      if (end - k >= 2 && p[k] == 'D' && p[k + 1] == ':') k += 2;
      uint32_t s = k;
      while (k < end && p[k] != ')') ++k;
      if (k >= end) return false;
      e.hasSigningTime = true;
      e.signingTime.assign(reinterpret_cast<const char*>(p + s), k - s);
      i = k;
    } else if (matchKey(p, end, i, "/Prop_AuthType")) {
      k = skipSpaces(p, end, i + 14);
      if (k < end && p[k] == '/') i = skipName(p, end, k) - 1;
    }
  }
  // end of the object
  if (!haveContents || e.byteRange[1] == 0 || e.byteRange[3] == 0) return false;
  if (!e.contents) {
    // Limits the stored bytes of all records together. Contents shared with an earlier record are
    // not counted again, so repeated revisions of one dictionary cost no more than its
    // certificate.
    if (contentsBytes + contents.size() + e.cert.size() > MAX_STORED) return false;
    contentsBytes += contents.size();
    e.contents = std::make_shared<std::vector<unsigned char>>(std::move(contents));
    contentsStore[storeKey] = e.contents;
  }
  if (contentsBytes + e.cert.size() > MAX_STORED) return false;
  contentsBytes += e.cert.size();
  signatures.push_back(std::move(e));
  return true;
}

// ---------------------------------------------------------------- accessors

const PDFFile::signatureEntry* PDFFile::signature(int i) const {
  // Null for an index outside the list. The accessors below build on this and answer null, zero or
  // false when current selects no record. The pointer is valid until the next load.
  if (i < 0 || static_cast<size_t>(i) >= signatures.size()) return nullptr;
  return &signatures[static_cast<size_t>(i)];
}

const PDFFile::signatureFieldEntry* PDFFile::field(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= fields.size()) return nullptr;
  return &fields[static_cast<size_t>(i)];
}

bool PDFFile::signOverall() const {
  const signatureEntry* s = signature(current);
  // For a dictionary from an object stream, contentsStart and contentsEnd are positions in the
  // decoded stream and cannot be compared with file offsets.
  if (!s || !s->inFile) return false;
  const uint32_t* b = s->byteRange;
  // The ranges must start at byte 0 and leave out just the /Contents string: for a string from 840
  // to 960 the first three numbers have to be 0, 840 and 960.
  if (b[0] != 0 || b[1] != s->contentsStart || b[2] != s->contentsEnd) return false;
  // Both ranges inside the file (the second one after /Contents, by the tests above).
  uint64_t end = static_cast<uint64_t>(b[2]) + b[3];
  if (b[1] > dataLen || end > dataLen || !intact()) return false;
  const unsigned char* p = data;
  // Steps back from the end of the second range over line ends and other bytes that are no
  // letters, so k ends just after the "F" of the marker. Requiring b[2] + 5 keeps the whole marker
  // inside the signed range.
  uint64_t k = end;
  while (k > b[2] && !isLetter(p[k - 1])) --k;
  return k >= static_cast<uint64_t>(b[2]) + 5 && std::memcmp(p + k - 5, "%%EOF", 5) == 0;
}

bool PDFFile::isSubFilter(const char* name) const {
  const signatureEntry* s = signature(current);
  return s && name && s->hasSubFilter && s->subFilter == name;
}

const unsigned char* PDFFile::getContents() const {
  const signatureEntry* s = signature(current);
  return s && s->contents && !s->contents->empty() ? s->contents->data() : nullptr;
}

uint32_t PDFFile::getContentsLen() const {
  const signatureEntry* s = signature(current);
  return s && s->contents ? static_cast<uint32_t>(s->contents->size()) : 0;
}

const unsigned char* PDFFile::getCert() const {
  const signatureEntry* s = signature(current);
  return s && s->hasCert && !s->cert.empty() ? s->cert.data() : nullptr;
}

uint32_t PDFFile::getCertLen() const {
  const signatureEntry* s = signature(current);
  return s && s->hasCert ? static_cast<uint32_t>(s->cert.size()) : 0;
}

char* PDFFile::getSigningTime() const {
  const signatureEntry* s = signature(current);
  if (!s || !s->hasSigningTime) return nullptr;
  // A new[] copy that the caller must delete[]; takeText does so. The text is without the "D:"
  // prefix, which scanDict removed.
  char* t = new char[s->signingTime.size() + 1];
  std::memcpy(t, s->signingTime.c_str(), s->signingTime.size() + 1);
  return t;
}

const unsigned char* PDFFile::toDigest1() const {
  const signatureEntry* s = signature(current);
  if (!s || !data) return nullptr;
  // The sum is 64-bit so that a large length cannot wrap back into the file. The file is checked
  // again at each call, as it may have changed since loading.
  if (static_cast<uint64_t>(s->byteRange[0]) + s->byteRange[1] > dataLen || !intact()) return nullptr;
  return data + s->byteRange[0];
}

uint32_t PDFFile::toDigestLen1() const { return toDigest1() ? signature(current)->byteRange[1] : 0; }

const unsigned char* PDFFile::toDigest2() const {
  const signatureEntry* s = signature(current);
  if (!s || !data) return nullptr;
  if (static_cast<uint64_t>(s->byteRange[2]) + s->byteRange[3] > dataLen || !intact()) return nullptr;
  return data + s->byteRange[2];
}

uint32_t PDFFile::toDigestLen2() const { return toDigest2() ? signature(current)->byteRange[3] : 0; }

bool PDFFile::readRanges(const std::function<bool(const unsigned char*, size_t)>& sink) const {
  const unsigned char* r1 = toDigest1();
  const unsigned char* r2 = toDigest2();
  // Both ranges are checked before the first byte goes out, so a bad second range does not leave a
  // half-fed sink.
  if (!r1 || !r2) return false;
  const signatureEntry* s = signature(current);
  if (fd < 0) return sink(r1, s->byteRange[1]) && sink(r2, s->byteRange[3]);
  // From the file itself: the pages read do not enter this process, and a
  // file cut down meanwhile gives a short read, not a fault.
  std::unique_ptr<unsigned char[]> piece(new unsigned char[READ_CHUNK]);
  for (int r = 0; r < 2; ++r) {
    auto at = static_cast<off_t>(s->byteRange[2 * r]);
    uint64_t left = s->byteRange[2 * r + 1];
    while (left > 0) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(left, READ_CHUNK));
      ssize_t got = pread(fd, piece.get(), want, at);
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes mean that the file has become shorter. The sink may already have received data
      // when this returns false, so the caller must discard whatever it computed from it.
      if (got <= 0 || !sink(piece.get(), static_cast<size_t>(got))) return false;
      at += got;
      left -= static_cast<uint64_t>(got);
    }
  }
  // A last check for changes made while the pieces were read; true therefore means that size and
  // time stayed the same to the end.
  return intact();
}

const uint32_t* PDFFile::byteRange() const {
  const signatureEntry* s = signature(current);
  return s ? s->byteRange : nullptr;
}

uint64_t PDFFile::rangeEnd() const {
  const signatureEntry* s = signature(current);
  return s ? static_cast<uint64_t>(s->byteRange[2]) + s->byteRange[3] : 0;
}

bool PDFFile::changedAfter() const {
  uint64_t k = rangeEnd();
  if (!signature(current) || k > dataLen) return false;
  // Only bytes other than trailing white space count. With a range end of 1200, a tailEnd of 1200
  // or less gives false, and one more visible byte gives true.
  return tailEnd > k;
}

bool PDFFile::origFileLength(uint32_t* n) const {
  // Uses the first collected record whatever current says.
  const signatureEntry* s = signature(0);
  if (!s || s->byteRange[0] != 0 || s->byteRange[1] == 0 || s->byteRange[1] > dataLen || !intact()) return false;
  const unsigned char* p = data;
  uint32_t limit = s->byteRange[1];
  // the last "%%EOF" that begins before the first range's end, searched
  // backwards by steps
  uint32_t at = 0;
  bool found = false;
  for (uint32_t hi = limit; hi > 0 && !found;) {
    uint32_t lo = hi > SCAN_STEP ? hi - SCAN_STEP : 0;
    for (uint32_t i = hi; i > lo;) {
      const void* q = memrchr(p + lo, '%', i - lo);
      if (!q) break;
      i = static_cast<uint32_t>(static_cast<const unsigned char*>(q) - p);
      // Only the start of the marker must lie below the limit. The comparison may read past hi, so
      // a marker split between two steps is still found.
      if (dataLen - i >= 5 && std::memcmp(p + i, "%%EOF", 5) == 0) {
        at = i;
        found = true;
        break;
      }
    }
    residency.passed(p, hi - lo);
    hi = lo;
  }
  if (!found || at == 0) return false;
  // A marker at 1000 ends at 1005; with CR and LF after it the length becomes 1007.
  uint32_t end = at + 5;
  // Keep the whole line end: pdfsig's revisions end "%%EOF\r\n", and a later
  // revision's offsets count both bytes.
  if (end < dataLen && p[end] == '\r') ++end;
  if (end < dataLen && p[end] == '\n') ++end;
  *n = end;
  return true;
}

bool PDFFile::saveOrigFile(int out) const {
  uint32_t n;
  if (out < 0 || !origFileLength(&n)) return false;
  const unsigned char* p = data;
  uint32_t done = 0;
  while (done < n) {
    // write may take fewer bytes than offered, so the loop goes on from what was written. On
    // failure the output holds a partial copy, and the descriptor stays open for the caller in any
    // case.
    ssize_t r = write(out, p + done, std::min(n - done, SCAN_STEP));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    residency.passed(p, static_cast<uint64_t>(r));
    done += static_cast<uint32_t>(r);
  }
  residency.releaseAll();
  return true;
}

bool PDFFile::hasValue() const {
  // Here current is an index into fields, unlike in the signature accessors. The answer is true
  // when the object named by /V was also accepted as a signature dictionary.
  const signatureFieldEntry* f = field(current);
  if (!f) return false;
  for (auto& s : signatures)
    if (static_cast<int32_t>(s.objectNumber) == f->valueObject) return true;
  return false;
}
