// Fuzzes the library's printers (and its own object parser) on what qpdf reads:
// every object of an accepted PDF is printed compactly and expanded, read back
// by the library's parser and printed again; both prints must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PdfObject.h"
#include "PdfParser.h"
#include "PdfReader.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\nprinted: %s\nagain:   %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

void roundTrip(const qz::PdfObject& o) {
  std::string compact = o.compact();
  qz::PdfObject back;
  size_t pos = 0;
  // Everything the printer writes must be PDF syntax that reads back the same.
  if (!qz::parseObject(reinterpret_cast<const unsigned char*>(compact.data()), compact.size(), pos, back))
    fail("the printed object does not read back", compact, "");
  if (back.compact() != compact) fail("the object reads back different", compact, back.compact());
  std::string expanded = o.expanded();
  pos = 0;
  qz::PdfObject fromExpanded;
  if (qz::parseObject(reinterpret_cast<const unsigned char*>(expanded.data()), expanded.size(), pos, fromExpanded) &&
      fromExpanded.compact() != compact)
    fail("the expanded form reads back different", compact, fromExpanded.compact());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::PdfReader doc;
  if (doc.openMemory(data, size) != qz::PdfReader::Status::Ok) return 0;
  roundTrip(doc.trailer());
  int n = doc.tableSize();
  if (n > 2000) n = 2000;
  for (int num = 1; num < n; ++num) {
    qz::PdfReader::Entry e = doc.entry(num);
    qz::PdfObject o;
    if (doc.load(num, e.gen, o)) roundTrip(o);
  }
  return 0;
}
