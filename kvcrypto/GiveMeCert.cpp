/*
 * Looks up a certificate on the token by its identifier and hands it out as DER or PEM. It uses
 * the module and session already held in the shared KvState, so these must be set up first. The
 * search is closed before any conversion or copying, and the caller's buffer is touched only once
 * the result is known to fit.
 */
#include "GiveMeCert.h"

#include <cstring>
#include <string>
#include <vector>

#include "CertFields.h"
#include "KvState.h"
#include "kvcrypto.h"

namespace {

const CK_ULONG kValueField = 16384;
const size_t kIdField = 64;

}  // namespace

int kvGiveMeCert(char* format, char* id, char* out, long outSize) {
  kvSetErr(0);
  KvState& s = kvState();
  if (!s.p) {
    kvSetErr(1080);
    return -1;
  }
  CK_SLOT_INFO slotInfo;
  if (s.p->C_GetSlotInfo(kvSlotId(s.slot), &slotInfo) != CKR_OK || !(slotInfo.flags & CKF_TOKEN_PRESENT)) {
    kvSetErr(1070);
    return -1;
  }
  // The identifier goes into a 64-byte field with its terminator.
  if (!id || !out || outSize <= 0 || std::strlen(id) >= kIdField) {
    kvSetErr(KVE_BAD_ARGUMENT);
    return -1;
  }
  char field[kIdField] = {0};
  std::memcpy(field, id, std::strlen(id));
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  // The length leaves out the terminator, and PKCS#11 matches attributes exactly, so a longer or
  // shorter CKA_ID is not found.
  CK_ATTRIBUTE search[] = {{CKA_ID, field, std::strlen(field)}, {CKA_CLASS, &certClass, sizeof certClass}};
  CK_RV rv = s.p->C_FindObjectsInit(s.hSession, search, 2);
  if (rv != CKR_OK) {
    kvSetErr(rv);
    return -1;
  }
  std::vector<unsigned char> value(kValueField);
  std::vector<unsigned char> found;
  bool have = false;
  for (;;) {
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG count = 0;
    rv = s.p->C_FindObjects(s.hSession, &object, 1, &count);
    if (rv != CKR_OK) {
      kvSetErr(rv);
      // A session can have one search active at a time, so error exits close it too, or the next
      // C_FindObjectsInit would fail.
      s.p->C_FindObjectsFinal(s.hSession);
      return -1;
    }
    if (count == 0) break;
    CK_OBJECT_CLASS objectClass = ~0UL;
    std::fill(value.begin(), value.end(), 0);
    CK_ATTRIBUTE read[] = {{CKA_CLASS, &objectClass, sizeof objectClass}, {CKA_VALUE, value.data(), kValueField}};
    rv = s.p->C_GetAttributeValue(s.hSession, object, read, 2);
    // An object that cannot be read this way, such as one with a value above 16384 bytes, is
    // passed over and the search goes on.
    if (rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_BUFFER_TOO_SMALL) continue;
    if (rv != CKR_OK) {
      kvSetErr(rv);
      s.p->C_FindObjectsFinal(s.hSession);
      return -1;
    }
    // The call has replaced ulValueLen with the real length. The first certificate that passes
    // wins.
    if (objectClass == CKO_CERTIFICATE && read[1].ulValueLen <= kValueField) {
      found.assign(value.begin(), value.begin() + static_cast<long>(read[1].ulValueLen));
      have = true;
      break;
    }
  }
  rv = s.p->C_FindObjectsFinal(s.hSession);
  if (rv != CKR_OK) {
    kvSetErr(rv);
    return -1;
  }
  if (!have) {
    kvSetErr(0x9000004C);
    return -1;
  }
  std::string result(found.begin(), found.end());
  bool pem = format && std::strcmp(format, "PEM") == 0;
  if (pem && !kvConvertCertificate(found.data(), found.size(), KV_FORMAT_DER, KV_FORMAT_PEM, result)) {
    kvSetErr(0x90000063);
    return -1;
  }
  // Nothing is written past the caller's size: DER must fit it, PEM text with its
  // terminator.
  size_t need = result.size() + (pem ? 1 : 0);
  if (need > static_cast<unsigned long>(outSize)) {
    kvSetErr(KVE_BUFFER_OVERFLOW);
    return -1;
  }
  std::memset(out, 0, static_cast<size_t>(outSize));
  std::memcpy(out, result.data(), result.size());
  return static_cast<int>(result.size());
}
