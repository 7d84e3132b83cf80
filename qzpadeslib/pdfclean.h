// Rewrites a PDF as one revision with a classic cross-reference table.
#pragma once

#include <string>

namespace qz {

// 0 on success, -1 on failure.
int pdfclean(const std::string& in, const std::string& out);

}  // namespace qz
