// Makes a disk-token file through the token's own function list, for the peer
// tests that start from a token made by the library itself (pkcs11-tool then
// initialises it again with the SO PIN; an empty slot it initialises alone).
// Usage: PKCS11SLOT=... token_init_tool SLOT SO-PIN LABEL
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PKCS11CryptoKi.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SLOT SO-PIN LABEL\n", argv[0]);
    return 2;
  }
  CK_FUNCTION_LIST* f = nullptr;
  if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) return 1;
  CK_RV rv = f->C_InitToken(strtoul(argv[1], nullptr, 10), reinterpret_cast<CK_UTF8CHAR*>(argv[2]), strlen(argv[2]),
                            reinterpret_cast<CK_UTF8CHAR*>(argv[3]));
  if (rv != CKR_OK) {
    fprintf(stderr, "C_InitToken: 0x%lX\n", rv);
    return 1;
  }
  return 0;
}
