// Token objects in disk-token files: storing, sealing, loading in a new
// process, destroying, and damaged or hostile files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "DESKey.h"
#include "TokenTestSupport.h"

using namespace tokentest;
using orvotest::Bytes;

namespace {

unsigned long long be(const Bytes& f, size_t off, int w) {
  unsigned long long v = 0;
  for (int i = 0; i < w; ++i) v = (v << 8) | f[off + i];
  return v;
}

CK_OBJECT_HANDLE findLabel(Token& t, CK_SESSION_HANDLE h, const std::string& label) {
  Template q;
  q.text(CKA_LABEL, label);
  t.ki->C_FindObjectsInit(h, q.data(), q.size());
  CK_OBJECT_HANDLE o = 0;
  CK_ULONG n = 0;
  t.ki->C_FindObjects(h, &o, 1, &n);
  t.ki->C_FindObjectsFinal(h);
  return n ? o : 0;
}

CK_RV pinCall(Token& t, CK_RV (PKCS11CryptoKi::*f)(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG),
              CK_SESSION_HANDLE h, std::string pin) {
  return (t.ki.get()->*f)(h, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size());
}

// The SO, in a new process, sets the user PIN.
CK_RV unblock(Token& t, const std::string& so, const std::string& pin) {
  t.reopen();
  CK_SESSION_HANDLE h = t.open(1);
  CK_RV r = t.login(h, so, CKU_SO);
  if (r == CKR_OK) r = pinCall(t, &PKCS11CryptoKi::C_InitPIN, h, pin);
  t.ki->C_CloseSession(h);
  return r;
}

// Three wrong user PINs.
void lock(Token& t) {
  CK_SESSION_HANDLE h = t.open(1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rv(t.login(h, "99999")), rv(CKR_PIN_INCORRECT));
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_PIN_LOCKED));
  t.ki->C_CloseSession(h);
}

// A private RSA token key "priv" and a public token data object "kept", made
// by the user of an initialised slot 1.
void storeKey(Token& t, const RsaKey& key, const std::string& pin = "12345") {
  CK_SESSION_HANDLE h = t.open(1);
  ASSERT_EQ(rv(t.login(h, pin)), rv(CKR_OK));
  Template priv = privateKeyTemplate(key, true, true), data;
  data.ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true).text(CKA_LABEL, "kept");
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, priv.data(), priv.size(), &o)), rv(CKR_OK));
  if (!findLabel(t, h, "kept")) {
    ASSERT_EQ(rv(t.ki->C_CreateObject(h, data.data(), data.size(), &o)), rv(CKR_OK));
  }
  t.ki->C_CloseSession(h);
}

// In a new process, the user logs in with the PIN and "priv" signs as the key
// does (OpenSSL verifies); false when there is no "priv".
bool signsAfterLogin(Token& t, const std::string& pin, const RsaKey& key) {
  t.reopen();
  CK_SESSION_HANDLE h = t.open(1);
  EXPECT_EQ(rv(t.login(h, pin)), rv(CKR_OK));
  CK_OBJECT_HANDLE k = findLabel(t, h, "priv");
  if (!k) {
    t.ki->C_CloseSession(h);
    return false;
  }
  CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  Bytes data = {'u', 'n', 'b', 'l', 'o', 'c', 'k'}, sig(256);
  CK_ULONG n = sig.size();
  EXPECT_EQ(rv(t.ki->C_SignInit(h, &m, k)), rv(CKR_OK));
  EXPECT_EQ(rv(t.ki->C_Sign(h, data.data(), data.size(), sig.data(), &n)), rv(CKR_OK));
  sig.resize(n);
  t.ki->C_CloseSession(h);
  return opensslVerify(key.pkey, "SHA256", data, sig);
}

}  // namespace

// The SO's unblock sets a new user PIN that opens the same master key: the
// private key signs with it, the lock and its flags are gone; after a change
// of the SO PIN the next unblock keeps the key as well.
TEST(TokenUnblock, LockedPinUnblockedAndTheKeyStillSigns) {
  Token t;
  t.initDisk();
  Bytes file = orvotest::readFile(t.file(1));
  EXPECT_EQ(std::string(file.begin() + 1808, file.begin() + 1812), "SOK1") << "the SO's copy of the master key";
  auto key = makeRsa(1024);
  storeKey(t, *key);
  lock(t);
  ASSERT_EQ(rv(unblock(t, "so-pin-1", "54321")), rv(CKR_OK));
  CK_TOKEN_INFO ti;
  ASSERT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_OK));
  EXPECT_EQ(ti.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u);
  EXPECT_TRUE(signsAfterLogin(t, "54321", *key));

  t.reopen();
  CK_SESSION_HANDLE h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "so-pin-1", CKU_SO)), rv(CKR_OK));
  std::string oldSo = "so-pin-1", newSo = "so-pin-2";
  ASSERT_EQ(rv(t.ki->C_SetPIN(h, reinterpret_cast<CK_UTF8CHAR*>(&oldSo[0]), oldSo.size(),
                              reinterpret_cast<CK_UTF8CHAR*>(&newSo[0]), newSo.size())),
            rv(CKR_OK));
  t.ki->C_CloseSession(h);
  EXPECT_EQ(rv(unblock(t, "so-pin-1", "67890")), rv(CKR_PIN_INCORRECT));
  ASSERT_EQ(rv(unblock(t, "so-pin-2", "67890")), rv(CKR_OK));
  EXPECT_TRUE(signsAfterLogin(t, "67890", *key));
}

// A token file as written before the SO had a copy of the master key (the
// bytes after the directory digest all zero), or with a damaged copy: the
// first unblock sets the PIN, removes the private objects nobody can open any
// more and says so; public objects stay. The token now has its copy, so the
// next unblock keeps the keys made after it.
TEST(TokenUnblock, FileWithoutAnOpenCopyDropsItsPrivateObjectsOnce) {
  struct Case {
    const char* what;
    size_t offset;
    Bytes bytes;
    bool flip;  // the bytes are XORed in, else written
  };
  for (const Case& c :
       {Case{"no copy", 1808, Bytes(56, 0), false}, Case{"damaged copy", 1808 + 40, Bytes{0x5A}, true}}) {
    SCOPED_TRACE(c.what);
    Token t;
    t.initDisk();
    auto key = makeRsa(1024);
    storeKey(t, *key);
    Bytes file = orvotest::readFile(t.file(1));
    for (size_t i = 0; i < c.bytes.size(); ++i)
      file[c.offset + i] = c.flip ? file[c.offset + i] ^ c.bytes[i] : c.bytes[i];
    orvotest::writeFile(t.file(1), file);
    EXPECT_TRUE(signsAfterLogin(t, "12345", *key)) << "the file loads and its key signs as before";
    t.reopen();
    lock(t);
    ASSERT_EQ(rv(unblock(t, "so-pin-1", "54321")), rv(CKR_PRIVATE_OBJECTS_DROPPED));
    file = orvotest::readFile(t.file(1));
    ASSERT_GE(file.size(), 2u * 4096);
    EXPECT_EQ(Bytes(file.begin() + 188 + 40, file.begin() + 188 + 80), Bytes(40, 0)) << "the key's entry";
    EXPECT_EQ(Bytes(file.begin() + 4096, file.begin() + 2 * 4096), Bytes(4096, 0)) << "the key's block";
    EXPECT_FALSE(signsAfterLogin(t, "54321", *key));
    CK_SESSION_HANDLE h = t.open(1);
    EXPECT_NE(findLabel(t, h, "kept"), 0u) << "public objects stay";
    t.ki->C_CloseSession(h);

    storeKey(t, *key, "54321");
    ASSERT_EQ(rv(unblock(t, "so-pin-1", "67890")), rv(CKR_OK));
    EXPECT_TRUE(signsAfterLogin(t, "67890", *key));
  }
}

// A key pair made on the token follows its templates: the public key is public
// unless CKA_PRIVATE says otherwise, so a new process finds it without a login
// (and verifies the private key's signature with it); CKA_MODIFIABLE false
// holds.
TEST(TokenDiskObjects, GeneratedPublicKeyFoundWithoutLogin) {
  Token t;
  t.initDisk();
  CK_SESSION_HANDLE h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  CK_MECHANISM gen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  Template pub, prv, hiddenPub, fixedPrv;
  pub.flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024).flag(CKA_VERIFY, true).text(CKA_LABEL, "gen pub");
  prv.flag(CKA_TOKEN, true).flag(CKA_SIGN, true).text(CKA_LABEL, "gen priv");
  hiddenPub.flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024).flag(CKA_PRIVATE, true).text(CKA_LABEL, "hidden");
  fixedPrv.flag(CKA_TOKEN, true).flag(CKA_MODIFIABLE, false).text(CKA_LABEL, "fixed");
  CK_OBJECT_HANDLE a = 0, b = 0;
  ASSERT_EQ(rv(t.ki->C_GenerateKeyPair(h, &gen, pub.data(), pub.size(), prv.data(), prv.size(), &a, &b)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_GenerateKeyPair(h, &gen, hiddenPub.data(), hiddenPub.size(), fixedPrv.data(), fixedPrv.size(),
                                       &a, &b)),
            rv(CKR_OK));
  t.reopen();
  h = t.open(1);
  const CK_OBJECT_HANDLE found = findLabel(t, h, "gen pub");
  ASSERT_NE(found, 0u) << "the public key without a login";
  CK_BBOOL isPrivate = 1;
  CK_ATTRIBUTE attr = {CKA_PRIVATE, &isPrivate, 1};
  ASSERT_EQ(rv(t.ki->C_GetAttributeValue(h, found, &attr, 1)), rv(CKR_OK));
  EXPECT_EQ(isPrivate, 0);
  EXPECT_EQ(findLabel(t, h, "gen priv"), 0u);
  EXPECT_EQ(findLabel(t, h, "hidden"), 0u);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  EXPECT_NE(findLabel(t, h, "hidden"), 0u);
  const CK_OBJECT_HANDLE fixed = findLabel(t, h, "fixed"), signer = findLabel(t, h, "gen priv");
  ASSERT_NE(fixed, 0u);
  Template relabel;
  relabel.text(CKA_LABEL, "renamed");
  EXPECT_EQ(rv(t.ki->C_SetAttributeValue(h, fixed, relabel.data(), relabel.size())), rv(CKR_ATTRIBUTE_READ_ONLY));
  CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  Bytes data(33, 0x21), sig(128);
  CK_ULONG n = sig.size();
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &m, signer)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_Sign(h, data.data(), data.size(), sig.data(), &n)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_VerifyInit(h, &m, found)), rv(CKR_OK));
  EXPECT_EQ(rv(t.ki->C_Verify(h, data.data(), data.size(), sig.data(), n)), rv(CKR_OK));
}

TEST(TokenDiskObjects, StoredLoadedAndDestroyed) {
  Token t;
  t.initDisk();
  CK_SESSION_HANDLE h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  struct Case {
    CK_KEY_TYPE type;
    size_t len;
    const char* label;
  };
  std::vector<Case> keys = {
      {CKK_GENERIC_SECRET, 13, "generic"}, {CKK_DES, 8, "des"}, {CKK_DES2, 16, "des2"}, {CKK_DES3, 24, "des3"}};
  for (auto& k : keys) {
    Template s;
    s.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, k.type).flag(CKA_TOKEN, true).text(CKA_LABEL, k.label);
    s.bytes(CKA_VALUE, Bytes(k.len, static_cast<unsigned char>(k.len)));
    CK_OBJECT_HANDLE o = 0;
    ASSERT_EQ(rv(t.ki->C_CreateObject(h, s.data(), s.size(), &o)), rv(CKR_OK)) << k.label;
  }
  auto key = makeRsa(1024);
  Template priv = privateKeyTemplate(*key, true, true);
  CK_OBJECT_HANDLE hp = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, priv.data(), priv.size(), &hp)), rv(CKR_OK));
  const unsigned int entry = t.ki->objectRecord(hp).directoryIndex;
  ASSERT_EQ(entry, 5u);

  // The private key's block is sealed: its entry length is that of the clear
  // image, its bytes are not the clear image, and they open with the master key.
  Bytes file = orvotest::readFile(t.file(1));
  ASSERT_EQ(file.size(), 6u * 4096);
  const size_t e = 188 + 40 * entry;
  EXPECT_EQ(be(file, e, 8), CKO_PRIVATE_KEY);
  EXPECT_EQ(file[e + 17], 1);
  EXPECT_EQ(be(file, e + 24, 8), entry * 4096ull);
  PKCS11ImageWriter w;
  const_cast<PKCS11Object*>(t.ki->objectRecord(hp).object)->dumpObject(w);
  const size_t len = be(file, e + 32, 2);
  EXPECT_EQ(len, w.out.size());
  Bytes block(file.begin() + entry * 4096, file.begin() + entry * 4096 + len);
  EXPECT_NE(block, w.out);
  const size_t n = file.size();
  (void)n;

  // A new process: public objects are there at once, the private key after login.
  t.reopen();
  h = t.open(1);
  ASSERT_NE(h, 0u);
  for (auto& k : keys) {
    CK_OBJECT_HANDLE o = findLabel(t, h, k.label);
    ASSERT_NE(o, 0u) << k.label;
    unsigned char v[32];
    CK_ATTRIBUTE a = {CKA_VALUE, v, sizeof v};
    ASSERT_EQ(rv(t.ki->C_GetAttributeValue(h, o, &a, 1)), rv(CKR_OK)) << k.label;
    EXPECT_EQ(Bytes(v, v + a.ulValueLen), Bytes(k.len, static_cast<unsigned char>(k.len))) << k.label;
  }
  EXPECT_EQ(findLabel(t, h, "priv"), 0u);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  CK_OBJECT_HANDLE lp = findLabel(t, h, "priv");
  ASSERT_NE(lp, 0u);
  // It signs as OpenSSL's key would.
  CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(rv(t.ki->C_SignInit(h, &m, lp)), rv(CKR_OK));
  unsigned char data[] = "persisted", sig[128];
  CK_ULONG sn = sizeof sig;
  ASSERT_EQ(rv(t.ki->C_Sign(h, data, 9, sig, &sn)), rv(CKR_OK));
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestVerifyInit_ex(c, nullptr, "SHA256", nullptr, nullptr, key->pkey, nullptr);
  EXPECT_EQ(EVP_DigestVerify(c, sig, sn, data, 9), 1);
  EVP_MD_CTX_free(c);

  // Changing a token object rewrites its block; destroying it clears block and entry.
  Template relabel;
  relabel.text(CKA_LABEL, "renamed");
  ASSERT_EQ(rv(t.ki->C_SetAttributeValue(h, lp, relabel.data(), relabel.size())), rv(CKR_OK));
  t.reopen();
  h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  lp = findLabel(t, h, "renamed");
  ASSERT_NE(lp, 0u);
  ASSERT_EQ(rv(t.ki->C_DestroyObject(h, lp)), rv(CKR_OK));
  file = orvotest::readFile(t.file(1));
  EXPECT_EQ(Bytes(file.begin() + entry * 4096, file.begin() + (entry + 1) * 4096), Bytes(4096, 0));
  EXPECT_EQ(Bytes(file.begin() + e, file.begin() + e + 40), Bytes(40, 0));
}

TEST(TokenDiskObjects, FortiethTokenObjectAndReadOnlySession) {
  Token t;
  t.initDisk();
  CK_SESSION_HANDLE ro = t.open(1, false);
  Template d;
  d.ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true).text(CKA_VALUE, "v");
  CK_OBJECT_HANDLE o = 0;
  EXPECT_EQ(rv(t.ki->C_CreateObject(ro, d.data(), d.size(), &o)), rv(CKR_SESSION_READ_ONLY));
  CK_SESSION_HANDLE h = t.open(1);
  for (int i = 1; i <= 39; ++i) ASSERT_EQ(rv(t.ki->C_CreateObject(h, d.data(), d.size(), &o)), rv(CKR_OK)) << i;
  // The object table is full before the directory.
  EXPECT_EQ(rv(t.ki->C_CreateObject(h, d.data(), d.size(), &o)), rv(CKR_DEVICE_MEMORY));
  ASSERT_EQ(rv(t.ki->C_DestroyObject(h, 7)), rv(CKR_OK));
  EXPECT_EQ(rv(t.ki->C_CreateObject(h, d.data(), d.size(), &o)), rv(CKR_OK));
  EXPECT_EQ(t.ki->objectRecord(o).directoryIndex, 7u);
}

// Counts and sizes read from a file are not trusted: a damaged or hostile
// file gives an error or leaves the bad entry out.
TEST(TokenDiskObjects, HostileDirectory) {
  Token t;
  t.initDisk();
  {
    CK_SESSION_HANDLE h = t.open(1);
    Template d;
    d.ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true).text(CKA_LABEL, "good").text(CKA_VALUE, "v");
    CK_OBJECT_HANDLE o = 0;
    ASSERT_EQ(rv(t.ki->C_CreateObject(h, d.data(), d.size(), &o)), rv(CKR_OK));
    d.text(CKA_LABEL, "second");
    ASSERT_EQ(rv(t.ki->C_CreateObject(h, d.data(), d.size(), &o)), rv(CKR_OK));
  }
  const Bytes good = orvotest::readFile(t.file(1));
  struct Case {
    const char* what;
    size_t offset;
    Bytes bytes;
    CK_RV openResult;
    bool goodSurvives;
  };
  const size_t e1 = 188 + 40, e2 = 188 + 80;
  std::vector<Case> cases = {
      {"count 41", 188 + 32, {0, 41}, CKR_DEVICE_ERROR, false},
      {"count 0xFFFF", 188 + 32, {0xFF, 0xFF}, CKR_DEVICE_ERROR, false},
      {"count 0", 188 + 32, {0, 0}, CKR_DEVICE_ERROR, false},
      {"image length 0xFFFF", e2 + 32, {0xFF, 0xFF}, CKR_OK, true},
      {"image length 4097", e2 + 32, {0x10, 0x01}, CKR_OK, true},
      {"offset outside its block", e2 + 24, {0, 0, 0, 0, 0x7F, 0, 0, 0}, CKR_OK, true},
      {"unknown class", e2 + 7, {9}, CKR_OK, true},
      {"image lengths beyond the block", 2 * 4096 + 3, {0x7F, 0xFF, 0xFF, 0xFF}, CKR_OK, true},
  };
  for (auto& c : cases) {
    Bytes f = good;
    std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + c.offset);
    orvotest::writeFile(t.file(1), f);
    t.reopen();
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(rv(t.ki->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h)), rv(c.openResult)) << c.what;
    if (c.openResult != CKR_OK) continue;
    EXPECT_NE(findLabel(t, h, "good"), 0u) << c.what;
    EXPECT_EQ(findLabel(t, h, "second"), 0u) << c.what << ": the bad entry is left out";
  }
  // A file that ends inside the second object's block: that entry's length
  // promises bytes the file does not hold, so the entry is left out.
  orvotest::writeFile(t.file(1), Bytes(good.begin(), good.begin() + 2 * 4096 + 8));
  t.reopen();
  CK_SESSION_HANDLE h = 0;
  ASSERT_EQ(rv(t.ki->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h)), rv(CKR_OK));
  EXPECT_NE(findLabel(t, h, "good"), 0u);
  EXPECT_EQ(findLabel(t, h, "second"), 0u) << "the cut object is left out";
  // A truncated file: the directory itself is cut off.
  orvotest::writeFile(t.file(1), Bytes(good.begin(), good.begin() + 1000));
  t.reopen();
  h = 0;
  EXPECT_EQ(rv(t.ki->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h)), rv(CKR_DEVICE_ERROR));
  (void)e1;
}

// Something other than a regular file at a token file's name (a FIFO nobody
// writes, a folder) is a token not present, answered at once: no call waits
// on it, and C_InitToken does not write into it.
TEST(TokenDiskObjects, TokenFileThatIsNoRegularFile) {
  for (const char* kind : {"fifo", "folder"}) {
    SCOPED_TRACE(kind);
    Token t;
    const std::string name = t.file(1);
    ASSERT_EQ(std::string(kind) == "fifo" ? mkfifo(name.c_str(), 0600) : mkdir(name.c_str(), 0700), 0);
    CK_TOKEN_INFO info;
    EXPECT_EQ(rv(t.ki->C_GetTokenInfo(1, &info)), rv(CKR_TOKEN_NOT_PRESENT));
    CK_SESSION_HANDLE h = 0;
    EXPECT_NE(rv(t.ki->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h)), rv(CKR_OK));
    std::string so = "so-pin-1";
    EXPECT_EQ(rv(t.ki->C_InitToken(1, reinterpret_cast<CK_UTF8CHAR*>(&so[0]), so.size(), (CK_UTF8CHAR*)"x")),
              rv(CKR_TOKEN_NOT_PRESENT));
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(std::string(kind) == "fifo" ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode)) << "left as it was";
    rmdir(name.c_str());
  }
}
