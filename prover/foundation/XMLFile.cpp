#include "XMLFile.h"

#include "FileRead.h"

#include <libxml/SAX2.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxml/xpointer.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Base64.h"
#include "Buffer.h"
#include "ISO10646.h"
#include "Logger.h"
#include "Transport.h"
#include "XMLStream.h"

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Outside documents: no network, no error output on the terminal. External
// entities and DTDs are not loaded (no XML_PARSE_DTDLOAD) and the entity loader
// refuses everything while our parser runs. Documents read from a file or a
// buffer have their internal entities substituted (as signature tools read
// them); libxml2's own amplification and size limits stay for every document
// with a document type declaration (see parseSource for the others).
const int PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
const int DOCUMENT_OPTIONS = PARSE_OPTIONS | XML_PARSE_NOENT;

// The XPath evaluations over one document read stop after this many of
// libxml2's operations in all (a node visited or a step evaluated), plus four
// per byte of the document: at most about two seconds of work on a small
// document, a bound linear in the document on a large one. Expressions of
// ordinary (linear) cost stay far below it; a transform whose evaluation at
// each node walks the whole document (quadratic cost) fits up to some 50 KB
// of small elements, and one of cubic cost meets it early.
const unsigned long XPATH_OPERATIONS = 100000000ul;
const unsigned long XPATH_OPERATIONS_PER_BYTE = 4;

// How deep libxml2 lets elements nest without XML_PARSE_HUGE.
const unsigned long LIBXML_DEFAULT_DEPTH = 256;

// XPath errors are not printed; one that says the limit was met is noted.
void noteXPathError(void* user, xmlErrorPtr e) {
  if (user && e && e->code == XPATH_OP_LIMIT_EXCEEDED - XPATH_EXPRESSION_OK + XML_XPATH_EXPRESSION_OK)
    *static_cast<XMLFile::Limit*>(user) = XMLFile::LIMIT_XPATH;
}

// The limits of our own on a document's text, checked as it is read, before
// the parser has it. libxml2 checks an element's attributes for
// duplicates pairwise, so an element with a great many of them costs
// quadratic time in the parser itself: an element (or a document type
// declaration) with more attribute assignments than MAX_ATTRIBUTES is
// refused. Elements nested deeper than MAX_DEPTH are refused (the trees are
// walked recursively). It also notes whether the text has a document type
// declaration, and can refuse one: a document read without libxml2's default
// limits must have none (no entities).
class LimitScan {
 public:
  explicit LimitScan(bool refuseDoctype = false) : refuseDoctype(refuseDoctype) {}
  // False once a limit is passed or a refused declaration begins.
  bool feed(const char* p, size_t n) {
    const char* end = p + n;
    while (p < end && !stopped()) {
      // text and quoted values run to their end at once
      if (state == TEXT || state == QUOTE) {
        const void* hit = memchr(p, state == TEXT ? '<' : quote, static_cast<size_t>(end - p));
        if (!hit) break;
        p = static_cast<const char*>(hit);
      } else if (state == TAG) {
        // names and spaces of a tag up to a quote, an assignment or its end
        const char* from = p;
        while (p < end && *p != '"' && *p != '\'' && *p != '=' && *p != '>') ++p;
        if (p > from) last = p[-1];
        if (p == end) break;
      }
      step(*p++);
    }
    return !stopped();
  }
  bool stopped() const { return over != XMLFile::LIMIT_NONE || doctypeRefused; }
  XMLFile::Limit over = XMLFile::LIMIT_NONE;
  bool sawDoctype = false;
  bool doctypeRefused = false;
  unsigned long deepest = 0;  // the most elements open at once

 private:
  enum State { TEXT, LT, BANG, TAG, QUOTE, PI, COMMENT, CDATA, DOCTYPE, DOCTYPE_QUOTE } state = TEXT;
  const bool refuseDoctype;
  char quote = 0;
  char last = 0;  // in a tag: its last character before the current one
  char last1 = 0, last2 = 0;
  bool endTag = false;
  std::string bang;  // the characters after "<!" until the kind is known
  unsigned long count = 0;
  int depth = 0;           // of the document type declaration's brackets
  unsigned long open = 0;  // elements open
  void assignment() {
    if (++count > XMLFile::MAX_ATTRIBUTES) over = XMLFile::LIMIT_ATTRIBUTES;
  }
  void step(char ch) {
    switch (state) {
      case TEXT:
        if (ch == '<') state = LT;
        break;
      case LT:
        count = 0;
        if (ch == '!') {
          state = BANG;
          bang.clear();
        } else if (ch == '?') {
          state = PI;
          last1 = 0;
        } else if (ch == '>') {
          state = TEXT;
        } else {
          state = TAG;
          endTag = ch == '/';
          if (!endTag && ++open > deepest) deepest = open;
          if (open > static_cast<unsigned long>(XMLFile::MAX_DEPTH)) over = XMLFile::LIMIT_DEPTH;
          last = ch;
        }
        break;
      case TAG:
        if (ch == '"' || ch == '\'') {
          quote = ch;
          state = QUOTE;
        } else if (ch == '=') {
          assignment();
        } else if (ch == '>') {
          state = TEXT;
          // an end tag, or an empty element: the element is closed
          if ((endTag || last == '/') && open > 0) --open;
        }
        last = ch;
        break;
      case QUOTE:
        if (ch == quote) {
          state = TAG;
          last = ch;
        }
        break;
      case PI:
        if (last1 == '?' && ch == '>') state = TEXT;
        last1 = ch;
        break;
      case BANG:
        bang += ch;
        if (bang == "--") {
          state = COMMENT;
          last1 = last2 = 0;
        } else if (bang == "[CDATA[") {
          state = CDATA;
          last1 = last2 = 0;
        } else if (bang.size() >= 7 || (std::string("--").compare(0, bang.size(), bang) != 0 &&
                                        std::string("[CDATA[").compare(0, bang.size(), bang) != 0)) {
          state = DOCTYPE;
          depth = 0;
          sawDoctype = true;
          if (refuseDoctype) {
            doctypeRefused = true;
            return;
          }
          step(ch);
        }
        break;
      case COMMENT:
        if (last2 == '-' && last1 == '-' && ch == '>') state = TEXT;
        last2 = last1;
        last1 = ch;
        break;
      case CDATA:
        if (last2 == ']' && last1 == ']' && ch == '>') state = TEXT;
        last2 = last1;
        last1 = ch;
        break;
      case DOCTYPE:
      case DOCTYPE_QUOTE:
        // Entity values may hold markup: every '=' of the declaration counts.
        if (ch == '=') assignment();
        if (state == DOCTYPE_QUOTE) {
          if (ch == quote) state = DOCTYPE;
        } else if (ch == '"' || ch == '\'') {
          quote = ch;
          state = DOCTYPE_QUOTE;
        } else if (ch == '[') {
          ++depth;
        } else if (ch == ']') {
          if (depth > 0) --depth;
        } else if (ch == '>' && depth == 0) {
          state = TEXT;
        }
        break;
    }
  }
};

xmlParserInputPtr refuseEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

struct EntityLoaderGuard {
  xmlExternalEntityLoader old;
  EntityLoaderGuard() : old(xmlGetExternalEntityLoader()) { xmlSetExternalEntityLoader(refuseEntity); }
  ~EntityLoaderGuard() { xmlSetExternalEntityLoader(old); }
};

// A node-set: ordinary nodes (in document order as selected), and namespace
// nodes as (element, prefix) pairs, the way the canonicaliser asks about them.
struct NodeSet {
  std::vector<xmlNodePtr> order;
  std::unordered_set<const void*> members;
  std::set<std::pair<const void*, std::string>> ns;
  void add(xmlNodePtr n) {
    if (members.insert(n).second) order.push_back(n);
  }
  void addNs(xmlNodePtr element, const xmlChar* prefix) { ns.insert({element, prefix ? C(prefix) : ""}); }
  bool has(const void* n) const { return members.count(n) != 0; }
  bool hasNs(const void* element, const xmlChar* prefix) const {
    return ns.count({element, prefix ? C(prefix) : ""}) != 0;
  }
  bool empty() const { return order.empty() && ns.empty(); }
  void clear() {
    order.clear();
    members.clear();
    ns.clear();
  }
};

void fromXPath(NodeSet& out, xmlNodeSetPtr set) {
  out.clear();
  if (!set) return;
  for (int i = 0; i < set->nodeNr; ++i) {
    xmlNodePtr n = set->nodeTab[i];
    if (n->type == XML_NAMESPACE_DECL) {
      xmlNsPtr ns = reinterpret_cast<xmlNsPtr>(n);
      out.addNs(reinterpret_cast<xmlNodePtr>(ns->next), ns->prefix);
    } else {
      out.add(n);
    }
  }
}

bool fromXPathObject(NodeSet& out, xmlXPathObjectPtr res) {
  out.clear();
  if (!res) return false;
  if (res->type == XPATH_NODESET) {
    fromXPath(out, res->nodesetval);
    return true;
  }
#if defined(LIBXML_XPTR_LOCS_ENABLED) || LIBXML_VERSION < 21000
  if (res->type == XPATH_LOCATIONSET) {
    xmlLocationSetPtr ls = static_cast<xmlLocationSetPtr>(res->user);
    for (int i = 0; ls && i < ls->locNr; ++i) {
      xmlXPathObjectPtr loc = ls->locTab[i];
      if (loc->type == XPATH_NODESET)
        for (int j = 0; loc->nodesetval && j < loc->nodesetval->nodeNr; ++j) out.add(loc->nodesetval->nodeTab[j]);
      else if (loc->user)
        out.add(static_cast<xmlNodePtr>(loc->user));
    }
    return true;
  }
#endif
  return false;
}

// The node and, for an element, its attributes and the in-scope namespace
// declarations not hidden by a nearer one; then the children, recursively.
void addSubtree(NodeSet& out, xmlNodePtr n) {
  out.add(n);
  if (n->type == XML_ELEMENT_NODE) {
    for (xmlAttrPtr a = n->properties; a; a = a->next) out.add(reinterpret_cast<xmlNodePtr>(a));
    std::set<std::string> seen;
    for (xmlNodePtr e = n; e && e->type == XML_ELEMENT_NODE; e = e->parent)
      for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next)
        if (seen.insert(ns->prefix ? C(ns->prefix) : "").second) out.addNs(n, ns->prefix);
  }
  if (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE)
    for (xmlNodePtr c = n->children; c; c = c->next) addSubtree(out, c);
}

void removeSubtree(NodeSet& set, xmlNodePtr n) {
  set.members.erase(n);
  if (n->type == XML_ELEMENT_NODE) {
    for (xmlAttrPtr a = n->properties; a; a = a->next) set.members.erase(a);
    for (auto it = set.ns.begin(); it != set.ns.end();) it = it->first == n ? set.ns.erase(it) : std::next(it);
    for (xmlNodePtr c = n->children; c; c = c->next) removeSubtree(set, c);
  }
}

void compact(NodeSet& set) {
  std::vector<xmlNodePtr> kept;
  for (xmlNodePtr n : set.order)
    if (set.has(n)) kept.push_back(n);
  set.order.swap(kept);
}

xmlNodePtr search(xmlNodePtr n, const char* name) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlStrEqual(n->name, X(name))) return n;
    if (xmlNodePtr r = search(n->children, name)) return r;
  }
  return nullptr;
}

char* copyOut(xmlChar* s) { return reinterpret_cast<char*>(s); }

// The reading for signature verification: the elements named Signature are
// kept whole, with the elements around them (their attributes and namespace
// declarations, no other content) and the root element; every other element
// is freed as soon as it ends, and text, comments and processing instructions
// outside the Signature elements are never built. It notes what the document
// is needed for later: the Id values of the elements left out, the first
// binding of each namespace prefix, and whether the canonicaliser that reads
// the document again can take it. A document that declares entities (their
// content is copied into the tree) or names an external subset is kept
// whole.
struct Pruning {
  bool pruning = true;
  bool streamable = true;
  int kept = 0;  // open elements of a Signature being kept
  std::vector<size_t> ids;
  std::set<std::string> prefixes;
  std::vector<std::pair<std::string, std::string>> namespaces;

  static char KEEP;  // the mark (node->_private) of a kept element
  static Pruning* of(void* ctx) { return static_cast<Pruning*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }
  static bool inSubset(void* ctx) { return static_cast<xmlParserCtxtPtr>(ctx)->inSubset != 0; }
  // Whether content reaches the tree now.
  static bool building(void* ctx) {
    const Pruning* p = of(ctx);
    return !p->pruning || p->kept > 0 || inSubset(ctx);
  }

  void install(xmlSAXHandler* sax) {
    sax->startElementNs = startElement;
    sax->endElementNs = endElement;
    sax->characters = characters;
    sax->ignorableWhitespace = characters;
    sax->cdataBlock = cdata;
    sax->comment = comment;
    sax->processingInstruction = instruction;
    sax->internalSubset = internalSubset;
    sax->entityDecl = entityDecl;
    sax->unparsedEntityDecl = unparsedEntityDecl;
    sax->reference = reference;
  }

  static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                           int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                           const xmlChar** attributes) {
    Pruning* p = of(ctx);
    for (int i = 0; i < nbNamespaces; ++i) {
      const xmlChar* ns = namespaces[2 * i];
      const xmlChar* href = namespaces[2 * i + 1];
      if (!xmlstream::takesNamespace(href)) p->streamable = false;
      if (ns && href && p->prefixes.insert(C(ns)).second) p->namespaces.push_back({C(ns), C(href)});
    }
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                          attributes);
    if (!p->pruning) return;
    if (p->kept) {
      ++p->kept;
      return;
    }
    if (xmlStrEqual(localname, X("Signature"))) {
      p->kept = 1;
      return;
    }
    xmlNodePtr n = static_cast<xmlParserCtxtPtr>(ctx)->node;
    for (xmlAttrPtr a = n ? n->properties : nullptr; a; a = a->next)
      if (!a->ns && xmlStrEqual(a->name, X("Id"))) {
        xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
        p->ids.push_back(std::hash<std::string>()(v ? C(v) : ""));
        if (v) xmlFree(v);
      }
  }
  static void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
    Pruning* p = of(ctx);
    xmlNodePtr n = static_cast<xmlParserCtxtPtr>(ctx)->node;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    if (!p->pruning || !n) return;
    if (p->kept) {
      if (--p->kept == 0)  // a whole Signature: it and the elements around it stay
        for (xmlNodePtr e = n; e && e->type == XML_ELEMENT_NODE && e->_private != &KEEP; e = e->parent)
          e->_private = &KEEP;
      return;
    }
    if (n->_private != &KEEP && n->parent && n->parent->type == XML_ELEMENT_NODE) {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
    }
  }
  static void characters(void* ctx, const xmlChar* ch, int len) {
    if (building(ctx)) xmlSAX2Characters(ctx, ch, len);
  }
  static void cdata(void* ctx, const xmlChar* value, int len) {
    if (building(ctx)) xmlSAX2CDataBlock(ctx, value, len);
  }
  static void comment(void* ctx, const xmlChar* value) {
    if (building(ctx)) xmlSAX2Comment(ctx, value);
  }
  static void instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    if (building(ctx)) xmlSAX2ProcessingInstruction(ctx, target, data);
  }
  // Before the root element: nothing was left out yet.
  static void internalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
    if (externalId || systemId) of(ctx)->pruning = false;
    xmlSAX2InternalSubset(ctx, name, externalId, systemId);
  }
  static void entityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId, const xmlChar* systemId,
                         xmlChar* content) {
    of(ctx)->pruning = false;
    xmlSAX2EntityDecl(ctx, name, type, publicId, systemId, content);
  }
  static void unparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId,
                                 const xmlChar* notation) {
    of(ctx)->pruning = false;
    xmlSAX2UnparsedEntityDecl(ctx, name, publicId, systemId, notation);
  }
  static void reference(void* ctx, const xmlChar* name) {
    of(ctx)->streamable = false;  // read again whole
    xmlSAX2Reference(ctx, name);
  }
};
char Pruning::KEEP = 0;

// Clears the marks the pruning reading left on the kept elements.
void clearMarks(xmlNodePtr n) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    n->_private = nullptr;
    clearMarks(n->children);
  }
}

}  // namespace

struct XMLFile::State {
  Buffer* buffer = nullptr;
  xmlDocPtr doc = nullptr;
  xmlDocPtr xsltResult = nullptr;
  bool hasSerialised = false;
  std::string serialised;
  xmlNodePtr cursor = nullptr;
  std::vector<std::pair<std::string, std::string>> namespaces;  // of the document read
  std::string subtree;
  std::string canonical;
  std::string errorMessage;
  int errorCode = 0;
  int errorLine = 0;
  XMLFile::Limit limit = XMLFile::LIMIT_NONE;  // that stopped the last parse or XPath evaluation
  unsigned long xpathBudget = XPATH_OPERATIONS;  // operations left to the document read
  size_t lastParsed = 0;
  // transform chain
  xmlDocPtr setDoc = nullptr;
  NodeSet nodes;
  bool haveNodes = false;
  bool complete = false;
  bool haveOctets = false;
  std::vector<unsigned char> octets;
  std::vector<xmlDocPtr> extraDocs;
  struct Step {
    bool all = false;
    NodeSet set;
    char op = '+';
  };
  std::vector<Step> steps;
  std::vector<xmlNodePtr> bookmarks;

  void changed() {
    hasSerialised = false;
    serialised.clear();
  }
  void clearTransforms() {
    nodes.clear();
    haveNodes = complete = haveOctets = false;
    octets.clear();
    steps.clear();
    for (xmlDocPtr d : extraDocs) xmlFreeDoc(d);
    extraDocs.clear();
    setDoc = doc;
  }
  void replaceDoc(xmlDocPtr d) {
    dropSource();
    clearTransforms();
    bookmarks.clear();
    if (doc) xmlFreeDoc(doc);
    doc = d;
    setDoc = d;
    cursor = xmlDocGetRootElement(doc);
    namespaces.clear();
    changed();
  }
  void recordError(const xmlError* e) {
    errorMessage = e && e->message ? e->message : "";
    while (!errorMessage.empty() && errorMessage.back() == '\n') errorMessage.pop_back();
    errorCode = e ? e->code : 0;
    errorLine = e ? e->line : 0;
  }
  // Every namespace declaration of the document (what "(//namespace::*)" lists),
  // the first binding of each prefix in document order. Read from the tree: the
  // XPath form builds a namespace node per element and declaration, which on a
  // large document costs more than the parse.
  void collectNamespaces() {
    namespaces.clear();
    std::set<std::string> seen;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // the elements in document order, walked through their links
    for (xmlNodePtr n = root; n;) {
      for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
        if (ns->prefix && ns->href && seen.insert(C(ns->prefix)).second)
          namespaces.push_back({C(ns->prefix), C(ns->href)});
      xmlNodePtr next = xmlFirstElementChild(n);
      while (!next && n && n != root) {
        next = xmlNextElementSibling(n);
        if (!next) n = n->parent;
      }
      n = next;
    }
  }
  void registerNameSpaces(xmlXPathContextPtr ctx) const {
    for (const auto& p : namespaces)
      if (!xmlXPathNsLookup(ctx, X(p.first.c_str()))) xmlXPathRegisterNs(ctx, X(p.first.c_str()), X(p.second.c_str()));
  }
  xmlDocPtr parseMemory(const char* data, size_t n, const char* url) {
    limit = XMLFile::LIMIT_NONE;
    if (n > static_cast<size_t>(INT32_MAX)) return nullptr;
    return parseSource(xmlstream::Source::bytes(data, n), url, nullptr);
  }
  void refuseAtLimit(XMLFile::Limit which) {
    static const char* const WHAT[] = {"", "too many attributes in one element", "elements nested too deep",
                                       "entity expansion beyond the limit", "too many XPath operations"};
    limit = which;
    errorMessage = WHAT[which];
    errorCode = which == XMLFile::LIMIT_ATTRIBUTES ? XML_ERR_ATTRIBUTE_REDEFINED
                : which == XMLFile::LIMIT_ENTITIES ? XML_ERR_ENTITY_LOOP
                                                   : XML_ERR_INTERNAL_ERROR;
    errorLine = 0;
  }
  // The file read and parsed in pieces: the text is never held whole. Only a
  // regular file is read (a FIFO opens without waiting for a writer).
  xmlDocPtr parseFile(const char* path) {
    limit = XMLFile::LIMIT_NONE;
    struct stat st;
    int fd = fileread::openRegular(path, &st);
    if (fd < 0) return nullptr;
    xmlDocPtr d = nullptr;
    if (st.st_size <= INT32_MAX) {
      xmlstream::Source source;
      source.fd = fd;
      d = parseSource(source, path, nullptr);
    }
    close(fd);
    return d;
  }
  // The options the last document read from a source was parsed with (its
  // source is read again with them).
  int lastOptions = DOCUMENT_OPTIONS;
  // The document read from source in pieces, each scanned for our own limits
  // before the parser has it; with pruning, as that reading keeps it.
  // libxml2's default limits (256 levels of elements, 10 MB in one text,
  // value, name or comment, and more) keep its entity expansion in check; a
  // document without a document type declaration has no entities to expand,
  // so one that fails within them is read again without them (XML_PARSE_HUGE),
  // under our own limits and its size. Ill-formed text fails both ways.
  xmlDocPtr parseSource(const xmlstream::Source& source, const char* url, Pruning* pruning,
                        int options = DOCUMENT_OPTIONS) {
    bool retry = false;
    xmlDocPtr d = parseWith(source, url, pruning, options, &retry);
    if (d || !retry) return d;
    if (pruning) *pruning = Pruning();
    const std::string strict = errorMessage;
    const int strictCode = errorCode, strictLine = errorLine;
    d = parseWith(source, url, pruning, options | XML_PARSE_HUGE, &retry);
    if (!d && limit == XMLFile::LIMIT_NONE) {  // the first reading's error stands
      errorMessage = strict;
      errorCode = strictCode;
      errorLine = strictLine;
    }
    return d;
  }
  // One reading with options; retry: it failed within libxml2's default
  // limits only, and may pass without them.
  xmlDocPtr parseWith(const xmlstream::Source& source, const char* url, Pruning* pruning, int options, bool* retry) {
    limit = XMLFile::LIMIT_NONE;
    *retry = false;
    lastOptions = options;
    lastParsed = source.fd >= 0 ? 0 : source.length;
    const bool huge = (options & XML_PARSE_HUGE) != 0;
    EntityLoaderGuard guard;
    LimitScan scan(huge);
    xmlstream::Input in(source);
    in.inspect = [&scan](const char* p, size_t n) { return scan.feed(p, n); };
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    xmlSAXVersion(&sax, 2);
    if (pruning) pruning->install(&sax);
    xmlParserCtxtPtr ctxt = xmlstream::parserFor(&in, sax, pruning, options, url);
    if (!ctxt) return nullptr;
    xmlParseDocument(ctxt);
    recordError(xmlCtxtGetLastError(ctxt));
    xmlDocPtr d = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    bool ok = !in.failed && ctxt->wellFormed && d && xmlDocGetRootElement(d);
    if (pruning && !ctxt->nsWellFormed) pruning->streamable = false;
    lastParsed = in.offset;
    const bool readError = in.failed && !scan.stopped();
    xmlFreeParserCtxt(ctxt);
    if (ok) return d;
    if (d) xmlFreeDoc(d);
    if (scan.over != XMLFile::LIMIT_NONE)
      refuseAtLimit(scan.over);
    else if (scan.sawDoctype && errorCode == XML_ERR_ENTITY_LOOP)
      refuseAtLimit(XMLFile::LIMIT_ENTITIES);
    else if (scan.sawDoctype && !huge && scan.deepest > LIBXML_DEFAULT_DEPTH)
      // A document with a document type declaration keeps libxml2's default
      // limits, its depth among them: past it, the limit is what stopped it.
      refuseAtLimit(XMLFile::LIMIT_DEPTH);
    else
      *retry = !huge && !scan.sawDoctype && !readError;
    return nullptr;
  }
  // For signature verification: the document as the pruning reading keeps it
  // when the whole document's canonical form can then be made from source as
  // it is read again, else the whole tree.
  xmlDocPtr parseSignatures(const xmlstream::Source& source, const char* url, Pruning* pruning) {
    xmlDocPtr d = parseSource(source, url, pruning);
    if (!d || !pruning->pruning || pruning->streamable) return d;
    xmlFreeDoc(d);
    pruning->pruning = false;
    return parseSource(source, url, nullptr, lastOptions);
  }
  // The source of a document held without its content outside the Signature
  // elements, read again for the canonical form of the whole document.
  bool signaturesOnly = false;
  xmlstream::Source source;
  int sourceOptions = DOCUMENT_OPTIONS;  // as it was parsed
  int sourceFd = -1;  // owned
  struct stat sourceStat {};
  std::vector<size_t> outsideIds;  // hashes, sorted
  void dropSource() {
    if (sourceFd >= 0) close(sourceFd);
    sourceFd = -1;
    source = xmlstream::Source();
    sourceOptions = DOCUMENT_OPTIONS;
    signaturesOnly = false;
    outsideIds.clear();
  }
  // A context whose evaluations stop at the operation limit.
  xmlXPathContextPtr limited(xmlXPathContextPtr ctx) {
    limit = XMLFile::LIMIT_NONE;
    if (!ctx) return ctx;
    if (xpathBudget == 0) {  // used up by an expression before: no evaluation at all
      limit = XMLFile::LIMIT_XPATH;
      xmlXPathFreeContext(ctx);
      return nullptr;
    }
    ctx->opLimit = xpathBudget;
    ctx->error = noteXPathError;
    ctx->userData = &limit;
    return ctx;
  }
  // After an evaluation: whether it stopped at the limit.
  void checkLimit(xmlXPathContextPtr ctx) {
    if (!ctx) return;
    xpathBudget = ctx->opCount < xpathBudget ? xpathBudget - ctx->opCount : 0;
    if (ctx->opLimit &&
        ctx->lastError.code == XPATH_OP_LIMIT_EXCEEDED - XPATH_EXPRESSION_OK + XML_XPATH_EXPRESSION_OK)
      limit = XMLFile::LIMIT_XPATH;
    if (limit == XMLFile::LIMIT_XPATH) xpathBudget = 0;
  }
};

namespace {

// Visibility rules of the canonicaliser. A namespace node comes as the
// declaration and the element it is in scope on.
int checkNode(void* user, xmlNodePtr node, xmlNodePtr parent) {
  const XMLFile::State* s = static_cast<const XMLFile::State*>(user);
  xmlNodePtr n = node->type == XML_NAMESPACE_DECL ? parent : node;
  for (; n; n = n->parent)
    if (n == s->cursor) return 1;
  return 0;
}

int checkNodeSet(void* user, xmlNodePtr node, xmlNodePtr parent) {
  const XMLFile::State* s = static_cast<const XMLFile::State*>(user);
  xmlNodePtr n = node;
  if (node->type == XML_NAMESPACE_DECL) {
    if (s->nodes.hasNs(parent, reinterpret_cast<xmlNsPtr>(node)->prefix)) return 1;
    n = parent;
  }
  for (; n; n = n->parent)
    if (s->nodes.has(n)) return 1;
  return 0;
}

int checkCompleteNodeSet(void* user, xmlNodePtr node, xmlNodePtr parent) {
  const XMLFile::State* s = static_cast<const XMLFile::State*>(user);
  if (node->type == XML_NAMESPACE_DECL)
    return s->nodes.hasNs(parent, reinterpret_cast<xmlNsPtr>(node)->prefix) || s->nodes.has(parent) ? 1 : 0;
  return s->nodes.has(node) ? 1 : 0;
}

bool runC14n(xmlDocPtr doc, xmlC14NIsVisibleCallback cb, void* user, int mode, int comments, std::string& out) {
  if (!doc) return false;
  xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
  if (!buf) return false;
  int r = xmlC14NExecute(doc, cb, user, mode, nullptr, comments, buf);
  if (r >= 0) out.assign(C(xmlOutputBufferGetContent(buf)), xmlOutputBufferGetSize(buf));
  xmlOutputBufferClose(buf);
  return r >= 0;
}

xsltSecurityPrefsPtr forbiddingPrefs() {
  xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
  if (!p) return nullptr;
  xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_FILE, xsltSecurityForbid);
  xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
  xsltSetSecurityPrefs(p, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
  xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
  xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
  return p;
}

// Every node of a document as XPath knows them, in document order: a node,
// then (for an element) its namespace nodes and its attributes, then its
// children. The namespace nodes are libxml2's own (those of the namespace
// axis), alive as long as this is. Walked here rather than selected as the
// union (//. | //@* | //namespace::*), whose merge compares each namespace
// node with every node before it: time quadratic in the document that
// libxml2's operation count does not see.
struct AllNodes {
  std::vector<xmlNodePtr> order;
  xmlXPathObjectPtr namespaces = nullptr;
  AllNodes() = default;
  AllNodes(const AllNodes&) = delete;
  AllNodes& operator=(const AllNodes&) = delete;
  ~AllNodes() { xmlXPathFreeObject(namespaces); }

  // Comments only when asked. With s, the namespace axis is evaluated within
  // the document's XPath budget and every node walked counts as one
  // operation of it (as libxml2 counts each node a step visits): false, with
  // the limit noted, once it is spent.
  bool collect(XMLFile::State* s, xmlDocPtr doc, bool comments) {
    xmlXPathContextPtr ctx = s ? s->limited(xmlXPathNewContext(doc)) : xmlXPathNewContext(doc);
    if (!ctx) return false;
    namespaces = xmlXPathEvalExpression(X("//namespace::*"), ctx);
    if (s) s->checkLimit(ctx);
    xmlXPathFreeContext(ctx);
    if (!namespaces || namespaces->type != XPATH_NODESET) return false;
    std::unordered_map<const void*, std::vector<xmlNodePtr>> inScope;
    if (xmlNodeSetPtr set = namespaces->nodesetval)
      for (int i = 0; i < set->nodeNr; ++i)
        inScope[reinterpret_cast<xmlNsPtr>(set->nodeTab[i])->next].push_back(set->nodeTab[i]);
    unsigned long left = s ? s->xpathBudget : 0;
    bool spent = false;
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr n) {
      for (; n && !spent; n = n->next) {
        if (n->type == XML_DTD_NODE || n->type == XML_ENTITY_DECL) continue;
        if (n->type == XML_COMMENT_NODE && !comments) continue;
        if (s && left-- == 0) {
          spent = true;
          return;
        }
        order.push_back(n);
        if (n->type == XML_ELEMENT_NODE) {
          auto ns = inScope.find(n);
          if (ns != inScope.end()) order.insert(order.end(), ns->second.begin(), ns->second.end());
          for (xmlAttrPtr a = n->properties; a; a = a->next) order.push_back(reinterpret_cast<xmlNodePtr>(a));
        }
        if (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE) walk(n->children);
      }
    };
    walk(reinterpret_cast<xmlNodePtr>(doc));
    if (!s) return true;
    if (spent) {
      s->limit = XMLFile::LIMIT_XPATH;
      s->xpathBudget = 0;
      return false;
    }
    s->xpathBudget = left;
    return true;
  }

  void into(NodeSet& out) const {
    out.clear();
    for (xmlNodePtr n : order) add(out, n);
  }
  static void add(NodeSet& out, xmlNodePtr n) {
    if (n->type == XML_NAMESPACE_DECL) {
      xmlNsPtr ns = reinterpret_cast<xmlNsPtr>(n);
      out.addNs(reinterpret_cast<xmlNodePtr>(ns->next), ns->prefix);
    } else {
      out.add(n);
    }
  }
};

// The nodes of doc for which an XPath expression is true (the XPath
// transform): the expression compiled once and evaluated for each node in
// document order, with that node as context, its position in the order and
// the number of nodes. The evaluations share one context, whose operation
// count libxml2 carries from one to the next: together they stay within the
// document's budget however many nodes there are, and the first that meets
// it ends them all.
bool filterNodes(XMLFile::State* s, xmlDocPtr doc, const char* expression, NodeSet& out) {
  out.clear();
  AllNodes all;
  if (!all.collect(s, doc, true)) return false;
  xmlXPathContextPtr ctx = s->limited(xmlXPathNewContext(doc));
  if (!ctx) return false;
  s->registerNameSpaces(ctx);
  xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctx, X(expression));
  bool ok = comp != nullptr;
  const int size = static_cast<int>(all.order.size());
  for (int i = 0; ok && i < size; ++i) {
    ctx->node = all.order[static_cast<size_t>(i)];
    ctx->contextSize = size;
    ctx->proximityPosition = i + 1;
    const int r = xmlXPathCompiledEvalToBoolean(comp, ctx);
    if (r < 0)
      ok = false;
    else if (r)
      AllNodes::add(out, ctx->node);
  }
  s->checkLimit(ctx);
  xmlXPathFreeCompExpr(comp);
  xmlXPathFreeContext(ctx);
  if (!ok) out.clear();
  return ok;
}

}  // namespace

XMLFile::XMLFile(Buffer* b) : s(new State) {
  xmlInitParser();
  s->buffer = b;
  s->doc = xmlNewDoc(X("1.0"));
  s->setDoc = s->doc;
}

XMLFile::~XMLFile() {
  s->dropSource();
  s->clearTransforms();
  if (s->xsltResult) xmlFreeDoc(s->xsltResult);
  if (s->doc) xmlFreeDoc(s->doc);
  delete s;
}

// ---- building --------------------------------------------------------------------

namespace {
void attach(XMLFile::State* s, xmlNodePtr node, bool moveCursor) {
  if (!s->cursor || !xmlDocGetRootElement(s->doc)) {
    xmlDocSetRootElement(s->doc, node);
    s->cursor = node;
    return;
  }
  xmlAddChild(s->cursor, node);
  if (moveCursor) s->cursor = node;
}

// A number as the eight upper-case hex digits the hex setters write.
std::string hex8(unsigned int value) {
  char text[16];
  snprintf(text, sizeof text, "%.8X", value);
  return text;
}
}  // namespace

bool XMLFile::openTag(const char* name) {
  attach(s, xmlNewDocNode(s->doc, nullptr, X(name), nullptr), true);
  s->changed();
  return true;
}

bool XMLFile::closeTag() {
  if (s->cursor) s->cursor = s->cursor->parent;
  return true;
}

bool XMLFile::insertTag(const char* name, const char* text) {
  xmlNodePtr node = xmlNewDocNode(s->doc, nullptr, X(name), nullptr);
  if (text) xmlAddChild(node, xmlNewDocText(s->doc, X(text)));  // escaped when written
  attach(s, node, false);
  s->changed();
  return true;
}

bool XMLFile::insertTag(const char* name) { return insertTag(name, static_cast<const char*>(nullptr)); }

bool XMLFile::insertTag(const char* name, long value) {
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  return insertTag(name, text);
}

bool XMLFile::insertTagHex(const char* name, unsigned int value) { return insertTag(name, hex8(value).c_str()); }

bool XMLFile::setTagValue(const char* text) {
  if (s->cursor && text) xmlAddChild(s->cursor, xmlNewDocText(s->doc, X(text)));
  s->changed();
  return true;
}

bool XMLFile::setTagValue(int value) {
  char text[16];
  snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  return setTagValue(text);
}

bool XMLFile::setTagHexValue(unsigned int value) { return setTagValue(hex8(value).c_str()); }

bool XMLFile::setTagAttribute(const char* name, const char* value) {
  if (!s->cursor || !name) return false;
  char* utf8 = value ? UTF8::encode(value) : nullptr;
  xmlAttrPtr a = xmlNewProp(s->cursor, X(name), utf8 ? X(utf8) : nullptr);
  delete[] utf8;
  s->changed();
  return a != nullptr;
}

bool XMLFile::setTagAttribute(const char* name, unsigned int value) {
  return setTagAttribute(name, hex8(value).c_str());
}

bool XMLFile::insertComment(const char* text) {
  xmlNodePtr c = xmlNewDocComment(s->doc, X(text ? text : ""));
  if (s->cursor)
    xmlAddChild(s->cursor, c);
  else
    xmlAddChild(reinterpret_cast<xmlNodePtr>(s->doc), c);
  s->changed();
  return true;
}

bool XMLFile::insertXMLFile(XMLFile* other) {
  if (!other) return true;
  xmlNodePtr root = xmlDocGetRootElement(other->s->doc);
  if (!root) return true;
  attach(s, xmlDocCopyNode(root, s->doc, 1), false);
  s->changed();
  return true;
}

// ---- reading and navigating ----------------------------------------------------------

bool XMLFile::fromFile(const char* path) {
  if (!path) return false;
  xmlDocPtr d = s->parseFile(path);
  if (!d) return false;
  s->xpathBudget = XPATH_OPERATIONS + XPATH_OPERATIONS_PER_BYTE * s->lastParsed;
  s->replaceDoc(d);
  s->collectNamespaces();
  return true;
}

bool XMLFile::fromBuffer(Buffer* b) {
  if (!b) return false;
  unsigned char* bytes = nullptr;
  unsigned int n = 0;
  b->toByteArray(&bytes, &n);
  // The bytes as they are, by their count: a buffer holds no terminator.
  xmlDocPtr d = s->parseMemory(reinterpret_cast<const char*>(bytes), n, nullptr);
  delete[] bytes;
  if (!d) return false;
  s->xpathBudget = XPATH_OPERATIONS + XPATH_OPERATIONS_PER_BYTE * s->lastParsed;
  s->replaceDoc(d);
  s->collectNamespaces();
  return true;
}

bool XMLFile::fromBytes(const char* data, size_t length) {
  if (!data || length > static_cast<size_t>(INT32_MAX)) return false;
  xmlDocPtr d = s->parseSource(xmlstream::Source::bytes(data, length), nullptr, nullptr);
  if (!d) return false;
  s->xpathBudget = XPATH_OPERATIONS + XPATH_OPERATIONS_PER_BYTE * s->lastParsed;
  s->replaceDoc(d);
  s->collectNamespaces();
  return true;
}

namespace {
// The document as the pruning reading keeps it, with what it learnt; the
// source stays with the object while only the Signature elements are held.
bool takeSignatures(XMLFile::State* s, const xmlstream::Source& source, const char* url) {
  Pruning pruning;
  xmlDocPtr d = s->parseSignatures(source, url, &pruning);
  if (!d) return false;
  s->xpathBudget = XPATH_OPERATIONS + XPATH_OPERATIONS_PER_BYTE * s->lastParsed;
  s->replaceDoc(d);
  if (!pruning.pruning) {
    s->collectNamespaces();
    return true;
  }
  clearMarks(xmlDocGetRootElement(d));
  s->namespaces = std::move(pruning.namespaces);
  s->signaturesOnly = true;
  s->source = source;
  s->sourceOptions = s->lastOptions;
  s->outsideIds = std::move(pruning.ids);
  std::sort(s->outsideIds.begin(), s->outsideIds.end());
  return true;
}

bool sameFile(const struct stat& a, int fd) {
  struct stat b;
  return fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}
}  // namespace

bool XMLFile::readSignatures(const char* path) {
  if (!path) return false;
  struct stat st;
  int fd = fileread::openRegular(path, &st);
  if (fd < 0) return false;
  xmlstream::Source source;
  source.fd = fd;
  if (st.st_size > INT32_MAX || !takeSignatures(s, source, path)) {
    close(fd);
    return false;
  }
  if (!s->signaturesOnly) {
    close(fd);
    return true;
  }
  s->sourceFd = fd;
  s->sourceStat = st;
  return true;
}

bool XMLFile::readSignatures(const char* data, size_t length) {
  if (!data || length > static_cast<size_t>(INT32_MAX)) return false;
  return takeSignatures(s, xmlstream::Source::bytes(data, length), nullptr);
}

bool XMLFile::signaturesOnly() const { return s->signaturesOnly; }

bool XMLFile::idOutsideSignatures(const char* value) const {
  if (!value) return false;
  return std::binary_search(s->outsideIds.begin(), s->outsideIds.end(), std::hash<std::string>()(value));
}

namespace {
void elementsNamed(xmlNodePtr n, const char* name, std::vector<xmlNodePtr>* out) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlStrEqual(n->name, X(name))) out->push_back(n);
    elementsNamed(n->children, name, out);
  }
}
}  // namespace

void XMLFile::forEachTag(const char* name, const std::function<void()>& visit) {
  if (!name || !s->doc) return;
  std::vector<xmlNodePtr> found;
  elementsNamed(xmlDocGetRootElement(s->doc), name, &found);
  xmlNodePtr cursor = s->cursor;
  for (xmlNodePtr n : found) {
    s->cursor = n;
    visit();
  }
  s->cursor = cursor;
}

bool XMLFile::overLimit() const { return s->limit != LIMIT_NONE; }
XMLFile::Limit XMLFile::limit() const { return s->limit; }

const char* XMLFile::getErrorMessage() const { return s->errorMessage.c_str(); }
int XMLFile::getErrorCode() const { return s->errorCode; }
int XMLFile::getErrorLineNum() const { return s->errorLine; }

void XMLFile::rewind() { s->cursor = xmlDocGetRootElement(s->doc); }

bool XMLFile::findTag(const char* name) {
  xmlNodePtr start = s->cursor ? s->cursor : xmlDocGetRootElement(s->doc);
  if (start && start->type == XML_DOCUMENT_NODE) start = start->children;
  xmlNodePtr found = name ? search(start, name) : nullptr;
  if (found) s->cursor = found;
  return found != nullptr;
}

bool XMLFile::findSubTag(const char* name) {
  if (!s->cursor || !name) return false;
  xmlNodePtr found = search(s->cursor->children, name);
  if (found) s->cursor = found;
  return found != nullptr;
}

bool XMLFile::findLevelSubTag(const char* name) {
  if (!s->cursor || !name) return false;
  for (xmlNodePtr c = s->cursor->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(name))) {
      s->cursor = c;
      return true;
    }
  return false;
}

bool XMLFile::findSiblingTag(const char* name) {
  if (!s->cursor || !name) return false;
  xmlNodePtr found = search(s->cursor->next, name);
  if (found) s->cursor = found;
  return found != nullptr;
}

char* XMLFile::getTagValue() {
  if (!s->cursor || !s->cursor->children) return nullptr;
  return copyOut(xmlNodeListGetString(s->doc, s->cursor->children, 1));
}

char* XMLFile::getTagValue(const char* name) {
  if (!s->cursor || !name) return nullptr;
  xmlNodePtr found = search(s->cursor->children, name);
  if (!found || !found->children) return nullptr;
  return copyOut(xmlNodeListGetString(s->doc, found->children, 1));
}

char* XMLFile::getTagAttribute(const char* name) {
  if (!s->cursor || !name || s->cursor->type != XML_ELEMENT_NODE) return nullptr;
  return copyOut(xmlGetProp(s->cursor, X(name)));
}

char* XMLFile::getSubTagAttribute(const char* tag, const char* name) {
  if (!s->cursor || !tag || !name) return nullptr;
  xmlNodePtr found = search(s->cursor->children, tag);
  return found ? copyOut(xmlGetProp(found, X(name))) : nullptr;
}

void XMLFile::freeTagValue(char* text) {
  if (text) xmlFree(text);
}

const char* XMLFile::getTagName() const {
  return s->cursor && s->cursor->type == XML_ELEMENT_NODE ? C(s->cursor->name) : nullptr;
}

void XMLFile::setBookmark() { s->bookmarks.push_back(s->cursor); }

bool XMLFile::goBookmark() {
  if (s->bookmarks.empty()) return false;
  s->cursor = s->bookmarks.back();
  s->bookmarks.pop_back();
  return true;
}

bool XMLFile::goBookmark(const char* name) {
  for (size_t i = s->bookmarks.size(); i-- > 0;) {
    xmlNodePtr b = s->bookmarks[i];
    if (b && b->type == XML_ELEMENT_NODE && xmlStrEqual(b->name, X(name))) {
      s->cursor = b;
      s->bookmarks.resize(i);
      return true;
    }
  }
  return false;
}

// ---- serialising and framing ------------------------------------------------------

// The text is kept until the document changes: later calls return it again,
// whatever their style argument, and a received message is resent byte for byte.
const char* XMLFile::getXML(unsigned char compactStyle) {
  if (s->hasSerialised) return s->serialised.c_str();
  xmlKeepBlanksDefault(0);
  int oldIndent = xmlIndentTreeOutput;
  xmlIndentTreeOutput = compactStyle ? 0 : 1;
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(s->doc, &mem, &size, compactStyle ? nullptr : "UTF-8", 1);
  xmlIndentTreeOutput = oldIndent;
  xmlKeepBlanksDefault(1);
  s->serialised.assign(mem ? C(mem) : "", mem ? static_cast<size_t>(size) : 0);
  xmlFree(mem);
  s->hasSerialised = true;
  return s->serialised.c_str();
}

const char* XMLFile::getXMLSubTree(unsigned char compactStyle) {
  s->subtree.clear();
  if (!s->cursor) return s->subtree.c_str();
  xmlBufferPtr buf = xmlBufferCreate();
  xmlKeepBlanksDefault(0);
  int oldIndent = xmlIndentTreeOutput;
  xmlIndentTreeOutput = compactStyle ? 0 : 1;
  xmlNodeDump(buf, s->doc, s->cursor, 0, 1);
  xmlIndentTreeOutput = oldIndent;
  xmlKeepBlanksDefault(1);
  s->subtree.assign(C(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return s->subtree.c_str();
}

bool XMLFile::toNetwork(Transport* t) {
  if (!t) return false;
  getXML();
  uint32_t n = static_cast<uint32_t>(s->serialised.size());
  char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                 static_cast<char>(n)};
  if (t->Send(len, 4) != 0) return false;
  return t->Send(s->serialised.data(), n) == 0;
}

bool XMLFile::fromNetwork(Transport* t) { return fromNetwork(t, nullptr); }

bool XMLFile::fromNetwork(Transport* t, Logger* logger) {
  if (!t) return false;
  unsigned char len[4];
  if (t->Receive(reinterpret_cast<char*>(len), 4) != 0) {
    if (logger) logger->print(7, 0xFFFFu, "No data received");
    return false;
  }
  uint32_t n = (static_cast<uint32_t>(len[0]) << 24) | (static_cast<uint32_t>(len[1]) << 16) |
               (static_cast<uint32_t>(len[2]) << 8) | len[3];
  // The length comes from the peer: over the cap it is refused, below it the
  // text grows as its bytes come (never sized by the length alone).
  if (n > MAX_FRAME) {
    if (logger) logger->print(7, 0xFFFFu, "Invalid data len");
    return false;
  }
  std::string text;
  if (n && t->receiveGrowing(&text, n) != 0) {
    if (logger) logger->print(7, 0xFFFFu, "Error receiving data [%s]", std::to_string(n).c_str());
    return false;
  }
  if (!parse(text.data(), static_cast<int>(n), 1)) return false;
  s->serialised = text;
  s->hasSerialised = true;
  return true;
}

bool XMLFile::parse(const char* text, int len, unsigned char last) {
  if (!text || len < 0) return false;
  s->limit = LIMIT_NONE;
  LimitScan scan;
  if (!scan.feed(text, static_cast<size_t>(len))) {
    s->refuseAtLimit(scan.over);
    return false;
  }
  EntityLoaderGuard guard;
  int head = len < 4 ? len : 4;
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, text, head, "input");
  if (!ctxt) return false;
  xmlstream::useOptions(ctxt, PARSE_OPTIONS);
  int r = xmlParseChunk(ctxt, text + head, len - head, last ? 1 : 0);
  s->recordError(xmlCtxtGetLastError(ctxt));
  xmlDocPtr d = ctxt->myDoc;
  bool ok = r == 0 && ctxt->wellFormed && d && xmlDocGetRootElement(d);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  if (!ok) {
    if (d) xmlFreeDoc(d);
    return false;
  }
  s->replaceDoc(d);
  return true;
}

// ---- canonical forms ----------------------------------------------------------------

namespace {
// The canonical form of the cursor's subtree. The canonicaliser walks the
// whole document it is given; the subtree's form depends only on the subtree
// and on what its ancestors put in scope (namespace declarations, xml:*
// attributes), so it is made from a copy of the subtree below shallow copies
// of its ancestors, not from a large document around it.
const char* canonizeCursor(XMLFile::State* s, int mode, unsigned char comments) {
  if (!s->cursor) return nullptr;
  if (s->cursor->type != XML_ELEMENT_NODE) {
    if (!runC14n(s->doc, checkNode, s, mode, comments ? 1 : 0, s->canonical)) return nullptr;
    return s->canonical.c_str();
  }
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> small(xmlNewDoc(X("1.0")), xmlFreeDoc);
  if (!small) return nullptr;
  std::vector<xmlNodePtr> ancestors;
  for (xmlNodePtr p = s->cursor->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent) ancestors.push_back(p);
  xmlNodePtr parent = nullptr;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    xmlNodePtr copy = xmlDocCopyNode(*it, small.get(), 2);  // attributes and namespaces, no children
    if (!copy) return nullptr;
    if (parent)
      xmlAddChild(parent, copy);
    else
      xmlDocSetRootElement(small.get(), copy);
    parent = copy;
  }
  xmlNodePtr apex = xmlDocCopyNode(s->cursor, small.get(), 1);
  if (!apex) return nullptr;
  if (parent)
    xmlAddChild(parent, apex);
  else
    xmlDocSetRootElement(small.get(), apex);
  XMLFile::State view;
  view.cursor = apex;
  bool ok = runC14n(small.get(), checkNode, &view, mode, comments ? 1 : 0, s->canonical);
  view.doc = view.setDoc = nullptr;
  return ok ? s->canonical.c_str() : nullptr;
}
}  // namespace

const char* XMLFile::canonizeC14n(unsigned char comments) { return canonizeCursor(s, XML_C14N_1_0, comments); }
const char* XMLFile::canonizeC14nx(unsigned char comments) {
  return canonizeCursor(s, XML_C14N_EXCLUSIVE_1_0, comments);
}
const char* XMLFile::canonizeC14n11(unsigned char comments) { return canonizeCursor(s, XML_C14N_1_1, comments); }

namespace {
struct DocumentView {
  xmlNodePtr excluded;
  bool comments;
};

int checkDocumentNode(void* user, xmlNodePtr node, xmlNodePtr parent) {
  const DocumentView* v = static_cast<const DocumentView*>(user);
  if (!v->comments && node->type == XML_COMMENT_NODE) return 0;
  for (xmlNodePtr n = node->type == XML_NAMESPACE_DECL ? parent : node; v->excluded && n; n = n->parent)
    if (n == v->excluded) return 0;
  return 1;
}
}  // namespace

namespace {
bool documentView(XMLFile::State* s, int mode, unsigned char comments, unsigned char envelopedSignature,
                  DocumentView* v) {
  *v = DocumentView{nullptr, comments != 0};
  if (envelopedSignature) {
    xmlNodePtr sig = s->cursor;
    while (sig && !(sig->type == XML_ELEMENT_NODE && xmlStrEqual(sig->name, X("Signature")))) sig = sig->parent;
    if (!sig) return false;
    v->excluded = sig;
  }
  return mode == XML_C14N_1_0 || mode == XML_C14N_EXCLUSIVE_1_0 || mode == XML_C14N_1_1;
}

struct WriterTarget {
  XMLFile::Writer write;
  void* user;
};

int writePiece(void* context, const char* data, int length) {
  WriterTarget* t = static_cast<WriterTarget*>(context);
  if (length <= 0) return 0;
  return t->write(t->user, reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(length)) ? length : -1;
}
}  // namespace

namespace {
// The position of element among the elements named Signature in document order.
bool signatureOrdinal(xmlNodePtr n, xmlNodePtr element, long* count) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (n == element) return true;
    if (xmlStrEqual(n->name, X("Signature"))) ++*count;
    if (signatureOrdinal(n->children, element, count)) return true;
  }
  return false;
}

// The whole document's canonical form made from its source as it is read
// again (only the Signature elements are held).
bool canonizeSource(XMLFile::State* s, int mode, unsigned char comments, const xmlstream::Selection& selection,
                    XMLFile::Writer write, void* user) {
  if (!write || mode < 0 || mode > 2) return false;
  // the file must be the one read: a change in between fails
  if (s->sourceFd >= 0 && !sameFile(s->sourceStat, s->sourceFd)) return false;
  EntityLoaderGuard guard;
  bool ok = xmlstream::canonicalize(s->source, s->sourceOptions, static_cast<xmlstream::Mode>(mode),
                                    comments != 0, selection, write, user);
  return ok && (s->sourceFd < 0 || sameFile(s->sourceStat, s->sourceFd));
}

// The selection that leaves out the Signature of a document view.
bool leavingOut(XMLFile::State* s, const DocumentView& v, xmlstream::Selection* selection) {
  if (!v.excluded) return true;
  selection->excluded = 0;
  return signatureOrdinal(xmlDocGetRootElement(s->doc), v.excluded, &selection->excluded);
}

bool appendTo(void* user, const unsigned char* p, size_t n) {
  static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(p), n);
  return true;
}
}  // namespace

const char* XMLFile::canonizeDocument(int mode, unsigned char comments, unsigned char envelopedSignature) {
  if (s->signaturesOnly) {
    s->canonical.clear();
    return canonizeDocument(mode, comments, envelopedSignature, appendTo, &s->canonical) ? s->canonical.c_str()
                                                                                        : nullptr;
  }
  DocumentView v;
  if (!documentView(s, mode, comments, envelopedSignature, &v)) return nullptr;
  if (!runC14n(s->doc, checkDocumentNode, &v, mode, comments ? 1 : 0, s->canonical)) return nullptr;
  return s->canonical.c_str();
}

bool XMLFile::canonizeDocument(int mode, unsigned char comments, unsigned char envelopedSignature, Writer write,
                               void* user) {
  DocumentView v;
  if (!write || !documentView(s, mode, comments, envelopedSignature, &v) || !s->doc) return false;
  if (s->signaturesOnly) {
    xmlstream::Selection selection;
    return leavingOut(s, v, &selection) && canonizeSource(s, mode, comments, selection, write, user);
  }
  WriterTarget target{write, user};
  xmlOutputBufferPtr buf = xmlOutputBufferCreateIO(writePiece, nullptr, &target, nullptr);
  if (!buf) return false;
  int r = xmlC14NExecute(s->doc, checkDocumentNode, &v, mode, nullptr, comments ? 1 : 0, buf);
  // a write that stopped leaves the buffer in error; closing flushes the rest
  int closed = xmlOutputBufferClose(buf);
  return r >= 0 && closed >= 0;
}

bool XMLFile::canonizeRootElement(int mode, unsigned char envelopedSignature, Writer write, void* user) {
  DocumentView v;
  xmlstream::Selection selection;
  selection.rootOnly = true;
  return s->signaturesOnly && documentView(s, mode, 0, envelopedSignature, &v) && leavingOut(s, v, &selection) &&
         canonizeSource(s, mode, 0, selection, write, user);
}

bool XMLFile::canonizeDocumentWithout(int mode, const char* ns, Writer write, void* user) {
  if (!s->signaturesOnly || !ns) return false;
  xmlstream::Selection selection;
  selection.signatureNamespace = ns;
  return canonizeSource(s, mode, 0, selection, write, user);
}

bool XMLFile::rootHasId(const char* value) const {
  xmlNodePtr root = s->doc ? xmlDocGetRootElement(s->doc) : nullptr;
  if (!root || !value) return false;
  for (xmlAttrPtr a = root->properties; a; a = a->next)
    if (!a->ns && xmlStrEqual(a->name, X("Id"))) {
      xmlChar* v = xmlNodeListGetString(root->doc, a->children, 1);
      const bool same = xmlStrEqual(v ? v : X(""), X(value));
      if (v) xmlFree(v);
      if (same) return true;
    }
  return false;
}

const char* XMLFile::namespaceOf(const char* prefix) const {
  if (!prefix) return nullptr;
  for (const auto& p : s->namespaces)
    if (p.first == prefix) return p.second.c_str();
  return nullptr;
}

int XMLFile::getCanonicalLen() const { return static_cast<int>(s->canonical.size()); }

// ---- transforms -----------------------------------------------------------------------

bool XMLFile::startTransforms(const char* uri) {
  if (!uri || !*uri) return startTransforms();
  s->clearTransforms();
  std::string expr;
  if (strncmp(uri, "#xpointer(id(", 13) == 0) {
    // The identifier as an ID, then as an id attribute, then as an Id attribute.
    std::string rest = uri + 13;
    expr = std::string(uri + 1) + " xpointer(//*[@id=" + rest + " xpointer(//*[@Id=" + rest;
    for (size_t at = expr.find('['); at != std::string::npos; at = expr.find('[', at + 1)) {
      size_t close = expr.find(')', at);
      if (close != std::string::npos) expr[close] = ']';
    }
  } else if (strncmp(uri, "#xpointer(", 10) == 0) {
    expr = uri + 1;
  } else if (uri[0] == '#') {
    expr = std::string("xpointer(//*[@Id='") + (uri + 1) + "'])";
  } else {
    return false;  // a reference to another document
  }
  xmlXPathContextPtr ctx = s->limited(xmlXPtrNewContext(s->doc, nullptr, nullptr));
  if (!ctx) return false;
  s->registerNameSpaces(ctx);
  xmlXPathObjectPtr res = xmlXPtrEval(X(expr.c_str()), ctx);
  s->checkLimit(ctx);
  bool ok = fromXPathObject(s->nodes, res) && !s->nodes.empty();
  xmlXPathFreeObject(res);
  xmlXPathFreeContext(ctx);
  if (!ok) {
    s->nodes.clear();
    return false;
  }
  s->haveNodes = true;
  s->complete = false;
  s->setDoc = s->doc;
  return true;
}

bool XMLFile::startTransforms() {
  s->clearTransforms();
  AllNodes all;
  if (!all.collect(s, s->doc, false)) return false;
  all.into(s->nodes);
  s->haveNodes = true;
  s->complete = true;
  s->setDoc = s->doc;
  return true;
}

namespace {
bool applyMode(XMLFile::State* s, int mode, unsigned char comments) {
  if (!s->haveNodes) return false;
  std::string out;
  if (!runC14n(s->setDoc, s->complete ? checkCompleteNodeSet : checkNodeSet, s, mode, comments ? 1 : 0, out))
    return false;
  s->octets.assign(out.begin(), out.end());
  s->haveOctets = true;
  return true;
}

void expand(XMLFile::State* s) {
  if (s->complete) return;
  NodeSet full;
  for (xmlNodePtr n : s->nodes.order) addSubtree(full, n);
  for (const auto& ns : s->nodes.ns) full.ns.insert(ns);
  s->nodes = std::move(full);
  s->complete = true;
}

// Every node of doc.
bool allNodes(xmlDocPtr doc, NodeSet& out) {
  AllNodes all;
  if (!all.collect(nullptr, doc, true)) return false;
  all.into(out);
  return true;
}
}  // namespace

bool XMLFile::applyC14n(unsigned char comments) { return applyMode(s, XML_C14N_1_0, comments); }
bool XMLFile::applyC14nx(unsigned char comments) { return applyMode(s, XML_C14N_EXCLUSIVE_1_0, comments); }
bool XMLFile::applyC14n11(unsigned char comments) { return applyMode(s, XML_C14N_1_1, comments); }

bool XMLFile::applyXPath(const char* expression) {
  if (!expression) return false;
  if (!s->haveOctets && !applyC14n(1)) return false;
  xmlDocPtr d = s->parseMemory(reinterpret_cast<const char*>(s->octets.data()), s->octets.size(), nullptr);
  if (!d) return false;
  s->extraDocs.push_back(d);
  if (!filterNodes(s, d, expression, s->nodes)) return false;
  s->haveNodes = true;
  s->complete = true;
  s->setDoc = d;
  s->haveOctets = false;
  s->octets.clear();
  return true;
}

bool XMLFile::applyBase64() {
  if (!s->haveOctets) {
    if (!applyXPath("self::text()")) return false;
    std::string text;
    for (xmlNodePtr n : s->nodes.order)
      if (n->type == XML_TEXT_NODE && n->content) text += C(n->content);
    s->octets.assign(text.begin(), text.end());
    s->haveOctets = true;
  }
  unsigned int n = 0;
  unsigned char* decoded =
      s->octets.empty() ? nullptr
                        : Base64::decode(reinterpret_cast<const char*>(s->octets.data()),
                                         static_cast<unsigned>(s->octets.size()), &n);
  if (!decoded) return false;
  s->octets.assign(decoded, decoded + n);
  delete[] decoded;
  return true;
}

bool XMLFile::applyEnvSig() {
  if (!s->haveNodes) return false;
  s->haveOctets = false;
  s->octets.clear();
  expand(s);
  xmlNodePtr sig = s->cursor;
  while (sig && !(sig->type == XML_ELEMENT_NODE && xmlStrEqual(sig->name, X("Signature")))) sig = sig->parent;
  if (!sig) sig = xmlDocGetRootElement(s->doc);
  if (sig) removeSubtree(s->nodes, sig);
  compact(s->nodes);
  s->complete = true;
  return true;
}

bool XMLFile::startXFilter2() {
  s->clearTransforms();
  State::Step first;
  first.all = true;  // the union with every node of the document
  first.op = '+';
  s->steps.push_back(std::move(first));
  return true;
}

bool XMLFile::addXFilter2(const char* operation, const char* expression) {
  if (!operation || !expression || s->steps.empty() || s->steps.size() >= static_cast<size_t>(MAX_XFILTER2_STEPS))
    return false;
  char op;
  if (strcmp(operation, "intersect") == 0)
    op = '/';
  else if (strcmp(operation, "subtract") == 0)
    op = '-';
  else if (strcmp(operation, "union") == 0)
    op = '+';
  else
    return false;
  xmlXPathContextPtr ctx = s->limited(xmlXPtrNewContext(s->doc, nullptr, nullptr));
  if (!ctx) return false;
  s->registerNameSpaces(ctx);
  ctx->node = reinterpret_cast<xmlNodePtr>(s->doc);
  xmlXPathObjectPtr res = xmlXPathEvalExpression(X(expression), ctx);
  s->checkLimit(ctx);
  State::Step step;
  step.op = op;
  bool ok = fromXPathObject(step.set, res);
  xmlXPathFreeObject(res);
  xmlXPathFreeContext(ctx);
  if (!ok) return false;
  s->steps.push_back(std::move(step));
  return true;
}

bool XMLFile::applyXFilter2() {
  if (s->steps.empty()) return false;
  if (!s->haveNodes) {
    if (!allNodes(s->doc, s->nodes)) return false;
    s->haveNodes = true;
    s->complete = true;
    s->setDoc = s->doc;
  }
  expand(s);
  auto contained = [](const State::Step& step, xmlNodePtr n) {
    if (step.all) return true;
    for (; n; n = n->parent)
      if (step.set.has(n)) return true;
    return false;
  };
  NodeSet kept;
  for (xmlNodePtr n : s->nodes.order) {
    size_t first = s->steps.size();
    for (size_t i = 0; i < s->steps.size(); ++i)
      if (s->steps[i].op == '+' && contained(s->steps[i], n)) {
        first = i;
        break;
      }
    if (first == s->steps.size()) continue;
    bool keep = true;
    for (size_t j = first + 1; j < s->steps.size() && keep; ++j) {
      if (s->steps[j].op == '/' && !contained(s->steps[j], n)) keep = false;
      if (s->steps[j].op == '-' && contained(s->steps[j], n)) keep = false;
    }
    if (keep) kept.add(n);
  }
  // Namespace nodes are never contained in a step: an element's declarations
  // are written when the element is in the set.
  s->nodes = std::move(kept);
  s->complete = true;
  s->haveOctets = false;
  s->octets.clear();
  return true;
}

bool XMLFile::applyXSLT() {
  xmlNodePtr saved = s->cursor;
  if (!findTag("stylesheet")) return false;
  xmlNodePtr sheet = s->cursor;
  s->cursor = saved;

  xmlDocPtr sheetDoc = xmlNewDoc(X("1.0"));
  xmlDocSetRootElement(sheetDoc, xmlDocCopyNode(sheet, sheetDoc, 1));
  // The stylesheet comes from the document being verified: no file or network
  // access, neither while compiling (imports, includes) nor while running
  // (document(), output documents).
  xsltSecurityPrefsPtr prefs = forbiddingPrefs();
  if (!prefs) {
    xmlFreeDoc(sheetDoc);
    return false;
  }
  xsltSecurityPrefsPtr oldDefault = xsltGetDefaultSecurityPrefs();
  xsltSetDefaultSecurityPrefs(prefs);
  xmlDocPtr result = nullptr;
  {
    EntityLoaderGuard guard;
    xsltStylesheetPtr style = xsltParseStylesheetDoc(sheetDoc);
    if (!style) {
      xmlFreeDoc(sheetDoc);
    } else {
      // The transform's input: the first node of the node-set as the root of a
      // document of its own (a copy, so the document itself is not touched).
      xmlDocPtr input = s->setDoc ? s->setDoc : s->doc;
      xmlDocPtr temp = nullptr;
      if (s->haveNodes && !s->nodes.order.empty() && s->nodes.order[0]->type == XML_ELEMENT_NODE) {
        temp = xmlNewDoc(X("1.0"));
        xmlDocSetRootElement(temp, xmlDocCopyNode(s->nodes.order[0], temp, 1));
        input = temp;
      }
      xsltTransformContextPtr ctxt = xsltNewTransformContext(style, input);
      if (ctxt) {
        xsltSetCtxtSecurityPrefs(prefs, ctxt);
        result = xsltApplyStylesheetUser(style, input, nullptr, nullptr, nullptr, ctxt);
        if (ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED) {
          if (result) xmlFreeDoc(result);
          result = nullptr;
        }
        xsltFreeTransformContext(ctxt);
      }
      if (temp) xmlFreeDoc(temp);
      xsltFreeStylesheet(style);
    }
  }
  xsltSetDefaultSecurityPrefs(oldDefault);
  xsltFreeSecurityPrefs(prefs);
  if (!result) return false;

  NodeSet all;
  if (!allNodes(result, all)) {
    xmlFreeDoc(result);
    return false;
  }
  s->nodes.clear();
  if (s->xsltResult) xmlFreeDoc(s->xsltResult);
  s->xsltResult = result;
  s->nodes = std::move(all);
  s->haveNodes = true;
  s->complete = true;
  s->setDoc = result;
  s->haveOctets = false;
  s->octets.clear();
  return true;
}

const unsigned char* XMLFile::getTransformsResult() {
  if (!s->haveOctets && !applyMode(s, XML_C14N_1_0, 0)) return nullptr;
  return s->octets.data();
}

int XMLFile::getTransformsResultLen() const { return static_cast<int>(s->octets.size()); }

int XMLFile::getTransformsNodeCount() const {
  return s->haveNodes ? static_cast<int>(s->nodes.order.size() + s->nodes.ns.size()) : 0;
}

bool XMLFile::checkDateTime(const char* text) {
  if (!text) return false;
  xmlSchemaInitTypes();
  xmlSchemaTypePtr type = xmlSchemaGetBuiltInType(XML_SCHEMAS_DATETIME);
  return type && xmlSchemaValidatePredefinedType(type, X(text), nullptr) == 0;
}
