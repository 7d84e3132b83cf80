// DER building blocks, the DigestInfo builder, file and buffer digests and the
// base64 conversions, checked against openssl's own output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "DerBlocks.h"
#include "FileDigest.h"
#include "HashSign.h"
#include "TestSupport.h"
#include "kvcrypto.h"

using orvotest::Bytes;
using orvotest::hex;
using orvotest::unhex;

namespace {

// Copies the block's bytes and frees it, so a test can wrap a builder call directly without
// leaking. The block must not be used afterwards. A null block records a failure and gives no
// bytes.
Bytes take(ADATA* block) {
  EXPECT_NE(block, nullptr);
  if (!block) return {};
  Bytes out(block->data, block->data + block->length);
  FreeADATA(block);
  return out;
}

// The vector is gone when this returns, so the helper relies on CreateADATA making its own copy.
ADATA* filled(size_t n) {
  Bytes data(n, 0x5A);
  return CreateADATA(data.data(), n, n);
}

// In a pipeline the status is that of the last command, so a failure earlier in it shows only in
// the output.
std::string shell(const std::string& command) {
  orvotest::CommandResult r = orvotest::run(command);
  EXPECT_EQ(r.status, 0) << command;
  return r.output;
}

}  // namespace

TEST(KvDerBlocks, LengthFormsAndEmptyConstructors) {
  // This null pointer ends a list of blocks; on its own it gives an element with no contents.
  ADATA* none = nullptr;
  EXPECT_EQ(hex(take(SEQUENCE(none))), "30 00");
  EXPECT_EQ(hex(take(SET(none))), "31 00");
  // The sizes stand on both sides of each step: 127 is the last one-byte length, 128 needs 81 80,
  // 256 needs two length bytes and 65536 three.
  struct Case {
    size_t contents;
    const char* header;
  } cases[] = {{0, "04 00"},       {1, "04 01"},          {127, "04 7F"},          {128, "04 81 80"},
               {255, "04 81 FF"},  {256, "04 82 01 00"},  {65535, "04 82 FF FF"}, {65536, "04 83 01 00 00"}};
  for (const Case& c : cases) {
    Bytes der = take(var_tlv(0x04, filled(c.contents), none));
    std::string header = hex(Bytes(der.begin(), der.begin() + static_cast<long>(der.size() - c.contents)));
    EXPECT_EQ(header, c.header) << "contents of " << c.contents << " bytes";
    // n bytes print as 3n - 1 characters, so "04 81 80" with 8 characters gives (8 + 1) / 3 = 3
    // header bytes.
    EXPECT_EQ(der.size() - c.contents, (std::strlen(c.header) + 1) / 3);
  }
  // 16 MiB needs the four-byte length form.
  Bytes big = take(var_tlv(0x04, filled(1 << 24), none));
  EXPECT_EQ(hex(Bytes(big.begin(), big.begin() + 6)), "04 84 01 00 00 00");
}

TEST(KvDerBlocks, IntegersAndConcatenation) {
  struct Case {
    // The input is an unsigned number. A set top bit gets a zero byte in front, so 80 becomes 00
    // 80 and stays positive; a leading zero already there is kept.
    const char* in;
    const char* out;
  } cases[] = {{"80", "02 02 00 80"}, {"01", "02 01 01"}, {"00 01", "02 02 00 01"}, {"FF 00", "02 03 00 FF 00"}};
  for (const Case& c : cases) {
    Bytes in = unhex(c.in);
    EXPECT_EQ(hex(take(_INTEGER(in.data(), in.size()))), c.out) << "INTEGER of " << c.in;
  }
  Bytes b = unhex("80");
  EXPECT_EQ(hex(take(_BOOLEAN(b.data(), b.size()))), "01 02 00 80");
  Bytes three = unhex("0A 0B 0C");
  EXPECT_EQ(hex(take(ConcatenateADATA(nullptr, CreateADATA(three.data(), 3, 3)))), "0A 0B 0C");
  // The second argument is the block's length and the third the number of bytes copied; the rest
  // is zero.
  EXPECT_EQ(hex(take(CreateADATA(three.data(), 5, 2))), "0A 0B 00 00 00");
  ADATA* none = nullptr;
  // The first null ends the SET, the second the SEQUENCE. The INTEGER takes 3 bytes and the SET 4,
  // hence the length 07.
  EXPECT_EQ(hex(take(SEQUENCE(_INTEGER(three.data(), 1), SET(CreateADATA(three.data(), 2, 2), none), none))),
            "30 07 02 01 0A 31 02 0A 0B");
}

TEST(KvDerBlocks, DirectoryNameAroundAName) {
  // [4] around the DER of a real certificate's issuer Name, as
  // signingCertificateV2's GeneralNames carries it.
  Bytes cert = orvotest::readFile(orvotest::pki("signer.der"));
  // d2i_X509 moves the pointer it is given, so it gets a copy.
  const unsigned char* p = cert.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  ASSERT_NE(x, nullptr);
  unsigned char* name = nullptr;
  // Given a null pointer, i2d_X509_NAME allocates the output, which OPENSSL_free releases below.
  // The issuer name itself still belongs to the certificate and is not freed.
  int n = i2d_X509_NAME(X509_get_issuer_name(x), &name);
  ASSERT_GT(n, 0);
  ADATA* none = nullptr;
  Bytes der = take(var_tlv(0xA4, CreateADATA(name, n, n), none));
  unsigned char header[6] = {0xA4};
  // derLengthBytes writes just after the tag and returns how many bytes it used, so h is the whole
  // header.
  size_t h = 1 + derLengthBytes(static_cast<unsigned long>(n), header + 1);
  ASSERT_EQ(der.size(), h + n);
  EXPECT_EQ(hex(Bytes(der.begin(), der.begin() + static_cast<long>(h))), hex(header, h));
  EXPECT_EQ(std::memcmp(der.data() + h, name, n), 0);
  OPENSSL_free(name);
  X509_free(x);
}

TEST(KvDerBlocks, HeaderReaderRefusesMalformedInput) {
  unsigned char tag;
  size_t h, len;
  // Refused are contents longer than the input (30 04 with 3 bytes left), the indefinite length
  // 80, five length bytes, multi-byte tags and a missing length. A length written longer than
  // needed, 81 01, is accepted.
  struct Case {
    const char* der;
    bool ok;
  } cases[] = {{"30 00", true},       {"30 03 01 01 00", true}, {"30 04 01 01 00", false}, {"30 80 00 00", false},
               {"30 85 00 00 00 00 01 00", false}, {"1F 01 00", false}, {"30", false}, {"04 81 01 AA", true}};
  for (const Case& c : cases) {
    Bytes der = unhex(c.der);
    EXPECT_EQ(derReadHeader(der.data(), der.size(), &tag, &h, &len), c.ok) << c.der;
  }
}

TEST(KvDigestInfo, PrefixesByDigestName) {
  unsigned char hash[32];
  for (int i = 0; i < 32; ++i) hash[i] = static_cast<unsigned char>(i);
  unsigned char out[64];
  unsigned char length = 0;
  MakeDigestInfo(hash, 32, out, &length, "SHA256");
  // 19 bytes of prefix and 32 of hash; SHA-1 below has 15 and 20.
  ASSERT_EQ(length, 51);
  EXPECT_EQ(hex(out, 4), "30 31 30 0D");
  EXPECT_EQ(hex(out, 19), "30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
  MakeDigestInfo(hash, 20, out, &length, "SHA1");
  ASSERT_EQ(length, 35);
  EXPECT_EQ(hex(out, 15), "30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14");
  MakeDigestInfo(hash, 32, out, &length, "sha256");  // names are exact: RIPEMD-160's prefix
  // The length bytes follow the hash size passed in, not the name: 15 + 32 - 2 = 45, which is 2D.
  EXPECT_EQ(hex(out, 15), "30 2D 30 09 06 05 2B 24 03 02 01 05 00 04 20");
}

TEST(KvFileDigest, FileAndBufferDigestsMatchOpenssl) {
  orvotest::TempDir dir;
  std::string file = dir.file("doc.bin");
  Bytes data;
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<unsigned char>(i * 7));
  orvotest::writeFile(file, data);
  struct Case {
    const char* name;
    const char* openssl;
    size_t hexLength;
  } cases[] = {{"SHA256", "-sha256", 64}, {"SHA1", "-sha1", 40}, {"RIPEMD160", "-ripemd160", 40}};
  for (const Case& c : cases) {
    char out[200];
    // Zeroed so that strlen below reveals any character written after the digest.
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(kvDigest(file.c_str(), nullptr, 0, c.name, out, "HEX"), 0) << c.name;
    // The -r form prints the digest first and then the file name, so cutting at the digest's
    // length leaves only the hex.
    std::string expected = shell(std::string("openssl dgst ") + c.openssl + " -r '" + file + "' | cut -c1-" +
                                 std::to_string(c.hexLength));
    expected.erase(expected.find_last_not_of("\n") + 1);
    EXPECT_EQ(std::string(out), expected) << c.name;
    EXPECT_EQ(std::strlen(out), c.hexLength) << "nothing after the digest";
  }
  unsigned char bin[32];
  // Without a file name the buffer is digested, and its length comes from the argument, not from a
  // terminator.
  ASSERT_EQ(kvDigest(nullptr, "abc", 3, "SHA1", reinterpret_cast<char*>(bin), "BIN"), 0);
  EXPECT_EQ(hex(bin, 20, ""), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  char empty[65] = {0};
  ASSERT_EQ(kvDigest(nullptr, "", 0, "SHA256", empty, "HEX"), 0);
  EXPECT_STREQ(empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Zero bytes inside the buffer are digested too.
  ASSERT_EQ(kvDigest(nullptr, "a\0b", 3, "SHA1", reinterpret_cast<char*>(bin), "BIN"), 0);
  EXPECT_EQ(hex(bin, 20, ""), "4A3DEC2D1F8245280855C42DB0EE4239F917FDB8");
}

TEST(KvFileDigest, Failures) {
  char out[65];
  std::memset(out, 'x', sizeof out);
  // An unknown output form returns the code itself, while the failures below return -1 and leave
  // the code in kvLastErrno. Form names are case-sensitive too.
  EXPECT_EQ(kvDigest(nullptr, "abc", 3, "SHA256", out, "bin"), static_cast<int>(0x90000021));
  EXPECT_EQ(out[0], 'x') << "nothing written for an unknown form";
  EXPECT_EQ(kvDigest(nullptr, "abc", 3, "sha256", out, "HEX"), -1);
  EXPECT_EQ(static_cast<unsigned long>(kvLastErrno()), 0x90000020UL);
  EXPECT_EQ(kvDigest("/nonexistent/file", nullptr, 0, "SHA256", out, "HEX"), -1);
  EXPECT_EQ(static_cast<unsigned long>(kvLastErrno()), 0x90000008UL);
}

TEST(KvBase64Files, EncodeMatchesOpensslAndDecodesBack) {
  orvotest::TempDir dir;
  Bytes data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<unsigned char>(i * 13 + 1));
  orvotest::writeFile(dir.file("in.bin"), data);
  // The last argument gives the direction, "e" to encode and "d" to decode, in either letter case.
  ASSERT_EQ(kvFileToBase64(dir.file("in.bin").c_str(), dir.file("in.b64").c_str(), "e"), 0);
  std::string expected = shell("openssl base64 -in '" + dir.file("in.bin") + "'");
  Bytes got = orvotest::readFile(dir.file("in.b64"));
  EXPECT_EQ(std::string(got.begin(), got.end()), expected);
  ASSERT_EQ(kvFileToBase64(dir.file("in.b64").c_str(), dir.file("out.bin").c_str(), "D"), 0);
  EXPECT_EQ(orvotest::readFile(dir.file("out.bin")), data);

  orvotest::writeFile(dir.file("empty"), Bytes());
  ASSERT_EQ(kvFileToBase64(dir.file("empty").c_str(), dir.file("empty.b64").c_str(), "E"), 0);
  EXPECT_TRUE(orvotest::readFile(dir.file("empty.b64")).empty());

  orvotest::writeFile(dir.file("keep"), std::string("earlier output"));
  EXPECT_EQ(kvFileToBase64(dir.file("in.bin").c_str(), dir.file("keep").c_str(), "x"), -1);
  EXPECT_EQ(static_cast<unsigned long>(kvLastErrno()), 0x90000021UL);
  EXPECT_EQ(kvFileToBase64(dir.file("missing").c_str(), dir.file("keep").c_str(), "e"), -1);
  Bytes kept = orvotest::readFile(dir.file("keep"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier output") << "a failed call leaves the old file";
  // Calls run and not shell because grep -c exits with status 1 when it counts 0, which shell
  // would record as a failure.
  EXPECT_EQ(orvotest::run("ls '" + dir.path() + "' | grep -c part").output, "0\n") << "no work file left";
}

TEST(KvBase64Buffers, LineLayoutAndLimits) {
  struct Case {
    size_t in;
    // Each 3 bytes begun become 4 characters, and each line of up to 64 characters ends in a
    // newline: 48 bytes give 64 + 1 = 65, 49 give 65 + 4 + 1 = 70.
    long out;
  } cases[] = {{3, 5}, {48, 65}, {49, 70}, {1, 5}};
  for (const Case& c : cases) {
    std::string in(c.in, 'Q');
    char out[200];
    // The capacity on entry, the length of the result on return, so it has to be set again before
    // each call.
    long length = sizeof out;
    ASSERT_EQ(kvBufferToBase64(in.data(), static_cast<long>(in.size()), out, &length, "e"), 0);
    EXPECT_EQ(length, c.out) << c.in << " bytes";
    EXPECT_EQ(out[length - 1], '\n');
    char back[200];
    long backLength = sizeof back;
    ASSERT_EQ(kvBufferToBase64(out, length, back, &backLength, "d"), 0);
    EXPECT_EQ(std::string(back, static_cast<size_t>(backLength)), in);
  }
  std::string in(49, 'Q');
  char out[200];
  long length = sizeof out;
  ASSERT_EQ(kvBufferToBase64(in.data(), 49, out, &length, "e"), 0);
  EXPECT_EQ(std::string(out, 65).find('\n'), 64u);

  length = 10;  // too small for the 65-byte result: refused, nothing written past it
  std::string big(48, 'Q');
  char small[16];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(kvBufferToBase64(big.data(), 48, small, &length, "e"), -1);
  // The first byte past the stated capacity; the array is larger, so an overrun would show here
  // without harm.
  EXPECT_EQ(small[10], '#');

  long zero = 99;
  EXPECT_EQ(kvBufferToBase64("x", 0, out, &zero, "e"), 0);
  // No input gives no output at all, not even a newline.
  EXPECT_EQ(zero, 0);
  length = sizeof out;
  EXPECT_EQ(kvBufferToBase64("not base64 at all!", 18, out, &length, "d"), -1);
  EXPECT_EQ(static_cast<unsigned long>(kvLastErrno()), 0x9000001FUL);
  EXPECT_EQ(kvBufferToBase64("abc", 3, out, &length, "z"), -1);
  EXPECT_EQ(static_cast<unsigned long>(kvLastErrno()), 0x90000021UL);
}

TEST(KvBase64Pkcs7, ReadsABase64Envelope) {
  std::string b64 = shell("openssl base64 -in '" + orvotest::pki("signed-attached.p7m") + "'");
  // The BIO reads the string in place, so b64 must outlive it.
  BIO* in = BIO_new_mem_buf(b64.data(), static_cast<int>(b64.size()));
  PKCS7* p7 = B64_read_PKCS7(in);
  ASSERT_NE(p7, nullptr);
  EXPECT_TRUE(PKCS7_type_is_signed(p7));
  PKCS7_free(p7);
  BIO_free(in);
  BIO* junk = BIO_new_mem_buf("bm90IGEgcGtjczc=\n", -1);
  // Readable base64 that holds no envelope gives a null pointer, so callers must test the result
  // before using it.
  EXPECT_EQ(B64_read_PKCS7(junk), nullptr);
  BIO_free(junk);
}
