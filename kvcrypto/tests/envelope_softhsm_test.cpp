// The token certificate by key identifier, parallel signatures and
// countersignatures on envelopes made by `openssl cms -sign` (one and two
// signers, attached, detached, base64, BER) and by the library itself, on a
// SoftHSM2 token with the test signer's key under CKA_ID "ABC" and the
// authentication key under "AB". Every result is checked with openssl.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "CadesAddSign.h"
#include "CadesSign.h"
#include "CadesT.h"
#include "DerBlocks.h"
#include "GiveMeCert.h"
#include "HttpsClient.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "kvcrypto.h"
#include "tsa_peers.h"

using orvotest::Bytes;

namespace {

::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new orvotest::QtTestApp("kvcrypto_envelope_test"));

const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
// The same digits stand in the token description that SetUpTestSuite hands to startSoftHsmToken,
// so both must change together or the login fails.
char kPin[] = "12345678";

// Gives the library's last code as unsigned, to compare directly with literals such as 0x90000006.
// Read it straight after the call under test: a further library call may replace it, which is why
// tests making two calls store the first code in a variable.
unsigned long lastCode() { return static_cast<unsigned long>(kvLastErrno()); }
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The elements of a DER SET or SEQUENCE, as their whole encodings.
std::vector<std::string> elements(const std::string& der, size_t offset, size_t length) {
  std::vector<std::string> out;
  size_t pos = offset;
  // Reads a header of h bytes and a content of n bytes at pos, then steps over both. For the five
  // bytes 02 01 05 04 00 the first pass has h=2, n=1 and takes three bytes, the second has h=2,
  // n=0 and takes the last two, which ends the loop.
  while (pos < offset + length) {
    unsigned char tag;
    size_t h, n;
    // One unreadable header discards what was collected so far. The caller gets an empty list and
    // not a partial one, so its size checks fail instead of passing on half a structure.
    if (!derReadHeader(reinterpret_cast<const unsigned char*>(der.data()) + pos, offset + length - pos, &tag, &h, &n))
      return {};
    out.push_back(der.substr(pos, h + n));
    pos += h + n;
  }
  return out;
}

// The contents of one DER element.
std::string contents(const std::string& element) {
  // Looks at the first element alone; bytes after it are ignored because substr stops at n. An
  // unreadable header and an element without content both give an empty string, so callers have to
  // check the number of elements they get from it.
  unsigned char tag;
  size_t h, n;
  if (!derReadHeader(reinterpret_cast<const unsigned char*>(element.data()), element.size(), &tag, &h, &n)) return "";
  return element.substr(h, n);
}

// SignedData's elements of a DER ContentInfo: version, digestAlgorithms, encap,
// [certificates], [crls], signerInfos.
std::vector<std::string> signedDataParts(const std::string& der) {
  // A ContentInfo holds exactly two elements, the content type and the [0] wrapper, and anything
  // else gives an empty list. The input has to be DER, so tests pass base64 and BER envelopes
  // through asDer first.
  std::vector<std::string> ci = elements(contents(der), 0, contents(der).size());
  if (ci.size() != 2) return {};
  // Two wrappers come off here: the inner call removes the [0] header, the outer one the header of
  // the SignedData SEQUENCE. What remains is the row of fields.
  std::string sd = contents(contents(ci[1]));
  return elements(sd, 0, sd.size());
}

// Takes the last field of SignedData, not a fixed index, because the optional certificates and
// crls before it shift the position. The results are whole SignerInfo encodings in file order and
// can be compared byte by byte.
std::vector<std::string> signerInfos(const std::string& der) {
  std::vector<std::string> parts = signedDataParts(der);
  if (parts.empty()) return {};
  std::string set = contents(parts.back());
  return elements(set, 0, set.size());
}

// The caller owns the result and frees it with X509_free. d2i moves the pointer it is given, hence
// the separate p. A file that does not parse gives null.
X509* loadCert(const std::string& name) {
  Bytes der = orvotest::readFile(orvotest::pki(name));
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The caller frees the result with CMS_ContentInfo_free. The decoder takes DER and BER but not
// base64, and returns null on failure, so tests check the pointer before using it.
CMS_ContentInfo* loadCms(const std::string& path) {
  Bytes der = orvotest::readFile(path);
  const unsigned char* p = der.data();
  return d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
}

// The token, its open session and the scratch directory are made once for the suite and shared by
// its tests. A test that logs out, finalizes the library or changes a global setting has to
// restore it, or the tests after it fail. Tests of this class defined further down, after the
// time-stamp ones, still run in this suite and on this token.
class KvEnvelopeTest : public ::testing::Test {
 protected:
  // Failures here are kept as text in setupError_ and not asserted; SetUp then fails the
  // individual tests with that text. An early return leaves the later steps undone, so no session
  // is opened when the token or the openssl files are missing.
  static void SetUpTestSuite() {
    dir_ = new orvotest::TempDir;
    unsigned long slot = 0;
    // The key identifiers are given in hex: 414243 is "ABC" and 4142 is "AB". One is a prefix of
    // the other, so a lookup that compared just the beginning could pick the wrong key and would
    // show up in the tests.
    if (!tsapeer::startSoftHsmToken(dir_->file("hsm"), "TestCard 87654321 12345678 signer:414243 auth:4142", &slot,
                                    &setupError_))
      return;
    slot_ = static_cast<int>(slot);
    // In the command below an -inkey belongs to the -signer before it, so the order of these
    // options matters. The base64 file is plain text without PEM header lines, the form that asDer
    // needs its second attempt for.
    std::string pki = orvotest::pki();
    // Two signers, attached, made by openssl; and the base64 of the one-signer
    // envelope.
    orvotest::CommandResult r =
        orvotest::run("cd '" + dir_->path() + "' && openssl cms -sign -binary -nodetach -in '" + pki +
                          "/data.txt' -signer '" + pki + "/signer.pem' -inkey '" + pki + "/signer.key' -signer '" +
                          pki + "/auth.pem' -inkey '" + pki + "/auth.key' -md sha256 -outform DER -out two.p7m && " +
                          "openssl base64 -in '" + pki + "/signed-attached.p7m' -out b64.p7m",
                      true);
    if (r.status != 0) {
      setupError_ = "openssl fixtures: " + r.output;
      return;
    }
    setupError_ = tsapeer::openTokenSession(kModule, slot_, kPin);
  }
  // The reverse of the setup: the session is closed while the directory object still exists, since
  // the token was started from a path inside it.
  static void TearDownTestSuite() {
    tsapeer::closeTokenSession();
    delete dir_;
  }
  // Runs before each test. Switching the signing time off here also covers a test that turned it
  // on and then stopped at a failed assertion before reaching its own reset.
  void SetUp() override {
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    kvSetPKCS7SigningTime(false);
  }

  // A working copy of a fixture.
  std::string copy(const std::string& from, const std::string& name) {
    // The library rewrites an envelope in place, so tests hand it a copy and the shared fixture
    // files keep their bytes.
    std::string to = dir_->file(name);
    orvotest::writeFile(to, orvotest::readFile(from));
    return to;
  }
  // Returns openssl's output, not its status; callers search it for "Verification successful".
  // With -purpose any the certificates need not be marked for S/MIME, and -binary stops line-end
  // translation, so an extracted content can be compared byte by byte.
  std::string verify(const std::string& p7m, const std::string& extra = "") {
    return orvotest::run("openssl cms -verify -binary -inform DER -purpose any -in '" + p7m + "' -CAfile '" +
                             orvotest::pki("chain.pem") + "' " + extra,
                         true)
        .output;
  }
  std::string print(const std::string& p7m) {
    return orvotest::run("openssl cms -cmsout -print -inform DER -in '" + p7m + "'", true).output;
  }
  // The DER that openssl writes from the file (for a BER or base64 input, its DER).
  std::string asDer(const std::string& p7m, bool base64 = false) {
    // The first command reads the file as PEM or DER. Base64 without header lines fails there, and
    // the part after || decodes it before parsing. For a file that already is DER the result
    // equals the input, which is how tests prove that an envelope was written as DER.
    std::string out = p7m + ".der";
    orvotest::run("openssl cms -cmsout -inform " + std::string(base64 ? "PEM" : "DER") + " -in '" + p7m +
                  "' -outform DER -out '" + out + "' 2>/dev/null || (openssl base64 -d -in '" + p7m +
                  "' | openssl cms -cmsout -inform DER -outform DER -out '" + out + "')");
    return str(orvotest::readFile(out));
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite. A derived
  // suite that calls these two gets a directory and token of its own in the same static members.
  static orvotest::TempDir* dir_;
  // Empty means that the whole setup succeeded; otherwise it holds the reason that SetUp reports.
  static std::string setupError_;
  // Kept after the setup because a test that finalizes the library needs the slot to open the
  // session again.
  static int slot_;
};

orvotest::TempDir* KvEnvelopeTest::dir_ = nullptr;
std::string KvEnvelopeTest::setupError_;
int KvEnvelopeTest::slot_ = 0;

}  // namespace

// Runs one table of format, identifier and announced size against kvGiveMeCert, then repeats the
// call without a module and without a login. A DER certificate may fill the size exactly, while
// PEM needs one byte more for its terminator: a PEM of 1200 bytes is refused at size 1200 and fits
// at 1201.
TEST_F(KvEnvelopeTest, GiveMeCertReadsByIdentifierWithinTheBuffer) {
  std::string der = str(orvotest::readFile(orvotest::pki("signer.der")));
  std::string pem = str(orvotest::readFile(orvotest::pki("signer.pem")));
  // An identifier of 64 characters is refused with a code different from that of an unknown
  // identifier, so the two cases are told apart.
  std::string longId(64, 'A');
  struct Case {
    const char* format;
    const char* id;
    long size;
    int result;
    unsigned long code;
    std::string want;
  } cases[] = {
      {"PEM", "ABC", 16000, static_cast<int>(pem.size()), 0, pem},
      {"DER", "ABC", 16000, static_cast<int>(der.size()), 0, der},
      {"pem", "ABC", 16000, static_cast<int>(der.size()), 0, der},  // only "PEM" converts
      {"PEM", "ZZZ", 16000, -1, 0x9000004C, ""},
      {"PEM", "A", 16000, -1, 0x9000004C, ""},  // the whole identifier must match
      {"DER", "ABC", static_cast<long>(der.size()), static_cast<int>(der.size()), 0, der},
      {"DER", "ABC", static_cast<long>(der.size()) - 1, -1, 0x9000003D, ""},
      {"PEM", "ABC", static_cast<long>(pem.size()), -1, 0x9000003D, ""},  // no room for the terminator
      {"PEM", longId.c_str(), 16000, -1, 0x90000021, ""},
  };
  for (const Case& c : cases) {
    // The buffer is larger than the biggest size announced and filled with a marker byte. With
    // size 16000 the last 4000 bytes must still hold the marker after a success, and all 20000
    // after a refusal. A write past the announced size is thus seen without leaving the vector.
    std::vector<char> out(20000, '\x5A');
    std::string format = c.format, id = c.id;
    int rc = kvGiveMeCert(&format[0], &id[0], out.data(), c.size);
    EXPECT_EQ(rc, c.result) << c.format << " " << c.id << " " << c.size;
    EXPECT_EQ(lastCode(), c.code) << c.format << " " << c.id << " " << c.size;
    if (rc > 0) {
      EXPECT_EQ(std::string(out.data(), static_cast<size_t>(rc)), c.want) << c.format;
      for (long i = rc; i < c.size; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0) << "zero-filled to the size";
    }
    // Nothing past the announced size, and nothing at all on a refusal.
    for (size_t i = rc > 0 ? static_cast<size_t>(c.size) : 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], '\x5A') << c.format << " " << c.size << " at " << i;
  }
  // Without a module: 1080; the session is opened again afterwards.
  ASSERT_EQ(kvLogout(), 0);
  ASSERT_EQ(kvFinalize(), 0);
  std::vector<char> out(16384);
  char format[] = "DER", id[] = "ABC";
  EXPECT_EQ(kvGiveMeCert(format, id, out.data(), 16000), -1);
  EXPECT_EQ(lastCode(), 1080u);
  // The session is opened first without a login, to show that the certificate can be read in that
  // state. The login after it is for the later tests, which sign in the same shared session.
  ASSERT_EQ(kvOpenSessionLite(kModule, slot_), 0);
  EXPECT_EQ(kvGiveMeCert(format, id, out.data(), 16000), static_cast<int>(der.size())) << "no login needed";
  ASSERT_EQ(kvLogin(kPin), 0);
}

// For each form of envelope the test adds one signer and compares the file with its state before:
// one SignerInfo more, the old ones byte-identical, the content field unchanged, and the
// certificate list longer only if the signer's certificate was missing.
TEST_F(KvEnvelopeTest, ParallelSignerOnEnvelopesOfEveryForm) {
  std::string pki = orvotest::pki();
  struct Case {
    const char* name;
    std::string source;
    const char* keyId;
    bool detached;
    bool base64;
    bool newCertificate;  // the signer's certificate is not yet in the envelope
  } cases[] = {
      {"attached, same certificate", pki + "/signed-attached.p7m", "ABC", false, false, false},
      {"attached, other certificate", pki + "/signed-attached.p7m", "AB", false, false, true},
      {"detached", pki + "/signed-detached.p7s", "AB", true, false, true},
      {"detached, same certificate", pki + "/signed-detached.p7s", "ABC", true, false, false},
      {"base64", dir_->file("b64.p7m"), "AB", false, true, true},
      {"BER stream", pki + "/signed-stream.p7m", "AB", false, false, true},
      {"CAdES", pki + "/signed-cades.p7m", "ABC", false, false, false},
      {"two signers", dir_->file("two.p7m"), "ABC", false, false, false},
  };
  std::string data = pki + "/data.txt";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string envelope = copy(c.source, "parallel" + std::to_string(n++) + ".p7m");
    // The earlier state is taken as DER, not as the raw file. The base64 and BER sources could not
    // be split into elements or compared field by field with the rewritten envelope otherwise.
    std::string before = asDer(envelope, c.base64);
    ASSERT_FALSE(before.empty());
    int rc = c.detached ? kvAddSignDetached(c.keyId, envelope.c_str(), data.c_str())
                        : kvAddSignLite(c.keyId, envelope.c_str());
    ASSERT_EQ(rc, 0) << std::hex << lastCode();
    std::string after = str(orvotest::readFile(envelope));
    EXPECT_EQ(asDer(envelope), after) << "written as DER";
    std::string content = envelope + ".out";
    // A detached envelope holds no data, so openssl is given the data file through -content. In
    // both forms it writes the content it verified to the .out file, which has to equal the
    // original data.
    std::string v =
        verify(envelope, (c.detached ? "-content '" + data + "' " : std::string()) + "-out '" + content + "'");
    EXPECT_NE(v.find("Verification successful"), std::string::npos) << v;
    EXPECT_EQ(orvotest::readFile(content), orvotest::readFile(data)) << "content byte-identical";

    std::vector<std::string> old = signerInfos(before), now = signerInfos(after);
    ASSERT_EQ(now.size(), old.size() + 1);
    // Old signers are searched for by their bytes and not by index: DER sorts a SET OF by
    // encoding, so the new SignerInfo may land before, between or after them.
    for (const std::string& s : old) {
      bool kept = false;
      for (const std::string& t : now) kept = kept || t == s;
      EXPECT_TRUE(kept) << "an earlier SignerInfo changed";
    }
    CMS_ContentInfo* a = loadCms(envelope);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(before.data());
    CMS_ContentInfo* b = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(before.size()));
    ASSERT_TRUE(a && b);
    // The get1 call hands over a new stack with its own certificate references, so both stacks are
    // freed together with their elements, apart from the two CMS structures.
    STACK_OF(X509)* certsA = CMS_get1_certs(a);
    STACK_OF(X509)* certsB = CMS_get1_certs(b);
    EXPECT_EQ(sk_X509_num(certsA), sk_X509_num(certsB) + (c.newCertificate ? 1 : 0)) << "a certificate only once";
    sk_X509_pop_free(certsA, X509_free);
    sk_X509_pop_free(certsB, X509_free);
    CMS_ContentInfo_free(a);
    CMS_ContentInfo_free(b);
    // The earlier certificates keep their bytes, in DER order.
    std::vector<std::string> partsBefore = signedDataParts(before), partsAfter = signedDataParts(after);
    // Five fields are the least with certificates present: version, digestAlgorithms,
    // encapContentInfo, certificates and signerInfos. The check comes first because the
    // comparisons below index fields 2 and 3.
    ASSERT_GE(partsAfter.size(), 5u);
    if (!c.newCertificate) {
      EXPECT_EQ(partsAfter[3], partsBefore[3]);
    }
    EXPECT_EQ(partsAfter[2], partsBefore[2]) << "encapContentInfo";
  }
}

// Adds the same signer twice by different ways: in memory, with a full decode and encode, and in
// the file through kvAddSignLite. The two results have to be the same bytes.
TEST_F(KvEnvelopeTest, RewriteEqualsTheWholeDecodeAndEncode) {
  char preset[] = "250101120000Z";
  // Both signatures cover their signing time, so without a fixed value two calls in different
  // seconds would differ in attributes and signature, and the byte comparison would fail by
  // chance.
  kvSetPKCS7SigningTimeValue(preset);
  kvSetPKCS7SigningTime(true);
  X509* auth = loadCert("auth.der");
  for (const std::string& source : {dir_->file("two.p7m"), orvotest::pki("signed-stream.p7m")}) {
    SCOPED_TRACE(source);
    std::string envelope = copy(source, "cross.p7m");
    CMS_ContentInfo* cms = loadCms(source);
    ASSERT_NE(cms, nullptr);
    char id[] = "AB";
    // CMS_add1_signer below gets the certificate but a null private key; the key used is the
    // token's, under the identifier set here. It has to be the key that belongs to auth.der.
    setCKAID(id);
    ASSERT_NE(kvcms::CMS_add1_signer(cms, auth, nullptr, nullptr, CMS_BINARY | CMS_NOSMIMECAP), nullptr);
    ASSERT_EQ(kvcms::cms_SignedData_final(cms, nullptr), 1);
    unsigned char* der = nullptr;
    // With a null output pointer i2d allocates the buffer itself, so it is released with
    // OPENSSL_free once the bytes are in the string.
    int n = i2d_CMS_ContentInfo(cms, &der);
    ASSERT_GT(n, 0);
    std::string whole(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    ASSERT_EQ(kvAddSignLite("AB", envelope.c_str()), 0) << std::hex << lastCode();
    // Compared inside EXPECT_TRUE, so that a mismatch prints the message and not two binary
    // envelopes.
    EXPECT_TRUE(str(orvotest::readFile(envelope)) == whole) << "streamed rewrite differs from d2i/i2d";
  }
  X509_free(auth);
  kvSetPKCS7SigningTime(false);
}

// Feeds unusable envelopes to both signing calls, then a good envelope with a wrong key identifier
// and without a login. After each refusal the file must hold the bytes it had.
TEST_F(KvEnvelopeTest, BadEnvelopesAreRefusedAndLeftAsTheyWere) {
  std::string pki = orvotest::pki();
  std::string good = str(orvotest::readFile(pki + "/signed-attached.p7m"));
  struct Case {
    const char* name;
    std::string bytes;
    bool detachedCall;
    int result;
    unsigned long code;
  } cases[] = {
      {"a certificate", str(orvotest::readFile(pki + "/signer.der")), false, 1, 0x90000006},
      {"truncated", good.substr(0, good.size() - 40), false, 1, 0x90000006},
      {"truncated in the content", good.substr(0, 60), false, 1, 0x90000006},
      {"base64 garbage", "MIIB this is !!! not base64 at all\n", false, 1, 0x90000006},
      {"empty", "", false, 1, 0x90000006},
      {"attached call, detached envelope", str(orvotest::readFile(pki + "/signed-detached.p7s")), false, 1, 0x90000038},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string envelope = dir_->file("bad.p7m");
    orvotest::writeFile(envelope, c.bytes);
    // The return value tells the kinds of refusal apart: 1 for an envelope that cannot be read or
    // used, -1 further down for a missing certificate or login. The countersigning call below
    // returns -1 for a bad envelope too, so its results do not follow this split.
    EXPECT_EQ(kvAddSignLite("ABC", envelope.c_str()), c.result);
    EXPECT_EQ(lastCode(), c.code);
    EXPECT_TRUE(str(orvotest::readFile(envelope)) == c.bytes) << "file unchanged";
    std::string signerPem = str(orvotest::readFile(pki + "/signer.pem"));
    std::string authPem = str(orvotest::readFile(pki + "/auth.pem"));
    if (c.code == 0x90000038) continue;  // a detached envelope may be countersigned
    // The first certificate belongs to the countersigner and matches the key "AB"; the last
    // argument names the signer to be countersigned.
    EXPECT_EQ(kvAddCounterSignLite(authPem.data(), static_cast<int>(authPem.size()), "AB", envelope.c_str(),
                                   signerPem.c_str()),
              -1);
    EXPECT_TRUE(str(orvotest::readFile(envelope)) == c.bytes) << "file unchanged by the countersignature";
  }
  std::string envelope = copy(pki + "/signed-attached.p7m", "refused.p7m");
  EXPECT_EQ(kvAddSignLite("ABC", dir_->file("missing.p7m").c_str()), 1);
  EXPECT_EQ(lastCode(), 0x90000003u);
  EXPECT_EQ(kvAddSignLite("ZZZ", envelope.c_str()), -1);
  EXPECT_EQ(lastCode(), 0x90000037u) << "no certificate under that identifier";
  ASSERT_EQ(kvLogout(), 0);
  EXPECT_EQ(kvAddSignLite("ABC", envelope.c_str()), -1);
  EXPECT_EQ(lastCode(), 0x90000034u);
  // The login is restored before the final comparison, as the session is shared with the tests
  // that follow. That comparison covers both refusals above it, which worked on the same file.
  ASSERT_EQ(kvLogin(kPin), 0);
  EXPECT_EQ(str(orvotest::readFile(envelope)), good);
}

// Forces a write error late in the rewrite and checks that the original survives. Both calls run
// under the same limit, and the one comparison of the file at the end covers them together.
TEST_F(KvEnvelopeTest, AFailedWriteLeavesTheEnvelopeByteIdentical) {
  // A content large enough that the rewrite runs into the file-size limit.
  std::string big = dir_->file("big.bin");
  Bytes data(300 * 1024);
  // A fixed pattern, equal in every run: the first bytes are 0, 239 and 222. The multiplication is
  // done in size_t, and the cast keeps the low eight bits after the shift.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
  orvotest::writeFile(big, data);
  std::string envelope = dir_->file("big.p7m");
  ASSERT_EQ(kvSignFileLite("ABC", big.c_str(), envelope.c_str()), 0);
  Bytes before = orvotest::readFile(envelope);
  std::string signerPem = str(orvotest::readFile(orvotest::pki("signer.pem")));
  std::string authPem = str(orvotest::readFile(orvotest::pki("auth.pem")));

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default a write over the file-size limit ends the process with SIGXFSZ. Once the signal is
  // ignored, the write fails with an error instead, and the library's own error path can be
  // tested.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The limit leaves 64 bytes over the present size. The existing envelope would fit, but a
  // further SignerInfo does not, so the write fails after most of the content has been copied.
  // Lowering just the soft limit lets the process raise it again without privileges.
  small.rlim_cur = before.size() + 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int added = kvAddSignLite("AB", envelope.c_str());
  unsigned long addedCode = lastCode();
  int countersigned =
      kvAddCounterSignLite(authPem.data(), static_cast<int>(authPem.size()), "AB", envelope.c_str(), signerPem.c_str());
  unsigned long counterCode = lastCode();
  // Restored before any check, because the limit holds for every file this process writes and is
  // inherited by the commands it starts.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(added, 1);
  EXPECT_EQ(addedCode, 0x9000006Du);
  EXPECT_EQ(countersigned, -1);
  EXPECT_EQ(counterCode, 0x9000006Du);
  EXPECT_EQ(orvotest::readFile(envelope), before) << "byte-identical after the failed writes";
  std::string listing = orvotest::run("ls -a '" + dir_->path() + "'").output;
  EXPECT_EQ(listing.find("big.p7m.part"), std::string::npos) << "no work file left: " << listing;
}

namespace {

// The values of one unsigned attribute of a signer (countersignatures, time-stamp
// tokens), as the DER each holds.
std::vector<std::string> unsignedValues(CMS_SignerInfo* si, int nid) {
  std::vector<std::string> out;
  // The search starts after the index it is given: -1 begins at the first attribute, and passing
  // the last hit finds the next one. A negative result ends the loop.
  for (int i = -1; (i = CMS_unsigned_get_attr_by_NID(si, nid, i)) >= 0;) {
    X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, i);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    // An attribute with several values, or with one that is not a SEQUENCE, is left out. A wrongly
    // built attribute therefore lowers the count, and the tests that expect an exact number fail.
    if (X509_ATTRIBUTE_count(attr) == 1 && value && value->type == V_ASN1_SEQUENCE)
      out.emplace_back(reinterpret_cast<const char*>(value->value.sequence->data), value->value.sequence->length);
  }
  return out;
}

std::vector<std::string> countersignatures(CMS_SignerInfo* si) {
  return unsignedValues(si, NID_pkcs9_countersignature);
}

}  // namespace

TEST_F(KvEnvelopeTest, CountersignatureGoesIntoTheNamedSignerOnly) {
  std::string envelope = copy(dir_->file("two.p7m"), "counter.p7m");
  std::string before = str(orvotest::readFile(envelope));
  std::string authPem = str(orvotest::readFile(orvotest::pki("auth.pem")));
  std::string signerPem = str(orvotest::readFile(orvotest::pki("signer.pem")));
  // The signer certificate countersigns the signer whose certificate is auth's.
  ASSERT_EQ(kvAddCounterSignLite(signerPem.data(), static_cast<int>(signerPem.size()), "ABC", envelope.c_str(),
                                 authPem.c_str()),
            0)
      << std::hex << lastCode();
  // The same call again on the same file: a second countersignature is added next to the first and
  // does not replace it, as the count of two below confirms.
  ASSERT_EQ(kvAddCounterSignLite(signerPem.data(), static_cast<int>(signerPem.size()), "ABC", envelope.c_str(),
                                 authPem.c_str()),
            0);
  std::string after = str(orvotest::readFile(envelope));
  EXPECT_NE(verify(envelope, "-out /dev/null").find("Verification successful"), std::string::npos);
  EXPECT_NE(print(envelope).find("countersignature"), std::string::npos) << print(envelope);
  EXPECT_EQ(signedDataParts(after)[2], signedDataParts(before)[2]) << "content unchanged";

  CMS_ContentInfo* cms = loadCms(envelope);
  ASSERT_NE(cms, nullptr);
  X509* auth = loadCert("auth.der");
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  ASSERT_EQ(sk_CMS_SignerInfo_num(signers), 2);
  // The order of the signers in the file is not that of the openssl command, since DER sorts the
  // SET. The position is found by certificate: a comparison result of 0 is a match, and with two
  // signers the other one is at 1 - named.
  int named = CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signers, 0), auth) == 0 ? 0 : 1;
  EXPECT_TRUE(countersignatures(sk_CMS_SignerInfo_value(signers, 1 - named)).empty()) << "the other signer";
  std::vector<std::string> cs = countersignatures(sk_CMS_SignerInfo_value(signers, named));
  ASSERT_EQ(cs.size(), 2u) << "countersigned twice: two attributes";
  // The other signer's bytes are unchanged.
  std::vector<std::string> old = signerInfos(before);
  int kept = 0;
  // Compares each new SignerInfo with each old one. The countersigned signer grew by its unsigned
  // attributes and matches nothing, so of the four comparisons exactly one is equal.
  for (const std::string& s : signerInfos(after))
    for (const std::string& t : old) kept += s == t;
  EXPECT_EQ(kept, 1);

  // A countersignature covers the content bytes of the signature value, without the tag and length
  // of its OCTET STRING. Those bytes alone go to the file that openssl hashes.
  ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, named));
  std::string sigFile = dir_->file("countersigned.sig");
  orvotest::writeFile(sigFile, Bytes(value->data, value->data + value->length));
  std::string want = orvotest::run("openssl dgst -sha256 -r '" + sigFile + "' | cut -c1-64").output;
  want.erase(want.find_last_not_of('\n') + 1);
  for (const std::string& signerInfo : cs) {
    // version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature
    std::vector<std::string> f = elements(signerInfo, 0, signerInfo.size());
    // The value is one whole SEQUENCE, so its header is removed first and the fields inside are
    // listed. Exactly six leaves no place for unsigned attributes.
    f = elements(contents(signerInfo), 0, contents(signerInfo).size());
    ASSERT_EQ(f.size(), 6u) << "no unsigned attributes";
    ASSERT_EQ(static_cast<unsigned char>(f[3][0]), 0xA0);
    std::string attrs = f[3];
    // In the file the attributes carry the implicit tag [0], byte A0, but CMS signs them with the
    // tag of a SET, byte 31. The length and the content stay the same, so changing the first byte
    // restores the signed form.
    attrs[0] = 0x31;  // signed over as SET OF
    orvotest::writeFile(dir_->file("attrs.der"), attrs);
    orvotest::writeFile(dir_->file("cs.sig"), contents(f[5]));
    std::string ok =
        orvotest::run("openssl x509 -in '" + orvotest::pki("signer.pem") + "' -pubkey -noout > '" +
                          dir_->file("pub.pem") + "' && openssl dgst -sha256 -verify '" + dir_->file("pub.pem") +
                          "' -signature '" + dir_->file("cs.sig") + "' '" + dir_->file("attrs.der") + "'",
                      true)
            .output;
    EXPECT_NE(ok.find("Verified OK"), std::string::npos) << ok;
    std::string hexAttrs = orvotest::hex(bytes(attrs), "");
    // Openssl prints the digest in lower case and the hex text it is searched in is upper case.
    // Repeating this in the second pass changes nothing.
    for (char& ch : want) ch = static_cast<char>(std::toupper(ch));
    // The text sought is the messageDigest identifier followed by its value: 31 22 is a SET of 34
    // bytes, and 04 20 an OCTET STRING of 32 bytes, so 2 + 32 = 34. The 64 hex digits of the
    // digest come after it.
    EXPECT_NE(hexAttrs.find("06092A864886F70D010904"
                            "31220420" +
                            want),
              std::string::npos)
        << "messageDigest is the SHA-256 of the countersigned signature value";
    // The signing time is present although SetUp switched that setting off; the setting does not
    // remove it from a countersignature.
    EXPECT_NE(hexAttrs.find("06092A864886F70D010905"), std::string::npos) << "signingTime";
    // CMS forbids the contentType attribute in a countersignature, as what is signed there is a
    // signature value and not a content.
    EXPECT_EQ(hexAttrs.find("06092A864886F70D010903"), std::string::npos) << "no contentType";
  }
  X509_free(auth);
  CMS_ContentInfo_free(cms);

  // A certificate that names no signer: refused, file unchanged.
  std::string tsaPem = str(orvotest::readFile(orvotest::pki("tsa.pem")));
  EXPECT_EQ(kvAddCounterSignLite(signerPem.data(), static_cast<int>(signerPem.size()), "ABC", envelope.c_str(),
                                 tsaPem.c_str()),
            -1);
  EXPECT_EQ(lastCode(), 0x90000037u);
  EXPECT_EQ(str(orvotest::readFile(envelope)), after);

  // By place: a position outside the envelope, or one whose signature value is
  // not the one given, is refused with the signer error and the file unchanged;
  // the right pair countersigns that signer.
  cms = loadCms(envelope);
  ASSERT_NE(cms, nullptr);
  // Signer 0 may be the one countersigned twice above or the other one, depending on the sort
  // order. The count is therefore noted now, and the last check expects one more than this.
  const size_t firstHad = countersignatures(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0)).size();
  std::vector<std::string> values;
  for (int i = 0; i < sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)); ++i) {
    const ASN1_OCTET_STRING* v = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), i));
    // The values are copied before the structure is freed; the calls below get pointers into these
    // strings.
    values.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), ASN1_STRING_length(v));
  }
  CMS_ContentInfo_free(cms);
  ASSERT_EQ(values.size(), 2u);
  // Without a value the call receives a null pointer and length 0, so the position stands alone.
  // With one, the position and the signature value have to name the same signer.
  const auto byPlace = [&](int position, const std::string* value) {
    return kvAddCounterSignToSigner(signerPem.data(), static_cast<int>(signerPem.size()), "ABC", envelope.c_str(),
                                    position, value ? reinterpret_cast<const unsigned char*>(value->data()) : nullptr,
                                    value ? static_cast<int>(value->size()) : 0);
  };
  // With two signers the valid positions are 0 and 1, so these are the nearest ones outside on
  // either side.
  for (int bad : {-1, 2}) {
    EXPECT_EQ(byPlace(bad, nullptr), -1) << bad;
    EXPECT_EQ(lastCode(), 0x9000006Au) << bad;
  }
  // Position 0 exists, but the value is that of signer 1: the pair contradicts itself and is
  // refused with the same code as a position out of range.
  EXPECT_EQ(byPlace(0, &values[1]), -1);
  EXPECT_EQ(lastCode(), 0x9000006Au);
  EXPECT_EQ(str(orvotest::readFile(envelope)), after);
  ASSERT_EQ(byPlace(0, &values[0]), 0) << std::hex << lastCode();
  cms = loadCms(envelope);
  ASSERT_NE(cms, nullptr);
  EXPECT_EQ(countersignatures(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0)).size(), firstHad + 1);
  CMS_ContentInfo_free(cms);
}

TEST_F(KvEnvelopeTest, CountersignatureOnBase64AndBerComesBackAsDer) {
  std::string authPem = str(orvotest::readFile(orvotest::pki("auth.pem")));
  std::string signerPem = str(orvotest::readFile(orvotest::pki("signer.pem")));
  // One source is base64 text, the other BER with indefinite lengths. Encoding the result again
  // must not change it, which shows that neither form is kept.
  for (const std::string& source : {dir_->file("b64.p7m"), orvotest::pki("signed-stream.p7m")}) {
    SCOPED_TRACE(source);
    std::string envelope = copy(source, "counter2.p7m");
    ASSERT_EQ(kvAddCounterSignLite(authPem.data(), static_cast<int>(authPem.size()), "AB", envelope.c_str(),
                                   signerPem.c_str()),
              0)
        << std::hex << lastCode();
    EXPECT_EQ(asDer(envelope), str(orvotest::readFile(envelope)));
    EXPECT_NE(verify(envelope, "-out /dev/null").find("Verification successful"), std::string::npos);
    std::vector<std::string> parts = signedDataParts(str(orvotest::readFile(envelope)));
    ASSERT_GE(parts.size(), 5u);
    EXPECT_NE(orvotest::hex(bytes(parts[3]), "").find(orvotest::hex(orvotest::readFile(orvotest::pki("auth.der")), "")),
              std::string::npos)
        << "the countersigner's certificate was added";
  }
}

// ---- CAdES-T on the time-stamping service of tests/peers/tsa_service.py ----

namespace {

// Adds a time-stamping service to the token fixture. The user name sent with a request selects how
// that service behaves, such as "good", "bad" or "stall", so a test picks a failure by picking a
// user.
class KvCadesTTest : public KvEnvelopeTest {
 protected:
  static void SetUpTestSuite() {
    // The base setup runs first because the service works in a directory under dir_. The teardown
    // goes the other way round and ends the service before the directory object is deleted.
    KvEnvelopeTest::SetUpTestSuite();
    tsa_ = new tsapeer::TsaService(dir_->file("tsa"));
  }
  static void TearDownTestSuite() {
    delete tsa_;
    tsa_ = nullptr;
    KvEnvelopeTest::TearDownTestSuite();
  }
  void SetUp() override {
    KvEnvelopeTest::SetUp();
    ASSERT_GT(tsa_->port(), 0) << "the time-stamping service did not start:\n" << tsa_->log();
    // The service is reached over HTTPS, so its certificate has to chain to the test authority set
    // here.
    kvSetHttpsTrustAnchors(orvotest::pki("chain.pem").c_str());
    doc_ = dir_->file("doc.txt");
    orvotest::writeFile(doc_, std::string("Documento per la firma con marca\r\n"));
    // Filled afresh for each test with a marker byte, and as large as the default capacity of
    // signT and addT. Bytes past a smaller capacity that still hold the marker show that the
    // library did not write there.
    reply_.assign(16384, '\x5A');
  }
  int signT(const std::string& out, const char* user, const char* hash = "SHA256", long capacity = 16384) {
    return kvSignFile_T(doc_.c_str(), out.c_str(), "ABC", hash, tsa_->url().c_str(), user, "secret", "", "", "", "",
                        reply_.data(), capacity);
  }
  // Passing the same path as in and out adds the signer in place; with two paths the input stays
  // as it is.
  int addT(const std::string& in, const std::string& out, const char* keyId, const char* user, long capacity = 16384) {
    return kvAddSignFile_T(in.c_str(), out.c_str(), keyId, "SHA256", tsa_->url().c_str(), user, "secret", "", "", "",
                           "", reply_.data(), capacity);
  }
  // `openssl ts -verify` of a token against the digest of the signature value.
  std::string verifyToken(const std::string& token, const std::string& signature, const char* algorithm = "sha256") {
    orvotest::writeFile(dir_->file("token.der"), token);
    orvotest::writeFile(dir_->file("signature.bin"), signature);
    // The digest is cut at the first space and not at a fixed width, because its length depends on
    // the algorithm: 40 digits for SHA-1, 64 for SHA-256.
    std::string digest = orvotest::run("openssl dgst -" + std::string(algorithm) + " -r '" +
                                       dir_->file("signature.bin") + "' | cut -d' ' -f1")
                             .output;
    digest.erase(digest.find_last_not_of('\n') + 1);
    // The token is checked against the digest alone, so success means that it stamps exactly this
    // signature value. The service certificate is passed as untrusted so that a token carrying no
    // certificates can be verified too.
    return orvotest::run("openssl ts -verify -token_in -in '" + dir_->file("token.der") + "' -digest " + digest +
                             " -CAfile '" + orvotest::pki("chain.pem") + "' -untrusted '" + orvotest::pki("tsa.pem") +
                             "'",
                         true)
        .output;
  }
  static std::string signatureOf(CMS_SignerInfo* si) {
    ASN1_OCTET_STRING* v = CMS_SignerInfo_get0_signature(si);
    return std::string(reinterpret_cast<const char*>(v->data), static_cast<size_t>(v->length));
  }
  // Every signer's time-stamp tokens, in envelope order.
  std::vector<std::vector<std::string>> tokens(const std::string& path,
                                               std::vector<std::string>* signatures = nullptr) {
    // One entry per signer, empty for a signer without a stamp. An unreadable file gives no
    // entries at all, which the size checks of the callers catch. Signatures are appended in the
    // same order, so index i in both lists is the same signer if the list passed in was empty.
    std::vector<std::vector<std::string>> out;
    CMS_ContentInfo* cms = loadCms(path);
    if (!cms) return out;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
      out.push_back(unsignedValues(sk_CMS_SignerInfo_value(signers, i), NID_id_smime_aa_timeStampToken));
      if (signatures) signatures->push_back(signatureOf(sk_CMS_SignerInfo_value(signers, i)));
    }
    CMS_ContentInfo_free(cms);
    return out;
  }
  std::string formHash() {
    std::string body = tsa_->lastBody();
    size_t at = body.find("fHASH=");
    // Skips the six characters of the name and reads up to the next &. In "a=1&fHASH=beef&b=2" the
    // name is at 4, the value starts at 10 and the & is at 14, so 14 - 4 - 6 gives four
    // characters. If the field is the last one, the count becomes huge and substr stops at the end
    // of the body.
    return at == std::string::npos ? "" : body.substr(at + 6, body.find('&', at) - at - 6);
  }

  static tsapeer::TsaService* tsa_;
  std::string doc_;
  std::vector<char> reply_;
};

tsapeer::TsaService* KvCadesTTest::tsa_ = nullptr;

}  // namespace

// The hash name decides the digest sent to the service, as seen in the number of hex digits in the
// request, and it is accepted in lower case too. The token must then verify over the signature
// value with that same algorithm.
TEST_F(KvCadesTTest, SignatureTimeStampOverTheSignatureValue) {
  struct Case {
    const char* hash;
    size_t digits;
    const char* algorithm;
  } cases[] = {{"SHA1", 40, "sha1"}, {"SHA256", 64, "sha256"}, {"sha256", 64, "sha256"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    std::string out = dir_->file("t.p7m");
    ASSERT_EQ(signT(out, "good", c.hash), 0) << std::hex << lastCode() << " " << reply_.data();
    EXPECT_EQ(formHash().size(), c.digits);
    EXPECT_NE(verify(out, "-out /dev/null").find("Verification successful"), std::string::npos);
    std::vector<std::string> signatures;
    std::vector<std::vector<std::string>> t = tokens(out, &signatures);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0].size(), 1u);
    std::string v = verifyToken(t[0][0], signatures[0], c.algorithm);
    EXPECT_NE(v.find("Verification: OK"), std::string::npos) << v;
    // A DER SEQUENCE with a two-byte length under 16384 starts with 30 82, and base64 turns such a
    // beginning into "MII".
    EXPECT_NE(std::string(reply_.data()).find("MII"), std::string::npos) << "the service's reply text is handed back";
  }
}

// All three signers use one certificate, so the certificate cannot tell which of them is new. The
// test makes sure that each added signer gets the token and that the first one stays without.
TEST_F(KvCadesTTest, AddedSignerIsTheOneStampedAlsoWithTheSameCertificate) {
  std::string first = dir_->file("bes.p7m");
  ASSERT_EQ(kvSignFileLite("ABC", doc_.c_str(), first.c_str()), 0);
  Bytes bes = orvotest::readFile(first);
  std::string out = dir_->file("added.p7m");
  ASSERT_EQ(addT(first, out, "ABC", "good"), 0) << std::hex << lastCode();
  EXPECT_EQ(orvotest::readFile(first), bes) << "inFile untouched";
  ASSERT_EQ(addT(out, out, "ABC", "good"), 0) << std::hex << lastCode();  // in place
  EXPECT_NE(verify(out, "-out /dev/null").find("Verification successful"), std::string::npos);
  std::vector<std::string> signatures;
  std::vector<std::vector<std::string>> t = tokens(out, &signatures);
  ASSERT_EQ(t.size(), 3u);
  int stamped = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    ASSERT_LE(t[i].size(), 1u) << "one token per signer";
    if (t[i].empty()) {
      // The signer without a token has to be the first one: its signature value must occur in the
      // SignerInfo of the file made before any stamp was asked for.
      EXPECT_EQ(signerInfos(str(bes))[0].find(signatures[i]) != std::string::npos, true) << "the BES signer";
      continue;
    }
    ++stamped;
    std::string v = verifyToken(t[i][0], signatures[i]);
    EXPECT_NE(v.find("Verification: OK"), std::string::npos) << v;
  }
  EXPECT_EQ(stamped, 2);
}

// When the stamp fails, the result is -1 but the signature itself is kept. A caller that sees -1
// here must still expect a valid signed file without a token, or an envelope that has gained a
// signer.
TEST_F(KvCadesTTest, RefusedStampsLeaveTheSignedEnvelope) {
  struct Case {
    const char* user;
    long capacity;
    unsigned long code;
    const char* replyHas;
  } cases[] = {
      {"bad", 16384, 0x90000069, "ERRNO=1300"},
      {"reject", 16384, 0x9000006B, ""},
      {"notb64", 16384, 0x9000001F, "non e' base64"},
      {"withcerts", 4096, 0x9000003D, ""},  // the reply does not fit the caller's buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    std::string out = dir_->file(std::string("refused-") + c.user + ".p7m");
    reply_.assign(16384, '\x5A');
    EXPECT_EQ(signT(out, c.user, "SHA256", c.capacity), -1);
    EXPECT_EQ(lastCode(), c.code);
    EXPECT_NE(std::string(reply_.data()).find(c.replyHas), std::string::npos) << reply_.data();
    // Checks something only in the case with capacity 4096, where bytes 4096 to 16383 must still
    // hold the marker; with 16384 the loop has nothing to visit.
    for (size_t i = static_cast<size_t>(c.capacity); i < reply_.size(); ++i)
      ASSERT_EQ(reply_[i], '\x5A') << "written past the capacity";
    EXPECT_NE(verify(out, "-out /dev/null").find("Verification successful"), std::string::npos);
    std::vector<std::vector<std::string>> t = tokens(out);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t[0].empty()) << "signed without stamp";

    std::string envelope = copy(orvotest::pki("signed-attached.p7m"), std::string("add-refused-") + c.user + ".p7m");
    EXPECT_EQ(addT(envelope, envelope, "AB", c.user, c.capacity), -1);
    EXPECT_EQ(lastCode(), c.code);
    t = tokens(envelope);
    ASSERT_EQ(t.size(), 2u) << "the parallel signer stays";
    EXPECT_TRUE(t[0].empty() && t[1].empty());
  }
}

TEST_F(KvCadesTTest, TokenWithTheServiceCertificatesInA16KiBBuffer) {
  std::string out = dir_->file("withcerts.p7m");
  ASSERT_EQ(signT(out, "withcerts"), 0) << std::hex << lastCode();
  // More than 4095 characters plus the terminator do not fit in 4096 bytes. This is the reply that
  // the previous test refuses for a smaller buffer and that has to be accepted here.
  EXPECT_GT(std::strlen(reply_.data()), 4095u);
  std::vector<std::string> signatures;
  std::vector<std::vector<std::string>> t = tokens(out, &signatures);
  ASSERT_EQ(t.size(), 1u);
  ASSERT_EQ(t[0].size(), 1u);
  EXPECT_NE(verifyToken(t[0][0], signatures[0]).find("Verification: OK"), std::string::npos);
}

TEST_F(KvCadesTTest, PdfSignatureCmsCarriesItsTimeStamp) {
  for (const char* user : {"good", "withcerts"}) {
    SCOPED_TRACE(user);
    std::string out = dir_->file("pdf.cms");
    // Removes the file of the previous user, so what is checked below was written by this call.
    std::remove(out.c_str());
    ASSERT_EQ(kvSignFileDetached_TNoSTime(doc_.c_str(), out.c_str(), "ABC", "SHA256", tsa_->url().c_str(), user,
                                          "secret", "", "", "", "", reply_.data(), 16384),
              0)
        << std::hex << lastCode();
    EXPECT_NE(verify(out, "-content '" + doc_ + "' -out /dev/null").find("Verification successful"), std::string::npos);
    CMS_ContentInfo* cms = loadCms(out);
    ASSERT_NE(cms, nullptr);
    // The search gives a negative index if the attribute is absent. It looks at the signer's own
    // attributes, whereas a search of the printed file would also find the time inside the token.
    EXPECT_LT(
        CMS_signed_get_attr_by_NID(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0), NID_pkcs9_signingTime, -1), 0)
        << "no signingTime in the signer (the token's own signer has one)";
    CMS_ContentInfo_free(cms);
    EXPECT_LE(orvotest::readFile(out).size(), 10240u) << "fits the PDF placeholder";
    std::vector<std::string> signatures;
    std::vector<std::vector<std::string>> t = tokens(out, &signatures);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0].size(), 1u);
    EXPECT_NE(verifyToken(t[0][0], signatures[0]).find("Verification: OK"), std::string::npos);
  }
  // No stamp: no CMS.
  std::string out = dir_->file("pdf-refused.cms");
  // Here a failed stamp leaves no output, unlike kvSignFile_T, which keeps the signed envelope.
  EXPECT_EQ(kvSignFileDetached_TNoSTime(doc_.c_str(), out.c_str(), "ABC", "SHA256", tsa_->url().c_str(), "bad",
                                        "secret", "", "", "", "", reply_.data(), 16384),
            -1);
  EXPECT_EQ(lastCode(), 0x90000069u);
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "no CMS written";
}

TEST_F(KvCadesTTest, UnreachableOrStalledServiceLeavesTheSignedEnvelope) {
  // A port that was free a moment ago has no listener, so the connection is refused at once and no
  // timeout is involved.
  int closed = orvotest::freePort();
  std::string unreachable = "https://127.0.0.1:" + std::to_string(closed) + "/tsa/servlet";
  // Shortened so that the stalled case ends soon. SetUp does not touch this setting, so it has to
  // be changed back at the end of the test or later tests would run with it.
  kvSetHttpsTimeout(1000);
  // Each failure with a code of its own and a text naming what failed.
  struct Case {
    const char* name;
    std::string url;
    const char* user;
    unsigned long code;
    const char* text;
  } cases[] = {{"nothing listening", unreachable, "good", 0x90000070,
                "Servizio non raggiungibile: connessione non riuscita (127.0.0.1)"},
               {"stalled", tsa_->url(), "stall", 0x90000071, "Servizio senza risposta valida (127.0.0.1)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir_->file("unreached.p7m");
    EXPECT_EQ(kvSignFile_T(doc_.c_str(), out.c_str(), "ABC", "SHA256", c.url.c_str(), c.user, "secret", "", "", "", "",
                           reply_.data(), 16384),
              -1);
    EXPECT_EQ(lastCode(), c.code);
    EXPECT_STREQ(kvGetErrDescr(), c.text);
    EXPECT_NE(verify(out, "-out /dev/null").find("Verification successful"), std::string::npos);
    std::vector<std::vector<std::string>> t = tokens(out);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t[0].empty());
  }
  kvSetHttpsTimeout(0);
}

TEST_F(KvCadesTTest, AFailedFinalWriteLeavesTheSignedEnvelope) {
  // The stamped envelope does not fit under the file-size limit, the signed one
  // does: the signed one stays, byte-identical, and no work file is left.
  std::string probe = dir_->file("probe.p7m");
  ASSERT_EQ(kvSignFileLite("ABC", doc_.c_str(), probe.c_str()), 0);
  size_t besSize = orvotest::readFile(probe).size();
  std::string envelope = copy(probe, "limited.p7m");
  Bytes before = orvotest::readFile(envelope);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The limit lies between the two sizes: the signed file, besSize bytes, can be written, while
  // the stamped one exceeds it by more than the 100 spare bytes. The failure thus falls on the
  // second write.
  small.rlim_cur = besSize + 100;  // a token takes more than that
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int signedT = signT(dir_->file("limited-new.p7m"), "good");
  unsigned long signedCode = lastCode();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(signedT, -1);
  EXPECT_EQ(signedCode, 0x90000009u);
  EXPECT_EQ(orvotest::readFile(dir_->file("limited-new.p7m")).size(), besSize) << "the CAdES-BES file stays";
  EXPECT_TRUE(tokens(dir_->file("limited-new.p7m"))[0].empty());

  size_t withSigner = 0;
  {
    // Adds the same signer to a trial copy, with the limit lifted, to learn the size of the
    // envelope before stamping. The next limit is built on that size, so the parallel signer can
    // be written and the token cannot.
    std::string trial = copy(probe, "trial.p7m");
    ASSERT_EQ(kvAddSignLite("AB", trial.c_str()), 0);
    withSigner = orvotest::readFile(trial).size();
  }
  small.rlim_cur = withSigner + 100;
  // The handler was put back after the first half, so the signal has to be ignored again;
  // oldHandler still holds the original one.
  std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int added = addT(envelope, envelope, "AB", "good");
  unsigned long addedCode = lastCode();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(added, -1);
  EXPECT_EQ(addedCode, 0x90000009u);
  std::vector<std::vector<std::string>> t = tokens(envelope);
  ASSERT_EQ(t.size(), 2u) << "the parallel signer was written";
  EXPECT_TRUE(t[0].empty() && t[1].empty()) << "no token";
  std::string listing = orvotest::run("ls -a '" + dir_->path() + "'").output;
  EXPECT_EQ(listing.find(".part-"), std::string::npos) << listing;
}

TEST_F(KvEnvelopeTest, CountersignatureOver4096BytesIsRefused) {
  // A countersigner's certificate whose issuer name is long enough (it is written
  // twice: signer identifier and signingCertificateV2) to pass the limit; the key
  // is the token's "AB".
  std::string d = dir_->path(), pki = orvotest::pki();
  std::string subject = "/CN=Ente con un nome molto lungo";
  // The 36 units take 51 or 52 characters each, 1862 in all, plus 11 bytes of DER around each,
  // which gives 2258 bytes for one name. Written twice that is 4516, over 4096 before the
  // signature is counted, while a single copy would stay below.
  for (int i = 0; i < 36; ++i)
    subject += "/OU=Unita organizzativa numero " + std::to_string(i) + " con descrizione estesa";
  // The issuing key is new, but the request is made with auth.key, so the certificate fits the
  // token key "AB" and the refusal comes from the size and not from a mismatched key.
  orvotest::CommandResult r =
      orvotest::run("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout big-ca.key -subj '" + subject +
                        "' -days 2 -out big-ca.pem 2>/dev/null && openssl req -new -key '" + pki +
                        "/auth.key' -subj '/CN=Controfirmatario' -out big.csr && openssl x509 -req -in big.csr -CA "
                        "big-ca.pem -CAkey " +
                        "big-ca.key -set_serial 5 -days 2 -out big.pem 2>/dev/null",
                    true);
  ASSERT_EQ(r.status, 0) << r.output;
  std::string bigPem = str(orvotest::readFile(dir_->file("big.pem")));
  std::string signerPem = str(orvotest::readFile(orvotest::pki("signer.pem")));
  std::string envelope = copy(orvotest::pki("signed-attached.p7m"), "long-counter.p7m");
  Bytes before = orvotest::readFile(envelope);
  EXPECT_EQ(
      kvAddCounterSignLite(bigPem.data(), static_cast<int>(bigPem.size()), "AB", envelope.c_str(), signerPem.c_str()),
      -1);
  EXPECT_EQ(lastCode(), 0x9000003Du);
  EXPECT_EQ(orvotest::readFile(envelope), before);
}

TEST_F(KvEnvelopeTest, EveryTruncationOfAnEnvelopeIsRefused) {
  // DER and BER (indefinite lengths, a constructed content string): cut at every
  // few bytes, each is refused cleanly and left as it was.
  for (const char* name : {"signed-attached.p7m", "signed-stream.p7m"}) {
    std::string whole = str(orvotest::readFile(orvotest::pki(name)));
    std::string envelope = dir_->file("cut.p7m");
    // Starts with the empty file and goes on in steps of 13 bytes: 0, 13, 26 and so on. The bound
    // keeps n below the full size, so the complete envelope, which would be accepted, is not among
    // the cuts.
    for (size_t n = 0; n < whole.size(); n += 13) {
      std::string cut = whole.substr(0, n);
      orvotest::writeFile(envelope, cut);
      ASSERT_EQ(kvAddSignLite("ABC", envelope.c_str()), 1) << name << " cut at " << n;
      ASSERT_TRUE(str(orvotest::readFile(envelope)) == cut) << name << " cut at " << n;
    }
  }
}
