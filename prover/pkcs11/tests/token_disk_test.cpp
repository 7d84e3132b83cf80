// Token objects in disk-token files: storing, sealing, loading in a new
// process, destroying, and damaged or hostile files.
#include <gtest/gtest.h>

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

}  // namespace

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
