// Module entry, slots, sessions, login and the PIN scheme of the disk tokens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "TokenTestSupport.h"

using namespace tokentest;
using orvotest::hex;

// The exported list works on the process-wide token; PKCS11SLOT is unset for
// this program, so the token has slot 0 only.
TEST(TokenFunctionList, EntryAndList) {
  // The variable has to be gone before the first successful C_GetFunctionList: the list stays
  // bound to the setting found then, and the slot count of 1 checked further down holds only
  // without disk tokens.
  unsetenv("PKCS11SLOT");
  EXPECT_EQ(rv(C_GetFunctionList(nullptr)), rv(CKR_ARGUMENTS_BAD));
  CK_FUNCTION_LIST* f = nullptr;
  ASSERT_EQ(rv(C_GetFunctionList(&f)), rv(CKR_OK));
  EXPECT_EQ(f->version.major, 2);
  EXPECT_EQ(f->version.minor, 0);
  // A different value is set between two successful calls on purpose. If it were read again, the
  // module could answer with another list, or the slot count below would no longer be 1.
  setenv("PKCS11SLOT", "/nonexistent/tok", 1);
  CK_FUNCTION_LIST* g = nullptr;
  ASSERT_EQ(rv(C_GetFunctionList(&g)), rv(CKR_OK));
  EXPECT_EQ(f, g) << "the same list, and the variable is not read again";
  unsetenv("PKCS11SLOT");
  EXPECT_EQ(f->C_GetFunctionList, &C_GetFunctionList);

  EXPECT_EQ(rv(f->C_Initialize(nullptr)), rv(CKR_OK));
  EXPECT_EQ(rv(f->C_Initialize(nullptr)), rv(CKR_OK)) << "a second C_Initialize is accepted";
  // The empty initialiser leaves the mutex callbacks and pReserved null, so the flag alone asks
  // for locking by the operating system. pReserved must stay null, and pointing it at any object,
  // here args itself, is enough to have the call refused.
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  EXPECT_EQ(rv(f->C_Initialize(&args)), rv(CKR_OK));
  args.pReserved = &args;
  EXPECT_EQ(rv(f->C_Initialize(&args)), rv(CKR_ARGUMENTS_BAD));

  CK_ULONG n = 0;
  ASSERT_EQ(rv(f->C_GetSlotList(CK_FALSE, nullptr, &n)), rv(CKR_OK));
  EXPECT_EQ(n, 1u);
  CK_INFO info;
  ASSERT_EQ(rv(f->C_GetInfo(&info)), rv(CKR_OK));
  // PKCS #11 text fields have a fixed width, are padded with spaces and carry no terminating zero.
  // The string is therefore built with an explicit length, and the padding is part of the expected
  // value.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32), "Quintaro S.p.A.                 ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.libraryDescription), 32), "PKCS #11 PKCS11CryptoKi         ");
  CK_TOKEN_INFO ti;
  ASSERT_EQ(rv(f->C_GetTokenInfo(0, &ti)), rv(CKR_OK));
  EXPECT_EQ(ti.flags, 0x401u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ti.label), 32), "Not Persistent Token            ");

  // The engine's road: RW session, user functions, and it stays usable after
  // C_Finalize.
  CK_SESSION_HANDLE h = 0;
  ASSERT_EQ(rv(f->C_OpenSession(0, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &h)), rv(CKR_OK));
  // The argument of C_Finalize is reserved and must be null; the address of h serves as an
  // arbitrary non-null pointer. The refused call and the accepted one after it both leave the
  // session open.
  EXPECT_EQ(rv(f->C_Finalize(&h)), rv(CKR_ARGUMENTS_BAD));
  EXPECT_EQ(rv(f->C_Finalize(nullptr)), rv(CKR_OK));
  CK_SESSION_INFO si;
  // No C_Login was made on this session: a read-write session of slot 0 is in the user state from
  // the moment it is opened.
  ASSERT_EQ(rv(f->C_GetSessionInfo(h, &si)), rv(CKR_OK));
  EXPECT_EQ(si.state, CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(rv(f->C_CloseSession(h)), rv(CKR_OK));
}

// RFC 2202 test cases for HMAC-SHA-1.
TEST(TokenFunctionList, Sha1HmacRfc2202) {
  // The expected mac is upper-case hex without separators, the form hex() gives with an empty
  // separator. The last case has an 80-byte key, longer than SHA-1's 64-byte block, so HMAC hashes
  // the key first; the shorter keys are padded with zeros instead.
  struct Case {
    Bytes key, data;
    const char* mac;
  };
  std::string jefe = "Jefe", what = "what do ya want for nothing?", hi = "Hi There";
  std::string big = "Test Using Larger Than Block-Size Key - Hash Key First";
  std::vector<Case> cases = {
      {Bytes(20, 0x0b), Bytes(hi.begin(), hi.end()), "B617318655057264E28BC0B6FB378C8EF146BE00"},
      {Bytes(jefe.begin(), jefe.end()), Bytes(what.begin(), what.end()), "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125D7342B9AC11CD91A39AF48AA17B4F63F175D3"},
      {Bytes(80, 0xaa), Bytes(big.begin(), big.end()), "AA4AE5E15272D00E95705637CE8A3B55ED402112"},
  };
  for (auto& c : cases) {
    unsigned char* mac = SHA1HMAC(c.key.data(), c.key.size(), c.data.data(), c.data.size());
    // A null result has to stop the test here, because hex() reads 20 bytes from the pointer. The
    // array belongs to the caller and is released with delete[], so this loop must free it in each
    // round.
    ASSERT_TRUE(mac);
    EXPECT_EQ(hex(mac, 20, ""), c.mac);
    delete[] mac;
  }
}

// Fills slot 0 up to its limit of four sessions, one read-write and three read-only, and checks
// the handles, counts and states on the way. The steps build on each other: handles are given out
// from 1 upwards, so an extra successful open early on would shift the numbers expected later.
TEST(TokenSessions, CountsHandlesAndStates) {
  Token t;
  CK_ULONG n = 0;
  t.ki->C_GetSlotList(CK_TRUE, nullptr, &n);
  EXPECT_EQ(n, 5u);
  CK_SLOT_ID ids[2];
  // n is the capacity on the way in and the number of slots on the way out. With room for 2 and 5
  // slots present the call fails, yet still reports 5, so a caller can allocate and ask again.
  n = 2;
  EXPECT_EQ(rv(t.ki->C_GetSlotList(CK_FALSE, ids, &n)), rv(CKR_BUFFER_TOO_SMALL));
  EXPECT_EQ(n, 5u);
  CK_SLOT_INFO si;
  EXPECT_EQ(rv(t.ki->C_GetSlotInfo(5, &si)), rv(CKR_SLOT_ID_INVALID));

  CK_SESSION_HANDLE h = 0;
  // A session without CKF_SERIAL_SESSION is refused whatever else is asked. The refusal uses up no
  // handle, since the next open still gets handle 1.
  EXPECT_EQ(rv(t.ki->C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &h)), rv(CKR_SESSION_PARALLEL_NOT_SUPPORTED));
  CK_SESSION_HANDLE rw = t.open(0);
  ASSERT_EQ(rw, 1u);
  EXPECT_EQ(rv(t.ki->C_OpenSession(0, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &h)),
            rv(CKR_SESSION_COUNT))
      << "one read-write session per slot";
  CK_SESSION_HANDLE ro[3];
  // These three take handles 2, 3 and 4. Together with the read-write session they fill the slot,
  // so the next open fails although it asks for read-only access, which the one-writer rule does
  // not limit.
  for (auto& r : ro) r = t.open(0, false);
  EXPECT_EQ(ro[2], 4u);
  EXPECT_EQ(rv(t.ki->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h)), rv(CKR_SESSION_COUNT));
  CK_TOKEN_INFO ti;
  t.ki->C_GetTokenInfo(0, &ti);
  EXPECT_EQ(ti.ulSessionCount, 4u);
  EXPECT_EQ(ti.ulRwSessionCount, 1u);
  // The session closed is a read-only one, so the read-write count must stay at 1 while the total
  // drops.
  t.ki->C_CloseSession(ro[0]);
  t.ki->C_GetTokenInfo(0, &ti);
  EXPECT_EQ(ti.ulRwSessionCount, 1u);

  CK_SESSION_INFO info;
  // The two errors are distinct: 5 lies beyond the handles given out and is invalid, while 0 and
  // the handle just closed (2) are answered as closed sessions.
  EXPECT_EQ(rv(t.ki->C_GetSessionInfo(5, &info)), rv(CKR_SESSION_HANDLE_INVALID));
  EXPECT_EQ(rv(t.ki->C_GetSessionInfo(0, &info)), rv(CKR_SESSION_CLOSED));
  EXPECT_EQ(rv(t.ki->C_GetSessionInfo(ro[0], &info)), rv(CKR_SESSION_CLOSED));
  EXPECT_EQ(rv(t.ki->C_GetSessionInfo(rw, nullptr)), rv(CKR_ARGUMENTS_BAD));
  ASSERT_EQ(rv(t.ki->C_GetSessionInfo(rw, &info)), rv(CKR_OK));
  EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
  // Slot 0 already has its user logged in, so the answer comes from the login state and not from
  // the PIN: the same user type is told it is logged in, the SO that another user is.
  EXPECT_EQ(rv(t.login(rw, "whatever")), rv(CKR_USER_ALREADY_LOGGED_IN));
  EXPECT_EQ(rv(t.login(rw, "whatever", CKU_SO)), rv(CKR_USER_ANOTHER_ALREADY_LOGGED_IN));
  EXPECT_EQ(rv(t.ki->C_Logout(rw)), rv(CKR_OK));
  t.ki->C_GetSessionInfo(rw, &info);
  EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS) << "slot 0 stays logged in";

  CK_ULONG len = 0;
  // A null buffer asks only for the length needed, which comes back in len.
  EXPECT_EQ(rv(t.ki->C_GetOperationState(rw, nullptr, &len)), rv(CKR_OK));
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(rv(t.ki->C_CloseAllSessions(0)), rv(CKR_OK));
  t.ki->C_GetTokenInfo(0, &ti);
  EXPECT_EQ(ti.ulSessionCount, 0u);
}

// Takes the file of slot 1 through its states: missing, newly initialised, altered in the
// directory, altered in the header, and cut short. Each damaged version starts from the intact
// copy in `file`, so one fault never hides another, and reopen() makes a new module instance meet
// the altered bytes.
TEST(TokenDisk, MissingAndDamagedFiles) {
  Token t;
  CK_TOKEN_INFO ti;
  // A missing file is an uninitialised token, which takes C_InitToken only.
  CK_SLOT_INFO si;
  ASSERT_EQ(rv(t.ki->C_GetSlotInfo(1, &si)), rv(CKR_OK));
  EXPECT_EQ(si.flags & CKF_TOKEN_PRESENT, CKF_TOKEN_PRESENT);
  ASSERT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_OK));
  // The comparison is for equality, so it also proves that CKF_TOKEN_INITIALIZED and the PIN flags
  // are absent. CKF_TOKEN_PRESENT above is set even though no file exists yet.
  EXPECT_EQ(ti.flags, CKF_RNG | CKF_LOGIN_REQUIRED);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ti.label), 32), std::string(32, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ti.model), 16), "Disk Token      ");
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(rv(t.ki->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &h)), rv(CKR_TOKEN_NOT_RECOGNIZED));
  t.ki->C_GetTokenInfo(0, &ti);
  EXPECT_EQ(ti.ulSessionCount, 0u);

  t.initDisk();
  Bytes file = orvotest::readFile(t.file(1));
  ASSERT_EQ(file.size(), 4096u) << "a new token file is one block";
  EXPECT_EQ(file[188 + 32], 0);
  EXPECT_EQ(file[188 + 33], 40) << "entry 0 holds the entry count";
  // The directory runs from offset 188 to 1787: 40 entries of 40 bytes make 1600, and 188 + 1600 =
  // 1788. Entry 0 is skipped because it holds the count, so a new token must have zeros from 228
  // on.
  for (size_t i = 188 + 40; i < 1788; ++i) ASSERT_EQ(file[i], 0) << "offset " << i;
  ASSERT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_OK));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ti.label), 32), "Test token                      ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ti.model), 16), "Disk Token      ");
  EXPECT_EQ(ti.flags, CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED);

  // A directory byte is not covered by the header digest; a header byte is.
  Bytes dir = file;
  // Offset 1000 falls inside the directory: (1000 - 188) / 40 puts it in entry 20. Offset 5,
  // changed below, lies ahead of the directory in the header.
  dir[1000] ^= 1;
  orvotest::writeFile(t.file(1), dir);
  t.reopen();
  EXPECT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_OK));
  Bytes head = file;
  head[5] ^= 1;
  orvotest::writeFile(t.file(1), head);
  t.reopen();
  EXPECT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_DEVICE_ERROR));
  // 100 bytes end before the directory's start at 188, so the header itself is incomplete. This
  // must be a device error, unlike a missing file, which counts as an uninitialised token.
  orvotest::writeFile(t.file(1), Bytes(file.begin(), file.begin() + 100));
  t.reopen();
  EXPECT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_DEVICE_ERROR)) << "short header";
}

// A slot whose file cannot be made (its folder is missing) holds no token, and
// says so in every answer about it.
TEST(TokenDisk, SlotsWithoutAFolderHoldNoToken) {
  orvotest::TempDir dir;
  std::string names[4];
  char* list[4];
  // list holds raw pointers into names, so each address is taken after its string has its final
  // value. Changing a string afterwards could leave the pointer dangling.
  for (int i = 0; i < 4; ++i) {
    names[i] = dir.file("missing/V0") + std::to_string(i + 1);
    list[i] = &names[i][0];
  }
  // Four names give five slots, because slot 0 exists without a file.
  PKCS11CryptoKi ki(list, 4);
  CK_SLOT_INFO si;
  ASSERT_EQ(rv(ki.C_GetSlotInfo(2, &si)), rv(CKR_OK));
  EXPECT_EQ(si.flags & CKF_TOKEN_PRESENT, 0u);
  CK_TOKEN_INFO ti;
  EXPECT_EQ(rv(ki.C_GetTokenInfo(2, &ti)), rv(CKR_TOKEN_NOT_PRESENT));
  CK_ULONG n = 0;
  EXPECT_EQ(rv(ki.C_GetMechanismList(2, nullptr, &n)), rv(CKR_TOKEN_NOT_PRESENT));
  CK_SLOT_ID slots[5];
  n = 5;
  ASSERT_EQ(rv(ki.C_GetSlotList(CK_TRUE, slots, &n)), rv(CKR_OK));
  EXPECT_EQ(n, 1u) << "slot 0 alone holds a token";
  // n must be set again before each call: the previous one left 1 in it, which would now be taken
  // as the capacity and be too small for the five slots.
  n = 5;
  ASSERT_EQ(rv(ki.C_GetSlotList(CK_FALSE, slots, &n)), rv(CKR_OK));
  EXPECT_EQ(n, 5u);
  std::string so = "so-pin-1";
  EXPECT_EQ(rv(ki.C_InitToken(2, reinterpret_cast<CK_UTF8CHAR*>(&so[0]), so.size(), nullptr)),
            rv(CKR_TOKEN_NOT_PRESENT));
  // Once the folder exists the slot holds an uninitialised token.
  ASSERT_EQ(mkdir(dir.file("missing").c_str(), 0700), 0);
  // The same module instance is asked again after the folder was made, so the presence of a token
  // must be worked out at each call and not fixed when the object is constructed.
  ASSERT_EQ(rv(ki.C_GetSlotInfo(2, &si)), rv(CKR_OK));
  EXPECT_EQ(si.flags & CKF_TOKEN_PRESENT, CKF_TOKEN_PRESENT);
  ASSERT_EQ(rv(ki.C_GetTokenInfo(2, &ti)), rv(CKR_OK));
  EXPECT_EQ(ti.flags & CKF_TOKEN_INITIALIZED, 0u);
  ASSERT_EQ(rv(ki.C_InitToken(2, reinterpret_cast<CK_UTF8CHAR*>(&so[0]), so.size(), (CK_UTF8CHAR*)"Nuovo")), rv(CKR_OK));
  ASSERT_EQ(rv(ki.C_GetTokenInfo(2, &ti)), rv(CKR_OK));
  EXPECT_EQ(ti.flags & CKF_TOKEN_INITIALIZED, CKF_TOKEN_INITIALIZED);
}

// Follows one token through the PIN life cycle: SO PIN only, user PIN set by the SO, locked after
// three failures, unblocked by the SO. Each stage depends on the one before, and the reopen()
// calls check that the state comes from the file and not from memory.
TEST(TokenDisk, PinSchemeAndCounters) {
  Token t;
  std::string so = "so-pin-1";
  ASSERT_EQ(rv(t.ki->C_InitToken(1, reinterpret_cast<CK_UTF8CHAR*>(&so[0]), so.size(), (CK_UTF8CHAR*)"L")), rv(CKR_OK));
  CK_SESSION_HANDLE h = t.open(1);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(rv(t.login(h, "12345")), rv(CKR_USER_PIN_NOT_INITIALIZED));
  // The SO PIN given is the right one, so the refusal is due to the open session alone: a token
  // cannot be initialised again under a session still using it.
  EXPECT_EQ(rv(t.ki->C_InitToken(1, reinterpret_cast<CK_UTF8CHAR*>(&so[0]), so.size(), nullptr)),
            rv(CKR_SESSION_EXISTS));
  EXPECT_EQ(rv(t.login(h, "wrong-so", CKU_SO)), rv(CKR_PIN_INCORRECT));
  ASSERT_EQ(rv(t.login(h, so, CKU_SO)), rv(CKR_OK));
  CK_SESSION_INFO si;
  t.ki->C_GetSessionInfo(h, &si);
  EXPECT_EQ(si.state, CKS_RW_SO_FUNCTIONS);
  // The lengths 4 and 9 lie just outside the accepted range; 5 characters are accepted right
  // after. The loop copies each PIN into a std::string because the PKCS #11 call takes a non-const
  // pointer.
  for (std::string pin : {"1234", "123456789"})
    EXPECT_EQ(rv(t.ki->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size())), rv(CKR_PIN_LEN_RANGE));
  std::string user = "12345";
  ASSERT_EQ(rv(t.ki->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR*>(&user[0]), user.size())), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_Logout(h)), rv(CKR_OK));

  // Three wrong user PINs, then even the right one is refused, in a new process too.
  CK_TOKEN_INFO ti;
  // The flags build up with the count: after failure 1 only COUNT_LOW is set, after 2 FINAL_TRY
  // joins it, after 3 LOCKED as well. The third wrong PIN is itself still answered as incorrect;
  // CKR_PIN_LOCKED starts with the next attempt.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(rv(t.login(h, "99999")), rv(CKR_PIN_INCORRECT)) << "attempt " << i;
    t.ki->C_GetTokenInfo(1, &ti);
    EXPECT_TRUE(ti.flags & CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(bool(ti.flags & CKF_USER_PIN_FINAL_TRY), i >= 2) << i;
    EXPECT_EQ(bool(ti.flags & CKF_USER_PIN_LOCKED), i >= 3) << i;
  }
  EXPECT_EQ(rv(t.login(h, user)), rv(CKR_PIN_LOCKED));
  t.reopen();
  // Handles belong to the module instance that gave them out, so a new session is needed after
  // each reopen().
  h = t.open(1);
  EXPECT_EQ(rv(t.login(h, user)), rv(CKR_PIN_LOCKED)) << "the counter is kept in the file";
  // The SO's new user PIN unblocks it: counter and PIN flags cleared, in the
  // file too.
  ASSERT_EQ(rv(t.login(h, so, CKU_SO)), rv(CKR_OK));
  std::string fresh = "54321";
  ASSERT_EQ(rv(t.ki->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR*>(&fresh[0]), fresh.size())), rv(CKR_OK));
  t.ki->C_Logout(h);
  t.reopen();
  h = t.open(1);
  t.ki->C_GetTokenInfo(1, &ti);
  EXPECT_EQ(ti.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u);
  EXPECT_EQ(rv(t.login(h, user)), rv(CKR_PIN_INCORRECT));
  EXPECT_EQ(rv(t.login(h, fresh)), rv(CKR_OK));
}

// C_InitToken on an initialised token is the SO's: a wrong SO PIN changes
// nothing but the SO failure counter, in this process and the next; with no
// readable header there is no SO to ask.
TEST(TokenDisk, InitTokenAsksTheSoPin) {
  Token t;
  t.initDisk();
  CK_SESSION_HANDLE h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  Template data;
  data.ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true).text(CKA_LABEL, "kept");
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, data.data(), data.size(), &o)), rv(CKR_OK));
  // The session has to be closed before the C_InitToken calls below; otherwise they would answer
  // CKR_SESSION_EXISTS and never reach the SO PIN.
  t.ki->C_CloseSession(h);

  // Copies the PIN into a local string to get a writable buffer, and returns the raw CK_RV so that
  // each caller states the answer it expects.
  auto initToken = [&](const std::string& pin, const char* label) {
    std::string p = pin;
    return t.ki->C_InitToken(1, reinterpret_cast<CK_UTF8CHAR*>(&p[0]), p.size(), (CK_UTF8CHAR*)label);
  };
  CK_TOKEN_INFO ti;
  EXPECT_EQ(rv(initToken("wrong-so", "Taken")), rv(CKR_PIN_INCORRECT));
  ASSERT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_OK));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ti.label), 10), "Test token");
  EXPECT_TRUE(ti.flags & CKF_SO_PIN_COUNT_LOW);
  EXPECT_TRUE(ti.flags & CKF_USER_PIN_INITIALIZED);
  EXPECT_EQ(t.ki->slotState(1).soFailures, 1);
  t.reopen();
  EXPECT_EQ(rv(initToken("wrong-so", "Taken")), rv(CKR_PIN_INCORRECT)) << "in the next process too";
  EXPECT_EQ(t.ki->slotState(1).soFailures, 2) << "the counter is kept in the file";
  // The user PIN, the object and the SO PIN are as they were.
  h = t.open(1);
  ASSERT_EQ(rv(t.login(h, "12345")), rv(CKR_OK));
  CK_ATTRIBUTE find = {CKA_LABEL, (void*)"kept", 4};
  CK_ULONG found = 0;
  t.ki->C_FindObjectsInit(h, &find, 1);
  t.ki->C_FindObjects(h, &o, 1, &found);
  t.ki->C_FindObjectsFinal(h);
  EXPECT_EQ(found, 1u) << "the token object survives a refused C_InitToken";
  // Closing the only session also logs the user out. Without that, the SO login below would be
  // refused because another user is logged in.
  t.ki->C_CloseSession(h);
  h = t.open(1);
  EXPECT_EQ(rv(t.login(h, "so-pin-1", CKU_SO)), rv(CKR_OK)) << "the SO PIN is unchanged";
  t.ki->C_CloseSession(h);

  // The right SO PIN initialises the token again: new label, no user PIN.
  ASSERT_EQ(rv(initToken("so-pin-1", "Again")), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_OK));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ti.label), 5), "Again");
  EXPECT_EQ(ti.flags, CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED);

  // Three wrong SO PINs lock it against C_InitToken as against C_Login.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rv(initToken("wrong-so", "x")), rv(CKR_PIN_INCORRECT)) << i;
  EXPECT_EQ(rv(initToken("so-pin-1", "x")), rv(CKR_PIN_LOCKED));
  ASSERT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_OK));
  EXPECT_TRUE(ti.flags & CKF_SO_PIN_LOCKED);

  // A header that does not read has no SO to ask.
  Bytes file = orvotest::readFile(t.file(1));
  file[5] ^= 1;
  orvotest::writeFile(t.file(1), file);
  t.reopen();
  EXPECT_EQ(rv(initToken("any-pin", "Fresh")), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_GetTokenInfo(1, &ti)), rv(CKR_OK));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ti.label), 5), "Fresh");
}

// Functions that answer CKR_OK write what they promise: C_GetObjectSize a
// size, and C_WaitForSlotEvent, whose slots never change, has no event to
// give.
TEST(TokenSessions, AnswersWithoutOutput) {
  Token t;
  CK_SESSION_HANDLE h = t.open(0);
  // 77 is not a slot number of this token, so finding it unchanged shows that the call wrote
  // nothing.
  CK_SLOT_ID slot = 77;
  EXPECT_EQ(rv(t.ki->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr)), rv(CKR_NO_EVENT));
  EXPECT_EQ(slot, 77u);
  EXPECT_EQ(rv(t.ki->C_WaitForSlotEvent(0, &slot, nullptr)), rv(CKR_FUNCTION_NOT_SUPPORTED))
      << "waiting for an event that never comes";

  // The two templates differ only in the 1000-byte value, so the sizes must differ by exactly
  // 1000, whatever the fixed part of an object costs.
  Template small, large;
  small.ulong(CKA_CLASS, CKO_DATA).text(CKA_LABEL, "a");
  large.ulong(CKA_CLASS, CKO_DATA).text(CKA_LABEL, "a").bytes(CKA_VALUE, Bytes(1000, 7));
  CK_OBJECT_HANDLE a = 0, b = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, small.data(), small.size(), &a)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_CreateObject(h, large.data(), large.size(), &b)), rv(CKR_OK));
  // The sizes start as the value that means "not available", so the checks below fail if the call
  // answers CKR_OK without writing. Before the last query the start value is 0 for the same
  // reason, since there CK_UNAVAILABLE_INFORMATION is the answer expected.
  CK_ULONG sa = CK_UNAVAILABLE_INFORMATION, sb = CK_UNAVAILABLE_INFORMATION;
  ASSERT_EQ(rv(t.ki->C_GetObjectSize(h, a, &sa)), rv(CKR_OK));
  ASSERT_EQ(rv(t.ki->C_GetObjectSize(h, b, &sb)), rv(CKR_OK));
  EXPECT_NE(sa, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(sb, sa + 1000) << "the size grows with the value";

  // A private object is not measured for a session without a logged-in user.
  t.initDisk();
  CK_SESSION_HANDLE d = t.open(1);
  ASSERT_EQ(rv(t.login(d, "12345")), rv(CKR_OK));
  Template priv;
  priv.ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true).flag(CKA_PRIVATE, true).bytes(CKA_VALUE, Bytes(10, 1));
  CK_OBJECT_HANDLE p = 0;
  ASSERT_EQ(rv(t.ki->C_CreateObject(d, priv.data(), priv.size(), &p)), rv(CKR_OK));
  CK_ULONG sp = CK_UNAVAILABLE_INFORMATION;
  ASSERT_EQ(rv(t.ki->C_GetObjectSize(d, p, &sp)), rv(CKR_OK));
  EXPECT_NE(sp, CK_UNAVAILABLE_INFORMATION);
  ASSERT_EQ(rv(t.ki->C_Logout(d)), rv(CKR_OK));
  sp = 0;
  // The handle stays known after the logout: the call succeeds and hides only the size, instead of
  // failing with an error.
  ASSERT_EQ(rv(t.ki->C_GetObjectSize(d, p, &sp)), rv(CKR_OK));
  EXPECT_EQ(sp, CK_UNAVAILABLE_INFORMATION);
}

// Checks what a read-only session forbids, how a login is shared by the sessions of a slot, and
// that a changed PIN holds after all of them are closed. The read-only session is opened first
// because its mere existence blocks the SO login.
TEST(TokenDisk, ChangePinAndSessionRules) {
  Token t;
  t.initDisk();
  CK_SESSION_HANDLE ro = t.open(1, false);
  ASSERT_NE(ro, 0u);
  EXPECT_EQ(rv(t.login(ro, "so-pin-1", CKU_SO)), rv(CKR_SESSION_READ_ONLY_EXISTS));
  std::string oldPin = "12345", newPin = "54321";
  EXPECT_EQ(rv(t.ki->C_SetPIN(ro, (CK_UTF8CHAR*)&oldPin[0], 5, (CK_UTF8CHAR*)&newPin[0], 5)),
            rv(CKR_SESSION_READ_ONLY));
  ASSERT_EQ(rv(t.login(ro, oldPin)), rv(CKR_OK));
  CK_SESSION_INFO si;
  t.ki->C_GetSessionInfo(ro, &si);
  EXPECT_EQ(si.state, CKS_RO_USER_FUNCTIONS);
  // This session is opened after the login on ro and is in the user state at once: the login
  // belongs to the slot, and a session's own state adds only its read-only or read-write kind.
  CK_SESSION_HANDLE rw = t.open(1);
  t.ki->C_GetSessionInfo(rw, &si);
  EXPECT_EQ(si.state, CKS_RW_USER_FUNCTIONS);
  // Both calls pass a wrong old PIN. The first answers with the length error, so the new PIN's
  // length (3) is checked before the old PIN; the second has a valid length and gets as far as the
  // PIN comparison.
  EXPECT_EQ(rv(t.ki->C_SetPIN(rw, (CK_UTF8CHAR*)&newPin[0], 5, (CK_UTF8CHAR*)&newPin[0], 3)), rv(CKR_PIN_LEN_RANGE));
  EXPECT_EQ(rv(t.ki->C_SetPIN(rw, (CK_UTF8CHAR*)&newPin[0], 5, (CK_UTF8CHAR*)&newPin[0], 5)), rv(CKR_PIN_INCORRECT));
  ASSERT_EQ(rv(t.ki->C_SetPIN(rw, (CK_UTF8CHAR*)&oldPin[0], 5, (CK_UTF8CHAR*)&newPin[0], 5)), rv(CKR_OK));
  // Closing the last session logs the slot out.
  t.ki->C_CloseSession(ro);
  t.ki->C_CloseSession(rw);
  rw = t.open(1);
  EXPECT_EQ(rv(t.login(rw, oldPin)), rv(CKR_PIN_INCORRECT));
  EXPECT_EQ(rv(t.login(rw, newPin)), rv(CKR_OK)) << "a right PIN resets the counter";
  CK_TOKEN_INFO ti;
  t.ki->C_GetTokenInfo(1, &ti);
  EXPECT_FALSE(ti.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED))
      << "the PIN flags follow the counter";
  // Reads the module's own counter as well as the flags, since the two could drift apart: the
  // wrong old PIN just before had raised it.
  EXPECT_EQ(t.ki->slotState(1).userFailures, 0);
}

// Null pointers and unknown handles through every kind of entry: the named
// error, never a crash.
TEST(TokenBadInput, NullPointersAndUnknownHandles) {
  Token t;
  PKCS11CryptoKi& k = *t.ki;
  CK_SESSION_HANDLE h = t.open(0);
  CK_ULONG n = 0;
  CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
  unsigned char buf[8] = {0};
  // got holds the result of a call already made while the table was being built; the loop at the
  // end only compares.
  struct Case {
    const char* call;
    CK_RV got, want;
  };
  // The calls run in the order written, which C++ guarantees for a braced list, and some rows
  // depend on earlier ones. C_Digest with a null length ends the first digest, so C_DigestFinal
  // then finds none, and a second C_DigestInit is needed for the short-buffer row. Rows about
  // digests cannot be reordered freely.
  std::vector<Case> cases = {
      {"C_GetInfo(null)", k.C_GetInfo(nullptr), CKR_ARGUMENTS_BAD},
      {"C_GetSlotList(null count)", k.C_GetSlotList(CK_FALSE, nullptr, nullptr), CKR_ARGUMENTS_BAD},
      {"C_GetTokenInfo(null)", k.C_GetTokenInfo(0, nullptr), CKR_ARGUMENTS_BAD},
      {"C_GetTokenInfo(slot 5)", k.C_GetTokenInfo(5, nullptr), CKR_SLOT_ID_INVALID},
      {"C_GetMechanismList(null count)", k.C_GetMechanismList(0, nullptr, nullptr), CKR_ARGUMENTS_BAD},
      {"C_GetMechanismInfo(null)", k.C_GetMechanismInfo(0, CKM_MD5, nullptr), CKR_ARGUMENTS_BAD},
      {"C_OpenSession(null handle)", k.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr),
       CKR_ARGUMENTS_BAD},
      {"C_InitToken(null PIN)", k.C_InitToken(2, nullptr, 0, nullptr), CKR_ARGUMENTS_BAD},
      {"C_InitToken(PIN with a zero byte)", k.C_InitToken(2, (CK_UTF8CHAR*)"ab\0cd", 5, nullptr), CKR_ARGUMENTS_BAD},
      {"C_Login(null PIN)", k.C_Login(h, CKU_USER, nullptr, 0), CKR_ARGUMENTS_BAD},
      {"C_Login(user type 7)", k.C_Login(h, 7, buf, 1), CKR_ARGUMENTS_BAD},
      {"C_SetOperationState(key 41)", k.C_SetOperationState(h, buf, 4, 41, 0), CKR_KEY_HANDLE_INVALID},
      {"C_GetObjectSize(handle 1)", k.C_GetObjectSize(h, 1, &n), CKR_OBJECT_HANDLE_INVALID},
      {"C_GetAttributeValue(handle 39)", k.C_GetAttributeValue(h, 39, nullptr, 0), CKR_OBJECT_HANDLE_INVALID},
      {"C_SetAttributeValue(handle 0)", k.C_SetAttributeValue(h, 0, nullptr, 0), CKR_OBJECT_HANDLE_INVALID},
      {"C_CopyObject(handle 3)", k.C_CopyObject(h, 3, nullptr, 0, nullptr), CKR_OBJECT_HANDLE_INVALID},
      {"C_FindObjects(null)", k.C_FindObjects(h, nullptr, 1, &n), CKR_ARGUMENTS_BAD},
      {"C_FindObjects(not started)", k.C_FindObjects(h, &n, 1, &n), CKR_OPERATION_NOT_INITIALIZED},
      {"C_EncryptInit(null mechanism)", k.C_EncryptInit(h, nullptr, 1), CKR_ARGUMENTS_BAD},
      {"C_SignInit(key 0)", k.C_SignInit(h, &sha, 0), CKR_KEY_HANDLE_INVALID},
      {"C_Encrypt(not started)", k.C_Encrypt(h, buf, 8, buf, &n), CKR_OPERATION_NOT_INITIALIZED},
      {"C_Decrypt(null length)", k.C_Decrypt(h, buf, 8, buf, nullptr), CKR_ARGUMENTS_BAD},
      {"C_Verify(null signature)", k.C_Verify(h, buf, 8, nullptr, 0), CKR_ARGUMENTS_BAD},
      {"C_VerifyRecover(null)", k.C_VerifyRecover(h, nullptr, 0, buf, &n), CKR_ARGUMENTS_BAD},
      {"C_DigestInit(null)", k.C_DigestInit(h, nullptr), CKR_ARGUMENTS_BAD},
      {"C_Digest(not started)", k.C_Digest(h, buf, 8, buf, &n), CKR_OPERATION_NOT_INITIALIZED},
      {"C_DigestInit", k.C_DigestInit(h, &sha), CKR_OK},
      {"C_Digest(null length)", k.C_Digest(h, buf, 8, buf, nullptr), CKR_ARGUMENTS_BAD},
      // A bad argument ends the operation (PKCS #11 v2.20), a short buffer does not.
      {"C_DigestFinal(after a bad argument)", k.C_DigestFinal(h, buf, &(n = 8)), CKR_OPERATION_NOT_INITIALIZED},
      {"C_DigestInit again", k.C_DigestInit(h, &sha), CKR_OK},
      {"C_DigestFinal(short buffer)", k.C_DigestFinal(h, buf, &(n = 8)), CKR_BUFFER_TOO_SMALL},
      {"C_DigestKey(handle 40)", k.C_DigestKey(h, 40), CKR_KEY_HANDLE_INVALID},
      {"C_WaitForSlotEvent(null slot)", k.C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD},
      {"C_DigestEncryptUpdate(null)", k.C_DigestEncryptUpdate(h, nullptr, 0, nullptr, &n), CKR_ARGUMENTS_BAD},
      {"C_GenerateRandom(closed session)", k.C_GenerateRandom(3, buf, 8), CKR_SESSION_CLOSED},
      {"C_CloseSession(handle 5)", k.C_CloseSession(5), CKR_SESSION_HANDLE_INVALID},
  };
  for (auto& c : cases) EXPECT_EQ(rv(c.got), rv(c.want)) << c.call;
  // n was set to 8 for the short-buffer row, and C_DigestFinal replaced it with 32, the length of
  // a SHA-256 digest. Rows placed after that one must leave n alone, or this check no longer sees
  // its answer.
  EXPECT_EQ(n, 32u) << "C_DigestFinal reports the length it needs";
}
