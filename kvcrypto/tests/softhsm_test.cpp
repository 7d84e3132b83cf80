// Token mode on a real module: SoftHSM2 tokens in scratch folders, opened by module
// and slot, with login, PIN change, PUK change and PIN unblock confirmed from outside
// with pkcs11-tool; and the reader-name slot choice through the forwarding test
// module, whose slot ids lie above 0x7FFFFFFF.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KvTestSupport.h"
#include "kvcrypto.h"

namespace {

using kvtest::kSoftHsm;

constexpr unsigned long kFwdBase = 0xC0000000ul;

class KvToken : public ::testing::Test {
 protected:
  void SetUp() override { token_ = std::make_unique<kvtest::SoftHsmToken>(); }
  void TearDown() override {
    kvFinalize();
    for (const char* v : {"KVFWD_SLOT_DESC", "KVFWD_PIN_LOCKED", "KVFWD_PIN_UNINITIALIZED", "KVFWD_GETINFO_RV",
                          "KVFWD_FAIL", "KVFWD_LOG"})
      unsetenv(v);
    token_.reset();
  }
  int slot() const { return static_cast<int>(static_cast<uint32_t>(token_->slot())); }
  std::unique_ptr<kvtest::SoftHsmToken> token_;
};

TEST_F(KvToken, OpenLoginLogoutClose) {
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0) << kvGetErrDescr();
  EXPECT_EQ(kvGetSlot(), slot());
  EXPECT_TRUE(IsTokenPresent(static_cast<uint32_t>(slot())));
  CK_TOKEN_INFO info;
  ASSERT_EQ(kvGetTokenInfo(info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 8), "TestCard");
  // No ATR lookup happened: not a national services card, the module is not asked.
  EXPECT_EQ(kvCNSToBeActivated(slot()), 0);

  char wrong[] = "00000000";
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvLogin(wrong), 0xA0);
  EXPECT_STREQ(kvGetErrDescr(), "PIN errato");
  EXPECT_NE(kvtest::logSince(before).find("kvLogin C_Login, retcode: 0x0a0\n"), std::string::npos);
  char pin[] = "12345678";
  EXPECT_EQ(kvLogin(pin), 0);
  EXPECT_EQ(kvLastErrno(), 0);
  EXPECT_EQ(kvLogout(), 0);
  EXPECT_EQ(kvFinalize(), 0);
  EXPECT_EQ(kvLogout(), 255);
  EXPECT_EQ(kvGetSlot(), -1);
  EXPECT_EQ(kvFinalize(), 0);
}

TEST_F(KvToken, SecondOpenIsRefusedAndFirstStaysUsable) {
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0);
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvOpenSessionLite(kSoftHsm, slot()), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000066));
  EXPECT_NE(kvtest::logSince(before).find("kvOpenSessionLite libreria gi\xc3\xa0 inizializzata\n"), std::string::npos);
  char pin[] = "12345678";
  EXPECT_EQ(kvLogin(pin), 0);
}

TEST_F(KvToken, UnknownSlot) {
  EXPECT_EQ(kvOpenSessionLite(kSoftHsm, slot() ^ 0x5555), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(CKR_SLOT_ID_INVALID));
}

TEST_F(KvToken, PinChangeWorksFromOutside) {
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0);
  char oldPin[16] = "12345678";
  char newPin[16] = "24681357";
  ASSERT_EQ(kvLogin(oldPin), 0);
  size_t before = kvtest::logSize();
  ASSERT_EQ(kvSetPin(oldPin, 8, newPin, 8), 0) << kvGetErrDescr();
  kvFinalize();
  EXPECT_EQ(token_->tool("--login --pin 24681357 --list-objects"), 0);
  EXPECT_NE(token_->tool("--login --pin 12345678 --list-objects"), 0);
  // A wrong old PIN reaches the caller as the module's code.
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0);
  ASSERT_EQ(kvLogin(newPin), 0);
  char wrongOld[16] = "11112222";
  char next[16] = "99990000";
  EXPECT_EQ(kvSetPin(wrongOld, 8, next, 8), 0xA0);
  // The PINs themselves never reach the log.
  std::string lines = kvtest::logSince(before);
  for (const char* secret : {"12345678", "24681357", "11112222", "99990000"})
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret << " in " << lines;
}

TEST_F(KvToken, PinLengthsCutAtTheGivenLength) {
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0);
  char pin[16] = "12345678";
  ASSERT_EQ(kvLogin(pin), 0);
  // Length 8 of a 10-character text sends 8; a length beyond the text sends up to
  // its end.
  char oldPin[16] = "12345678";
  char newPin[16] = "55556666XY";
  ASSERT_EQ(kvSetPin(oldPin, 10, newPin, 8), 0);
  EXPECT_STREQ(newPin, "55556666");
  kvFinalize();
  EXPECT_EQ(token_->tool("--login --pin 55556666 --list-objects"), 0);
  // A PUK cut to 6 characters is a wrong PUK.
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0);
  char puk[16] = "87654321";
  EXPECT_EQ(kvLoginSO(puk, 6), 0xA0);
  EXPECT_STREQ(puk, "876543");
  char fullPuk[16] = "87654321";
  EXPECT_EQ(kvLoginSO(fullPuk, 8), 0);
}

TEST_F(KvToken, PukChangeWorksFromOutside) {
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0);
  char puk[16] = "87654321";
  char newPuk[16] = "13572468";
  ASSERT_EQ(kvLoginSO(puk, 8), 0) << kvGetErrDescr();
  ASSERT_EQ(kvSetPin(puk, 8, newPuk, 8), 0) << kvGetErrDescr();
  kvFinalize();
  EXPECT_EQ(token_->tool("--session-rw --login --login-type so --so-pin 13572468 --show-info"), 0);
  EXPECT_NE(token_->tool("--session-rw --login --login-type so --so-pin 87654321 --show-info"), 0);
}

TEST_F(KvToken, UnblockSetsANewPin) {
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0);
  char puk[16] = "87654321";
  char newPin[16] = "31415926";
  ASSERT_EQ(kvLoginSO(puk, 8), 0);
  ASSERT_EQ(kvInitPin(newPin, 8), 0) << kvGetErrDescr();
  kvFinalize();
  EXPECT_EQ(token_->tool("--login --pin 31415926 --list-objects"), 0);
  EXPECT_NE(token_->tool("--login --pin 12345678 --list-objects"), 0);
}

TEST_F(KvToken, UnblockWithoutSecurityOfficer) {
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0);
  char newPin[16] = "31415926";
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvInitPin(newPin, 8), 0x101);
  EXPECT_STREQ(kvGetErrDescr(), "CKR_USER_NOT_LOGGED_IN");
  EXPECT_NE(kvtest::logSince(before).find("kvInitPin C_InitPIN, retcode: 0x0101\n"), std::string::npos);
}

TEST_F(KvToken, ChangePinOfZeroTerminatedTexts) {
  ASSERT_EQ(kvOpenSessionLite(kSoftHsm, slot()), 0);
  char pin[] = "12345678";
  ASSERT_EQ(kvLogin(pin), 0);
  char newPin[] = "86427531";
  EXPECT_EQ(kvChangePIN(pin, newPin), 0);
  kvFinalize();
  EXPECT_EQ(token_->tool("--login --pin 86427531 --list-objects"), 0);
}

// Reader mode without PC/SC: the slot whose description occurs in the reader name,
// through the forwarding module. Its slot ids are 0xC0000000 and up, so the slot
// comes back as a negative int and is zero-extended on the way to the module.
TEST_F(KvToken, ReaderNameChoosesTheSlot) {
  setenv("KVFWD_SLOT_DESC", "Virtual PCD 00", 1);
  ASSERT_EQ(kvInitialize("Virtual PCD 00 00", KV_TEST_FWD_MODULE, 0), 0) << kvGetErrDescr();
  int chosen = kvGetSlot();
  EXPECT_GE(static_cast<uint32_t>(chosen), kFwdBase);
  EXPECT_LT(chosen, 0) << "slot ids above 0x7FFFFFFF come back as negative ints";
  char pin[] = "12345678";
  EXPECT_EQ(kvLogin(pin), 0) << kvGetErrDescr();
  char d[64], m[32], mo[16], s[16];
  ASSERT_EQ(kvCheckSmartCard(d, m, mo, s), 0);
  EXPECT_EQ(std::string(d, 64), "Virtual PCD 00" + std::string(50, ' '));
  EXPECT_EQ(std::string(m, 7), "SoftHSM");
  kvFinalize();

  // The same slot again by module and slot, given as the int the library handed out.
  ASSERT_EQ(kvOpenSessionLite(KV_TEST_FWD_MODULE, chosen), 0) << kvGetErrDescr();
  EXPECT_EQ(kvLogin(pin), 0);
}

TEST_F(KvToken, FirstMatchingSlotWinsAndOthersNeverMatch) {
  token_->addToken("Second");
  // Slot 0 is TestCard, slot 1 the second token, slot 2 SoftHSM2's free slot.
  setenv("KVFWD_SLOT_DESC", "CardReader 01|CardReader 0|Other", 1);
  ASSERT_EQ(kvInitialize("CardReader 01 00", KV_TEST_FWD_MODULE, 1), 0) << kvGetErrDescr();
  EXPECT_EQ(static_cast<uint32_t>(kvGetSlot()), kFwdBase);
  kvFinalize();
  setenv("KVFWD_SLOT_DESC", "Lettore A|CardReader 0", 1);
  ASSERT_EQ(kvInitialize("CardReader 01 00", KV_TEST_FWD_MODULE, 1), 0);
  EXPECT_EQ(static_cast<uint32_t>(kvGetSlot()), kFwdBase + 1);
  kvFinalize();
  setenv("KVFWD_SLOT_DESC", "Lettore A|Lettore B|Lettore C", 1);
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvInitialize("CardReader 01 00", KV_TEST_FWD_MODULE, 1), 1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000044));
  EXPECT_NE(kvtest::logSince(before).find("kvInitialize errore lettura slot\n"), std::string::npos);
}

TEST_F(KvToken, LockedPinIsReported) {
  setenv("KVFWD_SLOT_DESC", "Virtual PCD 00", 1);
  setenv("KVFWD_PIN_LOCKED", "1", 1);
  ASSERT_EQ(kvInitialize("Virtual PCD 00 00", KV_TEST_FWD_MODULE, 0), 0);
  char pin[] = "12345678";
  EXPECT_EQ(kvLogin(pin), 0xA4);
  EXPECT_STREQ(kvGetErrDescr(), "PIN bloccato");
  char text[255];
  int length = 0;
  EXPECT_EQ(kvLastError(text, length), 0);
  EXPECT_STREQ(text, "PIN bloccato");
  EXPECT_EQ(kvLastErrno(), 0xA4);
}

// The forwarding module's forced answers reach the caller as the module's codes,
// and its call log shows each opening closed by exactly one C_Finalize.
TEST_F(KvToken, ForcedAnswersAndOneFinalizePerOpening) {
  orvotest::TempDir dir;
  std::string log = dir.file("calls.log");
  setenv("KVFWD_SLOT_DESC", "Virtual PCD 00", 1);
  setenv("KVFWD_LOG", log.c_str(), 1);
  struct Case {
    const char* fail;
    int result;
  } const cases[] = {
      {"C_SetPIN=a0", 0xA0},  // wrong old PIN
      {"C_SetPIN=6", 0x06},   // the card refuses the operation
      {"C_Login=a4", 0xA4},   // locked
  };
  for (const Case& c : cases) {
    setenv("KVFWD_FAIL", c.fail, 1);
    ASSERT_EQ(kvInitialize("Virtual PCD 00 00", KV_TEST_FWD_MODULE, 0), 0) << c.fail;
    char pin[] = "12345678";
    char next[] = "24681357";
    int r = kvLogin(pin);
    if (r == 0) r = kvSetPin(pin, 8, next, 8);
    EXPECT_EQ(r, c.result) << c.fail;
    kvFinalize();
  }
  unsetenv("KVFWD_FAIL");
  // The real PIN never changed.
  EXPECT_EQ(token_->tool("--login --pin 12345678 --list-objects"), 0);
  orvotest::Bytes logBytes = orvotest::readFile(log);
  std::string calls(logBytes.begin(), logBytes.end());
  auto count = [&](const std::string& name) {
    size_t n = 0;
    for (size_t at = calls.find(name + " "); at != std::string::npos; at = calls.find(name + " ", at + 1))
      if (at == 0 || calls[at - 1] == '\n') ++n;
    return n;
  };
  EXPECT_EQ(count("C_Initialize"), 3u) << calls;
  EXPECT_EQ(count("C_Finalize"), 3u) << calls;
  EXPECT_NE(calls.find("C_SetPIN a0\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("C_Login a4\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("12345678"), std::string::npos) << "no PIN in the call log";
}

}  // namespace
