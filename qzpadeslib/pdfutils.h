// Building blocks of the signature revision: page lookup, the widget rectangle,
// the appearance objects copied from the template, and the cross-reference writers.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "PdfObject.h"
#include "PdfReader.h"

namespace qz {

// One object written in the revision.
struct RevRow {
  long long offset = 0;
  int gen = 0;
  int num = 0;
};

// The revised file being appended to; tracks the offsets of what is written.
class RevFile {
 public:
  explicit RevFile(FILE* f) : f_(f) {}
  long long tell() const;
  bool write(const std::string& bytes);
  bool ok() const { return ok_; }

 private:
  FILE* f_;
  bool ok_ = true;
};

// Frames and writes "num gen obj ... endobj" and records the row; object
// streams and cross-reference streams are never written.
void writeobject2(RevFile& f, std::vector<RevRow>& rows, int num, int gen, const PdfObject& obj,
                  const std::string* stream);

// Zero-based page lookup; gives the page's reference or null.
PdfObject qzpdf_find_page_obj(PdfReader& doc, int index);

struct SigRect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Widget rectangle for the page (resolved), with the box's right edge W and the rotation flag.
SigRect createNewRect(PdfReader& doc, const PdfObject& page, int existing, double x, double y, float& W,
                      bool& rotated);

// printf into a string, for PDF syntax (at most 1023 bytes; the rest is cut).
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Texts of the text layer, cut and escaped.
std::string escapePdfText(const std::string& text, size_t maxBytes);

// The appearance builders: copies of template objects changed for this signature.
struct AppearanceInput {
  SigRect rect;
  bool rotated = false;
  float W = 0;
  std::string signer, reason, location, displayDate, fontName;
  PdfObject fontRef, imageRef;  // imageRef null without image
};
bool createNewFont(PdfReader& tpl, const std::string& fontName, PdfObject& out);
bool createNewN2(PdfReader& tpl, const AppearanceInput& in, PdfObject& dict, std::string& stream);
bool createNewN0(PdfReader& tpl, const PdfObject& fontRef, const std::string& fontName, PdfObject& dict,
                 std::string& stream);
bool createNewFRM(PdfReader& tpl, const SigRect& r, const PdfObject& n2, bool rotated, float W, const PdfObject& n0,
                  PdfObject& dict, std::string& stream);
bool createNewN(PdfReader& tpl, const SigRect& r, const PdfObject& frm, PdfObject& dict, std::string& stream);

// JPEG header: the image dictionary's text (colour space from the component
// count). False when the file cannot be read as a JPEG.
bool createNewImage(const std::string& path, std::string& dictText, long long& fileSize);

// Cross-reference writers. The trailer's /Size is size; prev the input's last startxref.
void writeXRef_2(RevFile& f, std::vector<RevRow> rows, const PdfObject& trailer);
PdfObject createNewTrailer(const PdfObject& inputTrailer, int size, long long prev);
void writeCrossRefStream(RevFile& f, std::vector<RevRow> rows, const PdfObject& inputTrailer, long long prev);
// Runs [first, count] of the sorted numbers.
PdfObject make_index_array(std::vector<int> numbers);

}  // namespace qz
