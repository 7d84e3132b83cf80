/*
 * Rewrites signed CMS messages while their embedded content stays on disk. read() opens the input
 * and has parse() build a CMS object without the content, plus the list of content pieces in the
 * file. Callers change that object through cms(), then write() encodes it and writeAttached()
 * splices the streamed content back in. The descriptor stays open until destruction because
 * contentDigest() and write() both read through it. write() compares the copied content with an
 * earlier digest only if one was taken, so holdContentDigest() or contentDigest() has to run first
 * for that check.
 */
#include "CmsEnvelope.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "DerBlocks.h"
#include "FileDigest.h"
#include "AtomicFile.h"
#include "FileRead.h"

namespace kvenv {

namespace {

// The SignedData's version, digestAlgorithms and encapContentInfo inside a DER
// ContentInfo.
struct DerLayout {
  // ci holds ciOid and explicit0, explicit0 holds sd, sd holds version, digestAlgs and encap side
  // by side, and encap begins with eOid. These are offsets, usable only with the string layout()
  // was given.
  DerTlv ci, ciOid, explicit0, sd, version, digestAlgs, encap, eOid;
};

// Reading from start() goes down into an element, from end() on to its next sibling, with the
// parent's end as the limit. Whether anything follows eOid is not tested here; callers that need
// an empty encap compare the two ends themselves.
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
  // A failed write returns false before the digest is updated.
  return both->out->write(p, n) && EVP_DigestUpdate(both->md, p, n) == 1;
}

}  // namespace

SignedEnvelope::~SignedEnvelope() {
  CMS_ContentInfo_free(cms_);
  if (fd_ >= 0) ::close(fd_);
  // temp_ is set only when makeTempFile() created a file, so a plain DER or BER input is never
  // unlinked.
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

ReadResult SignedEnvelope::read(const char* path, bool ensureSha256) {
  if (!path || !*path) return ReadResult::CannotOpen;
  fd_ = fileread::openRegular(path);
  if (fd_ < 0) return ReadResult::CannotOpen;
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::CannotOpen;
  if (parse(ensureSha256)) return ReadResult::Ok;
  // Not DER or BER: base64 text of it, decoded into a temporary file first.
  ::close(fd_);
  // Reset at once, so that an early return below does not make the destructor close the same
  // number twice.
  fd_ = -1;
  // Stored in the member before decoding starts, so the destructor removes the file on every later
  // return. It must outlive read(), since the content is streamed from it afterwards.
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
  SignedLayout l;
  if (!readSignedLayout(BerReader(fd_, static_cast<uint64_t>(st.st_size)), ensureSha256, l)) return false;
  attached_ = l.attached;
  chunks_ = std::move(l.content);
  contentSize_ = l.contentSize;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(l.skeleton.data());
  // Frees the object of an earlier parse before the pointer is overwritten; null is accepted.
  CMS_ContentInfo_free(cms_);
  cms_ = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(l.skeleton.size()));
  // Decoding alone is not enough: other CMS types decode too, and the methods after this rely on a
  // SignedData with signer infos.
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

// The first success is cached in the mutable members, so later calls return the same digest
// without reading the file again. Detached envelopes have no content here and give false.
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
  // Only a complete digest is cached; after a failure the next call reads the content again.
  if (ok) {
    std::memcpy(digest_, digest, sizeof digest_);
    digested_ = true;
  }
  return ok;
}

// A detached envelope counts as success because write() has no content to compare.
bool SignedEnvelope::holdContentDigest() const {
  unsigned char digest[32];
  return !attached_ || contentDigest(digest);
}

WriteResult SignedEnvelope::write(const char* outPath) const {
  if (!cms_) return WriteResult::Encode;
  unsigned char* p = nullptr;
  // With a null pointer the library allocates the buffer itself, hence the OPENSSL_free once the
  // bytes are copied.
  int n = i2d_CMS_ContentInfo(cms_, &p);
  if (n <= 0) return WriteResult::Encode;
  std::string der(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  DerLayout l;
  // eContentType must be the last thing in encap. Content already encoded there would end up
  // beside the streamed content.
  if (!layout(der, l) || l.eOid.end() != l.encap.end()) return WriteResult::Encode;
  AtomicFile out(outPath ? outPath : "");
  if (!out.open()) return WriteResult::CannotCreate;
  if (!attached_) return out.write(der.data(), der.size()) && out.commit() ? WriteResult::Ok : WriteResult::Write;
  // The content is copied from the input file again: what is copied must be what
  // was digested (and signed), or the envelope would be broken.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  WriteAndDigest both{&out, md};
  unsigned char copied[32];
  // The digest has to be initialised before writeAttached(), whose callback updates it for each
  // piece, and finished after it.
  bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
            writeAttached(der, contentSize_, [&]() { return streamContent(sinkToFileAndDigest, &both); }, out) &&
            EVP_DigestFinal_ex(md, copied, nullptr) == 1;
  EVP_MD_CTX_free(md);
  if (!ok) return WriteResult::Write;
  // Compared before commit(), so a mismatch returns with the output uncommitted.
  if (digested_ && std::memcmp(copied, digest_, sizeof copied) != 0) return WriteResult::ContentChanged;
  return out.commit() ? WriteResult::Ok : WriteResult::Write;
}

// DER puts lengths before contents, so all sizes are worked out from the inside outwards before
// the first byte is written. For 200 content bytes and an 11-byte eOid, octet is 203, the [0]
// around it takes 206 and encapContents is 217. Committing is left to the caller.
bool writeAttached(const std::string& der, uint64_t contentSize, const std::function<bool()>& content,
                   AtomicFile& out) {
  DerLayout l;
  if (!layout(der, l) || l.eOid.end() != l.encap.end()) return false;
  unsigned long long octet = derTlvSize(contentSize);
  unsigned long long encapContents = (l.eOid.end() - l.eOid.offset) + derTlvSize(octet);
  // Swaps the size of the old encap for that of the new one. In the same example 13 bytes give way
  // to 220, so the SignedData grows by 207.
  unsigned long long sdContents = l.sd.length - (l.encap.end() - l.encap.offset) + derTlvSize(encapContents);
  unsigned long long explicitContents = derTlvSize(sdContents);
  unsigned long long ciContents = (l.ciOid.end() - l.ciOid.offset) + derTlvSize(explicitContents);
  std::string head = derHeader(0x30, ciContents);
  head += der.substr(l.ciOid.offset, l.ciOid.end() - l.ciOid.offset);
  head += derHeader(0xA0, explicitContents);
  head += derHeader(0x30, sdContents);
  // version and digestAlgs are adjacent, so one slice copies both unchanged.
  head += der.substr(l.version.offset, l.digestAlgs.end() - l.version.offset);
  head += derHeader(0x30, encapContents);
  head += der.substr(l.eOid.offset, l.eOid.end() - l.eOid.offset);
  head += derHeader(0xA0, octet);
  head += derHeader(0x04, contentSize);
  // The order of the operands is the order in the file. The last write copies whatever followed
  // encap, signer infos included, as encoded.
  return out.write(head.data(), head.size()) && content() &&
         out.write(der.data() + l.encap.end(), der.size() - l.encap.end());
}

// The result belongs to cms and must not be freed. A null cms or cert gives null, as the loop then
// never runs.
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
  // The 16 MiB limit also keeps the length within the int that BIO_new_mem_buf takes.
  if (!bytes || length == 0 || length > (1u << 24)) return nullptr;
  // d2i_X509 moves p, so the PEM attempt starts again from bytes.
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
  // get1 hands over a stack with its own references, which is why it is freed with its elements.
  // The caller keeps its own reference to cert.
  STACK_OF(X509)* present = CMS_get1_certs(cms);
  bool there = false;
  for (int i = 0; present && i < sk_X509_num(present); ++i)
    if (X509_cmp(sk_X509_value(present, i), cert) == 0) there = true;
  sk_X509_pop_free(present, X509_free);
  return there || CMS_add1_cert(cms, cert) == 1;
}

// Optional certificates and CRLs may stand between encap and the signer infos, so the loop steps
// over elements until one ends exactly where the SignedData ends. If there are several
// SignerInfos, the first is returned.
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
  // tag is still that of the last element and must be a SET. An empty SET fails in derReadTlv, as
  // its start equals its end.
  if (tag != 0x31 || !derReadTlv(der, t.start(), t.end(), 0x30, first)) return std::string();
  return der.substr(first.offset, first.end() - first.offset);
}

std::string makeTempFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/kvtmpXXXXXX";
  // mkstemp replaces the X characters in place, so it needs a writable, null-ended copy.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  ::close(fd);
  return name.data();
}

}  // namespace kvenv
