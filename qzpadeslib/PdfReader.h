// Read access to a PDF for the signature library: qpdf does the parsing (repair,
// object and cross-reference streams, decryption); what qpdf does not hand out
// (the last startxref, free entries, the stored key order) is read here.
// qpdf's types stay inside PdfReader.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PdfObject.h"

namespace qz {

class PdfReader {
 public:
  enum class Status { Ok, Failed, NeedsPassword };
  enum class Kind { Absent, Free, InUse, InObjectStream };
  struct Entry {
    Kind kind = Kind::Absent;
    int gen = 0;
    long long offset = 0;
  };

  PdfReader();
  ~PdfReader();
  PdfReader(const PdfReader&) = delete;
  PdfReader& operator=(const PdfReader&) = delete;

  Status openFile(const std::string& path);
  Status openMemory(const unsigned char* data, size_t len);

  const PdfObject& trailer() const;
  // Offset of the last cross-reference section (the last startxref), -1 when unknown.
  long long lastXrefOffset() const;
  // The last section is a cross-reference stream.
  bool lastXrefIsStream() const;
  // The cross-reference data was broken and the reader rebuilt it by scanning:
  // the last startxref does not lead to a usable section.
  bool repaired() const;
  // Ten times the major version plus the minor one (14 for 1.4).
  int version() const;
  // Number of entries of the cross-reference table: the larger of /Size and the
  // highest object number plus one.
  int tableSize() const;
  Entry entry(int num) const;
  int highestObject() const;

  // Plain objects (no stream, nothing a reader may read two ways) are read from
  // the file's bytes, everything else through qpdf; both give the same objects.
  // Off: every object through qpdf (tests compare the two).
  void readPlainObjects(bool on);
  // How many loads were read from the bytes.
  size_t plainReads() const;

  // The object num gen; references inside it stay references. Dictionaries keep
  // the key order stored in the file where it can be read.
  bool load(int num, int gen, PdfObject& out, bool* isStream = nullptr);
  bool load(const PdfObject& ref, PdfObject& out, bool* isStream = nullptr);
  // The stream's bytes as stored (filters kept, encryption removed).
  bool rawStream(int num, int gen, std::string& out);
  // The same bytes handed to sink a few kilobytes at a time, so that a large
  // stream is never held whole; false when the stream cannot be read (sink may
  // have had part of it).
  bool rawStreamChunks(int num, int gen, const std::function<void(const char*, size_t)>& sink);
  // A reference is replaced by the object it points to; other values are returned as they are.
  PdfObject resolve(const PdfObject& value);
  // The caller is done with the object num gen: the reader drops what it holds
  // of it, so that reading a whole document one object after another costs the
  // memory of one object, not of the document. A later load of it finds null.
  // Integers are kept (a stream read later may take its /Length from one), and
  // so are object streams (their objects are read from them on first use).
  void forget(int num, int gen);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace qz
