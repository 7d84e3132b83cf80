// The exported interface of libqzpdfsign: the signing context and the plain
// functions over it. Everything here translates arguments and results; the work
// is done in qzpadesutils and pdfclean.
#include "qzpdfsign.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "PdfReader.h"
#include "pdfclean.h"
#include "qzpadesdebug.h"
#include "qzpadesutils.h"
#include "qzutils.h"

// C linkage keeps the names unmangled, and default visibility exports them even when the library
// is built with hidden symbols.
#define QZ_EXPORT extern "C" __attribute__((visibility("default")))

// Every char* here is a heap string owned by the context, null until set and freed in
// qz_pades_destroy_ctx. A new string field must be added to that list too.
struct qz_pades_ctx {
  char* pdf_in;
  char* pdf_rev;
  char* pdf_tosig;
  char* cms;
  char* signed_file;
  char* signer;
  char* reason;
  char* location;
  int page_to_sign;
  double ann_x;
  double ann_y;
  char* image_file;
  int clean_flag;
  // Where the last qz_pades_create_rev put the /Contents placeholder of pdf_rev,
  // so the CMS goes into this revision's placeholder and nowhere else.
  long long contents_offset;
  // Counted in bytes of CMS; in the file each byte takes two hexadecimal digits.
  long long placeholder_len;
  char* contents_for;  // the pdf_rev the offset belongs to
};

namespace {

// Building a std::string from a null pointer is undefined, so an unset field becomes an empty one.
std::string str(const char* s) { return s ? s : ""; }

// Paths stay bytes as given; texts are stored as ISO 8859-1.
void setPath(char** field, const char* path) { qz::qz_copy_string(field, path, false); }
void setText(char** field, const char* text) { qz::qz_copy_string(field, text, true); }

// Cuts value to fit and terminates it: "abcdef" with len 5 gives "abcd" and the NUL. A null value
// gives an empty string; a null buffer or a len below 1 leaves everything untouched.
char* copyOut(const char* value, char* buffer, int len) {
  if (!buffer || len <= 0) return buffer;
  size_t n = value ? std::strlen(value) : 0;
  if (n > static_cast<size_t>(len - 1)) n = static_cast<size_t>(len - 1);
  if (n) std::memcpy(buffer, value, n);
  buffer[n] = '\0';
  return buffer;
}

}  // namespace

// calloc leaves all strings null, so a context can be destroyed at any point. The offset needs an
// explicit -1 because 0 would pass as a known position.
QZ_EXPORT qz_pades_ctx* qz_pades_create_ctx(void) {
  qz_pades_ctx* ctx = static_cast<qz_pades_ctx*>(std::calloc(1, sizeof(qz_pades_ctx)));
  if (!ctx) return nullptr;
  ctx->page_to_sign = 0;
  ctx->ann_x = -1.0;
  ctx->ann_y = -1.0;
  ctx->clean_flag = 1;
  ctx->contents_offset = -1;
  return ctx;
}

QZ_EXPORT void qz_pades_destroy_ctx(qz_pades_ctx* ctx) {
  if (!ctx) return;
  for (char* p : {ctx->pdf_in, ctx->pdf_rev, ctx->pdf_tosig, ctx->cms, ctx->signed_file, ctx->signer, ctx->reason,
                  ctx->location, ctx->image_file, ctx->contents_for})
    std::free(p);
  std::free(ctx);
}

// Derives the other paths from the input: "a.pdf" gives "a.pdf.revised", "a.pdf.tosign",
// "a.pdf.tosign.p7s" and "a.pdf.signed.pdf". It also empties signer, reason and location, so call
// it before the setters or their values are lost. Image, page, position and clean flag are kept.
QZ_EXPORT void qz_pades_set_pdf_in(qz_pades_ctx* ctx, const char* path) {
  if (!ctx || !path) return;
  setPath(&ctx->pdf_in, path);
  if (!ctx->pdf_in) return;
  std::string in = ctx->pdf_in;
  setPath(&ctx->pdf_rev, (in + ".revised").c_str());
  setPath(&ctx->pdf_tosig, (in + ".tosign").c_str());
  setPath(&ctx->cms, (in + ".tosign.p7s").c_str());
  setPath(&ctx->signed_file, (in + ".signed.pdf").c_str());
  setText(&ctx->signer, "");
  setText(&ctx->reason, "");
  setText(&ctx->location, "");
}

QZ_EXPORT void qz_pades_set_pdf_rev(qz_pades_ctx* ctx, const char* path) {
  if (ctx) setPath(&ctx->pdf_rev, path);
}
QZ_EXPORT void qz_pades_set_pdf_tosig(qz_pades_ctx* ctx, const char* path) {
  if (ctx) setPath(&ctx->pdf_tosig, path);
}
QZ_EXPORT void qz_pades_set_cms(qz_pades_ctx* ctx, const char* path) {
  if (ctx) setPath(&ctx->cms, path);
}
QZ_EXPORT void qz_pades_set_signed_file(qz_pades_ctx* ctx, const char* path) {
  if (ctx) setPath(&ctx->signed_file, path);
}
QZ_EXPORT void qz_pades_set_signer(qz_pades_ctx* ctx, const char* text) {
  if (ctx) setText(&ctx->signer, text);
}
QZ_EXPORT void qz_pades_set_reason(qz_pades_ctx* ctx, const char* text) {
  if (ctx) setText(&ctx->reason, text);
}
QZ_EXPORT void qz_pades_set_location(qz_pades_ctx* ctx, const char* text) {
  if (ctx) setText(&ctx->location, text);
}
QZ_EXPORT void qz_pades_set_image_file(qz_pades_ctx* ctx, const char* path) {
  if (ctx) setPath(&ctx->image_file, path);
}
QZ_EXPORT void qz_pades_set_page_to_sign(qz_pades_ctx* ctx, int index) {
  if (ctx) ctx->page_to_sign = index;
}
QZ_EXPORT void qz_pades_set_clean_flag(qz_pades_ctx* ctx, int flag) {
  if (ctx) ctx->clean_flag = flag ? 1 : 0;
}
QZ_EXPORT void qz_pades_set_ann_pos(qz_pades_ctx* ctx, double x, double y) {
  if (!ctx) return;
  ctx->ann_x = x;
  ctx->ann_y = y;
}

// Checks the input, rewrites it if needed, appends the signature revision and extracts the bytes
// to sign. Gives 0 or a negative code that qz_pades_decode_error can explain; no exception may
// cross the C boundary.
QZ_EXPORT int qz_pades_create_rev(qz_pades_ctx* ctx) {
  if (!ctx || !ctx->pdf_in || !ctx->pdf_rev || !ctx->pdf_tosig || !ctx->signer || !ctx->reason || !ctx->location)
    return -7;
  try {
    // Forgotten first, so that a failed run cannot leave the previous revision's offset in use.
    ctx->contents_offset = -1;
    // The revision and the clean rewrite are written decrypted: an encrypted input
    // would come out with its owner's restrictions silently dropped.
    // One opening of the input answers the checks and feeds the clean rewrite.
    std::unique_ptr<qz::PdfReader> input(new qz::PdfReader);
    qz::InputCheck check = qz::check_input(*input, ctx->pdf_in);
    switch (check.encryption) {
      case qz::Encryption::NeedsPassword:
        QZ_LOG(1, "PDF protetto da password");
        return -10;
      case qz::Encryption::Encrypted:
        QZ_LOG(1, "PDF cifrato: firma non consentita");
        return -11;
      case qz::Encryption::None:
        break;
    }
    int existing = check.existing;
    // A file whose cross-reference data had to be rebuilt cannot take an
    // incremental update (its /Prev would point at the broken section): an
    // unsigned one is rewritten cleanly first, a signed one is refused.
    bool mustClean = check.repair == 1;
    if (mustClean && existing > 0) {
      QZ_LOG(1, "PDF danneggiato con firme: revisione incrementale non possibile");
      return -1;
    }
    // Cleaning is skipped when signatures exist, since a rewrite would move the bytes they cover.
    // If an optional cleaning fails, the original input is still used; a required one ends the
    // call.
    if ((ctx->clean_flag == 1 && existing == 0) || mustClean) {
      std::string cleaned = std::string(ctx->pdf_in) + ".cleaned.pdf";
      if (check.opened && qz::pdfclean(*input, ctx->pdf_in, cleaned) == 0)
        setPath(&ctx->pdf_in, cleaned.c_str());
      else if (mustClean)
        return -1;
    }
    input.reset();  // the revision reads its own input
    qz::RevisionInput in;
    in.in = ctx->pdf_in;
    in.rev = ctx->pdf_rev;
    in.signer = ctx->signer;
    in.reason = ctx->reason;
    in.location = ctx->location;
    // The image is the one string not required above; empty means a signature without image.
    in.image = str(ctx->image_file);
    in.x = ctx->ann_x;
    in.y = ctx->ann_y;
    in.page = ctx->page_to_sign;
    qz::ByteRange br;
    int rc = qz::create_revision(in, br);
    if (rc < 0) return rc;
    // The bytes to sign are the whole revision except the /Contents string with its angle
    // brackets. With that string at offset 1000 and a 50-byte placeholder, the ranges are 0 to 999
    // and from 1102 on (1000 + 2*50 + 2).
    rc = qz::extract_by_byterage(ctx->pdf_rev, ctx->pdf_tosig, br.start1, br.length1, br.start2, br.length2);
    if (rc < 0) return rc;
    // Recorded only once both the revision and its extract are written.
    ctx->contents_offset = br.contentsOffset;
    ctx->placeholder_len = br.placeholderLen;
    setPath(&ctx->contents_for, ctx->pdf_rev);
    return 0;
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (...) {
    return -1;
  }
}

QZ_EXPORT char* qz_pades_get_pdf_tosig(qz_pades_ctx* ctx, char* buffer, int len) {
  return copyOut(ctx ? ctx->pdf_tosig : nullptr, buffer, len);
}

QZ_EXPORT char* qz_pades_get_cms(qz_pades_ctx* ctx, char* buffer, int len) {
  return copyOut(ctx ? ctx->cms : nullptr, buffer, len);
}

// Second half of the signing: the caller has meanwhile put the CMS of the extracted bytes at the
// cms path. The revision file is only read; the result is a patched copy.
QZ_EXPORT int qz_pades_create_signed(qz_pades_ctx* ctx) {
  if (!ctx || !ctx->pdf_rev || !ctx->cms) return -3;
  try {
    if (!ctx->signed_file) {
      std::string base(ctx->pdf_rev);
      // With the 11-byte suffix the derived path stays within 251 bytes.
      if (base.size() > 240) base.resize(240);
      setPath(&ctx->signed_file, (base + ".signed.pdf").c_str());
      if (!ctx->signed_file) return -3;
    }
    // The offset holds only for the file it was measured in. If pdf_rev was changed since, or no
    // revision was made here, -1 makes write_signed_pdf search for the last placeholder and 0
    // makes it count the digits.
    bool known = ctx->contents_offset >= 0 && ctx->contents_for && std::strcmp(ctx->contents_for, ctx->pdf_rev) == 0;
    return qz::write_signed_pdf(ctx->pdf_rev, ctx->signed_file, ctx->cms, known ? ctx->contents_offset : -1,
                                known ? ctx->placeholder_len : 0);
  } catch (...) {
    return -3;
  }
}

QZ_EXPORT char* qz_pades_decode_error(int code, char* buffer, int len) {
  const char* text;
  switch (code) {
    case 0:
    case 1: text = "Nessun errore"; break;
    case -1: text = "Il PDF e' danneggiato o ha un formato non valido"; break;
    case -2: text = "Problemi di allocazione dinamica della memoria"; break;
    case -3: text = "Errore nell'apertura/creazione del file"; break;
    case -4: text = "Problema nel caricamento del repository di oggetti"; break;
    case -5:
      text = "Non e' stato possibile individuare l'offset nel file revisionato per l'aggiornamento del byterange";
      break;
    case -6:
      text = "Non e' stato possibile individuare l'offset nel file revisionato per l'aggiornamento del signcontent";
      break;
    case -7: text = "Errore nell'input della funzione"; break;
    case -8: text = "Il PDF non ha oggetti firma all'indice fornito"; break;
    case -9: text = "Non esiste la pagina passata in input"; break;
    case -10: text = "Il file e' protetto da password"; break;
    case -11: text = "Il file e' cifrato: la firma ne toglierebbe le protezioni"; break;
    default: text = "Errore non riconosciuto";
  }
  // At most len bytes, the terminator included.
  return copyOut(text, buffer, len);
}

// count is written only on success.
QZ_EXPORT int qz_pades_get_num_pages(qz_pades_ctx* ctx, int* count) {
  if (!ctx || !ctx->pdf_in || !count) return -1;
  try {
    return qz::num_pages(ctx->pdf_in, *count);
  } catch (...) {
    return -1;
  }
}

// Gives the upper right corner of the first page's CropBox, or else of its MediaBox, not a width
// and height: [10 20 605 862] gives top 862 and right 605.
QZ_EXPORT int qz_pades_get_first_page_size(qz_pades_ctx* ctx, double* top, double* right) {
  if (!ctx || !ctx->pdf_in || !top || !right) return -1;
  try {
    return qz::page_size(ctx->pdf_in, 0, *top, *right);
  } catch (...) {
    return -1;
  }
}

// 0 means encrypted or password-protected. 1 means no encryption was found, which includes a null
// path and a file that does not open.
QZ_EXPORT int qz_is_pdf_protected(const char* path) {
  if (!path) return 1;
  try {
    return qz::is_pdf_protected(path);
  } catch (...) {
    return 1;
  }
}

// 0 when some signature field carries a /Lock entry, 1 otherwise, failures included.
QZ_EXPORT int qz_is_pdf_sign_locked(const char* path) {
  if (!path) return 1;
  try {
    return qz::is_pdf_sign_locked(path);
  } catch (...) {
    return 1;
  }
}

// Returns the number of signature fields and stores their positions in the form's /Fields array,
// the same index qz_split_pdf takes. Null indexes only counts. Capacity is compared with the whole
// field list: 5 fields with 2 signatures need room for 5, otherwise the result is -1.
QZ_EXPORT int get_sigfields_indexes(const char* path, int* indexes, int capacity) {
  if (!path) return 0;
  try {
    return qz::sigfields_indexes(path, indexes, capacity);
  } catch (...) {
    return 0;
  }
}

// Null pdf or cms is answered with -7 further down, so no check is needed here. A null content
// writes the CMS alone.
QZ_EXPORT int qz_split_pdf(const char* pdf, const char* content, const char* cms, int field_index) {
  try {
    return qz::extract_cms_from_pdf(pdf, content, cms, field_index);
  } catch (...) {
    return -1;
  }
}

QZ_EXPORT int qz_clean_pdf(const char* in, const char* out) {
  if (!in || !out) return 1;
  try {
    return qz::pdfclean(in, out) == 0 ? 0 : 1;
  } catch (...) {
    return 1;
  }
}
