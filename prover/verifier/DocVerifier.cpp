#include "DocVerifier.h"

#include "remote/ServerInterface.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "AlgorithmIdentifier.h"
#include "Base64.h"
#include "CMSCodec.h"
#include "CertificateSet.h"
#include "ContentInfo.h"
#include "CryptoDevice.h"
#include "DigestInfo.h"
#include "FileRead.h"
#include "Logger.h"
#include "MD5.h"
#include "MessageDigest.h"
#include "RIPEMD160.h"
#include "SHA1.h"
#include "SHA256.h"
#include "SHA384.h"
#include "SHA512.h"
#include "MIME.h"
#include "OID.h"
#include "OutputFile.h"
#include "ResultCodes.h"
#include "SignedData.h"
#include "TimeStampResp.h"
#include "TimeStampedData.h"
#include "X500Time.h"
#include "XMLFile.h"
#include "pdf/PDFSignature.h"
#include "report/Report.h"
#include "signer/SignerVerification.h"
#include "xml/XMLSignature.h"
#include "trust/CACache.h"
#include "trust/CertVerifier.h"

using namespace resultcodes;

namespace {

const char* const SHA256_OID = "2.16.840.1.101.3.4.2.1";

bool empty(const char* s) { return !s || !*s; }

// length bytes of fd from offset (to the end with ~0), handed to feed in pieces
// small enough to stay in the processor's cache while digest engines take
// them. False on a read error, a file shorter than the stretch, or when feed
// answers false.
bool readRange(int fd, unsigned long long offset, unsigned long long length,
               const std::function<bool(const unsigned char*, unsigned int)>& feed) {
  const size_t piece = 1u << 18;
  std::vector<unsigned char> block(piece);
  posix_fadvise(fd, static_cast<off_t>(offset), 0, POSIX_FADV_SEQUENTIAL);
  unsigned long long at = offset;
  const bool toEnd = length == ~0ull;
  unsigned long long left = length;
  while (toEnd || left > 0) {
    size_t want = toEnd || left > piece ? piece : static_cast<size_t>(left);
    ssize_t got = pread(fd, block.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return toEnd;
    if (!feed(block.data(), static_cast<unsigned int>(got))) return false;
    at += static_cast<unsigned long long>(got);
    if (!toEnd) left -= static_cast<unsigned long long>(got);
  }
  return true;
}

// Case-insensitive search of a text in bytes that may hold zero bytes.
bool containsNoCase(const unsigned char* p, size_t n, const char* text) {
  size_t k = strlen(text);
  for (size_t i = 0; i + k <= n; ++i) {
    size_t j = 0;
    while (j < k && tolower(p[i + j]) == tolower(static_cast<unsigned char>(text[j]))) ++j;
    if (j == k) return true;
  }
  return false;
}

// A SEQUENCE header followed by an OBJECT IDENTIFIER tag: how a ContentInfo begins.
bool beginsContentInfo(const std::vector<unsigned char>& h) {
  if (h.size() < 3 || h[0] != 0x30) return false;
  size_t at = h[1] < 0x80 || h[1] == 0x80 ? 2 : 2 + (h[1] & 0x7F);
  return at < h.size() && h[at] == 0x06;
}

bool startsWith(const unsigned char* p, size_t n, const char* text) {
  size_t k = strlen(text);
  return n >= k && memcmp(p, text, k) == 0;
}

// The DER kind tests of detection on a buffer at its read position: TSR, TSD,
// PKCS#7, CMS or TST, or unknown.
int derKind(Buffer* b) {
  unsigned int len = 0;
  unsigned char definite = 0;
  if (!b->readASN1Sequence(&len, &definite)) return DocVerifier::KIND_UNKNOWN;
  unsigned char tag = 0;
  unsigned int inner = 0;
  if (!b->peekASN1Header(&tag, &inner)) return DocVerifier::KIND_UNKNOWN;
  if (tag == 0x30) return DocVerifier::KIND_TSR;  // the status of a TimeStampResp
  OID type;
  if (!b->readASN1(&type)) return DocVerifier::KIND_UNKNOWN;
  if (type.isEqual(ContentInfo::TIME_STAMPED_DATA)) return DocVerifier::KIND_TSD;
  if (!type.isEqual(ContentInfo::SIGNED_DATA)) return DocVerifier::KIND_UNKNOWN;
  if (!b->readASN1Header(&tag, &inner, &definite) || tag != 0xA0) return DocVerifier::KIND_UNKNOWN;
  int version = SignedData::peekVersion(b);
  if (version == 1) return DocVerifier::KIND_PKCS7;
  if (version != 3 && version != 4) return DocVerifier::KIND_UNKNOWN;
  // SignedData { version, digestAlgorithms SET, encapContentInfo { eContentType ... } }
  int v = 0;
  if (!b->readASN1Sequence(&len, &definite) || !b->readASN1(&v)) return DocVerifier::KIND_UNKNOWN;
  if (!b->readASN1Header(&tag, &inner, &definite) || tag != 0x31 || !definite) return DocVerifier::KIND_UNKNOWN;
  if (static_cast<unsigned long>(b->getReadPos()) + inner > b->getWritePos()) return DocVerifier::KIND_UNKNOWN;
  b->setReadPos(b->getReadPos() + inner);
  OID eType;
  if (!b->readASN1Sequence(&len, &definite) || !b->readASN1(&eType)) return DocVerifier::KIND_UNKNOWN;
  if (eType.isEqual(ContentInfo::SIGNED_DATA) || eType.isEqual(ContentInfo::DATA)) return DocVerifier::KIND_CMS;
  return DocVerifier::KIND_TST;
}

// The bytes a base64 text (with or without PEM armour) begins with: only its
// head is decoded, whole groups of four characters.
std::vector<unsigned char> decodeHead(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n && (p[i] == '\r' || p[i] == '\n')) ++i;
  if (i < n && p[i] == '-') {
    while (i < n && p[i] != '\n') ++i;
  }
  std::string text;
  for (; i < n && p[i] != '-'; ++i)
    if (Base64::codes[p[i]] != 255) text += static_cast<char>(p[i]);
  text.resize(text.size() / 4 * 4);
  std::vector<unsigned char> out;
  if (text.empty()) return out;
  unsigned int len = 0;
  unsigned char* d = Base64::decode(text.c_str(), static_cast<unsigned int>(text.size()), &len);
  if (d) out.assign(d, d + len);
  delete[] d;
  return out;
}

// Base64 text in lines of 64 characters ended by CR LF, without armour.
std::string base64Lines(const unsigned char* data, unsigned int n) {
  char* b64 = Base64::encode(data, n);
  std::string out;
  if (!b64) return out;
  size_t len = strlen(b64);
  out.reserve(len + len / 32 + 2);
  for (size_t i = 0; i < len; i += 64) {
    out.append(b64 + i, len - i < 64 ? len - i : 64);
    out += "\r\n";
  }
  delete[] b64;
  return out;
}

// The library's own engine of a digest algorithm, or null when it has none.
MessageDigest* digestEngine(const char* oid) {
  if (strcmp(oid, "1.2.840.113549.2.5") == 0) return new MD5();
  if (strcmp(oid, "1.3.36.3.2.1") == 0) return new RIPEMD160();
  if (strcmp(oid, "1.3.14.3.2.26") == 0) return new SHA1();
  if (strcmp(oid, SHA256_OID) == 0) return new SHA256();
  if (strcmp(oid, "2.16.840.1.101.3.4.2.2") == 0) return new SHA384();
  if (strcmp(oid, "2.16.840.1.101.3.4.2.3") == 0) return new SHA512();
  return nullptr;
}

bool isFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Every certificate of a decoded envelope's set holds to X.509 in every field,
// whether a check uses it or not: a set that does not is a set that does not
// decode.
bool certificatesDecode(const ContentInfo* ci) {
  const Content* content = ci ? ci->_getContent() : nullptr;
  if (auto c = dynamic_cast<const CMSSignedData*>(content))
    return !c->_getCertificates() || c->_getCertificates()->certificatesWellFormed();
  if (auto p = dynamic_cast<const PKCS7SignedData*>(content))
    return !p->_getCertificates() || p->_getCertificates()->certificatesWellFormed();
  return true;
}

}  // namespace

// ---- construction and settings ----------------------------------------------------

DocVerifier::DocVerifier(CryptoDevice* d, CACache* c)
    : device(d),
      cache(c),
      workBuffer(new DocBuffer(d, WORK_BUFFER_SIZE)),
      viewBuffer(new Buffer()),
      envelopeBuffer(new DocBuffer(d, 4096)),
      documentBuffer(new DocBuffer(d, 4096)) {
  if (c) certVerifier.reset(new CertVerifier(d, c));
}

DocVerifier::~DocVerifier() {
  cleanDigests();
  viewBuffer->useByteArray(nullptr, 0);
  delete verificationTime;
  delete timeStampTime;
  delete timeStampRefTime;
}

// The CA list and CRL cache of the class live in the CA cache.
void DocVerifier::init() { CACache::init(); }

void DocVerifier::setServerName(const char* name) {
  serverName = name ? name : "";
  serverMode = name ? 0xFF : 0;
}

void DocVerifier::setVerificationTime(const X500Time* t) {
  delete verificationTime;
  verificationTime = nullptr;
  if (!t) return;
  std::unique_ptr<X500Time> now(SystemClock::getUTCTime());
  if (now && t->getClockValue() < now->getClockValue()) {
    verificationTime = new X500Time();
    verificationTime->setUTCValue(t->getClockValue());
    return;
  }
  errCode = BAD_VERIFICATION_TIME;
  log(3, BAD_VERIFICATION_TIME, text(BAD_VERIFICATION_TIME), t->_getValue());
}

void DocVerifier::enableLog(unsigned char level) {
  if (!logger) logger.reset(new Logger());
  logger->setLevel(level);
  if (certVerifier) certVerifier->enableLog(level);
}

void DocVerifier::disableLog() {
  logger.reset();
  if (certVerifier) certVerifier->disableLog();
}

void DocVerifier::resetBuffer() { workBuffer.reset(new DocBuffer(device, WORK_BUFFER_SIZE)); }

void DocVerifier::DocBuffer::reserveUntouched(unsigned int n) {
  unsigned char* block = new unsigned char[static_cast<size_t>(n) + SLACK];
  std::memset(block + n, SENTINEL, SLACK);
  delete[] data;
  data = block;
  capacity = maxSize = n;
  readPos = writePos = 0;
}

void DocVerifier::DocBuffer::seal() {
  if (writePos >= capacity) return;
  capacity = maxSize = writePos;
  std::memset(data + writePos, SENTINEL, SLACK);
}

unsigned char DocVerifier::guarded(const std::function<unsigned char()>& work, bool* failed) {
  if (failed) *failed = false;
  XMLFile* fileReport = report;
  X500Time* keptTime = verificationTime;
  X500Time* keptRefTime = timeStampRefTime;
  if (fileReport) fileReport->setBookmark();
  try {
    unsigned char r = work();
    if (fileReport) fileReport->goBookmark();
    return r;
  } catch (const std::bad_alloc&) {
    // What the work held is given back first: the report still has to be written.
    viewBuffer->useByteArray(nullptr, 0);
    envelopeBuffer.reset();
    documentBuffer.reset();
    cleanDigests();
    envelopeBuffer.reset(new DocBuffer(device, 4096));
    documentBuffer.reset(new DocBuffer(device, 4096));
    useDocumentFile(nullptr);
    if (verificationTime != keptTime) {
      delete verificationTime;
      verificationTime = keptTime;
    }
    if (timeStampRefTime != keptRefTime) {
      delete timeStampRefTime;
      timeStampRefTime = keptRefTime;
    }
    report = fileReport;
    if (report) report->goBookmark();
    allValid = 0;
    refuse(OUT_OF_MEMORY);
    if (failed) *failed = true;
    return 0;
  }
}

// ---- report and log helpers ----------------------------------------------------------

void DocVerifier::openTag(const char* name) {
  if (report) report->openTag(name);
}

void DocVerifier::closeTag() {
  if (report) report->closeTag();
}

void DocVerifier::setAttribute(const char* name, const char* value) { report::setAttribute(report, name, value); }

void DocVerifier::refuse(unsigned long code) {
  errCode = code;
  log(3, static_cast<unsigned int>(code), text(code));
  report::refuseCode(report, code);
}

void DocVerifier::refuseText(const char* t) { report::refuse(report, t); }

void DocVerifier::log(int level, unsigned int number, const char* format, const char* arg) {
  if (!logger || !format) return;
  char line[4200];
  if (arg)
    snprintf(line, sizeof line, format, arg);
  else
    snprintf(line, sizeof line, "%s", format);
  logger->print(level, number, "%s", line);
}

void DocVerifier::logOutputFailure(int level) {
  log(level, OUTPUT_FILE, "%s", outputfile::failureLine(outputfile::lastErrorText()).c_str());
}

// ---- detection ---------------------------------------------------------------------

int DocVerifier::guessInputType(const char* path) {
  if (empty(path) || strlen(path) > outputfile::MAX_PATH) return KIND_UNREADABLE;
  // Only a regular file is read: a FIFO named as the input or the document
  // would otherwise hold the verifier forever.
  int fd = fileread::openRegular(path);
  if (fd < 0) return KIND_UNREADABLE;
  // Enough of a base64 file for its decoded head to hold the content type.
  const size_t textHead = 8192;
  std::vector<unsigned char> head(textHead);
  size_t got = 0;
  while (got < textHead) {
    ssize_t r = read(fd, head.data() + got, textHead - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  if (got < HEAD_SIZE) return KIND_UNREADABLE;
  const unsigned char* p = head.data();
  if (p[0] != 0x30) {
    if (containsNoCase(p, HEAD_SIZE, "Mime-Version:")) return KIND_M7M;
    if (containsNoCase(p, HEAD_SIZE, "<?xml version")) return KIND_XML;
  }
  if (startsWith(p, HEAD_SIZE, "%PDF-")) return KIND_PDF;
  if (p[0] == '<') return KIND_XML;
  Buffer* w = workBuffer.get();
  w->rewind();
  if (p[0] == 0x30) {
    w->writeBytes(p, HEAD_SIZE);
  } else {
    std::vector<unsigned char> decoded = decodeHead(p, got);
    if (decoded.empty()) return KIND_UNKNOWN;
    w->writeBytes(decoded.data(), static_cast<unsigned int>(decoded.size()));
  }
  int kind = derKind(w);
  w->rewind();
  return kind;
}

int DocVerifier::guessInputType(Buffer* b) {
  if (!b) return KIND_UNKNOWN;
  unsigned int start = b->getReadPos();
  unsigned int n = b->getWritePos() > start ? b->getWritePos() - start : 0;
  if (n == 0) return KIND_UNKNOWN;
  unsigned char head[16];
  unsigned int h = n < sizeof head ? n : sizeof head;
  for (unsigned int i = 0; i < h; ++i) head[i] = b->peekByte(i);
  int kind;
  if (head[0] != 0x30 && containsNoCase(head, h, "<?xml version")) {
    kind = KIND_XML;
  } else if (startsWith(head, h, "%PDF-")) {
    kind = KIND_PDF;
  } else if (head[0] == '<') {
    kind = KIND_XML;
  } else if (head[0] == 0x30) {
    kind = derKind(b);
  } else {
    unsigned int take = n < 8192 ? n : 8192;
    std::vector<unsigned char> text(take);
    for (unsigned int i = 0; i < take; ++i) text[i] = b->peekByte(i);
    std::vector<unsigned char> decoded = decodeHead(text.data(), take);
    if (decoded.empty()) {
      kind = KIND_UNKNOWN;
    } else {
      Buffer d(static_cast<unsigned int>(decoded.size()));
      d.writeBytes(decoded.data(), static_cast<unsigned int>(decoded.size()));
      kind = derKind(&d);
    }
  }
  b->setReadPos(start);
  return kind;
}

// ---- loading -----------------------------------------------------------------------

unsigned char DocVerifier::loadDoc(const char* path) {
  envelopeBuffer->rewind();
  int fd = fileread::openRegular(path);
  if (fd < 0) return 0;
  unsigned char first = 0;
  ssize_t r = read(fd, &first, 1);
  if (r != 1) {
    close(fd);
    return 0;
  }
  if (first == 0x30) {
    close(fd);
    return envelopeBuffer->fromFile(path);
  }
  lseek(fd, 0, SEEK_SET);
  unsigned char ok = loadBase64(fd);
  close(fd);
  return ok;
}

// Base64 text with or without PEM armour (leading line ends, an optional line
// beginning with a hyphen, the text up to the next hyphen), decoded piece by
// piece straight into the envelope buffer: the text is never held whole.
// Characters outside the alphabet are skipped, as the PEM reader does.
unsigned char DocVerifier::loadBase64(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size > 0xFFF00000L) return 0;
  envelopeBuffer->rewind();
  envelopeBuffer->enlarge(static_cast<unsigned int>(st.st_size / 4 * 3 + 4));
  enum { START, HEADER, BODY, END } state = START;
  std::vector<unsigned char> block(1u << 20);
  std::string group;  // alphabet characters not yet decoded
  auto decodeGroups = [&](bool last) -> bool {
    size_t n = last ? group.size() : group.size() / 4 * 4;
    if (n == 0) return true;
    unsigned int len = 0;
    unsigned char* bytes = Base64::decode(group.data(), static_cast<unsigned int>(n), &len);
    if (!bytes) return false;
    envelopeBuffer->writeBytes(bytes, len);
    delete[] bytes;
    group.erase(0, n);
    return true;
  };
  while (state != END) {
    ssize_t got = read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && state != END; ++i) {
      unsigned char ch = block[static_cast<size_t>(i)];
      if (state == START) {
        if (ch == '\r' || ch == '\n') continue;
        state = ch == '-' ? HEADER : BODY;
      }
      if (state == HEADER) {
        if (ch == '\r' || ch == '\n') state = BODY;
        continue;
      }
      if (ch == '-') {
        state = END;
      } else if (Base64::codes[ch] != 255) {
        group += static_cast<char>(ch);
      }
    }
    if (!decodeGroups(false)) {
      envelopeBuffer->rewind();
      return 0;
    }
  }
  if (!decodeGroups(true) || envelopeBuffer->length() == 0) {
    envelopeBuffer->rewind();
    return 0;
  }
  return 1;
}

unsigned char DocVerifier::loadDetached(const char* path) {
  documentBuffer->rewind();
  if (!documentBuffer->fromFile(path)) return 0;
  return documentBuffer->length() > 0 && documentBuffer->bytes()[0] != 0x30;
}

// ---- dispatch ----------------------------------------------------------------------

char* DocVerifier::getContentFile(const char* folder, const char* input) {
  if (!folder || !input) return nullptr;
  const char* slash = strrchr(input, '/');
  std::string name = slash ? slash + 1 : input;
  // Only the file name is cut, never the folders above it.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  for (const char* ext : {".p7m", ".m7m", ".tsd"}) {
    for (size_t i = 0; i + 4 <= name.size(); ++i)
      if (strncasecmp(name.c_str() + i, ext, 4) == 0) {
        name.resize(i);
        break;
      }
  }
  std::string path = std::string(folder) + "/" + name;
  if (path.size() > outputfile::MAX_PATH) return nullptr;
  char* out = new char[path.size() + 1];
  memcpy(out, path.c_str(), path.size() + 1);
  return out;
}

unsigned char DocVerifier::verifyDocuments(const char* input, const char* second, bool extract) {
  std::unique_ptr<char[]> contentPath;
  std::string base;
  std::string detached;
  bool badSecond = false;
  if (!empty(second)) {
    if (isFolder(second)) {
      contentPath.reset(getContentFile(second, input ? input : ""));
      if (!contentPath) {
        const std::string why = "\"" + std::string(second) + "\": il percorso del contenuto è troppo lungo";
        log(3, OUTPUT_FILE, "%s", outputfile::failureLine(why).c_str());
      }
      if (extract && contentPath) base = contentPath.get();
    } else if (strlen(second) > outputfile::MAX_PATH) {
      badSecond = true;
    } else {
      detached = second;
    }
  }
  const char* in = input ? input : "";
  currentInput = in;
  currentDocument = detached;
  const char* cp = contentPath ? contentPath.get() : nullptr;
  const char* dd = detached.empty() ? nullptr : detached.c_str();
  const char* bp = base.empty() ? nullptr : base.c_str();

  int kind = badSecond ? KIND_UNREADABLE : guessInputType(in);
  lastInputKind = kind;
  unsigned char result = 0;
  switch (kind) {
    case KIND_TSR: result = verifyTSRFile(in, dd); break;
    case KIND_PKCS7:
      if (dd && guessInputType(dd) == KIND_TSR)
        result = verifyDetachedTimeStamp(in, dd, cp);
      else
        result = verifyPKCS7File(in, dd, cp);
      break;
    case KIND_TST: result = verifyTSTFile(in, dd); break;
    case KIND_M7M:
      if (dd) {
        openTag("signedData");
        setAttribute("filename", in);
        refuseText(text(MIME_DETACHED));
        closeTag();
        result = 0;
      } else {
        result = verifyMIMEFile(in, bp, cp);
      }
      break;
    case KIND_XML: result = verifyXMLFile(in); break;
    case KIND_PDF:
      verifyPDFFile(in, cp);
      result = 1;
      break;
    case KIND_TSD: result = verifyTSDFile(in, dd, bp, cp); break;
    case KIND_CMS: result = verifyCMSFile(in, dd, cp); break;
    default: {
      // Unreadable or unknown input: the report, the log and the verifier's
      // code say so.
      unsigned long code = kind == KIND_UNREADABLE ? UNREADABLE_FILE : UNKNOWN_FORMAT;
      errCode = code;
      openTag("signedData");
      setAttribute("filename", in);
      refuseText(text(code));
      closeTag();
      log(3, LOG_INPUT_FILE, "Input File: %s", in);
      log(3, static_cast<unsigned int>(code), text(code));
      result = 0;
    }
  }
  currentInput.clear();
  currentDocument.clear();
  documentFile.clear();
  resetBuffer();
  return result ? 1 : 0;
}

// ---- envelopes ---------------------------------------------------------------------

unsigned char DocVerifier::verifyCMSFile(const char* input, const char* detached, const char* contentPath) {
  return verifyEnvelopeFile(input, detached, contentPath, true);
}

unsigned char DocVerifier::verifyPKCS7File(const char* input, const char* detached, const char* contentPath) {
  return verifyEnvelopeFile(input, detached, contentPath, false);
}

void DocVerifier::loadWithDocument(const char* input, const char* document) {
  loadDoc(input);
  documentBuffer->rewind();
  if (empty(document)) return;
  setAttribute("detachedDocument", document);
  log(6, LOG_DOCUMENT, "Documento: %s", document);
  useDocumentFile(document);
}

unsigned char DocVerifier::verifyEnvelopeFile(const char* input, const char* detached, const char* contentPath,
                                              bool cms) {
  openTag("signedData");
  setAttribute("filename", input);
  setAttribute("filetype", cms ? "CMS file" : "PKCS7 file");
  log(6, LOG_INPUT_FILE, "Input File: %s", input);
  unsigned char r = guarded([&]() -> unsigned char {
    loadWithDocument(input, detached);
    return verifyEnvelope(contentPath, cms);
  });
  documentFile.clear();
  closeTag();
  return r;
}

unsigned char DocVerifier::verifyEnvelope(const char* contentPath, bool cms) {
  envelopeBuffer->setReadPos(0);
  ContentInfo top;
  cmscodec::SetLimit::reset();
  unsigned char decoded = 0;
  {
    // A signer's countersignature set past the limit is the signer's
    // refusal, not the envelope's.
    CountersignaturesUpToLimit upToLimit;
    decoded = top._unwrapASN1(envelopeBuffer.get());
  }
  if (decoded != 1 && cmscodec::SetLimit::reached()) {
    // More signers, certificates or CRLs than any envelope has a use for.
    refuse(ENVELOPE_NOT_COMPLIANT);
    return 0;
  }
  if (decoded != 1) {
    // 2: the envelope decodes but its certificates do not; its signers are
    // never verified.
    refuse(decoded == 2 ? NOT_X509 : NOT_AN_ENVELOPE);
    return 0;
  }
  return envelopeChain(contentPath, &top, cms);
}

unsigned char DocVerifier::envelopeChain(const char* contentPath, ContentInfo* top, bool cms) {
  if (!certificatesDecode(top)) {
    // As a set that the decoder could not read: the signers are never verified.
    refuse(NOT_X509);
    return 0;
  }
  allValid = 0xFF;
  errCode = NO_ERROR;
  if (!top->isEqual(ContentInfo::SIGNED_DATA)) {
    refuse(NO_SIGNED_DATA);
    return 0;
  }
  // Nested envelopes borrow their bytes from the level above (or from a
  // decoded base64 copy): all levels stay alive until the chain ends.
  std::vector<std::unique_ptr<ContentInfo>> levels;
  std::vector<std::unique_ptr<Buffer>> decodedCopies;
  ContentInfo* current = top;
  const unsigned char* content = nullptr;
  unsigned int contentLen = 0;
  int level = 1;
  int opened = 0;
  for (;;) {
    content = nullptr;
    contentLen = 0;
    SignedData* sd = dynamic_cast<SignedData*>(current->_getContent());
    int version = sd ? sd->getVersion() : -1;
    PKCS7SignedData* p7 = dynamic_cast<PKCS7SignedData*>(sd);
    CMSSignedData* c = dynamic_cast<CMSSignedData*>(sd);
    unsigned char ok;
    if (version == 1 && p7) {
      ok = verifyPKCS7(p7);
    } else if (cms && (version == 3 || version == 4) && c) {
      ok = verifyCMS(c);
    } else {
      refuse(NO_SIGNED_DATA);
      allValid = 0;
      break;
    }
    if (!ok) allValid = 0;
    if (p7) {
      ContentInfo* inner = p7->_getContentInfo();
      PlainData* pd = inner && inner->isEqual(ContentInfo::DATA) ? dynamic_cast<PlainData*>(inner->_getContent())
                                                                 : nullptr;
      if (pd) content = pd->_getData(), contentLen = pd->getDataLength();
      if (!cms && contentLen == 0) content = nullptr;
    } else {
      EncapsulatedContentInfo* e = c->_getEncapContentInfo();
      if (e) content = e->_getEContent(), contentLen = e->getEContentLength();
    }
    if (!content) break;  // a detached signature

    // A nested envelope, in DER or in base64.
    std::unique_ptr<ContentInfo> nested(new ContentInfo());
    viewBuffer->useByteArray(const_cast<unsigned char*>(content), contentLen);
    cmscodec::SetLimit::reset();
    CountersignaturesUpToLimit upToLimit;
    unsigned char r = nested->_unwrapASN1(viewBuffer.get());
    viewBuffer->useByteArray(nullptr, 0);
    if (r == 0) {
      unsigned int headLen = contentLen < 30 ? contentLen : 30;
      std::vector<unsigned char> head = decodeHead(content, headLen);
      bool looksDER = beginsContentInfo(head);
      if (looksDER) {
        std::string text(reinterpret_cast<const char*>(content), contentLen);
        unsigned int n = 0;
        unsigned char* bytes = Base64::decode(text.c_str(), static_cast<unsigned int>(text.size()), &n);
        if (bytes) {
          std::unique_ptr<Buffer> copy(new Buffer(n));
          copy->writeBytes(bytes, n);
          delete[] bytes;
          r = nested->_unwrapASN1(copy.get());
          decodedCopies.push_back(std::move(copy));
        }
      }
    }
    if (r == 1 && !certificatesDecode(nested.get())) r = 2;
    if (r != 1 && cmscodec::SetLimit::reached()) {
      refuse(ENVELOPE_NOT_COMPLIANT);
      allValid = 0;
      content = nullptr;
      break;
    }
    if (r == 0 || !nested->isEqual(ContentInfo::SIGNED_DATA)) break;
    if (r == 2) {
      // A nested envelope whose certificates cannot be read: refused, never verified.
      refuse(NOT_X509);
      allValid = 0;
      content = nullptr;
      break;
    }
    if (encapSigs == 0) break;
    if (level >= MAX_ENVELOPE_LEVELS) {
      // Each level digests every level inside it: past the limit the inner
      // levels are refused, never verified.
      refuse(ENVELOPE_NOT_COMPLIANT);
      allValid = 0;
      content = nullptr;
      break;
    }
    if (encapSigs == 2) {
      if (!empty(contentPath)) saveSignedData(contentPath, level, content, contentLen);
      openTag("signedData");
      ++opened;
    }
    current = nested.get();
    levels.push_back(std::move(nested));
    ++level;
  }
  for (; opened > 0; --opened) closeTag();
  if (allValid)
    log(6, LOG_ALL_VERIFIED, logText(LOG_ALL_VERIFIED));
  else
    log(6, NOT_ALL_SIGNATURES, text(NOT_ALL_SIGNATURES));
  if (!empty(contentPath) && content) savePlainData(contentPath, content, contentLen);
  return 1;
}

// ---- extraction writers ------------------------------------------------------------

unsigned char DocVerifier::savePlainData(const char* path, const unsigned char* data, unsigned int length) {
  if (!data) return 0;
  const char* doc = currentDocument.empty() ? nullptr : currentDocument.c_str();
  if (outputfile::write(path, data, length, {currentInput.c_str(), doc}) != outputfile::OK) {
    errCode = OUTPUT_FILE;
    logOutputFailure(3);
    return 0;
  }
  log(6, LOG_EXTRACTED, logText(LOG_EXTRACTED), path);
  setAttribute("content", path);
  return 1;
}

unsigned char DocVerifier::saveSignedData(const char* base, int n, const unsigned char* data, unsigned int length) {
  std::string path = std::string(base) + ".sig" + std::to_string(n);
  if (!data) return 0;
  const char* doc = currentDocument.empty() ? nullptr : currentDocument.c_str();
  // The writer refuses a name over the longest path itself, with its reason.
  if (outputfile::write(path.c_str(), data, length, {currentInput.c_str(), doc}) != outputfile::OK) {
    errCode = OUTPUT_FILE;
    logOutputFailure(3);
    return 0;
  }
  log(6, LOG_EXTRACTED, logText(LOG_EXTRACTED), path.c_str());
  setAttribute("encapsulated", path.c_str());
  return 1;
}

bool DocVerifier::saveContainerPart(const char* path, const unsigned char* data, unsigned int length, bool asBase64,
                                    const char* attribute) {
  const char* doc = currentDocument.empty() ? nullptr : currentDocument.c_str();
  outputfile::Result r;
  if (asBase64) {
    // Base64 in lines of 64 characters, encoded a piece of whole lines at a
    // time (48 bytes a line): the text is never held whole.
    r = outputfile::write(
        path,
        [&](const outputfile::Sink& sink) {
          const unsigned int piece = 48u << 12;
          for (unsigned int at = 0; at < length; at += piece) {
            std::string lines = base64Lines(data + at, length - at < piece ? length - at : piece);
            if (!sink(lines.data(), lines.size())) return false;
          }
          return true;
        },
        {currentInput.c_str(), doc});
  } else {
    r = outputfile::write(path, data, length, {currentInput.c_str(), doc});
  }
  return containerPartWritten(r, path, attribute);
}

bool DocVerifier::saveContainerPart(const char* path, const char* input, unsigned long long offset,
                                    unsigned long long length, const char* attribute) {
  const char* doc = currentDocument.empty() ? nullptr : currentDocument.c_str();
  outputfile::Result r = outputfile::write(
      path,
      [&](const outputfile::Sink& sink) {
        int fd = fileread::openRegular(input);
        if (fd < 0) return false;
        bool ok = readRange(fd, offset, length, [&](const unsigned char* p, unsigned int n) { return sink(p, n); });
        close(fd);
        return ok;
      },
      {currentInput.c_str(), doc});
  return containerPartWritten(r, path, attribute);
}

bool DocVerifier::containerPartWritten(int result, const char* path, const char* attribute) {
  if (result != outputfile::OK) {
    logOutputFailure(6);
    return false;
  }
  if (attribute) setAttribute(attribute, path);
  log(6, LOG_EXTRACTED, logText(LOG_EXTRACTED), path);
  return true;
}

// ---- time stamps -------------------------------------------------------------------

unsigned char DocVerifier::verifyTSRFile(const char* input, const char* document) {
  return verifyTimeStampFile(input, document, &DocVerifier::verifyTSRFile);
}

unsigned char DocVerifier::verifyTSTFile(const char* input, const char* document) {
  return verifyTimeStampFile(input, document, &DocVerifier::verifyTSTFile);
}

unsigned char DocVerifier::verifyTimeStampFile(const char* input, const char* document,
                                               unsigned char (DocVerifier::*verify)(unsigned char)) {
  openTag("timeStamp");
  setAttribute("filename", input);
  log(6, LOG_INPUT_FILE, "Input File: %s", input);
  unsigned char r = guarded([&]() -> unsigned char {
    loadWithDocument(input, document);
    // A document named that cannot be read is no stamped data: the stamp is
    // never reported as verified over it (without a document at all, the
    // stamp alone is verified).
    if (!empty(document) && !haveDocumentFile()) {
      refuse(NO_DOCUMENT);
      return 0;
    }
    return (this->*verify)(static_cast<unsigned char>(0xFF));
  });
  documentFile.clear();
  closeTag();
  return r;
}

void DocVerifier::referToTimeStamp(X500Time** kept) {
  *kept = verificationTime;
  verificationTime = nullptr;
  delete timeStampRefTime;
  timeStampRefTime = nullptr;
  if (timeStampTime) {
    verificationTime = new X500Time();
    verificationTime->setUTCValue(timeStampTime->getClockValue());
    timeStampRefTime = new X500Time();
    timeStampRefTime->setUTCValue(timeStampTime->getClockValue());
  }
}

void DocVerifier::restoreVerificationTime(X500Time* kept) {
  delete verificationTime;
  verificationTime = kept;
  delete timeStampRefTime;
  timeStampRefTime = nullptr;
}

unsigned char DocVerifier::verifyDetachedTimeStamp(const char* signedFile, const char* timeStampFile,
                                                   const char* contentPath) {
  openTag("signedData");
  setAttribute("filename", signedFile);
  log(6, LOG_INPUT_FILE, "Input File: %s", signedFile);
  unsigned char isText = loadDetached(signedFile);
  loadDoc(timeStampFile);
  return detachedTimeStampSteps(contentPath, isText);
}

unsigned char DocVerifier::detachedTimeStampSteps(const char* contentPath, unsigned char isText,
                                                  std::unique_ptr<DocBuffer>* decoded) {
  XMLFile* fileReport = report;
  std::unique_ptr<XMLFile> first, second;
  XMLFile* kept = nullptr;
  X500Time* keptTime = nullptr;
  unsigned char tsOK = 0, envOK = 0;
  bool failed = false;
  guarded(
      [&]() -> unsigned char {
        if (fileReport) {
          first.reset(new XMLFile(workBuffer.get()));
          first->openTag("timeStamp");
          report = first.get();
          kept = first.get();
        }
        delete timeStampTime;
        timeStampTime = nullptr;
        envelopeBuffer->setReadPos(0);
        documentBuffer->setReadPos(0);
        tsOK = verifyTSRFile(static_cast<unsigned char>(0));
        if (!tsOK) {
          if (fileReport) {
            second.reset(new XMLFile(workBuffer.get()));
            second->openTag("timeStamp");
            report = second.get();
          }
          envelopeBuffer->setReadPos(0);
          documentBuffer->setReadPos(0);
          tsOK = verifyTSTFile(static_cast<unsigned char>(0));
          if (tsOK && second) kept = second.get();
        }
        referToTimeStamp(&keptTime);
        documentBuffer->setReadPos(0);
        if (kept) kept->closeTag();
        report = fileReport;

        // The signed envelope becomes the envelope to verify.
        if (decoded) {
          std::swap(envelopeBuffer, *decoded);
        } else {
          std::swap(envelopeBuffer, documentBuffer);
          if (isText && envelopeBuffer->length() > 0 && envelopeBuffer->bytes()[0] == 'M') {
            envelopeBuffer->setReadPos(envelopeBuffer->length());
            envelopeBuffer->writeByte(0);
            envelopeBuffer->decodePEM();
          }
        }
        documentBuffer->rewind();
        documentFile.clear();
        documentDecoded = nullptr;
        envOK = verifyEnvelope(contentPath, false);
        return 1;
      },
      &failed);
  closeTag();
  // The stamp's time was put back by the guard.
  if (failed) return 0;
  if (report && kept) report->insertXMLFile(kept);
  restoreVerificationTime(keptTime);
  return tsOK && envOK;
}

namespace {

// Largest part the verifier takes into memory (the buffers' positions are
// 32-bit): a larger one reads as no envelope.
const unsigned long long PART_LIMIT = 0xFFF00000ull;

// The current part of mime into b, decoded as it is read when it is Base64
// text; b's storage reserved once from what is left of the file and sealed
// after. A malformed text or a part past the limit leaves b empty.
bool readContainerPart(MIME& mime, DocVerifier::DocBuffer* b, MIME::Extent* where) {
  unsigned long long left = mime.bytesLeft();
  b->reserveUntouched(static_cast<unsigned int>(left < PART_LIMIT ? left : PART_LIMIT));
  bool over = false;
  bool ok = mime.streamAttachment(
      [&](const unsigned char* p, unsigned int n) {
        if (over || b->getWritePos() + static_cast<unsigned long long>(n) > PART_LIMIT) {
          over = true;
          return;
        }
        b->writeBytes(p, n);
      },
      where);
  if (!ok || over) b->rewind();
  b->seal();
  return ok && !over;
}

}  // namespace

unsigned char DocVerifier::verifyMIMEFile(const char* input, const char* base, const char* contentPath) {
  openTag("signedData");
  setAttribute("filename", input);
  setAttribute("filetype", "M7M file");
  log(6, LOG_INPUT_FILE, "Input File: %s", input);
  // The first part is the signed envelope, the second the time-stamp reply.
  // An envelope kept as Base64 text is decoded as its part is read; the text
  // stays in the file, where the time stamp's digest reads it.
  std::unique_ptr<DocBuffer> decoded;
  unsigned char isText = 0;
  bool failed = false;
  guarded(
      [&]() -> unsigned char {
        MIME mime;
        mime.setFile(input);
        envelopeBuffer->rewind();
        documentBuffer->rewind();
        MIME::Extent signedPart;
        bool decodedOK = false;
        if (mime.seekAttachment()) {
          std::unique_ptr<DocBuffer> part(new DocBuffer(device, 0));
          decodedOK = readContainerPart(mime, part.get(), &signedPart);
          isText = mime.getReadPEM();
          if (signedPart.decoded)
            decoded = std::move(part);
          else
            documentBuffer = std::move(part);
          if (mime.seekAttachment()) readContainerPart(mime, envelopeBuffer.get(), nullptr);
        }
        if (!empty(base)) {
          std::string p7m = std::string(base) + ".p7m";
          if (decoded)
            saveContainerPart(p7m.c_str(), input, signedPart.offset, signedPart.length, "pkcs7");
          else
            saveContainerPart(p7m.c_str(), documentBuffer->bytes(), documentBuffer->length(), !isText && forceB64,
                              "pkcs7");
          std::string tsr = std::string(base) + ".tsr";
          saveContainerPart(tsr.c_str(), envelopeBuffer->bytes(), envelopeBuffer->length(), true, "tsr");
        }
        // The stamp covers the part as the file holds it.
        if (decoded) useDocumentPart(input, signedPart.offset, signedPart.length, decodedOK ? decoded.get() : nullptr);
        envelopeBuffer->setReadPos(0);
        documentBuffer->setReadPos(0);
        return 1;
      },
      &failed);
  if (failed) {
    closeTag();
    return 0;
  }
  return detachedTimeStampSteps(contentPath, isText, decoded ? &decoded : nullptr);
}

// The report documents of a TSD: the file's own report, the timeStamp element
// (one per token, nested) and the signedData element of a signed content, each
// made apart and put into the file's report once complete.
struct DocVerifier::TSDReport {
  XMLFile* file = nullptr;
  std::unique_ptr<XMLFile> stamps, signedData;
  int count = 0;  // the timeStamp elements still open in stamps
  std::string tstPath;
  bool tstWritten = false;
  // The timeStamp elements are still open: the cursor of stamps is on the innermost.
  void closeStamps() {
    if (stamps)
      for (int i = 0; i < count; ++i) stamps->closeTag();
  }
};

namespace {

// The evidence list of a decoded TimeStampedData (null when there is none).
const TimeStampAndCRLList* tsdEvidence(const TimeStampedData* tsd) {
  const Evidence* ev = tsd ? tsd->_getTemporalEvidence() : nullptr;
  return ev ? ev->_getTSTEvidence() : nullptr;
}

}  // namespace

unsigned char DocVerifier::verifyTSDFile(const char* input, const char* document, const char* base,
                                         const char* contentPath) {
  log(6, LOG_INPUT_FILE, "Input File: %s", input);
  // The TSD's elements are made apart and put into the file's report once
  // complete, so the guard holds no report of its own: a failed allocation
  // leaves the file's report as it was and is refused below, in the file's
  // own timeStamp element.
  XMLFile* fileReport = report;
  report = nullptr;
  unsigned char result = 0;
  bool failed = false;
  guarded(
      [&]() -> unsigned char {
        report = fileReport;
        result = verifyLoadedTSD(input, document, base, contentPath);
        return result;
      },
      &failed);
  report = fileReport;
  useDocumentFile(nullptr);
  if (failed) {
    refuseTSD(input, OUT_OF_MEMORY, nullptr, true);  // the guard set and logged it
    return 0;
  }
  return result;
}

void DocVerifier::refuseTSD(const char* input, unsigned long code, const char* document, bool logged) {
  openTag("timeStamp");
  setAttribute("filename", input);
  setAttribute("filetype", "TSD file");
  if (!empty(document)) setAttribute("detachedDocument", document);
  if (logged)
    report::refuseCode(report, code);
  else
    refuse(code);
  closeTag();
}

namespace {

// A Buffer over bytes it does not own, handed back before it is destroyed.
struct BorrowedBuffer {
  Buffer b;
  BorrowedBuffer(const unsigned char* p, unsigned int n) { b.useByteArray(const_cast<unsigned char*>(p), n); }
  ~BorrowedBuffer() { b.useByteArray(nullptr, 0); }
  BorrowedBuffer(const BorrowedBuffer&) = delete;
  BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
};

}  // namespace

unsigned char DocVerifier::verifyLoadedTSD(const char* input, const char* document, const char* base,
                                           const char* contentPath) {
  loadDoc(input);
  // The decoded TSD borrows the loaded bytes (its content, in place): they
  // stay in their own buffer until the verification ends, and are the only
  // copy of the content the verification holds.
  std::unique_ptr<DocBuffer> loaded(std::move(envelopeBuffer));
  envelopeBuffer.reset(new DocBuffer(device, 4096));
  loaded->setReadPos(0);
  ContentInfo ci;
  unsigned char decoded = ci._unwrapASN1(loaded.get());
  TimeStampedData* tsd = decoded == 1 && ci.isEqual(ContentInfo::TIME_STAMPED_DATA)
                             ? dynamic_cast<TimeStampedData*>(ci._getContent())
                             : nullptr;
  const TimeStampAndCRLList* list = tsdEvidence(tsd);
  // An empty or other evidence list holds no token: the same refusal.
  const TimeStampAndCRL* firstEntry = list && list->getCount() > 0 ? list->_getTimeStampAndCRL(0) : nullptr;
  if (!firstEntry || !firstEntry->_getTimeStamp()) {
    refuseTSD(input, NO_TIME_STAMP_TOKEN);
    return 0;
  }
  const bool external = !empty(document);
  loadStampedData(*tsd, document);
  if (external && !haveDocumentFile()) {
    // A separate document that cannot be read is no stamped data: the stamp
    // cannot be checked over it, and is never reported as verified.
    refuseTSD(input, NO_DOCUMENT, document);
    return 0;
  }

  TSDReport r;
  if (!empty(base)) r.tstWritten = saveFirstToken(*firstEntry, base, &r.tstPath);
  r.file = report;
  if (r.file) {
    r.stamps.reset(new XMLFile(workBuffer.get()));
    r.stamps->openTag("timeStamp");
    report = r.stamps.get();
  }
  r.count = list->getCount();
  const unsigned char tsOK = verifyTSDTokens(*list, external);
  if (r.file) {
    r.signedData.reset(new XMLFile(workBuffer.get()));
    r.signedData->openTag("signedData");
    // filename first: the desktop's scan looks for `<signedData filename=`.
    report::setAttribute(r.signedData.get(), "filename", input);
    r.signedData->setTagAttribute("filetype", "TSD file");
  }
  unsigned char result;
  if (external) {
    result = reportDetachedTSD(r, input, document) && tsOK;
  } else {
    result = verifyTSDData(r, tsd->getContentLen() ? tsd->_getContent() : nullptr, tsd->getContentLen(), input, base,
                           contentPath) &&
             tsOK;
  }
  report = r.file;
  return result;
}

void DocVerifier::loadStampedData(const TimeStampedData& tsd, const char* document) {
  envelopeBuffer->rewind();
  documentBuffer->rewind();
  // The data is taken where it lies: the separate document is digested from
  // its file as it is read, the TSD's own content in the loaded file.
  if (!empty(document)) {
    log(6, LOG_INPUT_FILE, "Input File: %s", document);
    useDocumentFile(document);
  } else {
    useDocumentBytes(tsd._getContent(), tsd.getContentLen());
  }
  // RFC 5544: with hashProtected the stamp covers the metadata's DER and the data.
  const MetaData* meta = tsd._getMetaData();
  if (haveDocumentFile() && meta && meta->getHashProtected()) {
    Buffer der(4096);
    meta->wrapASN1(&der);
    unsigned char* bytes = nullptr;
    unsigned int n = 0;
    der.toByteArray(&bytes, &n);
    std::unique_ptr<unsigned char[]> owned(bytes);
    documentPrefix.assign(bytes, bytes + n);
  }
}

bool DocVerifier::saveFirstToken(const TimeStampAndCRL& entry, const char* base, std::string* path) {
  *path = std::string(base) + ".tst";
  Buffer der(4096);
  entry._getTimeStamp()->wrapASN1(&der);
  unsigned char* bytes = nullptr;
  unsigned int n = 0;
  der.toByteArray(&bytes, &n);
  const bool written = saveContainerPart(path->c_str(), bytes, n, true, nullptr);
  delete[] bytes;
  return written;
}

unsigned char DocVerifier::verifyTSDTokens(const TimeStampAndCRLList& list, bool external) {
  delete timeStampTime;
  timeStampTime = nullptr;
  documentBuffer->setReadPos(0);
  unsigned char tsOK = verifyCMS(list._getTimeStampAndCRL(0)->_getTimeStamp()->_getContent(),
                                 static_cast<unsigned char>(external ? 0xFF : 0));
  // Only the first time stamp covers the data.
  useDocumentFile(nullptr);
  std::unique_ptr<X500Time> firstTime(timeStampTime ? timeStampTime->clone() : nullptr);
  for (int i = 1; i < list.getCount(); ++i) {
    // Each later time stamp covers the DER of the entry before it.
    openTag("timeStamp");
    documentBuffer->rewind();
    list._getTimeStampAndCRL(i - 1)->wrapASN1(documentBuffer.get());
    const TimeStampAndCRL* entry = list._getTimeStampAndCRL(i);
    unsigned char ok = 0;
    if (entry && entry->_getTimeStamp()) {
      ok = verifyCMS(entry->_getTimeStamp()->_getContent(), static_cast<unsigned char>(0));
    } else {
      refuse(NO_TIME_STAMP_TOKEN);
    }
    tsOK = tsOK && ok;
  }
  // The file's time is the first token's.
  delete timeStampTime;
  timeStampTime = firstTime.release();
  return tsOK;
}

unsigned char DocVerifier::verifyTSDData(TSDReport& r, const unsigned char* data, unsigned int n, const char* input,
                                         const char* base, const char* contentPath) {
  documentBuffer->rewind();
  X500Time* keptTime = nullptr;
  referToTimeStamp(&keptTime);
  report = r.signedData.get();
  unsigned char isSigned = 0, extracted = 0;
  unsigned char contentOK = verifyTSDContent(data, n, base, contentPath, &isSigned, &extracted);
  report = r.file;
  if (r.stamps) {
    if (!isSigned) {
      report::setAttribute(r.stamps.get(), "filename", input);
      r.stamps->setTagAttribute("filetype", "TSD file");
      if (extracted && !empty(contentPath)) report::setAttribute(r.stamps.get(), "content", contentPath);
      if (r.tstWritten) report::setAttribute(r.stamps.get(), "tsr", r.tstPath.c_str());
    } else {
      r.signedData->rewind();
      if (r.tstWritten) report::setAttribute(r.signedData.get(), "tsr", r.tstPath.c_str());
    }
    r.closeStamps();
    if (isSigned) report->insertXMLFile(r.signedData.get());
    report->insertXMLFile(r.stamps.get());
  }
  restoreVerificationTime(keptTime);
  return contentOK;
}

unsigned char DocVerifier::reportDetachedTSD(TSDReport& r, const char* input, const char* document) {
  if (r.stamps) {
    report::setAttribute(r.stamps.get(), "filename", input);
    r.stamps->setTagAttribute("filetype", "TSD file");
    report::setAttribute(r.stamps.get(), "detachedDocument", document);
    if (r.tstWritten) report::setAttribute(r.stamps.get(), "tsr", r.tstPath.c_str());
    r.closeStamps();
    report = r.file;
    report->insertXMLFile(r.stamps.get());
  }
  return 1;
}

unsigned char DocVerifier::verifyTSDContent(const unsigned char* data, unsigned int n, const char* base,
                                            const char* contentPath, unsigned char* isSigned,
                                            unsigned char* extracted) {
  *isSigned = 0;
  *extracted = 0;
  // Read where it lies: the content is never copied.
  BorrowedBuffer view(data, n);
  Buffer* content = &view.b;
  int kind = guessInputType(content);
  if (kind == KIND_PDF) {
    unsigned char r = verifyPDFFile(content);
    *isSigned = errCode != NO_PDF_SIGNATURE;
    if (!empty(contentPath)) *extracted = savePlainData(contentPath, data, n);
    return r;
  }
  ContentInfo ci;
  content->setReadPos(0);
  unsigned char decoded = data && data[0] == 0x30 ? ci._unwrapASN1(content) : 0;
  content->setReadPos(0);
  if (decoded && !ci.isEqual(ContentInfo::DATA)) {
    *isSigned = 1;
    if (!empty(base)) {
      std::string p7m = std::string(base) + ".p7m";
      saveContainerPart(p7m.c_str(), data, n, forceB64 != 0, "pkcs7");
    }
    if (decoded == 2) {
      refuse(NOT_X509);
      return 0;
    }
    return envelopeChain(contentPath, &ci, kind == KIND_CMS);
  }
  if (decoded) {
    PlainData* pd = dynamic_cast<PlainData*>(ci._getContent());
    if (!pd || pd->getDataLength() == 0) return 1;
    if (!empty(contentPath)) *extracted = savePlainData(contentPath, pd->_getData(), pd->getDataLength());
    return 1;
  }
  if (!empty(contentPath) && data) {
    const char* doc = currentDocument.empty() ? nullptr : currentDocument.c_str();
    if (outputfile::write(contentPath, data, n, {currentInput.c_str(), doc}) == outputfile::OK) {
      *extracted = 1;
      log(6, LOG_EXTRACTED, logText(LOG_EXTRACTED), contentPath);
    } else {
      logOutputFailure(6);
    }
  }
  return 1;
}

// ---- digest table ------------------------------------------------------------------

// One pass over the data feeds every algorithm's engine (the library's own
// digests, as the token computes them), piece by piece, so a large document is
// read from memory once whatever the number of algorithms.
unsigned char DocVerifier::calculateDigests(const SignedData* sd, const unsigned char* data, unsigned int length) {
  if (!data) return digestTableOver(sd, nullptr);
  return digestTableOver(sd, [&](const std::function<void(const unsigned char*, unsigned int)>& feed) {
    const unsigned int piece = 1u << 20;
    for (unsigned int at = 0; at < length; at += piece) feed(data + at, length - at < piece ? length - at : piece);
    return true;
  });
}

unsigned char DocVerifier::calculateDocumentDigests(const SignedData* sd) {
  if (documentFile.empty()) return digestTableOver(sd, nullptr);
  return digestTableOver(
      sd, [&](const std::function<void(const unsigned char*, unsigned int)>& feed) { return feedDocument(feed); });
}

void DocVerifier::useDocumentFile(const char* path) {
  documentFile.clear();
  documentOffset = 0;
  documentLength = ~0ull;
  documentDecoded = nullptr;
  documentMemory = nullptr;
  documentMemoryLength = 0;
  documentPrefix.clear();
  if (empty(path)) return;
  // A FIFO, folder or device is no document.
  int fd = fileread::openRegular(path);
  if (fd < 0) return;
  documentFile = path;
  close(fd);
}

void DocVerifier::useDocumentPart(const char* path, unsigned long long offset, unsigned long long length,
                                  const DocBuffer* decoded) {
  useDocumentFile(path);
  documentOffset = offset;
  documentLength = length;
  documentDecoded = decoded;
}

void DocVerifier::useDocumentBytes(const unsigned char* p, unsigned int n) {
  useDocumentFile(nullptr);
  if (!p || n == 0) return;
  documentMemory = p;
  documentMemoryLength = n;
}

int DocVerifier::documentFirstByte() const {
  if (!documentPrefix.empty()) return documentPrefix[0];
  if (documentMemory) return documentMemory[0];
  int first = -1;
  int fd = documentFile.empty() ? -1 : fileread::openRegular(documentFile.c_str());
  if (fd < 0) return -1;
  unsigned char c = 0;
  if (documentLength > 0 && pread(fd, &c, 1, static_cast<off_t>(documentOffset)) == 1) first = c;
  close(fd);
  return first;
}

bool DocVerifier::feedDocument(const std::function<void(const unsigned char*, unsigned int)>& feed,
                               bool base64) const {
  if (base64 && documentDecoded) {
    // Decoded already as it was read: the same bytes, not decoded again.
    const unsigned int piece = 1u << 18;
    const unsigned char* p = documentDecoded->bytes();
    unsigned int n = documentDecoded->length();
    for (unsigned int at = 0; at < n; at += piece) feed(p + at, n - at < piece ? n - at : piece);
    return true;
  }
  const unsigned int piece = 1u << 18;
  std::vector<unsigned char> decoded(base64 ? Base64::Decoder::room(piece) : 0);
  Base64::Decoder decoder;
  auto take = [&](const unsigned char* p, unsigned int n) {
    if (base64) {
      unsigned int m = decoder.feed(p, n, decoded.data());
      if (m) feed(decoded.data(), m);
    } else {
      feed(p, n);
    }
    return true;
  };
  int fd = -1;
  if (!documentMemory) {
    fd = documentFile.empty() ? -1 : fileread::openRegular(documentFile.c_str());
    if (fd < 0) return false;
  }
  for (size_t at = 0; at < documentPrefix.size(); at += piece)
    take(documentPrefix.data() + at, static_cast<unsigned int>(std::min<size_t>(documentPrefix.size() - at, piece)));
  bool ok = true;
  if (documentMemory) {
    for (unsigned int at = 0; at < documentMemoryLength; at += piece)
      take(documentMemory + at, documentMemoryLength - at < piece ? documentMemoryLength - at : piece);
  } else {
    ok = readRange(fd, documentOffset, documentLength, take);
    close(fd);
  }
  return ok && (!base64 || decoder.ok());
}

int DocVerifier::digestDocument(const AlgorithmIdentifier* algorithm, bool base64,
                                std::unique_ptr<DigestInfo>* out) const {
  char* oid = algorithm ? algorithm->getAlgorithm() : nullptr;
  std::unique_ptr<MessageDigest> engine(oid ? digestEngine(oid) : nullptr);
  delete[] oid;
  if (!engine) return -1;
  if (!feedDocument([&](const unsigned char* p, unsigned int n) { engine->update(p, n); }, base64)) return 0;
  out->reset(engine->final());
  return 1;
}

unsigned char DocVerifier::digestTableOver(
    const SignedData* sd,
    const std::function<bool(const std::function<void(const unsigned char*, unsigned int)>&)>& source) {
  cleanDigests();
  log(7, LOG_DIGESTS_BEGIN, logText(LOG_DIGESTS_BEGIN));
  if (!source) {
    refuse(NO_DOCUMENT);
    return 0;
  }
  const AlgorithmIdentifierSet* algs = sd ? sd->_getDigestAlgorithms() : nullptr;
  std::vector<std::unique_ptr<MessageDigest>> engines;
  bool haveSHA256 = false;
  auto addRow = [&](const char* oid) {
    digestTableEntry row;
    size_t n = strlen(oid);
    row.algorithm = new char[n + 1];
    memcpy(row.algorithm, oid, n + 1);
    digestTable.push_back(row);
    engines.emplace_back(digestEngine(oid));
  };
  int count = algs ? algs->getCount() : 0;
  for (int i = 0; i < count; ++i) {
    const AlgorithmIdentifier* a = algs->_getAlgorithm(i);
    char* oid = a ? a->getAlgorithm() : nullptr;
    if (oid) {
      if (strcmp(oid, SHA256_OID) == 0) haveSHA256 = true;
      addRow(oid);
    }
    delete[] oid;
  }
  if (!haveSHA256) addRow(SHA256_OID);
  bool read = source([&](const unsigned char* p, unsigned int n) {
    for (auto& e : engines)
      if (e) e->update(p, n);
  });
  if (!read) {
    // The document could not be read through: no digest of it.
    cleanDigests();
    refuse(NO_DOCUMENT);
    return 0;
  }
  for (size_t i = 0; i < engines.size(); ++i)
    if (engines[i]) digestTable[i].digest = engines[i]->final();
  log(7, LOG_DIGESTS_END, logText(LOG_DIGESTS_END));
  return 1;
}

int DocVerifier::getDataDigest(const AlgorithmIdentifier* algorithm) const {
  if (!algorithm) return -2;
  for (size_t i = 0; i < digestTable.size(); ++i)
    if (algorithm->isEqual(digestTable[i].algorithm)) return digestTable[i].digest ? static_cast<int>(i) : -1;
  return -2;
}

void DocVerifier::cleanDigests() {
  for (digestTableEntry& row : digestTable) {
    delete[] row.algorithm;
    delete row.digest;
  }
  digestTable.clear();
}

// ---- signers and time stamps (signer/SignerVerification) ----------------------------

unsigned char DocVerifier::verifyCMS(CMSSignedData* sd) { return SignerVerification(*this).verifyCMS(sd); }

unsigned char DocVerifier::verifyPKCS7(PKCS7SignedData* sd) { return SignerVerification(*this).verifyPKCS7(sd); }

unsigned char DocVerifier::verifyTSRFile(unsigned char retention) {
  return SignerVerification(*this).verifyTSRFile(retention);
}

unsigned char DocVerifier::verifyTSTFile(unsigned char retention) {
  return SignerVerification(*this).verifyTSTFile(retention);
}

unsigned char DocVerifier::verifyCMS(Content* token, unsigned char retention) {
  return SignerVerification(*this).verifyTimeStamp(token, nullptr, false, nullptr, retention);
}

// ---- XML and PDF signatures (xml/XMLSignature, pdf/PDFSignature) --------------------

unsigned char DocVerifier::verifyXMLFile(const char* input) { return XMLSignature(*this).verifyFile(input); }

unsigned char DocVerifier::verifyPDFFile(const char* input, const char* contentPath) {
  return PDFSignature(*this).verifyFile(input, contentPath);
}

unsigned char DocVerifier::verifyPDFFile(Buffer* b) { return PDFSignature(*this).verifyBuffer(b); }

// ---- remote verification ----

ServerInterface* DocVerifier::getServer() {
  if (!server) server.reset(new ServerInterface());
  server->setServerName(serverName.c_str());
  server->setServerPort(serverPort);
  if (logger) server->enableLog(logger->getLevel());
  else server->disableLog();
  return server.get();
}

unsigned char DocVerifier::checkServerStatus() {
  ServerInterface* s = getServer();
  s->setXMLOutput(report);
  s->setCheckCRL(checkCRLPKCS7);
  s->setCheckCACRL(checkCACRL);
  bool ok = s->checkServerStatus();
  errCode = s->getErrCode();
  return ok ? 0xFF : 0;
}

unsigned char DocVerifier::askServer(char* base64Cert, unsigned char checkCRL, unsigned char authority) {
  ServerInterface* s = getServer();
  s->setXMLOutput(report);
  s->setCheckCRL(checkCRL);
  s->setCheckCACRL(checkCACRL);
  s->setUseOCSP(useOCSP);
  s->setCheckCertificateValidity(checkCertificateValidity);
  s->setErrorOnExpiredCRL(errorOnExpiredCRL);
  return s->askServer(base64Cert, authority) ? 0xFF : 0;
}
