/*
 * Produces a document's canonical form while libxml2 parses it, without building a tree of the
 * content. canonicalize runs the parser over an Input with the callbacks of Canonical installed;
 * readInput feeds it from the file or the bytes, and the callbacks append to one buffer that goes
 * to the writer in pieces. Canonical keeps what a tree would otherwise supply: the depth, the
 * position relative to the root element, the namespaces in scope and, in exclusive mode, those
 * already rendered. Pieces reach the writer before the whole document is known to be well-formed,
 * so they count only once the call has returned true.
 */
#include "XMLStream.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace xmlstream {

namespace {

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// The read callback given to libxml2: the number of bytes delivered, 0 at the end of the input, -1
// on failure. A failure is remembered in the Input, so later calls fail too and canonicalize can
// tell a broken read from a document that simply ended.
int readInput(void* context, char* buffer, int length) {
  Input* in = static_cast<Input*>(context);
  if (in->failed || length <= 0) return in->failed ? -1 : 0;
  size_t n = 0;
  if (in->source.fd >= 0) {
    ssize_t r;
    // pread takes the position from in->offset and leaves the descriptor's own offset unmoved, so
    // the same open file can be read again from its start. A read interrupted by a signal is
    // repeated.
    do r = pread(in->source.fd, buffer, static_cast<size_t>(length), static_cast<off_t>(in->offset));
    while (r < 0 && errno == EINTR);
    if (r < 0) {
      in->failed = true;
      return -1;
    }
    n = static_cast<size_t>(r);
  } else {
    // An offset at or past the end gives 0 rather than an unsigned subtraction that wraps to a
    // huge count.
    size_t left = in->offset < in->source.length ? in->source.length - in->offset : 0;
    n = std::min(left, static_cast<size_t>(length));
    if (n) memcpy(buffer, in->source.data + in->offset, n);
  }
  // inspect runs before the offset moves and before the parser gets the bytes, so a refused piece
  // is not parsed at all.
  if (n && in->inspect && !in->inspect(buffer, n)) {
    in->failed = true;
    return -1;
  }
  in->offset += n;
  return static_cast<int>(n);
}

}  // namespace

xmlParserCtxtPtr parserFor(Input* input, const xmlSAXHandler& handler, void* user, int options, const char* url) {
  xmlSAXHandler copy = handler;
  // With a null user pointer libxml2 passes the parser context itself to the callbacks. Its own
  // SAX2 handlers need that, and Canonical::of relies on it to reach its object through _private.
  xmlParserCtxtPtr ctxt = xmlCreateIOParserCtxt(&copy, nullptr, readInput, nullptr, input, XML_CHAR_ENCODING_NONE);
  if (!ctxt) return nullptr;
  useOptions(ctxt, options);
  // The name is duplicated with libxml2's allocator because the parser input owns it and frees it
  // with the context.
  if (url && ctxt->input && !ctxt->input->filename)
    ctxt->input->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(url)));
  ctxt->_private = user;
  return ctxt;
}

void useOptions(xmlParserCtxtPtr ctxt, int options) {
  xmlCtxtUseOptions(ctxt, options);
  if (options & XML_PARSE_NOERROR) {
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
  }
}

bool takesNamespace(const xmlChar* href) {
  if (!href || !*href) return true;
  xmlURIPtr uri = xmlParseURI(C(href));
  if (!uri) return false;
  bool ok = uri->scheme && *uri->scheme && (strcmp(uri->scheme, "urn") == 0 || (uri->server && *uri->server));
  xmlFreeURI(uri);
  return ok;
}

namespace {

const char* const XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";
const size_t PIECE = 64 * 1024;

// The canonicaliser's state while the document is read.
class Canonical {
 public:
  Canonical(Mode mode, bool comments, const Selection& selection, Writer write, void* user)
      : mode(mode), comments(comments), selection(selection), write(write), user(user) {
    // A piece is flushed once it reaches PIECE, so the buffer can overshoot by the last append;
    // the spare 4096 bytes spare most such overshoots a reallocation.
    out.reserve(PIECE + 4096);
  }
  // Hands over what is left below the size of a piece. It has to run after the parse, or the tail
  // of the output is lost.
  bool finish() {
    if (!failed && !out.empty()) flush();
    return !failed;
  }
  bool failed = false;

  static Canonical* of(void* ctx) { return static_cast<Canonical*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }
  static bool inSubset(void* ctx) { return static_cast<xmlParserCtxtPtr>(ctx)->inSubset != 0; }
  // failed is set as well as stopping the parser, because callbacks test it first and must do
  // nothing if one still arrives.
  static void stop(void* ctx) {
    of(ctx)->failed = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
  }

  static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                           int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                           const xmlChar** attributes) {
    Canonical* c = of(ctx);
    if (c->failed) return;
    // depth counts left out elements too; endElement undoes it on both of its paths, so the root
    // element is at depth 1 in either case.
    ++c->depth;
    const bool signature = strcmp(C(localname), "Signature") == 0;
    // Inside a left out subtree skip counts the open elements, and Signature elements are still
    // numbered, since Selection::excluded counts nested ones too.
    if (c->skip) {
      ++c->skip;
      if (signature) ++c->signatures;
      return;
    }
    // The post-increment numbers each Signature met here. With excluded = 1, the first compares 0
    // with 1 and is kept, the next compares 1 with 1 and starts the skip. The comparison must stay
    // first in the condition so that the count moves even when the namespace test decides.
    const bool excluded = signature && (c->signatures++ == c->selection.excluded ||
                                        (c->selection.signatureNamespace && uri &&
                                         strcmp(C(uri), c->selection.signatureNamespace) == 0));
    if (excluded) {
      // The element itself counts as the first open one, so skip returns to 0 exactly at its own
      // end tag. element() is not called for it, hence it adds nothing to scope or marks.
      c->skip = 1;
      return;
    }
    if (c->depth == 1) c->position = INSIDE;
    // Defaulted attributes of the internal subset are not in the tree unless
    // the parser was asked to complete them.
    if (!(static_cast<xmlParserCtxtPtr>(ctx)->loadsubset & XML_COMPLETE_ATTRS)) nbAttributes -= nbDefaulted;
    // libxml2 places defaulted attributes at the end of the array, so lowering the count above is
    // enough to drop them.
    c->element(localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, attributes);
    if (c->failed) stop(ctx);
  }

  static void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
    Canonical* c = of(ctx);
    if (c->failed) return;
    if (c->skip) {
      --c->skip;
      --c->depth;
      return;
    }
    c->put("</", 2);
    c->qname(prefix, localname);
    c->put(">", 1);
    while (!c->scope.empty() && c->scope.back().depth == c->depth) c->scope.pop_back();
    // The start of this element recorded the size of rendered; going back to it forgets what the
    // element rendered, so a following sibling renders its namespaces again.
    if (c->mode == C14N_EXCLUSIVE && !c->marks.empty()) {
      c->rendered.resize(c->marks.back());
      c->marks.pop_back();
    }
    if (--c->depth == 0) c->position = AFTER;
    if (c->failed) stop(ctx);
  }

  // Also serves CDATA sections, which the canonical form replaces by their escaped text: a section
  // holding a<b comes out as a&lt;b. Text at depth 0 is white space around the root element and is
  // dropped.
  static void characters(void* ctx, const xmlChar* ch, int len) {
    Canonical* c = of(ctx);
    if (c->failed || c->skip || c->depth == 0 || len <= 0) return;
    c->escaped(C(ch), static_cast<size_t>(len), TEXT);
    if (c->failed) stop(ctx);
  }

  // Outside the root element a line feed separates the instruction from it: after the instruction
  // when it comes before the root, ahead of it when it comes after. Instructions in the internal
  // subset are left out with the rest of the document type declaration.
  static void instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    Canonical* c = of(ctx);
    if (c->failed || c->skip || inSubset(ctx) || (c->selection.rootOnly && c->depth == 0)) return;
    c->put(c->position == AFTER ? "\n<?" : "<?", c->position == AFTER ? 3 : 2);
    c->put(C(target), strlen(C(target)));
    if (data && *data) {
      c->put(" ", 1);
      c->escaped(C(data), strlen(C(data)), OTHER);
    }
    c->put(c->position == BEFORE ? "?>\n" : "?>", c->position == BEFORE ? 3 : 2);
    if (c->failed) stop(ctx);
  }

  static void comment(void* ctx, const xmlChar* value) {
    Canonical* c = of(ctx);
    if (c->failed || !c->comments || c->skip || inSubset(ctx) || (c->selection.rootOnly && c->depth == 0)) return;
    c->put(c->position == AFTER ? "\n<!--" : "<!--", c->position == AFTER ? 5 : 4);
    if (value) c->escaped(C(value), strlen(C(value)), OTHER);
    c->put(c->position == BEFORE ? "-->\n" : "-->", c->position == BEFORE ? 4 : 3);
    if (c->failed) stop(ctx);
  }

  // Entities are outside what this serves: their content would reach the
  // tree without passing here.
  static void entityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) { stop(ctx); }
  static void unparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    stop(ctx);
  }
  static void reference(void* ctx, const xmlChar*) { stop(ctx); }

 private:
  enum Position { BEFORE, INSIDE, AFTER };
  enum Escape { TEXT, ATTRIBUTE, OTHER };
  // One namespace declaration in scope. The strings are copies, since the binding outlives the
  // callback that supplied them; depth tells endElement which ones go with the closing element.
  struct Binding {
    std::string prefix, href;
    int depth;
  };
  struct Declaration {
    const xmlChar* prefix;  // null: the default namespace
    const xmlChar* href;
  };

  void put(const char* p, size_t n) {
    out.append(p, n);
    if (out.size() >= PIECE) flush();
  }
  void flush() {
    if (!write(user, reinterpret_cast<const unsigned char*>(out.data()), out.size())) failed = true;
    out.clear();
  }
  void qname(const xmlChar* prefix, const xmlChar* localname) {
    if (prefix && *prefix) {
      put(C(prefix), strlen(C(prefix)));
      put(":", 1);
    }
    put(C(localname), strlen(C(localname)));
  }
  // The characters the canonical form replaces by references, by context.
  void escaped(const char* p, size_t n, Escape kind) {
    const char* run = p;
    const char* end = p + n;
    // run marks the start of text not yet written, so plain stretches go out in one append. For
    // a&b in text the output is a, then &amp;, then b.
    for (; p < end; ++p) {
      const char* with = nullptr;
      switch (*p) {
        case '&': with = kind == OTHER ? nullptr : "&amp;"; break;
        case '<': with = kind == OTHER ? nullptr : "&lt;"; break;
        case '>': with = kind == TEXT ? "&gt;" : nullptr; break;
        case '"': with = kind == ATTRIBUTE ? "&quot;" : nullptr; break;
        case '\t': with = kind == ATTRIBUTE ? "&#x9;" : nullptr; break;
        case '\n': with = kind == ATTRIBUTE ? "&#xA;" : nullptr; break;
        case '\r': with = "&#xD;"; break;
        default: break;
      }
      if (!with) continue;
      if (p > run) put(run, static_cast<size_t>(p - run));
      put(with, strlen(with));
      run = p + 1;
    }
    if (end > run) put(run, static_cast<size_t>(end - run));
  }
  // The declaration of prefix in scope (innermost), null when none.
  const Binding* inScope(const char* prefix) const {
    // Searched from the end, so an inner declaration of a prefix hides an outer one.
    for (size_t i = scope.size(); i-- > 0;)
      if (scope[i].prefix == prefix) return &scope[i];
    return nullptr;
  }
  // Whether an output ancestor already rendered prefix with this name (the
  // empty default namespace counts as rendered when none was).
  bool renderedAlready(const char* prefix, const char* href) const {
    // The innermost entry for the prefix decides. If an ancestor rendered p as urn:a and a nearer
    // one as urn:b, then urn:a has to be rendered again.
    for (size_t i = rendered.size(); i-- > 0;)
      if (rendered[i].first == prefix) return rendered[i].second == href;
    return !*prefix && !*href;
  }
  void exclusiveCandidate(const char* prefix, const char* href) {
    if (strcmp(prefix, "xml") == 0 && strcmp(href, XML_NAMESPACE) == 0) return;
    bool already = renderedAlready(prefix, href);
    // Recorded even when already rendered, and before the next candidate is looked at: an element
    // p:e with an attribute p:a declares p once, as the second lookup finds the first entry.
    rendered.emplace_back(prefix, href);
    if (!already) toRender.push_back({prefix, href});
  }

  void element(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
               const xmlChar** namespaces, int nbAttributes, const xmlChar** attributes) {
    toRender.clear();
    // Pushed for every element, with or without declarations, because endElement pops one mark per
    // element.
    if (mode == C14N_EXCLUSIVE) marks.push_back(rendered.size());
    // inclusive: a declaration is rendered unless the parent has the same in
    // scope (an element declares a prefix once, so the lookup before each push
    // sees the parent's)
    for (int i = 0; i < nbNamespaces; ++i) {
      const char* p = namespaces[2 * i] ? C(namespaces[2 * i]) : "";
      const char* h = namespaces[2 * i + 1] ? C(namespaces[2 * i + 1]) : "";
      if (mode != C14N_EXCLUSIVE) {
        const Binding* b = inScope(p);
        // With no binding in scope, xmlns="" changes nothing and is omitted; under a parent with
        // xmlns="urn:a" it differs from the binding and is rendered.
        if (b ? b->href != h : (*p || *h)) toRender.push_back({p, h});
      }
      scope.push_back({p, h, depth});
    }
    if (mode == C14N_EXCLUSIVE) {
      // the namespaces the element and its attributes use
      bool utilizesEmpty = false, hasEmpty = false;
      if (prefix && *prefix) {
        exclusiveCandidate(C(prefix), uri ? C(uri) : "");
      } else if (const Binding* b = inScope("")) {
        // Pending holds raw pointers, here into scope. They stay valid because this element's
        // declarations were all pushed before, and scope does not change again until the element
        // is written.
        exclusiveCandidate("", b->href.c_str());
        hasEmpty = true;
      } else {
        utilizesEmpty = true;
      }
      for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar* ap = attributes[5 * i + 1];
        if (ap && *ap) exclusiveCandidate(C(ap), attributes[5 * i + 2] ? C(attributes[5 * i + 2]) : "");
      }
      if (utilizesEmpty && !hasEmpty && !renderedAlready("", "")) toRender.push_back({"", ""});
    }
    // The empty prefix compares lowest, so the default namespace declaration comes first.
    std::sort(toRender.begin(), toRender.end(),
              [](const Pending& a, const Pending& b) { return strcmp(a.prefix, b.prefix) < 0; });
    put("<", 1);
    qname(prefix, localname);
    for (const Pending& d : toRender) {
      if (*d.prefix) {
        put(" xmlns:", 7);
        put(d.prefix, strlen(d.prefix));
        put("=\"", 2);
      } else {
        put(" xmlns=\"", 8);
      }
      put(d.href, strlen(d.href));
      put("\"", 1);
    }
    // attributes without a namespace first, by name; then by namespace name and name
    order.clear();
    for (int i = 0; i < nbAttributes; ++i) order.push_back(i);
    // SAX2 passes five pointers for each attribute: local name, prefix, namespace name, start of
    // the value and its end. The result is null for an attribute without a prefix, as the default
    // namespace does not apply to attributes.
    auto ns = [&](int i) {
      const xmlChar* p = attributes[5 * i + 1];
      return p && *p ? C(attributes[5 * i + 2] ? attributes[5 * i + 2] : reinterpret_cast<const xmlChar*>(""))
                     : nullptr;
    };
    // Indices are sorted rather than the array, which belongs to the parser. For b, x:a and a the
    // order becomes a, b, x:a, whatever the prefix x is bound to.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      const char* na = ns(a);
      const char* nb = ns(b);
      if (!na != !nb) return !na;
      if (na && nb) {
        int r = strcmp(na, nb);
        if (r) return r < 0;
      }
      return strcmp(C(attributes[5 * a]), C(attributes[5 * b])) < 0;
    });
    for (int i : order) {
      put(" ", 1);
      qname(attributes[5 * i + 1], attributes[5 * i]);
      put("=\"", 2);
      const xmlChar* v = attributes[5 * i + 3];
      const xmlChar* e = attributes[5 * i + 4];
      // The value is not null-terminated; its length comes from the two pointers.
      if (v && e > v) escaped(C(v), static_cast<size_t>(e - v), ATTRIBUTE);
      put("\"", 1);
    }
    put(">", 1);
  }

  struct Pending {
    const char* prefix;
    const char* href;
  };

  Mode mode;
  bool comments;
  Selection selection;
  Writer write;
  void* user;
  std::string out;
  Position position = BEFORE;
  int depth = 0;
  long signatures = 0;
  int skip = 0;  // open elements of the subtree left out
  std::vector<Binding> scope;
  std::vector<std::pair<std::string, std::string>> rendered;  // exclusive: by output ancestors
  std::vector<size_t> marks;
  std::vector<Pending> toRender;
  std::vector<int> order;
};

}  // namespace

bool canonicalize(const Source& source, int options, Mode mode, bool comments, const Selection& selection,
                  Writer write, void* user) {
  if (!write) return false;
  xmlSAXHandler sax;
  memset(&sax, 0, sizeof sax);
  // Fills in libxml2's own SAX2 handlers first; the assignments below then replace those for
  // content. Done the other way round, it would overwrite them.
  xmlSAXVersion(&sax, 2);
  // the document type declaration is read by libxml2 as usual (defaulted
  // namespace declarations, attribute types); the content comes here
  sax.startElementNs = Canonical::startElement;
  sax.endElementNs = Canonical::endElement;
  sax.characters = Canonical::characters;
  sax.ignorableWhitespace = Canonical::characters;
  sax.cdataBlock = Canonical::characters;
  sax.processingInstruction = Canonical::instruction;
  sax.comment = Canonical::comment;
  sax.entityDecl = Canonical::entityDecl;
  sax.unparsedEntityDecl = Canonical::unparsedEntityDecl;
  sax.reference = Canonical::reference;
  sax.startElement = nullptr;
  sax.endElement = nullptr;
  Canonical c(mode, comments, selection, write, user);
  Input in(source);
  xmlParserCtxtPtr ctxt = parserFor(&in, sax, &c, options);
  if (!ctxt) return false;
  xmlParseDocument(ctxt);
  // Namespace errors leave wellFormed set, so nsWellFormed has to be tested as well.
  bool ok = !in.failed && ctxt->wellFormed && ctxt->nsWellFormed;
  // libxml2's startDocument handler still makes a document, which holds the internal subset, and
  // freeing the context does not free it.
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  // finish is called first so that the remaining text is flushed whatever the parse gave.
  ok = c.finish() && ok;
  return ok;
}

}  // namespace xmlstream
