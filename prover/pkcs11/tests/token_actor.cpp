// One process on a disk token, driven line by line on its standard input, for
// the checks of several processes on one token file: each command runs a step
// through the exported function list and answers one line on standard output,
// the CK_RV in hex first, then what the step gives. Standard input ending ends
// the process.
// Usage: PKCS11SLOT=... token_actor [SLOT]
//
//   info                   C_GetTokenInfo: RV FLAGS
//   open                   a read-write session (kept for the other commands)
//   close                  C_CloseSession
//   login user|so PIN      C_Login
//   logout                 C_Logout
//   setpin OLD NEW         C_SetPIN
//   initpin PIN            C_InitPIN
//   sign                   C_Sign (SHA256-RSA-PKCS) of kSigned with the private
//                          key labelled "Firma": RV HEX
//   create PREFIX N        N public data token objects labelled PREFIX-0 ...
//   count PREFIX           the data objects whose label begins with PREFIX: RV N
//   destroy PREFIX         destroys them: RV N
//   purge LABEL            destroys every object labelled LABEL: RV N
//   relabel PREFIX NEW     labels them NEW-0, NEW-1, ... instead: RV N
//   genkey LABEL           an RSA-1024 token key pair (private key private)
//   loop WHAT ARGS         repeats one of these until the process ends, after
//                          answering "0x0 looping": "login PIN" (user login and
//                          logout), "setpin A B" (A to B, then B to A, ...),
//                          "unblock SOPIN PIN" (SO login, C_InitPIN, logout),
//                          "genkey" (a token key pair made and destroyed),
//                          "create PREFIX" (a data object made and destroyed)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "PKCS11CryptoKi.h"

namespace {

const char kSigned[] = "signed by the token actor";

CK_FUNCTION_LIST* f = nullptr;
CK_SLOT_ID slot = 1;
CK_SESSION_HANDLE session = 0;

CK_UTF8CHAR* u(std::string& s) { return reinterpret_cast<CK_UTF8CHAR*>(&s[0]); }

std::string hex(CK_ULONG v) {
  char b[32];
  snprintf(b, sizeof b, "0x%lX", v);
  return b;
}

std::vector<CK_OBJECT_HANDLE> find(const std::vector<CK_ATTRIBUTE>& t, CK_RV* rv) {
  std::vector<CK_OBJECT_HANDLE> out;
  *rv = f->C_FindObjectsInit(session, const_cast<CK_ATTRIBUTE*>(t.data()), t.size());
  if (*rv != CKR_OK) return out;
  CK_OBJECT_HANDLE batch[40];
  CK_ULONG n = 0;
  while ((*rv = f->C_FindObjects(session, batch, 40, &n)) == CKR_OK && n) out.insert(out.end(), batch, batch + n);
  f->C_FindObjectsFinal(session);
  return out;
}

// The data objects whose label begins with the prefix.
std::vector<CK_OBJECT_HANDLE> dataObjects(const std::string& prefix, CK_RV* rv) {
  CK_OBJECT_CLASS cls = CKO_DATA;
  std::vector<CK_OBJECT_HANDLE> all = find({{CKA_CLASS, &cls, sizeof cls}}, rv), out;
  for (CK_OBJECT_HANDLE o : all) {
    char label[64] = {0};
    CK_ATTRIBUTE a = {CKA_LABEL, label, sizeof label - 1};
    if (f->C_GetAttributeValue(session, o, &a, 1) == CKR_OK && std::string(label, a.ulValueLen).rfind(prefix, 0) == 0)
      out.push_back(o);
  }
  return out;
}

CK_RV createData(const std::string& label) {
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  std::string l = label, value = "made by " + label;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_TOKEN, &yes, 1},
                      {CKA_LABEL, &l[0], l.size()},
                      {CKA_VALUE, &value[0], value.size()}};
  CK_OBJECT_HANDLE o = 0;
  return f->C_CreateObject(session, t, 4, &o);
}

CK_RV genkey(const std::string& label, CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* priv) {
  CK_MECHANISM m = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG bits = 1024;
  CK_BBOOL yes = CK_TRUE;
  std::string l = label;
  CK_ATTRIBUTE pt[] = {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_LABEL, &l[0], l.size()}};
  CK_ATTRIBUTE st[] = {{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_LABEL, &l[0], l.size()}};
  return f->C_GenerateKeyPair(session, &m, pt, 3, st, 4, pub, priv);
}

std::string sign() {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  std::string label = "Firma";
  CK_RV rv;
  std::vector<CK_OBJECT_HANDLE> keys = find({{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, &label[0], label.size()}}, &rv);
  if (rv != CKR_OK) return hex(rv);
  if (keys.empty()) return hex(CKR_KEY_HANDLE_INVALID) + " no key";
  CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  unsigned char sig[512];
  CK_ULONG n = sizeof sig;
  rv = f->C_SignInit(session, &m, keys[0]);
  if (rv == CKR_OK)
    rv = f->C_Sign(session, reinterpret_cast<CK_BYTE*>(const_cast<char*>(kSigned)), strlen(kSigned), sig, &n);
  if (rv != CKR_OK) return hex(rv);
  std::string out = hex(rv) + " ";
  for (CK_ULONG i = 0; i < n; ++i) {
    char b[3];
    snprintf(b, sizeof b, "%02x", sig[i]);
    out += b;
  }
  return out;
}

[[noreturn]] void loop(std::istringstream& in) {
  std::string what, a, b;
  in >> what >> a >> b;
  std::cout << "0x0 looping" << std::endl;
  for (unsigned long i = 0;; ++i) {
    if (what == "login") {
      f->C_Login(session, CKU_USER, u(a), a.size());
      f->C_Logout(session);
    } else if (what == "setpin") {
      std::string from = i % 2 ? b : a, to = i % 2 ? a : b;
      f->C_Login(session, CKU_USER, u(from), from.size());
      f->C_SetPIN(session, u(from), from.size(), u(to), to.size());
      f->C_Logout(session);
    } else if (what == "unblock") {
      f->C_Login(session, CKU_SO, u(a), a.size());
      f->C_InitPIN(session, u(b), b.size());
      f->C_Logout(session);
    } else if (what == "genkey") {
      CK_OBJECT_HANDLE pub = 0, priv = 0;
      if (genkey("Loop", &pub, &priv) == CKR_OK) {
        f->C_DestroyObject(session, priv);
        f->C_DestroyObject(session, pub);
      }
    } else if (what == "create") {
      if (createData(a) == CKR_OK) {
        CK_RV rv;
        for (CK_OBJECT_HANDLE o : dataObjects(a, &rv)) f->C_DestroyObject(session, o);
      }
    } else {
      exit(2);
    }
  }
}

std::string run(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "info") {
    CK_TOKEN_INFO ti;
    CK_RV rv = f->C_GetTokenInfo(slot, &ti);
    return hex(rv) + " " + hex(rv == CKR_OK ? ti.flags : 0);
  }
  if (cmd == "open") return hex(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
  if (cmd == "close") return hex(f->C_CloseSession(session));
  if (cmd == "login") {
    std::string who, pin;
    in >> who >> pin;
    return hex(f->C_Login(session, who == "so" ? CKU_SO : CKU_USER, u(pin), pin.size()));
  }
  if (cmd == "logout") return hex(f->C_Logout(session));
  if (cmd == "setpin") {
    std::string from, to;
    in >> from >> to;
    return hex(f->C_SetPIN(session, u(from), from.size(), u(to), to.size()));
  }
  if (cmd == "initpin") {
    std::string pin;
    in >> pin;
    return hex(f->C_InitPIN(session, u(pin), pin.size()));
  }
  if (cmd == "sign") return sign();
  if (cmd == "create") {
    std::string prefix;
    int n = 0;
    in >> prefix >> n;
    for (int i = 0; i < n; ++i) {
      CK_RV rv = createData(prefix + "-" + std::to_string(i));
      if (rv != CKR_OK) return hex(rv) + " " + std::to_string(i);
    }
    return "0x0 " + std::to_string(n);
  }
  if (cmd == "count" || cmd == "destroy") {
    std::string prefix;
    in >> prefix;
    CK_RV rv;
    std::vector<CK_OBJECT_HANDLE> found = dataObjects(prefix, &rv);
    if (cmd == "destroy")
      for (CK_OBJECT_HANDLE o : found)
        if (rv == CKR_OK) rv = f->C_DestroyObject(session, o);
    return hex(rv) + " " + std::to_string(found.size());
  }
  if (cmd == "relabel") {
    std::string prefix, to;
    in >> prefix >> to;
    CK_RV rv;
    std::vector<CK_OBJECT_HANDLE> found = dataObjects(prefix, &rv);
    for (size_t i = 0; i < found.size() && rv == CKR_OK; ++i) {
      std::string l = to + "-" + std::to_string(i);
      CK_ATTRIBUTE a = {CKA_LABEL, &l[0], l.size()};
      rv = f->C_SetAttributeValue(session, found[i], &a, 1);
    }
    return hex(rv) + " " + std::to_string(found.size());
  }
  if (cmd == "purge") {
    std::string label;
    in >> label;
    CK_RV rv;
    std::vector<CK_OBJECT_HANDLE> found = find({{CKA_LABEL, &label[0], label.size()}}, &rv);
    for (CK_OBJECT_HANDLE o : found)
      if (rv == CKR_OK) rv = f->C_DestroyObject(session, o);
    return hex(rv) + " " + std::to_string(found.size());
  }
  if (cmd == "genkey") {
    std::string label;
    in >> label;
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    return hex(genkey(label, &pub, &priv));
  }
  if (cmd == "loop") loop(in);
  return "unknown command: " + line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) slot = strtoul(argv[1], nullptr, 10);
  if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) return 1;
  std::string line;
  while (std::getline(std::cin, line)) std::cout << run(line) << std::endl;
  if (session) f->C_CloseSession(session);
  f->C_Finalize(nullptr);
  return 0;
}
