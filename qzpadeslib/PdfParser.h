// A small reader of PDF object syntax, used where the library needs what qpdf
// does not keep: the order of a dictionary's keys as stored in the file.
#pragma once

#include <cstddef>

#include "PdfObject.h"

namespace qz {

// Parses one object from data[pos..len). On success stores it in out, moves pos
// past it and returns true. Streams are not read (the dictionary is returned).
bool parseObject(const unsigned char* data, size_t len, size_t& pos, PdfObject& out);

// Parses "num gen obj" followed by an object, starting at offset.
bool parseIndirectObject(const unsigned char* data, size_t len, size_t offset, int num, int gen,
                         PdfObject& out);

// Parses "num gen obj", one object that is not a stream and "endobj", at offset,
// in the strict form: false for anything that PDF readers may read in more than
// one way or that needs repair (an end of line inside a literal string, a name
// with # escapes, integers beyond 18 digits, object numbers that cannot be,
// nesting deeper than 64, a missing endobj), so that the caller hands it to the
// full reader. Dictionary entries whose value is null are left out.
bool parsePlainObject(const unsigned char* data, size_t len, size_t offset, int num, int gen, PdfObject& out);

// Gives the dictionaries of value the key order of the same dictionaries in
// order (entries missing from order keep their place after the ordered ones).
void applyKeyOrder(PdfObject& value, const PdfObject& order);

}  // namespace qz
