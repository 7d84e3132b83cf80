// Data of XML-DSig references that XMLFile's node-set transforms do not give:
// a file beside the XML file (read under strict rules) and the canonical form
// of the whole document node for the same-document reference URI "".
//
// A file reference reads only a regular file inside the XML file's folder
// (the folder confinement applies to the percent-decoded path):
// absolute paths elsewhere, "..", symbolic links that lead out, devices
// (/dev/zero would fill memory) and FIFOs (which would hang) are refused, as is
// any network address. Parsing refuses the network, external entities and DTD
// loading, as XMLFile does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace xmlref {

// Result code of a reference file that cannot be read.
const unsigned long REFERENCE_NOT_READ = 5206;

// The folder part of a path: up to and including its last "/" or "\", empty
// when it has none.
std::string folderOf(const char* path);

// A reference URI as a path (RFC 3986): "file:" in any case and the empty
// host of "file://" removed, percent-escapes decoded. Empty when the URI names
// a network resource, holds a bad escape or decodes to a NUL.
std::string referencedPath(const char* uri);

// The bytes of the file a reference URI names (relative names taken in
// folder), handed to piece as they are read, whatever the file's size; piece
// returns false to stop. 0 when the whole file was handed over, else
// REFERENCE_NOT_READ.
unsigned long readReferencedFile(const std::string& folder, const char* uri,
                                 const std::function<bool(const unsigned char*, size_t)>& piece);

// Canonicalisation modes (as libxml2 numbers them).
enum Mode { C14N_1_0 = 0, C14N_EXCLUSIVE = 1, C14N_1_1 = 2 };

// The canonical form of the whole document node of xml (processing
// instructions outside the root element included; comments only when asked),
// leaving out the subtree of the signature-th Signature element in document
// order when signature >= 0 (the enveloped-signature transform). False when the
// text is not well-formed or the canonicalisation fails.
bool canonicalDocument(const char* xml, int length, Mode mode, bool withComments, int signature, std::string* out);

}  // namespace xmlref
