// Reader mode on real PC/SC: each case runs beside its own pcscd with the vpcd
// driver (tests/peers/pcsc-session.sh), with virtual cards of vcard.py presenting
// chosen ATRs in "Virtual PCD 00 00". The card maker's module is the forwarding
// test module over a SoftHSM2 token, whose slot stands for that reader.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KvTestSupport.h"
#include "VirtualCard.h"
#include "kvcrypto.h"

namespace {

using kvtest::cardPresent;
using kvtest::kReader;
using kvtest::vpcdPort;
using kvtest::VirtualCard;

// No test puts a card in this second reader, so it stands for a reader that is connected but
// empty.
const char* const kEmptyReader = "Virtual PCD 00 01";
// A 25-byte ATR of the INCARD national services card family and one of another card.
const char* const kCnsAtr = "3bff1800ff8131fe55006b020902000101434e531031809f01";
// This ATR shares only its first byte with the CNS one, so a CNS table entry can't match it by
// accident.
const char* const kOtherAtr = "3b8f8001804f0ca000000306030001000000006a";

// Builds a table entry that leaves one byte open: characters 48 and 49 of the 50 hex digits are
// the 25th byte, so the ending "9f01" becomes "9f__". Each underscore stands for one hex digit, so
// the pattern must stay as long as the ATR.
std::string cnsPattern() {
  std::string p = kCnsAtr;
  p.replace(48, 2, "__");
  return p;
}

// Base for the cases that need only readers and cards. The library keeps its state between calls
// and the environment belongs to the whole process, so each test has to hand both back clean.
class KvPcsc : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no case runs against a PC/SC
  // service without the virtual driver.
  void SetUp() override { ASSERT_GT(vpcdPort(), 0) << "run through tests/peers/pcsc-session.sh"; }
  void TearDown() override {
    kvFinalize();
    // These variables steer the forwarding module; one left set would change the answers the next
    // test gets.
    for (const char* v : {"KVFWD_SLOT_DESC", "KVFWD_PIN_LOCKED", "KVFWD_PIN_UNINITIALIZED", "KVFWD_GETINFO_RV"})
      unsetenv(v);
  }
  // Each call overwrites the same atr.ini, so only the latest table is in force. The path is
  // returned as a std::string because the library takes a mutable char*, which callers get from
  // data().
  std::string table(const std::string& text) {
    std::string path = dir_.file("atr.ini");
    orvotest::writeFile(path, text);
    return path;
  }
  orvotest::TempDir dir_;
};

TEST_F(KvPcsc, ReaderListJoinsTheNames) {
  char out[255] = {};
  long length = -1;
  ASSERT_EQ(kvGetReaderName(out, &length), 0) << kvGetErrDescr();
  EXPECT_STREQ(out, "Virtual PCD 00 00|Virtual PCD 00 01");
  // Two names of 17 characters and one separator: 17 + 1 + 17 = 35.
  EXPECT_EQ(length, 35);
  char prefilled[255] = "X";
  EXPECT_EQ(kvGetReaderName(prefilled, &length), 0);
  EXPECT_STREQ(prefilled, "X|Virtual PCD 00 00|Virtual PCD 00 01");
  // The length counts the whole buffer, not just what was added: "X", a separator and the 35
  // characters above give 37.
  EXPECT_EQ(length, 37);
  // The names must fit the 255 bytes every caller gives: otherwise nothing is
  // appended and the call fails with a library code.
  char nearlyFull[255];
  // 230 characters, a separator and 35 for the names would make 266, which is more than 255.
  std::memset(nearlyFull, 'a', 230);
  nearlyFull[230] = 0;
  length = -1;
  EXPECT_EQ(kvGetReaderName(nearlyFull, &length), 1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x9000003D));
  EXPECT_EQ(std::string(nearlyFull), std::string(230, 'a'));
  // The length keeps its old value on failure, so callers must look at the result before using it.
  EXPECT_EQ(length, -1);

  std::vector<std::string> readers;
  EXPECT_EQ(kvGetReaders(readers, false), 0);
  EXPECT_EQ(readers, (std::vector<std::string>{kReader, kEmptyReader}));
}

TEST_F(KvPcsc, ReadersWithCardOnly) {
  // The card is in the reader for as long as this object lives; only the first of the two readers
  // may then be listed.
  VirtualCard card(kOtherAtr);
  std::vector<std::string> readers;
  EXPECT_EQ(kvGetReaders(readers, true), 0);
  EXPECT_EQ(readers, std::vector<std::string>{kReader});
}

TEST_F(KvPcsc, AtrAgreesWithOpensc) {
  VirtualCard card(kCnsAtr);
  std::string atr;
  ASSERT_EQ(scInserted(kReader, atr), 1) << kvGetErrDescr();
  EXPECT_EQ(atr, kCnsAtr);
  orvotest::CommandResult r = orvotest::run("opensc-tool -r 0 -a");
  std::string seen;
  // Reduces the tool's output to bare lower-case hex digits, dropping separators and line ends, so
  // that it can be compared with the constant.
  for (char c : r.output)
    if (std::isxdigit(static_cast<unsigned char>(c))) seen += static_cast<char>(std::tolower(c));
  EXPECT_EQ(seen, kCnsAtr) << r.output;
}

// One lookup: the card presented, the table text, and the expected return value, module path and
// CNS flag.
struct LookupCase {
  const char* name;
  const char* atr;
  std::string table;
  int result;
  const char* module;
  int cns;
};

// The CNS flag follows the table entry that matched, not the card alone: the same ATR gives 1
// through the pattern and 0 when listed in full. The third case shows that the search goes past an
// entry that doesn't match and pairs each ATR with its own lib line.
TEST_F(KvPcsc, ModuleFromTheCardsAtr) {
  const LookupCase cases[] = {
      {"cns family by pattern", kCnsAtr, "atr=" + cnsPattern() + "\nlib=/usr/lib/libcns.so\n", 0,
       "/usr/lib/libcns.so", 1},
      {"cns atr listed exactly", kCnsAtr, std::string("ATR=") + kCnsAtr + "\nlib=/usr/lib/libcns.so\n", 0,
       "/usr/lib/libcns.so", 0},
      {"other card by pattern", kOtherAtr,
       "atr=" + cnsPattern() + "\nlib=/cns.so\natr=3b8f8001804f0ca0____________________006a\nlib=/other.so\n", 0,
       "/other.so", 0},
  };
  for (const LookupCase& c : cases) {
    // Declared inside the loop so that each card is taken out before the next one goes in.
    VirtualCard card(c.atr);
    std::string ini = table(c.table);
    char reader[64];
    std::strcpy(reader, kReader);
    char module[255];
    // Filled without a terminator, so the string comparison below holds only if the lookup writes
    // the terminating zero itself.
    std::memset(module, 'x', sizeof module);
    EXPECT_EQ(kvGetPKCS11FromATRLite(reader, module, ini.data()), c.result) << c.name << ": " << kvGetErrDescr();
    EXPECT_STREQ(module, c.module) << c.name;
    EXPECT_EQ(kvIsCNSINCARD(), c.cns) << c.name;
  }
}

TEST_F(KvPcsc, AtrThatMatchesNothing) {
  VirtualCard card(kOtherAtr);
  std::string ini = table("atr=" + cnsPattern() + "\nlib=/cns.so\n");
  char reader[64];
  std::strcpy(reader, kReader);
  char module[255] = {};
  // Remembers where the log ends now, so that logSince returns just the lines this call adds.
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvGetPKCS11FromATRLite(reader, module, ini.data()), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000045));
  EXPECT_STREQ(kvGetErrDescr(), "ATR non trovato");
  std::string lines = kvtest::logSince(before);
  EXPECT_NE(lines.find(std::string("kvGetPkcs11FromATR errore atr2lib, non trovata libreria corrispondente all'ATR: ") +
                       kOtherAtr + "\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("kvGetPKCS11FromATRLite errore kvGetPkcs11FromATR\n"), std::string::npos) << lines;
  // A missing table is the same failure.
  char missing[] = "/nonexistent/atr.ini";
  EXPECT_EQ(kvGetPKCS11FromATRLite(reader, module, missing), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000045));
}

TEST_F(KvPcsc, EmptyReaderAndUnknownReader) {
  std::string ini = table("atr=" + cnsPattern() + "\nlib=/cns.so\n");
  char module[255] = {};
  char empty[64];
  std::strcpy(empty, kEmptyReader);
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvGetPKCS11FromATRLite(empty, module, ini.data()), -1);
  // The result is -1 both here and for real failures; callers tell "no card" from an error by
  // kvLastErrno being 0.
  EXPECT_EQ(kvLastErrno(), 0) << "an empty reader is no error: " << kvGetErrDescr();
  std::string lines = kvtest::logSince(before);
  EXPECT_NE(lines.find("kvGetPkcs11FromATR Smart Card not inserted\n"), std::string::npos) << lines;

  // A reader that is not (or no longer) there: the PC/SC code.
  char gone[64] = "Lettore Scomparso 00 00";
  EXPECT_EQ(kvGetPKCS11FromATRLite(gone, module, ini.data()), -1);
  EXPECT_EQ(static_cast<unsigned long>(kvLastErrno()), 0x80100009ul) << kvGetErrDescr();  // SCARD_E_UNKNOWN_READER
  // Starts with a value to show that a refused call clears the output instead of leaving an
  // earlier card's ATR in it.
  std::string atr = "stale";
  EXPECT_EQ(scInserted(std::string(70, 'R'), atr), 0) << "names of 64 characters and more are refused";
  EXPECT_EQ(atr, "");
  long card = 0;
  // Zero is not a handle from any connection, and the call answers -1.
  EXPECT_EQ(disconnectCard(&card), -1);
}

// The same lookup succeeds while the card is in and reports an empty reader once the inner block
// ends and removes it, so an ATR read earlier is not reused.
TEST_F(KvPcsc, CardTakenOut) {
  std::string ini = table("atr=" + cnsPattern() + "\nlib=/cns.so\n");
  char reader[64];
  std::strcpy(reader, kReader);
  char module[255] = {};
  {
    VirtualCard card(kCnsAtr);
    ASSERT_EQ(kvGetPKCS11FromATRLite(reader, module, ini.data()), 0);
  }
  EXPECT_EQ(kvGetPKCS11FromATRLite(reader, module, ini.data()), -1);
  EXPECT_EQ(kvLastErrno(), 0) << kvGetErrDescr();
}

// Adds a token behind the forwarding module, for cases that go on from the ATR to loading the
// module and opening a slot.
class KvPcscSession : public KvPcsc {
 protected:
  void SetUp() override {
    KvPcsc::SetUp();
    token_ = std::make_unique<kvtest::SoftHsmToken>();
    // Shorter than the reader name "Virtual PCD 00 00" by its last number, yet the slot is still
    // taken as that reader's. OpenFailures uses a description that shares nothing with the name,
    // and no slot is found.
    setenv("KVFWD_SLOT_DESC", "Virtual PCD 00", 1);
  }
  void TearDown() override {
    // The base must go first: its kvFinalize ends the library's use of the module while the token
    // behind it still exists.
    KvPcsc::TearDown();
    token_.reset();
  }
  // Both cards lead to the same module, but the CNS one through the pattern and the other through
  // its full ATR, so only the first counts as a CNS.
  std::string moduleTable(const std::string& module) {
    return table("atr=" + cnsPattern() + "\nlib=" + module + "\natr=" + std::string(kOtherAtr) + "\nlib=" + module +
                 "\n");
  }
  std::unique_ptr<kvtest::SoftHsmToken> token_;
};

TEST_F(KvPcscSession, OpenByReaderLoginAndActivationTest) {
  VirtualCard card(kCnsAtr);
  std::string ini = moduleTable(KV_TEST_FWD_MODULE);
  char reader[64];
  std::strcpy(reader, kReader);
  ASSERT_EQ(kvInitializeFromATRLite(reader, ini.data()), 0) << kvGetErrDescr();
  int slot = getSlotSigndesk();
  // As an int this slot number is negative (-1073741824), so a test for "below zero" would reject
  // a valid slot; only -1 means that none is open.
  EXPECT_EQ(static_cast<uint32_t>(slot), 0xC0000000u) << "the forwarding module's first slot";
  EXPECT_EQ(kvGetSlot(), slot);
  EXPECT_EQ(kvIsCNSINCARD(), 1);
  EXPECT_EQ(kvCNSToBeActivated(slot), 0) << "the user PIN is initialised";
  // Takes effect in the open session, so the activation state is asked of the module at each call
  // and not remembered from the opening.
  setenv("KVFWD_PIN_UNINITIALIZED", "1", 1);
  EXPECT_EQ(kvCNSToBeActivated(slot), 1) << "a national services card still to activate";
  unsetenv("KVFWD_PIN_UNINITIALIZED");
  char pin[] = "12345678";
  EXPECT_EQ(kvLogin(pin), 0) << kvGetErrDescr();
  EXPECT_EQ(kvLogout(), 0);
  setenv("KVFWD_PIN_LOCKED", "1", 1);
  // The PKCS#11 code CKR_PIN_LOCKED comes back as it is, not turned into -1, although the same PIN
  // was accepted just before.
  EXPECT_EQ(kvLogin(pin), 0xA4);
  EXPECT_STREQ(kvGetErrDescr(), "PIN bloccato");
  EXPECT_EQ(kvFinalize(), 0);
  EXPECT_EQ(getSlotSigndesk(), slot) << "kept after kvFinalize";
}

TEST_F(KvPcscSession, OtherCardNeedsNoActivation) {
  VirtualCard card(kOtherAtr);
  std::string ini = moduleTable(KV_TEST_FWD_MODULE);
  char reader[64];
  std::strcpy(reader, kReader);
  ASSERT_EQ(kvInitializeFromATRLite(reader, ini.data()), 0) << kvGetErrDescr();
  // The same setting makes the CNS card report 1 in the previous test.
  setenv("KVFWD_PIN_UNINITIALIZED", "1", 1);
  EXPECT_EQ(kvCNSToBeActivated(getSlotSigndesk()), 0) << "not a CNS: the module is not asked";
}

// One way for opening to fail. A null getInfo leaves C_GetInfo alone, and a null logLine means the
// log isn't checked.
struct OpenFailure {
  const char* name;
  std::string module;
  const char* slotDescription;
  const char* getInfo;
  unsigned long code;
  const char* logLine;
};

TEST_F(KvPcscSession, OpenFailures) {
  const OpenFailure cases[] = {
      // A table entry without a module line gives an empty path: never handed to
      // dlopen, which would return the test program itself.
      {"empty module path", "", "Virtual PCD 00", nullptr, 0x90000064,
       "kvInitializeFromATRLite dlopen: lib:  - error: percorso del modulo vuoto\n"},
      {"module that does not load", "/nonexistent/libcard.so", "Virtual PCD 00", nullptr, 0x90000064,
       "kvInitializeFromATRLite dlopen: lib: /nonexistent/libcard.so - error: "},
      {"no C_GetFunctionList", KV_TEST_NOENTRY_MODULE, "Virtual PCD 00", nullptr, 0x90000065,
       "kvInitializeFromATRLite pC_GetFunctionList: lib: "},
      {"no slot for this reader", KV_TEST_FWD_MODULE, "Lettore Diverso", nullptr, 0x90000044, nullptr},
      {"C_GetInfo refuses", KV_TEST_FWD_MODULE, "Virtual PCD 00", "5", 0x90000050, nullptr},
  };
  VirtualCard card(kCnsAtr);
  for (const OpenFailure& c : cases) {
    // The empty case needs a table with an atr line and no lib line at all; moduleTable would
    // write the lib line with nothing after it.
    std::string ini = c.module.empty() ? table("atr=" + cnsPattern() + "\n") : moduleTable(c.module);
    setenv("KVFWD_SLOT_DESC", c.slotDescription, 1);
    if (c.getInfo)
      setenv("KVFWD_GETINFO_RV", c.getInfo, 1);
    else
      unsetenv("KVFWD_GETINFO_RV");
    char reader[64];
    std::strcpy(reader, kReader);
    size_t before = kvtest::logSize();
    EXPECT_EQ(kvInitializeFromATRLite(reader, ini.data()), -1) << c.name;
    EXPECT_EQ(static_cast<unsigned long>(kvLastErrno()), c.code) << c.name << ": " << kvGetErrDescr();
    // A failed opening leaves no slot behind, whereas kvFinalize after a successful one keeps the
    // number.
    EXPECT_EQ(getSlotSigndesk(), -1) << c.name;
    if (c.logLine) {
      // Looks for a part of the line only, since some expected texts stop where the loader's own
      // message or the module path begins.
      EXPECT_NE(kvtest::logSince(before).find(c.logLine), std::string::npos) << c.name;
    }
    // Closing after a failed opening succeeds too, so callers can finalize on every path, and the
    // next case starts from a closed library.
    EXPECT_EQ(kvFinalize(), 0);
  }
}

}  // namespace
