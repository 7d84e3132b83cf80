#include "PdfReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "FileRead.h"
#include "PdfParser.h"

namespace qz {

struct PdfReader::Impl {
  // A read-only mapping of the file, which qpdf reads too; released after qpdf
  // (declared first).
  struct Mapping {
    void* at = nullptr;
    size_t len = 0;
    ~Mapping() {
      if (at) munmap(at, len);
    }
    // Every page read through the mapping stays resident until it is handed
    // back: reading each stream of a large document would cost the document's
    // size in memory. After a budget of bytes read the pages go back; the
    // mapping is read-only and private, so the next read finds the same bytes
    // in the file (through the page cache).
    size_t sinceRelease = 0;
    void touched(size_t bytes) {
      static const size_t kBudget = 16u << 20;
      sinceRelease += bytes;
      if (at && sinceRelease >= kBudget) {
        madvise(at, len, MADV_DONTNEED);
        sinceRelease = 0;
      }
    }
  } mapping;
  QPDF qpdf;
  PdfObject trailer;
  // The document's bytes: the mapping or the caller's buffer.
  const unsigned char* data = nullptr;
  size_t len = 0;

  long long startxref = -1;
  bool xrefStream = false;
  bool repaired = false;
  int version = 0;
  int tableSize = 0;
  int highest = 0;
  // In-use and free entries, sorted by number (one block, not a node a number:
  // documents have hundreds of thousands of objects).
  std::vector<std::pair<int, Entry>> entries;
  const Entry* findEntry(int num) const;
  // Plain objects read from the bytes (readPlain); off for an encrypted or
  // repaired file, whose bytes are not what the objects are.
  bool plainReading = true;
  bool plainReadable = false;
  // Objects qpdf parsed for load and holds until forget.
  std::set<QPDFObjGen> parsed;
  size_t plainReads = 0;
  bool readPlain(const Entry& e, int num, int gen, PdfObject& out);

  Status finishOpen();
  bool crossReferenceFits();
  size_t find(size_t from, const char* text, size_t n);
  void readOwnData();
  void readFreeEntries();
  PdfObject convert(QPDFObjectHandle h, bool top, int depth);
};

namespace {

// qpdf's reading of a mapped file: memory reads (a damaged file is scanned
// without a system call a step) that count what they read, so that the
// mapping's pages are handed back as the reading goes on.
class MappedInput : public BufferInputSource {
 public:
  MappedInput(const std::string& name, const unsigned char* data, size_t len, std::function<void(size_t)> touched)
      : BufferInputSource(name, new Buffer(const_cast<unsigned char*>(data), len), true),
        touched_(std::move(touched)) {}
  size_t read(char* buffer, size_t length) override {
    size_t n = BufferInputSource::read(buffer, length);
    touched_(n);
    return n;
  }
  qpdf_offset_t findAndSkipNextEOL() override {
    qpdf_offset_t from = tell();
    qpdf_offset_t eol = BufferInputSource::findAndSkipNextEOL();
    qpdf_offset_t to = tell();
    touched_(to > from ? static_cast<size_t>(to - from) : 0);
    return eol;
  }

 private:
  std::function<void(size_t)> touched_;
};

bool white(unsigned char c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

void skipWhite(const unsigned char* d, size_t len, size_t& p) {
  while (p < len && white(d[p])) ++p;
}

std::string word(const unsigned char* d, size_t len, size_t& p) {
  skipWhite(d, len, p);
  size_t s = p;
  while (p < len && !white(d[p]) && !std::strchr("()<>[]{}/%", d[p])) ++p;
  return std::string(reinterpret_cast<const char*>(d + s), p - s);
}

bool number(const std::string& w, long long& v) {
  if (w.empty() || w.size() > 18) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  v = std::strtoll(w.c_str(), nullptr, 10);
  return true;
}

// The largest cross-reference table a file of len bytes may have. Numbering
// objects densely takes several bytes an object even in compressed streams
// (and 20 a classic entry), so a table of more entries than the file has bytes
// comes from a crafted count; the floor leaves room for small files that are
// numbered sparsely. 8388607 is the highest object number PDF asks readers to
// support.
long long maxTableSize(size_t len) {
  const long long kFloor = 65536, kMaxObjects = 8388608;
  long long bytes = len > static_cast<size_t>(kMaxObjects) ? kMaxObjects : static_cast<long long>(len);
  return bytes < kFloor ? kFloor : bytes;
}

// Where each "startxref" keyword of the file's last 4096 bytes ends, in file order.
std::vector<size_t> tailStartxrefs(const unsigned char* d, size_t len) {
  static const char kw[] = "startxref";
  std::vector<size_t> found;
  for (size_t i = len > 4096 ? len - 4096 : 0; i + sizeof kw - 1 <= len; ++i)
    if (std::memcmp(d + i, kw, sizeof kw - 1) == 0) found.push_back(i + sizeof kw - 1);
  return found;
}

bool directInteger(const PdfObject* v, long long& out) {
  if (!v || !v->isInt()) return false;
  out = v->intValue();
  return true;
}

// Whether the entries a cross-reference stream's dictionary announces fit a
// table of limit entries. qpdf keeps an entry for every one of them, and a
// deflated body of a few bytes can hold millions, so the counts are checked
// before qpdf reads the stream. The values are direct integers in any valid
// file; counts that cannot be checked do not fit.
bool streamEntriesFit(const PdfObject& dict, long long limit) {
  const PdfObject* index = dict.get("Index");
  long long first, count;
  if (!index) return directInteger(dict.get("Size"), count) && count >= 0 && count <= limit;
  if (!index->isArray() || index->size() % 2 != 0) return false;
  long long total = 0;
  for (size_t i = 0; i + 1 < index->size(); i += 2) {
    if (!directInteger(&index->at(i), first) || !directInteger(&index->at(i + 1), count)) return false;
    if (first < 0 || count < 0 || first > limit || count > limit - first) return false;
    total += count;
    if (total > limit) return false;
  }
  return true;
}

}  // namespace

PdfObject PdfReader::Impl::convert(QPDFObjectHandle h, bool top, int depth) {
  if (!top && h.isIndirect()) return PdfObject::ref(h.getObjectID(), h.getGeneration());
  if (depth > 100) return PdfObject::null();
  switch (h.getTypeCode()) {
    case ::ot_boolean: return PdfObject::boolean(h.getBoolValue());
    case ::ot_integer: return PdfObject::integer(h.getIntValue());
    case ::ot_real: return PdfObject::real(std::strtod(h.getRealValue().c_str(), nullptr));
    case ::ot_string: return PdfObject::string(h.getStringValue());
    case ::ot_name: {
      std::string n = h.getName();
      return PdfObject::name(n.empty() ? n : n.substr(1));
    }
    case ::ot_array: {
      PdfObject a = PdfObject::array();
      for (auto& item : h.getArrayAsVector()) a.push(convert(item, false, depth + 1));
      return a;
    }
    case ::ot_dictionary:
    case ::ot_stream: {
      QPDFObjectHandle dict = h.isStream() ? h.getDict() : h;
      std::vector<PdfObject::Entry> items;
      for (auto& kv : dict.getDictAsMap()) {
        // isIndirect first: isNull would read the object a reference points to.
        if (!kv.second.isIndirect() && kv.second.isNull()) continue;
        items.emplace_back(kv.first.empty() ? kv.first : kv.first.substr(1), convert(kv.second, false, depth + 1));
      }
      return PdfObject::dict(std::move(items));
    }
    default: return PdfObject::null();
  }
}

void PdfReader::Impl::readOwnData() {
  if (!data || len == 0) return;
  // The last startxref lies in the file's tail.
  std::vector<size_t> found = tailStartxrefs(data, len);
  if (found.empty()) return;
  size_t p = found.back();
  long long off;
  if (!number(word(data, len, p), off)) return;
  startxref = off;
  if (off < 0 || static_cast<unsigned long long>(off) >= len) return;
  p = static_cast<size_t>(off);
  size_t q = p;
  std::string w = word(data, len, q);
  if (w == "xref") return;
  long long n, g;
  size_t r = p;
  if (number(word(data, len, r), n) && number(word(data, len, r), g) && word(data, len, r) == "obj") {
    PdfObject dict;
    if (parseIndirectObject(data, len, p, static_cast<int>(n), static_cast<int>(g), dict) && dict.isDict()) {
      const PdfObject* t = dict.get("Type");
      if (t && t->isName("XRef")) xrefStream = true;
    }
  }
}

void PdfReader::Impl::readFreeEntries() {
  // qpdf keeps no free entries; their generations are read from the classic
  // tables along the /Prev chain (the newest section wins). Tables are read
  // token by token without copies: one may hold every number of the document.
  if (!data || startxref < 0) return;
  std::vector<bool> seen;
  std::vector<std::pair<int, Entry>> freed;
  std::set<long long> visited;
  long long off = startxref;
  auto token = [this](size_t& p, const unsigned char*& at, size_t& n) {
    skipWhite(data, len, p);
    at = data + p;
    while (p < len && !white(data[p]) && !std::strchr("()<>[]{}/%", data[p])) ++p;
    n = static_cast<size_t>(data + p - at);
  };
  auto num = [](const unsigned char* at, size_t n, long long& v) {
    if (n == 0 || n > 18) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (at[i] < '0' || at[i] > '9') return false;
      v = v * 10 + (at[i] - '0');
    }
    return true;
  };
  auto is = [](const unsigned char* at, size_t n, const char* w) {
    return n == std::strlen(w) && std::memcmp(at, w, n) == 0;
  };
  bool done = false;
  while (!done && off >= 0 && static_cast<unsigned long long>(off) < len && visited.insert(off).second &&
         visited.size() < 512) {
    size_t p = static_cast<size_t>(off);
    const unsigned char* at;
    size_t n;
    token(p, at, n);
    if (!is(at, n, "xref")) break;
    for (;;) {
      size_t save = p;
      token(p, at, n);
      long long start, count;
      if (is(at, n, "trailer")) break;
      if (!num(at, n, start)) {
        p = save;
        done = true;
        break;
      }
      token(p, at, n);
      if (!num(at, n, count)) {
        done = true;
        break;
      }
      for (long long i = 0; i < count && !done; ++i) {
        long long o = 0, g = 0;
        token(p, at, n);
        bool ok = num(at, n, o);
        token(p, at, n);
        ok = ok && num(at, n, g);
        token(p, at, n);
        bool f = is(at, n, "f");
        long long number = start + i;
        if (!ok || (!f && !is(at, n, "n")) || number < 0 || number > 8388607) {
          done = true;
          break;
        }
        size_t k = static_cast<size_t>(number);
        if (k >= seen.size()) seen.resize(k + 1 > 2 * seen.size() ? k + 1 : 2 * seen.size(), false);
        if (seen[k]) continue;
        seen[k] = true;
        if (f && !findEntry(static_cast<int>(number))) {
          Entry e;
          e.kind = Kind::Free;
          e.gen = static_cast<int>(g > 65535 ? 65535 : g);
          freed.emplace_back(static_cast<int>(number), e);
        }
      }
      if (done) break;
    }
    if (done) break;
    PdfObject dict;
    if (!parseObject(data, len, p, dict) || !dict.isDict()) break;
    const PdfObject* prev = dict.get("Prev");
    if (!prev || !prev->isInt()) break;
    off = prev->intValue();
  }
  if (freed.empty()) return;
  std::vector<std::pair<int, Entry>> merged;
  merged.reserve(entries.size() + freed.size());
  std::sort(freed.begin(), freed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::merge(entries.begin(), entries.end(), freed.begin(), freed.end(), std::back_inserter(merged),
             [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.swap(merged);
}

const PdfReader::Entry* PdfReader::Impl::findEntry(int num) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), num,
                             [](const std::pair<int, Entry>& e, int n) { return e.first < n; });
  return it != entries.end() && it->first == num ? &it->second : nullptr;
}

// The offset of the first occurrence of text at or after from, or len; read
// in windows, so that a long search hands the mapping's pages back as it goes.
size_t PdfReader::Impl::find(size_t from, const char* text, size_t n) {
  const size_t kWindow = 1u << 20;
  for (size_t at = from; at < len && len - at >= n; at += kWindow) {
    size_t end = len - at > kWindow + n - 1 ? at + kWindow + n - 1 : len;
    const unsigned char* hit = std::search(data + at, data + end, text, text + n);
    mapping.touched(end - at);
    if (hit != data + end) return static_cast<size_t>(hit - data);
  }
  return len;
}

bool PdfReader::Impl::crossReferenceFits() {
  // The sections qpdf may read: from a startxref of the tail along /Prev, and
  // the stream a classic trailer names in /XRefStm. Offsets count from the
  // file's start and, when bytes precede a header, from that header (qpdf's
  // reading of such files).
  if (!data || len == 0) return true;
  const long long limit = maxTableSize(len);
  std::vector<long long> bases = {0};
  for (size_t i = 1; i + 5 <= len && i < 1024; ++i)
    if (std::memcmp(data + i, "%PDF-", 5) == 0) bases.push_back(static_cast<long long>(i));
  std::vector<long long> starts;
  for (size_t p : tailStartxrefs(data, len)) {
    std::string w = word(data, len, p);
    long long off;
    if (number(w[0] == '+' ? w.substr(1) : w, off)) starts.push_back(off);
  }
  // More sections than any document updated by hand or by signing has are
  // refused: each may hold the next one inside its own bytes.
  const size_t kMaxSections = 1024;
  std::set<long long> visited;
  for (long long base : bases) {
    std::vector<long long> todo;
    for (long long off : starts) todo.push_back(off + base);
    while (!todo.empty()) {
      long long off = todo.back();
      todo.pop_back();
      if (off < 0 || static_cast<unsigned long long>(off) >= len || !visited.insert(off).second) continue;
      if (visited.size() > kMaxSections) return false;
      size_t p = static_cast<size_t>(off);
      PdfObject dict;
      if (word(data, len, p) == "xref") {
        // The trailer after the table (a table qpdf cannot read leaves it to repair).
        static const char kTrailer[] = "trailer";
        size_t t = find(p, kTrailer, 7);
        if (t == len) continue;
        p = t + 7;
        if (!parseObject(data, len, p, dict) || !dict.isDict()) continue;
      } else {
        long long n, g;
        p = static_cast<size_t>(off);
        if (!number(word(data, len, p), n) || !number(word(data, len, p), g) || word(data, len, p) != "obj") continue;
        if (!parseObject(data, len, p, dict)) return false;
        // qpdf takes a stream there as cross-reference data when it has /W and /Size.
        if (!dict.isDict()) continue;
        if (dict.get("W") && dict.get("Size") && !streamEntriesFit(dict, limit)) return false;
      }
      for (const char* key : {"Prev", "XRefStm"}) {
        const PdfObject* v = dict.get(key);
        long long to;
        if (directInteger(v, to)) todo.push_back(to + base);
        else if (v && v->isRef()) return false;  // an offset that cannot be followed here
      }
    }
  }
  return true;
}

PdfReader::Status PdfReader::Impl::finishOpen() {
  try {
    trailer = convert(qpdf.getTrailer(), true, 0);
    std::string v = qpdf.getPDFVersion();
    int major = std::atoi(v.c_str());
    size_t dot = v.find('.');
    int minor = dot == std::string::npos ? 0 : std::atoi(v.c_str() + dot + 1);
    if (major < 1 || major > 9) major = 1;
    if (minor < 0 || minor > 9) minor = 4;
    version = major * 10 + minor;
    for (auto& kv : qpdf.getXRefTable()) {
      int num = kv.first.getObj();
      if (num <= 0) continue;
      Entry e;
      e.gen = kv.first.getGen();
      if (kv.second.getType() == 1) {
        e.kind = Kind::InUse;
        e.offset = kv.second.getOffset();
      } else if (kv.second.getType() == 2) {
        e.kind = Kind::InObjectStream;
        e.gen = 0;
      } else {
        continue;
      }
      // qpdf's table is ordered by number and generation: one entry a number,
      // the last generation listed (as a map keyed by number kept it).
      if (!entries.empty() && entries.back().first == num) entries.back().second = e;
      else entries.emplace_back(num, e);
      if (num > highest) highest = num;
    }
    if (qpdf.anyWarnings()) {
      for (auto& w : qpdf.getWarnings())
        if (std::string(w.what()).find("reconstruct") != std::string::npos) repaired = true;
    }
  } catch (const QPDFExc& e) {
    return e.getErrorCode() == qpdf_e_password ? Status::NeedsPassword : Status::Failed;
  } catch (const std::exception&) {
    return Status::Failed;
  }
  readOwnData();
  if (startxref < 0) repaired = true;
  if (!repaired && data && !xrefStream) {
    size_t p = static_cast<size_t>(startxref);
    if (startxref >= static_cast<long long>(len) || word(data, len, p) != "xref") repaired = true;
  }
  readFreeEntries();
  // A /Size the file cannot hold is not taken (the table follows the highest
  // number in use); an object number beyond it makes the file unreadable.
  const long long limit = maxTableSize(len);
  if (highest >= limit) return Status::Failed;
  const PdfObject* size = trailer.get("Size");
  long long s = size && size->isInt() ? size->intValue() : 0;
  if (s < 0 || s > limit) s = 0;
  tableSize = static_cast<int>(s);
  if (highest + 1 > tableSize) tableSize = highest + 1;
  plainReadable = data && !repaired && !trailer.get("Encrypt") && !qpdf.anyWarnings();
  return Status::Ok;
}

PdfReader::PdfReader() : d_(new Impl) {}
PdfReader::~PdfReader() = default;

PdfReader::Status PdfReader::openFile(const std::string& path) {
  struct stat st;
  int fd = fileread::openRegular(path.c_str(), &st);
  if (fd < 0) return Status::Failed;
  if (st.st_size <= 0) {
    ::close(fd);
    return Status::Failed;
  }
  void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return Status::Failed;
  d_->mapping.at = m;
  d_->mapping.len = static_cast<size_t>(st.st_size);
  d_->data = static_cast<const unsigned char*>(m);
  d_->len = d_->mapping.len;
  if (!d_->crossReferenceFits()) return Status::Failed;
  try {
    d_->qpdf.setSuppressWarnings(true);
    Impl::Mapping& mapping = d_->mapping;
    d_->qpdf.processInputSource(std::make_shared<MappedInput>(path, d_->data, d_->len, [&mapping](size_t n) {
      mapping.touched(n);
    }), "");
  } catch (const QPDFExc& e) {
    return e.getErrorCode() == qpdf_e_password ? Status::NeedsPassword : Status::Failed;
  } catch (const std::exception&) {
    return Status::Failed;
  }
  return d_->finishOpen();
}

PdfReader::Status PdfReader::openMemory(const unsigned char* data, size_t len) {
  if (!data || len == 0) return Status::Failed;
  d_->data = data;
  d_->len = len;
  if (!d_->crossReferenceFits()) return Status::Failed;
  try {
    d_->qpdf.setSuppressWarnings(true);
    d_->qpdf.processMemoryFile("memory", reinterpret_cast<const char*>(data), len, "");
  } catch (const QPDFExc& e) {
    return e.getErrorCode() == qpdf_e_password ? Status::NeedsPassword : Status::Failed;
  } catch (const std::exception&) {
    return Status::Failed;
  }
  return d_->finishOpen();
}

const PdfObject& PdfReader::trailer() const { return d_->trailer; }
long long PdfReader::lastXrefOffset() const { return d_->startxref; }
bool PdfReader::lastXrefIsStream() const { return d_->xrefStream; }
bool PdfReader::repaired() const { return d_->repaired; }
int PdfReader::version() const { return d_->version; }
int PdfReader::tableSize() const { return d_->tableSize; }
int PdfReader::highestObject() const { return d_->highest; }

PdfReader::Entry PdfReader::entry(int num) const {
  const Entry* e = d_->findEntry(num);
  return e ? *e : Entry();
}

bool PdfReader::Impl::readPlain(const Entry& e, int num, int gen, PdfObject& out) {
  if (plainReadable && qpdf.anyWarnings()) plainReadable = false;  // qpdf repaired something on the way
  if (!plainReading || !plainReadable || e.kind != Kind::InUse || e.gen != gen || e.offset < 0) return false;
  PdfObject v;
  if (!parsePlainObject(data, len, static_cast<size_t>(e.offset), num, gen, v)) return false;
  // Every reference must name an object of the table as it stands, and a
  // top-level array must hold no dictionary: otherwise qpdf's reading decides.
  bool ok = true;
  // underArray: inside a top-level array, whose dictionaries keep qpdf's order
  // (the stored order is given to the dictionaries of a dictionary only).
  std::function<void(const PdfObject&, bool)> check = [&](const PdfObject& o, bool underArray) {
    if (!ok) return;
    if (o.isRef()) {
      const Entry* t = findEntry(o.refNum());
      if (!t || (t->kind == Kind::InUse ? t->gen != o.refGen()
                                        : t->kind != Kind::InObjectStream || o.refGen() != 0))
        ok = false;
    } else if (o.isArray()) {
      for (size_t i = 0; i < o.size() && ok; ++i) check(o.at(i), underArray);
    } else if (o.isDict()) {
      if (underArray) ok = false;
      for (const auto& kv : o.entries()) check(kv.second, false);
    }
  };
  check(v, v.isArray());
  if (!ok) return false;
  out = std::move(v);
  return true;
}

bool PdfReader::load(int num, int gen, PdfObject& out, bool* isStream) {
  if (num <= 0 || gen < 0) return false;
  Entry e = entry(num);
  if (e.kind != Kind::InUse && e.kind != Kind::InObjectStream) return false;
  // A plain object is read from the file's bytes as qpdf would read it, without
  // qpdf holding a parsed copy: a document of many small objects is read in a
  // fraction of the time and memory.
  if (d_->readPlain(e, num, gen, out)) {
    ++d_->plainReads;
    if (isStream) *isStream = false;
    d_->mapping.touched(64u << 10);
    return true;
  }
  try {
    QPDFObjectHandle h = d_->qpdf.getObject(num, gen);
    if (isStream) *isStream = h.isStream();
    out = d_->convert(h, true, 0);
    d_->parsed.insert(QPDFObjGen(num, gen));
  } catch (const std::exception&) {
    return false;
  }
  if (e.kind == Kind::InUse && out.isDict() && e.offset >= 0) {
    PdfObject order;
    if (parseIndirectObject(d_->data, d_->len, static_cast<size_t>(e.offset), num, gen, order))
      applyKeyOrder(out, order);
    // A fault maps a neighbourhood of pages, not only the dictionary's bytes.
    d_->mapping.touched(64u << 10);
  }
  return true;
}

void PdfReader::readPlainObjects(bool on) { d_->plainReading = on; }
size_t PdfReader::plainReads() const { return d_->plainReads; }

bool PdfReader::load(const PdfObject& ref, PdfObject& out, bool* isStream) {
  if (!ref.isRef()) return false;
  return load(ref.refNum(), ref.refGen(), out, isStream);
}

bool PdfReader::rawStream(int num, int gen, std::string& out) {
  try {
    QPDFObjectHandle h = d_->qpdf.getObject(num, gen);
    if (!h.isStream()) return false;
    std::shared_ptr<Buffer> b = h.getRawStreamData();
    out.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool PdfReader::rawStreamChunks(int num, int gen, const std::function<void(const char*, size_t)>& sink) {
  try {
    QPDFObjectHandle h = d_->qpdf.getObject(num, gen);
    if (!h.isStream()) return false;
    Pl_Function pipe("raw stream", nullptr, [&sink](unsigned char const* data, size_t len) {
      sink(reinterpret_cast<const char*>(data), len);
    });
    // What getRawStreamData collects: no filter undone, decryption applied.
    return h.pipeStreamData(&pipe, nullptr, 0, qpdf_dl_none, false, false);
  } catch (const std::exception&) {
    return false;
  }
}

void PdfReader::forget(int num, int gen) {
  QPDFObjGen og(num, gen);
  // Only what qpdf parsed is held (asking qpdf about another object would parse it).
  if (d_->parsed.erase(og) == 0) return;
  try {
    QPDFObjectHandle h = d_->qpdf.getObject(og);
    if (h.isInteger()) return;
    if (h.isStream()) {
      QPDFObjectHandle type = h.getDict().getKey("/Type");
      if (type.isName() && type.getName() == "/ObjStm") return;
    }
    // What replaceObject leaves is a null in the object's place; the value it
    // held (dictionary, array, stream dictionary) is freed.
    d_->qpdf.replaceObject(og, QPDFObjectHandle::newNull());
  } catch (const std::exception&) {
  }
}

PdfObject PdfReader::resolve(const PdfObject& value) {
  PdfObject cur = value;
  for (int i = 0; i < 32 && cur.isRef(); ++i) {
    PdfObject next;
    if (!load(cur, next)) return PdfObject::null();
    cur = std::move(next);
  }
  return cur.isRef() ? PdfObject::null() : cur;
}

}  // namespace qz
