// Fuzz target of the disk-token file reader: the input is a whole token file.
// The token reads its header, loads its directory and objects, reads every
// object's attributes and tries a user login (which unseals private objects).
//
// Seeds (fuzz/disktoken), all with user PIN "12345": fresh-token, a file as
// C_InitToken writes it; token-with-objects, with an RSA-1024 private key,
// its public key, a certificate and a data object written by pkcs11-tool
// --write-object; token-with-secret-keys, with DES, DES2, DES3 and generic
// secret keys made by C_CreateObject (two of them private, so sealed).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PKCS11CryptoKi.h"

namespace {

std::string scratchFile() {
  static std::string path;
  if (path.empty()) {
    char tmpl[] = "/tmp/fuzz_disktoken.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path = tmpl;
    atexit([] { unlink(path.c_str()); });
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratchFile();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);

  std::string name = path;
  char* names[1] = {&name[0]};
  PKCS11CryptoKi token(names, 1);
  CK_TOKEN_INFO info;
  token.C_GetTokenInfo(1, &info);
  CK_SESSION_HANDLE h = 0;
  if (token.C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK) return 0;
  unsigned char pin[] = "12345";
  token.C_Login(h, CKU_USER, pin, 5);
  token.C_FindObjectsInit(h, nullptr, 0);
  CK_OBJECT_HANDLE found[40];
  CK_ULONG n = 0;
  token.C_FindObjects(h, found, 40, &n);
  static const CK_ATTRIBUTE_TYPE types[] = {CKA_CLASS,   CKA_LABEL,    CKA_VALUE,     CKA_MODULUS,         CKA_ID,
                                            CKA_SUBJECT, CKA_KEY_TYPE, CKA_VALUE_LEN, CKA_PRIVATE_EXPONENT};
  for (CK_ULONG i = 0; i < n; ++i) {
    for (CK_ATTRIBUTE_TYPE t : types) {
      CK_ATTRIBUTE a = {t, nullptr, 0};
      if (token.C_GetAttributeValue(h, found[i], &a, 1) != CKR_OK || a.ulValueLen > 65536) continue;
      std::string buf(a.ulValueLen + 1, '\0');
      a.pValue = &buf[0];
      token.C_GetAttributeValue(h, found[i], &a, 1);
    }
  }
  token.C_CloseSession(h);
  return 0;
}
