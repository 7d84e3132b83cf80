// Token objects through the crypto device on the library's own token and on
// SoftHSM2 loaded by path: RSA keys (generated, loaded, found by identifier or
// label, removed), certificates and data objects (created, listed, found,
// updated in the cache), the key-usage search of getIDs, and a certificate
// signed with a key generated on the token that openssl verify accepts.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "Certificate.h"
#include "Name.h"
#include "RSAPublicKey.h"
#include "SecureBuffer.h"
#include "Signature.h"
#include "device_test_support.h"

using devicetest::take;
using orvotest::Bytes;

namespace {

// The RSA private key of a PEM file put on the token through the device's
// pass-through, with an identifier and a label.
CK_OBJECT_HANDLE putPrivateKey(CryptoDevice& d, const std::string& keyPem, const Bytes& id, const std::string& label) {
  FILE* f = fopen(keyPem.c_str(), "r");
  if (!f) return 0;
  EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!pkey) return 0;
  // The two tables run in parallel: names[i] is the OpenSSL name of the value stored as types[i].
  // A change of order in one needs the same change in the other.
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
                         OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                               CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
  std::vector<Bytes> parts;
  for (const char* n : names) {
    // Starts as null so that OpenSSL allocates the number; it is freed in the same round. A
    // missing component ends the loop early and shows as a short parts list.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, n, &bn) != 1) break;
    // BN_bn2bin writes unsigned big-endian bytes without leading zeros, which is the form PKCS#11
    // uses for big integers.
    Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, b.data());
    BN_free(bn);
    parts.push_back(b);
  }
  EVP_PKEY_free(pkey);
  // Checked after pkey is freed, so this way out leaks nothing. All eight components are required.
  if (parts.size() != 8) return 0;
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  // The template holds pointers, not values: cls, type, id, label and parts must stay alive and
  // unmoved until C_CreateObject returns. CKA_TOKEN false makes a session object, which ends with
  // the session and works on a slot that keeps no token objects.
  std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls},
                                 {CKA_KEY_TYPE, &type, sizeof type},
                                 {CKA_TOKEN, &CryptoDevice::isFalse, sizeof(CK_BBOOL)},
                                 {CKA_PRIVATE, &CryptoDevice::isTrue, sizeof(CK_BBOOL)},
                                 {CKA_SIGN, &CryptoDevice::isTrue, sizeof(CK_BBOOL)},
                                 {CKA_ID, const_cast<unsigned char*>(id.data()), id.size()},
                                 {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
  for (size_t i = 0; i < parts.size(); ++i) t.push_back({types[i], parts[i].data(), parts[i].size()});
  CK_OBJECT_HANDLE h = 0;
  // 0 can stand for failure because PKCS#11 reserves it as the invalid handle.
  return d.C_CreateObject(t.data(), static_cast<CK_ULONG>(t.size()), &h) == CKR_OK ? h : 0;
}

// A null or non-RSA key gives a text that no hex modulus can equal, so comparing it with a real
// key fails with a readable message. The key from getKey and the array from toBinary are released
// here.
std::string modulusHex(const KeyInfo* k) {
  std::unique_ptr<Key> key(k ? k->getKey() : nullptr);
  RSAPublicKey* rsa = dynamic_cast<RSAPublicKey*>(key.get());
  if (!rsa) return "(no RSA key)";
  unsigned char* p = nullptr;
  unsigned long n = 0;
  rsa->getModulus().toBinary(&p, &n);
  std::string h = orvotest::hex(p, static_cast<unsigned int>(n), "");
  delete[] p;
  return h;
}

// Collects the identifiers getIDs returns for a key-usage mask as hex text. The list ends at an
// item with a null id and may itself be null. The text is copied before the list is released.
std::vector<std::string> idsOf(CryptoDevice& d, int mask) {
  std::vector<std::string> out;
  CryptoDevice::IdItem* items = d.getIDs(mask);
  for (CryptoDevice::IdItem* p = items; p && p->id; ++p) out.push_back(orvotest::hex(p->id, p->idLen, ""));
  CryptoDevice::releaseIDs(items);
  return out;
}

bool has(const std::vector<std::string>& ids, const std::string& id) {
  for (const std::string& i : ids)
    if (i == id) return true;
  return false;
}

// Key usage in BIT STRING order, where the first bit is the highest: 0x80 is digitalSignature,
// 0x40 nonRepudiation, 0x04 keyCertSign.
const unsigned char NON_REPUDIATION[] = {0x40};

// SoftHSM gives read-only sessions to a device without a vendor quirk; data
// objects are token objects, so these tests ask for a read-write one.
class ReadWriteDevice : public CryptoDevice {
 public:
  // The flag is added in the constructor, before openToken can open a session.
  explicit ReadWriteDevice(CryptoKi* ki) : CryptoDevice(ki) { sessionFlags |= CKF_RW_SESSION; }
};

// Every object operation that needs no key generation, on whichever token.
// tokenObjects: the token keeps token objects (CKA_TOKEN true) in this slot.
void checkObjects(CryptoDevice& d, bool tokenObjects) {
  // The steps build on one another: public key, private key and certificate are stored in turn
  // under 0A0B, the getIDs checks need all three, and the removal at the end expects them still
  // there.
  orvotest::TempDir dir;
  Bytes signerDer = orvotest::readFile(orvotest::pki("signer.der"));
  std::unique_ptr<KeyInfo> signerKey = devicetest::publicKeyOf(orvotest::pki("signer.key"), dir);
  std::unique_ptr<KeyInfo> authKey = devicetest::publicKeyOf(orvotest::pki("auth.key"), dir);
  const Bytes id = {0x0A, 0x0B};

  // Public keys: loaded, read back, the fixed identifiers of the short form.
  ASSERT_TRUE(d.loadPublicKey(id.data(), 2, "Verifica", signerKey.get(), 0)) << take(d.getErrorCodeString());
  EXPECT_NE(d._getPublicKeyHandle(), 0u);
  std::unique_ptr<KeyInfo> back(d.getPublicKey(id.data(), 2));
  EXPECT_EQ(modulusHex(back.get()), modulusHex(signerKey.get()));
  // Key labels match when the text given begins with the stored label: "Verifica e altro" finds
  // "Verifica", while the shorter "Veri" does not.
  std::unique_ptr<KeyInfo> byLabel(d.getPublicKey("Verifica e altro"));
  EXPECT_EQ(modulusHex(byLabel.get()), modulusHex(signerKey.get()));
  EXPECT_EQ(d.getPublicKey("Veri"), nullptr) << "a text shorter than the label";
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_ARGUMENTS_BAD);
  // This form takes no identifier; the key is then found under 02.
  ASSERT_TRUE(d.loadPublicKey(authKey.get(), 0));
  const unsigned char two[] = {0x02};
  std::unique_ptr<KeyInfo> session(d.getPublicKey(two, 1));
  EXPECT_EQ(modulusHex(session.get()), modulusHex(authKey.get())) << "session public key with identifier 02";
  EXPECT_TRUE(d.removePublicKey(two, 1));
  EXPECT_FALSE(d.removePublicKey(two, 1));
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_ARGUMENTS_BAD);

  // Private keys: selection by handle, identifier and label prefix.
  CK_OBJECT_HANDLE priv = putPrivateKey(d, orvotest::pki("signer.key"), id, "Firma");
  ASSERT_NE(priv, 0u) << take(d.getErrorCodeString());
  // The selection is cleared before a lookup that should succeed, so a handle left by an earlier
  // step cannot satisfy the check.
  d._setPrivateKeyHandle(0);
  EXPECT_TRUE(d.setPrivateKey("Firma qualificata"));
  EXPECT_EQ(d._getPrivateKeyHandle(), priv);
  d._setPrivateKeyHandle(0);
  EXPECT_FALSE(d.setPrivateKey("Firm"));
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_ARGUMENTS_BAD);
  EXPECT_TRUE(d.setPrivateKey(id.data(), 2));
  EXPECT_EQ(d._getPrivateKeyHandle(), priv);
  d._setPrivateKeyHandle(0);
  EXPECT_TRUE(d.setPrivateKey(priv));
  EXPECT_EQ(d._getPrivateKeyHandle(), priv);
  EXPECT_EQ(d.getPrivateKeyHandle(id.data(), 2), priv);
  EXPECT_EQ(d.findObjectWithId(id.data(), 2, CKO_PRIVATE_KEY), priv);
  // Identifiers compare whole: 0A alone does not find 0A0B.
  EXPECT_EQ(d.findObjectWithId(id.data(), 1, CKO_PRIVATE_KEY), 0u);
  EXPECT_TRUE(d.setPublicKey(id.data(), 2));
  // A key pair may not be generated under an identifier in use.
  EXPECT_EQ(d.generateRSAKey(id.data(), 2, 1024, 0, 0, NON_REPUDIATION, 1), nullptr);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_ATTRIBUTE_VALUE_INVALID);
  // Nor a public key loaded beside its private key.
  EXPECT_FALSE(d.loadPublicKey(id.data(), 2, signerKey.get(), 0));
  // The session is open here; this code is how the device reports an object that already exists.
  // Duplicate certificates and data objects below give the same code.
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);

  // The device signs with the selected key; openssl checks it.
  d.setSignAlgorithm("1.2.840.113549.1.1.11");
  Bytes data = orvotest::readFile(orvotest::pki("data.txt"));
  std::unique_ptr<Signature> s(d.sign(data.data(), data.size()));
  ASSERT_TRUE(s) << take(d.getErrorCodeString());
  orvotest::writeFile(dir.file("sig.bin"), Bytes(s->_getSign(), s->_getSign() + s->getLength()));
  orvotest::run("openssl pkey -in " + orvotest::pki("signer.key") + " -pubout -out " + dir.file("pub.pem"));
  // The algorithm set above is sha256WithRSAEncryption, hence -sha256. The public key comes from
  // the PEM file and not from the device, so success also shows that the private key's parts
  // reached the token intact.
  EXPECT_EQ(orvotest::run("openssl dgst -sha256 -verify " + dir.file("pub.pem") + " -signature " + dir.file("sig.bin") +
                          " " + orvotest::pki("data.txt"))
                .status,
            0);

  // Certificates: created, refused twice, found by identifier, label, handle.
  std::vector<std::string> before = idsOf(d, 0x40);
  // The list is kept because the token may hold other identifiers; the later check compares its
  // size plus one instead of a fixed number.
  EXPECT_FALSE(has(before, "0A0B")) << "no certificate yet";
  ASSERT_TRUE(d.loadCertificate(id.data(), 2, "Certificato di firma", signerDer.data(), signerDer.size(), 0))
      << take(d.getErrorCodeString());
  EXPECT_FALSE(d.loadCertificate(id.data(), 2, signerDer.data(), signerDer.size(), 0));
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
  unsigned long n = 0;
  // The identifier form returns the DER bytes in a new array that the caller frees, with the
  // length in n; the label and handle forms used below return a Certificate object.
  std::unique_ptr<unsigned char[]> der(d.getCertificate(id.data(), 2, &n));
  ASSERT_TRUE(der);
  EXPECT_EQ(Bytes(der.get(), der.get() + n), signerDer);
  std::unique_ptr<Certificate> cert(d.getCertificate("Certificato di firma"));
  ASSERT_TRUE(cert);
  // Unlike key labels, where a text that goes on after the label still matches, a certificate
  // label must be equal in full: both a shorter and a longer text fail.
  EXPECT_EQ(d.getCertificate("Certificato"), nullptr) << "labels of certificates match whole";
  EXPECT_EQ(d.getCertificate("Certificato di firma e altro"), nullptr);
  // This is the device's own list, so it is not released here. A handle of 0 marks its end. The
  // serial check below needs entry 0 to hold the signer's certificate.
  const CryptoDevice::CertificateEntry* entry = d._getCertificates();
  ASSERT_NE(entry[0].handle, 0u);
  std::unique_ptr<Certificate> byHandle(d.getCertificate(entry[0].handle));
  ASSERT_TRUE(byHandle);
  std::unique_ptr<char[]> serial(byHandle->_getCertInfo()->printSerial(16));
  std::string expected = orvotest::run("openssl x509 -noout -serial -in " + orvotest::pki("signer.pem")).output;
  // openssl prints the serial after a "serial=" prefix, so the device's hex text is searched for
  // within the line.
  EXPECT_NE(expected.find(serial.get()), std::string::npos);

  // getIDs: the nonRepudiation certificate, once both keys of its pair are there.
  EXPECT_TRUE(has(idsOf(d, 0x40), "0A0B"));
  EXPECT_EQ(idsOf(d, 0x40).size(), before.size() + 1);
  EXPECT_FALSE(has(idsOf(d, 0x04), "0A0B")) << "keyCertSign is not among the signer's usages";
  // The auth certificate with the subject attribute, no keys of its own.
  Bytes authDer = orvotest::readFile(orvotest::pki("auth.der"));
  const unsigned char authId[] = {0x0C};
  // This form takes the certificate before the identifier and returns the new handle, with 0 for
  // refusal.
  CK_OBJECT_HANDLE ch = d.hLoadCertificate(authDer.data(), authDer.size(), authId, 1, 0);
  ASSERT_NE(ch, 0u) << take(d.getErrorCodeString());
  EXPECT_EQ(d.hLoadCertificate(authDer.data(), authDer.size(), authId, 1, 0), 0u);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
  // Well-formed DER, a SEQUENCE holding the INTEGER 0, so it is the content that is refused and
  // not a broken encoding.
  const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x00};
  const unsigned char otherId[] = {0x0D};
  EXPECT_EQ(d.hLoadCertificate(garbage.data(), garbage.size(), otherId, 1, 0), 0u) << "not a certificate";
  CK_ATTRIBUTE subject = {CKA_SUBJECT, nullptr, 0};
  // A null value pointer asks PKCS#11 for the length alone, which comes back in ulValueLen. More
  // than 20 bytes shows that a subject was stored with the certificate; the openssl text serves
  // only as the failure message.
  ASSERT_EQ(d.C_GetAttributeValue(ch, &subject, 1), CKR_OK);
  std::string subjectDer = orvotest::run("openssl x509 -in " + orvotest::pki("auth.pem") +
                                         " -noout -subject -nameopt RFC2253").output;
  EXPECT_GT(subject.ulValueLen, 20u) << subjectDer;
  // The mask accepts every usage, so the missing keys are what keeps 0C out of the list.
  EXPECT_FALSE(has(idsOf(d, 0xFFFF), "0C")) << "a certificate without keys";

  // Data objects: setData refreshes nothing; hSetData refuses a duplicate;
  // updateData changes the cached value only.
  const Bytes oid = {0x06, 0x03, 0x2A, 0x03, 0x04};
  const Bytes value = {'u', 'n', 'o'};
  if (tokenObjects) {
    ASSERT_TRUE(d.setData(oid.data(), static_cast<unsigned int>(oid.size()), "Impostazioni", value.data(),
                          value.size()))
        << take(d.getErrorCodeString());
    EXPECT_EQ(d.getData("Impostazioni", &n), nullptr) << "the caches are not refreshed by setData";
    // Reads the objects from the token again, after which the same lookup by label succeeds.
    ASSERT_TRUE(d.updateObjectLists());
    std::unique_ptr<unsigned char[]> got(d.getData("Impostazioni", &n));
    ASSERT_TRUE(got);
    EXPECT_EQ(Bytes(got.get(), got.get() + n), value);
    got.reset(d.getData(oid.data(), static_cast<unsigned int>(oid.size()), &n));
    ASSERT_TRUE(got);
    EXPECT_EQ(Bytes(got.get(), got.get() + n), value);
    EXPECT_EQ(d.getData("Imposta", &n), nullptr);
  } else {
    // setData always makes a token object; this slot keeps none.
    EXPECT_FALSE(d.setData(oid.data(), static_cast<unsigned int>(oid.size()), "Impostazioni", value.data(),
                           value.size()));
    EXPECT_NE(d.getErrorCodeNumeric(), CKR_OK);
  }
  // Identifiers of data objects are complete DER OBJECT IDENTIFIERs, tag and length included: 06
  // 02 2A 05 is 1.2.5, so the calls below pass 4 bytes.
  const Bytes oid2 = {0x06, 0x02, 0x2A, 0x05};
  const Bytes value2 = {'d', 'u', 'e'};
  CK_OBJECT_HANDLE dh = d.hSetData(oid2.data(), 4, value2.data(), value2.size(), 0);
  ASSERT_NE(dh, 0u) << take(d.getErrorCodeString());
  EXPECT_EQ(d.hSetData(oid2.data(), 4, value2.data(), value2.size(), 0), 0u);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
  std::unique_ptr<unsigned char[]> got(d.getData(dh, &n));
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(got.get(), got.get() + n), value2);
  const Bytes changed = {'t', 'r', 'e', '!'};
  EXPECT_TRUE(d.updateData(dh, changed.data(), changed.size()));
  // The change was made by handle and is read by identifier, so both forms must reach the same
  // cached entry.
  got.reset(d.getData(oid2.data(), 4, &n));
  EXPECT_EQ(Bytes(got.get(), got.get() + n), changed);
  // Reloading replaces the changed entry with the token's own value, which proves that updateData
  // did not write to the token.
  ASSERT_TRUE(d.updateObjectLists());
  got.reset(d.getData(dh, &n));
  EXPECT_EQ(Bytes(got.get(), got.get() + n), value2) << "the token object kept its value";
  // Three of the four identifier bytes match nothing, so there is no entry to update.
  EXPECT_FALSE(d.updateData(oid2.data(), 3, changed.data(), changed.size()));

  // The listing names every kind of object.
  testing::internal::CaptureStdout();
  // The listing goes to standard output, so the capture has to start before this call.
  d.list();
  std::string listing = testing::internal::GetCapturedStdout();
  EXPECT_NE(listing.find("\nPrivate Keys\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("RSA Certified Key 2048 bits\n\t\"Firma\"\n\t0A0B\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\nCertificates\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" Certificate\n\t\"Certificato di firma\"\n\t0A0B\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\nData\n"), std::string::npos) << listing;
  // hSetData was given no label, and the listing shows such an object as "Generic Data".
  EXPECT_NE(listing.find("\"Generic Data\"\n\t06022A05\n"), std::string::npos) << listing;

  // Removing the private key takes its public key along.
  EXPECT_TRUE(d.removePrivateKey(id.data(), 2));
  EXPECT_EQ(d.getPrivateKeyHandle(id.data(), 2), 0u);
  EXPECT_EQ(d.getPublicKey(id.data(), 2), nullptr);
  // getIDs wants the certificate and both keys, so the identifier drops out once the keys are
  // gone.
  EXPECT_FALSE(has(idsOf(d, 0x40), "0A0B"));
  EXPECT_FALSE(d.removePrivateKey(id.data(), 2));
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_ARGUMENTS_BAD);
}

}  // namespace

TEST(DeviceObjects, WithoutAnOpenTokenEveryLookupIsRefused) {
  // The device is built but openToken is not called, so lookups and key generation must fail with
  // an error code instead of reaching a token.
  CryptoKi ki;
  CryptoDevice d(&ki);
  const unsigned char id[] = {1};
  unsigned long n = 0;
  EXPECT_FALSE(d.setPrivateKey(id, 1));
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(d.getCertificate(id, 1, &n), nullptr);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(d.getIDs(0x40), nullptr);
  EXPECT_EQ(d.generateRSAKey(id, 1, 1024, 0, 0, NON_REPUDIATION, 1), nullptr);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_USER_NOT_LOGGED_IN);
}

TEST(DeviceObjects, OwnToken) {
  // Declared before the device, which keeps a pointer to it; locals are destroyed in reverse
  // order, so the device goes first.
  CryptoKi ki;
  ASSERT_TRUE(ki.isBound());
  CryptoDevice d(&ki);
  ASSERT_TRUE(d.openToken(0, nullptr, 0)) << take(d.getErrorCodeString());
  // This slot keeps no token objects, so setData is expected to fail there.
  checkObjects(d, false);
}

class DeviceObjectsSoftHSM : public ::testing::Test {
 protected:
  void SetUp() override {
    token.reset(new devicetest::SoftHSMToken);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on an open
    // device. TearDown still runs and copes with pointers that were not set.
    ASSERT_EQ(token->initRV, CKR_OK);
    device.reset(new ReadWriteDevice(token->ki.get()));
    // openToken takes the slot's index, which is looked up on the device; a negative value means
    // the token was not found.
    slot = token->slotIndex(*device);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(device->openToken(slot, reinterpret_cast<const unsigned char*>(devicetest::SOFTHSM_PIN),
                                  static_cast<unsigned int>(strlen(devicetest::SOFTHSM_PIN))))
        << take(device->getErrorCodeString());
  }
  void TearDown() override {
    // The device uses the CryptoKi that the token object owns, so it must go first.
    device.reset();
    token.reset();
  }
  // Declared before device for the same reason: members are destroyed in reverse order.
  std::unique_ptr<devicetest::SoftHSMToken> token;
  std::unique_ptr<CryptoDevice> device;
  int slot = -1;
};

TEST_F(DeviceObjectsSoftHSM, ObjectsOnAMakersModule) { checkObjects(*device, true); }

// A key pair generated on the token signs a self-signed certificate while it
// is written; openssl verify checks its signature. The pair is then removed.
TEST_F(DeviceObjectsSoftHSM, GeneratedKeySignsACertificateOpensslAccepts) {
  CryptoDevice& d = *device;
  const unsigned char id[] = {0x51};
  const unsigned char usage[] = {0x86};  // digitalSignature, keyCertSign, cRLSign
  // The exponent bytes 01 00 01 are 65537. Their length is passed as 3 because the text contains
  // zero bytes. 2048 is the modulus size in bits.
  std::unique_ptr<KeyInfo> key(d.generateRSAKey(id, 1, "Chiave generata", reinterpret_cast<const unsigned char*>("\x01\x00\x01"), 3,
                                                2048, 0, 0, usage, 1));
  ASSERT_TRUE(key) << take(d.getErrorCodeString());
  // Generation also selects the new private key; the certificate below is signed with it without a
  // setPrivateKey call.
  CK_OBJECT_HANDLE priv = d._getPrivateKeyHandle();
  EXPECT_EQ(d.getPrivateKeyHandle(id, 1), priv);
  std::unique_ptr<KeyInfo> again(d.getPublicKey(id, 1));
  EXPECT_EQ(modulusHex(again.get()), modulusHex(key.get()));
  // Each variable starts with the opposite of the expected value, so an attribute the token did
  // not fill in would fail the check. Decrypt must be false because usage 0x86 has no encipherment
  // bit.
  CK_BBOOL sign = CK_FALSE, decrypt = CK_TRUE, sensitive = CK_FALSE;
  CK_ATTRIBUTE a[] = {{CKA_SIGN, &sign, sizeof sign},
                      {CKA_DECRYPT, &decrypt, sizeof decrypt},
                      {CKA_SENSITIVE, &sensitive, sizeof sensitive}};
  ASSERT_EQ(d.C_GetAttributeValue(priv, a, 3), CKR_OK);
  EXPECT_EQ(sign, CK_TRUE);
  EXPECT_EQ(decrypt, CK_FALSE);
  EXPECT_EQ(sensitive, CK_TRUE);
  EXPECT_EQ(d.generateRSAKey(id, 1, 2048, 0, 0, usage, 1), nullptr);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_ATTRIBUTE_VALUE_INVALID);

  Buffer in;
  Bytes model = orvotest::readFile(orvotest::pki("root.der"));
  in.fromByteArray(model.data(), static_cast<unsigned int>(model.size()));
  Certificate root;
  ASSERT_TRUE(root.unwrapASN1(&in));
  // The root's data serves as a model: its names and dates stay, while serial, key, extensions and
  // algorithm are replaced. Checking the certificate against itself needs issuer and subject to be
  // equal in the model.
  std::unique_ptr<CertificateInfo> tbs(root.getCertInfo());
  tbs->setSerial(0x77UL);
  tbs->setSubjectPubKeyInfo(key.get());
  // Null drops the extensions taken over from the root; a key identifier among them would describe
  // the old key.
  tbs->setExtensions(nullptr);
  tbs->setSignAlg("1.2.840.113549.1.1.11");
  Certificate cert;
  cert.setCertInfo(tbs.get());
  // X.509 names the algorithm twice, inside the signed part and beside the signature, and the two
  // must agree.
  cert.setSignAlgorithm("1.2.840.113549.1.1.11");
  // A SecureBuffer instead of a plain Buffer, since wrapASN1 needs a device to sign the bytes it
  // has just written.
  SecureBuffer out(&d);
  ASSERT_TRUE(cert.wrapASN1(&out)) << take(d.getErrorCodeString());
  orvotest::TempDir dir;
  unsigned char* p = nullptr;
  unsigned int n = 0;
  out.toByteArray(&p, &n);
  orvotest::writeFile(dir.file("self.der"), Bytes(p, p + n));
  delete[] p;
  // Converted because -CAfile, used next, reads PEM.
  ASSERT_EQ(orvotest::run("openssl x509 -inform DER -in " + dir.file("self.der") + " -out " + dir.file("self.pem"))
                .status,
            0);
  // The certificate is its own trust anchor. openssl does not normally check the signature of a
  // self-signed root, so without -check_ss_sig a wrong signature could pass; -no-CApath keeps the
  // system's directory of certificates out.
  orvotest::CommandResult r = orvotest::run("openssl verify -no-CApath -check_ss_sig -CAfile " + dir.file("self.pem") +
                                                " " + dir.file("self.pem"),
                                            true);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(cert.checkSignature(&d, key.get()));

  // The text begins with the key's label, which is enough for a match, as in the private key
  // lookups above.
  EXPECT_TRUE(d.removePrivateKey("Chiave generata e altro"));
  EXPECT_EQ(d.findObjectWithId(id, 1, CKO_PRIVATE_KEY), 0u);
  EXPECT_EQ(d.findObjectWithId(id, 1, CKO_PUBLIC_KEY), 0u);
  // Removing the selected key also clears the selection, so no handle to a destroyed object
  // remains.
  EXPECT_EQ(d._getPrivateKeyHandle(), 0u);
}

// With the caches not read on opening, the identifier forms ask the token.
TEST_F(DeviceObjectsSoftHSM, IdentifierLookupsAskTheTokenWhenCachesAreNotRead) {
  CryptoDevice& d = *device;
  // SetUp has already opened the token and filled the caches. The setting concerns opening, so it
  // has to be changed between closing and reopening.
  d.closeToken();
  d.setReadObjectsOnOpen(0);
  // The literal 8 has to equal the length of SOFTHSM_PIN.
  ASSERT_TRUE(d.openToken(slot, reinterpret_cast<const unsigned char*>(devicetest::SOFTHSM_PIN), 8));
  // A handle of 0 in the first entry means the list is empty, so a later success must come from
  // the token itself.
  EXPECT_EQ(d._getPrivateKeys()[0].handle, 0u) << "caches stay empty";
  const unsigned char id[] = {0x01};
  EXPECT_TRUE(d.setPrivateKey(id, 1)) << "the signer key stored with CKA_ID 01";
  EXPECT_NE(d._getPrivateKeyHandle(), 0u);
  EXPECT_EQ(d.getPublicKey(id, 1), nullptr) << "no public key object with that identifier";
  const unsigned char none[] = {0x99};
  EXPECT_FALSE(d.setPrivateKey(none, 1));
  // The earlier lookup had set a handle; a failed one clears it, so a caller that ignores the
  // result does not go on with the former key.
  EXPECT_EQ(d._getPrivateKeyHandle(), 0u);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_ARGUMENTS_BAD);
}

// The console removal asks for a number until 0: here it removes the first
// certificate and stops; clean() then destroys every token key and certificate
// and leaves data objects.
TEST_F(DeviceObjectsSoftHSM, ConsoleRemovalAndClean) {
  CryptoDevice& d = *device;
  const Bytes data = {'x'};
  const unsigned char oid[] = {0x06, 0x01, 0x2A};
  ASSERT_TRUE(d.setData(oid, 3, "Da tenere", data.data(), data.size())) << take(d.getErrorCodeString());
  // setData does not refresh the caches, and the removal below works through the listed objects.
  ASSERT_TRUE(d.updateObjectLists());
  ASSERT_NE(d._getCertificates()[0].handle, 0u);
  orvotest::TempDir dir;
  // One certificate is listed, so 7 is out of range and the question is asked again; 1 removes the
  // certificate and 0 ends the dialogue.
  orvotest::writeFile(dir.file("answers"), Bytes{'7', '\n', '1', '\n', '0', '\n'});
  // Redirects standard input for the whole process, and it is not restored afterwards; tests that
  // run later in the same process must not count on the original input.
  ASSERT_NE(freopen(dir.file("answers").c_str(), "r", stdin), nullptr);
  testing::internal::CaptureStdout();
  d.removeCertificates();
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("\nRemoving Certificates\n1:\tX509 Certificate\n\t\"signer\"\n\t01\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\nWhich one? "), std::string::npos);
  EXPECT_EQ(d._getCertificates()[0].handle, 0u) << "the certificate was removed";
  // Makes sure clean() has a private key to destroy; otherwise the empty list further down would
  // prove nothing.
  ASSERT_NE(d._getPrivateKeys()[0].handle, 0u);

  d.clean();
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_OK);
  // Read again from the token, so the checks that follow do not rest on what the caches held
  // before.
  ASSERT_TRUE(d.updateObjectLists());
  EXPECT_EQ(d._getPrivateKeys()[0].handle, 0u);
  unsigned long n = 0;
  std::unique_ptr<unsigned char[]> kept(d.getData("Da tenere", &n));
  EXPECT_TRUE(kept) << "data objects stay";
}

// Key generation on the own token.
TEST(DeviceObjects, OwnTokenGeneratesKeyPairs) {
  CryptoKi ki;
  CryptoDevice d(&ki);
  ASSERT_TRUE(d.openToken(0, nullptr, 0));
  const unsigned char id[] = {0x61};
  const unsigned char usage[] = {0x40};
  // This short form takes neither label nor public exponent. The usage byte 0x40 is
  // nonRepudiation, which still allows the signing below.
  std::unique_ptr<KeyInfo> key(d.generateRSAKey(id, 1, 1024, 0, 0, usage, 1));
  ASSERT_TRUE(key) << take(d.getErrorCodeString());
  std::unique_ptr<KeyInfo> again(d.getPublicKey(id, 1));
  EXPECT_EQ(modulusHex(again.get()), modulusHex(key.get()));
  d.setSignAlgorithm("1.2.840.113549.1.1.11");
  const unsigned char text[] = "firmato";
  // Length 7 leaves out the terminating zero of the text. The key used is the one generateRSAKey
  // has just selected.
  std::unique_ptr<Signature> s(d.sign(text, 7));
  ASSERT_TRUE(s) << take(d.getErrorCodeString());
  // Verification uses the public key returned by generation, so it succeeds only if both halves
  // belong together.
  EXPECT_TRUE(d.verify(s.get(), text, 7, key.get()));
  EXPECT_TRUE(d.removePrivateKey(id, 1));
}
