#include "PdfReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "PdfParser.h"

namespace qz {

struct PdfReader::Impl {
  QPDF qpdf;
  PdfObject trailer;
  // The document's bytes for our own reading: a read-only mapping of the file
  // or the caller's buffer.
  const unsigned char* data = nullptr;
  size_t len = 0;
  void* mapping = nullptr;
  size_t mappingLen = 0;

  long long startxref = -1;
  bool xrefStream = false;
  bool repaired = false;
  int version = 0;
  int tableSize = 0;
  int highest = 0;
  std::map<int, Entry> entries;

  ~Impl() {
    if (mapping) munmap(mapping, mappingLen);
  }

  Status finishOpen();
  void readOwnData();
  void readFreeEntries();
  PdfObject convert(QPDFObjectHandle h, bool top, int depth);
};

namespace {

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
      PdfObject o = PdfObject::dict();
      for (auto& kv : dict.getDictAsMap()) {
        if (kv.second.isNull() && !kv.second.isIndirect()) continue;
        o.put(kv.first.empty() ? kv.first : kv.first.substr(1), convert(kv.second, false, depth + 1));
      }
      return o;
    }
    default: return PdfObject::null();
  }
}

void PdfReader::Impl::readOwnData() {
  if (!data || len == 0) return;
  // The last startxref lies in the file's tail.
  size_t from = len > 4096 ? len - 4096 : 0;
  const char kw[] = "startxref";
  size_t found = std::string::npos;
  for (size_t i = from; i + sizeof kw - 1 <= len; ++i)
    if (std::memcmp(data + i, kw, sizeof kw - 1) == 0) found = i;
  if (found == std::string::npos) return;
  size_t p = found + sizeof kw - 1;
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
  // tables along the /Prev chain (the newest section wins).
  if (!data || startxref < 0) return;
  std::set<int> seen;
  std::set<long long> visited;
  long long off = startxref;
  while (off >= 0 && static_cast<unsigned long long>(off) < len && visited.insert(off).second && visited.size() < 512) {
    size_t p = static_cast<size_t>(off);
    if (word(data, len, p) != "xref") return;
    for (;;) {
      size_t save = p;
      std::string w = word(data, len, p);
      long long start, count;
      if (w == "trailer") break;
      if (!number(w, start) || !number(word(data, len, p), count)) {
        p = save;
        return;
      }
      for (long long i = 0; i < count; ++i) {
        long long o, g;
        if (!number(word(data, len, p), o) || !number(word(data, len, p), g)) return;
        std::string t = word(data, len, p);
        if (t != "f" && t != "n") return;
        long long num = start + i;
        if (num < 0 || num > 8388607) return;
        int n = static_cast<int>(num);
        if (!seen.insert(n).second) continue;
        if (t == "f" && entries.find(n) == entries.end()) {
          Entry e;
          e.kind = Kind::Free;
          e.gen = static_cast<int>(g > 65535 ? 65535 : g);
          entries[n] = e;
        }
      }
    }
    PdfObject dict;
    if (!parseObject(data, len, p, dict) || !dict.isDict()) return;
    const PdfObject* prev = dict.get("Prev");
    if (!prev || !prev->isInt()) return;
    off = prev->intValue();
  }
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
      entries[num] = e;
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
  const PdfObject* size = trailer.get("Size");
  long long s = size && size->isInt() ? size->intValue() : 0;
  if (s < 0 || s > 8388608) s = 0;
  tableSize = static_cast<int>(s);
  if (highest + 1 > tableSize) tableSize = highest + 1;
  return Status::Ok;
}

PdfReader::PdfReader() : d_(new Impl) {}
PdfReader::~PdfReader() = default;

PdfReader::Status PdfReader::openFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::Failed;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return Status::Failed;
  }
  void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return Status::Failed;
  d_->mapping = m;
  d_->mappingLen = static_cast<size_t>(st.st_size);
  d_->data = static_cast<const unsigned char*>(m);
  d_->len = d_->mappingLen;
  try {
    d_->qpdf.setSuppressWarnings(true);
    d_->qpdf.processFile(path.c_str(), "");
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
  auto it = d_->entries.find(num);
  return it == d_->entries.end() ? Entry() : it->second;
}

bool PdfReader::load(int num, int gen, PdfObject& out, bool* isStream) {
  if (num <= 0 || gen < 0) return false;
  Entry e = entry(num);
  if (e.kind != Kind::InUse && e.kind != Kind::InObjectStream) return false;
  try {
    QPDFObjectHandle h = d_->qpdf.getObject(num, gen);
    if (isStream) *isStream = h.isStream();
    out = d_->convert(h, true, 0);
  } catch (const std::exception&) {
    return false;
  }
  if (e.kind == Kind::InUse && out.isDict() && e.offset >= 0) {
    PdfObject order;
    if (parseIndirectObject(d_->data, d_->len, static_cast<size_t>(e.offset), num, gen, order))
      applyKeyOrder(out, order);
  }
  return true;
}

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
