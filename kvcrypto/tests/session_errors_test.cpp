// The session and PIN operations without a token: refused module paths, modules
// without the PKCS#11 entry point, and every call made out of order.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KvState.h"
#include "KvTestSupport.h"
#include "kvcrypto.h"

namespace {

// Checks how the library refuses work when no usable session exists, without needing a token. Most
// cases read three channels after a refusal: the return value, the stored error number with its
// description, and the log text added since a size mark. The state behind kvState() outlives a
// single test, so the fixture closes it with kvFinalize after each one. The slot id test at the
// end is pure arithmetic and needs no fixture.
class KvSessionErrors : public ::testing::Test {
 protected:
  void TearDown() override { kvFinalize(); }
};

// dlopen("") would return the test program itself: an empty path never reaches the
// loader, in every open.
TEST_F(KvSessionErrors, EmptyModulePathIsRefused) {
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvOpenSessionLite("", 0), -1);
  // The literal is above 0x7FFFFFFF and therefore unsigned; the cast gives it the type of
  // kvLastErrno.
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000064));
  EXPECT_EQ(kvState().hModule, nullptr);
  EXPECT_EQ(kvOpenSessionLite(nullptr, 0), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000064));
  // The two openers signal failure differently, -1 from kvOpenSessionLite and 1 from kvInitialize,
  // but store the same code.
  EXPECT_EQ(kvInitialize("Virtual PCD 00 00", "", 0), 1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000064));
  EXPECT_EQ(kvState().hModule, nullptr);
  std::string lines = kvtest::logSince(before);
  EXPECT_NE(lines.find("kvOpenSessionLite dlopen, error: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("kvInitialize dlopen: lib:  - error: "), std::string::npos) << lines;
}

TEST_F(KvSessionErrors, ModuleThatDoesNotLoad) {
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvOpenSessionLite("/nonexistent/libcard.so", 0), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000064));
  EXPECT_STREQ(kvGetErrDescr(), "Errore nella funzione 'dlopen'");
  EXPECT_NE(kvtest::logSince(before).find("kvOpenSessionLite dlopen, error: /nonexistent/libcard.so"),
            std::string::npos);
}

TEST_F(KvSessionErrors, ModuleWithoutGetFunctionList) {
  size_t before = kvtest::logSize();
  EXPECT_EQ(kvOpenSessionLite(KV_TEST_NOENTRY_MODULE, 0), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000065));
  EXPECT_STREQ(kvGetErrDescr(), "Errore nella funzione 'dlsym'");
  EXPECT_NE(kvState().hModule, nullptr) << "stays loaded until kvFinalize";
  // Needed before the second opener: the failed kvOpenSessionLite has kept its module, and the
  // last hModule check must show what kvInitialize itself leaves.
  EXPECT_EQ(kvFinalize(), 0);
  EXPECT_EQ(kvState().hModule, nullptr);
  EXPECT_EQ(kvInitialize("r", KV_TEST_NOENTRY_MODULE, 0), 1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000065));
  EXPECT_EQ(kvState().hModule, nullptr) << "kvInitialize cleans up";
  std::string lines = kvtest::logSince(before);
  EXPECT_NE(lines.find("kvOpenSessionLite errore pC_GetFunctionList\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(std::string("kvInitialize pC_GetFunctionList: lib: ") + KV_TEST_NOENTRY_MODULE),
            std::string::npos)
      << lines;
}

TEST_F(KvSessionErrors, CallsWithoutSession) {
  // Writable buffers, because the PIN calls can cut the text in place at the given length.
  char pin[16] = "12345678";
  char other[16] = "87654321";
  // The calls run here, left to right, while the array is built; the loop only reports which one
  // gave the wrong result.
  const std::pair<const char*, int> refusals[] = {
      {"kvLogin", kvLogin(pin)},
      {"kvLoginSO", kvLoginSO(pin, 8)},
      {"kvSetPin", kvSetPin(pin, 8, other, 8)},
      {"kvInitPin", kvInitPin(pin, 8)},
      {"kvGetSlot", kvGetSlot()},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.second, -1) << r.first;
  CK_TOKEN_INFO info;
  EXPECT_EQ(kvGetTokenInfo(info), -1);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000036));
  EXPECT_STREQ(kvGetErrDescr(), "Procedura non inizializzata");
  EXPECT_EQ(kvCNSToBeActivated(0), 255);
  EXPECT_EQ(kvLastErrno(), static_cast<long>(0x90000036));
  char d[64], m[32], mo[16], s[16];
  EXPECT_EQ(kvCheckSmartCard(d, m, mo, s), -1);
  EXPECT_FALSE(IsTokenPresent(0));

  // A non-zero code is planted first, so the 0 read afterwards shows that kvLogout clears it even
  // though it returns 255. kvChangePIN is checked the same way with its result 1.
  kvSetErr(0x1234);
  EXPECT_EQ(kvLogout(), 255);
  EXPECT_EQ(kvLastErrno(), 0);
  kvSetErr(0x1234);
  EXPECT_EQ(kvChangePIN(pin, other), 1);
  EXPECT_EQ(kvLastErrno(), 0);
  EXPECT_EQ(kvFinalize(), 0);
  EXPECT_EQ(kvFinalize(), 0);
}

TEST_F(KvSessionErrors, ReaderNameMissing) {
  char ini[] = "/nonexistent/atr.ini";
  size_t before = kvtest::logSize();
  // Planted so that the -1 read below can only come from the refused call.
  kvState().slotSigndesk = 5;
  char empty[] = "";
  EXPECT_EQ(kvInitializeFromATRLite(empty, ini), -1);
  EXPECT_EQ(kvLastErrno(), -1);
  EXPECT_EQ(getSlotSigndesk(), -1);
  EXPECT_EQ(kvInitializeFromATRLite(nullptr, ini), -1);
  EXPECT_NE(kvtest::logSince(before).find("kvInitializeFromATRLite kvInitializeFromATRLite ReaderName missing"),
            std::string::npos);
}

// -1073741824 has the bit pattern 0xC0000000; plain sign extension to 64 bits would give
// 0xFFFFFFFFC0000000, which names another slot.
TEST(KvSlotIds, ZeroExtendedFromTheLow32Bits) {
  EXPECT_EQ(kvSlotId(-1073741824), 0xC0000000ul);
  EXPECT_EQ(kvSlotId(static_cast<int>(0x9A1B2C3Du)), 0x9A1B2C3Dul);
  EXPECT_EQ(kvSlotId(3), 3ul);
  EXPECT_EQ(kvSlotId(static_cast<long>(static_cast<int>(0x80000001u))), 0x80000001ul);
}

}  // namespace
