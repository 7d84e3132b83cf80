#include "pdfclean.h"

#include <cstdio>
#include <vector>

#include "AtomicFile.h"
#include "PdfReader.h"
#include "qzutils.h"

namespace qz {

namespace {

// The rewritten file appears under its name only once complete. Writes are
// gathered into blocks: an object takes a few small writes, a document has
// hundreds of thousands of objects.
struct Output {
  explicit Output(const std::string& path) : f(path) { buf.reserve(kBlock); }
  static const size_t kBlock = 1u << 20;
  AtomicFile f;
  std::string buf;           // bytes after the first flushed ones
  long long flushed = 0;     // bytes already in the file
  long long pos = 0;
  bool ok = true;
  void write(const char* data, size_t len) {
    buf.append(data, len);
    pos += static_cast<long long>(len);
    if (buf.size() >= kBlock) flush();
  }
  void write(const std::string& s) { write(s.data(), s.size()); }
  void flush() {
    if (!buf.empty() && !f.write(buf.data(), buf.size())) ok = false;
    flushed += static_cast<long long>(buf.size());
    buf.clear();
  }
  // Drops what was written from offset at on, to write it again.
  bool rewind(long long at) {
    if (at >= flushed) {
      buf.resize(static_cast<size_t>(at - flushed));
    } else {
      buf.clear();
      if (!f.truncate(static_cast<uint64_t>(at))) return false;
      flushed = at;
    }
    pos = at;
    return true;
  }
  bool commit() {
    flush();
    return ok && f.commit();
  }
};

}  // namespace

int pdfclean(const std::string& in, const std::string& out) {
  PdfReader doc;
  // "cannot open input file" / "file is password protected!"
  if (doc.openFile(in) != PdfReader::Status::Ok) return -1;
  return pdfclean(doc, in, out);
}

int pdfclean(PdfReader& doc, const std::string& in, const std::string& out) {
  // Writing over the input would destroy it while it is being read.
  if (same_file(in, out)) return -1;
  Output o(out);
  if (!o.f.open()) return -1;  // "cannot open output file"
  char line[128];
  std::snprintf(line, sizeof line, "%%PDF-%d.%d\n", doc.version() / 10, doc.version() % 10);
  o.write(line);
  o.write("%\xCE\xBC\xE1\xBF\xA6\n\n");

  int n = doc.tableSize();
  std::vector<unsigned char> used(static_cast<size_t>(n) + 1, 0);
  std::vector<long long> offset(static_cast<size_t>(n) + 1, 0);
  std::vector<int> gen(static_cast<size_t>(n) + 1, 0);
  bool failed = false;
  for (int num = 0; num < n && !failed; ++num) {
    PdfReader::Entry e = doc.entry(num);
    gen[num] = e.kind == PdfReader::Kind::InObjectStream ? 0 : e.gen;
    if (num == 0 || (e.kind != PdfReader::Kind::InUse && e.kind != PdfReader::Kind::InObjectStream)) continue;
    PdfObject obj;
    bool isStream = false;
    if (!doc.load(num, gen[num], obj, &isStream)) {
      failed = true;  // "aborting"
      break;
    }
    if (obj.isDict()) {
      const PdfObject* t = obj.get("Type");
      if (t && (t->isName("ObjStm") || t->isName("XRef"))) continue;
    }
    // Written once, never read again: the reader lets go of it.
    struct Forget {
      PdfReader& doc;
      int num, gen;
      ~Forget() { doc.forget(num, gen); }
    } forget{doc, num, gen[num]};
    used[num] = 1;
    offset[num] = o.pos;
    std::snprintf(line, sizeof line, "%d %d obj\n", num, gen[num]);
    std::string text = line;
    if (isStream) {
      // The bytes are copied as stored, passing through in pieces: a document
      // of large images is never held in memory. /Length must say how many
      // there are; the reader may have found the stated length wrong (a
      // damaged file) or the stored bytes differ from the decrypted ones.
      const PdfObject* len = obj.get("Length");
      PdfObject lv = len ? doc.resolve(*len) : PdfObject::null();
      long long stated = lv.isInt() ? lv.intValue() : -1;
      const long long start = o.pos;
      bool done = false;
      if (stated >= 0) {
        // Most streams are as long as they say: one pass, dictionary unchanged.
        std::string head = text;
        obj.printCompact(head);
        head += "\nstream\n";
        o.write(head);
        long long copied = 0;
        bool read = doc.rawStreamChunks(num, gen[num], [&](const char* data, size_t count) {
          o.write(data, count);
          copied += static_cast<long long>(count);
        });
        if (!read) {
          failed = true;
          break;
        }
        done = copied == stated;
        if (!done && !o.rewind(start)) {
          failed = true;
          break;
        }
      }
      if (!done) {
        // Count the bytes first: the dictionary that precedes them names the number.
        long long size = 0;
        if (!doc.rawStreamChunks(num, gen[num], [&size](const char*, size_t count) { size += static_cast<long long>(count); })) {
          failed = true;
          break;
        }
        obj.put("Length", PdfObject::integer(size));
        obj.printCompact(text);
        text += "\nstream\n";
        o.write(text);
        long long copied = 0;
        bool read = doc.rawStreamChunks(num, gen[num], [&](const char* data, size_t count) {
          o.write(data, count);
          copied += static_cast<long long>(count);
        });
        if (!read || copied != size) {
          failed = true;
          break;
        }
      }
      o.write("endstream\nendobj\n\n");
    } else {
      obj.printCompact(text);
      text += "\nendobj\n\n";
      o.write(text);
    }
  }
  if (failed) {
    return -1;
  }
  // Free list: every unused number (object 0 included) gets its generation
  // raised by one, at most 65535, and links to the next unused number.
  gen[0] = 65535;
  std::vector<int> next(static_cast<size_t>(n) + 1, 0);
  int prevFree = 0;
  for (int num = 0; num < n; ++num) {
    if (used[num]) continue;
    if (gen[num] < 65535) ++gen[num];
    if (num != 0) next[prevFree] = num;
    prevFree = num;
  }
  next[prevFree] = 0;
  long long x = o.pos;
  std::snprintf(line, sizeof line, "xref\n0 %d\n", n);
  std::string table = line;
  table.reserve(table.size() + static_cast<size_t>(n) * 20);
  for (int num = 0; num < n; ++num) {
    if (used[num])
      std::snprintf(line, sizeof line, "%010lld %05d n \n", offset[num], gen[num]);
    else
      std::snprintf(line, sizeof line, "%010d %05d f \n", next[num], gen[num]);
    table += line;
  }
  table += "\n";
  o.write(table);
  PdfObject trailer = PdfObject::dict();
  trailer.put("Size", PdfObject::integer(n));
  for (const char* key : {"Info", "Root", "ID"})
    if (const PdfObject* v = doc.trailer().get(key)) trailer.put(key, *v);
  std::string t = "trailer\n";
  trailer.printCompact(t);
  t += "\n\n";
  std::snprintf(line, sizeof line, "startxref\n%lld\n%%%%EOF\n", x);
  t += line;
  o.write(t);
  if (!o.commit()) return -1;  // "cannot close output file"
  return 0;
}

}  // namespace qz
