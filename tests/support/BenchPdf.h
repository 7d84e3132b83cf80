// The large PDF of the benchmarks that sign or verify PDFs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace orvobench {

// big.pdf in dir: 50 pages, each drawing one uncompressed 4 MB RGB image, about
// 200 MB (made once; a file already there is kept).
inline std::string bigImagePdf(const std::string& dir) {
  std::string path = dir + "/big.pdf";
  if (access(path.c_str(), R_OK) == 0) return path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  const int pages = 50, side = 1182;
  // 1182 * 1182 * 3 is 4,191,372 bytes, and the image's /Length must equal it.
  const size_t imageBytes = static_cast<size_t>(side) * side * 3;
  std::vector<long> offsets;
  long pos = 0;
  // Everything goes through put, so pos is always the file offset of the next byte, which the
  // cross-reference table needs.
  auto put = [&](const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    pos += static_cast<long>(s.size());
  };
  auto obj = [&](int n) {
    // The index is the object number, so slot 0 stays unused for the table's free entry.
    if (static_cast<int>(offsets.size()) < n + 1) offsets.resize(static_cast<size_t>(n) + 1, 0);
    offsets[static_cast<size_t>(n)] = pos;
    put(std::to_string(n) + " 0 obj\n");
  };
  put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  obj(1);
  put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  std::string kids;
  // Page i owns three numbers in a row: page, content, image. Page 0 has 3, 4, 5 and page 49 has
  // 150, 151, 152, so /Size becomes 153.
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i * 3) + " 0 R ";
  obj(2);
  put("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>\nendobj\n");
  // The fixed seed gives the same pixels on every run.
  std::mt19937 rng(1);
  std::string pixels(imageBytes, '\0');
  for (auto& c : pixels) c = static_cast<char>(rng());
  for (int i = 0; i < pages; ++i) {
    int p = 3 + i * 3, c = p + 1, im = p + 2;
    obj(p);
    put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(c) +
        " 0 R /Resources << /XObject << /Im0 " + std::to_string(im) + " 0 R >> >> >>\nendobj\n");
    std::string content = "q 500 0 0 500 50 150 cm /Im0 Do Q\n";
    obj(c);
    put("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n");
    obj(im);
    put("<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) +
        " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " + std::to_string(imageBytes) + " >>\nstream\n");
    // The flips add up: image 1 has bytes 0 and 1 changed, and differs from image 0 in byte 1
    // alone.
    pixels[static_cast<size_t>(i)] ^= 1;  // no two images alike
    put(pixels);
    put("\nendstream\nendobj\n");
  }
  // Taken before the table is written, since startxref must point at its first byte.
  long xref = pos;
  std::string table = "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t n = 1; n < offsets.size(); ++n) {
    // Each entry must be exactly 20 bytes, the space before the newline included, because readers
    // find entries by position.
    std::snprintf(line, sizeof line, "%010ld 00000 n \n", offsets[n]);
    table += line;
  }
  put(table + "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
      std::to_string(xref) + "\n%%EOF\n");
  std::fclose(f);
  return path;
}

}  // namespace orvobench
