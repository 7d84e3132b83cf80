/*
 * Computes digests and converts base64 by running data through OpenSSL BIO chains, except for
 * in-memory base64, which is coded by hand. kvDigest puts a digest filter in front of a file or
 * memory source and lets kvdo_fp pull everything through it, so the digest builds up as a side
 * effect of reading. kvFileToBase64 moves the same filter between reader and writer depending on
 * direction. Failures are mostly reported as -1, with the reason left in the shared last-error
 * code.
 */
#include "FileDigest.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/err.h>

#include "KvState.h"
#include "AtomicFile.h"
#include "SignState.h"

using kvsign::logLine;
using kvsign::setErrorCode;

namespace {

const size_t kBlock = 8192;

const EVP_MD* digestByName(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "SHA1") == 0) return EVP_sha1();
  if (std::strcmp(name, "SHA256") == 0) return EVP_sha256();
  // This lookup by name gives null when the library does not offer the algorithm, which kvDigest
  // then reports like an unknown name.
  if (std::strcmp(name, "RIPEMD160") == 0) return EVP_get_digestbyname("RIPEMD160");
  return nullptr;
}

// The crypto library's start-up and clean-up around one operation.
struct CryptoSession {
  // Declared ahead of the buffers and output objects in a function, so it is destroyed after them
  // and the clean-up runs last, on early returns too.
  CryptoSession() { kvCryptoStartup(); }
  ~CryptoSession() { kvCryptoShutdown(); }
};

}  // namespace

// The buffer must hold kBlock (8192) bytes, since both the reads and the signing step use that
// size as its capacity. A signature takes precedence over key, and a call with neither writes a
// plain digest.
int kvdo_fp(BIO* output, unsigned char* buffer, BIO* input, const char*, int binary, EVP_PKEY* key,
            unsigned char* signature, int signatureLength) {
  // The bytes read are thrown away: reading through the chain is what feeds the digest filter. The
  // context may be finalised only after the 0 that marks the end of input.
  for (;;) {
    int n = BIO_read(input, buffer, static_cast<int>(kBlock));
    if (n < 0) return -1;
    if (n == 0) break;
  }
  EVP_MD_CTX* ctx = nullptr;
  BIO* md = BIO_find_type(input, BIO_TYPE_MD);
  if (!md || BIO_get_md_ctx(md, &ctx) <= 0 || !ctx) return -1;
  size_t length = 0;
  if (signature) {
    // Only 1 means a match; 0 and negative results both become -1, so a caller cannot tell a
    // mismatch from an error.
    int ok = EVP_DigestVerifyFinal(ctx, signature, static_cast<size_t>(signatureLength));
    return ok == 1 ? 0 : -1;
  }
  if (key) {
    // Goes in as the buffer's capacity and comes back as the signature's real length.
    length = kBlock;
    if (EVP_DigestSignFinal(ctx, buffer, &length) <= 0) return -1;
  } else {
    unsigned int mdLength = 0;
    if (!EVP_DigestFinal_ex(ctx, buffer, &mdLength)) return -1;
    length = mdLength;
  }
  if (binary) {
    if (BIO_write(output, buffer, static_cast<int>(length)) != static_cast<int>(length)) return -1;
  } else {
    // Two characters per byte, so a 32-byte SHA256 digest becomes 64 characters.
    for (size_t i = 0; i < length; ++i) {
      if (BIO_printf(output, "%02x", buffer[i]) != 2) return -1;
    }
  }
  return 0;
}

int kvDigest(const char* path, const char* data, long length, const char* digestName, char* output,
             const char* form) {
  setErrorCode(0);
  bool binary;
  if (form && std::strcmp(form, "BIN") == 0) {
    binary = true;
  } else if (form && std::strcmp(form, "HEX") == 0) {
    binary = false;
  } else {
    // This case shows only in the return value; the last-error code stays at the 0 set above.
    logLine("kvDigest", "bad argument");
    return 0x90000021;
  }
  CryptoSession crypto;
  const EVP_MD* md = digestByName(digestName);
  if (!md) {
    logLine("kvDigest", "bad algorithm");
    setErrorCode(0x90000020);
    return -1;
  }
  BIO* source = nullptr;
  if (path && *path) {
    source = BIO_new_file(path, "rb");
  } else {
    // A negative length must not get through, because BIO_new_mem_buf takes -1 to mean a
    // zero-terminated string and would measure the data itself.
    if (length < 0 || (length > 0 && !data)) {
      logLine("kvDigest", "bad argument");
      setErrorCode(0x90000021);
      return -1;
    }
    // Empty input is valid and gives the digest of zero bytes, but BIO_new_mem_buf refuses a null
    // pointer, hence the literal.
    source = BIO_new_mem_buf(length ? data : "", static_cast<int>(length));
  }
  if (!source) {
    logLine("kvDigest", "BIO_read_filename error");
    setErrorCode(0x90000008);
    return -1;
  }
  BIO* filter = BIO_new(BIO_f_md());
  BIO* sink = BIO_new(BIO_s_mem());
  std::vector<unsigned char> buffer(kBlock);
  int rc = -1;
  if (!filter || !sink || !BIO_set_md(filter, md)) {
    logLine("kvDigest", "malloc error");
    setErrorCode(0x90000030);
  } else {
    BIO* chain = BIO_push(filter, source);
    if (kvdo_fp(sink, buffer.data(), chain, nullptr, binary ? 1 : 0, nullptr, nullptr, 0) != 0) {
      logLine("kvDigest", "BIO_read_filename error");
      setErrorCode(0x90000008);
    } else {
      char* p = nullptr;
      long n = BIO_get_mem_data(sink, &p);
      if (n > 0) std::memcpy(output, p, static_cast<size_t>(n));
      rc = 0;
    }
    // Unlinks the source, so that the three BIOs can each be freed on their own below. BIO_free
    // accepts null, which covers a failed allocation.
    BIO_pop(filter);
  }
  BIO_free(filter);
  BIO_free(source);
  BIO_free(sink);
  return rc;
}

int kvFileToBase64(const char* inPath, const char* outPath, const char* mode) {
  CryptoSession crypto;
  setErrorCode(0);
  if (!mode || !inPath || !outPath || !*inPath || !*outPath ||
      !(std::strcmp(mode, "e") == 0 || std::strcmp(mode, "E") == 0 || std::strcmp(mode, "d") == 0 ||
        std::strcmp(mode, "D") == 0)) {
    setErrorCode(0x90000021);
    return -1;
  }
  bool encode = (mode[0] == 'e' || mode[0] == 'E');
  std::vector<unsigned char> buffer(kBlock);
  BIO* in = BIO_new_file(inPath, "rb");
  if (!in) {
    setErrorCode(0x90000008);
    return -1;
  }
  AtomicFile out(outPath);
  if (!out.open()) {
    BIO_free(in);
    setErrorCode(0x90000007);
    return -1;
  }
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* sink = BIO_new(BIO_s_mem());
  if (!b64 || !sink) {
    BIO_free(b64);
    BIO_free(sink);
    BIO_free(in);
    setErrorCode(0x90000003);
    return -1;
  }
  bool failed = false;
  // Encode: the filter sits in front of the (memory) output; decode: behind the
  // input. The memory output is drained to the work file as it fills.
  BIO* reader = encode ? in : BIO_push(b64, in);
  // Exactly one of the two ends carries the filter, so the loop below is the same for both
  // directions.
  BIO* writer = encode ? BIO_push(b64, sink) : sink;
  // Resetting the sink after each block keeps memory use near one block instead of the whole file.
  auto drain = [&]() {
    char* p = nullptr;
    long n = BIO_get_mem_data(sink, &p);
    if (n > 0 && !out.write(p, static_cast<size_t>(n))) failed = true;
    (void)BIO_reset(sink);
  };
  for (;;) {
    int n = BIO_read(reader, buffer.data(), static_cast<int>(kBlock));
    if (n <= 0) break;
    if (BIO_write(writer, buffer.data(), n) != n) {
      failed = true;
      break;
    }
    drain();
    if (failed) break;
  }
  // The encoder holds back an incomplete group until it is flushed, so without this step and the
  // second drain the last characters and their padding would be lost.
  if (!failed) {
    (void)BIO_flush(writer);
    drain();
  }
  BIO_pop(b64);
  BIO_free(b64);
  BIO_free(in);
  BIO_free(sink);
  // The commit is reached only when every write succeeded.
  if (failed || !out.commit()) {
    setErrorCode(0x90000007);
    return -1;
  }
  return 0;
}

PKCS7* B64_read_PKCS7(BIO* input) {
  BIO* b64 = BIO_new(BIO_f_base64());
  if (!b64) {
    ERR_raise(ERR_LIB_PKCS7, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  // The filter is only borrowed in front of the caller's stream: it is popped before being freed,
  // and input stays open and owned by the caller. The returned structure is the caller's to free.
  BIO* chain = BIO_push(b64, input);
  PKCS7* p7 = d2i_PKCS7_bio(chain, nullptr);
  (void)BIO_flush(chain);
  BIO_pop(b64);
  BIO_free(b64);
  if (!p7) ERR_raise(ERR_LIB_PKCS7, ERR_R_NESTED_ASN1_ERROR);
  return p7;
}

namespace {

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict decoder: blanks and line breaks are skipped, anything else outside the
// alphabet (or data after the padding) makes the input not base64.
bool decodeBase64(const unsigned char* in, size_t n, std::string& out) {
  unsigned quad[4];
  int have = 0;
  int padding = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = in[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding can stand only in the third or fourth place of a group, as one byte needs at least
      // two characters.
      if (have < 2) return false;
      ++padding;
      quad[have++] = 0;
    } else {
      int v = base64Value(c);
      if (v < 0 || padding) return false;
      quad[have++] = static_cast<unsigned>(v);
    }
    if (have == 4) {
      // Four 6-bit values make 24 bits. "QQ==" gives 16, 16, 0, 0, so word is 0x410000, and with
      // padding 2 only the byte 0x41 ("A") is written.
      unsigned long word = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
      out.push_back(static_cast<char>(word >> 16));
      if (padding < 2) out.push_back(static_cast<char>((word >> 8) & 0xFF));
      if (padding < 1) out.push_back(static_cast<char>(word & 0xFF));
      have = 0;
      if (padding) {
        // Only blanks may follow the padding.
        for (size_t j = i + 1; j < n; ++j) {
          unsigned char d = in[j];
          if (!(d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == 0)) return false;
        }
        return true;
      }
    }
  }
  // A group left incomplete means failure; out may already hold bytes by then, which is why the
  // caller clears it.
  return have == 0;
}

}  // namespace

int kvBufferToBase64(const char* in, long inLength, char* out, long* outLength, const char* mode) {
  if (!mode || !(std::strcmp(mode, "e") == 0 || std::strcmp(mode, "E") == 0 || std::strcmp(mode, "d") == 0 ||
                 std::strcmp(mode, "D") == 0) ||
      !outLength || inLength < 0) {
    setErrorCode(0x90000021);
    return -1;
  }
  // Empty input succeeds with length 0, before the check below that treats an empty result as an
  // error.
  if (inLength == 0) {
    *outLength = 0;
    return 0;
  }
  bool encode = (mode[0] == 'e' || mode[0] == 'E');
  const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
  std::string result;
  if (encode) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t n = static_cast<size_t>(inLength);
    size_t column = 0;
    for (size_t i = 0; i < n; i += 3) {
      unsigned long word = static_cast<unsigned long>(src[i]) << 16;
      if (i + 1 < n) word |= static_cast<unsigned long>(src[i + 1]) << 8;
      if (i + 2 < n) word |= src[i + 2];
      result.push_back(alphabet[(word >> 18) & 63]);
      result.push_back(alphabet[(word >> 12) & 63]);
      result.push_back(i + 1 < n ? alphabet[(word >> 6) & 63] : '=');
      result.push_back(i + 2 < n ? alphabet[word & 63] : '=');
      column += 4;
      // A full line takes 48 input bytes. 49 bytes give 64 characters and a line feed, then 4 and
      // a line feed: 70 in all.
      if (column == 64) {
        result.push_back('\n');
        column = 0;
      }
    }
    if (column) result.push_back('\n');
  } else if (!decodeBase64(src, static_cast<size_t>(inLength), result)) {
    result.clear();
  }
  // Reached after a failed decode, and also when the input held nothing but blanks.
  if (result.empty()) {
    logLine("kvBufferToBase64", "buffer.st_size == 0");
    setErrorCode(0x9000001F);
    return -1;
  }
  // A result exactly as long as the capacity fits, because no terminating zero is added.
  if (static_cast<long>(result.size()) > *outLength) {
    // Never written past the caller's buffer.
    logLine("kvBufferToBase64", "Buffer overflow");
    setErrorCode(0x9000003D);
    return -1;
  }
  std::memcpy(out, result.data(), result.size());
  *outLength = static_cast<long>(result.size());
  logLine("kvBufferToBase64", QString::number(result.size()));
  return 0;
}
