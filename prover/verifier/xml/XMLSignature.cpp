#include "xml/XMLSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "Base64.h"
#include "FileRead.h"
#include "BigInteger.h"
#include "Buffer.h"
#include "Certificate.h"
#include "ContentInfo.h"
#include "CryptoDevice.h"
#include "DigestInfo.h"
#include "DocVerifier.h"
#include "KeyInfo.h"
#include "Name.h"
#include "ResultCodes.h"
#include "Signature.h"
#include "SignedData.h"
#include "TextValue.h"
#include "TimeStampResp.h"
#include "X500Time.h"
#include "XMLFile.h"
#include "report/Report.h"
#include "signer/DateRules.h"
#include "xml/XMLReference.h"

using resultcodes::NO_ERROR;
using resultcodes::text;
using verifier::takeText;

namespace {

const char* const SHA1_OID = "1.3.14.3.2.26";
const char* const SIGNED_PROPERTIES_TYPE = "http://uri.etsi.org/01903#SignedProperties";
const unsigned char UTF8_STRING = 12;

// Canonicalisations, by their whole identifier.
struct C14nRow {
  const char* uri;
  xmlref::Mode mode;
  bool comments;
};
const C14nRow C14N_ROWS[] = {
    {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", xmlref::C14N_1_0, false},
    {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", xmlref::C14N_1_0, true},
    {"http://www.w3.org/2001/10/xml-exc-c14n#", xmlref::C14N_EXCLUSIVE, false},
    {"http://www.w3.org/2001/10/xml-exc-c14n#WithComments", xmlref::C14N_EXCLUSIVE, true},
    {"http://www.w3.org/2006/12/xml-c14n11", xmlref::C14N_1_1, false},
    {"http://www.w3.org/2006/12/xml-c14n11#WithComments", xmlref::C14N_1_1, true},
    {"http://www.w3.org/2006/12/xml-c14n11#", xmlref::C14N_1_1, true},
};

// Signature methods: the digest the report names and the algorithm set on the device.
struct SignatureRow {
  const char* uri;
  const char* digest;
  const char* signature;
};
const SignatureRow SIGNATURE_ROWS[] = {
    {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", SHA1_OID, "1.3.14.3.2.29"},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11"},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", "2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13"},
};

struct DigestRow {
  const char* uri;
  const char* digest;
};
const DigestRow DIGEST_ROWS[] = {
    {"http://www.w3.org/2000/09/xmldsig#sha1", SHA1_OID},
    {"http://www.w3.org/2001/04/xmlenc#sha256", "2.16.840.1.101.3.4.2.1"},
    {"http://www.w3.org/2001/04/xmlenc#sha512", "2.16.840.1.101.3.4.2.3"},
};

const char* const XFILTER2 = "http://www.w3.org/2002/06/xmldsig-filter2";
const char* const XPATH = "http://www.w3.org/TR/1999/REC-xpath-19991116";
const char* const XPATH20 = "http://www.w3.org/TR/xpath20";
const char* const XSLT = "http://www.w3.org/TR/1999/REC-xslt-19991116";
const char* const BASE64 = "http://www.w3.org/2000/09/xmldsig#base64";
const char* const ENVELOPED = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

template <class Row, size_t N>
const Row* lookup(const Row (&rows)[N], const std::string& uri) {
  for (const Row& r : rows)
    if (uri == r.uri) return &r;
  return nullptr;
}

// The cursor is kept on entry and given back on leaving the scope.
class Mark {
 public:
  explicit Mark(XMLFile& x) : x(x) { x.setBookmark(); }
  ~Mark() { x.goBookmark(); }
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;

 private:
  XMLFile& x;
};

// Back to the innermost mark, which stays set.
void back(XMLFile& x) {
  x.goBookmark();
  x.setBookmark();
}

bool taken(char* t, std::string* out) {
  if (!t) return false;
  *out = t;
  XMLFile::freeTagValue(t);
  return true;
}

bool textBelow(XMLFile& x, const char* name, std::string* out) { return taken(x.getTagValue(name), out); }
bool attribute(XMLFile& x, const char* name, std::string* out) { return taken(x.getTagAttribute(name), out); }
bool subAttribute(XMLFile& x, const char* tag, const char* name, std::string* out) {
  return taken(x.getSubTagAttribute(tag, name), out);
}

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::vector<unsigned char> base64Bytes(const std::string& text) {
  unsigned int n = 0;
  std::unique_ptr<unsigned char[]> p(text.empty() ? nullptr : Base64::decode(text.c_str(), &n));
  return p ? std::vector<unsigned char>(p.get(), p.get() + n) : std::vector<unsigned char>();
}

bool digestEquals(CryptoDevice* device, const char* oid, const unsigned char* data, size_t n,
                  const std::vector<unsigned char>& expected) {
  device->setDigestAlgorithm(oid);
  std::unique_ptr<DigestInfo> h(device->digest(data, n));
  return h && h->getDigestLen() == expected.size() && h->_getDigest() &&
         memcmp(h->_getDigest(), expected.data(), expected.size()) == 0;
}

// A serial number's text, hexadecimal or decimal, as upper-case hexadecimal
// (empty when it does not parse).
std::string serialAsHex(const std::string& text, int base) {
  BigInteger b;
  if (text.empty() || !b.fromString(text.c_str(), base)) return "";
  return takeText(b.toString(16));
}

std::string canonical(XMLFile& x, xmlref::Mode mode, bool comments) {
  const char* t = mode == xmlref::C14N_EXCLUSIVE ? x.canonizeC14nx(comments)
                  : mode == xmlref::C14N_1_1     ? x.canonizeC14n11(comments)
                                                 : x.canonizeC14n(comments);
  return t ? std::string(t, static_cast<size_t>(x.getCanonicalLen())) : std::string();
}

long timeOf(const X500Time* t) { return t ? t->getClockValue() : 0; }

// Whether the transforms of the reference at the cursor are only the
// enveloped signature and canonicalisations (or none).
bool simpleTransforms(XMLFile& x) {
  Mark reference(x);
  if (!x.findSubTag("Transforms") || !x.findTag("Transform")) return true;
  do {
    std::string a;
    attribute(x, "Algorithm", &a);
    if (a == XFILTER2 || a == XPATH || a == XPATH20 || a == XSLT || a == BASE64) return false;
  } while (x.findSiblingTag("Transform"));
  return true;
}

// The same-document references whose data is made from the text as it is
// read again, when only the Signature elements are held: the root element by
// its Id (the enveloped signature and a canonicalisation, or less), and the
// whole document through the XPath transform not(ancestor-or-self::P:Signature)
// (then a canonicalisation, or none). Other transform lists take the tree.
struct StreamedForm {
  enum Kind { NONE, ROOT, XPATH_ENVELOPED } kind = NONE;
  xmlref::Mode mode = xmlref::C14N_1_0;
  bool enveloped = false;
  std::string ns;  // XPATH_ENVELOPED: the namespace of the Signature elements left out
};

bool prefixName(const std::string& p) {
  if (p.empty() || !(isalpha(static_cast<unsigned char>(p[0])) || p[0] == '_')) return false;
  for (char ch : p)
    if (!(isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '.')) return false;
  return true;
}

// The form of the reference at the cursor.
StreamedForm streamedForm(XMLFile& x, const std::string& uri) {
  StreamedForm f;
  std::vector<std::pair<std::string, std::string>> transforms;  // algorithm, XPath
  {
    Mark reference(x);
    if (x.findSubTag("Transforms") && x.findTag("Transform")) do {
        std::string a, expression;
        attribute(x, "Algorithm", &a);
        textBelow(x, "XPath", &expression);
        transforms.push_back({a, expression});
      } while (x.findSiblingTag("Transform"));
  }
  if (!transforms.empty())
    if (const C14nRow* c = lookup(C14N_ROWS, transforms.back().first)) {
      f.mode = c->mode;
      transforms.pop_back();
    }
  if (uri.size() > 1 && uri[0] == '#' && uri.compare(0, 10, "#xpointer(") != 0 && x.rootHasId(uri.c_str() + 1)) {
    if (transforms.size() == 1 && transforms[0].first == ENVELOPED) {
      f.enveloped = true;
      transforms.clear();
    }
    if (transforms.empty()) f.kind = StreamedForm::ROOT;
  } else if (uri.empty() && transforms.size() == 1 && transforms[0].first == XPATH) {
    const std::string e = trimmed(transforms[0].second);
    const std::string head = "not(ancestor-or-self::", tail = ":Signature)";
    if (e.size() > head.size() + tail.size() && e.compare(0, head.size(), head) == 0 &&
        e.compare(e.size() - tail.size(), tail.size(), tail) == 0) {
      const std::string prefix = e.substr(head.size(), e.size() - head.size() - tail.size());
      const char* ns = prefixName(prefix) ? x.namespaceOf(prefix.c_str()) : nullptr;
      if (ns) {
        f.kind = StreamedForm::XPATH_ENVELOPED;
        f.ns = ns;
      }
    }
  }
  return f;
}

}  // namespace

// The data of one reference, digested and searched for the compliance
// evidence as it comes, piece by piece: the data is never held whole.
class XMLSignature::ReferenceData {
 public:
  // No digest when oid is null.
  ReferenceData(CryptoDevice* device, const char* oid) : device(oid ? device : nullptr) {
    if (this->device) {
      this->device->setDigestAlgorithm(oid);
      started = this->device->initDigest() == 0;
    }
  }
  ReferenceData(const ReferenceData&) = delete;
  ReferenceData& operator=(const ReferenceData&) = delete;
  // False (and the data taken as failed) when it could not be taken in.
  bool add(const unsigned char* p, size_t n) {
    if (failed || n == 0) return !failed;
    try {
      total += n;
      // a marker across two pieces: the end of the one before and the start of this one
      std::string seam = tail + std::string(reinterpret_cast<const char*>(p), n < LONGEST ? n : LONGEST - 1);
      search(reinterpret_cast<const unsigned char*>(seam.data()), seam.size());
      search(p, n);
      if (n >= LONGEST - 1)
        tail.assign(reinterpret_cast<const char*>(p) + n - (LONGEST - 1), LONGEST - 1);
      else
        tail = (tail + std::string(reinterpret_cast<const char*>(p), n)).substr(
            tail.size() + n > LONGEST - 1 ? tail.size() + n - (LONGEST - 1) : 0);
      if (device && started && device->updateDigest(p, n) != 0) started = false;
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    return !failed;
  }
  static bool write(void* self, const unsigned char* p, size_t n) { return static_cast<ReferenceData*>(self)->add(p, n); }
  bool empty() const { return total == 0; }
  // An allocation failed while the data came (from inside libxml2's output).
  bool outOfMemory() const { return failed; }
  bool holdsKeyInfo() const { return markers[0].found && markers[1].found; }
  bool holdsSignedProperties() const { return markers[2].found; }
  // Whether the digest equals expected (same length and bytes).
  bool digestEquals(const std::vector<unsigned char>& expected) {
    if (!device || !started || failed) return false;
    std::unique_ptr<DigestInfo> h(device->finalDigest());
    started = false;
    return h && h->getDigestLen() == expected.size() && h->_getDigest() &&
           memcmp(h->_getDigest(), expected.data(), expected.size()) == 0;
  }
  ~ReferenceData() {
    if (device && started) delete device->finalDigest();
  }

 private:
  // The markers at each "<" of the bytes (one pass).
  void search(const unsigned char* p, size_t n) {
    const unsigned char* end = p + n;
    while (p < end) {
      const void* hit = memchr(p, '<', static_cast<size_t>(end - p));
      if (!hit) return;
      p = static_cast<const unsigned char*>(hit);
      if (end - p > 1 && (p[1] == 'd' || p[1] == 'x'))  // "<ds:" or "<xades:"
        for (Marker& m : markers)
          if (!m.found && static_cast<size_t>(end - p) >= m.length && memcmp(p, m.text, m.length) == 0) m.found = true;
      ++p;
    }
  }
  struct Marker {
    const char* text;
    size_t length;
    bool found;
  };
  static const size_t LONGEST = 23;  // "<xades:SignedProperties"
  Marker markers[3] = {
      {"<ds:KeyInfo", 11, false}, {"<ds:X509Data", 12, false}, {"<xades:SignedProperties", LONGEST, false}};
  CryptoDevice* device;
  bool started = false;
  bool failed = false;
  size_t total = 0;
  std::string tail;
};

XMLSignature::XMLSignature(DocVerifier& verifier) : d(verifier), signers(verifier) {}
XMLSignature::~XMLSignature() = default;

// ---- documents --------------------------------------------------------------------------

bool XMLSignature::parse(const char* data, size_t length) {
  // a document over the size limit is not read
  if (length == 0 || length > MAX_FILE_SIZE) {
    doc.reset(new XMLFile());
    tooLarge = length > MAX_FILE_SIZE;
    return false;
  }
  return read([&](XMLFile& x) { return x.readSignatures(data, length); },
              [&](XMLFile& x) { return x.fromBytes(data, length); });
}

// The document read for its Signature elements, then whole when a reference
// needs more of it.
bool XMLSignature::read(const std::function<bool(XMLFile&)>& signatures,
                        const std::function<bool(XMLFile&)>& whole) {
  doc.reset(new XMLFile());
  if (!signatures(*doc)) return false;
  if (!doc->signaturesOnly() || !needsWholeDocument()) return true;
  doc.reset(new XMLFile());
  return whole(*doc);
}

// Whether a reference needs more of the document than its Signature
// elements: a node-set transform other than the enveloped signature and the
// canonicalisations (but for the streamed forms), an XPointer, or an Id that
// an element outside the Signature elements carries (but the root's, in a
// streamed form).
bool XMLSignature::needsWholeDocument() {
  XMLFile& x = *doc;
  bool whole = false;
  x.forEachTag("Reference", [&]() {
    std::string uri;
    if (whole || !attribute(x, "URI", &uri)) return;
    if (!uri.empty() && uri[0] != '#') return;  // a file
    const StreamedForm::Kind form = streamedForm(x, uri).kind;
    if (uri.empty())
      whole = !simpleTransforms(x) && form != StreamedForm::XPATH_ENVELOPED;
    else if (uri.compare(0, 10, "#xpointer(") == 0)
      whole = true;
    else if (form != StreamedForm::ROOT)
      whole = !simpleTransforms(x) || x.idOutsideSignatures(uri.c_str() + 1);
  });
  return whole;
}

unsigned char XMLSignature::verifyFile(const char* path) {
  d.openTag("signedData");
  d.setAttribute("filename", path);
  d.setAttribute("filetype", "XML file");
  return guarded([&]() -> unsigned char {
    // Only a regular file within the size limit is read, in pieces (a FIFO
    // named here opens without waiting).
    struct stat st;
    int fd = fileread::openRegular(path, &st);
    tooLarge = fd >= 0 && static_cast<size_t>(st.st_size) > MAX_FILE_SIZE;
    bool readable = fd >= 0 && !tooLarge;
    if (fd >= 0) close(fd);
    doc.reset(new XMLFile());
    if (!readable || !read([&](XMLFile& x) { return x.readSignatures(path); },
                           [&](XMLFile& x) { return x.fromFile(path); })) {
      refuseDocument();
      return 0;
    }
    folder = xmlref::folderOf(path);
    return verifySignatures();
  }, true);
}

unsigned char XMLSignature::verifyBytes(const char* data, size_t length, const std::string& base) {
  return guarded([&]() -> unsigned char {
    if (!parse(data, length)) {
      refuseDocument();
      return 0;
    }
    folder = base;
    return verifySignatures();
  }, false);
}

// A document that is not read: not well-formed, or past a limit of the
// reader, which is named.
void XMLSignature::refuseDocument() {
  unsigned long code = tooLarge ? resultcodes::XML_TOO_LARGE : resultcodes::NOT_XML;
  if (doc && doc->overLimit()) code = limitCode(doc->limit());
  doc.reset();
  d.refuse(code);
}

unsigned long XMLSignature::limitCode(XMLFile::Limit limit) {
  switch (limit) {
    case XMLFile::LIMIT_XPATH: return resultcodes::XPATH_TOO_COSTLY;
    case XMLFile::LIMIT_DEPTH: return resultcodes::XML_TOO_DEEP;
    case XMLFile::LIMIT_ATTRIBUTES: return resultcodes::XML_TOO_MANY_ATTRIBUTES;
    case XMLFile::LIMIT_ENTITIES: return resultcodes::XML_ENTITIES_TOO_LARGE;
    case XMLFile::LIMIT_NONE: break;
  }
  return resultcodes::NOT_XML;
}

// The verification at the report's current element, which it leaves there;
// closes: that element is closed afterwards. An allocation that fails anywhere
// in the verification ends it with 5183 at that element, never with the
// process.
unsigned char XMLSignature::guarded(const std::function<unsigned char()>& verification, bool closes) {
  XMLFile* out = d.getXMLOutput();
  if (out) out->setBookmark();
  try {
    unsigned char r = verification();
    if (out) out->goBookmark();
    if (closes) d.closeTag();
    return r;
  } catch (const std::bad_alloc&) {
    doc.reset();
    table.clear();
    d.cleanDigests();
    d.allValid = 0;
    if (out) out->goBookmark();
    d.refuse(5183);
    if (closes) d.closeTag();
    return 0;
  }
}

unsigned char XMLSignature::verifySignatures() {
  XMLFile& x = *doc;
  d.allValid = 0xFF;
  x.rewind();
  if (!x.findTag("Signature")) {
    d.refuse(5205);
    doc.reset();
    return 0;
  }
  do {
    Mark m(x);
    if (!verifySigner(false, 0)) d.allValid = 0;
  } while (x.findSiblingTag("Signature"));
  doc.reset();
  if (d.allValid) {
    d.log(6, 4622, "Tutte le Firme sono state verificate");
  } else {
    d.log(6, 5203, text(5203));
    // A failing signature before a verified one must not leave "no error"
    // behind: callers take that code as the file's verdict.
    if (d.errCode == NO_ERROR) d.errCode = 5203;
  }
  d.cleanDigests();
  table.clear();
  return 0xFF;
}

// ---- one signature ---------------------------------------------------------------------

// What the SignedInfo of the signature at the cursor gives the later steps.
struct XMLSignature::SignedInfoCheck {
  std::string value;  // the SignatureValue text
  const char* digestOid = nullptr;
  const char* signatureOid = nullptr;
  std::unique_ptr<DigestInfo> digest;  // of the canonical SignedInfo
  std::string coveredText;             // the canonical SignatureValue a time stamp covers
  unsigned long referenceCode = 0;     // the first reference that failed, or 0
};

namespace {

// From the innermost mark (KeyInfo) to the QualifyingProperties of the Object
// after it.
bool toQualifyingProperties(XMLFile& x) {
  back(x);
  return x.findSiblingTag("Object") && x.findSubTag("QualifyingProperties");
}

}  // namespace

bool XMLSignature::refuseSigner(unsigned long code) {
  d.refuse(code);
  d.closeTag();
  return false;
}

bool XMLSignature::verifySigner(bool counter, int depth) {
  XMLFile& x = *doc;
  delete d.timeStampTime;
  d.timeStampTime = nullptr;
  d.openTag(counter ? "countersigner" : "signer");
  d.errCode = NO_ERROR;
  bool compliant = true;

  // The cursor is on the Signature.
  SignedInfoCheck info;
  if (!textBelow(x, "SignatureValue", &info.value)) return refuseSigner(5205);
  Mark signature(x);
  if (unsigned long code = readSignedInfo(info, &compliant)) return refuseSigner(code);

  if (!x.findTag("KeyInfo")) return refuseSigner(5205);
  Mark keyInfo(x);
  Certificate certificate;
  const infoEntry* e = nullptr;
  if (!readSignerCertificate(certificate, &e) || !checkSignedProperties(*e, &compliant)) return false;

  if (info.referenceCode) {
    d.errCode = info.referenceCode;
    report::refuseCode(d.report, info.referenceCode);
    d.closeTag();
    return false;
  }

  // Signature time stamps over the canonical SignatureValue.
  if (toQualifyingProperties(x) && x.findSubTag("UnsignedProperties") &&
      x.findSubTag("UnsignedSignatureProperties") && x.findLevelSubTag("SignatureTimeStamp"))
    verifySignatureTimeStamps(info.coveredText);

  d.setAttribute("cadesCompliant", compliant ? "true" : "false");
  if (d.report) report::insertText(d.report, "digestAlgorithm", info.digestOid);
  if (unsigned long rule = dateRule(info, *e, compliant)) return refuseByDateRule(info, *e, rule);

  if (!signers.checkSignerCertificate(*e)) {
    d.closeTag();
    return false;
  }
  // The checks above selected other algorithms on the device.
  d.device->setSignAlgorithm(info.signatureOid);
  if (!checkSignature(info.digest.get(), info.value.c_str(), *e)) {
    d.closeTag();
    return false;
  }
  signers.judgeSignerStatus(*e);

  bool result = true;
  if (toQualifyingProperties(x) && x.findSubTag("UnsignedProperties") &&
      x.findSubTag("UnsignedSignatureProperties") && x.findSubTag("CounterSignature"))
    result = verifyCounterSignatures(depth);
  d.closeTag();
  return result;
}

unsigned long XMLSignature::readSignedInfo(SignedInfoCheck& info, bool* compliant) {
  XMLFile& x = *doc;
  // The signature's own SignedInfo (never one of a countersignature inside it).
  std::string c14nURI, methodURI;
  if (!x.findLevelSubTag("SignedInfo") || !subAttribute(x, "CanonicalizationMethod", "Algorithm", &c14nURI))
    return 5205;
  const C14nRow* c14n = lookup(C14N_ROWS, c14nURI);
  if (!c14n) return 5205;
  {
    Mark signedInfo(x);
    info.referenceCode = verifyDigests(compliant);
  }
  if (info.referenceCode) d.log(3, static_cast<unsigned int>(info.referenceCode), text(info.referenceCode));

  const std::string signedInfo = canonical(x, c14n->mode, c14n->comments);
  if (!subAttribute(x, "SignatureMethod", "Algorithm", &methodURI)) return 5205;
  const SignatureRow* method = lookup(SIGNATURE_ROWS, methodURI);
  if (!method || signedInfo.empty()) return 5205;
  if (strcmp(method->digest, SHA1_OID) == 0) *compliant = false;
  info.digestOid = method->digest;
  info.signatureOid = method->signature;
  d.device->setSignAlgorithm(method->signature);
  info.digest.reset(d.device->digest(reinterpret_cast<const unsigned char*>(signedInfo.data()), signedInfo.size()));
  if (!info.digest) return 5154;

  // The canonical SignatureValue: what a signature time stamp covers.
  if (!x.findTag("SignatureValue")) return 5205;
  info.coveredText = canonical(x, c14n->mode, c14n->comments);
  return 0;
}

bool XMLSignature::readSignerCertificate(Certificate& certificate, const infoEntry** entry) {
  XMLFile& x = *doc;
  std::string certText;
  if (!x.findSubTag("X509Data")) return refuseSigner(5205);  // this KeyInfo's own
  if (!textBelow(x, "X509Certificate", &certText)) {
    d.errCode = 5125;
    d.log(3, 5125, "Certificato del Firmatario non trovato");
    report::refuseCode(d.report, 5125);
    d.closeTag();
    return false;
  }
  std::vector<unsigned char> der = base64Bytes(certText);
  bool decoded = false;
  if (!der.empty()) {
    Buffer b;
    b.fromByteArray(der.data(), static_cast<unsigned int>(der.size()));
    decoded = certificate.unwrapASN1(&b) && certificate._getCertInfo();
  }
  if (!decoded) return refuseSigner(5185);
  table.set(0, &certificate, false, d.logger.get());
  const infoEntry& e = table.at(0);
  if (e.empty() || !e.certificate) return refuseSigner(5185);
  signers.writeSignerCertificate(e);
  *entry = &e;
  return true;
}

bool XMLSignature::checkSignedProperties(const infoEntry& e, bool* compliant) {
  // Signed properties: Object after KeyInfo, QualifyingProperties below it.
  XMLFile& x = *doc;
  if (!toQualifyingProperties(x) || !x.findSubTag("SignedProperties") || !x.findSubTag("SignedSignatureProperties"))
    return true;
  d.openTag("signedAttributes");
  std::string signingTime;
  if (textBelow(x, "SigningTime", &signingTime)) {
    signingTime = trimmed(signingTime);
    d.log(6, 4625, "Data firma: %s", signingTime.c_str());
    if (!XMLFile::checkDateTime(signingTime.c_str())) {
      d.errCode = 5194;
      d.closeTag();
      report::refuseCode(d.report, 5194);
      d.closeTag();
      return false;
    }
    if (d.report) report::insertText(d.report, "signingTime", signingTime.c_str());
  }
  {
    Mark properties(x);
    if (x.findSubTag("SigningCertificate") && !checkSigningCertificate(e, compliant)) {
      d.errCode = 5213;
      d.log(3, 5213, text(5213));
      d.closeTag();
      report::refuseCode(d.report, 5213);
      d.closeTag();
      return false;
    }
  }
  d.closeTag();
  return true;
}

unsigned long XMLSignature::dateRule(const SignedInfoCheck& info, const infoEntry& e, bool compliant) {
  long vt = timeOf(d.verificationTime), ts = timeOf(d.timeStampTime), tsRef = timeOf(d.timeStampRefTime);
  daterules::Evidence ev;
  ev.mode = d.july2011;
  ev.timeStampTime = d.timeStampTime ? &ts : nullptr;
  ev.timeStampRefTime = d.timeStampRefTime ? &tsRef : nullptr;
  ev.verificationTime = d.verificationTime ? &vt : nullptr;
  long notBefore = e.validity ? timeOf(e.validity->_getNotBefore()) : 0;
  unsigned long rule = strcmp(info.digestOid, SHA1_OID) == 0 ? daterules::checkJuly2011(notBefore, ev) : 0;
  if (!rule && !compliant) rule = daterules::checkConformance2011(notBefore, ev);
  return rule;
}

bool XMLSignature::refuseByDateRule(const SignedInfoCheck& info, const infoEntry& e, unsigned long rule) {
  // A signature value that does not verify is reported as such, before the
  // date rules would call the signature non-conforming (KO either way).
  d.device->setSignAlgorithm(info.signatureOid);
  if (!signatureMatches(info.digest.get(), info.value.c_str(), e)) {
    checkSignature(info.digest.get(), info.value.c_str(), e);
    d.closeTag();
    return false;
  }
  if (d.july2011 == 1) signers.reportVerificationTime();
  return refuseSigner(rule);
}

// ---- references -------------------------------------------------------------------------

unsigned long XMLSignature::verifyDigests(bool* compliant) {
  XMLFile& x = *doc;
  // References of this SignedInfo only: one in an Object is signed by nothing.
  if (!x.findSubTag("Reference")) return 5205;
  bool keyInfoSigned = false;
  do {
    Mark reference(x);
    std::string type, uri, digestURI, digestText;
    bool typed = attribute(x, "Type", &type);
    if (!attribute(x, "URI", &uri) || !subAttribute(x, "DigestMethod", "Algorithm", &digestURI) ||
        !textBelow(x, "DigestValue", &digestText))
      return 5205;
    // A digest method outside the table digests nothing: the reference fails.
    const DigestRow* method = lookup(DIGEST_ROWS, digestURI);
    ReferenceData data(d.device, method ? method->digest : nullptr);
    unsigned long code = referenceData(uri.c_str(), &data);
    if (data.outOfMemory()) throw std::bad_alloc();
    if (code) return code;
    if (data.empty()) return 5202;
    if (data.holdsKeyInfo()) keyInfoSigned = true;
    if (data.holdsSignedProperties() && (!typed || type != SIGNED_PROPERTIES_TYPE)) *compliant = false;
    if (!method) return 5186;
    if (strcmp(method->digest, SHA1_OID) == 0) *compliant = false;
    if (!data.digestEquals(base64Bytes(digestText))) return 5186;
  } while (x.findSiblingTag("Reference"));
  if (!keyInfoSigned) *compliant = false;
  return 0;
}

unsigned long XMLSignature::referenceData(const char* uri, ReferenceData* data) {
  XMLFile& x = *doc;
  bool haveTransforms = false;
  {
    Mark reference(x);
    haveTransforms = x.findSubTag("Transforms");
  }
  if (!*uri && simpleTransforms(x)) {
    // The whole document node: processing instructions outside the root kept.
    wholeDocument(data);
    return 0;
  }
  if (x.signaturesOnly() && (!*uri || *uri == '#')) {
    // made from the text read again, digested as it is produced
    const StreamedForm f = streamedForm(x, uri);
    if (f.kind == StreamedForm::ROOT) {
      x.canonizeRootElement(f.mode, f.enveloped ? 1 : 0, ReferenceData::write, data);
      return 0;
    }
    if (f.kind == StreamedForm::XPATH_ENVELOPED) {
      x.canonizeDocumentWithout(f.mode, f.ns.c_str(), ReferenceData::write, data);
      return 0;
    }
  }
  // A limit met on the way (the XPath work, or a reading of the transforms'
  // own) refuses the reference by its name: the data is not all there.
  bool sameDocument = *uri ? x.startTransforms(uri) : x.startTransforms();
  if (x.overLimit()) return limitCode(x.limit());
  if (!sameDocument)
    return xmlref::readReferencedFile(folder, uri, [data](const unsigned char* p, size_t n) { return data->add(p, n); });
  if (haveTransforms) {
    Mark reference(x);
    x.findSubTag("Transforms");
    // A bare name ("#" and an Id) selects its element without comments.
    applyTransforms(*uri == '#' && strncmp(uri, "#xpointer(", 10) != 0);
    if (x.overLimit()) return limitCode(x.limit());
  }
  const unsigned char* p = x.getTransformsResult();
  int n = x.getTransformsResultLen();
  if (p && n > 0) data->add(p, static_cast<size_t>(n));
  return 0;
}

bool XMLSignature::wholeDocument(ReferenceData* data) {
  XMLFile& x = *doc;
  int mode = xmlref::C14N_1_0;
  bool enveloped = false;
  {
    Mark reference(x);
    if (x.findSubTag("Transforms") && x.findTag("Transform")) do {
        std::string a;
        attribute(x, "Algorithm", &a);
        if (a == ENVELOPED) enveloped = true;
        if (const C14nRow* c = lookup(C14N_ROWS, a)) mode = c->mode;
      } while (x.findSiblingTag("Transform"));
  }
  // The document without comments, whatever the canonicalisation asks; the
  // cursor is on the reference, inside its Signature. The canonical form is
  // digested as it is produced.
  return x.canonizeDocument(mode, 0, enveloped ? 1 : 0, ReferenceData::write, data);
}

bool XMLSignature::applyTransforms(bool withoutComments) {
  XMLFile& x = *doc;
  if (!x.findTag("Transform")) return true;
  do {
    Mark transform(x);
    std::string a;
    attribute(x, "Algorithm", &a);
    if (a == XFILTER2) {
      if (!x.findSubTag("XPath")) continue;
      x.startXFilter2();
      bool refused = false;
      do {
        std::string filter, expression;
        attribute(x, "Filter", &filter);
        taken(x.getTagValue(), &expression);
        if (!x.addXFilter2(filter.c_str(), expression.c_str())) refused = true;
      } while (!refused && x.findSiblingTag("XPath"));
      // A refused step ends the reference's transforms on the node-set reached.
      if (refused) return false;
      x.applyXFilter2();
    } else if (a == XPATH || a == XPATH20) {
      std::string expression;
      if (textBelow(x, "XPath", &expression)) x.applyXPath(expression.c_str());
    } else if (a == XSLT) {
      std::string sheet;
      if (textBelow(x, "stylesheet", &sheet)) x.applyXSLT();
    } else if (a == BASE64) {
      x.applyBase64();
    } else if (a == ENVELOPED) {
      x.applyEnvSig();
    } else if (const C14nRow* c = lookup(C14N_ROWS, a)) {
      const bool comments = c->comments && !withoutComments;
      if (c->mode == xmlref::C14N_EXCLUSIVE)
        x.applyC14nx(comments);
      else if (c->mode == xmlref::C14N_1_1)
        x.applyC14n11(comments);
      else
        x.applyC14n(comments);
    }
  } while (x.findSiblingTag("Transform"));
  return true;
}

// ---- signed and unsigned properties -----------------------------------------------------

bool XMLSignature::checkSigningCertificate(const infoEntry& e, bool* compliant) {
  XMLFile& x = *doc;
  if (!x.findSubTag("Cert")) return false;
  const std::string serial = serialAsHex(e.serial, 16);
  do {
    Mark cert(x);
    std::string serialText, issuerText;
    if (!textBelow(x, "X509SerialNumber", &serialText)) continue;
    serialText = trimmed(serialText);
    if (serial.empty() || (serialAsHex(serialText, 16) != serial && serialAsHex(serialText, 10) != serial)) continue;
    if (!textBelow(x, "X509IssuerName", &issuerText) || !e.issuer) continue;
    // The textual form lists the most specific RDN first.
    Name parsed(trimmed(issuerText).c_str(), UTF8_STRING, signer::NAME_OIDS, signer::NAME_KEYS, signer::NAME_ROWS);
    if (!parsed.hasRDNSequence()) continue;
    std::unique_ptr<Name> issuer(parsed.reverse());
    if (!issuer) continue;
    issuer->toUTF8();
    if (!issuer->isEqual(e.issuer.get())) continue;

    std::string digestURI, digestText;
    subAttribute(x, "DigestMethod", "Algorithm", &digestURI);
    const DigestRow* method = lookup(DIGEST_ROWS, digestURI);
    if (!method) {
      *compliant = false;
      return false;
    }
    if (strcmp(method->digest, SHA1_OID) == 0) *compliant = false;
    if (d.report) report::insertText(d.report, "signingCertificateV2", method->digest);
    textBelow(x, "DigestValue", &digestText);
    Buffer b;
    e.certificate->wrapASN1(&b);
    unsigned char* p = nullptr;
    unsigned int n = 0;
    b.toByteArray(&p, &n);
    std::unique_ptr<unsigned char[]> certDer(p);
    return p && digestEquals(d.device, method->digest, p, n, base64Bytes(digestText));
  } while (x.findSiblingTag("Cert"));
  return false;
}

void XMLSignature::verifySignatureTimeStamps(const std::string& coveredText) {
  XMLFile& x = *doc;
  // Only a stamp that verified gives the reference time.
  std::unique_ptr<X500Time> verifiedTime;
  do {
    Mark stamp(x);
    std::string encoded;
    if (!textBelow(x, "EncapsulatedTimeStamp", &encoded)) break;
    std::vector<unsigned char> bytes = base64Bytes(encoded);
    d.openTag("signatureTimeStamp");
    Buffer b;
    if (!bytes.empty()) b.fromByteArray(bytes.data(), static_cast<unsigned int>(bytes.size()));
    TimeStampResp response;
    ContentInfo alone;
    const ContentInfo* token = nullptr;
    if (!bytes.empty() && response.unwrapASN1(&b)) {
      if (!response._getStatus() || response._getStatus()->getStatus() != 0) {
        d.errCode = 5167;
        d.log(3, 5167, "Marca Temporale non valida");
        report::refuseCode(d.report, 5167);
        d.closeTag();
        break;
      }
      token = response._getTimeStampToken();
    } else if (!bytes.empty()) {
      Buffer again;
      again.fromByteArray(bytes.data(), static_cast<unsigned int>(bytes.size()));
      if (alone.unwrapASN1(&again)) token = &alone;
    }
    // A CMS SignedData (version 3 or 4) only.
    CMSSignedData* sd = token ? dynamic_cast<CMSSignedData*>(token->_getContent()) : nullptr;
    if (!sd) {
      d.errCode = 5169;
      d.log(3, 5169, "Il file non contiene un TimeStamp Token");
      report::refuseCode(d.report, 5169);
      d.closeTag();
      break;
    }
    bool ok = signers.verifyTimeStamp(sd, nullptr, false, coveredText.c_str(), 0) != 0;
    if (ok && d.timeStampTime) verifiedTime.reset(d.timeStampTime->clone());
    d.closeTag();
    if (!ok) break;
  } while (x.findSiblingTag("SignatureTimeStamp"));
  delete d.timeStampTime;
  d.timeStampTime = verifiedTime.release();
}

bool XMLSignature::signatureMatches(DigestInfo* digest, const char* value, const infoEntry& e) {
  std::vector<unsigned char> bytes = base64Bytes(value ? value : "");
  const KeyInfo* key =
      e.certificate && e.certificate->_getCertInfo() ? e.certificate->_getCertInfo()->_getSubjectPubKey() : nullptr;
  Signature sig(bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned int>(bytes.size()));
  bool ok = key && !bytes.empty() && d.device->verify(&sig, digest, key);
  if (!ok && key && !bytes.empty() && digest->getUseAlgorithmParameters()) {
    digest->setUseAlgorithmParameters(0);
    ok = d.device->verify(&sig, digest, key);
    digest->setUseAlgorithmParameters(1);
  }
  return ok;
}

bool XMLSignature::checkSignature(DigestInfo* digest, const char* value, const infoEntry& e) {
  d.log(7, 4682, "Inizio verifica firma");
  bool ok = signatureMatches(digest, value, e);
  if (ok)
    d.log(6, 4621, "Firma verificata");
  else
    d.refuse(5200);
  d.log(7, 4683, "Fine verifica firma");
  return ok;
}

bool XMLSignature::verifyCounterSignatures(int depth) {
  XMLFile& x = *doc;
  bool result = true;
  do {
    Mark counterSignature(x);
    if (depth + 1 > MAX_COUNTERSIGNATURE_DEPTH) {
      d.openTag("countersigner");
      d.refuse(5200);
      d.closeTag();
      result = false;
      continue;
    }
    // The Signature inside this CounterSignature, never one after it. None:
    // a failing countersigner of its own, as the report's form has no verdict
    // after the countersigners.
    if (!x.findSubTag("Signature")) {
      d.openTag("countersigner");
      d.refuse(5205);
      d.closeTag();
      result = false;
      continue;
    }
    Mark signature(x);
    if (!verifySigner(true, depth + 1)) result = false;
  } while (x.findSiblingTag("CounterSignature"));
  return result;
}
