// One libxml2 document with a cursor (the current element): building it element
// by element, navigating and reading it, serialising it, exchanging it over a
// socket as length-framed messages (4-byte big-endian length, then the text),
// canonicalising subtrees (C14N 1.0, exclusive 1.0, 1.1) and the reference
// transforms of XML Signature over a node-set (C14N, XPath, XPath Filter 2.0,
// enveloped signature, Base64, XSLT).
//
// For signature verification a document can be read for its Signature
// elements alone, its whole canonical form then made from the text as it is
// read again (readSignatures).
//
// Documents read here come from outside: they are parsed without network access
// and without loading external entities or DTDs, and stylesheets run with file
// and network access forbidden. A document is refused past the reader's own
// limits (MAX_DEPTH, MAX_ATTRIBUTES, the XPath budget, and libxml2's entity
// bounds), and limit() names the one met.
#pragma once

#include <cstddef>
#include <functional>

class Buffer;
class Logger;
class Transport;

class XMLFile {
 public:
  // The longest framed message accepted from a peer.
  static const unsigned int MAX_FRAME = 64u * 1024u * 1024u;
  static const int MAX_XFILTER2_STEPS = 31;
  // Attribute assignments of one element (or of a document type declaration)
  // beyond which a document read here is refused before it is parsed.
  static const unsigned long MAX_ATTRIBUTES = 10000;
  // Elements nested deeper than this are refused as they are read.
  static const int MAX_DEPTH = 2048;
  // What stopped a read or an XPath evaluation short of its end, on input
  // that may be well-formed.
  enum Limit {
    LIMIT_NONE,
    LIMIT_ATTRIBUTES,  // one element with more than MAX_ATTRIBUTES
    LIMIT_DEPTH,       // elements nested deeper than MAX_DEPTH
    LIMIT_ENTITIES,    // internal entities that expand beyond libxml2's bounds
    LIMIT_XPATH,       // the document's budget of XPath operations spent
  };

  explicit XMLFile(Buffer* b = nullptr);
  ~XMLFile();
  XMLFile(const XMLFile&) = delete;
  XMLFile& operator=(const XMLFile&) = delete;

  // building (all return true)
  bool openTag(const char* name);
  bool closeTag();
  bool insertTag(const char* name, const char* text);
  bool insertTag(const char* name);
  bool insertTag(const char* name, long value);
  bool insertTagHex(const char* name, unsigned int value);
  bool setTagValue(const char* text);
  bool setTagValue(int value);  // as unsigned 32-bit
  bool setTagHexValue(unsigned int value);
  bool setTagAttribute(const char* name, const char* latin1Value);  // converted to UTF-8
  bool setTagAttribute(const char* name, unsigned int value);
  bool insertComment(const char* text);
  bool insertXMLFile(XMLFile* other);

  // reading and navigating
  bool fromFile(const char* path);
  bool fromBuffer(Buffer* b);  // the buffer's bytes, by their length
  // The bytes as a whole document, read in place (not copied).
  bool fromBytes(const char* data, size_t length);
  // Reading for signature verification: when the document allows it, only the
  // elements named Signature are held (whole), with the elements around them
  // (their attributes and namespace declarations, no other content); the
  // canonical form of the whole document (canonizeDocument) is then made from
  // the file or the bytes as they are read again, and neither the document's
  // tree nor its text is held. Node-set transforms and XPath over the whole
  // document see only what is held: a reader that needs them reads the
  // document whole (fromFile). A document that declares entities, names an
  // external subset, or has namespaces the canonicaliser does not take
  // plainly is held whole. The bytes must stay as they are while this object
  // holds the document; the file is kept open, and once its size or time of
  // change differ from the first reading the canonical form fails.
  bool readSignatures(const char* path);
  bool readSignatures(const char* data, size_t length);
  // Whether only the Signature elements are held (the last read).
  bool signaturesOnly() const;
  // Whether an element not held (outside every Signature element) has an Id
  // attribute of this value (may answer true for another value of the same
  // hash).
  bool idOutsideSignatures(const char* value) const;
  // The cursor on each element of this name in document order, given back
  // afterwards.
  void forEachTag(const char* name, const std::function<void()>& visit);
  // Whether the last read or XPath evaluation (a reference URI, a transform)
  // was stopped by a limit, and by which one.
  bool overLimit() const;
  Limit limit() const;
  const char* getErrorMessage() const;
  int getErrorCode() const;
  int getErrorLineNum() const;
  void rewind();
  bool findTag(const char* name);
  bool findSubTag(const char* name);
  bool findLevelSubTag(const char* name);
  bool findSiblingTag(const char* name);
  char* getTagValue();
  char* getTagValue(const char* name);
  char* getTagAttribute(const char* name);
  char* getSubTagAttribute(const char* tag, const char* name);
  static void freeTagValue(char* text);
  const char* getTagName() const;  // the cursor's element name, null without cursor
  void setBookmark();
  bool goBookmark();
  bool goBookmark(const char* name);

  // serialising and framing (texts belong to the object)
  const char* getXML(unsigned char compact);
  const char* getXML() { return getXML(0); }
  const char* getXMLSubTree(unsigned char compact);
  const char* getXMLSubTree() { return getXMLSubTree(0); }
  bool toNetwork(Transport* t);
  bool fromNetwork(Transport* t);
  bool fromNetwork(Transport* t, Logger* logger);

  // canonical form of the cursor's subtree (text belongs to the object)
  const char* canonizeC14n(unsigned char withComments);
  const char* canonizeC14nx(unsigned char withComments);
  const char* canonizeC14n11(unsigned char withComments);
  // Canonical form of the whole document node: processing instructions (and,
  // when asked, comments) outside the root element included; with
  // envelopedSignature, the Signature element around the cursor left out (as
  // applyEnvSig does). mode: 0 C14N 1.0, 1 exclusive C14N, 2 C14N 1.1.
  const char* canonizeDocument(int mode, unsigned char withComments, unsigned char envelopedSignature);
  // The same canonical form handed to write piece by piece as it is produced
  // (nothing kept); write returns false to stop. False when it fails or stops.
  typedef bool (*Writer)(void* user, const unsigned char* data, size_t length);
  bool canonizeDocument(int mode, unsigned char withComments, unsigned char envelopedSignature, Writer write,
                        void* user);
  // With only the Signature elements held (signaturesOnly; false otherwise),
  // canonical forms made again from the source, without comments: of the root
  // element's subtree, the Signature around the cursor left out when asked
  // (what a reference to the root element by its Id selects, with the
  // enveloped signature); and of the whole document without every Signature
  // element of namespace ns (what the XPath transform
  // not(ancestor-or-self::ds:Signature) keeps).
  bool canonizeRootElement(int mode, unsigned char envelopedSignature, Writer write, void* user);
  bool canonizeDocumentWithout(int mode, const char* ns, Writer write, void* user);
  // Whether the root element has an Id attribute (in no namespace) of this value.
  bool rootHasId(const char* value) const;
  // The namespace the first declaration of prefix in document order binds
  // (as XPath expressions over the document know it), null when none.
  const char* namespaceOf(const char* prefix) const;
  int getCanonicalLen() const;

  // transforms over a node-set
  bool startTransforms(const char* uri);
  bool startTransforms();
  bool startXFilter2();
  bool addXFilter2(const char* operation, const char* expression);
  bool applyC14n(unsigned char withComments);
  bool applyC14nx(unsigned char withComments);
  bool applyC14n11(unsigned char withComments);
  bool applyXPath(const char* expression);
  bool applyBase64();
  bool applyEnvSig();
  bool applyXFilter2();
  bool applyXSLT();
  const unsigned char* getTransformsResult();
  int getTransformsResultLen() const;
  // Nodes in the current node-set (namespace nodes included); for diagnostics.
  int getTransformsNodeCount() const;

  static bool checkDateTime(const char* text);

  // push parsing of a framed message (text, length, last chunk)
  bool parse(const char* text, int len, unsigned char last);

  struct State;

 private:
  State* s;
};
