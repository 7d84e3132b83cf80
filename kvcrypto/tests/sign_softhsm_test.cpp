// Token hash signing and CAdES signing on a real PKCS#11 module: SoftHSM2 with
// the test signer's key and certificate under CKA_ID "ABC" and another key under
// "AB". Every envelope is checked with `openssl cms`.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/cms.h>
#include <openssl/x509.h>

#include "CadesAddSign.h"
#include "CadesSign.h"
#include "HashSign.h"
#include "TestSupport.h"
#include "kvcrypto.h"
#include "tsa_peers.h"

using orvotest::Bytes;

namespace {

// Signs hashes and files through one logged-in token session and lets openssl judge the results,
// by verifying, printing or re-encoding them. The token, its scratch folder and the session are
// built once for the suite; each test then gets a fresh document. The session, the chosen key
// identifier and the signing-time settings live in the library and carry over between tests, so a
// test that changes them has to restore them or rely on SetUp. The last test signs while another
// thread rewrites the input.
const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
char kPin[] = "12345678";

unsigned long lastCode() { return static_cast<unsigned long>(kvLastErrno()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Static members belong to the whole suite, while doc_ is set again for each test. Files in dir_
// stay until the suite ends, so tests use different names or overwrite.
class KvSignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orvotest::TempDir;
    // "ABC" = 41 42 43: the signer; "AB" = 41 42: the authentication key, whose
    // identifier is a prefix of the signer's. A failure here fails every test (a
    // failed suite set-up would only show as skipped tests).
    unsigned long slot = 0;
    if (!tsapeer::startSoftHsmToken(dir_->file("hsm"), "TestCard 87654321 12345678 signer:414243 auth:4142", &slot,
                                    &setupError_))
      return;
    // A certificate without a key ("CRT"), and an expired certificate with its
    // key ("EXP").
    std::string hsm = dir_->file("hsm");
    // Ends in --write-object and a space, so that a quoted file name can be appended directly.
    std::string tool = "pkcs11-tool --module " + std::string(kModule) +
                       " --token-label TestCard --login --pin 12345678 --write-object ";
    std::string pki = orvotest::pki();
    std::string csr = hsm + "/exp.csr", der = hsm + "/exp.der", p8 = hsm + "/exp.p8";
    // The identifiers are the hex of their names: 43 52 54 is "CRT" and 45 58 50 is "EXP". Under
    // faketime the second certificate starts on 1 January 2020 and lasts 30 days, so it has long
    // expired. The commands are joined with &&, so the first failure ends the chain and gives the
    // status.
    orvotest::CommandResult r =
        orvotest::run(tool + "'" + pki + "/auth.der' --type cert --id 435254 >/dev/null && " +
                          "openssl req -new -key '" + pki + "/revoked.key' -subj '/CN=SCADUTO' -out '" + csr + "' && " +
                          "faketime '2020-01-01 00:00:00' openssl x509 -req -in '" + csr + "' -CA '" + pki +
                          "/ca.pem' -CAkey '" + pki + "/ca.key' -set_serial 77 -days 30 -outform DER -out '" + der +
                          "' && openssl pkcs8 -topk8 -nocrypt -in '" + pki + "/revoked.key' -outform DER -out '" + p8 +
                          "' && " + tool + "'" + der + "' --type cert --id 455850 >/dev/null && " + tool + "'" + p8 +
                          "' --type privkey --id 455850 --usage-sign >/dev/null",
                      true);
    if (r.status != 0) {
      setupError_ = "extra token objects: " + r.output;
      return;
    }
    // Opened last, when pkcs11-tool has finished writing, so the session starts with all the
    // objects in place.
    setupError_ = tsapeer::openTokenSession(kModule, static_cast<int>(slot), kPin);
  }
  static void TearDownTestSuite() {
    // The session closes before the folder goes, because the token's files are inside it.
    tsapeer::closeTokenSession();
    delete dir_;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a set-up error is reported
    // once per test instead of as a string of unrelated failures.
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    // Turns off a preset time that an aborted test may have left on. The attribute itself remains:
    // the attached envelope test expects signingTime under this setting.
    kvSetPKCS7SigningTime(false);
    doc_ = dir_->file("doc.txt");
    // CR LF pairs and non-text bytes would expose any text conversion on the way. The space after
    // \xff matters: without it the f of "fine" would be read as another hex digit.
    orvotest::writeFile(doc_, std::string("Contratto di prova\r\nriga due\r\n\x01\x02\xff fine"));
  }

  std::string cms(const std::string& args) {
    return orvotest::run("openssl cms " + args, true).output;
  }
  // openssl reports the verdict on standard error, so callers searching for "Verification
  // successful" depend on that stream being part of the returned output.
  std::string verify(const std::string& p7m, const std::string& extra = "") {
    return cms("-verify -binary -inform DER -in '" + p7m + "' -CAfile '" + orvotest::pki("chain.pem") + "' " + extra);
  }
  std::string print(const std::string& p7m) { return cms("-cmsout -print -inform DER -in '" + p7m + "'"); }

  static orvotest::TempDir* dir_;
  static std::string setupError_;
  std::string doc_;
};

orvotest::TempDir* KvSignTest::dir_ = nullptr;
std::string KvSignTest::setupError_;

}  // namespace

TEST_F(KvSignTest, HashSignatureIsTheSignersAndOnlyWholeIdentifiersMatch) {
  unsigned char hash[32];
  for (int i = 0; i < 32; ++i) hash[i] = static_cast<unsigned char>(0xA0 + i);
  char signature[256];
  // The result is the signature length: 256 bytes for a 2048-bit RSA key, which fills the buffer
  // exactly.
  ASSERT_EQ(kvSignHash("ABC", reinterpret_cast<char*>(hash), signature, "SHA256"), 256);
  orvotest::writeFile(dir_->file("sig.bin"), Bytes(signature, signature + 256));
  // Recovered with the signer certificate's public key: our DigestInfo.
  orvotest::run("openssl pkeyutl -verifyrecover -certin -inkey '" + orvotest::pki("signer.pem") + "' -in '" +
                dir_->file("sig.bin") + "' -out '" + dir_->file("recovered.bin") + "'");
  unsigned char info[64];
  unsigned char infoLength = 0;
  // verifyrecover strips the RSA padding and leaves the DigestInfo, so the expected one is built
  // here for comparison. For SHA-256 it is a 19-byte prefix plus the 32-byte hash, 51 bytes in
  // all, within the 64 of info.
  MakeDigestInfo(hash, 32, info, &infoLength, "SHA256");
  EXPECT_EQ(orvotest::hex(orvotest::readFile(dir_->file("recovered.bin"))), orvotest::hex(info, infoLength))
      << "the key under \"ABC\" signed";

  ASSERT_EQ(kvSignHash("AB", reinterpret_cast<char*>(hash), signature, "SHA256"), 256);
  orvotest::writeFile(dir_->file("sig-ab.bin"), Bytes(signature, signature + 256));
  // The exit status is enough here: with a certificate of another key the padding would not come
  // out right and the command would fail.
  EXPECT_EQ(orvotest::run("openssl pkeyutl -verifyrecover -certin -inkey '" + orvotest::pki("auth.pem") + "' -in '" +
                          dir_->file("sig-ab.bin") + "' -out /dev/null")
                .status,
            0)
      << "\"AB\" is its own key";
  // Neither key's identifier is "ABCD" or "A": a key never signs for an identifier
  // it is only a prefix (or an extension) of.
  for (const char* id : {"ABCD", "A", ""}) {
    EXPECT_EQ(kvSignHash(id, reinterpret_cast<char*>(hash), signature, "SHA256"), -1) << id;
    // The hash call has its own code for an unknown identifier; signing a file reports 0x90000062
    // instead.
    EXPECT_EQ(lastCode(), 1000u) << id;
  }
}

TEST_F(KvSignTest, AttachedEnvelopeVerifiesAsCades) {
  std::string out = dir_->file("doc.txt.p7m");
  ASSERT_EQ(kvSignFileLite("ABC", doc_.c_str(), out.c_str()), 0) << std::hex << lastCode();
  std::string content = dir_->file("content.out");
  // With -cades openssl also requires the signing certificate attribute and checks it against the
  // signer, beyond the plain signature check.
  std::string v = verify(out, "-cades -out '" + content + "'");
  EXPECT_NE(v.find("Verification successful"), std::string::npos) << v;
  EXPECT_EQ(orvotest::readFile(content), orvotest::readFile(doc_)) << "content byte-identical";

  std::string p = print(out);
  for (const char* want : {"contentType", "signingTime", "messageDigest", "id-smime-aa-signingCertificateV2",
                           "rsaEncryption"}) {
    EXPECT_NE(p.find(want), std::string::npos) << want << "\n" << p;
  }
  // The certHash of signingCertificateV2 is the SHA-256 of the certificate.
  std::string certHash = orvotest::run("openssl dgst -sha256 -r '" + orvotest::pki("signer.der") + "' | cut -c1-64").output;
  // The command's output ends in a newline, which would make the search below fail.
  certHash.erase(certHash.find_last_not_of('\n') + 1);
  std::string der = orvotest::hex(orvotest::readFile(out), "");
  // The search text is brought to upper case to match the hex dump of the envelope.
  for (char& c : certHash) c = static_cast<char>(std::toupper(c));
  // 04 20 is the DER header of an octet string of 32 bytes, the size of a SHA-256 value.
  EXPECT_NE(der.find("0420" + certHash), std::string::npos) << "ESSCertIDv2 certHash";
  // Exact bytes of the fixed parts: digestAlgorithms without parameters, the
  // signer's digestAlgorithm and signatureAlgorithm with NULL, version 1.
  EXPECT_NE(der.find("020101310D300B0609608648016503040201"), std::string::npos);
  EXPECT_NE(der.find("300D06096086480165030402010500"), std::string::npos);
  EXPECT_NE(der.find("300D06092A864886F70D0101010500"), std::string::npos);
  // The contentType attribute with the value id-data: 11 bytes of attribute identifier and 13
  // bytes of set make the 24 of length 18 hex.
  EXPECT_NE(der.find("301806092A864886F70D010903310B06092A864886F70D010701"), std::string::npos);
  // The file is the DER that openssl writes again from it (definite lengths,
  // nothing after the structure).
  std::string again = dir_->file("again.der");
  cms("-cmsout -inform DER -in '" + out + "' -outform DER -out '" + again + "'");
  EXPECT_EQ(orvotest::readFile(again), orvotest::readFile(out));
}

TEST_F(KvSignTest, DetachedEnvelopeAndSigningTimeSettings) {
  std::string out = dir_->file("doc.p7s");
  ASSERT_EQ(kvSignFileDetached("ABC", doc_.c_str(), out.c_str()), 0);
  EXPECT_NE(verify(out, "-cades -content '" + doc_ + "' -out /dev/null").find("Verification successful"),
            std::string::npos);
  EXPECT_NE(print(out).find("eContent: <ABSENT>"), std::string::npos);

  ASSERT_EQ(kvSignFileDetachedNoSTime("ABC", "", doc_.c_str(), out.c_str()), 0);
  EXPECT_NE(verify(out, "-content '" + doc_ + "' -out /dev/null").find("Verification successful"), std::string::npos);
  EXPECT_EQ(print(out).find("signingTime"), std::string::npos) << "no signingTime";
  // The time-stamped variant without a reachable service: refused, and the CMS of
  // the call before stays as it was.
  Bytes before = orvotest::readFile(out);
  char reply[4096];
  EXPECT_EQ(kvSignFileDetached_TNoSTime(doc_.c_str(), out.c_str(), "ABC", "SHA256", "", "", "", "", "", "", "", reply,
                                        sizeof reply),
            -1);
  EXPECT_EQ(orvotest::readFile(out), before);
  EXPECT_EQ(print(out).find("signingTime"), std::string::npos);
  // Leaving out the time must affect one call only; a setting that stuck would show here.
  ASSERT_EQ(kvSignFileDetached("ABC", doc_.c_str(), out.c_str()), 0);
  EXPECT_NE(print(out).find("signingTime"), std::string::npos) << "back after a NoSTime call";

  // A UTCTime of 13 characters, 1 January 2025 at 12:00:00, so the DER header searched for below
  // is 17 (the type) and 0D (the length).
  char preset[] = "250101120000Z";
  kvSetPKCS7SigningTimeValue(preset);
  kvSetPKCS7SigningTime(true);
  ASSERT_EQ(kvSignFileDetached("ABC", doc_.c_str(), out.c_str()), 0);
  // Switched off before the check, so later signings use the current time again. If the ASSERT
  // above ends the test early, the next SetUp does it.
  kvSetPKCS7SigningTime(false);
  EXPECT_NE(orvotest::hex(orvotest::readFile(out), "").find("170D" + orvotest::hex(
                                                                         reinterpret_cast<unsigned char*>(preset), 13, "")),
            std::string::npos)
      << "signingTime carries the preset text";
}

TEST_F(KvSignTest, EmptyFileAndLargerFile) {
  std::string empty = dir_->file("empty.txt");
  orvotest::writeFile(empty, Bytes());
  std::string out = empty + ".p7m";
  ASSERT_EQ(kvSignFileLite("ABC", empty.c_str(), out.c_str()), 0);
  std::string content = dir_->file("empty.out");
  EXPECT_NE(verify(out, "-out '" + content + "'").find("Verification successful"), std::string::npos);
  EXPECT_TRUE(orvotest::readFile(content).empty());

  std::string big = dir_->file("big.bin");
  // 3145745 bytes: the odd 17 at the end leave a partial last block for reads of any power-of-two
  // size from 32 bytes up.
  Bytes data(3 * 1024 * 1024 + 17);
  // A fixed formula gives varied bytes that are the same on each run, so a failure can be
  // repeated.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  orvotest::writeFile(big, data);
  out = big + ".p7m";
  ASSERT_EQ(kvSignFileLite("ABC", big.c_str(), out.c_str()), 0);
  content = dir_->file("big.out");
  EXPECT_NE(verify(out, "-out '" + content + "'").find("Verification successful"), std::string::npos);
  EXPECT_EQ(orvotest::readFile(content), data);
}

TEST_F(KvSignTest, FailuresLeaveNoOutput) {
  std::string out = dir_->file("fail.p7m");
  // Acts as a marker: each refused signing below names this file as output, except the one with
  // the missing folder, and the text must survive them all.
  orvotest::writeFile(out, std::string("earlier envelope"));
  // Trouble with the input or output file returns 1, while trouble with the identifier,
  // certificate or login returns -1.
  EXPECT_EQ(kvSignFileLite("ABC", dir_->file("missing.txt").c_str(), out.c_str()), 1);
  EXPECT_EQ(lastCode(), 0x90000019u);
  EXPECT_EQ(kvSignFileLite("ZZZ", doc_.c_str(), out.c_str()), -1);
  EXPECT_EQ(lastCode(), 0x90000062u);
  EXPECT_EQ(kvSignFileLite("CRT", doc_.c_str(), out.c_str()), -1);  // a certificate but no key
  EXPECT_EQ(lastCode(), 0x90000062u);
  EXPECT_EQ(kvSignFileLite("EXP", doc_.c_str(), out.c_str()), -1);
  EXPECT_EQ(lastCode(), 0x9000003Bu) << "expired signer certificate";
  EXPECT_EQ(kvSignFileLite("ABC", doc_.c_str(), dir_->file("no/such/folder/x.p7m").c_str()), 1);
  EXPECT_EQ(lastCode(), 0x9000006Du);
  EXPECT_EQ(text(orvotest::readFile(out)), "earlier envelope");

  // The session stays open and only the login is dropped, so the refusals below are about the
  // login and not about a missing module.
  ASSERT_EQ(kvLogout(), 0);
  EXPECT_EQ(kvSignFileLite("ABC", doc_.c_str(), out.c_str()), -1);
  EXPECT_EQ(lastCode(), 0x90000034u);
  unsigned char hash[32] = {0};
  char signature[256];
  EXPECT_EQ(kvSignHash("ABC", reinterpret_cast<char*>(hash), signature, "SHA256"), -1);
  EXPECT_EQ(lastCode(), 0x90000034u);
  // Later tests share this session and need it logged in again. The checks since the logout are
  // EXPECTs, so this line is reached even when one of them fails.
  ASSERT_EQ(kvLogin(kPin), 0);
  EXPECT_EQ(text(orvotest::readFile(out)), "earlier envelope");
}

TEST_F(KvSignTest, AddingASignerLeavesTheFirstUntouched) {
  std::string first = dir_->file("first.p7m");
  ASSERT_EQ(kvSignFileLite("ABC", doc_.c_str(), first.c_str()), 0);
  Bytes der = orvotest::readFile(first);
  // d2i moves the pointer it is given past the parsed bytes, so it works on a copy and der keeps
  // its own start.
  const unsigned char* p = der.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(cms, nullptr);
  // Duplicated because the original belongs to cms, which is changed before the comparison.
  ASN1_OCTET_STRING* before = ASN1_STRING_dup(
      CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0)));
  Bytes authDer = orvotest::readFile(orvotest::pki("auth.der"));
  const unsigned char* q = authDer.data();
  X509* auth = d2i_X509(nullptr, &q, static_cast<long>(authDer.size()));
  ASSERT_NE(auth, nullptr);
  char id[] = "AB";
  // No private key is passed to CMS_add1_signer below, so this identifier is what names the token
  // key; it must be set first and match the auth certificate.
  setCKAID(id);
  ASSERT_NE(kvcms::CMS_add1_signer(cms, auth, nullptr, nullptr, CMS_BINARY | CMS_NOSMIMECAP), nullptr);
  ASSERT_EQ(kvcms::cms_SignedData_final(cms, nullptr), 1);
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  ASSERT_EQ(sk_CMS_SignerInfo_num(signers), 2);
  // Compared on the parsed structure, where index 0 is still the signer that was read from the
  // file.
  EXPECT_EQ(ASN1_STRING_cmp(before, CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, 0))), 0);
  unsigned char* outDer = nullptr;
  // Given a null pointer, i2d allocates the buffer itself, hence the OPENSSL_free once the bytes
  // are copied out.
  int n = i2d_CMS_ContentInfo(cms, &outDer);
  ASSERT_GT(n, 0);
  std::string both = dir_->file("both.p7m");
  orvotest::writeFile(both, Bytes(outDer, outDer + n));
  OPENSSL_free(outDer);
  // By default openssl expects certificates fit for S/MIME signing; "any" leaves the purpose out,
  // so the result depends on the signatures and the chain.
  std::string v = verify(both, "-purpose any -out /dev/null");
  EXPECT_NE(v.find("Verification successful"), std::string::npos) << "both signers verify: " << v;
  ASN1_OCTET_STRING_free(before);
  X509_free(auth);
  CMS_ContentInfo_free(cms);
}

namespace {

// Rewrites blocks of a file in place (size unchanged) until stopped, from its
// own file descriptor: what a program saving over the file does.
class InPlaceWriter {
 public:
  // The thread starts in the body, when the members are initialised and the file is open. size
  // must be greater than one 4096-byte block, because the offset is taken modulo the difference.
  InPlaceWriter(const std::string& path, uint64_t from, uint64_t size) : from_(from), size_(size) {
    fd_ = ::open(path.c_str(), O_WRONLY);
    thread_ = std::thread([this] {
      unsigned char block[4096];
      unsigned seed = 7;
      // If the file did not open, the loop ends at once and the write count stays 0, which the
      // test reports.
      while (!stop_ && fd_ >= 0) {
        seed = seed * 1103515245u + 12345u;
        std::memset(block, static_cast<int>(seed >> 16), sizeof block);
        // The block ends inside the given range. With from 64 and size 8388544 the highest offset
        // is 64 + 8384447 = 8384511, so the last byte written is at 8388606 and the file never
        // grows.
        off_t at = static_cast<off_t>(from_ + (seed % (size_ - sizeof block)));
        if (::pwrite(fd_, block, sizeof block, at) > 0) ++writes_;
      }
    });
  }
  ~InPlaceWriter() { stopNow(); }
  // The order matters: the thread is joined before the descriptor is closed, or it could write to
  // a closed or reused one. The destructor's later call finds nothing left to join or close.
  long stopNow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return writes_;
  }

 private:
  int fd_ = -1;
  uint64_t from_, size_;
  // Atomic because the test's thread sets it while the writer's loop reads it.
  std::atomic<bool> stop_{false};
  std::atomic<long> writes_{0};
  std::thread thread_;
};

}  // namespace

// A file rewritten while it is signed: the result is a failure with its own code
// and the earlier output untouched, or an envelope that verifies; never a success
// with an envelope that does not. For a new envelope and for a signer added in
// place to an envelope whose content is being rewritten.
TEST_F(KvSignTest, InputRewrittenWhileSignedIsNeverABrokenEnvelope) {
  const size_t kSize = 8u << 20;
  Bytes data(kSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
  struct Case {
    const char* name;
    bool addSigner;
  };
  // Counted over all four runs, since a single run may finish without noticing a change; the check
  // at the end needs at least one refusal.
  int refused = 0;
  for (const Case& c : {Case{"new envelope", false}, Case{"new envelope again", false}, Case{"added signer", true},
                        Case{"added signer again", true}}) {
    // A new folder for each case, so the listing at the end shows only what this case left behind.
    orvotest::TempDir dir;
    std::string in = dir.file("doc.bin"), out = dir.file("doc.bin.p7m");
    orvotest::writeFile(in, data);
    uint64_t from = 0;
    if (c.addSigner) {
      // The envelope itself is the input: its content sits after a short header.
      ASSERT_EQ(kvSignFileLite("ABC", in.c_str(), out.c_str()), 0) << c.name;
      in = out;
      // Skips the structure at the front. The highest byte written lies before the end of the 8
      // MiB content whatever the header's length, so the certificates and signatures behind it
      // stay intact.
      from = 64;
    } else {
      orvotest::writeFile(out, std::string("earlier envelope"));
    }
    Bytes before = orvotest::readFile(out);
    int rc;
    {
      InPlaceWriter writer(in, from, kSize - 64);
      rc = c.addSigner ? kvAddSignLite("ABC", in.c_str()) : kvSignFileLite("ABC", in.c_str(), out.c_str());
      // stopNow also waits for the thread, so the file is at rest before it is verified or
      // compared below.
      EXPECT_GT(writer.stopNow(), 0) << c.name << ": the writer never ran";
    }
    unsigned long code = lastCode();
    if (rc == 0) {
      std::string v = verify(out, "-purpose any -out /dev/null");
      EXPECT_NE(v.find("Verification successful"), std::string::npos)
          << c.name << ": success reported for an envelope that does not verify: " << v;
    } else {
      ++refused;
      EXPECT_EQ(code, 0x9000006Eu) << c.name;
      EXPECT_STREQ(kvGetErrDescr(), "Il file \xc3\xa8 stato modificato durante la firma: firma non eseguita");
      // For an added signer the output is also the file being rewritten, so it differs from the
      // earlier bytes even when the library leaves it alone.
      if (!c.addSigner) {
        EXPECT_EQ(orvotest::readFile(out), before) << c.name << ": the earlier output was touched";
      }
    }
    // No work file beside the output, whatever the outcome.
    for (const std::string& name : dir.names()) EXPECT_EQ(name.find(".part-"), std::string::npos) << c.name << ": " << name;
  }
  EXPECT_GT(refused, 0) << "no signing saw its input change: the race was never run";
}
