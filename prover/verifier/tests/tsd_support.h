// RFC 5544 time-stamped data files made at test time for the verifier's tests
// and benchmarks: the DER written around a time-stamp token of the test TSA,
// the content copied from its file in pieces (never held whole, so a file of
// any size can be made), with metadata (hashProtected or not) when asked; and
// the openssl steps that stamp what such a file covers and check the stamp.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tsdfile {

// An identifier, length and value header; the value follows.
inline std::string head(unsigned char tag, unsigned long long n) {
  std::string h(1, static_cast<char>(tag));
  if (n < 0x80) return h + static_cast<char>(n);
  std::string len;
  for (; n; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xFF));
  return h + static_cast<char>(0x80 | len.size()) + len;
}

inline std::string tlv(unsigned char tag, const std::string& value) { return head(tag, value.size()) + value; }

// MetaData { hashProtected BOOLEAN, fileName UTF8String }.
inline std::string metaData(bool hashProtected, const std::string& fileName) {
  return tlv(0x30, tlv(0x01, std::string(1, hashProtected ? '\xFF' : '\0')) + tlv(0x0C, fileName));
}

inline bool save(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// ContentInfo { id-ct-timestampedData, [0] TimeStampedData { v1, metaData
// (when not empty), content (contentFile's bytes, none when it is empty),
// temporalEvidence [0] { { token } } } }.
inline bool write(const std::string& out, const std::string& meta, const std::string& contentFile,
                  const std::string& token) {
  unsigned long long contentLength = 0;
  if (!contentFile.empty()) {
    struct stat st;
    if (stat(contentFile.c_str(), &st) != 0) return false;
    contentLength = static_cast<unsigned long long>(st.st_size);
  }
  const std::string contentHead = contentFile.empty() ? std::string() : head(0x04, contentLength);
  const std::string front = tlv(0x02, "\x01") + meta + contentHead;
  const std::string evidence = tlv(0xA0, tlv(0x30, token));
  const unsigned long long body = front.size() + contentLength + evidence.size();
  const std::string tsd = head(0x30, body);
  const std::string oid = tlv(0x06, std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x1F", 11));
  const std::string explicit0 = head(0xA0, tsd.size() + body);
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  const std::string outer = head(0x30, oid.size() + explicit0.size() + tsd.size() + body);
  for (const std::string* part : {&outer, &oid, &explicit0, &tsd, &front})
    o.write(part->data(), static_cast<std::streamsize>(part->size()));
  if (!contentFile.empty()) {
    std::ifstream in(contentFile, std::ios::binary);
    std::vector<char> piece(1 << 20);
    unsigned long long copied = 0;
    while (in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      o.write(piece.data(), in.gcount());
      copied += static_cast<unsigned long long>(in.gcount());
    }
    if (copied != contentLength) return false;
  }
  o.write(evidence.data(), static_cast<std::streamsize>(evidence.size()));
  return static_cast<bool>(o);
}

// The shell step that has the test TSA (its openssl configuration tsaConf,
// its serial file kept in dir) stamp what a TSD covers: metaFile's bytes (when
// named: the DER of a hashProtected metadata) followed by dataFile's; the
// token goes to tokenOut.
inline std::string stampStep(const std::string& dir, const std::string& tsaConf, const std::string& metaFile,
                             const std::string& dataFile, const std::string& tokenOut) {
  return "cd '" + dir + "' && sed -e \"s|^serial = .*|serial = " + dir + "/tsaserial|\" '" + tsaConf +
         "' > tsa.cnf && echo 01 > tsaserial && d=$(cat " + (metaFile.empty() ? "" : "'" + metaFile + "' ") + "'" +
         dataFile + "' | sha256sum | cut -c1-64) && OPENSSL_CONF=/dev/null openssl ts -query -digest $d -sha256 "
         "-cert -out q.tsq && OPENSSL_CONF=/dev/null openssl ts -reply -config tsa.cnf -queryfile q.tsq "
         "-token_out -out '" + tokenOut + "' 2>/dev/null";
}

// openssl's check of that token over the same bytes, trusting chainFile.
inline std::string peerStep(const std::string& metaFile, const std::string& dataFile, const std::string& token,
                            const std::string& chainFile, const std::string& tsaCert) {
  const std::string tail = " -in '" + token + "' -token_in -CAfile '" + chainFile + "' -untrusted '" + tsaCert + "'";
  if (metaFile.empty()) return "OPENSSL_CONF=/dev/null openssl ts -verify -data '" + dataFile + "'" + tail;
  return "d=$(cat '" + metaFile + "' '" + dataFile +
         "' | sha256sum | cut -c1-64) && OPENSSL_CONF=/dev/null openssl ts -verify -digest $d" + tail;
}

}  // namespace tsdfile
