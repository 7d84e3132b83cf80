// Small helpers of the library: the string setter, file copy and search, dates.
#pragma once

#include <cstdio>
#include <string>

namespace qz {

// Stores text into *field (a heap buffer owned by the caller's record), reusing
// the buffer when its current text is at least as long. With convert, UTF-8 text
// is stored as ISO 8859-1 (text that does not convert is stored as given).
void qz_copy_string(char** field, const char* text, bool convert);

// Whether two paths name the same existing file.
bool same_file(const std::string& a, const std::string& b);

// Byte copy; 0, or -1 when a file cannot be opened or written (also when both
// paths name the same file, which the copy would truncate).
int qzpdf_copy_file(const std::string& from, const std::string& to);
// The library's own work file opened for reading and patching in place; null
// when the name is not a regular file.
FILE* qzpdf_open_work(const std::string& path);

// Offset of the first (or last) occurrence of text in the file; -1 when none or unreadable.
long long qzpdf_find_string_in_file(const std::string& path, const std::string& text, bool last = false);

// PDF date (UTC, "D:%Y%m%d%H%M%S+00'00'") and display date (local, "%d/%m/%Y %H:%M:%S")
// of one reading of the clock.
void get_current_date_new(std::string& pdfDate, std::string& displayDate);

}  // namespace qz
