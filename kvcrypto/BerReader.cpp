/*
 * Reads the BER structure of PKCS #7 files straight from a descriptor and separates the small
 * envelope from its possibly large content. The walk rests on header, which decodes one tag and
 * length; children and elementEnd call each other to find where nested indefinite-length values
 * stop. On top of that, pieces records the file ranges of a string and stream feeds those ranges
 * to a callback. The two layout functions check the order of the elements, note where the content
 * lies and wrap copies of the other elements in fresh headers. Results count only when a call
 * returns true, since outputs may be partly filled before a failure.
 */
#include "BerReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DerBlocks.h"

namespace kvenv {

namespace {

// id-signedData 1.2.840.113549.1.7.2, id-envelopedData 1.2.840.113549.1.7.3, and
// the SHA-256 AlgorithmIdentifier as the crypto library writes it in
// digestAlgorithms (parameters absent).
const unsigned char kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const unsigned char kEnvelopedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
// Only the identifier is compared, so SHA-256 is recognized with or without parameters; kSha256Alg
// is the complete element that gets added.
const unsigned char kSha256Oid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const unsigned char kSha256Alg[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
// Everything of an envelope but its content must be small.
const uint64_t kSkeletonLimit = 64ull << 20;
// Bounds the recursion through children, elementEnd and pieces, so a deeply nested file is refused
// before it can exhaust the stack.
const int kMaxDepth = 32;
const size_t kBlock = 1 << 16;

// Reads exactly n bytes or fails, so reaching the end of the file early is an error. pread leaves
// the descriptor's own position alone.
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

std::string bytesOf(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string wrap(unsigned char tag, const std::string& contents) { return derHeader(tag, contents.size()) + contents; }

// The one element inside a ContentInfo's [0] when the ContentInfo is of that
// content type.
bool contentOfType(const BerReader& r, const unsigned char* typeOid, size_t typeOidLength, BerHeader& content) {
  BerHeader ci;
  std::vector<BerHeader> kids;
  uint64_t end;
  std::string oid;
  // The identifier is compared as a whole element, tag and length included, because the constants
  // contain both.
  if (!r.header(0, r.size(), ci) || ci.tag != 0x30 || !r.children(ci, r.size(), kids, end) || kids.size() != 2 ||
      kids[0].tag != 0x06 || kids[1].tag != 0xA0 || !r.element(kids[0], r.size(), oid) ||
      oid != bytesOf(typeOid, typeOidLength))
    return false;
  // Copied out first, since the next call refills kids.
  BerHeader explicit0 = kids[1];
  if (!r.children(explicit0, r.size(), kids, end) || kids.size() != 1 || kids[0].tag != 0x30) return false;
  content = kids[0];
  return true;
}

}  // namespace

bool BerReader::header(uint64_t off, uint64_t limit, BerHeader& h) const {
  if (off >= limit || limit - off < 2) return false;
  unsigned char b[10];
  // Ten bytes hold the longest header accepted: a tag, a length byte and eight length bytes. Near
  // the limit fewer are read.
  size_t avail = static_cast<size_t>(std::min<uint64_t>(sizeof b, limit - off));
  if (!preadAll(fd_, off, b, avail)) return false;
  h = BerHeader();
  h.off = off;
  h.tag = b[0];
  // These low bits announce a tag that continues in further bytes, which is not supported.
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
    // In the long form the low bits count the length bytes: 80 82 10 10 gives n = 2, len = 4112
    // and hlen = 4.
    if (n > 8 || 2 + n > avail) return false;
    for (size_t i = 0; i < n; ++i) h.len = (h.len << 8) | b[2 + i];
    h.hlen = 2 + n;
  }
  // Written as a subtraction because adding a huge len to the offset could wrap around. It cannot
  // go below zero, as hlen was already checked against the bytes available.
  if (!h.indef && h.len > limit - off - h.hlen) return false;
  return true;
}

bool BerReader::children(BerHeader h, uint64_t limit, std::vector<BerHeader>& out, uint64_t& end, int depth) const {
  out.clear();
  if (depth > kMaxDepth || !(h.tag & 0x20)) return false;
  // An indefinite-length parent has no end of its own yet, so its children are bounded by the
  // caller's limit until 00 00 turns up.
  uint64_t stop = h.indef ? limit : h.start() + h.len;
  uint64_t pos = h.start();
  for (;;) {
    if (!h.indef && pos == stop) {
      end = stop;
      return true;
    }
    BerHeader c;
    if (!header(pos, stop, c)) return false;
    // Inside a definite-length parent this marker has no place and is refused. For 30 80 02 01 05
    // 00 00 at offset 0, the child spans 2 to 5, the marker sits at 5 and end becomes 7.
    if (c.tag == 0 && !c.indef && c.len == 0) {  // end-of-contents
      if (!h.indef) return false;
      end = pos + 2;
      return true;
    }
    uint64_t childEnd;
    // A definite child is stepped over by arithmetic alone; an indefinite one has to be walked,
    // one level deeper, to learn where the next sibling starts.
    if (!elementEnd(c, stop, childEnd, depth + 1)) return false;
    out.push_back(c);
    pos = childEnd;
  }
}

bool BerReader::elementEnd(BerHeader h, uint64_t limit, uint64_t& end, int depth) const {
  if (!h.indef) {
    end = h.start() + h.len;
    return true;
  }
  std::vector<BerHeader> kids;
  return children(h, limit, kids, end, depth);
}

bool BerReader::bytes(uint64_t from, uint64_t to, std::string& out) const {
  // The order is checked before subtracting, as these are unsigned values. The limit also keeps a
  // forged length from causing a huge allocation.
  if (to < from || to - from > kSkeletonLimit) return false;
  out.resize(static_cast<size_t>(to - from));
  return out.empty() || preadAll(fd_, from, &out[0], out.size());
}

bool BerReader::element(BerHeader h, uint64_t limit, std::string& out) const {
  uint64_t end;
  return elementEnd(h, limit, end) && bytes(h.off, end, out);
}

bool BerReader::pieces(BerHeader h, unsigned char primitiveTag, uint64_t limit, Pieces& out, int depth) const {
  // A primitive string is a single piece, while a constructed one adds the pieces of its children
  // in file order. Results are appended, so callers clear out beforehand.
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
      // Chunks do not span pieces: one of 100000 bytes arrives as 65536 and then 34464, so the
      // sink has to accept any size. An empty piece causes no call.
      size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), c.second - done));
      if (!preadAll(fd_, c.first + done, buffer.data(), n) || !sink(context, buffer.data(), n)) return false;
      done += n;
    }
  }
  return true;
}

bool readSignedLayout(const BerReader& r, bool ensureSha256, SignedLayout& out) {
  BerHeader sd;
  if (!contentOfType(r, kSignedDataOid, sizeof kSignedDataOid, sd)) return false;
  std::vector<BerHeader> parts;
  uint64_t end;
  if (!r.children(sd, r.size(), parts, end) || parts.size() < 4 || parts.size() > 6) return false;
  // version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, signerInfos
  if (parts[0].tag != 0x02 || parts[1].tag != 0x31 || parts[2].tag != 0x30 || parts.back().tag != 0x31) return false;
  std::vector<std::string> raw(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    uint64_t e;
    // encapContentInfo, at index 2, is only measured and not copied, because it may hold the whole
    // content.
    if (!r.elementEnd(parts[i], r.size(), e) || (i != 2 && !r.bytes(parts[i].off, e, raw[i]))) return false;
  }
  // Between encapContentInfo and signerInfos: [0] certificates, [1] crls, each optional.
  unsigned char nextOptional = 0xA0;
  for (size_t i = 3; i + 1 < parts.size(); ++i) {
    // Each accepted tag raises the minimum for the next, so A0 then A1 passes, while a repeated or
    // reversed pair is refused.
    if (parts[i].tag < nextOptional || parts[i].tag > 0xA1) return false;
    nextOptional = static_cast<unsigned char>(parts[i].tag + 1);
  }

  // encapContentInfo: eContentType and, when attached, [0] { OCTET STRING }.
  std::vector<BerHeader> encap, kids;
  if (!r.children(parts[2], r.size(), encap, end) || encap.empty() || encap.size() > 2 || encap[0].tag != 0x06)
    return false;
  std::string eOid;
  if (!r.element(encap[0], r.size(), eOid)) return false;
  out.content.clear();
  out.contentSize = 0;
  out.attached = encap.size() == 2;
  if (out.attached) {
    if (encap[1].tag != 0xA0 || !r.children(encap[1], r.size(), kids, end) || kids.size() != 1 ||
        !r.pieces(kids[0], 0x04, r.size(), out.content))
      return false;
    for (const auto& c : out.content) out.contentSize += c.second;
  }

  if (ensureSha256) {
    std::vector<BerHeader> algs;
    if (!r.children(parts[1], r.size(), algs, end)) return false;
    bool present = false;
    std::string contents;
    for (const BerHeader& a : algs) {
      std::string alg;
      if (!r.element(a, r.size(), alg)) return false;
      // The offset skips the algorithm's own header to reach its identifier, and the size test
      // keeps the comparison inside the string.
      if (alg.size() >= a.hlen + sizeof kSha256Oid &&
          std::memcmp(alg.data() + a.hlen, kSha256Oid, sizeof kSha256Oid) == 0)
        present = true;
      contents += alg;
    }
    // The SET is rebuilt only when SHA-256 is missing, with the existing algorithms kept in order
    // before it; otherwise its original bytes stay.
    if (!present) raw[1] = wrap(0x31, contents + bytesOf(kSha256Alg, sizeof kSha256Alg));
  }

  // encapContentInfo is replaced by one holding just its type, and every other part follows in its
  // original order.
  std::string sdContents = raw[0] + raw[1] + wrap(0x30, eOid);
  for (size_t i = 3; i < parts.size(); ++i) sdContents += raw[i];
  out.skeleton = wrap(0x30, bytesOf(kSignedDataOid, sizeof kSignedDataOid) + wrap(0xA0, wrap(0x30, sdContents)));
  return true;
}

bool readEnvelopedLayout(const BerReader& r, EnvelopedLayout& out) {
  BerHeader envelopedData;
  if (!contentOfType(r, kEnvelopedDataOid, sizeof kEnvelopedDataOid, envelopedData)) return false;
  std::vector<BerHeader> ed, eci;
  uint64_t end;
  if (!r.children(envelopedData, r.size(), ed, end)) return false;
  // version, recipientInfos, encryptedContentInfo[, unprotectedAttrs]; no
  // originatorInfo (a key-transport recipient needs none).
  if (ed.size() < 3 || ed.size() > 4 || ed[0].tag != 0x02 || ed[1].tag != 0x31 || ed[2].tag != 0x30 ||
      (ed.size() == 4 && ed[3].tag != 0xA1))
    return false;
  if (!r.children(ed[2], r.size(), eci, end) || eci.size() < 2 || eci.size() > 3 || eci[0].tag != 0x06 ||
      eci[1].tag != 0x30)
    return false;
  out.content.clear();
  // The tag is 0x80 for ciphertext in one piece and 0xA0 when it is split into OCTET STRINGs.
  // Without a third element content stays empty.
  if (eci.size() == 3 && !r.pieces(eci[2], 0x80, r.size(), out.content)) return false;
  std::string version, recipients, type, algorithm;
  if (!r.element(ed[0], r.size(), version) || !r.element(ed[1], r.size(), recipients) ||
      !r.element(eci[0], r.size(), type) || !r.element(eci[1], r.size(), algorithm))
    return false;
  // Unprotected attributes are accepted above but left out here, since the PKCS #7 EnvelopedData
  // type has no field for them. Wrapping from the inside outwards lets each header take its length
  // from finished contents.
  out.skeleton = wrap(0x30, bytesOf(kEnvelopedDataOid, sizeof kEnvelopedDataOid) +
                                wrap(0xA0, wrap(0x30, version + recipients + wrap(0x30, type + algorithm))));
  return true;
}

}  // namespace kvenv
