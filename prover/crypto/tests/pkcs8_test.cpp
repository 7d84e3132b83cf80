// PKCS#8 private keys: keys written by openssl decode, encode back byte for byte
// and are read by openssl; encrypted keys keep their algorithm and data, are
// written under "ENCRYPTED PRIVATE KEY" and read under either label. With the
// library's own token the device imports and exports them.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "ISO10646.h"
#include "PrivateKeyInfo.h"
#include "RSAPrivateKey.h"
#include "SecureBuffer.h"
#include "device_test_support.h"

using devicetest::take;
using orvotest::Bytes;

namespace {

const char* const PASSWORD = "test";

Bytes opensslPkcs8(const orvotest::TempDir& dir, const std::string& options, const std::string& name,
                   const std::string& form = "DER") {
  std::string out = dir.file(name);
  orvotest::CommandResult r = orvotest::run("openssl pkcs8 -topk8 " + options + " -in '" + orvotest::pki("signer.key") +
                                                "' -outform " + form + " -out '" + out + "'",
                                            true);
  if (r.status != 0) throw std::runtime_error("openssl pkcs8 " + options + ": " + r.output);
  return orvotest::readFile(out);
}

std::unique_ptr<Buffer> bufferOf(const Bytes& b) {
  std::unique_ptr<Buffer> buf(new Buffer);
  buf->fromByteArray(b.data(), static_cast<unsigned int>(b.size()));
  return buf;
}

template <class T>
Bytes encode(const T& value) {
  Buffer b;
  b.enlarge(value.getWrapLength(&b));
  value.wrapASN1(&b);
  unsigned char* out = nullptr;
  unsigned int n = 0;
  b.toByteArray(&out, &n);
  Bytes v(out, out + n);
  delete[] out;
  return v;
}

std::string modulusHex(const RSAPrivateKey* k) {
  std::unique_ptr<char[]> t(k->getModulus().toString(16));
  return t.get();
}

std::string opensslModulus() {
  orvotest::CommandResult r = orvotest::run("openssl rsa -noout -modulus -in '" + orvotest::pki("signer.key") + "'");
  std::string s = r.output.substr(r.output.find('=') + 1);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  while (s.size() > 1 && s[0] == '0') s.erase(0, 1);
  return s;
}

TEST(Pkcs8, PlainKeyFromOpensslDecodesAndEncodesBack) {
  orvotest::TempDir dir;
  Bytes der = opensslPkcs8(dir, "-nocrypt", "plain.der");
  std::unique_ptr<Buffer> b = bufferOf(der);
  Key* key = nullptr;
  {
    PrivateKeyInfo info;
    ASSERT_TRUE(info.unwrapASN1(b.get()));
    EXPECT_EQ(take(info.getAlgorithm()), "1.2.840.113549.1.1.1");
    EXPECT_EQ(info.getVersion(), 0);
    key = info.getKey();
    ASSERT_NE(dynamic_cast<RSAPrivateKey*>(key), nullptr);
    EXPECT_EQ(modulusHex(static_cast<RSAPrivateKey*>(key)), opensslModulus());
    EXPECT_EQ(orvotest::hex(encode(info)), orvotest::hex(der));
    std::unique_ptr<PrivateKeyInfo> copy(info.clone());
    EXPECT_NE(copy->getKey(), key);
    delete copy->getKey();
  }
  // The key outlives the information that decoded it.
  EXPECT_EQ(modulusHex(static_cast<RSAPrivateKey*>(key)), opensslModulus());
  delete key;
}

TEST(Pkcs8, OtherAlgorithmsAndTrailingElements) {
  orvotest::TempDir dir;
  std::string ec = dir.file("ec.der");
  ASSERT_EQ(orvotest::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out '" + ec +
                          "'")
                .status,
            0);
  Bytes ecDer = orvotest::readFile(ec);
  PrivateKeyInfo ecInfo;
  std::unique_ptr<Buffer> eb = bufferOf(ecDer);
  EXPECT_FALSE(ecInfo.unwrapASN1(eb.get())) << "an id-ecPublicKey key is no RSA key";
  EXPECT_EQ(ecInfo.getKey(), nullptr);

  // A [1] element after the key: decodes, without attributes.
  Bytes der = opensslPkcs8(dir, "-nocrypt", "plain.der");
  ASSERT_EQ(der[0], 0x30);
  ASSERT_EQ(der[1], 0x82);
  unsigned int len = der[2] << 8 | der[3];
  len += 2;
  der[2] = static_cast<unsigned char>(len >> 8);
  der[3] = static_cast<unsigned char>(len);
  der.push_back(0xA1);
  der.push_back(0x00);
  PrivateKeyInfo info;
  std::unique_ptr<Buffer> b = bufferOf(der);
  EXPECT_TRUE(info.unwrapASN1(b.get()));
  EXPECT_EQ(info.getAttributes(), nullptr);
  delete info.getKey();
}

TEST(Pkcs8, TruncatedInputFailsCleanly) {
  orvotest::TempDir dir;
  Bytes plain = opensslPkcs8(dir, "-nocrypt", "plain.der");
  Bytes encrypted = opensslPkcs8(dir, "-v1 PBE-SHA1-3DES -passout pass:test", "enc.der");
  for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(20), plain.size() / 2, plain.size() - 1}) {
    Bytes part(plain.begin(), plain.begin() + cut);
    std::unique_ptr<Buffer> b = bufferOf(part);
    PrivateKeyInfo info;
    EXPECT_FALSE(info.unwrapASN1(b.get())) << "plain key cut at " << cut;
    delete info.getKey();
  }
  for (size_t cut : {size_t(0), size_t(3), size_t(30), encrypted.size() - 1}) {
    Bytes part(encrypted.begin(), encrypted.begin() + cut);
    std::unique_ptr<Buffer> b = bufferOf(part);
    EncryptPrivateKeyInfo info;
    EXPECT_FALSE(info.unwrapASN1(b.get())) << "encrypted key cut at " << cut;
  }
}

TEST(Pkcs8, Pkcs1PemRoundTripReadByOpenssl) {
  orvotest::TempDir dir;
  std::unique_ptr<Buffer> b = bufferOf(opensslPkcs8(dir, "-nocrypt", "plain.der"));
  PrivateKeyInfo info;
  ASSERT_TRUE(info.unwrapASN1(b.get()));
  std::string pem = dir.file("key.pem");
  int fd = open(pem.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  Buffer work;
  EXPECT_TRUE(info.writePEMFile(fd, &work));
  close(fd);
  Bytes text = orvotest::readFile(pem);
  EXPECT_EQ(std::string(text.begin(), text.end()).rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
  orvotest::CommandResult r = orvotest::run("openssl rsa -check -noout -in '" + pem + "'", true);
  EXPECT_EQ(r.status, 0) << r.output;
  PrivateKeyInfo back;
  fd = open(pem.c_str(), O_RDONLY);
  Buffer work2;
  EXPECT_TRUE(back.readPEMFile(fd, &work2));
  close(fd);
  ASSERT_NE(back.getKey(), nullptr);
  EXPECT_EQ(modulusHex(static_cast<RSAPrivateKey*>(back.getKey())), opensslModulus());
  delete back.getKey();
  delete info.getKey();
}

TEST(Pkcs8, EncryptedKeysFromOpenssl) {
  orvotest::TempDir dir;
  struct Row {
    const char* options;
    const char* oid;
  } rows[] = {{"-v1 PBE-SHA1-3DES", "1.2.840.113549.1.12.1.3"}, {"-v1 PBE-MD5-DES -provider legacy -provider default", "1.2.840.113549.1.5.3"}};
  for (const Row& r : rows) {
    Bytes der = opensslPkcs8(dir, std::string(r.options) + " -passout pass:test", "enc.der");
    std::unique_ptr<Buffer> b = bufferOf(der);
    EncryptPrivateKeyInfo info;
    ASSERT_TRUE(info.unwrapASN1(b.get())) << r.options;
    EXPECT_EQ(take(info.getAlgorithm()), r.oid);
    std::unique_ptr<AlgorithmParameter> p(info.getAlgorithmParameter());
    PBEParameter* pbe = dynamic_cast<PBEParameter*>(p.get());
    ASSERT_NE(pbe, nullptr) << r.options;
    EXPECT_EQ(pbe->getSaltLen(), 8u);
    EXPECT_EQ(pbe->getCount(), 2048);
    EXPECT_GT(info.getEncryptDataLen(), 1000u);
    EXPECT_EQ(orvotest::hex(encode(info)), orvotest::hex(der)) << r.options;

    // The same data in a BIT STRING decodes alike.
    Buffer bits;
    std::unique_ptr<AlgorithmIdentifier> alg(info.getAlgorithmIdentifier());
    unsigned int content = alg->getWrapLength(&bits) + bits.lenASN1BitString(info.getEncryptDataLen());
    bits.enlarge(bits.lenASN1Sequence(content));
    bits.writeASN1Sequence(content);
    alg->wrapASN1(&bits);
    bits.writeASN1BitString(info._getEncryptData(), info.getEncryptDataLen(), 0);
    EncryptPrivateKeyInfo fromBits;
    ASSERT_TRUE(fromBits.unwrapASN1(&bits));
    ASSERT_EQ(fromBits.getEncryptDataLen(), info.getEncryptDataLen());
    EXPECT_EQ(memcmp(fromBits._getEncryptData(), info._getEncryptData(), info.getEncryptDataLen()), 0);
  }
}

TEST(Pkcs8, EncryptedPemLabelBothWays) {
  orvotest::TempDir dir;
  Bytes pemText = opensslPkcs8(dir, "-v1 PBE-SHA1-3DES -passout pass:test", "enc.pem", "PEM");
  std::string theirs = dir.file("enc.pem");
  std::string legacy = dir.file("legacy.pem");
  std::string s(pemText.begin(), pemText.end());
  ASSERT_EQ(s.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
  std::string old = s;
  for (const char* from : {"BEGIN ENCRYPTED PRIVATE KEY", "END ENCRYPTED PRIVATE KEY"}) {
    size_t at = old.find(from);
    old.replace(at, strlen(from), std::string(from).replace(std::string(from).find("ENCRYPTED"), 9, "RSA"));
  }
  orvotest::writeFile(legacy, old);
  Bytes firstData;
  for (const std::string& path : {theirs, legacy}) {
    EncryptPrivateKeyInfo info;
    Buffer work;
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_TRUE(info.readPEMFile(fd, &work)) << path;
    close(fd);
    EXPECT_EQ(take(info.getAlgorithm()), "1.2.840.113549.1.12.1.3") << path;
    Bytes data(info._getEncryptData(), info._getEncryptData() + info.getEncryptDataLen());
    if (firstData.empty()) firstData = data;
    EXPECT_EQ(data, firstData) << path;

    // Written under the PKCS#8 label, which openssl decrypts.
    std::string mine = dir.file("mine.pem");
    fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Buffer out;
    EXPECT_TRUE(info.writePEMFile(fd, &out));
    close(fd);
    Bytes written = orvotest::readFile(mine);
    EXPECT_EQ(std::string(written.begin(), written.end()).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    orvotest::CommandResult r =
        orvotest::run("openssl pkcs8 -in '" + mine + "' -passin pass:test | openssl rsa -check -noout", true);
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

// ---------------------------------------------------------------- device import and export

class Pkcs8Device : public ::testing::Test {
 protected:
  void SetUp() override {
    ki.reset(new CryptoKi());
    ASSERT_TRUE(ki->isBound());
    device.reset(new CryptoDevice(ki.get()));
    ASSERT_TRUE(device->openToken(0, nullptr, 0)) << take(device->getErrorCodeString());
  }
  // Whether the password-based mechanisms of the token work.
  bool tokenHasPBE() {
    AlgorithmIdentifier a("1.2.840.113549.1.12.1.3");
    PBEParameter p;
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    p.setSalt(salt, 8);
    p.setCount(1);
    a.setParameters(&p);
    unsigned long n = 8;
    const unsigned char data[8] = {0};
    std::unique_ptr<unsigned char[]> out(
        device->pbeEncode(&a, reinterpret_cast<const unsigned char*>("x"), 1, data, &n));
    return out != nullptr;
  }
  std::unique_ptr<CryptoKi> ki;
  std::unique_ptr<CryptoDevice> device;
};

TEST_F(Pkcs8Device, ImportRefusedWithoutNewObjects) {
  // Checked before anything reaches the token.
  EncryptPrivateKeyInfo empty;
  EXPECT_EQ(device->unwrapPrivateKey(&empty, reinterpret_cast<const unsigned char*>("x"), 1, nullptr, 0, 0, 1), 0u);
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_ARGUMENTS_BAD);
  CryptoDevice closed(ki.get());
  EXPECT_EQ(closed.wrapPrivateKey(reinterpret_cast<const unsigned char*>("\x01"), 1, nullptr), nullptr);
  EXPECT_EQ(closed.getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(Pkcs8Device, OpensslKeysImportAndExportedKeysReadByOpenssl) {
  ASSERT_TRUE(tokenHasPBE()) << "the software token refused password-based key generation (lastRV "
                             << take(device->getErrorCodeString()) << ")";
  orvotest::TempDir dir;
  // -v1 PBE-SHA1-3DES: PKCS#12 key derivation over the BMPString password.
  Bytes der = opensslPkcs8(dir, "-v1 PBE-SHA1-3DES -passout pass:test", "enc.der");
  std::unique_ptr<Buffer> b = bufferOf(der);
  EncryptPrivateKeyInfo info;
  ASSERT_TRUE(info.unwrapASN1(b.get()));
  Unicode password(PASSWORD);
  SecureBuffer work(device.get(), 4096);
  std::unique_ptr<PrivateKeyInfo> plain(info.getPrivateKeyInfo(&work, &password));
  ASSERT_TRUE(plain) << take(device->getErrorCodeString());
  EXPECT_EQ(modulusHex(static_cast<RSAPrivateKey*>(plain->getKey())), opensslModulus());
  delete plain->getKey();

  const unsigned char id[] = {0x50, 0x38};
  const unsigned char usage[] = {0x80};
  ASSERT_TRUE(device->unwrapPrivateKey(id, 2, "imported", &password, &info, 0, 1, usage, 1))
      << take(device->getErrorCodeString());
  EXPECT_FALSE(device->unwrapPrivateKey(id, 2, "imported", &password, &info, 0, 1, usage, 1));
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_ATTRIBUTE_VALUE_INVALID);

  // -v1 PBE-MD5-DES reads through the encrypted information with the raw password.
  Bytes md5 = opensslPkcs8(dir, "-v1 PBE-MD5-DES -provider legacy -provider default -passout pass:test", "md5.der");
  std::unique_ptr<Buffer> mb = bufferOf(md5);
  EncryptPrivateKeyInfo md5Info;
  ASSERT_TRUE(md5Info.unwrapASN1(mb.get()));
  std::unique_ptr<PrivateKeyInfo> md5Plain(
      md5Info.getPrivateKeyInfo(&work, reinterpret_cast<const unsigned char*>(PASSWORD), 4));
  ASSERT_TRUE(md5Plain) << take(device->getErrorCodeString());
  delete md5Plain->getKey();

  // -nocrypt: the plain information encrypted on the device, then imported.
  Bytes plainDer = opensslPkcs8(dir, "-nocrypt", "plain.der");
  std::unique_ptr<Buffer> pb = bufferOf(plainDer);
  PrivateKeyInfo fresh;
  ASSERT_TRUE(fresh.unwrapASN1(pb.get()));
  EncryptPrivateKeyInfo sealed;
  sealed.setAlgorithmIdentifier(info._getAlgorithmIdentifier());
  unsigned int pwLen = 0;
  unsigned short* units = password.getValue();
  pwLen = 2 * password.ISO10646::getLen() + 2;
  Bytes pw(reinterpret_cast<unsigned char*>(units), reinterpret_cast<unsigned char*>(units) + pwLen);
  delete[] units;
  ASSERT_NE(sealed.setEncryptData(&work, &fresh, pw.data(), pwLen), nullptr) << take(device->getErrorCodeString());
  delete fresh.getKey();
  const unsigned char id2[] = {0x50, 0x39};
  CK_OBJECT_HANDLE h = device->unwrapPrivateKey(&sealed, pw.data(), pwLen, id2, 2, 0, 1);
  ASSERT_NE(h, 0u) << take(device->getErrorCodeString());

  // Export with PBE-SHA1-3DES; openssl pkcs8 and rsa read the result.
  std::unique_ptr<EncryptPrivateKeyInfo> exported(device->wrapPrivateKey(&password, h, info._getAlgorithmIdentifier()
                                                                              ? const_cast<AlgorithmIdentifier*>(
                                                                                    info._getAlgorithmIdentifier())
                                                                              : nullptr));
  ASSERT_TRUE(exported) << take(device->getErrorCodeString());
  std::string pem = dir.file("exported.pem");
  int fd = open(pem.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Buffer out;
  ASSERT_TRUE(exported->writePEMFile(fd, &out));
  close(fd);
  orvotest::CommandResult r =
      orvotest::run("openssl pkcs8 -in '" + pem + "' -passin pass:test | openssl rsa -check -noout", true);
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
