// XML documents read through libxml2's SAX2 interface, from an open file or
// from bytes in memory, and the canonical form of a whole document made as it
// is read, with no tree.
//
// The canonical form is byte for byte what libxml2's canonicaliser gives for
// the document node of the parsed tree (C14N 1.0, exclusive C14N 1.0 without
// an inclusive prefix list, C14N 1.1) with every node visible except,
// optionally, comments and the subtree of one element named Signature. It
// serves documents without entity declarations or references, with
// well-formed namespaces whose names are absolute URIs: readers check that
// first (see takesNamespace) and hold other documents as a tree.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <functional>

namespace xmlstream {

// Where a document is read from: a regular file from its start (its offset
// is left alone), else the bytes given, which must stay while they are read.
struct Source {
  int fd = -1;
  const char* data = nullptr;
  size_t length = 0;
  static Source bytes(const char* data, size_t length) {
    Source s;
    s.data = data;
    s.length = length;
    return s;
  }
};

// A parser's input: the source's pieces in order; inspect (when set) sees
// each piece before the parser does and stops the parse by returning false.
struct Input {
  explicit Input(const Source& s) : source(s) {}
  Source source;
  size_t offset = 0;
  bool failed = false;  // reading failed or inspect stopped it
  std::function<bool(const char*, size_t)> inspect;
};

// A SAX2 parser context reading input with handler (copied) and options, the
// document named url (may be null); user is left in the context's _private.
// Null when it cannot be made. The caller frees it (xmlFreeParserCtxt) and the
// document it built, and keeps input until then.
xmlParserCtxtPtr parserFor(Input* input, const xmlSAXHandler& handler, void* user, int options,
                           const char* url = nullptr);

// The options on a parser context; with XML_PARSE_NOERROR nothing at all is
// printed (libxml2 reports some of its limits through the validity channel,
// which that option leaves).
void useOptions(xmlParserCtxtPtr ctxt, int options);

// Whether a namespace declaration's name is one the canonicaliser takes
// without question: empty (xmlns=""), or an absolute URI with a scheme and,
// unless it is a URN, a host.
bool takesNamespace(const xmlChar* href);

enum Mode { C14N_1_0 = 0, C14N_EXCLUSIVE = 1, C14N_1_1 = 2 };

typedef bool (*Writer)(void* user, const unsigned char* data, size_t length);

// What the canonical form leaves out.
struct Selection {
  // the subtree of the excluded-th element named Signature in document order
  // (counting from 0, nested ones included); -1: none
  long excluded = -1;
  // the subtree of every element named Signature in this namespace; null: none
  const char* signatureNamespace = nullptr;
  // everything outside the root element (its subtree alone)
  bool rootOnly = false;
};

// The canonical form of the document read from source (parsed with options),
// handed to write in pieces as it is produced, without what selection leaves
// out. False when the document is not well-formed or outside what this
// serves, or when write returns false.
bool canonicalize(const Source& source, int options, Mode mode, bool comments, const Selection& selection,
                  Writer write, void* user);

}  // namespace xmlstream
