// Backup envelopes against openssl and a SoftHSM2 token holding an RSA-1024 and
// an RSA-2048 decryption key ("D1", "D2", written with --usage-decrypt): ours open
// with `openssl cms -decrypt` and `openssl smime -decrypt`, openssl's (DER, BER
// from -stream, base64, smime) open with kvDecodeSC. The same keys as session
// objects of the library's own software token (slot 0 of libproVer) open them too.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Backup.h"
#include "Pkcs11Types.h"
#include "TestSupport.h"
#include "kvcrypto.h"
#include "tsa_peers.h"

using orvotest::Bytes;

namespace {

const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";
// The same digits stand in the text given to startSoftHsmToken and in the pkcs11-tool command
// below; the three have to change together.
char kPin[] = "12345678";

// Unsigned, so that codes with the top bit set compare equal to the hexadecimal literals in the
// tests.
unsigned long lastCode() { return static_cast<unsigned long>(kvLastErrno()); }
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The token, its two keys and the scratch folder are made once and shared by the tests of this
// fixture, which therefore use file names of their own. A set-up failure is kept as text and
// reported by SetUp before a test body runs.
class KvBackupTest : public ::testing::Test {
 protected:
  // The order matters: the token must exist before pkcs11-tool can write to it, and the library's
  // session is opened last, when both keys and certificates are in place.
  static void SetUpTestSuite() {
    dir_ = new orvotest::TempDir;
    unsigned long tokenSlot = 0;
    if (!tsapeer::startSoftHsmToken(dir_->file("hsm"), "Backup 87654321 12345678", &tokenSlot, &setupError_)) return;
    int slot = static_cast<int>(tokenSlot);
    // Two encryption certificates from the test CA, their keys on the token for
    // decryption only.
    std::string pki = orvotest::pki(), d = dir_->path();
    std::string tool = "pkcs11-tool --module " + std::string(kModule) + " --token-label Backup --login --pin 12345678 ";
    std::string script = "cd '" + d + "' && printf 'keyUsage=critical,keyEncipherment,dataEncipherment\\n' > enc.ext";
    struct Key {
      // The identifiers are hexadecimal for pkcs11-tool: 4431 is the bytes 0x44 0x31, the text
      // "D1". That is why decode can pass the key's name as the identifier.
      std::string name, bits, id, serial;
    } keys[] = {{"D1", "1024", "4431", "901"}, {"D2", "2048", "4432", "902"}};
    for (const Key& k : keys) {
      const std::string& name = k.name;
      const std::string& bits = k.bits;
      const std::string& id = k.id;
      // The commands are joined with && so that the first failure stops the script and gives its
      // status. Each key is also converted to unencrypted PKCS#8 DER, the form that is written to
      // the token under the same identifier as its certificate.
      script += " && openssl genrsa -out " + name + ".key " + bits + " 2>/dev/null && openssl req -new -key " + name +
                ".key -subj '/CN=Cifratura " + name + "' -out " + name + ".csr && openssl x509 -req -in " + name +
                ".csr -CA '" + pki + "/ca.pem' -CAkey '" + pki + "/ca.key' -set_serial " + k.serial +
                " -days 30 -extfile enc.ext -out " + name + ".pem 2>/dev/null" + " && openssl x509 -in " + name +
                ".pem -outform DER -out " + name + ".der && openssl pkcs8 -topk8 -nocrypt -in " + name +
                ".key -outform DER -out " + name + ".p8 && " + tool + "--write-object " + name +
                ".der --type cert --id " + id + " >/dev/null && " + tool + "--write-object " + name +
                ".p8 --type privkey --id " + id + " --usage-decrypt >/dev/null";
    }
    orvotest::CommandResult r = orvotest::run(script, true);
    if (r.status != 0) {
      setupError_ = "decryption keys: " + r.output;
      return;
    }
    // An empty text means success here, as SetUp expects.
    setupError_ = tsapeer::openTokenSession(kModule, slot, kPin);
  }
  // The session is closed before the folder goes, because the token's files lie inside it. This
  // also runs after a set-up that returned early, when no session was opened.
  static void TearDownTestSuite() {
    tsapeer::closeTokenSession();
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(setupError_.empty()) << setupError_; }

  static std::string file(const std::string& name) { return dir_->file(name); }
  static std::string pem(const std::string& key) { return str(orvotest::readFile(file(key + ".pem"))); }
  // Passes the PEM certificate as memory and length. The result is 0 on success and -1 on refusal,
  // whereas decode gives 1 on refusal.
  int encode(const std::string& in, const std::string& out, const std::string& key) {
    std::string p = pem(key);
    return kvEncodeHID_AES(in.c_str(), out.c_str(), p.data(), static_cast<int>(p.size()));
  }
  // The key names the certificate that is looked up among the recipients, and id names the private
  // key on the token. They are the same unless a test gives an id, as the row with D2's
  // certificate and D1's key does.
  int decode(const std::string& in, const std::string& out, const std::string& key, const char* id = nullptr) {
    std::string p = pem(key);
    return kvDecodeSC(in.c_str(), out.c_str(), "", p.data(), static_cast<int>(p.size()), id ? id : key.c_str());
  }
  // Commands run inside the scratch folder, so they can use bare file names. The exit status is
  // dropped: a failed command shows up later, when its output file is missing or differs.
  std::string run(const std::string& command) {
    return orvotest::run("cd '" + dir_->path() + "' && " + command, true).output;
  }

  static orvotest::TempDir* dir_;
  static std::string setupError_;
};

orvotest::TempDir* KvBackupTest::dir_ = nullptr;
std::string KvBackupTest::setupError_;

// Repeatable test data without a short cycle of equal bytes: each byte is bits 9 to 16 of the
// index times the constant. Index 0 gives 0, index 1 gives 188 and index 2 gives 121. A size of 0
// gives an empty file.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 2654435761u) >> 9);
  return b;
}

}  // namespace

TEST_F(KvBackupTest, OurBackupsOpenWithOpensslAndWithTheCard) {
  for (const char* key : {"D1", "D2"}) {
    // The sizes lie around the 16-byte AES block: empty, one byte, one short of a block, exactly
    // one block, many whole blocks, and a long file with one byte over.
    for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(4096), size_t(300001)}) {
      SCOPED_TRACE(std::string(key) + " " + std::to_string(size));
      Bytes data = pattern(size);
      orvotest::writeFile(file("plain.bin"), data);
      ASSERT_EQ(encode(file("plain.bin"), file("plain.p7e"), key), 0) << std::hex << lastCode();
      // The envelope's form: version 0, one recipient, AES-256-CBC with a 16-byte IV.
      Bytes der = orvotest::readFile(file("plain.p7e"));
      // d2i_PKCS7 moves this pointer past what it parsed; the check further down compares it with
      // the end of the file to find trailing bytes.
      const unsigned char* p = der.data();
      PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
      ASSERT_NE(p7, nullptr);
      ASSERT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_enveloped);
      EXPECT_EQ(ASN1_INTEGER_get(p7->d.enveloped->version), 0);
      EXPECT_EQ(sk_PKCS7_RECIP_INFO_num(p7->d.enveloped->recipientinfo), 1);
      X509_ALGOR* alg = p7->d.enveloped->enc_data->algorithm;
      EXPECT_EQ(OBJ_obj2nid(alg->algorithm), NID_aes_256_cbc);
      // Fatal, because the next line reads the octet string through this pointer.
      ASSERT_TRUE(alg->parameter && alg->parameter->type == V_ASN1_OCTET_STRING);
      EXPECT_EQ(alg->parameter->value.octet_string->length, 16);
      // Padding adds 1 to 16 bytes, so whole blocks grow by a full one: 0 becomes 16, 15 becomes
      // 16, 16 becomes 32 and 300001 becomes 300016.
      EXPECT_EQ(p7->d.enveloped->enc_data->enc_data->length, static_cast<int>((size / 16 + 1) * 16));
      PKCS7_free(p7);
      EXPECT_EQ(p, der.data() + der.size()) << "DER, nothing after it";
      std::string asn1 = run("openssl asn1parse -inform DER -in plain.p7e");
      EXPECT_NE(asn1.find(":aes-256-cbc"), std::string::npos) << asn1;

      // The outputs of the previous size or key are removed first, otherwise a command that failed
      // could be judged by an old file.
      run("rm -f cms.out smime.out card.out");
      run("openssl cms -decrypt -inform DER -in plain.p7e -recip " + std::string(key) + ".pem -inkey " + key +
          ".key -out cms.out");
      run("openssl smime -decrypt -inform DER -in plain.p7e -recip " + std::string(key) + ".pem -inkey " + key +
          ".key -out smime.out");
      EXPECT_EQ(orvotest::readFile(file("cms.out")), data) << "openssl cms -decrypt";
      EXPECT_EQ(orvotest::readFile(file("smime.out")), data) << "openssl smime -decrypt";
      ASSERT_EQ(decode(file("plain.p7e"), file("card.out"), key), 0) << std::hex << lastCode();
      EXPECT_EQ(orvotest::readFile(file("card.out")), data) << "kvDecodeSC";
    }
  }
}

TEST_F(KvBackupTest, OpensslEnvelopesOpenWithTheCard) {
  Bytes data = pattern(100000);
  orvotest::writeFile(file("o.bin"), data);
  // KEY stands for the certificate's name and occurs once in each command. The rows vary the
  // encoding: definite lengths, the indefinite lengths of -stream, and base64 without PEM header
  // lines, which the decoder has to recognise by itself.
  struct Case {
    const char* name;
    const char* command;
  } cases[] = {
      {"cms DER", "openssl cms -encrypt -aes256 -binary -outform DER -in o.bin -out o.p7e KEY.pem"},
      {"cms BER stream", "openssl cms -encrypt -aes256 -binary -stream -outform DER -in o.bin -out o.p7e KEY.pem"},
      {"cms base64", "openssl cms -encrypt -aes256 -binary -outform DER -in o.bin KEY.pem | openssl base64 -out o.p7e"},
      {"smime DER", "openssl smime -encrypt -aes256 -binary -outform DER -in o.bin -out o.p7e KEY.pem"},
      {"cms -recip", "openssl cms -encrypt -aes256 -binary -outform DER -in o.bin -out o.p7e -recip KEY.pem"},
  };
  for (const char* key : {"D1", "D2"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(key) + " " + c.name);
      std::string command = c.command;
      command.replace(command.find("KEY"), 3, key);
      // Both files are removed first, so that a failed openssl command leaves no envelope of the
      // previous row to decode.
      run("rm -f o.p7e o.out && " + command);
      ASSERT_EQ(decode(file("o.p7e"), file("o.out"), key), 0) << std::hex << lastCode();
      EXPECT_EQ(orvotest::readFile(file("o.out")), data);
    }
  }
  // Empty file through openssl.
  orvotest::writeFile(file("e.bin"), Bytes());
  // An empty plaintext still has one cipher block, all padding, so the decoder must accept it and
  // write an empty file.
  run("openssl cms -encrypt -aes256 -binary -outform DER -in e.bin -out e.p7e D2.pem");
  ASSERT_EQ(decode(file("e.p7e"), file("e.out"), "D2"), 0);
  EXPECT_TRUE(orvotest::readFile(file("e.out")).empty());
}

// Two kinds of refusal are told apart: input that cannot be read as an envelope gives 0x90000006,
// and an envelope that the given certificate and key cannot open, or whose padding is wrong, gives
// 0x90000042.
TEST_F(KvBackupTest, BadBackupsAreRefusedWithoutPartialPlaintext) {
  Bytes data = pattern(50000);
  orvotest::writeFile(file("b.bin"), data);
  ASSERT_EQ(encode(file("b.bin"), file("b.p7e"), "D2"), 0);
  std::string good = str(orvotest::readFile(file("b.p7e")));
  // The encrypted content is the last thing in the file, so the final 16 bytes are the last cipher
  // block and the byte at size - 17 ends the block before it. 50000 bytes are 3125 whole blocks,
  // hence a padding value of 16; 0x10 xor 0x55 is 0x45, or 69, and padding cannot exceed 16.
  std::string badLast = good;
  // In CBC a byte of the next-to-last cipher block flips the same byte of the last
  // plain block: the padding byte (16 here, the data being whole blocks) turns into
  // 0x45, never valid padding. Changing the last cipher block instead garbles the
  // block at random and leaves valid padding about once in 256 runs.
  badLast[badLast.size() - 17] ^= 0x55;
  std::string badLength = good.substr(0, good.size() - 16);
  struct Case {
    const char* name;
    std::string envelope;
    const char* key;
    const char* id;
    unsigned long code;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 5), "D2", "D2", 0x90000006},
      {"bad last block", badLast, "D2", "D2", 0x90000042},
      {"another certificate", good, "D1", "D1", 0x90000042},
      {"key of another identifier", good, "D2", "D1", 0x90000042},
      {"identifier of 64 characters", good, "D2", "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD",
       0x90000042},
      {"base64 garbage", "MIIB !!! not base64\n", "D2", "D2", 0x90000006},
      {"a signed envelope", str(orvotest::readFile(orvotest::pki("signed-attached.p7m"))), "D2", "D2", 0x90000006},
  };
  // Each envelope is decoded twice: first over an existing output, which must survive, then with
  // no output there, when none may appear. Together they rule out both overwriting and leaving a
  // partial file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvotest::writeFile(file("bad.p7e"), c.envelope);
    orvotest::writeFile(file("bad.out"), std::string("earlier file"));
    EXPECT_EQ(decode(file("bad.p7e"), file("bad.out"), c.key, c.id), 1);
    EXPECT_EQ(lastCode(), c.code);
    EXPECT_EQ(str(orvotest::readFile(file("bad.out"))), "earlier file") << "no partial plaintext under the name";
    // The comparison sits inside EXPECT_TRUE so that a failure does not print two binary envelopes
    // of some 50000 bytes.
    EXPECT_TRUE(str(orvotest::readFile(file("bad.p7e"))) == c.envelope) << "the backup stays";
    std::remove(file("bad.out").c_str());
    EXPECT_EQ(decode(file("bad.p7e"), file("bad.out"), c.key, c.id), 1);
    EXPECT_FALSE(exists(file("bad.out"))) << "no output at all";
  }
  // The codes the backup program tells apart.
  EXPECT_EQ(decode(file("missing.p7e"), file("bad.out"), "D2"), 1);
  EXPECT_EQ(lastCode(), 0x90000008u) << "no input";
  orvotest::writeFile(file("b2.p7e"), good);
  EXPECT_EQ(decode(file("b2.p7e"), file("no/such/folder/b.out"), "D2"), 1);
  EXPECT_EQ(lastCode(), 0x90000003u) << "output cannot be created";
  // 17 is the length of the text. The input is a good backup, so the code comes from the
  // certificate alone.
  EXPECT_EQ(kvDecodeSC(file("b2.p7e").c_str(), file("bad.out").c_str(), "", "not a certificate", 17, "D2"), 1);
  EXPECT_EQ(lastCode(), 0x90000037u);
  // The encoder has its own code for an output that cannot be created, 0x90000007, where the
  // decoder reports 0x90000003.
  EXPECT_EQ(encode(file("b.bin"), file("no/such/folder/b.p7e"), "D2"), -1);
  EXPECT_EQ(lastCode(), 0x90000007u);
  // Output named like the input: the backup is read whole before it is replaced.
  orvotest::writeFile(file("same.p7e"), good);
  ASSERT_EQ(decode(file("same.p7e"), file("same.p7e"), "D2"), 0) << std::hex << lastCode();
  EXPECT_EQ(orvotest::readFile(file("same.p7e")), data);
  // ... and a failing one leaves it intact.
  orvotest::writeFile(file("same.p7e"), good);
  // D1's certificate is not the recipient, so decoding fails after the input was read, the point
  // at which an early replacement would have destroyed the only copy.
  EXPECT_EQ(decode(file("same.p7e"), file("same.p7e"), "D1"), 1);
  EXPECT_TRUE(str(orvotest::readFile(file("same.p7e"))) == good);
}

// The same earlier backup stays under the output name through three refusals and is compared after
// each, so a refusal that emptied or removed the file would be seen at once.
TEST_F(KvBackupTest, EncryptionRefusalsLeaveOutputsAlone) {
  orvotest::writeFile(file("x.bin"), std::string("dati riservati"));
  std::string der = str(orvotest::readFile(file("D2.der")));
  orvotest::writeFile(file("x.p7e"), std::string("earlier backup"));
  // kvEncodeHID_AES takes PEM text in memory, so the DER form of the very same certificate is
  // refused.
  EXPECT_EQ(kvEncodeHID_AES(file("x.bin").c_str(), file("x.p7e").c_str(), der.data(), static_cast<int>(der.size())),
            -1);
  EXPECT_EQ(lastCode(), 0x9000001Bu) << "a DER certificate in memory";
  EXPECT_EQ(str(orvotest::readFile(file("x.p7e"))), "earlier backup");
  EXPECT_EQ(encode(file("missing.bin"), file("x.p7e"), "D2"), -1);
  EXPECT_EQ(lastCode(), 0x90000008u);
  EXPECT_EQ(str(orvotest::readFile(file("x.p7e"))), "earlier backup");
  // This function takes the path of a certificate file instead of its contents; a missing one has
  // a code different from that of a missing input.
  EXPECT_EQ(kvEncodeCert_AES(file("x.bin").c_str(), file("x.p7e").c_str(), file("missing.pem").c_str()), -1);
  EXPECT_EQ(lastCode(), 0x9000003Fu);
  EXPECT_EQ(str(orvotest::readFile(file("x.p7e"))), "earlier backup");
  // The same DER certificate from a file is accepted.
  ASSERT_EQ(kvEncodeCert_AES(file("x.bin").c_str(), file("x.p7e").c_str(), file("D2.der").c_str()), 0);
  ASSERT_EQ(decode(file("x.p7e"), file("x.out"), "D2"), 0);
  EXPECT_EQ(str(orvotest::readFile(file("x.out"))), "dati riservati");
}

TEST_F(KvBackupTest, UnwrappingTakesTheEncryptedKeysOwnLength) {
  // A 2048-bit wrapped key has 256 bytes: all of them reach the token.
  orvotest::writeFile(file("k.bin"), std::string("chiave"));
  ASSERT_EQ(encode(file("k.bin"), file("k.p7e"), "D2"), 0);
  Bytes der = orvotest::readFile(file("k.p7e"));
  const unsigned char* p = der.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(p7, nullptr);
  // This points into p7 and is not a copy, so p7 has to live until the last use of the wrapped
  // key; it is freed at the end of the test, after the stream that was built over it.
  ASN1_OCTET_STRING* wrapped = sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, 0)->enc_key;
  ASSERT_EQ(wrapped->length, 256);
  unsigned char out[266];
  // 32 bytes come back: the AES-256 content key, with its RSA padding removed.
  EXPECT_EQ(kvDecodificaKey(wrapped->data, wrapped->length, out, sizeof out, "D2"), 32);
  // This overload takes no input length and works with 128 bytes, the size of an RSA-1024 block,
  // so it cannot unwrap a key made for D2.
  EXPECT_EQ(kvDecodificaKey(wrapped->data, out, sizeof out, "D2"), -1) << "the first 128 bytes only";
  // A buffer of 10 bytes cannot hold the 32-byte key. The code is the token's own
  // CKR_BUFFER_TOO_SMALL, not one of the library's 0x9000 range.
  EXPECT_EQ(kvDecodificaKey(wrapped->data, wrapped->length, out, 10, "D2"), -1);
  EXPECT_EQ(lastCode(), 0x150u) << "buffer too small";
  // In PKCS#11 a decryption stays active after a buffer-too-small answer, and starting another
  // would then be refused. This repeat succeeds only if the failed call ended its operation.
  EXPECT_EQ(kvDecodificaKey(wrapped->data, wrapped->length, out, sizeof out, "D2"), 32) << "the token is free again";
  // An unknown identifier also returns -1 but leaves the code at 0, so a caller must look at the
  // return value and not at the code alone.
  EXPECT_EQ(kvDecodificaKey(wrapped->data, wrapped->length, out, sizeof out, "ZZ"), -1);
  EXPECT_EQ(lastCode(), 0u) << "no such key";
  // The in-memory stream over the same envelope.
  BIO* in = BIO_new_mem_buf(pem("D2").data(), -1);
  // The text needs a name of its own because BIO_new_mem_buf does not copy it: it must outlive the
  // stream that reads from it.
  std::string certText = pem("D2");
  BIO_free(in);
  in = BIO_new_mem_buf(certText.data(), static_cast<int>(certText.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(cert, nullptr);
  // The public key is borrowed from cert, which is therefore freed after the stream. Reading from
  // the returned stream yields the plaintext.
  BIO* plain = kvPKCS7_dataDecode(p7, X509_get0_pubkey(cert), nullptr, cert, "D2");
  ASSERT_NE(plain, nullptr);
  char buffer[64] = {0};
  int n = BIO_read(plain, buffer, sizeof buffer);
  // BIO_read returns 0 or less on failure; without the guard a negative count would turn into a
  // huge size.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n > 0 ? n : 0)), "chiave");
  // The result may be a chain of streams, so the whole chain is freed and not just its head.
  BIO_free_all(plain);
  X509_free(cert);
  PKCS7_free(p7);
}

namespace {

// A private-key template of an OpenSSL RSA key, as a session object for decryption.
struct KeyTemplate {
  std::vector<Bytes> values;
  std::vector<CK_ATTRIBUTE> attrs;
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE keyType = CKK_RSA;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  KeyTemplate(EVP_PKEY* key, const std::string& id) {
    // CKA_TOKEN false makes a session object that is not stored, and CKA_PRIVATE false lets a
    // session without login create and use it. The test opens its session without a PIN.
    attrs = {{CKA_CLASS, &keyClass, sizeof keyClass},
             {CKA_KEY_TYPE, &keyType, sizeof keyType},
             {CKA_TOKEN, &no, 1},
             {CKA_PRIVATE, &no, 1},
             {CKA_DECRYPT, &yes, 1}};
    // One identifier and eight key numbers make nine, so the vector does not reallocate while
    // attrs points into its elements.
    values.reserve(9);
    values.emplace_back(id.begin(), id.end());
    attrs.push_back({CKA_ID, values.back().data(), values.back().size()});
    const std::pair<CK_ATTRIBUTE_TYPE, const char*> parts[] = {{CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},
                                                               {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
                                                               {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D},
                                                               {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
                                                               {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
                                                               {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
                                                               {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
                                                               {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
    // PKCS#11 takes big integers as unsigned big-endian bytes, which is what BN_bn2bin writes,
    // without leading zeros: an exponent of 65537 becomes the three bytes 01 00 01. OpenSSL
    // allocates the number when given a null pointer, so it is freed on each turn.
    for (const auto& part : parts) {
      BIGNUM* bn = nullptr;
      EVP_PKEY_get_bn_param(key, part.second, &bn);
      Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
      BN_bn2bin(bn, b.data());
      BN_free(bn);
      values.push_back(b);
      attrs.push_back({part.first, values.back().data(), values.back().size()});
    }
  }
};

}  // namespace

// Works without the fixture: the keys are created through PKCS#11 calls in the session that
// kvOpenSessionLite opened, and the backup functions then find them by identifier. Backups made by
// the library and streamed ones made by openssl are both opened.
TEST(KvBackupOwnToken, SessionKeysOfTheSoftwareTokenOpenTheBackups) {
  orvotest::TempDir dir;
  std::string d = dir.path(), pki = orvotest::pki();
  std::string script = "cd '" + d + "' && printf 'keyUsage=critical,keyEncipherment\\n' > enc.ext";
  for (const char* k : {"O1:1024", "O2:2048"}) {
    // "O1:1024" is cut into the name, its first two characters, and the key size, the text from
    // position 3 on.
    std::string name(k, 2), bits(k + 3);
    script += " && openssl genrsa -out " + name + ".key " + bits + " 2>/dev/null && openssl req -new -key " + name +
              ".key -subj '/CN=Cifratura " + name + "' -out " + name + ".csr && openssl x509 -req -in " + name +
              ".csr -CA '" + pki + "/ca.pem' -CAkey '" + pki + "/ca.key' -set_serial " +
              (name == "O1" ? "911" : "912") + " -days 30 -extfile enc.ext -out " + name + ".pem 2>/dev/null";
  }
  orvotest::CommandResult made = orvotest::run(script, true);
  ASSERT_EQ(made.status, 0) << made.output;

  ASSERT_EQ(kvOpenSessionLite(KV_TEST_PROVER_MODULE, 0), 0) << std::hex << lastCode();
  // The module is already loaded, so dlopen of the same path returns the same instance. Its
  // functions therefore see the session the library opened, which the search below depends on.
  void* module = dlopen(KV_TEST_PROVER_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr);
  auto getList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(module, "C_GetFunctionList"));
  ASSERT_NE(getList, nullptr);
  CK_FUNCTION_LIST_PTR p = nullptr;
  ASSERT_EQ(getList(&p), CKR_OK);
  // The in-memory slot takes no second session: the keys go in through the
  // library's own one (session objects are the application's, whatever session
  // made them).
  CK_SESSION_HANDLE session = 0;
  // The session's handle is looked for among the first four values, and the search stops at the
  // first one open on slot 0. Zero can mean "not found" because PKCS#11 keeps it as the invalid
  // handle.
  for (CK_SESSION_HANDLE h = 1; h <= 4 && !session; ++h) {
    CK_SESSION_INFO info;
    if (p->C_GetSessionInfo(h, &info) == CKR_OK && info.slotID == 0) session = h;
  }
  ASSERT_NE(session, 0u);
  for (const char* name : {"O1", "O2"}) {
    SCOPED_TRACE(name);
    BIO* in = BIO_new_file((d + "/" + name + ".key").c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_NE(key, nullptr);
    // The certificate's name becomes the CKA_ID, the same text that kvDecodeSC gets as its last
    // argument.
    KeyTemplate t(key, name);
    // The template holds its own copies of the key's numbers, so the key can be freed before the
    // object is created.
    EVP_PKEY_free(key);
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(p->C_CreateObject(session, t.attrs.data(), t.attrs.size(), &object), CKR_OK);

    // 70001 is 4375 blocks and one byte, so the last block carries 15 bytes of padding.
    Bytes data = pattern(70001);
    orvotest::writeFile(d + "/in.bin", data);
    std::string certPem = str(orvotest::readFile(d + "/" + name + ".pem"));
    ASSERT_EQ(kvEncodeHID_AES((d + "/in.bin").c_str(), (d + "/in.p7e").c_str(), certPem.data(),
                              static_cast<int>(certPem.size())),
              0);
    ASSERT_EQ(kvDecodeSC((d + "/in.p7e").c_str(), (d + "/in.out").c_str(), "", certPem.data(),
                         static_cast<int>(certPem.size()), name),
              0)
        << std::hex << lastCode();
    EXPECT_EQ(orvotest::readFile(d + "/in.out"), data);
    orvotest::run("cd '" + d + "' && openssl cms -encrypt -aes256 -binary -stream -outform DER -in in.bin -out o.p7e " +
                  name + ".pem");
    ASSERT_EQ(kvDecodeSC((d + "/o.p7e").c_str(), (d + "/o.out").c_str(), "", certPem.data(),
                         static_cast<int>(certPem.size()), name),
              0)
        << std::hex << lastCode();
    EXPECT_EQ(orvotest::readFile(d + "/o.out"), data);
  }
  // The library ends its use of the module before the test gives up its own reference; the
  // function list p must not be used after that.
  kvFinalize();
  dlclose(module);
}

// Covers both length forms: the library's DER, where a cut contradicts the lengths stated at the
// start, and openssl's streamed BER, whose indefinite lengths announce no total, so that the
// missing end marks have to give the cut away.
TEST_F(KvBackupTest, EveryTruncationOfABackupIsRefused) {
  orvotest::writeFile(file("t.bin"), pattern(3000));
  run("openssl cms -encrypt -aes256 -binary -stream -outform DER -in t.bin -out ber.p7e D1.pem");
  ASSERT_EQ(encode(file("t.bin"), file("der.p7e"), "D1"), 0);
  for (const char* name : {"der.p7e", "ber.p7e"}) {
    std::string whole = str(orvotest::readFile(file(name)));
    // Starts with an empty file and stays below the full size. Eleven shares no factor with the
    // block size of 16, so the cuts fall at changing places within the cipher blocks and not just
    // on their borders.
    for (size_t n = 0; n < whole.size(); n += 11) {
      orvotest::writeFile(file("cut.p7e"), whole.substr(0, n));
      ASSERT_EQ(decode(file("cut.p7e"), file("cut.out"), "D1"), 1) << name << " cut at " << n;
      // No clean-up is needed between rounds: the output name is not used elsewhere, and the first
      // file to appear under it ends the test.
      ASSERT_FALSE(exists(file("cut.out"))) << name << " cut at " << n;
    }
  }
}
