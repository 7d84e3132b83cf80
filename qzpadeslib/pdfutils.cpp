/*
 * Builds and writes the objects of a signature revision appended to a PDF. qzpdf_find_page_obj
 * picks the page, createNewRect places the box on it, and the createNew functions adapt numbered
 * objects loaded from the template reader tpl. The forms nest: createNewN names the form of
 * createNewFRM, which draws those of createNewN0 and createNewN2, so the inner references must be
 * known first. writeobject2 records offsets in the caller's rows, and writeXRef_2 or
 * writeCrossRefStream turns these into the closing cross-reference section, so it has to run last.
 */
#include "pdfutils.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <set>
#include <utility>

#include <jpeglib.h>

#include "flatedecode.h"
#include "qzpadesdebug.h"
#include "FileRead.h"

namespace qz {

// ftello counts bytes still in stdio's buffer, so offsets are right without a flush.
long long RevFile::tell() const { return ftello(f_); }

// ok_ stays false after the first short write, so the result of a later call, even one with an
// empty string, still reports an earlier failure.
bool RevFile::write(const std::string& bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) ok_ = false;
  return ok_;
}

// The buffer holds 1023 bytes and the terminator; anything longer is cut without notice. Text of
// free length is therefore limited and joined outside, as textLine does.
std::string fmt(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

namespace {

// A value that is no dictionary answers like a missing key, so a null object can be passed
// straight in.
const PdfObject* dictGet(const PdfObject& d, const char* key) { return d.isDict() ? d.get(key) : nullptr; }

bool typeIs(const PdfObject& d, const char* type) {
  const PdfObject* t = dictGet(d, "Type");
  return t && t->isName(type);
}

}  // namespace

// Object streams and cross-reference streams are skipped without a row, so the new section does
// not list them. A null stream means a plain object, while an empty string still writes the stream
// keywords. /Length is not computed here: obj must already state the size of stream.
void writeobject2(RevFile& f, std::vector<RevRow>& rows, int num, int gen, const PdfObject& obj,
                  const std::string* stream) {
  if (obj.isDict() && typeIs(obj, "ObjStm")) {
    QZ_LOG(4, "Non lo scrivo...1");
    return;
  }
  if (obj.isDict() && typeIs(obj, "XRef")) {
    QZ_LOG(4, "Non lo scrivo...2");
    return;
  }
  RevRow row;
  // Taken before the header line goes out, because a cross-reference entry must point at the first
  // byte of "num gen obj".
  row.offset = f.tell();
  row.gen = gen;
  row.num = num;
  rows.push_back(row);
  std::string text = fmt("%d %d obj\n", num, gen);
  obj.printCompact(text);
  text += '\n';
  f.write(text);
  if (stream) {
    f.write("stream\n");
    f.write(*stream);
    f.write("endstream\n");
  }
  f.write("endobj\n\n");
}

namespace {

// Index 0: follow the first kids down; the node's /Type decides.
PdfObject firstPage(PdfReader& doc, PdfObject nodeRef) {
  // The limit of 64 levels ends the descent when kids lead back to an ancestor.
  for (int depth = 0; depth < 64; ++depth) {
    // The result has to be a reference, since the caller needs an object number; a page stored
    // directly in /Kids gives null.
    if (!nodeRef.isRef()) return PdfObject::null();
    PdfObject node = doc.resolve(nodeRef);
    const PdfObject* type = dictGet(node, "Type");
    if (!type) return PdfObject::null();
    if (type->isName("Page")) return nodeRef;
    if (!type->isName("Pages")) return PdfObject::null();
    const PdfObject* kids = dictGet(node, "Kids");
    PdfObject k = kids ? doc.resolve(*kids) : PdfObject::null();
    if (!k.isArray() || k.size() == 0) return PdfObject::null();
    nodeRef = k.at(0);
  }
  return PdfObject::null();
}

using ObjectKey = std::pair<int, int>;
ObjectKey keyOf(const PdfObject& ref) { return ObjectKey(ref.refNum(), ref.refGen()); }

// Depth-first walk with a counter of pages still to skip; stop is set when a
// node of another type ends the search. A tree has each node once: a /Pages
// node met again (a loop, or a node shared by two parents) ends the search too,
// so the walk reads every node at most once. A page listed again is known
// without reading it again.
struct PageWalk {
  PageWalk(PdfReader& d, long long skip) : doc(d), counter(skip) {}
  PdfReader& doc;
  long long counter;
  bool stop = false;
  std::set<ObjectKey> nodes, pages;

  // Skips whole subtrees by their /Count. With counter 5 and two /Pages kids of 3 and 4 pages, the
  // first lowers counter to 2, and the second is entered because 4 > 2; two of its pages are
  // passed and the third is returned. A null result means the subtree held too few pages, or, with
  // stop set, that the search is over.
  PdfObject walk(const PdfObject& node, int depth) {
    if (depth > 64) {
      stop = true;
      return PdfObject::null();
    }
    const PdfObject* kids = dictGet(node, "Kids");
    PdfObject k = kids ? doc.resolve(*kids) : PdfObject::null();
    if (!k.isArray()) return PdfObject::null();
    for (size_t i = 0; i < k.size() && !stop; ++i) {
      const PdfObject& ref = k.at(i);
      bool knownPage = ref.isRef() && pages.count(keyOf(ref));
      PdfObject kid = knownPage ? PdfObject::null() : doc.resolve(ref);
      const PdfObject* type = dictGet(kid, "Type");
      if (knownPage || (type && type->isName("Page"))) {
        if (ref.isRef()) pages.insert(keyOf(ref));
        if (counter == 0) return ref.isRef() ? ref : PdfObject::null();
        --counter;
      } else if (type && type->isName("Pages")) {
        if (ref.isRef() && !nodes.insert(keyOf(ref)).second) {
          stop = true;
          return PdfObject::null();
        }
        const PdfObject* c = dictGet(kid, "Count");
        PdfObject count = c ? doc.resolve(*c) : PdfObject::null();
        long long n = count.intValue();
        if (n > counter) {
          // When /Count promises more pages than the subtree has, counter has still been lowered
          // by the pages met there, so the next sibling continues from the real number.
          PdfObject r = walk(kid, depth + 1);
          if (!r.isNull()) return r;
        } else {
          counter -= n;
        }
      } else {
        stop = true;
      }
    }
    return PdfObject::null();
  }
};

}  // namespace

// index counts from 0, and the result is a reference or null. Index 0 goes through firstPage,
// which does not look at /Count, so a wrong count cannot hide the first page.
PdfObject qzpdf_find_page_obj(PdfReader& doc, int index) {
  const PdfObject* root = doc.trailer().get("Root");
  PdfObject catalog = root ? doc.resolve(*root) : PdfObject::null();
  const PdfObject* pagesRef = dictGet(catalog, "Pages");
  if (!pagesRef) return PdfObject::null();
  PdfObject pages = doc.resolve(*pagesRef);
  if (index <= 0) {
    if (index < 0) return PdfObject::null();
    const PdfObject* kids = dictGet(pages, "Kids");
    PdfObject k = kids ? doc.resolve(*kids) : PdfObject::null();
    if (!k.isArray() || k.size() == 0) return PdfObject::null();
    return firstPage(doc, k.at(0));
  }
  PageWalk w(doc, index);
  // The root is entered beforehand, so a kid pointing back at it counts as a repeat and ends the
  // walk.
  if (pagesRef->isRef()) w.nodes.insert(keyOf(*pagesRef));
  return w.walk(pages, 0);
}

namespace {

// Takes the upper right corner, not a width and height: [10 10 605 852] gives W 605 and H 852. On
// failure W and H keep their values, which lets the caller try several boxes in a row.
bool readBox(PdfReader& doc, const PdfObject& node, const char* key, float& W, float& H) {
  const PdfObject* b = dictGet(node, key);
  if (!b) return false;
  PdfObject box = doc.resolve(*b);
  if (!box.isArray() || box.size() < 4) return false;
  PdfObject w = doc.resolve(box.at(2)), h = doc.resolve(box.at(3));
  if (!w.isNumber() || !h.isNumber()) return false;
  W = static_cast<float>(w.realValue());
  H = static_cast<float>(h.realValue());
  return true;
}

// Converting a double outside the int range is undefined, so such values become 0. NaN fails both
// comparisons and becomes 0 as well.
int truncate(double v) {
  if (!(v > -2e9 && v < 2e9)) return 0;
  return static_cast<int>(v);
}

}  // namespace

// Coordinates are page units from the bottom left. On an unrotated page with W 595 and H 842,
// automatic placement with existing 1 gives 355, 662, 555, 742; existing 2 goes directly below,
// from 582 to 662.
SigRect createNewRect(PdfReader& doc, const PdfObject& page, int existing, double x, double y, float& W,
                      bool& rotated) {
  float H = 0;
  const PdfObject* root = doc.trailer().get("Root");
  PdfObject catalog = root ? doc.resolve(*root) : PdfObject::null();
  const PdfObject* pagesRef = dictGet(catalog, "Pages");
  PdfObject pages = pagesRef ? doc.resolve(*pagesRef) : PdfObject::null();
  // The first readable box wins, the page's own before those of the tree's root, and CropBox
  // before MediaBox. Short-circuiting keeps a later box from overwriting W and H.
  if (!readBox(doc, page, "CropBox", W, H) && !readBox(doc, page, "MediaBox", W, H) &&
      !readBox(doc, pages, "CropBox", W, H) && !readBox(doc, pages, "MediaBox", W, H)) {
    W = 240;
    H = 180;
  }
  const PdfObject* rot = dictGet(page, "Rotate");
  PdfObject rv = rot ? doc.resolve(*rot) : PdfObject::null();
  rotated = rv.isNumber() && static_cast<float>(rv.realValue()) != 0.0f;
  // Rotation swaps the sides of the box and also its margins r (right) and t (top).
  double w = rotated ? 80 : 200, h = rotated ? 200 : 80, r = rotated ? 100 : 40, t = rotated ? 40 : 100;
  double x1, x2, y1, y2;
  double autoY2 = H - t - (existing - 1) * h;
  // One coordinate at -1 or below makes both automatic. Otherwise x and y name the centre: 300,
  // 400 unrotated gives 200 to 400 across and 360 to 440 up.
  if (x <= -1 || y <= -1) {
    x2 = W - r;
    x1 = x2 - w;
    y2 = autoY2;
    y1 = y2 - h;
  } else {
    // A centre at or past the edge falls back to the automatic place on this axis alone; the other
    // axis keeps its given value.
    if (x >= truncate(W)) {
      x2 = W - r;
      x1 = x2 - w;
    } else {
      x1 = x - w / 2;
      x2 = x + w / 2;
    }
    if (y >= truncate(H)) {
      y2 = autoY2;
      y1 = y2 - h;
    } else {
      y1 = y - h / 2;
      y2 = y + h / 2;
    }
  }
  SigRect s;
  s.x1 = truncate(x1);
  s.y1 = truncate(y1);
  s.x2 = truncate(x2);
  s.y2 = truncate(y2);
  return s;
}

// maxBytes limits the escaped length. For "a(b" a limit of 2 gives only "a", because the
// parenthesis needs two bytes; a limit of 3 gives "a\(".
std::string escapePdfText(const std::string& text, size_t maxBytes) {
  // The text is cut before escaping, so an escape is never split and the
  // line's closing ")Tj" is never lost.
  std::string out;
  for (char c : text) {
    size_t need = (c == '(' || c == ')' || c == '\\') ? 2 : 1;
    if (out.size() + need > maxBytes) break;
    if (need == 2) out += '\\';
    out += c;
  }
  return out;
}

namespace {

PdfObject rectArray(const SigRect& r) {
  PdfObject a = PdfObject::array();
  a.push(PdfObject::integer(r.x1));
  a.push(PdfObject::integer(r.y1));
  a.push(PdfObject::integer(r.x2));
  a.push(PdfObject::integer(r.y2));
  return a;
}

// A direct dictionary entry of d (a copy is made when it is a reference).
PdfObject* subDict(PdfReader& tpl, PdfObject& d, const char* key) {
  // A referenced dictionary is copied into d, so changes land in the object being built, and a
  // value of another type is replaced by an empty dictionary. Callers can thus use the result
  // without a null check.
  PdfObject* v = d.get(key);
  if (!v) {
    d.put(key, PdfObject::dict());
    v = d.get(key);
  } else if (v->isRef()) {
    PdfObject resolved = tpl.resolve(*v);
    *v = resolved.isDict() ? resolved : PdfObject::dict();
  } else if (!v->isDict()) {
    *v = PdfObject::dict();
  }
  return v;
}

// A line of at most 1023 bytes: prefix + text (escaped, cut to fit) + suffix.
std::string textLine(const char* prefix, const std::string& text, const char* suffix) {
  // Prefix and suffix are counted first so that they survive whole: "(Data: " and ")Tj" take 10
  // bytes and leave 1013 for the escaped text.
  size_t fixed = std::strlen(prefix) + std::strlen(suffix);
  return prefix + escapePdfText(text, fixed < 1023 ? 1023 - fixed : 0) + suffix;
}

}  // namespace

bool createNewFont(PdfReader& tpl, const std::string& fontName, PdfObject& out) {
  // The object numbers 80, 79, 77, 83 and 84 in these functions belong to the built-in template; a
  // changed template needs them adjusted.
  if (!tpl.load(80, 0, out) || !out.isDict()) {
    QZ_LOG(1, "Errore qzpdfs_load_object");
    return false;
  }
  out.put("Name", PdfObject::name(fontName));
  return true;
}

bool createNewN2(PdfReader& tpl, const AppearanceInput& in, PdfObject& dict, std::string& stream) {
  if (!tpl.load(79, 0, dict) || !dict.isDict()) {
    QZ_LOG(1, "Errore qzpdfs_load_object");
    return false;
  }
  // The cuts count bytes. A reason of 40 bytes fills one line with 27 and the next with 13; what
  // lies beyond 54 is dropped.
  std::string signer = in.signer.substr(0, 27);
  std::string reason1 = in.reason.substr(0, 27);
  std::string reason2 = in.reason.size() > 27 ? in.reason.substr(27, 27) : std::string();
  double b0, b1, b2, b3;
  PdfObject box = PdfObject::array();
  // The form is drawn upright in its own space and turned by createNewFRM, so the page rectangle
  // is mapped back here. With W 595, the rectangle 415, 602, 495, 802 becomes 602, 100, 802, 180:
  // 200 wide and 80 high again.
  if (in.rotated) {
    b0 = in.rect.y1;
    b1 = in.W - in.rect.x2;
    b2 = in.rect.y2;
    b3 = in.W - in.rect.x1;
    box.push(PdfObject::real(b0));
    box.push(PdfObject::real(b1));
    box.push(PdfObject::real(b2));
    box.push(PdfObject::real(b3));
  } else {
    b0 = in.rect.x1;
    b1 = in.rect.y1;
    b2 = in.rect.x2;
    b3 = in.rect.y2;
    box = rectArray(in.rect);
  }
  (void)b3;
  dict.put("BBox", box);
  PdfObject* res = subDict(tpl, dict, "Resources");
  PdfObject* fonts = subDict(tpl, *res, "Font");
  fonts->remove("F1");
  fonts->put(in.fontName, in.fontRef);
  if (!in.imageRef.isNull()) {
    PdfObject xo = PdfObject::dict();
    xo.put("Im1", in.imageRef);
    res->put("XObject", xo);
  }
  // The first baseline lies 70 above the lower edge and the last, 63 further down, 7 above it, so
  // the eight lines fit a box 80 high.
  double X = b0 + 2, Y = b1 + 70;
  std::string c;
  // Drawn before the text, which therefore lies on top. The image is stretched to a 73-unit square
  // ending 3 units from the right edge: with b2 555 it spans 479 to 552. The q and Q pair keeps
  // this scaling away from the text.
  if (!in.imageRef.isNull())
    c += fmt("q\n%f 0 0 %f %f %f cm\n/Im1 Do\nQ\n", 73.0, 73.0, b2 - 73 - 3, b1 + 3);
  c += "BT\n";
  c += fmt("/%s 9.00 Tf\n", in.fontName.c_str());
  // Tm sets an absolute position, so a line does not depend on the ones before it.
  auto tm = [&](double dy) { c += fmt("1 0 0 1 %f %f Tm\n", X, Y - dy); };
  tm(0);
  c += "(Firmato da:)Tj\n";
  tm(9);
  c += textLine("(", signer, ")Tj") + "\n";
  tm(18);
  c += "(Motivo:)Tj\n";
  tm(27);
  c += textLine("(", reason1, ")Tj") + "\n";
  tm(36);
  c += textLine("(", reason2, ")Tj") + "\n";
  tm(45);
  c += in.location.empty() ? "()Tj\n" : "(Luogo:)Tj\n";
  tm(54);
  c += in.location.empty() ? std::string("()Tj\n") : textLine("(", in.location, ")Tj") + "\n";
  tm(63);
  c += textLine("(Data: ", in.displayDate, ")Tj") + "\n";
  c += "ET\n";
  if (!gzip_deflate(c, stream)) return false;
  // Must be the compressed size, so it can only be set after deflating.
  dict.put("Length", PdfObject::integer(static_cast<long long>(stream.size())));
  return true;
}

bool createNewN0(PdfReader& tpl, const PdfObject& fontRef, const std::string& fontName, PdfObject& dict,
                 std::string& stream) {
  if (!tpl.load(77, 0, dict) || !dict.isDict()) {
    QZ_LOG(1, "Errore qzpdfs_load_object");
    return false;
  }
  // The bytes are taken with their filters still applied, so /Filter and /Length of the loaded
  // dictionary stay as they are.
  if (!tpl.rawStream(77, 0, stream)) {
    QZ_LOG(1, "qzpdfs_load_raw_stream");
    return false;
  }
  PdfObject* res = subDict(tpl, dict, "Resources");
  // The whole font dictionary is replaced, which drops any references to template fonts.
  PdfObject fonts = PdfObject::dict();
  fonts.put(fontName, fontRef);
  res->put("Font", fonts);
  return true;
}

bool createNewFRM(PdfReader& tpl, const SigRect& r, const PdfObject& n2, bool rotated, float W, const PdfObject& n0,
                  PdfObject& dict, std::string& stream) {
  if (!tpl.load(83, 0, dict) || !dict.isDict()) {
    QZ_LOG(1, "Errore qzpdfs_load_object");
    return false;
  }
  dict.put("BBox", rectArray(r));
  PdfObject* res = subDict(tpl, dict, "Resources");
  PdfObject* xo = subDict(tpl, *res, "XObject");
  // The new stream draws just n0 and n2. A reference left under the other names would carry a
  // template object number into the output file.
  xo->remove("n4");
  xo->remove("n3");
  xo->remove("n1");
  xo->put("n2", n2);
  xo->put("n0", n0);
  // The rotated matrix sends (x, y) to (W - y, x), the reverse of the mapping in createNewN2: with
  // W 595, the corner 602, 100 lands on 495, 602.
  if (rotated)
    stream = fmt("q 0.00 1.00 -1.00 0.00 %.02f 0.00 cm /n0 Do Q\nq 0.00 1.00 -1.00 0.00 %.02f 0.00 cm /n2 Do Q",
                 static_cast<double>(W), static_cast<double>(W));
  else
    stream = "q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n2 Do Q";
  // The new stream is plain text; with a filter still named, readers would try to decode it.
  dict.remove("Filter");
  dict.put("Length", PdfObject::integer(static_cast<long long>(stream.size())));
  return true;
}

bool createNewN(PdfReader& tpl, const SigRect& r, const PdfObject& frm, PdfObject& dict, std::string& stream) {
  if (!tpl.load(84, 0, dict) || !dict.isDict()) {
    QZ_LOG(1, "Errore qzpdfs_load_object");
    return false;
  }
  if (!tpl.rawStream(84, 0, stream)) {
    QZ_LOG(1, "qzpdfs_load_raw_stream");
    return false;
  }
  dict.put("BBox", rectArray(r));
  PdfObject* res = subDict(tpl, dict, "Resources");
  PdfObject* xo = subDict(tpl, *res, "XObject");
  xo->put("FRM", frm);
  // Without /Matrix the identity applies, so /BBox is in the same coordinates as the one set by
  // createNewFRM.
  dict.remove("Matrix");
  dict.remove("FormType");
  return true;
}

namespace {

// mgr has to stay the first member: libjpeg hands back a pointer to it, which jpegErrorExit casts
// to the whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
  // libjpeg's default handler ends the process; return to the caller instead.
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Keeps libjpeg's warnings and trace messages off stderr.
void jpegSilence(j_common_ptr, int) {}

// Plain C data only between setjmp and longjmp.
bool readJpegHeader(FILE* f, int& width, int& height, int& components, int& precision, bool& adobe) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // Creating the decompressor can itself fail and jump, and the cleanup then must find no stray
  // pointers.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegSilence;
  // Set before the first libjpeg call that can fail. An error returns here a second time with 1
  // and takes the cleanup path.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  width = static_cast<int>(cinfo.image_width);
  height = static_cast<int>(cinfo.image_height);
  components = cinfo.num_components;
  precision = cinfo.data_precision;
  adobe = cinfo.saw_Adobe_marker != 0;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

// The JPEG is meant to be embedded unchanged under /DCTDecode, so /Length is the file size and the
// caller must write exactly that many bytes. Only the header is read, to fill in the dictionary.
bool createNewImage(const std::string& path, std::string& dictText, long long& fileSize) {
  FILE* f = fileread::openRegularStream(path.c_str());
  if (!f) return false;
  if (fseeko(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return false;
  }
  fileSize = ftello(f);
  std::rewind(f);
  int w = 0, h = 0, comps = 0, precision = 0;
  bool adobe = false;
  // Refuses an empty file as well as the -1 of a failed ftello.
  bool ok = fileSize > 0 && readJpegHeader(f, w, h, comps, precision, adobe);
  std::fclose(f);
  if (!ok || w <= 0 || h <= 0 || precision != 8) return false;
  // The colour space follows the JPEG's components; Adobe's CMYK JPEGs store
  // inverted values, which /Decode turns back.
  const char* space;
  const char* decode = "";
  if (comps == 1) {
    space = "/DeviceGray";
  } else if (comps == 3) {
    space = "/DeviceRGB";
  } else if (comps == 4) {
    space = "/DeviceCMYK";
    if (adobe) decode = " /Decode [1 0 1 0 1 0 1 0]";
  } else {
    return false;
  }
  dictText = fmt("<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s /BitsPerComponent 8%s "
                 "/Length %lld /Filter /DCTDecode >>",
                 w, h, space, decode, fileSize);
  return true;
}

namespace {

std::vector<RevRow> sortedRows(std::vector<RevRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const RevRow& a, const RevRow& b) { return a.num < b.num; });
  return rows;
}

}  // namespace

// Gives pairs of first number and run length, as /Index wants them: 7, 3, 4, 5, 12 becomes [3 3 7
// 1 12 1]. No numbers give an empty array.
PdfObject make_index_array(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  PdfObject index = PdfObject::array();
  size_t i = 0;
  while (i < numbers.size()) {
    size_t j = i + 1;
    while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1) ++j;
    index.push(PdfObject::integer(numbers[i]));
    index.push(PdfObject::integer(static_cast<long long>(j - i)));
    i = j;
  }
  return index;
}

// /Prev leads readers to the older section, where they find the objects this revision does not
// replace. Info, Root and ID are carried over when present.
PdfObject createNewTrailer(const PdfObject& inputTrailer, int size, long long prev) {
  PdfObject t = PdfObject::dict();
  t.put("Size", PdfObject::integer(size));
  for (const char* key : {"Info", "Root", "ID"})
    if (const PdfObject* v = inputTrailer.get(key)) t.put(key, *v);
  t.put("Prev", PdfObject::integer(prev));
  return t;
}

void writeXRef_2(RevFile& f, std::vector<RevRow> rows, const PdfObject& trailer) {
  long long start = f.tell();
  rows = sortedRows(rows);
  std::string s = "xref\n";
  size_t i = 0;
  auto runEnd = [&](size_t from) {
    size_t j = from + 1;
    while (j < rows.size() && rows[j].num == rows[j - 1].num + 1) ++j;
    return j;
  };
  // An entry must be exactly 20 bytes, because readers compute its position; the blank before the
  // newline belongs to that length.
  auto entry = [&](const RevRow& r) { s += fmt("%010lld %05d n \n", r.offset, r.gen); };
  // Object 0 opens the table and shares a subsection with a run starting at 1: rows 1, 2, 7 give
  // "0 3" and "7 1", while rows 5, 6 give "0 1" and "5 2".
  if (!rows.empty() && rows[0].num == 1) {
    size_t j = runEnd(0);
    s += fmt("0 %d\n", static_cast<int>(j + 1));
    s += "0000000000 65535 f \n";
    for (; i < j; ++i) entry(rows[i]);
  } else {
    s += "0 1\n0000000000 65535 f \n";
  }
  while (i < rows.size()) {
    size_t j = runEnd(i);
    s += fmt("%d %d\n", rows[i].num, static_cast<int>(j - i));
    for (; i < j; ++i) entry(rows[i]);
  }
  s += "trailer\n";
  trailer.printCompact(s);
  s += "\n\n";
  s += fmt("startxref\n%lld\n%%%%EOF\n", start);
  f.write(s);
}

// The stream takes number M + 1, with M found from rows alone, so rows must include the document's
// highest object number or the new number could already be in use.
void writeCrossRefStream(RevFile& f, std::vector<RevRow> rows, const PdfObject& inputTrailer, long long prev) {
  int M = 0;
  for (const auto& r : rows) {
    QZ_LOG(4, "NEW ID %d", r.num);
    M = std::max(M, r.num);
  }
  long long S = f.tell();
  // The stream lists itself too (a reader checks that every object it finds
  // has an entry).
  RevRow self;
  self.offset = S;
  self.gen = 0;
  self.num = M + 1;
  rows.push_back(self);
  rows = sortedRows(rows);
  // Offset width from the largest offset, at least the three bytes readers expect.
  long long maxOffset = 0;
  for (const auto& r : rows) maxOffset = std::max(maxOffset, r.offset);
  // Three bytes reach 16777215, so an offset of 20000000 needs w = 4. Stopping at 8 keeps the
  // shift below 64 bits.
  int w = 3;
  while (w < 8 && (maxOffset >> (8 * w)) != 0) ++w;
  std::string records;
  std::vector<int> numbers;
  for (const auto& r : rows) {
    // A record is type 1 (in use), the offset and a two-byte generation, high bytes first. Offset
    // 70000 with w = 3 and generation 0 gives 01 01 11 70 00 00.
    records += '\x01';
    for (int b = w - 1; b >= 0; --b) records += static_cast<char>((r.offset >> (8 * b)) & 0xFF);
    records += static_cast<char>((r.gen >> 8) & 0xFF);
    records += static_cast<char>(r.gen & 0xFF);
    numbers.push_back(r.num);
  }
  std::string packed;
  if (!gzip_deflate(records, packed)) return;
  PdfObject d = PdfObject::dict();
  // The highest number is now M + 1, and /Size is one more than that.
  d.put("Size", PdfObject::integer(M + 2));
  for (const char* key : {"Info", "Root", "ID"})
    if (const PdfObject* v = inputTrailer.get(key)) d.put(key, *v);
  d.put("Prev", PdfObject::integer(prev));
  PdfObject W = PdfObject::array();
  // These widths must match the record layout above, or every entry is misread.
  W.push(PdfObject::integer(1));
  W.push(PdfObject::integer(w));
  W.push(PdfObject::integer(2));
  d.put("W", W);
  d.put("Type", PdfObject::name("XRef"));
  // The records carry no object numbers; they are matched through /Index by position, which works
  // because both follow the order of num.
  d.put("Index", make_index_array(numbers));
  d.put("Filter", PdfObject::name("FlateDecode"));
  d.put("Length", PdfObject::integer(static_cast<long long>(packed.size())));
  std::string s = fmt("%d %d obj\n", M + 1, 0);
  s += d.expanded();
  s += "\nstream\n";
  s += packed;
  s += "endstream\nendobj\n\n";
  s += fmt("startxref\n%lld\n%%%%EOF\n", S);
  f.write(s);
}

}  // namespace qz
