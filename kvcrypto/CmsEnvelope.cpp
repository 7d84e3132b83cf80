#include "CmsEnvelope.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DerBlocks.h"
#include "FileDigest.h"
#include "AtomicFile.h"

namespace kvenv {

namespace {

// id-signedData 1.2.840.113549.1.7.2, and the SHA-256 AlgorithmIdentifier as the
// crypto library writes it in digestAlgorithms (parameters absent).
const unsigned char kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const unsigned char kSha256Oid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const unsigned char kSha256Alg[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
// Everything of the envelope but its content must be small.
const uint64_t kSkeletonLimit = 64ull << 20;
const int kMaxDepth = 32;
const size_t kBlock = 1 << 16;

bool preadAll(int fd, uint64_t off, void* p, size_t n) {
  char* out = static_cast<char*>(p);
  while (n > 0) {
    ssize_t got = ::pread(fd, out, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    off += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::string wrap(unsigned char tag, const std::string& contents) { return derHeader(tag, contents.size()) + contents; }

// The SignedData's version, digestAlgorithms and encapContentInfo inside a DER
// ContentInfo.
struct DerLayout {
  DerTlv ci, ciOid, explicit0, sd, version, digestAlgs, encap, eOid;
};

bool layout(const std::string& der, DerLayout& l) {
  return derReadTlv(der, 0, der.size(), 0x30, l.ci) && derReadTlv(der, l.ci.start(), l.ci.end(), 0x06, l.ciOid) &&
         derReadTlv(der, l.ciOid.end(), l.ci.end(), 0xA0, l.explicit0) &&
         derReadTlv(der, l.explicit0.start(), l.explicit0.end(), 0x30, l.sd) &&
         derReadTlv(der, l.sd.start(), l.sd.end(), 0x02, l.version) &&
         derReadTlv(der, l.version.end(), l.sd.end(), 0x31, l.digestAlgs) &&
         derReadTlv(der, l.digestAlgs.end(), l.sd.end(), 0x30, l.encap) &&
         derReadTlv(der, l.encap.start(), l.encap.end(), 0x06, l.eOid);
}

bool sinkToDigest(void* context, const unsigned char* p, size_t n) {
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), p, n) == 1;
}

// The content written out and digested in one pass.
struct WriteAndDigest {
  AtomicFile* out;
  EVP_MD_CTX* md;
};

bool sinkToFileAndDigest(void* context, const unsigned char* p, size_t n) {
  auto* both = static_cast<WriteAndDigest*>(context);
  return both->out->write(p, n) && EVP_DigestUpdate(both->md, p, n) == 1;
}

}  // namespace

bool BerReader::header(uint64_t off, uint64_t limit, BerHeader& h) const {
  if (off >= limit || limit - off < 2) return false;
  unsigned char b[10];
  size_t avail = static_cast<size_t>(std::min<uint64_t>(sizeof b, limit - off));
  if (!preadAll(fd_, off, b, avail)) return false;
  h = BerHeader();
  h.off = off;
  h.tag = b[0];
  if ((h.tag & 0x1F) == 0x1F) return false;
  unsigned char l = b[1];
  if (l < 0x80) {
    h.len = l;
    h.hlen = 2;
  } else if (l == 0x80) {
    if (!(h.tag & 0x20)) return false;  // only a constructed value may be indefinite
    h.indef = true;
    h.hlen = 2;
  } else {
    size_t n = l & 0x7F;
    if (n > 8 || 2 + n > avail) return false;
    for (size_t i = 0; i < n; ++i) h.len = (h.len << 8) | b[2 + i];
    h.hlen = 2 + n;
  }
  if (!h.indef && h.len > limit - off - h.hlen) return false;
  return true;
}

bool BerReader::children(const BerHeader& h, uint64_t limit, std::vector<BerHeader>& out, uint64_t& end,
                         int depth) const {
  out.clear();
  if (depth > kMaxDepth || !(h.tag & 0x20)) return false;
  uint64_t stop = h.indef ? limit : h.start() + h.len;
  uint64_t pos = h.start();
  for (;;) {
    if (!h.indef && pos == stop) {
      end = stop;
      return true;
    }
    BerHeader c;
    if (!header(pos, stop, c)) return false;
    if (c.tag == 0 && !c.indef && c.len == 0) {  // end-of-contents
      if (!h.indef) return false;
      end = pos + 2;
      return true;
    }
    uint64_t childEnd;
    if (!elementEnd(c, stop, childEnd, depth + 1)) return false;
    out.push_back(c);
    pos = childEnd;
  }
}

bool BerReader::elementEnd(const BerHeader& h, uint64_t limit, uint64_t& end, int depth) const {
  if (!h.indef) {
    end = h.start() + h.len;
    return true;
  }
  std::vector<BerHeader> kids;
  return children(h, limit, kids, end, depth);
}

bool BerReader::bytes(uint64_t from, uint64_t to, std::string& out) const {
  if (to < from || to - from > kSkeletonLimit) return false;
  out.resize(static_cast<size_t>(to - from));
  return out.empty() || preadAll(fd_, from, &out[0], out.size());
}

bool BerReader::element(const BerHeader& h, uint64_t limit, std::string& out) const {
  uint64_t end;
  return elementEnd(h, limit, end) && bytes(h.off, end, out);
}

bool BerReader::pieces(const BerHeader& h, unsigned char primitiveTag, uint64_t limit, Pieces& out, int depth) const {
  if (h.tag == primitiveTag) {
    out.emplace_back(h.start(), h.len);
    return true;
  }
  if (h.tag != (primitiveTag | 0x20) || depth > kMaxDepth) return false;
  std::vector<BerHeader> kids;
  uint64_t end;
  if (!children(h, limit, kids, end, depth)) return false;
  // The pieces of a constructed string are OCTET STRINGs, whatever its own tag.
  for (const BerHeader& k : kids)
    if (!pieces(k, 0x04, limit, out, depth + 1)) return false;
  return true;
}

bool BerReader::stream(const Pieces& pieces, bool (*sink)(void*, const unsigned char*, size_t), void* context) const {
  std::vector<unsigned char> buffer(kBlock);
  for (const auto& c : pieces) {
    uint64_t done = 0;
    while (done < c.second) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), c.second - done));
      if (!preadAll(fd_, c.first + done, buffer.data(), n) || !sink(context, buffer.data(), n)) return false;
      done += n;
    }
  }
  return true;
}

SignedEnvelope::~SignedEnvelope() {
  CMS_ContentInfo_free(cms_);
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

ReadResult SignedEnvelope::read(const char* path, bool ensureSha256) {
  if (!path || !*path) return ReadResult::CannotOpen;
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return ReadResult::CannotOpen;
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::CannotOpen;
  if (parse(ensureSha256)) return ReadResult::Ok;
  // Not DER or BER: base64 text of it, decoded into a temporary file first.
  ::close(fd_);
  fd_ = -1;
  temp_ = makeTempFile();
  if (temp_.empty()) return ReadResult::TempFile;
  if (kvFileToBase64(path, temp_.c_str(), "d") != 0) return ReadResult::NotEnvelope;
  fd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return ReadResult::TempFile;
  return parse(ensureSha256) ? ReadResult::Ok : ReadResult::NotEnvelope;
}

bool SignedEnvelope::parse(bool ensureSha256) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  BerReader r(fd_, static_cast<uint64_t>(st.st_size));
  BerHeader ci;
  std::vector<BerHeader> kids;
  uint64_t end;
  if (!r.header(0, r.size(), ci) || ci.tag != 0x30 || !r.children(ci, r.size(), kids, end) || kids.size() != 2 ||
      kids[0].tag != 0x06 || kids[1].tag != 0xA0)
    return false;
  std::string oid;
  if (!r.bytes(kids[0].off, kids[0].start() + kids[0].len, oid) ||
      oid != std::string(reinterpret_cast<const char*>(kSignedDataOid), sizeof kSignedDataOid))
    return false;
  BerHeader explicit0 = kids[1];
  if (!r.children(explicit0, r.size(), kids, end) || kids.size() != 1 || kids[0].tag != 0x30) return false;
  BerHeader sd = kids[0];
  std::vector<BerHeader> parts;
  if (!r.children(sd, r.size(), parts, end) || parts.size() < 4 || parts.size() > 6) return false;
  // version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, signerInfos
  if (parts[0].tag != 0x02 || parts[1].tag != 0x31 || parts[2].tag != 0x30 || parts.back().tag != 0x31) return false;
  std::vector<std::string> raw(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    uint64_t e;
    if (!r.elementEnd(parts[i], r.size(), e) || (i != 2 && !r.bytes(parts[i].off, e, raw[i]))) return false;
  }
  // Between encapContentInfo and signerInfos: [0] certificates, [1] crls, each optional.
  unsigned char nextOptional = 0xA0;
  for (size_t i = 3; i + 1 < parts.size(); ++i) {
    if (parts[i].tag < nextOptional || parts[i].tag > 0xA1) return false;
    nextOptional = static_cast<unsigned char>(parts[i].tag + 1);
  }

  // encapContentInfo: eContentType and, when attached, [0] { OCTET STRING }.
  std::vector<BerHeader> encap;
  if (!r.children(parts[2], r.size(), encap, end) || encap.empty() || encap.size() > 2 || encap[0].tag != 0x06)
    return false;
  std::string eOid;
  if (!r.bytes(encap[0].off, encap[0].start() + encap[0].len, eOid)) return false;
  chunks_.clear();
  contentSize_ = 0;
  attached_ = encap.size() == 2;
  if (attached_) {
    if (encap[1].tag != 0xA0 || !r.children(encap[1], r.size(), kids, end) || kids.size() != 1 ||
        !r.pieces(kids[0], 0x04, r.size(), chunks_))
      return false;
    for (const auto& c : chunks_) contentSize_ += c.second;
  }

  if (ensureSha256) {
    std::vector<BerHeader> algs;
    if (!r.children(parts[1], r.size(), algs, end)) return false;
    bool present = false;
    std::string contents;
    for (const BerHeader& a : algs) {
      uint64_t e;
      std::string alg;
      if (!r.elementEnd(a, r.size(), e) || !r.bytes(a.off, e, alg)) return false;
      if (alg.size() >= a.hlen + sizeof kSha256Oid &&
          std::memcmp(alg.data() + a.hlen, kSha256Oid, sizeof kSha256Oid) == 0)
        present = true;
      contents += alg;
    }
    if (!present)
      raw[1] = wrap(0x31, contents + std::string(reinterpret_cast<const char*>(kSha256Alg), sizeof kSha256Alg));
  }

  std::string sdContents = raw[0] + raw[1] + wrap(0x30, eOid);
  for (size_t i = 3; i < parts.size(); ++i) sdContents += raw[i];
  std::string skeleton = wrap(0x30, std::string(reinterpret_cast<const char*>(kSignedDataOid), sizeof kSignedDataOid) +
                                        wrap(0xA0, wrap(0x30, sdContents)));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(skeleton.data());
  CMS_ContentInfo_free(cms_);
  cms_ = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(skeleton.size()));
  if (!cms_ || OBJ_obj2nid(CMS_get0_type(cms_)) != NID_pkcs7_signed || !CMS_get0_SignerInfos(cms_)) {
    CMS_ContentInfo_free(cms_);
    cms_ = nullptr;
    return false;
  }
  return true;
}

bool SignedEnvelope::streamContent(bool (*sink)(void*, const unsigned char*, size_t), void* context) const {
  return BerReader(fd_, 0).stream(chunks_, sink, context);
}

bool SignedEnvelope::contentDigest(unsigned char digest[32]) const {
  if (!attached_) return false;
  if (digested_) {
    std::memcpy(digest, digest_, sizeof digest_);
    return true;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 && streamContent(sinkToDigest, ctx) &&
            EVP_DigestFinal_ex(ctx, digest, nullptr) == 1;
  EVP_MD_CTX_free(ctx);
  if (ok) {
    std::memcpy(digest_, digest, sizeof digest_);
    digested_ = true;
  }
  return ok;
}

bool SignedEnvelope::holdContentDigest() const {
  unsigned char digest[32];
  return !attached_ || contentDigest(digest);
}

WriteResult SignedEnvelope::write(const char* outPath) const {
  if (!cms_) return WriteResult::Encode;
  unsigned char* p = nullptr;
  int n = i2d_CMS_ContentInfo(cms_, &p);
  if (n <= 0) return WriteResult::Encode;
  std::string der(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  DerLayout l;
  if (!layout(der, l) || l.eOid.end() != l.encap.end()) return WriteResult::Encode;
  AtomicFile out(outPath ? outPath : "");
  if (!out.open()) return WriteResult::CannotCreate;
  if (!attached_) return out.write(der.data(), der.size()) && out.commit() ? WriteResult::Ok : WriteResult::Write;
  // The content is copied from the input file again: what is copied must be what
  // was digested (and signed), or the envelope would be broken.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  WriteAndDigest both{&out, md};
  unsigned char copied[32];
  bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
            writeAttached(der, contentSize_, [&]() { return streamContent(sinkToFileAndDigest, &both); }, out) &&
            EVP_DigestFinal_ex(md, copied, nullptr) == 1;
  EVP_MD_CTX_free(md);
  if (!ok) return WriteResult::Write;
  if (digested_ && std::memcmp(copied, digest_, sizeof copied) != 0) return WriteResult::ContentChanged;
  return out.commit() ? WriteResult::Ok : WriteResult::Write;
}

bool writeAttached(const std::string& der, uint64_t contentSize, const std::function<bool()>& content,
                   AtomicFile& out) {
  DerLayout l;
  if (!layout(der, l) || l.eOid.end() != l.encap.end()) return false;
  unsigned long long octet = derTlvSize(contentSize);
  unsigned long long encapContents = (l.eOid.end() - l.eOid.offset) + derTlvSize(octet);
  unsigned long long sdContents = l.sd.length - (l.encap.end() - l.encap.offset) + derTlvSize(encapContents);
  unsigned long long explicitContents = derTlvSize(sdContents);
  unsigned long long ciContents = (l.ciOid.end() - l.ciOid.offset) + derTlvSize(explicitContents);
  std::string head = derHeader(0x30, ciContents);
  head += der.substr(l.ciOid.offset, l.ciOid.end() - l.ciOid.offset);
  head += derHeader(0xA0, explicitContents);
  head += derHeader(0x30, sdContents);
  head += der.substr(l.version.offset, l.digestAlgs.end() - l.version.offset);
  head += derHeader(0x30, encapContents);
  head += der.substr(l.eOid.offset, l.eOid.end() - l.eOid.offset);
  head += derHeader(0xA0, octet);
  head += derHeader(0x04, contentSize);
  return out.write(head.data(), head.size()) && content() &&
         out.write(der.data() + l.encap.end(), der.size() - l.encap.end());
}

CMS_SignerInfo* signerFor(CMS_ContentInfo* cms, X509* cert) {
  STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms) : nullptr;
  for (int i = 0; cert && i < sk_CMS_SignerInfo_num(signers); ++i) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
    if (CMS_SignerInfo_cert_cmp(si, cert) == 0) return si;
  }
  return nullptr;
}

std::string signatureValue(CMS_SignerInfo* si) {
  ASN1_OCTET_STRING* s = si ? CMS_SignerInfo_get0_signature(si) : nullptr;
  if (!s || ASN1_STRING_length(s) <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

X509* certificateFrom(const char* bytes, size_t length) {
  if (!bytes || length == 0 || length > (1u << 24)) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(length));
  if (cert) return cert;
  BIO* bio = BIO_new_mem_buf(bytes, static_cast<int>(length));
  if (!bio) return nullptr;
  cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

bool addCertificateOnce(CMS_ContentInfo* cms, X509* cert) {
  STACK_OF(X509)* present = CMS_get1_certs(cms);
  bool there = false;
  for (int i = 0; present && i < sk_X509_num(present); ++i)
    if (X509_cmp(sk_X509_value(present, i), cert) == 0) there = true;
  sk_X509_pop_free(present, X509_free);
  return there || CMS_add1_cert(cms, cert) == 1;
}

std::string firstSignerInfoDer(const std::string& der) {
  DerLayout l;
  if (!layout(der, l)) return std::string();
  // signerInfos is the last element of the SignedData.
  size_t pos = l.encap.end();
  DerTlv t;
  unsigned char tag = 0;
  for (;;) {
    if (pos >= l.sd.end()) return std::string();
    size_t h, len;
    if (!derReadHeader(reinterpret_cast<const unsigned char*>(der.data()) + pos, l.sd.end() - pos, &tag, &h, &len))
      return std::string();
    t.offset = pos;
    t.header = h;
    t.length = len;
    if (t.end() == l.sd.end()) break;
    pos = t.end();
  }
  DerTlv first;
  if (tag != 0x31 || !derReadTlv(der, t.start(), t.end(), 0x30, first)) return std::string();
  return der.substr(first.offset, first.end() - first.offset);
}

std::string makeTempFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/kvtmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  ::close(fd);
  return name.data();
}

}  // namespace kvenv
