/*
 * Supplies the bytes behind two kinds of XML signature reference: a file near the document, and
 * the document itself in canonical form. For a file, the URI is decoded to a path, resolved
 * together with the folder, checked to lie inside it, and then streamed to the caller's callback.
 * For a document, the text is parsed into a temporary tree and libxml2 writes it out, asking a
 * callback about each node. The two paths share no state.
 */
#include "XMLReference.h"

#include "FileRead.h"

#include <fcntl.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace xmlref {

namespace {

// As XMLFile parses: no network, no entity substitution, no DTD loading.
const int PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

const size_t PIECE = 1u << 20;

// Yields an empty string when realpath fails, for instance because the path does not exist, so
// callers must test for empty before comparing.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return "";
  return buf;
}

bool isSignature(xmlNodePtr n) {
  return n->type == XML_ELEMENT_NODE && n->name && std::strcmp(reinterpret_cast<const char*>(n->name), "Signature") == 0;
}

// Walks in document order, a parent before its children, with one countdown shared by all
// recursion levels. With *left at 1 and a Signature nested in the first one, the outer lowers it
// to 0 and the nested one is returned.
xmlNodePtr findSignature(xmlNodePtr n, int* left) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (isSignature(n) && (*left)-- == 0) return n;
    if (xmlNodePtr f = findSignature(n->children, left)) return f;
  }
  return nullptr;
}

struct Visibility {
  xmlNodePtr excluded;
  bool comments;
};

int visible(void* user, xmlNodePtr node, xmlNodePtr parent) {
  const Visibility* v = static_cast<const Visibility*>(user);
  if (!v->comments && node->type == XML_COMMENT_NODE) return 0;
  if (!v->excluded) return 1;
  // a namespace node belongs to its parent element
  xmlNodePtr n = node->type == XML_NAMESPACE_DECL ? parent : node;
  // Climbing the ancestors hides the whole subtree, since libxml2 asks about each node separately.
  for (; n; n = n->parent)
    if (n == v->excluded) return 0;
  return 1;
}

}  // namespace

std::string folderOf(const char* path) {
  if (!path) return "";
  std::string p(path);
  size_t at = p.find_last_of("/\\");
  return at == std::string::npos ? "" : p.substr(0, at + 1);
}

std::string referencedPath(const char* uri) {
  if (!uri || !*uri) return "";
  std::string name(uri);
  if (name.size() >= 5 && strncasecmp(name.c_str(), "file:", 5) == 0) name.erase(0, 5);
  // "file://" with an empty host, as URLs write a local path
  if (name.compare(0, 3, "///") == 0) name.erase(0, 2);
  if (name.empty() || name.find("://") != std::string::npos) return "";
  std::string path;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      path += name[i];
      continue;
    }
    // Both digits must exist: "a%20b" gives "a b", while "a%2" is refused.
    if (i + 2 >= name.size() || !isxdigit(static_cast<unsigned char>(name[i + 1])) ||
        !isxdigit(static_cast<unsigned char>(name[i + 2])))
      return "";
    char c = static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
    if (c == 0) return "";
    path += c;
    i += 2;
  }
  return path;
}

unsigned long readReferencedFile(const std::string& folder, const char* uri,
                                 const std::function<bool(const unsigned char*, size_t)>& piece) {
  std::string name = referencedPath(uri);
  if (name.empty()) return REFERENCE_NOT_READ;
  std::string path = (name[0] == '/' || name[0] == '\\') ? name : folder + name;
  std::string base = resolved(folder.empty() ? "." : folder);
  std::string target = resolved(path);
  if (base.empty() || target.empty()) return REFERENCE_NOT_READ;
  // The closing slash stops sibling folders from matching: "/data/in/" is no prefix of
  // "/data/input/x". The root already ends in one.
  if (base != "/") base += "/";
  if (target.compare(0, base.size(), base) != 0) return REFERENCE_NOT_READ;
  // The path is already resolved, so O_NOFOLLOW matters only if its last component has become a
  // symbolic link since.
  int fd = fileread::openRegular(target.c_str(), nullptr, O_NOFOLLOW);
  if (fd < 0) return REFERENCE_NOT_READ;
  // In pieces of a fixed size: a file larger than memory is digested as it is read.
  bool read = fileread::readPieces(fd, PIECE, piece);
  close(fd);
  return read ? 0 : REFERENCE_NOT_READ;
}

bool canonicalDocument(const char* xml, int length, Mode mode, bool withComments, int signature, std::string* out) {
  out->clear();
  if (!xml || length <= 0) return false;
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(xmlReadMemory(xml, length, nullptr, nullptr, PARSE_OPTIONS),
                                                   xmlFreeDoc);
  if (!doc) return false;
  Visibility v{nullptr, withComments};
  if (signature >= 0) {
    int left = signature;
    v.excluded = findSignature(xmlDocGetRootElement(doc.get()), &left);
    // A missing Signature is a failure; going on would canonicalise the document with nothing left
    // out.
    if (!v.excluded) return false;
  }
  xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
  if (!buf) return false;
  int r = xmlC14NExecute(doc.get(), visible, &v, mode, nullptr, withComments ? 1 : 0, buf);
  // The content belongs to the buffer, so it is copied before the close.
  if (r >= 0) out->assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buf)), xmlOutputBufferGetSize(buf));
  xmlOutputBufferClose(buf);
  return r >= 0;
}

}  // namespace xmlref
