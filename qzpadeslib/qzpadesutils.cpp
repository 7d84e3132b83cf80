#include "qzpadesutils.h"

#include <sys/stat.h>

#include <cinttypes>
#include <memory>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "AtomicFile.h"
#include "FileRead.h"
#include "PdfReader.h"
#include "pades_template.h"
#include "pdfutils.h"
#include "qzpadesdebug.h"
#include "qzutils.h"

// Diagnostic line under a given function name.
#define QZ_LOGF(level, function, ...) ::qz::qz_pades_log(level, "qzpadeslib", function, __LINE__, __VA_ARGS__)

namespace qz {

namespace {

// The /ByteRange placeholder: a literal string of fixed printed size (94 bytes
// with its parentheses) that the real range overwrites in place.
const char kByteRangePlaceholder[] =
    "fdnfiudierhgidghiugdnhihreideghiunheingchcinbhircibhrinhtirchgcinirnvihituhtuihtuighirtghtut";
// First bytes of the /Contents placeholder; the rest of it is zeros.
const unsigned char kContentsMarker[16] = {0xFF, 0xAB, 0x1A, 0x1E, 0x45, 0x12, 0x13, 0x35,
                                           0x51, 0xD0, 0xE0, 0x41, 0x60, 0x41, 0x49, 0x99};
const char kContentsMarkerHex[] = "FFAB1A1E4512133551D0E0416041499900000000000000000000";

const PdfObject* dictGet(const PdfObject& d, const char* key) { return d.isDict() ? d.get(key) : nullptr; }

PdfObject resolvedEntry(PdfReader& doc, const PdfObject& d, const char* key) {
  const PdfObject* v = dictGet(d, key);
  return v ? doc.resolve(*v) : PdfObject::null();
}

// Catalog, form and field list when the form says it holds signatures.
bool formFields(PdfReader& doc, PdfObject& fields) {
  PdfObject catalog = resolvedEntry(doc, doc.trailer(), "Root");
  PdfObject form = resolvedEntry(doc, catalog, "AcroForm");
  if (!form.isDict()) return false;
  PdfObject flags = resolvedEntry(doc, form, "SigFlags");
  if (!flags.isInt() || (flags.intValue() & 1) == 0) return false;
  fields = resolvedEntry(doc, form, "Fields");
  return fields.isArray();
}

bool isSignatureField(PdfReader& doc, const PdfObject& field) {
  PdfObject ft = resolvedEntry(doc, field, "FT");
  return ft.isName() && ft.text().compare(0, 3, "Sig") == 0;
}

// The fields of a field list, each object read once: a list that repeats one
// reference costs no more than the object it names.
class FieldList {
 public:
  struct Field {
    bool signature = false, locked = false;
  };
  explicit FieldList(PdfReader& doc) : doc_(doc) {}
  Field at(const PdfObject& item) {
    std::pair<int, int> key(item.refNum(), item.refGen());
    if (item.isRef()) {
      auto known = read_.find(key);
      if (known != read_.end()) return known->second;
    }
    PdfObject field = doc_.resolve(item);
    Field f;
    f.signature = isSignatureField(doc_, field);
    f.locked = field.get("Lock") != nullptr;
    if (item.isRef()) read_[key] = f;
    return f;
  }

 private:
  PdfReader& doc_;
  std::map<std::pair<int, int>, Field> read_;
};

// Counter of object numbers of the revision.
struct Numbers {
  int counter;
  PdfObject take() { return PdfObject::ref(++counter, 0); }
};

PdfObject createNewInfos(PdfReader& doc, const PdfObject& old, const std::string& pdfDate) {
  PdfObject info = old.isDict() ? old : PdfObject::dict();
  const PdfObject* producer = info.get("Producer");
  if (producer) {
    PdfObject p = doc.resolve(*producer);
    std::string text = p.isString() ? p.text() : std::string();
    std::string v = text + ", modified using Velmora Orvo";
    if (v.size() > 1023) v.resize(1023);
    info.put("Producer", PdfObject::string(v));
  } else {
    info.put("Producer", PdfObject::string("Modified using Velmora Orvo"));
  }
  for (const char* key : {"Creator", "Title", "Author", "Subject", "CreationDate"}) {
    const PdfObject* v = info.get(key);
    if (v) {
      if (v->isRef()) info.put(key, doc.resolve(*v));
    } else {
      info.put(key, PdfObject::string("---"));
    }
  }
  info.put("ModDate", PdfObject::string(pdfDate));
  return info;
}

PdfObject fieldsWith(PdfObject arr, const PdfObject& widget) {
  if (!arr.isArray()) arr = PdfObject::array();
  arr.push(widget);
  return arr;
}

// A direct copy of a dictionary entry (a reference is followed), or null.
PdfObject* inlineDict(PdfReader& doc, PdfObject& d, const char* key) {
  PdfObject* v = d.get(key);
  if (!v) return nullptr;
  if (v->isRef()) *v = doc.resolve(*v);
  return v->isDict() ? v : nullptr;
}

// The stream bytes as stored, with /Length made to match them.
bool streamCopy(PdfReader& doc, const PdfObject& ref, PdfObject& dict, std::string& bytes) {
  bool isStream = false;
  if (!doc.load(ref, dict, &isStream) || !isStream || !doc.rawStream(ref.refNum(), ref.refGen(), bytes)) return false;
  const PdfObject* len = dict.get("Length");
  PdfObject lv = len ? doc.resolve(*len) : PdfObject::null();
  if (!lv.isInt() || lv.intValue() != static_cast<long long>(bytes.size()))
    dict.put("Length", PdfObject::integer(static_cast<long long>(bytes.size())));
  return true;
}

// sigfields_indexes on an open document.
int sigfieldsOf(PdfReader& doc, int* indexes, int capacity) {
  PdfObject fields;
  if (!formFields(doc, fields)) return 0;
  if (indexes && (capacity < 0 || static_cast<size_t>(capacity) < fields.size())) {
    QZ_LOGF(1, "get_sigfields_indexes", "Not enought place to store indexes");
    return -1;
  }
  int count = 0;
  FieldList list(doc);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!list.at(fields.at(i)).signature) continue;
    if (indexes) indexes[count] = static_cast<int>(i);
    ++count;
  }
  return count;
}

void logSigfieldsOpenFailed() { QZ_LOGF(1, "get_sigfields_indexes", "Errore qzpdfs_open_xref"); }

// Exactly size bytes of img into out.
void copyImageBytes(FILE* img, RevFile& out, long long size) {
  std::vector<char> buf(65536);
  size_t got;
  long long copied = 0;
  while ((got = std::fread(buf.data(), 1, buf.size(), img)) > 0 && copied < size) {
    if (copied + static_cast<long long>(got) > size) got = static_cast<size_t>(size - copied);
    out.write(std::string(buf.data(), got));
    copied += static_cast<long long>(got);
  }
  // /Length was taken before: a file that shrank meanwhile is padded.
  if (copied < size) out.write(std::string(static_cast<size_t>(size - copied), '\0'));
}

// Where the signature dictionary stands in the revision file.
struct SignaturePlace {
  long long offset = 0;       // its "N 0 obj" line
  size_t contentsPos = 0;     // "/Contents<" in its text
  size_t rangePos = 0;        // the /ByteRange placeholder in its text
  size_t placeholderLen = 0;  // bytes the /Contents string holds
};

// The byte range is computed from the offsets this revision wrote, and the
// placeholders are patched there, not at a first match elsewhere in the file.
ByteRange byteRangeOf(const SignaturePlace& sig, long long end) {
  ByteRange br;
  br.placeholderLen = static_cast<long long>(sig.placeholderLen);
  br.contentsOffset = sig.offset + static_cast<long long>(sig.contentsPos) + 9;
  br.start1 = 0;
  br.length1 = br.contentsOffset;
  br.start2 = br.length1 + 2 * static_cast<long long>(sig.placeholderLen) + 2;
  br.length2 = end - br.start2;
  return br;
}

// Overwrites the /ByteRange placeholder at rangeOffset of the closed revision
// file with the range, padded to the placeholder's size; 0, -3 or -5 when the
// placeholder is not there or the range does not fit.
int patchByteRange(const std::string& path, long long rangeOffset, const ByteRange& br) {
  FILE* f = qzpdf_open_work(path);
  if (!f) return -3;
  char check[94];
  if (fseeko(f, rangeOffset, SEEK_SET) != 0 || std::fread(check, 1, 94, f) != 94 || check[0] != '(' ||
      std::memcmp(check + 1, kByteRangePlaceholder, 92) != 0 || check[93] != ')') {
    std::fclose(f);
    return -5;
  }
  char patch[95];
  std::memset(patch, ' ', sizeof patch);
  int n = std::snprintf(patch, sizeof patch, " [%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " ]",
                        static_cast<int64_t>(br.start1), static_cast<int64_t>(br.length1),
                        static_cast<int64_t>(br.start2), static_cast<int64_t>(br.length2));
  if (n < 0 || n >= 93) {
    std::fclose(f);
    return -5;
  }
  patch[n] = '\0';  // a NUL is white space for PDF readers
  for (int i = n + 1; i < 94; ++i) patch[i] = ' ';
  bool ok = fseeko(f, rangeOffset, SEEK_SET) == 0 && std::fwrite(patch, 1, 94, f) == 94;
  if (std::fclose(f) != 0 || !ok) return -3;
  return 0;
}

// The signature revision of one input: a copy of the file with the new
// objects appended, one step after the other; each step gives 0 or the
// revision's negative code.
class Revision {
 public:
  Revision(const RevisionInput& in, ByteRange& br) : in_(in), br_(br) {}
  ~Revision() {
    if (f_) std::fclose(f_);
  }
  int run();

 private:
  int openInput();
  int startRevisionFile();
  void writeInfo();
  int writeForm(PdfObject& catalog, const PdfObject& rootRef);
  int writePage();
  void writeImage();
  int writeWidget();
  int writeAppearance();
  int writeSignatureDict();
  int writeXrefAndClose();
  int fieldNumber() const { return existing_ + 1; }
  void write(const PdfObject& ref, const PdfObject& obj, const std::string* stream = nullptr) {
    writeobject2(*out_, rows_, ref.refNum(), ref.refGen(), obj, stream);
  }

  const RevisionInput& in_;
  ByteRange& br_;
  PdfReader doc_, tpl_;
  FILE* f_ = nullptr;
  std::unique_ptr<RevFile> out_;
  std::vector<RevRow> rows_;
  Numbers n_{0};
  int existing_ = 0;         // signature fields of the input
  bool xrefStream_ = false;  // the input's last cross-reference section is a stream
  PdfObject rootRef_, catalog_, trailer_;
  PdfObject pageRef_, page_;
  SigRect rect_;
  float W_ = 0;
  bool rotated_ = false;
  PdfObject frm_, widget_, imageRef_, vRef_, nRef_;
  std::string pdfDate_, displayDate_;
  SignaturePlace sig_;
  long long end_ = 0;  // size of the revision file
};

int Revision::writeForm(PdfObject& catalog, const PdfObject& rootRef) {
  PdfObject* formEntry = catalog.get("AcroForm");
  if (formEntry && formEntry->isRef()) {
    // The form dictionary is an object of its own: rewrite it and the catalog.
    PdfObject formRef = *formEntry;
    PdfObject form = doc_.resolve(formRef);
    if (!form.isDict()) form = PdfObject::dict();
    if (form.get("NeedAppearances")) {
      form.remove("NeedAppearances");
      QZ_LOGF(3, "modifyAcroform", "Warning: /NeedAppearances rimosso dal form");
    }
    if (!form.get("SigFlags")) form.put("SigFlags", PdfObject::integer(3));
    if (PdfObject* dr = inlineDict(doc_, form, "DR")) {
      if (PdfObject* xo = inlineDict(doc_, *dr, "XObject")) {
        if (!xo->get("FRM")) {
          frm_ = n_.take();
          xo->put("FRM", frm_);
        }
      }
    } else if (!form.get("DR")) {
      form.put("DA", PdfObject::string("/Helv 0 Tf 0 g "));
      PdfObject helv = PdfObject::dict();
      helv.put("Subtype", PdfObject::name("Type1"));
      helv.put("Encoding", PdfObject::name("WinAnsiEncoding"));
      helv.put("BaseFont", PdfObject::name("Helvetica"));
      helv.put("Name", PdfObject::name("Helv"));
      helv.put("Type", PdfObject::name("Font"));
      PdfObject zadb = PdfObject::dict();
      zadb.put("Subtype", PdfObject::name("Type1"));
      zadb.put("BaseFont", PdfObject::name("ZapfDingbats"));
      zadb.put("Name", PdfObject::name("ZaDb"));
      zadb.put("Type", PdfObject::name("Font"));
      PdfObject fonts = PdfObject::dict();
      fonts.put("Helv", helv);
      fonts.put("ZaDb", zadb);
      frm_ = n_.take();
      PdfObject xo = PdfObject::dict();
      xo.put("FRM", frm_);
      PdfObject dr = PdfObject::dict();
      dr.put("Font", fonts);
      dr.put("XObject", xo);
      dr.put("Encoding", PdfObject::name("WinAnsiEncoding"));
      form.put("DR", dr);
    }
    widget_ = n_.take();
    PdfObject* fields = form.get("Fields");
    PdfObject fieldsRef;
    PdfObject fieldsArray;
    if (fields && fields->isRef()) {
      fieldsRef = *fields;
      fieldsArray = doc_.resolve(fieldsRef);
      if (!fieldsArray.isArray()) {
        // Not an array after all: give the form a list of its own.
        form.put("Fields", fieldsWith(PdfObject::array(), widget_));
        fieldsRef = PdfObject::null();
      }
    } else {
      form.put("Fields", fieldsWith(fields ? *fields : PdfObject::array(), widget_));
    }
    write(formRef, form);
    if (fieldsRef.isRef()) write(fieldsRef, fieldsWith(fieldsArray, widget_));
    PdfObject* meta = catalog.get("Metadata");
    PdfObject metaOld, metaNew;
    if (meta && meta->isRef()) {
      metaOld = *meta;
      metaNew = n_.take();
      *meta = metaNew;
    }
    write(rootRef, catalog);
    if (metaOld.isRef()) {
      PdfObject dict;
      std::string bytes;
      if (streamCopy(doc_, metaOld, dict, bytes)) {
        write(metaNew, dict, &bytes);
      } else {
        // Keep the catalog's old link valid: the renumbered copy is the old object itself.
        PdfObject plain = doc_.resolve(metaOld);
        write(metaNew, plain);
      }
    }
    return 0;
  }

  // Inline or absent form: everything lives in the catalog.
  if (formEntry && formEntry->isDict()) {
    PdfObject& form = *formEntry;
    if (PdfObject* dr = inlineDict(doc_, form, "DR")) {
      if (PdfObject* xo = inlineDict(doc_, *dr, "XObject")) {
        if (!xo->get("FRM")) {
          frm_ = n_.take();
          xo->put("FRM", frm_);
        }
      }
    }
  } else {
    PdfObject tplCatalog;
    if (!tpl_.load(27, 0, tplCatalog)) {
      QZ_LOGF(1, "createNewRootFull", "Errore qzpdfs_load_object");
      return -4;
    }
    PdfObject tplForm = tpl_.resolve(tplCatalog.get("AcroForm") ? *tplCatalog.get("AcroForm") : PdfObject());
    PdfObject tplDr = tplForm.isDict() && tplForm.get("DR") ? tpl_.resolve(*tplForm.get("DR")) : PdfObject();
    PdfObject tplFonts = tplDr.isDict() && tplDr.get("Font") ? tpl_.resolve(*tplDr.get("Font")) : PdfObject();
    PdfObject fonts = PdfObject::dict();
    for (const char* key : {"Helv", "ZaDb"})
      if (tplFonts.isDict() && tplFonts.get(key)) fonts.put(key, tpl_.resolve(*tplFonts.get(key)));
    PdfObject dr = PdfObject::dict();
    dr.put("Font", fonts);
    PdfObject form = PdfObject::dict();
    form.put("DA", PdfObject::string("/Helv 0 Tf 0 g "));
    form.put("DR", dr);
    catalog.put("AcroForm", form);
    formEntry = catalog.get("AcroForm");
  }
  PdfObject& form = *formEntry;
  widget_ = n_.take();
  PdfObject* fields = form.get("Fields");
  PdfObject list = fields ? doc_.resolve(*fields) : PdfObject::array();
  form.put("Fields", fieldsWith(list, widget_));
  form.put("SigFlags", PdfObject::integer(3));
  if (form.get("NeedAppearances")) {
    form.remove("NeedAppearances");
    QZ_LOGF(3, "modifyAcroform", "Warning: /NeedAppearances rimosso dal form");
  }
  write(rootRef, catalog);
  return 0;
}

int Revision::run() {
  if (int rc = openInput()) return rc;
  if (int rc = startRevisionFile()) return rc;
  // New numbers follow both /Size and the highest number in use: a /Size that
  // is too small would otherwise give two objects one number.
  n_.counter = doc_.tableSize() - 1;
  get_current_date_new(pdfDate_, displayDate_);
  writeInfo();
  if (int rc = writeForm(catalog_, rootRef_)) return rc;
  if (int rc = writePage()) return rc;
  rect_ = createNewRect(doc_, page_, existing_, in_.x, in_.y, W_, rotated_);
  writeImage();
  if (int rc = writeWidget()) return rc;
  if (int rc = writeAppearance()) return rc;
  if (int rc = writeSignatureDict()) return rc;
  if (int rc = writeXrefAndClose()) return rc;
  br_ = byteRangeOf(sig_, end_);
  return patchByteRange(in_.rev, sig_.offset + static_cast<long long>(sig_.rangePos), br_);
}

// Opens the input, counts its signature fields and reads its catalog. An
// input that does not open logs the field count's line before its own.
int Revision::openInput() {
  PdfReader::Status st = doc_.openFile(in_.in);
  if (st != PdfReader::Status::Ok) logSigfieldsOpenFailed();
  existing_ = st == PdfReader::Status::Ok ? sigfieldsOf(doc_, nullptr, 0) : 0;
  if (st == PdfReader::Status::NeedsPassword) {
    QZ_LOGF(1, "create_revision", "Errore qzpdfs_open_xref - password needed!");
    return -10;
  }
  if (st != PdfReader::Status::Ok) {
    QZ_LOGF(1, "create_revision", "Errore qzpdfs_open_xref");
    return -1;
  }
  const PdfObject* rootRef = doc_.trailer().get("Root");
  PdfObject catalog = rootRef ? doc_.resolve(*rootRef) : PdfObject::null();
  if (!rootRef || !rootRef->isRef() || !catalog.isDict()) {
    QZ_LOGF(1, "create_revision", "Errore qzpdfs_open_xref");
    return -1;
  }
  rootRef_ = *rootRef;
  catalog_ = std::move(catalog);
  xrefStream_ = doc_.lastXrefIsStream();
  return 0;
}

// The revision file: a copy of the input, open at its end after a newline;
// and the template the new objects are made from.
int Revision::startRevisionFile() {
  if (qzpdf_copy_file(in_.in, in_.rev) != 0) {
    QZ_LOGF(1, "create_revision", "Errore qzpdf_copy_file");
    return -3;
  }
  f_ = qzpdf_open_work(in_.rev);
  if (!f_) return -3;
  if (fseeko(f_, 0, SEEK_END) != 0) return -3;
  out_.reset(new RevFile(f_));
  out_->write("\n");
  if (tpl_.openMemory(pades_adv, pades_adv_len) != PdfReader::Status::Ok) {
    std::printf("PADES - crea - Errore qzpdfs_open_xref (pades_advanced)\n");
    return -4;
  }
  return 0;
}

// The trailer of the revision, with the document information rewritten: in
// place when it is an object of its own, as a new object when it is inline.
void Revision::writeInfo() {
  trailer_ = doc_.trailer();
  if (const PdfObject* info = trailer_.get("Info")) {
    if (info->isRef()) {
      write(*info, createNewInfos(doc_, doc_.resolve(*info), pdfDate_));
    } else if (info->isDict()) {
      PdfObject ref = n_.take();
      write(ref, createNewInfos(doc_, *info, pdfDate_));
      trailer_.put("Info", ref);
    }
  }
}

// The page that shows the signature, with the widget added to its
// annotations: to the array when that is an object of its own, else to the
// page itself.
int Revision::writePage() {
  pageRef_ = qzpdf_find_page_obj(doc_, in_.page);
  if (pageRef_.isNull()) {
    std::printf("Pagina non trovata!\n");
    return -9;
  }
  page_ = doc_.resolve(pageRef_);
  bool isPage = page_.isDict() && dictGet(page_, "Type") && dictGet(page_, "Type")->isName("Page");
  const PdfObject* annots = dictGet(page_, "Annots");
  PdfObject annotsArray = annots && annots->isRef() ? doc_.resolve(*annots) : PdfObject::null();
  if (annots && annots->isRef() && annotsArray.isArray() && isPage) {
    write(*annots, fieldsWith(annotsArray, widget_));
  } else {
    if (!isPage) QZ_LOGF(1, "createNewFirstPage", "Errore... input is not a Page!");
    if (!annots) QZ_LOGF(3, "createNewFirstPage", "No annotation key");
    PdfObject list = annots && annots->isArray() ? *annots : PdfObject::array();
    page_.put("Annots", fieldsWith(list, widget_));
    write(pageRef_, page_);
  }
  return 0;
}

// The signer's image as a stream of the file's bytes, when the file reads as
// a JPEG and opens.
void Revision::writeImage() {
  std::string imageDict;
  long long imageSize = 0;
  if (in_.image.empty() || !createNewImage(in_.image, imageDict, imageSize)) return;
  FILE* img = fileread::openRegularStream(in_.image.c_str());
  if (!img) return;
  imageRef_ = n_.take();
  RevRow row;
  row.offset = out_->tell();
  row.num = imageRef_.refNum();
  rows_.push_back(row);
  out_->write(fmt("%d %d obj\n", imageRef_.refNum(), 0) + imageDict + "\nstream\n");
  copyImageBytes(img, *out_, imageSize);
  std::fclose(img);
  out_->write("endstream\nendobj\n\n");
}

// The widget from the template's: its rectangle, appearance and value, page,
// date and field name.
int Revision::writeWidget() {
  PdfObject widget;
  if (!tpl_.load(85, 0, widget) || !widget.isDict()) {
    QZ_LOGF(1, "createNewAnnotation", "Errore qzpdfs_load_object");
    return -4;
  }
  PdfObject rectArr = PdfObject::array();
  for (int v : {rect_.x1, rect_.y1, rect_.x2, rect_.y2}) rectArr.push(PdfObject::integer(v));
  widget.put("Rect", rectArr);
  PdfObject* dr = widget.get("DR");
  if (!dr || !dr->isDict()) {
    widget.put("DR", PdfObject::dict());
    dr = widget.get("DR");
  }
  PdfObject* xo = dr->get("XObject");
  if (!xo || !xo->isDict()) {
    dr->put("XObject", PdfObject::dict());
    xo = dr->get("XObject");
  }
  if (frm_.isNull()) frm_ = n_.take();
  xo->put("FRM", frm_);
  vRef_ = n_.take();
  widget.put("V", vRef_);
  nRef_ = n_.take();
  PdfObject ap = PdfObject::dict();
  if (const PdfObject* oldAp = widget.get("AP"))
    if (oldAp->isDict()) ap = *oldAp;
  ap.put("N", nRef_);
  widget.put("AP", ap);
  widget.put("P", pageRef_);
  widget.put("M", PdfObject::string(pdfDate_));
  widget.put("T", PdfObject::string(fmt("qzpades sig %d", fieldNumber())));
  write(widget_, widget);
  return 0;
}

// The appearance: the font, the text layer n2, the background n0, the form
// FRM that joins them and the widget's normal appearance N.
int Revision::writeAppearance() {
  AppearanceInput ai;
  ai.rect = rect_;
  ai.rotated = rotated_;
  ai.W = W_;
  ai.signer = in_.signer;
  ai.reason = in_.reason;
  ai.location = in_.location;
  ai.displayDate = displayDate_;
  ai.fontName = fmt("%s%d", "qzpdfsign_font_", fieldNumber());
  ai.imageRef = imageRef_;
  PdfObject fontRef = n_.take();
  PdfObject n2Ref = n_.take();
  PdfObject n0Ref = n_.take();
  ai.fontRef = fontRef;
  PdfObject font, n2, n0, frm, nForm;
  std::string n2s, n0s, frms, ns;
  if (!createNewFont(tpl_, ai.fontName, font) || !createNewN2(tpl_, ai, n2, n2s) ||
      !createNewN0(tpl_, fontRef, ai.fontName, n0, n0s) ||
      !createNewFRM(tpl_, rect_, n2Ref, rotated_, W_, n0Ref, frm, frms) ||
      !createNewN(tpl_, rect_, frm_, nForm, ns))
    return -4;
  write(fontRef, font);
  write(n2Ref, n2, &n2s);
  write(n0Ref, n0, &n0s);
  write(frm_, frm, &frms);
  write(nRef_, nForm, &ns);
  return 0;
}

// Signature dictionary, always the revision's last object, with /Contents and
// /ByteRange as placeholders whose places are kept for the byte range.
int Revision::writeSignatureDict() {
  PdfObject v;
  if (!tpl_.load(76, 0, v) || !v.isDict() || !v.get("Contents") || !v.get("Contents")->isString()) {
    QZ_LOGF(1, "createNewV", "Errore qzpdfs_load_object");
    return -4;
  }
  size_t L = v.get("Contents")->text().size();
  if (L < sizeof kContentsMarker + 10) return -4;
  std::string placeholder(L, '\0');
  std::memcpy(&placeholder[0], kContentsMarker, sizeof kContentsMarker);
  v.put("Contents", PdfObject::string(placeholder));
  v.put("M", PdfObject::string(pdfDate_));
  v.put("Name", PdfObject::string(in_.signer));
  v.put("Reason", PdfObject::string(in_.reason));
  if (!in_.location.empty())
    v.put("Location", PdfObject::string(in_.location));
  else
    v.remove("Location");
  v.put("SubFilter", PdfObject::name("ETSI.CAdES.detached"));
  v.remove("FT");
  v.put("Type", PdfObject::name("Sig"));
  v.put("ByteRange", PdfObject::string(kByteRangePlaceholder));
  sig_.offset = out_->tell();
  sig_.placeholderLen = L;
  std::string vText = fmt("%d %d obj\n", vRef_.refNum(), 0);
  v.printCompact(vText);
  sig_.contentsPos = vText.find("/Contents<");
  sig_.rangePos = vText.find(std::string("(") + kByteRangePlaceholder + ")");
  if (sig_.contentsPos == std::string::npos || sig_.rangePos == std::string::npos) return -5;
  write(vRef_, v);
  return 0;
}

// The cross-reference section in the form of the input's last one, then the
// revision file closed.
int Revision::writeXrefAndClose() {
  if (xrefStream_)
    writeCrossRefStream(*out_, rows_, trailer_, doc_.lastXrefOffset());
  else
    writeXRef_2(*out_, rows_, createNewTrailer(trailer_, n_.counter + 1, doc_.lastXrefOffset()));
  end_ = out_->tell();
  bool written = out_->ok();
  FILE* f = f_;
  f_ = nullptr;
  if (std::fclose(f) != 0 || !written) return -3;
  return 0;
}

}  // namespace

int create_revision(const RevisionInput& input, ByteRange& br) {
  Revision r(input, br);
  return r.run();
}

int extract_by_byterage(const std::string& pdf, const std::string& out, long long start1, long long length1,
                        long long start2, long long length2) {
  if (same_file(pdf, out)) return -3;
  FILE* in = fileread::openRegularStream(pdf.c_str());
  if (!in) return -3;
  AtomicFile o(out);
  if (!o.open()) {
    std::fclose(in);
    return -3;
  }
  bool ok = true;
  std::vector<char> buf(1 << 20);
  for (int part = 0; part < 2 && ok; ++part) {
    long long start = part == 0 ? start1 : start2;
    long long left = part == 0 ? length1 : length2;
    if (start < 0 || left < 0 || fseeko(in, start, SEEK_SET) != 0) {
      ok = false;
      break;
    }
    while (left > 0) {
      size_t want = left < static_cast<long long>(buf.size()) ? static_cast<size_t>(left) : buf.size();
      size_t got = std::fread(buf.data(), 1, want, in);
      if (got == 0 || !o.write(buf.data(), got)) {
        ok = false;
        break;
      }
      left -= static_cast<long long>(got);
    }
  }
  std::fclose(in);
  return ok && o.commit() ? 0 : -3;
}

namespace {

// Where the CMS goes in pdf (the offset of the placeholder's first digit) and its
// hexadecimal digits; 0, -3 or -6. pdf is only read.
int cms_patch(const std::string& signedPdf, const std::string& cms, long long contentsOffset, long long placeholderLen,
              long long& patchAt, std::string& hex) {
  long long at = -1;  // offset of the first hexadecimal digit
  if (contentsOffset >= 0) {
    at = contentsOffset + 1;
  } else {
    // No revision of ours to go by: the newest placeholder is the last one.
    at = qzpdf_find_string_in_file(signedPdf, kContentsMarkerHex, true);
  }
  if (at < 0) return -6;
  FILE* pdf = fileread::openRegularStream(signedPdf.c_str());
  if (!pdf) return -3;
  // The digits there must be the untouched placeholder.
  char head[sizeof kContentsMarkerHex - 1];
  if (fseeko(pdf, at, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, pdf) != sizeof head ||
      std::memcmp(head, kContentsMarkerHex, sizeof head) != 0) {
    std::fclose(pdf);
    return -6;
  }
  if (placeholderLen <= 0) {
    // Count the placeholder's digits up to its ">".
    long long digits = static_cast<long long>(sizeof head);
    int c;
    while ((c = std::fgetc(pdf)) != EOF && c != '>') ++digits;
    if (c != '>') {
      std::fclose(pdf);
      return -6;
    }
    placeholderLen = digits / 2;
  }
  FILE* in = fileread::openRegularStream(cms.c_str());
  if (!in) {
    std::fclose(pdf);
    return -3;
  }
  std::vector<unsigned char> data;
  unsigned char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) {
    data.insert(data.end(), buf, buf + got);
    if (static_cast<long long>(data.size()) > placeholderLen) break;
  }
  bool readOk = !std::ferror(in);
  std::fclose(in);
  // A CMS larger than the placeholder would overwrite the rest of the file.
  if (!readOk || data.empty() || static_cast<long long>(data.size()) > placeholderLen) {
    std::fclose(pdf);
    return readOk && !data.empty() ? -6 : -3;
  }
  std::fclose(pdf);
  static const char digits[] = "0123456789ABCDEF";
  hex.clear();
  hex.reserve(data.size() * 2);
  for (unsigned char c : data) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  patchAt = at;
  return 0;
}

}  // namespace

int write_signed_pdf(const std::string& rev, const std::string& signedPdf, const std::string& cms,
                     long long contentsOffset, long long placeholderLen) {
  if (same_file(rev, signedPdf)) {
    std::printf("Impossibile aprire il file %s\n", signedPdf.c_str());
    return -3;
  }
  long long at = -1;
  std::string hex;
  int rc = cms_patch(rev, cms, contentsOffset, placeholderLen, at, hex);
  if (rc != 0) return rc;
  FILE* in = fileread::openRegularStream(rev.c_str());
  if (!in) return -3;
  AtomicFile out(signedPdf);
  if (!out.open()) {
    std::printf("Impossibile aprire il file %s\n", signedPdf.c_str());
    std::fclose(in);
    return -3;
  }
  std::vector<char> buf(1 << 20);
  size_t got;
  bool ok = true;
  while (ok && (got = std::fread(buf.data(), 1, buf.size(), in)) > 0) ok = out.write(buf.data(), got);
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (!ok || !out.writeAt(static_cast<uint64_t>(at), hex.data(), hex.size()) || !out.commit()) return -3;
  return 0;
}


Encryption encryption(const std::string& path) {
  PdfReader doc;
  PdfReader::Status st = doc.openFile(path);
  if (st == PdfReader::Status::NeedsPassword) return Encryption::NeedsPassword;
  if (st != PdfReader::Status::Ok) {
    QZ_LOG(1, "Errore qzpdfs_open_xref");
    return Encryption::None;
  }
  return doc.trailer().get("Encrypt") ? Encryption::Encrypted : Encryption::None;
}

int is_pdf_protected(const std::string& path) { return encryption(path) == Encryption::None ? 1 : 0; }

int is_pdf_sign_locked(const std::string& path) {
  PdfReader doc;
  if (doc.openFile(path) != PdfReader::Status::Ok) {
    QZ_LOG(1, "Errore qzpdfs_open_xref");
    return 1;
  }
  PdfObject fields;
  if (!formFields(doc, fields)) return 1;
  FieldList list(doc);
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldList::Field f = list.at(fields.at(i));
    if (f.signature && f.locked) return 0;
  }
  return 1;
}

int sigfields_indexes(const std::string& path, int* indexes, int capacity) {
  PdfReader doc;
  if (doc.openFile(path) != PdfReader::Status::Ok) {
    logSigfieldsOpenFailed();
    return 0;
  }
  return sigfieldsOf(doc, indexes, capacity);
}

InputCheck check_input(PdfReader& doc, const std::string& path) {
  InputCheck c;
  PdfReader::Status st = doc.openFile(path);
  if (st == PdfReader::Status::NeedsPassword) {
    c.encryption = Encryption::NeedsPassword;
    return c;
  }
  if (st != PdfReader::Status::Ok) {
    QZ_LOGF(1, "encryption", "Errore qzpdfs_open_xref");
    logSigfieldsOpenFailed();
    return c;
  }
  c.opened = true;
  c.encryption = doc.trailer().get("Encrypt") ? Encryption::Encrypted : Encryption::None;
  if (c.encryption == Encryption::Encrypted) return c;
  c.existing = sigfieldsOf(doc, nullptr, 0);
  c.repair = doc.repaired() ? 1 : 0;
  return c;
}

int num_pages(const std::string& path, int& count) {
  PdfReader doc;
  if (doc.openFile(path) != PdfReader::Status::Ok) {
    QZ_LOGF(1, "qz_pades_get_num_pages", "Errore qzpdfs_open_xref\n");
    return -1;
  }
  PdfObject catalog = resolvedEntry(doc, doc.trailer(), "Root");
  PdfObject pages = resolvedEntry(doc, catalog, "Pages");
  PdfObject c = resolvedEntry(doc, pages, "Count");
  if (!c.isNumber()) return -1;
  long long v = c.intValue();
  count = v < 0 ? 0 : v > 0x7fffffff ? 0x7fffffff : static_cast<int>(v);
  return 0;
}

int page_size(const std::string& path, int index, double& top, double& right) {
  PdfReader doc;
  if (doc.openFile(path) != PdfReader::Status::Ok) {
    QZ_LOGF(1, "qz_pades_get_page_size", "Errore qzpdfs_open_xref\n");
    return -1;
  }
  PdfObject ref = qzpdf_find_page_obj(doc, index);
  if (ref.isNull()) return -9;
  PdfObject page = doc.resolve(ref);
  for (const char* key : {"CropBox", "MediaBox"}) {
    PdfObject box = resolvedEntry(doc, page, key);
    if (!box.isArray() || box.size() < 4) continue;
    PdfObject r = doc.resolve(box.at(2)), t = doc.resolve(box.at(3));
    if (!r.isNumber() || !t.isNumber()) continue;
    top = static_cast<float>(t.realValue());
    right = static_cast<float>(r.realValue());
    return 0;
  }
  return -1;
}

int extract_cms_from_pdf(const char* pdf, const char* content, const char* cms, int index) {
  if (!pdf || !cms || index < 0) {
    QZ_LOG(1, "Errore input");
    return -7;
  }
  PdfReader doc;
  if (doc.openFile(pdf) != PdfReader::Status::Ok) {
    QZ_LOG(1, "Errore qzpdfs_open_xref");
    return -1;
  }
  PdfObject fields, value;
  if (formFields(doc, fields)) {
    if (static_cast<size_t>(index) >= fields.size()) {
      qz_pades_log(1, "qzpadeslib", "getSignatureValue", __LINE__, "Non eisite la firma cercata");
    } else {
      value = resolvedEntry(doc, doc.resolve(fields.at(static_cast<size_t>(index))), "V");
    }
  }
  if (!value.isDict()) {
    QZ_LOG(1, "Errore getSignatureValue");
    return -8;
  }
  PdfObject contents = resolvedEntry(doc, value, "Contents");
  if (!contents.isString()) return 0;
  AtomicFile out(cms);
  const std::string& bytes = contents.text();
  if (!out.open() || !out.write(bytes.data(), bytes.size()) || !out.commit()) return -3;
  PdfObject range = resolvedEntry(doc, value, "ByteRange");
  if (range.isArray() && range.size() >= 4 && content) {
    long long r[4];
    for (int i = 0; i < 4; ++i) r[i] = doc.resolve(range.at(static_cast<size_t>(i))).intValue();
    if (extract_by_byterage(pdf, content, r[0], r[1], r[2], r[3]) != 0) return -5;
  }
  return 0;
}

int pdf_needs_repair(const std::string& path) {
  PdfReader doc;
  if (doc.openFile(path) != PdfReader::Status::Ok) return -1;
  return doc.repaired() ? 1 : 0;
}

}  // namespace qz
