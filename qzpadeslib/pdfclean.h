// Rewrites a PDF as one revision with a classic cross-reference table.
#pragma once

#include <string>

namespace qz {

class PdfReader;

// 0 on success, -1 on failure.
int pdfclean(const std::string& in, const std::string& out);
// The same over doc, in already opened (successfully) by the caller; doc is
// read through once and cannot be used for anything else afterwards.
int pdfclean(PdfReader& doc, const std::string& in, const std::string& out);

}  // namespace qz
