// Fixtures of the token certificate tests: a SoftHSM2 token holding the test
// PKI's signers beside self-signed, impostor, encipherment-only and
// no-key-usage certificates under CKA_IDs of ASCII text; the list file's
// four-line reading rule; pkcs11-tool's view of the same token.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "KvTestSupport.h"
#include "GiveMeCert.h"
#include "kvcrypto.h"

namespace kvtok {

using orvotest::run;

inline std::string hexOf(const std::string& text) { return orvotest::hex(reinterpret_cast<const unsigned char*>(text.data()), text.size(), ""); }

struct TokenCertCase {
  const char* what;
  std::string file;   // DER file
  std::string id;     // CKA_ID bytes
  bool listed;
  int trusted;        // with the test CAs in the list
  int nonRepudiation;
};

// Certificates of the shared PKI plus two of our own: a CA named like the test
// PKI's intermediate but with another key, and a signer it issued.
inline std::string impostorDir() {
  static orvotest::TempDir dir;
  static bool made = false;
  if (!made) {
    std::string d = dir.path();
    std::string script =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout fake.key -out fake.pem -days 30 "
        "-subj '/C=IT/O=Orvo Test/OU=Certification/CN=Orvo Test Qualified CA' "
        "-addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout imp.key -out imp.csr -subj '/C=IT/CN=IMPOSTORE' 2>/dev/null && "
        "printf 'keyUsage=critical,nonRepudiation\\n' > imp.ext && "
        "openssl x509 -req -in imp.csr -CA fake.pem -CAkey fake.key -set_serial 77 -days 30 -extfile imp.ext "
        "-outform DER -out impostor.der 2>/dev/null && "
        // A certificate whose PEM text outgrows 16384 bytes: a long comment extension.
        "printf 'keyUsage=critical,nonRepudiation\\n1.2.3.4=ASN1:UTF8String:%s\\n' $(python3 -c 'print(13000 * \"A\")') > big.ext && "
        "openssl x509 -req -in imp.csr -CA fake.pem -CAkey fake.key -set_serial 78 -days 30 -extfile big.ext "
        "-outform DER -out big.der 2>/dev/null";
    orvotest::CommandResult r = run(script, true);
    if (r.status != 0) throw std::runtime_error("impostor certificates: " + r.output);
    made = true;
  }
  return dir.path();
}

// The four signing certificates, the encipherment-only and the no-key-usage one.
inline std::vector<TokenCertCase> mixedToken() {
  return {
      {"qualified signer of the test CA", orvotest::pki("signer.der"), "FIRMA", true, 1, 1},
      {"digitalSignature only", orvotest::pki("auth.der"), std::string("AU\0TH", 5), true, 1, 0},
      {"self-signed", kvtest::kvCert("old-layout.der"), "OLD", true, 0, 1},
      {"names the CA, signed by another key", impostorDir() + "/impostor.der", std::string(64, 'I'), true, 0, 1},
      {"keyEncipherment only", kvtest::kvCert("encipher.der"), "ENC", false, 0, 0},
      {"no key usage", kvtest::kvCert("serial5.der"), "S5", false, 0, 0},
  };
}

inline std::string idText(const std::string& id) { return std::string(id.c_str()); }

// A SoftHSM2 token "TestCard" with the given certificates (no keys).
class CertToken : public kvtest::SoftHsmToken {
 public:
  explicit CertToken(const std::vector<TokenCertCase>& certs) : kvtest::SoftHsmToken("TestCard", "") {
    for (const TokenCertCase& c : certs) add(c.file, c.id, c.what);
  }
  void add(const std::string& der, const std::string& id, const std::string& label) {
    int st = tool("--login --pin " + std::string(kvtest::kPin) + " --write-object '" + der + "' --type cert --id " +
                  hexOf(id) + " --label '" + label + "'");
    if (st != 0) throw std::runtime_error("pkcs11-tool could not write " + der);
  }
  std::string module() const { return kvtest::kSoftHsm; }
  // Stores a certificate object through the module itself, for values
  // pkcs11-tool will not take (longer than it reads, or not DER at all).
  void create(const std::string& value, const std::string& id) {
    void* handle = dlopen(kvtest::kSoftHsm, RTLD_NOW);
    if (!handle) throw std::runtime_error("cannot load SoftHSM2");
    CK_C_GetFunctionList get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR p = nullptr;
    CK_SESSION_HANDLE h = 0;
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::string v = value, i = id, subject("\x30\x00", 2);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},     {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &yes, sizeof yes},     {CKA_VALUE, &v[0], v.size()},
                        {CKA_SUBJECT, &subject[0], 2},     {CKA_ID, &i[0], i.size()}};
    CK_OBJECT_HANDLE o = 0;
    bool ok = get && get(&p) == CKR_OK && p->C_Initialize(nullptr) == CKR_OK &&
              p->C_OpenSession(slot(), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) == CKR_OK &&
              p->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kvtest::kPin)), 8) == CKR_OK &&
              p->C_CreateObject(h, t, 6, &o) == CKR_OK;
    if (p) p->C_Finalize(nullptr);
    dlclose(handle);
    if (!ok) throw std::runtime_error("cannot create the certificate object");
  }
  std::string toolOutput(const std::string& args) const {
    return run("SOFTHSM2_CONF='" + dir() + "/softhsm2.conf' pkcs11-tool --module " + kvtest::kSoftHsm + " " + args +
               " 2>/dev/null")
        .output;
  }
  // The DER that pkcs11-tool reads for a CKA_ID.
  orvotest::Bytes readCert(const std::string& id) const {
    orvotest::TempDir t;
    toolOutput("--token-label TestCard --read-object --type cert --id " + hexOf(id) + " -o '" + t.file("c.der") + "'");
    return orvotest::readFile(t.file("c.der"));
  }
};

struct ListRecord {
  std::string pem, id, trusted, nonRepudiation;
};

// The programs' reading rule: lines up to the one holding the PEM end line are
// the certificate, the next three are items 2 to 4.
inline std::vector<ListRecord> readList(const std::string& path) {
  std::ifstream in(path);
  std::vector<ListRecord> out;
  std::string line;
  ListRecord r;
  while (std::getline(in, line)) {
    r.pem += line + "\n";
    if (line.find("-----END CERTIFICATE-----") == std::string::npos) continue;
    std::getline(in, r.id);
    std::getline(in, r.trusted);
    std::getline(in, r.nonRepudiation);
    out.push_back(r);
    r = ListRecord();
  }
  return out;
}

inline orvotest::Bytes pemToDer(const std::string& pem) {
  orvotest::TempDir t;
  orvotest::writeFile(t.file("c.pem"), pem);
  run("openssl x509 -in '" + t.file("c.pem") + "' -outform DER -out '" + t.file("c.der") + "' 2>/dev/null");
  return orvotest::readFile(t.file("c.der"));
}

// The verification library set up in a scratch folder with the test CAs in its
// list; false when the list takes no certificate in this build.
class Verifier {
 public:
  Verifier() {
    std::string caDir = dir_.path();
    std::string log = dir_.file("proVer.log");
    ready_ = pvInit_1(&caDir[0], &caDir[0], &log[0], 2) != 0;
  }
  bool addTestCAs() {
    bool all = true;
    for (const char* name : {"root.der", "ca.der"}) {
      std::string f = orvotest::pki(name);
      all = pvAddCACert(&f[0]) != 0 && all;
    }
    return all;
  }
  bool ready() const { return ready_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  orvotest::TempDir dir_;
  bool ready_ = false;
};

inline uint32_t lastCode() { return static_cast<uint32_t>(kvLastErrno()); }

}  // namespace kvtok
