// The signature revision, the byte range and CMS insertion, and the read-only
// inspection of PDFs.
#pragma once

#include <string>

namespace qz {

// Where the revision put its placeholders, for the byte ranges and the CMS.
struct ByteRange {
  long long start1 = 0, length1 = 0, start2 = 0, length2 = 0;
  long long contentsOffset = -1;  // offset of the "<" of /Contents
  long long placeholderLen = 0;   // bytes the /Contents string holds
};

struct RevisionInput {
  std::string in, rev, signer, reason, image, location;
  double x = -1, y = -1;
  int page = 0;
};

// Appends the signature revision of in to a copy named rev; 0 or a negative code.
int create_revision(const RevisionInput& input, ByteRange& br);

// Writes the two ranges of pdf into out; 0 or -3.
int extract_by_byterage(const std::string& pdf, const std::string& out, long long start1, long long length1,
                        long long start2, long long length2);

// Writes the signed file: a copy of rev with the CMS file as hexadecimal in the
// /Contents string whose "<" is at contentsOffset (-1: the last placeholder in
// the file), appearing under its name only once complete (an earlier file stays whole until
// then); rev is only read. 0, -3 or -6.
int write_signed_pdf(const std::string& rev, const std::string& signedPdf, const std::string& cms,
                     long long contentsOffset, long long placeholderLen);

// Whether a PDF is encrypted: None also when it cannot be read as a PDF;
// Encrypted when it opens without a password (an empty user password, an owner
// password only); NeedsPassword otherwise.
enum class Encryption { None, Encrypted, NeedsPassword };
Encryption encryption(const std::string& path);

class PdfReader;

// What the signing entry asks about its input, from one opening of the file
// (a document of many objects costs its cross-reference reading once): doc is
// left open for the clean rewrite. When the file cannot be opened the same
// lines are logged as by encryption and sigfields_indexes, with the same
// answers (None, 0 fields, repair -1).
struct InputCheck {
  bool opened = false;
  Encryption encryption = Encryption::None;
  int existing = 0;  // signature fields (sigfields_indexes counting)
  int repair = -1;   // pdf_needs_repair
};
InputCheck check_input(PdfReader& doc, const std::string& path);

// The inspection functions behind the exported ones.
int is_pdf_protected(const std::string& path);
int is_pdf_sign_locked(const std::string& path);
int sigfields_indexes(const std::string& path, int* indexes, int capacity);
int num_pages(const std::string& path, int& count);
int page_size(const std::string& path, int index, double& top, double& right);
int extract_cms_from_pdf(const char* pdf, const char* content, const char* cms, int index);
// Whether the reader had to rebuild the cross-reference data: 1 yes, 0 no, -1 cannot open.
int pdf_needs_repair(const std::string& path);

}  // namespace qz
