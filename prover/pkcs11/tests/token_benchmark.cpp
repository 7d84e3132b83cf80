// The software token beside SoftHSM2, both through their function lists:
// RSA-2048 C_Sign and C_Verify (SHA256-RSA-PKCS) per second, C_Digest
// (SHA-256) over 200 MiB, and a user's C_Login and C_Logout on a token kept in
// files (a disk slot of ours, a SoftHSM2 token). SoftHSM2 gets a token of its
// own in a scratch folder, and so does our disk slot.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PKCS11CryptoKi.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bnParam(EVP_PKEY* k, const char* name) {
  // Starting from null makes OpenSSL allocate the number, so it has to be freed here. The bytes
  // come out big-endian and without leading zeros, the form PKCS#11 expects of a big integer.
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

// Builds an attribute template in two stages: add stores the values and leaves the pointers empty,
// and data fills the pointers in. A template read from list without calling data would carry null
// values.
struct Attr {
  std::vector<Bytes> values;
  std::vector<CK_ATTRIBUTE> list;
  void add(CK_ATTRIBUTE_TYPE t, Bytes v) {
    values.push_back(std::move(v));
    list.push_back({t, nullptr, 0});
  }
  void ulong(CK_ATTRIBUTE_TYPE t, CK_ULONG v) {
    Bytes b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    add(t, b);
  }
  void flag(CK_ATTRIBUTE_TYPE t, bool v) { add(t, Bytes{static_cast<unsigned char>(v)}); }
  // Call this after the last add and before the template is used: values and list run in parallel,
  // so entry i gets the address and length of value i.
  CK_ATTRIBUTE* data() {
    for (size_t i = 0; i < list.size(); ++i) {
      list[i].pValue = values[i].data();
      list[i].ulValueLen = values[i].size();
    }
    return list.data();
  }
};

// One module with a session, an RSA-2048 key pair made by OpenSSL, and data.
struct Module {
  CK_FUNCTION_LIST* f = nullptr;
  CK_SESSION_HANDLE h = 0;
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  // Becomes true once both keys exist. The sign, verify and digest benchmarks test it and report
  // the error text instead of running on a half-prepared module.
  bool ready = false;
  std::string error;

  // Stops at the first step that fails and names it in error. A null PIN leaves out the login, as
  // for slot 0 of our token. The key is read through bnParam and stays the caller's.
  bool setUp(CK_FUNCTION_LIST* list, CK_SLOT_ID slot, const char* pin, EVP_PKEY* key) {
    f = list;
    CK_RV init = f->C_Initialize(nullptr);
    // SoftHSM2 arrives here already initialised, because setUpAll has to initialise it to search
    // its slots.
    if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED) return fail("C_Initialize");
    if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK)
      return fail("C_OpenSession");
    if (pin) {
      CK_RV rv = f->C_Login(h, CKU_USER, (CK_UTF8CHAR*)pin, strlen(pin));
      if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return fail("C_Login");
    }
    // Neither template names CKA_TOKEN, so both keys are session objects and disappear with
    // session h, which therefore stays open.
    Attr a;
    a.ulong(CKA_CLASS, CKO_PUBLIC_KEY);
    a.ulong(CKA_KEY_TYPE, CKK_RSA);
    a.flag(CKA_VERIFY, true);
    a.add(CKA_MODULUS, bnParam(key, OSSL_PKEY_PARAM_RSA_N));
    a.add(CKA_PUBLIC_EXPONENT, bnParam(key, OSSL_PKEY_PARAM_RSA_E));
    if (f->C_CreateObject(h, a.data(), a.list.size(), &pub) != CKR_OK) return fail("public key");
    Attr b;
    b.ulong(CKA_CLASS, CKO_PRIVATE_KEY);
    b.ulong(CKA_KEY_TYPE, CKK_RSA);
    b.flag(CKA_SIGN, true);
    // The two arrays are matched by index: OpenSSL's name at i supplies the value of the attribute
    // type at i. An entry moved in one of them must move in the other.
    const char* names[8] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                            OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                            OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                            OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    CK_ATTRIBUTE_TYPE types[8] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                  CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    for (int i = 0; i < 8; ++i) b.add(types[i], bnParam(key, names[i]));
    if (f->C_CreateObject(h, b.data(), b.list.size(), &priv) != CKR_OK) return fail("private key");
    ready = true;
    return true;
  }
  bool fail(const char* what) {
    error = what;
    return false;
  }
  Bytes sign(const Bytes& data) {
    CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    // An RSA-2048 signature is 256 bytes long. A failure returns an empty vector, which the size
    // check in BM_Sign turns into an error.
    Bytes sig(256);
    CK_ULONG n = sig.size();
    if (f->C_SignInit(h, &m, priv) != CKR_OK ||
        f->C_Sign(h, const_cast<unsigned char*>(data.data()), data.size(), sig.data(), &n) != CKR_OK)
      return {};
    sig.resize(n);
    return sig;
  }
  bool verify(const Bytes& data, const Bytes& sig) {
    CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    return f->C_VerifyInit(h, &m, pub) == CKR_OK &&
           f->C_Verify(h, const_cast<unsigned char*>(data.data()), data.size(), const_cast<unsigned char*>(sig.data()),
                       sig.size()) == CKR_OK;
  }
  bool digest(const Bytes& data) {
    CK_MECHANISM m = {CKM_SHA256, nullptr, 0};
    unsigned char out[32];
    CK_ULONG n = sizeof out;
    return f->C_DigestInit(h, &m) == CKR_OK &&
           f->C_Digest(h, const_cast<unsigned char*>(data.data()), data.size(), out, &n) == CKR_OK;
  }
};

Module token, softhsm;
std::string scratch;
// A session on our disk slot 1 and on the SoftHSM2 token, for the logins.
CK_SESSION_HANDLE diskSession = 0, softhsmSession = 0;
// Set before the key setup of our token, so the login benchmark can run on the disk slot even if
// that setup fails.
CK_FUNCTION_LIST* oursList = nullptr;

// Slot 1 initialised with SO PIN 87654321 and user PIN 12345678, and a
// read-write session on it.
bool setUpDisk(CK_FUNCTION_LIST* f) {
  // The security officer logs in to set the user PIN and then logs out, leaving the session open
  // without a login, as BM_LoginLogout needs it. On a failure diskSession stays 0 and that
  // benchmark is skipped.
  CK_UTF8CHAR so[] = "87654321", user[] = "12345678";
  CK_SESSION_HANDLE h = 0;
  if (f->C_InitToken(1, so, 8, (CK_UTF8CHAR*)"Bench") != CKR_OK ||
      f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK ||
      f->C_Login(h, CKU_SO, so, 8) != CKR_OK || f->C_InitPIN(h, user, 8) != CKR_OK || f->C_Logout(h) != CKR_OK)
    return false;
  diskSession = h;
  return true;
}

// The benchmark library may call a benchmark function several times while it settles the number of
// iterations, and the functions share this setup, so it runs once. The flag is set before the
// work, so a failed setup is not tried again.
void setUpAll() {
  static bool done = false;
  if (done) return;
  done = true;
  EVP_PKEY* key = EVP_RSA_gen(2048);
  char tmpl[] = "/tmp/token-bench.XXXXXX";
  // mkdtemp creates the folder and writes its final name over the X letters in tmpl.
  scratch = mkdtemp(tmpl);
  // The disk-token files, named before the token is first used.
  setenv("PKCS11SLOT", (scratch + "/disk").c_str(), 1);
  CK_FUNCTION_LIST* ours = nullptr;
  C_GetFunctionList(&ours);
  oursList = ours;
  token.setUp(ours, 0, nullptr, key);
  setUpDisk(ours);

  std::string conf = scratch + "/softhsm2.conf";
  FILE* c = fopen(conf.c_str(), "w");
  fprintf(c, "directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n", scratch.c_str());
  fclose(c);
  // Both softhsm2-util and the library find their configuration through this variable, so it is
  // set before either is used.
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  std::string cmd = "mkdir -p " + scratch +
                    "/tokens && softhsm2-util --init-token --free --label Bench --so-pin 87654321 --pin 12345678 "
                    ">/dev/null 2>&1";
  // If the tool is missing or fails, lib, get and theirs stay null one after the other. The
  // SoftHSM2 benchmarks then report an error while those of our token still run.
  void* lib = system(cmd.c_str()) == 0 ? dlopen("/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW) : nullptr;
  auto get = lib ? reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(dlsym(lib, "C_GetFunctionList")) : nullptr;
  CK_FUNCTION_LIST* theirs = nullptr;
  if (get && get(&theirs) == CKR_OK) {
    theirs->C_Initialize(nullptr);
    CK_SLOT_ID slots[8];
    CK_ULONG n = 8;
    theirs->C_GetSlotList(CK_TRUE, slots, &n);
    for (CK_ULONG i = 0; i < n; ++i) {
      CK_TOKEN_INFO ti;
      // A token label is padded with blanks to 32 bytes. The blank in the comparison makes it
      // match the whole label, so a token called "Benchmark" would be passed over.
      if (theirs->C_GetTokenInfo(slots[i], &ti) == CKR_OK && memcmp(ti.label, "Bench ", 6) == 0) {
        softhsm.setUp(theirs, slots[i], "12345678", key);
        // A second session on the same token, apart from the one that holds the keys.
        theirs->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &softhsmSession);
        break;
      }
    }
  }
  // Both modules received copies of the key's numbers, so the OpenSSL key is no longer needed.
  EVP_PKEY_free(key);
}

Module& pick(int which) { return which == 0 ? token : softhsm; }

void BM_Sign(benchmark::State& state) {
  setUpAll();
  Module& m = pick(state.range(0));
  if (!m.ready) return state.SkipWithError(("module not ready: " + m.error).c_str());
  Bytes data(1000, 'x');
  for (auto _ : state) {
    Bytes s = m.sign(data);
    if (s.size() != 256) return state.SkipWithError("C_Sign failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "token" : "softhsm2");
}

void BM_Verify(benchmark::State& state) {
  setUpAll();
  Module& m = pick(state.range(0));
  if (!m.ready) return state.SkipWithError(("module not ready: " + m.error).c_str());
  Bytes data(1000, 'x');
  // Signed once before the timed loop, so the signing does not count in the verification time. If
  // it fails, sig is empty and the first verification reports the error.
  Bytes sig = m.sign(data);
  for (auto _ : state)
    if (!m.verify(data, sig)) return state.SkipWithError("C_Verify failed");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "token" : "softhsm2");
}

void BM_Digest200MiB(benchmark::State& state) {
  setUpAll();
  Module& m = pick(state.range(0));
  if (!m.ready) return state.SkipWithError(("module not ready: " + m.error).c_str());
  // Static, so the 209,715,200 bytes are allocated and filled once for both modules and not again
  // at a repeated call.
  static Bytes data(200u << 20, 0x5a);
  for (auto _ : state)
    if (!m.digest(data)) return state.SkipWithError("C_Digest failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  state.SetLabel(state.range(0) == 0 ? "token" : "softhsm2");
}

// A user's login and logout on a token in files: the PIN checked against what
// the file holds (our token reads and rewrites its header under the file's
// lock; SoftHSM2 checks the PIN and, at its first login, reads its files).
void BM_LoginLogout(benchmark::State& state) {
  setUpAll();
  // Our side uses the disk slot's session and not the key session in token, because the login to
  // be measured is the one against a file.
  const bool ours = state.range(0) == 0;
  CK_FUNCTION_LIST* f = ours ? oursList : softhsm.f;
  CK_SESSION_HANDLE h = ours ? diskSession : softhsmSession;
  if (!f || !h) return state.SkipWithError("no session on a token in files");
  if (!ours) f->C_Logout(softhsm.h);  // the key session's login would be shared
  CK_UTF8CHAR pin[] = "12345678";
  for (auto _ : state) {
    if (f->C_Login(h, CKU_USER, pin, 8) != CKR_OK) return state.SkipWithError("C_Login failed");
    if (f->C_Logout(h) != CKR_OK) return state.SkipWithError("C_Logout failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(ours ? "token" : "softhsm2");
}

}  // namespace

// Argument 0 selects our token and argument 1 SoftHSM2, as pick reads them.
BENCHMARK(BM_Sign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// Three iterations are fixed by hand: each hashes 200 MiB, so a module digests 600 MiB in its run.
BENCHMARK(BM_Digest200MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
// Last: SoftHSM2's login is shared by its sessions, so the key session is
// logged out first.
BENCHMARK(BM_LoginLogout)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The name is empty when no benchmark ran, for example when a filter matched none; there is then
  // no folder to remove.
  if (!scratch.empty()) {
    std::string cmd = "rm -rf '" + scratch + "'";
    if (system(cmd.c_str()) != 0) return 1;
  }
  return 0;
}
