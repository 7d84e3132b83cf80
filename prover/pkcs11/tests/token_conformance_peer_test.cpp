// The token as an outside PKCS#11 client meets it: the built library loaded
// with dlopen and driven through C_GetFunctionList's list, beside SoftHSM2 on
// the same calls. Each case runs a sequence of calls and writes what it saw as
// a transcript; the token must give the expected one, and so must SoftHSM2
// where it gives the standard's answer (it does not refuse a single-part call
// after updates, keeps an operation after a bad argument and has no
// C_WaitForSlotEvent).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Pkcs11Types.h"
#include "TestSupport.h"

namespace {

using orvotest::Bytes;

// The tests use "99999999" as the wrong PIN. It has the same eight characters in length as these
// two, so a refusal is due to its content and not to its length.
const char* const SO_PIN = "87654321";
const char* const USER_PIN = "12345678";
const char* const LABEL = "Conformance";

// Gives the short name used in the transcripts, so CKR_OK reads as "OK". A code missing from the
// table is written in hex, which lets a failed comparison still show what the module answered.
std::string name(CK_RV rv) {
  struct Name {
    CK_RV rv;
    const char* text;
  };
  static const Name names[] = {{CKR_OK, "OK"},
                               {CKR_ARGUMENTS_BAD, "ARGUMENTS_BAD"},
                               {CKR_FUNCTION_FAILED, "FUNCTION_FAILED"},
                               {CKR_GENERAL_ERROR, "GENERAL_ERROR"},
                               {CKR_DATA_LEN_RANGE, "DATA_LEN_RANGE"},
                               {CKR_ENCRYPTED_DATA_LEN_RANGE, "ENCRYPTED_DATA_LEN_RANGE"},
                               {CKR_FUNCTION_NOT_SUPPORTED, "FUNCTION_NOT_SUPPORTED"},
                               {CKR_MECHANISM_INVALID, "MECHANISM_INVALID"},
                               {CKR_NO_EVENT, "NO_EVENT"},
                               {CKR_OPERATION_ACTIVE, "OPERATION_ACTIVE"},
                               {CKR_OPERATION_NOT_INITIALIZED, "OPERATION_NOT_INITIALIZED"},
                               {CKR_PIN_INCORRECT, "PIN_INCORRECT"},
                               {CKR_PIN_LOCKED, "PIN_LOCKED"},
                               {CKR_SIGNATURE_INVALID, "SIGNATURE_INVALID"},
                               {CKR_SIGNATURE_LEN_RANGE, "SIGNATURE_LEN_RANGE"},
                               {CKR_USER_PIN_NOT_INITIALIZED, "USER_PIN_NOT_INITIALIZED"},
                               {CKR_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
                               {CKR_FUNCTION_NOT_PARALLEL, "FUNCTION_NOT_PARALLEL"},
                               {CKR_OBJECT_HANDLE_INVALID, "OBJECT_HANDLE_INVALID"},
                               {CKR_KEY_HANDLE_INVALID, "KEY_HANDLE_INVALID"},
                               {CKR_WRAPPING_KEY_HANDLE_INVALID, "WRAPPING_KEY_HANDLE_INVALID"},
                               {CKR_UNWRAPPING_KEY_HANDLE_INVALID, "UNWRAPPING_KEY_HANDLE_INVALID"},
                               {CKR_ATTRIBUTE_READ_ONLY, "ATTRIBUTE_READ_ONLY"},
                               {CKR_ATTRIBUTE_TYPE_INVALID, "ATTRIBUTE_TYPE_INVALID"},
                               {CKR_KEY_NOT_WRAPPABLE, "KEY_NOT_WRAPPABLE"},
                               {CKR_TEMPLATE_INCONSISTENT, "TEMPLATE_INCONSISTENT"},
                               {CKR_USER_NOT_LOGGED_IN, "USER_NOT_LOGGED_IN"}};
  for (const Name& n : names)
    if (n.rv == rv) return n.text;
  char b[32];
  snprintf(b, sizeof b, "0x%lX", rv);
  return b;
}

// The PKCS#11 functions take pointers to non-const bytes even for input. The cast serves arguments
// that the call reads, and must not be used for an output buffer.
unsigned char* u(const char* s) { return reinterpret_cast<unsigned char*>(const_cast<char*>(s)); }

// A token label as C_InitToken takes it: 32 bytes, blank-padded.
struct Label {
  unsigned char text[32];
  // Copies the text over the blanks without its ending zero, so "Conformance" is followed by 21
  // blanks. The text may have at most 32 characters.
  explicit Label(const char* s) {
    memset(text, ' ', sizeof text);
    memcpy(text, s, strlen(s));
  }
};

// One loaded module with a read-write session on the slot the cases use (a
// logged-in user where the module asks for one), the slot of a disk token for
// C_InitToken, and the keys of the cases.
struct Module {
  std::string title;
  void* lib = nullptr;
  CK_FUNCTION_LIST* f = nullptr;
  // The two numbers differ for our token, where slot 0 is in memory and slot 1 on disk, and are
  // equal for SoftHSM2. Cases compare them to learn whether work on the disk token disturbs the
  // shared session h.
  CK_SLOT_ID slot = 0, tokenSlot = 0;
  bool login = false;
  CK_SESSION_HANDLE h = 0;
  // Secret keys shared by the cases: des3 encrypts and wraps, inner is the key to be wrapped, and
  // hmac signs. They are session objects, so closing h loses them and makeKeys has to run again.
  CK_OBJECT_HANDLE des3 = 0, hmac = 0, inner = 0;
  std::string error;

  // RTLD_LOCAL keeps the module's symbols out of the global scope, since both libraries export the
  // same C_ names. The calls go through the list that this module's own C_GetFunctionList returns.
  bool load(const std::string& path) {
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail(std::string("dlopen: ") + dlerror());
    auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(lib, "C_GetFunctionList"));
    if (!get || get(&f) != CKR_OK) return fail("C_GetFunctionList");
    // fail stores the message and returns false, so this form both records the step and gives the
    // result. The other setup methods use it too.
    return f->C_Initialize(nullptr) == CKR_OK || fail("C_Initialize");
  }
  bool fail(const std::string& what) {
    error = title + ": " + what;
    return false;
  }
  // Opens the shared session and logs the user in where login is set. A case that closes this
  // session calls it again, followed by makeKeys.
  bool openSession() {
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK)
      return fail("C_OpenSession");
    if (login && f->C_Login(h, CKU_USER, (CK_UTF8CHAR*)USER_PIN, strlen(USER_PIN)) != CKR_OK) return fail("C_Login");
    return true;
  }
  // Makes a session key that may encrypt, sign and wrap and is itself extractable, so a refusal
  // met by a case comes from what the case does and not from a missing permission. Returns 0, the
  // invalid handle, on failure.
  CK_OBJECT_HANDLE secret(CK_KEY_TYPE type, const Bytes& value) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE t[] = {
        {CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
        {CKA_TOKEN, &no, 1},           {CKA_VALUE, const_cast<unsigned char*>(value.data()), value.size()},
        {CKA_ENCRYPT, &yes, 1},        {CKA_DECRYPT, &yes, 1},
        {CKA_SIGN, &yes, 1},           {CKA_VERIFY, &yes, 1},
        {CKA_WRAP, &yes, 1},           {CKA_EXTRACTABLE, &yes, 1},
    };
    CK_OBJECT_HANDLE o = 0;
    return f->C_CreateObject(h, t, sizeof t / sizeof t[0], &o) == CKR_OK ? o : 0;
  }
  bool makeKeys() {
    // A triple-DES value is three DES keys of 8 bytes each, 24 bytes in all. The three parts
    // differ here, so a mistake in their order would change the ciphertext.
    des3 = secret(CKK_DES3, orvotest::unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"));
    inner = secret(CKK_DES3, orvotest::unhex("89ABCDEF0123456701234567FEDCBA98FEDCBA9876543210"));
    hmac = secret(CKK_GENERIC_SECRET, Bytes(20, 0x0b));
    return (des3 && inner && hmac) || fail("C_CreateObject");
  }
};

// The token: slot 0 for the cases, and slot 1 a disk token in a scratch folder
// (PKCS11SLOT is read when the list is first asked for) with the SO and user
// PINs of the SoftHSM2 token.
// The folder of the token's disk slots, one for the process: the token reads
// PKCS11SLOT once.
const orvotest::TempDir& tokenFolder() {
  // A local static, made at the first call and kept until the process ends, so the folder outlives
  // the test suite and is the same for both users of the token.
  static orvotest::TempDir dir;
  return dir;
}

bool loadToken(Module& m, const orvotest::TempDir& dir) {
  m.title = "token";
  // Has to precede load, which asks for the function list. The variable is removed afterwards, so
  // the setting does not pass to programs started later, such as the peer script.
  setenv("PKCS11SLOT", dir.file("V").c_str(), 1);
  const bool loaded = m.load(TOKEN_MODULE);
  unsetenv("PKCS11SLOT");
  return loaded;
}

// Initialises the disk token in slot 1 first and then opens the shared session on slot 0, which
// needs no login. The steps on slot 1 use a session of their own.
bool setUpToken(Module& m, const orvotest::TempDir& dir) {
  if (!loadToken(m, dir)) return false;
  m.slot = 0;
  m.tokenSlot = 1;
  Label label(LABEL);
  if (m.f->C_InitToken(1, (CK_UTF8CHAR*)SO_PIN, strlen(SO_PIN), label.text) != CKR_OK) return m.fail("C_InitToken");
  // The security officer sets the user PIN on this session. Closing it ends that login and leaves
  // slot 1 without sessions, so a case can initialise or log in to the token from a clean start.
  CK_SESSION_HANDLE s = 0;
  if (m.f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK ||
      m.f->C_Login(s, CKU_SO, (CK_UTF8CHAR*)SO_PIN, strlen(SO_PIN)) != CKR_OK ||
      m.f->C_InitPIN(s, (CK_UTF8CHAR*)USER_PIN, strlen(USER_PIN)) != CKR_OK || m.f->C_CloseSession(s) != CKR_OK)
    return m.fail("user PIN");
  return m.openSession() && m.makeKeys();
}

// SoftHSM2 with a token of its own, made by the peer script; one slot for both.
bool setUpSoftHsm(Module& m, const orvotest::TempDir& dir) {
  m.title = "SoftHSM2";
  orvotest::CommandResult r = orvotest::run(orvotest::sourceDir() + "/tests/peers/softhsm-token.sh '" + dir.path() +
                                                "' " + LABEL + " " + SO_PIN + " " + USER_PIN,
                                            true);
  if (r.status != 0) return m.fail("softhsm-token.sh: " + r.output);
  // The library reads its configuration when it is initialised, which load does, so the variable
  // must be set by then.
  setenv("SOFTHSM2_CONF", dir.file("softhsm2.conf").c_str(), 1);
  if (!m.load("/usr/lib/softhsm/libsofthsm2.so")) return false;
  CK_SLOT_ID slots[16];
  CK_ULONG n = 16;
  if (m.f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK) return m.fail("C_GetSlotList");
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_TOKEN_INFO ti;
    // Compares the label's first 11 characters and then asks for a blank, so a longer label that
    // merely begins with the same word does not match.
    if (m.f->C_GetTokenInfo(slots[i], &ti) == CKR_OK && memcmp(ti.label, LABEL, strlen(LABEL)) == 0 &&
        ti.label[strlen(LABEL)] == ' ')
      m.slot = m.tokenSlot = slots[i];
  }
  if (m.slot == 0 && n > 0 && m.tokenSlot == 0) return m.fail("no token " + std::string(LABEL));
  // Makes openSession log the user in, also when a case has to reopen the session.
  m.login = true;
  return m.openSession() && m.makeKeys();
}

// The transcript of a case: call names and results, lengths and outputs.
struct Log {
  // Entries are joined by single blanks in the order of the calls, and each method returns the log
  // so that they can be chained. For example rv("DigestFinal", CKR_OK).len(20) gives
  // "DigestFinal=OK len 20". A changed word here changes the expected texts of the cases.
  std::string text;
  Log& rv(const char* call, CK_RV r) {
    text += (text.empty() ? "" : " ") + std::string(call) + "=" + name(r);
    return *this;
  }
  Log& put(const std::string& s) {
    text += (text.empty() ? "" : " ") + s;
    return *this;
  }
  Log& len(CK_ULONG n) { return put("len " + std::to_string(n)); }
  Log& bytes(const unsigned char* p, CK_ULONG n) { return put(orvotest::hex(p, n, "")); }
};

// Multi-part encryption or decryption: the parts' lengths in turn, then the
// final call; the outputs joined.
Bytes inParts(Module& m, Log& log, bool enc, CK_MECHANISM mech, const Bytes& in, std::vector<size_t> cut) {
  // Encrypts or decrypts with m.des3. The lengths in cut are used in turn and start over when they
  // run out, and the last part is shortened to what is left: 37 bytes with {5, 13, 3} go in as 5,
  // 13, 3, 5 and 11. The list must not be empty, and its lengths must be above zero for the loop
  // to advance.
  CK_FUNCTION_LIST* f = m.f;
  log.rv(enc ? "EncryptInit" : "DecryptInit",
         enc ? f->C_EncryptInit(m.h, &mech, m.des3) : f->C_DecryptInit(m.h, &mech, m.des3));
  Bytes out;
  size_t pos = 0;
  for (size_t k = 0; pos < in.size(); ++k) {
    const size_t part = std::min(cut[k % cut.size()], in.size() - pos);
    // Must hold what one update can return: the part itself and a block carried over from earlier
    // parts. The lengths used by the cases stay far below this.
    unsigned char buf[128];
    CK_ULONG n = sizeof buf;
    unsigned char* p = const_cast<unsigned char*>(in.data()) + pos;
    CK_RV r = enc ? f->C_EncryptUpdate(m.h, p, part, buf, &n) : f->C_DecryptUpdate(m.h, p, part, buf, &n);
    // Successful updates are not logged, so the transcript does not depend on how many parts the
    // input was cut into.
    if (r != CKR_OK) log.rv("Update", r);
    if (r == CKR_OK) out.insert(out.end(), buf, buf + n);
    pos += part;
  }
  // The final call returns at most one block of 8 bytes here: the padded end when encrypting, or
  // the rest of the text when decrypting.
  unsigned char buf[16];
  CK_ULONG n = sizeof buf;
  CK_RV r = enc ? f->C_EncryptFinal(m.h, buf, &n) : f->C_DecryptFinal(m.h, buf, &n);
  log.rv("Final", r);
  if (r == CKR_OK) out.insert(out.end(), buf, buf + n);
  return out;
}

struct Case {
  const char* id;  // the test's name
  const char* name;
  // Whether SoftHSM2 must give the same transcript.
  bool softhsm;
  // One text serves both modules when softhsm is true, so it must hold nothing that may properly
  // differ between them.
  std::string want;
  // The calls work on the module's shared session, so a case should leave no operation active and
  // put back what it closes or changes; later cases rely on both.
  std::function<void(Module&, Log&)> run;
};

// Has static storage because the mechanisms returned below hold a pointer to it, which must
// outlive the functions that build them.
const unsigned char zeroIv[8] = {0};
CK_MECHANISM des3Cbc() { return {CKM_DES3_CBC, const_cast<unsigned char*>(zeroIv), 8}; }
CK_MECHANISM des3CbcPad() { return {CKM_DES3_CBC_PAD, const_cast<unsigned char*>(zeroIv), 8}; }

// SHA-1("a"), SHA-1("abc"), HMAC-SHA-1 of "Hi There" under 20 bytes 0x0b
// (RFC 2202), and triple-DES CBC (IV 0) of 16 'A' under the cases' key.
const char* const SHA1_A = "86F7E437FAA5A7FCE15D1DDCB9EAEAEA377667B8";
const char* const SHA1_ABC = "A9993E364706816ABA3E25717850C26C9CD0D89D";
const char* const HMAC_HI = "B617318655057264E28BC0B6FB378C8EF146BE00";

// The two digest cases share their calls.
void digestAfterSizeQuery(Module& m, Log& log, bool singlePart) {
  // Digests "a" and asks for the length with a null buffer, which must leave the digest running.
  // With singlePart a C_Digest of "bc" follows and must be refused. The last value is then still
  // SHA-1 of "a"; had the refused data been taken in, it would be that of "abc".
  CK_MECHANISM sha = {CKM_SHA_1, nullptr, 0};
  unsigned char buf[20];
  CK_ULONG n = 0;
  m.f->C_DigestInit(m.h, &sha);
  m.f->C_DigestUpdate(m.h, u("a"), 1);
  // The chained len(n) reads n after the call has written it, because C++17 evaluates the object
  // expression before the arguments of the call made on it. Many cases use this form.
  log.rv("DigestFinal", m.f->C_DigestFinal(m.h, nullptr, &n)).len(n);
  if (singlePart) {
    n = sizeof buf;
    log.rv("Digest", m.f->C_Digest(m.h, u("bc"), 2, buf, &n));
  }
  // The length is both input and output: the buffer's size going in and the result's length coming
  // out. It is therefore set again before each call that writes to buf.
  n = sizeof buf;
  log.rv("DigestFinal", m.f->C_DigestFinal(m.h, buf, &n)).bytes(buf, n);
}

// Not const because an attribute holds a plain void pointer. Templates throughout the tests point
// at these two, so their values must not change.
CK_BBOOL yes = CK_TRUE, no = CK_FALSE;

// C_WrapKey of an unextractable key: refused. The token answers
// CKR_KEY_NOT_WRAPPABLE, SoftHSM2 CKR_KEY_UNEXTRACTABLE.
std::string wrapOutcome(CK_RV rv) {
  // A wrap that succeeds is written as "WrapKey=OK" and thus fails the comparison, while the two
  // refusal codes become one text that fits both modules.
  return rv == CKR_KEY_NOT_WRAPPABLE || rv == CKR_KEY_UNEXTRACTABLE ? "WrapKey refused" : "WrapKey=" + name(rv);
}

// An RSA key pair of the session (1024 bits); the private key's template adds
// the entries given.
bool keyPair(Module& m, CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* priv, std::vector<CK_ATTRIBUTE> privExtra = {},
             CK_RV* result = nullptr, CK_BBOOL* token = &no) {
  // The caller chooses between session and token objects by passing the address of no or yes. The
  // return value says whether the pair was made, and result, if given, receives the exact code for
  // a case that expects a refusal.
  CK_MECHANISM gen = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  // With 1024 bits, signatures and wrapped keys are 128 bytes long, the size of the buffers in the
  // cases.
  CK_ULONG bits = 1024;
  CK_ATTRIBUTE pt[] = {{CKA_TOKEN, token, 1},
                       {CKA_MODULUS_BITS, &bits, sizeof bits},
                       {CKA_VERIFY, &yes, 1},
                       {CKA_WRAP, &yes, 1}};
  std::vector<CK_ATTRIBUTE> vt = {{CKA_TOKEN, token, 1}, {CKA_SIGN, &yes, 1}};
  vt.insert(vt.end(), privExtra.begin(), privExtra.end());
  CK_RV rv = m.f->C_GenerateKeyPair(m.h, &gen, pt, 4, vt.data(), vt.size(), pub, priv);
  if (result) *result = rv;
  return rv == CKR_OK;
}

// Runs a case's calls with a new session key pair, destroyed afterwards.
void withKeyPair(Module& m, Log& log, const std::function<void(CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)>& body,
                 std::vector<CK_ATTRIBUTE> privExtra = {}) {
  // If no pair can be made, the log gets a text found in no expected transcript, so the case fails
  // instead of passing without its calls.
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  if (!keyPair(m, &pub, &priv, privExtra)) {
    log.put("no key pair");
    return;
  }
  body(pub, priv);
  m.f->C_DestroyObject(m.h, pub);
  m.f->C_DestroyObject(m.h, priv);
}

// Boolean attributes of an object, as "NAME=0/1" or "NAME=-" when absent.
std::string flags(Module& m, CK_OBJECT_HANDLE o, std::vector<std::pair<CK_ATTRIBUTE_TYPE, const char*>> which) {
  // Reads one attribute per call, so an absent one gives "-" without affecting the rest. A
  // sensitive key that may not leave the token reads "SENSITIVE=1 EXTRACTABLE=0".
  std::string out;
  for (auto& w : which) {
    CK_BBOOL v = 0;
    CK_ATTRIBUTE a = {w.first, &v, 1};
    const CK_RV rv = m.f->C_GetAttributeValue(m.h, o, &a, 1);
    out += std::string(out.empty() ? "" : " ") + w.second + "=" + (rv != CKR_OK ? "-" : v ? "1" : "0");
  }
  return out;
}

std::string number(CK_ULONG v) {
  char b[32];
  snprintf(b, sizeof b, "0x%lX", v);
  return b;
}

// How a generated key shows that it stays in the token: its one-way flags
// (and the further ones asked), its generating mechanism and a wrap under an
// RSA public key refused.
std::string keptInside(Module& m, CK_OBJECT_HANDLE key, CK_OBJECT_HANDLE wrapper,
                       std::vector<std::pair<CK_ATTRIBUTE_TYPE, const char*>> more = {}) {
  // Collects the evidence in one text: the flags first, then the mechanism, then the outcome of a
  // real attempt to wrap the key. The attempt matters because flags alone would not show that the
  // token acts on them.
  std::vector<std::pair<CK_ATTRIBUTE_TYPE, const char*>> which = {{CKA_EXTRACTABLE, "EXTRACTABLE"},
                                                                  {CKA_ALWAYS_SENSITIVE, "ALWAYS_SENSITIVE"},
                                                                  {CKA_NEVER_EXTRACTABLE, "NEVER_EXTRACTABLE"}};
  which.insert(which.end(), more.begin(), more.end());
  std::string out = flags(m, key, which);
  // Starts at a value that no case expects. Zero would not do, because it is the number of the RSA
  // key pair mechanism and a failed read would look like a right answer.
  CK_MECHANISM_TYPE how = 0xFF;
  CK_ATTRIBUTE a = {CKA_KEY_GEN_MECHANISM, &how, sizeof how};
  m.f->C_GetAttributeValue(m.h, key, &a, 1);
  CK_MECHANISM wrap = {CKM_RSA_PKCS, nullptr, 0};
  unsigned char wrapped[128];
  CK_ULONG n = sizeof wrapped;
  return out + " mechanism " + number(how) + " " + wrapOutcome(m.f->C_WrapKey(m.h, &wrap, wrapper, key, wrapped, &n));
}

// The list is built at the first call and kept. A test's parameter is an index into it, so the
// order here is the order of the runs, and the cases share the modules' state in that order.
const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      {"CbcPartsChain", "CBC parts form one chain", true, "EncryptInit=OK Final=OK 9F6CA443CEEBF4243F5259D4C574950C",
       [](Module& m, Log& log) {
         // Sixteen equal bytes go in as two blocks of 8. If the second part started again from the
         // IV, both halves of the output would be equal; the expected text has two different
         // halves, which shows the chaining.
         Bytes out = inParts(m, log, true, des3Cbc(), Bytes(16, 'A'), {8});
         log.bytes(out.data(), out.size());
       }},
      {"PaddedPartsCarry", "padded parts carry partial blocks", true,
       "EncryptInit=OK Final=OK DecryptInit=OK Final=OK same",
       [](Module& m, Log& log) {
         // A length of 37 is no multiple of 8, so 3 bytes of padding bring the ciphertext to 40.
         // The 37 byte values all differ, so parts that were lost or swapped would show.
         Bytes plain(37);
         for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 11);
         Bytes enc = inParts(m, log, true, des3CbcPad(), plain, {5, 13, 3});
         CK_MECHANISM mech = des3CbcPad();
         unsigned char whole[64];
         CK_ULONG n = sizeof whole;
         // The same text encrypted in a single call has to equal the joined parts, so the way the
         // input is cut does not change the ciphertext.
         bool same = m.f->C_EncryptInit(m.h, &mech, m.des3) == CKR_OK &&
                     m.f->C_Encrypt(m.h, plain.data(), plain.size(), whole, &n) == CKR_OK &&
                     Bytes(whole, whole + n) == enc;
         // Parts of 7 bytes leave the block boundary at once: the 40 bytes arrive as five parts of
         // 7 and one of 5, and the token has to carry the remainders.
         Bytes back = inParts(m, log, false, des3CbcPad(), enc, {7});
         log.put(same && back == plain ? "same" : "differs");
       }},
      {"PartialBlockLeft", "partial block left without padding", true,
       "EncryptInit=OK Update=OK len 0 Final=DATA_LEN_RANGE Final=OPERATION_NOT_INITIALIZED",
       [](Module& m, Log& log) {
         CK_MECHANISM mech = des3Cbc();
         unsigned char buf[16];
         CK_ULONG n = sizeof buf;
         log.rv("EncryptInit", m.f->C_EncryptInit(m.h, &mech, m.des3));
         // Five bytes do not fill a block, so the update succeeds with no output. Without padding
         // the final call cannot complete the block and fails, and the second one shows that this
         // failure ended the operation.
         log.rv("Update", m.f->C_EncryptUpdate(m.h, u("AAAAA"), 5, buf, &n)).len(n);
         n = sizeof buf;
         log.rv("Final", m.f->C_EncryptFinal(m.h, buf, &n));
         log.rv("Final", m.f->C_EncryptFinal(m.h, buf, &n));
       }},
      {"LengthErrorEnds", "a length error ends the encryption", true,
       "Encrypt=DATA_LEN_RANGE Encrypt=OPERATION_NOT_INITIALIZED",
       [](Module& m, Log& log) {
         CK_MECHANISM mech = des3Cbc();
         unsigned char buf[16];
         CK_ULONG n = sizeof buf;
         m.f->C_EncryptInit(m.h, &mech, m.des3);
         log.rv("Encrypt", m.f->C_Encrypt(m.h, u("AAAAA"), 5, buf, &n));
         n = sizeof buf;
         // This input is a whole block and would be accepted by a running encryption. The refusal
         // can therefore come only from the operation having ended at the first error.
         log.rv("Encrypt", m.f->C_Encrypt(m.h, u("AAAAAAAA"), 8, buf, &n));
       }},
      {"DigestSizeQuery", "the size query of C_DigestFinal keeps the digest", true,
       std::string("DigestFinal=OK len 20 DigestFinal=OK ") + SHA1_A,
       [](Module& m, Log& log) { digestAfterSizeQuery(m, log, false); }},
      {"DigestAfterUpdate", "C_Digest after C_DigestUpdate", false,
       std::string("DigestFinal=OK len 20 Digest=OPERATION_ACTIVE DigestFinal=OK ") + SHA1_A,
       [](Module& m, Log& log) { digestAfterSizeQuery(m, log, true); }},
      {"ShortBufferKeepsDigest", "a short buffer keeps the digest", true,
       std::string("Digest=BUFFER_TOO_SMALL len 20 Digest=OK ") + SHA1_ABC,
       [](Module& m, Log& log) {
         CK_MECHANISM sha = {CKM_SHA_1, nullptr, 0};
         unsigned char buf[20];
         // Four bytes cannot hold the 20 of a SHA-1 value. The call must report the length needed
         // and take in no data, since the caller repeats it with the same input; the digest of a
         // single "abc" confirms that.
         CK_ULONG n = 4;
         m.f->C_DigestInit(m.h, &sha);
         log.rv("Digest", m.f->C_Digest(m.h, u("abc"), 3, buf, &n)).len(n);
         n = sizeof buf;
         log.rv("Digest", m.f->C_Digest(m.h, u("abc"), 3, buf, &n)).bytes(buf, n);
       }},
      {"BadLengthArgumentEnds", "a bad length argument ends the digest", false,
       "DigestFinal=ARGUMENTS_BAD DigestFinal=OPERATION_NOT_INITIALIZED",
       [](Module& m, Log& log) {
         CK_MECHANISM sha = {CKM_SHA_1, nullptr, 0};
         unsigned char buf[20];
         CK_ULONG n = sizeof buf;
         m.f->C_DigestInit(m.h, &sha);
         m.f->C_DigestUpdate(m.h, u("a"), 1);
         // A null length pointer leaves the token no way to return the size. The correct call
         // after it finds no operation, which shows that the bad argument ended the digest.
         log.rv("DigestFinal", m.f->C_DigestFinal(m.h, buf, nullptr));
         log.rv("DigestFinal", m.f->C_DigestFinal(m.h, buf, &n));
       }},
      {"CipherAfterUpdate", "C_Encrypt and C_Decrypt after an update", false,
       "Encrypt=OPERATION_ACTIVE EncryptFinal=OK len 0 Decrypt=OPERATION_ACTIVE DecryptFinal=OK len 0",
       [](Module& m, Log& log) {
         unsigned char buf[16];
         // Runs both directions in turn. The update gets a whole block, so nothing is held back
         // and the final call returns length 0. That it succeeds shows that the refused
         // single-part call left the operation running.
         for (bool enc : {true, false}) {
           CK_MECHANISM mech = des3Cbc();
           CK_ULONG n = sizeof buf;
           if (enc) {
             m.f->C_EncryptInit(m.h, &mech, m.des3);
             m.f->C_EncryptUpdate(m.h, u("AAAAAAAA"), 8, buf, &n);
             n = sizeof buf;
             log.rv("Encrypt", m.f->C_Encrypt(m.h, u("AAAAAAAA"), 8, buf, &n));
             n = sizeof buf;
             log.rv("EncryptFinal", m.f->C_EncryptFinal(m.h, buf, &n)).len(n);
           } else {
             m.f->C_DecryptInit(m.h, &mech, m.des3);
             m.f->C_DecryptUpdate(m.h, u("AAAAAAAA"), 8, buf, &n);
             n = sizeof buf;
             log.rv("Decrypt", m.f->C_Decrypt(m.h, u("AAAAAAAA"), 8, buf, &n));
             n = sizeof buf;
             log.rv("DecryptFinal", m.f->C_DecryptFinal(m.h, buf, &n)).len(n);
           }
         }
       }},
      {"SignVerifyAfterUpdate", "C_Sign and C_Verify after an update", false,
       std::string("Sign=OPERATION_ACTIVE SignFinal=OK ") + HMAC_HI + " Verify=OPERATION_ACTIVE VerifyFinal=OK",
       [](Module& m, Log& log) {
         CK_MECHANISM mech = {CKM_SHA_1_HMAC, nullptr, 0};
         unsigned char mac[20];
         CK_ULONG n = sizeof mac;
         m.f->C_SignInit(m.h, &mech, m.hmac);
         m.f->C_SignUpdate(m.h, u("Hi "), 3);
         // The refused call carries "There", and the next update carries it again. The result
         // equals the HMAC of "Hi There", so the refused data did not enter the signature a second
         // time.
         log.rv("Sign", m.f->C_Sign(m.h, u("There"), 5, mac, &n));
         m.f->C_SignUpdate(m.h, u("There"), 5);
         n = sizeof mac;
         log.rv("SignFinal", m.f->C_SignFinal(m.h, mac, &n)).bytes(mac, n);
         m.f->C_VerifyInit(m.h, &mech, m.hmac);
         m.f->C_VerifyUpdate(m.h, u("Hi There"), 8);
         // Uses the MAC just produced. As with signing, the single-part call must be refused
         // without ending the operation, and the final call then accepts the MAC.
         log.rv("Verify", m.f->C_Verify(m.h, u("Hi There"), 8, mac, sizeof mac));
         log.rv("VerifyFinal", m.f->C_VerifyFinal(m.h, mac, sizeof mac));
       }},
      {"SignSizeQueries", "size query and short buffer keep the signing", true,
       std::string("Sign=OK len 20 Sign=BUFFER_TOO_SMALL len 20 Sign=OK ") + HMAC_HI,
       [](Module& m, Log& log) {
         CK_MECHANISM mech = {CKM_SHA_1_HMAC, nullptr, 0};
         unsigned char mac[20];
         CK_ULONG n = 0;
         m.f->C_SignInit(m.h, &mech, m.hmac);
         // The full message is passed in all three calls. A size query and a short buffer must not
         // consume it, or the last call would sign "Hi There" more than once and give another
         // value.
         log.rv("Sign", m.f->C_Sign(m.h, u("Hi There"), 8, nullptr, &n)).len(n);
         n = 4;
         log.rv("Sign", m.f->C_Sign(m.h, u("Hi There"), 8, mac, &n)).len(n);
         n = sizeof mac;
         log.rv("Sign", m.f->C_Sign(m.h, u("Hi There"), 8, mac, &n)).bytes(mac, n);
       }},
      {"SignatureLengthEnds", "a signature of the wrong length ends the verification", true,
       "Verify=SIGNATURE_LEN_RANGE Verify=OPERATION_NOT_INITIALIZED",
       [](Module& m, Log& log) {
         CK_MECHANISM mech = {CKM_SHA_1_HMAC, nullptr, 0};
         Bytes mac = orvotest::unhex(HMAC_HI);
         m.f->C_VerifyInit(m.h, &mech, m.hmac);
         // Offers the first 10 of the 20 bytes. The correct MAC follows and is still refused,
         // because the wrong length has ended the verification.
         log.rv("Verify", m.f->C_Verify(m.h, u("Hi There"), 8, mac.data(), 10));
         log.rv("Verify", m.f->C_Verify(m.h, u("Hi There"), 8, mac.data(), mac.size()));
       }},
      {"ObjectSize", "C_GetObjectSize writes a size", true, "GetObjectSize=OK written",
       [](Module& m, Log& log) {
         // A starting value that tells whether the call wrote anything. The size itself is left
         // out of the transcript because modules may count it differently.
         const CK_ULONG unset = 0x5A5A5A5AUL;
         CK_ULONG size = unset;
         log.rv("GetObjectSize", m.f->C_GetObjectSize(m.h, m.des3, &size)).put(size == unset ? "unwritten" : "written");
       }},
      {"WaitForSlotEvent", "C_WaitForSlotEvent without blocking", false, "WaitForSlotEvent=NO_EVENT slot unwritten",
       [](Module& m, Log& log) {
         // No slot of the tests has this number, so finding it unchanged shows that nothing was
         // written when there was no event.
         CK_SLOT_ID slot = 77;
         log.rv("WaitForSlotEvent", m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr))
             .put(slot == 77 ? "slot unwritten" : "slot written");
       }},
      {"Des3EcbWrap", "triple-DES ECB neither wraps nor says it does", true,
       "GetMechanismInfo=OK no wrap flags WrapKey=MECHANISM_INVALID",
       [](Module& m, Log& log) {
         CK_MECHANISM_INFO info;
         log.rv("GetMechanismInfo", m.f->C_GetMechanismInfo(m.slot, CKM_DES3_ECB, &info))
             .put(info.flags & (CKF_WRAP | CKF_UNWRAP) ? "wrap flags" : "no wrap flags");
         CK_MECHANISM mech = {CKM_DES3_ECB, nullptr, 0};
         unsigned char out[64];
         CK_ULONG n = sizeof out;
         // The wrapping key has CKA_WRAP and the inner key is extractable, so the mechanism is the
         // one reason left for a refusal. Both the announced flags and the actual call are tested
         // because they could disagree.
         log.rv("WrapKey", m.f->C_WrapKey(m.h, &mech, m.des3, m.inner, out, &n));
       }},
      {"FunctionStatus", "C_GetFunctionStatus and C_CancelFunction of a library that runs nothing in parallel",
       true, "GetFunctionStatus=FUNCTION_NOT_PARALLEL CancelFunction=FUNCTION_NOT_PARALLEL",
       [](Module& m, Log& log) {
         // These two calls remain from an early form of the standard, and a library without
         // parallel functions has to answer both with this code.
         log.rv("GetFunctionStatus", m.f->C_GetFunctionStatus(m.h));
         log.rv("CancelFunction", m.f->C_CancelFunction(m.h));
       }},
      {"PinFlagsFollowTheCounter", "a wrong user PIN raises COUNT_LOW, a right one clears it", true,
       "Login=PIN_INCORRECT count low Login=OK count not low",
       [](Module& m, Log& log) {
         CK_FUNCTION_LIST* f = m.f;
         // The token's user logs in on its disk slot; SoftHSM2's is logged in
         // on the cases' session and logs out first.
         CK_SESSION_HANDLE s = m.h;
         if (m.tokenSlot == m.slot)
           f->C_Logout(s);
         else
           f->C_OpenSession(m.tokenSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
         CK_TOKEN_INFO ti;
         log.rv("Login", f->C_Login(s, CKU_USER, u("99999999"), 8));
         f->C_GetTokenInfo(m.tokenSlot, &ti);
         log.put(ti.flags & CKF_USER_PIN_COUNT_LOW ? "count low" : "count not low");
         // The right PIN resets the counter. For SoftHSM2 it also logs the shared session in
         // again, which the cases after this one need.
         log.rv("Login", f->C_Login(s, CKU_USER, u(USER_PIN), strlen(USER_PIN)));
         f->C_GetTokenInfo(m.tokenSlot, &ti);
         log.put(ti.flags & CKF_USER_PIN_COUNT_LOW ? "count low" : "count not low");
         // Closes the extra session on our disk slot; with SoftHSM2 the handle is the shared
         // session and has to stay open.
         if (s != m.h) f->C_CloseSession(s);
       }},
      {"CopyKeepsWhatCannotChange", "C_CopyObject refuses attributes that cannot change", true,
       "CopyObject=ATTRIBUTE_READ_ONLY CopyObject=ATTRIBUTE_READ_ONLY CopyObject=OK",
       [](Module& m, Log& log) {
         CK_OBJECT_CLASS data = CKO_DATA;
         CK_KEY_TYPE des = CKK_DES;
         CK_ATTRIBUTE cls = {CKA_CLASS, &data, sizeof data}, type = {CKA_KEY_TYPE, &des, sizeof des},
                      label = {CKA_LABEL, u("copia"), 5};
         // Tries one attribute per copy, so each gets its own answer: class and key type are
         // refused, while a new label is allowed. The copy that succeeds is destroyed at once.
         for (CK_ATTRIBUTE* a : {&cls, &type, &label}) {
           CK_OBJECT_HANDLE copy = 0;
           log.rv("CopyObject", m.f->C_CopyObject(m.h, m.des3, a, 1, &copy));
           if (copy) m.f->C_DestroyObject(m.h, copy);
         }
       }},
      {"MissingAttributeType", "an attribute the object lacks reads as unavailable, the others are filled", true,
       "GetAttributeValue=ATTRIBUTE_TYPE_INVALID modulus unavailable class 0x4",
       [](Module& m, Log& log) {
         unsigned char modulus[8];
         // Starts at 0, so the 0x4 in the transcript, the number of CKO_SECRET_KEY, can come only
         // from the call. It shows that the second attribute was filled although the first made
         // the call as a whole return an error.
         CK_OBJECT_CLASS cls = 0;
         CK_ATTRIBUTE t[] = {{CKA_MODULUS, modulus, sizeof modulus}, {CKA_CLASS, &cls, sizeof cls}};
         log.rv("GetAttributeValue", m.f->C_GetAttributeValue(m.h, m.des3, t, 2));
         log.put(t[0].ulValueLen == CK_UNAVAILABLE_INFORMATION ? "modulus unavailable" : "modulus length kept");
         log.put("class " + number(cls));
       }},
      {"OneWayFlags", "CKA_SENSITIVE may be raised and CKA_EXTRACTABLE lowered, never the reverse", true,
       "SetAttributeValue=OK SetAttributeValue=ATTRIBUTE_READ_ONLY SetAttributeValue=OK "
       "SetAttributeValue=ATTRIBUTE_READ_ONLY SENSITIVE=1 EXTRACTABLE=0 ALWAYS_SENSITIVE=0 NEVER_EXTRACTABLE=0",
       [](Module& m, Log& log) {
         // Works on a key of its own: the changes cannot be undone, and the shared des3 key has to
         // stay extractable for other cases.
         CK_OBJECT_HANDLE k = m.secret(CKK_DES3, orvotest::unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"));
         CK_ATTRIBUTE steps[] = {{CKA_SENSITIVE, &yes, 1},
                                 {CKA_SENSITIVE, &no, 1},
                                 {CKA_EXTRACTABLE, &no, 1},
                                 {CKA_EXTRACTABLE, &yes, 1}};
         // The order matters, since each refused step tries to take back the accepted one before
         // it. The key began neither sensitive nor unextractable, so ALWAYS_SENSITIVE and
         // NEVER_EXTRACTABLE stay 0 afterwards.
         for (CK_ATTRIBUTE& a : steps) log.rv("SetAttributeValue", m.f->C_SetAttributeValue(m.h, k, &a, 1));
         log.put(flags(m, k,
                       {{CKA_SENSITIVE, "SENSITIVE"},
                        {CKA_EXTRACTABLE, "EXTRACTABLE"},
                        {CKA_ALWAYS_SENSITIVE, "ALWAYS_SENSITIVE"},
                        {CKA_NEVER_EXTRACTABLE, "NEVER_EXTRACTABLE"}}));
         m.f->C_DestroyObject(m.h, k);
       }},
      {"KeyOrigins", "imported keys were never always sensitive, generated ones say how they were made", true,
       "created ALWAYS_SENSITIVE=0 NEVER_EXTRACTABLE=0 generated EXTRACTABLE=0 ALWAYS_SENSITIVE=1 "
       "NEVER_EXTRACTABLE=1 mechanism 0x131 WrapKey refused",
       [](Module& m, Log& log) {
         CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
         CK_KEY_TYPE type = CKK_DES3;
         Bytes value = orvotest::unhex("89ABCDEF0123456701234567FEDCBA98FEDCBA9876543210");
         // Although the template asks for a sensitive, unextractable key, both history flags must
         // be 0: the value was known outside the token before it was imported.
         CK_ATTRIBUTE made[] = {{CKA_CLASS, &cls, sizeof cls},
                                {CKA_KEY_TYPE, &type, sizeof type},
                                {CKA_VALUE, value.data(), value.size()},
                                {CKA_SENSITIVE, &yes, 1},
                                {CKA_EXTRACTABLE, &no, 1}};
         CK_OBJECT_HANDLE created = 0, generated = 0;
         m.f->C_CreateObject(m.h, made, 5, &created);
         log.put("created " +
                 flags(m, created, {{CKA_ALWAYS_SENSITIVE, "ALWAYS_SENSITIVE"}, {CKA_NEVER_EXTRACTABLE, "NEVER_EXTRACTABLE"}}));
         // Generated sensitive without a word on extraction: not extractable,
         // so not wrapped under a key whose value the caller holds.
         CK_MECHANISM gen = {CKM_DES3_KEY_GEN, nullptr, 0};
         CK_ATTRIBUTE asked[] = {{CKA_SENSITIVE, &yes, 1}, {CKA_ENCRYPT, &yes, 1}};
         m.f->C_GenerateKey(m.h, &gen, asked, 2, &generated);
         // The pair merely supplies a public key to wrap under. The expected mechanism 0x131 is
         // the number of CKM_DES3_KEY_GEN, used just above.
         withKeyPair(m, log,
                     [&](CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE) { log.put("generated " + keptInside(m, generated, pub)); });
         // Either handle stays 0 if its key could not be made, and is then passed over.
         for (CK_OBJECT_HANDLE o : {created, generated})
           if (o) m.f->C_DestroyObject(m.h, o);
       }},
      {"GeneratedPrivateKey", "a private key generated sensitive stays in the token", true,
       "EXTRACTABLE=0 ALWAYS_SENSITIVE=1 NEVER_EXTRACTABLE=1 ALWAYS_AUTHENTICATE=0 mechanism 0x0 WrapKey refused",
       [](Module& m, Log& log) {
         withKeyPair(
             m, log,
             [&](CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE priv) {
               // The expected mechanism 0x0 is the number of CKM_RSA_PKCS_KEY_PAIR_GEN, a real
               // answer and not an empty one.
               log.put(keptInside(m, priv, pub, {{CKA_ALWAYS_AUTHENTICATE, "ALWAYS_AUTHENTICATE"}}));
             },
             {{CKA_SENSITIVE, &yes, 1}});
       }},
      {"SignatureOfTheWrongLength", "a PKCS #1 signature not of the modulus length", true,
       "Verify=SIGNATURE_LEN_RANGE VerifyFinal=SIGNATURE_LEN_RANGE",
       [](Module& m, Log& log) {
         withKeyPair(m, log, [&](CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE) {
           CK_MECHANISM mech = {CKM_SHA256_RSA_PKCS, nullptr, 0};
           // Four bytes against a modulus of 128. The single-part and the multi-part route are
           // both tried, each with a new init, because a verification ends with its result.
           unsigned char sig[4] = {1, 2, 3, 4};
           m.f->C_VerifyInit(m.h, &mech, pub);
           log.rv("Verify", m.f->C_Verify(m.h, u("abc"), 3, sig, sizeof sig));
           m.f->C_VerifyInit(m.h, &mech, pub);
           m.f->C_VerifyUpdate(m.h, u("abc"), 3);
           log.rv("VerifyFinal", m.f->C_VerifyFinal(m.h, sig, sizeof sig));
         });
       }},
      {"RawRsaInParts", "raw RSA signs in parts as in one call", false, "SignUpdate=OK SignUpdate=OK SignFinal=OK same",
       [](Module& m, Log& log) {
         withKeyPair(m, log, [&](CK_OBJECT_HANDLE, CK_OBJECT_HANDLE priv) {
           CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
           unsigned char whole[128], parts[128];
           CK_ULONG n = sizeof whole, k = sizeof parts;
           m.f->C_SignInit(m.h, &mech, priv);
           // The padding of a PKCS #1 v1.5 signature has no random part, so the same 12 bytes
           // signed in one call or as 5 and 7 must give identical signatures.
           m.f->C_Sign(m.h, u("data to sign"), 12, whole, &n);
           m.f->C_SignInit(m.h, &mech, priv);
           log.rv("SignUpdate", m.f->C_SignUpdate(m.h, u("data "), 5));
           log.rv("SignUpdate", m.f->C_SignUpdate(m.h, u("to sign"), 7));
           log.rv("SignFinal", m.f->C_SignFinal(m.h, parts, &k));
           log.put(n == k && memcmp(whole, parts, n) == 0 ? "same" : "differs");
         });
       }},
      {"TokenKeyPairInMemory", "a token key pair on the token in memory", false, "GenerateKeyPair=TEMPLATE_INCONSISTENT",
       [](Module& m, Log& log) {
         CK_OBJECT_HANDLE pub = 0, priv = 0;
         CK_RV rv = CKR_OK;
         // Passing the address of yes asks for token objects on slot 0, which keeps nothing on
         // disk. The exact code comes back through rv because the refusal is the expected result.
         keyPair(m, &pub, &priv, {}, &rv, &yes);
         log.rv("GenerateKeyPair", rv);
       }},
      {"InitTokenWrongSoPin", "C_InitToken of an initialised token with a wrong SO PIN", true,
       "InitToken=PIN_INCORRECT label kept Login=OK InitToken=OK Login=USER_PIN_NOT_INITIALIZED",
       [](Module& m, Log& log) {
         CK_FUNCTION_LIST* f = m.f;
         // No session may be open on the token's slot.
         if (m.tokenSlot == m.slot) f->C_CloseAllSessions(m.slot);
         // Two different labels show which initialisation took effect: "Taken" goes with the wrong
         // PIN and must not appear on the token.
         Label taken("Taken"), again(LABEL);
         log.rv("InitToken", f->C_InitToken(m.tokenSlot, u("99999999"), 8, taken.text));
         CK_TOKEN_INFO ti;
         f->C_GetTokenInfo(m.tokenSlot, &ti);
         log.put(memcmp(ti.label, LABEL, strlen(LABEL)) == 0 ? "label kept" : "label changed");
         CK_SESSION_HANDLE s = 0;
         f->C_OpenSession(m.tokenSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
         // The user PIN still works, so the refused initialisation left the token's contents alone
         // as well as its label.
         log.rv("Login", f->C_Login(s, CKU_USER, u(USER_PIN), strlen(USER_PIN)));
         // Closed before the next attempt, since C_InitToken is refused while a session is open on
         // the token.
         f->C_CloseSession(s);
         // The right SO PIN initialises it again, without a user PIN; the user
         // PIN is then given back for the cases that follow.
         log.rv("InitToken", f->C_InitToken(m.tokenSlot, u(SO_PIN), strlen(SO_PIN), again.text));
         f->C_OpenSession(m.tokenSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
         // A successful initialisation clears the user PIN, so the PIN that worked a moment ago
         // now counts as not set.
         log.rv("Login", f->C_Login(s, CKU_USER, u(USER_PIN), strlen(USER_PIN)));
         f->C_Login(s, CKU_SO, u(SO_PIN), strlen(SO_PIN));
         f->C_InitPIN(s, u(USER_PIN), strlen(USER_PIN));
         f->C_CloseSession(s);
         // With SoftHSM2 the shared session was closed at the start and its session keys went with
         // it, so both are made anew. Our token's shared session is on slot 0 and was not touched.
         if (m.tokenSlot == m.slot) {
           m.openSession();
           m.makeKeys();
         }
       }},
  };
  return list;
}

// The parameter is an index into cases(). Both modules are static because GoogleTest builds a new
// fixture object for each test, while loading and preparing a module is done once for the suite.
class TokenConformance : public ::testing::TestWithParam<size_t> {
 protected:
  // Failures are kept in the two flags and not asserted here, so each test reports the reason
  // stored in its module's error.
  static void SetUpTestSuite() {
    softhsmDir = new orvotest::TempDir;
    tokenReady = setUpToken(token, tokenFolder());
    softhsmReady = setUpSoftHsm(softhsm, *softhsmDir);
  }
  static void TearDownTestSuite() {
    // A module that could not be loaded has no function list and is skipped. Finalising comes
    // before the SoftHSM2 folder is deleted, so the library has finished with its files by then.
    for (Module* m : {&token, &softhsm})
      if (m->f) m->f->C_Finalize(nullptr);
    delete softhsmDir;
  }
  static Module token, softhsm;
  static bool tokenReady, softhsmReady;
  static orvotest::TempDir* softhsmDir;
};
Module TokenConformance::token, TokenConformance::softhsm;
bool TokenConformance::tokenReady = false, TokenConformance::softhsmReady = false;
orvotest::TempDir* TokenConformance::softhsmDir = nullptr;

}  // namespace

TEST_P(TokenConformance, BesideSoftHsm) {
  const Case& c = cases()[GetParam()];
  ASSERT_TRUE(tokenReady) << token.error;
  ASSERT_TRUE(softhsmReady) << softhsm.error;
  // Each module gets a fresh log. The comparison is an EXPECT, so a difference on our token does
  // not keep SoftHSM2 from being run, and the report shows whether one or both differ.
  for (Module* m : {&token, &softhsm}) {
    if (m == &softhsm && !c.softhsm) continue;
    Log log;
    c.run(*m, log);
    EXPECT_EQ(log.text, c.want) << c.name << ", on " << m->title;
  }
}

// The last argument names each test by its id in place of a number. GoogleTest requires such names
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TokenConformance, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].id); });

namespace {

// Every call that takes a session and an object handle, made with one handle.
struct Reach {
  // Doubles as the entry's name in the transcript, so it has to agree with the word used in
  // UNKNOWN.
  const char* call;
  std::function<CK_RV(CK_FUNCTION_LIST*, CK_SESSION_HANDLE, CK_OBJECT_HANDLE)> run;
};

// An init call of an operation with a mechanism and the handle as its key.
Reach initCall(const char* call, CK_C_SignInit CK_FUNCTION_LIST::*init, CK_MECHANISM_TYPE type) {
  // The init functions for signing, verifying, encrypting and the others share one signature, so a
  // pointer to a member of the function list can select among them. The lambda copies both
  // arguments and may outlive this call.
  return {call, [init, type](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
            CK_MECHANISM m = {type, nullptr, 0};
            return (f->*init)(s, &m, o);
          }};
}

// The order counts. It must match UNKNOWN entry by entry, Sign follows SignInit to show that the
// refused init started nothing, and DestroyObject comes last so that a call reaching the object
// does not hide the calls before it.
const std::vector<Reach>& reaches() {
  static const std::vector<Reach> list = {
      {"GetAttributeValue",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
         unsigned char value[512];
         CK_ATTRIBUTE a = {CKA_VALUE, value, sizeof value};
         return f->C_GetAttributeValue(s, o, &a, 1);
       }},
      {"GetObjectSize",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
         CK_ULONG n = 0;
         return f->C_GetObjectSize(s, o, &n);
       }},
      {"SetAttributeValue",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
         CK_ATTRIBUTE a = {CKA_LABEL, u("altro"), 5};
         return f->C_SetAttributeValue(s, o, &a, 1);
       }},
      {"CopyObject",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
         CK_OBJECT_HANDLE copy = 0;
         CK_RV rv = f->C_CopyObject(s, o, nullptr, 0, &copy);
         // A copy exists only if the refusal failed to happen; it is removed so as not to disturb
         // the searches that follow.
         if (copy) f->C_DestroyObject(s, copy);
         return rv;
       }},
      initCall("SignInit", &CK_FUNCTION_LIST::C_SignInit, CKM_SHA256_RSA_PKCS),
      {"Sign",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
         unsigned char sig[512];
         CK_ULONG n = sizeof sig;
         return f->C_Sign(s, u("dati"), 4, sig, &n);
       }},
      initCall("VerifyInit", &CK_FUNCTION_LIST::C_VerifyInit, CKM_SHA256_RSA_PKCS),
      initCall("EncryptInit", &CK_FUNCTION_LIST::C_EncryptInit, CKM_RSA_PKCS),
      initCall("DecryptInit", &CK_FUNCTION_LIST::C_DecryptInit, CKM_RSA_PKCS),
      initCall("SignRecoverInit", &CK_FUNCTION_LIST::C_SignRecoverInit, CKM_RSA_PKCS),
      initCall("VerifyRecoverInit", &CK_FUNCTION_LIST::C_VerifyRecoverInit, CKM_RSA_PKCS),
      {"DigestKey",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
         CK_MECHANISM sha = {CKM_SHA_1, nullptr, 0};
         // C_DigestKey needs a running digest, or its answer would concern the missing operation
         // and not the handle. The result is ignored because a digest still active from an earlier
         // handle serves as well.
         f->C_DigestInit(s, &sha);
         return f->C_DigestKey(s, o);
       }},
      {"WrapKey",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
         CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
         unsigned char out[512];
         CK_ULONG n = sizeof out;
         // The same handle stands for the wrapping key and for the key to be wrapped. The expected
         // answer names the wrapping key, so that one has to be judged first.
         return f->C_WrapKey(s, &m, o, o, out, &n);
       }},
      {"UnwrapKey",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
         CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
         // As long as the modulus of the test keys, so the length gives no reason for a refusal
         // ahead of the handle. The content does not matter.
         unsigned char in[128] = {0};
         CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
         CK_ATTRIBUTE t = {CKA_CLASS, &cls, sizeof cls};
         CK_OBJECT_HANDLE k = 0;
         return f->C_UnwrapKey(s, &m, o, in, sizeof in, &t, 1, &k);
       }},
      {"DeriveKey",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
         // SHA-1 is a digest and not a way to derive a key. The expected KEY_HANDLE_INVALID
         // therefore also requires that the handle be judged before the mechanism.
         CK_MECHANISM m = {CKM_SHA_1, nullptr, 0};
         CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
         CK_ATTRIBUTE t = {CKA_CLASS, &cls, sizeof cls};
         CK_OBJECT_HANDLE k = 0;
         return f->C_DeriveKey(s, &m, o, &t, 1, &k);
       }},
      {"DestroyObject",
       [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) { return f->C_DestroyObject(s, o); }},
  };
  return list;
}

// Makes the 16 calls with one handle and returns their results as a single line, so one comparison
// with UNKNOWN covers them and a difference shows which call got through.
std::string tryAll(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
  Log log;
  for (const Reach& r : reaches()) log.rv(r.call, r.run(f, s, o));
  return log.text;
}

// What a session meets with the handle of an object it does not reach: the
// answers of a handle that never existed.
const char* const UNKNOWN =
    "GetAttributeValue=OBJECT_HANDLE_INVALID GetObjectSize=OBJECT_HANDLE_INVALID "
    "SetAttributeValue=OBJECT_HANDLE_INVALID CopyObject=OBJECT_HANDLE_INVALID SignInit=KEY_HANDLE_INVALID "
    "Sign=OPERATION_NOT_INITIALIZED VerifyInit=KEY_HANDLE_INVALID EncryptInit=KEY_HANDLE_INVALID "
    "DecryptInit=KEY_HANDLE_INVALID SignRecoverInit=KEY_HANDLE_INVALID VerifyRecoverInit=KEY_HANDLE_INVALID "
    "DigestKey=KEY_HANDLE_INVALID WrapKey=WRAPPING_KEY_HANDLE_INVALID UnwrapKey=UNWRAPPING_KEY_HANDLE_INVALID "
    "DeriveKey=KEY_HANDLE_INVALID DestroyObject=OBJECT_HANDLE_INVALID";

// A disk token made on an empty slot, with its user logged in on a read-write
// session, and on it an RSA key pair and a private data object (token
// objects) and a session key.
struct DiskToken {
  // Stays open and logged in after make, because the private objects can be reached only through a
  // logged-in session and the session key lives as long as this session. The test closes it at the
  // end.
  CK_SESSION_HANDLE s = 0;
  CK_OBJECT_HANDLE pub = 0, priv = 0, data = 0, sessionKey = 0;
  std::string label, error;
  // The slot must have no open session, since C_InitToken comes first. The security officer then
  // sets the user PIN and logs out before the user logs in, as a token holds one login at a time.
  // The text serves as label of both the token and the data object.
  bool make(Module& m, CK_SLOT_ID slot, const char* text) {
    CK_FUNCTION_LIST* f = m.f;
    label = text;
    Label l(text);
    if (f->C_InitToken(slot, u(SO_PIN), strlen(SO_PIN), l.text) != CKR_OK) return fail("C_InitToken");
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s) != CKR_OK ||
        f->C_Login(s, CKU_SO, u(SO_PIN), strlen(SO_PIN)) != CKR_OK ||
        f->C_InitPIN(s, u(USER_PIN), strlen(USER_PIN)) != CKR_OK || f->C_Logout(s) != CKR_OK ||
        f->C_Login(s, CKU_USER, u(USER_PIN), strlen(USER_PIN)) != CKR_OK)
      return fail("user login");
    // A copy of the module with another session lets keyPair and secret work on this token. Module
    // has no destructor, so dropping the copy closes and unloads nothing.
    Module on = m;
    on.h = s;
    if (!keyPair(on, &pub, &priv, {}, nullptr, &yes)) return fail("C_GenerateKeyPair");
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &yes, 1},
                        {CKA_LABEL, u(text), strlen(text)},
                        {CKA_VALUE, u("segreto"), 7}};
    if (f->C_CreateObject(s, t, 5, &data) != CKR_OK) return fail("C_CreateObject");
    // secret sets CKA_TOKEN to false, so the token also has an object bound to the session, next
    // to the three that are kept on disk.
    sessionKey = on.secret(CKK_DES3, orvotest::unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"));
    return sessionKey != 0 || fail("session key");
  }
  std::vector<CK_OBJECT_HANDLE> handles() const { return {pub, priv, data, sessionKey}; }
  bool fail(const std::string& what) {
    error = what;
    return false;
  }
};

std::vector<CK_OBJECT_HANDLE> found(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s) {
  // A null template with no entries matches every object the session can see. One call for up to
  // 40 handles is enough for the few objects made here; a test with more would need to repeat the
  // search call.
  std::vector<CK_OBJECT_HANDLE> out(40);
  CK_ULONG n = 0;
  f->C_FindObjectsInit(s, nullptr, 0);
  f->C_FindObjects(s, out.data(), out.size(), &n);
  f->C_FindObjectsFinal(s);
  out.resize(n);
  return out;
}

bool holds(const std::vector<CK_OBJECT_HANDLE>& list, CK_OBJECT_HANDLE o) {
  return std::find(list.begin(), list.end(), o) != list.end();
}

}  // namespace

// Two disk tokens logged in in one process and the always logged-in token in
// memory: each session reaches its own token's objects only, whatever other
// token is logged in.
TEST(TokenBinding, EachSessionReachesItsOwnTokenOnly) {
  Module m;
  ASSERT_TRUE(loadToken(m, tokenFolder())) << m.error;
  // Uses slots 2 and 3 and so leaves slot 1 to the conformance cases, which work in the same
  // folder.
  DiskToken two, three;
  ASSERT_TRUE(two.make(m, 2, "Secondo")) << two.error;
  ASSERT_TRUE(three.make(m, 3, "Terzo")) << three.error;
  CK_FUNCTION_LIST* f = m.f;
  CK_SESSION_HANDLE s0 = 0;
  // Slot 0 needs no login, and a read-only session is enough because the key made on it is a
  // session object.
  ASSERT_EQ(name(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &s0)), "OK");
  Module zero = m;
  zero.h = s0;
  CK_OBJECT_HANDLE memoryKey = zero.secret(CKK_GENERIC_SECRET, Bytes(20, 0x0b));
  ASSERT_NE(memoryKey, 0u);

  // The token's own session signs with its key and reads its data object.
  {
    CK_MECHANISM mech = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    // First shows that the handles work for their owner. Otherwise the refusals below could come
    // from unusable objects and would prove nothing about the sessions.
    unsigned char sig[128];
    CK_ULONG n = sizeof sig;
    ASSERT_EQ(name(f->C_SignInit(two.s, &mech, two.priv)), "OK");
    ASSERT_EQ(name(f->C_Sign(two.s, u("dati"), 4, sig, &n)), "OK");
    ASSERT_EQ(name(f->C_VerifyInit(two.s, &mech, two.pub)), "OK");
    EXPECT_EQ(name(f->C_Verify(two.s, u("dati"), 4, sig, n)), "OK");
    unsigned char value[16];
    CK_ATTRIBUTE a = {CKA_VALUE, value, sizeof value};
    ASSERT_EQ(name(f->C_GetAttributeValue(two.s, two.data, &a, 1)), "OK");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), a.ulValueLen), "segreto");
  }

  // from and owner appear only in the failure messages; the calls use session and objects.
  struct Attempt {
    const char* from;
    CK_SESSION_HANDLE session;
    const char* owner;
    std::vector<CK_OBJECT_HANDLE> objects;
  };
  // Each disk token is approached from slot 0 and from the other disk token, and the memory key
  // from slot 2. That makes 17 pairs of session and handle, each put through 16 calls.
  const Attempt attempts[] = {
      {"slot 0", s0, "slot 2", two.handles()},   {"slot 3", three.s, "slot 2", two.handles()},
      {"slot 0", s0, "slot 3", three.handles()}, {"slot 2", two.s, "slot 3", three.handles()},
      {"slot 2", two.s, "slot 0", {memoryKey}},
  };
  for (const Attempt& a : attempts) {
    // Listed before the attempts, so the search reflects what the session sees before anything has
    // been tried. An object must be hidden from searches as well as refused by handle.
    const std::vector<CK_OBJECT_HANDLE> seen = found(f, a.session);
    for (CK_OBJECT_HANDLE o : a.objects) {
      EXPECT_EQ(tryAll(f, a.session, o), UNKNOWN) << "a session of " << a.from << ", object " << o << " of " << a.owner;
      EXPECT_FALSE(holds(seen, o)) << "a search of " << a.from << " lists object " << o << " of " << a.owner;
    }
  }

  // Nothing was changed or lost: each token's session still finds all of its own.
  for (const DiskToken* t : {&two, &three}) {
    // The attempts included C_DestroyObject and a change of label to "altro", so the owner has to
    // find its four objects again and read the old label.
    const std::vector<CK_OBJECT_HANDLE> seen = found(f, t->s);
    for (CK_OBJECT_HANDLE o : t->handles()) EXPECT_TRUE(holds(seen, o)) << "object " << o;
    char text[32];
    CK_ATTRIBUTE label = {CKA_LABEL, text, sizeof text};
    ASSERT_EQ(name(f->C_GetAttributeValue(t->s, t->data, &label, 1)), "OK");
    EXPECT_EQ(std::string(text, label.ulValueLen), t->label) << "the label was changed from another token";
  }
  EXPECT_TRUE(holds(found(f, s0), memoryKey));

  // A logout of one token leaves the others' logins and session objects alone.
  ASSERT_EQ(name(f->C_Logout(three.s)), "OK");
  CK_SESSION_INFO info;
  f->C_GetSessionInfo(two.s, &info);
  // Both disk tokens had a user logged in, so this state shows that the logout ended the login of
  // slot 3 and not that of the whole process.
  EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
  EXPECT_TRUE(holds(found(f, two.s), two.sessionKey));
  // After its own logout the session of slot 3 must still get the answers of an unknown handle,
  // although the user of slot 2 remains logged in.
  EXPECT_EQ(tryAll(f, three.s, two.priv), UNKNOWN);
  for (CK_SESSION_HANDLE s : {s0, two.s, three.s}) f->C_CloseSession(s);
}
