// Test fixtures of the PDF signature library: small PDFs written by hand (with a
// correct classic cross-reference table unless asked otherwise), signing through
// the exported interface around `openssl cms`, and a page render for pixel checks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "qzpdfsign.h"

namespace pdftest {

struct PdfLayout {
  int pages = 2;
  int rotateFirst = 0;           // /Rotate of page 1
  bool info = false;             // an /Info dictionary
  bool indirectForm = false;     // /AcroForm as its own object, without /DR
  bool inlineFormNoDr = false;   // /AcroForm inline, without /DR
  int sizeOverride = 0;          // a wrong (too small) /Size
  bool annotsIndirect = false;   // page 1 /Annots as an indirect (empty) array
  bool needAppearances = false;
  bool metadata = false;         // an indirect /Metadata stream in the catalog
};

// The object bodies (object i + 1 is objs[i]) with a correct classic table and
// a trailer of the given /Size and further entries.
inline std::string pdfWithTable(const std::vector<std::string>& objs, size_t size, const std::string& trailerExtra) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  char line[64];
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " " + trailerExtra + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The numbered object bodies (numbers may be sparse) with a correct classic
// table of one subsection per run of numbers; trailer is the whole trailer text.
inline std::string pdfWithNumbers(const std::map<int, std::string>& objs, const std::string& trailer) {
  std::string out = "%PDF-1.4\n";
  std::map<int, size_t> offsets;
  for (const auto& o : objs) {
    offsets[o.first] = out.size();
    out += std::to_string(o.first) + " 0 obj\n" + o.second + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  char line[64];
  for (auto run = offsets.begin(); run != offsets.end();) {
    auto end = std::next(run);
    while (end != offsets.end() && end->first == std::prev(end)->first + 1) ++end;
    out += std::to_string(run->first) + " " + std::to_string(std::distance(run, end)) + "\n";
    for (; run != end; ++run) {
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", run->second);
      out += line;
    }
  }
  return out + "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Catalog, pages and one page (objects 1-3) listed by a cross-reference stream
// (object 4) whose dictionary holds entries besides /Type, /Root and /Length.
// Without records the stream holds the correct /W [1 2 1] records of objects 0-4.
inline std::string xrefStreamPdf(const std::string& entries, std::string records = std::string()) {
  std::string out = "%PDF-1.5\n";
  std::vector<size_t> offsets;
  for (const char* body : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  }
  size_t xref = out.size();
  offsets.push_back(xref);
  if (records.empty()) {
    records = std::string("\x00\x00\x00\xFF", 4);
    for (size_t o : offsets) records += {'\x01', static_cast<char>(o >> 8), static_cast<char>(o & 0xFF), '\x00'};
  }
  out += "4 0 obj\n<< /Type /XRef /Root 1 0 R " + entries + " /Length " + std::to_string(records.size()) +
         " >>\nstream\n" + records + "\nendstream\nendobj\n";
  return out + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Objects: 1 catalog, 2 pages, 3 font, 4 content, then pages, form, info, annots.
inline std::string makePdf(const PdfLayout& s) {
  std::vector<std::string> objs;  // index = number - 1
  auto add = [&](const std::string& body) {
    objs.push_back(body);
    return static_cast<int>(objs.size());
  };
  add("");  // catalog, filled below
  add("");  // pages
  int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string content = "BT /F1 24 Tf 72 700 Td (Hello page) Tj ET\n";
  int cont = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  int annots = s.annotsIndirect ? add("[ ]") : 0;
  std::vector<int> pages;
  for (int i = 0; i < s.pages; ++i) {
    std::string p = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(cont) +
                    " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
    if (i == 0 && s.rotateFirst) p += " /Rotate " + std::to_string(s.rotateFirst);
    if (i == 0 && annots) p += " /Annots " + std::to_string(annots) + " 0 R";
    p += " >>";
    pages.push_back(add(p));
  }
  std::string kids;
  for (int p : pages) kids += std::to_string(p) + " 0 R ";
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(s.pages) + " >>";
  std::string na = s.needAppearances ? " /NeedAppearances true" : "";
  std::string cat = "<< /Type /Catalog /Pages 2 0 R";
  if (s.indirectForm) {
    int form = add("<< /Fields [ ]" + na + " >>");
    cat += " /AcroForm " + std::to_string(form) + " 0 R";
  } else if (s.inlineFormNoDr) {
    cat += " /AcroForm << /Fields [ ]" + na + " >>";
  }
  if (s.metadata) {
    std::string xml = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    int meta = add("<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xml.size()) + " >>\nstream\n" + xml +
                   "\nendstream");
    cat += " /Metadata " + std::to_string(meta) + " 0 R";
  }
  cat += " >>";
  objs[0] = cat;
  int info = s.info ? add("<< /Producer (Orvo tests) /Title (Fixture) >>") : 0;
  size_t size = s.sizeOverride ? static_cast<size_t>(s.sizeOverride) : objs.size() + 1;
  std::string trailer = "/Root 1 0 R";
  if (info) trailer += " /Info " + std::to_string(info) + " 0 R";
  return pdfWithTable(objs, size, trailer);
}

// A PDF from the given object bodies (object i + 1 is objs[i]) with a correct
// classic table; trailerExtra goes into the trailer after /Size.
inline std::string assemblePdf(const std::vector<std::string>& objs, const std::string& trailerExtra) {
  return pdfWithTable(objs, objs.size() + 1, trailerExtra);
}

inline std::string readText(const std::string& path) {
  auto b = orvotest::readFile(path);
  return std::string(b.begin(), b.end());
}

struct SignOptions {
  std::string signer = "Mario Rossi";
  std::string reason = "Approvazione";
  std::string location = "Roma";
  std::string image;
  int page = 0;
  double x = -1, y = -1;
  int cleanFlag = 1;
};

struct SignResult {
  int revRc = 0, signedRc = 0;
  std::string tosign, cms, signedFile, revised, input;
};

// qz_pades_create_rev, the detached CMS by openssl over the .tosign file, then
// qz_pades_create_signed.
inline SignResult signPdf(const std::string& path, const SignOptions& o = SignOptions()) {
  SignResult r;
  qz_pades_ctx* ctx = qz_pades_create_ctx();
  qz_pades_set_pdf_in(ctx, path.c_str());
  if (!o.image.empty()) qz_pades_set_image_file(ctx, o.image.c_str());
  qz_pades_set_signer(ctx, o.signer.c_str());
  if (!o.reason.empty()) qz_pades_set_reason(ctx, o.reason.c_str());
  if (!o.location.empty()) qz_pades_set_location(ctx, o.location.c_str());
  qz_pades_set_ann_pos(ctx, o.x, o.y);
  qz_pades_set_page_to_sign(ctx, o.page);
  qz_pades_set_clean_flag(ctx, o.cleanFlag);
  r.revRc = qz_pades_create_rev(ctx);
  char buf[512];
  r.tosign = qz_pades_get_pdf_tosig(ctx, buf, sizeof buf);
  r.cms = qz_pades_get_cms(ctx, buf, sizeof buf);
  r.revised = path + ".revised";
  r.signedFile = path + ".signed.pdf";
  if (r.revRc == 0) {
    std::string cmd = "openssl cms -sign -binary -cades -md sha256 -outform DER -signer '" + orvotest::pki("signer.pem") +
                      "' -inkey '" + orvotest::pki("signer.key") + "' -in '" + r.tosign + "' -out '" + r.cms + "'";
    auto c = orvotest::run(cmd, true);
    if (c.status != 0) {
      r.signedRc = 100;
    } else {
      r.signedRc = qz_pades_create_signed(ctx);
    }
  }
  qz_pades_destroy_ctx(ctx);
  return r;
}

// Page n (1-based) rendered at 72 dpi as a grey map.
struct GreyImage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  int at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Dark pixels inside [x1, x2) x [y1, y2) in image coordinates.
  int darkIn(int x1, int y1, int x2, int y2) const {
    int n = 0;
    for (int y = std::max(0, y1); y < std::min(height, y2); ++y)
      for (int x = std::max(0, x1); x < std::min(width, x2); ++x)
        if (at(x, y) < 128) ++n;
    return n;
  }
};

inline GreyImage renderPage(const std::string& pdf, int page, const std::string& dir) {
  GreyImage img;
  std::string base = dir + "/render";
  std::string cmd = "pdftoppm -r 72 -gray -f " + std::to_string(page) + " -l " + std::to_string(page) +
                    " -singlefile '" + pdf + "' '" + base + "'";
  if (orvotest::run(cmd, true).status != 0) return img;
  std::string data = readText(base + ".pgm");
  std::istringstream in(data);
  std::string magic;
  int maxv = 0;
  in >> magic >> img.width >> img.height >> maxv;
  in.get();
  if (magic != "P5") return GreyImage();
  size_t start = static_cast<size_t>(in.tellg());
  img.pixels.assign(data.begin() + static_cast<long>(start), data.end());
  if (img.pixels.size() < static_cast<size_t>(img.width) * img.height) return GreyImage();
  return img;
}

}  // namespace pdftest
