// Small utilities: file copy and size, SHA-256 of a buffer, replace-all, and the
// one-character UTF-8 decoder and encoder.
#include <cstdio>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include "AtomicFile.h"
#include "FileRead.h"
#include "kvcrypto.h"

int copyFile(const QString& source, const QString& destination) {
  // The destination is replaced only once the whole copy is written: the copy goes
  // to a temporary file beside it and is renamed over it at the end, so a missing or
  // unreadable source never costs the file that was there.
  // The copy keeps the source's permissions (a device or FIFO written in place keeps its own).
  const QByteArray from = QFile::encodeName(source);
  struct stat st {};
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so 0100644
  // becomes 0644. When stat fails, -1 is passed on in place of a mode, and the copy itself decides
  // the result.
  const int mode = stat(from.constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  return AtomicFile::copyFile(from.toStdString(), QFile::encodeName(destination).toStdString(), mode) ? 0 : 1;
}

// Measures the distance from the position after opening to the end of the file. A null path, a
// file that can't be opened and a failed seek all give 0.
long getFileSize(const char* path) {
  if (!path) return 0;
  FILE* f = fileread::openRegularStream(path);
  if (!f) return 0;
  long start = std::ftell(f);
  long end = start;
  if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
  std::fclose(f);
  // A failed ftell at the end returns -1, which is below a start of 0 and so is reported as 0, not
  // as a negative size.
  return end < start ? 0 : end - start;
}

// out must have room for 32 bytes. It is written only after the whole digest has succeeded, and
// otherwise keeps what it held; no status is returned. Null data is accepted with length 0, which
// gives the digest of the empty message.
void makehash256frombuffer(const unsigned char* data, int length, unsigned char* out) {
  const EVP_MD* md = EVP_sha256();
  if (!md || !out || length < 0 || (!data && length > 0)) return;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data, static_cast<size_t>(length), digest, &n, md, nullptr) == 1 && n == 32)
    for (unsigned int i = 0; i < n; ++i) out[i] = digest[i];
}

// Works in place and returns text itself. from and to are read again in every round, so neither
// may refer to text.
std::string& replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern is found at every position, so the loop below would never end.
  if (from.empty()) return text;
  size_t at = text.find(from);
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
    // The search resumes behind the inserted text. With "aaa", "a" and "aa" the matches are at 0,
    // 2 and 4 and the result is "aaaaaa"; resuming at the match itself would find the new "a"
    // forever.
    at = text.find(from, at + to.size());
  }
  return text;
}

namespace {

// A code point range with the byte range allowed at each position of its sequence. Both bounds are
// inclusive, and {0, 0} fills the positions that a shorter sequence doesn't have.
struct Utf8Row {
  unsigned int low, high;
  unsigned char first[2], second[2], third[2], fourth[2];
};

// Well-formed UTF-8 sequences by class (RFC 3629).
const Utf8Row validUTF8[] = {
    {0x0000, 0x007F, {0x00, 0x7F}, {0, 0}, {0, 0}, {0, 0}},
    {0x0080, 0x07FF, {0xC2, 0xDF}, {0x80, 0xBF}, {0, 0}, {0, 0}},
    {0x0800, 0x0FFF, {0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}, {0, 0}},
    {0x1000, 0xFFFF, {0xE1, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}, {0, 0}},
    {0x10000, 0x3FFFF, {0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {0x40000, 0xFFFFF, {0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
    {0x100000, 0x10FFFF, {0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}},
};
// First row for each length 1..4, and the end.
const int offsetUTF8Sequences[] = {0, 1, 2, 4, 7};

// Checks a decoded value and its lead byte against the rows for that length; length 3, for
// example, selects rows 2 and 3. This is what refuses overlong forms: C0 80 decodes to 0 with
// length 2, but the two-byte row starts at 0x80.
bool fitsRows(unsigned int value, unsigned int firstByte, int length) {
  if (length < 1 || length > 4) return false;
  bool valueOk = false;
  bool firstOk = false;
  for (int i = offsetUTF8Sequences[length - 1]; i < offsetUTF8Sequences[length]; ++i) {
    if (value >= validUTF8[i].low && value <= validUTF8[i].high) valueOk = true;
    if (firstByte >= validUTF8[i].first[0] && firstByte <= validUTF8[i].first[1]) firstOk = true;
  }
  return valueOk && firstOk;
}

}  // namespace

// Returns 0 for an accepted character and -1 for a refused one. following takes precedence over
// source, and the two outputs may be null. Both are also set on failure, so the return value must
// be checked before the code point is used.
int DecodeUTF8BytesToChar(unsigned int* codePoint, unsigned int firstByte, const unsigned char* following,
                          TidyInputSource* source, int* count) {
  unsigned int value = 0;
  int length = 1;
  bool error = false;
  // Must come before the bit tests, which would otherwise take the end mark for a lead byte. The
  // end of the stream is passed on as a character of its own, not as an error.
  if (firstByte == kvEndOfStream) {
    if (codePoint) *codePoint = kvEndOfStream;
    if (count) *count = 1;
    return 0;
  }
  // The leading one bits of the first byte give the length, and the mask keeps its payload. For C3
  // A8 the payload is 3, and (3 << 6) | 0x28 gives 0xE8.
  if ((firstByte & 0x80) == 0) {
    value = firstByte;
  } else if ((firstByte & 0xE0) == 0xC0) {
    value = firstByte & 0x1F;
    length = 2;
  } else if ((firstByte & 0xF0) == 0xE0) {
    value = firstByte & 0x0F;
    length = 3;
  } else if ((firstByte & 0xF8) == 0xF0) {
    value = firstByte & 0x07;
    length = 4;
  } else if ((firstByte & 0xFC) == 0xF8) {
    // Five- and six-byte forms are errors from the start, yet their continuation bytes are still
    // read, so that the whole sequence is consumed and counted.
    value = firstByte & 0x03;
    length = 5;
    error = true;
  } else if ((firstByte & 0xFE) == 0xFC) {
    value = firstByte & 0x01;
    length = 6;
    error = true;
  } else {
    // A stray continuation byte, or FE or FF, is refused alone with a count of 1.
    value = firstByte;
    error = true;
  }

  int reported = length;
  if (length > 1) {
    if (following) {
      for (int i = 0; i < length - 1; ++i) {
        unsigned char b = following[i];
        // A terminating NUL stops the loop here, so a sequence cut short at the end of a string
        // isn't read past it.
        if (b == 0 || (b & 0xC0) != 0x80) {
          error = true;
          reported = i;
          break;
        }
        value = (value << 6) | (b & 0x3F);
      }
    } else if (source) {
      for (int i = 0; i < length - 1; ++i) {
        // Running out of input doesn't set error here. The unfinished value is too small for its
        // length and fitsRows refuses it: E2 82 leaves 0x82, below the 0x800 that three bytes
        // require.
        if (source->eof && source->eof(source->sourceData)) break;
        unsigned int b = source->getByte(source->sourceData);
        if (b == kvEndOfStream || (b & 0xC0) != 0x80) {
          error = true;
          reported = i;
          // The refused byte may begin the next character, so it is given back. The end mark is
          // not a byte and is not. getByte must be set in a source, while eof and ungetByte may be
          // null.
          if (b != kvEndOfStream && source->ungetByte) source->ungetByte(source->sourceData, static_cast<unsigned char>(b));
          break;
        }
        value = (value << 6) | (b & 0x3F);
      }
    } else {
      error = true;
      reported = 1;
    }
  }
  if (!error) {
    // 0xFFFE and 0xFFFF lie inside a valid row and need their own test. Surrogates such as 0xD800
    // lie in that row too and are accepted.
    if (value == 0xFFFE || value == 0xFFFF || value > 0x10FFFF || !fitsRows(value, firstByte, length)) error = true;
  }
  if (codePoint) *codePoint = value;
  if (count) *count = reported;
  return error ? -1 : 0;
}

// buffer may be null, and otherwise needs room for up to six bytes. It is filled even for code
// points that are refused with -1, and count gives the bytes formed. For 0x20AC they are E2, 82
// and AC.
int EncodeCharToUTF8Bytes(unsigned int codePoint, unsigned char* buffer, TidyOutputSink* sink, int* count) {
  unsigned char local[8];
  unsigned char* out = buffer ? buffer : local;
  int n = 0;
  bool error = false;
  if (codePoint < 0x80) {
    out[0] = static_cast<unsigned char>(codePoint);
    n = 1;
  } else if (codePoint < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    n = 2;
  } else if (codePoint < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    n = 3;
    if (codePoint == 0xFFFE || codePoint == 0xFFFF) error = true;
  } else if (codePoint <= 0x1FFFFF) {
    out[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    n = 4;
    // Four bytes can carry 21 bits, up to 0x1FFFFF, but Unicode ends at 0x10FFFF.
    if (codePoint > 0x10FFFF) error = true;
  } else if (codePoint <= 0x3FFFFFF) {
    out[0] = static_cast<unsigned char>(0xF8 | (codePoint >> 24));
    out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 18) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[4] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    n = 5;
    error = true;
  } else if (codePoint <= 0x7FFFFFFF) {
    out[0] = static_cast<unsigned char>(0xFC | (codePoint >> 30));
    out[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 24) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 18) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[4] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[5] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    n = 6;
    error = true;
  } else {
    // Six bytes carry at most 31 bits, so a value with the top bit set has no form at all.
    n = 0;
    error = true;
  }
  // The sink is served last, once the character is known to be valid, because bytes handed to it
  // can't be taken back here.
  if (!error && sink && sink->putByte)
    for (int i = 0; i < n; ++i) sink->putByte(sink->sinkData, out[i]);
  if (count) *count = n;
  return error ? -1 : 0;
}
