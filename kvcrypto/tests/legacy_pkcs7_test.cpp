// The PKCS#7 and PKCS#12 routines of the older interface against openssl:
// SignedData around `openssl dgst -sign` values, signing with `openssl pkcs12
// -export` files, unpacking compared with `openssl smime -verify -noverify` and
// `openssl x509 -noout -subject -issuer -dates`.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <string>
#include <vector>

#include "LegacyPkcs7.h"
#include "TestSupport.h"
#include "kvcrypto.h"

using orvotest::Bytes;

namespace {

// The codes are compared with unsigned constants such as 0x90000037u and streamed under std::hex,
// so the value is kept unsigned on both sides.
unsigned long lastCode() { return static_cast<unsigned long>(kvLastErrno()); }
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// googletest builds a new fixture for each test, so each one works in its own dir_, while the key
// and certificate files under pki_ are only read.
class KvLegacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = orvotest::pki();
    data_ = pki_ + "/data.txt";
    signerPem_ = str(orvotest::readFile(pki_ + "/signer.pem"));
  }
  // Changing into dir_ first makes a bare name in a command, such as sig.bin, the same file as
  // file("sig.bin") in the test. The text returned is what the tests search.
  std::string run(const std::string& command) {
    return orvotest::run("cd '" + dir_.path() + "' && " + command, true).output;
  }
  // With -noverify openssl skips the certificate chain but still checks the signature over the
  // content. It reports success on standard error, so that stream has to be part of what run
  // returns.
  std::string smimeVerify(const std::string& p7, const std::string& out) {
    return run("openssl smime -verify -noverify -inform DER -in '" + p7 + "' -out '" + out + "'");
  }
  std::string file(const std::string& name) { return dir_.file(name); }

  orvotest::TempDir dir_;
  std::string pki_, data_, signerPem_;
};

}  // namespace

TEST_F(KvLegacyTest, SignedDataAroundACallersSignature) {
  // Each hex string is a DER object identifier followed by 0500, the NULL parameter, so an
  // algorithm written without its NULL fails too. The third case differs from the first only in
  // the case of the name, yet has to verify with a ripemd160 signature.
  struct Case {
    const char* digestName;
    const char* opensslDigest;
    const char* encryptionOid;  // digestEncryptionAlgorithm
  } cases[] = {
      {"SHA1", "sha1", "06092A864886F70D0101010500"},      // rsaEncryption, NULL
      {"RIPEMD160", "ripemd160", "06062B24030301020500"},  // ripemd160WithRSA, NULL
      {"sha1", "ripemd160", "06062B24030301020500"},       // only "SHA1" is SHA-1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digestName);
    // dgst signs the raw bytes of data.txt. Such a value verifies only if the SignedData has no
    // signed attributes, since with them the signature would have to cover the attributes instead.
    run("openssl dgst -" + std::string(c.opensslDigest) + " -sign '" + pki_ + "/signer.key' -out sig.bin '" + data_ +
        "'");
    Bytes sig = orvotest::readFile(file("sig.bin"));
    // The output name is the same in every round, so a failure stops the test here before the
    // previous round's p.p7m could be verified in its place.
    ASSERT_EQ(packPkcs7bis(sig.data(), static_cast<int>(sig.size()), signerPem_.data(),
                           static_cast<int>(signerPem_.size()), data_.c_str(), c.digestName, file("p.p7m").c_str()),
              0)
        << std::hex << lastCode();
    std::string v = smimeVerify(file("p.p7m"), file("p.out"));
    EXPECT_NE(v.find("Verification successful"), std::string::npos) << v;
    EXPECT_EQ(orvotest::readFile(file("p.out")), orvotest::readFile(data_));
    std::string hex = orvotest::hex(orvotest::readFile(file("p.p7m")), "");
    EXPECT_NE(hex.find(c.encryptionOid), std::string::npos);
    // 02 01 01 is the DER INTEGER of one byte with the value 1.
    EXPECT_NE(hex.find("020101"), std::string::npos) << "version 1";
  }
  // Without content: a data content holding an empty OCTET STRING.
  Bytes sig = orvotest::readFile(file("sig.bin"));
  // sig.bin still holds the ripemd160 signature of the last round, though "SHA1" is named here.
  // Packing succeeds all the same, so only the structure is checked and the result is not
  // verified.
  ASSERT_EQ(packPkcs7Detached(sig.data(), static_cast<int>(sig.size()), signerPem_.data(),
                              static_cast<int>(signerPem_.size()), "SHA1", file("d.p7s").c_str()),
            0);
  // The SEQUENCE length 0F is 15 bytes: 11 for the data identifier (06 09 and nine bytes) and 4
  // for A0 02 04 00, the explicit tag around an empty OCTET STRING.
  EXPECT_NE(orvotest::hex(orvotest::readFile(file("d.p7s")), "").find("300F06092A864886F70D010701A0020400"),
            std::string::npos);
  // Refusals.
  EXPECT_EQ(packPkcs7bis(sig.data(), static_cast<int>(sig.size()), "not a certificate", 17, data_.c_str(), "SHA1",
                         file("x.p7m").c_str()),
            -1);
  EXPECT_EQ(lastCode(), 0x90000037u);
  EXPECT_EQ(packPkcs7bis(sig.data(), static_cast<int>(sig.size()), signerPem_.data(),
                         static_cast<int>(signerPem_.size()), file("missing").c_str(), "SHA1", file("x.p7m").c_str()),
            -1);
  EXPECT_EQ(lastCode(), 0x90000008u);
}

TEST_F(KvLegacyTest, SigningWithAPkcs12File) {
  // The default case takes whatever encryption the installed openssl chooses, the second forces
  // 3DES for key and certificate alike, and the third puts further certificates beside the
  // signer's.
  struct Case {
    const char* name;
    std::string make;  // makes in.p12 with password "pw"
  } cases[] = {
      {"default", "openssl pkcs12 -export -in '" + pki_ + "/signer.pem' -inkey '" + pki_ +
                      "/signer.key' -passout pass:pw -out in.p12"},
      {"3DES", "openssl pkcs12 -export -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -in '" + pki_ +
                   "/signer.pem' -inkey '" + pki_ + "/signer.key' -passout pass:pw -out in.p12"},
      {"with chain", "openssl pkcs12 -export -in '" + pki_ + "/signer.pem' -inkey '" + pki_ +
                         "/signer.key' -certfile '" + pki_ + "/chain.pem' -passout pass:pw -out in.p12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old file goes first, so an export that fails cannot leave the previous case's in.p12 to
    // be tested again.
    run("rm -f in.p12 && " + c.make);
    ASSERT_EQ(kvSignp12(file("in.p12").c_str(), "pw", data_.c_str(), file("s.p7m").c_str()), 0)
        << std::hex << lastCode();
    std::string v = smimeVerify(file("s.p7m"), file("s.out"));
    EXPECT_NE(v.find("Verification successful"), std::string::npos) << v;
    EXPECT_EQ(orvotest::readFile(file("s.out")), orvotest::readFile(data_));
    EXPECT_EQ(kvSignp12(file("in.p12").c_str(), "wrong", data_.c_str(), file("w.p7m").c_str()), -1);
    // The code stays 0 here, so a caller can recognise this failure only by the -1 returned.
    EXPECT_EQ(lastCode(), 0u) << "a wrong password";
  }
  Bytes p12 = orvotest::readFile(file("in.p12"));
  // Half of the file is shorter than its outer DER length announces, so parsing fails even though
  // the password is right.
  orvotest::writeFile(file("damaged.p12"), Bytes(p12.begin(), p12.begin() + static_cast<long>(p12.size() / 2)));
  EXPECT_EQ(kvSignp12(file("damaged.p12").c_str(), "pw", data_.c_str(), file("w.p7m").c_str()), -1);
  EXPECT_EQ(lastCode(), 0x9000001Au);
  EXPECT_EQ(kvSignp12(file("missing.p12").c_str(), "pw", data_.c_str(), file("w.p7m").c_str()), -1);
  EXPECT_EQ(lastCode(), 0x90000019u);
  orvotest::writeFile(file("empty.txt"), Bytes());
  // The PKCS#12 file and password are the good ones again, which leaves the empty content as the
  // only cause of the refusal.
  EXPECT_EQ(kvSignp12(file("in.p12").c_str(), "pw", file("empty.txt").c_str(), file("w.p7m").c_str()), -1);
  EXPECT_EQ(lastCode(), 0x9000001Fu);
}

TEST_F(KvLegacyTest, UnpackGivesTheContentAndTheCertificateListing) {
  run("openssl base64 -in '" + pki_ + "/signed-attached.p7m' -out b64.p7m");
  // The listing openssl gives for every certificate of the structure, in order.
  run("openssl pkcs7 -inform DER -in '" + pki_ + "/signed-attached.p7m' -print_certs -out certs.pem");
  // awk starts a new file at each BEGIN line; text before the first goes to c.pem, which the
  // pattern c[0-9]*.pem passes over. The shell sorts the names, so the order of the structure
  // holds up to nine certificates, as c10 would come before c2.
  std::string want =
      run("awk '/BEGIN/{n++} {print > (\"c\" n \".pem\")}' certs.pem && for f in c[0-9]*.pem; do "
          "openssl x509 -in $f -noout -subject -issuer -dates -nameopt compat; done");
  ASSERT_NE(want.find("subject=/"), std::string::npos) << want;
  smimeVerify(pki_ + "/signed-attached.p7m", file("want.out"));
  for (const std::string& input : {pki_ + "/signed-attached.p7m", file("b64.p7m")}) {
    SCOPED_TRACE(input);
    std::vector<char> listing(16384, 0);
    // Starting at 5 tells adding from overwriting: a listing of 300 characters must give 305,
    // while its text still begins at index 0 of the buffer.
    long length = 5;
    ASSERT_EQ(kvPKCS7UnPack(input.c_str(), file("u.out").c_str(), listing.data(), &length), 0)
        << std::hex << lastCode();
    EXPECT_EQ(orvotest::readFile(file("u.out")), orvotest::readFile(file("want.out")));
    EXPECT_EQ(std::string(listing.data(), static_cast<size_t>(length - 5)), want);
    EXPECT_EQ(length, static_cast<long>(want.size()) + 5) << "added to the length given";
  }
  // A null path gives its code as the return value itself, unlike the junk file below, which
  // returns -1 and leaves the code to lastCode.
  EXPECT_EQ(kvPKCS7UnPack(nullptr, file("u.out").c_str(), nullptr, nullptr), 0x90000004);
  orvotest::writeFile(file("junk.p7m"), std::string("MIIB not a pkcs7 !!!\n"));
  EXPECT_EQ(kvPKCS7UnPack(file("junk.p7m").c_str(), file("u.out").c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(lastCode(), 0x90000006u);
}

TEST_F(KvLegacyTest, AttributeHelpersAndPkcs12Listing) {
  PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
  ASSERT_NE(si, nullptr);
  for (int i = 0; i < 2; ++i) {
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("x"), 1);
    EXPECT_EQ(kvPKCS7_add_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, value), 1);
  }
  EXPECT_EQ(sk_X509_ATTRIBUTE_num(si->unauth_attr), 2) << "the same NID twice: two attributes";
  EXPECT_EQ(add_signed_time(si), 1);
  // UTCTime form, YYMMDDHHMMSSZ: noon on 1 January 2025. A fixed value lets the attribute be
  // compared exactly further down.
  char preset[] = "250101120000Z";
  kvSetPKCS7SigningTimeValue(preset);
  EXPECT_EQ(xadd_signed_time(si), 1);
  // The signed attribute is set, not appended: the preset time replaces the first.
  EXPECT_EQ(sk_X509_ATTRIBUTE_num(si->auth_attr), 1);
  // The pointer returned belongs to si, so it is not freed here and must be read before si is
  // released.
  ASN1_TYPE* t = PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
  ASSERT_TRUE(t && t->type == V_ASN1_UTCTIME);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->value.utctime->data), t->value.utctime->length), preset);
  PKCS7_SIGNER_INFO_free(si);

  std::string p12Path = pki_ + "/signer.p12";
  BIO* in = BIO_new_file(p12Path.c_str(), "rb");
  PKCS12* p12 = d2i_PKCS12_bio(in, nullptr);
  BIO_free(in);
  ASSERT_NE(p12, nullptr);
  // Option 1 leaves out the key, 2 leaves out the certificates, and 4 drops neither. The same p12
  // serves every call, so a call must leave it usable for the next.
  struct Case {
    int options;
    bool key, cert;
  } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}, {4, true, true}};
  for (const Case& c : cases) {
    BIO* out = BIO_new(BIO_s_mem());
    char pass[] = "pem-pass";
    EXPECT_EQ(dump_certs_keys_p12(out, p12, "test", 4, c.options, pass), 1) << c.options;
    char* p = nullptr;
    long n = BIO_get_mem_data(out, &p);
    // The memory belongs to the BIO and has no terminating zero, so it is copied by length before
    // BIO_free.
    std::string text(p, static_cast<size_t>(n));
    EXPECT_EQ(text.find("BEGIN ENCRYPTED PRIVATE KEY") != std::string::npos, c.key) << c.options;
    EXPECT_EQ(text.find("BEGIN CERTIFICATE") != std::string::npos, c.cert) << c.options;
    EXPECT_EQ(text.find("subject=/") != std::string::npos, c.cert) << c.options;
    BIO_free(out);
  }
  BIO* out = BIO_new(BIO_s_mem());
  // The password length is passed separately, 5 for "wrong" and 4 for "test" above. Failure is 0
  // here, not the -1 of the kv file functions.
  EXPECT_EQ(dump_certs_keys_p12(out, p12, "wrong", 5, 0, nullptr), 0);
  BIO_free(out);
  PKCS12_free(p12);
}
