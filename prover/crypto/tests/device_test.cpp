// The crypto device without a token: the PKCS#11 vocabulary, binding failures,
// algorithm selection and the piece rules of the digesting buffer.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "AlgorithmIdentifier.h"
#include "AlgorithmParameter.h"
#include "CryptoDevice.h"
#include "CryptoKi.h"
#include "DigestInfo.h"
#include "ISO10646.h"
#include "PrivateKeyInfo.h"
#include "SecureBuffer.h"
#include "Signature.h"
#include "TestSupport.h"

namespace {

// Checks the device in three ways: unbound or with no binding at all, through a subclass that
// writes down the calls it gets, and on a fake PKCS#11 module. In the fake-module tests an
// environment variable gives the module its manufacturer name, and fakeCount and fakeBytes then
// look into the loaded module to see what reached it. Texts and result objects come back as heap
// memory owned by the test, so texts pass through take, which copies and frees them, and objects
// are deleted or held in a unique_ptr.
std::string take(char* text) {
  // A null text becomes a visible word, since building a std::string from a null pointer is
  // undefined; delete[] on null does nothing.
  std::string s = text ? text : "(null)";
  delete[] text;
  return s;
}

// CryptoKi's texts use no state of the binding.
CryptoKi& vocabulary() {
  // Built once, on the first call, and shared by the vocabulary tests. The path leads to no
  // library, so this object stays unbound, yet its text functions still answer.
  static CryptoKi ki("/nonexistent/for-texts-only.so");
  return ki;
}

// Texts are compared character for character, spacing included, so a changed message must be
// changed here too. The rows mix assigned codes with gaps (0x4, 0x111). The last two show that the
// vendor text belongs to 0x80000000 alone: 0x80000001 already falls back to the unknown text.
TEST(DeviceVocabulary, ErrorMessages) {
  struct Row {
    unsigned long code;
    const char* text;
  } rows[] = {
      {0x0, "OK"},
      {0x4, "errore sconosciuto"},
      {0x50, "funzione  cancellata"},
      {0x101, "utente non loggato"},
      {0x111, "errore sconosciuto"},
      {0xB8, "una sessione di lettura/scrittuta esiste gia'"},
      {0xC0, "firma non valida"},
      {0xF1, "lunghezza della chiave di unwrapping non vaida"},
      {0x120, "inizializzazione del generatore random non supportata"},
      {0x1A1, "mutex non bloccato"},
      {0x80000000UL, "definito dal produttore"},
      {0x80000001UL, "errore sconosciuto"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(take(vocabulary().getErrorMessage(r.code)), r.text) << "code 0x" << std::hex << r.code;
}

// The counterpart of the gaps in the test above: each code listed here must have a text of its own
// row, not the fallback.
TEST(DeviceVocabulary, EveryAssignedReturnCodeHasAnItalianText) {
  const unsigned long codes[] = {0x0,   0x1,   0x2,   0x3,   0x5,   0x6,   0x7,   0x8,   0x9,   0xA,   0x10,  0x11,
                                 0x12,  0x13,  0x20,  0x21,  0x30,  0x31,  0x32,  0x40,  0x41,  0x50,  0x51,  0x54,
                                 0x60,  0x62,  0x63,  0x64,  0x65,  0x66,  0x67,  0x68,  0x69,  0x6A,  0x70,  0x71,
                                 0x82,  0x90,  0x91,  0xA0,  0xA1,  0xA2,  0xA3,  0xA4,  0xB0,  0xB1,  0xB3,  0xB4,
                                 0xB5,  0xB6,  0xB7,  0xB8,  0xC0,  0xC1,  0xD0,  0xD1,  0xE0,  0xE1,  0xE2,  0xF0,
                                 0xF1,  0xF2,  0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x110, 0x112, 0x113, 0x114,
                                 0x115, 0x120, 0x121, 0x150, 0x160, 0x170, 0x180, 0x190, 0x191, 0x1A0, 0x1A1,
                                 0x80000000UL};
  std::vector<std::string> seen;
  for (unsigned long c : codes) {
    std::string t = take(vocabulary().getErrorMessage(c));
    // The fallback text is the sign of a code without a row; getErrorMessage reports a gap in no
    // other way here.
    EXPECT_NE(t, "errore sconosciuto") << "code 0x" << std::hex << c;
    EXPECT_LT(t.size(), 80u);
    seen.push_back(t);
  }
  // seen takes one entry for each code, repeated texts included, so 84 is the length of the list
  // above (six lines of 12, then 11 and 1). Adding a code means raising this number.
  EXPECT_EQ(seen.size(), 84u);
}

// The three lookups have their own fallbacks and vendor texts: mechanisms give "Unknown Mechanism"
// and "VENDOR_DEFINED", key types "Unknown type" and "VENDOR DEFINED" with a space. Some mechanism
// names carry the CKM_ prefix and others do not, so the expected strings can't be derived from the
// header's constants.
TEST(DeviceVocabulary, MechanismsKeysCertificates) {
  struct Row {
    unsigned long code;
    const char* text;
  } mechanisms[] = {{0x1, "RSA_PKCS"},
                    {0xA, "Unknown Mechanism"},
                    {0xB, "CKM_RSA_X9_31"},
                    {0x220, "SHA_1"},
                    {0x251, "CKM_SHA256_HMAC"},
                    {0x3A1, "PBE_MD5_DES_CBC"},
                    {0x3A4, "PBE_MD5_CAST128_CBC"},
                    {0x3B0, "PKCS5_PBKD2"},
                    {0x3C0, "PBA_SHA1_WITH_SHA1_HMAC"},
                    {0x361, "Unknown Mechanism"},
                    {0x1085, "CKM_AES_CBC_PAD"},
                    {0x80000000UL, "VENDOR_DEFINED"}};
  for (const Row& r : mechanisms) EXPECT_EQ(take(vocabulary().getMechanismName(r.code)), r.text) << r.code;
  EXPECT_EQ(take(vocabulary().getKeyType(0x4)), "Unknown type");
  EXPECT_EQ(take(vocabulary().getKeyType(0x15)), "DES3");
  EXPECT_EQ(take(vocabulary().getKeyType(0x80000000UL)), "VENDOR DEFINED");
  EXPECT_EQ(take(vocabulary().getCertType(0x1)), "X509 Attribute");
  EXPECT_EQ(take(vocabulary().getCertType(0x3)), "Unknown type");
}

TEST(DeviceVocabulary, FlagsAndStates) {
  CK_TOKEN_INFO token = {};
  // 0x401 is 0x400 + 0x1. Names come out from the lowest bit up, each followed by a space, hence
  // RNG first and the space at the end.
  token.flags = 0x401;
  EXPECT_EQ(take(vocabulary().getTokenInfoFlags(&token)), "RNG TOKEN_INITIALIZED ");
  token.flags = 0xFFFFFFFFUL;
  std::string all = take(vocabulary().getTokenInfoFlags(&token));
  // rfind with position 0 can match only at the start, so this tests a prefix: bits 0x1, 0x2 and
  // 0x4 in that order.
  EXPECT_EQ(all.rfind("RNG WRITE_PROTECTED LOGIN_REQUIRED", 0), 0u) << all;
  EXPECT_NE(all.find("SO_PIN_TO_BE_CHANGED "), std::string::npos) << all;
  CK_SESSION_INFO session = {};
  // 0x6 is 0x2 (read-write) + 0x4 (serial).
  session.flags = 0x6;
  EXPECT_EQ(take(vocabulary().getSessionFlags(&session)), "RW_SESSION SERIAL_SESSION ");
  // Bit 0x1 has no name among the session flags, so the result is an empty string and not an
  // unknown marker.
  session.flags = 0x1;
  EXPECT_EQ(take(vocabulary().getSessionFlags(&session)), "");
  session.state = 3;
  EXPECT_EQ(take(vocabulary().getSessionState(&session)), "RW_USER_FUNCTIONS");
  // PKCS#11 numbers its session states from 0 to 4, so 9 is outside the table.
  session.state = 9;
  EXPECT_EQ(take(vocabulary().getSessionState(&session)), "Unknown State");
  CK_SLOT_INFO slot = {};
  // 0x5 is 0x1 + 0x4; the bit between them, 0x2 for a removable device, is off and must leave no
  // trace in the text.
  slot.flags = 0x5;
  EXPECT_EQ(take(vocabulary().getSlotInfoFlags(&slot)), "TOKEN_PRESENT HW_SLOT ");
  CK_MECHANISM_INFO mech = {};
  // The value is 0x1 (HW) + 0x800 (SIGN) + 0x2000 (VERIFY) + 0x80000000 (EXTENSION), so it covers
  // both ends of the 32-bit range.
  mech.flags = 0x80002801UL;
  EXPECT_EQ(take(vocabulary().getMechanismInfoFlags(&mech)), "HW SIGN VERIFY EXTENSION ");
}

TEST(DeviceBinding, MissingModuleLeavesTheWrapperUnbound) {
  orvotest::TempDir dir;
  std::string out = dir.file("out.txt");
  // The loader's text goes to standard output between two newlines.
  fflush(stdout);
  // Keeps a second descriptor for the real standard output, the only way back after dup2 has put
  // the file in its place.
  int saved = dup(1);
  FILE* f = fopen(out.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The swap is made on the descriptor and not on the stdout stream, so output is caught however
  // it is written. The flush before it keeps earlier buffered text out of the file.
  dup2(fileno(f), 1);
  {
    CryptoKi ki("/nonexistent/module.so");
    // Must come before descriptor 1 is restored: text still in the stdio buffer would otherwise go
    // to the real output and the file would lack it.
    fflush(stdout);
    // Restored before the first check, so that messages from failing checks show up in the test
    // log and not in the captured file.
    dup2(saved, 1);
    close(saved);
    fclose(f);
    EXPECT_FALSE(ki.isBound());
    EXPECT_EQ(ki.C_Initialize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(ki.init(), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_ULONG n = 0;
    EXPECT_EQ(ki.C_GetSlotList(CK_FALSE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
    // A device on it keeps the failure and reports it, without crashing.
    CryptoDevice device(&ki);
    // With no module to ask, the slot count is 0 rather than an error value, so a loop over the
    // slots simply does not run.
    EXPECT_EQ(device.getSlotNum(), 0u);
    EXPECT_EQ(device.getErrorCodeNumeric(), CKR_CRYPTOKI_NOT_INITIALIZED);
    // The numeric code as eight hex digits padded with zeros, without 0x:
    // CKR_CRYPTOKI_NOT_INITIALIZED is 0x190.
    EXPECT_EQ(take(device.getErrorCodeString()), "00000190");
    EXPECT_EQ(take(device.getErrorMessage()), "cryptoki non inizializzato");
    EXPECT_FALSE(device.openToken(0, nullptr, 0));
  }
  orvotest::Bytes text = orvotest::readFile(out);
  std::string s(text.begin(), text.end());
  // Two newlines and at least one character of text. It is an ASSERT because front() and back()
  // below may not be called on an empty string.
  ASSERT_GE(s.size(), 3u) << s;
  EXPECT_EQ(s.front(), '\n');
  EXPECT_EQ(s.back(), '\n');
  EXPECT_NE(s.find("/nonexistent/module.so"), std::string::npos) << s;
}

TEST(DeviceBinding, LibraryWithoutTheEntryPoint) {
  // libz is loadable but no PKCS#11 module.
  CryptoKi ki("libz.so.1");
  // The caller sees the same state as for a missing file: unbound, with each call tried here
  // refused by the same code.
  EXPECT_FALSE(ki.isBound());
  EXPECT_EQ(ki.init(), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// ---------------------------------------------------------------- selection

TEST(DeviceSelection, DigestAndSignTables) {
  // Choosing algorithms only fills in the device's mechanism fields, so a null binding is enough
  // here.
  CryptoDevice d(nullptr);
  d.setDigestAlgorithm("1.3.14.3.2.26");
  EXPECT_EQ(d._getDigestMechanism().mechanism, CKM_SHA_1);
  EXPECT_EQ(d.getDigestLength(), 20u);
  // One signature OID sets three things at once: the digest (SHA-256), the combined sign mechanism
  // and the bare RSA mechanism. The SHA-1 chosen before is replaced.
  d.setSignAlgorithm("1.2.840.113549.1.1.11");
  EXPECT_EQ(d._getDigestMechanism().mechanism, CKM_SHA256);
  EXPECT_EQ(d._getSignMechanism().mechanism, CKM_SHA256_RSA_PKCS);
  EXPECT_EQ(d._getCryptoMechanism().mechanism, CKM_RSA_PKCS);
  // An OID in no row clears the sign mechanism and keeps the others.
  d.setSignAlgorithm("1.2.840.10045.4.3.2");
  EXPECT_EQ(d._getSignMechanism().mechanism, 0u);
  EXPECT_EQ(d._getCryptoMechanism().mechanism, CKM_RSA_PKCS);
  EXPECT_EQ(d._getDigestMechanism().mechanism, CKM_SHA256);
  // Text must match exactly.
  d.setDigestAlgorithm("1.3.14.3.2.26 ");
  // The trailing space makes the OID unknown. Unlike an unknown signature OID, which leaves the
  // digest alone, this clears the digest mechanism, takes its length to 0 and records an error.
  EXPECT_EQ(d._getDigestMechanism().mechanism, 0u);
  EXPECT_EQ(d.getDigestLength(), 0u);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_MECHANISM_INVALID);
  // Without a digest mechanism the call ends with null and the error code before any module is
  // needed; the binding is null here.
  EXPECT_EQ(d.digest(reinterpret_cast<const unsigned char*>("x"), 1), nullptr);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_MECHANISM_INVALID);
  AlgorithmIdentifier sha512("1.2.840.113549.1.1.13");
  // The overload taking an identifier goes through the same table, and a known OID brings the
  // cleared digest back: SHA-512, 64 bytes.
  d.setSignAlgorithm(&sha512);
  EXPECT_EQ(d._getDigestMechanism().mechanism, CKM_SHA512);
  EXPECT_EQ(d.getDigestLength(), 64u);
  d.setCryptoAlgorithm("2.5.8.1.1");
  EXPECT_EQ(d._getCryptoMechanism().mechanism, CKM_RSA_X_509);
}

TEST(DeviceSelection, CipherTableAndParameters) {
  CryptoDevice d(nullptr);
  // The key length preference is read when a cipher is chosen, so it has to be set before
  // setCipherAlgorithm to have an effect on it.
  d.useDES2Keys();
  AlgorithmIdentifier des3("1.2.840.113549.3.7");
  DESParameter iv;
  const unsigned char ivBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // For this parameter type the salt is the IV: its 8 bytes are expected unchanged in the cipher
  // mechanism.
  iv.setSalt(ivBytes, 8);
  des3.setParameters(&iv);
  d.setCipherAlgorithm(&des3);
  EXPECT_EQ(d._getCipherMechanism().mechanism, CKM_DES3_CBC_PAD);
  EXPECT_EQ(d._getKeyGenMechanism().mechanism, CKM_DES2_KEY_GEN);
  // An ASSERT, since the memcmp below reads 8 bytes from the parameter pointer.
  ASSERT_EQ(d._getCipherMechanism().ulParameterLen, 8u);
  EXPECT_EQ(memcmp(d._getCipherMechanism().pParameter, ivBytes, 8), 0);
  d.useDES3Keys();
  // Still the two-key mechanism: useDES3Keys does not touch a choice already made. It counts from
  // the next setCipherAlgorithm, two lines down.
  EXPECT_EQ(d._getKeyGenMechanism().mechanism, CKM_DES2_KEY_GEN);
  d.setCipherAlgorithm("1.2.840.113549.3.7");
  EXPECT_EQ(d._getKeyGenMechanism().mechanism, CKM_DES3_KEY_GEN);
  // Choosing by bare OID brings no parameters, and the IV of the earlier identifier must not
  // linger.
  EXPECT_EQ(d._getCipherMechanism().pParameter, nullptr);

  // desECB takes no parameters even when the identifier has some.
  AlgorithmIdentifier ecb("1.3.14.3.2.6");
  ecb.setParameters(&iv);
  d.setCipherAlgorithm(&ecb);
  EXPECT_EQ(d._getCipherMechanism().mechanism, CKM_DES_ECB);
  EXPECT_EQ(d._getCipherMechanism().pParameter, nullptr);

  // A parameter of the wrong kind gives no IV (and no crash).
  PBEParameter pbe;
  d.setCipherAlgorithm("1.3.14.3.2.7");
  d.setCipherParameter(&pbe);
  EXPECT_EQ(d._getCipherMechanism().pParameter, nullptr);
  d.setCipherAlgorithm("1.2.840.113549.1.12.1.6");
  EXPECT_EQ(d._getCipherMechanism().mechanism, CKM_RC2_CBC_PAD);
  // A password-based OID fills two fields: the cipher that works on the data and the key
  // generation that derives its key from a password.
  EXPECT_EQ(d._getKeyGenMechanism().mechanism, CKM_PBE_SHA1_RC2_40_CBC);
  d.setCipherParameter(&iv);
  // The match depends on the cipher row too: the same DES parameter that gave 3DES its IV gives
  // this RC2 row nothing.
  EXPECT_EQ(d._getCipherMechanism().pParameter, nullptr);
  d.setCipherAlgorithm("2.16.840.1.101.3.4.1.2");  // AES: not in the table
  EXPECT_EQ(d._getCipherMechanism().mechanism, 0u);
}

// ---------------------------------------------------------------- buffer pieces

// Records how the digesting buffer feeds the device.
class RecordingDevice : public CryptoDevice {
 public:
  // No binding is needed, because the overridden methods never pass a call on to the base class.
  RecordingDevice() : CryptoDevice(nullptr) {}
  std::vector<std::string> calls;
  DigestInfo* digest(const unsigned char*, unsigned long n) override {
    calls.push_back("digest " + std::to_string(n));
    // A new object for each call, because the tests delete what SecureBuffer hands back.
    return new DigestInfo;
  }
  CK_RV initDigest() override {
    calls.push_back("init");
    return CKR_OK;
  }
  CK_RV updateDigest(const unsigned char* p, unsigned long n) override {
    // The first byte's value is added after @, so a test can tell which part of the buffer
    // arrived. It is read only when n is not 0, since an empty piece has no first byte.
    calls.push_back("update " + std::to_string(n) + (n ? " @" + std::to_string(p[0]) : ""));
    return CKR_OK;
  }
  DigestInfo* finalDigest() override {
    calls.push_back("final");
    return new DigestInfo;
  }
  Signature* sign(const unsigned char*, unsigned long n) override {
    calls.push_back("sign " + std::to_string(n));
    return new Signature;
  }
  CK_RV initSign() override {
    calls.push_back("initSign");
    return CKR_OK;
  }
  CK_RV updateSign(const unsigned char*, unsigned long n) override {
    calls.push_back("updateSign " + std::to_string(n));
    return CKR_OK;
  }
  Signature* finalSign() override {
    calls.push_back("finalSign");
    return new Signature;
  }
};

// Turns the call list into one string, so a single comparison covers the calls, their order and
// their sizes.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// The limit is 0x80000 (524288) bytes. One byte less goes in a single digest call; from the limit
// on, the buffer uses init, update and final. 1048577 is 2 * 524288 + 1, so a last piece of one
// byte follows two full ones. The data is all zeros, so @0 says nothing about offsets here.
TEST(DeviceSecureBuffer, PiecesOfLargeSpans) {
  struct Row {
    unsigned int size;
    const char* calls;
  } rows[] = {
      {0x7FFFF, "digest 524287"},
      {0x80000, "init, update 524288 @0, final"},
      {1048577, "init, update 524288 @0, update 524288 @0, update 1 @0, final"},
  };
  for (const Row& r : rows) {
    RecordingDevice d;
    SecureBuffer b(&d, r.size);
    std::vector<unsigned char> zero(r.size, 0);
    b.writeBytes(zero.data(), r.size);
    delete b.digestOutputMessage();
    EXPECT_EQ(joined(d.calls), r.calls) << "size " << r.size;
  }
  RecordingDevice d;
  SecureBuffer b(&d, 0x80001);
  std::vector<unsigned char> zero(0x80001, 0);
  b.writeBytes(zero.data(), 0x80001);
  delete b.signMessage();
  // Signing follows the same limit: 0x80001 bytes make one full piece and one of a single byte.
  EXPECT_EQ(joined(d.calls), "initSign, updateSign 524288, updateSign 1, finalSign");
  d.calls.clear();
  // The argument is the start position: 524289 - 2 leaves 524287 bytes, just under the limit, so
  // one sign call does.
  delete b.signMessage(2);
  EXPECT_EQ(joined(d.calls), "sign 524287");
}

TEST(DeviceSecureBuffer, DigestMessagePieces) {
  RecordingDevice d;
  SecureBuffer b(&d, 16);
  // Each byte holds its own index, so the number after @ in the expected calls is the offset of
  // the piece.
  for (unsigned char i = 0; i < 12; ++i) b.writeByte(i);
  // The end is exclusive and the last piece takes what is left: 0..10 by 4 gives 4, 4 and 2. When
  // the span divides evenly (0..8) no empty piece follows, but an empty span (5..5) still makes
  // one update of 0 bytes. With a piece size given, even these short spans go through init, update
  // and final.
  struct Row {
    unsigned int start, end, piece;
    const char* calls;
  } rows[] = {
      {0, 10, 4, "init, update 4 @0, update 4 @4, update 2 @8, final"},
      {0, 8, 4, "init, update 4 @0, update 4 @4, final"},
      {5, 5, 4, "init, update 0, final"},
  };
  for (const Row& r : rows) {
    d.calls.clear();
    delete b.digestMessage(r.start, r.end, r.piece);
    EXPECT_EQ(joined(d.calls), r.calls) << r.start << ".." << r.end << " by " << r.piece;
  }
  d.calls.clear();
  delete b.digestInputMessage();  // nothing read yet: the empty string
  b.setReadPos(3);
  // With one argument the span runs from there to the read position: 3 - 1 = 2 bytes. With two,
  // the read position plays no part: 9 - 2 = 7.
  delete b.digestInputMessage(1);
  delete b.digestInputMessage(2, 9);
  EXPECT_EQ(joined(d.calls), "digest 0, digest 2, digest 7");
  EXPECT_EQ(b.getSignLength(), 132u);
}

}  // namespace

// ---------------------------------------------------------------- a fake module

namespace {

int fakeCount(const char* what) {
  // RTLD_NOLOAD gives a handle only if the module is already in the process, so the counters read
  // are those of the copy CryptoKi uses, and this helper never loads one itself. The results -100
  // (not loaded) and -101 (no such function) can't be mistaken for a count.
  void* h = dlopen(DEVICE_FAKE_MODULE, RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return -100;
  auto f = reinterpret_cast<int (*)(const char*)>(dlsym(h, "fake_p11_count"));
  int v = f ? f(what) : -101;
  // Gives back the reference dlopen added, so that reading a counter does not keep the module
  // loaded.
  dlclose(h);
  return v;
}

// Each test gets its own process (the module's counters are process-wide).
TEST(DeviceFakeModule, BindingInitialisesOnlyWhenAskedAndFinalisesOnce) {
  setenv("FAKE_P11_MANUFACTURER", "Nobody", 1);
  {
    CryptoKi ki(DEVICE_FAKE_MODULE);
    ASSERT_TRUE(ki.isBound());
    // Binding by path only loads the module and finds its functions; initialising waits for
    // init().
    EXPECT_EQ(fakeCount("initialize"), 0);
    EXPECT_EQ(ki.init(), CKR_OK);
    EXPECT_EQ(fakeCount("initialize"), 1);
    EXPECT_EQ(fakeCount("finalize"), 0);
    // Entries the module leaves empty are refused, not called.
    EXPECT_EQ(ki.C_SeedRandom(1, nullptr, 0), CKR_CRYPTOKI_NOT_INITIALIZED);
  }
  // Read after the wrapper is destroyed, which is what triggers the finalise call. The module must
  // still be in the process at this point, or fakeCount would give -100.
  EXPECT_EQ(fakeCount("finalize"), 1);
  EXPECT_EQ(fakeCount("finalizeNull"), 1);
}

// The second maker's name also contains the word that marks the third, yet expects quirk 3 and not
// 2, so the order of the name checks matters. Quirks 2, 3 and 4 add the read-write flag to the
// session, and only quirk 2 limits the public exponent, to 4 bytes.
TEST(DeviceFakeModule, QuirksByManufacturer) {
  struct Row {
    const char* maker;
    unsigned char quirk;
    CK_FLAGS flags;
  } rows[] = {{"Nobody", 0, CKF_SERIAL_SESSION},
              {"Eracom AEP", 3, CKF_SERIAL_SESSION | CKF_RW_SESSION},
              {"AEP Networks", 2, CKF_SERIAL_SESSION | CKF_RW_SESSION},
              {"Chrysalis-ITS", 1, CKF_SERIAL_SESSION},
              {"Quintaro S.p.A.", 4, CKF_SERIAL_SESSION | CKF_RW_SESSION}};
  CryptoKi ki(DEVICE_FAKE_MODULE);
  for (const Row& r : rows) {
    setenv("FAKE_P11_MANUFACTURER", r.maker, 1);
    // A new device for each row, built after the variable is set: quirk and flags are checked
    // straight after construction, while the binding is shared.
    CryptoDevice d(&ki);
    EXPECT_EQ(d._getVendorQuirk(), r.quirk) << r.maker;
    EXPECT_EQ(d._getSessionFlags(), r.flags) << r.maker;
    EXPECT_EQ(d.getPublicExponentMaxLen(), r.quirk == 2 ? 4 : 0) << r.maker;
  }
}

TEST(DeviceFakeModule, NoLoginWithoutLoginFlagsAndEmptyCaches) {
  setenv("FAKE_P11_MANUFACTURER", "Nobody", 1);
  CryptoKi ki(DEVICE_FAKE_MODULE);
  CryptoDevice d(&ki);
  ASSERT_EQ(d.getSlotNum(), 1u);
  ASSERT_TRUE(d.openToken(0, reinterpret_cast<const unsigned char*>("wrong"), 5));
  // The wrong PIN does no harm because the fake token's flags do not ask for a login, so the PIN
  // is never presented.
  EXPECT_EQ(fakeCount("login"), 0);
  EXPECT_EQ(fakeCount("openFlags"), static_cast<int>(CKF_SERIAL_SESSION));
  EXPECT_TRUE(d.updateObjectLists());
  // Handle 0 is never a valid object in PKCS#11; in the first entry it shows that the list is
  // empty.
  EXPECT_EQ(d._getPrivateKeys()[0].handle, 0u);
  EXPECT_EQ(d._getDataObjects()[0].handle, 0u);
  // A slot index outside the list.
  EXPECT_FALSE(d.openToken(3, nullptr, 0));
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_SLOT_ID_INVALID);
}

// The zero byte goes only if both conditions hold: the maker with quirk 1 and a first byte of 0.
// Then 129 bytes become 128; another maker, or a first byte of 5, leaves all 129.
TEST(DeviceFakeModule, ChrysalisDropsTheLeadingZeroOfSignatures) {
  struct Row {
    const char* maker;
    unsigned char first;
    int expectedLen;
  } rows[] = {{"Chrysalis-ITS", 0, 128}, {"Nobody", 0, 129}, {"Chrysalis-ITS", 5, 129}};
  CryptoKi ki(DEVICE_FAKE_MODULE);
  for (const Row& r : rows) {
    setenv("FAKE_P11_MANUFACTURER", r.maker, 1);
    CryptoDevice d(&ki);
    ASSERT_TRUE(d.openToken(0, nullptr, 0));
    d.setSignAlgorithm("1.2.840.113549.1.1.11");
    std::vector<unsigned char> sig(129, 0x33);
    sig[0] = r.first;
    Signature s(sig.data(), 129);
    // The result is expected to be false in each row; what matters is the length that reached the
    // module, read on the next line.
    EXPECT_FALSE(d.verify(&s, reinterpret_cast<const unsigned char*>("data"), 4));
    EXPECT_EQ(fakeCount("signatureLen"), r.expectedLen) << r.maker << " first byte " << int(r.first);
  }
}

}  // namespace

// ---------------------------------------------------------------- password-based plumbing

namespace {

// Reads recorded bytes from the loaded module as fakeCount reads numbers. Failures come back as
// words in brackets, which no hex string can equal, so a failed comparison shows the cause.
std::string fakeBytes(const char* what) {
  void* h = dlopen(DEVICE_FAKE_MODULE, RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return "(module not loaded)";
  auto f = reinterpret_cast<int (*)(const char*, unsigned char*, int)>(dlsym(h, "fake_p11_bytes"));
  unsigned char buf[256];
  int n = f ? f(what, buf, sizeof buf) : -1;
  dlclose(h);
  return n < 0 ? "(none)" : orvotest::hex(buf, static_cast<size_t>(n), "");
}

struct FakeDevice {
  FakeDevice() : ki(DEVICE_FAKE_MODULE), device(&ki) {
    setenv("FAKE_P11_MANUFACTURER", "Nobody", 1);
    device.openToken(0, nullptr, 0);
  }
  // Must stay declared before device, which keeps a pointer to it: members are built in this order
  // and destroyed in reverse, so the binding outlives the device.
  CryptoKi ki;
  CryptoDevice device;
};

// Returns a new identifier that the caller owns. The parameter object is local and gone on return,
// while the tests later find its salt and count in the module, so this relies on setParameters
// keeping a copy.
AlgorithmIdentifier* pbeIdentifier(const char* oid, int count) {
  AlgorithmIdentifier* a = new AlgorithmIdentifier(oid);
  PBEParameter p;
  const unsigned char salt[8] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
  p.setSalt(salt, 8);
  p.setCount(count);
  a->setParameters(&p);
  return a;
}

TEST(DeviceFakeModule, PasswordEncodeUsesTheDerivedIv) {
  FakeDevice f;
  CryptoDevice& d = f.device;
  std::unique_ptr<AlgorithmIdentifier> a(pbeIdentifier("1.2.840.113549.1.12.1.3", 2048));
  d.setCipherAlgorithm(a.get());
  EXPECT_EQ(d._getKeyGenMechanism().mechanism, CKM_PBE_SHA1_DES3_EDE_CBC);
  unsigned long n = 5;
  std::unique_ptr<unsigned char[]> out(d.encode(reinterpret_cast<const unsigned char*>("hello"), &n,
                                                reinterpret_cast<const unsigned char*>("pw"), 2));
  ASSERT_TRUE(out) << take(d.getErrorCodeString());
  // n carries the input length in and the output length out. It stays 5 because the fake module's
  // cipher returns the data unchanged, without padding.
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(fakeCount("keyGen"), static_cast<int>(CKM_PBE_SHA1_DES3_EDE_CBC));
  EXPECT_EQ(fakeCount("keyType"), static_cast<int>(CKK_DES3));
  // The bytes of "pw" as given, 0x70 0x77: a byte password gets no conversion, unlike the Unicode
  // one in the export test.
  EXPECT_EQ(fakeBytes("password"), "7077");
  EXPECT_EQ(fakeBytes("salt"), "5152535455565758");
  EXPECT_EQ(fakeCount("iteration"), 2048);
  EXPECT_EQ(fakeCount("cipher"), static_cast<int>(CKM_DES3_CBC_PAD));
  EXPECT_EQ(fakeBytes("cipherParam"), "A0A1A2A3A4A5A6A7");
  EXPECT_EQ(fakeCount("liveKeys"), 0) << "the derived key is destroyed";
  // The derived IV served this one call and does not stay in the device's cipher mechanism.
  EXPECT_EQ(d._getCipherMechanism().pParameter, nullptr);

  // The RC2 rows of pbeEncode pass effective bits and IV.
  std::unique_ptr<AlgorithmIdentifier> rc2(pbeIdentifier("1.2.840.113549.1.12.1.6", 1));
  // Set again because the previous call wrote its output length here.
  n = 5;
  // pbeEncode takes its algorithm from the identifier passed in, so the 3DES choice made on the
  // device above does not matter.
  out.reset(d.pbeEncode(rc2.get(), reinterpret_cast<const unsigned char*>("pw"), 2,
                        reinterpret_cast<const unsigned char*>("hello"), &n));
  ASSERT_TRUE(out);
  EXPECT_EQ(fakeCount("keyGen"), static_cast<int>(CKM_PBE_SHA1_RC2_40_CBC));
  EXPECT_EQ(fakeCount("cipher"), static_cast<int>(CKM_RC2_CBC_PAD));
  // 40 effective key bits and the derived IV. The structure is compared as raw memory, so its
  // layout has to match what the device passes to the module.
  CryptoDeviceRC2CBCParams expect = {40, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}};
  EXPECT_EQ(fakeBytes("cipherParam"), orvotest::hex(reinterpret_cast<unsigned char*>(&expect), sizeof expect, ""));
  // An OID outside the PKCS#12 table.
  std::unique_ptr<AlgorithmIdentifier> other(pbeIdentifier("1.2.840.113549.1.5.3", 1));
  EXPECT_EQ(d.pbeEncode(other.get(), reinterpret_cast<const unsigned char*>("pw"), 2,
                        reinterpret_cast<const unsigned char*>("hello"), &n),
            nullptr);
  EXPECT_EQ(fakeCount("liveKeys"), 0);
}

TEST(DeviceFakeModule, PrivateKeyExportAndImportWithPasswords) {
  FakeDevice f;
  CryptoDevice& d = f.device;
  std::unique_ptr<AlgorithmIdentifier> rc2(pbeIdentifier("1.2.840.113549.1.12.1.5", 7));
  // A Unicode password of n characters goes as 2n + 2 bytes.
  Unicode password("test");
  std::unique_ptr<EncryptPrivateKeyInfo> exported(d.wrapPrivateKey(&password, 3, rc2.get()));
  ASSERT_TRUE(exported) << take(d.getErrorCodeString());
  // "test" is 4 characters, so 2 * 4 + 2 = 10 bytes: two for each character, high byte first, then
  // two zero bytes.
  EXPECT_EQ(fakeBytes("password"), "00740065007300740000");
  // Key wrapping uses the RC2 mechanism without padding, where pbeEncode above used the padded
  // one; the import below must use the same.
  EXPECT_EQ(fakeCount("cipher"), static_cast<int>(CKM_RC2_CBC));
  EXPECT_EQ(take(exported->getAlgorithm()), "1.2.840.113549.1.12.1.5");
  EXPECT_EQ(exported->getEncryptDataLen(), 16u);
  EXPECT_EQ(fakeCount("liveKeys"), 0);
  Unicode empty("");
  std::unique_ptr<EncryptPrivateKeyInfo> again(d.wrapPrivateKey(&empty, 3, rc2.get()));
  // An empty password is still 2 * 0 + 2 = 2 bytes, the terminator alone.
  EXPECT_EQ(fakeBytes("password"), "0000");

  // Import with a byte password and no identifier: CKA_ID is the byte FF.
  EXPECT_NE(d.unwrapPrivateKey(exported.get(), reinterpret_cast<const unsigned char*>("pw"), 2, nullptr, 0, 0, 1), 0u);
  EXPECT_EQ(fakeBytes("unwrapId"), "FF");
  EXPECT_EQ(fakeCount("unwrap"), static_cast<int>(CKM_RC2_CBC));
  EXPECT_EQ(fakeCount("liveKeys"), 0);
}

// pbeDecode derives the key as pbeEncode does, decrypts with the PKCS#12 row's
// cipher and derived IV, and leaves no key behind.
TEST(DeviceFakeModule, PasswordDecodeUsesTheDerivedKeyAndIv) {
  FakeDevice f;
  CryptoDevice& d = f.device;
  std::unique_ptr<AlgorithmIdentifier> a(pbeIdentifier("1.2.840.113549.1.12.1.3", 7));
  unsigned long n = 5;
  std::unique_ptr<unsigned char[]> out(d.pbeDecode(a.get(), reinterpret_cast<const unsigned char*>("pw"), 2,
                                                   reinterpret_cast<const unsigned char*>("hello"), &n));
  ASSERT_TRUE(out) << take(d.getErrorCodeString());
  // An ASSERT, because the next line builds a string from n bytes of the output.
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), n), "hello") << "the fake module's cipher is the identity";
  EXPECT_EQ(fakeCount("keyGen"), static_cast<int>(CKM_PBE_SHA1_DES3_EDE_CBC));
  EXPECT_EQ(fakeCount("iteration"), 7);
  EXPECT_EQ(fakeCount("cipher"), static_cast<int>(CKM_DES3_CBC_PAD));
  EXPECT_EQ(fakeBytes("cipherParam"), "A0A1A2A3A4A5A6A7");
  EXPECT_EQ(fakeCount("liveKeys"), 0) << "the derived key is destroyed";
  std::unique_ptr<AlgorithmIdentifier> other(pbeIdentifier("1.2.840.113549.1.5.3", 1));
  EXPECT_EQ(d.pbeDecode(other.get(), reinterpret_cast<const unsigned char*>("pw"), 2,
                        reinterpret_cast<const unsigned char*>("hello"), &n),
            nullptr);
  EXPECT_EQ(d.getErrorCodeNumeric(), CKR_MECHANISM_INVALID);
  // The length pointer is required, as it gives the input size: null is refused with a null result
  // even for a valid identifier.
  EXPECT_EQ(d.pbeDecode(a.get(), reinterpret_cast<const unsigned char*>("pw"), 2,
                        reinterpret_cast<const unsigned char*>("hello"), nullptr),
            nullptr);
}


}  // namespace
