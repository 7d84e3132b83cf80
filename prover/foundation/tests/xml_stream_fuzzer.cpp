// Fuzz target: the whole document's canonical form made as the text is read
// again (signature reading) against libxml2's canonicaliser over the whole
// tree. The first byte chooses the mode (C14N 1.0, exclusive, 1.1), comments,
// the enveloped signature (the first Signature element) and the form: the
// whole document, the root element by its Id "root" (against the tree's
// transforms), or the XPath form of the enveloped signature with the prefix
// "ds"; the rest is the document. Both readings must agree on whether it is a
// document, and where the signature reading holds only the Signature elements
// the two canonical forms must be the same text, or both fail.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "XMLFile.h"
#include "xml_pieces.h"

namespace {

bool canonical(XMLFile& x, int mode, bool comments, bool enveloped, std::string* out) {
  x.rewind();
  if (enveloped && !x.findTag("Signature")) return false;
  const char* t = x.canonizeDocument(mode, comments ? 1 : 0, enveloped ? 1 : 0);
  if (!t) return false;
  out->assign(t, static_cast<size_t>(x.getCanonicalLen()));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  const int mode = data[0] % 3;
  const bool comments = (data[0] & 4) != 0;
  bool enveloped = (data[0] & 8) != 0;
  const char* xml = reinterpret_cast<const char*>(data + 1);
  XMLFile whole, read;
  const bool parsed = whole.fromBytes(xml, size - 1);
  if (parsed != read.readSignatures(xml, size - 1)) abort();
  if (!parsed || !read.signaturesOnly()) return 0;
  whole.rewind();
  if (enveloped && !whole.findTag("Signature")) enveloped = false;
  std::string a, b;  // the tree's and the streamed form
  const int form = (data[0] >> 4) % 3;
  if (form == 0) {
    const bool ca = canonical(whole, mode, comments, enveloped, &a);
    const bool cb = canonical(read, mode, comments, enveloped, &b);
    if (ca != cb || a != b) abort();
    return 0;
  }
  const char* ns = read.namespaceOf("ds");
  if (form == 1 ? !read.rootHasId("root") : !ns) return 0;
  // the tree's transforms
  const bool started = form == 1 ? whole.startTransforms("#root") : whole.startTransforms();
  if (!started) abort();
  if (form == 1 && enveloped && !whole.applyEnvSig()) abort();
  if (form == 2 && !whole.applyXPath("not(ancestor-or-self::ds:Signature)")) return 0;  // over the XPath budget
  const bool treeDone = mode == 1 ? whole.applyC14nx(0) : mode == 2 ? whole.applyC14n11(0) : whole.applyC14n(0);
  const unsigned char* p = treeDone ? whole.getTransformsResult() : nullptr;
  if (p) a.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(whole.getTransformsResultLen()));
  read.rewind();
  if (enveloped) read.findTag("Signature");
  xmltest::Pieces ours;
  const bool streamed = form == 1 ? read.canonizeRootElement(mode, enveloped ? 1 : 0, xmltest::Pieces::collect, &ours)
                                  : read.canonizeDocumentWithout(mode, ns, xmltest::Pieces::collect, &ours);
  if (streamed != (p != nullptr) || (streamed && a != ours.text)) abort();
  return 0;
}
