// The crypto device on real tokens: SoftHSM2 loaded by path and the library's own
// software token; signatures made by openssl verify through it, its digests and
// the digesting buffer's piecewise digests equal openssl dgst.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "DigestInfo.h"
#include "SecureBuffer.h"
#include "Signature.h"
#include "device_test_support.h"

using devicetest::take;
using orvotest::Bytes;

namespace {

// One hash as its openssl name and as the two OIDs the device takes, so that a single loop can
// drive openssl and the device with matching algorithms.
struct DigestCase {
  const char* name;     // openssl digest name
  const char* digest;   // digest OID
  const char* signAlg;  // sha*WithRSAEncryption
  // The head ends with the OCTET STRING tag and length, so appending the raw digest completes the
  // structure. For SHA-256 the outer length 2F is 47: 13 bytes of algorithm, 2 of tag and length,
  // 32 of digest. Both lengths are fixed in the text, so a head fits only its own digest.
  const char* derHead;  // DigestInfo prefix without the NULL parameters
};

// Both helpers below run over this table, so a new row extends the signature and the piecewise
// tests on both tokens. All four fields of a row must name the same hash.
const DigestCase digestCases[] = {
    {"sha1", "1.3.14.3.2.26", "1.2.840.113549.1.1.5", "30 1F 30 07 06 05 2B 0E 03 02 1A 04 14"},
    {"sha256", "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11",
     "30 2F 30 0B 06 09 60 86 48 01 65 03 04 02 01 04 20"},
    {"sha512", "2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13",
     "30 4F 30 0B 06 09 60 86 48 01 65 03 04 02 03 04 40"},
};

// Returns the raw digest of a file as openssl computes it. The output name is fixed, so a second
// call with the same directory overwrites the first result; that is harmless because the bytes are
// read back before returning. Failure is thrown, since ASSERT macros work only in functions
// returning void.
Bytes opensslDigest(const std::string& name, const std::string& file, const orvotest::TempDir& dir) {
  std::string out = dir.file("dgst.bin");
  orvotest::CommandResult r =
      orvotest::run("openssl dgst -" + name + " -binary -out '" + out + "' '" + file + "'", true);
  if (r.status != 0) throw std::runtime_error("openssl dgst: " + r.output);
  return orvotest::readFile(out);
}

// Signatures of data.txt by the signer key, made by openssl: with dgst (DigestInfo
// with NULL parameters) and with pkeyutl over a DigestInfo without them.
// A mismatch is answered with CKR_SIGNATURE_INVALID.
void checkOpensslSignatures(CryptoDevice& device) {
  orvotest::TempDir dir;
  std::unique_ptr<KeyInfo> key = devicetest::publicKeyOf(orvotest::pki("signer.key"), dir);
  std::string data = orvotest::pki("data.txt");
  Bytes content = orvotest::readFile(data);
  for (const DigestCase& c : digestCases) {
    std::string withNull = dir.file(std::string(c.name) + ".dgst.sig");
    ASSERT_EQ(orvotest::run(std::string("openssl dgst -") + c.name + " -sign '" + orvotest::pki("signer.key") +
                            "' -out '" + withNull + "' '" + data + "'")
                  .status,
              0);
    // Builds by hand the DigestInfo that dgst does not produce, the one without NULL. Head plus
    // digest gives 15 + 32 = 47 + 2 = 49 bytes for SHA-256, 33 for SHA-1 and 81 for SHA-512, so
    // only the last exceeds the 64 byte limit below.
    Bytes digestInfo = orvotest::unhex(c.derHead);
    Bytes d = opensslDigest(c.name, data, dir);
    digestInfo.insert(digestInfo.end(), d.begin(), d.end());
    std::string diFile = dir.file(std::string(c.name) + ".di");
    orvotest::writeFile(diFile, digestInfo);
    std::string withoutNull = dir.file(std::string(c.name) + ".pkeyutl.sig");
    // pkeyutl takes at most 64 bytes of input; the longer SHA-512 DigestInfo goes
    // through rsautl, which pads the same way (PKCS#1 v1.5, type 1).
    std::string tool = digestInfo.size() <= 64 ? "pkeyutl" : "rsautl";
    orvotest::CommandResult made = orvotest::run("openssl " + tool + " -sign -inkey '" + orvotest::pki("signer.key") +
                                                     "' -in '" + diFile + "' -out '" + withoutNull + "'",
                                                 true);
    ASSERT_EQ(made.status, 0) << made.output;
    // Both encodings go through the same checks, so verification has to accept a DigestInfo with
    // and without the NULL parameters.
    for (const std::string& sigFile : {withNull, withoutNull}) {
      Bytes sigBytes = orvotest::readFile(sigFile);
      // Must come before digest(), which is given no algorithm: the hash follows from the
      // signature algorithm set here. The same setting is still in force for the verify calls
      // below.
      device.setSignAlgorithm(c.signAlg);
      std::unique_ptr<DigestInfo> info(device.digest(content.data(), content.size()));
      ASSERT_TRUE(info) << c.name << ": digest failed, lastRV " << take(device.getErrorCodeString());
      ASSERT_EQ(info->getDigestLen(), d.size());
      EXPECT_EQ(memcmp(info->_getDigest(), d.data(), d.size()), 0) << c.name;
      Signature sig(sigBytes.data(), static_cast<unsigned int>(sigBytes.size()));
      EXPECT_TRUE(device.verify(&sig, info.get(), key.get()))
          << c.name << " " << sigFile << ": lastRV " << take(device.getErrorCodeString()) << " "
          << take(device.getErrorMessage());
      // Flips one bit in the middle of the signature, byte 128 of 256 for the 2048 bit signer key,
      // and leaves the length intact. This is done after the good signature has been verified, so
      // the order holds whether or not Signature keeps its own copy of the bytes.
      sigBytes[sigBytes.size() / 2] ^= 0x01;
      Signature flipped(sigBytes.data(), static_cast<unsigned int>(sigBytes.size()));
      EXPECT_FALSE(device.verify(&flipped, info.get(), key.get())) << c.name << " " << sigFile << " flipped";
      EXPECT_EQ(device.getErrorCodeNumeric(), CKR_SIGNATURE_INVALID);
      EXPECT_EQ(take(device.getErrorMessage()), "firma non valida");
      // A truncated signature fails with the token's length error, no crash.
      Signature truncated(sigBytes.data(), static_cast<unsigned int>(sigBytes.size() - 1));
      EXPECT_FALSE(device.verify(&truncated, info.get(), key.get()));
      // Only success is ruled out here; the exact code is left open because this helper runs
      // against two different tokens.
      EXPECT_NE(device.getErrorCodeNumeric(), CKR_OK);
    }
  }
  // All-zero signatures are refused before the token is asked.
  Bytes zeros(256, 0);
  Signature zero(zeros.data(), 256);
  // This overload takes the message itself instead of a ready DigestInfo. The signature algorithm
  // is still the one of the last table row.
  EXPECT_FALSE(device.verify(&zero, content.data(), content.size(), key.get()));
  EXPECT_EQ(device.getErrorCodeNumeric(), CKR_SIGNATURE_INVALID);
  // Not an RSA key: failure, no crash.
  KeyInfo empty;
  std::unique_ptr<DigestInfo> info(device.digest(content.data(), content.size()));
  Signature any(zeros.data(), 256);
  EXPECT_FALSE(device.verify(&any, info.get(), &empty));
}

// Feeds the same content to openssl as a file and to the device through a SecureBuffer, then
// compares the digests. The token must be open before the call.
void checkPiecewiseDigests(CryptoDevice& device) {
  orvotest::TempDir dir;
  // The sizes are 524287, 524288 and 1048577, that is one under 0x80000, exactly 0x80000, and
  // twice 0x80000 plus one. Cut at 0x80000 they give one short piece, one exact piece, and two
  // full pieces followed by a single byte, the lengths where a boundary error would show.
  for (unsigned int size : {0x7FFFFu, 0x80000u, 1048577u}) {
    Bytes content(size);
    // Unsigned arithmetic makes the overflow well defined: the product passes 32 bits from i =
    // 542362 on, in the largest size only. The cast keeps bits 3 to 10 of the product, which the
    // wrap does not touch.
    for (unsigned int i = 0; i < size; ++i) content[i] = static_cast<unsigned char>((i * 7919u) >> 3);
    std::string file = dir.file("big.bin");
    orvotest::writeFile(file, content);
    for (const DigestCase& c : digestCases) {
      Bytes expected = opensslDigest(c.name, file, dir);
      SecureBuffer b(&device, size);
      b.writeBytes(content.data(), size);
      AlgorithmIdentifier alg(c.digest);
      // The buffer receives the address of a local, so it must not free it. alg has to stay alive
      // until digestOutputMessage() has run.
      b.setDigestAlgorithm(&alg);
      std::unique_ptr<DigestInfo> info(b.digestOutputMessage());
      ASSERT_TRUE(info) << size << " " << c.name << ": lastRV " << take(device.getErrorCodeString());
      // Comparing hex text instead of memcmp prints both digests when they differ, and a wrong
      // length shows up as well.
      EXPECT_EQ(orvotest::hex(info->_getDigest(), info->getDigestLen()), orvotest::hex(expected))
          << size << " bytes, " << c.name;
    }
  }
}

// ---------------------------------------------------------------- SoftHSM2

class DeviceSoftHSM : public ::testing::Test {
 protected:
  // The order matters: the token object holds the bound library that the device points to, and the
  // slot can be looked up only through a device. A fatal failure here makes googletest skip the
  // test body, but TearDown still runs.
  void SetUp() override {
    token.reset(new devicetest::SoftHSMToken);
    ASSERT_TRUE(token->ki->isBound());
    ASSERT_EQ(token->initRV, CKR_OK);
    device.reset(new CryptoDevice(token->ki.get()));
    slot = token->slotIndex(*device);
    ASSERT_GE(slot, 0) << "token " << devicetest::SOFTHSM_LABEL << " not among " << device->getSlotNum() << " slots";
  }
  void TearDown() override {
    // The device goes first because it works through the CryptoKi owned by the token object.
    // Resetting is harmless when SetUp stopped early and the pointer is still null.
    device.reset();
    token.reset();
  }
  // Logs in with the PIN the token was set up with. The length is passed separately and excludes
  // the terminating zero. The result is returned, not asserted, because one test expects the login
  // to fail.
  bool open() {
    return device->openToken(slot, reinterpret_cast<const unsigned char*>(devicetest::SOFTHSM_PIN),
                             static_cast<unsigned int>(strlen(devicetest::SOFTHSM_PIN)));
  }
  std::unique_ptr<devicetest::SoftHSMToken> token;
  std::unique_ptr<CryptoDevice> device;
  // Negative until SetUp finds the token; SetUp refuses to go on with a negative value.
  int slot = -1;
};

TEST_F(DeviceSoftHSM, SessionCachesAndInformation) {
  std::unique_ptr<CK_INFO> lib(device->getLibInfo());
  // PKCS#11 text fields have a fixed width, are padded with blanks and carry no terminating zero,
  // so the width must be given.
  EXPECT_EQ(devicetest::blankPadded(lib->manufacturerID, 32), "SoftHSM");
  EXPECT_EQ(device->_getVendorQuirk(), 0);
  // Without CKF_RW_SESSION the session is read-only, which is why the state further down is
  // RO_USER_FUNCTIONS.
  EXPECT_EQ(device->_getSessionFlags(), CKF_SERIAL_SESSION);
  // A wrong PIN is refused (this token requires a login).
  EXPECT_FALSE(device->openToken(slot, reinterpret_cast<const unsigned char*>("0000"), 4));
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_PIN_INCORRECT);
  EXPECT_EQ(take(device->getErrorMessage()), "PIN non corretto");
  ASSERT_TRUE(open()) << take(device->getErrorCodeString());
  EXPECT_TRUE(device->isLogged());
  // The list belongs to the device and is not freed here. It ends at the first entry whose handle
  // is 0, so keys[1].handle being 0 says that the token holds exactly one private key.
  const CryptoDevice::KeyEntry* keys = device->_getPrivateKeys();
  ASSERT_NE(keys, nullptr);
  ASSERT_NE(keys[0].handle, 0u);
  EXPECT_EQ(keys[1].handle, 0u);
  EXPECT_EQ(keys[0].keyType, CKK_RSA);
  EXPECT_EQ(keys[0].modulusBits, 2048u);
  ASSERT_EQ(keys[0].idLen, 1u);
  EXPECT_EQ(keys[0].id[0], 0x01);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(keys[0].label), keys[0].labelLen), "signer");
  EXPECT_EQ(keys[0].certified, 1) << "the certificate with CKA_ID 01 marks the key";
  const CryptoDevice::CertificateEntry* certs = device->_getCertificates();
  ASSERT_NE(certs[0].handle, 0u);
  Bytes der = orvotest::readFile(orvotest::pki("signer.der"));
  ASSERT_EQ(certs[0].valueLen, der.size());
  EXPECT_EQ(memcmp(certs[0].value, der.data(), der.size()), 0);
  EXPECT_GT(certs[0].subjectLen, 0u);
  EXPECT_EQ(device->_getSecretKeys()[0].handle, 0u);

  unsigned long count = 0;
  // The array is handed over to the caller, and its length comes back through count.
  std::unique_ptr<CK_MECHANISM_TYPE[]> mechs(device->getMechanismList(slot, &count));
  ASSERT_TRUE(mechs);
  EXPECT_GT(count, 10u);
  std::unique_ptr<CK_SESSION_INFO> session(device->getSessionInfo());
  ASSERT_TRUE(session);
  EXPECT_EQ(take(device->getSessionState(session.get())), "RO_USER_FUNCTIONS");

  unsigned char r[32];
  // Clearing the buffer first makes the later check meaningful: 64 zeros in hex would mean that
  // nothing was written. Real random output gives that with a chance of 2 to the power of -256.
  memset(r, 0, sizeof r);
  device->random(r, sizeof r);
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_OK);
  EXPECT_NE(orvotest::hex(r, 32, ""), std::string(64, '0'));
  std::unique_ptr<unsigned char[]> r8(device->random8());
  EXPECT_TRUE(r8);

  EXPECT_TRUE(device->closeToken());
  // With objects read on open, which is the default, closing drops the cached lists and the
  // pointer taken above in keys must no longer be used. The next test shows the other mode.
  EXPECT_EQ(device->_getPrivateKeys(), nullptr);
  EXPECT_FALSE(device->isLogged());
}

TEST_F(DeviceSoftHSM, CachesKeptWhenNotReadOnOpen) {
  // Has to be set before the token is opened. The lists then exist but hold only the end entry,
  // and neither closing nor reopening replaces them; updateObjectLists() fills them on request.
  device->setReadObjectsOnOpen(0);
  ASSERT_TRUE(open());
  ASSERT_NE(device->_getPrivateKeys(), nullptr);
  EXPECT_EQ(device->_getPrivateKeys()[0].handle, 0u) << "caches stay empty";
  const CryptoDevice::KeyEntry* before = device->_getPrivateKeys();
  device->closeToken();
  // Only the addresses are compared, which shows that the list was neither freed nor allocated
  // again by the close.
  EXPECT_EQ(device->_getPrivateKeys(), before);
  ASSERT_TRUE(open());
  EXPECT_EQ(device->_getPrivateKeys(), before);
  EXPECT_TRUE(device->updateObjectLists());
  EXPECT_NE(device->_getPrivateKeys()[0].handle, 0u);
}

TEST_F(DeviceSoftHSM, OpensslSignaturesVerify) {
  ASSERT_TRUE(open());
  checkOpensslSignatures(*device);
}

TEST_F(DeviceSoftHSM, PiecewiseDigestsEqualOpenssl) {
  ASSERT_TRUE(open());
  checkPiecewiseDigests(*device);
}

TEST_F(DeviceSoftHSM, SignaturesOfTheTokenVerifyWithOpenssl) {
  ASSERT_TRUE(open());
  // sign() takes no key argument, so the key must be selected first. The handle comes from the
  // list read on open and is valid for this login only.
  device->_setPrivateKeyHandle(device->_getPrivateKeys()[0].handle);
  orvotest::TempDir dir;
  Bytes content = orvotest::readFile(orvotest::pki("data.txt"));
  std::string pub = dir.file("pub.pem");
  ASSERT_EQ(orvotest::run("openssl pkey -in '" + orvotest::pki("signer.key") + "' -pubout -out '" + pub + "'").status,
            0);
  // Both settings of the DigestInfo mode must yield a signature that openssl accepts as plain
  // SHA-256 with RSA.
  for (unsigned char digestInfoMode : {0, 1}) {
    device->setUseDigestInfo(digestInfoMode);
    device->setSignAlgorithm("1.2.840.113549.1.1.11");
    std::unique_ptr<Signature> s(device->sign(content.data(), content.size()));
    ASSERT_TRUE(s) << take(device->getErrorCodeString());
    std::string sig = dir.file("sig.bin");
    orvotest::writeFile(sig, Bytes(s->_getSign(), s->_getSign() + s->getLength()));
    orvotest::CommandResult r = orvotest::run("openssl dgst -sha256 -verify '" + pub + "' -signature '" + sig + "' '" +
                                                  orvotest::pki("data.txt") + "'",
                                              true);
    EXPECT_EQ(r.status, 0) << "mode " << int(digestInfoMode) << ": " << r.output;
    // Piecewise signing through the buffer gives the same PKCS#1 signature.
    SecureBuffer b(device.get(), 0x80001);
    Bytes big(0x80001, 0x5A);
    b.writeBytes(big.data(), static_cast<unsigned int>(big.size()));
    std::unique_ptr<Signature> whole(device->sign(big.data(), big.size()));
    std::unique_ptr<Signature> pieces(b.signMessage());
    ASSERT_TRUE(whole && pieces) << take(device->getErrorCodeString());
    // PKCS#1 v1.5 padding has no random part, so the same key and message give the same bytes and
    // the two signatures can be compared directly.
    EXPECT_EQ(orvotest::hex(whole->_getSign(), whole->getLength()), orvotest::hex(pieces->_getSign(), pieces->getLength()));
  }
}

TEST_F(DeviceSoftHSM, SymmetricCipherKeys) {
  ASSERT_TRUE(open());
  device->setCipherAlgorithm("1.2.840.113549.3.7");
  const unsigned char id[] = {0x42, 0x43};
  ASSERT_TRUE(device->generateCipherKey(id, 2, 0)) << take(device->getErrorCodeString());
  // Generating a key also refreshes the cached list, so the new key shows up without an explicit
  // update.
  const CryptoDevice::KeyEntry* secret = device->_getSecretKeys();
  ASSERT_NE(secret[0].handle, 0u);
  EXPECT_EQ(secret[0].keyType, CKK_DES3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(secret[0].label), secret[0].labelLen), "DES3 Key");
  // An identifier can be used for one secret key only. The device reports the clash as
  // CKR_USER_NOT_LOGGED_IN although the login is still valid, so callers cannot take this code as
  // proof of a lost session.
  EXPECT_FALSE(device->generateCipherKey(id, 2, 0));
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
  ASSERT_TRUE(device->setCipherKey(id, 2));
  // Selection by label succeeds when the given text begins with the label of a key: "DES3 Key" is
  // the start of this longer text.
  EXPECT_TRUE(device->setCipherKey("DES3 Key and more"));

  AlgorithmIdentifier cbc("1.2.840.113549.3.7");
  DESParameter iv;
  const unsigned char ivBytes[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  // The initialisation vector travels as the salt of the algorithm parameters, and its 8 bytes
  // match the DES block. iv and cbc are locals that must outlive the encode and decode calls.
  iv.setSalt(ivBytes, 8);
  cbc.setParameters(&iv);
  device->setCipherAlgorithm(&cbc);
  const unsigned char plain[] = "thirteen byte";
  unsigned long n = 0;
  // The 13 bytes leave out the terminating zero. Padding fills them up to the next multiple of 8,
  // giving 16, and decode strips it again to return 13.
  std::unique_ptr<unsigned char[]> enc(device->encode(plain, 13, &n));
  ASSERT_TRUE(enc) << take(device->getErrorCodeString());
  EXPECT_EQ(n, 16u);
  unsigned long m = 0;
  std::unique_ptr<unsigned char[]> dec(device->decode(enc.get(), n, &m));
  ASSERT_TRUE(dec);
  ASSERT_EQ(m, 13u);
  EXPECT_EQ(memcmp(dec.get(), plain, 13), 0);

  // Wrong kind of key selection and removal.
  device->setCipherAlgorithm("1.2.840.113549.1.12.1.3");
  EXPECT_FALSE(device->setCipherKey(id, 2));
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(device->wrapCipherKey(id, 2), nullptr);
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_MECHANISM_INVALID);
  device->setCipherAlgorithm("1.2.840.113549.3.7");
  const unsigned char other[] = {9};
  EXPECT_EQ(device->wrapCipherKey(other, 1), nullptr);
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
  // Removal also updates the cached list, leaving only the end entry. A second removal finds
  // nothing and reports bad arguments.
  EXPECT_TRUE(device->removeCipherKey(id, 2));
  EXPECT_EQ(device->_getSecretKeys()[0].handle, 0u);
  EXPECT_FALSE(device->removeCipherKey(id, 2));
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_ARGUMENTS_BAD);
}

TEST_F(DeviceSoftHSM, ChangePinAndInitToken) {
  const unsigned char* oldPin = reinterpret_cast<const unsigned char*>(devicetest::SOFTHSM_PIN);
  const unsigned char* newPin = reinterpret_cast<const unsigned char*>("24681357");
  // The old PIN comes first, so passing the two the wrong way round is an attempt with a wrong
  // PIN. changePIN needs no open token beforehand and leaves no session behind.
  EXPECT_FALSE(device->changePIN(slot, newPin, 8, oldPin, 8));
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_PIN_INCORRECT);
  ASSERT_TRUE(device->changePIN(slot, oldPin, 8, newPin, 8)) << take(device->getErrorCodeString());
  EXPECT_EQ(device->_getSessionHandle(), 0u);
  EXPECT_FALSE(open());
  ASSERT_TRUE(device->openToken(slot, newPin, 8)) << take(device->getErrorCodeString());
  // PKCS#11 refuses to initialise a token while a session is open on it, so this close must come
  // before initToken().
  device->closeToken();

  // Initialising the token wipes it; the user PIN starts as the officer's.
  const unsigned char* soPin = reinterpret_cast<const unsigned char*>("87654321");
  // The officer's PIN must be the one the token was first set up with, since SoftHSM checks it
  // when it initialises a token again.
  ASSERT_TRUE(device->initToken(slot, devicetest::SOFTHSM_LABEL, soPin, 8)) << take(device->getErrorCodeString());
  ASSERT_TRUE(device->openToken(slot, soPin, 8)) << take(device->getErrorCodeString());
  EXPECT_EQ(device->_getPrivateKeys()[0].handle, 0u);
  EXPECT_EQ(device->_getCertificates()[0].handle, 0u);
}

// The cipher key wrapped under the signer's public key is what openssl decrypts
// with the private key. (SoftHSM neither wraps nor unwraps private keys with
// DES3-CBC-PAD, so the private-key import and export run on the own token only.)
TEST_F(DeviceSoftHSM, CipherKeyWrappedUnderAKeyInfo) {
  ASSERT_TRUE(open());
  orvotest::TempDir dir;
  device->setCryptoAlgorithm("1.2.840.113549.1.1.1");
  device->setCipherAlgorithm("1.2.840.113549.3.7");
  const unsigned char id[] = {0x07};
  ASSERT_TRUE(device->generateCipherKey(id, 1, 0)) << take(device->getErrorCodeString());
  unsigned char value[24];
  // The value can be read in clear only because the generated key is extractable and not
  // sensitive. The call replaces ulValueLen with the real length, 24 bytes for the three 8 byte
  // DES keys.
  CK_ATTRIBUTE v = {CKA_VALUE, value, sizeof value};
  ASSERT_EQ(device->C_GetAttributeValue(device->_getCipherKeyHandle(), &v, 1), CKR_OK);
  ASSERT_EQ(v.ulValueLen, 24u);

  std::unique_ptr<KeyInfo> pub = devicetest::publicKeyOf(orvotest::pki("signer.key"), dir);
  std::unique_ptr<unsigned char[]> wrapped(device->wrapCipherKey(id, 1, pub.get()));
  ASSERT_TRUE(wrapped) << take(device->getErrorCodeString());
  // wrapCipherKey() returns no length. An RSA result is as long as the modulus, 256 bytes for the
  // 2048 bit signer key, so another key size would need another number here.
  orvotest::writeFile(dir.file("wrapped.bin"), Bytes(wrapped.get(), wrapped.get() + 256));
  // od and tr turn the decrypted bytes into one run of hex digits. The status of a pipeline is
  // that of its last command, so a failed decryption is caught by comparing the text, not by the
  // status.
  orvotest::CommandResult r = orvotest::run("openssl pkeyutl -decrypt -inkey '" + orvotest::pki("signer.key") +
                                            "' -in '" + dir.file("wrapped.bin") + "' | od -An -tx1 | tr -d ' \\n'");
  // od prints lower case while the hex helper prints upper case.
  for (auto& c : r.output) c = static_cast<char>(toupper(c));
  EXPECT_EQ(r.output, orvotest::hex(value, 24, ""));

}

// A cipher key wrapped under the signer's public key comes back on the token
// under another identifier with the same value; the identifier taken and a
// mechanism that makes no cipher keys are refused.
TEST_F(DeviceSoftHSM, CipherKeyUnwrappedWithTheTokensPrivateKey) {
  ASSERT_TRUE(open());
  orvotest::TempDir dir;
  device->setCryptoAlgorithm("1.2.840.113549.1.1.1");
  device->setCipherAlgorithm("1.2.840.113549.3.7");
  const unsigned char id[] = {0x31}, copyId[] = {0x32};
  ASSERT_TRUE(device->generateCipherKey(id, 1, 0)) << take(device->getErrorCodeString());
  unsigned char value[24], copied[24];
  CK_ATTRIBUTE v = {CKA_VALUE, value, sizeof value};
  ASSERT_EQ(device->C_GetAttributeValue(device->_getCipherKeyHandle(), &v, 1), CKR_OK);
  std::unique_ptr<KeyInfo> pub = devicetest::publicKeyOf(orvotest::pki("signer.key"), dir);
  std::unique_ptr<unsigned char[]> wrapped(device->wrapCipherKey(id, 1, pub.get()));
  ASSERT_TRUE(wrapped) << take(device->getErrorCodeString());

  // Saved first because a successful unwrap makes the new key the current one and replaces this
  // handle.
  CK_OBJECT_HANDLE original = device->_getCipherKeyHandle();
  // The wrapped value was made with the signer's public key, so the matching private key on the
  // token has to be selected before unwrapping.
  device->_setPrivateKeyHandle(device->_getPrivateKeys()[0].handle);
  ASSERT_TRUE(device->unwrapCipherKey(copyId, 1, "Copy", wrapped.get(), 256, 0))
      << take(device->getErrorCodeString());
  EXPECT_NE(device->_getCipherKeyHandle(), original);
  CK_ATTRIBUTE c = {CKA_VALUE, copied, sizeof copied};
  ASSERT_EQ(device->C_GetAttributeValue(device->_getCipherKeyHandle(), &c, 1), CKR_OK);
  EXPECT_EQ(orvotest::hex(copied, 24), orvotest::hex(value, 24));
  EXPECT_TRUE(device->setCipherKey("Copy"));

  EXPECT_FALSE(device->unwrapCipherKey(copyId, 1, "Copy", wrapped.get(), 256, 0));
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
  // copyId is still taken, yet the code changes to CKR_MECHANISM_INVALID: the mechanism is checked
  // before the identifier.
  device->setCipherAlgorithm("1.2.840.113549.1.12.1.3");
  EXPECT_FALSE(device->unwrapCipherKey(copyId, 1, "Copy", wrapped.get(), 256, 0));
  EXPECT_EQ(device->getErrorCodeNumeric(), CKR_MECHANISM_INVALID);
}


// ---------------------------------------------------------------- the library's own token

class DeviceOwnToken : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no path given, CryptoKi binds the C_GetFunctionList linked into the program instead of
    // loading a module.
    ki.reset(new CryptoKi());
    ASSERT_TRUE(ki->isBound()) << "the library's C_GetFunctionList did not bind";
    device.reset(new CryptoDevice(ki.get()));
  }
  // The declaration order matters, as there is no TearDown here: members are destroyed in reverse,
  // so the device goes before the CryptoKi it points to.
  std::unique_ptr<CryptoKi> ki;
  std::unique_ptr<CryptoDevice> device;
};

TEST_F(DeviceOwnToken, OpensWithoutInitialisationOrPin) {
  ASSERT_GE(device->getSlotNum(), 1u) << take(device->getErrorCodeString());
  std::unique_ptr<CK_INFO> lib(device->getLibInfo());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lib->manufacturerID), 8), "Quintaro");
  // A quirk value other than 0 goes along with the read-write session flags here, whereas SoftHSM
  // has 0 and a read-only session.
  EXPECT_EQ(device->_getVendorQuirk(), 4);
  EXPECT_EQ(device->_getSessionFlags(), CKF_SERIAL_SESSION | CKF_RW_SESSION);
  // This token asks for no login, so a wrong PIN does not stop it from opening and the device
  // still counts as logged in.
  ASSERT_TRUE(device->openToken(0, reinterpret_cast<const unsigned char*>("wrong"), 5))
      << take(device->getErrorCodeString()) << " " << take(device->getErrorMessage());
  EXPECT_TRUE(device->isLogged());
  // A second device gets a read-only session and still opens.
  CryptoDevice second(ki.get());
  EXPECT_TRUE(second.openToken(0, nullptr, 0)) << take(second.getErrorCodeString());
  std::unique_ptr<CK_SESSION_INFO> s(second.getSessionInfo());
  ASSERT_TRUE(s);
  // The first device still holds its read-write session at this point, so the second one has to be
  // content with a session lacking CKF_RW_SESSION.
  EXPECT_EQ(s->flags & CKF_RW_SESSION, 0u);
}

TEST_F(DeviceOwnToken, OpensslSignaturesVerify) {
  ASSERT_TRUE(device->openToken(0, nullptr, 0)) << take(device->getErrorCodeString());
  checkOpensslSignatures(*device);
}

TEST_F(DeviceOwnToken, PiecewiseDigestsEqualOpenssl) {
  ASSERT_TRUE(device->openToken(0, nullptr, 0)) << take(device->getErrorCodeString());
  checkPiecewiseDigests(*device);
}

}  // namespace
