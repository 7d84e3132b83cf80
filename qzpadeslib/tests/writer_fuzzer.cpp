// Fuzzes the library's writers on PDFs qpdf accepts: the clean rewrite and the
// signature revision must give files that qpdf opens again, and the revision
// must hand out byte ranges that lie inside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PdfReader.h"
#include "pdfclean.h"
#include "qzpadesutils.h"

namespace {

std::string& scratchDir() {
  static std::string dir;
  return dir;
}

void removeScratch() {
  const std::string& dir = scratchDir();
  for (const char* name : {"/in.pdf", "/clean.pdf", "/rev.pdf"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
}

std::string scratch() {
  std::string& dir = scratchDir();
  if (dir.empty()) {
    char tmpl[] = "/tmp/qzpdf-fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    std::atexit(removeScratch);
  }
  return dir;
}

bool opens(const std::string& path) {
  qz::PdfReader r;
  return r.openFile(path) == qz::PdfReader::Status::Ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    qz::PdfReader doc;
    if (doc.openMemory(data, size) != qz::PdfReader::Status::Ok) return 0;
  }
  std::string in = scratch() + "/in.pdf", clean = scratch() + "/clean.pdf", rev = scratch() + "/rev.pdf";
  FILE* f = std::fopen(in.c_str(), "wb");
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (qz::pdfclean(in, clean) == 0 && !opens(clean)) std::abort();
  for (const std::string& source : {in, clean}) {
    qz::RevisionInput ri;
    ri.in = source;
    ri.rev = rev;
    ri.signer = "Fuzz (signer)";
    ri.reason = "r";
    ri.location = "l";
    qz::ByteRange br;
    if (qz::create_revision(ri, br) != 0) continue;
    FILE* r = std::fopen(rev.c_str(), "rb");
    std::fseek(r, 0, SEEK_END);
    long long end = std::ftell(r);
    std::fclose(r);
    if (br.length1 <= 0 || br.start2 <= br.length1 || br.start2 + br.length2 != end) std::abort();
    if (!opens(rev)) std::abort();
  }
  return 0;
}
