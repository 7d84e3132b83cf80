/*
 * Signs a ready-made hash with an RSA private key held on the token. kvSignHash wraps the hash
 * with MakeDigestInfo, lists private keys in the logged-in session of the shared KvState, picks
 * the one whose identifier matches, and has the token sign the wrapped bytes. The search must be
 * finished before signing starts, and every failing PKCS#11 step that ends the call is logged and
 * stored as the last error.
 */
#include "HashSign.h"

#include <cstring>

#include "KvState.h"
#include "kvcrypto.h"

namespace {

// Each prefix stops just before the hash length byte, which MakeDigestInfo writes itself.
const unsigned char kSha1Prefix[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04};
const unsigned char kSha256Prefix[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                       0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04};
const unsigned char kRipemdPrefix[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x24, 0x03, 0x02, 0x01, 0x05, 0x00, 0x04};

const CK_ULONG kSearchWindow = 8;
const CK_ULONG kIdField = 64;

void fail(const char* call, CK_RV rv) {
  logit("kvSignHash", kvRcText(call, rv));
  kvSetErr(rv);
}

// The key's CKA_ID must be the whole identifier: its bytes, optionally followed
// by the identifier's terminating zero. (Comparing only the key's own length let
// a key whose identifier is a prefix of the asked one sign.)
bool sameIdentifier(const unsigned char* value, CK_ULONG length, const char* keyId) {
  size_t n = std::strlen(keyId);
  // For "AB", a stored value of 2 bytes "AB" or 3 bytes "AB" plus zero matches; "A" and "ABC" do
  // not.
  if (length == n) return std::memcmp(value, keyId, n) == 0;
  if (length == n + 1) return value[n] == 0 && std::memcmp(value, keyId, n) == 0;
  return false;
}

}  // namespace

void MakeDigestInfo(const unsigned char* hash, unsigned char hashLength, unsigned char* digestInfo,
                    unsigned char* digestInfoLength, const char* digestName) {
  const unsigned char* prefix = kRipemdPrefix;
  size_t prefixLength = sizeof kRipemdPrefix;
  if (digestName && std::strcmp(digestName, "SHA1") == 0) {
    prefix = kSha1Prefix;
    prefixLength = sizeof kSha1Prefix;
  } else if (digestName && std::strcmp(digestName, "SHA256") == 0) {
    prefix = kSha256Prefix;
    prefixLength = sizeof kSha256Prefix;
  }
  // With SHA256 and a 32-byte hash: 2 + 16 + 1 + 32 = 51 bytes, and the second byte holds 49, the
  // length of what follows it. The caller's buffer must have room for the total.
  size_t total = 2 + prefixLength + 1 + hashLength;
  digestInfo[0] = 0x30;
  digestInfo[1] = static_cast<unsigned char>(total - 2);
  std::memcpy(digestInfo + 2, prefix, prefixLength);
  digestInfo[2 + prefixLength] = hashLength;
  std::memcpy(digestInfo + 3 + prefixLength, hash, hashLength);
  *digestInfoLength = static_cast<unsigned char>(total);
}

int kvSignHash(const char* keyId, const char* hash, char* signature, const char* digestName) {
  KvState& s = kvState();
  if (!s.logged || !s.p) {
    kvSetErr(0x90000034);
    return -1;
  }
  if (!keyId || !hash || !signature) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  unsigned char digestInfo[64];
  unsigned char digestInfoLength = 0;
  MakeDigestInfo(reinterpret_cast<const unsigned char*>(hash), 32, digestInfo, &digestInfoLength, digestName);

  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  // Matching on the class alone leaves the identifier to sameIdentifier, which also accepts a
  // stored terminating zero that an exact CKA_ID search would miss.
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
  CK_RV rv = s.p->C_FindObjectsInit(s.hSession, search, 1);
  if (rv != CKR_OK) {
    fail("C_FindObjectsInit", rv);
    return -1;
  }
  CK_OBJECT_HANDLE handles[kSearchWindow];
  CK_ULONG count = 0;
  rv = s.p->C_FindObjects(s.hSession, handles, kSearchWindow, &count);
  if (rv != CKR_OK) {
    // Recorded before the search is closed, so that the code kept is that of the call that failed.
    fail("C_FindObjects", rv);
    s.p->C_FindObjectsFinal(s.hSession);
    return -1;
  }
  long chosen = -1;
  for (CK_ULONG i = 0; i < count; ++i) {
    unsigned char id[kIdField];
    std::memset(id, 0, sizeof id);
    CK_ATTRIBUTE attr = {CKA_ID, id, kIdField};
    // A key whose identifier cannot be read, or is longer than 64 bytes, is skipped without
    // failing the call.
    if (s.p->C_GetAttributeValue(s.hSession, handles[i], &attr, 1) != CKR_OK) continue;
    if (attr.ulValueLen < 1 || attr.ulValueLen > kIdField) continue;
    // A later match replaces an earlier one.
    if (sameIdentifier(id, attr.ulValueLen, keyId)) chosen = static_cast<long>(i);
  }
  rv = s.p->C_FindObjectsFinal(s.hSession);
  if (rv != CKR_OK) {
    fail("C_FindObjectsFinal", rv);
    return -1;
  }
  if (count < 1 || chosen < 0) {
    logit("kvSignHash", "count < 1 || nKeyToUse < 0");
    kvSetErr(1000);
    return -1;
  }
  // This mechanism pads and signs but does not hash, which is why the DigestInfo is built here.
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  rv = s.p->C_SignInit(s.hSession, &mechanism, handles[chosen]);
  if (rv != CKR_OK) {
    fail("C_SignInit", rv);
    return -1;
  }
  // Enough for an RSA key of up to 2048 bits, whose signature is 256 bytes.
  unsigned char out[256];
  CK_ULONG outLength = sizeof out;
  rv = s.p->C_Sign(s.hSession, digestInfo, digestInfoLength, out, &outLength);
  if (rv != CKR_OK) {
    fail("C_Sign", rv);
    return -1;
  }
  std::memcpy(signature, out, outLength);
  return static_cast<int>(outLength);
}
