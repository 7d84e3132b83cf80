// Diagnostic lines of the library on standard output:
// "qzpadeslib.<function>:<line> <message>".
#pragma once

namespace qz {

void qz_pades_log(int level, const char* module, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace qz

#define QZ_LOG(level, ...) ::qz::qz_pades_log(level, "qzpadeslib", __func__, __LINE__, __VA_ARGS__)
