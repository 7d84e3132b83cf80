// The token certificate readers against SoftHSM2 tokens: the list file compared
// with pkcs11-tool and openssl, the array readers, reader mode through the
// forwarding module's slot descriptions, certificates of any size, the readers'
// failures, and the trusted-CA test through the verification library.
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <unistd.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BenchScratch.h"
#include "TokenTestSupport.h"

namespace {

using kvtok::CertToken;
using kvtok::hexOf;
using kvtok::lastCode;

// Whether the process holds the module loaded.
bool loaded(const std::string& module) {
  // RTLD_NOLOAD returns a handle only when the module is already in the process and loads nothing.
  // A handle obtained this way adds a reference, which is given back at once; otherwise the check
  // itself would keep the module loaded and spoil later checks.
  void* h = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Leaves a known last error (no session open).
void presetError() {
  // Logging in without a session fails and leaves 0x90000036, the value the failure table expects
  // to find untouched or replaced.
  char pin[] = "0000";
  kvLogin(pin);
}

// The ids pkcs11-tool -O shows for certificates whose keyUsage openssl prints
// with Digital Signature or Non Repudiation, each cut at its first zero byte.
template <class Token>
std::multiset<std::string> signingIdsByTools(const Token& token) {
  // A multiset keeps repeated identifiers, so a certificate listed twice or dropped once shows up
  // as a difference. The order of the objects does not matter. The template accepts any token
  // class with toolOutput and readCert.
  std::multiset<std::string> ids;
  std::istringstream objects(token.toolOutput("--token-label TestCard -O"));
  std::string line;
  bool cert = false;
  while (std::getline(objects, line)) {
    // A line with "Object;" starts a new object, and the flag holds for the lines after it until
    // the next one. Without it the ID of a key that shares its certificate's identifier would be
    // counted too.
    if (line.find("Object;") != std::string::npos) cert = line.find("Certificate Object") != std::string::npos;
    size_t at = line.find("ID:");
    if (!cert || at == std::string::npos) continue;
    // The three characters of "ID:" are skipped and the blanks removed, leaving hex digits alone:
    // "ID:  4649524d41" becomes the bytes of FIRMA.
    std::string hex = line.substr(at + 3);
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    orvotest::Bytes id = orvotest::unhex(hex);
    std::string idBytes(id.begin(), id.end());
    orvotest::TempDir t;
    orvotest::writeFile(t.file("c.der"), token.readCert(idBytes));
    // A certificate without a keyUsage extension prints neither of the two names, so it is left
    // out of the expected set.
    std::string usage = orvotest::run("openssl x509 -inform DER -in '" + t.file("c.der") + "' -noout -ext keyUsage 2>/dev/null").output;
    if (usage.find("Digital Signature") != std::string::npos || usage.find("Non Repudiation") != std::string::npos)
      ids.insert(kvtok::idText(idBytes));
  }
  return ids;
}

TEST(TokenCertList, EachRecordEqualsThePkcs11ToolsView) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  // When the build's CA list takes no certificate, the expected trust flags below all drop to 0
  // while the other checks stay as they are.
  bool caList = verifier.addTestCAs();
  std::vector<kvtok::TokenCertCase> cases = kvtok::mixedToken();
  CertToken token(cases);
  orvotest::TempDir dir;
  std::string list = dir.file("certificatiFromToken.txt");
  std::string module = token.module();
  // The readers take writable char pointers, so the paths are passed as the address of a
  // std::string's first character, not through c_str().
  ASSERT_EQ(ReadCertLiteHIDNew(&module[0], static_cast<int>(token.slot()), &list[0]), 0) << std::hex << lastCode();
  // The module stays loaded after a list reader.
  EXPECT_TRUE(loaded(module));

  std::vector<kvtok::ListRecord> records = kvtok::readList(list);
  std::multiset<std::string> listed;
  for (const kvtok::ListRecord& r : records) listed.insert(r.id);
  // The expected side comes from pkcs11-tool and openssl alone, so a mistake in the library's own
  // key usage test cannot hide in both sets.
  EXPECT_EQ(listed, signingIdsByTools(token));
  // Four items per record and nothing after the last.
  orvotest::Bytes listBytes = orvotest::readFile(list);
  std::string text(listBytes.begin(), listBytes.end());
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  size_t pemLines = 0;
  for (const kvtok::ListRecord& r : records) pemLines += static_cast<size_t>(std::count(r.pem.begin(), r.pem.end(), '\n'));
  // A record takes the lines of its PEM text and one line for each of its three other items: two
  // records with PEM texts of 20 lines make 2 * 20 + 3 * 2 = 46 lines. A stray line anywhere
  // breaks the equality.
  EXPECT_EQ(lines, pemLines + 3 * records.size());

  for (const kvtok::TokenCertCase& c : cases) {
    const kvtok::ListRecord* found = nullptr;
    for (const kvtok::ListRecord& r : records)
      if (r.id == kvtok::idText(c.id)) found = &r;
    // This works both ways: a case marked as listed must be in the file, and one that is not
    // marked must be absent. The latter have nothing more to compare.
    ASSERT_EQ(found != nullptr, c.listed) << c.what;
    if (!found) continue;
    // The comparison is made on the DER bytes, so the line width of the PEM text plays no part.
    EXPECT_EQ(kvtok::pemToDer(found->pem), token.readCert(c.id)) << c.what;
    EXPECT_EQ(found->trusted, std::to_string(caList ? c.trusted : 0)) << c.what;
    EXPECT_EQ(found->nonRepudiation, std::to_string(c.nonRepudiation)) << c.what;
    // kvTrustedCA takes writable pointers to the text and its length, so it works on copies. It
    // must give the same answer for the listed PEM as the flag stored in the list.
    unsigned int n = static_cast<unsigned int>(found->pem.size());
    std::string pem = found->pem;
    EXPECT_EQ(kvTrustedCA(&pem[0], &n), caList ? c.trusted : 0) << c.what;
  }
  if (!caList) std::cout << "note: the CA list takes no certificate in this build; trusted flags checked as 0\n";
}

// Our own software token (libproVer's module) on a disk slot, set up as the
// delivery's demo sets it: the token's C_InitToken makes the slot file, then
// pkcs11-tool labels it, sets the PIN and writes the certificates.
class OwnToken {
 public:
  explicit OwnToken(const std::vector<kvtok::TokenCertCase>& certs) {
    // The variable is set before the module is loaded and stays set for the object's lifetime, so
    // the readers in this process and the pkcs11-tool processes started by command() use the same
    // slot files.
    setenv("PKCS11SLOT", slotFiles().c_str(), 1);
    void* h = dlopen(KV_TEST_PROVER_MODULE, RTLD_NOW);
    if (!h) throw std::runtime_error("cannot load the software token");
    CK_C_GetFunctionList get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(h, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR p = nullptr;
    std::string so = kSoPin;
    CK_UTF8CHAR label[32];
    // A PKCS#11 label is 32 bytes padded with blanks and has no terminator: here 8 letters and 24
    // blanks.
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, "TestCard", 8);
    // Each step runs only if the one before it returned CKR_OK, so rv keeps the first failure for
    // the message below. A missing entry point counts as CKR_GENERAL_ERROR and leaves p null.
    CK_RV rv = get ? get(&p) : CKR_GENERAL_ERROR;
    if (rv == CKR_OK) rv = p->C_Initialize(nullptr);
    if (rv == CKR_OK) rv = p->C_InitToken(1, reinterpret_cast<CK_UTF8CHAR_PTR>(&so[0]), so.size(), label);
    // The module is finalized and unloaded on failure as well, and before pkcs11-tool starts to
    // work on the same slot file from another process.
    if (p) p->C_Finalize(nullptr);
    dlclose(h);
    if (rv != CKR_OK)
      throw std::runtime_error("the software token did not make its slot file: " + std::to_string(rv));
    // The order matters: the token is initialised first, then the security officer logs in to set
    // the user PIN, which the certificate writes below need for their login.
    if (tool("--init-token --so-pin " + so + " --label TestCard") != 0 ||
        tool("--login --login-type so --so-pin " + so + " --init-pin --pin " + kvtest::kPin) != 0)
      throw std::runtime_error("pkcs11-tool could not set the token up");
    // File names and labels go into single quotes on a shell command line, so they must not
    // contain that character. The identifier is passed in hex because it may hold bytes that
    // cannot stand in an argument, such as zero.
    for (const kvtok::TokenCertCase& c : certs)
      if (tool("--login --pin " + std::string(kvtest::kPin) + " --write-object '" + c.file + "' --type cert --id " +
               hexOf(c.id) + " --label '" + c.what + "'") != 0)
        throw std::runtime_error("pkcs11-tool could not write " + c.file);
  }
  // The variable is removed so that tests after this one do not pick up a slot folder that is
  // about to be deleted.
  ~OwnToken() { unsetenv("PKCS11SLOT"); }
  std::string module() const { return KV_TEST_PROVER_MODULE; }
  CK_SLOT_ID slot() const { return 1; }
  // pkcs11-tool on the token, which args select (by label, say).
  std::string toolOutput(const std::string& args) const {
    // The error output is dropped and no slot is added, so the arguments must select the token
    // themselves. This call returns the tool's text, whereas tool() returns its exit status.
    return orvotest::run(command(args) + " 2>/dev/null").output;
  }
  orvotest::Bytes readCert(const std::string& id) const {
    orvotest::TempDir t;
    // The certificate goes through a file because DER is binary and would not survive being mixed
    // with the tool's printed text.
    toolOutput("--token-label TestCard --read-object --type cert --id " + hexOf(id) + " -o '" + t.file("c.der") + "'");
    return orvotest::readFile(t.file("c.der"));
  }

 private:
  static constexpr const char* kSoPin = "87654321";
  std::string slotFiles() const { return dir_.file("slot"); }
  // With the sanitizers on, pkcs11-tool needs their runtimes preloaded to load
  // the module (and leaks by design at exit).
  static std::string preload() {
    if (!KV_TEST_SANITIZED) return "";
    std::string asan = orvotest::run("gcc -print-file-name=libasan.so").output;
    std::string ubsan = orvotest::run("gcc -print-file-name=libubsan.so").output;
    // gcc ends the printed path with a newline; the cut keeps it out of the LD_PRELOAD value,
    // where the two paths are separated by a blank.
    auto line = [](std::string t) { return t.substr(0, t.find('\n')); };
    return "ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD='" + line(asan) + " " + line(ubsan) + "' ";
  }
  std::string command(const std::string& args) const {
    // The assignments stand in front of the command, so they reach only that one process and leave
    // the test's own environment alone.
    return preload() + "PKCS11SLOT='" + slotFiles() + "' pkcs11-tool --module '" + module() + "' " + args;
  }
  // Set-up commands on slot 1.
  int tool(const std::string& args) const {
    return orvotest::run(command("--slot 1 " + args) + " >/dev/null 2>&1").status;
  }
  // The slot files live in this folder and are removed with the object, so the token must outlive
  // every call that reads it.
  orvotest::TempDir dir_;
};

// The list file from our own token equals what pkcs11-tool reads from it.
TEST(TokenCertList, OwnDiskTokenListsAsTheToolsSeeIt) {
  // The card library takes module paths of up to 63 characters: a link of a
  // short path to the module keeps the test independent of the build folder.
  orvobench::ScratchDir linkDir;
  // The readers get the link while OwnToken keeps using the real path. Both lead to the same
  // module file.
  std::string module = linkDir.file("p11.so");
  ASSERT_EQ(symlink(KV_TEST_PROVER_MODULE, module.c_str()), 0) << "no link to the module could be made: " << module;
  ASSERT_LE(module.size(), 63u) << "TMPDIR is too long for a module path: " << module;
  // The token first: the verification library's crypto device opens the
  // software token too, and the slot folder is read once per process.
  std::vector<kvtok::TokenCertCase> cases = kvtok::mixedToken();
  OwnToken token(cases);
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  bool caList = verifier.addTestCAs();
  orvotest::TempDir dir;
  std::string list = dir.file("certificatiFromToken.txt");
  ASSERT_EQ(ReadCertLiteHIDNew(&module[0], static_cast<int>(token.slot()), &list[0]), 0) << std::hex << lastCode();
  std::vector<kvtok::ListRecord> records = kvtok::readList(list);
  std::multiset<std::string> listed;
  for (const kvtok::ListRecord& r : records) listed.insert(r.id);
  // The same tool-based expectation is used as for the SoftHSM2 token, through OwnToken's own
  // toolOutput and readCert.
  EXPECT_EQ(listed, signingIdsByTools(token));
  for (const kvtok::TokenCertCase& c : cases) {
    const kvtok::ListRecord* found = nullptr;
    for (const kvtok::ListRecord& r : records)
      if (r.id == kvtok::idText(c.id)) found = &r;
    // An unlisted case must be absent here too. The remaining checks repeat those made on the
    // SoftHSM2 token, so the two modules are held to the same list format and flags.
    ASSERT_EQ(found != nullptr, c.listed) << c.what;
    if (!found) continue;
    EXPECT_EQ(kvtok::pemToDer(found->pem), token.readCert(c.id)) << c.what;
    EXPECT_EQ(found->trusted, std::to_string(caList ? c.trusted : 0)) << c.what;
    EXPECT_EQ(found->nonRepudiation, std::to_string(c.nonRepudiation)) << c.what;
  }
}

TEST(TokenCertList, ArrayReadersStopAtThreeAndKeepTheCallersBytes) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  std::vector<kvtok::TokenCertCase> cases = kvtok::mixedToken();
  struct Case {
    const char* what;
    // This number only selects the mix built below and is not the size of the token: "one" also
    // holds a certificate that must be skipped, and "none listed" holds two of those.
    size_t certs;  // of the mixed token's first entries
    // The number of entries the reader must fill. With four signing certificates it stops at three
    // and still returns 0, so the caller gets no sign that one was left out.
    int filled;
  } const table[] = {{"four signing certificates", 4, 3}, {"one", 1, 1}, {"none listed", 0, 0}};
  // The 64-byte identifier does not fit an entry: the fourth signing one here is
  // another with a short identifier.
  kvtok::TokenCertCase utf8 = {"utf8 common name", kvtest::kvCert("utf8-cn.der"), "UTF8", true, 0, 0};
  for (const Case& t : table) {
    std::vector<kvtok::TokenCertCase> some = {cases[0], cases[1], cases[2], utf8, cases[4], cases[5]};
    if (t.certs == 1) some = {cases[0], cases[4]};
    if (t.certs == 0) some = {cases[4], cases[5]};
    CertToken token(some);
    // The buffers have the sizes of one array entry, 4096 bytes of PEM text and 64 of identifier.
    // Their fill letters, and the 7 in the flag arrays, show later which entries were written.
    std::vector<std::string> pemBuf(3, std::string(4096, 'P')), idBuf(3, std::string(64, 'K'));
    char* pems[3] = {&pemBuf[0][0], &pemBuf[1][0], &pemBuf[2][0]};
    char* ids[3] = {&idBuf[0][0], &idBuf[1][0], &idBuf[2][0]};
    int trusted[3] = {7, 7, 7}, nonRep[3] = {7, 7, 7};
    std::string module = token.module();
    ASSERT_EQ(ReadCertLiteHID(&module[0], static_cast<int>(token.slot()), pems, ids, trusted, nonRep), 0) << t.what;
    for (int i = 0; i < 3; ++i) {
      if (i < t.filled) {
        // The identifier is read as a C string, so it needs its terminator within the 64 bytes: 63
        // characters are the longest that fit.
        std::string id = ids[i];
        bool known = false;
        // The reader's order is not assumed: an entry is recognised by its identifier and then
        // compared with that certificate. With four candidates any three of them pass.
        for (const kvtok::TokenCertCase& c : some)
          if (c.listed && kvtok::idText(c.id) == id) {
            known = true;
            EXPECT_EQ(kvtok::pemToDer(pems[i]), token.readCert(c.id)) << t.what << " " << c.what;
            EXPECT_EQ(nonRep[i], c.nonRepudiation) << t.what << " " << c.what;
          }
        EXPECT_TRUE(known) << t.what << ": entry " << i << " id " << id;
        // No test CA is added in this test, so the flag is checked only for having been set to 0
        // or 1 in place of the initial 7.
        EXPECT_TRUE(trusted[i] == 0 || trusted[i] == 1);
      } else {
        // Entries past the filled ones must be unchanged to the last byte; not even an empty
        // string may be written there.
        EXPECT_EQ(pemBuf[i], std::string(4096, 'P')) << t.what << " entry " << i;
        EXPECT_EQ(idBuf[i], std::string(64, 'K')) << t.what << " entry " << i;
        EXPECT_EQ(trusted[i], 7);
        EXPECT_EQ(nonRep[i], 7);
      }
    }
  }
}

TEST(TokenCertList, ArrayIdentifierOf64BytesDoesNotFit) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  // Entry 3 of the mixed token has the 64-byte identifier. With its terminator it needs 65 bytes,
  // one more than an array entry holds.
  CertToken token({kvtok::mixedToken()[3]});
  std::vector<std::string> pemBuf(3, std::string(4096, 'P')), idBuf(3, std::string(64, 'K'));
  char* pems[3] = {&pemBuf[0][0], &pemBuf[1][0], &pemBuf[2][0]};
  char* ids[3] = {&idBuf[0][0], &idBuf[1][0], &idBuf[2][0]};
  int trusted[3] = {7, 7, 7}, nonRep[3] = {7, 7, 7};
  std::string module = token.module();
  EXPECT_EQ(ReadCertLiteHID(&module[0], static_cast<int>(token.slot()), pems, ids, trusted, nonRep), -1);
  EXPECT_EQ(lastCode(), 0x9000003Du);
  // The identifier buffer is untouched: the length is checked before anything is copied into it,
  // so no cut identifier can be taken for a real one.
  EXPECT_EQ(idBuf[0], std::string(64, 'K'));
}

TEST(TokenCertList, CertificatesOfAnySizeAreListedAndFitsAreChecked) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  std::string big = kvtok::impostorDir() + "/big.der";
  // Base64 turns 3 bytes into 4 characters, so more than 12500 bytes of DER give over 16666
  // characters of PEM. That ensures the text exceeds the 16384 used as a limit below.
  ASSERT_GT(orvotest::readFile(big).size(), 12500u);
  CertToken token({});
  orvotest::Bytes bigDer = orvotest::readFile(big);
  // The value is written as raw bytes under the identifier BIG, which both the list file and
  // kvGiveMeCert use to name it.
  token.create(std::string(bigDer.begin(), bigDer.end()), "BIG");
  orvotest::TempDir dir;
  std::string list = dir.file("list.txt");
  std::string module = token.module();
  int slot = static_cast<int>(token.slot());
  ASSERT_EQ(ReadCertLiteHIDNew(&module[0], slot, &list[0]), 0) << std::hex << lastCode();
  std::vector<kvtok::ListRecord> records = kvtok::readList(list);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_GT(records[0].pem.size(), 16384u);
  EXPECT_EQ(kvtok::pemToDer(records[0].pem), orvotest::readFile(big));
  unsigned int n = static_cast<unsigned int>(records[0].pem.size());
  EXPECT_EQ(kvTrustedCA(&records[0].pem[0], &n), 0);  // DER over 8192 bytes: no trust test

  // The array entries hold 4096 bytes: the certificate does not fit.
  std::vector<std::string> pemBuf(3, std::string(4096, 'P')), idBuf(3, std::string(64, 'K'));
  char* pems[3] = {&pemBuf[0][0], &pemBuf[1][0], &pemBuf[2][0]};
  char* ids[3] = {&idBuf[0][0], &idBuf[1][0], &idBuf[2][0]};
  int trusted[3] = {7, 7, 7}, nonRep[3] = {7, 7, 7};
  // The certificate that the list reader has just accepted makes the array reader fail as a whole,
  // with the code also used for an identifier that is too long.
  EXPECT_EQ(ReadCertLiteHID(&module[0], slot, pems, ids, trusted, nonRep), -1);
  EXPECT_EQ(lastCode(), 0x9000003Du);
  EXPECT_EQ(pemBuf[0], std::string(4096, 'P'));

  // kvGiveMeCert checks the caller's size for DER and for PEM text.
  ASSERT_EQ(kvOpenSessionLite(module.c_str(), slot), 0);
  char id[] = "BIG";
  char pemFormat[] = "PEM", derFormat[] = "DER";
  std::vector<char> out(40000, 'x');
  // The refusal comes before any copying, so the first byte is still 'x'. The caller may try again
  // with a larger buffer, as the next call does.
  EXPECT_EQ(kvGiveMeCert(pemFormat, id, out.data(), 16384), -1);
  EXPECT_EQ(lastCode(), 0x9000003Du);
  EXPECT_EQ(out[0], 'x');
  // On success the result is the length of the text without a terminator, equal to the size of the
  // PEM in the list file.
  int pemLength = kvGiveMeCert(pemFormat, id, out.data(), static_cast<long>(out.size()));
  EXPECT_EQ(static_cast<size_t>(pemLength), records[0].pem.size());
  EXPECT_EQ(std::string(out.data(), static_cast<size_t>(pemLength)), records[0].pem);
  EXPECT_EQ(kvGiveMeCert(derFormat, id, out.data(), static_cast<long>(out.size())),
            static_cast<int>(orvotest::readFile(big).size()));
  // A session left open would make the next test's reader fail with 0x90000066.
  kvFinalize();
}

// Reader mode: the forwarding module names the TestCard's slot as a reader.
class ReaderMode : public ::testing::Test {
 protected:
  void SetUp() override {
    token_.reset(new CertToken({kvtok::mixedToken()[0]}));
    // The TestCard's index among the forwarding module's slotList.
    // The forwarding module keeps SoftHSM2's slot order.
    std::string slotList = token_->toolOutput("-L");
    std::istringstream in(slotList);
    std::string line;
    int index = -1;
    while (std::getline(in, line)) {
      // Lines starting with "Slot " at the left margin begin a slot, and the indented lines below
      // belong to it. A TestCard label found after the second such line therefore gives card_ the
      // value 1.
      if (line.rfind("Slot ", 0) == 0) ++index;
      if (line.find("token label") != std::string::npos && line.find("TestCard") != std::string::npos) card_ = index;
    }
    ASSERT_GE(card_, 0) << slotList;
    // The index of the last slot plus one is the count, which describe() needs to write one
    // description for each slot.
    slotCount_ = index + 1;
  }
  // The variable is process-wide, so it is removed before tests that expect the slots' own
  // descriptions.
  void TearDown() override { unsetenv("KVFWD_SLOT_DESC"); }
  // Descriptions: the card's slot gets its own, the others one no reader holds.
  void describe(const std::string& card) {
    std::string all;
    // The descriptions are joined with '|' and go by position: with three slots and card_ at 1 the
    // value is "Nessun lettore|Virtual PCD 00|Nessun lettore".
    for (int i = 0; i < slotCount_; ++i) all += (i ? "|" : "") + (i == card_ ? card : std::string("Nessun lettore"));
    setenv("KVFWD_SLOT_DESC", all.c_str(), 1);
  }
  std::unique_ptr<CertToken> token_;
  int card_ = -1;
  int slotCount_ = 0;
};

TEST_F(ReaderMode, SlotDescriptionFoundInTheReaderName) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  orvotest::TempDir dir;
  std::string list = dir.file("list.txt");
  std::string module = KV_TEST_FWD_MODULE;
  struct Case {
    const char* what;
    // The description is searched for in the reader name, not the other way round, so a name with
    // an extra index still matches. Trailing blanks are padding: 64 blanks shrink to nothing,
    // which any name contains. A full 64-character description has no blank and no terminator, so
    // its end must come from the field width.
    std::string description;
    std::string reader;
    int result;
    uint32_t code;
  } const cases[] = {
      {"description followed by the reader index", "Virtual PCD 00", "Virtual PCD 00 00", 0, 0},
      {"all-blank description matches any reader", std::string(64, ' '), "Qualunque lettore", 0, 0},
      {"64 characters, no trailing blank", std::string(64, 'R'), std::string(64, 'R') + " 01", 0, 0},
      {"no slot in the reader name", "Virtual PCD 00", "Altro lettore 00", -1, 0x90000044},
  };
  for (const Case& c : cases) {
    // The descriptions have to be in place before the reader asks the module for its slots.
    describe(c.description);
    std::string reader = c.reader;
    int r = ReadCertLiteNew(&module[0], &reader[0], &list[0]);
    EXPECT_EQ(r, c.result) << c.what << std::hex << " code " << lastCode();
    if (r == 0) {
      std::vector<kvtok::ListRecord> records = kvtok::readList(list);
      ASSERT_EQ(records.size(), 1u) << c.what;
      // Finding FIRMA shows that the TestCard's slot was chosen, as that is the identifier of the
      // one certificate written to it.
      EXPECT_EQ(records[0].id, "FIRMA");
    } else {
      EXPECT_EQ(lastCode(), c.code) << c.what;
      EXPECT_FALSE(loaded(module)) << c.what << ": the module is unloaded";
    }
  }
  // A module that refuses to count its slots: no slot, the module unloaded.
  describe("Virtual PCD 00");
  // The value is hexadecimal, as CKR_DEVICE_ERROR is 0x30.
  setenv("KVFWD_SLOTLIST_RV", "30", 1);  // CKR_DEVICE_ERROR
  std::string reader = "Virtual PCD 00 00";
  EXPECT_EQ(ReadCertLiteNew(&module[0], &reader[0], &list[0]), -1);
  unsetenv("KVFWD_SLOTLIST_RV");
  // A failed slot count gives the same code as a reader name without a match, so the code alone
  // does not tell the two apart.
  EXPECT_EQ(lastCode(), 0x90000044u);
  EXPECT_FALSE(loaded(module));
}

TEST(TokenCertList, FailuresGiveTheirCodesAndCleanUp) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  CertToken token({kvtok::mixedToken()[0]});
  orvotest::TempDir dir;
  std::string list = dir.file("list.txt");
  int slot = static_cast<int>(token.slot());
  struct Case {
    const char* what;
    std::string module;
    std::string listPath;
    uint32_t code;  // 0: left as it was
    // A piece of the log line to look for. For the slot without a token it is only a beginning:
    // the log form puts "0x0" before the digits of any return code, so the fragment does not mean
    // that C_OpenSession succeeded.
    const char* logLine;
    bool moduleKept;
  } const cases[] = {
      {"unloadable module", dir.file("nessuno.so"), list, 0x90000064, "dlopen: lib: ", false},
      {"no C_GetFunctionList", KV_TEST_NOENTRY_MODULE, list, 0x90000065, "pC_GetFunctionList: lib: ", false},
      {"unwritable list path", token.module(), dir.file("manca/list.txt"), 0x90000036, "Errore apertura 'w' file : ", false},
      {"slot without a token", token.module(), list, 0x3, "C_OpenSession, retcode: 0x0", true},
  };
  for (const Case& c : cases) {
    // Finalizing closes what an earlier round left behind. The preset error must follow it, and
    // the log mark comes last so that the lines of both calls are not counted.
    kvFinalize();
    presetError();
    size_t mark = kvtest::logSize();
    std::string module = c.module, path = c.listPath;
    // A slot number this high belongs to no slot, so the module loads and the failure comes only
    // when the session is opened.
    int useSlot = std::string(c.what) == "slot without a token" ? 0x7ffffff0 : slot;
    EXPECT_EQ(ReadCertLiteHIDNew(&module[0], useSlot, &path[0]), -1) << c.what;
    // The exact code for a missing slot is left open here; the test only asks that the preset one
    // has been replaced.
    if (std::string(c.what) == "slot without a token")
      EXPECT_NE(lastCode(), 0x90000036u) << c.what;
    else
      EXPECT_EQ(lastCode(), c.code) << c.what;
    EXPECT_NE(kvtest::logSince(mark).find(c.logLine), std::string::npos) << c.what << ": " << kvtest::logSince(mark);
    // Failures up to the opening of the list file leave the module unloaded, whereas one at
    // C_OpenSession keeps it loaded.
    EXPECT_EQ(loaded(module), c.moduleKept) << c.what;
  }
  // A session of the process is open: the readers do not disturb it.
  std::string module = token.module();
  ASSERT_EQ(kvOpenSessionLite(module.c_str(), slot), 0);
  // Module, slot and path are all good here, so the open session is the only reason for the
  // refusal.
  EXPECT_EQ(ReadCertLiteHIDNew(&module[0], slot, &list[0]), -1);
  EXPECT_EQ(lastCode(), 0x90000066u);
  kvFinalize();
}

TEST(TokenCertList, ValueThatIsNotDerFailsTheReader) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  CertToken token({kvtok::mixedToken()[0]});
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("garbage.der"), std::string("not a certificate at all"));
  // The token now holds one good certificate and one value that cannot be converted. The reader
  // does not skip the bad one: a single such value makes the whole call return -1.
  token.create("not a certificate at all", "BAD");
  std::string list = dir.file("list.txt");
  std::string module = token.module();
  size_t mark = kvtest::logSize();
  EXPECT_EQ(ReadCertLiteHIDNew(&module[0], static_cast<int>(token.slot()), &list[0]), -1);
  EXPECT_NE(kvtest::logSince(mark).find("errore SCDERtoPEM"), std::string::npos);
}

// Before the verification library is set up the readers and the trusted-CA test
// answer 0 for trust and do not crash.
TEST(TokenCertList, BeforeTheVerificationLibraryTrustIsZero) {
  CertToken token({kvtok::mixedToken()[0]});
  orvotest::TempDir dir;
  std::string list = dir.file("list.txt");
  std::string module = token.module();
  // Listing does not depend on the verification library: without one set up in this test the call
  // succeeds and writes its record, and only the trust flag falls to 0.
  ASSERT_EQ(ReadCertLiteHIDNew(&module[0], static_cast<int>(token.slot()), &list[0]), 0);
  std::vector<kvtok::ListRecord> records = kvtok::readList(list);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].trusted, "0");
  std::string pem = records[0].pem;
  unsigned int n = static_cast<unsigned int>(pem.size());
  EXPECT_EQ(kvTrustedCA(&pem[0], &n), 0);
}

TEST(TrustedCA, TextsThatAreNotCertificatesAreNotTested) {
  kvtok::Verifier verifier;
  ASSERT_TRUE(verifier.ready());
  orvotest::Bytes derBytes = orvotest::readFile(orvotest::pki("signer.der"));
  std::string der(derBytes.begin(), derBytes.end());
  struct Case {
    const char* what;
    std::string text;
  } const cases[] = {{"plain text", "ciao, non sono un certificato"},
                     {"DER where PEM is expected", der},
                     {"a truncated PEM", std::string("-----BEGIN CERTIFICATE-----\nMIIB\n")},
                     {"empty", ""}};
  for (const Case& c : cases) {
    std::string text = c.text + std::string(1, '\0');
    // The length covers the text alone, not the zero byte added after it, so it is 0 for the empty
    // case.
    unsigned int n = static_cast<unsigned int>(c.text.size());
    // An unusable text gives the same 0 as a certificate whose CA is not trusted, so callers
    // cannot tell the two apart by the result.
    EXPECT_EQ(kvTrustedCA(&text[0], &n), 0) << c.what;
  }
}

}  // namespace
